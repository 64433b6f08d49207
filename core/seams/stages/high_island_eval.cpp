/*
 * Counts the vertices, edges and boundary loops of one polygon island and derives its Euler
 * characteristic and genus. Init sizes the maps once per mesh; Evaluate then serves island after
 * island, feeding corners to EvaluateCorners through callbacks and joining polygons only across
 * edges that carry neither a seam byte nor a barrier flag.
 */
#include "core/seams/stages/high_island_eval.h"

#include "core/mesh/shared_mesh.h"
#include "core/seams/working_mesh/working_mesh.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

void HighIslandEval::Init(uint32_t P, uint32_t E) {
    poly_local.assign(P, -1);
    edge_corner.assign(E, -1);
}

HighIslandStats HighIslandEval::Evaluate(const SharedMesh& mesh, const SelectionState& selection,
                                         const PrecomputedHighMesh& pre, const std::vector<uint32_t>& polys,
                                         const std::vector<uint8_t>& seams) {
    HighIslandStats out;
    const uint32_t n = uint32_t(polys.size());
    out.num_faces = n;
    if (n == 0) return out;
    if (edge_corner.size() < pre.num_edges) edge_corner.resize(pre.num_edges, -1);
    for (uint32_t i = 0; i < n; ++i)
        if (polys[i] < poly_local.size()) poly_local[polys[i]] = int32_t(i);
    const std::vector<uint32_t>& offsets = selection.poly_loop_offsets;
    const std::vector<int32_t>& loops = *mesh.loop_verts;
    // A polygon without a valid offset pair gets an empty corner range, yet it still counts as a
    // face in n.
    auto range = [&](uint32_t i, uint32_t& b, uint32_t& e) {
        const uint32_t p = polys[i];
        b = e = 0;
        if (size_t(p) + 1 >= offsets.size()) return;
        b = offsets[p];
        e = offsets[size_t(p) + 1];
        if (e < b) e = b;
    };
    const CornerCounts counts = EvaluateCorners(
        n,
        [&](uint32_t i) {
            uint32_t b, e;
            range(i, b, e);
            return e - b;
        },
        [&](uint32_t i, auto&& visit) {
            uint32_t b, e;
            range(i, b, e);
            for (uint32_t j = b; j < e; ++j) {
                const uint32_t full = j < selection.loop_edge.size() ? selection.loop_edge[j] : kNone;
                const uint32_t v = j < loops.size() ? uint32_t(loops[j]) : kNone;
                visit(v, full < 0x80000000u ? int32_t(full) : -1);
            }
        },
        [&](uint32_t e) {
            return e < pre.num_edges && e < seams.size() && seams[e] == 0 && e < pre.edge_flags.size() &&
                   (pre.edge_flags[e] & kEdgeBarrierMask) == 0;
        },
        edge_corner, corners);
    // Resets only the entries set above, so the cost follows the island size and not the polygon
    // count of the mesh.
    for (uint32_t i = 0; i < n; ++i)
        if (polys[i] < poly_local.size()) poly_local[polys[i]] = -1;
    out.num_vertices = counts.vertices;
    out.num_edges = counts.edges;
    out.num_boundary_loops = counts.loops;
    out.euler_characteristic = int32_t(n) + int32_t(counts.vertices) - int32_t(counts.edges);
    // From chi = 2 - 2g - loops. A disk has chi 1 and one loop, giving 0; a closed torus has chi 0
    // and no loop, giving 2.
    out.twice_genus = 2 - int32_t(counts.loops) - out.euler_characteristic;
    return out;
}

}  // namespace vadura_didaru
