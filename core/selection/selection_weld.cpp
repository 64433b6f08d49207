// Weld commands: Stitch & Move, On Spot, Threshold, Magnet, and the
// single-edge welds of the interactive tools.

#include <algorithm>
#include <cmath>
#include <map>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"

using namespace plyra_selection_detail;

namespace {

// Joins UV corners across mesh edges: each command picks the edges, pairs the loops on their two
// sides, makes the UVs meet, and clears the seam flags. Pairs inside one island go to
// SnapInternalSeamEdgePairs, while separate islands are brought together by
// StitchIslandComponentsAlongEdges; WeldThreshold instead averages nearby corners itself. A pair
// carries a side value: 1 when only its first loop is selected, -1 when only its second is, 0 for
// both or neither. Locked edges are skipped, and FinishUVEdit runs last, only when a UV or a seam
// flag changed.
int8_t SideRule(bool a_selected, bool b_selected) {
    if (a_selected && !b_selected) return 1;
    if (b_selected && !a_selected) return -1;
    return 0;
}

// True only when a set flag was cleared, so callers can use the result as their "something
// changed" signal. An edge past the end of the seam table counts as no seam.
bool ClearSeam(SharedMesh& mesh, uint32_t e) {
    if (e >= mesh.seams.size() || !mesh.seams[e]) return false;
    mesh.seams[e] = 0;
    return true;
}

}  // namespace

bool SelectionState::WeldSelection(SharedMesh& mesh) { return WeldSelection(mesh, weld_mode, weld_priority); }

bool SelectionState::WeldSelection(SharedMesh& mesh, WeldMode mode, WeldPriority priority) {
    // WeldStitchAndMove does not call this itself, unlike the other three modes, so it has to
    // happen before the dispatch.
    TouchSelection();
    switch (mode) {
        case WeldMode::OnSpot: return WeldOnSpot(mesh);
        case WeldMode::Threshold: return WeldThreshold(mesh, weld_threshold);
        case WeldMode::Magnet: return WeldMagnet(mesh, nullptr);
        // The only mode that uses the priority argument.
        default: return WeldStitchAndMove(mesh, priority);
    }
}

