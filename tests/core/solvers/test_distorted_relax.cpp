// An island laid out valid but far more distorted than its surface asks
// (a part laid out anew and never relaxed since) is relaxed further; the
// relax is kept only when the island stays right and comes out less
// distorted, and every island not found far off keeps its bits.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/distorted_relax.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "core/solvers/unwrap/outline_held.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "core/solvers/worst_percent_line.h"
#include "tests/support/island_uvs.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

constexpr double kLimit = 8.0;

// A flat n x n grid of unit squares moved by `shift` along x, each vertex
// (i, j) laid out at (u(i, j), j).
template <class U>
Builder GridLaidOutAlongU(int n, float shift, U&& u) {
    Builder b;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) b.AddVertex(i + shift, j, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i;
            b.polys.push_back({a, a + 1, a + n + 2, a + n + 1});
            for (int32_t v : b.polys.back()) b.uvs.insert(b.uvs.end(), {u(v % (n + 1), v / (n + 1)), float(v / (n + 1))});
        }
    return b;
}

// A flat n x n grid of unit squares moved by `shift` along x, laid out as
// itself stretched `wide` times along u (each quad a rectangle, so every
// triangle runs counter-clockwise and every quad stays convex). At its own
// scale a stretch of 4 puts every triangle at energy 4 + 1/4 + 1/4 + 4.
Builder StretchedGrid(int n, float shift, float wide) {
    return GridLaidOutAlongU(n, shift, [&](int i, int) { return wide * float(i) + 8.0f * shift; });
}

// A flat n x n grid moved by `shift` along x, laid out stretched along u by
// a factor growing from 1 at its left side to `most` at its right (each
// quad a rectangle): its worst triangles lie in its right columns.
Builder GrowingStretchGrid(int n, float shift, float most, int hole = 0) {
    Builder b;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) b.AddVertex(i + shift, j, 0);
    // u(x) = x + (most - 1) x^2 / (2 n): its slope runs from 1 to `most`.
    const auto u = [&](int i) { return float(i) + (most - 1.0f) * float(i) * float(i) / (2.0f * float(n)); };
    // With `hole` > 0 the quads of a square of that side about the middle
    // are left out: a hole.
    const int h0 = (n - hole) / 2;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (hole > 0 && i >= h0 && i < h0 + hole && j >= h0 && j < h0 + hole) continue;
            const int32_t a = j * (n + 1) + i;
            b.polys.push_back({a, a + 1, a + n + 2, a + n + 1});
            for (int32_t v : b.polys.back())
                b.uvs.insert(b.uvs.end(), {u(v % (n + 1)) + 4.0f * shift, float(v / (n + 1))});
        }
    return b;
}

// A flat n x n grid laid out stretched along u by a factor growing from 1
// at its bottom-left corner to `most` at its top-right one, sheared a
// little with it: u(x, y) = x + (most - 1) x^2 y / (2 n^2). Every triangle
// runs counter-clockwise, and its energies differ from row to row as from
// column to column.
Builder CornerStretchGrid(int n, float most, float shift = 0.0f) {
    return GridLaidOutAlongU(n, shift, [&](int i, int j) {
        return float(i) + (most - 1.0f) * float(i) * float(i) * float(j) / (2.0f * float(n) * float(n)) + 4.0f * shift;
    });
}

// A flat grid of n x n quads whose columns narrow from 1 at its left
// side to 1 / `narrowest` at its right in its top row (half as far in its
// bottom row), every quad laid out a unit square: its right columns'
// triangles are the smallest and the most stretched along u, its left
// ones near their shape, and no two rows alike.
Builder NarrowingGrid(int n, double narrowest) {
    Builder b;
    for (int j = 0; j <= n; ++j) {
        const double most = 1.0 + (narrowest - 1.0) * (0.5 + 0.5 * double(j) / double(n));
        double x = 0.0;
        for (int i = 0; i <= n; ++i) {
            b.AddVertex(x, j, 0);
            x += std::pow(most, -double(i) / double(n - 1));
        }
    }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i;
            b.polys.push_back({a, a + 1, a + n + 2, a + n + 1});
            for (int32_t v : b.polys.back()) b.uvs.insert(b.uvs.end(), {float(v % (n + 1)), float(v / (n + 1))});
        }
    return b;
}

// The island's corners on a UV border (their own side or the one before
// has no twin across the cut).
std::vector<uint32_t> BorderCorners(const HalfEdgeMesh& hem, uint32_t island) {
    std::vector<uint32_t> out;
    for (uint32_t f : hem.GetIslandFaces(island))
        for (uint32_t c = 0; c < hem.faces[f].halfEdgeCount; ++c) {
            const uint32_t l = hem.faces[f].firstHalfEdge + c;
            if (hem.halfEdges[l].uvTwin == HalfEdgeMesh::INVALID_INDEX ||
                hem.halfEdges[hem.halfEdges[l].prev].uvTwin == HalfEdgeMesh::INVALID_INDEX)
                out.push_back(l);
        }
    return out;
}

// The border corners of `loops` whose UVs differ from the start's.
size_t CornersMoved(const SharedMesh& m, const SharedMesh& start, const std::vector<uint32_t>& loops) {
    size_t moved = 0;
    for (uint32_t l : loops) moved += m.uvs[2 * l] != start.uvs[2 * l] || m.uvs[2 * l + 1] != start.uvs[2 * l + 1] ? 1 : 0;
    return moved;
}

// Three grids of n[k] squares a side, ten apart, stretched wide[k] times,
// and their islands into `hem`.
SharedMesh ThreeStretchedGrids(const int (&n)[3], const float (&wide)[3], HalfEdgeMesh& hem) {
    Builder b = StretchedGrid(n[0], 0.0f, wide[0]);
    b.Append(StretchedGrid(n[1], 10.0f, wide[1]));
    b.Append(StretchedGrid(n[2], 20.0f, wide[2]));
    SharedMesh m = Finish(b);
    EXPECT_TRUE(hem.Build(m, {}, true, 1e-6f));
    return m;
}

// Relaxes a copy of `start` on `lines` with a team of one thread and one of
// four, hands each result and its report to `check`, and expects the two
// teams to give the same UVs.
template <class Check>
void RelaxOnTeamsOfOneAndFour(const SharedMesh& start, const HalfEdgeMesh& hem,
                              std::span<const vesk_uv::DistortedRelaxLine> lines, Check check) {
    const int threads = omp_get_max_threads();
    std::vector<float> first;
    for (const int team : {1, 4}) {
        SCOPED_TRACE(team);
        omp_set_num_threads(team);
        SharedMesh m = start;
        const vesk_uv::DistortedRelaxReport r = vesk_uv::RelaxDistortedIslands(m, hem, lines, nullptr);
        check(m, r);
        if (first.empty())
            first = m.uvs;
        else
            EXPECT_EQ(m.uvs, first);
    }
    omp_set_num_threads(threads);
}

// The one island of `hem` tried and relaxed, sound with the margin, at a
// mean below `meanBelow`.
void ExpectTheOneIslandRelaxedValid(const SharedMesh& m, const HalfEdgeMesh& hem,
                                    const vesk_uv::DistortedRelaxReport& r, double meanBelow) {
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.relaxed, 1u);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
    EXPECT_LT(vesk_uv::MeasureIslandDistortion(m, hem, 0, kLimit).mean, meanBelow);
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
        // The energies handed out are the triangles' own, added to what
        // the list held: the layout's tail line is drawn over all islands.
        std::vector<double> energies = {-1.0};
        const vesk_uv::IslandDistortion again = vesk_uv::MeasureIslandDistortion(m, hem, 0, kLimit, &energies);
        EXPECT_EQ(again.p99, d.p99);
        ASSERT_EQ(energies.size(), 19u);
        EXPECT_EQ(energies[0], -1.0);
        for (size_t k = 1; k < energies.size(); ++k) EXPECT_NEAR(energies[k], c.energy, 1e-4);
    }
}

