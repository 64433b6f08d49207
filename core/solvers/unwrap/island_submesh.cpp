#include "core/solvers/unwrap/island_submesh.h"

#include <algorithm>

#include "core/solvers/unwrap/conformal_unwrap_internal.h"

namespace vesk_uv {

bool IslandSubmesh::Extract(const SharedMesh& big, const HalfEdgeMesh& bigHem, uint32_t isl) {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    const std::vector<uint32_t>& faces = bigHem.GetIslandFaces(isl);
    if (faces.empty() || big.seams.size() < big.E) return false;
    for (uint32_t f : faces) {
        if (f >= bigHem.faces.size()) return false;
        const HalfEdgeMesh::Face& face = bigHem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint64_t h = uint64_t(face.firstHalfEdge) + k;
            if (h >= bigHem.halfEdges.size()) return false;
            const HalfEdgeMesh::HalfEdge& he = bigHem.halfEdges[h];
            // Sides the mesh's edge list lacks are numbered by the build
            // over all the mesh's polygons; non-manifold ones count polygons
            // outside the island.
            if (he.edge >= big.E || (he.edge < bigHem.edgeFlags.size() && bigHem.edgeFlags[he.edge] != 0)) return false;
            // A side that may weld to a polygon outside (one the structure
            // left out): the island's parts would weld to it on the big mesh.
            if (he.twin != kNone && he.twin < bigHem.halfEdges.size() && big.seams[he.edge] == 0) {
                const uint32_t g = bigHem.halfEdges[he.twin].face;
                if (g >= bigHem.faces.size() || bigHem.faces[g].island != isl) return false;
            }
        }
    }
    std::vector<uint32_t> polys = faces;
    std::sort(polys.begin(), polys.end());
    if (!ExtractPolygonSubmesh(big, bigHem, polys, mesh, loops, edges) || mesh.P != polys.size() ||
        !hem.Build(mesh, {}, false, 0.001f) || hem.islandCount != 1 ||
        hem.GetIslandFaces(0).size() != polys.size() ||
        hem.GetIslandWedges(0).size() != bigHem.GetIslandWedges(isl).size()) {
        *this = IslandSubmesh{};
        return false;
    }
    island = 0;
    seams = mesh.seams;
    return true;
}

void IslandSubmesh::WriteBack(SharedMesh& big) const {
    for (size_t k = 0; k < loops.size(); ++k) {
        const uint64_t l = loops[k];
        if (2 * l + 1 >= big.uvs.size() || 2 * k + 1 >= mesh.uvs.size()) continue;
        big.uvs[2 * l] = mesh.uvs[2 * k];
        big.uvs[2 * l + 1] = mesh.uvs[2 * k + 1];
    }
    for (size_t i = 0; i < edges.size() && i < mesh.seams.size() && i < seams.size(); ++i)
        if (mesh.seams[i] != seams[i] && edges[i] < big.seams.size()) big.seams[edges[i]] = mesh.seams[i];
}

}  // namespace vesk_uv
