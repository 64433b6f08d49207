// Opening handles by tree/cotree: a maximum spanning tree of the chart's
// dual graph keeps expensive edges uncut, and what is left of the primal
// edges, pruned of dangling branches, is the handle loops plus their ties to
// the boundary. Long loops are replaced by two routed cuts inside a band
// around them when that is verified to open the handle too.

#include <algorithm>
#include <cmath>
#include <deque>
#include <queue>

#include "core/seams/rizovezadiz/chart_cutters.h"
#include "core/seams/rizovezadiz/directed_geodesic_cut.h"

namespace vadura_didaru {

namespace {

// An edge from the growing tree to a face outside it. `farLocal` indexes the chart's face list
// while `edge` is a mesh edge. The tolerance travels with each entry because the comparator has no
// state of its own.
struct TreeCandidate {
    float cost;
    uint32_t farLocal;
    uint32_t edge;
    Vec3f mid;
    float tolerance;
};

// True when a pops after b: higher cost first (relative 1e-7), then higher
// midpoint z, y, x, then higher edge id.
struct PopsAfter {
    bool operator()(const TreeCandidate& a, const TreeCandidate& b) const {
        // The tolerance grows with the larger cost: around 1e-7 for costs up to 1, and 1e-5 for
        // costs near 100.
        if (std::abs(a.cost - b.cost) > std::max(std::max(a.cost, b.cost), 1.0f) * 1e-7f) return a.cost < b.cost;
        const float t = a.tolerance;
        if (std::abs(a.mid.z - b.mid.z) > t) return a.mid.z < b.mid.z;
        if (std::abs(a.mid.y - b.mid.y) > t) return a.mid.y < b.mid.y;
        if (std::abs(a.mid.x - b.mid.x) > t) return a.mid.x < b.mid.x;
        return a.edge < b.edge;
    }
};

// Expects `f` to be one of the edge's two faces. On an open border the result can be out of range,
// so callers check it before indexing.
uint32_t OtherFace(const WorkingMesh& m, uint32_t e, uint32_t f) {
    return m.edge_face0[e] == f ? m.edge_face1[e] : m.edge_face0[e];
}

// Counts edges that were newly set; repeats, edges already set and ids past the mask add nothing.
// The caller uses the count as its measure of progress.
uint32_t AddEdges(std::vector<uint8_t>& mask, const std::vector<uint32_t>& edges) {
    uint32_t added = 0;
    for (uint32_t e : edges)
        if (e < mask.size() && !mask[e]) {
            mask[e] = 1;
            ++added;
        }
    return added;
}

}  // namespace

// Works in passes: each one measures the chart, builds a tree and cut graph from the current
// seams, and adds one handle loop if that is shown to lower `twiceGenus`, or else the whole pruned
// cut graph. Returns the number of edges added, not of handles opened. Charts of three faces or
// fewer are left alone.
int OpenChartGenusHandlesClean(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                               const std::vector<uint8_t>& quadDiagonalEdges, const AutoSeamConfig& config,
                               IslandEvalScratch& scratch, std::vector<uint8_t>& seamMask) {
    if (chartFaces.size() <= 3) return 0;
    const uint32_t F = mesh.num_faces, E = mesh.num_edges, V = mesh.num_vertices;
    if (seamMask.size() < E) seamMask.resize(E, 0);
    const float tol = std::max(mesh.bbox_diagonal, 1e-6f) * 1e-5f;
    // Position of each mesh face in the chart's list, -1 for faces outside it; this is what keeps
    // the tree and the cut graph inside the chart.
    std::vector<int32_t> local(F, -1);
    for (uint32_t i = 0; i < chartFaces.size(); ++i)
        if (chartFaces[i] < F) local[chartFaces[i]] = int32_t(i);
    auto cost = [&](uint32_t e) { return e < mesh.edge_cut_cost.size() ? mesh.edge_cut_cost[e] : 1.0f; };
    auto corners = [&](uint32_t f, auto&& visit) {
        for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k)
            visit(mesh.face_verts[k], mesh.face_corner_edges[k]);
    };
    int total = 0;
    // The pass limit bounds the work, so a chart with many handles can still have some left on
    // return.
    for (int pass = 0; pass < 12; ++pass) {
        const ChartTopology topo = scratch.EvaluateChart(mesh, chartFaces, seamMask);
        if (topo.twiceGenus < 1) break;
        // The value to beat: every trial in this pass is evaluated on a copy of the mask and
        // accepted only if it comes out below G.
        const int32_t G = topo.twiceGenus;

        // Seed: the face whose cheapest edge is the most expensive per length.
        uint32_t seed = kNone;
        float bestT = -1.0f;
        for (uint32_t i = 0; i < chartFaces.size(); ++i) {
            const uint32_t f = chartFaces[i];
            if (f >= F) continue;
            float t = 3.4028235e38f;
            corners(f, [&](uint32_t, uint32_t e) {
                if (e < E) t = std::min(t, cost(e) / std::max(mesh.edge_length[e], 1e-24f));
            });
            bool take = seed == kNone;
            if (!take) {
                // Near-equal values are settled by centroid position, so the seed, and the tree
                // grown from it, do not hang on rounding.
                if (std::abs(t - bestT) > std::max(bestT, 1.0f) * 1e-5f) take = t > bestT;
                else take = GeomLessPoint(mesh.face_centroids[f], mesh.face_centroids[chartFaces[seed]], tol, i, seed);
            }
            if (take) {
                seed = i;
                bestT = t;
            }
        }
        if (seed == kNone) break;

        // Maximum spanning tree of the dual graph.
        std::vector<uint8_t> visited(chartFaces.size(), 0), tree(E, 0);
        std::priority_queue<TreeCandidate, std::vector<TreeCandidate>, PopsAfter> heap;
        // Offers each unvisited chart neighbour of `f`. Seams and barrier edges are not crossed,
        // so the tree follows the chart as it is already cut.
        auto pushCandidates = [&](uint32_t f) {
            corners(f, [&](uint32_t, uint32_t e) {
                if (e >= E || seamMask[e] || (mesh.edge_flags[e] & kEdgeBarrierMask)) return;
                const uint32_t g = OtherFace(mesh, e, f);
                if (g >= F || local[g] < 0 || visited[size_t(local[g])]) return;
                const Vec3f mid = (mesh.positions[mesh.edge_v0[e]] + mesh.positions[mesh.edge_v1[e]]) * 0.5f;
                heap.push({cost(e), uint32_t(local[g]), e, mid, tol});
            });
        };
        visited[seed] = 1;
        pushCandidates(chartFaces[seed]);
        while (!heap.empty()) {
            // Copied because the pop destroys the entry. A face may be queued through several
            // edges; the dearest is popped first and joins the tree, and the later ones are
            // dropped by the visited test.
            const TreeCandidate top = heap.top();
            heap.pop();
            if (visited[top.farLocal]) continue;
            visited[top.farLocal] = 1;
            tree[top.edge] = 1;
            pushCandidates(chartFaces[top.farLocal]);
        }

        // Cut graph: the primal edges the tree does not cross.
        std::vector<uint8_t> isCut(E, 0), boundary(V, 0);
        std::vector<uint32_t> cutList, degree(V, 0);
        for (uint32_t f : chartFaces) {
            if (f >= F) continue;
            corners(f, [&](uint32_t, uint32_t e) {
                if (e >= E) return;
                if (seamMask[e] || (mesh.edge_flags[e] & kEdgeBarrierMask)) {
                    // Vertices on existing seams or borders are marked so that pruning keeps the
                    // branches ending there; these tie the loops to the boundary.
                    boundary[mesh.edge_v0[e]] = boundary[mesh.edge_v1[e]] = 1;
                    return;
                }
                // An interior edge is met from both of its faces; taking it from its first face
                // alone avoids counting its degrees twice.
                if (mesh.edge_face0[e] != f) return;
                const uint32_t g = mesh.edge_face1[e];
                if (g >= F || local[g] < 0 || tree[e] || isCut[e]) return;
                isCut[e] = 1;
                cutList.push_back(e);
                ++degree[mesh.edge_v0[e]];
                ++degree[mesh.edge_v1[e]];
            });
        }
        // Prune dangling branches.
        std::deque<uint32_t> queue;
        for (uint32_t e : cutList)
            for (uint32_t v : {mesh.edge_v0[e], mesh.edge_v1[e]})
                if (degree[v] == 1 && !boundary[v]) queue.push_back(v);
        while (!queue.empty()) {
            const uint32_t v = queue.front();
            queue.pop_front();
            // The state may have changed since the vertex was queued. For a lone edge both ends
            // are queued; the first removes the edge, and the second then has degree 0 and is
            // skipped.
            if (degree[v] != 1 || boundary[v]) continue;
            for (uint32_t k = mesh.vert_edge_offsets[v]; k < mesh.vert_edge_offsets[size_t(v) + 1]; ++k) {
                const uint32_t e = mesh.vert_edges[k];
                if (e >= E || !isCut[e]) continue;
                isCut[e] = 0;
                degree[v] = 0;
                const uint32_t o = mesh.edge_v0[e] == v ? mesh.edge_v1[e] : mesh.edge_v0[e];
                if (o != v) {
                    // Tested before the decrement, so a degree of 2 here means the neighbour is
                    // about to become the new loose end.
                    if (degree[o] == 2 && !boundary[o]) queue.push_back(o);
                    --degree[o];
                }
                break;
            }
        }
        std::vector<uint32_t> remaining;
        for (uint32_t e : cutList)
            if (isCut[e]) remaining.push_back(e);
        if (remaining.empty()) break;
        // The loop is built through the cheapest edge left, the first in list order on a tie, so
        // the cut uses at least one edge that is good to seam.
        uint32_t k = remaining[0];
        for (uint32_t e : remaining)
            if (cost(e) < cost(k)) k = e;

        // Handle loop through k.
        std::vector<uint32_t> loop;
        {
            std::vector<uint32_t> parentEdge(V, kNone);
            std::vector<uint8_t> seen(V, 0);
            // Breadth-first search from one end of k to the other along cut edges, without k
            // itself; the path found has the fewest edges, and k closes it into a cycle. If k is
            // merely a tie between loops or to the boundary, the goal is not reached, `loop` stays
            // empty and the fallback at the end of the pass takes over.
            std::deque<uint32_t> bfs{mesh.edge_v1[k]};
            seen[mesh.edge_v1[k]] = 1;
            const uint32_t goal = mesh.edge_v0[k];
            bool reached = goal == mesh.edge_v1[k];
            while (!bfs.empty() && !reached) {
                const uint32_t v = bfs.front();
                bfs.pop_front();
                for (uint32_t q = mesh.vert_edge_offsets[v]; q < mesh.vert_edge_offsets[size_t(v) + 1]; ++q) {
                    const uint32_t e = mesh.vert_edges[q];
                    if (e >= E || e == k || !isCut[e]) continue;
                    const uint32_t o = mesh.edge_v0[e] == v ? mesh.edge_v1[e] : mesh.edge_v0[e];
                    if (seen[o]) continue;
                    seen[o] = 1;
                    parentEdge[o] = e;
                    if (o == goal) {
                        reached = true;
                        break;
                    }
                    bfs.push_back(o);
                }
            }
            if (reached) {
                loop.push_back(k);
                // Walks the parents back from v0(k) to v1(k), so the loop lists k first and then a
                // connected run of edges; the chaining below depends on that order.
                for (uint32_t v = goal; v != mesh.edge_v1[k] && parentEdge[v] != kNone;) {
                    const uint32_t e = parentEdge[v];
                    loop.push_back(e);
                    v = mesh.edge_v0[e] == v ? mesh.edge_v1[e] : mesh.edge_v0[e];
                }
            }
        }

        // Long loops: two routed cuts through a band around the loop.
        if (loop.size() >= 6) {
            // Edge i of the cycle joins w_i and w_(i+1); start at w0 = v0(k).
            std::vector<uint32_t> cycleEdges(loop.begin() + 1, loop.end());
            cycleEdges.push_back(k);
            std::vector<uint32_t> cycle;
            uint32_t at = mesh.edge_v0[k];
            bool chained = true;
            for (uint32_t e : cycleEdges) {
                cycle.push_back(at);
                if (mesh.edge_v0[e] == at) at = mesh.edge_v1[e];
                else if (mesh.edge_v1[e] == at) at = mesh.edge_v0[e];
                else {
                    chained = false;
                    break;
                }
            }
            // Both routes split the cycle by position, so they are tried only when the edges
            // really chain up and end where they began.
            if (chained && at == cycle[0] && cycle.size() == cycleEdges.size()) {
                std::vector<uint8_t> band(V, 0);
                std::vector<uint32_t> ring;
                for (uint32_t v : cycle)
                    if (!band[v]) {
                        band[v] = 1;
                        ring.push_back(v);
                    }
                // Widens the band by six rings of vertices, without stepping along seams or
                // barrier edges. The rings may leave the chart; the face mask below brings the
                // search back inside it.
                for (int r = 0; r < 6; ++r) {
                    std::vector<uint32_t> next;
                    for (uint32_t v : ring)
                        for (uint32_t q = mesh.vert_edge_offsets[v]; q < mesh.vert_edge_offsets[size_t(v) + 1]; ++q) {
                            const uint32_t e = mesh.vert_edges[q];
                            if (e >= E || seamMask[e] || (mesh.edge_flags[e] & kEdgeBarrierMask)) continue;
                            const uint32_t o = mesh.edge_v0[e] == v ? mesh.edge_v1[e] : mesh.edge_v0[e];
                            if (!band[o]) {
                                band[o] = 1;
                                next.push_back(o);
                            }
                        }
                    ring.swap(next);
                }
                std::vector<uint8_t> bandFaces(F, 0);
                for (uint32_t f : chartFaces) {
                    if (f >= F) continue;
                    // A face needs all its corners in the band, so the routes stay close to the
                    // loop and are likely to run around the same handle.
                    bool inside = true;
                    corners(f, [&](uint32_t v, uint32_t) { inside = inside && v < V && band[v]; });
                    bandFaces[f] = inside;
                }
                const size_t n = cycle.size();
                // The cycle is split at its start and its halfway vertex: with 8 edges that is
                // cycle[4], and edges 4 to 7 lead from there back to the start.
                const uint32_t a = cycle[0], mVert = cycle[n / 2];
                std::vector<uint32_t> route1;
                if (RouteChartDirectedGeodesicCut(mesh, bandFaces, seamMask, quadDiagonalEdges, {a},
                                                  [&] {
                                                      std::vector<uint8_t> g(V, 0);
                                                      g[mVert] = 1;
                                                      return g;
                                                  }(),
                                                  config, route1)) {
                    std::vector<uint32_t> trialALoop = route1;
                    // Pairs the first route with the old second half. If this does not lower the
                    // genus, the first route is of no use and the original loop is kept.
                    trialALoop.insert(trialALoop.end(), cycleEdges.begin() + std::ptrdiff_t(n / 2), cycleEdges.end());
                    std::vector<uint8_t> trialA = seamMask;
                    AddEdges(trialA, trialALoop);
                    if (scratch.EvaluateChart(mesh, chartFaces, trialA).twiceGenus < G) {
                        std::vector<uint8_t> blocked = seamMask;
                        AddEdges(blocked, route1);
                        // Inner vertices of route 1 may not be touched again.
                        uint32_t w = a;
                        // Follows the route from `a` and closes every edge at each vertex it
                        // passes. The last edge is left out so that its far end, `mVert`, stays
                        // open; the second route starts there. A route of 3 edges blocks around 2
                        // inner vertices.
                        for (size_t i = 0; i + 1 < route1.size(); ++i) {
                            const uint32_t e = route1[i];
                            w = mesh.edge_v0[e] == w ? mesh.edge_v1[e] : mesh.edge_v0[e];
                            for (uint32_t q = mesh.vert_edge_offsets[w]; q < mesh.vert_edge_offsets[size_t(w) + 1]; ++q)
                                if (mesh.vert_edges[q] < E) blocked[mesh.vert_edges[q]] = 1;
                        }
                        std::vector<uint8_t> goalA(V, 0);
                        goalA[a] = 1;
                        std::vector<uint32_t> route2;
                        if (RouteChartDirectedGeodesicCut(mesh, bandFaces, blocked, quadDiagonalEdges, {mVert}, goalA,
                                                          config, route2)) {
                            std::vector<uint8_t> trialB = seamMask;
                            AddEdges(trialB, route1);
                            AddEdges(trialB, route2);
                            if (scratch.EvaluateChart(mesh, chartFaces, trialB).twiceGenus < G) {
                                // The routed pair replaces the loop only after it has been
                                // evaluated as a whole; if it fails, the original loop is still in
                                // place for the test below.
                                loop = route1;
                                loop.insert(loop.end(), route2.begin(), route2.end());
                            }
                        } else {
                            loop = trialALoop;  // route 1 with the loop's second half: verified above
                        }
                    }
                }
            }
        }

        if (!loop.empty()) {
            // The loop, routed or not, is tried on a copy so that a failed attempt leaves no stray
            // seams. On success the next pass starts over, since new seams change both the tree
            // and the boundary vertices.
            std::vector<uint8_t> trial = seamMask;
            const uint32_t added = AddEdges(trial, loop);
            if (added > 0 && scratch.EvaluateChart(mesh, chartFaces, trial).twiceGenus < G) {
                seamMask.swap(trial);
                total += int(added);
                continue;
            }
        }
        // Fallback when no single loop could be found or proved: the whole pruned cut graph
        // becomes seams at once, more than one loop needs. It is not tested here; the evaluation
        // at the start of the next pass tells whether handles remain.
        const uint32_t added = AddEdges(seamMask, remaining);
        if (added == 0) break;
        total += int(added);
    }
    return total;
}

}  // namespace vadura_didaru
