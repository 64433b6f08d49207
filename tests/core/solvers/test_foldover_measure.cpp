/*
 * Checks how a mesh's UV layout is measured, from the triangle graph up to the whole-mesh figures.
 * Small hand-built meshes go through BuildMeshUVGraph, which cuts polygons into triangles over
 * wedges and groups them into components. EvaluateMeshDistortionAndFlips then reports flips and a
 * distortion percentage, compared here with values worked out by hand. The larger meshes are
 * measured at several OpenMP thread counts and must give the same bits each time. The thread count
 * is global to the process, so the tests that change it put it back. The comparison of island
 * stats, the check on candidate UVs and the two triangle predicates are tested on their own.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/history/uv_constraint_manager.h"
#include "core/mesh/polygon_triangles.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/foldover/foldover_repair_internal.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;
using vesk_uv::foldover::BuildMeshUVGraph;
using vesk_uv::foldover::EvaluateIsland;
using vesk_uv::foldover::IslandEvalStats;
using vesk_uv::foldover::MeshUVGraph;

namespace {

// A unit square as one counterclockwise quad, with `uvs` giving a pair for each corner in corner
// order. A split of 0 cuts it along the diagonal 0-2, a split of 1 along 1-3.
SharedMesh Quad(const std::vector<float>& uvs, int split) {
    Builder b;
    b.AddVertex(0, 0, 0);
    b.AddVertex(1, 0, 0);
    b.AddVertex(1, 1, 0);
    b.AddVertex(0, 1, 0);
    b.polys = {{0, 1, 2, 3}};
    b.uvs = uvs;
    SharedMesh m = Finish(b);
    if (split >= 0) {
        MeshTopology3D* t = m.EditTopology();
        t->quad_split = {uint8_t(split)};
        m.SealTopology();
    } else {
        MeshTopology3D* t = m.EditTopology();
        t->quad_split.clear();
        m.RebindTopologyViews();
    }
    return m;
}

// Equal to the quad's x and y, so the layout is an isometry: no flips and no distortion.
const std::vector<float> kSquareUV = {0, 0, 1, 0, 1, 1, 0, 1};

}  // namespace

// Covers both ways a quad can be cut, then a pentagon, whose cut must match ForEachPolygonTriangle
// triangle by triangle and corner by corner.
TEST(MeshUVGraph, QuadSplitsAndPolygonCuts) {
    struct Case { int split; uint32_t t0[3], t1[3]; };
    // Each row holds the split and the vertices expected of the two triangles: split 1 shares the
    // edge 1-3, split 0 the edge 0-2.
    const Case cases[] = {{1, {0, 1, 3}, {1, 2, 3}}, {0, {0, 1, 2}, {0, 2, 3}}};
    for (const Case& c : cases) {
        SharedMesh m = Quad(kSquareUV, c.split);
        MeshUVGraph g;
        ASSERT_TRUE(BuildMeshUVGraph(m, nullptr, nullptr, g, true));
        ASSERT_EQ(g.tris.size(), 2u);
        // Wedge ids follow the vertices here (one wedge per vertex).
        EXPECT_EQ(g.wedge_vertex[g.tris[0].w0], c.t0[0]);
        EXPECT_EQ(g.wedge_vertex[g.tris[0].w1], c.t0[1]);
        EXPECT_EQ(g.wedge_vertex[g.tris[0].w2], c.t0[2]);
        EXPECT_EQ(g.wedge_vertex[g.tris[1].w0], c.t1[0]);
        EXPECT_EQ(g.wedge_vertex[g.tris[1].w2], c.t1[2]);
        EXPECT_EQ(g.component_count, 1u);
        // The last offset is the length of the wedge-to-triangle table: two triangles of three
        // corners make 6 entries.
        EXPECT_EQ(g.wedge_tri_offsets.back(), 6u);
    }
    Builder b;
    // Five steps of 1.2566 radians add up to about 6.283, one full turn, so this is a regular
    // pentagon of radius 1.
    for (int k = 0; k < 5; ++k) b.AddVertex(std::cos(k * 1.2566), std::sin(k * 1.2566), 0);
    b.polys = {{0, 1, 2, 3, 4}};
    for (int k = 0; k < 5; ++k) { b.uvs.push_back(float(b.pos[3 * k])); b.uvs.push_back(float(b.pos[3 * k + 1])); }
    SharedMesh pent = Finish(b);
    MeshUVGraph g;
    ASSERT_TRUE(BuildMeshUVGraph(pent, nullptr, nullptr, g, false));
    // A larger polygon as every solver cuts it.
    std::vector<uint32_t> cut;
    // The single polygon lists vertices 0 to 4 in order, so corner and vertex numbers coincide and
    // the indices gathered can be compared with wedge_vertex directly.
    ForEachPolygonTriangle(pent, 0, 0, 5, [&](uint32_t x, uint32_t y, uint32_t z) { cut.insert(cut.end(), {x, y, z}); });
    // A polygon of n corners gives n - 2 triangles, so 5 - 2 = 3 here, and nine indices in `cut`.
    ASSERT_EQ(g.tris.size(), 3u);
    ASSERT_EQ(cut.size(), 9u);
    for (size_t t = 0; t < 3; ++t) {
        EXPECT_EQ(g.wedge_vertex[g.tris[t].w0], cut[3 * t]);
        EXPECT_EQ(g.wedge_vertex[g.tris[t].w1], cut[3 * t + 1]);
        EXPECT_EQ(g.wedge_vertex[g.tris[t].w2], cut[3 * t + 2]);
    }
    // The last argument was false for this graph, so the wedge-to-triangle table is left unbuilt.
    // Code that reads wedge_tris must ask for it.
    EXPECT_TRUE(g.wedge_tris.empty());
}

// A wedge counts as fixed whether it is held by a constraint or by a mesh pin. The same graph is
// passed to each build, so the test also shows that a later build replaces what the earlier one
// left.
TEST(MeshUVGraph, FixedWedgesAndPolygonLists) {
    SharedMesh m = Quad(kSquareUV, 0);
    UVConstraintManager cm;
    cm.SetSoftPin(2, 1.0f, 1.0f, 10.0f);
    cm.SetVerticalSlide(1, 1.0f, 10.0f);
    MeshUVGraph g;
    ASSERT_TRUE(BuildMeshUVGraph(m, nullptr, &cm, g, false));
    int fixed = 0;
    for (uint8_t f : g.wedge_fixed) fixed += f;
    // One wedge from the soft pin and one from the vertical slide: a constraint on a single axis
    // marks its wedge fixed too.
    EXPECT_EQ(fixed, 2);
    // Pins are stored per face corner, hence the size m.L. Corner 0 carries no constraint, so
    // pinning it raises the count from 2 to 3.
    m.pins.assign(m.L, 0);
    m.pins[0] = 1;
    ASSERT_TRUE(BuildMeshUVGraph(m, nullptr, &cm, g, false));
    fixed = 0;
    for (uint8_t f : g.wedge_fixed) fixed += f;
    EXPECT_EQ(fixed, 3);
    // The mesh has only polygon 0, so this list selects nothing. The build reports failure and
    // resets wedge_count, although the graph still held the earlier successful result.
    const std::vector<uint32_t> outOfRange = {7, 9};
    EXPECT_FALSE(BuildMeshUVGraph(m, &outOfRange, nullptr, g, false));
    EXPECT_EQ(g.wedge_count, 0u);
}

TEST(MeshUVGraph, RelativeSmallnessMarksTinyTriangles) {
    // A small, well-shaped triangle joined by edges to two huge ones: below
    // 1e-10 of its component's mean area it is degenerate; alone it is not.
    Builder b;
    b.AddVertex(0, 0, 0);
    b.AddVertex(0.005, 0, 0);
    b.AddVertex(0, 0.005, 0);
    b.AddVertex(0, -1000, 0);
    b.AddVertex(1000, -1000, 0);
    // The areas are 0.5 * 0.005 * 0.005 = 1.25e-5, then 2.5, then about 500,000. Their mean is
    // about 166,668, which puts the limit at about 1.67e-5: the first triangle falls below it and
    // the second stays far above.
    b.polys = {{0, 1, 2}, {1, 0, 3}, {3, 4, 1}};
    for (const auto& p : b.polys)
        for (int32_t v : p) {
            b.uvs.push_back(b.pos[3 * v] / 1000.0f);
            b.uvs.push_back(b.pos[3 * v + 1] / 1000.0f);
        }
    SharedMesh m = Finish(b);
    MeshUVGraph g;
    ASSERT_TRUE(BuildMeshUVGraph(m, nullptr, nullptr, g, false));
    ASSERT_EQ(g.tris.size(), 3u);
    EXPECT_EQ(g.component_count, 1u);
    EXPECT_EQ(g.tris[0].degenerate, 1);
    EXPECT_EQ(g.tris[1].degenerate, 0);
    // With only polygon 0 selected, the mean is that triangle's own area, so its ratio to the mean
    // is 1 and the relative limit can't mark it.
    const std::vector<uint32_t> alone = {0};
    ASSERT_TRUE(BuildMeshUVGraph(m, &alone, nullptr, g, false));
    EXPECT_EQ(g.tris[0].degenerate, 0);
}

TEST(EvaluateMeshDistortionAndFlips, IsometryMirrorAndScale) {
    SharedMesh m = Quad(kSquareUV, 0);
    auto r = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
    EXPECT_EQ(r.flips_after, 0u);
    EXPECT_NEAR(r.distortion_pct, 0.0f, 1e-5f);
    EXPECT_EQ(r.total_tris, 2u);
    EXPECT_EQ(r.island_count, 1u);
    // Uniform scale leaves the figure unchanged.
    SharedMesh big = Quad({0, 0, 10, 0, 10, 10, 0, 10}, 0);
    EXPECT_NEAR(vesk_uv::EvaluateMeshDistortionAndFlips(big, nullptr).distortion_pct, 0.0f, 1e-5f);
    // Mirrored island: every triangle flipped, inverted, 100 %.
    SharedMesh mir = Quad({0, 0, -1, 0, -1, 1, 0, 1}, 0);
    r = vesk_uv::EvaluateMeshDistortionAndFlips(mir, nullptr);
    EXPECT_EQ(r.flips_after, 2u);
    // Nothing is repaired by a measurement, so the counts before and after are the same.
    EXPECT_EQ(r.flips_before, 2u);
    EXPECT_EQ(r.inverted_islands, 1u);
    EXPECT_EQ(r.neg_area_tris, 2u);
    EXPECT_FLOAT_EQ(r.distortion_pct, 100.0f);
    // Both triangles of the quad are flipped, yet the polygon is listed once.
    EXPECT_EQ(r.flipped_polys, std::vector<uint32_t>{0});
    // Stretched 2x in u: s1 = 2, s2 = 1 -> E = (4 + 1 + 0.25 + 1)/4 - 1 = 0.5625.
    SharedMesh st = Quad({0, 0, 2, 0, 2, 1, 0, 1}, 0);
    r = vesk_uv::EvaluateMeshDistortionAndFlips(st, nullptr);
    // The island scale brings UV area to 3D area: J = diag(sqrt2, 1/sqrt2).
    const double E = 0.25 * (2.0 + 0.5 + 0.5 + 2.0) - 1.0;
    // The squared stretches are 2 and 0.5 and their inverses 0.5 and 2, so E = 5 / 4 - 1 = 0.25
    // and the expected figure is 100 * (1 - 1 / sqrt(1.25)), about 10.56 %.
    EXPECT_NEAR(r.distortion_pct, 100.0 * (1.0 - 1.0 / std::sqrt(1.0 + E)), 1e-4);
}

TEST(EvaluateMeshDistortionAndFlips, EmptyAndDegenerateInputs) {
    SharedMesh empty;
    auto r = vesk_uv::EvaluateMeshDistortionAndFlips(empty, nullptr);
    EXPECT_EQ(r.total_tris, 0u);
    EXPECT_EQ(r.distortion_pct, 0.0f);
    SharedMesh m = Quad(kSquareUV, 0);
    // Polygon 5 does not exist in a mesh of one quad. The measure then returns no triangles
    // instead of falling back to the whole mesh, which is what a null list means.
    const std::vector<uint32_t> none = {5};
    EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(m, &none).total_tris, 0u);
    // One flipped triangle of tiny area still reports at least 0.1 %.
    Builder b;
    AddGrid(b, {.nx = 10, .ny = 10, .ox = 0, .oy = 0, .cell = 1.0, .uvScale = 0.1, .uvOffU = 0, .uvOffV = 0});
    SharedMesh g = Finish(b);
    const auto off = PolyOffsets(g);
    // Fold one corner of polygon 0 slightly across its diagonal.
    g.uvs[2 * off[0] + 0] = 0.101f;
    g.uvs[2 * off[0] + 1] = 0.101f;
    r = vesk_uv::EvaluateMeshDistortionAndFlips(g, nullptr);
    // Only a lower bound, since the number depends on the diagonal: the moved corner belongs to
    // one triangle under one split and to both under the other.
    EXPECT_GE(r.flips_after, 1u);
    EXPECT_GE(r.distortion_pct, 0.1f);
    // Non-finite UVs are read as 0 and never propagate.
    SharedMesh n = Quad({0, 0, 1, 0, std::numeric_limits<float>::quiet_NaN(), 1, 0, 1}, 0);
    r = vesk_uv::EvaluateMeshDistortionAndFlips(n, nullptr);
    EXPECT_TRUE(std::isfinite(r.distortion_pct));
}

TEST(MeshUVGraph, LargeMeshSameAtEveryThreadCount) {
    // Enough polygons for the parallel build: quads in both splits, fans,
    // a polygon whose corners share a wedge, folded corners and a subset.
    Builder b;
    AddGrid(b, {.nx = 150, .ny = 120, .ox = 0, .oy = 0, .cell = 1.0, .uvScale = 0.01, .uvOffU = 0, .uvOffV = 0});
    // Positions are stored three to a vertex, so this is the index of the first vertex added after
    // the grid's.
    const int32_t base = int32_t(b.pos.size() / 3);
    // Six steps of 1.0472 radians close a hexagon about x = 200, clear of the grid, which ends at
    // 150. Its height rises by 0.1 a corner, so it isn't flat.
    for (int k = 0; k < 6; ++k) b.AddVertex(200 + std::cos(k * 1.0472), std::sin(k * 1.0472), 0.1 * k);
    b.AddVertex(205, 0, 0);
    b.polys.push_back({base, base + 1, base + 2, base + 3, base + 4, base + 5});
    // The vertex `base` appears as corners 0 and 2, which is how two corners come to share a
    // wedge.
    b.polys.push_back({base, base + 6, base, base + 1});
    // AddGrid has already written the UVs of its own quads, so only the last two polygons still
    // need theirs, in the order their corners are listed.
    for (size_t i = b.polys.size() - 2; i < b.polys.size(); ++i)
        for (int32_t v : b.polys[i]) {
            b.uvs.push_back(float(b.pos[3 * v]) * 0.01f);
            b.uvs.push_back(float(b.pos[3 * v + 1]) * 0.01f);
        }
    SharedMesh m = Finish(b);
    // 150 * 120 = 18,000 quads and the two extra polygons. If the grid is made smaller, this stops
    // the test before it passes without reaching the parallel build.
    ASSERT_GE(m.P, 16384u);
    const auto off = PolyOffsets(m);
    // Grid cells are 0.01 wide in UV, so a shift of 0.02 carries the polygon's first corner past
    // its neighbour and folds it. The other faces at that vertex keep their UVs.
    for (uint32_t p = 0; p < m.P; p += 97) m.uvs[2 * off[p]] += 0.02f;
    std::vector<uint32_t> subset;
    for (uint32_t p = 0; p < m.P; p += 3) subset.push_back(p);

    // Builds the graph and takes the measure under a given thread count, then restores the
    // previous count so one run can't influence the next.
    auto build = [&](int threads, const std::vector<uint32_t>* polys) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        MeshUVGraph g;
        const bool ok = BuildMeshUVGraph(m, polys, nullptr, g, true);
        const auto r = vesk_uv::EvaluateMeshDistortionAndFlips(m, polys);
        omp_set_num_threads(before);
        // EXPECT and not ASSERT, because a fatal assertion can be used only in a function
        // returning void and this lambda returns a pair.
        EXPECT_TRUE(ok);
        return std::make_pair(std::move(g), r);
    };
    const std::vector<uint32_t>* const lists[] = {nullptr, &subset};
    for (const std::vector<uint32_t>* polys : lists) {
        const auto [g1, r1] = build(1, polys);
        const auto [g8, r8] = build(8, polys);
        ASSERT_EQ(g1.tris.size(), g8.tris.size());
        uint32_t lastPoly = 0;
        for (size_t t = 0; t < g1.tris.size(); ++t) {
            const auto &a = g1.tris[t], &c = g8.tris[t];
            ASSERT_TRUE(a.w0 == c.w0 && a.w1 == c.w1 && a.w2 == c.w2 && a.poly == c.poly) << t;
            // Compared byte for byte: a tolerance would hide a result that shifts in its last bits
            // with the number of threads.
            ASSERT_EQ(std::memcmp(a.rest_inv, c.rest_inv, sizeof a.rest_inv), 0) << t;
            ASSERT_EQ(a.area3d, c.area3d);
            ASSERT_EQ(a.degenerate, c.degenerate);
            // Triangles follow the polygons in order.
            ASSERT_GE(a.poly, lastPoly);
            lastPoly = a.poly;
        }
        EXPECT_EQ(g1.wedge_uv, g8.wedge_uv);
        EXPECT_EQ(g1.wedge_tris, g8.wedge_tris);
        EXPECT_EQ(g1.component_tris, g8.component_tris);
        EXPECT_EQ(r1.distortion_pct, r8.distortion_pct);
        EXPECT_EQ(r1.flips_after, r8.flips_after);
        EXPECT_EQ(r1.flipped_polys, r8.flipped_polys);
        // Makes sure the folds above really register, as otherwise the flip comparisons would only
        // be matching zeros and empty lists.
        EXPECT_GT(r1.flips_after, 0u);
    }
    // The hexagon is a fan of four; the polygon with a repeated corner
    // keeps no triangle that has a wedge twice.
    const auto [g, r] = build(8, nullptr);
    const uint32_t hex = m.P - 2, dup = m.P - 1;
    uint32_t hexTris = 0, dupTris = 0;
    for (const auto& t : g.tris) {
        hexTris += t.poly == hex;
        dupTris += t.poly == dup;
        EXPECT_TRUE(t.w0 != t.w1 && t.w1 != t.w2 && t.w0 != t.w2);
    }
    EXPECT_EQ(hexTris, 4u);
    // Four corners give at most two triangles, and any that would use the repeated wedge twice is
    // dropped, so the count may be lower.
    EXPECT_LE(dupTris, 2u);
}

// Fewer flips win first. With equal flips the lower energy wins, but only by more than a small
// margin, so rounding noise doesn't count as progress.
TEST(IslandEvaluation, BetterAndValidCandidates) {
    IslandEvalStats a, b;
    a.flipped_count = 1;
    b.flipped_count = 2;
    EXPECT_TRUE(vesk_uv::foldover::IsStrictlyBetterStats(a, b));
    EXPECT_FALSE(vesk_uv::foldover::IsStrictlyBetterStats(b, a));
    a.flipped_count = b.flipped_count = 0;
    a.area_sum = b.area_sum = 1.0;
    a.energy_area_sum = 0.5;
    // With both areas at 1 the energies differ by 5e-7, too little to count. The 0.6 set below
    // differs by 0.1, which does.
    b.energy_area_sum = 0.5 + 5e-7;
    EXPECT_FALSE(vesk_uv::foldover::IsStrictlyBetterStats(a, b));
    b.energy_area_sum = 0.6;
    EXPECT_TRUE(vesk_uv::foldover::IsStrictlyBetterStats(a, b));
    EXPECT_FALSE(vesk_uv::foldover::IsStrictlyBetterStats(a, a));

    IslandEvalStats s;
    s.tri_count = 2;
    s.abs_uv_area = 1.0;
    std::vector<Eigen::Vector2d> ok = {{0, 0}, {1, 0}, {1, 1}};
    EXPECT_TRUE(vesk_uv::foldover::IsCandidateUVValid(ok, s));
    // The stats are those of the accepted candidate, so it is the coordinate 2e7 alone that gets
    // this one refused.
    std::vector<Eigen::Vector2d> far = {{0, 0}, {2e7, 0}, {1, 1}};
    EXPECT_FALSE(vesk_uv::foldover::IsCandidateUVValid(far, s));
    // All three points have u = 0, so the layout has collapsed to a line although the stats record
    // an area of 1.
    std::vector<Eigen::Vector2d> line = {{0, 0}, {0, 1}, {0, 2}};
    EXPECT_FALSE(vesk_uv::foldover::IsCandidateUVValid(line, s));
    // The same coordinates passed above; without triangles to judge, a candidate is refused.
    s.tri_count = 0;
    EXPECT_FALSE(vesk_uv::foldover::IsCandidateUVValid(ok, s));
}

TEST(GeometricPredicates, Orient2DAndDegenerate3D) {
    using vesk_uv::foldover::Orient2D_F32;
    // The result is the cross product, twice the signed area and not halved: 1 for this unit right
    // triangle, and -1 once two corners are swapped.
    EXPECT_EQ(Orient2D_F32({0, 0}, {1, 0}, {0, 1}), 1.0);
    EXPECT_EQ(Orient2D_F32({0, 0}, {0, 1}, {1, 0}), -1.0);
    // 1e39 is finite as a double but beyond the largest float, about 3.4e38. The answer is a plain
    // -1, so a caller that tests the sign sees a flipped triangle and not an infinity or a NaN.
    EXPECT_EQ(Orient2D_F32({0, 0}, {1e39, 0}, {0, 1}), -1.0);
    using vesk_uv::IsDegenerate3DTri;
    EXPECT_FALSE(IsDegenerate3DTri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.0));
    // The last argument is a floor: the triangle accepted with 0 is degenerate against 1e10.
    EXPECT_TRUE(IsDegenerate3DTri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1e10));
    // Even with a floor of 0 a sliver is caught: its area is 5e-8, not zero, but its corners lie
    // almost on one line.
    EXPECT_TRUE(IsDegenerate3DTri({0, 0, 0}, {1, 0, 0}, {2, 1e-7, 0}, 0.0));
    // Comparisons with NaN are false, so a bare "area below limit" test would let this triangle
    // through.
    EXPECT_TRUE(IsDegenerate3DTri({0, 0, 0}, {1, 0, 0}, {0, std::nan(""), 0}, 0.0));
}

// An island of more triangles than one pass takes is summed in runs side by
// side: the figures are the same bits at any thread count, every triangle
// is counted once, and a mirrored island lists every polygon once, in order.
TEST(EvaluateMeshDistortionAndFlips, LargeIslandSummedInRunsAsOne) {
    Builder b;
    AddGrid(b, {.nx = 200, .ny = 200, .ox = 0, .oy = 0, .cell = 1.0, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});
    SharedMesh g = Finish(b);
    for (size_t l = 0; 2 * l < g.uvs.size(); ++l) g.uvs[2 * l] *= 2.0f;  // stretched 2x in u
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto one = vesk_uv::EvaluateMeshDistortionAndFlips(g, nullptr);
    // At least four threads are asked for even where the default is lower, so the second measure
    // differs from the single-threaded one.
    omp_set_num_threads(std::max(threads, 4));
    const auto many = vesk_uv::EvaluateMeshDistortionAndFlips(g, nullptr);
    EXPECT_EQ(one.total_tris, 80000u);
    EXPECT_EQ(many.total_tris, 80000u);
    EXPECT_EQ(std::memcmp(&one.distortion_pct, &many.distortion_pct, sizeof(float)), 0);
    const double E = 0.25 * (2.0 + 0.5 + 0.5 + 2.0) - 1.0;
    EXPECT_NEAR(many.distortion_pct, 100.0 * (1.0 - 1.0 / std::sqrt(1.0 + E)), 1e-3);
    EXPECT_EQ(many.flips_after, 0u);
    for (size_t l = 0; 2 * l < g.uvs.size(); ++l) g.uvs[2 * l] = -g.uvs[2 * l];  // mirrored
    const auto mirrored = vesk_uv::EvaluateMeshDistortionAndFlips(g, nullptr);
    // Restored before the ASSERTs below, since a failing ASSERT leaves the test at once and would
    // carry the changed count into later tests.
    omp_set_num_threads(threads);
    EXPECT_EQ(mirrored.flips_after, 80000u);
    // 40,000 quads make 80,000 flipped triangles, and the two of each quad must merge into one
    // entry.
    ASSERT_EQ(mirrored.flipped_polys.size(), 40000u);
    for (uint32_t p = 0; p < 40000u; ++p) ASSERT_EQ(mirrored.flipped_polys[p], p);
}

// Islands of one run are measured side by side and the larger ones in turn:
// every figure is the one the islands give measured one after the other and
// joined in island order, at any thread count.
TEST(EvaluateMeshDistortionAndFlips, ManyIslandsGiveTheFiguresOfTheirOwnMeasures) {
    Builder b;
    for (int k = 0; k < 10; ++k) {
        // The large island (more than four runs of triangles) among the small ones.
        const bool large = k == 4;
        // Islands start 3 apart in u and the widest is 200 * 0.01 = 2, so they don't overlap. The
        // large one has 200 * 170 * 2 = 68,000 triangles, above the 65,536 asserted below.
        AddGrid(b, {.nx = large ? 200 : 8 + k, .ny = large ? 170 : 6 + k, .ox = 300.0 * k, .oy = 0, .cell = 1.0,
                    .uvScale = 0.01, .uvOffU = 3.0 * k, .uvOffV = 0});
    }
    SharedMesh m = Finish(b);
    // Each island stretched its own way, a few corners folded over.
    for (size_t l = 0; 2 * l < m.uvs.size(); ++l) {
        // Dividing by the spacing of 3 recovers the island's number, so each is stretched about
        // its own left edge: island 4 runs from 12 to 14 and ends at 14.8, still short of the next
        // one at 15.
        const float k = std::floor(m.uvs[2 * l] / 3.0f);
        m.uvs[2 * l] = 3.0f * k + (m.uvs[2 * l] - 3.0f * k) * (1.0f + 0.1f * k);
    }
    const auto off = PolyOffsets(m);
    // After the stretch the cells are 0.01 to 0.019 wide, so 0.03 folds a corner over in any
    // island.
    for (uint32_t p = 0; p < m.P; p += 131) m.uvs[2 * off[p]] += 0.03f;

    MeshUVGraph graph;
    ASSERT_TRUE(BuildMeshUVGraph(m, nullptr, nullptr, graph, false));
    ASSERT_EQ(graph.component_count, 10u);
    size_t largest = 0;
    for (const auto& tris : graph.component_tris) largest = std::max(largest, tris.size());
    ASSERT_GT(largest, 65536u);
    std::vector<IslandEvalStats> stats(graph.component_count);
    std::vector<std::vector<uint32_t>> flipped(graph.component_count);
    // The reference: each island measured by itself, its stats and flipped polygons kept in the
    // slot of its component number, which is the order they are joined in below.
    for (uint32_t c = 0; c < graph.component_count; ++c) stats[c] = EvaluateIsland(graph, c, &flipped[c]);
    vesk_uv::FoldoverRepairResult want;
    vesk_uv::foldover::AggregateIslandStatsToResult(graph, stats, &flipped, want, nullptr);
    ASSERT_GT(want.flips_after, 0u);

    const int before = omp_get_max_threads();
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        const auto got = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
        // Floating-point sums depend on the order of adding, so equal bits show that the islands
        // are joined in the same order whatever the thread count.
        EXPECT_EQ(std::memcmp(&got.distortion_pct, &want.distortion_pct, sizeof(float)), 0) << threads;
        EXPECT_EQ(got.flips_after, want.flips_after) << threads;
        // Set against flips_after on purpose: measuring moves nothing, so both counts must equal
        // the reference's one figure.
        EXPECT_EQ(got.flips_before, want.flips_after) << threads;
        EXPECT_EQ(got.total_tris, want.total_tris) << threads;
        EXPECT_EQ(got.pos_area_tris, want.pos_area_tris) << threads;
        EXPECT_EQ(got.neg_area_tris, want.neg_area_tris) << threads;
        EXPECT_EQ(got.inverted_islands, want.inverted_islands) << threads;
        EXPECT_EQ(got.island_count, want.island_count) << threads;
        EXPECT_EQ(got.flipped_polys, want.flipped_polys) << threads;
    }
    // The loop above uses only EXPECT, which doesn't leave the test on failure, so this line is
    // reached even after a mismatch.
    omp_set_num_threads(before);
}
