#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/island_triangles.h"
#include "core/solvers/unwrap/sliver_chain_lift.h"
#include "core/solvers/unwrap/sliver_order.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv;

namespace {

// A flat sheet of nx unit columns: four unit rows, then `stacked` rows of
// slivers only `h` high, each row of corners `shift` of a column further
// along x than the one below, then three unit rows more. The slivers stand
// in a stack on one line, as a thin triangle split at its sides' midpoints
// leaves its children: the apexes of one row are the ends of the long
// sides of the next, and each apex lies between the ends of its long side.
SharedMesh SheetWithSliverStack(double h, int stacked, double shift, int nx = 12) {
    plyra::test::Builder b;
    const int below = 4, above = 3, ny = below + stacked + above;
    // The stack at y = 0, where floats hold its heights.
    auto yOf = [&](int j) {
        if (j <= below) return double(j - below);
        if (j <= below + stacked) return (j - below) * h;
        return stacked * h + (j - below - stacked);
    };
    auto xShift = [&](int j) { return shift * std::clamp(j - below, 0, stacked); };
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) b.AddVertex(i + xShift(j), yOf(j), 0.0);
    auto at = [&](int i, int j) { return int32_t(j * (nx + 1) + i); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (j >= below && j < below + stacked) {
                b.polys.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
                b.polys.push_back({at(i, j + 1), at(i + 1, j), at(i + 1, j + 1)});
                continue;
            }
            b.polys.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            b.polys.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return plyra::test::Finish(b);
}

// The sheet laid out as it lies in 3D: every sliver as thin as it is,
// far lower than the check's margin.
void LayOutAsIn3D(SharedMesh& m) {
    const std::vector<float>& P = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    m.uvs.assign(2 * lv.size(), 0.0f);
    for (size_t l = 0; l < lv.size(); ++l) {
        m.uvs[2 * l] = P[3 * size_t(lv[l])];
        m.uvs[2 * l + 1] = P[3 * size_t(lv[l]) + 1];
    }
}

// The largest ratio of a triangle's singular values (its shape's
// distortion, whatever its scale) over the island.
double WorstShapeRatio(const SharedMesh& m, const HalfEdgeMesh& hem) {
    double worst = 1.0;
    ForEachReadableTriangle(m, hem, hem.GetIslandFaces(0), [&](const double (&p)[3][3], const double (&t)[3][2], uint32_t) {
        double e1[3], e2[3], s1 = 0.0, s2 = 0.0;
        const double area = SidesAndArea3D(p, e1, e2);
        if (!TriangleSingularValues(e1, e2, area, t[1][0] - t[0][0], t[1][1] - t[0][1], t[2][0] - t[0][0], t[2][1] - t[0][1],
                                    s1, s2))
            return;
        worst = std::max(worst, s2 > 0.0 ? s1 / s2 : 1e300);
    });
    return worst;
}

// A 30-face piece a cut left of an island of a midpoint-split CAD part: a
// run of slivers on one line (2 x area over longest side squared down to
// 2e-7), as its part's check found it laid out, right but for two needles
// lower than the margin. Raised one by one they turn a neighbour over.
// 3D corners
constexpr float kPieceCorners[][3] = {
    {781.172913f, -733.696472f, -266.838501f},
    {781.172913f, -732.446472f, -267.350403f},
    {781.172913f, -730.763123f, -268.039795f},
    {781.172913f, -745.175293f, -262.137909f},
    {781.172913f, -729.513123f, -268.551697f},
    {781.172913f, -742.241821f, -263.339203f},
    {781.172913f, -727.82959f, -269.241089f},
    {781.172913f, -726.57959f, -269.752899f},
    {781.172913f, -728.263123f, -269.063507f},
    {781.172913f, -739.308289f, -264.540497f},
    {781.172913f, -724.896118f, -270.442413f},
    {781.172913f, -725.32959f, -270.264801f},
    {781.172913f, -723.646118f, -270.954193f},
    {781.172913f, -727.013123f, -269.575409f},
    {781.172913f, -736.374878f, -265.741699f},
    {781.172913f, -721.962585f, -271.643585f},
    {781.172913f, -722.396118f, -271.466095f},
    {781.172913f, -724.07959f, -270.776703f},
    {781.172913f, -720.712585f, -272.155487f},
    {781.172913f, -725.763123f, -270.087311f},
    {781.172913f, -733.441406f, -266.942993f},
    {781.172913f, -719.462585f, -272.667389f},
    {781.172913f, -721.146118f, -271.977997f},
    {781.172913f, -722.82959f, -271.288605f},
};
// Each triangle: its corners, then their UVs as the check found them.
struct PieceTriangle {
    int32_t v[3];
    float uv[3][2];
};
constexpr PieceTriangle kPieceTriangles[] = {
    {{0, 1, 2}, {{-0.0288819335f, 0.002384305f}, {-0.0285106003f, 0.00251033739f}, {-0.0280105993f, 0.00268026441f}}},
    {{3, 0, 2}, {{-0.0322923213f, 0.00122827f}, {-0.0288819335f, 0.002384305f}, {-0.0280105993f, 0.00268026441f}}},
    {{1, 4, 2}, {{-0.0285106003f, 0.00251033739f}, {-0.0276392624f, 0.00280628935f}, {-0.0280105993f, 0.00268026441f}}},
    {{3, 2, 5}, {{-0.0322923213f, 0.00122827f}, {-0.0280105993f, 0.00268026441f}, {-0.0314209536f, 0.00152422953f}}},
    {{2, 4, 6}, {{-0.0280105993f, 0.00268026441f}, {-0.0276392624f, 0.00280628935f}, {-0.0271392129f, 0.00297622615f}}},
    {{5, 2, 6}, {{-0.0314209536f, 0.00152422953f}, {-0.0280105993f, 0.00268026441f}, {-0.0271392129f, 0.00297622615f}}},
    {{4, 7, 6}, {{-0.0276392624f, 0.00280628935f}, {-0.0267678834f, 0.00310224039f}, {-0.0271392129f, 0.00297622615f}}},
    {{4, 8, 7}, {{-0.0276392624f, 0.00280628935f}, {-0.0272679329f, 0.00293229916f}, {-0.0267678834f, 0.00310224039f}}},
    {{5, 6, 9}, {{-0.0314209536f, 0.00152422953f}, {-0.0271392129f, 0.00297622615f}, {-0.0305495672f, 0.00182019081f}}},
    {{6, 7, 10}, {{-0.0271392129f, 0.00297622615f}, {-0.0267678834f, 0.00310224039f}, {-0.0262678415f, 0.00327219442f}}},
    {{9, 6, 10}, {{-0.0305495672f, 0.00182019081f}, {-0.0271392129f, 0.00297622615f}, {-0.0262678415f, 0.00327219442f}}},
    {{8, 11, 7}, {{-0.0272679329f, 0.00293229916f}, {-0.0263965484f, 0.00322827394f}, {-0.0267678834f, 0.00310224039f}}},
    {{11, 12, 7}, {{-0.0263965484f, 0.00322827394f}, {-0.0258965194f, 0.00339821819f}, {-0.0267678834f, 0.00310224039f}}},
    {{7, 12, 10}, {{-0.0267678834f, 0.00310224039f}, {-0.0258965194f, 0.00339821819f}, {-0.0262678415f, 0.00327219442f}}},
    {{13, 11, 8}, {{-0.0268965978f, 0.00305832596f}, {-0.0263965484f, 0.00322827394f}, {-0.0272679329f, 0.00293229916f}}},
    {{9, 10, 14}, {{-0.0305495672f, 0.00182019081f}, {-0.0262678415f, 0.00327219442f}, {-0.0296782255f, 0.00211615488f}}},
    {{10, 12, 15}, {{-0.0262678415f, 0.00327219442f}, {-0.0258965194f, 0.00339821819f}, {-0.0253964756f, 0.00356817851f}}},
    {{14, 10, 15}, {{-0.0296782255f, 0.00211615488f}, {-0.0262678415f, 0.00327219442f}, {-0.0253964756f, 0.00356817851f}}},
    {{11, 16, 12}, {{-0.0263965484f, 0.00322827394f}, {-0.0255251862f, 0.00352425454f}, {-0.0258965194f, 0.00339821819f}}},
    {{17, 11, 13}, {{-0.0260252189f, 0.00335430913f}, {-0.0263965484f, 0.00322827394f}, {-0.0268965978f, 0.00305832596f}}},
    {{17, 16, 11}, {{-0.0260252189f, 0.00335430913f}, {-0.0255251862f, 0.00352425454f}, {-0.0263965484f, 0.00322827394f}}},
    {{12, 18, 15}, {{-0.0258965194f, 0.00339821819f}, {-0.0250251442f, 0.003694213f}, {-0.0253964756f, 0.00356817851f}}},
    {{12, 16, 18}, {{-0.0258965194f, 0.00339821819f}, {-0.0255251862f, 0.00352425454f}, {-0.0250251442f, 0.003694213f}}},
    {{19, 17, 13}, {{-0.0265252627f, 0.00318435743f}, {-0.0260252189f, 0.00335430913f}, {-0.0268965978f, 0.00305832596f}}},
    {{14, 15, 20}, {{-0.0296782255f, 0.00211615488f}, {-0.0253964756f, 0.00356817851f}, {-0.0288068578f, 0.00241212244f}}},
    {{16, 21, 18}, {{-0.0255251862f, 0.00352425454f}, {-0.024653811f, 0.00382024585f}, {-0.0250251442f, 0.003694213f}}},
    {{16, 22, 21}, {{-0.0255251862f, 0.00352425454f}, {-0.0251538549f, 0.00365028973f}, {-0.024653811f, 0.00382024585f}}},
    {{17, 22, 16}, {{-0.0260252189f, 0.00335430913f}, {-0.0251538549f, 0.00365028973f}, {-0.0255251862f, 0.00352425454f}}},
    {{19, 23, 17}, {{-0.0265252627f, 0.00318435743f}, {-0.0256538857f, 0.00348034431f}, {-0.0260252189f, 0.00335430913f}}},
    {{23, 22, 17}, {{-0.0256538857f, 0.00348034431f}, {-0.0251538549f, 0.00365028973f}, {-0.0260252189f, 0.00335430913f}}},
};

SharedMesh Piece() {
    plyra::test::Builder b;
    for (const auto& c : kPieceCorners) b.AddVertex(c[0], c[1], c[2]);
    for (const PieceTriangle& t : kPieceTriangles) b.polys.push_back({t.v[0], t.v[1], t.v[2]});
    SharedMesh m = plyra::test::Finish(b);
    m.uvs.assign(2 * m.loop_verts->size(), 0.0f);
    size_t l = 0;
    for (const PieceTriangle& t : kPieceTriangles)
        for (int k = 0; k < 3; ++k, ++l) {
            m.uvs[2 * l] = t.uv[k][0];
            m.uvs[2 * l + 1] = t.uv[k][1];
        }
    return m;
}

constexpr double kH = 1e-7;  // far below the margin of a 12-unit sheet

}  // namespace

