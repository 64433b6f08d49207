// The self-contained work mesh of one island: its own vertex numbering, a
// triangulation with 3D rest frames and cotangent weights, flagged edges,
// boundary loops with the outer loop and filled holes, and size measures.

#include <Eigen/Dense>
#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/straighten/straighten_internal.h"

namespace uv_ops {

namespace {

// The floor keeps a weight positive where an obtuse angle gives a negative cotangent or a right
// angle gives zero; the ceiling limits what a sliver triangle can contribute.
double ClampWeight(double w) { return std::clamp(w, 0.001, 1e4); }

// Shoelace sum with the last point joined back to the first. The sign tells the winding, and the
// callers' tests for an area near zero rely on opposite windings cancelling.
double SignedPolyArea(std::span<const Vec2d> pts) {
    double s = 0.0;
    for (size_t i = 0; i < pts.size(); ++i) s += Cross(pts[i], pts[(i + 1) % pts.size()]);
    return 0.5 * s;
}

// Sums over all edges, so a slightly bent polygon still gets one averaged direction. The result is
// not normalised: its length is twice the polygon's area, so a unit square gives length 2 and a
// collapsed polygon gives about 0, which callers test before dividing.
Vec3d Newell(std::span<const Vec3d> p) {
    Vec3d n{0, 0, 0};
    for (size_t i = 0; i < p.size(); ++i) {
        const Vec3d& a = p[i];
        const Vec3d& b = p[(i + 1) % p.size()];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return n;
}

// Entry k of polyEdge belongs to the edge from corner k to corner (k + 1) % 3. It is 1 for a side
// of the polygon and 0 for a diagonal added by the triangulation.
WorkTri MakeTri(uint32_t a, uint32_t b, uint32_t c, int32_t poly, std::array<uint8_t, 3> polyEdge) {
    WorkTri t;
    t.v = {a, b, c};
    t.polyEdge = polyEdge;
    t.poly = poly;
    return t;
}

}  // namespace

// restArea must be the area of the three points, because twice that area stands in for the cross
// product in every cotangent. For (0,0), (1,0), (0,1) with area 0.5, c is 1: the edges opposite
// the 45 degree corners get 0.5, and the one opposite the right angle gets 0, raised to 0.001.
void SetRestFromPoints(WorkTri& t, const Vec2d& r0, const Vec2d& r1, const Vec2d& r2, double restArea) {
    t.rest = {r0, r1, r2};
    t.restArea = restArea;
    const double c = std::max(1e-12, 2.0 * restArea);
    // Weight of edge k is 0.5 cot of the angle at the opposite corner.
    auto cotAt = [&](const Vec2d& o, const Vec2d& x, const Vec2d& y) { return Dot(Sub(x, o), Sub(y, o)) / c; };
    t.weight[0] = ClampWeight(0.5 * cotAt(r2, r0, r1));
    t.weight[1] = ClampWeight(0.5 * cotAt(r0, r1, r2));
    t.weight[2] = ClampWeight(0.5 * cotAt(r1, r2, r0));
}

// Appends to out without clearing it, and adds nothing for fewer than three corners. Triangles
// keep the corner order of verts, and poly is only stored in them; the hole filling passes -1
// there.
void TriangulatePolygon(std::span<const uint32_t> verts, const std::vector<Vec2d>& uv,
                        const std::vector<Vec3d>& positions, int32_t poly, std::vector<WorkTri>& out) {
    const size_t n = verts.size();
    if (n < 3) return;
    if (n == 3) {
        out.push_back(MakeTri(verts[0], verts[1], verts[2], poly, {1, 1, 1}));
        return;
    }
    if (n == 4) {
        auto A = [&](int i, int j, int k) { return TriArea(uv[verts[i]], uv[verts[j]], uv[verts[k]]); };
        // A diagonal qualifies when both of its triangles have positive layout area. For (0,0),
        // (4,0), (1,1), (0,4) the 0-2 split gives areas 2 and 2, while 1-3 gives a negative one,
        // so 0-2 is taken.
        const bool split02 = A(0, 1, 2) > 1e-14 && A(0, 2, 3) > 1e-14;
        const bool split13 = A(1, 2, 3) > 1e-14 && A(1, 3, 0) > 1e-14;
        bool use13;
        // When both diagonals qualify, or neither does, the shorter one in 3D wins, and a tie goes
        // to 0-2. A mirrored quad lands here too, since its areas are all negative.
        if (split02 != split13) use13 = split13;
        else use13 = Len(Sub(positions[verts[1]], positions[verts[3]])) < Len(Sub(positions[verts[0]], positions[verts[2]]));
        if (use13) {
            // The zero in each flag triple marks the shared diagonal: it is the last edge of the
            // first triangle and the first edge of the second.
            out.push_back(MakeTri(verts[1], verts[2], verts[3], poly, {1, 1, 0}));
            out.push_back(MakeTri(verts[1], verts[3], verts[0], poly, {0, 1, 1}));
        } else {
            out.push_back(MakeTri(verts[0], verts[1], verts[2], poly, {1, 1, 0}));
            out.push_back(MakeTri(verts[0], verts[2], verts[3], poly, {0, 1, 1}));
        }
        return;
    }
    // Ear clipping on the layout, or on the polygon's plane when the layout
    // has no area.
    std::vector<Vec2d> pts(n);
    for (size_t i = 0; i < n; ++i) pts[i] = uv[verts[i]];
    if (std::fabs(SignedPolyArea(pts)) < 1e-12) {
        std::vector<Vec3d> p3(n);
        Vec3d centroid{0, 0, 0};
        for (size_t i = 0; i < n; ++i) {
            p3[i] = positions[verts[i]];
            for (int k = 0; k < 3; ++k) centroid[k] += p3[i][k] / double(n);
        }
        // Projects onto the plane through the centroid. If the polygon has no area in 3D either,
        // this is skipped and the flat layout points stay in use.
        const Vec3d N = Newell(p3);
        const double nl = Len(N);
        if (nl > 1e-12) {
            const Vec3d nn = {N[0] / nl, N[1] / nl, N[2] / nl};
            // Picks a helper axis that is not nearly parallel to the normal, so the cross product
            // below has a usable length to divide by.
            const Vec3d ax = std::fabs(nn[0]) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
            Vec3d e1 = Cross(nn, ax);
            const double l1 = Len(e1);
            e1 = {e1[0] / l1, e1[1] / l1, e1[2] / l1};
            Vec3d e2 = Cross(e1, nn);
            const double l2 = Len(e2);
            e2 = {e2[0] / l2, e2[1] / l2, e2[2] / l2};
            for (size_t i = 0; i < n; ++i) {
                const Vec3d d = Sub(p3[i], centroid);
                pts[i] = {Dot(d, e1), Dot(d, e2)};
            }
        }
    }
    // Orientation sign handed to the ear clipper, so both windings can be processed without
    // reordering the corners.
    const double g = SignedPolyArea(pts) >= 0.0 ? 1.0 : -1.0;
    // Only consecutive corners in polygon order count as a side. With five corners, 4 to 0 gives 1
    // because the index wraps, while 0 to 2 gives 0.
    auto polyEdge = [&](size_t x, size_t y) -> uint8_t { return (x + 1) % n == y ? 1 : 0; };
    auto emit = [&](size_t a, size_t b, size_t c) {
        out.push_back(MakeTri(verts[a], verts[b], verts[c], poly, {polyEdge(a, b), polyEdge(b, c), polyEdge(c, a)}));
    };
    std::vector<std::array<size_t, 3>> ears;
    std::vector<size_t> rem;
    ClipPolygonEars(pts, g, n > kExhaustiveEarClipCorners, ears, rem);
    for (const auto& e : ears) emit(e[0], e[1], e[2]);
    // Corners the clipper leaves over are closed as a fan from the first one. Three leftovers give
    // one triangle; fewer give none.
    for (size_t i = 1; i + 1 < rem.size(); ++i) emit(rem[0], rem[i], rem[i + 1]);
}

// Expects a fresh work: triangles, edges, loops and fill lists are appended to, not cleared.
// nodeToVertex must already cover the graph's node indices; only this island's entries are
// written. Returns false and counts a skip when the island has no polygons, at most two nodes or
// no triangles, and work may then be partly filled. The steps run in order because each reads the
// results of earlier ones.
bool BuildIslandWorkMesh(const SharedMesh& mesh, const ValidatedPolyLayout& layout, const DirectTopoGraph& graph,
                         uint32_t islandIndex, const std::unordered_set<uint32_t>& edgeGuides,
                         const std::unordered_set<uint32_t>& cornerGuides, bool guidesAreCorners,
                         const TrimAlignConfig& config, std::vector<int32_t>& nodeToVertex, IslandWorkMesh& work,
                         TrimAlignStats& stats) {
    const DirectTopoIsland& island = graph.islands[islandIndex];
    if (island.polys.empty() || island.nodes.size() <= 2) {
        ++stats.skipped;
        return false;
    }
    // 1-2. Vertices.
    const uint32_t n = uint32_t(island.nodes.size());
    work.vertexCount = n;
    work.vertexNode = island.nodes;
    work.positions.assign(n, Vec3d{0, 0, 0});
    work.layoutUV.assign(n, Vec2d{0, 0});
    work.previousUV.assign(n, Vec2d{0, 0});
    work.anchored.assign(n, 0);
    work.onOuterLoop.assign(n, 0);
    work.onHoleLoop.assign(n, 0);
    work.inNotch.assign(n, 0);
    work.inCutRegion.assign(n, 0);
    work.anchorCount = 0;
    const std::vector<float>* pos = mesh.positions;
    for (uint32_t k = 0; k < n; ++k) {
        const DirectTopoNode& node = graph.nodes[island.nodes[k]];
        nodeToVertex[island.nodes[k]] = int32_t(k);
        // The 64-bit index keeps 3 * vertex from wrapping. A vertex without a full position triple
        // stays at the origin.
        if (pos && 3ull * node.vertex + 2 < pos->size())
            for (int d = 0; d < 3; ++d) work.positions[k][d] = Finite0((*pos)[3ull * node.vertex + d]);
        work.layoutUV[k] = {Finite0(node.u), Finite0(node.v)};
        // Copied before the mirroring in step 6, so previousUV keeps the layout's own orientation
        // even when layoutUV is flipped.
        work.previousUV[k] = work.layoutUV[k];
        if (node.pinned) {
            work.anchored[k] = 1;
            ++work.anchorCount;
        }
    }
    // Valid only for nodes of this island, whose entries the loop above has just written.
    auto local = [&](uint32_t node) { return uint32_t(nodeToVertex[node]); };

    // 3. Polygon normals.
    std::unordered_map<uint32_t, Vec3d> normals;
    // All normals are needed before step 4, because the crease test there also reads the normal of
    // the neighbouring polygon.
    normals.reserve(island.polys.size());
    std::vector<Vec3d> pp;
    for (uint32_t p : island.polys) {
        const uint32_t f = layout.polyFirstCorner[p], sz = layout.polySize[p];
        pp.clear();
        for (uint32_t c = f; c < f + sz; ++c) pp.push_back(work.positions[local(graph.cornerNode[c])]);
        Vec3d nn = Newell(pp);
        const double l = Len(nn);
        // A polygon with almost no area keeps its tiny unnormalised vector, which the crease test
        // later recognises by its squared length.
        if (l > 1e-12) nn = {nn[0] / l, nn[1] / l, nn[2] / l};
        normals[p] = nn;
    }

    // 4. Polygon edges and triangles.
    struct PolyEdgeFlags {
        // Shared by both sides of an edge: each half-edge only raises flags, so one side is enough
        // to mark the edge.
        uint8_t boundary = 0, crease = 0, guide = 0;
    };
    std::unordered_map<uint64_t, PolyEdgeFlags> polyEdges;
    polyEdges.reserve(island.polys.size() * 4);
    std::vector<uint32_t> vlist;
    const double creaseCos = std::cos(25.0 * kDegToRad);
    for (uint32_t p : island.polys) {
        const uint32_t f = layout.polyFirstCorner[p], sz = layout.polySize[p];
        if (sz < 3) continue;
        vlist.clear();
        for (uint32_t c = f; c < f + sz; ++c) {
            const DirectTopoHalfEdge& h = graph.halfEdges[c];
            PolyEdgeFlags& fl = polyEdges[EdgeKey(local(h.fromNode), local(h.toNode))];
            if (h.neighbourPoly < 0) {
                fl.boundary = 1;
            } else {
                const Vec3d& n0 = normals[p];
                const Vec3d& n1 = normals[uint32_t(h.neighbourPoly)];
                // Unit normals give 1 here and collapsed polygons about 0, so an edge next to a
                // collapsed polygon is not called a crease on angle alone.
                if (Dot(n0, n0) > 0.5 && Dot(n1, n1) > 0.5) {
                    const double d = std::clamp(Dot(n0, n1), -1.0, 1.0);
                    if (std::acos(d) * kRadToDeg >= 25.0) fl.crease = 1;
                    (void)creaseCos;
                }
            }
            if (h.seam) fl.crease = 1;
            // Guides are named either by corner index or by mesh edge index. The test for -1 must
            // come before the cast, which would turn it into a large valid-looking edge number.
            if (guidesAreCorners ? cornerGuides.count(c) != 0
                                 : (h.meshEdge != -1 && edgeGuides.count(uint32_t(h.meshEdge)) != 0))
                fl.guide = 1;
            vlist.push_back(local(h.fromNode));
        }
        TriangulatePolygon(vlist, work.layoutUV, work.positions, int32_t(p), work.triangles);
    }
    // 5.
    if (work.triangles.empty()) {
        ++stats.skipped;
        return false;
    }

    // 6. Layout measures.
    double minU = 1e300, minV = 1e300, maxU = -1e300, maxV = -1e300;
    for (const Vec2d& q : work.layoutUV) {
        minU = std::min(minU, q[0]);
        maxU = std::max(maxU, q[0]);
        minV = std::min(minV, q[1]);
        maxV = std::max(maxV, q[1]);
    }
    const double side = std::max(maxU - minU, maxV - minV);
    // Floored so that a layout collapsed to one point still gives a positive extent.
    work.uvExtent = std::max(side, 1e-8);
    double sumA = 0.0, sumAbs = 0.0;
    for (const WorkTri& t : work.triangles) {
        const double a = TriArea(work.layoutUV[t.v[0]], work.layoutUV[t.v[1]], work.layoutUV[t.v[2]]);
        sumA += a;
        sumAbs += std::fabs(a);
    }
    work.areaUV = sumAbs;
    // Uses the sum of absolute areas, so a layout whose triangles partly fold over each other does
    // not cancel to zero. The side test also rejects a layout shrunk to a point.
    work.uvUsable = (sumAbs > 1e-12 && side > 1e-7) ? 1 : 0;
    // Flips v when the layout is mostly mirrored, so a net area of -0.5 becomes 0.5. Later steps
    // depend on this: hole handling accepts only triangles with positive layout area, and the loop
    // walk compares signed turns.
    if (sumA < -1e-12) {
        work.uvMirrored = 1;
        for (Vec2d& q : work.layoutUV) q[1] = -q[1];
    }
    auto layoutArea = [&](const WorkTri& t) {
        return TriArea(work.layoutUV[t.v[0]], work.layoutUV[t.v[1]], work.layoutUV[t.v[2]]);
    };

    // 7. Mean 3D edge length.
    double lsum = 0.0;
    for (const WorkTri& t : work.triangles)
        for (int k = 0; k < 3; ++k) lsum += Len(Sub(work.positions[t.v[k]], work.positions[t.v[(k + 1) % 3]]));
    // Edges shared by two triangles count twice. The floor keeps the tolerances below above zero
    // when all positions coincide.
    const double m = std::max(lsum / (3.0 * double(work.triangles.size())), 1e-7);

    // 8. Rest frames.
    work.area3D = 0.0;
    for (WorkTri& t : work.triangles) {
        const Vec3d& P0 = work.positions[t.v[0]];
        const Vec3d e1 = Sub(work.positions[t.v[1]], P0), e2 = Sub(work.positions[t.v[2]], P0);
        const double c = Len(Cross(e1, e2)), L1 = Len(e1);
        const double longest = std::max({L1, Len(e2), Len(Sub(work.positions[t.v[2]], work.positions[t.v[1]]))});
        work.area3D += 0.5 * c;
        // Tolerances scale with the mesh, so the test works at any model size. A triangle too thin
        // for a stable frame gets a thin but valid one: with m and longest both 1, the base is 1,
        // the height 0.001 and the area 0.0005, with equal weights instead of extreme cotangents.
        if (L1 < 1e-10 * m || c < 1e-10 * std::max(longest * longest, m * m)) {
            const double s = std::max(1e-4 * m, longest), h = std::max(1e-6 * m, 0.001 * s);
            t.rest = {Vec2d{0, 0}, Vec2d{s, 0}, Vec2d{s / 2, h}};
            t.weight = {0.25, 0.25, 0.25};
            t.restArea = 0.5 * s * h;
            t.degenerate = 1;
        } else {
            // Lays the triangle flat with corner 0 at the origin and edge 0 along x; the height c
            // / L1 is positive, so rest frames share one winding. A right triangle with legs 3 and
            // 4 has c = 12 and L1 = 3, giving corners (3,0) and (0,4).
            const Vec2d r1{L1, 0}, r2{Dot(e2, e1) / L1, c / L1};
            t.rest = {Vec2d{0, 0}, r1, r2};
            t.restArea = 0.5 * c;
            // cot at a corner: dot of the two edges leaving it over c.
            const Vec3d& Pa = work.positions[t.v[0]];
            const Vec3d& Pb = work.positions[t.v[1]];
            const Vec3d& Pc = work.positions[t.v[2]];
            auto cot3 = [&](const Vec3d& o, const Vec3d& x, const Vec3d& y) { return Dot(Sub(x, o), Sub(y, o)) / c; };
            t.weight[0] = ClampWeight(0.5 * cot3(Pc, Pa, Pb));
            t.weight[1] = ClampWeight(0.5 * cot3(Pa, Pb, Pc));
            t.weight[2] = ClampWeight(0.5 * cot3(Pb, Pc, Pa));
        }
    }

    // 9. Edges.
    work.vertexEdges.assign(n, {});
    work.vertexTriangles.assign(n, {});
    work.edges.reserve(work.triangles.size() * 2);
    work.edgeIndex.reserve(work.triangles.size() * 2);
    for (uint32_t ti = 0; ti < work.triangles.size(); ++ti) {
        const WorkTri& t = work.triangles[ti];
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = t.v[k], b = t.v[(k + 1) % 3];
            work.vertexTriangles[a].push_back(ti);
            const uint64_t key = EdgeKey(a, b);
            // The current edge count becomes the index, which matches only because a fresh edge is
            // pushed in this same pass.
            auto [it, fresh] = work.edgeIndex.try_emplace(key, uint32_t(work.edges.size()));
            if (fresh) {
                WorkEdge e;
                e.a = std::min(a, b);
                e.b = std::max(a, b);
                e.length3D = Len(Sub(work.positions[e.a], work.positions[e.b]));
                e.lengthUV = Len(Sub(work.layoutUV[e.a], work.layoutUV[e.b]));
                auto pe = polyEdges.find(key);
                // Diagonals normally have no entry here, so they keep their default flags and take
                // only the polygonEdge value from the triangle.
                if (pe != polyEdges.end()) {
                    e.polygonEdge = 1;
                    e.boundary = pe->second.boundary;
                    e.crease = pe->second.crease;
                    e.guide = pe->second.guide;
                } else {
                    e.polygonEdge = t.polyEdge[k];
                }
                work.edges.push_back(std::move(e));
                work.vertexEdges[a].push_back(it->second);
                work.vertexEdges[b].push_back(it->second);
            } else if (t.polyEdge[k]) {
                work.edges[it->second].polygonEdge = 1;
            }
            WorkEdge& e = work.edges[it->second];
            e.triangles.push_back(ti);
            // Each adjacent triangle adds its half cotangent, giving the usual cotangent weight of
            // the edge. Step 13 must redo this sum if it changes triangle weights.
            e.weight += t.weight[k];
        }
    }
    // Needs the complete triangle lists. An edge used by a single triangle is open in this mesh,
    // even if the topology graph names a neighbour.
    for (WorkEdge& e : work.edges)
        if (e.triangles.size() == 1) e.boundary = 1;