TEST(DistortedRelax, ALargeIslandMeasuredOnATeamGivesTheFiguresOfOneThread) {
    // A grid of more faces than a run of the measure takes, stretched
    // unevenly (no two rows alike): its figures, energies and their order
    // on a team of four are those of one thread to the bit.
    const SharedMesh m = Finish(CornerStretchGrid(260, 4.0f));
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GT(hem.GetIslandFaces(0).size(), size_t(65536));
    const int threads = omp_get_max_threads();
    vesk_uv::IslandDistortion d[2];
    std::vector<double> energies[2];
    for (const int team : {1, 4}) {
        omp_set_num_threads(team);
        const int k = team == 1 ? 0 : 1;
        d[k] = vesk_uv::MeasureIslandDistortion(m, hem, 0, 5.0, &energies[k]);
    }
    omp_set_num_threads(threads);
    EXPECT_EQ(d[0].triangles, 2u * 260u * 260u);
    EXPECT_GT(d[0].above, 0u);
    EXPECT_LT(d[0].above, d[0].triangles);
    EXPECT_EQ(d[1].triangles, d[0].triangles);
    EXPECT_EQ(d[1].above, d[0].above);
    EXPECT_EQ(d[1].mean, d[0].mean);
    EXPECT_EQ(d[1].p99, d[0].p99);
    EXPECT_EQ(d[1].area3, d[0].area3);
    EXPECT_EQ(energies[1], energies[0]);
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
    HalfEdgeMesh hem;
    const SharedMesh start = ThreeStretchedGrids({5, 7, 3}, {4.0f, 5.0f, 6.0f}, hem);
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

namespace {

// Symmetric Dirichlet energy of polygon `p` of `m`, a mesh of triangles
// only, as laid out.
double PolygonEnergy(const SharedMesh& m, size_t p) {
    double q[3][3], t[3][2];
    for (int c = 0; c < 3; ++c) {
        const size_t l = 3 * p + size_t(c), v = size_t((*m.loop_verts)[l]);
        for (int k = 0; k < 3; ++k) q[c][k] = (*m.positions)[3 * v + size_t(k)];
        t[c][0] = m.uvs[2 * l];
        t[c][1] = m.uvs[2 * l + 1];
    }
    const double e1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
    const double e2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    const double x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1;
    const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                 cz = e1[0] * e2[1] - e1[1] * e2[0];
    const double y2 = std::sqrt(cx * cx + cy * cy + cz * cz) / l1;
    const double du1 = t[1][0] - t[0][0], dv1 = t[1][1] - t[0][1], du2 = t[2][0] - t[0][0], dv2 = t[2][1] - t[0][1];
    const double a = du1 / l1, b = (du2 - du1 * x2 / l1) / y2, c = dv1 / l1, d = (dv2 - dv1 * x2 / l1) / y2;
    const double det = a * d - b * c, f = a * a + b * b + c * c + d * d;
    return f + f / (det * det);
}

// A low cone of four triangles about its apex, laid out as seen from
// above: two legs long and two short, so one triangle is large, one tiny
// and two thin.
SharedMesh LowConeOfLongAndShortLegs() {
    Builder b;
    const int32_t apex = b.AddVertex(0.0, 0.0, 0.01);
    const double legs[4] = {1.0, 1.0, 0.01, 0.01};
    int32_t ring[4];
    for (int k = 0; k < 4; ++k)
        ring[k] = b.AddVertex(legs[k] * std::cos(k * M_PI / 2), legs[k] * std::sin(k * M_PI / 2), 0.0);
    for (int k = 0; k < 4; ++k) b.polys.push_back({apex, ring[k], ring[(k + 1) % 4]});
    for (const std::vector<int32_t>& poly : b.polys)
        for (int32_t v : poly) b.uvs.insert(b.uvs.end(), {b.pos[3 * v], b.pos[3 * v + 1]});
    return Finish(b);
}

}  // namespace

TEST(DistortedRelax, ATriangleSmallerThanTheFloorWeighsAsTheFloorInTheRelax) {
    // A low cone of four triangles around its apex: two legs long, two
    // short, so one triangle is large, one tiny and two thin. No layout is
    // isometric; weighed by area the tiny triangle takes the cone's angle
    // almost alone, weighed at least as the floor it hands part of it on.
    const SharedMesh start = LowConeOfLongAndShortLegs();
    const std::vector<uint32_t> polys = {0, 1, 2, 3};
    double tiny[2];
    for (int floor = 0; floor < 2; ++floor) {
        SharedMesh m = start;
        SlimOptimizer opt;
        opt.params.autoUntangle = false;
        opt.params.gpuTier3Enabled = false;
        opt.params.restAreaFloor = floor ? 0.5 : 0.0;
        opt.Initialize(m, polys);
        ASSERT_TRUE(opt.initialized);
        opt.Iterate(m, 200, {}, SlimAxisMode::Both, false);
        tiny[floor] = PolygonEnergy(m, 2);
        for (size_t p = 0; p < 4; ++p) EXPECT_TRUE(std::isfinite(PolygonEnergy(m, p)));
    }
    // Its distortion above the isometric floor of 4, by area about 0.65.
    EXPECT_GT(tiny[0], 4.3);
    EXPECT_LT(tiny[1] - 4.0, 0.25 * (tiny[0] - 4.0));
}

TEST(DistortedRelax, AMildStretchIsRelaxedAtTheUnwrapsLineAndANearIsometricIslandIsNot) {
    // At the unwrap's line a grid stretched 1.6 times along u (every
    // triangle at 2 (1.6 + 1 / 1.6) = 4.45, a tail a texture shows) is
    // relaxed to its shape; one stretched 1.2 times (4.07) is left as it is.
    static_assert(vesk_uv::kDistortedRelaxEnergy > 2.0 * (1.2 + 1.0 / 1.2) &&
                  vesk_uv::kDistortedRelaxEnergy < 2.0 * (1.6 + 1.0 / 1.6));
    Builder b = StretchedGrid(6, 0.0f, 1.6f);
    b.Append(StretchedGrid(6, 10.0f, 1.2f));
    SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    uint32_t mild = 0;
    if (vesk_uv::MeasureIslandDistortion(m, hem, 1, vesk_uv::kDistortedRelaxEnergy).above > 0) mild = 1;
    const uint32_t near = 1 - mild;
    ASSERT_GT(vesk_uv::MeasureIslandDistortion(m, hem, mild, vesk_uv::kDistortedRelaxEnergy).above, 0u);
    ASSERT_EQ(vesk_uv::MeasureIslandDistortion(m, hem, near, vesk_uv::kDistortedRelaxEnergy).above, 0u);
    const std::vector<float> nearBefore = IslandUVs(m, hem, near);

    const vesk_uv::DistortedRelaxReport r =
        vesk_uv::RelaxDistortedIslands(m, hem, vesk_uv::kDistortedRelaxEnergy, vesk_uv::kDistortedRelaxShare,
                                       vesk_uv::kDistortedRelaxLeast, nullptr);
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.relaxed, 1u);
    EXPECT_EQ(IslandUVs(m, hem, near), nearBefore);
    const vesk_uv::IslandDistortion d = vesk_uv::MeasureIslandDistortion(m, hem, mild, vesk_uv::kDistortedRelaxEnergy);
    EXPECT_EQ(d.above, 0u);
    EXPECT_LT(d.p99, 4.05);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, i, false, vesk_uv::kStoredLayoutMargin).Valid());
}

TEST(DistortedRelax, ALargerIslandIsTriedOnlyOnTheLinesItsSizeAllows) {
    // A mild line for islands of up to 30 wedges, a far one for any: a
    // 5 x 5-vertex grid stretched 1.6 times is tried, a 7 x 7 one stretched
    // as much keeps its bits, a 7 x 7 one stretched four times (8.5) is tried.
    const vesk_uv::DistortedRelaxLine lines[] = {{4.3, 3e-3, 3, 30}, {8.0, 1e-2, 3, 0}};
    Builder b = StretchedGrid(4, 0.0f, 1.6f);
    b.Append(StretchedGrid(6, 10.0f, 1.6f));
    b.Append(StretchedGrid(6, 20.0f, 4.0f));
    SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 3u);
    std::vector<std::vector<float>> before;
    std::vector<bool> keeps;
    for (uint32_t i = 0; i < 3; ++i) {
        before.push_back(IslandUVs(m, hem, i));
        keeps.push_back(hem.GetIslandWedges(i).size() > 30 && vesk_uv::MeasureIslandDistortion(m, hem, i, 8.0).above == 0);
    }
    ASSERT_EQ(std::count(keeps.begin(), keeps.end(), true), 1);
    const vesk_uv::DistortedRelaxReport r = vesk_uv::RelaxDistortedIslands(m, hem, lines, nullptr);
    EXPECT_EQ(r.tried, 2u);
    EXPECT_EQ(r.relaxed, 2u);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (keeps[i]) {
            EXPECT_EQ(IslandUVs(m, hem, i), before[i]);
            continue;
        }
        EXPECT_LT(vesk_uv::MeasureIslandDistortion(m, hem, i, 4.3).p99, 4.1);
    }
}

TEST(DistortedRelax, AnIslandAboveTheMildSizeIsTriedWhenItHoldsATenthOfTheLayoutsTail) {
    // A mild line for islands of up to 8 wedges and one of any size for an
    // island holding a tenth of the layout's worst percent. Beside a large
    // isometric grid, a grid stretched twice (every triangle at 5.0) holds
    // nearly all of that percent and is tried; a small one stretched 1.6
    // times (4.45) is above the mild size and above the energy, but holds
    // at most its 8 triangles of the 1 % and keeps its bits.
    const vesk_uv::DistortedRelaxLine lines[] = {{4.3, 3e-3, 3, 8}, {4.3, 3e-3, 3, 0, 0.1}};
    Builder b = StretchedGrid(80, 0.0f, 1.0f);
    b.Append(StretchedGrid(8, 100.0f, 2.0f));
    b.Append(StretchedGrid(2, 120.0f, 1.6f));
    SharedMesh m = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 3u);
    std::vector<std::vector<float>> before;
    std::vector<uint32_t> stretch(3);
    for (uint32_t i = 0; i < 3; ++i) {
        before.push_back(IslandUVs(m, hem, i));
        ASSERT_GT(hem.GetIslandWedges(i).size(), 8u);
        const vesk_uv::IslandDistortion d = vesk_uv::MeasureIslandDistortion(m, hem, i, 4.3);
        stretch[i] = d.p99 > 4.8 ? 2 : d.p99 > 4.3 ? 1 : 0;
    }
    const auto at = [&](uint32_t s) { return uint32_t(std::find(stretch.begin(), stretch.end(), s) - stretch.begin()); };
    const uint32_t flat = at(0), small = at(1), twice = at(2);
    ASSERT_LT(std::max({flat, small, twice}), 3u);
    ASSERT_EQ(hem.GetIslandFaces(small).size(), 4u);

    const vesk_uv::DistortedRelaxReport r = vesk_uv::RelaxDistortedIslands(m, hem, lines, nullptr);
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.relaxed, 1u);
    EXPECT_EQ(IslandUVs(m, hem, flat), before[flat]);
    EXPECT_EQ(IslandUVs(m, hem, small), before[small]);
    EXPECT_LT(vesk_uv::MeasureIslandDistortion(m, hem, twice, 4.3).p99, 4.1);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, twice, false, vesk_uv::kStoredLayoutMargin).Valid());

    // Without the tail's share the small one is tried as well.
    SharedMesh any = Finish(b);
    const vesk_uv::DistortedRelaxLine anyLines[] = {{4.3, 3e-3, 3, 8}, {4.3, 3e-3, 3, 0}};
    EXPECT_EQ(vesk_uv::RelaxDistortedIslands(any, hem, anyLines, nullptr).tried, 2u);
}

