// Shortest-path edge and face selection, and upkeep of the Live Wire graph.

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"

using namespace plyra_selection_detail;

// Rebuilds the graph only when it is marked dirty, so repeated previews reuse it. A change to
// anything the graph is built from, such as the crease or bias settings, has to set
// path_graph_dirty to take effect here.
void SelectionState::EnsureShortestPathGraph(const SharedMesh& mesh) {
    if (!path_graph_dirty) return;
    path_solver.BuildGraph(mesh, *this, live_wire_crease_snap != 0, live_wire_valley_bias,
                           live_wire_ridge_bias);
    path_graph_dirty = 0;
}

// Rebuilds whether dirty or not, then replays the Live Wire path: old confirmed edges are
// deselected and each waypoint is added again in order, since the new graph may route between them
// differently. Without waypoints only the graph changes.
void SelectionState::RebuildShortestPathGraph(const SharedMesh& mesh) {
    // Both lists are copied because the calls below go into the solver that owns them.
    const std::vector<uint32_t> confirmed = path_solver.confirmed_edges;
    const std::vector<uint32_t> waypoints = path_solver.waypoints;
    path_solver.BuildGraph(mesh, *this, live_wire_crease_snap != 0, live_wire_valley_bias,
                           live_wire_ridge_bias);
    path_graph_dirty = 0;
    if (waypoints.empty()) return;
    for (uint32_t e : confirmed) {
        if (e >= edge_selected.size()) continue;
        if (edge_selected[e]) {
            edge_selected[e] = 0;
            // The counter drops only for edges that were selected and never goes below zero.
            // Clearing the flag directly also means marking the index list stale and resetting the
            // per-corner flags by hand.
            if (selected_edge_count > 0) --selected_edge_count;
            edge_indices_dirty = 1;
        }
        for (uint32_t l : GetEdgeLoops(e))
            if (l < loop_edge_selected.size()) loop_edge_selected[l] = 0;
    }
    for (uint32_t w : waypoints) {
        // A waypoint beyond the new graph's vertex count is dropped and the rest are still
        // replayed.
        if (w >= path_solver.vertex_count) continue;
        for (uint32_t e : path_solver.AddWaypoint(w)) SelectEdge(e, true);
    }
}

// Extends the selection from the anchor to the given edge and then moves the anchor there, so
// repeated calls form a chain. False means a bad index or no path; in the latter case the edge is
// still selected and becomes the new anchor. The add flag matters only when a new chain starts,
// because a found path always adds.
bool SelectionState::GrowEdgeShortestPath(uint32_t edge, const SharedMesh& mesh, bool add,
                                          std::vector<uint32_t>* out_path) {
    TouchSelection();
    if (out_path) out_path->clear();
    if (edge >= mesh.E) return false;
    EnsureShortestPathGraph(mesh);
    const bool anchored = path_anchor_edge < mesh.E;
    if (anchored && path_anchor_edge != edge) {
        std::vector<uint32_t> tmp;
        std::vector<uint32_t>& chain = out_path ? *out_path : tmp;
        if (path_solver.FindShortestEdgeChain(path_anchor_edge, edge, mesh, chain) && !chain.empty()) {
            for (uint32_t e : chain) SelectEdge(e, true);
            path_anchor_edge = edge;
            return true;
        }
        // Discards whatever the failed search left, so the reported path is just the new edge.
        chain.clear();
        if (!add) DeselectAll();
        SelectEdge(edge, true);
        path_anchor_edge = edge;
        chain.push_back(edge);
        return false;
    }
    // The edge is the anchor itself, so the path is that one edge.
    if (anchored) {
        SelectEdge(edge, true);
        if (out_path) out_path->push_back(edge);
        return true;
    }
    if (!add) DeselectAll();
    SelectEdge(edge, true);
    path_anchor_edge = edge;
    if (out_path) out_path->push_back(edge);
    return true;
}

// Changes neither selection nor anchor, but may rebuild a dirty graph first.
bool SelectionState::PreviewEdgeShortestPath(uint32_t edge, const SharedMesh& mesh,
                                             std::vector<uint32_t>& out_path) {
    out_path.clear();
    if (edge >= mesh.E || path_anchor_edge >= mesh.E) return false;
    EnsureShortestPathGraph(mesh);
    return path_solver.FindShortestEdgeChain(path_anchor_edge, edge, mesh, out_path);
}

// Follows the same anchor rules as GrowEdgeShortestPath, but needs no prebuilt graph because the
// search runs directly on the mesh faces.
bool SelectionState::GrowFaceShortestPath(uint32_t poly, const SharedMesh& mesh, bool add,
                                          std::vector<uint32_t>* out_path) {
    TouchSelection();
    if (out_path) out_path->clear();
    if (poly >= mesh.P) return false;
    const bool anchored = path_anchor_poly < mesh.P;
    if (anchored && path_anchor_poly != poly) {
        std::vector<uint32_t>& path = out_path ? *out_path : face_path_scratch;
        path.clear();
        // The search starts from path_anchor_poly, so the anchor may move only after it returns.
        if (PreviewFaceShortestPath(poly, mesh, path) && !path.empty()) {
            for (uint32_t p : path) SelectPolyInternal(p, true, true);
            path_anchor_poly = poly;
            return true;
        }
        path.clear();
        if (!add) DeselectAll();
        SelectPolyInternal(poly, true, true);
        path_anchor_poly = poly;
        path.push_back(poly);
        return false;
    }
    if (anchored) {
        SelectPolyInternal(poly, true, true);
        if (out_path) out_path->push_back(poly);
        return true;
    }
    if (!add) DeselectAll();
    SelectPolyInternal(poly, true, true);
    path_anchor_poly = poly;
    if (out_path) out_path->push_back(poly);
    return true;
}

