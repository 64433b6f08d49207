// Topological walks: edge loops and rings, face loops and rings, boundary
// loops, island border loops, conversions of a selection into loops/rings.

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"

using namespace plyra_selection_detail;

namespace {

// Returns a vector of length 1e-6 or less unchanged instead of dividing by a value near zero. The
// result is then not unit length, and its dot product with a real unit direction stays near 0,
// which fails the 0.65 direction tests in this code.
Vec3 Unit(const Vec3& x) {
    const float len = Length(x);
    return len > 1e-6f ? x / len : x;
}

// An edge beyond the end of the seams array counts as no seam, so a mesh with an empty array has
// none.
bool IsSeam(const SharedMesh& m, uint32_t e) { return e < m.seams.size() && m.seams[e] != 0; }

// The ends may hold values even when ok is false, for example when one of them lies past the
// vertex count. Test ok before indexing with either one.
struct EdgeEnds {
    int32_t a = -1, b = -1;
    bool ok = false;
};

// The index is widened to 64 bits before doubling, so a huge e cannot wrap round and pass the
// range test.
EdgeEnds EndsOf(const SharedMesh& m, uint32_t e) {
    const auto& edges = Edges(m);
    EdgeEnds r;
    if (uint64_t(e) * 2 + 1 >= edges.size()) return r;
    r.a = edges[size_t(e) * 2];
    r.b = edges[size_t(e) * 2 + 1];
    r.ok = r.a >= 0 && r.b >= 0 && uint32_t(r.a) < m.V && uint32_t(r.b) < m.V;
    return r;
}

// An out-of-range polygon reports 0 corners, so callers that test for 4, for 3 or for fewer than 3
// reject it without a separate check.
int32_t PolySize(const SharedMesh& m, uint32_t p) {
    const auto& sizes = PolySizes(m);
    return p < sizes.size() ? sizes[p] : 0;
}

// Turns the current selection into start edges for the two Convert methods. The first branch that
// matches wins, in the order edge, face, vertex, so edges still selected while the mode is Face
// are used instead of the faces. The list can hold duplicates: an edge between two selected faces
// is pushed once for each.
std::vector<uint32_t> CollectSeedEdgesFromSelection(const SelectionState& s, const SharedMesh& m) {
    std::vector<uint32_t> seeds;
    const uint32_t E = m.E;
    if (s.element_mode == SelectionElement::Edge || s.selected_edge_count != 0) {
        for (uint32_t e = 0; e < E && e < s.edge_selected.size(); ++e)
            if (s.edge_selected[e]) seeds.push_back(e);
    } else if (s.element_mode == SelectionElement::Face || s.selected_poly_count != 0) {
        for (uint32_t p = 0; p < m.P && p < s.poly_selected.size(); ++p) {
            if (!s.poly_selected[p] || size_t(p) + 1 >= s.poly_loop_offsets.size()) continue;
            for (uint32_t l = s.poly_loop_offsets[p]; l < s.poly_loop_offsets[p + 1]; ++l) {
                // Edge indices are stored unsigned but a negative value means no edge, hence the
                // signed test before the range test.
                const uint32_t e = l < s.loop_edge.size() ? s.loop_edge[l] : kNone;
                if (int32_t(e) >= 0 && e < E) seeds.push_back(e);
            }
        }
    } else if (s.element_mode == SelectionElement::Vertex || s.selected_vert_count != 0) {
        const auto& edges = Edges(m);
        for (uint32_t e = 0; e < E && uint64_t(e) * 2 + 1 < edges.size(); ++e) {
            const int32_t a = edges[size_t(e) * 2], b = edges[size_t(e) * 2 + 1];
            // Both ends must be selected. One selected vertex on its own therefore yields no seed.
            if (a >= 0 && b >= 0 && s.IsVertSelected(uint32_t(a)) && s.IsVertSelected(uint32_t(b)))
                seeds.push_back(e);
        }
    }
    return seeds;
}

}  // namespace

