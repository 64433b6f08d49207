/*
 * Splits target polygons into UV islands and chains their borders into cycles.
 * BuildValidatedMeshPolys maps loops to polygons; BuildRectifyTopology uses that layout to merge
 * corners into wedges, pair the directed sides between them, join polygons across interior pairs
 * and keep the other sides as boundary. ExtractBoundaryCyclesFromDirEdges takes such sides in
 * island-local numbering, whereas boundaryEdges stores indices into the shared wedge list, so a
 * caller has to translate them through the island's wedges list first.
 */
#include "core/mesh/poly_first_loops.h"
#include "core/solvers/rectify/rectify_topology.h"

#include <cmath>
#include <deque>
#include <limits>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv::rectify {

namespace {

// A comparison with NaN is false, so NaN becomes 0 just as the infinities do.
inline double FiniteOr0(double x) { return std::fabs(x) <= std::numeric_limits<double>::max() ? x : 0.0; }
inline float FiniteOr0f(float x) { return std::fabs(x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

// Gives both directions of a pair the same key: (5, 3) and (3, 5) both become 3 in the high half
// and 5 in the low half. It serves mesh vertex pairs and wedge pairs alike, so the two kinds must
// stay in separate containers.
inline uint64_t PairKey(uint32_t a, uint32_t b) {
    const uint64_t lo = a < b ? a : b;
    const uint64_t hi = a < b ? b : a;
    return (lo << 32) | hi;
}

// One step above 1e-6 in single precision: two corners whose UVs are exactly
// 0.001 apart along one axis still merge despite the rounding of 0.001^2.
const float kMergeDist2 = std::nextafter(1e-6f, 1.0f);

}  // namespace

ValidatedMeshPolys BuildValidatedMeshPolys(const SharedMesh& mesh) {
    ValidatedMeshPolys out;
    const uint32_t P = mesh.P;
    const uint32_t L = mesh.L;
    out.firstLoop.assign(P, 0);
    out.cornerCount.assign(P, 0);
    out.loopPoly.assign(L, -1);
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> firstLoops = vesk_uv::PolyFirstLoops(mesh, scratch);
    for (uint32_t p = 0; p < P && p < sizes.size(); ++p) {
        const int32_t size = sizes[p];
        if (size <= 0) continue;
        const uint64_t offset = firstLoops[p];
        // Stops at the first polygon that runs past the loop table; it and those after it keep a
        // corner count of 0. With L = 10 and three quads starting at 0, 4 and 8, the third would
        // end at 12, so loops 8 and 9 keep -1.
        if (offset + static_cast<uint64_t>(size) > L) break;
        out.firstLoop[p] = static_cast<int32_t>(offset);
        out.cornerCount[p] = static_cast<uint32_t>(size);
        for (int32_t k = 0; k < size; ++k) out.loopPoly[offset + k] = static_cast<int32_t>(p);
    }
    out.valid = true;
    return out;
}

// A vertex beyond the position table yields the origin, and a non-finite coordinate becomes 0
// without affecting the other two.
Vec3d GetVert3D(const SharedMesh& mesh, uint32_t vertex) {
    const std::vector<float>& pos = *mesh.positions;
    const uint64_t base = 3ull * vertex;
    if (base + 2 >= pos.size()) return {0.0, 0.0, 0.0};
    return {FiniteOr0(pos[base]), FiniteOr0(pos[base + 1]), FiniteOr0(pos[base + 2])};
}

// Targets must hold no duplicates: a polygon listed twice would enter its sides twice, and a side
// shared with a neighbour would then count 3 and turn into boundary. Target order decides the
// wedge, side and island numbering. On an early return, out holds just the steps done so far.
TopologyStatus BuildRectifyTopology(const SharedMesh& mesh, const ValidatedMeshPolys& layout,
                                    const std::vector<uint32_t>& targets, RectifyTopology& out) {
    out = RectifyTopology{};
    const size_t T = targets.size();
    const uint32_t V = mesh.V;
    const uint32_t E = mesh.E;
    const std::vector<int32_t>& edges = *mesh.edges;
    const std::vector<int32_t>& loopVerts = *mesh.loop_verts;

    // 1. Seam edges as undirected vertex pairs.
    if (edges.size() >= 2ull * E) {
        const uint64_t count = std::min<uint64_t>(mesh.seams.size(), E);
        for (uint64_t e = 0; e < count; ++e) {
            if (mesh.seams[e] == 0) continue;
            const int32_t a = edges[2 * e];
            const int32_t b = edges[2 * e + 1];
            if (a < 0 || b < 0) continue;
            if (static_cast<uint32_t>(std::max(a, b)) >= V) continue;
            // Keyed by mesh vertices rather than wedges, since step 4 looks seams up through the
            // vertex of each wedge.
            out.seamEdges.insert(PairKey(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
        }
    }

    // 2. Wedges: corners of one vertex whose UVs agree share a wedge.
    out.wedges.reserve(4 * T);
    out.loopWedge.assign(mesh.L, kNone);
    out.vertexWedges.reserve(2 * T);
    for (uint32_t p : targets) {
        if (p >= layout.cornerCount.size()) continue;
        const uint32_t n = layout.cornerCount[p];
        const uint32_t first = static_cast<uint32_t>(layout.firstLoop[p]);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t l = first + k;
            if (l >= loopVerts.size()) continue;
            const int32_t vert = loopVerts[l];
            if (vert < 0 || static_cast<uint32_t>(vert) >= V) continue;
            float u = 0.0f, v = 0.0f;
            if (2ull * l + 1 < mesh.uvs.size()) {
                u = FiniteOr0f(mesh.uvs[2ull * l]);
                v = FiniteOr0f(mesh.uvs[2ull * l + 1]);
            }
            const uint8_t pinned = (l < mesh.pins.size() && mesh.pins[l] != 0) ? 1 : 0;
            std::vector<uint32_t>& list = out.vertexWedges[static_cast<uint32_t>(vert)];
            uint32_t taken = kNone;
            for (uint32_t w : list) {
                TopoWedge& tw = out.wedges[w];
                const float du = tw.u - u;
                const float dv = tw.v - v;
                // The first wedge close enough to its running mean wins, so the result depends on
                // corner order. For corners at u = 0, 0.0008 and 0.0016 with equal v, the second
                // joins the first and moves the mean to 0.0004; the third is then 0.0012 away and
                // opens a new wedge.
                if (du * du + dv * dv <= kMergeDist2) {
                    const float cnt = static_cast<float>(tw.loops.size());
                    tw.u = (cnt * tw.u + u) / (cnt + 1.0f);
                    tw.v = (cnt * tw.v + v) / (cnt + 1.0f);
                    // One pinned corner pins the whole wedge, because its corners share a single
                    // position from here on.
                    if (pinned) tw.pinned = 1;
                    tw.loops.push_back(l);
                    taken = w;
                    break;
                }
            }
            if (taken == kNone) {
                taken = static_cast<uint32_t>(out.wedges.size());
                TopoWedge tw;
                tw.vertex = static_cast<uint32_t>(vert);
                tw.u = u;
                tw.v = v;
                tw.pinned = pinned;
                tw.loops.push_back(l);
                out.wedges.push_back(std::move(tw));
                list.push_back(taken);
            }
            out.loopWedge[l] = taken;
        }
    }
    // Counts the wedges of all targets together, not per island; a lone triangle ends here.
    if (out.wedges.size() <= 3) return TopologyStatus::TooFewWedges;

    // 3. Directed sides in polygon winding order.
    out.sides.reserve(4 * T);
    out.undirectedSides.reserve(3 * T);
    for (uint32_t p : targets) {
        if (p >= layout.cornerCount.size()) continue;
        const uint32_t n = layout.cornerCount[p];
        const uint32_t first = static_cast<uint32_t>(layout.firstLoop[p]);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t l = first + k;
            const uint32_t lNext = first + (k + 1) % n;
            const uint32_t from = l < out.loopWedge.size() ? out.loopWedge[l] : kNone;
            const uint32_t to = lNext < out.loopWedge.size() ? out.loopWedge[lNext] : kNone;
            // Corners that got no wedge contribute no side. Two successive corners share a wedge
            // only when the polygon repeats a vertex, and such a side has no length.
            if (from == kNone || to == kNone || from == to) continue;
            const uint32_t s = static_cast<uint32_t>(out.sides.size());
            out.sides.push_back({p, l, from, to});
            RectifyTopology::SidesOfPair& pair = out.undirectedSides[PairKey(from, to)];
            if (pair.count == 0) {
                pair.first = s;
            } else if (pair.count == 1) {
                pair.second = s;
            }
            // Counts on past the two recorded sides, so that step 4 can tell an edge shared by
            // three or more sides from a proper pair.
            ++pair.count;
        }
    }
    out.sideBoundary.assign(out.sides.size(), 1);

    // 4. Interior pairs. Walked in side order (not hash order) so that the
    // adjacency lists, and with them the island order, are deterministic.
    out.polyAdjacency.reserve(T);
    for (uint32_t s = 0; s < out.sides.size(); ++s) {
        const TopoDirSide& s0 = out.sides[s];
        const RectifyTopology::SidesOfPair& pair = out.undirectedSides[PairKey(s0.fromWedge, s0.toWedge)];
        // Each pair is handled once, from its first side. Sides with no partner, or with more than
        // one, keep their boundary mark.
        if (pair.count != 2 || pair.first != s) continue;
        const TopoDirSide& s1 = out.sides[pair.second];
        // Neighbours with consistent winding run along the shared edge in opposite directions,
        // such as 3 to 7 and 7 to 3. Two sides that both run 3 to 7 stay boundary, which separates
        // polygons of opposite winding there.
        if (!(s0.fromWedge == s1.toWedge && s0.toWedge == s1.fromWedge)) continue;
        const uint32_t va = out.wedges[s0.fromWedge].vertex;
        const uint32_t vb = out.wedges[s0.toWedge].vertex;
        if (out.seamEdges.count(PairKey(va, vb)) != 0) continue;
        if (s0.poly == s1.poly) continue;
        out.sideBoundary[s] = 0;
        out.sideBoundary[pair.second] = 0;
        out.polyAdjacency[s0.poly].push_back(s1.poly);
        out.polyAdjacency[s1.poly].push_back(s0.poly);
    }

    // 5. Islands by breadth-first search in target order.
    out.polyIsland.reserve(T);
    for (uint32_t seed : targets) {
        if (out.polyIsland.count(seed) != 0) continue;
        const uint32_t island = static_cast<uint32_t>(out.islands.size());
        out.islands.emplace_back();
        TopoIsland& ti = out.islands.back();
        std::deque<uint32_t> queue;
        queue.push_back(seed);
        out.polyIsland[seed] = island;
        while (!queue.empty()) {
            const uint32_t p = queue.front();
            queue.pop_front();
            ti.polys.push_back(p);
            auto it = out.polyAdjacency.find(p);
            if (it == out.polyAdjacency.end()) continue;
            for (uint32_t q : it->second) {
                if (out.polyIsland.count(q) != 0) continue;
                // Marked when queued rather than when visited, so a polygon reachable from several
                // neighbours enters the queue once.
                out.polyIsland[q] = island;
                queue.push_back(q);
            }
        }
    }
    if (out.islands.empty()) return TopologyStatus::NoIsland;

    // 6. Boundary sides per island.
    for (uint32_t s = 0; s < out.sides.size(); ++s) {
        if (!out.sideBoundary[s]) continue;
        const TopoDirSide& side = out.sides[s];
        // Each side keeps its winding direction, which the cycle walk relies on to follow the
        // border from one side to the next.
        out.islands[out.polyIsland[side.poly]].boundaryEdges.emplace_back(side.fromWedge, side.toWedge);
    }

    // 7. Island-local wedge numbering in order of first use.
    std::vector<uint32_t> local(out.wedges.size(), kNone);
    for (TopoIsland& ti : out.islands) {
        for (uint32_t p : ti.polys) {
            const uint32_t n = layout.cornerCount[p];
            const uint32_t first = static_cast<uint32_t>(layout.firstLoop[p]);
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t w = out.loopWedge[first + k];
                if (w == kNone || local[w] != kNone) continue;
                local[w] = static_cast<uint32_t>(ti.wedges.size());
                ti.wedges.push_back(w);
            }
        }
        // Resets only the entries this island used, so the scratch array serves every island
        // without a full clear. The reset is needed because islands that touch at a corner or
        // along a seam can share a wedge, which must get its own local number in each.
        for (uint32_t w : ti.wedges) local[w] = kNone;
    }
    return TopologyStatus::Ok;
}

// Follows unused sides from wedge to wedge and cuts off a cycle whenever the path meets itself.
// Each cycle lists its wedges once, without repeating the first at the end. Chains that never
// close are dropped.
void ExtractBoundaryCyclesFromDirEdges(uint32_t n, const std::vector<TopoWedge>& wedges,
                                       const std::vector<uint32_t>& islandWedges,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& edges,
                                       std::vector<std::vector<uint32_t>>& out) {
    out.clear();
    if (n <= 2 || edges.empty()) return;

    auto uvOf = [&](uint32_t local, double& u, double& v) {
        u = 0.0;
        v = 0.0;
        if (local >= islandWedges.size()) return;
        const uint32_t w = islandWedges[local];
        if (w >= wedges.size()) return;
        u = FiniteOr0(static_cast<double>(wedges[w].u));
        v = FiniteOr0(static_cast<double>(wedges[w].v));
    };

    const size_t m = edges.size();
    std::vector<std::vector<uint32_t>> outgoing(n);
    std::vector<uint8_t> considered(m, 0);
    for (size_t e = 0; e < m; ++e) {
        const auto [from, to] = edges[e];
        // Sides that start and end on one wedge, or that name a wedge outside the island, take no
        // part in the walk.
        if (from == to || from >= n || to >= n) continue;
        considered[e] = 1;
        outgoing[from].push_back(static_cast<uint32_t>(e));
    }

    std::vector<uint8_t> used(m, 0);
    // Position of a wedge on the current path, or -1 when it is not on it. All entries have to be
    // -1 again before the next start, or a stale position would close a false cycle.
    std::vector<int32_t> pathPos(n, -1);
    std::vector<uint32_t> pathWedges;
    std::vector<uint32_t> pathEdges;
    for (size_t start = 0; start < m; ++start) {
        if (!considered[start] || used[start]) continue;
        pathWedges.clear();
        pathEdges.clear();
        uint32_t cur = static_cast<uint32_t>(start);
        // Each step consumes an unused side, so the walk ends within m steps; the limit is only a
        // backstop.
        for (size_t step = 0; step < m + 3; ++step) {
            const auto [from, to] = edges[cur];
            used[cur] = 1;
            pathPos[from] = static_cast<int32_t>(pathWedges.size());
            pathWedges.push_back(from);
            pathEdges.push_back(cur);
            // The path has come back to one of its own wedges. For sides 0-1, 1-2, 2-3 and 3-1 the
            // path is 0, 1, 2, 3 and t is 1, so the cycle 1, 2, 3 is cut off and the walk goes on
            // from wedge 1 with only 0 left on the path.
            if (pathPos[to] >= 0) {
                const size_t t = static_cast<size_t>(pathPos[to]);
                // A loop of two wedges, out and straight back, encloses nothing and is discarded,
                // though its sides stay used.
                if (pathWedges.size() - t > 2) {
                    out.emplace_back(pathWedges.begin() + static_cast<std::ptrdiff_t>(t), pathWedges.end());
                }
                // Has to run before the resize, which drops the wedges whose positions are being
                // cleared.
                for (size_t i = t; i < pathWedges.size(); ++i) pathPos[pathWedges[i]] = -1;
                pathWedges.resize(t);
                pathEdges.resize(t);
                if (pathWedges.empty()) break;
            }
            const std::vector<uint32_t>& outs = outgoing[to];
            if (outs.empty()) break;
            uint32_t next = kNone;
            if (outs.size() == 1) {
                if (used[outs[0]]) break;
                next = outs[0];
            } else {
                double fu, fv, tu, tv;
                uvOf(from, fu, fv);
                uvOf(to, tu, tv);
                const double inU = tu - fu, inV = tv - fv;
                double best = 1e30;
                for (uint32_t cand : outs) {
                    if (used[cand]) continue;
                    double eu, ev;
                    uvOf(edges[cand].second, eu, ev);
                    const double outU = eu - tu, outV = ev - tv;
                    // Signed turn from the incoming to the outgoing direction, positive towards +v
                    // when arriving along +u. The smallest wins: arriving along (1, 0), an exit
                    // along (0, -1) gives -pi/2 and beats one along (0, 1) with +pi/2. This
                    // decides how borders that touch at one wedge are separated into cycles.
                    const double angle = std::atan2(inU * outV - inV * outU, inU * outU + inV * outV);
                    if (angle < best) {
                        best = angle;
                        next = cand;
                    }
                }
                if (next == kNone) break;
            }
            cur = next;
        }
        // Clears what an unclosed chain left behind, so the next start begins with an empty path.
        for (uint32_t w : pathWedges) pathPos[w] = -1;
    }
}

}  // namespace vesk_uv::rectify
