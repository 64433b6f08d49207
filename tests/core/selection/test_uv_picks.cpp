// UV picks and shape selections: the rules on small fixtures, and random
// meshes against references that test every element.

#include "uv_brute_checks.h"

using namespace plyra::test;

TEST(UVPicksBruteForce, RandomMeshes) {
    struct Case { uint32_t polys; bool damaged; bool hide; bool objects; int queries; };
    const Case cases[] = {{1000, false, false, false, 60}, {1000, true, true, true, 60},
                          {20000, true, true, false, 25}, {100000, true, true, true, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.polys);
        PickMeshOptions opt;
        opt.seed = c.polys + (c.damaged ? 1 : 0);
        opt.damaged = c.damaged;
        opt.island_cells = c.polys > 5000 ? 24 : 8;
        SharedMesh m = MakePickMesh(c.polys, opt);
        if (c.objects) SplitIntoObjects(m);
        SelectionState st = RandomHidingState(m.P, opt.seed, 0.05);
        const SelectionState* sp = c.hide ? &st : nullptr;
        SelectionShapes::Invalidate2D();
        const int strict = CheckUVQueriesAgainstBruteForce(m, sp, opt.seed * 7, c.queries);
        EXPECT_GT(strict, 0);
    }
}

TEST(UVPicksBruteForce, SameListsAtAnyThreadCount) {
    PickMeshOptions opt;
    opt.seed = 44;
    opt.damaged = true;
    SharedMesh m = MakePickMesh(60000, opt);
    SplitIntoObjects(m);
    SelectionState st = RandomHidingState(m.P, 3, 0.05);
    SelectionShapes::Invalidate2D();
    CheckUVThreadIndependence(m, &st);
}

namespace {

// Two unit squares sharing the side u = 1 (corners 1-2 of the first and 3-0
// of the second), welded in UV.
SharedMesh TwoSquares() { return MakeUVMesh({Square(0, 0, 1), Square(1, 0, 1)}, 601); }

}  // namespace

TEST(UVPicks, CornerRadiusIsStrictSideRadiusInclusive) {
    SharedMesh m = TwoSquares();
    SelectionShapes::Invalidate2D();
    // Corner (0,0) at distance exactly 0.25.
    EXPECT_EQ(SelectionShapes::PickVertex2D(-0.25f, 0.0f, 0.25f, m, nullptr), SelectionShapes::kNone);
    EXPECT_EQ(SelectionShapes::PickVertex2D(-0.25f, 0.0f, 0.2501f, m, nullptr), 0u);
    // Side from (0,0) to (1,0) at distance exactly 0.25.
    uint32_t a = 99, b = 99;
    EXPECT_EQ(SelectionShapes::PickEdge2D(0.5f, -0.25f, 0.25f, m, a, b, -1, nullptr), 0u);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
}

TEST(UVPicks, WeldedCornerAndSharedSide) {
    SharedMesh m = TwoSquares();
    SelectionShapes::Invalidate2D();
    // Corners 1 and 4 both sit at (1, 0): the first loop in candidate order.
    EXPECT_EQ(SelectionShapes::PickVertex2D(1.01f, 0.01f, 0.1f, m, nullptr), 1u);
    // Shared side: the preferred polygon wins, else the first examined.
    uint32_t a = 0, b = 0;
    EXPECT_EQ(SelectionShapes::PickEdge2D(1.0f, 0.5f, 0.1f, m, a, b, 1, nullptr), 1u);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, 4u);
    EXPECT_EQ(SelectionShapes::PickEdge2D(1.0f, 0.5f, 0.1f, m, a, b, 0, nullptr), 0u);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(SelectionShapes::PickEdge2D(1.0f, 0.5f, 0.1f, m, a, b, -1, nullptr), 0u);
    // A point exactly on the shared side: the polygon examined first.
    EXPECT_EQ(SelectionShapes::PickPoly2D(1.0f, 0.5f, m, nullptr), 0u);
    // Hidden polygon 0 never answers; polygon 1 at the same place still does.
    SelectionState st = HidingState(2, {0});
    EXPECT_EQ(SelectionShapes::PickVertex2D(1.01f, 0.01f, 0.1f, m, &st), 4u);
    EXPECT_EQ(SelectionShapes::PickEdge2D(1.0f, 0.5f, 0.1f, m, a, b, 0, &st), 1u);
    EXPECT_EQ(SelectionShapes::PickPoly2D(0.5f, 0.5f, m, &st), SelectionShapes::kNone);
    EXPECT_EQ(SelectionShapes::PickPoly2D(1.0f, 0.5f, m, &st), 1u);
}

TEST(UVPicks, NearSharedCornerTheNearerMidpointWins) {
    // Long side (0,0)-(1,0), short side (0,0)-(0,0.2): at a point on the
    // diagonal both distances are equal and the short side's midpoint is nearer.
    SharedMesh m = MakeUVMesh({{{0, 0}, {1, 0}, {1, 0.2f}, {0, 0.2f}}}, 602);
    SelectionShapes::Invalidate2D();
    uint32_t a = 0, b = 0;
    EXPECT_EQ(SelectionShapes::PickEdge2D(-0.01f, -0.01f, 0.1f, m, a, b, -1, nullptr), 0u);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 0u);
}