// Returns the start edge, then the edges found beyond its second vertex, then those beyond its
// first. The list is thus not ordered from end to end. It is empty when the edge is invalid, has
// no usable positions, or has no visible face while a hidden mask is in force. Nothing in the
// selection changes.
std::vector<uint32_t> SelectionState::GetEdgeLoopIndices(uint32_t edge, const SharedMesh& mesh,
                                                         bool triangle_aware) const {
    std::vector<uint32_t> result;
    const uint32_t E = mesh.E, P = mesh.P;
    const auto& pos = Positions(mesh);
    if (edge >= E || pos.empty()) return result;
    const auto& edges = Edges(mesh);
    if (uint64_t(edge) * 2 + 1 >= edges.size()) return result;
    const int32_t a = edges[size_t(edge) * 2], b = edges[size_t(edge) * 2 + 1];
    if (a < 0 || b < 0 || !HasPosition(pos, a) || !HasPosition(pos, b)) return result;

    std::vector<uint8_t> hidden;
    const bool has_hidden = FillHiddenPolyMask(mesh, hidden);
    auto phidden = [&](uint32_t p) { return has_hidden && p < hidden.size() && hidden[p]; };
    // Without a hidden mask this test is skipped, so an edge that no face uses can still start a
    // walk.
    if (has_hidden) {
        bool visible = false;
        for (uint32_t l : GetEdgeLoops(edge)) {
            if (l >= loop_poly.size()) continue;
            if (!phidden(loop_poly[l])) { visible = true; break; }
        }
        if (!visible) return result;
    }
    result.push_back(edge);
    std::vector<uint8_t> visited(E, 0);
    visited[edge] = 1;
    // Counts the face corners that use an edge: 1 on an open boundary, 2 between two faces, more
    // where several faces meet.
    auto corners = [&](uint32_t e) { return GetEdgeLoops(e).size(); };
    auto is_border = [&](uint32_t e) {
        return e < island_border_edges.size() && island_border_edges[e] == 1;
    };
    const bool f_boundary = corners(edge) == 1;
    const bool f_seam = IsSeam(mesh, edge);
    const bool f_border = is_border(edge);
    // The kind of the start edge steers the whole walk. A flagged start follows edges of its own
    // kind; a plain one stops where it meets a flagged edge.
    const bool any_flag = f_boundary || f_seam || f_border;

    std::vector<uint32_t> incident, adjacent;
    incident.reserve(16);
    adjacent.reserve(8);
    // Counts steps over both walks together, which bounds the total work by the edge count.
    uint64_t steps = 0;
    // Two faces that meet at a vertex both report the edge between them. Dropping repeats makes
    // the size of incident the number of distinct edges there: four quads round a vertex give 8
    // reports but 4 edges.
    auto add_unique = [](std::vector<uint32_t>& v, uint32_t e) {
        if (std::find(v.begin(), v.end(), e) == v.end()) v.push_back(e);
    };

    // Crosses vertex v, takes at most one edge there and moves on to its far end. Here cur is the
    // edge the walk arrived by and d its direction. Both walks share visited, steps and result,
    // while v and d are copies local to each.
    auto walk = [&](uint32_t v, Vec3 d) {
        uint32_t cur = edge;
        while (E > 0) {
            const auto vls = GetVertLoops(v);
            if (vls.empty()) return;
            incident.clear();
            adjacent.clear();
            bool non_quad = false;
            for (uint32_t c : vls) {
                if (c >= loop_poly.size()) continue;
                const uint32_t p = loop_poly[c];
                if (phidden(p)) continue;
                const int32_t size = p < P ? PolySize(mesh, p) : 0;
                if (p < P && p < PolySizes(mesh).size() && size != 4) non_quad = true;
                if (p >= P || size < 3) continue;
                const uint32_t first = size_t(p) < poly_loop_offsets.size() ? poly_loop_offsets[p] : 0;
                // Skips a corner that does not fall inside its own polygon's range. The
                // subtraction is unsigned, so c < first has to be tested first.
                if (c < first || c - first >= uint32_t(size)) continue;
                // Finds the previous corner with wrap-around. Adding size before subtracting 1
                // avoids unsigned underflow: corner 0 of a quad gives (0 + 4 - 1) % 4 = 3.
                const uint32_t prev = first + (c - first + uint32_t(size) - 1) % uint32_t(size);
                const uint32_t out = loop_edge[c];
                const uint32_t in = prev < loop_edge.size() ? loop_edge[prev] : kNone;
                if (int32_t(out) >= 0 && out < E) add_unique(incident, out);
                if (int32_t(in) >= 0 && in < E) add_unique(incident, in);
                // Collects the edges that share both a face and this vertex with cur. These are
                // the side turns, which the walk must not take when it goes straight on.
                if (out == cur) {
                    if (int32_t(in) >= 0 && in < E) add_unique(adjacent, in);
                } else if (in == cur) {
                    if (int32_t(out) >= 0 && out < E) add_unique(adjacent, out);
                }
            }
            uint32_t cand = kNone;
            bool flag_taken = false;
            if (any_flag) {
                uint32_t n = 0, only = kNone;
                for (uint32_t e : incident) {
                    if (e == cur || visited[e]) continue;
                    bool kind;
                    // When the start edge has several flags, boundary outranks seam and seam
                    // outranks island border.
                    if (f_boundary) kind = corners(e) == 1;
                    else if (f_seam) kind = IsSeam(mesh, e);
                    else kind = is_border(e);
                    if (kind) {
                        ++n;
                        only = e;
                    }
                }
                // Follows the flag only if exactly one unvisited edge of that kind leaves the
                // vertex. With none, or at a fork with two or more, the choice falls through to
                // the shape rules below.
                if (n == 1) {
                    cand = only;
                    flag_taken = true;
                }
            } else {
                // A plain loop ends at a vertex that touches a seam, an island border or an open
                // edge, even if that edge lies off to the side.
                for (uint32_t e : incident)
                    if (IsSeam(mesh, e) || is_border(e) || corners(e) < 2) return;
            }
            if (!flag_taken) {
                // Going straight on needs a face on each side of cur. A boundary walk that found
                // no single flagged edge therefore stops here.
                if (corners(cur) != 2) return;
                // The regular grid crossing: four edges, two of them side turns. With incident
                // {10, 11, 12, 13}, cur 10 and adjacent {11, 13}, the edge left over is 12, the
                // one opposite.
                if (incident.size() == 4 && adjacent.size() == 2) {
                    for (uint32_t e : incident) {
                        if (e == cur || std::find(adjacent.begin(), adjacent.end(), e) != adjacent.end())
                            continue;
                        if (IsSeam(mesh, e) && !f_seam) continue;
                        if (is_border(e) && !f_border) continue;
                        cand = e;
                        break;
                    }
                    // A visited opposite edge means the loop has closed on itself.
                    if (cand == kNone || visited[cand]) return;
                } else {
                    // The direction-based choice is used only near a visible face that is not a
                    // quad. A vertex where five quads meet still ends the loop, even when
                    // triangle_aware is set.
                    if (!triangle_aware || !non_quad || incident.empty()) return;
                    const Vec3 pv = PositionOf(pos, v);
                    // This is the cosine of the turn, so a candidate must bend less than about 49
                    // degrees from d. The comparison is strict, and the first of two equal scores
                    // is kept.
                    float best = 0.65f;
                    for (uint32_t e : incident) {
                        if (e == cur || visited[e]) continue;
                        if (IsSeam(mesh, e) && !f_seam) continue;
                        if (is_border(e) && !f_border) continue;
                        if (std::find(adjacent.begin(), adjacent.end(), e) != adjacent.end()) continue;
                        const EdgeEnds ends = EndsOf(mesh, e);
                        if (!ends.ok) continue;
                        const int32_t other = uint32_t(ends.a) == v ? ends.b : ends.a;
                        if (!HasPosition(pos, other)) continue;
                        const Vec3 dv = PositionOf(pos, other) - pv;
                        if (Length(dv) < 1e-6f) continue;
                        const float score = Dot(Unit(dv), d);
                        if (score > best) {
                            best = score;
                            cand = e;
                        }
                    }
                    if (cand == kNone) return;
                }
                if (!any_flag && (IsSeam(mesh, cand) || is_border(cand) || corners(cand) < 2)) return;
            }
            // Take the edge.
            if (cand >= E || visited[cand]) return;
            const EdgeEnds ends = EndsOf(mesh, cand);
            if (!ends.ok) return;
            const int32_t other = uint32_t(ends.a) == v ? ends.b : ends.a;
            if (!HasPosition(pos, v) || !HasPosition(pos, other)) return;
            visited[cand] = 1;
            result.push_back(cand);
            const Vec3 dv = PositionOf(pos, other) - PositionOf(pos, v);
            // An edge of almost no length has no usable direction, so the previous one is kept for
            // the next comparison.
            if (Length(dv) > 1e-6f) d = Unit(dv);
            if (++steps >= E) return;
            v = uint32_t(other);
            cur = cand;
        }
    };
    // The direction points from a to b, which is the way the walk leaves through b. The walk
    // through a needs it reversed.
    const Vec3 d = Unit(PositionOf(pos, b) - PositionOf(pos, a));
    walk(uint32_t(b), d);
    // The shared visited array stops this walk from taking again what the first one took round a
    // closed loop.
    walk(uint32_t(a), -d);
    return result;
}

