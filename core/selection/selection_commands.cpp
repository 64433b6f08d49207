// Whole-selection commands: grow, shrink, invert, select all, hide, isolate,
// removal of hidden elements, restoring a saved selection.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/mesh/poly_first_loops.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/mask_fill.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"

using namespace plyra_selection_detail;

namespace {

// Walks the mesh's polygons with their first corner (64-bit running offset,
// so damaged size tables cannot wrap). fn(p, first, size) for every polygon
// below min(P, sizes).
template <class Fn>
void ForEachMeshPoly(const SharedMesh& mesh, Fn&& fn) {
    const auto& sizes = PolySizes(mesh);
    const uint64_t loops = LoopVerts(mesh).size();
    // The smaller of the two counts bounds the walk, so a size table shorter than P is not read
    // past its end.
    const uint64_t n = std::min<uint64_t>(mesh.P, sizes.size());
    std::vector<uint32_t> scratch;
    // The span may point into scratch, so scratch has to live until the loop is done.
    const std::span<const uint32_t> firstLoops = vesk_uv::PolyFirstLoops(mesh, scratch);
    for (uint64_t p = 0; p < n; ++p) {
        const int32_t s = sizes[p];
        const uint64_t first = firstLoops[p];
        // A damaged size can claim billions of corners; only those inside the
        // loop list exist, so the walk never visits more than that.
        const int32_t inside = s > 0 ? static_cast<int32_t>(std::min<uint64_t>(
                                           uint64_t(s), first < loops ? loops - first : 0))
                                     : s;
        // The size can arrive shortened: a polygon of 4 starting at corner 10 of 12 is passed as
        // 2. Zero and negative sizes go through unchanged, so each callback rejects them itself.
        fn(static_cast<uint32_t>(p), first, inside);
    }
}

// Mesh vertex of corner c, or -1.
inline int64_t CornerVertex(const SharedMesh& mesh, uint64_t c) {
    const auto& lv = LoopVerts(mesh);
    if (c >= lv.size()) return -1;
    const int32_t v = lv[c];
    // Vertex numbers outside the mesh also become -1, so a result of zero or more can index an
    // array of mesh.V entries directly.
    return (v >= 0 && uint32_t(v) < mesh.V) ? v : -1;
}

// Marks as hidden each vertex that no visible polygon uses. A vertex shared by a hidden and a
// visible polygon stays visible, while one without polygons counts as hidden. When there is no
// polygon mask, the result is false and out is empty.
bool HiddenVertMask(const SharedMesh& mesh, const std::vector<uint8_t>& hidden_polys,
                    std::vector<uint8_t>& out) {
    out.clear();
    if (hidden_polys.empty() || mesh.V == 0) return false;
    // Everything starts hidden and visible polygons clear their corners. The reverse, marking the
    // corners of hidden polygons, would also hide vertices shared with visible neighbours.
    out.assign(mesh.V, 1);
    ForEachMeshPoly(mesh, [&](uint32_t p, uint64_t first, int32_t s) {
        if (s <= 0 || (p < hidden_polys.size() && hidden_polys[p])) return;
        for (int32_t k = 0; k < s; ++k) {
            const int64_t v = CornerVertex(mesh, first + k);
            if (v >= 0) out[v] = 0;
        }
    });
    return true;
}

}  // namespace

// Joins two sources into one byte per polygon: the polygons hidden by hand and the ranges of
// invisible objects. False with an empty out means that nothing is hidden, so callers have to test
// the result before indexing the mask.
bool SelectionState::FillHiddenPolyMask(const SharedMesh& mesh, std::vector<uint8_t>& out) const {
    const uint32_t P = mesh.P;
    const bool some_hidden = hidden_poly_count > 0 && !poly_hidden.empty();
    if (P == 0 || (!some_hidden && mesh.all_objects_visible)) {
        out.clear();
        return false;
    }
    out.assign(P, 0);
    // The hidden list may differ in length from the mesh. The common part is copied and polygons
    // beyond it keep the zero from assign, which means visible.
    const size_t n = std::min<size_t>(poly_hidden.size(), P);
    std::copy(poly_hidden.begin(), poly_hidden.begin() + n, out.begin());
    if (!mesh.all_objects_visible) {
        for (const auto& o : mesh.objects) {
            if (o.visible || o.poly_count == 0) continue;
            const uint64_t b = std::min<uint64_t>(o.poly_first, P);
            // Added in 64 bits and then cut to P: a first polygon of 8 with a count of 5 on a mesh
            // of 10 marks just 8 and 9.
            const uint64_t e = std::min<uint64_t>(uint64_t(o.poly_first) + o.poly_count, P);
            for (uint64_t p = b; p < e; ++p) out[p] = 1;
        }
    }
    return true;
}