TEST(DistortedRelax, TheTailsShareIsTheWholeLayoutsWithTheIslandsTooLargeToRelaxHere) {
    // A grid stretched 1.6 times holds all of the measured islands' worst
    // percent; beside a grid stretched twice that is above the one-thread
    // bound (never measured for a relax here) it holds none of the whole
    // layout's, and keeps its bits; without that grid it is tried.
    const vesk_uv::DistortedRelaxLine lines[] = {{4.3, 3e-3, 3, 8}, {4.3, 3e-3, 3, 0, 0.1}};
    const int bigSide = int(std::ceil(std::sqrt(double(vesk_uv::OneThreadRelaxWedges())))) + 1;
    Builder small = StretchedGrid(6, 0.0f, 1.6f);
    small.Append(StretchedGrid(60, 20.0f, 1.0f));
    Builder b = small;
    b.Append(StretchedGrid(bigSide, 100.0f, 2.0f));
    for (const bool withBig : {true, false}) {
        SCOPED_TRACE(withBig);
        SharedMesh m = Finish(withBig ? b : small);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
        ASSERT_EQ(hem.islandCount, withBig ? 3u : 2u);
        const std::vector<float> start = m.uvs;
        const vesk_uv::DistortedRelaxReport r = vesk_uv::RelaxDistortedIslands(m, hem, lines, nullptr);
        EXPECT_EQ(r.tried, withBig ? 0u : 1u);
        if (withBig) {
            EXPECT_EQ(m.uvs, start);
        }
    }
}

TEST(DistortedRelax, AnIslandAboveTheOneThreadBoundFarOffOverItsWholeAreaIsRelaxedAndOneNearerIsNot) {
    // Two grids above the bound: one stretched four times (every triangle
    // at 8.5, the unwrap's mean line for such islands is 8), one twice (at
    // 5). The first is relaxed towards its shape, on any team to the same
    // bits; the second keeps its bits.
    const int bigSide = int(std::ceil(std::sqrt(double(vesk_uv::OneThreadRelaxWedges())))) + 1;
    Builder b = StretchedGrid(bigSide, 0.0f, 4.0f);
    b.Append(StretchedGrid(bigSide, float(bigSide) + 10.0f, 2.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    for (uint32_t i = 0; i < 2; ++i) ASSERT_GT(hem.GetIslandWedges(i).size(), size_t(vesk_uv::OneThreadRelaxWedges()));
    const uint32_t stretched = vesk_uv::MeasureIslandDistortion(start, hem, 0, kLimit).mean > 8.0 ? 0u : 1u;
    const std::vector<float> nearer = IslandUVs(start, hem, 1 - stretched);
    RelaxOnTeamsOfOneAndFour(start, hem, vesk_uv::kUnwrapDistortedRelaxLines,
                             [&](const SharedMesh& m, const vesk_uv::DistortedRelaxReport& r) {
                                 EXPECT_EQ(r.tried, 1u);
                                 EXPECT_EQ(r.relaxed, 1u);
                                 EXPECT_EQ(IslandUVs(m, hem, 1 - stretched), nearer);
                                 EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, stretched, false,
                                                                        vesk_uv::kStoredLayoutMargin)
                                                 .Valid());
                                 const vesk_uv::IslandDistortion d =
                                     vesk_uv::MeasureIslandDistortion(m, hem, stretched, kLimit);
                                 EXPECT_LT(d.mean, 4.5);
                                 EXPECT_EQ(d.above, 0u);
                             });
}

TEST(DistortedRelax, ALargeIslandsSecondFloorBesideItsFirstGivesTheBitsOfOneThread) {
    // A saddle laid out as its plane projection and relaxed once: relaxed
    // again, its first floor leaves triangles above the layout's worst
    // percent, so its second floor runs too, on a thread beside the first
    // where one is to be had (beside a stretched grid on a team of three,
    // and on its own), its layouts judged after the first floor's. On a
    // team of eight the saddle's lane is wide enough for both floors to
    // take threads of their own.
    Builder b = Disc(DiscPatch{.rings = 60, .sectors = 80, .radius = 1.0, .bend = 1.5});
    b.uvs.clear();
    for (const auto& poly : b.polys)
        for (int32_t v : poly) b.uvs.insert(b.uvs.end(), {0.3f * b.pos[3 * size_t(v)], 0.3f * b.pos[3 * size_t(v) + 1]});
    b.Append(StretchedGrid(4, 10.0f, 4.0f));
    const SharedMesh laid = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(laid, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t disc = hem.GetIslandWedges(0).size() > hem.GetIslandWedges(1).size() ? 0u : 1u;
    ASSERT_GE(hem.GetIslandWedges(disc).size(), 4096u);
    SharedMesh relaxed = laid;
    ASSERT_EQ(vesk_uv::RelaxDistortedIslands(relaxed, hem, vesk_uv::kUnwrapDistortedRelaxLines, nullptr).tried, 2u);
    const int threads = omp_get_max_threads();
    for (const bool withGrid : {false, true}) {
        // The saddle as relaxed, the grid as laid (far off again) or relaxed.
        SharedMesh start = relaxed;
        if (withGrid)
            for (uint32_t f : hem.GetIslandFaces(1 - disc))
                for (uint32_t c = 0; c < hem.faces[f].halfEdgeCount; ++c) {
                    const size_t l = hem.faces[f].firstHalfEdge + c;
                    start.uvs[2 * l] = laid.uvs[2 * l];
                    start.uvs[2 * l + 1] = laid.uvs[2 * l + 1];
                }
        std::vector<std::vector<float>> uvs;
        std::vector<uint64_t> beside;
        for (int team : {1, 3, 8}) {
            omp_set_num_threads(team);
            SharedMesh m = start;
            const uint64_t before = vesk_uv::DistortedFloorsBesideSoFar();
            const vesk_uv::DistortedRelaxReport r =
                vesk_uv::RelaxDistortedIslands(m, hem, vesk_uv::kUnwrapDistortedRelaxLines, nullptr);
            beside.push_back(vesk_uv::DistortedFloorsBesideSoFar() - before);
            EXPECT_EQ(r.tried, withGrid ? 2u : 1u);
            uvs.push_back(m.uvs);
        }
        omp_set_num_threads(threads);
        EXPECT_EQ(beside[0], 0u);
        EXPECT_EQ(beside[1], 1u);
        EXPECT_EQ(beside[2], 1u);
        EXPECT_EQ(uvs[0], uvs[1]);
        EXPECT_EQ(uvs[0], uvs[2]);
        if (withGrid) {
            EXPECT_NE(uvs[0], start.uvs);
        }
    }
}

TEST(DistortedRelax, AnIslandWhoseSecondFloorRaisesNoTriangleRelaxesOnItsFirstAloneToTheBitsOfOneThread) {
    // A grid of 4,225 wedges stretched 1.6 times, every triangle of one
    // area: no floor raises any, so the second floor's layouts would be the
    // first's and it never runs beside; the first runs on the optimizer
    // prepared to tell, on teams of one and four to the same bits.
    const SharedMesh start = Finish(StretchedGrid(64, 0.0f, 1.6f));
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GE(hem.GetIslandWedges(0).size(), 4096u);
    ASSERT_LE(hem.GetIslandWedges(0).size(), size_t(vesk_uv::kDistortedRelaxMostWedges));
    const uint64_t beside = vesk_uv::DistortedFloorsBesideSoFar();
    RelaxOnTeamsOfOneAndFour(start, hem, vesk_uv::kUnwrapDistortedRelaxLines,
                             [&](const SharedMesh& m, const vesk_uv::DistortedRelaxReport& r) {
                                 ExpectTheOneIslandRelaxedValid(m, hem, r, 4.05);
                             });
    EXPECT_EQ(vesk_uv::DistortedFloorsBesideSoFar(), beside);
}

namespace {
// A grid above the one-thread bound stretched up to 2.5 times at one side,
// beside a second one of the same size stretched up to `secondMost` times
// (1: laid out as itself).
SharedMesh TwoGridsAboveTheOneThreadBound(float secondMost) {
    const int side = int(std::ceil(std::sqrt(double(vesk_uv::OneThreadRelaxWedges())))) + 1;
    Builder b = GrowingStretchGrid(side, 0.0f, 2.5f);
    b.Append(secondMost > 1.0f ? GrowingStretchGrid(side, float(side) + 10.0f, secondMost)
                               : StretchedGrid(side, float(side) + 10.0f, 1.0f));
    return Finish(b);
}
}  // namespace

TEST(DistortedRelax, ALargestIslandHoldingTheLayoutsTailIsRelaxedOnAnyTeamToTheSameBits) {
    // Above the one-thread bound: a grid stretched up to 2.5 times at one
    // side (its mean below the line of the islands far off over their whole
    // area, but holding all of the layout's worst percent) beside one laid
    // out as itself. On the largest islands' line the first is relaxed with
    // its outline held (its border corners keep their bits, the mesh its
    // pins), on any team to the same bits, and the second keeps its bits;
    // on a line whose size it does not reach, or on the unwrap's other
    // lines, neither is touched.
    const uint32_t bound = vesk_uv::OneThreadRelaxWedges();
    const SharedMesh start = TwoGridsAboveTheOneThreadBound(1.0f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    for (uint32_t i = 0; i < 2; ++i) ASSERT_GT(hem.GetIslandWedges(i).size(), size_t(bound));
    const uint32_t stretched = vesk_uv::MeasureIslandDistortion(start, hem, 0, kLimit).mean > 4.1 ? 0u : 1u;
    const vesk_uv::IslandDistortion was = vesk_uv::MeasureIslandDistortion(start, hem, stretched, kLimit);
    ASSERT_LT(was.mean, 8.0);
    ASSERT_GT(was.p99, 4.5);
    const std::vector<float> isometric = IslandUVs(start, hem, 1 - stretched);
    const std::vector<uint32_t> borderLoops = BorderCorners(hem, stretched);
    ASSERT_FALSE(borderLoops.empty());
    struct Case {
        const char* name;
        uint32_t leastWedges;
        double leastLine;
        bool relaxed;
        double lowLine = 0.0;
    };
    // The layout's worst percent starts below the island's own (half the
    // layout is isometric), so above the island's p99 it is below the line.
    std::vector<double> isometricEnergies, stretchedEnergies;
    (void)vesk_uv::MeasureIslandDistortion(start, hem, 1 - stretched, kLimit, &isometricEnergies);
    (void)vesk_uv::MeasureIslandDistortion(start, hem, stretched, kLimit, &stretchedEnergies);
    const std::span<const double> lists[] = {isometricEnergies, stretchedEnergies};
    const vesk_uv::WorstPercentLine<double> layout =
        vesk_uv::WorstPercentLineOf<double>(2, [&](size_t k) { return lists[k]; });
    ASSERT_TRUE(layout.any);
    ASSERT_LT(layout.line, was.p99 - 0.02);
    // Between the layout's line and the island's own worst percent.
    const double between = 0.5 * (layout.line + was.p99);
    const Case cases[] = {
        {"above the line's size", bound, 0.0, true},
        {"below it", uint32_t(hem.GetIslandWedges(stretched).size()), 0.0, false},
        {"a worst percent below the line's least energy", bound, was.p99 + 1.0, false},
        // Below the least energy but above the low line: an island far off
        // by its own worst percent is taken, one whose own lies below the
        // least energy is not, and neither is any below the low line.
        {"below the least energy, the island's own worst percent above it", bound, between, true, layout.line - 0.01},
        {"below the least energy, the island's own worst percent below it", bound, was.p99 + 1.0, false,
         layout.line - 0.01},
        {"below the low line", bound, between, false, 0.5 * (layout.line + between)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vesk_uv::DistortedRelaxLine line[] = {
            {8.0, 1e-2, 3, 0, 0.0, 0.0, 0.2, c.leastWedges, c.leastLine, 0.0, c.lowLine}};
        RelaxOnTeamsOfOneAndFour(start, hem, line, [&](const SharedMesh& m, const vesk_uv::DistortedRelaxReport& r) {
            EXPECT_EQ(r.tried, c.relaxed ? 1u : 0u);
            EXPECT_EQ(r.relaxed, c.relaxed ? 1u : 0u);
            EXPECT_EQ(IslandUVs(m, hem, 1 - stretched), isometric);
            if (!c.relaxed) {
                EXPECT_EQ(m.uvs, start.uvs);
                return;
            }
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, stretched, false, vesk_uv::kStoredLayoutMargin).Valid());
            EXPECT_EQ(m.pins, start.pins);
            EXPECT_EQ(CornersMoved(m, start, borderLoops), 0u);
            const vesk_uv::IslandDistortion d = vesk_uv::MeasureIslandDistortion(m, hem, stretched, kLimit);
            EXPECT_LT(d.p99, was.p99 - 0.2);
            EXPECT_LT(d.mean, was.mean);
        });
    }
    // The unwrap's other lines leave such an island as it is.
    SharedMesh m = start;
    const vesk_uv::DistortedRelaxReport r =
        vesk_uv::RelaxDistortedIslands(m, hem, vesk_uv::kUnwrapDistortedRelaxLines, nullptr);
    EXPECT_EQ(r.tried, 0u);
    EXPECT_EQ(m.uvs, start.uvs);
}

TEST(DistortedRelax, TwoLargestIslandsHoldingTheTailAreRelaxedOnATeamToTheBitsOfOneThread) {
    // Two grids above the one-thread bound, each stretched up to 2.5 times
    // at one side and holding much of the layout's worst percent: on a team
    // of four both come out as one thread tries them, right with the
    // margin, none more stretched and the first less.
    const uint32_t bound = vesk_uv::OneThreadRelaxWedges();
    const SharedMesh start = TwoGridsAboveTheOneThreadBound(2.5f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    std::vector<vesk_uv::IslandDistortion> was;
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_GT(hem.GetIslandWedges(i).size(), size_t(bound));
        was.push_back(vesk_uv::MeasureIslandDistortion(start, hem, i, kLimit));
    }
    const vesk_uv::DistortedRelaxLine line[] = {{8.0, 1e-2, 3, 0, 0.0, 0.0, 0.2, bound, 0.0}};
    RelaxOnTeamsOfOneAndFour(start, hem, line, [&](const SharedMesh& m, const vesk_uv::DistortedRelaxReport& r) {
        EXPECT_EQ(r.tried, 2u);
        EXPECT_GE(r.relaxed, 1u);
        EXPECT_EQ(m.pins, start.pins);
        for (uint32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, i, false, vesk_uv::kStoredLayoutMargin).Valid());
            EXPECT_LE(vesk_uv::MeasureIslandDistortion(m, hem, i, kLimit).p99, was[i].p99);
        }
        EXPECT_LT(vesk_uv::MeasureIslandDistortion(m, hem, 0, kLimit).p99, was[0].p99 - 0.2);
    });
}