// Adds the loop to what is selected and does not deselect first. If the walk returns nothing, for
// example because the faces are hidden, the mode still changes to Edge.
void SelectionState::SelectEdgeLoop(uint32_t edge, const SharedMesh& mesh, bool triangle_aware) {
    TouchSelection();
    if (edge >= mesh.E || Positions(mesh).empty()) return;
    const std::vector<uint32_t> loop = GetEdgeLoopIndices(edge, mesh, triangle_aware);
    SetElementMode(SelectionElement::Edge, true);
    for (uint32_t e : loop) SelectEdge(e, true);
}

// Spreads breadth-first from the start edge to the edge on the far side of each visible face that
// uses it. Seams are not taken, though the start edge itself may be one. Edges are added to the
// selection as they are found.
void SelectionState::SelectEdgeRing(uint32_t edge, const SharedMesh& mesh, bool triangle_aware) {
    TouchSelection();
    const uint32_t E = mesh.E, P = mesh.P;
    const auto& pos = Positions(mesh);
    if (edge >= E || pos.empty() || uint64_t(edge) * 2 + 1 >= Edges(mesh).size()) return;
    std::vector<uint8_t> hidden;
    const bool has_hidden = FillHiddenPolyMask(mesh, hidden);
    auto phidden = [&](uint32_t p) { return has_hidden && p < hidden.size() && hidden[p]; };
    SetElementMode(SelectionElement::Edge, true);
    SelectEdge(edge, true);
    std::vector<uint8_t> visited(E, 0);
    visited[edge] = 1;
    std::vector<uint32_t> queue{edge};
    // Marks the edge before it is queued, so each edge enters the queue at most once and the
    // search must end.
    auto take = [&](uint32_t o) {
        visited[o] = 1;
        SelectEdge(o, true);
        queue.push_back(o);
    };
    auto first_of = [&](uint32_t p) {
        return size_t(p) < poly_loop_offsets.size() ? poly_loop_offsets[p] : 0u;
    };
    // Uses an index because take() appends to the queue during the loop, which may reallocate it
    // and would invalidate iterators.
    for (size_t qi = 0; qi < queue.size(); ++qi) {
        const uint32_t e = queue[qi];
        const EdgeEnds ee = EndsOf(mesh, e);
        if (!ee.ok || !HasPosition(pos, ee.a) || !HasPosition(pos, ee.b)) continue;
        const Vec3 d = Unit(PositionOf(pos, ee.b) - PositionOf(pos, ee.a));
        for (uint32_t c : GetEdgeLoops(e)) {
            if (c >= loop_poly.size()) continue;
            const uint32_t p = loop_poly[c];
            if (p >= P || p >= PolySizes(mesh).size() || phidden(p)) continue;
            const int32_t size = PolySize(mesh, p);
            const uint32_t first = first_of(p);
            if (size == 4) {
                if (c < first || c - first >= 4) continue;
                // In a quad the opposite edge is two corners on: local corner 3 gives (3 + 2) % 4
                // = 1.
                const uint32_t opp = first + (c - first + 2) % 4;
                const uint32_t o = opp < loop_edge.size() ? loop_edge[opp] : kNone;
                if (int32_t(o) >= 0 && o < E && !visited[o] && !IsSeam(mesh, o)) take(o);
            } else if (size == 3 && triangle_aware) {
                // Treats two triangles that share e2 as one quad cut by a diagonal and looks for
                // the side opposite e. Each of the triangle's other two edges is tried as that
                // diagonal.
                for (uint32_t k = first; k < first + 3 && k < loop_edge.size(); ++k) {
                    const uint32_t e2 = loop_edge[k];
                    if (int32_t(e2) < 0 || e2 == e || IsSeam(mesh, e2)) continue;
                    for (uint32_t c2 : GetEdgeLoops(e2)) {
                        if (c2 == k || c2 >= loop_poly.size()) continue;
                        const uint32_t p2 = loop_poly[c2];
                        if (p2 >= P || phidden(p2) || PolySize(mesh, p2) != 3) continue;
                        const uint32_t f2 = first_of(p2);
                        for (uint32_t k3 = f2; k3 < f2 + 3 && k3 < loop_edge.size(); ++k3) {
                            const uint32_t e3 = loop_edge[k3];
                            if (int32_t(e3) < 0 || e3 == e2 || e3 == e || e3 >= E || visited[e3] ||
                                IsSeam(mesh, e3))
                                continue;
                            const EdgeEnds x = EndsOf(mesh, e3);
                            // The opposite side shares no vertex with e. In a quad 0-1-2-3 cut
                            // along 0-2, starting from 0-1, edge 0-3 is rejected because it
                            // touches 0, and 2-3 is kept.
                            if (!x.ok || x.a == ee.a || x.a == ee.b || x.b == ee.a || x.b == ee.b)
                                continue;
                            if (!HasPosition(pos, x.a) || !HasPosition(pos, x.b)) continue;
                            const Vec3 d3 = Unit(PositionOf(pos, x.b) - PositionOf(pos, x.a));
                            // The absolute value is needed because the two ends of an edge may be
                            // stored in either order: -0.9 is as parallel as 0.9.
                            if (std::fabs(Dot(d3, d)) > 0.65f) take(e3);
                        }
                    }
                }
            }
        }
    }
}