    // 10. Boundary half-edges listed under their from-vertex.
    struct BRec {
        uint32_t from, to, edge, tri;
    };
    std::vector<BRec> recs;
    std::vector<std::vector<uint32_t>> recsAt(n);
    for (uint32_t ti = 0; ti < work.triangles.size(); ++ti) {
        const WorkTri& t = work.triangles[ti];
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = t.v[k], b = t.v[(k + 1) % 3];
            const uint32_t e = work.edgeIndex[EdgeKey(a, b)];
            // An open edge has one triangle, so it yields one record, directed by that triangle's
            // winding. This direction lets step 11 walk from a record's end to the next record's
            // start.
            if (work.edges[e].triangles.size() != 1) continue;
            recsAt[a].push_back(uint32_t(recs.size()));
            recs.push_back({a, b, e, ti});
        }
    }

    // 11. Boundary loops.
    std::vector<uint8_t> recVisited(recs.size(), 0);
    // Follows records from each unvisited start until it returns there. Visited records are not
    // reused, so a boundary edge belongs to at most one loop.
    for (uint32_t s = 0; s < recs.size(); ++s) {
        if (recVisited[s]) continue;
        BoundaryLoop loop;
        uint32_t cur = s;
        bool closed = false;
        for (size_t steps = 0;; ++steps) {
            recVisited[cur] = 1;
            loop.vertices.push_back(recs[cur].from);
            loop.edges.push_back(recs[cur].edge);
            const std::vector<uint32_t>& cands = recsAt[recs[cur].to];
            int64_t next = -1;
            if (cands.size() == 1) {
                next = cands[0];
            } else if (cands.size() > 1) {
                // Several boundary edges leave this vertex, as where two loops touch. Closing the
                // current loop comes first; otherwise the unvisited edge with the smallest signed
                // turn in the layout is followed, for example -1 rather than 0.5.
                if (std::find(cands.begin(), cands.end(), s) != cands.end()) {
                    next = s;
                } else {
                    const Vec2d d = Sub(work.layoutUV[recs[cur].to], work.layoutUV[recs[cur].from]);
                    double best = 1e9;
                    for (uint32_t c : cands) {
                        if (recVisited[c]) continue;
                        const Vec2d d2 = Sub(work.layoutUV[recs[c].to], work.layoutUV[recs[c].from]);
                        const double turn = SignedTurn(d, d2);
                        if (turn < best) {
                            best = turn;
                            next = c;
                        }
                    }
                }
            }
            if (next == int64_t(s)) {
                closed = true;
                break;
            }
            // Gives up at a dead end or on meeting a record already walked. The step limit bounds
            // the walk by the number of records.
            if (next < 0 || recVisited[size_t(next)] || steps + 1 > recs.size()) break;
            cur = uint32_t(next);
        }
        // Chains that did not close and loops of two vertices are dropped, but their records stay
        // visited.
        if (!closed || loop.vertices.size() <= 2) continue;
        const size_t lv = loop.vertices.size();
        double area = 0.0, len = 0.0;
        for (size_t i = 0; i < lv; ++i) {
            const uint32_t a = loop.vertices[i], b = loop.vertices[(i + 1) % lv];
            area += Cross(work.layoutUV[a], work.layoutUV[b]);
            len += Len(Sub(work.positions[a], work.positions[b]));
        }
        loop.signedAreaUV = 0.5 * area;
        loop.areaUV = std::fabs(loop.signedAreaUV);
        loop.length3D = len;
        work.boundaryLoops.push_back(std::move(loop));
    }