TEST(DistortedRelax, ALargestIslandsOutlineIsHeldThroughItsRelaxAndItsHoleIsNot) {
    // A grid above the one-thread bound stretched up to 2.5 times at one
    // side, with a hole: on the largest islands' line the corners of its
    // outer border keep their bits while those about the hole move with
    // the relax, and its p99 falls.
    const uint32_t bound = vesk_uv::OneThreadRelaxWedges();
    const int side = int(std::ceil(std::sqrt(double(bound)))) + 12;
    const SharedMesh start = Finish(GrowingStretchGrid(side, 0.0f, 2.5f, 10));
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(bound));
    // Border corners by where they lie: on the grid's sides, or about the hole.
    std::vector<uint32_t> outline, hole;
    for (uint32_t f : hem.GetIslandFaces(0))
        for (uint32_t c = 0; c < hem.faces[f].halfEdgeCount; ++c) {
            const uint32_t l = hem.faces[f].firstHalfEdge + c;
            if (hem.halfEdges[l].uvTwin != HalfEdgeMesh::INVALID_INDEX &&
                hem.halfEdges[hem.halfEdges[l].prev].uvTwin != HalfEdgeMesh::INVALID_INDEX)
                continue;
            const int32_t v = (*start.loop_verts)[l];
            const int x = v % (side + 1), y = v / (side + 1);
            (x == 0 || y == 0 || x == side || y == side ? outline : hole).push_back(l);
        }
    ASSERT_FALSE(outline.empty());
    ASSERT_FALSE(hole.empty());
    const vesk_uv::IslandDistortion was = vesk_uv::MeasureIslandDistortion(start, hem, 0, kLimit);
    const vesk_uv::DistortedRelaxLine line[] = {{8.0, 1e-2, 3, 0, 0.0, 0.0, 0.2, bound}};
    SharedMesh m = start;
    const vesk_uv::DistortedRelaxReport relaxed = vesk_uv::RelaxDistortedIslands(m, hem, line, nullptr);
    EXPECT_EQ(relaxed.tried, 1u);
    EXPECT_EQ(relaxed.relaxed, 1u);
    EXPECT_EQ(m.pins, start.pins);
    EXPECT_EQ(CornersMoved(m, start, outline), 0u);
    EXPECT_GT(CornersMoved(m, start, hole), hole.size() / 2);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
    EXPECT_LT(vesk_uv::MeasureIslandDistortion(m, hem, 0, kLimit).p99, was.p99 - 0.2);
}

namespace {
// A grid just above the one-thread bound stretched up to 4 times at one
// corner, beside a small grid stretched 8 times all over.
SharedMesh LargeCornerStretchedGridBesideAFarOffOne() {
    const int side = int(std::ceil(std::sqrt(double(vesk_uv::OneThreadRelaxWedges())))) + 4;
    Builder b = CornerStretchGrid(side, 4.0f);
    b.Append(StretchedGrid(18, float(side) + 10.0f, 8.0f));
    return Finish(b);
}
}  // namespace

TEST(DistortedRelax, AnIslandAboveTheOneThreadBoundHoldingAFewPercentOfTheTailIsRelaxedWithItsOutlineAndArea) {
    // A grid just above the one-thread bound stretched up to 4 times at one
    // corner, beside a small grid stretched 8 times all over that holds most
    // of the layout's worst percent: the first holds between the line's
    // share and a tenth of it. The unwrap's largest islands' line relaxes it
    // with its outline held; without holes its UV area stays what it was,
    // so the pack sees the same shape at the same scale. The small grid, on
    // no line here, keeps its bits; a line asking a tenth of the tail, or an
    // island larger than this one, leaves the layout as it is. (Here the
    // line's coarse relax first is left out: it moves the outline.)
    const uint32_t bound = vesk_uv::OneThreadRelaxWedges();
    const SharedMesh start = LargeCornerStretchedGridBesideAFarOffOne();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t large = hem.GetIslandWedges(0).size() > hem.GetIslandWedges(1).size() ? 0u : 1u;
    ASSERT_GT(hem.GetIslandWedges(large).size(), size_t(bound));
    ASSERT_LT(hem.GetIslandWedges(1 - large).size(), size_t(bound));
    const vesk_uv::IslandDistortion was = vesk_uv::MeasureIslandDistortion(start, hem, large, kLimit);
    const std::vector<float> small = IslandUVs(start, hem, 1 - large);
    // The large island's share of the layout's worst percent by count.
    std::vector<double> all;
    (void)vesk_uv::MeasureIslandDistortion(start, hem, 0, kLimit, &all);
    (void)vesk_uv::MeasureIslandDistortion(start, hem, 1, kLimit, &all);
    std::vector<double> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    const double line = sorted[size_t(std::floor(0.99 * double(sorted.size() - 1)))];
    ASSERT_GT(line, vesk_uv::kLargeTailRelaxLeastLine);
    std::vector<double> own;
    (void)vesk_uv::MeasureIslandDistortion(start, hem, large, kLimit, &own);
    const auto above = [&](const std::vector<double>& e) {
        return double(std::count_if(e.begin(), e.end(), [&](double x) { return x > line; }));
    };
    const double share = above(own) / above(all);
    ASSERT_GT(share, vesk_uv::kLargeTailRelaxShare);
    ASSERT_LT(share, 0.1);
    // Its own worst percent reaches the share of the line the unwrap's line
    // asks of an island this large.
    ASSERT_GE(was.p99, vesk_uv::kLargeTailRelaxOwnShare * line);
    // Border corners of the large island, and its UV area.
    const std::vector<uint32_t> border = BorderCorners(hem, large);
    ASSERT_FALSE(border.empty());
    const auto uvArea = [&](const SharedMesh& m) {
        double area = 0.0;
        for (uint32_t f : hem.GetIslandFaces(large)) {
            const uint32_t first = hem.faces[f].firstHalfEdge, n = hem.faces[f].halfEdgeCount;
            for (uint32_t c = 0; c < n; ++c) {
                const uint32_t p = first + c, q = first + (c + 1) % n;
                area += 0.5 * (double(m.uvs[2 * p]) * m.uvs[2 * q + 1] - double(m.uvs[2 * q]) * m.uvs[2 * p + 1]);
            }
        }
        return area;
    };
    SharedMesh m = start;
    vesk_uv::DistortedRelaxLine held = vesk_uv::kUnwrapLargeTailRelaxLines[0];
    held.largeTailCoarseFirst = false;
    const vesk_uv::DistortedRelaxReport r =
        vesk_uv::RelaxDistortedIslands(m, hem, std::span<const vesk_uv::DistortedRelaxLine>(&held, 1), nullptr);
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.relaxed, 1u);
    EXPECT_EQ(IslandUVs(m, hem, 1 - large), small);
    EXPECT_EQ(m.pins, start.pins);
    EXPECT_EQ(CornersMoved(m, start, border), 0u);
    EXPECT_NE(m.uvs, start.uvs);
    EXPECT_NEAR(uvArea(m), uvArea(start), 1e-6 * std::fabs(uvArea(start)));
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, large, false, vesk_uv::kStoredLayoutMargin).Valid());
    EXPECT_LT(vesk_uv::MeasureIslandDistortion(m, hem, large, kLimit).p99, was.p99 - 0.2);
    // A tenth of the tail asked, an island larger than this one, or its own
    // worst percent asked to lie higher against the line than it does:
    // nothing.
    const uint32_t wedges = uint32_t(hem.GetIslandWedges(large).size());
    const vesk_uv::DistortedRelaxLine tenth[] = {
        {8.0, 1e-2, 3, 0, 0.0, 0.0, 0.1, vesk_uv::kLargeTailRelaxLeastWedges, vesk_uv::kLargeTailRelaxLeastLine}};
    const vesk_uv::DistortedRelaxLine larger[] = {
        {8.0, 1e-2, 3, 0, 0.0, 0.0, vesk_uv::kLargeTailRelaxShare, wedges, vesk_uv::kLargeTailRelaxLeastLine}};
    const vesk_uv::DistortedRelaxLine ownBelow[] = {{8.0, 1e-2, 3, 0, 0.0, 0.0, vesk_uv::kLargeTailRelaxShare,
                                                     vesk_uv::kLargeTailRelaxLeastWedges,
                                                     vesk_uv::kLargeTailRelaxLeastLine, 1.01 * was.p99 / line}};
    for (const auto* lines : {tenth, larger, ownBelow}) {
        SharedMesh n = start;
        const vesk_uv::DistortedRelaxReport none =
            vesk_uv::RelaxDistortedIslands(n, hem, std::span<const vesk_uv::DistortedRelaxLine>(lines, 1), nullptr);
        EXPECT_EQ(none.tried, 0u);
        EXPECT_EQ(n.uvs, start.uvs);
    }
}