namespace {

// Selects a strip of quads in both directions from poly. The hint is a mesh edge index that fixes
// which pair of opposite sides the strip crosses, and ring picks the other pair. A hidden start
// face changes nothing, and one that is not a quad is selected alone.
void SelectQuadFaceBand(SelectionState& s, uint32_t poly, int32_t hint, bool ring,
                        const SharedMesh& mesh, const std::vector<uint32_t>& loop_edge,
                        const std::vector<uint32_t>& loop_poly) {
    const uint32_t P = mesh.P, E = mesh.E;
    if (poly >= P) return;
    // Serves as hidden mask and visited set at once, so a single test ends the strip at a hidden
    // face or at one it already holds.
    std::vector<uint8_t> band;
    if (!s.FillHiddenPolyMask(mesh, band)) band.assign(P, 0);
    if (band[poly]) return;
    s.SetElementMode(SelectionElement::Face, true);
    s.SelectPolyInternal(poly, true, true);
    if (PolySize(mesh, poly) != 4) return;
    auto first_of = [&](uint32_t p) {
        return size_t(p) < s.poly_loop_offsets.size() ? s.poly_loop_offsets[p] : 0u;
    };
    const uint32_t f0 = first_of(poly);
    // Side 0 is used when the hint is negative or is not an edge of this face.
    uint32_t k = 0;
    if (hint >= 0)
        for (uint32_t i = 0; i < 4; ++i)
            if (f0 + i < loop_edge.size() && loop_edge[f0 + i] == uint32_t(hint)) {
                k = i;
                break;
            }
    band[poly] = 1;
    // With k = 1 a loop leaves through sides 1 and 3, and a ring through sides 2 and 0.
    const uint32_t sides[2] = {ring ? (k + 1) % 4 : k, ring ? (k + 3) % 4 : (k + 2) % 4};
    for (uint32_t side : sides) {
        uint32_t q = poly, sd = side;
        // Each direction adds at most 4000 faces.
        for (int n = 0; n < 4000; ++n) {
            const uint32_t corner = first_of(q) + sd;
            const uint32_t e = corner < loop_edge.size() ? loop_edge[corner] : kNone;
            if (int32_t(e) < 0 || e >= E || IsSeam(mesh, e)) break;
            const auto ls = s.GetEdgeLoops(e);
            // Crossing needs exactly one face on the other side. An open edge, or one used by
            // three or more corners, ends the strip.
            if (ls.size() != 2) break;
            const uint32_t o = ls[0] == corner ? ls[1] : ls[0];
            const uint32_t nq = o < loop_poly.size() ? loop_poly[o] : kNone;
            if (nq >= P || nq >= PolySizes(mesh).size() || band[nq] || PolySize(mesh, nq) != 4) break;
            const uint32_t fn = first_of(nq);
            if (o < fn || o - fn >= 4) break;
            band[nq] = 1;
            s.SelectPolyInternal(nq, true, true);
            q = nq;
            // Leaves the new face opposite the side it was entered by: entering at local side 3
            // means leaving at side 1.
            sd = (o - fn + 2) % 4;
        }
    }
}

}  // namespace