// Grows by one ring in the unit of the current mode. Each branch works out the new elements from
// the old selection first and then applies them through the single-element methods, which keep the
// corners and counters in step.
void SelectionState::GrowSelection(const SharedMesh& mesh) {
    TouchSelection();
    std::vector<uint8_t> hidden, hidden_verts;
    const bool has_hidden = FillHiddenPolyMask(mesh, hidden);
    if (has_hidden) HiddenVertMask(mesh, hidden, hidden_verts);
    auto vhidden = [&](int64_t v) {
        return has_hidden && v < int64_t(hidden_verts.size()) && hidden_verts[v];
    };
    const auto& edges = Edges(mesh);
    // Edges are stored as pairs of vertex numbers, hence the division by two.
    const uint64_t ne = std::min<uint64_t>(mesh.E, edges.size() / 2);

    if (element_mode == SelectionElement::Vertex) {
        // The loop reads vert_selected and writes the copy. On a chain 0-1-2-3 with vertex 0
        // selected, one call adds vertex 1; writing in place would carry the selection on to 3 in
        // the same pass.
        std::vector<uint8_t> grown = vert_selected;
        for (uint64_t k = 0; k < ne; ++k) {
            const int32_t a = edges[k * 2], b = edges[k * 2 + 1];
            if (a < 0 || b < 0 || size_t(a) >= vert_selected.size() ||
                size_t(b) >= vert_selected.size())
                continue;
            // An edge with a hidden end is not crossed, so the selection does not spread into
            // hidden parts.
            if (vhidden(a) || vhidden(b)) continue;
            if (vert_selected[a] || vert_selected[b]) grown[a] = grown[b] = 1;
        }
        for (size_t v = 0; v < grown.size(); ++v)
            if (grown[v] && !vert_selected[v]) SelectVert(uint32_t(v), true);
        return;
    }
    if (element_mode == SelectionElement::Edge) {
        // Marks the ends of the selected edges. The marks are complete before the edges are
        // tested, so an edge added by this call does not pull in its own neighbours.
        std::vector<uint8_t> touched(mesh.V, 0);
        for (uint32_t e : GetSelectedEdgeIndices()) {
            if (e >= ne) continue;
            for (int s = 0; s < 2; ++s) {
                const int32_t v = edges[size_t(e) * 2 + s];
                if (v >= 0 && uint32_t(v) < mesh.V) touched[v] = 1;
            }
        }
        std::vector<uint8_t> grown = edge_selected;
        for (uint64_t k = 0; k < ne && k < grown.size(); ++k) {
            const int32_t a = edges[k * 2], b = edges[k * 2 + 1];
            if (a < 0 || b < 0 || uint32_t(a) >= mesh.V || uint32_t(b) >= mesh.V) continue;
            // Both ends must be visible for an edge to be added, even when the touched end is.
            if (vhidden(a) || vhidden(b)) continue;
            if (touched[a] || touched[b]) grown[k] = 1;
        }
        for (size_t e = 0; e < grown.size(); ++e)
            if (grown[e] && !edge_selected[e]) SelectEdge(uint32_t(e), true);
        return;
    }
    auto phidden = [&](uint32_t p) { return has_hidden && p < hidden.size() && hidden[p]; };
    // The other modes grow by polygons in two passes: the corners of the selected visible polygons
    // are marked, then each unselected visible polygon with a marked corner is added. A shared
    // vertex is enough, so one selected quad inside a regular grid gains all eight quads around
    // it.
    std::vector<uint8_t> marked(mesh.V, 0);
    ForEachMeshPoly(mesh, [&](uint32_t p, uint64_t first, int32_t s) {
        if (s < 3 || !IsPolySelected(p) || phidden(p)) return;
        for (int32_t k = 0; k < s; ++k) {
            const int64_t v = CornerVertex(mesh, first + k);
            if (v >= 0) marked[v] = 1;
        }
    });
    ForEachMeshPoly(mesh, [&](uint32_t p, uint64_t first, int32_t s) {
        if (s < 3 || IsPolySelected(p) || phidden(p)) return;
        for (int32_t k = 0; k < s; ++k) {
            const int64_t v = CornerVertex(mesh, first + k);
            if (v >= 0 && marked[v]) {
                SelectPolyInternal(p, true, true);
                // Leaves the callback, not the walk: one marked corner settles this polygon and
                // the next one follows.
                return;
            }
        }
    });
}

