/*
 * Grows a patch of faces from the seeds and marks its rim as seams, touching the mesh only once
 * the patch is known to leave part of the island outside.
 */
#include "core/solvers/unwrap/flip_patch_cut.h"

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/island_patch_growth.h"

namespace vesk_uv {

uint32_t CutPatchAboutFaces(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                            const std::vector<uint32_t>& about, uint32_t rings, size_t* patchFaces) {
    if (patchFaces) *patchFaces = 0;
    if (island >= hem.islandCount) return 0;
    IslandPatchGrowth patch(hem, island);
    for (uint32_t f : about) patch.Seed(f);
    if (patch.Taken() == 0) return 0;
    patch.Grow(rings);
    patch.Enclose();
    // Tested after Enclose, since the faces it adds can complete the island.
    if (patch.Taken() >= patch.IslandFaces().size()) return 0;
    std::vector<uint32_t> set;
    patch.SetBorderSeams(mesh, set);
    if (patchFaces) *patchFaces = patch.Taken();
    return uint32_t(set.size());
}

}  // namespace vesk_uv
