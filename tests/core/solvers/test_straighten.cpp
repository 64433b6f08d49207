// Straighten on procedural strips whose input UVs come from the unwrap, and
// the entry's failure paths and write-back.

#include <gtest/gtest.h>

#include <cmath>

#include "core/selection/selection_state.h"
#include "core/solvers/straighten/straighten.h"
#include "core/solvers/straighten/straighten_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "tests/support/strip_shapes.h"

using namespace plyra::test;
using namespace uv_ops;

namespace {

void Unwrap(SharedMesh& mesh) {
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(mesh, sel, 0, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr,
                                           nullptr));
}

StripShape UnwrappedStrip(StripKind kind, int nx, int ny) {
    StripShape s = MakeStripShape(kind, nx, ny);
    Unwrap(s.mesh);
    return s;
}

// Each polygon is cut into a fan from its first corner and the absolute areas are added, so a
// flipped triangle adds to the sum instead of cancelling. An area that is kept therefore says
// nothing about flips; InvertedPolys looks for those. A quad with corners 4 to 7 gives the
// triangles 4-5-6 and 4-6-7.
double UvArea(const SharedMesh& m) {
    const auto off = PolyOffsets(m);
    double a = 0;
    for (uint32_t p = 0; p < m.P; ++p)
        for (uint32_t k = off[p] + 1; k + 1 < off[p + 1]; ++k) {
            const float* u0 = &m.uvs[2 * off[p]];
            const float* u1 = &m.uvs[2 * k];
            const float* u2 = &m.uvs[2 * (k + 1)];
            a += 0.5 * std::fabs((u1[0] - u0[0]) * (u2[1] - u0[1]) - (u2[0] - u0[0]) * (u1[1] - u0[1]));
        }
    return a;
}

// The middle of the bounding box, not the centroid: one corner far out moves it. A mesh without
// corners gives (0, 0), since the two start values cancel.
std::array<double, 2> BoxCentre(const SharedMesh& m) {
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (size_t c = 0; c < m.L; ++c)
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], double(m.uvs[2 * c + a]));
            hi[a] = std::max(hi[a], double(m.uvs[2 * c + a]));
        }
    return {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2};
}

// Uses the same fan as UvArea but keeps the sign, and counts triangles: a quad with both halves
// flipped adds two. An area of exactly zero counts too, while a NaN coordinate fails the
// comparison and is not counted here.
uint32_t InvertedPolys(const SharedMesh& m) {
    const auto off = PolyOffsets(m);
    uint32_t n = 0;
    for (uint32_t p = 0; p < m.P; ++p)
        for (uint32_t k = off[p] + 1; k + 1 < off[p + 1]; ++k) {
            const float* u0 = &m.uvs[2 * off[p]];
            const float* u1 = &m.uvs[2 * k];
            const float* u2 = &m.uvs[2 * (k + 1)];
            if ((u1[0] - u0[0]) * (u2[1] - u0[1]) - (u2[0] - u0[0]) * (u1[1] - u0[1]) <= 0) ++n;
        }
    return n;
}

// gridIslands is last and defaults to 1, so a row names it only when its island is not laid out as
// a grid, as the fan does with 0. The test derives notGridIslands as 1 - gridIslands in unsigned
// arithmetic, so a value above 1 would wrap round.
struct ShapeCase {
    const char* name;
    StripKind kind;
    int nx, ny;
    double maxStraightness;  // relative to the mean UV edge
    uint32_t notches, holes;
    // Islands laid as an exact grid: every island of quads alone.
    uint32_t gridIslands = 1;
};

class StraightenShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(StraightenShapes, EndsAxisAlignedWithAreaCentreAndNoFlip) {
    const ShapeCase& c = GetParam();
    StripShape s = UnwrappedStrip(c.kind, c.nx, c.ny);
    const double area0 = UvArea(s.mesh);
    const auto centre0 = BoxCentre(s.mesh);
    TrimAlignStats st;
    const uint32_t n = StraightenPolysTrimSheet(s.mesh, AllPolys(s.mesh), TrimAlignConfig{}, &st);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(st.islandsVisited, 1u);
    EXPECT_EQ(st.islandsStraightened, 1u);
    EXPECT_EQ(st.skipped, 0u);
    EXPECT_EQ(st.flipsAfter, 0u);
    EXPECT_EQ(st.notches, c.notches);
    EXPECT_EQ(st.holes, c.holes);
    EXPECT_EQ(st.nonFinite, 0);
    EXPECT_EQ(st.gridIslands, c.gridIslands);
    EXPECT_EQ(st.notGridIslands, 1u - c.gridIslands);
    EXPECT_EQ(InvertedPolys(s.mesh), 0u);
    EXPECT_NEAR(UvArea(s.mesh), area0, 1e-4 * area0);
    const auto centre1 = BoxCentre(s.mesh);
    EXPECT_NEAR(centre1[0], centre0[0], 1e-5);
    EXPECT_NEAR(centre1[1], centre0[1], 1e-5);
    const double straight = StripStraightness(s, s.mesh.uvs);
    RecordProperty("straightness", std::to_string(straight));
    EXPECT_LE(straight, c.maxStraightness) << c.name;
}

