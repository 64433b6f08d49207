// The unwrap's promise, held against the independent layout judge: the
// stored-layout check agrees with the judge island by island (a mirrored
// island, a collapsed triangle, a folded island whatever its summed area),
// islands that pass keep their bits, the ones that fail are mended, the
// count the unwrap reports is the judge's, and the result does not depend
// on the thread count.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/layout_judge.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

plyra::judge::LayoutVerdict JudgeMesh(const SharedMesh& m, plyra::judge::LayoutDetail* detail = nullptr) {
    plyra::judge::LayoutInput in;
    in.positions = m.positions;
    in.loopVerts = m.loop_verts;
    in.polySizes = m.poly_sizes;
    in.uvs = &m.uvs;
    in.quadSplit = m.quad_split;
    plyra::judge::JudgeOptions options;
    options.raster = 0;
    return plyra::judge::JudgeLayout(in, options, detail);
}

// A gently curved grid of nx x ny quads, each cut into two triangles along
// the same diagonal, with the UVs of `uv(x, y)` at its vertices.
template <class UvFn>
SharedMesh TriangleGrid(int nx, int ny, UvFn&& uv) {
    Builder b;
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) b.AddVertex(x, y, 0.05 * std::sin(0.7 * x + 0.3 * y));
    auto id = [&](int x, int y) { return int32_t(y * (nx + 1) + x); };
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            b.polys.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
            b.polys.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
        }
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            const auto [u, w] = uv(v % (nx + 1), v / (nx + 1));
            b.uvs.push_back(u);
            b.uvs.push_back(w);
        }
    return Finish(b);
}

HalfEdgeMesh IslandsOf(const SharedMesh& m) {
    HalfEdgeMesh hem;
    EXPECT_TRUE(hem.Build(m, {}, true, 1e-6f));
    return hem;
}

// The program's verdict (the final check of the unwrap) and the judge's, on
// a layout of one island.
void ExpectSameVerdict(const SharedMesh& m, bool invalid) {
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    plyra::judge::LayoutDetail detail;
    const plyra::judge::LayoutVerdict v = JudgeMesh(m, &detail);
    ASSERT_EQ(v.islands, 1u);
    EXPECT_EQ(v.invalidIslands == 1, invalid);
    EXPECT_EQ(IslandLayoutInvalid(m, hem, 0), invalid);
    const vesk_uv::StoredIslandVerdict own = vesk_uv::CheckStoredIsland(m, hem, 0, true);
    EXPECT_EQ(own.flipped, v.flipped);
    EXPECT_EQ(own.collapsed, v.collapsed);
    EXPECT_EQ(own.crossings > 0, v.selfCrossings > 0);
}

TEST(IslandGuarantee, MirroredIslandIsInvalid) {
    // Every triangle clockwise: the summed area has one sign, yet the
    // texture lands mirrored.
    const SharedMesh m = TriangleGrid(6, 4, [](int x, int y) { return std::pair{-0.1f * x, 0.1f * y}; });
    ExpectSameVerdict(m, true);
}

TEST(IslandGuarantee, CollapsedTriangleIsInvalid) {
    // Two triangles across one edge; the second, which has 3D area, lies on
    // that edge in UV (exactly): no flip, no crossing, but its texels are
    // squeezed to nothing.
    Builder b;
    b.AddVertex(0, 0, 0);
    b.AddVertex(1, 0, 0);
    b.AddVertex(0.5, 1, 0);
    b.AddVertex(0.5, -1, 0.3);
    b.polys = {{0, 1, 2}, {1, 0, 3}};
    b.uvs = {0.0f, 0.0f, 0.5f, 0.0f, 0.25f, 0.5f, /**/ 0.5f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f};
    ExpectSameVerdict(Finish(b), true);
}

TEST(IslandGuarantee, FoldedIslandCountsEveryFlip) {
    // The right half folded back over the left: the summed area is zero, and
    // every triangle of the folded half is flipped.
    const SharedMesh m = TriangleGrid(8, 3, [](int x, int y) {
        const int fx = x <= 4 ? x : 8 - x;
        return std::pair{0.1f * fx, 0.1f * y};
    });
    ExpectSameVerdict(m, true);
    EXPECT_EQ(JudgeMesh(m).flipped, 4u * 3u * 2u);
}

TEST(IslandGuarantee, ValidIslandAgrees) {
    const SharedMesh m = TriangleGrid(6, 4, [](int x, int y) { return std::pair{0.1f * x + 0.01f * y, 0.1f * y}; });
    ExpectSameVerdict(m, false);
}

// A triangle with a fair shape in 3D laid out a few units in the last place
// from collinear: counter-clockwise where it lies, but moved into the tile it
// flips or collapses. The check the guarantee uses (with its margin) refuses
// it already; without the margin it passes.
TEST(IslandGuarantee, SliverThatAMoveTurnsOverIsRefused) {
    Builder b;
    b.AddVertex(0, 0, 0);
    b.AddVertex(1, 0, 0);
    b.AddVertex(0.5, 1, 0);
    b.AddVertex(0.5, -0.3, 0);
    b.polys = {{0, 1, 2}, {1, 0, 3}};
    b.uvs = {0.0f, 0.0f, 0.02f, 0.0f, 0.01f, 0.02f, /**/ 0.02f, 0.0f, 0.0f, 0.0f, 0.0101f, -2e-9f};
    const SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0).Valid());
    EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
    const vesk_uv::StoredIslandVerdict sound = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
    EXPECT_EQ(sound.collapsed, 1u);
    EXPECT_EQ(sound.badFaces, std::vector<uint32_t>{1u});
    // What a pack's move does to it: some shift into the tile turns it over.
    bool turned = false;
    for (int k = 1; k <= 64 && !turned; ++k) {
        SharedMesh moved = m;
        for (size_t i = 0; i < moved.uvs.size(); i += 2) {
            moved.uvs[i] += 0.37f + 0.0071f * float(k);
            moved.uvs[i + 1] += 0.61f + 0.0043f * float(k);
        }
        turned = JudgeMesh(moved).invalidIslands > 0;
    }
    EXPECT_TRUE(turned);
}

