// Clean-up of the legacy seamer's first seam set: dangling ends pruned back
// to a junction, closed loops between two curved islands dissolved, and the
// islands that cannot be flattened (closed, dome-shaped, tube-shaped) cut.

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "core/mesh/indexed_csr.h"
#include "core/mesh/shared_mesh.h"
#include "core/seams/legacy/legacy_search.h"
#include "core/seams/legacy/legacy_seamer.h"
#include "core/selection/selection_state.h"

namespace legacy_seamer {

namespace {

// Edits the per-edge seam flags of a shared run state in place. The vertex tables come first,
// because pruning, straight walks and boundary labelling all step through the rows of edges at
// each vertex. Two later stages flood the active polygons into islands bounded by seams and
// borders, and judge each island largely by how far its normals cancel out. The dissolve stage
// clears flags, and the cut stage floods again before setting new ones, so it sees merged islands.
// Keep flags on vertices tie the stages together: pruning stops at them and cuts add more.
constexpr float kTwoPi = 6.2831855f;

}  // namespace

// Fills the rows, border flags, angle sums and keep flags that the later stages read. It resets
// vertexKeep, so calling it after CutIslands would lose the flags set on the ends of cuts.
void BuildVertexTables(LegacyRun& r) {
    const uint32_t V = r.V, E = r.E, P = r.P;
    const std::vector<int32_t>& ev = *r.mesh.edges;
    // Each edge yields two items, one per end: edge 5 gives items 10 and 11, filed under ev[10]
    // and ev[11]. V, one past the last vertex, marks an edge that has no polygon or has a bad
    // vertex index.
    auto endpoint = [&](uint64_t item) -> uint32_t {
        const uint32_t e = uint32_t(item >> 1);
        if (r.edgePolyA[e] == kNone) return V;
        const int32_t a = ev[2ull * e], b = ev[2ull * e + 1];
        if (a < 0 || b < 0 || uint32_t(a) >= V || uint32_t(b) >= V) return V;
        return uint32_t((item & 1) ? b : a);
    };
    // The entry stores the opposite end, so item 10, filed under ev[10], carries ev[11] as its
    // neighbour together with edge 5.
    auto payload = [&](uint64_t item) {
        const uint32_t e = uint32_t(item >> 1);
        return VertexEdge{uint32_t((item & 1) ? ev[2ull * e] : ev[2ull * e + 1]), e};
    };
    vesk_uv::BuildIndexedCSRBuckets<VertexEdge>(2ull * E, V, endpoint, payload, r.vertexEdgeOffsets, r.vertexEdges);

    r.vertexOnBorder.assign(V, 0);
    for (uint32_t e = 0; e < E; ++e) {
        if (!r.edgeBorder[e]) continue;
        for (int side = 0; side < 2; ++side) {
            const int32_t v = ev[2ull * e + side];
            if (v >= 0 && uint32_t(v) < V) r.vertexOnBorder[v] = 1;
        }
    }

    r.vertexAngleSum.assign(V, 0.0f);
    const std::vector<int32_t>& lv = *r.mesh.loop_verts;
    std::vector<uint32_t> corners;
    for (uint32_t p = 0; p < P; ++p) {
        if (!r.polyActive[p]) continue;
        uint32_t f = 0, end = 0;
        if (!r.PolyLoops(p, f, end)) continue;
        corners.clear();
        // A negative index becomes V, so the range test below catches it along with indices that
        // are too large. That corner and the two beside it are skipped, while the polygon's other
        // corners still count.
        for (uint32_t k = f; k < end; ++k) corners.push_back(lv[k] >= 0 ? uint32_t(lv[k]) : V);
        const size_t n = corners.size();
        if (n < 3) continue;
        for (size_t j = 0; j < n; ++j) {
            const uint32_t v = corners[j], prev = corners[(j + n - 1) % n], next = corners[(j + 1) % n];
            if (v >= V || prev >= V || next >= V) continue;
            const Vec3f pv = r.Pos(v);
            // Rounding can push the dot product of two unit vectors slightly past 1, where acos
            // returns NaN and would spoil the whole sum for this vertex.
            const float c = std::clamp(Dot(Normalize(r.Pos(prev) - pv), Normalize(r.Pos(next) - pv)), -1.0f, 1.0f);
            r.vertexAngleSum[v] += std::acos(c);
        }
    }
    // Marks sharp points off the border where a seam may end without being pruned. Corners on a
    // flat surface add up to a full turn; a cube corner has three right angles, 4.71, which is
    // 1.57 short and so kept. Saddles with too much angle qualify as well. The 0.1 floor excludes
    // vertices that no active polygon touches, whose sum is 0.
    r.vertexKeep.assign(V, 0);
    for (uint32_t v = 0; v < V; ++v)
        if (!r.vertexOnBorder[v] && r.vertexAngleSum[v] > 0.1f && std::fabs(kTwoPi - r.vertexAngleSum[v]) > 0.75f)
            r.vertexKeep[v] = 1;
}

namespace {

struct Island {
    std::vector<uint32_t> polys;
    std::vector<uint32_t> boundary;  // border or seam sides, once per polygon side
    double area = 0;
    // Length of the area-weighted normal sum divided by the area. With unit normals a flat island
    // gives 1, two equal faces at a right angle give about 0.71, and an open cylinder gives about
    // 0 because opposite sides cancel.
    float flatness = 0;
};

// Islands of the active polygons over the current seam set, flooded first
// in, first out from the lowest unvisited polygon.
std::vector<Island> FloodIslands(const LegacyRun& r, std::vector<uint32_t>& polyIsland, bool collectBoundary) {
    const uint32_t P = r.P;
    polyIsland.assign(P, kNone);
    std::vector<Island> islands;
    std::deque<uint32_t> fifo;
    for (uint32_t p0 = 0; p0 < P; ++p0) {
        if (!r.polyActive[p0] || polyIsland[p0] != kNone) continue;
        const uint32_t id = uint32_t(islands.size());
        islands.emplace_back();
        // This reference stays valid because the vector does not grow again until the next start
        // polygon.
        Island& isl = islands.back();
        polyIsland[p0] = id;
        fifo.assign(1, p0);
        Vec3f nsum{};
        while (!fifo.empty()) {
            const uint32_t q = fifo.front();
            fifo.pop_front();
            isl.polys.push_back(q);
            isl.area += r.polyArea[q];
            nsum += r.polySmoothNormal[q] * r.polyArea[q];
            uint32_t f = 0, end = 0;
            if (!r.PolyLoops(q, f, end)) continue;
            for (uint32_t k = f; k < end; ++k) {
                const uint32_t e = r.LoopEdge(k);
                if (e == kNone) continue;
                // Seams and borders stop the flood. A seam with this island on both sides, such as
                // a slit, is met from each side and so enters the boundary list twice.
                if (r.edgeBorder[e] || r.edgeSeam[e]) {
                    if (collectBoundary) isl.boundary.push_back(e);
                    continue;
                }
                const uint32_t n = r.OtherPoly(e, q);
                if (n == kNone || n >= P || polyIsland[n] != kNone) continue;
                // Marked when queued rather than when popped, so a polygon reachable from several
                // neighbours enters the queue once and its area is counted once.
                polyIsland[n] = id;
                fifo.push_back(n);
            }
        }
        // The floor avoids dividing by zero; an island with no area ends up with flatness 0 and is
        // treated as strongly curved.
        const double a = isl.area > 1e-9 ? isl.area : 1e-9;
        isl.flatness = float(Length(nsum) / a);
    }
    return islands;
}

// Groups the seam edges by the two islands they separate, then clears a group only if it passes
// every test below. Flatness and polygon counts come from the flood at the start and are not
// updated as groups are cleared.
void DissolveLoops(LegacyRun& r) {
    std::vector<uint32_t> polyIsland;
    const std::vector<Island> islands = FloodIslands(r, polyIsland, false);
    if (islands.size() <= 1) return;
    struct PairRecord {
        std::vector<uint32_t> edges;
        float minDot = 1.0f;
        bool preserved = false;
    };
    // Ordered by pair key: each pair is decided on its own data alone.
    std::map<uint64_t, PairRecord> pairs;
    for (uint32_t e = 0; e < r.E; ++e) {
        if (!r.edgeSeam[e] || r.edgeBorder[e]) continue;
        const uint32_t A = r.edgePolyA[e], B = r.edgePolyB[e];
        if (A == kNone || B == kNone) continue;
        uint32_t ia = polyIsland[A], ib = polyIsland[B];
        // The same island on both sides means the seam does not separate anything, so it cannot
        // belong to a dividing loop.
        if (ia == ib) continue;
        // Sorting the ids gives both directions one key: an edge between islands 7 and 2 lands in
        // the same record as one between 2 and 7.
        if (ia > ib) std::swap(ia, ib);
        PairRecord& pr = pairs[(uint64_t(ia) << 32) | ib];
        pr.edges.push_back(e);
        pr.minDot = std::min(pr.minDot, Dot(r.polyNormal[A], r.polyNormal[B]));
        // A single preserved mesh seam protects the whole group, since removing only the other
        // edges would leave an open piece of the loop.
        if (r.cfg.preserveSeams && r.IsMeshSeam(e)) pr.preserved = true;
    }
    const std::vector<int32_t>& ev = *r.mesh.edges;
    std::map<int32_t, uint32_t> uses;
    for (const auto& [key, pr] : pairs) {
        const Island& a = islands[key >> 32];
        const Island& b = islands[key & 0xFFFFFFFFu];
        if (pr.preserved || pr.edges.size() < 3) continue;
        if (!(a.flatness < 0.42f && b.flatness < 0.42f && a.polys.size() >= 3 && b.polys.size() >= 3)) continue;
        // The sharpest edge decides for the group. With unit normals, 0.2 corresponds to a bend of
        // about 78 degrees, so one right-angled edge, with a dot product of 0, is enough to keep
        // the loop.
        if (!(pr.minDot >= 0.2f)) continue;
        uses.clear();
        for (uint32_t e : pr.edges) {
            ++uses[ev[2ull * e]];
            ++uses[ev[2ull * e + 1]];
        }
        // A group is closed when each vertex is used by exactly two of its edges. Four edges in a
        // ring give four counts of 2, while an open chain of four leaves a count of 1 at both
        // ends. Several separate rings between the same islands also pass.
        bool closed = true;
        for (const auto& [v, n] : uses) closed = closed && n == 2;
        if (!closed) continue;
        for (uint32_t e : pr.edges) r.edgeSeam[e] = 0;
    }
}

// Handles each island by its boundary: none gets a slit or ring, one loop may get a dome cut, and
// several loops are joined together. The island list is taken once, so cuts made along the way do
// not create new entries in it.
void CutIslands(LegacyRun& r) {
    const uint32_t V = r.V;
    const std::vector<int32_t>& ev = *r.mesh.edges;
    const std::vector<int32_t>& lv = *r.mesh.loop_verts;
    std::vector<uint32_t> polyIsland;
    const std::vector<Island> islands = FloodIslands(r, polyIsland, true);

    // Marks hold the number of the island, walk or path that last wrote them, so moving on to the
    // next one needs no clearing. Real numbers start at 1, which leaves the initial 0 meaning
    // unmarked.
    std::vector<uint32_t> vertStamp(V, 0), boundStamp(V, 0), walkStamp(V, 0), pathStamp(V, 0);
    std::vector<uint32_t> label(V, kNone);
    uint32_t walkCounter = 0, pathCounter = 0;
    VertexSearch search(V);
    std::vector<uint32_t> verts, bverts, pathEdges, pathVerts;

    auto isSeamOrBorder = [&](uint32_t e) { return r.edgeBorder[e] || r.edgeSeam[e]; };
    auto addPath = [&](const std::vector<uint32_t>& edges) {
        for (uint32_t e : edges) r.edgeSeam[e] = 1;
    };

    for (uint32_t id = 0; id < islands.size(); ++id) {
        const Island& isl = islands[id];
        if (isl.polys.size() < 4) continue;
        const uint32_t stamp = id + 1;
        const float F = isl.flatness;
        auto inIsland = [&](uint32_t v) { return vertStamp[v] == stamp; };
        auto polyIn = [&](uint32_t p) { return p != kNone && p < r.P && polyIsland[p] == id; };
        auto isBoundary = [&](uint32_t v) { return boundStamp[v] == stamp; };
        // A regular quad vertex: exactly four rows entries with a polygon here.
        auto regularQuad = [&](uint32_t c) {
            uint32_t n = 0;
            for (uint32_t k = r.vertexEdgeOffsets[c]; k < r.vertexEdgeOffsets[c + 1]; ++k) {
                const uint32_t e = r.vertexEdges[k].edge;
                if (polyIn(r.edgePolyA[e]) || polyIn(r.edgePolyB[e])) ++n;
            }
            return n == 4;
        };

        verts.clear();
        for (uint32_t p : isl.polys) {
            uint32_t f = 0, end = 0;
            if (!r.PolyLoops(p, f, end)) continue;
            for (uint32_t k = f; k < end; ++k) {
                const int32_t v = lv[k];
                if (v < 0 || uint32_t(v) >= V || vertStamp[v] == stamp) continue;
                vertStamp[v] = stamp;
                verts.push_back(uint32_t(v));
            }
        }
        // Steps inside the island over edges that are neither border nor seam.
        auto plainCost = [&](uint32_t, uint32_t n, uint32_t e) -> float {
            if (!inIsland(n) || isSeamOrBorder(e)) return -1.0f;
            return r.edgePathCost[e];
        };

        if (isl.boundary.empty()) {
            // Closed island: a slit, or a closed loop when it is sphere-like.
            if (verts.size() <= 3) continue;
            // The start is the vertex touching the strongest feature edge. Starting from -1 lets
            // the first vertex win even when all features are 0, and ties stay with the earlier
            // vertex.
            uint32_t s = kNone;
            float best = -1.0f;
            for (uint32_t v : verts) {
                float m = 0.0f;
                for (uint32_t k = r.vertexEdgeOffsets[v]; k < r.vertexEdgeOffsets[v + 1]; ++k)
                    m = std::max(m, r.edgeFeature[r.vertexEdges[k].edge]);
                if (m > best) {
                    best = m;
                    s = v;
                }
            }
            // The other end is the vertex farthest from s in a straight line, not along the
            // surface; the search then finds the route between them.
            uint32_t t = kNone;
            float far = -1.0f;
            for (uint32_t v : verts) {
                const float d = Length(r.Pos(v) - r.Pos(s));
                if (d > far) {
                    far = d;
                    t = v;
                }
            }
            if (s == t) continue;
            search.Begin();
            search.AddSource(s);
            const uint32_t hit = search.Run(r, plainCost, [&](uint32_t u) { return u == t; });
            if (hit != t) continue;
            search.PathTo(t, pathEdges, &pathVerts);
            addPath(pathEdges);
            // Both ends of a slit have a single seam edge, so a pruning pass would eat the slit
            // from its tips without these flags.
            r.vertexKeep[s] = 1;
            r.vertexKeep[t] = 1;
            r.result.diskCuts += 1;
            // When the normals cancel this strongly, a second route from t back to s closes the
            // slit into a ring. If no such route exists, the slit alone remains.
            if (F < 0.25f) {
                ++pathCounter;
                for (uint32_t v : pathVerts) pathStamp[v] = pathCounter;
                search.Begin();
                search.AddSource(t);
                auto back = [&](uint32_t, uint32_t n, uint32_t e) -> float {
                    if (!inIsland(n) || isSeamOrBorder(e)) return -1.0f;
                    // The way back must avoid the first path's vertices, or the two would touch
                    // and fail to form one simple ring. Only s is exempt, because it lies on that
                    // path and is also the goal.
                    if (n != s && pathStamp[n] == pathCounter) return -1.0f;
                    return r.edgePathCost[e];
                };
                if (search.Run(r, back, [&](uint32_t u) { return u == s; }) == s) {
                    search.PathTo(s, pathEdges, nullptr);
                    addPath(pathEdges);
                    r.result.diskCuts += 1;
                }
            }
            continue;
        }
        // Open islands this flat are left uncut. A hemisphere comes to about 0.5 and stays whole,
        // while an open cylinder near 0 goes on.
        if (F >= 0.42f) continue;

        // Boundary vertices, labelled by boundary loop.
        bverts.clear();
        for (uint32_t e : isl.boundary)
            for (int side = 0; side < 2; ++side) {
                const int32_t v = ev[2ull * e + side];
                if (v < 0 || uint32_t(v) >= V || boundStamp[v] == stamp) continue;
                boundStamp[v] = stamp;
                // Labels carry no island number, so a value left by an earlier island must be
                // cleared when the vertex is first claimed here.
                label[v] = kNone;
                bverts.push_back(uint32_t(v));
            }
        // Floods along seam and border edges between boundary vertices, numbering each connected
        // group from 0. An open cylinder gives groups 0 and 1; rings that touch or are linked by a
        // seam share one number.
        uint32_t loops = 0;
        {
            std::deque<uint32_t> fifo;
            for (uint32_t b : bverts) {
                if (label[b] != kNone) continue;
                label[b] = loops;
                fifo.assign(1, b);
                while (!fifo.empty()) {
                    const uint32_t u = fifo.front();
                    fifo.pop_front();
                    for (uint32_t k = r.vertexEdgeOffsets[u]; k < r.vertexEdgeOffsets[u + 1]; ++k) {
                        const VertexEdge& ve = r.vertexEdges[k];
                        if (!isSeamOrBorder(ve.edge) || !isBoundary(ve.neighbour) || label[ve.neighbour] != kNone)
                            continue;
                        label[ve.neighbour] = loops;
                        fifo.push_back(ve.neighbour);
                    }
                }
                ++loops;
            }
        }

        if (loops == 1) {
            // Dome: one seam from the rim to the farthest point.
            if (!(F < 0.35f && bverts.size() > 7)) continue;
            search.Begin();
            for (uint32_t b : bverts) search.AddSource(b);
            uint32_t far = kNone;
            // The goal test is false throughout, so the search is not cut short at a target and
            // reports its farthest vertex through the last argument.
            search.Run(r, plainCost, [](uint32_t) { return false; }, &far);
            if (far == kNone || far == bverts[0]) continue;
            search.PathTo(far, pathEdges, nullptr);
            if (pathEdges.empty()) continue;
            // The inner tip of the cut has only one seam edge and would otherwise count as a dead
            // end.
            r.vertexKeep[far] = 1;
            addPath(pathEdges);
            r.result.diskCuts += 1;
            continue;
        }

        // Tube: join loop 0 to every other loop.
        auto otherLoop = [&](uint32_t v) { return isBoundary(v) && label[v] != kNone && label[v] != 0; };
        // Merges the reached loop and the new path into loop 0, so the next round can start from
        // any of them. With loops 0, 1 and 2, reaching 2 first turns its vertices to 0, and the
        // second round only has to find 1.
        auto joinLoop = [&](uint32_t reachedLabel, const std::vector<uint32_t>& pathV) {
            for (uint32_t b : bverts)
                if (label[b] == reachedLabel) label[b] = 0;
            for (uint32_t v : pathV) {
                if (!isBoundary(v)) {
                    boundStamp[v] = stamp;
                    bverts.push_back(v);
                }
                label[v] = 0;
            }
            r.result.diskCuts += 1;
        };
        // Joining n loops takes n - 1 cuts. Writing the test as c + 1 < loops also avoids unsigned
        // wrap-around when loops is 0.
        for (uint32_t c = 0; c + 1 < loops; ++c) {
            // 1. Straight walks along quad edge loops.
            float bestScore = 0.0f;
            std::vector<uint32_t> bestEdges, bestVerts, walkEdges, walkVerts;
            const size_t sources = bverts.size();
            for (size_t bi = 0; bi < sources; ++bi) {
                const uint32_t b = bverts[bi];
                if (label[b] != 0) continue;
                for (uint32_t k = r.vertexEdgeOffsets[b]; k < r.vertexEdgeOffsets[b + 1]; ++k) {
                    const VertexEdge first = r.vertexEdges[k];
                    if (isSeamOrBorder(first.edge) || !inIsland(first.neighbour)) continue;
                    if (!polyIn(r.edgePolyA[first.edge]) || !polyIn(r.edgePolyB[first.edge])) continue;
                    ++walkCounter;
                    walkStamp[b] = walkCounter;
                    walkEdges.assign(1, first.edge);
                    walkVerts.assign({b, first.neighbour});
                    walkStamp[first.neighbour] = walkCounter;
                    bool found = false;
                    while (true) {
                        const uint32_t cur = walkVerts.back();
                        // Any boundary vertex ends the walk, but it counts only if it belongs to a
                        // loop not yet joined; running back into loop 0 is a failure.
                        if (isBoundary(cur)) {
                            found = otherLoop(cur);
                            break;
                        }
                        if (walkEdges.size() >= verts.size() || !regularQuad(cur)) break;
                        const uint32_t in = walkEdges.back();
                        VertexEdge step{kNone, kNone};
                        for (uint32_t j = r.vertexEdgeOffsets[cur]; j < r.vertexEdgeOffsets[cur + 1]; ++j) {
                            const VertexEdge& ve = r.vertexEdges[j];
                            if (ve.edge == in || isSeamOrBorder(ve.edge) || !inIsland(ve.neighbour)) continue;
                            // At a regular quad vertex the two side edges each share a quad with
                            // the incoming edge, so the one edge left is the opposite one, which
                            // continues straight ahead.
                            if (r.SharePolygon(ve.edge, in)) continue;
                            step = ve;
                            break;
                        }
                        // Stops when there is no way straight on or when the walk would cross
                        // itself, which would otherwise let it circle the tube.
                        if (step.edge == kNone || walkStamp[step.neighbour] == walkCounter) break;
                        walkStamp[step.neighbour] = walkCounter;
                        walkEdges.push_back(step.edge);
                        walkVerts.push_back(step.neighbour);
                    }
                    if (!found) continue;
                    float sum = 0.0f;
                    for (uint32_t e : walkEdges) sum += r.edgePathCost[e] * r.edgeVisibility[e];
                    // The average per edge keeps length out of the comparison: ten edges at 0.2
                    // beat four at 0.3, although their sum is larger.
                    const float score = sum / float(walkEdges.size());
                    if (bestEdges.empty() || score < bestScore) {
                        bestScore = score;
                        bestEdges = walkEdges;
                        bestVerts = walkVerts;
                    }
                }
            }
            if (!bestEdges.empty()) {
                const uint32_t reached = label[bestVerts.back()];
                addPath(bestEdges);
                // Keeping every vertex of the walk stops pruning from starting anywhere along it.
                for (uint32_t v : bestVerts) r.vertexKeep[v] = 1;
                joinLoop(reached, bestVerts);
                continue;
            }
            // 2. Shortest path that prefers going straight along quad loops.
            search.Begin();
            for (uint32_t b : bverts)
                if (label[b] == 0) search.AddSource(b);
            // The price of a step depends on how u was reached, so it is read from the search's
            // own parent links; a source has no parent and pays the plain cost.
            auto turnCost = [&](uint32_t u, uint32_t n, uint32_t e) -> float {
                if (!inIsland(n) || isSeamOrBorder(e)) return -1.0f;
                const uint32_t p = search.ParentEdge(u);
                if (p == kNone) return r.edgePathCost[e];
                const uint32_t b = search.ParentVertex(u);
                const Vec3f cu = r.Pos(u);
                const float d = std::clamp(Dot(Normalize(cu - r.Pos(b)), Normalize(r.Pos(n) - cu)), -1.0f, 1.0f);
                // Going straight gives a factor of 1, a right angle 2.5 and a full reversal 4. A
                // right-angled step off the quad loop therefore costs 2.5 * 2.5 = 6.25 times the
                // edge cost, against 0.35 for a straight one along it.
                const float turn = 1.0f + 1.5f * (1.0f - d);
                const bool straight = e != p && !r.SharePolygon(e, p) && regularQuad(u);
                return r.edgePathCost[e] * (straight ? 0.35f : 2.5f) * turn;
            };
            const uint32_t hit = search.Run(r, turnCost, otherLoop);
            // Nothing has changed since this search began, so another round would fail in the same
            // way and the remaining loops stay separate.
            if (hit == kNone) break;
            const uint32_t reached = label[hit];
            search.PathTo(hit, pathEdges, &pathVerts);
            addPath(pathEdges);
            joinLoop(reached, pathVerts);
        }
    }
}

}  // namespace

// Peels seams from their free ends and returns the number of edges cleared. A chain of three edges
// hanging from a junction of three seams disappears entirely; the junction drops to two and stops
// the peeling. Closed loops have no free end and survive. The vertex tables must be built first.
uint32_t PruneDeadEnds(LegacyRun& r) {
    const uint32_t V = r.V;
    const std::vector<int32_t>& ev = *r.mesh.edges;
    std::vector<uint32_t> degree(V, 0);
    for (uint32_t e = 0; e < r.E; ++e) {
        if (!r.edgeSeam[e]) continue;
        for (int side = 0; side < 2; ++side) {
            const int32_t v = ev[2ull * e + side];
            if (v >= 0 && uint32_t(v) < V) ++degree[v];
        }
    }
    auto loose = [&](uint32_t v) { return !r.vertexOnBorder[v] && !r.vertexKeep[v]; };
    std::deque<uint32_t> fifo;
    for (uint32_t v = 0; v < V; ++v)
        if (degree[v] == 1 && loose(v)) fifo.push_back(v);
    uint32_t removed = 0;
    while (!fifo.empty()) {
        const uint32_t v = fifo.front();
        fifo.pop_front();
        // The state may have changed while v was queued. For a lone seam edge both ends are
        // queued; the first removes the edge, and the second arrives here with degree 0.
        if (degree[v] != 1 || !loose(v)) continue;
        for (uint32_t k = r.vertexEdgeOffsets[v]; k < r.vertexEdgeOffsets[v + 1]; ++k) {
            const VertexEdge& ve = r.vertexEdges[k];
            if (!r.edgeSeam[ve.edge]) continue;
            r.edgeSeam[ve.edge] = 0;
            degree[v] = 0;
            ++removed;
            const uint32_t o = ve.neighbour;
            if (degree[o] > 0) {
                --degree[o];
                // Removing the edge may turn its other end into a new free end, which is how the
                // peeling moves along a chain.
                if (degree[o] == 1 && loose(o)) fifo.push_back(o);
            }
            break;
        }
    }
    return removed;
}

// Pruning comes before the cuts because a dangling seam inside a closed island counts as boundary
// and would keep that island from being handled as closed.
void CleanAndCutSeams(LegacyRun& r) {
    BuildVertexTables(r);
    r.result.prunedDeadEnds += PruneDeadEnds(r);
    DissolveLoops(r);
    CutIslands(r);
}

}  // namespace legacy_seamer
