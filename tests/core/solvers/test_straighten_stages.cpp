// The front stages of Straighten on small hand-made meshes: the topology
// graph, the island work mesh, notches and cut-off regions, smooth chains,
// fan caps and the backbone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/solvers/straighten/straighten_internal.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/strip_shapes.h"

using namespace plyra::test;
using namespace uv_ops;

namespace {

// An empty list stands for every polygon, so this helper cannot ask for a graph of no polygons.
DirectTopoGraph GraphOf(const SharedMesh& m, std::vector<uint32_t> polys = {}) {
    if (polys.empty()) polys = AllPolys(m);
    DirectTopoGraph g;
    BuildDirectTopoGraph(m, BuildValidatedPolyLayout(m), polys, g);
    return g;
}

// Everything one island's build leaves behind, kept together so that a test can look up graph
// nodes and work vertices against the mesh they came from. Check ok before reading the rest: it is
// false when the graph has no island or the build of island 0 failed.
struct Work {
    SharedMesh mesh;
    ValidatedPolyLayout layout;
    DirectTopoGraph graph;
    IslandWorkMesh work;
    TrimAlignStats stats;
    bool ok = false;
};

Work WorkOf(SharedMesh m, TrimAlignConfig cfg = {}, std::vector<uint32_t> cornerGuides = {}) {
    Work w;
    w.mesh = std::move(m);
    w.layout = BuildValidatedPolyLayout(w.mesh);
    BuildDirectTopoGraph(w.mesh, w.layout, AllPolys(w.mesh), w.graph);
    std::vector<int32_t> n2v(w.graph.nodes.size(), -1);
    const std::unordered_set<uint32_t> none, corners(cornerGuides.begin(), cornerGuides.end());
    w.ok = !w.graph.islands.empty() && BuildIslandWorkMesh(w.mesh, w.layout, w.graph, 0, none, corners,
                                                           !cornerGuides.empty(), cfg, n2v, w.work, w.stats);
    return w;
}

// Two unit quads side by side sharing vertices 1 and 4; the second quad's
// corners on the shared edge get `dv` added to v.
SharedMesh TwoQuads(float dv) {
    const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    std::vector<float> uv = {0, 0, .5f, 0, .5f, .5f, 0, .5f, .5f, dv, 1, 0, 1, .5f, .5f, .5f + dv};
    return MakeMesh(pos, {{0, 1, 4, 3}, {1, 2, 5, 4}}, uv);
}

TEST(StraightenGraph, CornersMergeWithinTheSquaredDistanceBound) {
    struct Row {
        float dv;
        size_t islands;
    };
    // The offsets bracket a bound on the squared distance: 0.0009 squared is 8.1e-7 and still
    // merges, 0.00101 squared is about 1.02e-6 and does not. Both corners on the shared edge move,
    // so with 0.00101 the quads share no node and form two islands.
    for (const Row& r : {Row{0.0f, 1}, Row{0.0009f, 1}, Row{0.00101f, 2}}) {
        // The shared corners of the second quad sit dv above those of the first.
        const SharedMesh m = TwoQuads(r.dv);
        EXPECT_EQ(GraphOf(m).islands.size(), r.islands) << r.dv;
    }
}

TEST(StraightenGraph, SeamsThreePolygonEdgesWindingAndTouchesSplitIslands) {
    struct Row {
        const char* name;
        SharedMesh mesh;
        size_t islands;
    };
    SharedMesh seamed = TwoQuads(0.0f);
    SetSeam(seamed, 1, 4);
    const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    // Second quad wound the other way round.
    SharedMesh flipped = MakeMesh(pos, {{0, 1, 4, 3}, {1, 4, 5, 2}},
                                  {0, 0, .5f, 0, .5f, .5f, 0, .5f, .5f, 0, .5f, .5f, 1, .5f, 1, 0});
    // Two triangles meeting in vertex 2 only.
    SharedMesh touch = MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0, 2, 2, 0}, {{0, 1, 2}, {2, 3, 4}},
                                {0, 0, .5f, 0, .5f, .5f, .5f, .5f, 1, .5f, 1, 1});
    SharedMesh fin = MakeFin();
    fin.uvs = {0, 0, 1, 0, .5f, 1, 1, 0, 0, 0, .5f, -1, 0, 0, 1, 0, .5f, .5f};
    // In the winding case both quads run the shared edge from vertex 1 to 4, where neighbours
    // wound alike run it in opposite directions; that alone separates them. The fin's three
    // triangles end up as three islands, so an edge used by three polygons joins none of them, not
    // even a pair.
    Row rows[] = {{"plain", TwoQuads(0.0f), 1}, {"seam", seamed, 2}, {"winding", flipped, 2},
                  {"touch", touch, 2}, {"fin", fin, 3}};
    for (Row& r : rows) EXPECT_EQ(GraphOf(r.mesh).islands.size(), r.islands) << r.name;
    // The touching vertex became one node per island, each with its own corner.
    const DirectTopoGraph g = GraphOf(touch);
    ASSERT_EQ(g.nodes.size(), 6u);
    for (const DirectTopoNode& n : g.nodes) EXPECT_EQ(n.corners.size(), 1u);
    EXPECT_NE(g.cornerNode[2], g.cornerNode[3]);
}

