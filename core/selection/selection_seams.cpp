// Seam marking and cutting from the selection, honouring object locks.

#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"

using namespace plyra_selection_detail;

namespace {

// Sets the seam flag of an unlocked edge; true when it changed.
bool Cut(SharedMesh& mesh, uint32_t e) {
    // Locked edges and indices beyond the seam array are refused, which is why callers run
    // GrowSeams first.
    if (e >= mesh.seams.size() || IsEdgeLocked(mesh, e)) return false;
    // An existing seam reports no change, so callers do not rebuild islands for nothing.
    if (mesh.seams[e]) return false;
    mesh.seams[e] = 1;
    return true;
}

// Only ever lengthens the array: existing flags stay and the added edges start unseamed.
void GrowSeams(SharedMesh& mesh) {
    if (mesh.seams.size() < mesh.E) mesh.seams.resize(mesh.E, 0);
}

}  // namespace

// Edge mode cuts the selected edges, face and island mode the outline of the selection, vertex
// mode the edges at the selected vertices. The selection and path anchors are cleared afterwards,
// even when no seam changed.
void SelectionState::CutSelection(SharedMesh& mesh) {
    TouchSelection();
    const uint32_t E = mesh.E, P = mesh.P, V = mesh.V;
    if (E == 0) return;
    GrowSeams(mesh);
    bool changed = false;
    if (element_mode == SelectionElement::Edge) {
        for (uint32_t e : GetSelectedEdgeIndices())
            if (e < E) changed |= Cut(mesh, e);
    } else if (element_mode == SelectionElement::Face || element_mode == SelectionElement::Island) {
        for (uint32_t p : GetSelectedPolyIndices()) {
            if (p >= P || size_t(p) + 1 >= poly_loop_offsets.size()) continue;
            if (InLockedObject(mesh, RangeKind::Poly, p)) continue;
            for (uint32_t l = poly_loop_offsets[p]; l < poly_loop_offsets[p + 1]; ++l) {
                const uint32_t e = l < loop_edge.size() ? loop_edge[l] : kNone;
                if (e >= E) continue;
                const auto ls = GetEdgeLoops(e);
                // An edge with no second corner lies on the mesh border and belongs to the
                // outline.
                bool cut = ls.size() <= 1;
                for (size_t k = 0; k < ls.size() && !cut; ++k) {
                    const uint32_t o = ls[k];
                    if (o == l) continue;
                    const uint32_t q = o < loop_poly.size() ? loop_poly[o] : kNone;
                    // One unselected polygon across the edge makes it outline. Two selected quads
                    // sharing an edge get their six outer edges cut, while the shared one, met
                    // from both sides, stays whole.
                    if (q >= P || !IsPolySelected(q)) cut = true;
                }
                if (cut) changed |= Cut(mesh, e);
            }
        }
    } else if (element_mode == SelectionElement::Vertex) {
        const auto& edges = Edges(mesh);
        const uint64_t S = selected_vert_count;
        for (uint32_t v : GetSelectedVertIndices()) {
            if (v >= V || InLockedObject(mesh, RangeKind::Vert, v)) continue;
            for (uint32_t l : GetVertLoops(v)) {
                const uint32_t e = l < loop_edge.size() ? loop_edge[l] : kNone;
                if (e >= E || uint64_t(e) * 2 + 1 >= edges.size()) continue;
                const int32_t a = edges[size_t(e) * 2], b = edges[size_t(e) * 2 + 1];
                if (a < 0 || b < 0) continue;
                // With one or two selected vertices each edge found at them is cut. From three on,
                // both ends must be selected, so a row A, B, C cuts AB and BC but not the edges
                // branching off.
                if (S <= 2 || (IsVertSelected(uint32_t(a)) && IsVertSelected(uint32_t(b))))
                    changed |= Cut(mesh, e);
            }
        }
    }
    // Islands depend on the seams, so they are rebuilt once after the last cut and only if a flag
    // flipped.
    if (changed) RebuildUVIslands(mesh, false);
    DeselectAll();
    path_anchor_edge = kNone;
    path_anchor_poly = kNone;
}

