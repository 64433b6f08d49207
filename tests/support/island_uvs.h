#pragma once
// An island's UVs corner by corner in its faces' order: two layouts of the
// same island compare bit for bit through it.

#include <cstdint>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"

namespace plyra::test {

inline std::vector<float> IslandUVs(const SharedMesh& m, const HalfEdgeMesh& hem, uint32_t island) {
    std::vector<float> out;
    for (uint32_t f : hem.GetIslandFaces(island))
        for (uint32_t c = 0; c < hem.faces[f].halfEdgeCount; ++c) {
            const uint32_t l = hem.faces[f].firstHalfEdge + c;
            out.push_back(m.uvs[2 * l]);
            out.push_back(m.uvs[2 * l + 1]);
        }
    return out;
}

}  // namespace plyra::test