// The name of each row becomes part of the test's name, where GoogleTest takes only letters,
// digits and underscores and wants no duplicates. The fan is the one row with a looser
// straightness bound, 0.5 against 0.01.
INSTANTIATE_TEST_SUITE_P(Shapes, StraightenShapes,
                         ::testing::Values(ShapeCase{"strip", StripKind::Straight, 24, 3, 0.01, 0, 0},
                                           ShapeCase{"curved", StripKind::Curved, 24, 3, 0.01, 0, 0},
                                           ShapeCase{"s", StripKind::S, 32, 3, 0.01, 0, 0},
                                           ShapeCase{"s60x4", StripKind::S, 60, 4, 0.01, 0, 0},
                                           ShapeCase{"wave", StripKind::Wave, 60, 4, 0.01, 0, 0},
                                           ShapeCase{"notch", StripKind::Notch, 24, 2, 0.01, 1, 0},
                                           ShapeCase{"tube", StripKind::Tube, 24, 8, 0.01, 0, 0},
                                           ShapeCase{"hole", StripKind::Hole, 24, 3, 0.01, 0, 1},
                                           ShapeCase{"fan", StripKind::FanCap, 24, 2, 0.5, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Largest angle in degrees of a quad side of the grid against the nearer axis.
double WorstSideAngleDeg(const StripShape& s, const std::vector<float>& uvs) {
    double worst = 0.0;
    for (size_t c = 0; c < s.cornerCol.size(); ++c) {
        if (s.cornerCol[c] < 0) continue;
        // Corners are taken as runs of four beginning at a multiple of four, so the next corner
        // wraps inside its quad: 5 goes to 6, and 7 back to 4. A triangle among the corners that
        // are not skipped would break the pairing.
        const size_t n = (c % 4 == 3) ? c - 3 : c + 1;
        const double du = uvs[2 * n] - uvs[2 * c], dv = uvs[2 * n + 1] - uvs[2 * c + 1];
        const bool along = s.cornerRow[c] == s.cornerRow[n];
        // A side that stays in one row is held against u, one that changes row against v, so a
        // strip turned by a quarter scores 90 degrees. The absolute values make both directions of
        // travel equal. For a row side with du = -1 and dv = 0.01 the angle is about 0.57 degrees,
        // already over the half degree allowed below.
        const double a = along ? std::atan2(std::fabs(dv), std::fabs(du)) : std::atan2(std::fabs(du), std::fabs(dv));
        worst = std::max(worst, a * 57.29577951308232);
    }
    return worst;
}

TEST(Straighten, RegularStripSidesEndWithinHalfADegreeOfTheAxes) {
    for (StripKind k : {StripKind::Straight, StripKind::Curved, StripKind::S}) {
        StripShape s = UnwrappedStrip(k, 24, 3);
        ASSERT_EQ(StraightenPolysTrimSheet(s.mesh, AllPolys(s.mesh), TrimAlignConfig{}, nullptr), 1u);
        EXPECT_LE(WorstSideAngleDeg(s, s.mesh.uvs), 0.5) << int(k);
    }
}

TEST(Straighten, BackboneSegmentsKeepTheirThreeDProportions) {
    // Uneven columns along a straight strip.
    GridPatch g{.nx = 8, .ny = 2, .xs = {0, 1, 1.5, 3.5, 4, 6, 6.25, 7, 9}, .uvScale = 0.1};
    SharedMesh m = Finish(Grid(g));
    Unwrap(m);
    ASSERT_EQ(StraightenPolysTrimSheet(m, AllPolys(m), TrimAlignConfig{}, nullptr), 1u);
    // Row 0: corner 0 of quads (i, 0) and corner 1 of quad (7, 0).
    std::vector<double> u;
    for (int i = 0; i < 8; ++i) u.push_back(m.uvs[2 * (4 * i)]);
    u.push_back(m.uvs[2 * (4 * 7 + 1)]);
    // The columns span 9 units in 3D, so this is the UV length of one unit. It is negative if the
    // strip was laid out right to left, hence the absolute value in the tolerance. Dividing each u
    // step by its own 3D gap must give it back: the step from 3.5 to 4 is half a ratio long.
    const double ratio = (u[8] - u[0]) / 9.0;
    for (int i = 0; i < 8; ++i) EXPECT_NEAR((u[size_t(i) + 1] - u[size_t(i)]) / (g.xs[size_t(i) + 1] - g.xs[size_t(i)]), ratio, 0.01 * std::fabs(ratio));
}

TEST(Straighten, PinnedCornerStaysBitIdenticalAndAnchorsTheIsland) {
    StripShape s = UnwrappedStrip(StripKind::Straight, 16, 2);
    // Pins are per corner and UVs are pairs, so corner 5 owns the floats 10 and 11. Only this one
    // corner is pinned, yet every corner of its vertex must end on the same values, compared
    // exactly and not within a tolerance.
    s.mesh.pins[5] = 1;
    const float u = s.mesh.uvs[10], v = s.mesh.uvs[11];
    TrimAlignStats st;
    ASSERT_EQ(StraightenPolysTrimSheet(s.mesh, AllPolys(s.mesh), TrimAlignConfig{}, &st), 1u);
    EXPECT_EQ(s.mesh.uvs[10], u);
    EXPECT_EQ(s.mesh.uvs[11], v);
    EXPECT_EQ(st.flipsAfter, 0u);
    // The other corners of the pinned corner's vertex sit on it exactly.
    const int32_t vert = (*s.mesh.loop_verts)[5];
    for (uint32_t c = 0; c < s.mesh.L; ++c)
        if ((*s.mesh.loop_verts)[c] == vert) {
            EXPECT_EQ(s.mesh.uvs[2 * c], u);
            EXPECT_EQ(s.mesh.uvs[2 * c + 1], v);
        }
}

TEST(Straighten, IslandWithEveryCornerPinnedIsLeftAloneSilently) {
    StripShape s = UnwrappedStrip(StripKind::Straight, 6, 2);
    s.mesh.pins.assign(s.mesh.L, 1);
    const std::vector<float> before = s.mesh.uvs;
    TrimAlignStats st;
    // A fully pinned island is counted as visited, but neither as straightened nor as skipped.
    EXPECT_EQ(StraightenPolysTrimSheet(s.mesh, AllPolys(s.mesh), TrimAlignConfig{}, &st), 0u);
    EXPECT_EQ(st.islandsVisited, 1u);
    EXPECT_EQ(st.skipped, 0u);
    EXPECT_EQ(s.mesh.uvs, before);
}

TEST(Straighten, ShortUvArrayGrowsWithZerosEvenWhenNothingIsStraightened) {
    // One quad with a repeated vertex: rejected and counted.
    SharedMesh m = MakeMesh(LinePositions(4), {{0, 1, 1, 2}});
    m.uvs.assign(2, 0.25f);
    TrimAlignStats st;
    // Polygon 0 is listed twice and 7 is past the end; the one rejection expected below shows that
    // neither the repeat nor the bad index adds to the count. The mesh has four corners, so the
    // array must grow from 2 floats to 8.
    const std::vector<uint32_t> polys = {0, 0, 7};
    EXPECT_EQ(StraightenPolysTrimSheet(m, polys, TrimAlignConfig{}, &st), 0u);
    ASSERT_EQ(m.uvs.size(), 2u * m.L);
    EXPECT_EQ(m.uvs[0], 0.25f);
    for (size_t i = 2; i < m.uvs.size(); ++i) EXPECT_EQ(m.uvs[i], 0.0f);
    EXPECT_EQ(st.skipped, 1u);
    EXPECT_EQ(st.islandsVisited, 0u);
}

TEST(Straighten, ResultBeyondSinglePrecisionLeavesTheIslandUntouched) {
    // A strip laid out along v near the top of the float range: straightened
    // along u it would reach past the largest float.
    SharedMesh m = Finish(Grid({.nx = 24, .ny = 3, .uvScale = 1.0}));
    // Swapping x and y stands the strip upright: 24 units of 4e36 along v, 9.6e37 in all, with the
    // box centred near u = 3.06e38. Laid along u about that centre it would end near 3.54e38,
    // while the largest float is about 3.40e38.
    for (uint32_t c = 0; c < m.L; ++c) {
        const float x = m.uvs[2 * c], y = m.uvs[2 * c + 1];
        m.uvs[2 * c] = 3.0e38f + y * 4e36f;
        m.uvs[2 * c + 1] = 2.0e38f + x * 4e36f;
    }
    const std::vector<float> before = m.uvs;
    TrimAlignStats st;
    EXPECT_EQ(StraightenPolysTrimSheet(m, AllPolys(m), TrimAlignConfig{}, &st), 0u);
    EXPECT_EQ(st.nonFinite, 1);
    EXPECT_EQ(st.skipped, 1u);
    EXPECT_EQ(st.islandsStraightened, 0u);
    EXPECT_EQ(m.uvs, before);
}

TEST(Straighten, ResultIsCopiedIntoTheStoredUvSets) {
    {
        // Two objects over one strip: both sets get their corner ranges, and
        // the mesh-wide channel is rebuilt from them.
        StripShape s = UnwrappedStrip(StripKind::Straight, 8, 2);
        SetObjects(s.mesh, {{0, 8}, {8, 8}});
        for (MeshObjectSlice& o : s.mesh.objects) {
            o.uv_sets.resize(1);
            o.active_uv_set = 0;
        }
        ASSERT_EQ(StraightenPolysTrimSheet(s.mesh, AllPolys(s.mesh), TrimAlignConfig{}, nullptr), 1u);
        // The first object owns quads 0 to 7: 8 quads of 4 corners with 2 floats each make 64, and
        // the second object has the rest.
        const std::vector<float> first(s.mesh.uvs.begin(), s.mesh.uvs.begin() + 64);
        const std::vector<float> second(s.mesh.uvs.begin() + 64, s.mesh.uvs.end());
        EXPECT_EQ(s.mesh.objects[0].uv_sets[0].uvs, first);
        EXPECT_EQ(s.mesh.objects[1].uv_sets[0].uvs, second);
        ASSERT_EQ(s.mesh.uv_channels.size(), 1u);
        EXPECT_EQ(s.mesh.uv_channels[0].uvs, s.mesh.uvs);
    }
    {
        StripShape s = UnwrappedStrip(StripKind::Straight, 8, 2);
        s.mesh.objects.clear();
        s.mesh.uv_channels.assign(2, UVChannelData{});
        s.mesh.active_uv_channel = 1;
        ASSERT_EQ(StraightenPolysTrimSheet(s.mesh, AllPolys(s.mesh), TrimAlignConfig{}, nullptr), 1u);
        EXPECT_EQ(s.mesh.uv_channels[1].uvs, s.mesh.uvs);
        EXPECT_TRUE(s.mesh.uv_channels[0].uvs.empty());
    }
}

TEST(Straighten, SelectedPolygonsWinOverSelectedIslands) {
    Builder b;
    AddGrid(b, 10, 2, 0, 0, 1.0, 0.05, 0.0, 0.0);
    AddGrid(b, 10, 2, 0, 10, 1.0, 0.05, 0.0, 0.3);
    SharedMesh m = Finish(b);
    Unwrap(m);
    SelectionState sel;
    sel.BuildTopology(m, false);
    const std::vector<float> before = m.uvs;
    sel.poly_selected.assign(m.P, 0);
    // Each grid is 10 x 2 quads, so polygons 0 to 19 are the first grid and its 80 corners fill
    // the first 160 floats. Flags and count are set together by hand. Every island is selected
    // too, and if that won, both islands would be visited.
    for (uint32_t p = 0; p < 20; ++p) sel.poly_selected[p] = 1;
    sel.selected_poly_count = 20;
    sel.island_selected.assign(sel.island_polys.size(), 1);
    TrimAlignStats st;
    EXPECT_EQ(StraightenSelectedTrimSheet(m, sel, TrimAlignConfig{}, &st), 1u);
    EXPECT_EQ(st.islandsVisited, 1u);
    EXPECT_TRUE(std::equal(m.uvs.begin() + 160, m.uvs.end(), before.begin() + 160));
    EXPECT_FALSE(std::equal(m.uvs.begin(), m.uvs.begin() + 160, before.begin()));
}

TEST(Straighten, SelectionWithoutPolygonsVerticesOrEdgesDoesNothing) {
    StripShape s = UnwrappedStrip(StripKind::Straight, 6, 2);
    SelectionState sel;
    sel.BuildTopology(s.mesh, false);
    TrimAlignStats st;
    // A leftover value shows that the stats are reset even when the selection gives nothing to do.
    st.skipped = 9;
    EXPECT_EQ(StraightenSelectedTrimSheet(s.mesh, sel, TrimAlignConfig{}, &st), 0u);
    EXPECT_EQ(st.skipped, 0u);
}

}  // namespace

TEST(Straighten, AGridPinnedInSeveralPlacesKeepsItsPinsAndIsReportedAsNotLaidOnTheLattice) {
    StripShape s = UnwrappedStrip(StripKind::Wave, 24, 3);
    s.mesh.pins.assign(s.mesh.L, 0);
    // One corner at each end of the strip.
    const std::vector<float> before = s.mesh.uvs;
    // A single pin can be met by shifting the finished lattice as a whole; two pins at opposite
    // ends in general cannot. The island is still straightened, but counted under
    // pinnedGridIslands and under neither of the other two.
    s.mesh.pins[0] = 1;
    s.mesh.pins[s.mesh.L - 1] = 1;
    TrimAlignStats st;
    ASSERT_EQ(StraightenPolysTrimSheet(s.mesh, AllPolys(s.mesh), TrimAlignConfig{}, &st), 1u);
    EXPECT_EQ(st.gridIslands, 0u);
    EXPECT_EQ(st.pinnedGridIslands, 1u);
    EXPECT_EQ(st.notGridIslands, 0u);
    for (size_t c : {size_t(0), size_t(s.mesh.L - 1)}) {
        EXPECT_EQ(s.mesh.uvs[2 * c], before[2 * c]);
        EXPECT_EQ(s.mesh.uvs[2 * c + 1], before[2 * c + 1]);
    }
}