// The strip runs through the hinted edge and the edge opposite it.
void SelectionState::SelectFaceLoop(uint32_t poly, int32_t edge_hint, const SharedMesh& mesh) {
    TouchSelection();
    SelectQuadFaceBand(*this, poly, edge_hint, false, mesh, loop_edge, loop_poly);
}

// The strip runs through the two sides next to the hinted edge, at right angles to the face loop
// in a regular grid.
void SelectionState::SelectFaceRing(uint32_t poly, int32_t edge_hint, const SharedMesh& mesh) {
    TouchSelection();
    SelectQuadFaceBand(*this, poly, edge_hint, true, mesh, loop_edge, loop_poly);
}

// Replaces the selection with the outline of the selected faces. An edge used by one selected face
// is outline and one used by two is interior: two quads side by side have 7 edges, of which the
// shared one counts 2 and the other 6 are selected. With no face selected the result is an empty
// edge selection.
void SelectionState::SelectBoundaryLoop(const SharedMesh& mesh) {
    TouchSelection();
    const uint32_t E = mesh.E, P = mesh.P;
    if (E == 0 || P == 0) return;
    std::vector<int32_t> count(E, 0);
    for (uint32_t p = 0; p < P; ++p) {
        if (!IsPolySelected(p) || PolySize(mesh, p) < 3 || size_t(p) + 1 >= poly_loop_offsets.size())
            continue;
        for (uint32_t l = poly_loop_offsets[p]; l < poly_loop_offsets[p + 1] && l < loop_edge.size(); ++l) {
            const uint32_t e = loop_edge[l];
            if (int32_t(e) >= 0 && e < E) ++count[e];
        }
    }
    // The counts must be complete before this point, since DeselectAll clears the face selection
    // they are taken from.
    SetElementMode(SelectionElement::Edge, true);
    DeselectAll();
    for (uint32_t e = 0; e < E; ++e)
        if (count[e] == 1) SelectEdge(e, true);
}

