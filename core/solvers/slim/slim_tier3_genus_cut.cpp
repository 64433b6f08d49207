// Genus cuts of one island: a manifold island with g handles is cut open
// along up to g closed loops of its own edges (tree-cotree candidates,
// shortest first, each accepted only when the triangles stay connected),
// so that a Tutte or free-boundary start can be flip-free. The vertices of
// a cut loop are duplicated and the triangles on one side move to the
// copies. Edges inside a polygon (quad diagonals, fan edges) are never cut,
// so a cut never splits a polygon's corners between two wedges.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <unordered_map>

#include "core/solvers/slim/slim_tier3_gpu.h"

namespace {

// One undirected edge with a < b. face1 = -1 marks a boundary edge; the two tree flags belong to a
// single attempt and are cleared at the start of each.
struct LocEdge {
    uint32_t a = 0, b = 0, face0 = 0;
    int32_t face1 = -1;
    uint8_t inTree = 0, inCotree = 0;
};

// The smaller index goes into the upper half, so Key(7, 3) equals Key(3, 7) and sorted keys run by
// smaller vertex first. innerEdgeKeys must use the same layout to be found.
inline uint64_t Key(uint32_t a, uint32_t b) { return (uint64_t(std::min(a, b)) << 32) | std::max(a, b); }

}  // namespace

