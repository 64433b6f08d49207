#include "core/solvers/unwrap/turned_cone_slits.h"

#include <algorithm>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/island_uv_backup.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace vesk_uv {

namespace {

// At most this many faces holding a wrong triangle: more is a fold, not a
// crushed cone, and the check's cuts part such an island instead.
constexpr size_t kMostTurnedFaces = 64;
// At least this many triangles turned over. The relax keeps every triangle
// on the side it starts on in doubles, but a lone crushed one may come out
// of its move right once rounded again: a Loop-subdivided body's 111k-face
// island laid out with one such flip came out of the relax sound (slit
// first, it cost a flattening and came out more stretched, p99 5.63 ->
// 5.64), where a character's 653k-face island kept three of its four.
constexpr uint32_t kLeastTurned = 2;

}  // namespace

CrushedCutReport SlitTurnedCones(SharedMesh& mesh, const HalfEdgeMesh& hem, IslandWedgeScratch& scratch,
                                 uint32_t largeIslandWedges) {
    CrushedCutReport out;
    if (!mesh.positions || !mesh.loop_verts) return out;
    // Each island's walks report its share of the faces as it ends: over
    // every island of a four-million-triangle body they take most of a
    // second.
    double allFaces = 0.0, facesBefore = 0.0;
    for (uint32_t i = 0; i < hem.islandCount; ++i) allFaces += double(hem.GetIslandFaces(i).size());
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        const std::vector<uint32_t>& faces = hem.GetIslandFaces(i);
        if (i > 0 && allFaces > 0.0) (void)compute::ReportWorkDone(facesBefore / allFaces);
        facesBefore += double(faces.size());
        if (faces.size() <= kTurnedConeLeastFaces || compute::ComputeCancelRequested()) continue;
        // The plain walk first: it counts the flips of every triangle and
        // stops at the border once it fails, which nearly every island
        // passes.
        const StoredIslandVerdict plain = CheckStoredIsland(mesh, hem, i);
        if (plain.cancelled || plain.nonFinite || plain.flipped < kLeastTurned) continue;
        const StoredIslandVerdict v = CheckStoredIsland(mesh, hem, i, true);
        if (v.cancelled || v.nonFinite || v.flipped < kLeastTurned || v.crossings > 0 || v.borderLoops != 1 ||
            v.badFaces.size() > kMostTurnedFaces)
            continue;
        ++out.tried;
        const std::vector<uint8_t> seams = mesh.seams;
        const std::vector<uint32_t> loops = IslandLoops(hem, i);
        const std::vector<float> before = SaveUVs(mesh, loops);
        const uint32_t set = CutSlitToWorstCone(mesh, hem, i, v.badFaces);
        if (set == 0) continue;
        std::vector<uint32_t> polys(faces.begin(), faces.end());
        std::sort(polys.begin(), polys.end());
        HalfEdgeMesh sub;
        // The slit island is laid out from itself: its coarse version
        // squeezes the slit's narrow cut into a notch that its layout
        // leaves folded, and the layout carried back from it does not
        // unfold (a character's 513k-face island, 8,192 coarse corners:
        // that try took the first 0.5 s of the island's 1.0 s here at eight
        // threads, its own layout, the one taken, on half of them beside).
        const bool kept = sub.Build(mesh, polys, false, 0.001f) && sub.islandCount == 1 &&
                          LayOutIslandAnewWhereItLies(mesh, sub, 0, scratch, largeIslandWedges, {.coarseStart = false});
        if (!kept) {
            mesh.seams = seams;
            LoadUVs(mesh, loops, before);
            continue;
        }
        ++out.islands;
        out.edges += set;
    }
    return out;
}

}  // namespace vesk_uv