TEST(DistortedRelax, TheUnwrapsLargestIslandsLineRelaxesARestOnItsCoarseVersionFirstOnAnyTeamToTheSameBits) {
    // The grid stretched at one corner above: its stretch lies over much of
    // its surface. The unwrap's line moves it by its coarse relax first,
    // outline and all, and then holds the outline that move left: it comes
    // out right with the margin and far nearer its shape than the outline
    // round alone takes it (its mean and worst percent), the far-off small
    // grid keeps its bits, and a team of four gives the bits of one thread.
    const SharedMesh start = LargeCornerStretchedGridBesideAFarOffOne();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t large = hem.GetIslandWedges(0).size() > hem.GetIslandWedges(1).size() ? 0u : 1u;
    const std::vector<float> small = IslandUVs(start, hem, 1 - large);
    const std::vector<uint32_t> border = BorderCorners(hem, large);
    vesk_uv::DistortedRelaxLine heldLine = vesk_uv::kUnwrapLargeTailRelaxLines[0];
    heldLine.largeTailCoarseFirst = false;
    SharedMesh held = start;
    (void)vesk_uv::RelaxDistortedIslands(held, hem, std::span<const vesk_uv::DistortedRelaxLine>(&heldLine, 1),
                                         nullptr);
    const vesk_uv::IslandDistortion outlineRound = vesk_uv::MeasureIslandDistortion(held, hem, large, kLimit);
    RelaxOnTeamsOfOneAndFour(start, hem, vesk_uv::kUnwrapLargeTailRelaxLines,
                             [&](const SharedMesh& m, const vesk_uv::DistortedRelaxReport& r) {
                                 EXPECT_EQ(r.tried, 1u);
                                 EXPECT_EQ(r.relaxed, 1u);
                                 EXPECT_EQ(IslandUVs(m, hem, 1 - large), small);
                                 EXPECT_EQ(m.pins, start.pins);
                                 EXPECT_GT(CornersMoved(m, start, border), border.size() / 2);
                                 EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, large, false,
                                                                        vesk_uv::kStoredLayoutMargin)
                                                 .Valid());
                                 const vesk_uv::IslandDistortion d =
                                     vesk_uv::MeasureIslandDistortion(m, hem, large, kLimit);
                                 EXPECT_LT(d.mean - 4.0, 0.5 * (outlineRound.mean - 4.0));
                                 EXPECT_LT(d.p99, outlineRound.p99 - 0.2);
                             });
}

TEST(DistortedRelax, AHeldOutlinePinsTheOuterBorderAndEveryLoopPinsTheHoleTooUntilTheScopeEnds) {
    // A grid with a hole: holding its outline pins the corners of its outer
    // border and none about the hole; holding every loop pins both; the
    // island's inner corners are never pinned, and the pins the mesh had
    // come back when the hold ends.
    constexpr int side = 24, holeSide = 6, h0 = (side - holeSide) / 2, h1 = h0 + holeSide;
    const SharedMesh start = Finish(GrowingStretchGrid(side, 0.0f, 2.0f, holeSide));
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 1u);
    std::vector<uint32_t> outline, hole, inner;
    for (uint32_t f : hem.GetIslandFaces(0))
        for (uint32_t c = 0; c < hem.faces[f].halfEdgeCount; ++c) {
            const uint32_t l = hem.faces[f].firstHalfEdge + c;
            const int32_t v = (*start.loop_verts)[l];
            const int x = v % (side + 1), y = v / (side + 1);
            // The hole's quads are those of [h0, h1) in both directions.
            const bool aboutHole = x >= h0 && x <= h1 && y >= h0 && y <= h1 && (x == h0 || x == h1 || y == h0 || y == h1);
            (x == 0 || y == 0 || x == side || y == side ? outline : aboutHole ? hole : inner).push_back(l);
        }
    ASSERT_FALSE(outline.empty());
    ASSERT_FALSE(hole.empty());
    ASSERT_FALSE(inner.empty());
    SharedMesh m = start;
    m.pins.assign(m.L, 0);
    m.pins[inner.front()] = 1;  // a pin the mesh had
    const std::vector<uint8_t> had = m.pins;
    const auto pinned = [&](const std::vector<uint32_t>& loops) {
        size_t n = 0;
        for (uint32_t l : loops) n += m.pins[l] != 0 ? 1 : 0;
        return n;
    };
    struct Case {
        const char* name;
        vesk_uv::HeldLoops which;
        bool holeHeld;
    };
    for (const Case& c : {Case{"outline", vesk_uv::HeldLoops::Outline, false}, Case{"every loop", vesk_uv::HeldLoops::Every, true}}) {
        SCOPED_TRACE(c.name);
        {
            const vesk_uv::OutlineHeld held(m, hem, 0, c.which);
            EXPECT_EQ(pinned(outline), outline.size());
            EXPECT_EQ(pinned(hole), c.holeHeld ? hole.size() : 0u);
            EXPECT_EQ(pinned(inner), 1u);
        }
        EXPECT_EQ(m.pins, had);
    }
}

TEST(DistortedRelax, IslandsBelowTheOneThreadBoundOnTheLargestLineHoldTheirOutlinesSideBySideToTheBitsOfOneThread) {
    // Two grids between the mild size and the one-thread bound, each
    // stretched up to 4 times at a corner and holding half the layout's
    // worst percent: the unwrap's largest islands' line relaxes both with
    // their outlines held, side by side, on any team to the same bits; each
    // keeps its border corners and the mesh its pins.
    constexpr int side = 110;
    Builder b = CornerStretchGrid(side, 4.0f);
    b.Append(CornerStretchGrid(side, 4.0f, float(side) + 10.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_GT(hem.GetIslandWedges(i).size(), size_t(vesk_uv::kLargeTailRelaxLeastWedges));
        ASSERT_LE(hem.GetIslandWedges(i).size(), size_t(vesk_uv::OneThreadRelaxWedges()));
    }
    std::vector<uint32_t> border = BorderCorners(hem, 0);
    for (uint32_t l : BorderCorners(hem, 1)) border.push_back(l);
    double was[2];
    for (uint32_t i = 0; i < 2; ++i) was[i] = vesk_uv::MeasureIslandDistortion(start, hem, i, kLimit).p99;
    RelaxOnTeamsOfOneAndFour(start, hem, vesk_uv::kUnwrapLargeTailRelaxLines,
                             [&](const SharedMesh& m, const vesk_uv::DistortedRelaxReport& r) {
                                 EXPECT_EQ(r.tried, 2u);
                                 EXPECT_EQ(r.relaxed, 2u);
                                 EXPECT_EQ(m.pins, start.pins);
                                 EXPECT_EQ(CornersMoved(m, start, border), 0u);
                                 for (uint32_t i = 0; i < 2; ++i) {
                                     EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, i, false,
                                                                            vesk_uv::kStoredLayoutMargin)
                                                     .Valid());
                                     EXPECT_LT(vesk_uv::MeasureIslandDistortion(m, hem, i, kLimit).p99, was[i] - 0.2);
                                 }
                             });
}