TEST(StraightenGraph, RejectedPolygonsAreCountedOnce) {
    SharedMesh m = MakeMesh(LinePositions(6), {{0, 1, 2}, {0, 1, 1, 2}, {3, 4}},
                            std::vector<float>(18, 0.0f));
    m.uvs = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    struct Row {
        std::vector<uint32_t> polys;
        uint32_t rejected;
    };
    // Polygon 1 repeats a vertex and polygon 2 has only two corners, so both are rejected; polygon
    // 0 is good. Listing 1 three times still counts one rejection, and indices past the last
    // polygon, such as 7, 8 and 9, count as none.
    for (const Row& r : {Row{{0, 1, 2}, 2}, Row{{1, 1, 1, 9}, 1}, Row{{2}, 1}, Row{{7, 8}, 0}}) {
        DirectTopoGraph g = GraphOf(m, r.polys);
        EXPECT_EQ(g.rejectedPolys, r.rejected);
    }
}

TEST(StraightenGraph, OverflowingPolygonSizesLeaveLaterPolygonsEmpty) {
    SharedMesh m = MakeMesh(LinePositions(4), {{0, 1, 2}, {1, 2, 3}});
    MeshTopology3D* t = m.EditTopology();
    // The sizes add up to 8 but the mesh has only 6 corners. Polygon 0 takes corners 0 to 2;
    // polygon 1 would need 3 to 7, so it gets size 0 and corner 4 belongs to no polygon. The
    // layout as a whole stays valid.
    t->poly_sizes = {3, 5};
    m.SealTopology();
    const ValidatedPolyLayout l = BuildValidatedPolyLayout(m);
    ASSERT_TRUE(l.valid);
    EXPECT_EQ(l.polySize[0], 3u);
    EXPECT_EQ(l.polySize[1], 0u);
    EXPECT_EQ(l.cornerPoly[4], -1);
}

TEST(StraightenWorkMesh, PlanarQuadGivesTwoTrianglesFiveEdgesOneLoop) {
    Work w = WorkOf(MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}}, {0, 0, 1, 0, 1, 1, 0, 1}));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.work.vertexCount, 4u);
    EXPECT_EQ(w.work.triangles.size(), 2u);
    ASSERT_EQ(w.work.edges.size(), 5u);
    int outer = 0, diag = 0;
    for (const WorkEdge& e : w.work.edges) {
        if (e.boundary && e.polygonEdge) ++outer;
        if (!e.boundary && !e.polygonEdge) ++diag;
    }
    EXPECT_EQ(outer, 4);
    EXPECT_EQ(diag, 1);
    EXPECT_EQ(w.work.boundaryLoops.size(), 1u);
    EXPECT_EQ(w.work.outerLoop, 0);
    EXPECT_EQ(w.stats.holes, 0u);
    // A square splits along 0-2.
    EXPECT_EQ(w.work.triangles[0].v, (std::array<uint32_t, 3>{0, 1, 2}));
}