// Takes away the outermost ring in the unit of the current mode. The rim is judged on the
// selection as it was at the start, which is why each branch gathers first and deselects
// afterwards.
void SelectionState::ShrinkSelection(const SharedMesh& mesh) {
    TouchSelection();
    const auto& edges = Edges(mesh);
    const uint64_t ne = std::min<uint64_t>(mesh.E, edges.size() / 2);
    // Deselecting during the scan would eat inwards. On a chain 0-1-2-3-4 with 1, 2 and 3
    // selected, the edges give 1 and 3, and 2 stays; with immediate removal, clearing 1 would make
    // 2 look like a border as well.
    std::vector<uint32_t> collected;
    if (element_mode == SelectionElement::Vertex) {
        for (uint64_t k = 0; k < ne; ++k) {
            const int32_t a = edges[k * 2], b = edges[k * 2 + 1];
            if (a < 0 || b < 0 || size_t(a) >= vert_selected.size() ||
                size_t(b) >= vert_selected.size())
                continue;
            const bool sa = vert_selected[a] != 0, sb = vert_selected[b] != 0;
            // The border is an edge with exactly one selected end, so the selected end goes. A
            // fully selected mesh has no such edge and loses nothing here, even along an open rim.
            if (sa != sb) collected.push_back(uint32_t(sa ? a : b));
        }
        for (uint32_t v : collected) SelectVert(v, false);
        return;
    }
    if (element_mode == SelectionElement::Edge) {
        for (uint32_t e : GetSelectedEdgeIndices()) {
            if (e >= ne) continue;
            bool border = false;
            for (int s = 0; s < 2 && !border; ++s) {
                const int32_t v = edges[size_t(e) * 2 + s];
                if (v < 0) {
                    border = false;
                    break;
                }
                // Neighbouring edges are found through the corners at this vertex, each of which
                // names one edge. A single unselected edge among them makes e a border edge.
                for (uint32_t l : GetVertLoops(uint32_t(v))) {
                    if (l >= loop_edge.size()) continue;
                    const uint32_t o = loop_edge[l];
                    // The signed test drops edge numbers of 2^31 and above, which stand for no
                    // usable edge.
                    if (int32_t(o) < 0 || o >= edge_selected.size()) continue;
                    if (!edge_selected[o]) {
                        border = true;
                        break;
                    }
                }
            }
            const int32_t a = edges[size_t(e) * 2], b = edges[size_t(e) * 2 + 1];
            if (border && a >= 0 && b >= 0) collected.push_back(e);
        }
        for (uint32_t e : collected) SelectEdge(e, false);
        return;
    }
    for (uint32_t p : GetSelectedPolyIndices()) {
        if (size_t(p) + 1 >= poly_loop_offsets.size()) continue;
        const uint32_t b = poly_loop_offsets[p], en = poly_loop_offsets[p + 1];
        // The order of the offsets is tested before the subtraction, which is unsigned and would
        // turn a reversed range into a huge size.
        if (en < b || en - b < 3) continue;
        bool outer = false;
        for (uint32_t l = b; l < en && !outer; ++l) {
            if (l >= loop_edge.size()) continue;
            const uint32_t e = loop_edge[l];
            if (int32_t(e) < 0) continue;
            // An edge without a range in the offset table has no known neighbour, so its polygon
            // counts as outer.
            if (size_t(e) + 1 >= edge_loop_offsets.size()) {
                outer = true;
                break;
            }
            const auto ls = GetEdgeLoops(e);
            // Fewer than two corners on an edge means that nothing lies on its other side. Unlike
            // in vertex mode, a fully selected open mesh therefore loses the polygons along its
            // rim.
            if (ls.size() < 2) {
                outer = true;
                break;
            }
            for (uint32_t o : ls) {
                if (o >= loop_poly.size()) continue;
                const uint32_t q = loop_poly[o];
                // The list also holds this polygon's own corner, which does not trigger the test
                // because the polygon is selected.
                if (q != kNone && q < poly_selected.size() && !poly_selected[q]) {
                    outer = true;
                    break;
                }
            }
        }
        if (outer) collected.push_back(p);
    }
    for (uint32_t p : collected) SelectPolyInternal(p, false, true);
}