TEST(DistortedRelax, ADenseIslandOfTheLargestLineIsRelaxedWithItsTrianglesWeighedByCount) {
    // A grid above the mild size whose columns narrow to a twelfth, laid
    // out as unit squares: its worst triangles are its smallest. Alone it
    // is the layout; beside a coarse grid a hundred times its area in a
    // few hundred triangles it holds nearly every triangle of the layout
    // on a hundredth of its surface. The unwrap's largest islands' line
    // relaxes it either way; alone with its outline held, beside the coarse
    // grid with its triangles weighed alike, as the layout's worst percent
    // counts them, and its outline let go after the held round (the pack
    // hardly sees the shape of so small a part of the surface): its worst
    // percent comes out lower than alone, where they weigh by area and the
    // outline stands. The coarse grid keeps its bits.
    constexpr int side = 92;
    const Builder dense = NarrowingGrid(side, 12.0);
    ASSERT_GT(size_t((side + 1) * (side + 1)), size_t(vesk_uv::kLargeTailRelaxLeastWedges));
    Builder company = dense;
    AddGrid(company, 10, 10, 200.0, 0.0, 30.0, 1.0, 0.0, 0.0);
    double p99[2] = {0.0, 0.0};
    for (const int withCompany : {0, 1}) {
        SCOPED_TRACE(withCompany);
        const SharedMesh start = Finish(withCompany ? company : dense);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
        ASSERT_EQ(hem.islandCount, withCompany ? 2u : 1u);
        uint32_t grid = 0;
        for (uint32_t i = 0; i < hem.islandCount; ++i)
            if (hem.GetIslandFaces(i).size() > hem.GetIslandFaces(grid).size()) grid = i;
        const vesk_uv::IslandDistortion was = vesk_uv::MeasureIslandDistortion(start, hem, grid, kLimit);
        ASSERT_GT(was.p99, vesk_uv::kLargeTailRelaxLeastLine);
        const std::vector<uint32_t> border = BorderCorners(hem, grid);
        std::vector<float> coarse;
        if (withCompany) coarse = IslandUVs(start, hem, 1 - grid);
        // On a team of one and of four, to the same bits.
        RelaxOnTeamsOfOneAndFour(start, hem, vesk_uv::kUnwrapLargeTailRelaxLines,
                                 [&](const SharedMesh& m, const vesk_uv::DistortedRelaxReport& r) {
                                     EXPECT_EQ(r.tried, 1u);
                                     EXPECT_EQ(r.relaxed, 1u);
                                     if (withCompany) {
                                         EXPECT_GT(CornersMoved(m, start, border), border.size() / 2);
                                         EXPECT_EQ(IslandUVs(m, hem, 1 - grid), coarse);
                                     } else {
                                         EXPECT_EQ(CornersMoved(m, start, border), 0u);
                                     }
                                     EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, grid, false,
                                                                            vesk_uv::kStoredLayoutMargin)
                                                     .Valid());
                                     p99[withCompany] = vesk_uv::MeasureIslandDistortion(m, hem, grid, kLimit).p99;
                                     EXPECT_LT(p99[withCompany], was.p99);
                                 });
    }
    // With its outline held throughout, the dense grid came to 31.6 beside
    // the coarse grid against 33.8 alone; let go, to about half.
    EXPECT_LT(p99[1], 0.75 * p99[0]);
}

TEST(DistortedRelax, ALessDenseIslandOfTheLargestLineJudgedByItsCountAboveTheLineIsWeighedByCountToo) {
    // The narrowing grid beside an isometric grid of as many triangles on
    // seven times its area: it holds half the layout's triangles on an
    // eighth of its surface (between two and eight times its share) and
    // more than a hundredth of its own triangles above the layout's line.
    // Its triangles weigh alike in its relax, and its worst percent comes
    // out lower than alone, where they weigh by area. The isometric grid
    // keeps its bits.
    constexpr int side = 92;
    const Builder dense = NarrowingGrid(side, 12.0);
    Builder company = dense;
    AddGrid(company, side, side, 200.0, 0.0, 1.7, 1.0, 0.0, 0.0);
    double p99[2] = {0.0, 0.0};
    for (const int withCompany : {0, 1}) {
        SCOPED_TRACE(withCompany);
        const SharedMesh start = Finish(withCompany ? company : dense);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
        ASSERT_EQ(hem.islandCount, withCompany ? 2u : 1u);
        const uint32_t grid =
            withCompany && vesk_uv::MeasureIslandDistortion(start, hem, 1, kLimit).mean > 4.01 ? 1u : 0u;
        std::vector<double> own, all;
        const vesk_uv::IslandDistortion was = vesk_uv::MeasureIslandDistortion(start, hem, grid, kLimit, &own);
        std::vector<float> other;
        if (withCompany) {
            const vesk_uv::IslandDistortion o = vesk_uv::MeasureIslandDistortion(start, hem, 1 - grid, kLimit, &all);
            other = IslandUVs(start, hem, 1 - grid);
            const double times = (double(was.triangles) / double(was.triangles + o.triangles)) /
                                 (was.area3 / (was.area3 + o.area3));
            ASSERT_GT(times, 2.0);
            ASSERT_LT(times, 8.0);
            all.insert(all.end(), own.begin(), own.end());
            std::sort(all.begin(), all.end());
            const double line = all[size_t(std::floor(0.99 * double(all.size() - 1)))];
            ASSERT_GT(line, vesk_uv::kLargeTailRelaxLeastLine);
            const double above = double(std::count_if(own.begin(), own.end(), [&](double e) { return e > line; }));
            ASSERT_GT(above, 0.01 * double(was.triangles));
        }
        SharedMesh m = start;
        const vesk_uv::DistortedRelaxReport r =
            vesk_uv::RelaxDistortedIslands(m, hem, vesk_uv::kUnwrapLargeTailRelaxLines, nullptr);
        EXPECT_EQ(r.tried, 1u);
        EXPECT_EQ(r.relaxed, 1u);
        if (withCompany) {
            EXPECT_EQ(IslandUVs(m, hem, 1 - grid), other);
        }
        EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, grid, false, vesk_uv::kStoredLayoutMargin).Valid());
        p99[withCompany] = vesk_uv::MeasureIslandDistortion(m, hem, grid, kLimit).p99;
        EXPECT_LT(p99[withCompany], was.p99);
    }
    EXPECT_LT(p99[1], p99[0] - 0.1);
}

TEST(DistortedRelax, ASecondRelaxTakingTheFirstsMeasuresGivesTheBitsOfOneMeasuringAnew) {
    // The first relax takes the 5 x 5 grid on a mild line, the second the
    // 7 x 7 grid stretched four times on a far one; the middle grid is
    // measured by the first and taken by the second.
    const vesk_uv::DistortedRelaxLine mild[] = {{4.3, 3e-3, 3, 30}};
    const vesk_uv::DistortedRelaxLine far[] = {{8.0, 1e-2, 3, 0}};
    HalfEdgeMesh hem;
    const SharedMesh start = ThreeStretchedGrids({4, 6, 6}, {1.6f, 1.6f, 4.0f}, hem);
    ASSERT_EQ(hem.islandCount, 3u);
    std::vector<float> anew;
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept);
        SharedMesh m = start;
        vesk_uv::DistortedMeasures measures;
        vesk_uv::DistortedMeasures* carried = kept ? &measures : nullptr;
        const vesk_uv::DistortedRelaxReport r1 = vesk_uv::RelaxDistortedIslands(m, hem, mild, nullptr, carried);
        EXPECT_EQ(r1.tried, 1u);
        if (kept) {
            // The island relaxed is measured again, the others are held.
            EXPECT_EQ(measures.known, (std::vector<uint8_t>{0, 1, 1}));
            // Held against another line, a measure counts as a walk does.
            for (const double line : {2.0, 4.3, 8.0}) {
                vesk_uv::DistortedMeasures copy = measures;
                vesk_uv::IslandDistortion d;
                std::vector<double> e;
                ASSERT_TRUE(copy.Take(hem, 2, line, d, e));
                const vesk_uv::IslandDistortion walked = vesk_uv::MeasureIslandDistortion(m, hem, 2, line);
                EXPECT_EQ(d.above, walked.above);
                EXPECT_EQ(d.p99, walked.p99);
                EXPECT_EQ(d.mean, walked.mean);
                EXPECT_FALSE(copy.Take(hem, 2, line, d, e));
            }
            // Nor are they taken for islands of another build.
            HalfEdgeMesh other;
            ASSERT_TRUE(other.Build(m, {}, true, 1e-6f));
            vesk_uv::DistortedMeasures copy = measures;
            vesk_uv::IslandDistortion d;
            std::vector<double> e;
            EXPECT_FALSE(copy.Take(other, 1, 4.3, d, e));
        }
        const vesk_uv::DistortedRelaxReport r2 = vesk_uv::RelaxDistortedIslands(m, hem, far, nullptr, carried);
        EXPECT_EQ(r2.tried, 1u);
        if (anew.empty())
            anew = m.uvs;
        else
            EXPECT_EQ(m.uvs, anew);
    }
}

TEST(DistortedRelax, ARestAreaFloorRaisesNoneOnlyBelowTheLeastShareOfTheMean) {
    // A pyramid of faces wide and narrow: the narrowest holds
    // a share of the mean rest area that a floor above it raises, and a
    // floor at or below it raises nothing (so a relax on it is the relax
    // without a floor, to the bit).
    const SharedMesh start = LowConeOfLongAndShortLegs();
    const std::vector<uint32_t> polys = {0, 1, 2, 3};
    SlimOptimizer unprepared;
    EXPECT_FALSE(unprepared.RestAreaFloorRaisesNone(0.0));
    std::vector<std::vector<float>> relaxed;
    for (const double floor : {0.0, 1e-4, 0.5}) {
        SharedMesh m = start;
        SlimOptimizer opt;
        opt.params.autoUntangle = false;
        opt.params.gpuTier3Enabled = false;
        opt.params.restAreaFloor = floor;
        opt.InitializeForOneRelax(m, polys);
        ASSERT_TRUE(opt.initialized);
        // The narrowest face holds about 0.04 % of the mean.
        EXPECT_TRUE(opt.RestAreaFloorRaisesNone(0.0));
        EXPECT_TRUE(opt.RestAreaFloorRaisesNone(1e-4));
        EXPECT_FALSE(opt.RestAreaFloorRaisesNone(1e-3));
        EXPECT_FALSE(opt.RestAreaFloorRaisesNone(0.5));
        EXPECT_FALSE(opt.RestAreaFloorRaisesNone(1.0));
        opt.Iterate(m, 20, {}, SlimAxisMode::Both, false);
        relaxed.push_back(m.uvs);
    }
    EXPECT_EQ(relaxed[0], relaxed[1]);
    EXPECT_NE(relaxed[0], relaxed[2]);
}