TEST(StraightenWorkMesh, ClockwiseLayoutIsMirroredAndThePreviousUvsKept) {
    SharedMesh m = Finish(Grid({.nx = 4, .ny = 1}));
    // Negating v turns every quad clockwise. The builder is expected to mirror its working layout
    // back and set uvMirrored, while previousUV keeps the input, so the two differ in the sign of
    // v at each vertex.
    for (size_t c = 0; c < m.L; ++c) m.uvs[2 * c + 1] = -m.uvs[2 * c + 1];
    Work w = WorkOf(m);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.work.uvMirrored, 1);
    for (uint32_t v = 0; v < w.work.vertexCount; ++v) EXPECT_EQ(w.work.layoutUV[v][1], -w.work.previousUV[v][1]);
}

TEST(StraightenWorkMesh, CollinearCornersGetTheSubstituteFrame) {
    // Vertices 0, 1 and 2 lie on one line in 3D although their UVs span a proper triangle, so it
    // is the positions that decide degenerate. Such a triangle gets three fixed weights of 0.25;
    // the second one, 0-2-3, is normal.
    Work w = WorkOf(MakeMesh({0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0}, {{0, 1, 2}, {0, 2, 3}},
                             {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1}));
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.work.triangles.size(), 2u);
    EXPECT_EQ(w.work.triangles[0].degenerate, 1);
    EXPECT_EQ(w.work.triangles[0].weight, (std::array<double, 3>{0.25, 0.25, 0.25}));
    EXPECT_EQ(w.work.triangles[1].degenerate, 0);
}

TEST(StraightenWorkMesh, RingOfQuadsHasItsHoleFilledWithQuarterWeights) {
    // 3 x 3 grid without the middle quad.
    Work w = WorkOf(Finish(Grid({.nx = 3, .ny = 3, .skip = {4}})));
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.work.boundaryLoops.size(), 2u);
    EXPECT_EQ(w.stats.holes, 1u);
    const BoundaryLoop& outer = w.work.boundaryLoops[size_t(w.work.outerLoop)];
    EXPECT_EQ(outer.vertices.size(), 12u);
    EXPECT_EQ(w.work.fillTriangles.size(), 2u);
    for (const WorkTri& t : w.work.fillTriangles) {
        EXPECT_EQ(t.poly, -1);
        for (double wt : t.weight) EXPECT_LE(wt, 0.25 * 1e4);
        EXPECT_GT(TriArea(w.work.layoutUV[t.v[0]], w.work.layoutUV[t.v[1]], w.work.layoutUV[t.v[2]]), 0.0);
    }
    int holeEdges = 0;
    for (const WorkEdge& e : w.work.edges) holeEdges += e.holeBoundary;
    EXPECT_EQ(holeEdges, 4);
}

TEST(StraightenWorkMesh, QuadSplitRules) {
    const std::vector<Vec3d> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<uint32_t> q = {0, 1, 2, 3};
    struct Row {
        const char* name;
        std::vector<Vec2d> uv;
        std::vector<Vec3d> pos;
        uint32_t firstVertex;  // 0: split 0-2, 1: split 1-3
    };
    // In the second row corner 1 lies on the line from 0 to 2 in UV, so a split along 0-2 would
    // leave triangle 0-1-2 without area; 1-3 gives areas of 0.2 and 0.3. In the third the UVs
    // allow both splits and the 3D lengths decide: 1-3 is about 1.41 long, 0-2 about 4.24.
    const Row rows[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, square, 0},
        {"concave at 1", {{0, 0}, {0.6, 0.6}, {1, 1}, {0, 1}}, square, 1},
        {"shorter 3D diagonal 1-3", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 0, 0}, {1, 0, 0}, {3, 3, 0}, {0, 1, 0}}, 1},
    };
    for (const Row& r : rows) {
        std::vector<WorkTri> out;
        TriangulatePolygon(q, r.uv, r.pos, 7, out);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].v[0], r.firstVertex) << r.name;
        EXPECT_EQ(out[0].poly, 7);
    }
    // A pentagon whose UVs coincide is cut in the plane of its positions.
    std::vector<WorkTri> out;
    // This pentagon lies in the plane y = 0, so simply dropping z would flatten it to a line. Five
    // corners must still give 5 - 2 = 3 triangles.
    const std::vector<Vec3d> pent = {{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {1, 0, 2}, {0, 0, 1}};
    TriangulatePolygon(std::vector<uint32_t>{0, 1, 2, 3, 4}, std::vector<Vec2d>(5, Vec2d{0.3, 0.3}), pent, 0, out);
    EXPECT_EQ(out.size(), 3u);
}

