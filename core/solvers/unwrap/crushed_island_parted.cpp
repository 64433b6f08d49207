#include "core/solvers/unwrap/crushed_island_parted.h"

#include <limits>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/crushed_cuts.h"
#include "core/solvers/unwrap/crushed_relax.h"
#include "core/solvers/unwrap/layout_quality.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace vesk_uv {

namespace {

// The try's relax runs while the crushed area stays above this share of
// the island's: the pipeline's crushed cuts stop at about as much of an
// island of a sixth of its mesh.
constexpr double kSettleShare = 1e-3;

}  // namespace

uint32_t PartCrushedIslandBeforeItsCuts(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                        const std::atomic<bool>* cancel) {
    if (!mesh.positions || !mesh.loop_verts || island >= hem.islandCount) return 0;
    const size_t faces = hem.GetIslandFaces(island).size();
    if (faces < 2 * size_t(kCrushedPieceFaces) || hem.GetIslandWedges(island).size() > kStretchNewLayoutMostWedges)
        return 0;
    const IslandCrushing crushing = MeasureIslandCrushing(mesh, hem, island, kCrushedRatio);
    if (!(crushing.area3D > 0.0) || !(crushing.crushed3D >= kPartCrushedLeastShare * crushing.area3D)) return 0;
    if (!ValidWithoutTheMargin(CheckStoredIsland(mesh, hem, island, true, kStoredLayoutMargin))) return 0;
    const uint32_t full = uint32_t((faces + kCrushedPieceFaces - 1) / kCrushedPieceFaces);
    const uint32_t small = uint32_t((faces + kLargeCrushedPieceFaces - 1) / kLargeCrushedPieceFaces);
    const uint32_t parts = full > kCrushedPiecesFullSize || full <= kCrushedPiecesSmallFirst ? small : full;
    if (parts > kMostPartsAtOnce) return 0;
    const auto tryInto = [&](uint32_t n) {
        return PartCrushedIslandAtOnce(mesh, hem, island, n, kSettleShare * crushing.area3D, kPartCrushedKeptShare,
                                       cancel, n)
            .edges;
    };
    const uint32_t set = tryInto(parts);
    // Put back, the try goes again in the smaller pieces (the island's UVs
    // and seams are as they came).
    if (set > 0 || parts == small || small > kMostPartsAtOnce) return set;
    return tryInto(small);
}

uint32_t PartFoldedIslandBeforeItsCuts(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                       uint32_t leastWedges, const std::atomic<bool>* cancel) {
    if (!mesh.positions || !mesh.loop_verts || island >= hem.islandCount) return 0;
    const size_t faces = hem.GetIslandFaces(island).size(), wedges = hem.GetIslandWedges(island).size();
    const size_t piece = wedges > kStretchNewLayoutMostWedges ? kLargeFoldedPieceFaces : kCrushedPieceFaces;
    const uint32_t parts = uint32_t((faces + piece - 1) / piece);
    if (faces < 2 * size_t(kCrushedPieceFaces) || wedges <= leastWedges || parts > kMostPartsAtOnce) return 0;
    const IslandCrushing crushing = MeasureIslandCrushing(mesh, hem, island, kCrushedRatio);
    // With nothing crushed the try gives up once it has measured the same
    // again: a walk of the whole island saved (25 ms at 436k faces, on the
    // way to its cuts).
    if (!(crushing.area3D > 0.0) || !(crushing.crushed3D > 0.0)) return 0;
    // Sound parts are what the try is for here: any crushed share they
    // leave is kept (the crushed relax and cuts after the check see it).
    return PartCrushedIslandAtOnce(mesh, hem, island, parts, kSettleShare * crushing.area3D,
                                   std::numeric_limits<double>::infinity(), cancel, parts)
        .edges;
}

}  // namespace vesk_uv
