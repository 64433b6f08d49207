// A large island stretched over its whole surface is relaxed on a coarse
// version of itself and moved by what that relax moved its corners: the
// stretch falls, no triangle folds, the other islands keep their bits and
// the move is the same on any team. An island too small to coarsen, or
// laid out folded, keeps its layout.

#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/coarse_relax_step.h"
#include "core/solvers/unwrap/distorted_relax.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/island_uvs.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// A flat n x n grid of unit squares moved by `shift` along x, laid out
// stretched along u by a factor growing from 1 at its left side to `most`
// at its right: u(x) = x + (most - 1) x^2 / (2 n). Every quad is a
// rectangle, so every triangle runs counter-clockwise; the stretch lies
// over the whole grid, none of it in a few triangles.
Builder GrowingStretchGrid(int n, float shift, float most) {
    Builder b;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) b.AddVertex(i + shift, j, 0);
    const auto u = [&](int i) { return float(i) + (most - 1.0f) * float(i) * float(i) / (2.0f * float(n)); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i;
            b.polys.push_back({a, a + 1, a + n + 2, a + n + 1});
            for (int32_t v : b.polys.back())
                b.uvs.insert(b.uvs.end(), {u(v % (n + 1)) + 8.0f * shift, float(v / (n + 1))});
        }
    return b;
}

constexpr double kLine = 5.0;

}  // namespace

TEST(CoarseRelaxStep, AnIslandStretchedOverItsWholeSurfaceComesNearItsShapeUnfoldedOnAnyTeam) {
    // A 64 x 64 grid (4,225 corners) stretched up to 4 times, and a small
    // grid beside it stretched alike.
    Builder b = GrowingStretchGrid(64, 0.0f, 4.0f);
    b.Append(GrowingStretchGrid(8, 100.0f, 4.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t big = hem.GetIslandFaces(0).size() > hem.GetIslandFaces(1).size() ? 0u : 1u;
    const uint32_t small = 1u - big;
    const vesk_uv::IslandDistortion before = vesk_uv::MeasureIslandDistortion(start, hem, big, kLine);
    ASSERT_GT(before.mean, 4.4);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(start, hem, big, false, vesk_uv::kStoredLayoutMargin).Valid());
    const int threads = omp_get_max_threads();
    std::vector<float> first;
    for (const int team : {1, 4}) {
        SCOPED_TRACE(team);
        omp_set_num_threads(team);
        SharedMesh m = start;
        ASSERT_TRUE(vesk_uv::RelaxIslandOnCoarseLevel(m, hem, big, vesk_uv::CoarseRelaxStep{1024, 60}));
        const vesk_uv::IslandDistortion after = vesk_uv::MeasureIslandDistortion(m, hem, big, kLine);
        // The stretch is gone (6.32 at the start, 6,784 triangles above
        // the line).
        EXPECT_LT(after.mean, 4.05);
        EXPECT_LT(after.p99, 4.1);
        EXPECT_EQ(after.above, 0u);
        const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, big, true, 0.0);
        EXPECT_EQ(v.flipped, 0u);
        EXPECT_EQ(v.collapsed, 0u);
        EXPECT_EQ(IslandUVs(m, hem, small), IslandUVs(start, hem, small));
        if (first.empty())
            first = m.uvs;
        else
            EXPECT_EQ(m.uvs, first);
    }
    omp_set_num_threads(threads);
}

TEST(CoarseRelaxStep, AnIslandTooSmallToCoarsenOrLaidOutFoldedKeepsItsLayout) {
    {
        // 4,225 corners: below twice a coarse size of 4,096.
        const SharedMesh start = Finish(GrowingStretchGrid(64, 0.0f, 4.0f));
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
        SharedMesh m = start;
        EXPECT_FALSE(vesk_uv::RelaxIslandOnCoarseLevel(m, hem, 0, vesk_uv::CoarseRelaxStep{4096, 60}));
        EXPECT_EQ(m.uvs, start.uvs);
    }
    {
        // The same grid with one corner pulled across its neighbours: the
        // layout folds there.
        Builder b = GrowingStretchGrid(64, 0.0f, 4.0f);
        const int32_t pulled = 32 * 65 + 32;
        for (size_t p = 0, l = 0; p < b.polys.size(); ++p)
            for (int32_t vi : b.polys[p]) {
                if (vi == pulled) b.uvs[2 * l] += 6.0f;
                ++l;
            }
        const SharedMesh start = Finish(b);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
        ASSERT_EQ(hem.islandCount, 1u);
        ASSERT_GT(vesk_uv::CheckStoredIsland(start, hem, 0, true, 0.0).flipped, 0u);
        SharedMesh m = start;
        EXPECT_FALSE(vesk_uv::RelaxIslandOnCoarseLevel(m, hem, 0, vesk_uv::CoarseRelaxStep{1024, 60}));
        EXPECT_EQ(m.uvs, start.uvs);
    }
}
