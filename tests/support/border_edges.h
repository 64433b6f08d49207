#pragma once
// The UV editor's island border list, built the way its border cache does:
// every side of an island polygon on an island border edge, in island and
// polygon order; a side with no polygon across is a mesh hole.

#include <vector>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "render/uv2d/uv2d_types.h"

namespace plyra::test {

inline std::vector<vesk_uv::render::BorderLoopEdge> BorderEdgesOf(const SharedMesh& mesh, const SelectionState& sel) {
    std::vector<vesk_uv::render::BorderLoopEdge> out;
    for (const auto& polys : sel.island_polys)
        for (uint32_t p : polys) {
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            const uint32_t a = sel.poly_loop_offsets[p], b = sel.poly_loop_offsets[p + 1];
            for (uint32_t l = a; l < b && l < mesh.L && l < sel.loop_edge.size(); ++l) {
                const uint32_t e = sel.loop_edge[l];
                if (e >= sel.island_border_edges.size() || !sel.island_border_edges[e]) continue;
                vesk_uv::render::BorderLoopEdge edge;
                edge.loopStart = l;
                edge.loopEnd = l + 1 < b ? l + 1 : a;
                edge.hole = sel.GetEdgeLoops(e).size() < 2 ? 1 : 0;
                out.push_back(edge);
            }
        }
    return out;
}

}  // namespace plyra::test
