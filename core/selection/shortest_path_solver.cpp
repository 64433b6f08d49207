// Live Wire graph, its Dijkstra searches, the waypoint model and the two path
// queries (edge chain, closed loop).

#include "core/selection/shortest_path_solver.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"

using namespace plyra_selection_detail;

namespace {

// Builds a weighted graph from the mesh edges and answers path questions on it. BuildGraph must
// run first: it fills arc_offsets and arcs, which the searches read, and drops the waypoints.
// ComputeDijkstra labels vertices from start_vertex and GetPathTo walks those labels back, so its
// path belongs to the latest search. The waypoint calls route links that way, overwriting the
// labels, and then search again from the active waypoint. The edge chain and closed loop keep
// their labels in the separate chain arrays and leave the live search alone. Stamps mark the
// labels of the current search, so old ones need no clearing.
constexpr float kUnreached = 1e20f;

// Stamp counters advance with unsigned wrap-around; a wrap to 0 means every
// stored stamp must be cleared.
inline int32_t NextStamp(int32_t s) { return static_cast<int32_t>(static_cast<uint32_t>(s) + 1u); }

// Min-heap on cost, equal costs by the smaller vertex.
struct CostVertexGreater {
    bool operator()(const QueueEntry& a, const QueueEntry& b) const {
        // The standard heap calls keep the largest entry in front, so comparing with > brings the
        // cheapest there. Of (2.0, vertex 7) and (2.0, vertex 3), vertex 3 leaves first, which
        // makes the settle order independent of the push order.
        if (a.cost != b.cost) return a.cost > b.cost;
        return a.vertex > b.vertex;
    }
};
// Min-heap on cost only.
struct CostGreater {
    bool operator()(const QueueEntry& a, const QueueEntry& b) const { return a.cost > b.cost; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Graph

void ShortestPathSolver::ResetStart() {
    // Drops the search and the waypoints but keeps the graph. Emptying the label arrays makes the
    // next ComputeDijkstra take its resize branch and restart the stamps at 1.
    start_vertex = kNone;
    predecessor.clear();
    distance.clear();
    visit_stamp.clear();
    waypoints.clear();
    links.clear();
    confirmed_edges.clear();
    stamp = 0;
    active_waypoint = 0;
}

void ShortestPathSolver::BuildGraph(const SharedMesh& mesh, const SelectionState& sel,
                                    bool crease_snap, float valley_bias, float ridge_bias) {
    // Old waypoints and labels are vertex and edge indices of the previous graph, so they go
    // first.
    ResetStart();
    const uint32_t V = mesh.V, E = mesh.E, P = mesh.P;
    vertex_count = V;
    arc_offsets.clear();
    arcs.clear();
    chain_distance.clear();
    chain_predecessor.clear();
    chain_predecessor_edge.clear();
    chain_visit_stamp.clear();
    chain_stamp = 0;
    const auto& pos = Positions(mesh);
    // vertex_count is already set here while arc_offsets is empty, which is why the searches check
    // arc_offsets as well as the vertex range.
    if (V == 0 || E == 0 || pos.empty()) return;

    const auto& sizes = PolySizes(mesh);
    const auto& lv = LoopVerts(mesh);
    const auto& edges = Edges(mesh);

    // First corner of each polygon (64-bit so that damaged tables cannot wrap).
    bool uniform = sizes.size() >= P && P > 0 && sizes[0] > 2;
    if (uniform)
        for (uint32_t p = 1; p < P && uniform; ++p) uniform = sizes[p] == sizes[0];
    std::vector<uint64_t> first_table;
    if (!uniform) {
        // Running sums of the corner counts: sizes 3, 4, 5 give first corners 0, 3, 7 and an end
        // of 12. A missing or negative size adds nothing.
        first_table.resize(size_t(P) + 1);
        uint64_t run = 0;
        for (uint32_t p = 0; p < P; ++p) {
            first_table[p] = run;
            run += (p < sizes.size() && sizes[p] > 0) ? uint64_t(sizes[p]) : 0;
        }
        first_table[P] = run;
    }
    auto first_of = [&](uint32_t p) -> uint64_t {
        return uniform ? uint64_t(p) * uint64_t(sizes[0]) : first_table[p];
    };
    auto size_of = [&](uint32_t p) -> int32_t { return p < sizes.size() ? sizes[p] : 0; };

    // Polygon normals for the crease term.
    std::vector<Vec3> local_normals;
    const std::vector<Vec3>* normals = &local_normals;
    if (sel.poly_normals.size() == P) {
        // Points into the selection's own table, so no copy is made; sel must stay unchanged while
        // the weights are computed.
        normals = &sel.poly_normals.vec();
    } else if (crease_snap) {
        // Polygons that give no usable normal below keep this default. Each iteration writes just
        // its own entry, so the parallel loop needs no lock.
        local_normals.assign(P, Vec3{0.0f, 0.0f, 1.0f});
#pragma omp parallel for schedule(static) if (P >= 16384)
        for (int64_t pi = 0; pi < int64_t(P); ++pi) {
            const uint32_t p = static_cast<uint32_t>(pi);
            const int32_t n = size_of(p);
            if (n < 3) continue;
            const uint64_t f = first_of(p);
            if (f + 3 > lv.size()) continue;
            const int32_t i0 = lv[f], i1 = lv[f + 1], i2 = lv[f + 2];
            if (!HasPosition(pos, i0) || !HasPosition(pos, i1) || !HasPosition(pos, i2)) continue;
            auto P3 = [&](int32_t v, double* o) {
                o[0] = pos[size_t(v) * 3];
                o[1] = pos[size_t(v) * 3 + 1];
                o[2] = pos[size_t(v) * 3 + 2];
            };
            double p0[3], p1[3], p2[3];
            P3(i0, p0);
            P3(i1, p1);
            P3(i2, p2);
            auto cross = [](const double* o, const double* a, const double* b, double* r) {
                const double ax = a[0] - o[0], ay = a[1] - o[1], az = a[2] - o[2];
                const double bx = b[0] - o[0], by = b[1] - o[1], bz = b[2] - o[2];
                r[0] = ay * bz - az * by;
                r[1] = az * bx - ax * bz;
                r[2] = ax * by - ay * bx;
            };
            double c[3];
            cross(p0, p1, p2, c);
            double clen = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            // The first three corners are in line or coincide, so the cross products of the fan
            // round p0 are added instead. For (0,0), (1,0), (2,0), (2,1) the first cross is 0, but
            // the fan adds up to z = 2 and the normal becomes (0,0,1). A triangle has no further
            // corner to help.
            if (clen <= 1e-20) {
                if (n <= 3 || f + uint64_t(n) > lv.size()) continue;
                double s[3] = {0, 0, 0};
                for (int32_t j = 0; j < n; ++j) {
                    const int32_t a = lv[f + j], b = lv[f + (j + 1) % n];
                    if (!HasPosition(pos, a) || !HasPosition(pos, b)) continue;
                    double pa[3], pb[3], r[3];
                    P3(a, pa);
                    P3(b, pb);
                    cross(p0, pa, pb, r);
                    s[0] += r[0];
                    s[1] += r[1];
                    s[2] += r[2];
                }
                const double slen = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
                if (!(slen > clen)) continue;
                c[0] = s[0];
                c[1] = s[1];
                c[2] = s[2];
                clen = slen;
            }
            if (clen > 1e-20)
                local_normals[p] = Vec3{float(c[0] / clen), float(c[1] / clen), float(c[2] / clen)};
        }
    }

    const uint32_t Ne = static_cast<uint32_t>(std::min<uint64_t>(E, edges.size() / 2));
    // -1 marks an edge with no arcs. Whatever the loop below skips, or the edge table is too short
    // to hold, stays out of the graph in both passes further down.
    std::vector<float> weight(E, -1.0f);
    const auto& elo = sel.edge_loop_offsets;
    const auto& el = sel.edge_loops;
    const auto& lpoly = sel.loop_poly;
#pragma omp parallel for schedule(static) if (Ne > 16383)
    for (int64_t ei = 0; ei < int64_t(Ne); ++ei) {
        const uint32_t e = static_cast<uint32_t>(ei);
        const int32_t a = edges[size_t(e) * 2], b = edges[size_t(e) * 2 + 1];
        if (a < 0 || b < 0 || uint32_t(a) >= V || uint32_t(b) >= V) continue;
        if (!HasPosition(pos, a) || !HasPosition(pos, b)) continue;
        const Vec3 pa = PositionOf(pos, a), pb = PositionOf(pos, b);
        // The floor gives edges of zero length a positive cost. With the floor as first argument,
        // std::max also returns it for a NaN length.
        const float len = std::max(1e-5f, Length(pb - pa));
        bool crease = false;
        float w = len;
        // The crease term needs two polygons at the edge and looks at the first two loops only;
        // edges with a single loop keep their plain length.
        if (crease_snap && size_t(e) + 1 < elo.size() && elo[e] <= elo[e + 1] &&
            elo[e + 1] <= el.size() && elo[e + 1] - elo[e] >= 2) {
            const uint32_t la = el[elo[e]], lb = el[elo[e] + 1];
            const uint32_t A = la < lpoly.size() ? lpoly[la] : kNone;
            const uint32_t B = lb < lpoly.size() ? lpoly[lb] : kNone;
            if (A < normals->size() && B < normals->size()) {
                const Vec3 nA = (*normals)[A], nB = (*normals)[B];
                // Rounding can push the product of two unit normals just past 1, where acos
                // returns NaN.
                const float cs = std::clamp(Dot(nA, nB), -1.0f, 1.0f);
                const float theta = std::acos(cs);
                const Vec3 m = (pa + pb) * 0.5f;
                // Becomes the first corner of A that is not on the edge. If none is found it stays
                // the midpoint, s is 0 and the edge is not a crease.
                Vec3 q = m;
                if (A < P) {
                    const int32_t n = size_of(A);
                    const uint64_t f = first_of(A);
                    for (int32_t k = 0; k < n && f + k < lv.size(); ++k) {
                        const int32_t v = lv[f + k];
                        if (!HasPosition(pos, v) || v == a || v == b) continue;
                        q = PositionOf(pos, v);
                        break;
                    }
                }
                // Signed height of A's corner over B's plane: positive when A rises on the side
                // B's normal points to (a valley), negative when it falls away (a ridge). Within
                // 1e-5 the two faces count as flat.
                const float s = Dot(q - m, nB);
                float f = 0.0f;
                if (s > 1e-5f) {
                    // sin(theta) is 0 for flat faces and 1 at a right angle. There a bias of 3
                    // gives f = 4, so an edge of length 2 costs 0.5 and draws the path; a negative
                    // bias makes it dearer.
                    f = 1.0f + std::sin(theta) * valley_bias;
                    crease = true;
                } else if (s < -1e-5f) {
                    f = 1.0f + std::sin(theta) * ridge_bias;
                    crease = true;
                }
                if (crease) {
                    // The floor caps the cost at 50 times the length, also where a negative bias
                    // takes f below 0.
                    w = len / std::max(f, 0.02f);
                    if (!(std::isfinite(w) && w > 0.0f)) w = len;
                }
            }
        }
        if (!crease && std::isnan(w)) w = 1e-5f;
        weight[e] = w;
    }

    // Degrees and the arc fill run in edge order, so the arcs of every vertex
    // come in ascending edge order whatever the thread count.
    arc_offsets.assign(size_t(V) + 1, 0);
    // Each degree is counted one slot up, so the running sum turns counts into starts. Edges (0,1)
    // and (1,2) on three vertices give 0, 1, 2, 1 and then 0, 1, 3, 4: vertex 1 owns arcs 1 and 2.
    for (uint32_t e = 0; e < Ne; ++e) {
        if (!(weight[e] >= 0.0f)) continue;
        ++arc_offsets[size_t(edges[size_t(e) * 2]) + 1];
        ++arc_offsets[size_t(edges[size_t(e) * 2 + 1]) + 1];
    }
    for (uint32_t v = 0; v < V; ++v) arc_offsets[size_t(v) + 1] += arc_offsets[v];
    arcs.resize(arc_offsets[V]);
    // A copy, as the fill moves the cursors on while arc_offsets has to keep the starts.
    std::vector<uint32_t> cursor(arc_offsets.begin(), arc_offsets.end() - 1);
    for (uint32_t e = 0; e < Ne; ++e) {
        if (!(weight[e] >= 0.0f)) continue;
        const uint32_t a = static_cast<uint32_t>(edges[size_t(e) * 2]);
        const uint32_t b = static_cast<uint32_t>(edges[size_t(e) * 2 + 1]);
        arcs[cursor[a]++] = GraphArc{b, e, weight[e]};
        arcs[cursor[b]++] = GraphArc{a, e, weight[e]};
    }
}

// ---------------------------------------------------------------------------
// Searches

void ShortestPathSolver::ComputeDijkstra(uint32_t source, uint32_t target) {
    // A source out of range leaves the previous labels and start_vertex as they were.
    if (source >= vertex_count || size_t(source) + 1 >= arc_offsets.size()) return;
    start_vertex = source;
    const uint32_t V = vertex_count;
    bool resized = false;
    if (distance.size() != V) { distance.resize(V, kUnreached); resized = true; }
    if (predecessor.size() != V) { predecessor.resize(V, kNone); resized = true; }
    if (visit_stamp.size() != V) { visit_stamp.resize(V, 0); resized = true; }
    if (resized) {
        std::fill(visit_stamp.begin(), visit_stamp.end(), 0);
        stamp = 1;
    } else {
        // One step of the stamp invalidates all labels of the last search without touching them.
        // After a wrap to 0 old stamps could match again, hence the clear.
        stamp = NextStamp(stamp);
        if (stamp == 0) {
            std::fill(visit_stamp.begin(), visit_stamp.end(), 0);
            stamp = 1;
        }
    }
    distance[source] = 0.0f;
    predecessor[source] = kNone;
    visit_stamp[source] = stamp;
    if (source == target) return;

    // A search with no target stops at the 150000th settled vertex on meshes above 500000.
    // Vertices labelled but not settled keep the best cost found so far, which need not be the
    // lowest; unlabelled ones have no path.
    const uint64_t settle_limit = (target == kNone && V > 500000) ? 150000 : V;
    uint64_t settled = 0;
    std::vector<QueueEntry> heap;
    heap.reserve(1024);
    CostVertexGreater cmp;
    QueueEntry cur{0.0f, source};
    bool have = true;
    while (have) {
        const uint32_t v = cur.vertex;
        const float d = cur.cost;
        // An improved vertex is pushed again rather than moved in the heap, so older, costlier
        // entries surface later and are skipped here.
        if (v < V && visit_stamp[v] == stamp && d <= distance[v]) {
            // Weights are not negative, so the target's cost is final when it leaves the heap;
            // stopping when it is first labelled could miss a cheaper route.
            if (v == target) return;
            if (target == kNone) {
                ++settled;
                if (settled >= settle_limit) return;
            }
            const uint32_t b = arc_offsets[v], e = arc_offsets[size_t(v) + 1];
            for (uint32_t k = b; k < e && k < arcs.size(); ++k) {
                const GraphArc& arc = arcs[k];
                const uint32_t to = arc.to_vertex;
                if (to >= V) continue;
                const float c = d + arc.weight;
                if (std::isnan(c)) continue;
                // A label with an old stamp counts as unreached, whatever cost it still holds.
                const float old = visit_stamp[to] == stamp ? distance[to] : kUnreached;
                // Strict, so of two equally cheap routes the first found stays.
                if (c < old) {
                    distance[to] = c;
                    predecessor[to] = v;
                    visit_stamp[to] = stamp;
                    heap.push_back({c, to});
                    std::push_heap(heap.begin(), heap.end(), cmp);
                }
            }
        }
        if (heap.empty()) {
            have = false;
        } else {
            std::pop_heap(heap.begin(), heap.end(), cmp);
            cur = heap.back();
            heap.pop_back();
        }
    }
}

bool ShortestPathSolver::GetPathTo(uint32_t vertex, std::vector<uint32_t>& out_vertices,
                                   std::vector<uint32_t>& out_edges) const {
    out_vertices.clear();
    out_edges.clear();
    const uint32_t V = vertex_count;
    if (start_vertex == kNone || vertex >= V) return false;
    if (vertex == start_vertex) {
        out_vertices.push_back(vertex);
        return true;
    }
    if (vertex >= predecessor.size() || vertex >= visit_stamp.size() ||
        visit_stamp[vertex] != stamp || predecessor[vertex] == kNone)
        return false;
    auto fail = [&] {
        out_vertices.clear();
        out_edges.clear();
        return false;
    };
    uint32_t cur = vertex, slow = vertex;
    uint64_t steps = 0;
    for (;;) {
        out_vertices.push_back(cur);
        const uint32_t p = cur < predecessor.size() ? predecessor[cur] : kNone;
        if (p >= V || p >= visit_stamp.size() || visit_stamp[p] != stamp) return fail();
        uint32_t edge = kNone;
        // Only the predecessor vertex is stored, so the edge is looked up among cur's arcs. Where
        // two edges join the same pair, the lower index is taken, as arcs are in edge order.
        if (size_t(cur) + 1 < arc_offsets.size()) {
            for (uint32_t k = arc_offsets[cur]; k < arc_offsets[size_t(cur) + 1] && k < arcs.size();
                 ++k) {
                if (arcs[k].to_vertex == p) {
                    edge = arcs[k].edge;
                    break;
                }
            }
        }
        if (edge == kNone) return fail();
        out_edges.push_back(edge);
        if (p == start_vertex) {
            out_vertices.push_back(p);
            break;
        }
        cur = p;
        ++steps;
        if (steps > V) return fail();
        // slow takes one step for every two of cur, so a cycle in the predecessors makes them
        // meet; the step limit is the second stop.
        if ((steps & 1u) == 0) slow = slow < predecessor.size() ? predecessor[slow] : kNone;
        if (cur == slow) return fail();
    }
    // Collected from the end: 9, 4, 2 becomes 2, 4, 9, with one edge fewer than vertices.
    std::reverse(out_vertices.begin(), out_vertices.end());
    std::reverse(out_edges.begin(), out_edges.end());
    return true;
}

bool ShortestPathSolver::GetSegmentPath(uint64_t link, std::vector<uint32_t>& out_vertices,
                                        std::vector<uint32_t>& out_edges) const {
    out_vertices.clear();
    out_edges.clear();
    if (link >= links.size()) return false;
    out_vertices = links[link].path_vertices;
    out_edges = links[link].path_edges;
    // A link whose ends could not be joined stays in the list with an empty path and gives false
    // here.
    return !out_vertices.empty();
}

// ---------------------------------------------------------------------------
// Waypoints

std::vector<uint32_t> ShortestPathSolver::AddWaypoint(uint32_t v) {
    if (v >= vertex_count) return {};
    if (waypoints.empty()) {
        waypoints.push_back(v);
        start_vertex = v;
        active_waypoint = 0;
        // The first waypoint makes no link; the search with no target labels the vertices for
        // later GetPathTo calls.
        ComputeDijkstra(v);
        return {};
    }
    const uint32_t from =
        active_waypoint < waypoints.size() ? waypoints[active_waypoint] : waypoints.back();
    if (v == from) return {};
    ComputeDijkstra(from, v);
    WireLink link;
    // If v cannot be reached, nothing is added and the result is empty, the same answer as for the
    // first waypoint.
    if (!GetPathTo(v, link.path_vertices, link.path_edges)) return {};
    const uint32_t n = static_cast<uint32_t>(waypoints.size());
    waypoints.push_back(v);
    // The link starts at the active waypoint, not at the last one added, so after StartBranchFrom
    // the links can form a tree.
    link.from_waypoint = active_waypoint;
    link.to_waypoint = n;
    std::vector<uint32_t> result = link.path_edges;
    links.push_back(std::move(link));
    start_vertex = v;
    active_waypoint = n;
    ComputeDijkstra(v);
    RebuildConfirmedEdges();
    return result;
}

void ShortestPathSolver::MoveWaypoint(uint64_t i, uint32_t v) {
    if (i >= waypoints.size() || v >= vertex_count || waypoints[i] == v) return;
    waypoints[i] = v;
    for (WireLink& link : links) {
        // Only links that touch i are routed again: in a chain 0-1-2-3, moving 1 redoes 0-1 and
        // 1-2.
        if (link.from_waypoint != i && link.to_waypoint != i) continue;
        if (link.from_waypoint >= waypoints.size() || link.to_waypoint >= waypoints.size()) {
            link.path_edges.clear();
            link.path_vertices.clear();
            continue;
        }
        ComputeDijkstra(waypoints[link.from_waypoint], waypoints[link.to_waypoint]);
        if (!GetPathTo(waypoints[link.to_waypoint], link.path_vertices, link.path_edges)) {
            link.path_edges.clear();
            link.path_vertices.clear();
        }
    }
    RebuildConfirmedEdges();
    // The routing above overwrote the labels, so the search from the active waypoint is run again.
    if (active_waypoint < waypoints.size()) {
        start_vertex = waypoints[active_waypoint];
        ComputeDijkstra(start_vertex);
    }
}

void ShortestPathSolver::InsertWaypointOnLink(uint64_t k, uint32_t v) {
    if (v >= vertex_count || k >= links.size()) return;
    uint32_t f = links[k].from_waypoint, t = links[k].to_waypoint;
    const uint32_t n = static_cast<uint32_t>(waypoints.size());
    if (f >= n || t >= n) return;
    // The new waypoint goes just before t on a forward link, else just after f. With f = 1 and t =
    // 2, c is 2 and the old waypoint 2 becomes 3.
    const uint32_t c = f < t ? t : std::min(n, f + 1);
    waypoints.insert(waypoints.begin() + c, v);
    for (WireLink& link : links) {
        // Indices at or after c have moved up by one; links, the active waypoint and the local f
        // and t must all follow before waypoints is indexed again.
        if (link.from_waypoint >= c) ++link.from_waypoint;
        if (link.to_waypoint >= c) ++link.to_waypoint;
    }
    if (active_waypoint >= c) ++active_waypoint;
    if (f >= c) ++f;
    if (t >= c) ++t;
    WireLink first, second;
    first.from_waypoint = f;
    first.to_waypoint = c;
    ComputeDijkstra(waypoints[f], v);
    // If the pair cannot be joined, GetPathTo empties both lists and the link stays with no path.
    GetPathTo(v, first.path_vertices, first.path_edges);
    second.from_waypoint = c;
    second.to_waypoint = t;
    ComputeDijkstra(v, waypoints[t]);
    GetPathTo(waypoints[t], second.path_vertices, second.path_edges);
    links[k] = std::move(first);
    links.insert(links.begin() + static_cast<ptrdiff_t>(k) + 1, std::move(second));
    RebuildConfirmedEdges();
    if (active_waypoint < waypoints.size()) {
        start_vertex = waypoints[active_waypoint];
        ComputeDijkstra(start_vertex);
    }
}

void ShortestPathSolver::InsertWaypoint(uint64_t position, uint32_t v) {
    // Position p means the middle of links[p - 1], so 2 splits links[1]. With 0 or a position past
    // the links, v is joined to the active waypoint instead.
    if (position == 0 || position > links.size()) {
        (void)AddWaypoint(v);
        return;
    }
    InsertWaypointOnLink(position - 1, v);
}

void ShortestPathSolver::StartBranchFrom(uint64_t i) {
    if (i >= waypoints.size()) return;
    active_waypoint = static_cast<uint32_t>(i);
    start_vertex = waypoints[i];
    ComputeDijkstra(start_vertex);
}

// Only makes waypoint i active; the waypoints after it and their links are kept.
void ShortestPathSolver::TruncateWaypointsTo(uint64_t i) { StartBranchFrom(i); }

void ShortestPathSolver::RemoveLastWaypoint() {
    if (links.empty()) {
        ResetStart();
        return;
    }
    uint32_t f = links.back().from_waypoint;
    const uint32_t t = links.back().to_waypoint;
    links.pop_back();
    // The end waypoint goes with its link only if no other link uses it, so a branch point
    // survives.
    bool shared = t >= waypoints.size();
    for (const WireLink& link : links)
        if (link.from_waypoint == t || link.to_waypoint == t) shared = true;
    if (!shared) {
        // Erasing moves later waypoints down by one, so indices above t follow.
        waypoints.erase(waypoints.begin() + t);
        for (WireLink& link : links) {
            if (link.from_waypoint > t) --link.from_waypoint;
            if (link.to_waypoint > t) --link.to_waypoint;
        }
        if (f > t) --f;
    }
    active_waypoint = f;
    if (active_waypoint < waypoints.size()) {
        start_vertex = waypoints[active_waypoint];
        ComputeDijkstra(start_vertex);
    } else {
        start_vertex = kNone;
    }
    RebuildConfirmedEdges();
}

void ShortestPathSolver::RebuildConfirmedEdges() {
    confirmed_edges.clear();
    std::unordered_set<uint32_t> seen;
    // Edges keep the order of the links, and an edge used by two links is listed once.
    for (const WireLink& link : links)
        for (uint32_t e : link.path_edges)
            if (seen.insert(e).second) confirmed_edges.push_back(e);
}

// ---------------------------------------------------------------------------
// Path queries

bool ShortestPathSolver::FindShortestEdgeChain(uint32_t a, uint32_t b, const SharedMesh& mesh,
                                               std::vector<uint32_t>& out) {
    out.clear();
    const uint32_t V = vertex_count;
    const auto& edges = Edges(mesh);
    // The size test makes arc_offsets[v + 1] readable for each v below V.
    if (V == 0 || arc_offsets.size() <= V || std::max(a, b) >= mesh.E) return false;
    if (uint64_t(std::max(a, b)) * 2 + 1 >= edges.size()) return false;
    if (a == b) {
        out.push_back(a);
        return true;
    }
    const int32_t a0 = edges[size_t(a) * 2], a1 = edges[size_t(a) * 2 + 1];
    const int32_t b0 = edges[size_t(b) * 2], b1 = edges[size_t(b) * 2 + 1];
    for (int32_t x : {a0, a1, b0, b1})
        if (x < 0 || uint32_t(x) >= V) return false;
    if (a0 == b0 || a0 == b1 || a1 == b0 || a1 == b1) {
        out = {a, b};
        return true;
    }
    if (chain_distance.size() < V) {
        chain_distance.resize(V, kUnreached);
        chain_predecessor.resize(V, kNone);
        chain_predecessor_edge.resize(V, -1);
        chain_visit_stamp.assign(V, 0);
        chain_stamp = 1;
    } else {
        chain_stamp = NextStamp(chain_stamp);
        if (chain_stamp == 0) {
            std::fill(chain_visit_stamp.begin(), chain_visit_stamp.end(), 0);
            chain_stamp = 1;
        }
    }
    CostGreater cmp;
    chain_queue.clear();
    // Both ends of a start at cost 0, so the path leaves from whichever end is nearer to b.
    for (int32_t s : {a0, a1}) {
        chain_distance[s] = 0.0f;
        chain_predecessor[s] = kNone;
        chain_predecessor_edge[s] = -1;
        chain_visit_stamp[s] = chain_stamp;
        chain_queue.push_back({0.0f, uint32_t(s)});
        std::push_heap(chain_queue.begin(), chain_queue.end(), cmp);
    }
    while (!chain_queue.empty()) {
        std::pop_heap(chain_queue.begin(), chain_queue.end(), cmp);
        const QueueEntry top = chain_queue.back();
        chain_queue.pop_back();
        const uint32_t v = top.vertex;
        // Costs leave the heap in rising order, so the first end of b to come out is the nearest.
        if (v == uint32_t(b0) || v == uint32_t(b1)) {
            // Written backwards and then reversed: with steps over edges 8 and 9 from a = 5 to b =
            // 12, the list 12, 9, 8, 5 becomes 5, 8, 9, 12.
            out.push_back(b);
            uint32_t cur = v;
            uint64_t steps = 0;
            while (chain_predecessor[cur] != kNone) {
                if (++steps > V || chain_predecessor_edge[cur] < 0) {
                    out.clear();
                    return false;
                }
                out.push_back(static_cast<uint32_t>(chain_predecessor_edge[cur]));
                cur = chain_predecessor[cur];
            }
            out.push_back(a);
            std::reverse(out.begin(), out.end());
            return true;
        }
        if (v >= V) continue;
        if (chain_visit_stamp[v] == chain_stamp && top.cost > chain_distance[v]) continue;
        for (uint32_t k = arc_offsets[v]; k < arc_offsets[size_t(v) + 1] && k < arcs.size(); ++k) {
            const GraphArc& arc = arcs[k];
            // a and b are added by hand, so the search may not run through them.
            if (arc.edge == a || arc.edge == b || arc.to_vertex >= V) continue;
            const float n = top.cost + arc.weight;
            const uint32_t to = arc.to_vertex;
            const float old = chain_visit_stamp[to] == chain_stamp ? chain_distance[to] : kUnreached;
            if (n < old) {
                chain_distance[to] = n;
                chain_predecessor[to] = v;
                chain_predecessor_edge[to] = static_cast<int32_t>(arc.edge);
                chain_visit_stamp[to] = chain_stamp;
                chain_queue.push_back({n, to});
                std::push_heap(chain_queue.begin(), chain_queue.end(), cmp);
            }
        }
    }
    return false;
}

bool ShortestPathSolver::FindClosedLoop(uint32_t vertex, const SharedMesh& mesh,
                                        const SelectionState&, std::vector<uint32_t>& out) {
    out.clear();
    const uint32_t V = vertex_count;
    const auto& pos = Positions(mesh);
    if (vertex >= V || arc_offsets.size() <= V || !HasPosition(pos, vertex)) return false;
    const uint32_t ab = arc_offsets[vertex], ae = arc_offsets[size_t(vertex) + 1];
    if (ae < ab || ae > arcs.size() || ae - ab < 2) return false;
    if (chain_distance.size() < V) {
        chain_distance.resize(V, kUnreached);
        chain_predecessor.resize(V, kNone);
        chain_predecessor_edge.resize(V, -1);
        chain_visit_stamp.assign(V, 0);
        // Zero is enough here, as the stamp is advanced before each pair is searched.
        chain_stamp = 0;
    }
    const Vec3 c = PositionOf(pos, vertex);
    auto dir = [&](uint32_t u) {
        Vec3 d = PositionOf(pos, u) - c;
        const float len = Length(d);
        if (len > 1e-6f) d = d / len;
        return d;
    };
    float best = kUnreached;
    std::vector<uint32_t> best_loop, loop;
    std::vector<QueueEntry> heap;
    CostVertexGreater cmp;
    // Tries each pair of edges at the vertex that leave in roughly opposite directions, finds the
    // cheapest way between their far ends that avoids the vertex, and keeps the cheapest closed
    // loop.
    for (uint32_t i = ab; i < ae; ++i) {
        const uint32_t ui = arcs[i].to_vertex;
        if (ui >= V || !HasPosition(pos, ui)) continue;
        const Vec3 di = dir(ui);
        for (uint32_t j = i + 1; j < ae; ++j) {
            const uint32_t uj = arcs[j].to_vertex;
            if (uj >= V || !HasPosition(pos, uj)) continue;
            // -0.2 corresponds to about 101.5 degrees: a straight pass (-1) is tried, a
            // right-angled corner (0) is not.
            if (Dot(di, dir(uj)) > -0.2f) continue;
            chain_stamp = NextStamp(chain_stamp);
            if (chain_stamp == 0) {
                std::fill(chain_visit_stamp.begin(), chain_visit_stamp.end(), 0);
                chain_stamp = 1;
            }
            const float wi = arcs[i].weight, wj = arcs[j].weight;
            // What the way round may cost and still beat the best loop: with best = 10 and edges
            // of 1 and 2, a path of 7 or more is dropped.
            const float bound = best - (wi + wj);
            chain_distance[ui] = 0.0f;
            chain_predecessor[ui] = kNone;
            chain_predecessor_edge[ui] = -1;
            chain_visit_stamp[ui] = chain_stamp;
            heap.clear();
            heap.push_back({0.0f, ui});
            while (!heap.empty()) {
                std::pop_heap(heap.begin(), heap.end(), cmp);
                const QueueEntry top = heap.back();
                heap.pop_back();
                const uint32_t v = top.vertex;
                if (v == uj || top.cost >= bound) break;
                if (v >= V) continue;
                if (chain_visit_stamp[v] == chain_stamp && top.cost > chain_distance[v]) continue;
                for (uint32_t k = arc_offsets[v]; k < arc_offsets[size_t(v) + 1] && k < arcs.size();
                     ++k) {
                    const GraphArc& arc = arcs[k];
                    const uint32_t to = arc.to_vertex;
                    // Passing through the vertex would close the loop too early.
                    if (to == vertex || to >= V) continue;
                    const float n = top.cost + arc.weight;
                    const float old =
                        chain_visit_stamp[to] == chain_stamp ? chain_distance[to] : kUnreached;
                    if (n < old && n < bound) {
                        chain_distance[to] = n;
                        chain_predecessor[to] = v;
                        chain_predecessor_edge[to] = static_cast<int32_t>(arc.edge);
                        chain_visit_stamp[to] = chain_stamp;
                        heap.push_back({n, to});
                        std::push_heap(heap.begin(), heap.end(), cmp);
                    }
                }
            }
            // uj has no label when it is cut off or when the ways to it cost at least the bound.
            if (chain_visit_stamp[uj] != chain_stamp || !(chain_distance[uj] < 1e19f)) continue;
            const float total = chain_distance[uj] + wi + wj;
            if (!(total < best)) continue;
            loop.clear();
            loop.push_back(arcs[i].edge);
            uint32_t cur = uj;
            uint64_t steps = 0;
            bool ok = true;
            while (cur != ui) {
                if (++steps > V || chain_predecessor_edge[cur] < 0 ||
                    chain_predecessor[cur] == kNone) {
                    ok = false;
                    break;
                }
                loop.push_back(static_cast<uint32_t>(chain_predecessor_edge[cur]));
                cur = chain_predecessor[cur];
            }
            loop.push_back(arcs[j].edge);
            if (!ok || loop.size() < 3) continue;
            best_loop = loop;
            best = total;
        }
    }
    if (best_loop.empty()) return false;
    out = std::move(best_loop);
    return true;
}