// The stack's needles lifted together: the island is then valid with the
// margin, no sliver's corners are out of order, no corner moved along the
// stack's line, and no triangle's shape is distorted more than its lift
// across the line asks (twice the margin over its height).
TEST(SliverChainLift, LiftsAStackOfSliversAcrossItsLineOnly) {
    for (const double shift : {0.5, 0.3, 0.15}) {
        SharedMesh m = SheetWithSliverStack(kH, 3, shift);
        LayOutAsIn3D(m);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-9f));
        ASSERT_EQ(hem.islandCount, 1u);
        const StoredIslandVerdict v = CheckStoredIsland(m, hem, 0, true, kStoredLayoutMargin);
        ASSERT_GT(v.needles, 0u);
        ASSERT_EQ(v.collapsed, v.needles);
        const std::vector<float> before = m.uvs;
        ASSERT_TRUE(LiftSliverChains(m, hem, 0, v.badFaces, v.gap)) << shift;
        EXPECT_TRUE(CheckStoredIsland(m, hem, 0, false, kStoredLayoutMargin).Valid()) << shift;
        EXPECT_EQ(CountSwappedSlivers(m, hem, 0), 0u) << shift;
        for (size_t l = 0; l < m.uvs.size(); l += 2) EXPECT_NEAR(m.uvs[l], before[l], 1e-6) << shift;
        EXPECT_LT(WorstShapeRatio(m, hem), 10.0 * 2.0 * v.gap / kH) << shift;
    }
}