    // 12. Outer loop and holes.
    bool anyHole = false;
    if (!work.boundaryLoops.empty()) {
        // Layout area picks the outer loop unless every loop is practically flat there; then 3D
        // length decides. On a tie the earlier loop stays.
        bool allTiny = true;
        for (const BoundaryLoop& l : work.boundaryLoops) allTiny = allTiny && l.areaUV <= 1e-10;
        uint32_t best = 0;
        for (uint32_t i = 1; i < work.boundaryLoops.size(); ++i) {
            const BoundaryLoop& l = work.boundaryLoops[i];
            const BoundaryLoop& b = work.boundaryLoops[best];
            if (allTiny ? l.length3D > b.length3D : l.areaUV > b.areaUV) best = i;
        }
        work.outerLoop = int32_t(best);
        work.boundaryLoops[best].isOuter = 1;
        for (uint32_t v : work.boundaryLoops[best].vertices) work.onOuterLoop[v] = 1;
        for (uint32_t i = 0; i < work.boundaryLoops.size(); ++i) {
            if (i == best) continue;
            anyHole = true;
            ++stats.holes;
            for (uint32_t e : work.boundaryLoops[i].edges) work.edges[e].holeBoundary = 1;
            // A vertex on both the outer loop and a hole counts as outer only, which is why the
            // outer flags are set first.
            for (uint32_t v : work.boundaryLoops[i].vertices)
                if (!work.onOuterLoop[v]) work.onHoleLoop[v] = 1;
        }
    }