// Flips either the whole mesh or a single island. Vertex, edge and face modes stay within one
// island when the current selection lies entirely in it; an empty selection or one over several
// islands flips everything. Hidden elements end up unselected rather than flipped in both cases.
void SelectionState::InvertSelection(const SharedMesh& mesh) {
    TouchSelection();
    std::vector<uint8_t> hidden;
    const bool has_hidden = FillHiddenPolyMask(mesh, hidden);
    auto phidden = [&](uint32_t p) { return has_hidden && p < hidden.size() && hidden[p]; };

    // Rebuilds the corner flags and both counters from zero while flipping, because the old corner
    // flags do not follow from the new polygon flags.
    auto global_face = [&] {
        selected_poly_count = 0;
        selected_loop_count = 0;
        std::fill(loop_selected.begin(), loop_selected.end(), 0);
        for (size_t i = 0; i < poly_selected.size(); ++i) {
            // Hidden polygons are cleared, not flipped; otherwise inverting would select what the
            // user cannot see.
            if (phidden(uint32_t(i))) {
                poly_selected[i] = 0;
                continue;
            }
            poly_selected[i] = poly_selected[i] ? 0 : 1;
            if (!poly_selected[i]) continue;
            ++selected_poly_count;
            if (i + 1 < poly_loop_offsets.size())
                for (uint32_t l = poly_loop_offsets[i]; l < poly_loop_offsets[i + 1]; ++l)
                    if (l < loop_selected.size() && !loop_selected[l]) {
                        loop_selected[l] = 1;
                        ++selected_loop_count;
                    }
        }
        // An island is flagged as soon as one of its polygons is selected, so the flags have to be
        // worked out after the polygon flips are finished.
        for (size_t k = 0; k < island_selected.size(); ++k) {
            bool any = false;
            if (k < island_polys.size())
                for (uint32_t q : island_polys[k])
                    if (IsPolySelected(q)) { any = true; break; }
            island_selected[k] = any ? 1 : 0;
        }
        for (size_t k = 0; k < element_selected.size(); ++k) {
            bool any = false;
            if (k < element_polys.size())
                for (uint32_t q : element_polys[k])
                    if (IsPolySelected(q)) { any = true; break; }
            element_selected[k] = any ? 1 : 0;
        }
        poly_indices_dirty = 1;
    };
    auto global_edge = [&] {
        // Needed only when something is hidden. An edge is visible when at least one visible
        // polygon uses it, so an edge between a hidden and a visible polygon is still flipped.
        std::vector<uint8_t> visible;
        if (has_hidden) {
            visible.assign(edge_selected.size(), 0);
            for (size_t l = 0; l < loop_edge.size(); ++l) {
                const uint32_t p = l < loop_poly.size() ? loop_poly[l] : kNone;
                if (p == kNone || phidden(p)) continue;
                const uint32_t e = loop_edge[l];
                if (e < visible.size()) visible[e] = 1;
            }
        }
        selected_edge_count = 0;
        for (size_t e = 0; e < edge_selected.size(); ++e) {
            if (has_hidden && !visible[e]) edge_selected[e] = 0;
            else edge_selected[e] = edge_selected[e] ? 0 : 1;
            // The flag has just been set to 0 or 1, so adding it counts the selected edges.
            selected_edge_count += edge_selected[e];
        }
        for (size_t l = 0; l < loop_edge_selected.size(); ++l) {
            if (has_hidden) {
                const uint32_t p = l < loop_poly.size() && loop_poly[l] < mesh.P ? loop_poly[l] : 0;
                if (phidden(p)) {
                    loop_edge_selected[l] = 0;
                    continue;
                }
            }
            // Corner flags copy the state of their edge, so this loop has to run after the edges
            // are flipped. A corner without a valid edge becomes unselected.
            const uint32_t e = l < loop_edge.size() ? loop_edge[l] : kNone;
            loop_edge_selected[l] = e < edge_selected.size() ? edge_selected[e] : 0;
        }
        edge_indices_dirty = 1;
    };
    // Works like the edge version: vertices first, then the corners copy their vertex. A vertex
    // that no visible polygon uses is cleared when a hidden mask exists.
    auto global_vert = [&] {
        std::vector<uint8_t> hverts;
        if (has_hidden) HiddenVertMask(mesh, hidden, hverts);
        selected_vert_count = 0;
        for (size_t v = 0; v < vert_selected.size(); ++v) {
            if (has_hidden && v < hverts.size() && hverts[v]) vert_selected[v] = 0;
            else vert_selected[v] = vert_selected[v] ? 0 : 1;
            selected_vert_count += vert_selected[v];
        }
        selected_loop_count = 0;
        for (size_t l = 0; l < loop_selected.size(); ++l) {
            if (has_hidden) {
                const uint32_t p = l < loop_poly.size() && loop_poly[l] < mesh.P ? loop_poly[l] : 0;
                if (phidden(p)) {
                    loop_selected[l] = 0;
                    continue;
                }
            }
            const uint32_t v = l < loop_vert.size() ? loop_vert[l] : kNone;
            loop_selected[l] = v < vert_selected.size() ? vert_selected[v] : 0;
            selected_loop_count += loop_selected[l];
        }
        vert_indices_dirty = 1;
    };
    auto global = [&] {
        if (element_mode == SelectionElement::Vertex) global_vert();
        else if (element_mode == SelectionElement::Edge) global_edge();
        else global_face();
    };

    // These modes flip polygons across the whole mesh; limiting the flip to the selected island
    // would just empty it and select nothing else.
    if (element_mode == SelectionElement::Island || element_mode == SelectionElement::Element) {
        global_face();
        return;
    }
    // The counters of all three kinds must be zero, whatever the mode. There is then no island to
    // stay in, and the global flip selects everything visible.
    if (selected_poly_count == 0 && selected_vert_count == 0 && selected_edge_count == 0) {
        global();
        return;
    }
    // The one island of the selection, if there is one.
    uint32_t island = kNone;
    // Set once a second, different island turns up: faces in islands 2 and 5 lead to the global
    // flip, faces in 2 alone keep the work inside 2.
    bool several = false;
    auto note = [&](uint32_t isl) {
        if (island == kNone) island = isl;
        else if (island != isl) several = true;
    };
    auto island_of_corner = [&](uint32_t l) {
        const uint32_t p = l < loop_poly.size() ? loop_poly[l] : 0;
        return GetPolyIsland(p == kNone ? 0 : p);
    };
    if (element_mode == SelectionElement::Face) {
        for (uint32_t p : GetSelectedPolyIndices()) note(GetPolyIsland(p));
    } else if (element_mode == SelectionElement::Edge) {
        for (uint32_t e : GetSelectedEdgeIndices())
            for (uint32_t l : GetEdgeLoops(e)) note(island_of_corner(l));
    } else {
        for (uint32_t v : GetSelectedVertIndices())
            for (uint32_t l : GetVertLoops(v)) note(island_of_corner(l));
    }
    // Also covers a selection whose island number has no polygon list; the flip is then global.
    if (several || island == kNone || island >= island_polys.size()) {
        global();
        return;
    }
    // Tells whether a corner ties its edge or vertex to the chosen island through a visible
    // polygon.
    auto corner_in_island = [&](uint32_t l) {
        if (l >= loop_poly.size()) return false;
        const uint32_t p = loop_poly[l];
        if (p >= mesh.P || phidden(p)) return false;
        return GetPolyIsland(p) == island;
    };
    if (element_mode == SelectionElement::Face) {
        // Works on a copy, so the list stays fixed while SelectPolyInternal changes the selection
        // state.
        const std::vector<uint32_t> polys = island_polys[island];
        bool any_selected = false;
        std::vector<uint32_t> elements;
        for (uint32_t q : polys) {
            if (phidden(q)) {
                if (IsPolySelected(q)) SelectPolyInternal(q, false, false);
            } else {
                const bool now = !IsPolySelected(q);
                // The new state is noted here because the island flag is set once after the loop,
                // from whether any polygon of the island ended up selected.
                SelectPolyInternal(q, now, false);
                any_selected = any_selected || now;
            }
            // The elements of all polygons in the island are gathered, hidden ones included, as
            // deselecting a hidden polygon can also change its element's flag.
            if (q < poly_element.size()) elements.push_back(poly_element[q]);
        }
        if (island < island_selected.size()) island_selected[island] = any_selected ? 1 : 0;
        // Sorting brings repeats together for unique, so 4, 1, 4 becomes 1, 4 and each element is
        // scanned once below.
        std::sort(elements.begin(), elements.end());
        elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
        for (uint32_t el : elements) {
            if (el >= element_selected.size()) continue;
            bool any = false;
            // An element can reach beyond this island, so its flag is taken from all its polygons
            // and not from those just flipped.
            for (uint32_t q : GetElementPolys(el))
                if (IsPolySelected(q)) { any = true; break; }
            element_selected[el] = any ? 1 : 0;
        }
    } else if (element_mode == SelectionElement::Edge) {
        // Goes over all edges rather than the island's corners, so an edge with several corners in
        // the island is flipped once. Flipping per corner would undo itself on the second one.
        for (uint32_t e = 0; e < edge_selected.size(); ++e) {
            bool in = false;
            for (uint32_t l : GetEdgeLoops(e))
                if (corner_in_island(l)) { in = true; break; }
            if (in) SelectEdge(e, !edge_selected[e]);
        }
    } else {
        // The same holds for vertices: one visible corner in the island is enough, and a vertex on
        // a seam flips once even if it also belongs to other islands.
        for (uint32_t v = 0; v < vert_selected.size(); ++v) {
            bool in = false;
            for (uint32_t l : GetVertLoops(v))
                if (corner_in_island(l)) { in = true; break; }
            if (in) SelectVert(v, !vert_selected[v]);
        }
    }
}

