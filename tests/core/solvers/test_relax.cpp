/*
 * Runs the in-place relax, its classify and finish steps, and the single-island unwrap on
 * generated meshes, then checks the UVs they leave. A test builds a mesh, puts the flaw it needs
 * into the UVs and only then calls Islands, so that the selection describes the edited layout. The
 * solver calls write into the mesh's own UV array, so a test that needs the starting layout for
 * comparison copies it first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "core/history/uv_constraint_manager.h"
#include "core/mesh/poly_first_loops.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// A strip of k unit squares cut into triangles (b_i, b_i+1, t_i+1) and
// (b_i, t_i+1, t_i), UVs equal to the positions scaled by 0.1; the first
// square's second triangle is left out when `dropFirst`.
SharedMesh Strip(int k, bool dropFirst) {
    // Bottom vertices are 0 to k and top vertices k + 1 to 2k + 1, so the one above i is k + 1 +
    // i. Both triangles of a square run counter-clockwise and have positive UV area. With k = 4,
    // polygon 6 is (3, 4, 9) and polygon 7 is (3, 9, 8); `dropFirst` moves every later polygon
    // index down by one.
    Builder b;
    for (int i = 0; i <= k; ++i) b.AddVertex(i, 0, 0);
    for (int i = 0; i <= k; ++i) b.AddVertex(i, 1, 0);
    auto add = [&](int a, int c, int d) {
        b.polys.push_back({a, c, d});
        for (int v : {a, c, d}) {
            b.uvs.push_back(b.pos[3 * v] * 0.1f);
            b.uvs.push_back(b.pos[3 * v + 1] * 0.1f);
        }
    };
    for (int i = 0; i < k; ++i) {
        add(i, i + 1, k + 1 + i + 1);
        if (!(dropFirst && i == 0)) add(i, k + 1 + i + 1, k + 1 + i);
    }
    return Finish(b);
}

// Moves the UV of every corner of vertex `v`.
void MoveVertexUV(SharedMesh& m, int32_t v, float u, float w) {
    // UVs are stored per corner, so a shared vertex has several entries; setting them all alike
    // keeps the move from opening a seam.
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == v) { m.uvs[2 * l] = u; m.uvs[2 * l + 1] = w; }
}

float b_pos(const SharedMesh& m, int32_t v, int axis) { return (*m.positions)[3 * v + axis]; }

SelectionState Islands(const SharedMesh& m) {
    SelectionState s;
    s.BuildTopology(m, false);
    s.RebuildUVIslands(m, false);
    return s;
}

}  // namespace

// Vertex 10 is the bottom right corner and belongs to one triangle, (9, 10, 21), so moving it
// inverts no other. The UVs become (0.9, 0), (0.9, 0.09), (1.0, 0.1), with a doubled area of 0 *
// 0.1 - 0.09 * 0.1 = -0.009. One inverted triangle in 20 still passes as healthy, one in 19 does
// not.
TEST(RelaxClassification, HealthRuleTwentyToOne) {
    struct Case { bool dropFirst; bool healthy; };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SharedMesh m = Strip(10, c.dropFirst);  // 20 or 19 triangles
        // Flip exactly the last square's first triangle.
        MoveVertexUV(m, 10, 0.9f, 0.09f);
        SelectionState s = Islands(m);
        ASSERT_EQ(s.island_polys.size(), 1u);
        const RelaxIslandRecord r = ClassifyRelaxIsland(m, s, 0, false);
        EXPECT_EQ(r.healthy, c.healthy) << c.dropFirst;
        if (r.healthy) {
            EXPECT_TRUE(r.healthyWithBadTriangles);
        }
        EXPECT_FALSE(r.mirrored);
    }
}

TEST(RelaxClassification, MirroringAndAutoUnflip) {
    SharedMesh m = Strip(6, false);
    for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] = -m.uvs[2 * l];
    SelectionState s = Islands(m);
    // Classifying writes to the mesh: it reflects a mirrored island's U values about the island's
    // centre, so the old ones are saved first. Here U runs from -0.6 to 0 and the centre is -0.3,
    // so a corner at 0 goes to 2 * -0.3 - 0 = -0.6.
    const std::vector<float> before = m.uvs;
    RelaxIslandRecord r = ClassifyRelaxIsland(m, s, 0, false);
    EXPECT_TRUE(r.mirrored);
    EXPECT_TRUE(r.healthy);
    EXPECT_NEAR(r.centerU, -0.3f, 1e-6f);
    EXPECT_NEAR(m.uvs[0], 2.0f * r.centerU - before[0], 1e-6f);
    // With auto-unflip the inverted island stays as it is and is unhealthy.
    SharedMesh m2 = Strip(6, false);
    for (uint32_t l = 0; l < m2.L; ++l) m2.uvs[2 * l] = -m2.uvs[2 * l];
    SelectionState s2 = Islands(m2);
    r = ClassifyRelaxIsland(m2, s2, 0, true);
    EXPECT_FALSE(r.mirrored);
    EXPECT_FALSE(r.healthy);
}

// Apart from the reflection the UVs are the 3D shape at one uniform scale, so the relax has
// nothing to improve and each UV must come back to where it was.
TEST(Relax, MirroredIslandIsRelaxedAndMirroredBack) {
    SharedMesh m = Strip(6, false);
    for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] = -m.uvs[2 * l];
    SelectionState s = Islands(m);
    const std::vector<float> before = m.uvs;
    UVConstraintManager cm;
    cm.SetHardPin(0, -0.05f, 0.0f);
    cm.SetHorizontalSlide(1, 0.0f, 100.0f);
    const UVConstraintManager copy = cm;
    const uint64_t version = cm.version;
    std::vector<int> pct;
    ASSERT_TRUE(ConformalUnwrapper::RelaxIslandsInPlace(m, s, {0}, 10, &cm, false, nullptr,
                                                        [&](int c, int, float) { pct.push_back(c); return true; }));
    for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(m.uvs[i], before[i], 1e-6f);
    EXPECT_EQ(cm.constraints, copy.constraints) << "the caller's constraints are never modified";
    EXPECT_EQ(cm.version, version);
    ASSERT_GE(pct.size(), 3u);
    EXPECT_EQ(pct[0], 2);
    EXPECT_EQ(pct[1], 15);
    // The strip is already isometric: the relax stops converged after its
    // first pass, before the end of its progress span.
    EXPECT_GT(pct.back(), 15);
    EXPECT_LE(pct.back(), 92);
    // The island must still count as inverted, which shows it was handed back mirrored, as it came
    // in.
    EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr).inverted_islands, 1u);
}

TEST(Relax, UnhealthyIslandIsReflattenedIntoItsOldBox) {
    SharedMesh m = Strip(8, false);
    // Fold the strip onto itself: most triangles inverted.
    for (uint32_t l = 0; l < m.L; ++l) {
        // The remainder by 9 gives the column in both rows, 0 to 8 below and 9 to 17 above.
        // Columns 0 and 8 land on U = 0.28 and column 4 on 0.20, while V is left alone, so the old
        // box is 0.08 wide and 0.1 high.
        const int32_t v = (*m.loop_verts)[l];
        const float x = float(v % 9);
        m.uvs[2 * l] = 0.2f + 0.02f * std::abs(x - 4.0f);
    }
    SelectionState s = Islands(m);
    float mnU = 1e9f, mxU = -1e9f, mnV = 1e9f, mxV = -1e9f;
    for (size_t i = 0; i < m.uvs.size(); i += 2) {
        mnU = std::min(mnU, m.uvs[i]); mxU = std::max(mxU, m.uvs[i]);
        mnV = std::min(mnV, m.uvs[i + 1]); mxV = std::max(mxV, m.uvs[i + 1]);
    }
    ASSERT_TRUE(ConformalUnwrapper::RelaxIslandsInPlace(m, s, {0}, 0, nullptr, false, nullptr, nullptr));
    float nU = 1e9f, xU = -1e9f, nV = 1e9f, xV = -1e9f;
    for (size_t i = 0; i < m.uvs.size(); i += 2) {
        nU = std::min(nU, m.uvs[i]); xU = std::max(xU, m.uvs[i]);
        nV = std::min(nV, m.uvs[i + 1]); xV = std::max(xV, m.uvs[i + 1]);
    }
    EXPECT_NEAR(0.5f * (nU + xU), 0.5f * (mnU + mxU), 1e-5f);
    EXPECT_NEAR(0.5f * (nV + xV), 0.5f * (mnV + mxV), 1e-5f);
    EXPECT_LE(xU - nU, mxU - mnU + 1e-5f);
    EXPECT_LE(xV - nV, mxV - mnV + 1e-5f);
    // An evenly scaled layout touches the old box along one direction only, unless the proportions
    // happen to match. So neither side may stick out, but just one has to agree.
    const bool fitsOneSide = std::abs((xU - nU) - (mxU - mnU)) < 1e-4f || std::abs((xV - nV) - (mxV - mnV)) < 1e-4f;
    EXPECT_TRUE(fitsOneSide);
    EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr).flips_after, 0u);
}

TEST(Relax, SliverIsNudgedOpen) {
    // A tiny island (UVs = positions x 2^-14, exact in float) whose bottom
    // right vertex sits one float step beside the line from vertex 3 to
    // vertex 9: a positive sliver with a doubled area below 2e-14.
    SharedMesh m = Strip(4, false);
    const float s = std::ldexp(1.0f, -14);
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        m.uvs[2 * l] = b_pos(m, v, 0) * s;
        m.uvs[2 * l + 1] = b_pos(m, v, 1) * s;
    }
    // The point (3.5 s, 0.5 s) is midway between vertices 3 and 9. One float step there is 2^-36,
    // so the doubled area is 2^-36 * 2^-14 = 2^-50, about 8.9e-16: above zero, yet under the 2e-14
    // checked below.
    MoveVertexUV(m, 4, std::nextafter(3.5f * s, 1.0f), 0.5f * s);
    SelectionState sel = Islands(m);
    const RelaxIslandRecord r = ClassifyRelaxIsland(m, sel, 0, false);
    // Twice the signed UV area of triangle (3, 4, 9). The casts carry differences and products in
    // double, so that float rounding does not swamp an area this small.
    auto lastCross = [&]() {
        const auto off = PolyOffsets(m);
        const uint32_t b = off[6];  // the last square's first triangle
        return (double(m.uvs[2 * (b + 1)]) - m.uvs[2 * b]) * (double(m.uvs[2 * (b + 2) + 1]) - m.uvs[2 * b + 1]) -
               (double(m.uvs[2 * (b + 1) + 1]) - m.uvs[2 * b + 1]) * (double(m.uvs[2 * (b + 2)]) - m.uvs[2 * b]);
    };
    ASSERT_LE(lastCross(), 2e-14);
    ASSERT_GT(lastCross(), 0.0);
    FinishRelaxedIsland(m, sel, r, false);
    EXPECT_GT(lastCross(), 2e-14);
    EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr).flips_after, 0u);
}

// The four refusals are an empty list, ids beyond the only island, a callback that returns false,
// and a cancel flag set before the call. They share one mesh, so the single comparison at the end
// covers them all: none may leave a partial result.
TEST(Relax, RefusalsAndBadInput) {
    SharedMesh m = Strip(4, false);
    SelectionState s = Islands(m);
    const std::vector<float> before = m.uvs;
    EXPECT_FALSE(ConformalUnwrapper::RelaxIslandsInPlace(m, s, {}, 10, nullptr, false, nullptr, nullptr));
    EXPECT_FALSE(ConformalUnwrapper::RelaxIslandsInPlace(m, s, {5, 9}, 10, nullptr, false, nullptr, nullptr));
    EXPECT_FALSE(ConformalUnwrapper::RelaxIslandsInPlace(m, s, {0}, 10, nullptr, false, nullptr,
                                                         [](int, int, float) { return false; }));
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(ConformalUnwrapper::RelaxIslandsInPlace(m, s, {0}, 10, nullptr, false, &cancel, nullptr));
    EXPECT_EQ(m.uvs, before);
}

TEST(SingleIslandUnwrap, DegenerateOldLayoutComesBackCentredWithAreaHalf) {
    Builder b;
    AddGrid(b, {.nx = 4, .ny = 4, .ox = 0, .oy = 0, .cell = 1.0, .bend = 0.3, .uvScale = 0.0, .uvOffU = 0.3, .uvOffV = 0.3});  // every UV at (0.3, 0.3)
    SharedMesh m = Finish(b);
    SelectionState s = Islands(m);
    std::vector<uint32_t> polys;
    for (uint32_t p = 0; p < m.P; ++p) polys.push_back(p);
    ASSERT_TRUE(ConformalUnwrapper::UnwrapSingleIsland(m, s, polys, 0, nullptr));
    double area = 0.0, mnU = 1e9, mxU = -1e9;
    const auto off = PolyOffsets(m);
    for (uint32_t p = 0; p < m.P; ++p) {
        const uint32_t o = off[p];
        // A quad with first corner o splits into (o, o + 1, o + 2) and (o, o + 2, o + 3). Areas
        // are summed with their sign, so a layout mirrored as a whole would give a negative total.
        for (int t = 0; t < 2; ++t) {
            const uint32_t a = o, c = o + 1 + t, d = o + 2 + t;
            area += 0.5 * ((m.uvs[2 * c] - m.uvs[2 * a]) * (m.uvs[2 * d + 1] - m.uvs[2 * a + 1]) -
                           (m.uvs[2 * c + 1] - m.uvs[2 * a + 1]) * (m.uvs[2 * d] - m.uvs[2 * a]));
        }
        for (uint32_t l = o; l < off[p + 1]; ++l) { mnU = std::min(mnU, double(m.uvs[2 * l])); mxU = std::max(mxU, double(m.uvs[2 * l])); }
    }
    // With every UV at one point there is no old size to restore, so the result has a total area
    // of 0.5 and is centred on U = 0.5, not on the old 0.3.
    EXPECT_NEAR(std::abs(area), 0.5, 1e-3);
    EXPECT_GT(area, 0.0);
    EXPECT_NEAR(0.5 * (mnU + mxU), 0.5, 1e-5);
    EXPECT_FALSE(ConformalUnwrapper::UnwrapSingleIsland(m, s, {}, 0, nullptr));
}

TEST(Relax, UnhealthySetsUpTo24999PolygonsAreReflattenedLargerOnesSolvedAsOne) {
    // Three degenerate islands (every UV at one point) of 24,999 polygons in
    // all, and a fourth single quad that brings the set to 25,000.
    auto build = [](bool withFourth) {
        // 2 * 91 * 91 + 11 * 767 = 16,562 + 8,437 = 24,999. No island comes near the limit alone,
        // so the sum over the set decides. The steps in `ox` keep the patches apart in space.
        Builder b;
        AddGrid(b, {.nx = 91, .ny = 91, .ox = 0, .oy = 0, .cell = 0.1, .bend = 0.2, .uvScale = 0.0, .uvOffU = 0.5, .uvOffV = 0.5});
        AddGrid(b, {.nx = 91, .ny = 91, .ox = 20, .oy = 0, .cell = 0.1, .bend = 0.2, .uvScale = 0.0, .uvOffU = 0.5, .uvOffV = 0.5});
        AddGrid(b, {.nx = 11, .ny = 767, .ox = 40, .oy = 0, .cell = 0.1, .bend = 0.2, .uvScale = 0.0, .uvOffU = 0.5, .uvOffV = 0.5});
        if (withFourth) AddGrid(b, {.nx = 1, .ny = 1, .ox = 60, .oy = 0, .cell = 0.1, .bend = 0.0, .uvScale = 0.0, .uvOffU = 0.5, .uvOffV = 0.5});
        return Finish(b);
    };
    for (const bool fourth : {false, true}) {
        SharedMesh m = build(fourth);
        ASSERT_EQ(m.P, fourth ? 25000u : 24999u);
        SelectionState s = Islands(m);
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < s.island_polys.size(); ++i) ids.push_back(i);
        ConformalUnwrapper::RelaxIslandsInPlace(m, s, ids, 0, nullptr, false, nullptr, nullptr);
        // The triangles start with no UV area, so equal counts mean that each one was opened, and
        // the right way round.
        const auto r = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
        if (!fourth) {
            EXPECT_EQ(r.pos_area_tris, r.total_tris) << "re-flattened island by island";
        } else {
            EXPECT_EQ(r.pos_area_tris, r.total_tris) << "one solve; collapsed islands get a planar start";
        }
    }
}

TEST(Relax, IslandOnItsOwnSubmeshFlattensAsOnTheWholeMesh) {
    // Several seamed grids beside each other with scrambled UVs; each
    // island flattened on a mesh of its own polygons gives bit for bit the
    // layout of the flattening on the whole mesh.
    Builder b;
    AddGrid(b, {.nx = 6, .ny = 4, .ox = 0, .oy = 0, .cell = 1.0, .bend = 0.4, .uvScale = 0.05, .uvOffU = 0.1, .uvOffV = 0.1});
    AddGrid(b, {.nx = 3, .ny = 3, .ox = 10, .oy = 0, .cell = 1.0, .bend = 0.8, .uvScale = 0.05, .uvOffU = 0.5, .uvOffV = 0.1});
    AddDisc(b, {.rings = 4, .sectors = 9, .radius = 2.0, .bend = 0.3});
    SharedMesh mesh = Finish(b);
    for (size_t i = 0; i < mesh.uvs.size(); ++i) mesh.uvs[i] = float(std::fmod(i * 0.6180339, 1.0));
    SelectionState sel = Islands(mesh);
    ASSERT_GT(sel.island_polys.size(), 1u);
    std::vector<uint32_t> scratch;
    const auto first = vesk_uv::PolyFirstLoops(mesh, scratch);
    for (uint32_t island = 0; island < sel.island_polys.size(); ++island) {
        const std::vector<uint32_t>& polys = sel.GetIslandPolys(island);
        // The unwrap writes UVs, so each island gets a fresh copy; otherwise the two sides would
        // not start from the same scrambled layout.
        SharedMesh whole = mesh;
        HalfEdgeMesh hw;
        ASSERT_TRUE(hw.Build(whole, polys, true, 0.001f));
        IslandWedgeScratch sw;
        for (uint32_t h = 0; h < hw.islandCount; ++h) UnwrapIslandFromHalfEdge(whole, hw, h, sw, nullptr, true, false);

        SharedMesh sub;
        std::vector<uint32_t> loops;
        ASSERT_TRUE(ExtractPolygonSubmesh(mesh, sel, polys, first, sub, loops));
        EXPECT_LT(sub.V, mesh.V);
        EXPECT_EQ(sub.P, polys.size());
        HalfEdgeMesh hs;
        // The empty list takes in the whole submesh, which holds this island's polygons and no
        // others, so the island count must match the one above.
        ASSERT_TRUE(hs.Build(sub, {}, true, 0.001f));
        EXPECT_EQ(hs.islandCount, hw.islandCount);
        IslandWedgeScratch ss;
        for (uint32_t h = 0; h < hs.islandCount; ++h) UnwrapIslandFromHalfEdge(sub, hs, h, ss, nullptr, true, false);
        // Corner k of the submesh is corner loops[k] of the full mesh. There is no tolerance, so a
        // change in summation order that alters a last bit can fail here.
        for (size_t k = 0; k < loops.size(); ++k) {
            EXPECT_EQ(sub.uvs[2 * k], whole.uvs[2 * loops[k]]) << "island " << island << " loop " << loops[k];
            EXPECT_EQ(sub.uvs[2 * k + 1], whole.uvs[2 * loops[k] + 1]) << "island " << island << " loop " << loops[k];
        }
    }
}