// Gathers seed edges from the selection, then cuts the whole edge loop through each one.
void SelectionState::CutClosedLoop(SharedMesh& mesh) {
    TouchSelection();
    const uint32_t E = mesh.E, V = mesh.V, P = mesh.P;
    if (V == 0 || E == 0) return;
    std::vector<uint32_t> seeds;
    // The first matching branch wins: selected edges take precedence even in face or vertex mode,
    // then polygons, then vertices.
    if (element_mode == SelectionElement::Edge || selected_edge_count != 0) {
        for (uint32_t e = 0; e < edge_selected.size() && e < E; ++e)
            if (edge_selected[e] && !IsEdgeLocked(mesh, e)) seeds.push_back(e);
    } else if (element_mode == SelectionElement::Face || selected_poly_count != 0) {
        for (uint32_t p = 0; p < poly_selected.size() && p < P; ++p) {
            if (!poly_selected[p] || InLockedObject(mesh, RangeKind::Poly, p)) continue;
            if (size_t(p) + 1 >= poly_loop_offsets.size()) continue;
            for (uint32_t l = poly_loop_offsets[p]; l < poly_loop_offsets[p + 1]; ++l) {
                const uint32_t e = l < loop_edge.size() ? loop_edge[l] : kNone;
                // An edge shared by two selected polygons is pushed twice; the visited marks below
                // absorb the repeat.
                if (e < E && !IsEdgeLocked(mesh, e)) seeds.push_back(e);
            }
        }
    } else if (element_mode == SelectionElement::Vertex || selected_vert_count != 0) {
        for (uint32_t v = 0; v < vert_selected.size() && v < V; ++v) {
            if (!vert_selected[v] || InLockedObject(mesh, RangeKind::Vert, v)) continue;
            for (uint32_t l : GetVertLoops(v)) {
                const uint32_t e = l < loop_edge.size() ? loop_edge[l] : kNone;
                if (e < E && !IsEdgeLocked(mesh, e)) seeds.push_back(e);
            }
        }
    }
    // With no unlocked seed the function ends here and the selection is kept.
    if (seeds.empty()) return;
    GrowSeams(mesh);
    std::vector<uint8_t> visited(E, 0);
    bool changed = false;
    for (uint32_t seed : seeds) {
        // Skips seeds covered by an earlier loop. If the loop from seed 4 returns 4, 7 and 12, a
        // later seed 7 is not walked again.
        if (seed >= E || visited[seed]) continue;
        for (uint32_t e : GetEdgeLoopIndices(seed, mesh, true)) {
            if (e >= E) continue;
            // Marked before Cut and regardless of its answer, so locked or already seamed edges
            // are not walked again either.
            visited[e] = 1;
            changed |= Cut(mesh, e);
        }
    }
    if (changed) RebuildUVIslands(mesh, false);
    DeselectAll();
    path_anchor_edge = kNone;
    path_anchor_poly = kNone;
}

// Sets or clears the flag on the selected edges, whatever the element mode, and keeps the
// selection. Unlike the cut functions it does not grow a short seam array but returns.
void SelectionState::MarkSeams(SharedMesh& mesh, bool value) {
    TouchSelection();
    const uint32_t E = mesh.E;
    if (E == 0 || mesh.seams.size() < E) return;
    bool changed = false;
    const uint8_t v = value ? 1 : 0;
    for (uint32_t e : GetSelectedEdgeIndices()) {
        if (e >= E || IsEdgeLocked(mesh, e)) continue;
        if (mesh.seams[e] != v) {
            mesh.seams[e] = v;
            changed = true;
        }
    }
    if (changed) RebuildUVIslands(mesh, false);
}

void SelectionState::ClearAllSeams(SharedMesh& mesh) {
    TouchSelection();
    if (mesh.seams.empty()) return;
    // Flags beyond the mesh's edge count are left as they are.
    const size_t n = std::min<size_t>(mesh.E, mesh.seams.size());
    bool changed = false;
    for (size_t e = 0; e < n; ++e) {
        // Seams of locked edges survive the clearing.
        if (!mesh.seams[e] || IsEdgeLocked(mesh, uint32_t(e))) continue;
        mesh.seams[e] = 0;
        changed = true;
    }
    if (changed) RebuildUVIslands(mesh, false);
}