// With nothing hidden all masks are simply filled. Otherwise the selection is built up from the
// visible polygons, and edges and vertices are reached through their corners.
void SelectionState::SelectAll(const SharedMesh& mesh) {
    TouchSelection();
    std::vector<uint8_t> hidden;
    if (!FillHiddenPolyMask(mesh, hidden)) {
        for (auto* m : {&poly_selected, &loop_selected, &vert_selected, &edge_selected,
                        &loop_edge_selected, &island_selected, &element_selected})
            FillMask(*m, 1);
        // Every byte is now 1, so the mask sizes are the counts. This path also selects vertices
        // and edges that no polygon uses; the slower one below does not reach them.
        selected_poly_count = poly_selected.size();
        selected_vert_count = vert_selected.size();
        selected_edge_count = edge_selected.size();
        selected_loop_count = loop_selected.size();
        poly_indices_dirty = edge_indices_dirty = vert_indices_dirty = 1;
        return;
    }
    // Clears what was selected before, hidden elements included, so the loop only has to add and
    // the counters grow from an empty selection.
    DeselectAll();
    const size_t n = std::min<size_t>(mesh.P, poly_selected.size());
    for (size_t i = 0; i < n; ++i) {
        if (i < hidden.size() && hidden[i]) continue;
        if (!poly_selected[i]) {
            poly_selected[i] = 1;
            ++selected_poly_count;
        }
        if (i < poly_island.size() && poly_island[i] < island_selected.size())
            island_selected[poly_island[i]] = 1;
        if (i < poly_element.size() && poly_element[i] < element_selected.size())
            element_selected[poly_element[i]] = 1;
        if (i + 1 >= poly_loop_offsets.size()) continue;
        for (uint32_t l = poly_loop_offsets[i]; l < poly_loop_offsets[i + 1]; ++l) {
            if (l < loop_selected.size() && !loop_selected[l]) {
                loop_selected[l] = 1;
                ++selected_loop_count;
            }
            if (l < loop_edge_selected.size()) loop_edge_selected[l] = 1;
            const uint32_t v = l < loop_vert.size() ? loop_vert[l] : kNone;
            // Shared vertices come up once per corner, so only the first visit counts. Two quads
            // joined at a side have 8 corners but yield 6 vertices and, by the same rule, 7 edges.
            if (v < vert_selected.size() && !vert_selected[v]) {
                vert_selected[v] = 1;
                ++selected_vert_count;
            }
            const uint32_t e = l < loop_edge.size() ? loop_edge[l] : kNone;
            if (int32_t(e) >= 0 && e < edge_selected.size() && !edge_selected[e]) {
                edge_selected[e] = 1;
                ++selected_edge_count;
            }
        }
    }
    poly_indices_dirty = edge_indices_dirty = vert_indices_dirty = 1;
}