// Dijkstra search over faces that share an edge, where a step costs the distance between face
// centres. Hidden faces are never entered, so a hidden target has no path unless it is the anchor.
// The path runs from anchor to target, both included.
bool SelectionState::PreviewFaceShortestPath(uint32_t target, const SharedMesh& mesh,
                                             std::vector<uint32_t>& out_path) {
    out_path.clear();
    const uint32_t P = mesh.P, E = mesh.E;
    const auto& pos = Positions(mesh);
    if (target >= P || pos.empty() || path_anchor_poly >= P) return false;
    const uint32_t anchor = path_anchor_poly;
    if (target == anchor) {
        out_path.push_back(target);
        return true;
    }
    // The arrays are kept between calls, and an entry counts only if its stamp equals the current
    // one. Raising the stamp from 7 to 8 thus voids all old entries without clearing them.
    if (face_path_stamps.size() < P) {
        face_path_stamps.assign(P, 0);
        face_path_predecessor.assign(P, kNone);
        face_path_cost.assign(P, 1e20f);
        face_path_stamp = 1;
    } else if (++face_path_stamp == 0) {
        // After the counter wraps to 0, old stamps could match again, so they are wiped and
        // counting restarts at 1.
        std::fill(face_path_stamps.begin(), face_path_stamps.end(), 0);
        face_path_stamp = 1;
    }
    const uint32_t st = face_path_stamp;
    auto cost_of = [&](uint32_t p) { return face_path_stamps[p] == st ? face_path_cost[p] : 1e20f; };
    auto hidden = [&](uint32_t p) {
        return (p < poly_hidden.size() && poly_hidden[p]) ||
               (p < poly_object_hidden.size() && poly_object_hidden[p]);
    };
    // Averages the valid corner positions, summing in double to limit rounding. A face with none
    // gets the default Vec3.
    auto centroid = [&](uint32_t p) {
        double sx = 0, sy = 0, sz = 0;
        uint32_t n = 0;
        if (size_t(p) + 1 < poly_loop_offsets.size()) {
            for (uint32_t c = poly_loop_offsets[p]; c < poly_loop_offsets[p + 1]; ++c) {
                const uint32_t v = c < loop_vert.size() ? loop_vert[c] : kNone;
                if (v == kNone || !HasPosition(pos, v)) continue;
                sx += pos[size_t(v) * 3];
                sy += pos[size_t(v) * 3 + 1];
                sz += pos[size_t(v) * 3 + 2];
                ++n;
            }
        }
        if (n == 0) return Vec3{};
        return Vec3{float(sx / n), float(sy / n), float(sz / n)};
    };
    // The comparison is reversed because the standard heap puts its largest element on top and the
    // search needs the cheapest.
    auto cmp = [](const QueueEntry& a, const QueueEntry& b) { return a.cost > b.cost; };
    face_path_stamps[anchor] = st;
    face_path_cost[anchor] = 0.0f;
    face_path_predecessor[anchor] = kNone;
    face_path_queue.clear();
    face_path_queue.push_back({0.0f, anchor});
    bool found = false;
    while (!face_path_queue.empty()) {
        std::pop_heap(face_path_queue.begin(), face_path_queue.end(), cmp);
        const QueueEntry top = face_path_queue.back();
        face_path_queue.pop_back();
        const uint32_t p = top.vertex;
        // Step costs are positive, so the cost of a face is final when it leaves the heap and the
        // search can stop.
        if (p == target) {
            found = true;
            break;
        }
        // A cheaper route pushes a second entry and leaves the old one in the heap. If a face was
        // pushed at 5.0 and then at 3.0, the 5.0 entry is skipped here.
        if (face_path_stamps[p] == st && top.cost > face_path_cost[p]) continue;
        const Vec3 cp = centroid(p);
        if (size_t(p) + 1 >= poly_loop_offsets.size()) continue;
        for (uint32_t k = poly_loop_offsets[p]; k < poly_loop_offsets[p + 1]; ++k) {
            const uint32_t e = k < loop_edge.size() ? loop_edge[k] : kNone;
            if (int32_t(e) < 0 || e >= E) continue;
            for (uint32_t l : GetEdgeLoops(e)) {
                if (l == k || l >= loop_poly.size()) continue;
                const uint32_t q = loop_poly[l];
                if (q >= P || q == p || hidden(q)) continue;
                // The minimum keeps steps between faces with coinciding centres from being free,
                // so fewer such steps still win.
                const float n = top.cost + std::max(Length(centroid(q) - cp), 1e-5f);
                if (n < cost_of(q)) {
                    face_path_stamps[q] = st;
                    face_path_cost[q] = n;
                    face_path_predecessor[q] = p;
                    face_path_queue.push_back({n, q});
                    std::push_heap(face_path_queue.begin(), face_path_queue.end(), cmp);
                }
            }
        }
    }
    if (!found) return false;
    uint32_t cur = target;
    for (uint64_t steps = 0;; ++steps) {
        // Bounds the walk back, so a cycle in the predecessors ends in failure, not an endless
        // loop.
        if (steps > P) {
            out_path.clear();
            return false;
        }
        out_path.push_back(cur);
        if (cur == anchor) break;
        cur = face_path_predecessor[cur];
        if (cur >= P) {
            out_path.clear();
            return false;
        }
    }
    // The chain was gathered from target back to anchor.
    std::reverse(out_path.begin(), out_path.end());
    return true;
}
