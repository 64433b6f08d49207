#include "core/solvers/unwrap/crushed_relax.h"
#include "core/solvers/unwrap/island_uv_backup.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/island_runs.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "core/solvers/unwrap/layout_quality.h"
#include "core/solvers/unwrap/relax_in_turn.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

IslandCrushing MeasureIslandCrushing(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double ratio) {
    IslandCrushing out;
    std::vector<double> a3, au;
    IslandTriangleAreas(mesh, hem, island, a3, au);
    const CrushedAreas c = SumCrushedArea(a3, au, ratio);
    out.area3D = c.area3D;
    out.crushed3D = c.crushed3D;
    return out;
}

std::vector<IslandCrushing> MeasureEveryIslandCrushing(const SharedMesh& mesh, const HalfEdgeMesh& hem) {
    // Every island's face runs side by side on the team (island_runs.h):
    // as an item of a loop over the islands a million-triangle mesh's
    // islands of 160k-220k faces each held one thread, the measure's last
    // 20 ms on one or two threads.
    const IslandRuns runs(hem);
    std::vector<IslandCrushing> crushing(hem.islandCount);
    std::vector<std::vector<double>> run3(runs.Runs()), runUv(runs.Runs());
    EachRunThenIsland(
        runs, [&](size_t k) { AddTriangleAreas(mesh, hem, runs.RunFaces(k), run3[k], runUv[k]); },
        [&](uint32_t i) {
            std::vector<double> a3, au;
            for (uint32_t r = 0; r < runs.runsOf[i]; ++r) {
                std::vector<double>& from3 = run3[runs.firstRun[i] + r];
                std::vector<double>& fromUv = runUv[runs.firstRun[i] + r];
                if (r == 0) {
                    a3 = std::move(from3);
                    au = std::move(fromUv);
                } else {
                    a3.insert(a3.end(), from3.begin(), from3.end());
                    au.insert(au.end(), fromUv.begin(), fromUv.end());
                }
                from3 = {};
                fromUv = {};
            }
            const CrushedAreas c = SumCrushedArea(a3, au, kCrushedRatio);
            crushing[i].area3D = c.area3D;
            crushing[i].crushed3D = c.crushed3D;
        });
    return crushing;
}

CrushedRelaxReport RelaxCrushedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, double least,
                                       const std::atomic<bool>* cancel, std::vector<IslandCrushing>* left) {
    CrushedRelaxReport report;
    const uint32_t I = hem.islandCount;
    std::vector<IslandCrushing> crushing = MeasureEveryIslandCrushing(mesh, hem);
    double total = 0.0;
    for (const IslandCrushing& c : crushing) total += c.area3D;
    std::vector<uint32_t> crushed;
    for (uint32_t i = 0; i < I; ++i)
        if (crushing[i].crushed3D > least * total) crushed.push_back(i);
    constexpr int kRoundIterations = 10, kRounds = 10;
    // The most threads an island's lane gets beside the largest island's:
    // a small island's relax gains little from more.
    constexpr int kMostBesideLargest = 2;
    // Each island's relax reads and writes only its own corners and gives
    // the same bits on any team: with no more islands than threads each
    // runs in a lane of its own, the largest on most of the team, where one
    // by one the large ones waited for the small ones' single threads.
    // An island a cancel reached before its relax began is not tried.
    enum : uint8_t { kNotTried, kPutBack, kKept, kKeptTooClose };
    std::vector<uint8_t> outcome(crushed.size(), kNotTried);
    // What a kept relax leaves crushed, as measured after its last round.
    std::vector<double> keptCrushed(crushed.size(), 0.0);
    WorkOnIslandsInLanesBySize(hem, crushed, cancel, [&](size_t k) {
        if ((cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested()) return;
        outcome[k] = kPutBack;
        const uint32_t i = crushed[k];
        const std::vector<uint32_t> loops = IslandLoops(hem, i);
        std::vector<float> before = SaveUVs(mesh, loops);
        std::vector<uint32_t> polys = hem.GetIslandFaces(i);
        std::sort(polys.begin(), polys.end());
        SlimOptimizer opt;
        opt.params.autoUntangle = false;
        opt.params.stepSchedule = true;
        // A few rounds from a crushed layout: each step's weights are far
        // from the last step's (slim_optimizer.h). Below the bound the
        // PCG's steps cost little, and the layouts of small meshes stay.
        opt.params.factorEveryStepVertices = kFactorEveryStepVertices;
        opt.params.gpuTier3Enabled = false;
        // An island relaxed alone has the team.
        TakeThreadedTierOnSpareThreads(mesh, polys, opt);
        {
            const compute::ScopedWorkSpan part(0.0, kRelaxSetUpShare);
            opt.InitializeForOneRelax(mesh, polys);
        }
        if (opt.initialized && !compute::ComputeCancelRequested()) {
            // In rounds, until the island is no longer crushed past the
            // trigger or a round opens less than a tenth of what is left: a
            // large island's rim is mostly open after a few rounds, and the
            // rest would cost more than the whole unwrap.
            double last = crushing[i].crushed3D;
            for (int round = 0; round < kRounds && !compute::ComputeCancelRequested(); ++round) {
                {
                    const auto [from, to] = RelaxRoundShare(round, kRounds);
                    const compute::ScopedWorkSpan part(from, to);
                    opt.Iterate(mesh, kRoundIterations, {}, SlimAxisMode::Both, false);
                }
                opt.SyncCudaUVsToMesh(mesh);
                const double now = MeasureIslandCrushing(mesh, hem, i, kCrushedRatio).crushed3D;
                const bool opening = now < 0.9 * last;
                last = now;
                if (!(now > least * total) || !opening) break;
            }
            // Right with no margin will do: border sides a relax brought too
            // close for the pack are parted by the check's short cuts.
            if (last < crushing[i].crushed3D && CheckStoredIsland(mesh, hem, i).Valid())
                outcome[k] = CheckStoredIsland(mesh, hem, i, false, kStoredLayoutMargin).Valid() ? kKept : kKeptTooClose;
            keptCrushed[k] = last;
        }
        if (outcome[k] != kPutBack) return;
        LoadUVs(mesh, loops, before);
    }, kMostBesideLargest);
    if (left) {
        *left = std::move(crushing);
        for (size_t k = 0; k < crushed.size(); ++k)
            if (outcome[k] == kKept || outcome[k] == kKeptTooClose) (*left)[crushed[k]].crushed3D = keptCrushed[k];
    }
    for (uint8_t o : outcome) {
        report.tried += o != kNotTried ? 1 : 0;
        report.relaxed += o == kKept || o == kKeptTooClose ? 1 : 0;
        report.keptTooClose += o == kKeptTooClose ? 1 : 0;
    }
    return report;
}

}  // namespace vesk_uv