// Follows the border of one island from the given edge, both ways, adding edges to the selection.
// The walk relies on the island_border_edges array and stops at once if the edge lies beyond it.
void SelectionState::SelectIslandBoundaryLoop(uint32_t edge, const SharedMesh& mesh) {
    TouchSelection();
    const uint32_t E = mesh.E, P = mesh.P;
    if (edge >= E || edge >= island_border_edges.size()) return;
    const EdgeEnds se = EndsOf(mesh, edge);
    if (se.a < 0 || se.b < 0 || (uint64_t(edge) * 2 + 1 >= Edges(mesh).size())) return;
    std::vector<uint8_t> hidden;
    const bool has_hidden = FillHiddenPolyMask(mesh, hidden);
    auto phidden = [&](uint32_t p) { return has_hidden && p < hidden.size() && hidden[p]; };
    if (has_hidden) {
        bool visible = false;
        for (uint32_t l : GetEdgeLoops(edge))
            if (l < loop_poly.size() && !phidden(loop_poly[l])) { visible = true; break; }
        if (!visible) return;
    }
    // An edge inside an island has no border to follow, so an ordinary edge loop is selected
    // instead.
    if (!island_border_edges[edge]) {
        SelectEdgeLoop(edge, mesh, true);
        return;
    }
    SetElementMode(SelectionElement::Edge, true);
    SelectEdge(edge, true);
    // The first visible face on the edge decides which island is followed where two islands meet.
    uint32_t island = 0;
    for (uint32_t l : GetEdgeLoops(edge)) {
        if (l >= loop_poly.size()) continue;
        const uint32_t p = loop_poly[l];
        if (p < P && !phidden(p)) {
            island = GetPolyIsland(p);
            break;
        }
    }
    std::vector<uint8_t> visited(E, 0);
    visited[edge] = 1;
    // Accepts an unvisited border edge that touches v and has a visible face in the chosen island.
    // The island test keeps the walk from turning onto a neighbour's border where several islands
    // share a vertex.
    auto qualifies = [&](uint32_t e, uint32_t cur, uint32_t v) {
        if (int32_t(e) < 0 || e == cur || e >= E || e >= island_border_edges.size() || !island_border_edges[e] ||
            visited[e])
            return false;
        const EdgeEnds x = EndsOf(mesh, e);
        if (!x.ok || (uint32_t(x.a) != v && uint32_t(x.b) != v)) return false;
        for (uint32_t l : GetEdgeLoops(e)) {
            if (l >= loop_poly.size()) continue;
            const uint32_t p = loop_poly[l];
            if (p < P && !phidden(p) && GetPolyIsland(p) == island) return true;
        }
        return false;
    };
    for (int32_t start : {se.b, se.a}) {
        uint32_t v = uint32_t(start), cur = edge;
        for (uint64_t step = 0; step < E; ++step) {
            uint32_t next = kNone;
            // Tests both the edge leaving and the edge entering each corner. At an open border
            // with evenly wound faces, one of the outer edges appears only as an entering edge and
            // would otherwise be missed.
            for (uint32_t c : GetVertLoops(v)) {
                const uint32_t out = c < loop_edge.size() ? loop_edge[c] : kNone;
                if (qualifies(out, cur, v)) {
                    next = out;
                    break;
                }
                const uint32_t p = c < loop_poly.size() ? loop_poly[c] : kNone;
                const int32_t size = p < P ? PolySize(mesh, p) : 0;
                if (p >= P || size < 3 || size_t(p) >= poly_loop_offsets.size()) continue;
                const uint32_t first = poly_loop_offsets[p];
                if (c < first || c - first >= uint32_t(size)) continue;
                const uint32_t prev = first + (c - first + uint32_t(size) - 1) % uint32_t(size);
                const uint32_t in = prev < loop_edge.size() ? loop_edge[prev] : kNone;
                if (qualifies(in, cur, v)) {
                    next = in;
                    break;
                }
            }
            if (next == kNone) break;
            visited[next] = 1;
            SelectEdge(next, true);
            const EdgeEnds x = EndsOf(mesh, next);
            const uint32_t other = uint32_t(x.a) == v ? uint32_t(x.b) : uint32_t(x.a);
            // Reaching either end of the start edge means the border has closed.
            if (other == uint32_t(se.a) || other == uint32_t(se.b)) break;
            v = other;
            cur = next;
        }
    }
}

