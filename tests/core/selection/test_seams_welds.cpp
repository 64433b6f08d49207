// Seam cutting with locks, the weld modes, island stitching and UV split.

#include <gtest/gtest.h>

#include <cmath>

#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace {

uint32_t SeamCount(const SharedMesh& m) {
    uint32_t n = 0;
    for (uint8_t b : m.seams) n += b != 0;
    return n;
}

float U(const SharedMesh& m, uint32_t l) { return m.uvs[size_t(l) * 2]; }
float Vv(const SharedMesh& m, uint32_t l) { return m.uvs[size_t(l) * 2 + 1]; }

// A cube unwrapped into its 6 faces: every edge is a seam.
SharedMesh SixIslandCube() {
    SharedMesh m = plyra::test::MakeCube(plyra::test::CubeUVs::PerFace);
    std::fill(m.seams.begin(), m.seams.end(), 1);
    return m;
}

MeshObjectSlice Object(uint32_t poly_first, uint32_t poly_count, uint32_t loop_first,
                       uint32_t loop_count, uint32_t edge_first, uint32_t edge_count) {
    MeshObjectSlice o;
    o.poly_first = poly_first;
    o.poly_count = poly_count;
    o.loop_first = loop_first;
    o.loop_count = loop_count;
    o.edge_first = edge_first;
    o.edge_count = edge_count;
    return o;
}

}  // namespace

