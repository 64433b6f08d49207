// The topology rebuild a long job may stop: built into a copy of the state,
// which takes the state's place only once whole.

#include <utility>

#include "core/selection/selection_state.h"

namespace {

// The tables BuildTopology writes whole before it reads them: a copy made
// for the build needs none of them, and on a large mesh they are most of
// what the copy would cost.
void SwapRewrittenTables(SelectionState& a, SelectionState& b) {
    a.poly_selected.swap(b.poly_selected);
    a.loop_selected.swap(b.loop_selected);
    a.vert_selected.swap(b.vert_selected);
    a.edge_selected.swap(b.edge_selected);
    a.loop_edge_selected.swap(b.loop_edge_selected);
    a.poly_island.swap(b.poly_island);
    a.island_polys.swap(b.island_polys);
    a.selected_poly_indices.swap(b.selected_poly_indices);
    a.selected_edge_indices.swap(b.selected_edge_indices);
    a.selected_vert_indices.swap(b.selected_vert_indices);
    a.remembered_island_polys.swap(b.remembered_island_polys);
    a.island_selected.swap(b.island_selected);
    a.island_border_edges.swap(b.island_border_edges);
    a.uv_split_edges.swap(b.uv_split_edges);
    a.poly_element.swap(b.poly_element);
    a.element_polys.swap(b.element_polys);
    a.element_selected.swap(b.element_selected);
    a.seam_vertex_degree.swap(b.seam_vertex_degree);
    a.seam_endpoint_vertices.swap(b.seam_endpoint_vertices);
    a.seam_snap_vertices.swap(b.seam_snap_vertices);
    a.seam_snap_edges.swap(b.seam_snap_edges);
}

}  // namespace

bool SelectionState::BuildTopologyUnlessStopped(const SharedMesh& mesh, bool ignore_uv, bool elements,
                                                const std::function<void(double)>& stepDone,
                                                const std::function<bool()>& stopped) {
    if (stopped && stopped()) return false;
    // Current tables leave the resets and what follows the seams, which
    // write this state whole in place: no copy, and the storage is reused.
    if (TopologyTablesCurrent(mesh)) return BuildTopologyPasses(mesh, ignore_uv, elements, stepDone, {}, true);
    SelectionState held;
    SwapRewrittenTables(*this, held);
    SelectionState fresh(*this);
    SwapRewrittenTables(*this, held);
    if (!fresh.BuildTopologyPasses(mesh, ignore_uv, elements, stepDone, stopped, true)) return false;
    if (stopped && stopped()) return false;
    *this = std::move(fresh);
    return true;
}
