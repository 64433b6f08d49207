#include "core/solvers/unwrap/flip_patch_cut.h"

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

uint32_t CutPatchAboutFaces(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                            const std::vector<uint32_t>& about, uint32_t rings, size_t* patchFaces) {
    if (patchFaces) *patchFaces = 0;
    if (island >= hem.islandCount) return 0;
    const std::vector<uint32_t>& islandFaces = hem.GetIslandFaces(island);
    std::vector<uint8_t> in(hem.faces.size(), 0);
    std::vector<uint32_t> front, next;
    size_t taken = 0;
    auto add = [&](uint32_t f, std::vector<uint32_t>& to) {
        if (f >= hem.faces.size() || in[f] || hem.faces[f].island != island) return;
        in[f] = 1;
        ++taken;
        to.push_back(f);
    };
    auto welded = [&](uint32_t f, auto&& fn) {
        const HalfEdgeMesh::Face& face = hem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint32_t t = hem.halfEdges[face.firstHalfEdge + k].uvTwin;
            if (t < hem.halfEdges.size()) fn(hem.halfEdges[t].face);
        }
    };
    for (uint32_t f : about) add(f, front);
    if (taken == 0) return 0;
    for (uint32_t r = 0; r < rings && !front.empty(); ++r) {
        next.clear();
        for (uint32_t f : front) welded(f, [&](uint32_t g) { add(g, next); });
        std::swap(front, next);
    }
    for (uint32_t f : islandFaces) {
        if (in[f]) continue;
        bool enclosed = true;
        welded(f, [&](uint32_t g) { enclosed = enclosed && g < in.size() && in[g]; });
        if (enclosed) {
            in[f] = 1;
            ++taken;
        }
    }
    if (taken >= islandFaces.size()) return 0;
    uint32_t set = 0;
    for (uint32_t f : islandFaces) {
        if (!in[f]) continue;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const HalfEdgeMesh::HalfEdge& h = hem.halfEdges[face.firstHalfEdge + k];
            if (h.uvTwin >= hem.halfEdges.size() || in[hem.halfEdges[h.uvTwin].face]) continue;
            if (h.edge < mesh.E && mesh.seams[h.edge] == 0) {
                mesh.seams[h.edge] = 1;
                ++set;
            }
        }
    }
    if (patchFaces) *patchFaces = taken;
    return set;
}

}  // namespace vesk_uv
