#include "core/solvers/unwrap/flattening_parted.h"

#include <algorithm>
#include <vector>

#include "core/base/chunk_gather.h"

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/crushed_island_parted.h"
#include "core/solvers/unwrap/crushed_relax.h"
#include "core/solvers/unwrap/face_runs.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "core/solvers/unwrap/layout_quality.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace vesk_uv {

namespace {

bool Stopped(const std::atomic<bool>* cancel) {
    return (cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested();
}

// The share of an island's triangles turned over in its flattening past
// which it is parted however little of it lies crushed: a slab's folded
// islands had about half of theirs turned over (a side laid mirrored),
// a CAD part's about one in a hundred.
constexpr double kWidelyFoldedShare = 0.125;
// The share of its 3D area crushed past which an island folded at a few
// places only is parted: the slab's such island lay crushed over 0.31 of
// it, the CAD part's at most 0.10.
constexpr double kFoldedCrushedShare = 0.2;
// Pieces of kCrushedPieceFaces faces a crushed island holds at least to be
// parted here (a slab's smallest such island held 17k faces).
constexpr size_t kCrushedSlabPieces = 4;
// Faces past which an island folded at a few places only is parted here:
// a CAD part's 169k- and 246k-face islands, about one triangle in a
// hundred turned over (or one, and a tenth of the area crushed), came out
// of the relax still failing, and the check after it parted them at once
// the same way, in lanes of its own that were most of its time. Parted
// here, the relax runs over their pieces with the rest, the layout's
// mean, p99, fill and seams as good or better. Its 37k-face island
// folded so is mended where it lies.
constexpr size_t kFoldedLargeFaces = size_t(1) << 17;

}  // namespace

CrushedCutReport PartCrushedFlattenings(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t largeIslandWedges,
                                        const std::atomic<bool>* cancel) {
    CrushedCutReport report;
    if (!mesh.positions || !mesh.loop_verts || mesh.seams.size() < mesh.E) return report;
    // Below two pieces' faces neither parting takes an island.
    std::vector<uint32_t> large;
    for (uint32_t i = 0; i < hem.islandCount; ++i)
        if (hem.GetIslandFaces(i).size() >= 2 * size_t(kCrushedPieceFaces)) large.push_back(i);
    if (large.empty()) return report;
    // Only the counts are read: the partings judge the layout again with
    // the detail they need. Each check reads its own island alone, so all
    // are made before any parting. An island of several face runs is
    // checked in its runs on the whole team, one after another, the rest
    // side by side: in lanes of one thread each, the largest island's check
    // (a fifth of a million-face body) was the end of the step, the rest
    // of the team idle.
    std::vector<StoredIslandVerdict> verdicts(large.size());
    {
        std::vector<size_t> inRuns, oneAThread;
        for (size_t k = 0; k < large.size(); ++k)
            (FaceRuns(hem.GetIslandFaces(large[k]).size()) > 1 ? inRuns : oneAThread).push_back(k);
        const auto check = [&](size_t k) {
            if (!Stopped(cancel)) verdicts[k] = CheckStoredIsland(mesh, hem, large[k], false, kStoredLayoutMargin);
        };
        for (size_t k : inRuns) check(k);
        std::stable_sort(oneAThread.begin(), oneAThread.end(), [&](size_t a, size_t b) {
            return hem.GetIslandFaces(large[a]).size() > hem.GetIslandFaces(large[b]).size();
        });
        EachChunk(oneAThread.size(), [&](size_t j) { check(oneAThread[j]); });
    }
    // The islands the check refused (one stopped before its check has the
    // default verdict, which passes), each parted in a lane of its own.
    std::vector<size_t> refused;
    for (size_t k = 0; k < large.size(); ++k)
        if (!verdicts[k].cancelled && !verdicts[k].Valid()) refused.push_back(k);
    std::vector<uint32_t> refusedIslands;
    refusedIslands.reserve(refused.size());
    for (size_t k : refused) refusedIslands.push_back(large[k]);
    std::vector<uint32_t> set(large.size(), 0);
    if (!refusedIslands.empty()) WorkOnIslandsInLanesBySize(hem, refusedIslands, cancel, [&](size_t q) {
        if (Stopped(cancel)) return;
        const size_t k = refused[q];
        const uint32_t i = large[k];
        const StoredIslandVerdict& v = verdicts[k];
        // Crushed as a slab's tunnels crush it: squashed triangles, needles
        // among them, over an island of several pieces. Crushed without a
        // needle (an animal's 10k-face island, a CAD part's 24k-face one,
        // both over a fifth of their area or more), or on a smaller island
        // (the 11k-face ones of a scan with slivers), the relax opened it
        // and the check passed it: parted here they came out as more
        // islands, longer seams and, on two of them, a worse p99 or fill.
        const bool crushedAsASlab = v.flipped == 0 && v.thin > v.needles && v.needles > 0 &&
                                    hem.GetIslandFaces(i).size() >= kCrushedSlabPieces * size_t(kCrushedPieceFaces);
        if (crushedAsASlab) set[k] = PartCrushedIslandBeforeItsCuts(mesh, hem, i, cancel);
        if (set[k] != 0 || v.flipped == 0) return;
        // Folded widely (a good share of it turned over), or folded and
        // crushed widely as well, or folded on an island of more than
        // kFoldedLargeFaces faces. One smaller turned over at a few places
        // only, the rest lying open, is the relax's and the guarantee's to
        // mend. (Parted here with its 436k-face island as well, in 54 such
        // pieces, the CAD part came out with 43 more islands, the seams two
        // fifths longer and the fill 0.783 -> 0.755; that island's folds
        // now part it by its turn before it is placed, folded_past_reach.h.)
        const bool widelyFolded = double(v.flipped) >= kWidelyFoldedShare * double(v.triangles);
        if (!widelyFolded && hem.GetIslandFaces(i).size() < kFoldedLargeFaces) {
            const IslandCrushing c = MeasureIslandCrushing(mesh, hem, i, kCrushedRatio);
            if (!(c.area3D > 0.0) || !(c.crushed3D >= kFoldedCrushedShare * c.area3D)) return;
        }
        set[k] = PartFoldedIslandBeforeItsCuts(mesh, hem, i, largeIslandWedges, cancel);
    });
    for (uint32_t s : set) {
        ++report.tried;
        report.edges += s;
        report.islands += s > 0 ? 1 : 0;
    }
    return report;
}

}  // namespace vesk_uv