// Needles that are not 3D slivers are not this mend's: nothing moves.
TEST(SliverChainLift, LeavesNeedlesThatAreNotSliversIn3D) {
    SharedMesh m = SheetWithSliverStack(0.5, 3, 0.3);
    LayOutAsIn3D(m);
    // The stack's rows squashed in UV alone: needles of well-shaped
    // triangles.
    const std::vector<float>& P = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    for (size_t l = 0; l < lv.size(); ++l) {
        const double y = P[3 * size_t(lv[l]) + 1];
        if (y > 0.0) m.uvs[2 * l + 1] = float(std::min(y, 1.5) * 1e-7 + std::max(y - 1.5, 0.0));
    }
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-9f));
    const StoredIslandVerdict v = CheckStoredIsland(m, hem, 0, true, kStoredLayoutMargin);
    ASSERT_GT(v.collapsed, 0u);
    const std::vector<float> before = m.uvs;
    EXPECT_FALSE(LiftSliverChains(m, hem, 0, v.badFaces, v.gap));
    EXPECT_EQ(m.uvs, before);
}

// The check and mend of the piece: sound, where it lies, its slivers in
// order and no more distorted than their lift over the margin asks.
TEST(SliverChainLift, ThePieceIsMendedKeepingItsShape) {
    SharedMesh m = Piece();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-12f));
    ASSERT_EQ(hem.islandCount, 1u);
    const StoredIslandVerdict v = CheckStoredIsland(m, hem, 0, true, kStoredLayoutMargin);
    ASSERT_FALSE(v.Valid());
    const IslandGuaranteeReport r = EnsureValidIslands(m, hem, {}, {}, nullptr);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_EQ(r.fallbacks, 0u);
    EXPECT_FALSE(r.seamsChanged);
    EXPECT_TRUE(CheckStoredIsland(m, hem, 0, false, kStoredLayoutMargin).Valid());
    EXPECT_EQ(CountSwappedSlivers(m, hem, 0), 0u);
    // Lifted across the line its worst ratio is 556; the smoothing that slid
    // its apexes along the line left 4.8e9.
    EXPECT_LT(WorstShapeRatio(m, hem), 1e4);
}