namespace {

// A flat n x n grid moved by `shift` along x, each quad laid out a
// rectangle: row j stretched along u by 1 + rowGrowth j / n, the middle
// column `band` times more in its top `bandRows` rows, and the quads of the
// first `waveColumns` columns in the first `waveRows` rows alternately
// (1 + wave) and (1 - wave) times their row's stretch. Its outline held, a
// relax keeps each row's length: it evens out the wave, spreads the band
// into its neighbours and leaves the rows' stretch as it is.
Builder WaveAndBandGrid(int n, float shift, float rowGrowth, float band, int bandRows, int waveColumns, int waveRows,
                        float wave) {
    const auto width = [&](int column, int row) {
        const float s = 1.0f + rowGrowth * float(row) / float(n);
        if (column == n / 2 && row >= n - bandRows) return band * s;
        if (column < waveColumns && row < waveRows) return s * (column % 2 == 0 ? 1.0f + wave : 1.0f - wave);
        return s;
    };
    // The top row of vertices lies as the row below it.
    return GridLaidOutAlongU(n, shift, [&](int i, int j) {
        float x = 0.0f;
        for (int c = 0; c < i; ++c) x += width(c, std::min(j, n - 1));
        return x + 4.0f * shift;
    });
}

// The layout's worst percent by count, its line drawn over every island's
// triangles as the relax draws it.
double LayoutLine(const SharedMesh& m, const HalfEdgeMesh& hem) {
    std::vector<double> all;
    for (uint32_t i = 0; i < hem.islandCount; ++i) (void)vesk_uv::MeasureIslandDistortion(m, hem, i, kLimit, &all);
    std::sort(all.begin(), all.end());
    return all[size_t(std::floor(0.99 * double(all.size() - 1)))];
}

}  // namespace

TEST(DistortedRelax, ALargestIslandWellAboveTheLineIsKeptForFewerTrianglesAboveItThoughItsOwnWorstPercentRises) {
    // Beside an isometric grid of its size, a grid whose band (a percent of
    // its triangles) lies far above the rest and whose wave and top rows
    // hold the rest of the layout's worst percent: 2 % of the grid's
    // triangles lie above the layout's line. With its outline held the
    // relax evens out the wave, taking most of those below the line, and
    // spreads the band into its neighbours, which raises the grid's own
    // worst percent a little: the layout's tail shrinks, and the relax is
    // kept.
    constexpr int n = 100;
    Builder b = WaveAndBandGrid(n, 0.0f, 0.2f, 3.0f, n, 40, 20, 0.3f);
    b.Append(StretchedGrid(n, float(n) + 20.0f, 1.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t grid = vesk_uv::MeasureIslandDistortion(start, hem, 0, kLimit).mean > 4.01 ? 0u : 1u;
    ASSERT_GT(hem.GetIslandWedges(grid).size(), size_t(vesk_uv::kLargeTailRelaxLeastWedges));
    const double line = LayoutLine(start, hem);
    const vesk_uv::IslandDistortion was = vesk_uv::MeasureIslandDistortion(start, hem, grid, line);
    ASSERT_GT(double(was.above), 0.015 * double(was.triangles));
    const std::vector<float> isometric = IslandUVs(start, hem, 1 - grid);
    const std::vector<uint32_t> border = BorderCorners(hem, grid);
    const vesk_uv::DistortedRelaxLine lines[] = {
        {8.0, 1e-2, 3, 0, 0.0, 0.0, vesk_uv::kLargeTailRelaxShare, vesk_uv::kLargeTailRelaxLeastWedges, 0.0}};
    SharedMesh m = start;
    const vesk_uv::DistortedRelaxReport r = vesk_uv::RelaxDistortedIslands(m, hem, lines, nullptr);
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.relaxed, 1u);
    EXPECT_NE(m.uvs, start.uvs);
    EXPECT_EQ(IslandUVs(m, hem, 1 - grid), isometric);
    EXPECT_EQ(CornersMoved(m, start, border), 0u);
    EXPECT_EQ(m.pins, start.pins);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, grid, false, vesk_uv::kStoredLayoutMargin).Valid());
    const vesk_uv::IslandDistortion now = vesk_uv::MeasureIslandDistortion(m, hem, grid, line);
    EXPECT_LT(double(now.above), 0.7 * double(was.above));
    EXPECT_GT(now.p99, was.p99);
    EXPECT_LT(now.mean, was.mean);
}

TEST(DistortedRelax, ALargestIslandWellAboveTheLineIsPutBackForMoreTrianglesAboveItThoughItsOwnWorstPercentFalls) {
    // Beside an isometric grid of its size, a grid whose band, in its upper
    // half, holds nearly a percent of its triangles far above the rest, and
    // whose wave and top rows hold the rest of the layout's worst percent:
    // 1.5 % of its triangles and more lie above the layout's line. Its
    // outline held, the relax lowers the band by spreading it into its
    // neighbours, which lowers the grid's own worst percent but at no look
    // leaves fewer of its triangles above the line: the layout's tail would
    // not shrink, and the grid keeps its bits.
    constexpr int n = 50;
    Builder b = WaveAndBandGrid(n, 0.0f, 0.2f, 4.0f, n / 2 - 1, 20, 10, 0.2f);
    b.Append(StretchedGrid(n, float(n) + 20.0f, 1.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t grid = vesk_uv::MeasureIslandDistortion(start, hem, 0, kLimit).mean > 4.01 ? 0u : 1u;
    const double line = LayoutLine(start, hem);
    const vesk_uv::IslandDistortion was = vesk_uv::MeasureIslandDistortion(start, hem, grid, line);
    ASSERT_GT(double(was.above), 0.015 * double(was.triangles));
    constexpr uint32_t kLeastWedges = 1000;
    ASSERT_GT(hem.GetIslandWedges(grid).size(), size_t(kLeastWedges));
    const vesk_uv::DistortedRelaxLine lines[] = {
        {8.0, 1e-2, 3, 0, 0.0, 0.0, vesk_uv::kLargeTailRelaxShare, kLeastWedges, 0.0}};
    SharedMesh m = start;
    const vesk_uv::DistortedRelaxReport r = vesk_uv::RelaxDistortedIslands(m, hem, lines, nullptr);
    EXPECT_EQ(r.tried, 1u);
    EXPECT_EQ(r.relaxed, 0u);
    EXPECT_EQ(m.uvs, start.uvs);
    EXPECT_EQ(m.pins, start.pins);
}

namespace {

// A saddle disc of `rings` rings of `sectors` sectors about its centre
// whose first sector is `thin` radians wide, its triangles radial slivers;
// laid out as its projection on the plane stretched `wide` times along u,
// the thin sector opened to `thinUv` radians. The saddle crowds its rings
// when laid flat, and most of all a sector this thin.
Builder SaddleWithThinSector(int rings, int sectors, double bend, double thin, double thinUv, float wide) {
    Builder b = Disc(DiscPatch{.rings = rings, .sectors = sectors, .radius = 1.0, .bend = bend});
    const auto angle = [&](int s, double first) {
        return s == 0 ? 0.0 : first + (2.0 * M_PI - first) * double(s - 1) / double(sectors - 1);
    };
    // The disc's vertices: its centre, then ring after ring of `sectors`.
    std::vector<float> uv(b.pos.size() / 3 * 2, 0.0f);
    for (int r = 1; r <= rings; ++r)
        for (int s = 0; s < sectors; ++s) {
            const size_t v = size_t(1 + (r - 1) * sectors + s);
            const double radius = double(r) / rings, a = angle(s, thin), au = angle(s, thinUv);
            const double x = radius * std::cos(a), y = radius * std::sin(a);
            b.pos[3 * v] = float(x);
            b.pos[3 * v + 1] = float(y);
            b.pos[3 * v + 2] = float(bend * (x * x - 0.5 * y * y));
            uv[2 * v] = wide * float(radius * std::cos(au));
            uv[2 * v + 1] = float(radius * std::sin(au));
        }
    b.uvs.clear();
    for (const auto& poly : b.polys)
        for (int32_t v : poly) b.uvs.insert(b.uvs.end(), {uv[2 * size_t(v)], uv[2 * size_t(v) + 1]});
    return b;
}

// Twice a triangle's area over its longest side squared: its height
// against that side, as a share of it.
double Thickness(const double (&p)[3][2]) {
    const double twice = std::fabs((p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]));
    double longest = 0.0;
    for (int c = 0; c < 3; ++c)
        longest = std::max(longest, std::hypot(p[(c + 1) % 3][0] - p[c][0], p[(c + 1) % 3][1] - p[c][1]));
    return twice / (longest * longest);
}

}  // namespace

TEST(DistortedRelax, AFarOffIslandsSliversStandHighEnoughThroughItsRelaxForItsRelaxedLayoutToBeKept) {
    // A saddle of 1,240 triangles laid out far off, its thin sector of
    // slivers a ten-thousandth as high as long: relaxed with the slivers'
    // rest shapes as low as the relax's own floor, the saddle's crowding
    // lays them lower than the check's margin from its sixth look on and
    // every later look is wrong. Stood higher they stay right, and the
    // island comes out near its shape, each sliver standing some tenths of
    // a percent high, alike on teams of one and four.
    const SharedMesh start = Finish(SaddleWithThinSector(16, 40, 1.5, 1e-4, 0.05, 1.6f));
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 1u);
    const vesk_uv::IslandDistortion was = vesk_uv::MeasureIslandDistortion(start, hem, 0, kLimit);
    ASSERT_GE(was.triangles, 1024u);
    ASSERT_GT(was.mean, vesk_uv::kDistortedRelaxEnergy);
    ASSERT_TRUE(vesk_uv::CheckStoredIsland(start, hem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
    // The slivers: triangles thinner than a thousandth in 3D.
    std::vector<size_t> slivers;
    const auto corners = [](const SharedMesh& m, size_t p, bool inUv, double (&q)[3][2]) {
        for (int c = 0; c < 3; ++c) {
            const size_t l = 3 * p + size_t(c), v = size_t((*m.loop_verts)[l]);
            q[c][0] = inUv ? m.uvs[2 * l] : (*m.positions)[3 * v];
            q[c][1] = inUv ? m.uvs[2 * l + 1] : (*m.positions)[3 * v + 1];
        }
    };
    for (size_t p = 0; p < start.P; ++p) {
        double q[3][2];
        corners(start, p, false, q);
        if (Thickness(q) < 1e-3) slivers.push_back(p);
    }
    ASSERT_FALSE(slivers.empty());
    RelaxOnTeamsOfOneAndFour(start, hem, vesk_uv::kUnwrapDistortedRelaxLines,
                             [&](const SharedMesh& m, const vesk_uv::DistortedRelaxReport& r) {
                                 ExpectTheOneIslandRelaxedValid(m, hem, r, 4.1);
                                 double lowest = 1.0;
                                 for (size_t p : slivers) {
                                     double q[3][2];
                                     corners(m, p, true, q);
                                     lowest = std::min(lowest, Thickness(q));
                                 }
                                 EXPECT_GT(lowest, 0.0035);
                             });
}

namespace {

// Island 0's triangles' energies at its own scale, and how many lie above
// `line`.
size_t CountAbove(const SharedMesh& m, const HalfEdgeMesh& hem, uint32_t island, double line) {
    std::vector<double> e;
    (void)vesk_uv::MeasureIslandDistortion(m, hem, island, line, &e);
    return size_t(std::count_if(e.begin(), e.end(), [&](double x) { return x > line; }));
}

// An n x n grid of unit squares raised into a bump of `height` about its
// middle, laid out as its plan: no layout of it is isometric, and with its
// outline held the stretch a relax leaves lies inside, about the bump's
// sides.
Builder BumpGrid(int n, double height, float shift = 0.0f) {
    Builder b;
    const double c = 0.5 * double(n), w = 0.06 * double(n) * double(n);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double r2 = (double(i) - c) * (double(i) - c) + (double(j) - c) * (double(j) - c);
            b.AddVertex(i + shift, j, height * std::exp(-r2 / w));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i;
            b.polys.push_back({a, a + 1, a + n + 2, a + n + 1});
            for (int32_t v : b.polys.back())
                b.uvs.insert(b.uvs.end(), {float(v % (n + 1)) + shift, float(v / (n + 1))});
        }
    return b;
}

// Relaxes the island of `m` with its outline held, `iterations` passes on
// a floor of 0.3, its triangles above `line` weighed `weight` times.
void RelaxHeld(SharedMesh& m, const HalfEdgeMesh& hem, double line, double weight, int iterations) {
    std::vector<uint32_t> polys = hem.GetIslandFaces(0);
    std::sort(polys.begin(), polys.end());
    const vesk_uv::OutlineHeld held(m, hem, 0, vesk_uv::HeldLoops::Outline);
    SlimOptimizer opt;
    opt.params.autoUntangle = false;
    opt.params.gpuTier3Enabled = false;
    opt.params.restAreaFloor = 0.3;
    opt.params.tailWeightLine = line;
    opt.params.tailWeight = weight;
    opt.InitializeForOneRelax(m, polys);
    ASSERT_TRUE(opt.initialized);
    opt.Iterate(m, iterations, {}, SlimAxisMode::Both, false);
    opt.SyncCudaUVsToMesh(m);
}

}  // namespace

TEST(DistortedRelax, TrianglesAboveTheTailLineWeighedMoreComeUnderItWhereTheRelaxByAreaHadStopped) {
    // A grid raised into a bump, laid out as its plan, its outline held and
    // relaxed until its energy by area stops falling: its worst triangles
    // lie about the bump's sides. A relax on from there leaves about as
    // many above the line of its worst twentieth; with those weighed three
    // times their area, fewer. A weight of 1 is the relax by area to the
    // bit.
    SharedMesh start = Finish(BumpGrid(16, 6.0));
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 1u);
    RelaxHeld(start, hem, 0.0, 1.0, 200);
    std::vector<double> e;
    (void)vesk_uv::MeasureIslandDistortion(start, hem, 0, kLimit, &e);
    std::sort(e.begin(), e.end());
    const double line = e[size_t(0.95 * double(e.size() - 1))];
    ASSERT_GT(line, 4.05);
    const size_t had = CountAbove(start, hem, 0, line);
    ASSERT_GT(had, 3u);

    SharedMesh byArea = start, weighed = start, one = start;
    RelaxHeld(byArea, hem, 0.0, 1.0, 20);
    RelaxHeld(weighed, hem, line, 3.0, 20);
    RelaxHeld(one, hem, line, 1.0, 20);
    EXPECT_EQ(one.uvs, byArea.uvs);
    const size_t byAreaAbove = CountAbove(byArea, hem, 0, line), weighedAbove = CountAbove(weighed, hem, 0, line);
    EXPECT_GE(byAreaAbove + 1, had);
    EXPECT_LT(weighedAbove, had);
    EXPECT_LT(weighedAbove, byAreaAbove);
    const std::vector<uint32_t> border = BorderCorners(hem, 0);
    EXPECT_EQ(CornersMoved(weighed, start, border), 0u);
    EXPECT_TRUE(vesk_uv::CheckStoredIsland(weighed, hem, 0, false, vesk_uv::kStoredLayoutMargin).Valid());
    for (float x : weighed.uvs) EXPECT_TRUE(std::isfinite(x));
}