// Works in three stages: build the edge tables, choose loops, then cut. The index arrays and
// boundaryEdges are written only in the last stage, so each early return leaves the island as it
// came, with vertexCount = nv. The result lists loops in the order they were accepted, and copyOf
// follows that order.
slim_tier3::GenusCutResult slim_tier3::CutIslandGenus(uint32_t nv, std::vector<uint32_t>& i0, std::vector<uint32_t>& i1,
                                                      std::vector<uint32_t>& i2, uint32_t genus,
                                                      const std::vector<uint64_t>& innerEdgeKeys,
                                                      std::vector<std::pair<uint32_t, uint32_t>>& boundaryEdges) {
    GenusCutResult res;
    res.vertexCount = nv;
    const uint32_t nf = uint32_t(i0.size());
    if (genus == 0 || nv < 3 || nf == 0 || i1.size() != nf || i2.size() != nf) return res;
    // 1. Edges (one per key, ascending), adjacency.
    std::vector<std::pair<uint64_t, uint32_t>> rec;
    rec.reserve(3ull * nf);
    for (uint32_t t = 0; t < nf; ++t) {
        const uint32_t c[3] = {i0[t], i1[t], i2[t]};
        for (int e = 0; e < 3; ++e) {
            if (c[e] >= nv || c[(e + 1) % 3] >= nv) return res;
            rec.push_back({Key(c[e], c[(e + 1) % 3]), t});
        }
    }
    // Brings the triangles of one edge next to each other and fixes the edge numbering, so the
    // later choices do not depend on hash order.
    std::sort(rec.begin(), rec.end());
    std::vector<LocEdge> edges;
    std::unordered_map<uint64_t, uint32_t> edgeOf;
    for (size_t a = 0; a < rec.size();) {
        size_t b = a + 1;
        while (b < rec.size() && rec[b].first == rec[a].first) ++b;
        if (b - a > 2) return res;  // not manifold: left as it is
        LocEdge e;
        e.a = uint32_t(rec[a].first >> 32);
        e.b = uint32_t(rec[a].first & 0xFFFFFFFFu);
        e.face0 = rec[a].second;
        e.face1 = b - a == 2 ? int32_t(rec[a + 1].second) : -1;
        edgeOf.emplace(rec[a].first, uint32_t(edges.size()));
        edges.push_back(e);
        a = b;
    }
    const uint32_t E = uint32_t(edges.size());
    // `flagged` marks vertices a loop may not touch: boundary vertices now, and those of accepted
    // loops later. Accepted loops therefore share no vertex, and an original vertex is copied at
    // most once.
    std::vector<uint8_t> noCut(E, 0), cut(E, 0), flagged(nv, 0);
    for (uint64_t k : innerEdgeKeys) {
        const auto it = edgeOf.find(k);
        if (it != edgeOf.end()) noCut[it->second] = 1;
    }
    // Offsets by counting: after the prefix sum, the neighbours of v lie in vAdj from vOff[v] up
    // to vOff[v + 1].
    std::vector<uint32_t> vOff(size_t(nv) + 1, 0);
    for (const LocEdge& e : edges) {
        ++vOff[e.a + 1];
        ++vOff[e.b + 1];
        if (e.face1 < 0) flagged[e.a] = flagged[e.b] = 1;
    }
    for (uint32_t v = 0; v < nv; ++v) vOff[v + 1] += vOff[v];
    std::vector<std::pair<uint32_t, uint32_t>> vAdj(vOff[nv]);
    {
        std::vector<uint32_t> cur(vOff.begin(), vOff.end() - 1);
        for (uint32_t k = 0; k < E; ++k) {
            vAdj[cur[edges[k].a]++] = {edges[k].b, k};
            vAdj[cur[edges[k].b]++] = {edges[k].a, k};
        }
    }
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> tAdj(nf);
    for (uint32_t k = 0; k < E; ++k)
        if (edges[k].face1 >= 0) {
            tAdj[edges[k].face0].push_back({uint32_t(edges[k].face1), k});
            tAdj[uint32_t(edges[k].face1)].push_back({edges[k].face0, k});
        }
    // Floods from triangle 0 across unblocked edges and compares the number reached with nf. The
    // early test for nf == 0 guarantees that triangle 0 exists.
    auto connectedWithout = [&](const std::vector<uint8_t>& blocked) {
        std::vector<uint8_t> seen(nf, 0);
        std::deque<uint32_t> q{0};
        seen[0] = 1;
        uint32_t n = 1;
        while (!q.empty()) {
            const uint32_t t = q.front();
            q.pop_front();
            for (const auto& [o, k] : tAdj[t])
                if (!blocked[k] && !seen[o]) {
                    seen[o] = 1;
                    ++n;
                    q.push_back(o);
                }
        }
        return n == nf;
    };

    // 2. Up to three attempts.
    for (int attempt = 0; attempt < 3 && res.loops.size() < genus; ++attempt) {
        // Only the tree flags are cleared. Cuts and flagged vertices from earlier attempts stay,
        // so an attempt adds loops to those already found.
        for (LocEdge& e : edges) e.inTree = e.inCotree = 0;
        uint32_t root = 0;
        if (attempt > 0) {
            uint32_t first = nv;
            for (uint32_t v = 0; v < nv && first == nv; ++v)
                if (!flagged[v]) first = v;
            // A different root gives a different tree and so other candidate loops. With first = 5
            // and nv = 100, attempt 1 starts at (5 + 131) % 100 = 36.
            root = first == nv ? 0 : uint32_t((uint64_t(first) + 131ull * uint64_t(attempt)) % nv);
        }
        // Breadth-first tree over the vertices: depth -1 means not reached, and paths to the root
        // use the fewest edges, which keeps the loops short.
        std::vector<int64_t> parent(nv, -1), depth(nv, -1);
        depth[root] = 0;
        std::deque<uint32_t> q{root};
        while (!q.empty()) {
            const uint32_t v = q.front();
            q.pop_front();
            for (uint32_t k = vOff[v]; k < vOff[v + 1]; ++k) {
                const auto [w, ei] = vAdj[k];
                if (cut[ei] || depth[w] >= 0) continue;
                depth[w] = depth[v] + 1;
                parent[w] = v;
                edges[ei].inTree = 1;
                q.push_back(w);
            }
        }
        // Dual tree from the outside node nf.
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> dAdj(size_t(nf) + 1);
        for (uint32_t k = 0; k < E; ++k) {
            if (edges[k].inTree || cut[k]) continue;
            // All boundary edges lead to one extra node, nf, as if a single outside face closed
            // the island.
            const uint32_t f0 = edges[k].face0, f1 = edges[k].face1 >= 0 ? uint32_t(edges[k].face1) : nf;
            dAdj[f0].push_back({f1, k});
            dAdj[f1].push_back({f0, k});
        }
        std::vector<uint8_t> dSeen(size_t(nf) + 1, 0);
        dSeen[nf] = 1;
        std::deque<uint32_t> dq{nf};
        while (!dq.empty()) {
            const uint32_t t = dq.front();
            dq.pop_front();
            for (const auto& [o, k] : dAdj[t])
                if (!dSeen[o]) {
                    dSeen[o] = 1;
                    // Marks the edge through which the dual tree first reaches a triangle. Only
                    // edges outside the vertex tree are in dAdj, so no edge gets both flags.
                    edges[k].inCotree = 1;
                    dq.push_back(o);
                }
        }
        // Candidate loops closed by the edges in neither tree.
        std::vector<std::vector<uint32_t>> cands;
        for (uint32_t k = 0; k < E; ++k) {
            const LocEdge& e = edges[k];
            // On a connected island with one boundary and no cut yet, 2g edges belong to neither
            // tree; a torus with one hole leaves two. Endpoints the vertex tree did not reach have
            // no path to follow.
            if (cut[k] || e.inTree || e.inCotree || depth[e.a] < 0 || depth[e.b] < 0) continue;
            // Climbs from both ends of the edge to their common ancestor, first levelling the
            // depths. If 4 has ancestors 1, 0 and 6 has ancestors 2, 0, then up is 4, 1, 0 and
            // down is 6, 2 after the pop; the loop 4, 1, 0, 2, 6 is closed by the edge 6-4.
            std::vector<uint32_t> up{e.a}, down{e.b};
            uint32_t x = e.a, y = e.b;
            while (depth[x] > depth[y]) up.push_back(x = uint32_t(parent[x]));
            while (depth[y] > depth[x]) down.push_back(y = uint32_t(parent[y]));
            while (x != y) {
                up.push_back(x = uint32_t(parent[x]));
                down.push_back(y = uint32_t(parent[y]));
            }
            down.pop_back();  // the meeting vertex is in `up`
            std::vector<uint32_t> loop = up;
            loop.insert(loop.end(), down.rbegin(), down.rend());
            bool ok = loop.size() >= 3;
            for (size_t i = 0; ok && i < loop.size(); ++i) {
                // One flagged vertex or one edge inside a polygon rules out the whole loop, since
                // a partial cut would not open the handle.
                if (flagged[loop[i]]) ok = false;
                const auto it = edgeOf.find(Key(loop[i], loop[(i + 1) % loop.size()]));
                if (it == edgeOf.end() || cut[it->second] || noCut[it->second]) ok = false;
            }
            if (ok) cands.push_back(std::move(loop));
        }
        // Loops of equal length keep their edge order, so the choice is repeatable.
        std::stable_sort(cands.begin(), cands.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
        for (const std::vector<uint32_t>& loop : cands) {
            if (res.loops.size() >= genus) break;
            bool ok = true;
            // Checked again because a loop accepted earlier in this list may have flagged a shared
            // vertex.
            for (uint32_t v : loop) ok = ok && !flagged[v];
            if (!ok) continue;
            std::vector<uint8_t> trial = cut;
            for (size_t i = 0; i < loop.size(); ++i) trial[edgeOf[Key(loop[i], loop[(i + 1) % loop.size()])]] = 1;
            // A loop that separates the triangles would split the island in two instead of opening
            // a handle. The test runs on a copy, so a rejected loop leaves `cut` unchanged.
            if (!connectedWithout(trial)) continue;
            cut = std::move(trial);
            for (uint32_t v : loop) flagged[v] = 1;
            res.loops.push_back(loop);
        }
    }
    if (res.loops.empty()) return res;

    // 3. Cut: duplicate each loop's vertices and move one side to the copies.
    std::vector<std::vector<uint32_t>> vTris(nv);
    for (uint32_t t = 0; t < nf; ++t)
        for (uint32_t c : {i0[t], i1[t], i2[t]}) vTris[c].push_back(t);
    std::vector<uint8_t> cutKey(E, 0);
    for (const auto& loop : res.loops)
        for (size_t i = 0; i < loop.size(); ++i) cutKey[edgeOf[Key(loop[i], loop[(i + 1) % loop.size()])]] = 1;
    // Keys use the original vertex numbers. A corner already replaced by a copy has no key and
    // reads as uncut, which holds because an edge between two different loops is never cut.
    auto isCutEdge = [&](uint32_t a, uint32_t b) {
        const auto it = edgeOf.find(Key(a, b));
        return it != edgeOf.end() && cutKey[it->second];
    };
    // 0 is undecided, 1 has the loop edge in loop direction and stays, 2 has it reversed and
    // moves. This relies on the triangles being wound consistently.
    std::vector<uint8_t> side(nf, 0);
    uint32_t m = nv;
    for (const auto& loop : res.loops) {
        const size_t n = loop.size();
        std::unordered_map<uint32_t, uint32_t> copy;
        for (size_t k = 0; k < n; ++k) {
            // Copy k of this loop gets number m + k, and copyOf grows in step, so its position
            // always equals the copy's number minus nv.
            copy.emplace(loop[k], m + uint32_t(k));
            res.copyOf.push_back(loop[k]);
        }
        for (size_t k = 0; k < n; ++k) {
            const uint32_t p = loop[k], qv = loop[(k + 1) % n];
            for (uint32_t t : vTris[p]) {
                const uint32_t c[3] = {i0[t], i1[t], i2[t]};
                for (int e = 0; e < 3; ++e) {
                    if (c[e] == p && c[(e + 1) % 3] == qv) side[t] = 1;
                    if (c[e] == qv && c[(e + 1) % 3] == p) side[t] = 2;
                }
            }
        }
        // Triangles that touch the loop at p without a loop edge take their side from a neighbour
        // across an uncut edge at p. Without this they would keep the old vertex while that
        // neighbour moved, tearing the fan. Cut edges stop the spread, and it ends because each
        // change labels one more triangle.
        for (uint32_t p : loop) {
            for (bool changed = true; changed;) {
                changed = false;
                for (uint32_t t : vTris[p]) {
                    if (!side[t]) continue;
                    for (uint32_t r : {i0[t], i1[t], i2[t]}) {
                        if (r == p || isCutEdge(p, r)) continue;
                        for (uint32_t o : vTris[p]) {
                            if (side[o] || (i0[o] != r && i1[o] != r && i2[o] != r)) continue;
                            side[o] = side[t];
                            changed = true;
                        }
                    }
                }
            }
        }
        std::vector<uint32_t> moved;
        for (uint32_t p : loop)
            for (uint32_t t : vTris[p])
                if (side[t] == 2) moved.push_back(t);
        std::sort(moved.begin(), moved.end());
        // A triangle with two corners on the loop was listed once for each.
        moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
        for (uint32_t t : moved)
            for (std::vector<uint32_t>* corner : {&i0, &i1, &i2}) {
                // All corners on the loop are replaced together: for the loop 4, 7, 9 and m = 20,
                // corner 7 becomes 21.
                const auto it = copy.find((*corner)[t]);
                if (it != copy.end()) (*corner)[t] = it->second;
            }
        res.movedTriangles.insert(res.movedTriangles.end(), moved.begin(), moved.end());
        // Cleared while vTris still lists the moved triangles under their old corners, so the next
        // loop starts without labels.
        for (uint32_t p : loop)
            for (uint32_t t : vTris[p]) side[t] = 0;
        // The moved triangles are found through their new corners from now on.
        vTris.resize(size_t(m) + n);
        for (uint32_t t : moved)
            for (uint32_t c : {i0[t], i1[t], i2[t]})
                if (c >= m) vTris[c].push_back(t);
        for (uint32_t p : loop)
            vTris[p].erase(std::remove_if(vTris[p].begin(), vTris[p].end(),
                                          [&](uint32_t t) { return i0[t] != p && i1[t] != p && i2[t] != p; }),
                           vTris[p].end());
        for (size_t k = 0; k < n; ++k) {
            // The two sides run in opposite directions, each following the winding of the
            // triangles left on it. For the loop 4, 7, 9 and m = 20 the first pair is (4, 7) and
            // (21, 20).
            boundaryEdges.push_back({loop[k], loop[(k + 1) % n]});
            boundaryEdges.push_back({m + uint32_t((k + 1) % n), m + uint32_t(k)});
        }
        m += uint32_t(n);
    }
    res.vertexCount = m;
    return res;
}