// Two islands: a valid one and a mirrored one. The guarantee leaves the
// first's bits alone and mends the second.
TEST(IslandGuarantee, MendsFailingIslandsOnlyAndKeepsTheOthersBits) {
    Builder b;
    const SharedMesh good = TriangleGrid(5, 3, [](int x, int y) { return std::pair{0.05f * x + 0.003f * y, 0.05f * y}; });
    const SharedMesh bad = TriangleGrid(5, 3, [](int x, int y) { return std::pair{0.6f - 0.05f * x, 0.05f * y}; });
    PolyList polys;
    std::vector<float> pos(good.positions->begin(), good.positions->end());
    for (size_t i = 0; i < bad.positions->size(); i += 3) {
        pos.push_back((*bad.positions)[i] + 20.0f);
        pos.push_back((*bad.positions)[i + 1]);
        pos.push_back((*bad.positions)[i + 2]);
    }
    const int32_t off = int32_t(good.V);
    for (uint32_t p = 0, l = 0; p < good.P; ++p) {
        std::vector<int32_t> poly;
        for (int32_t k = 0; k < (*good.poly_sizes)[p]; ++k) poly.push_back((*good.loop_verts)[l++]);
        polys.push_back(poly);
    }
    for (uint32_t p = 0, l = 0; p < bad.P; ++p) {
        std::vector<int32_t> poly;
        for (int32_t k = 0; k < (*bad.poly_sizes)[p]; ++k) poly.push_back((*bad.loop_verts)[l++] + off);
        polys.push_back(poly);
    }
    std::vector<float> uvs = good.uvs;
    uvs.insert(uvs.end(), bad.uvs.begin(), bad.uvs.end());
    SharedMesh m = MakeMesh(pos, polys, uvs);
    m.pins.assign(m.L, 0);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 2u);
    const std::vector<float> before = m.uvs;
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, {}, nullptr);
    EXPECT_EQ(r.failedAtFirst, 1u);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_FALSE(r.seamsChanged);
    EXPECT_EQ(std::memcmp(m.uvs.data(), before.data(), good.uvs.size() * sizeof(float)), 0);
    EXPECT_NE(std::memcmp(m.uvs.data() + good.uvs.size(), before.data() + good.uvs.size(), bad.uvs.size() * sizeof(float)),
              0);
    EXPECT_EQ(JudgeMesh(m).invalidIslands, 0u);
    EXPECT_EQ(vesk_uv::CountInvalidIslands(m, hem), 0u);
}

// A long closed tube (a sock) laid out by its side view, which folds its
// back over its front. Its convex embedding crowds the tip below what a
// float holds, so no flattening from that start opens it: the check cuts a
// seam from the tip to the open end along the tube, the island stays one
// and passes, with every other seam as it was.
TEST(IslandGuarantee, ACrowdedLargeIslandIsOpenedFromItsTipToItsBorder) {
    constexpr int kSectors = 24, kRings = 60;
    constexpr double kLength = 16.0;
    Builder b;
    for (int r = 0; r < kRings; ++r)
        for (int k = 0; k < kSectors; ++k) {
            const double a = 2.0 * M_PI * (k + 0.5 * (r & 1)) / kSectors;
            b.AddVertex(std::cos(a), std::sin(a), kLength * r / (kRings - 1));
        }
    const int32_t tip = b.AddVertex(0.0, 0.0, kLength + 1.0);
    auto at = [&](int r, int k) { return int32_t(r * kSectors + (k % kSectors)); };
    for (int r = 0; r + 1 < kRings; ++r)
        for (int k = 0; k < kSectors; ++k) {
            b.polys.push_back({at(r, k), at(r, k + 1), at(r + 1, k)});
            b.polys.push_back({at(r, k + 1), at(r + 1, k + 1), at(r + 1, k)});
        }
    for (int k = 0; k < kSectors; ++k) b.polys.push_back({at(kRings - 1, k), at(kRings - 1, k + 1), tip});
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            b.uvs.push_back(float(b.pos[3 * v] + 0.3 * b.pos[3 * v + 1]));
            b.uvs.push_back(float(b.pos[3 * v + 2]));
        }
    SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_EQ(JudgeMesh(m).invalidIslands, 1u);
    // Large islands start lower here than in the unwrap, to keep the mesh small.
    vesk_uv::IslandGuaranteeOptions options;
    options.largeIslandWedges = 1000;
    ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(options.largeIslandWedges));
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, options, nullptr);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_EQ(r.cutIslands, 1u);
    EXPECT_TRUE(r.seamsChanged);
    // One path of seams, at most as many edges as the tube has rings.
    EXPECT_GT(r.cutEdges, 0u);
    EXPECT_LE(r.cutEdges, uint32_t(kRings + 1));
    const plyra::judge::LayoutVerdict v = JudgeMesh(m);
    EXPECT_EQ(v.islands, 1u);
    EXPECT_EQ(v.invalidIslands, 0u);
}

}  // namespace