namespace {

// The worst percent line of the whole layout of `hem`'s two islands.
vesk_uv::WorstPercentLine<double> LayoutWorstPercent(const SharedMesh& m, const HalfEdgeMesh& hem) {
    std::vector<double> all;
    (void)vesk_uv::MeasureIslandDistortion(m, hem, 0, kLimit, &all);
    (void)vesk_uv::MeasureIslandDistortion(m, hem, 1, kLimit, &all);
    return vesk_uv::WorstPercentLineOf<double>(1, [&](size_t) { return std::span<const double>(all); });
}

}  // namespace

TEST(DistortedRelax, AnIslandHoldingTheTailHasItWeighedWithItsOutlineHeldOnAnyTeamToTheSameBits) {
    // Beside a large isometric grid, a grid stretched up to 3 times at one
    // corner holds the layout's whole worst percent. The line that weighs
    // the tail relaxes it from its layout as it stands with its outline
    // held: its border corners and UV area stay, fewer of its triangles lie
    // above the layout's line, and the isometric grid keeps its bits. An
    // island holding under a tenth of the tail is left as it is.
    Builder b = StretchedGrid(60, 0.0f, 1.0f);
    b.Append(CornerStretchGrid(14, 3.0f, 80.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t holder = hem.GetIslandFaces(0).size() < hem.GetIslandFaces(1).size() ? 0u : 1u;
    const vesk_uv::WorstPercentLine<double> whole = LayoutWorstPercent(start, hem);
    ASSERT_TRUE(whole.any);
    const size_t had = CountAbove(start, hem, holder, whole.line);
    ASSERT_GT(had, 3u);
    const std::vector<float> flat = IslandUVs(start, hem, 1 - holder);
    const std::vector<uint32_t> border = BorderCorners(hem, holder);
    RelaxOnTeamsOfOneAndFour(start, hem, vesk_uv::kUnwrapTailWeighedLines,
                             [&](const SharedMesh& m, const vesk_uv::DistortedRelaxReport& r) {
                                 EXPECT_EQ(r.tried, 1u);
                                 EXPECT_EQ(r.relaxed, 1u);
                                 EXPECT_EQ(IslandUVs(m, hem, 1 - holder), flat);
                                 EXPECT_EQ(CornersMoved(m, start, border), 0u);
                                 EXPECT_EQ(m.pins, start.pins);
                                 EXPECT_LT(CountAbove(m, hem, holder, whole.line), had);
                                 EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, hem, holder, false,
                                                                        vesk_uv::kStoredLayoutMargin)
                                                 .Valid());
                             });
    // Asked to hold more of the tail than all of it: nothing.
    vesk_uv::DistortedRelaxLine more = vesk_uv::kUnwrapTailWeighedLines[0];
    more.tailShare = 1.01;
    SharedMesh n = start;
    EXPECT_EQ(vesk_uv::RelaxDistortedIslands(n, hem, std::span<const vesk_uv::DistortedRelaxLine>(&more, 1), nullptr)
                  .tried,
              0u);
    EXPECT_EQ(n.uvs, start.uvs);
}

TEST(DistortedRelax, ALayoutWhoseWorstPercentLiesLowHasNoHolderWeighed) {
    // The same two islands, the corner stretched less: the grid still holds
    // the layout's whole worst percent and lies on the relax's energy, but
    // that percent lies below the line from which the tail is weighed. The
    // layout is left as it is, on any team.
    Builder b = StretchedGrid(60, 0.0f, 1.0f);
    b.Append(CornerStretchGrid(14, 2.0f, 80.0f));
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 2u);
    const uint32_t holder = hem.GetIslandFaces(0).size() < hem.GetIslandFaces(1).size() ? 0u : 1u;
    const vesk_uv::WorstPercentLine<double> whole = LayoutWorstPercent(start, hem);
    ASSERT_TRUE(whole.any);
    ASSERT_LT(whole.line, vesk_uv::kTailWeighedLeastLine);
    ASSERT_GT(whole.line, 4.3);
    // The line takes the grid: enough of its triangles lie above its energy,
    // and all of the layout's worst percent is the grid's.
    ASSERT_GT(CountAbove(start, hem, holder, vesk_uv::kDistortedRelaxEnergy), 100u);
    ASSERT_EQ(CountAbove(start, hem, 1 - holder, whole.line), 0u);
    RelaxOnTeamsOfOneAndFour(start, hem, vesk_uv::kUnwrapTailWeighedLines,
                             [&](const SharedMesh& m, const vesk_uv::DistortedRelaxReport& r) {
                                 EXPECT_EQ(r.tried, 0u);
                                 EXPECT_EQ(r.relaxed, 0u);
                                 EXPECT_EQ(m.uvs, start.uvs);
                             });
}