namespace {
// A list of another length belongs to a different polygon count, so its flags are dropped and the
// counter restarts with them. Afterwards poly_hidden can be indexed by any polygon below P.
void FitHidden(SelectionState& s, uint32_t P) {
    if (s.poly_hidden.size() != P) {
        s.poly_hidden.assign(P, 0);
        s.hidden_poly_count = 0;
    }
}
}  // namespace

// Adds to what is already hidden. A polygon goes when it is selected itself or when one of its
// corners or corner edges is, so the command works in vertex and edge mode too.
void SelectionState::HideSelected(const SharedMesh& mesh) {
    TouchSelection();
    const uint32_t P = mesh.P;
    if (P == 0) return;
    FitHidden(*this, P);
    for (uint32_t i = 0; i < P; ++i) {
        bool hide = IsPolySelected(i);
        if (!hide && size_t(i) + 1 < poly_loop_offsets.size())
            for (uint32_t l = poly_loop_offsets[i]; l < poly_loop_offsets[i + 1] && !hide; ++l)
                hide = IsLoopSelected(l) || IsLoopEdgeSelected(l);
        // Polygons already hidden are not counted again, which keeps hidden_poly_count equal to
        // the number of set flags.
        if (hide && !poly_hidden[i]) {
            poly_hidden[i] = 1;
            ++hidden_poly_count;
        }
    }
    ++visibility_revision;
    // Comes last because the loop above reads the selection to decide what to hide.
    DeselectAll();
}