namespace {

// A simple star-like polygon of n corners (counter-clockwise for g = 1):
// radius 1 + 0.35 sin(k θ) plus a small deterministic wobble, so about half
// of the corners are reflex.
std::vector<Vec2d> WavyRing(size_t n, int lobes) {
    // The angle only grows and the radius stays between 0.64 and 1.36, so the ring goes once round
    // the origin and cannot cross itself. The ear tests below need this, as their claims hold for
    // simple polygons.
    std::vector<Vec2d> p(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = 2.0 * M_PI * double(i) / double(n);
        const double r = 1.0 + 0.35 * std::sin(lobes * t) + 0.01 * std::sin(double(i) * 2.399);
        p[i] = {r * std::cos(t), r * std::sin(t)};
    }
    return p;
}

}  // namespace

TEST(StraightenWorkMesh, LargePolygonsClipTheSameEarsTestingReflexCornersOnly) {
    // Above the exhaustive limit only corners that are not strictly convex are
    // tested against an ear. On simple polygons both ways pick the same ears
    // in the same order; the reflex-only way needs far fewer tests (the
    // exhaustive way makes about n^3 / 6 of them).
    struct Row {
        size_t n;
        int lobes;
        double g;
    };
    for (const Row& r : {Row{600, 9, 1.0}, Row{700, 40, 1.0}, Row{650, 3, -1.0}}) {
        std::vector<Vec2d> pts = WavyRing(r.n, r.lobes);
        // Reversing the points makes the ring clockwise, and g = -1 tells the clipper so; the two
        // must change together, or convex corners would be taken for reflex ones.
        if (r.g < 0) std::reverse(pts.begin(), pts.end());
        std::vector<std::array<size_t, 3>> fast, full;
        std::vector<size_t> restFast, restFull;
        const uint64_t fastTests = ClipPolygonEars(pts, r.g, true, fast, restFast);
        const uint64_t fullTests = ClipPolygonEars(pts, r.g, false, full, restFull);
        // Clipping stops with three corners left in the rest list, so 600 corners give 597 ears.
        // The order of the ears is compared as well, not just the set.
        EXPECT_EQ(fast.size(), r.n - 3) << r.n;
        EXPECT_EQ(fast, full) << r.n;
        EXPECT_EQ(restFast, restFull) << r.n;
        EXPECT_LT(fastTests * 20, fullTests) << r.n;
    }
    // A 4,000-sided hole: every corner ends in an ear, with a number of tests
    // that grows about quadratically, not cubically.
    const size_t n = 4000;
    const std::vector<Vec2d> big = WavyRing(n, 25);
    std::vector<std::array<size_t, 3>> ears;
    std::vector<size_t> rest;
    const uint64_t tests = ClipPolygonEars(big, 1.0, true, ears, rest);
    EXPECT_EQ(ears.size(), n - 3);
    EXPECT_EQ(rest.size(), 3u);
    // For 4000 corners the limit is 64 million tests, against more than 10 billion for the
    // exhaustive n^3 / 6.
    EXPECT_LT(tests, uint64_t(n) * n * 4);
    // Through the polygon entry: n - 2 triangles, all counter-clockwise.
    std::vector<uint32_t> ids(n);
    std::vector<Vec3d> pos(n);
    for (size_t i = 0; i < n; ++i) {
        // The vertex ids equal the positions in the ring, which lets the last loop use t.v as an
        // index into big. TriangulatePolygon returns one triangle more than the clipper has ears,
        // because the three corners left over form the last: 3997 + 1 = 3998.
        ids[i] = uint32_t(i);
        pos[i] = {big[i][0], big[i][1], 0.0};
    }
    std::vector<WorkTri> out;
    TriangulatePolygon(ids, big, pos, -1, out);
    ASSERT_EQ(out.size(), n - 2);
    for (const WorkTri& t : out) EXPECT_GT(TriArea(big[t.v[0]], big[t.v[1]], big[t.v[2]]), 0.0);
}