TEST(UVPicks, SmallPolygonsAndZeroLengthSides) {
    SharedMesh m = MakeUVMesh({{{0.5f, 0.5f}}, {{0.2f, 0.2f}, {0.3f, 0.3f}},
                                {{0.7f, 0.7f}, {0.7f, 0.7f}, {0.9f, 0.7f}}}, 603);
    SelectionShapes::Invalidate2D();
    EXPECT_EQ(SelectionShapes::PickVertex2D(0.5f, 0.51f, 0.05f, m, nullptr), 0u);
    EXPECT_EQ(SelectionShapes::PickVertex2D(0.2f, 0.21f, 0.05f, m, nullptr), 1u);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(SelectionShapes::PickEdge2D(0.25f, 0.25f, 0.05f, m, a, b, -1, nullptr), SelectionShapes::kNone);
    EXPECT_EQ(SelectionShapes::PickPoly2D(0.25f, 0.25f, m, nullptr), SelectionShapes::kNone);
    // The zero-length side (corners 3-4) is measured to its start.
    EXPECT_EQ(SelectionShapes::PickEdge2D(0.69f, 0.72f, 0.05f, m, a, b, -1, nullptr), 2u);
    EXPECT_EQ(SelectionShapes::DistPointToSegment2D(3, 4, 0, 0, 0, 0), 5.0f);
}

TEST(UVPicks, QuadSplitDecidesTheNotch) {
    // Non-convex quad with the reflex corner 3 at (0.6, 0.4): split along 1-3
    // (stored flag 1) leaves the notch at (0.5, 0.45) outside; split 0-2 covers it.
    for (uint8_t flag : {uint8_t(1), uint8_t(0)}) {
        SharedMesh m = MakeUVMesh({{{0, 0}, {1, 0}, {1, 1}, {0.6f, 0.4f}}}, 604 + flag);
        MeshTopology3D* t = m.EditTopology();
        t->quad_split.assign(1, flag);
        m.SealTopology();
        ASSERT_EQ(m.ChooseCanonicalQuadSplit(0, 0), flag == 1);
        SelectionShapes::Invalidate2D();
        const uint32_t hit = SelectionShapes::PickPoly2D(0.5f, 0.45f, m, nullptr);
        EXPECT_EQ(hit == 0u, flag == 0) << int(flag);
        EXPECT_EQ(SelectionShapes::PickPoly2D(0.9f, 0.2f, m, nullptr), 0u);
    }
}