// Works in two phases. Selected edges with both sides in one island are snapped in place; the
// others are grouped by island pair and stitched pair by pair, with labels tracking which islands
// have already become one group.
bool SelectionState::WeldStitchAndMove(SharedMesh& mesh, WeldPriority priority) {
    const uint32_t E = mesh.E;
    if (E == 0 || mesh.uvs.empty()) return false;
    const uint32_t n = static_cast<uint32_t>(island_polys.size());
    // Islands selected whole or through at least one polygon. This only breaks ties later, when
    // choosing which group stays put.
    std::vector<uint8_t> involved(n, 0);
    for (uint32_t k = 0; k < n && k < island_selected.size(); ++k)
        if (island_selected[k]) involved[k] = 1;
    for (uint32_t p : GetSelectedPolyIndices())
        if (p < poly_island.size() && poly_island[p] < n) involved[poly_island[p]] = 1;

    // loop_a is on the side of the lower-numbered island, whichever order GetEdgeLoops gave, so
    // the selection flags of all edges in a group can be counted together.
    struct SharedEdgeInfo {
        uint32_t edge, loop_a, loop_b;
        uint8_t a_selected, b_selected;
    };
    std::vector<InternalSeamEdgePair> in_place;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<SharedEdgeInfo>> by_pair;
    bool changed = false;
    for (uint32_t e : GetSelectedEdgeIndices()) {
        if (e >= E || IsEdgeLocked(mesh, e)) continue;
        const auto ls = GetEdgeLoops(e);
        // An edge with one loop has nothing to meet. With more than two loops, only the first two
        // are paired.
        if (ls.size() < 2) continue;
        const uint32_t A = ls[0], B = ls[1];
        const uint32_t pa = A < loop_poly.size() ? loop_poly[A] : kNone;
        const uint32_t pb = B < loop_poly.size() ? loop_poly[B] : kNone;
        if (pa >= poly_island.size() || pb >= poly_island.size()) continue;
        const uint32_t iA = poly_island[pa], iB = poly_island[pb];
        if (iA == iB) {
            in_place.push_back({e, A, B, SideRule(IsLoopEdgeSelected(A), IsLoopEdgeSelected(B))});
            // |= calls ClearSeam every time; a short-circuiting || would leave the remaining seams
            // set after the first change.
            changed |= ClearSeam(mesh, e);
        } else {
            // Example: loops A in island 5 and B in island 2 give the key {2, 5}, with la = B and
            // lb = A.
            const bool a_first = iA < iB;
            const uint32_t la = a_first ? A : B, lb = a_first ? B : A;
            by_pair[{std::min(iA, iB), std::max(iA, iB)}].push_back(
                {e, la, lb, uint8_t(IsLoopEdgeSelected(la)), uint8_t(IsLoopEdgeSelected(lb))});
        }
    }
    if (!in_place.empty() && SnapInternalSeamEdgePairs(mesh, *this, in_place)) {
        if (by_pair.empty()) {
            FinishUVEdit(mesh, *this);
            return true;
        }
        // FinishUVEdit waits until the stitching below is done, so one call covers both phases.
        changed = true;
    }
    if (by_pair.empty()) {
        if (changed) FinishUVEdit(mesh, *this);
        return changed;
    }
    struct GroupLink {
        uint32_t island_a, island_b;
        // Measured on mesh positions, not in UV space, so the current UV scale of either island
        // has no influence on the order.
        float shared_length;
        std::vector<SharedEdgeInfo> shared_edges;
    };
    const auto& ev = Edges(mesh);
    const auto& pos = Positions(mesh);
    std::vector<GroupLink> links;
    for (auto& [key, infos] : by_pair) {
        GroupLink g{key.first, key.second, 0.0f, infos};
        for (const SharedEdgeInfo& si : infos) {
            // The index is computed in 64 bits: edge 2147483648 times 2 would wrap to 0 in 32 bits
            // and pass the test. An edge without usable end points adds no length but stays in the
            // group.
            if (uint64_t(si.edge) * 2 + 1 >= ev.size()) continue;
            const int32_t a = ev[size_t(si.edge) * 2], b = ev[size_t(si.edge) * 2 + 1];
            if (HasPosition(pos, a) && HasPosition(pos, b))
                g.shared_length += Length(PositionOf(pos, b) - PositionOf(pos, a));
        }
        links.push_back(std::move(g));
    }
    // Longest shared seam first; equal lengths keep island-pair order.
    std::stable_sort(links.begin(), links.end(), [](const GroupLink& a, const GroupLink& b) {
        return a.shared_length > b.shared_length;
    });
    // The absolute value is taken per polygon, so mirrored parts do not cancel: areas 3 and -3
    // count as 6, not 0.
    std::vector<float> area(n, 0.0f);
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t p : island_polys[k]) area[k] += std::fabs(ComputePolySignedUVArea(mesh, *this, p));
    // Every island starts as its own group. Nothing else in this method writes labels, so two
    // islands come to share one only through StitchIslandComponentsAlongEdges.
    std::vector<uint32_t> labels(n);
    for (uint32_t k = 0; k < n; ++k) labels[k] = k;
    const bool has_objects = !mesh.objects.empty();
    // Order matters: the first link between two groups decides the move, and later links between
    // the same groups can only snap. With islands 0, 1 and 2 all touching, once 0-1 and 1-2 are
    // stitched, link 0-2 finds equal labels.
    for (const GroupLink& link : links) {
        const uint32_t la = labels[link.island_a], lb = labels[link.island_b];
        if (la == lb) {
            std::vector<InternalSeamEdgePair> pairs;
            for (const SharedEdgeInfo& si : link.shared_edges) {
                if (IsEdgeLocked(mesh, si.edge)) continue;
                pairs.push_back({si.edge, si.loop_a, si.loop_b, SideRule(si.a_selected, si.b_selected)});
                changed |= ClearSeam(mesh, si.edge);
            }
            if (SnapInternalSeamEdgePairs(mesh, *this, pairs)) changed = true;
            continue;
        }
        // Edges selected on both sides or on neither say nothing about direction and are not
        // counted.
        uint32_t a_only = 0, b_only = 0;
        for (const SharedEdgeInfo& si : link.shared_edges) {
            if (si.a_selected && !si.b_selected) ++a_only;
            if (si.b_selected && !si.a_selected) ++b_only;
        }
        bool lock_a = false, lock_b = false, inv_a = false, inv_b = false;
        float area_a = 0, area_b = 0;
        // Locks, involvement and area are gathered over the whole groups, not just the two linked
        // islands, since earlier stitches may have enlarged either one.
        for (uint32_t k = 0; k < n; ++k) {
            if (labels[k] == la) {
                if (has_objects) lock_a = lock_a || IsIslandLocked(mesh, *this, k);
                inv_a = inv_a || involved[k];
                area_a += area[k];
            } else if (labels[k] == lb) {
                if (has_objects) lock_b = lock_b || IsIslandLocked(mesh, *this, k);
                inv_b = inv_b || involved[k];
                area_b += area[k];
            }
        }
        // The first criterion on which the groups differ wins: lock, one-sided edge selection,
        // involvement, then area. With equal locks, a_only = 3 and b_only = 1 keep group A even if
        // B is far larger.
        bool a_stays;
        if (lock_a != lock_b) {
            a_stays = lock_a;
        } else if (a_only != b_only) {
            a_stays = a_only > b_only;
        } else if (inv_a != inv_b) {
            a_stays = inv_a;
        } else {
            // Equal areas keep A, the group of the lower-numbered island in the link.
            // SourceToTarget reverses this last criterion only; the earlier ones ignore the
            // priority.
            a_stays = !(area_b > area_a);
            if (priority == WeldPriority::SourceToTarget) a_stays = !a_stays;
        }
        const uint32_t stay = a_stays ? link.island_a : link.island_b;
        const uint32_t move = a_stays ? link.island_b : link.island_a;
        std::vector<uint32_t> edges;
        for (const SharedEdgeInfo& si : link.shared_edges)
            if (!IsEdgeLocked(mesh, si.edge)) edges.push_back(si.edge);
        if (StitchIslandComponentsAlongEdges(mesh, *this, edges, labels[stay], labels[move], stay,
                                             move, labels)) {
            // Flags go only after a successful stitch; on failure the seams stay as they were.
            for (uint32_t e : edges) ClearSeam(mesh, e);
            changed = true;
        }
    }
    if (changed) FinishUVEdit(mesh, *this);
    return changed;
}