// Hides everything except the selection, or shows everything again when nothing is selected. The
// polygons to keep are gathered first, since an island can add polygons on either side of the
// current one.
void SelectionState::IsolateSelected(const SharedMesh& mesh) {
    TouchSelection();
    const uint32_t P = mesh.P;
    if (P == 0) return;
    FitHidden(*this, P);
    std::vector<uint8_t> keep(P, 0);
    bool any = false;
    for (uint32_t i = 0; i < P; ++i) {
        if (IsPolySelected(i)) {
            keep[i] = 1;
            any = true;
        }
        bool corner = false;
        if (size_t(i) + 1 < poly_loop_offsets.size())
            for (uint32_t l = poly_loop_offsets[i]; l < poly_loop_offsets[i + 1] && !corner; ++l)
                corner = IsLoopSelected(l) || IsLoopEdgeSelected(l);
        if (!corner) continue;
        any = true;
        // In island mode one selected corner or corner edge keeps the whole island; in the other
        // modes it keeps just its own polygon.
        if (element_mode == SelectionElement::Island && i < poly_island.size()) {
            for (uint32_t q : GetIslandPolys(poly_island[i]))
                if (q < P) keep[q] = 1;
        } else {
            keep[i] = 1;
        }
    }
    if (any) {
        hidden_poly_count = 0;
        for (uint32_t i = 0; i < P; ++i) {
            // Replaces the former hidden state instead of adding to it: a kept polygon becomes
            // visible even if it was hidden before. The counter is rebuilt from the same flags.
            poly_hidden[i] = keep[i] ? 0 : 1;
            hidden_poly_count += poly_hidden[i];
        }
        // The revision moves on only when the hidden flags were rewritten; with nothing selected
        // and nothing hidden it stays as it is.
        ++visibility_revision;
    } else if (hidden_poly_count != 0) {
        std::fill(poly_hidden.begin(), poly_hidden.end(), 0);
        hidden_poly_count = 0;
        ++visibility_revision;
    }
}

// Drops hidden elements from the selection and leaves visible ones as they are. Polygons and their
// corners are settled in the first loop; vertices and edges have to wait until all polygons have
// been seen.
void SelectionState::DeselectHiddenElements(const SharedMesh& mesh) {
    TouchSelection();
    SyncObjectVisibility(mesh);
    std::vector<uint8_t> hidden;
    if (mesh.P == 0 || !FillHiddenPolyMask(mesh, hidden)) return;
    // One flag per vertex and edge, set when a visible polygon uses it. A hidden polygon cannot
    // clear its vertices at once, because a visible neighbour later in the list may share them.
    std::vector<uint8_t> vis_verts(vert_selected.size(), 0), vis_edges(edge_selected.size(), 0);
    for (uint32_t i = 0; i < mesh.P; ++i) {
        const bool has_range = size_t(i) + 1 < poly_loop_offsets.size();
        if (hidden[i]) {
            if (i < poly_selected.size() && poly_selected[i]) {
                poly_selected[i] = 0;
                // The counter is unsigned; the test stops it at zero instead of letting it wrap.
                if (selected_poly_count > 0) --selected_poly_count;
            }
            if (has_range)
                for (uint32_t l = poly_loop_offsets[i]; l < poly_loop_offsets[i + 1]; ++l) {
                    if (l < loop_selected.size() && loop_selected[l]) {
                        loop_selected[l] = 0;
                        if (selected_loop_count > 0) --selected_loop_count;
                    }
                    if (l < loop_edge_selected.size()) loop_edge_selected[l] = 0;
                }
        } else if (has_range) {
            for (uint32_t l = poly_loop_offsets[i]; l < poly_loop_offsets[i + 1]; ++l) {
                const uint32_t v = l < loop_vert.size() ? loop_vert[l] : kNone;
                if (v < vis_verts.size()) vis_verts[v] = 1;
                const uint32_t e = l < loop_edge.size() ? loop_edge[l] : kNone;
                if (int32_t(e) >= 0 && e < vis_edges.size()) vis_edges[e] = 1;
            }
        }
    }
    for (size_t v = 0; v < vert_selected.size(); ++v)
        if (vert_selected[v] && !vis_verts[v]) {
            vert_selected[v] = 0;
            if (selected_vert_count > 0) --selected_vert_count;
        }
    for (size_t e = 0; e < edge_selected.size(); ++e)
        if (edge_selected[e] && !vis_edges[e]) {
            edge_selected[e] = 0;
            if (selected_edge_count > 0) --selected_edge_count;
        }
    // An island or element keeps its flag while it has at least one polygon that is both visible
    // and selected. The flags below are only cleared by this, not newly set.
    auto keep_flag = [&](const std::vector<uint32_t>& polys) {
        for (uint32_t q : polys)
            if (q < mesh.P && !hidden[q] && IsPolySelected(q)) return true;
        return false;
    };
    for (size_t k = 0; k < island_selected.size(); ++k)
        if (island_selected[k] && !keep_flag(GetIslandPolys(uint32_t(k)))) island_selected[k] = 0;
    for (size_t k = 0; k < element_selected.size(); ++k)
        if (element_selected[k] && !keep_flag(GetElementPolys(uint32_t(k)))) element_selected[k] = 0;
    poly_indices_dirty = edge_indices_dirty = vert_indices_dirty = 1;
}