TEST(Cut, FaceModeCutsTheBorderOfTheSelection) {
    SharedMesh m = plyra::test::MakeGrid(3, 3, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.SetElementMode(SelectionElement::Face, true);
    s.SelectPoly(4, true);
    s.CutSelection(m);
    EXPECT_EQ(SeamCount(m), 4u);
    EXPECT_EQ(s.island_polys.size(), 2u);
    EXPECT_EQ(s.selected_poly_count, 0u);
    std::fill(m.seams.begin(), m.seams.end(), 0);
    s.RebuildUVIslands(m, false);
    s.SelectPoly(4, true);
    s.SelectPoly(5, true);
    s.CutSelection(m);
    EXPECT_EQ(SeamCount(m), 6u);  // the outer edges, the open border edge of 5 included
    EXPECT_EQ(m.seams[s.FindEdge(6, 10)], 0);
}

TEST(Cut, VertexAndElementModes) {
    SharedMesh m = plyra::test::MakeGrid(2, 2, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.SetElementMode(SelectionElement::Vertex, true);
    s.SelectVert(4, true);
    s.CutSelection(m);
    EXPECT_EQ(SeamCount(m), 4u);
    std::fill(m.seams.begin(), m.seams.end(), 0);
    s.RebuildUVIslands(m, false);
    for (uint32_t v : {0u, 1u, 4u}) s.SelectVert(v, true);
    s.CutSelection(m);
    EXPECT_EQ(SeamCount(m), 2u);  // (0,1) and (1,4)
    EXPECT_EQ(m.seams[s.FindEdge(0, 1)], 1);
    EXPECT_EQ(m.seams[s.FindEdge(1, 4)], 1);
    std::fill(m.seams.begin(), m.seams.end(), 0);
    s.SetElementMode(SelectionElement::Element, true);
    s.SelectPoly(0, true);
    s.CutSelection(m);
    EXPECT_EQ(SeamCount(m), 0u);
    EXPECT_EQ(s.selected_poly_count, 0u);
    // Nothing selected: the closed-loop cut leaves everything alone.
    s.SetElementMode(SelectionElement::Edge, true);
    s.path_anchor_edge = 2;
    s.CutClosedLoop(m);
    EXPECT_EQ(s.path_anchor_edge, 2u);
}

TEST(Cut, LocksAndObjectLookup) {
    SharedMesh m = plyra::test::MakeTorus(6, 4);
    SelectionState s;
    s.BuildTopology(m, true);
    // Five monotonic objects over the edges; object 2 is locked; a gap in the
    // edge ranges belongs to object 0.
    const uint32_t E = m.E;
    const uint32_t q = E / 6;
    const uint32_t P = m.P, L = m.L;
    m.objects = {Object(0, P, 0, L, 0, q), Object(P, 0, L, 0, q, q), Object(P, 0, L, 0, 2 * q, q),
                 Object(P, 0, L, 0, 3 * q, 0), Object(P, 0, L, 0, 4 * q, 2 * q)};
    m.objects[2].locked = 1;
    m.RefreshObjectCache();
    ASSERT_TRUE(m.object_ranges_monotonic);
    s.BuildTopology(m, true);
    s.SetElementMode(SelectionElement::Edge, true);
    for (uint32_t e = 0; e < E; ++e) s.SelectEdge(e, true);
    s.MarkSeams(m, true);
    for (uint32_t e = 0; e < E; ++e) {
        const bool locked = e >= 2 * q && e < 3 * q;
        EXPECT_EQ(m.seams[e], locked ? 0 : 1) << e;
    }
    // The gap [3q, 4q) belongs to object 0: lock it and clear all.
    m.objects[0].locked = 1;
    s.ClearAllSeams(m);
    for (uint32_t e = 0; e < E; ++e) {
        const bool owner0 = e < q || (e >= 3 * q && e < 4 * q);
        EXPECT_EQ(m.seams[e], owner0 ? 1 : 0) << e;
    }
    // A closed loop through the locked object is cut everywhere else.
    m.objects[0].locked = 0;
    s.ClearAllSeams(m);
    std::fill(m.seams.begin(), m.seams.end(), 0);
    s.RebuildUVIslands(m, true);
    s.DeselectAll();
    const uint32_t seed = s.FindEdge(0, 1);
    s.SelectEdge(seed, true);
    const auto loop = s.GetEdgeLoopIndices(seed, m, true);
    s.CutClosedLoop(m);
    for (uint32_t e : loop) EXPECT_EQ(m.seams[e], (e >= 2 * q && e < 3 * q) ? 0 : 1);
    // MarkSeams does not grow a short seam vector.
    m.seams.resize(3);
    s.SelectEdge(10, true);
    s.MarkSeams(m, true);
    EXPECT_EQ(m.seams.size(), 3u);
}

TEST(Weld, StitchAndMoveOnSixIslandCube) {
    for (WeldPriority prio : {WeldPriority::TargetToSource, WeldPriority::SourceToTarget}) {
        SharedMesh m = SixIslandCube();
        SelectionState s;
        s.BuildTopology(m, false);
        ASSERT_EQ(s.island_polys.size(), 6u);
        const uint32_t e = s.FindEdge(0, 1);  // between face 0 and face 2
        s.SelectEdge(e, true);
        s.WeldSelection(m, WeldMode::StitchAndMove, prio);
        EXPECT_EQ(m.seams[e], 0);
        EXPECT_EQ(s.island_polys.size(), 5u);
        if (prio == WeldPriority::TargetToSource) {
            // Face 0 stays; face 2 is rotated onto its edge, on the far side.
            EXPECT_FLOAT_EQ(U(m, 0), 0.0f);
            EXPECT_NEAR(U(m, 8), 0.0f, 1e-6f);
            EXPECT_NEAR(Vv(m, 8), 0.0f, 1e-6f);
            EXPECT_NEAR(U(m, 9), 0.0f, 1e-6f);
            EXPECT_NEAR(Vv(m, 9), 0.2f, 1e-6f);
            EXPECT_NEAR(U(m, 10), -0.2f, 1e-6f);
            EXPECT_NEAR(Vv(m, 10), 0.2f, 1e-6f);
            EXPECT_NEAR(U(m, 11), -0.2f, 1e-6f);
            EXPECT_NEAR(Vv(m, 11), 0.0f, 1e-6f);
        } else {
            // Face 2 stays where it was.
            EXPECT_FLOAT_EQ(U(m, 8), 0.5f);
            EXPECT_FLOAT_EQ(U(m, 10), 0.7f);
            EXPECT_NEAR(U(m, 0), 0.5f, 1e-6f);
        }
    }
}

TEST(Weld, LockedIslandsNeverMove) {
    SharedMesh m = SixIslandCube();
    // Object A: face 0 only (no edges); object B: the rest and all edges.
    m.objects = {Object(0, 1, 0, 4, 0, 0), Object(1, 5, 4, 20, 0, m.E)};
    m.objects[0].locked = 1;
    m.RefreshObjectCache();
    SelectionState s;
    s.BuildTopology(m, false);
    const std::vector<float> before = m.uvs;
    const uint32_t e = s.FindEdge(0, 1);
    s.SelectEdge(e, true);
    s.WeldSelection(m, WeldMode::StitchAndMove, WeldPriority::SourceToTarget);
    for (uint32_t l = 0; l < 4; ++l) {
        EXPECT_EQ(U(m, l), before[l * 2]);
        EXPECT_EQ(Vv(m, l), before[l * 2 + 1]);
    }
    EXPECT_NEAR(U(m, 8), 0.0f, 1e-6f);
    EXPECT_EQ(m.seams[e], 0);
    // Both locked: the edge belongs to a locked object and nothing moves.
    SharedMesh m2 = SixIslandCube();
    m2.objects = {Object(0, 1, 0, 4, 0, 0), Object(1, 5, 4, 20, 0, m2.E)};
    m2.objects[0].locked = 1;
    m2.objects[1].locked = 1;
    m2.RefreshObjectCache();
    SelectionState s2;
    s2.BuildTopology(m2, false);
    const std::vector<float> b2 = m2.uvs;
    s2.SelectEdge(e, true);
    s2.WeldSelection(m2, WeldMode::StitchAndMove, WeldPriority::TargetToSource);
    EXPECT_EQ(m2.uvs, b2);
    EXPECT_EQ(m2.seams[e], 1);
}

TEST(Weld, LabelChainingWeldsTheThirdLinkInPlace) {
    // Faces 0, 2, 4 meet at vertex 0; select the three edges among them.
    SharedMesh m = SixIslandCube();
    SelectionState s;
    s.BuildTopology(m, false);
    const uint32_t e02 = s.FindEdge(0, 1), e04 = s.FindEdge(0, 2), e24 = s.FindEdge(0, 4);
    for (uint32_t e : {e02, e04, e24}) s.SelectEdge(e, true);
    s.WeldSelection(m, WeldMode::StitchAndMove, WeldPriority::TargetToSource);
    for (uint32_t e : {e02, e04, e24}) EXPECT_EQ(m.seams[e], 0);
    EXPECT_EQ(s.island_polys.size(), 4u);
}

TEST(Weld, OnSpotMeetsAtTheMean) {
    SharedMesh m = SixIslandCube();
    SelectionState s;
    s.BuildTopology(m, false);
    const uint32_t e = s.FindEdge(0, 1);
    s.SelectEdge(e, true);
    s.WeldOnSpot(m);
    EXPECT_EQ(m.seams[e], 0);
    // Vertex 0: face 0 corner 0 at (0, 0), face 2 corner 8 at (0.5, 0).
    EXPECT_NEAR(U(m, 0), 0.25f, 1e-6f);
    EXPECT_NEAR(U(m, 8), 0.25f, 1e-6f);
    // Face 4's corner at vertex 0 is not part of the pair and stays.
    EXPECT_FLOAT_EQ(U(m, 16), 1.0f);
    EXPECT_EQ(s.island_polys.size(), 5u);
    // A selected border edge only loses its seam flag.
    SharedMesh g = plyra::test::MakeGrid(1, 1, {.edgesFirstSeen = true});
    SelectionState t;
    t.BuildTopology(g, false);
    const uint32_t b = t.FindEdge(0, 1);
    g.seams[b] = 1;
    t.SelectEdge(b, true);
    const auto uv = g.uvs;
    t.WeldOnSpot(g);
    EXPECT_EQ(g.seams[b], 0);
    EXPECT_EQ(g.uvs, uv);
}

TEST(Weld, ThresholdMergesChainsAndClosesSeams) {
    SharedMesh m = plyra::test::MakeGrid(2, 2, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    const float t = 0.01f;
    auto c = s.GetVertLoops(4);
    ASSERT_EQ(c.size(), 4u);
    const float base = m.uvs[c[0] * 2];
    m.uvs[c[1] * 2] = base + 0.6f * t;
    m.uvs[c[2] * 2] = base + 1.2f * t;
    m.uvs[c[3] * 2] = base + 0.5f;
    const uint32_t e = s.FindEdge(1, 4);
    m.seams[e] = 1;
    s.RebuildUVIslands(m, false);
    s.WeldThreshold(m, t);
    EXPECT_NEAR(m.uvs[c[0] * 2], base + 0.6f * t, 1e-6f);
    EXPECT_NEAR(m.uvs[c[2] * 2], base + 0.6f * t, 1e-6f);
    EXPECT_NEAR(m.uvs[c[3] * 2], base + 0.5f, 1e-6f);
    // The seam between polygons 0 and 1 closes: both ends now match.
    EXPECT_EQ(m.seams[e], 0);
    // Threshold 0: only identical UVs merge, seams close within 1e-5.
    SharedMesh g = plyra::test::MakeGrid(2, 1, {.edgesFirstSeen = true});
    SelectionState u;
    u.BuildTopology(g, false);
    const uint32_t mid = u.FindEdge(1, 4);
    g.seams[mid] = 1;
    g.uvs[7 * 2] += 4e-6f;  // polygon 1's corner at vertex 4
    u.RebuildUVIslands(g, false);
    u.WeldThreshold(g, 0.0f);
    EXPECT_EQ(g.seams[mid], 0);
}

TEST(Weld, MagnetWeldsOnlyInternalSeams) {
    SharedMesh m = plyra::test::MakeGrid(2, 2, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    const uint32_t e = s.FindEdge(1, 4);
    m.seams[e] = 1;
    auto ls = s.GetEdgeLoops(e);
    // Open the UVs at vertex 1 on polygon 1's side.
    const uint32_t c1 = s.loop_vert[ls[1]] == 1 ? ls[1] : s.loop_next[ls[1]];
    m.uvs[c1 * 2] += 0.02f;
    s.RebuildUVIslands(m, false);
    ASSERT_EQ(s.island_polys.size(), 1u);
    std::vector<uint32_t> shells;
    EXPECT_TRUE(s.WeldMagnet(m, &shells));
    EXPECT_EQ(shells, std::vector<uint32_t>{0});
    EXPECT_EQ(m.seams[e], 0);
    EXPECT_NEAR(m.uvs[c1 * 2], 0.5f + 0.01f, 1e-6f);
    EXPECT_FALSE(s.WeldMagnet(m, &shells));
    EXPECT_TRUE(shells.empty());
    // Seams between different islands are never welded by Magnet.
    SharedMesh cube = SixIslandCube();
    SelectionState c;
    c.BuildTopology(cube, false);
    EXPECT_FALSE(c.WeldMagnet(cube, &shells));
    EXPECT_EQ(SeamCount(cube), cube.E);
}

TEST(Weld, TargetAndSingleEdge) {
    SharedMesh m = SixIslandCube();
    SelectionState s;
    s.BuildTopology(m, false);
    const uint32_t e = s.FindEdge(0, 1);
    auto ls = s.GetEdgeLoops(e);
    const uint32_t second = ls[1];
    const float su = U(m, second), sv = Vv(m, second);
    s.TargetWeldEdge(m, e, false);
    EXPECT_EQ(U(m, second), su);
    EXPECT_EQ(Vv(m, second), sv);
    EXPECT_EQ(m.seams[e], 0);
    // The first corner's side moved onto the second's.
    EXPECT_EQ(U(m, ls[0]), U(m, s.loop_vert[ls[1]] == s.loop_vert[ls[0]] ? ls[1] : s.loop_next[ls[1]]));
    // An already welded edge without seam: nothing to weld, nothing changes.
    const auto uv = m.uvs;
    EXPECT_FALSE(s.WeldSingleEdge(m, e, -1));
    EXPECT_EQ(m.uvs, uv);
    // Single edge between two islands: stitched, the hovered island stays.
    const uint32_t e2 = s.FindEdge(2, 3);  // faces 0 and 3
    auto l2 = s.GetEdgeLoops(e2);
    const uint32_t hovered = l2[1];
    const float hu = U(m, hovered);
    EXPECT_TRUE(s.WeldSingleEdge(m, e2, int32_t(hovered)));
    EXPECT_EQ(U(m, hovered), hu);
    EXPECT_EQ(m.seams[e2], 0);
}

TEST(Weld, WeldIslandsPicksTheBestNeighbour) {
    SharedMesh m = SixIslandCube();
    SelectionState s;
    s.BuildTopology(m, false);
    s.SetElementMode(SelectionElement::Face, true);
    s.SelectPoly(0, true);
    std::vector<uint32_t> out;
    ASSERT_TRUE(s.WeldIslands(m, &out));
    // All four neighbours share one edge of length 1: the lowest island (face 2) moves.
    EXPECT_EQ(m.seams[s.FindEdge(0, 1)], 0);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(s.GetSelectedPolyIndices(), (std::vector<uint32_t>{0, 2}));
    EXPECT_FLOAT_EQ(U(m, 0), 0.0f);  // the selected island stays
    EXPECT_EQ(s.island_polys.size(), 5u);
    // No neighbour across a non-locked edge: false, nothing changes.
    SharedMesh g = plyra::test::MakeGrid(1, 1, {.edgesFirstSeen = true});
    SelectionState t;
    t.BuildTopology(g, false);
    t.SelectPoly(0, true);
    EXPECT_FALSE(t.WeldIslands(g, &out));
    EXPECT_EQ(t.selected_poly_count, 1u);
}

TEST(Weld, MirroredNeighbourIsFlipped) {
    SharedMesh m = SixIslandCube();
    // Mirror face 2's UVs in U so that it winds the other way.
    for (uint32_t l = 8; l < 12; ++l) m.uvs[l * 2] = 1.0f - m.uvs[l * 2];
    SelectionState s;
    s.BuildTopology(m, false);
    const uint32_t e = s.FindEdge(0, 1);
    s.SelectEdge(e, true);
    s.WeldSelection(m, WeldMode::StitchAndMove, WeldPriority::TargetToSource);
    // After the weld face 2 winds like face 0 (positive area).
    float area = 0.0f;
    for (uint32_t j = 10; j < 12; ++j)
        area += (U(m, j - 1) - U(m, 8)) * (Vv(m, j) - Vv(m, 8)) - (Vv(m, j - 1) - Vv(m, 8)) * (U(m, j) - U(m, 8));
    EXPECT_GT(area, 0.0f);
    EXPECT_NEAR(U(m, 8), 0.0f, 1e-6f);
    EXPECT_NEAR(Vv(m, 9), 0.2f, 1e-6f);
}

TEST(Split, GapsInEachMode) {
    // Edge mode: the shared edge of two quads splits; each side moves half the gap.
    SharedMesh m = plyra::test::MakeGrid(2, 1, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    const uint32_t e = s.FindEdge(1, 4);
    s.SelectEdge(e, true);
    EXPECT_TRUE(s.SplitUVSelection(m, 0.1f));
    EXPECT_EQ(m.seams[e], 1);
    EXPECT_NEAR(U(m, 1), 0.5f - 0.05f, 1e-6f);  // polygon 0's corner at vertex 1
    EXPECT_NEAR(U(m, 4), 0.5f + 0.05f, 1e-6f);  // polygon 1's corner at vertex 1
    EXPECT_EQ(s.island_polys.size(), 2u);

    // Open cut end: the corners at the inner vertex stay put.
    SharedMesh g = plyra::test::MakeGrid(2, 2, {.edgesFirstSeen = true});
    SelectionState t;
    t.BuildTopology(g, false);
    const auto before = g.uvs;
    t.SelectEdge(t.FindEdge(1, 4), true);
    EXPECT_TRUE(t.SplitUVSelection(g, 0.1f));
    for (uint32_t l : t.GetVertLoops(4)) EXPECT_EQ(U(g, l), before[l * 2]);

    // Face mode: the selected polygon moves by the gap away from its neighbour.
    SharedMesh f = plyra::test::MakeGrid(3, 1, {.edgesFirstSeen = true});
    SelectionState u;
    u.BuildTopology(f, false);
    u.SetElementMode(SelectionElement::Face, true);
    u.SelectPoly(0, true);
    const auto fb = f.uvs;
    EXPECT_TRUE(u.SplitUVSelection(f, 0.05f));
    for (uint32_t l = 0; l < 4; ++l) {
        EXPECT_NEAR(U(f, l), fb[l * 2] - 0.05f, 1e-6f);
        EXPECT_NEAR(Vv(f, l), fb[l * 2 + 1], 1e-6f);
    }
    EXPECT_EQ(f.seams[u.FindEdge(1, 5)], 1);
    // A whole piece without neighbours shifts by (gap, gap).
    u.SelectAll(f);
    const auto fa = f.uvs;
    EXPECT_TRUE(u.SplitUVSelection(f, 0.05f));
    EXPECT_NEAR(U(f, 5), fa[10] + 0.05f, 1e-6f);
    EXPECT_NEAR(Vv(f, 5), fa[11] + 0.05f, 1e-6f);

    // Vertex mode: each corner moves towards its polygon's centre.
    SharedMesh v = plyra::test::MakeGrid(2, 2, {.edgesFirstSeen = true});
    SelectionState w;
    w.BuildTopology(v, false);
    w.SetElementMode(SelectionElement::Vertex, true);
    w.SelectVert(4, true);
    EXPECT_TRUE(w.SplitUVSelection(v, 0.01f));
    const uint32_t c0 = w.GetVertLoops(4)[0];  // polygon 0's corner: centre at (0.25, 0.25)
    EXPECT_NEAR(U(v, c0), 0.5f - 0.01f / std::sqrt(2.0f), 1e-6f);
    EXPECT_EQ(w.island_polys.size(), 4u);
    // Element mode does nothing.
    w.SetElementMode(SelectionElement::Element, true);
    EXPECT_FALSE(w.SplitUVSelection(v, 0.01f));
    // Gap 0 still sets the seams.
    SharedMesh z = plyra::test::MakeGrid(2, 1, {.edgesFirstSeen = true});
    SelectionState zs;
    zs.BuildTopology(z, false);
    zs.SelectEdge(zs.FindEdge(1, 4), true);
    EXPECT_TRUE(zs.SplitUVSelection(z, 0.0f));
    EXPECT_EQ(z.seams[zs.FindEdge(1, 4)], 1);
}

TEST(Cut, EdgeModeSkipsLockedEdges) {
    SharedMesh m = plyra::test::MakeGrid(2, 1, {.edgesFirstSeen = true});
    MeshObjectSlice a = Object(0, 1, 0, 4, 0, 4), b = Object(1, 1, 4, 4, 4, m.E - 4);
    a.locked = 1;
    m.objects = {a, b};
    m.RefreshObjectCache();
    SelectionState s;
    s.BuildTopology(m, false);
    for (uint32_t e = 0; e < m.E; ++e) s.SelectEdge(e, true);
    s.CutSelection(m);
    for (uint32_t e = 0; e < m.E; ++e) EXPECT_EQ(m.seams[e], e < 4 ? 0 : 1) << e;
    EXPECT_EQ(s.selected_edge_count, 0u);
}

TEST(Weld, ThresholdAndMagnetOnSixIslandCube) {
    // Face 2's corners at vertices 0 and 1 brought within the threshold of
    // face 0's: the threshold weld merges them and closes that seam only.
    SharedMesh m = SixIslandCube();
    SelectionState s;
    s.BuildTopology(m, false);
    const uint32_t e = s.FindEdge(0, 1);
    m.uvs[8 * 2] = 0.002f;        // face 2, vertex 0 (face 0 has it at (0, 0))
    m.uvs[8 * 2 + 1] = 0.0f;
    m.uvs[9 * 2] = 0.0f;          // face 2, vertex 1 (face 0 has it at (0, 0.2))
    m.uvs[9 * 2 + 1] = 0.201f;
    s.RebuildUVIslands(m, false);
    s.WeldThreshold(m, 0.005f);
    EXPECT_NEAR(U(m, 0), 0.001f, 1e-6f);
    EXPECT_NEAR(U(m, 8), 0.001f, 1e-6f);
    EXPECT_NEAR(Vv(m, 3), 0.2005f, 1e-6f);
    EXPECT_EQ(m.seams[e], 0);
    EXPECT_EQ(SeamCount(m), m.E - 1);
    EXPECT_EQ(s.island_polys.size(), 5u);

    // Faces 0, 2 and 4 welded around vertex 0 are one island joined by three
    // edges; a seam marked again on one of them runs inside the island, and
    // Magnet welds it (nothing moves, the flag goes).
    SharedMesh c = SixIslandCube();
    SelectionState t;
    t.BuildTopology(c, false);
    const uint32_t e24 = t.FindEdge(0, 4);
    for (uint32_t x : {t.FindEdge(0, 1), t.FindEdge(0, 2), e24}) t.SelectEdge(x, true);
    t.WeldSelection(c, WeldMode::StitchAndMove, WeldPriority::TargetToSource);
    ASSERT_EQ(t.island_polys.size(), 4u);
    c.seams[e24] = 1;
    t.RebuildUVIslands(c, false);
    ASSERT_EQ(t.island_polys.size(), 4u);
    const auto uv = c.uvs;
    std::vector<uint32_t> shells;
    t.DeselectAll();
    EXPECT_TRUE(t.WeldMagnet(c, &shells));
    EXPECT_EQ(c.seams[e24], 0);
    EXPECT_EQ(c.uvs, uv);
    EXPECT_EQ(shells, std::vector<uint32_t>{t.GetPolyIsland(0)});
}

TEST(Weld, NothingToWeldIsSaidAndKeepsTheSelection) {
    // A seam flag on the mesh border: no second side to weld to.
    {
        SharedMesh m = plyra::test::MakeGrid(2, 1, {.edgesFirstSeen = true});
        SelectionState s;
        s.BuildTopology(m, false);
        const uint32_t border = s.FindEdge(0, 1);
        m.seams[border] = 1;
        s.SelectEdge(border, true);
        const auto uvs = m.uvs;
        for (WeldMode mode : {WeldMode::StitchAndMove, WeldMode::Magnet}) {
            SCOPED_TRACE(int(mode));
            EXPECT_FALSE(s.WeldSelection(m, mode, WeldPriority::TargetToSource));
            EXPECT_EQ(m.uvs, uvs);
            EXPECT_EQ(m.seams[border], 1);
        }
        EXPECT_FALSE(s.WeldSingleEdge(m, border, -1));
        EXPECT_EQ(m.seams[border], 1);
        // On Spot clears the flag: that is a change.
        EXPECT_TRUE(s.WeldSelection(m, WeldMode::OnSpot, WeldPriority::TargetToSource));
        EXPECT_EQ(m.seams[border], 0);
        EXPECT_FALSE(s.WeldSelection(m, WeldMode::OnSpot, WeldPriority::TargetToSource));
        EXPECT_FALSE(s.WeldThreshold(m, 0.01f));
        EXPECT_EQ(m.uvs, uvs);
    }
    // Two islands that share no edge: WeldIslands finds nothing and the
    // selection stays as it was.
    {
        plyra::test::Builder b;
        plyra::test::AddGrid(b, 1, 1, 0.0, 0.0, 1.0, 0.1, 0.0, 0.0);
        plyra::test::AddGrid(b, 1, 1, 5.0, 0.0, 1.0, 0.1, 0.5, 0.0);
        SharedMesh m = plyra::test::Finish(b);
        SelectionState s;
        s.BuildTopology(m, false);
        ASSERT_EQ(s.island_polys.size(), 2u);
        s.SetElementMode(SelectionElement::Face, true);
        s.SelectPoly(0, true);
        s.SelectPoly(1, true);
        const auto uvs = m.uvs;
        std::vector<uint32_t> out;
        EXPECT_FALSE(s.WeldIslands(m, &out));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(m.uvs, uvs);
        EXPECT_EQ(s.GetSelectedPolyIndices(), (std::vector<uint32_t>{0, 1}));
        EXPECT_FALSE(s.WeldSelection(m, WeldMode::StitchAndMove, WeldPriority::TargetToSource));
        EXPECT_EQ(s.island_polys.size(), 2u);
    }
}
