// An island laid out valid but far more distorted than its surface asks
// (a part laid out anew and never relaxed since) is relaxed further; the
// relax is kept only when the island stays right and comes out less
// distorted, and every island not found far off keeps its bits.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/distorted_relax.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

constexpr double kLimit = 8.0;

// A flat n x n grid of unit squares moved by `shift` along x, laid out as
// itself stretched `wide` times along u (each quad a rectangle, so every
// triangle runs counter-clockwise and every quad stays convex). At its own
// scale a stretch of 4 puts every triangle at energy 4 + 1/4 + 1/4 + 4.
Builder StretchedGrid(int n, float shift, float wide) {
    Builder b;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) b.AddVertex(i + shift, j, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i;
            b.polys.push_back({a, a + 1, a + n + 2, a + n + 1});
            for (int32_t v : b.polys.back())
                b.uvs.insert(b.uvs.end(), {wide * float(v % (n + 1)) + 8.0f * shift, float(v / (n + 1))});
        }
    return b;
}

std::vector<float> IslandUVs(const SharedMesh& m, const HalfEdgeMesh& hem, uint32_t island) {
    std::vector<float> out;
    for (uint32_t f : hem.GetIslandFaces(island))
        for (uint32_t c = 0; c < hem.faces[f].halfEdgeCount; ++c) {
            const uint32_t l = hem.faces[f].firstHalfEdge + c;
            out.push_back(m.uvs[2 * l]);
            out.push_back(m.uvs[2 * l + 1]);
        }
    return out;
}

}  // namespace

TEST(DistortedRelax, MeasuresAnIslandAtItsOwnScale) {
    struct Case {
        float wide;
        double energy;  // every triangle's
    };
    // The scale of the layout is left out: as itself at any size the grid
    // is isometric; stretched s times along u its singular values are
    // sqrt(s) and 1 / sqrt(s), its energy 2 (s + 1 / s).
    for (const Case c : {Case{1.0f, 4.0}, Case{4.0f, 8.5}, Case{9.0f, 2.0 * (9.0 + 1.0 / 9.0)}}) {
        SCOPED_TRACE(c.wide);
        const SharedMesh m = Finish(StretchedGrid(3, 0.0f, c.wide));
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
        ASSERT_EQ(hem.islandCount, 1u);
        const vesk_uv::IslandDistortion d = vesk_uv::MeasureIslandDistortion(m, hem, 0, kLimit);
        EXPECT_EQ(d.triangles, 18u);
        EXPECT_NEAR(d.mean, c.energy, 1e-4);
        EXPECT_NEAR(d.p99, c.energy, 1e-4);
        EXPECT_EQ(d.above, c.energy > kLimit ? 18u : 0u);
    }
}

TEST(DistortedRelax, AFarOffIslandIsRelaxedTowardsItsShapeAndTheOthersKeepTheirBits) {
    // A grid stretched four times beside one laid out as itself and one
    // stretched twice (every triangle at 4.5, below the limit).
    Builder b = StretchedGrid(6, 0.0f, 4.0f);
    b.Append(StretchedGrid(4, 10.0f, 1.0f));
    b.Append(StretchedGrid(5, 20.0f, 2.0f));
    SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 3u);
    std::vector<std::vector<float>> before;
    for (uint32_t i = 0; i < 3; ++i) before.push_back(IslandUVs(m, hem, i));
    std::vector<uint32_t> far;
    for (uint32_t i = 0; i < 3; ++i)
        if (vesk_uv::MeasureIslandDistortion(m, hem, i, kLimit).above > 0) far.push_back(i);
    ASSERT_EQ(far.size(), 1u);

    const vesk_uv::DistortedRelaxReport r = vesk_uv::RelaxDistortedIslands(m, hem, kLimit, 0.01, 3, nullptr);
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.relaxed, 1u);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, i, false, vesk_uv::kStoredLayoutMargin).Valid());
        if (i != far[0]) {
            EXPECT_EQ(IslandUVs(m, hem, i), before[i]);
            continue;
        }
        const vesk_uv::IslandDistortion d = vesk_uv::MeasureIslandDistortion(m, hem, i, kLimit);
        EXPECT_EQ(d.above, 0u);
        EXPECT_LT(d.p99, 4.1);
        EXPECT_LT(d.mean, 4.1);
    }
}

TEST(DistortedRelax, IslandsBelowTheShareOrACancelledJobAreLeftAsTheyAre) {
    const SharedMesh start = Finish(StretchedGrid(4, 0.0f, 4.0f));
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    struct Case {
        const char* name;
        double limit, share;
        uint32_t least;
        bool cancelled;
    };
    const Case cases[] = {
        {"every triangle below the limit", 9.0, 0.01, 3, false},
        {"fewer triangles above it than the least", kLimit, 0.01, 33, false},
        {"a share above it smaller than asked", kLimit, 1.01, 3, false},
        {"a job cancelled before the relax", kLimit, 0.01, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh m = start;
        const std::atomic<bool> cancel{c.cancelled};
        const vesk_uv::DistortedRelaxReport r =
            vesk_uv::RelaxDistortedIslands(m, hem, c.limit, c.share, c.least, &cancel);
        EXPECT_EQ(r.tried, 0u);
        EXPECT_EQ(r.relaxed, 0u);
        EXPECT_EQ(m.uvs, start.uvs);
    }
}

TEST(DistortedRelax, IslandsRelaxedSideBySideGiveTheBitsOfOneThread) {
    Builder b = StretchedGrid(5, 0.0f, 4.0f);
    b.Append(StretchedGrid(7, 10.0f, 5.0f));
    b.Append(StretchedGrid(3, 20.0f, 6.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 3u);
    const int threads = omp_get_max_threads();
    std::vector<std::vector<float>> uvs;
    for (int team : {1, 3}) {
        omp_set_num_threads(team);
        SharedMesh m = start;
        const vesk_uv::DistortedRelaxReport r = vesk_uv::RelaxDistortedIslands(m, hem, kLimit, 0.01, 3, nullptr);
        EXPECT_EQ(r.tried, 3u);
        EXPECT_EQ(r.relaxed, 3u);
        uvs.push_back(m.uvs);
    }
    omp_set_num_threads(threads);
    EXPECT_EQ(uvs[0], uvs[1]);
    EXPECT_NE(uvs[0], start.uvs);
}
