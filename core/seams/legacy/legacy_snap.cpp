// Feature snap of the legacy seamer: the seam set is broken into chains
// between junctions, and each chain is re-routed through a narrow corridor
// around it along the cheapest path of the feature field, so that seams
// settle onto creases, valleys and (optionally) straight edge loops.

#include <algorithm>
#include <deque>

#include "core/mesh/shared_mesh.h"
#include "core/seams/legacy/legacy_search.h"
#include "core/seams/legacy/legacy_seamer.h"

namespace legacy_seamer {

namespace {

// Edge i joins vertices i and i + 1, so there is always one vertex more than edges.
struct SeamChain {
    std::vector<uint32_t> vertices;
    std::vector<uint32_t> edges;
};

}  // namespace

// Works on the seam set in place and needs the vertex rows, border flags and keep mask already
// built. Chains are handled one after another, so a route already laid blocks the later ones.
void SnapSeamChains(LegacyRun& r) {
    const uint32_t V = r.V, E = r.E;
    const std::vector<int32_t>& ev = *r.mesh.edges;
    auto endA = [&](uint32_t e) { return uint32_t(ev[2ull * e]); };
    auto endB = [&](uint32_t e) { return uint32_t(ev[2ull * e + 1]); };
    // Must hold before endA or endB is used as an index, since a negative entry would turn into a
    // huge unsigned one.
    auto validEdge = [&](uint32_t e) {
        const int32_t a = ev[2ull * e], b = ev[2ull * e + 1];
        return a >= 0 && b >= 0 && uint32_t(a) < V && uint32_t(b) < V;
    };

    // 1. Seam degrees.
    std::vector<uint32_t> degree(V, 0);
    for (uint32_t e = 0; e < E; ++e)
        if (r.edgeSeam[e] && validEdge(e)) {
            ++degree[endA(e)];
            ++degree[endB(e)];
        }
    // A chain runs on only through vertices with exactly two seam edges: degree 1 is a loose end
    // and 3 a junction. Border and kept vertices stop it at any degree, so the re-routing cannot
    // move them.
    auto chainEnd = [&](uint32_t v) { return degree[v] != 2 || r.vertexOnBorder[v] || r.vertexKeep[v]; };

    // 2. Chains from junctions, ends and kept vertices.
    std::vector<uint8_t> visited(E, 0);
    std::vector<SeamChain> chains;
    auto firstUnvisitedSeam = [&](uint32_t v) -> VertexEdge {
        for (uint32_t k = r.vertexEdgeOffsets[v]; k < r.vertexEdgeOffsets[v + 1]; ++k) {
            const VertexEdge& ve = r.vertexEdges[k];
            if (r.edgeSeam[ve.edge] && !visited[ve.edge]) return ve;
        }
        return {kNone, kNone};
    };
    for (uint32_t v = 0; v < V; ++v) {
        // Degree 0 also satisfies chainEnd, so vertices without seams are skipped first.
        if (degree[v] == 0 || !chainEnd(v)) continue;
        for (uint32_t k = r.vertexEdgeOffsets[v]; k < r.vertexEdgeOffsets[v + 1]; ++k) {
            const VertexEdge start = r.vertexEdges[k];
            // The visited mark keeps a chain from being collected again from its far end.
            if (!r.edgeSeam[start.edge] || visited[start.edge]) continue;
            SeamChain ch;
            ch.vertices = {v, start.neighbour};
            ch.edges = {start.edge};
            visited[start.edge] = 1;
            uint32_t n = start.neighbour;
            // The walk may come back to v, which is a chain end itself; such a closed chain is
            // stored here but not re-routed in step 4.
            while (!chainEnd(n)) {
                const VertexEdge next = firstUnvisitedSeam(n);
                if (next.edge == kNone) break;
                visited[next.edge] = 1;
                ch.edges.push_back(next.edge);
                ch.vertices.push_back(next.neighbour);
                n = next.neighbour;
            }
            chains.push_back(std::move(ch));
        }
    }

    // 3. Closed loops without a junction: long ones become three chains.
    for (uint32_t e = 0; e < E; ++e) {
        // Seam edges still unvisited lie on loops where no vertex is a chain end, so any of them
        // can serve as the start.
        if (!r.edgeSeam[e] || visited[e] || !validEdge(e)) continue;
        const uint32_t a = endA(e);
        SeamChain walk;
        walk.vertices = {a, endB(e)};
        walk.edges = {e};
        visited[e] = 1;
        uint32_t cur = endB(e);
        while (cur != a) {
            const VertexEdge next = firstUnvisitedSeam(cur);
            if (next.edge == kNone) break;
            visited[next.edge] = 1;
            walk.edges.push_back(next.edge);
            walk.vertices.push_back(next.neighbour);
            cur = next.neighbour;
        }
        const size_t n = walk.edges.size();
        if (n < 6 || cur != a) continue;
        // A loop of 10 edges is cut at 0, 3, 6 and 10, giving chains of 3, 3 and 4 edges. Loops
        // under 6 edges are not stored and stay as they are.
        const size_t cuts[4] = {0, n / 3, 2 * n / 3, n};
        for (int part = 0; part < 3; ++part) {
            SeamChain ch;
            ch.edges.assign(walk.edges.begin() + cuts[part], walk.edges.begin() + cuts[part + 1]);
            // The extra vertex closes the range, so neighbouring chains share their cut vertex and
            // the last one ends where the walk began.
            ch.vertices.assign(walk.vertices.begin() + cuts[part], walk.vertices.begin() + cuts[part + 1] + 1);
            chains.push_back(std::move(ch));
        }
    }

    // 4. Re-route each chain inside its corridor.
    const uint32_t corridorDepth = r.P <= 500000 ? 4 : 2;
    // Corridor entries hold the stamp of the chain that last reached the vertex, so nothing is
    // cleared between chains.
    std::vector<uint32_t> corridor(V, 0), depth(V, 0);
    uint32_t chainStamp = 1;
    VertexSearch search(V);
    std::vector<uint32_t> path;
    std::deque<uint32_t> fifo;
    for (const SeamChain& ch : chains) {
        // With equal ends the search would stop at its source with an empty path, and the loop
        // would be erased.
        if (ch.edges.size() < 3 || ch.vertices.front() == ch.vertices.back()) continue;
        if (r.cfg.preserveSeams) {
            bool kept = false;
            // One existing mesh seam is enough to hold the whole chain in place.
            for (uint32_t e : ch.edges) kept = kept || r.IsMeshSeam(e);
            if (kept) continue;
        }
        // Keeps degree in step with edgeSeam, which the cost function relies on. Call it only for
        // an edge whose state really changes, or the counts drift.
        auto setSeam = [&](uint32_t e, bool on) {
            r.edgeSeam[e] = on ? 1 : 0;
            if (on) {
                ++degree[endA(e)];
                ++degree[endB(e)];
            } else {
                --degree[endA(e)];
                --degree[endB(e)];
            }
        };
        // The chain is lifted first so that its inner vertices drop to degree 0; otherwise the
        // search could not pass through them again.
        for (uint32_t e : ch.edges) setSeam(e, false);
        ++chainStamp;
        fifo.clear();
        for (uint32_t v : ch.vertices) {
            if (corridor[v] == chainStamp) continue;
            corridor[v] = chainStamp;
            depth[v] = 0;
            fifo.push_back(v);
        }
        while (!fifo.empty()) {
            const uint32_t u = fifo.front();
            fifo.pop_front();
            // The queue visits vertices in rings, so each one gets its smallest distance from the
            // chain, and growth stops at the depth limit.
            if (depth[u] >= corridorDepth) continue;
            for (uint32_t k = r.vertexEdgeOffsets[u]; k < r.vertexEdgeOffsets[u + 1]; ++k) {
                const uint32_t n = r.vertexEdges[k].neighbour;
                if (corridor[n] == chainStamp) continue;
                corridor[n] = chainStamp;
                depth[n] = depth[u] + 1;
                fifo.push_back(n);
            }
        }
        const uint32_t s = ch.vertices.front(), t = ch.vertices.back();
        auto cost = [&](uint32_t u, uint32_t n, uint32_t e) -> float {
            if (corridor[n] != chainStamp) return -1.0f;
            // Apart from the two ends, a route may not touch another seam or the border, so it
            // cannot merge with either.
            if (n != t && n != s && (degree[n] != 0 || r.vertexOnBorder[n])) return -1.0f;
            if (r.edgeSeam[e] || r.edgeBorder[e]) return -1.0f;
            float c = r.edgePathCost[e];
            // The turn is priced against the edge by which the search reached u; the source has
            // none and pays the plain edge cost.
            const uint32_t p = search.ParentEdge(u);
            if (p == kNone) return c;
            const Vec3f pu = r.Pos(u);
            const float d = std::clamp(Dot(Normalize(r.Pos(n) - pu), Normalize(pu - r.Pos(search.ParentVertex(u)))),
                                       -1.0f, 1.0f);
            // D is 0 straight ahead, 1 at a right angle and 2 for a full reversal.
            const float D = 1.0f - d;
            const bool inFace = r.SharePolygon(p, e);
            // Edges that share a face at a vertex mark a turn rather than a run along an edge
            // loop. With snapLoops a straight step costs 0.35 times the base and a right-angle
            // turn within a face 2.5 * 4 = 10 times; without it the factors are 0.8 and about
            // 2.06.
            if (r.cfg.snapLoops) c *= (inFace ? 2.5f : 0.35f) * (1.0f + 3.0f * D);
            else c *= (inFace ? 1.25f : 0.8f) * (1.0f + 0.65f * D);
            return c;
        };
        // Begin must come before AddSource, because it sets the stamp that tells this search's
        // vertices from those of earlier ones.
        search.Begin();
        search.AddSource(s);
        if (search.Run(r, cost, [&](uint32_t u) { return u == t; }) == t) {
            search.PathTo(t, path, nullptr);
            for (uint32_t e : path) setSeam(e, true);
            // Counts every chain that found a route, even one identical to the old.
            r.result.snapped += 1;
        } else {
            // No route was found, so the lifted chain is put back and the degrees return to their
            // former values.
            for (uint32_t e : ch.edges) setSeam(e, true);
        }
    }

    // 5. Second dead-end pruning.
    r.result.prunedDeadEnds += PruneDeadEnds(r);
}

}  // namespace legacy_seamer
