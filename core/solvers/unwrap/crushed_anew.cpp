/*
 * Measures every island's crushing once, picks the islands crushed over a large enough share of
 * the whole surface, and lays them out anew side by side. Each worker records one outcome for its
 * island, and the report is summed from those afterwards.
 */
#include "core/solvers/unwrap/crushed_anew.h"

#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/crushed_relax.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "core/solvers/unwrap/layout_quality.h"

namespace vesk_uv {

CrushedAnewReport LayCrushedIslandsAnew(SharedMesh& mesh, const HalfEdgeMesh& hem, double least, uint32_t maxWedges,
                                        const std::atomic<bool>* cancel) {
    CrushedAnewReport report;
    const uint32_t I = hem.islandCount;
    const std::vector<IslandCrushing> crushing = MeasureEveryIslandCrushing(mesh, hem);
    double total = 0.0;
    for (const IslandCrushing& c : crushing) total += c.area3D;
    std::vector<uint32_t> crushed;
    // The share is of all islands' area, oversized ones included: with least 0.01 and a total of
    // 200, an island needs more than 2 crushed.
    for (uint32_t i = 0; i < I; ++i)
        if (crushing[i].crushed3D > least * total && hem.GetIslandWedges(i).size() <= maxWedges) crushed.push_back(i);
    // Each island's layout writes only its own corners and gives the same
    // bits on any team.
    enum : uint8_t { kNotLaid, kSound, kUnsound };
    // One byte per picked island lets lanes write without a lock; an island skipped by a cancel
    // stays kNotLaid and goes uncounted.
    std::vector<uint8_t> outcome(crushed.size(), kNotLaid);
    WorkOnIslandsInLanesBySize(hem, crushed, cancel, [&](size_t k) {
        if ((cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested()) return;
        const uint32_t i = crushed[k];
        IslandWedgeScratch scratch;
        if (LayOutIslandAnewWhereItLies(mesh, hem, i, scratch, maxWedges)) {
            outcome[k] = kSound;
            return;
        }
        // At the density the island has (its UVs are as they were).
        std::vector<double> area3, areaUv;
        IslandTriangleAreas(mesh, hem, i, area3, areaUv);
        const CrushedAreas sums = SumCrushedArea(area3, areaUv, kCrushedRatio);
        // Guards the division below; written negated, it turns away NaN as well as zero.
        if (!(sums.area3D > 0.0) || !(sums.areaUv > 0.0)) return;
        // UV area per unit of 3D area: 1 over 4 gives 0.25.
        outcome[k] = LayOutIslandAnew(mesh, hem, i, sums.areaUv / sums.area3D, scratch, maxWedges) ? kSound : kUnsound;
    });
    for (uint8_t o : outcome) {
        report.laid += o != kNotLaid ? 1 : 0;
        report.unsound += o == kUnsound ? 1 : 0;
    }
    return report;
}

}  // namespace vesk_uv