TEST(StraightenWorkMesh, CornerGuideFlagsTheEdgeStartingAtIt) {
    Work w = WorkOf(Finish(Grid({.nx = 2, .ny = 1})), TrimAlignConfig{}, {0});
    ASSERT_TRUE(w.ok);
    int guides = 0;
    for (const WorkEdge& e : w.work.edges) guides += e.guide;
    EXPECT_EQ(guides, 1);
}

TEST(StraightenWorkMesh, CreaseFromTheDihedralAngleOrASeam) {
    struct Row {
        double degrees;
        bool seam;
        bool crease;
    };
    // The three rows place the limit between 20 and 30 degrees and show that a seam makes a crease
    // below it.
    for (const Row& r : {Row{30, false, true}, Row{20, false, false}, Row{20, true, true}}) {
        const double a = r.degrees * kDegToRad;
        // Second quad bent about the shared edge x = 1.
        const std::vector<float> pos = {0, 0, 0, 1, 0, 0, float(1 + std::cos(a)), 0, float(std::sin(a)),
                                        0, 1, 0, 1, 1, 0, float(1 + std::cos(a)), 1, float(std::sin(a))};
        SharedMesh m = MakeMesh(pos, {{0, 1, 4, 3}, {1, 2, 5, 4}},
                                {0, 0, .5f, 0, .5f, .5f, 0, .5f, .5f, 0, 1, 0, 1, .5f, .5f, .5f});
        if (r.seam) SetSeam(m, 1, 4);
        // A seam splits the island; keep the graph whole by not testing the seam edge's island.
        Work w = WorkOf(m);
        ASSERT_TRUE(w.ok);
        // Corners 1 and 2 belong to the first quad and are vertices 1 and 4, the ends of the
        // shared edge. Their graph node numbers are used directly as work vertex numbers, so the
        // lookup relies on both numberings agreeing for island 0.
        const int32_t e = w.work.FindEdge(uint32_t(w.graph.cornerNode[1]), uint32_t(w.graph.cornerNode[2]));
        ASSERT_GE(e, 0);
        EXPECT_EQ(w.work.edges[size_t(e)].crease != 0, r.crease) << r.degrees << " " << r.seam;
    }
}

TEST(StraightenFeatures, NotchOnALongSideIsFoundOnce) {
    StripShape s = MakeStripShape(StripKind::Notch, 16, 2);
    // Lay the UVs out as the positions (planar strip).
    for (size_t c = 0; c < s.mesh.L; ++c) {
        const int32_t v = (*s.mesh.loop_verts)[c];
        s.mesh.uvs[2 * c] = (*s.mesh.positions)[3 * size_t(v)] * 0.05f;
        s.mesh.uvs[2 * c + 1] = (*s.mesh.positions)[3 * size_t(v) + 1] * 0.05f;
    }
    Work w = WorkOf(s.mesh);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.stats.notches, 1u);
    int notchEdges = 0, chords = 0, inNotch = 0;
    for (const WorkEdge& e : w.work.edges) {
        notchEdges += e.notch;
        chords += e.cutChord;
    }
    for (uint8_t f : w.work.inNotch) inNotch += f;
    EXPECT_EQ(notchEdges, 3);
    EXPECT_EQ(chords, 1);
    EXPECT_EQ(inNotch, 2);
}

TEST(StraightenFeatures, CutRegionsOnlyWhenAskedFor) {
    TrimAlignConfig off;
    off.detectCutRegions = 0;
    Work w = WorkOf(Finish(Grid({.nx = 8, .ny = 2})), off);
    ASSERT_TRUE(w.ok);
    for (uint8_t f : w.work.inCutRegion) EXPECT_EQ(f, 0);
    EXPECT_EQ(w.stats.cutRegionVertices, 0u);
}