// Snaps the two sides of each selected edge without checking islands, so an edge between two
// islands is paired just like one inside a single island.
bool SelectionState::WeldOnSpot(SharedMesh& mesh) {
    TouchSelection();
    const uint32_t E = mesh.E;
    if (E == 0 || mesh.uvs.empty() || selected_edge_count == 0) return false;
    std::vector<InternalSeamEdgePair> pairs;
    bool changed = false;
    for (uint32_t e : GetSelectedEdgeIndices()) {
        if (e >= E || IsEdgeLocked(mesh, e)) continue;
        const auto ls = GetEdgeLoops(e);
        if (ls.size() >= 2)
            pairs.push_back({e, ls[0], ls[1], SideRule(IsLoopEdgeSelected(ls[0]), IsLoopEdgeSelected(ls[1]))});
        // Outside the loop test on purpose of order: a selected edge with fewer than two loops
        // still loses its seam flag, and that alone counts as a change.
        changed |= ClearSeam(mesh, e);
    }
    const bool snapped = SnapInternalSeamEdgePairs(mesh, *this, pairs);
    if (snapped || changed) FinishUVEdit(mesh, *this);
    return snapped || changed;
}

// Covers the whole mesh and does not consult the selection. The first pass merges close corners
// around each vertex; the second clears seams whose two sides now agree at both ends, so it has to
// run on the updated UVs.
bool SelectionState::WeldThreshold(SharedMesh& mesh, float threshold) {
    TouchSelection();
    const uint32_t V = mesh.V, L = mesh.L, E = mesh.E;
    if (V == 0 || L == 0 || mesh.uvs.size() < uint64_t(L) * 2) return false;
    bool changed = false;
    std::vector<uint32_t> kept, parent;
    // Union-find lookup that shortens the chain as it walks. The entries are positions in kept,
    // not loop numbers.
    auto find = [&](uint32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    float* uv = mesh.uvs.data();
    for (uint32_t v = 0; v < V; ++v) {
        if (InLockedObject(mesh, RangeKind::Vert, v)) continue;
        const auto ls = GetVertLoops(v);
        if (ls.size() < 2) continue;
        kept.clear();
        // Locked loops are left out entirely: they neither move nor pull on the average.
        for (uint32_t l : ls)
            if (l < L && !InLockedObject(mesh, RangeKind::Loop, l)) kept.push_back(l);
        const size_t m = kept.size();
        if (m < 2) continue;
        parent.resize(m);
        for (size_t i = 0; i < m; ++i) parent[i] = uint32_t(i);
        // Closeness chains. With threshold 0.1, corners at u = 0, 0.09 and 0.18 form one cluster
        // although the outer two are 0.18 apart, and all move to 0.09. No corner of this vertex
        // moves until all its pairs are tested, so loop order cannot affect the clusters.
        for (size_t i = 0; i < m; ++i)
            for (size_t j = i + 1; j < m; ++j) {
                const float du = uv[size_t(kept[i]) * 2] - uv[size_t(kept[j]) * 2];
                const float dv = uv[size_t(kept[i]) * 2 + 1] - uv[size_t(kept[j]) * 2 + 1];
                if (std::sqrt(du * du + dv * dv) <= threshold) {
                    uint32_t a = find(uint32_t(i)), b = find(uint32_t(j));
                    // The smaller index becomes the parent, so a cluster's root is its lowest
                    // member.
                    if (a != b) parent[std::max(a, b)] = std::min(a, b);
                }
            }
        for (size_t r = 0; r < m; ++r) {
            if (find(uint32_t(r)) != r) continue;
            float su = 0, sv = 0;
            uint32_t cnt = 0;
            for (size_t i = 0; i < m; ++i)
                if (find(uint32_t(i)) == r) {
                    su += uv[size_t(kept[i]) * 2];
                    sv += uv[size_t(kept[i]) * 2 + 1];
                    ++cnt;
                }
            if (cnt < 2) continue;
            const float mu = su / float(cnt), mv = sv / float(cnt);
            for (size_t i = 0; i < m; ++i) {
                if (find(uint32_t(i)) != r) continue;
                float* p = uv + size_t(kept[i]) * 2;
                // Corners already at the mean, up to rounding, are not rewritten, so they do not
                // report a change.
                if (std::fabs(p[0] - mu) > 1e-7f || std::fabs(p[1] - mv) > 1e-7f) {
                    p[0] = mu;
                    p[1] = mv;
                    changed = true;
                }
            }
        }
    }
    // A floor for the seam test only. With threshold 0, corners up to 0.00001 apart still count as
    // matching here, while the merge above used the threshold as given.
    const float tol = std::max(threshold, 1e-5f);
    auto match = [&](uint32_t x, uint32_t y) {
        if (!HasUV(mesh, x) || !HasUV(mesh, y)) return false;
        const float du = uv[size_t(x) * 2] - uv[size_t(y) * 2];
        const float dv = uv[size_t(x) * 2 + 1] - uv[size_t(y) * 2 + 1];
        return std::sqrt(du * du + dv * dv) <= tol;
    };
    const uint32_t ne = static_cast<uint32_t>(std::min<uint64_t>(E, mesh.seams.size()));
    for (uint32_t e = 0; e < ne; ++e) {
        if (!mesh.seams[e] || IsEdgeLocked(mesh, e)) continue;
        const auto ls = GetEdgeLoops(e);
        // Exactly two loops are required; border edges and edges shared by three or more loops
        // keep their flag.
        if (ls.size() != 2) continue;
        const uint32_t a = ls[0], b = ls[1];
        // A loop's edge runs from its own vertex to that of the next loop, so the next loop
        // supplies the far corner. Without a successor the loop stands in for itself.
        auto next_of = [&](uint32_t l) {
            const uint32_t nx = l < loop_next.size() ? loop_next[l] : kNone;
            return nx == kNone ? l : nx;
        };
        const uint32_t na = next_of(a), nb = next_of(b);
        bool bad = false;
        for (uint32_t x : {a, b, na, nb})
            if (x >= L || x >= loop_vert.size() || loop_vert[x] == kNone) bad = true;
        if (bad) continue;
        const uint32_t va = loop_vert[a], vb = loop_vert[b], vna = loop_vert[na], vnb = loop_vert[nb];
        bool clear = false;
        if (vb == va && vnb == vna) {
            clear = match(a, b) && match(na, nb);
            // Reached only when all four corners sit on one vertex; vertex numbers then cannot
            // tell the directions apart, so the crossed pairing is tried too.
            if (!clear && vb == vna && vnb == va) clear = match(a, nb) && match(na, b);
        } else if (vb == vna && vnb == va) {
            // Sides running in opposite directions: if a goes from vertex 3 to 7 and b from 7 to
            // 3, a meets nb at vertex 3 and na meets b at vertex 7.
            clear = match(a, nb) && match(na, b);
        }
        if (clear) {
            mesh.seams[e] = 0;
            changed = true;
        }
    }
    if (changed) FinishUVEdit(mesh, *this);
    return changed;
}

// Closes seams and UV splits whose two sides lie in the same target island; edges between
// different islands are left alone. If shells is given, it is emptied first and, after a change,
// receives the islands that had pairs.
bool SelectionState::WeldMagnet(SharedMesh& mesh, std::vector<uint32_t>* shells) {
    TouchSelection();
    if (shells) shells->clear();
    const uint32_t E = mesh.E;
    const uint32_t n = static_cast<uint32_t>(island_polys.size());
    if (E == 0 || mesh.uvs.empty() || n == 0) return false;
    std::vector<uint8_t> target(n, 0);
    bool any = false;
    auto mark = [&](uint32_t isl) {
        if (isl < n) {
            target[isl] = 1;
            any = true;
        }
    };
    for (uint32_t k = 0; k < n && k < island_selected.size(); ++k)
        if (island_selected[k]) mark(k);
    for (uint32_t p : GetSelectedPolyIndices())
        if (p < poly_island.size()) mark(poly_island[p]);
    // Selected edges choose islands only when no island or polygon did; with no target at all,
    // every island becomes one.
    if (!any)
        for (uint32_t e : GetSelectedEdgeIndices())
            for (uint32_t l : GetEdgeLoops(e))
                if (l < loop_poly.size() && loop_poly[l] < poly_island.size())
                    mark(poly_island[loop_poly[l]]);
    if (!any) std::fill(target.begin(), target.end(), 1);

    std::vector<InternalSeamEdgePair> pairs;
    std::vector<uint8_t> met(n, 0);
    std::vector<uint32_t> recorded;
    bool changed = false;
    for (uint32_t e = 0; e < E; ++e) {
        if (IsEdgeLocked(mesh, e)) continue;
        const bool seam = e < mesh.seams.size() && mesh.seams[e];
        if (!seam && !(e < uv_split_edges.size() && uv_split_edges[e])) continue;
        const auto ls = GetEdgeLoops(e);
        if (ls.size() < 2) continue;
        const uint32_t A = ls[0], B = ls[1];
        const uint32_t pa = A < loop_poly.size() ? loop_poly[A] : kNone;
        const uint32_t pb = B < loop_poly.size() ? loop_poly[B] : kNone;
        if (pa >= poly_island.size() || pb >= poly_island.size()) continue;
        const uint32_t isl = poly_island[pa];
        if (isl != poly_island[pb] || isl >= n || !target[isl]) continue;
        // Side 0 for every pair, whatever is selected: selection picks the islands here, not a
        // side.
        pairs.push_back({e, A, B, 0});
        changed |= ClearSeam(mesh, e);
        // Keeps one polygon per island rather than the island number, because the number is looked
        // up again after the edit.
        if (!met[isl]) {
            met[isl] = 1;
            if (!island_polys[isl].empty()) recorded.push_back(island_polys[isl][0]);
        }
    }
    // Seams are cleared only alongside adding a pair, so an empty list means the mesh is
    // untouched.
    if (pairs.empty()) return false;
    const bool snapped = SnapInternalSeamEdgePairs(mesh, *this, pairs);
    const bool result = changed || snapped;
    if (result) {
        FinishUVEdit(mesh, *this);
        if (shells)
            for (uint32_t p : recorded) {
                const uint32_t isl = GetPolyIsland(p);
                // Two recorded polygons may now report the same island, which is listed once.
                if (std::find(shells->begin(), shells->end(), isl) == shells->end()) shells->push_back(isl);
            }
    }
    return result;
}

// Puts the chosen side's loop first with side value 1, the same value SideRule gives when only the
// first loop is selected.
void SelectionState::TargetWeldEdge(SharedMesh& mesh, uint32_t edge, bool first_corner_side) {
    TouchSelection();
    if (edge >= mesh.E || IsEdgeLocked(mesh, edge)) return;
    const auto ls = GetEdgeLoops(edge);
    if (ls.size() < 2) return;
    const uint32_t A = ls[0], B = ls[1];
    std::vector<InternalSeamEdgePair> pairs{
        first_corner_side ? InternalSeamEdgePair{edge, A, B, 1} : InternalSeamEdgePair{edge, B, A, 1}};
    // Stored before the test below: written straight into that ||, the snap would be skipped
    // whenever ClearSeam returned true.
    const bool snapped = SnapInternalSeamEdgePairs(mesh, *this, pairs);
    if (ClearSeam(mesh, edge) || snapped) FinishUVEdit(mesh, *this);
}

// Welds one edge, either in place or by stitching its two islands. A negative hovered_loop means
// no side was pointed at, and the side to keep is then chosen here.
bool SelectionState::WeldSingleEdge(SharedMesh& mesh, uint32_t edge, int32_t hovered_loop) {
    TouchSelection();
    if (edge >= mesh.E || mesh.uvs.empty() || IsEdgeLocked(mesh, edge)) return false;
    const auto ls = GetEdgeLoops(edge);
    if (ls.size() < 2) return false;
    const uint32_t A = ls[0], B = ls[1];
    const uint32_t pa = A < loop_poly.size() ? loop_poly[A] : kNone;
    const uint32_t pb = B < loop_poly.size() ? loop_poly[B] : kNone;
    if (pa >= poly_island.size() || pb >= poly_island.size()) return false;
    uint32_t h = A, o = B;
    if (hovered_loop >= 0 && uint32_t(hovered_loop) == B) {
        h = B;
        o = A;
    }
    uint32_t g = poly_island[loop_poly[h]], k = poly_island[loop_poly[o]];
    // Captures h and o by reference, so a call after the swap below uses the swapped order.
    auto in_place = [&](int8_t side) {
        std::vector<InternalSeamEdgePair> pairs{{edge, h, o, side}};
        const bool snapped = SnapInternalSeamEdgePairs(mesh, *this, pairs);
        const bool changed = ClearSeam(mesh, edge) || snapped;
        if (changed) FinishUVEdit(mesh, *this);
        return changed;
    };
    const int8_t side = hovered_loop >= 0 ? 1 : 0;
    if (g == k) return in_place(side);
    // Without a hovered side, g, the island in the staying position, becomes the locked one, or
    // with equal locks the one with more polygons. If g has 4 and k has 9 they swap; equal counts
    // keep the first loop's island.
    if (hovered_loop < 0) {
        const bool has_objects = !mesh.objects.empty();
        const bool lock_g = has_objects && IsIslandLocked(mesh, *this, g);
        const bool lock_k = has_objects && IsIslandLocked(mesh, *this, k);
        if ((lock_k && !lock_g) ||
            (lock_g == lock_k && GetIslandPolys(g).size() < GetIslandPolys(k).size())) {
            std::swap(g, k);
            std::swap(h, o);
        }
    }
    if (weld_mode == WeldMode::OnSpot) return in_place(side);
    // No groups have formed yet, so each label equals its island number, which is why g and k are
    // passed both as labels and as islands.
    std::vector<uint32_t> labels(island_polys.size());
    for (size_t i = 0; i < labels.size(); ++i) labels[i] = uint32_t(i);
    if (g >= labels.size() || k >= labels.size()) return false;
    if (!StitchIslandComponentsAlongEdges(mesh, *this, {edge}, g, k, g, k, labels)) return false;
    ClearSeam(mesh, edge);
    FinishUVEdit(mesh, *this);
    return true;
}