void SelectionState::ConvertSelectionToLoops(const SharedMesh& mesh, bool triangle_aware) {
    TouchSelection();
    if (mesh.E == 0 || Positions(mesh).empty()) return;
    // Seeds are collected before the mode changes, because the mode helps decide which selection
    // is read, and before new edges are selected, because those would become seeds too.
    const std::vector<uint32_t> seeds = CollectSeedEdgesFromSelection(*this, mesh);
    if (seeds.empty()) return;
    SetElementMode(SelectionElement::Edge, true);
    for (uint32_t e : seeds) SelectEdgeLoop(e, mesh, triangle_aware);
}

// Works like ConvertSelectionToLoops, but grows each seed across faces instead of along vertices.
void SelectionState::ConvertSelectionToRings(const SharedMesh& mesh, bool triangle_aware) {
    TouchSelection();
    if (mesh.E == 0 || Positions(mesh).empty()) return;
    const std::vector<uint32_t> seeds = CollectSeedEdgesFromSelection(*this, mesh);
    if (seeds.empty()) return;
    SetElementMode(SelectionElement::Edge, true);
    for (uint32_t e : seeds) SelectEdgeRing(e, mesh, triangle_aware);
}

// Copies the stored array when its size matches the mesh; otherwise works the flags out without
// storing them. An edge is a border if it is a seam, has fewer than two corners, or its first two
// corners belong to faces of different islands.
void SelectionState::GetIslandBorderEdges(const SharedMesh& mesh, std::vector<uint8_t>& out) const {
    const uint32_t E = mesh.E;
    if (island_border_edges.size() == E) {
        out = island_border_edges;
        return;
    }
    out.assign(E, 0);
    for (uint32_t e = 0; e < E; ++e) {
        if (IsSeam(mesh, e)) {
            out[e] = 1;
            continue;
        }
        const auto ls = GetEdgeLoops(e);
        if (ls.size() < 2) {
            out[e] = 1;
            continue;
        }
        const uint32_t pa = ls[0] < loop_poly.size() ? loop_poly[ls[0]] : kNone;
        const uint32_t pb = ls[1] < loop_poly.size() ? loop_poly[ls[1]] : kNone;
        // A face without an island entry gives no basis for comparison, so the edge stays
        // unmarked.
        if (pa < poly_island.size() && pb < poly_island.size() && poly_island[pa] != poly_island[pb])
            out[e] = 1;
    }
}