TEST(StraightenChains, StraightStripGivesLongBoundaryChainsAndSingleRungs) {
    Work w = WorkOf(Finish(Grid({.nx = 6, .ny = 1})));
    ASSERT_TRUE(w.ok);
    std::vector<EdgeChain> chains;
    ExtractSmoothChains(w.work, 30.0, false, chains);
    int longOnes = 0, rungs = 0;
    for (const EdgeChain& c : chains) {
        if (c.edges.size() == 6) ++longOnes;
        if (c.edges.size() == 1) ++rungs;
        EXPECT_EQ(c.vertices.size(), c.edges.size() + 1);
    }
    // The grid has two long sides of 6 edges and 7 cross edges, and nothing else of length one:
    // the triangles' diagonals do not form chains. The right angle at a strip corner exceeds the
    // 30 degrees given, so a long side ends there instead of running on into the rung.
    EXPECT_EQ(longOnes, 2);
    EXPECT_EQ(rungs, 7);
    ExtractSmoothChains(w.work, 30.0, true, chains);
    EXPECT_TRUE(chains.empty());
}

TEST(StraightenChains, FanCapCentreAndRimAreFound) {
    StripShape s = MakeStripShape(StripKind::FanCap, 8, 2);
    for (size_t c = 0; c < s.mesh.L; ++c) {
        const int32_t v = (*s.mesh.loop_verts)[c];
        s.mesh.uvs[2 * c] = (*s.mesh.positions)[3 * size_t(v)] * 0.05f;
        s.mesh.uvs[2 * c + 1] = (*s.mesh.positions)[3 * size_t(v) + 1] * 0.05f;
    }
    Work w = WorkOf(s.mesh);
    ASSERT_TRUE(w.ok);
    std::vector<uint8_t> apex, rim;
    DetectBoundaryFanCaps(w.work, apex, rim);
    int apexes = 0, rims = 0;
    for (uint8_t a : apex) apexes += a;
    for (uint8_t r : rim) rims += r;
    EXPECT_EQ(apexes, 1);
    EXPECT_GE(rims, 3);
    // The apex is the middle vertex of the strip's end edge.
    for (uint32_t v = 0; v < w.work.vertexCount; ++v)
        if (apex[v]) {
            EXPECT_NEAR(w.work.positions[v][0], 8.0, 1e-12);
        }
}

TEST(StraightenBackbone, GuideChainBecomesTheBackboneUntrimmed) {
    SharedMesh m = Finish(Grid({.nx = 6, .ny = 2}));
    // Guide the middle row: corner 3 (upper left) of every quad in row 0 starts
    // the edge to corner 0... the quad's side from corner 3 runs to corner 0,
    // so take corner 2 of each quad in row 0, which starts the top side 2 -> 3.
    std::vector<uint32_t> guides;
    // Six guided edges, one per quad in the lower row, join into a line of 7 vertices at y = 1,
    // from end to end of the strip.
    for (uint32_t x = 0; x < 6; ++x) guides.push_back(GridCorner(6, x, 0, 2));
    Work w = WorkOf(m, TrimAlignConfig{}, guides);
    ASSERT_TRUE(w.ok);
    TrimAlignStats st;
    const BackbonePlan plan = ExtractFlowBackbone(w.work, TrimAlignConfig{}, st);
    ASSERT_TRUE(plan.valid);
    EXPECT_EQ(plan.backbone.size(), 7u);
    for (uint32_t v : plan.backbone) EXPECT_NEAR(w.work.positions[v][1], 1.0, 1e-12);
    EXPECT_EQ(st.backboneVertices, 7u);
    EXPECT_EQ(st.rails, uint32_t(plan.rails.size()));
    EXPECT_EQ(plan.rails.size(), plan.railOffsets.size());
}

TEST(StraightenBackbone, StraightStripLinksItsLinesAsRails) {
    Work w = WorkOf(Finish(Grid({.nx = 10, .ny = 2})));
    ASSERT_TRUE(w.ok);
    TrimAlignStats st;
    const BackbonePlan plan = ExtractFlowBackbone(w.work, TrimAlignConfig{}, st);
    ASSERT_TRUE(plan.valid);
    ASSERT_EQ(plan.rails.size(), 2u);
    // Offsets of 1 and 2 mean that the backbone is one of the long sides; from the middle line
    // both would be 1. Which side is taken, and so the sign, is left open by the absolute values.
    std::vector<double> offs = {std::fabs(plan.railOffsets[0]), std::fabs(plan.railOffsets[1])};
    std::sort(offs.begin(), offs.end());
    EXPECT_NEAR(offs[0], 1.0, 1e-9);
    EXPECT_NEAR(offs[1], 2.0, 1e-9);
}

}  // namespace

