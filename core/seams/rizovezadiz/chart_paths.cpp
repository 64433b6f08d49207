/*
 * Builds a graph of chart vertices from the corner arrays in the scratch and runs a Dijkstra
 * search over it. BuildChartVertices must run first, since it sets K and the vertex and owner
 * arrays; BuildChartVertexGraph then fills the adjacency rows that RunChartPathSearch reads. The
 * search leaves its predecessors in the same ChartPathGraph, and WalkBackChartPath follows them to
 * write seams. A chart vertex is the root of a set of merged corners, so a mesh vertex on a seam
 * can appear as several chart vertices.
 */
#include "core/seams/rizovezadiz/chart_paths.h"

#include <algorithm>
#include <cmath>
#include <queue>

namespace vadura_didaru {

namespace {

// Carries its own position and tolerance because the comparator has no access to the mesh or the
// graph.
struct PathHeapEntry {
    float cost;
    uint32_t vertex;
    float x, y, z;
    float tolerance;
};

// True when a comes out after b.
struct ComesAfter {
    bool operator()(const PathHeapEntry& a, const PathHeapEntry& b) const {
        // Costs count as equal within a relative margin, so rounding noise does not outrank the
        // geometric tie-breaks. At cost 50 the margin is 5e-6; below cost 1 it stays at 1e-7.
        if (std::abs(a.cost - b.cost) > 1e-7f * std::max(1.0f, a.cost)) return a.cost > b.cost;
        if (std::abs(a.z - b.z) > a.tolerance) return a.z > b.z;
        if (std::abs(a.y - b.y) > a.tolerance) return a.y > b.y;
        if (std::abs(a.x - b.x) > a.tolerance) return a.x > b.x;
        return a.vertex > b.vertex;
    }
};

float CostTolerance(float c) { return c > 1.0f ? c * 1e-7f : 1e-7f; }

}  // namespace

void BuildChartVertices(const WorkingMesh& mesh, IslandEvalScratch& scratch, int32_t loops, ChartPathGraph& g,
                        const std::function<bool(uint32_t)>& takes,
                        const std::function<void(int32_t, uint32_t)>& onTake) {
    const CornerArrays& c = scratch.corners;
    g.K = c.start.empty() ? 0u : c.start.back();
    g.vertexOf.assign(g.K, kNone);
    g.owner.assign(g.K, -1);
    g.tolerance = std::max(1e-6f, mesh.bbox_diagonal) * 1e-5f;
    for (uint32_t k = 0; k < g.K; ++k) {
        const uint32_t r = g.Root(scratch, k);
        // The lowest corner of a set names its working vertex. Ids that are not roots keep kNone,
        // so the id range up to K has gaps.
        if (g.vertexOf[r] == kNone) g.vertexOf[r] = c.vertex[k];
    }
    for (uint32_t k = 0; k < g.K; ++k) {
        const int32_t l = c.loop[k];
        // Only corners without a twin lie on a boundary, and both ends of their edge are offered
        // to the loop.
        if (c.twin[k] >= 0 || l < 0 || l >= loops) continue;
        for (uint32_t corner : {k, c.next[k]}) {
            const uint32_t r = g.Root(scratch, corner);
            // The first loop to claim a vertex keeps it, so a vertex shared by two loops is
            // reported once.
            if (g.owner[r] >= 0 || (takes && !takes(r))) continue;
            g.owner[r] = l;
            if (onTake) onTake(l, r);
        }
    }
}

void BuildChartVertexGraph(const WorkingMesh& mesh, IslandEvalScratch& scratch, const std::vector<uint8_t>& seamMask,
                           ChartPathGraph& g) {
    const CornerArrays& c = scratch.corners;
    std::vector<std::pair<uint32_t, uint32_t>> links;  // (a, b) with edge below
    std::vector<uint32_t> linkEdge;
    for (uint32_t k = 0; k < g.K; ++k) {
        const int32_t t = c.twin[k];
        // An interior edge is seen from both of its corners; keeping the lower one links it once.
        if (t < 0 || uint32_t(t) < k) continue;
        const int32_t e = c.edge[k];
        if (e < 0 || uint32_t(e) >= mesh.num_edges) continue;
        if ((size_t(e) < seamMask.size() && seamMask[size_t(e)]) || (mesh.edge_flags[size_t(e)] & kEdgeBarrierMask)) continue;
        const uint32_t a = g.Root(scratch, k), b = g.Root(scratch, c.next[k]);
        // Both ends can be the same chart vertex, and a self-link could not shorten a path.
        if (a == b) continue;
        links.push_back({a, b});
        linkEdge.push_back(uint32_t(e));
    }
    // Counts go one slot ahead so that the running sum turns them into row starts. Links (0,1) and
    // (1,2) with K = 3 give counts 1, 2, 1 and rowStart 0, 1, 3, 4.
    g.rowStart.assign(size_t(g.K) + 1, 0);
    for (auto [a, b] : links) {
        ++g.rowStart[size_t(a) + 1];
        ++g.rowStart[size_t(b) + 1];
    }
    for (uint32_t v = 0; v < g.K; ++v) g.rowStart[size_t(v) + 1] += g.rowStart[v];
    g.neighbour.assign(g.rowStart.back(), 0);
    g.edge.assign(g.rowStart.back(), 0);
    std::vector<uint32_t> fill(g.rowStart.begin(), g.rowStart.end() - 1);
    for (size_t i = 0; i < links.size(); ++i) {
        const auto [a, b] = links[i];
        g.neighbour[fill[a]] = b;
        g.edge[fill[a]++] = linkEdge[i];
        g.neighbour[fill[b]] = a;
        g.edge[fill[b]++] = linkEdge[i];
    }
}

uint32_t RunChartPathSearch(const WorkingMesh& mesh, ChartPathGraph& g, const std::vector<PathSeed>& seeds,
                            const std::function<bool(uint32_t)>& isTarget,
                            const std::function<bool(uint32_t)>& skipNeighbour,
                            const std::function<bool(uint32_t, uint32_t, uint32_t, uint32_t, float&)>& step) {
    g.best.assign(g.K, 3.4028235e38f);
    g.pred.assign(g.K, kNone);
    g.predEdge.assign(g.K, kNone);
    auto position = [&](uint32_t v) {
        const uint32_t w = g.vertexOf[v];
        return w < mesh.positions.size() ? mesh.positions[w] : Vec3f(0.0f, 0.0f, 0.0f);
    };
    std::priority_queue<PathHeapEntry, std::vector<PathHeapEntry>, ComesAfter> open;
    auto push = [&](float cost, uint32_t v) {
        const Vec3f p = position(v);
        open.push({cost, v, p.x, p.y, p.z, g.tolerance});
    };
    for (const PathSeed& s : seeds) {
        if (s.vertex >= g.K) continue;
        g.best[s.vertex] = s.cost;
        // A seed is its own predecessor and has no predecessor edge; both marks end the walk back.
        g.pred[s.vertex] = s.vertex;
        push(s.cost, s.vertex);
    }
    while (!open.empty()) {
        const PathHeapEntry top = open.top();
        open.pop();
        const uint32_t v = top.vertex;
        // Improved vertices are pushed again rather than updated in place, so outdated entries are
        // dropped here.
        if (top.cost > g.best[v] + CostTolerance(g.best[v])) continue;
        // Tested on removal, not on insertion, so a cheaper route found meanwhile still wins.
        if (isTarget(v)) return v;
        const uint32_t p = g.pred[v];
        const uint32_t predVertex = (p == kNone || p >= g.K || p == v) ? kNone : g.vertexOf[p];
        for (uint32_t q = g.rowStart[v]; q < g.rowStart[size_t(v) + 1]; ++q) {
            const uint32_t n = g.neighbour[q];
            if (skipNeighbour && skipNeighbour(n)) continue;
            float cost = 0.0f;
            if (!step(v, g.edge[q], n, predVertex, cost) || !std::isfinite(cost)) continue;
            const float candidate = top.cost + cost;
            // The gain must exceed the tolerance, so a route of equal cost does not replace the
            // one found first.
            if (g.best[n] > candidate + CostTolerance(g.best[n])) {
                g.best[n] = candidate;
                g.pred[n] = v;
                g.predEdge[n] = g.edge[q];
                push(candidate, n);
            }
        }
    }
    return kNone;
}

uint32_t WalkBackChartPath(const WorkingMesh& mesh, const ChartPathGraph& g, uint32_t target,
                           std::vector<uint8_t>& seamMask) {
    uint32_t n = 0;
    for (uint32_t v = target, guard = 0; v < g.K && guard <= g.K; ++guard) {
        const uint32_t e = g.predEdge[v];
        if (e >= mesh.num_edges) break;
        // Bytes already set are not counted, so a path that adds nothing new returns 0.
        if (e < seamMask.size() && seamMask[e] == 0) {
            seamMask[e] = 1;
            ++n;
        }
        const uint32_t p = g.pred[v];
        if (p == v) break;
        v = p;
    }
    return n;
}

}  // namespace vadura_didaru