TEST(UVShapes, BordersAndCornerRules) {
    SharedMesh m = MakeUVMesh({Square(0, 0, 1), Square(2, 0, 1), {{5, 5}, {6, 5}}}, 606);
    SelectionShapes::Invalidate2D();
    using V = std::vector<uint32_t>;
    EXPECT_EQ(SelectionShapes::BoxSelect2D(1, 1.5f, -1, 0, m, nullptr), V{0});         // corner on the border
    EXPECT_EQ(SelectionShapes::BoxSelect2D(1, 1, 0, 0, m, nullptr), V{0});             // zero-width box
    EXPECT_TRUE(SelectionShapes::BoxSelect2D(0.4f, 0.6f, -1, 2, m, nullptr).empty());  // crosses, no corner
    EXPECT_EQ(SelectionShapes::CircleSelect2D(1, 0.5f, 0.5f, m, nullptr), V{0});       // corner on the circle
    EXPECT_EQ(SelectionShapes::CircleSelect2D(2, 0, 0, m, nullptr), V{1});
    EXPECT_TRUE(SelectionShapes::CircleSelect2D(0.5f, 0.5f, 0.3f, m, nullptr).empty());
    EXPECT_TRUE(SelectionShapes::BoxSelect2D(4, 7, 4, 7, m, nullptr).empty());         // two corners
    // Lasso: around the centroid without corners selects; inside but away from it does not.
    const std::vector<ImVec2> aroundCentroid{{0.4f, 0.4f}, {0.6f, 0.4f}, {0.6f, 0.6f}, {0.4f, 0.6f}};
    const std::vector<ImVec2> offCentroid{{0.1f, 0.1f}, {0.3f, 0.1f}, {0.3f, 0.3f}};
    EXPECT_EQ(SelectionShapes::LassoSelect2D(aroundCentroid, m, nullptr), V{0});
    EXPECT_TRUE(SelectionShapes::LassoSelect2D(offCentroid, m, nullptr).empty());
    EXPECT_TRUE(SelectionShapes::LassoSelect2D({{-9, -9}, {9, 9}}, m, nullptr).empty());
    // Edges: crossing without ends, touching a corner, lying on the border.
    EXPECT_EQ(SelectionShapes::BoxSelectEdges2D(0.4f, 0.6f, -0.1f, 0.1f, m, nullptr), V{0});
    EXPECT_EQ(AsSet(SelectionShapes::BoxSelectEdges2D(1, 1.5f, 1, 1.5f, m, nullptr)), (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(SelectionShapes::CircleSelectEdges2D(0.5f, -0.5f, 0.5f, m, nullptr), V{0});
    const std::vector<ImVec2> crossing{{0.5f, -0.2f}, {0.6f, -0.2f}, {0.55f, 0.2f}};
    EXPECT_EQ(SelectionShapes::LassoSelectEdges2D(crossing, m, nullptr), V{0});
    EXPECT_TRUE(SelectionShapes::LassoSelectEdges2D({{0, 0}, {1, 1}}, m, nullptr).empty());
    EXPECT_TRUE(SelectionShapes::LassoSelectVertices2D({{0, 0}, {1, 1}}, m, nullptr).empty());
    EXPECT_EQ(SelectionShapes::CircleSelectVertices2D(1, 0.5f, 0.5f, m, nullptr), (V{1, 2}));
    EXPECT_TRUE(SelectionShapes::CircleSelectVertices2D(0.5f, 0.5f, 0.7f, m, nullptr).empty());
}

TEST(UVShapes, InnerEdgeGivesBothLoopEdgesUnlessOneSideIsHidden) {
    SharedMesh m = MakeUVMesh({Square(0, 0, 1), Square(1, 0, 1)}, 607);
    SelectionShapes::Invalidate2D();
    EXPECT_EQ(AsSet(SelectionShapes::BoxSelectEdges2D(0.9f, 1.1f, 0.4f, 0.6f, m, nullptr)),
              (std::set<uint32_t>{1, 7}));
    SelectionState st = HidingState(2, {1});
    EXPECT_EQ(SelectionShapes::BoxSelectEdges2D(0.9f, 1.1f, 0.4f, 0.6f, m, &st), std::vector<uint32_t>{1});
    EXPECT_EQ(SelectionShapes::BoxSelectVertices2D(0.9f, 1.1f, -0.1f, 1.1f, m, &st), (std::vector<uint32_t>{1, 2}));
}

TEST(Geometry2D, Tables) {
    const std::vector<ImVec2> unit{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    struct P { float x, y; bool in; };
    for (const P& p : {P{0, 0.5f, true}, P{0.5f, 0, true}, P{1, 0.5f, false}, P{0.5f, 1, false},
                       P{0, 0, true}, P{1, 0, false}, P{0, 1, false}, P{1, 1, false}, P{0.5f, 0.5f, true}})
        EXPECT_EQ(SelectionShapes::PointInPolygon2D(p.x, p.y, unit), p.in) << p.x << "," << p.y;
    EXPECT_FALSE(SelectionShapes::PointInPolygon2D(0.5f, 0.5f, {{0, 0}, {1, 1}}));
    // A lasso that wraps a region twice counts it as outside.
    const std::vector<ImVec2> twice{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}, {2, 0}, {2, 2}, {0, 2}};
    EXPECT_FALSE(SelectionShapes::PointInPolygon2D(1, 1, twice));
    EXPECT_FALSE(SelectionShapes::SegmentIntersectsPolygon2D(0.4f, 0.5f, 0.6f, 0.5f, unit));
    EXPECT_TRUE(SelectionShapes::SegmentIntersectsRect2D(0.4f, 0.5f, 0.6f, 0.5f, 0, 0, 1, 1));
    EXPECT_TRUE(SelectionShapes::SegmentIntersectsPolygon2D(0.5f, 0.5f, 1.5f, 0.5f, unit));
    EXPECT_TRUE(SelectionShapes::SegmentIntersectsPolygon2D(1.5f, 0.5f, 1.0f, 0.5f, unit));  // ends on a side
    struct Seg { float ax, ay, bx, by; bool hit; };
    for (const Seg& s : {Seg{-1, 0.5f, 2, 0.5f, true}, Seg{-1, -1, 0, 0, true}, Seg{-1, 1, 1, -1, true},
                         Seg{0, 1, 1, 1, true}, Seg{2, 2, 3, 3, false}, Seg{-1, 0.5f, -0.1f, 3, false},
                         Seg{-0.5f, 2.6f, 2.6f, -0.5f, false}, Seg{0.5f, 0.5f, 0.5f, 0.5f, true},
                         Seg{1.5f, 0.5f, 1.5f, 0.5f, false}}) {
        EXPECT_EQ(SelectionShapes::SegmentIntersectsRect2D(s.ax, s.ay, s.bx, s.by, 0, 0, 1, 1), s.hit);
        EXPECT_EQ(SelectionShapes::SegmentIntersectsRect2D(s.ax, s.ay, s.bx, s.by, 1, 1, 0, 0), s.hit);
    }
    EXPECT_FLOAT_EQ(SelectionShapes::DistPointToSegment2D(3, 0, 0, 0, 1, 0), 2.0f);
    EXPECT_TRUE(SelectionShapes::PointInTriangle2D(0.5f, 0, 0, 0, 1, 0, 0, 1));
    EXPECT_TRUE(SelectionShapes::PointInTriangle2D(0.5f, -0.00005f, 0, 0, 1, 0, 0, 1));
    EXPECT_FALSE(SelectionShapes::PointInTriangle2D(0.6f, 0.6f, 0, 0, 1, 0, 0, 1));
}