    // 13. Holes: rest frames near them from the layout, then fill triangles.
    if (anyHole && work.uvUsable) {
        auto touchesHole = [&](const WorkTri& t) {
            return work.onHoleLoop[t.v[0]] || work.onHoleLoop[t.v[1]] || work.onHoleLoop[t.v[2]];
        };
        // Finds the length scale from layout to 3D using sound triangles away from holes. A rest
        // area of 400 over a layout area of 4 gives s = 10. Without such triangles the whole mesh
        // is used, and then 1.
        double restSum = 0.0, uvSum = 0.0;
        for (const WorkTri& t : work.triangles) {
            if (t.degenerate || touchesHole(t)) continue;
            const double a = layoutArea(t);
            if (a > 1e-12) {
                restSum += t.restArea;
                uvSum += a;
            }
        }
        double s;
        if (uvSum > 1e-12) s = std::sqrt(restSum / uvSum);
        else s = work.areaUV > 1e-12 ? std::sqrt(work.area3D / work.areaUV) : 1.0;
        auto layoutFrame = [&](WorkTri& t, double area) {
            const Vec2d& p0 = work.layoutUV[t.v[0]];
            const Vec2d d1 = Sub(work.layoutUV[t.v[1]], p0), d2 = Sub(work.layoutUV[t.v[2]], p0);
            SetRestFromPoints(t, Vec2d{0, 0}, Vec2d{s * d1[0], s * d1[1]}, Vec2d{s * d2[0], s * d2[1]}, area);
        };
        bool changed = false;
        for (WorkTri& t : work.triangles) {
            if (t.degenerate || !touchesHole(t)) continue;
            const double a = layoutArea(t);
            if (!(a > 1e-12)) continue;
            // Only triangles clearly larger in 3D than in the scaled layout are reshaped. With a =
            // 1 and s = 10 the limit is 125: a rest area of 150 is replaced by the layout shape
            // with area 100, while 120 is kept.
            if (t.restArea > 1.25 * a * s * s) {
                layoutFrame(t, a * s * s);
                changed = true;
            }
        }
        if (changed) {
            for (WorkEdge& e : work.edges) {
                // Starts from zero, because the sums from step 9 still hold the weights of the
                // replaced frames.
                e.weight = 0.0;
                for (uint32_t ti : e.triangles) {
                    const WorkTri& t = work.triangles[ti];
                    for (int k = 0; k < 3; ++k)
                        if (EdgeKey(t.v[k], t.v[(k + 1) % 3]) == EdgeKey(e.a, e.b)) e.weight += t.weight[k];
                }
            }
        }
        // One index serves all holes, so an edge shared by fill triangles gets a single entry with
        // summed weight. Fill edges and triangles stay apart from work.edges and work.triangles,
        // so the boundary flags and loops still describe the open mesh.
        std::unordered_map<uint64_t, uint32_t> fillIndex;
        std::vector<WorkTri> tris;
        for (uint32_t li = 0; li < work.boundaryLoops.size(); ++li) {
            const BoundaryLoop& l = work.boundaryLoops[li];
            if (int32_t(li) == work.outerLoop || l.vertices.size() <= 2 || !(l.areaUV > 1e-10)) continue;
            tris.clear();
            TriangulatePolygon(l.vertices, work.layoutUV, work.positions, -1, tris);
            for (WorkTri t : tris) {
                double a = layoutArea(t);
                // Written as a negated comparison, so a NaN area is rejected as well as a tiny
                // one.
                if (!std::isfinite(a) || !(std::fabs(a) > 1e-12)) continue;
                // A hole's loop runs against the winding of the surface around it, so its
                // triangles usually come out negative. Swapping two corners makes them match the
                // mesh.
                if (a < 0) {
                    std::swap(t.v[1], t.v[2]);
                    // Edge (0,1) and (2,0) swap places with the vertices.
                    std::swap(t.polyEdge[0], t.polyEdge[2]);
                    a = -a;
                }
                layoutFrame(t, a * s * s);
                // Fill pulls at a quarter of normal strength. This comes after the clamp, so these
                // weights can fall to 0.00025.
                for (double& w : t.weight) w *= 0.25;
                for (int k = 0; k < 3; ++k) {
                    const uint32_t x = t.v[k], y = t.v[(k + 1) % 3];
                    auto [it, fresh] = fillIndex.try_emplace(EdgeKey(x, y), uint32_t(work.fillEdges.size()));
                    if (fresh) work.fillEdges.push_back(FillEdge{std::min(x, y), std::max(x, y), 0.0});
                    work.fillEdges[it->second].weight += t.weight[k];
                }
                work.fillTriangles.push_back(t);
            }
        }
    }

