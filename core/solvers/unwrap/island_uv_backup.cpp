#include "core/solvers/unwrap/island_uv_backup.h"

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

std::vector<uint32_t> IslandLoops(const HalfEdgeMesh& hem, uint32_t island) {
    std::vector<uint32_t> loops;
    for (uint32_t f : hem.GetIslandFaces(island)) {
        if (f >= hem.faces.size()) continue;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) loops.push_back(face.firstHalfEdge + k);
    }
    return loops;
}

std::vector<float> SaveUVs(const SharedMesh& mesh, const std::vector<uint32_t>& loops) {
    std::vector<float> out;
    out.reserve(2 * loops.size());
    for (uint32_t l : loops) {
        const bool in = 2ull * l + 1 < mesh.uvs.size();
        out.push_back(in ? mesh.uvs[2ull * l] : 0.0f);
        out.push_back(in ? mesh.uvs[2ull * l + 1] : 0.0f);
    }
    return out;
}

void LoadUVs(SharedMesh& mesh, const std::vector<uint32_t>& loops, const std::vector<float>& uvs, size_t from) {
    for (size_t i = 0; i < loops.size(); ++i) {
        const uint64_t l = loops[i];
        if (2 * l + 1 >= mesh.uvs.size() || 2 * (from + i) + 1 >= uvs.size()) continue;
        mesh.uvs[2 * l] = uvs[2 * (from + i)];
        mesh.uvs[2 * l + 1] = uvs[2 * (from + i) + 1];
    }
}

}  // namespace vesk_uv