// Takes polygon, edge and vertex masks as given and derives the rest from them: counters, corner
// flags, and island and element flags. The corner tables must already belong to this mesh, as the
// derived flags are looked up through them.
void SelectionState::RestoreSelection(const std::vector<uint8_t>& poly_mask,
                                      const std::vector<uint8_t>& edge_mask,
                                      const std::vector<uint8_t>& vert_mask,
                                      const SharedMesh& mesh) {
    TouchSelection();
    // The caller may pass the member itself as the mask, in which case there is nothing to copy.
    // The resize still applies: a short mask is padded with unselected entries and a long one is
    // cut.
    if (&poly_mask != &poly_selected) poly_selected = poly_mask;
    poly_selected.resize(mesh.P, 0);
    if (&edge_mask != &edge_selected) edge_selected = edge_mask;
    edge_selected.resize(mesh.E, 0);
    if (&vert_mask != &vert_selected) vert_selected = vert_mask;
    vert_selected.resize(mesh.V, 0);
    auto count = [](const std::vector<uint8_t>& m) {
        uint64_t n = 0;
        // Any nonzero byte counts as one selected element, so a mask holding values other than 1
        // still gives the right total.
        for (uint8_t b : m) n += b != 0;
        return n;
    };
    selected_poly_count = count(poly_selected);
    selected_edge_count = count(edge_selected);
    selected_vert_count = count(vert_selected);
    loop_selected.assign(mesh.L, 0);
    loop_edge_selected.assign(mesh.L, 0);
    selected_loop_count = 0;
    for (uint32_t c = 0; c < mesh.L; ++c) {
        const uint32_t p = c < loop_poly.size() ? loop_poly[c] : kNone;
        const uint32_t v = c < loop_vert.size() ? loop_vert[c] : kNone;
        // A corner is selected through its polygon or its vertex. One selected vertex thus marks
        // its corner in each polygon around it, even if none of those polygons is selected.
        if (IsPolySelected(p) || IsVertSelected(v)) {
            loop_selected[c] = 1;
            ++selected_loop_count;
        }
        const uint32_t e = c < loop_edge.size() ? loop_edge[c] : kNone;
        if (int32_t(e) >= 0 && IsEdgeSelected(e)) loop_edge_selected[c] = 1;
    }
    // Sized from the island and element lists and filled from the polygons alone; restored edges
    // or vertices do not flag an island.
    island_selected.assign(island_polys.size(), 0);
    element_selected.assign(element_polys.size(), 0);
    for (uint32_t p = 0; p < mesh.P; ++p) {
        if (!poly_selected[p]) continue;
        if (p < poly_island.size() && poly_island[p] < island_selected.size())
            island_selected[poly_island[p]] = 1;
        if (p < poly_element.size() && poly_element[p] < element_selected.size())
            element_selected[poly_element[p]] = 1;
    }
    // The index lists still describe the former selection, so all three are marked stale.
    poly_indices_dirty = edge_indices_dirty = vert_indices_dirty = 1;
}