    // 14. Principal extents.
    work.principalLength = 1.0;
    work.principalWidth = 1.0;
    if (n > 1) {
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const Vec3d& p : work.positions) mean += Eigen::Vector3d(p[0], p[1], p[2]);
        mean /= double(n);
        Eigen::Matrix3d C = Eigen::Matrix3d::Zero();
        for (const Vec3d& p : work.positions) {
            const Eigen::Vector3d d = Eigen::Vector3d(p[0], p[1], p[2]) - mean;
            C += d * d.transpose();
        }
        C /= double(n);
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(C, Eigen::EigenvaluesOnly);
        if (es.info() == Eigen::Success) {
            const Eigen::Vector3d l = es.eigenvalues();
            // Eigen sorts eigenvalues in increasing order, so index 2 is the longest direction and
            // index 1 the next. Points spread evenly over length L have variance L * L / 12, and
            // 3.464 is close to the square root of 12: length 10 gives a deviation of 2.887 and a
            // result of about 10. The inner max removes small negative rounding errors before the
            // root.
            work.principalLength = std::max(3.464 * std::sqrt(std::max(l[2], 0.0)), 1e-6);
            work.principalWidth = std::max(3.464 * std::sqrt(std::max(l[1], 0.0)), 1e-6);
        }
    }

    // 15. Strip width.
    if (work.outerLoop < 0) {
        work.stripWidth = work.principalWidth;
    } else {
        const double P = work.boundaryLoops[size_t(work.outerLoop)].length3D;
        // For a long strip, twice the area over the perimeter approaches the width: 10 by 1 gives
        // 2 * 10 / 22, about 0.91. Unlike the principal width, this also holds for a curved strip.
        const double c = P > 1e-8 ? 2.0 * work.area3D / P : work.principalWidth;
        const double lo = 1e-5 * work.principalLength;
        // Raised to at least lo so that the limits cannot cross; the width never exceeds this
        // value.
        const double hi = std::max(work.principalWidth, lo);
        work.stripWidth = std::min(std::max(c, lo), hi);
    }

    // 16-17. Notches and cut-off regions.
    if (work.outerLoop >= 0 && work.boundaryLoops[size_t(work.outerLoop)].vertices.size() > 6)
        DetectBoundaryNotches(work, config, stats);
    if (config.detectCutRegions && work.triangles.size() > 3 && work.area3D > 1e-12) {
        DetectCutRegions(work);
        // Adds this island's flagged vertices to the running total in stats.
        for (uint8_t f : work.inCutRegion) stats.cutRegionVertices += f ? 1u : 0u;
    }
    return true;
}

}  // namespace uv_ops