namespace {

// Vertex of the work mesh at grid position (x, y) of a Grid() patch.
uint32_t WorkVertexAt(const Work& w, double x, double y) {
    // Compares x and y only and returns the first match, or kNoNode when there is none. A caller
    // that uses the result as an index must know that the point exists.
    for (uint32_t v = 0; v < w.work.vertexCount; ++v)
        if (std::fabs(w.work.positions[v][0] - x) < 1e-9 && std::fabs(w.work.positions[v][1] - y) < 1e-9) return v;
    return kNoNode;
}

TEST(StraightenUnroll, StraightBackboneIsTheRunningSumOfItsThreeDLengthsWhateverTheSide) {
    const std::vector<double> xs = {0, 1, 1.5, 3.5, 4, 6, 6.25};
    for (uint8_t sigma : {0, 1, 2}) {
        Work w = WorkOf(Finish(Grid({.nx = 6, .ny = 2, .xs = xs})));
        ASSERT_TRUE(w.ok);
        BackbonePlan plan;
        // Given right to left: the unrolling turns it round.
        for (int i = 6; i >= 0; --i) plan.backbone.push_back(WorkVertexAt(w, xs[size_t(i)], 0.0));
        std::vector<uint32_t> rail;
        for (int i = 6; i >= 0; --i) rail.push_back(WorkVertexAt(w, xs[size_t(i)], 1.0));
        plan.rails.push_back(rail);
        plan.railOffsets.push_back(-1.0);
        plan.valid = true;
        TrimAlignConfig cfg;
        cfg.sidePreference = sigma;
        // The call changes the plan it is given. Turning the backbone round puts its rails on the
        // other side of the direction of travel, so the rails are reversed with it and the offset
        // goes from -1 to 1. Backbone vertices become hard pins; rail vertices are pinned but not
        // hard.
        const PinState pins = UnrollBackboneAndRails(w.work, plan, cfg);
        ASSERT_EQ(plan.backbone.front(), WorkVertexAt(w, 0.0, 0.0));
        EXPECT_EQ(plan.rails[0].front(), WorkVertexAt(w, 0.0, 1.0));
        EXPECT_EQ(plan.railOffsets[0], 1.0);
        for (size_t k = 0; k < xs.size(); ++k) {
            const uint32_t b = plan.backbone[k];
            EXPECT_TRUE(pins.hardPinned[b]);
            EXPECT_NEAR(pins.pinUV[b][0], xs[k], 1e-9);
            EXPECT_EQ(pins.pinUV[b][1], 0.0);
            // The rail beside it takes the same u, one unit up.
            const uint32_t r = plan.rails[0][k];
            EXPECT_TRUE(pins.pinned[r]);
            EXPECT_FALSE(pins.hardPinned[r]);
            EXPECT_NEAR(pins.pinUV[r][0], xs[k], 1e-9);
            EXPECT_NEAR(pins.pinUV[r][1], 1.0, 1e-6);
        }
    }
}

TEST(StraightenUnroll, BackboneOfOneVertexPinsNothing) {
    Work w = WorkOf(Finish(Grid({.nx = 3, .ny = 1})));
    ASSERT_TRUE(w.ok);
    BackbonePlan plan;
    // One vertex makes no segment, so there is no direction to unroll along: the pin flags stay
    // zero and there is no heading.
    plan.backbone = {0};
    const PinState pins = UnrollBackboneAndRails(w.work, plan, TrimAlignConfig{});
    for (uint8_t p : pins.pinned) EXPECT_EQ(p, 0);
    EXPECT_TRUE(pins.backboneHeading.empty());
}

TEST(StraightenSolve, EveryVertexPinnedIsScaledAndPlacedOnly) {
    Work w = WorkOf(Finish(Grid({.nx = 4, .ny = 1})));
    ASSERT_TRUE(w.ok);
    BackbonePlan plan;
    PinState pins;
    pins.pinned.assign(w.work.vertexCount, 1);
    pins.hardPinned.assign(w.work.vertexCount, 1);
    pins.pinUV.resize(w.work.vertexCount);
    for (uint32_t v = 0; v < w.work.vertexCount; ++v) pins.pinUV[v] = {w.work.positions[v][0], w.work.positions[v][1]};
    // Negative and zero iteration counts must work too: with every vertex hard pinned there is
    // nothing for them to change. The pins cover 4 units of area and the input 0.04, so lengths
    // are scaled by 0.1. previousUV is the reference for each pass of the loop.
    for (int iterations : {-3, 0, 25}) {
        TrimAlignConfig cfg;
        cfg.arapIterations = iterations;
        TrimAlignStats st;
        ASSERT_TRUE(SolveStage4And5(w.work, plan, pins, cfg, st));
        EXPECT_EQ(st.flipsBefore, 0u);
        EXPECT_EQ(st.flipsAfter, 0u);
        // The grid layout scaled to the input's UV area (0.1 per unit) and
        // centred on the input's box.
        for (uint32_t v = 0; v < w.work.vertexCount; ++v) {
            EXPECT_NEAR(w.work.outputUV[v][0], w.work.previousUV[v][0], 1e-6);
            EXPECT_NEAR(w.work.outputUV[v][1], w.work.previousUV[v][1], 1e-6);
        }
    }
}

TEST(StraightenSolve, InvertedTestCountsDegenerateAndNonFiniteTriangles) {
    Work w = WorkOf(Finish(Grid({.nx = 1, .ny = 1})));
    ASSERT_TRUE(w.ok);
    std::vector<Vec2d> uv = w.work.layoutUV;
    EXPECT_EQ(CountInvertedTriangles(w.work, uv), 0u);
    uv[0] = uv[1];
    EXPECT_GE(CountInvertedTriangles(w.work, uv), 1u);
    uv = w.work.layoutUV;
    uv[2] = {std::nan(""), 0.0};
    // Vertex 2 is an end of the diagonal and so belongs to both triangles; one bad coordinate
    // counts twice. The two direct calls after it show that a tiny positive area can be inverted
    // as well: with 1.0 as the second argument, 1e-13 is and 2e-12 is not.
    EXPECT_EQ(CountInvertedTriangles(w.work, uv), 2u);
    EXPECT_TRUE(IsInverted(1e-13, 1.0));
    EXPECT_FALSE(IsInverted(2e-12, 1.0));
}

TEST(StraightenFlipRepair, HardPinsNeverMoveAndAFoldIsUndone) {
    Work w = WorkOf(Finish(Grid({.nx = 3, .ny = 3})));
    ASSERT_TRUE(w.ok);
    PinState pins;
    pins.pinned.assign(w.work.vertexCount, 0);
    pins.hardPinned.assign(w.work.vertexCount, 0);
    w.work.outputUV = w.work.layoutUV;
    for (uint32_t v = 0; v < w.work.vertexCount; ++v)
        if (w.work.onOuterLoop[v]) pins.pinned[v] = pins.hardPinned[v] = 1;
    // Fold an interior vertex over its neighbours.
    const uint32_t inner = WorkVertexAt(w, 1.0, 1.0);
    ASSERT_NE(inner, kNoNode);
    // The 12 border vertices are hard pinned and the four inner ones are free. Vertex (1, 1)
    // belongs at UV (0.1, 0.1); this puts it beyond the layout's far corner at (0.3, 0.3). The
    // assertion on the inverted count makes sure there is a fold to repair.
    w.work.outputUV[inner] = {0.35, 0.35};
    const std::vector<Vec2d> before = w.work.outputUV;
    ASSERT_GT(CountInvertedTriangles(w.work, w.work.outputUV), 0u);
    RunFlipRepairSchedule(w.work, pins);
    EXPECT_EQ(CountInvertedTriangles(w.work, w.work.outputUV), 0u);
    for (uint32_t v = 0; v < w.work.vertexCount; ++v)
        if (pins.hardPinned[v]) {
            EXPECT_EQ(w.work.outputUV[v], before[v]);
        }
}

}  // namespace
