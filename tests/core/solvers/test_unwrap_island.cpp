#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/polygon_triangles.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/island_uv_backup.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

struct Layout {
    double absArea = 0.0;
    double minU = 1e30, maxU = -1e30, minV = 1e30, maxV = -1e30;
    bool finite = true;
};

// Twice the signed UV area of the corners a, b, c.
double UVCross(const SharedMesh& m, uint32_t a, uint32_t b, uint32_t c) {
    const double u0 = m.uvs[2 * a], v0 = m.uvs[2 * a + 1];
    return (m.uvs[2 * b] - u0) * (m.uvs[2 * c + 1] - v0) - (m.uvs[2 * b + 1] - v0) * (m.uvs[2 * c] - u0);
}

Layout Measure(const SharedMesh& m) {
    Layout r;
    const auto off = PolyOffsets(m);
    for (uint32_t p = 0; p < m.P; ++p)
        ForEachPolygonTriangle(m, p, off[p], off[p + 1] - off[p], [&](uint32_t a, uint32_t b, uint32_t c) {
            r.absArea += 0.5 * std::abs(UVCross(m, a, b, c));
        });
    for (size_t i = 0; i + 1 < m.uvs.size(); i += 2) {
        if (!std::isfinite(m.uvs[i]) || !std::isfinite(m.uvs[i + 1])) r.finite = false;
        r.minU = std::min(r.minU, double(m.uvs[i])); r.maxU = std::max(r.maxU, double(m.uvs[i]));
        r.minV = std::min(r.minV, double(m.uvs[i + 1])); r.maxV = std::max(r.maxV, double(m.uvs[i + 1]));
    }
    return r;
}

bool Unwrap(SharedMesh& m, bool check = false, vesk_uv::compute::IUVComputeSession* s = nullptr,
            bool allowGpu = false) {
    HalfEdgeMesh hem;
    if (!hem.Build(m, {}, false, 0.001f)) return false;
    IslandWedgeScratch scratch;
    return UnwrapIslandFromHalfEdge(m, hem, 0, scratch, s, allowGpu, check);
}

}  // namespace

TEST(UnwrapIsland, CurvedDiscGetsUnitAreaCentredAndFlipFree) {
    Builder b;
    AddDisc(b, {.rings = 10, .sectors = 20, .radius = 1.0, .bend = 0.4});
    SharedMesh m = Finish(b);
    ASSERT_TRUE(Unwrap(m, true));
    const Layout l = Measure(m);
    EXPECT_NEAR(l.absArea, 1.0, 1e-4);
    EXPECT_NEAR(l.minU + l.maxU, 0.0, 1e-5);
    EXPECT_NEAR(l.minV + l.maxV, 0.0, 1e-5);
    const auto r = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
    EXPECT_EQ(r.flips_after, 0u);
    EXPECT_LT(r.distortion_pct, 10.0f);
}

TEST(UnwrapIsland, NothingToFlattenLeavesUVs) {
    Builder b;
    AddDisc(b, {.rings = 2, .sectors = 6, .radius = 1.0});
    SharedMesh m = Finish(b);
    m.uvs.assign(m.uvs.size(), 0.25f);
    const std::vector<float> before = m.uvs;
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    IslandWedgeScratch scratch;
    EXPECT_FALSE(UnwrapIslandFromHalfEdge(m, hem, 7, scratch, nullptr, false, false));
    EXPECT_EQ(m.uvs, before);
    // The scratch wraps its stamp safely.
    scratch.currentStamp = 0xFFFFFFFFu;
    EXPECT_TRUE(UnwrapIslandFromHalfEdge(m, hem, 0, scratch, nullptr, false, false));
    EXPECT_EQ(scratch.currentStamp, 1u);
}

TEST(UnwrapIsland, NonFinitePositionsNeverReachTheUVs) {
    Builder b;
    AddDisc(b, {.rings = 4, .sectors = 8, .radius = 1.0, .bend = 0.2});
    b.pos[3 * 5 + 2] = std::numeric_limits<float>::quiet_NaN();
    b.pos[3 * 9] = std::numeric_limits<float>::infinity();
    SharedMesh m = Finish(b);
    ASSERT_TRUE(Unwrap(m));
    EXPECT_TRUE(Measure(m).finite);
}

TEST(UnwrapIsland, ConcaveNgonKeepsItsOwnShape) {
    // One planar 28-corner comb (a bar with six teeth): a fan from corner 0
    // turns triangles over in 3D already, so no layout of the fan is valid.
    // Cut in its own plane it lays out as itself: every triangle
    // counter-clockwise and every side at one scale.
    Builder b;
    std::vector<int32_t> poly;
    const int teeth = 6;
    poly.push_back(b.AddVertex(0.0, 0.0, 0));
    for (int t = 0; t < teeth; ++t) {
        poly.push_back(b.AddVertex(2.0 * t + 1.0, 0, 0));
        poly.push_back(b.AddVertex(2.0 * t + 1.0, -5.0, 0));
        poly.push_back(b.AddVertex(2.0 * t + 2.0, -5.0, 0));
        poly.push_back(b.AddVertex(2.0 * t + 2.0, 0, 0));
    }
    poly.push_back(b.AddVertex(2.0 * teeth + 1.0, 0.0, 0));
    poly.push_back(b.AddVertex(2.0 * teeth + 1.0, 2.0, 0));
    poly.push_back(b.AddVertex(0.0, 2.0, 0));
    std::reverse(poly.begin(), poly.end());
    b.polys.push_back(poly);
    b.uvs.assign(2 * poly.size(), 0.0f);
    SharedMesh m = Finish(b);
    ASSERT_TRUE(Unwrap(m, true));
    const Layout l = Measure(m);
    EXPECT_TRUE(l.finite);
    EXPECT_NEAR(l.absArea, 1.0, 1e-4);
    int triangles = 0, turned = 0;
    ForEachPolygonTriangle(m, 0, 0, uint32_t(poly.size()), [&](uint32_t x, uint32_t y, uint32_t z) {
        ++triangles;
        turned += UVCross(m, x, y, z) <= 0.0;
    });
    EXPECT_EQ(triangles, int(poly.size()) - 2);
    EXPECT_EQ(turned, 0);
    // Its sides keep their 3D proportions.
    std::vector<double> scale;
    for (size_t k = 0; k < poly.size(); ++k) {
        const size_t n = (k + 1) % poly.size();
        const double du = m.uvs[2 * n] - m.uvs[2 * k], dv = m.uvs[2 * n + 1] - m.uvs[2 * k + 1];
        const float* p = &(*m.positions)[3 * poly[k]];
        const float* q = &(*m.positions)[3 * poly[n]];
        scale.push_back(std::hypot(du, dv) / std::hypot(q[0] - p[0], q[1] - p[1]));
    }
    const auto [lo, hi] = std::minmax_element(scale.begin(), scale.end());
    EXPECT_LT(*hi / *lo, 1.001);
}

TEST(UnwrapIsland, HighPolyArapPathIntroducesNoFold) {
    // 161 x 161 = 25,921 wedges: above the LSCM limit, no GPU.
    Builder b;
    AddGrid(b, {.nx = 160, .ny = 160, .ox = 0, .oy = 0, .cell = 0.01, .bend = 0.8, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});
    SharedMesh m = Finish(b);
    ASSERT_TRUE(Unwrap(m));
    const auto r = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
    EXPECT_EQ(r.flips_after, 0u);
    EXPECT_NEAR(Measure(m).absArea, 1.0, 1e-3);
    EXPECT_LT(r.distortion_pct, 25.0f);
}

TEST(UnwrapIsland, LargeIslandUsesTheGivenSession) {
    Builder b;
    // 25,921 wedges: above the exact solve's limit, where a session is used.
    AddGrid(b, {.nx = 160, .ny = 160, .ox = 0, .oy = 0, .cell = 0.01, .bend = 0.5, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});
    SharedMesh m = Finish(b);
    plyra::testing::CpuTestComputeBackend backend;
    plyra::testing::ScopedComputeBackend scope(&backend);
    auto session = backend.CreateSession();
    ASSERT_TRUE(Unwrap(m, false, session.get(), true));
    EXPECT_EQ(backend.counters.lscmSolves, 1);
    EXPECT_EQ(backend.counters.sessionsCreated, 1);
    EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr).flips_after, 0u);
    // GPU use off: the session is not used even though one is given.
    ASSERT_TRUE(Unwrap(m, false, session.get(), false));
    EXPECT_EQ(backend.counters.lscmSolves, 1);
}


namespace {

// A strip folded twice along its length, like a Z seen from the side: the
// three layers lie 0.05 apart, so the surface does not touch itself, and it
// unfolds into a flat strip without distortion. Its projection on the
// best-fit plane puts the middle layer upside down, and the ARAP-conformal
// solve, whose steps only keep positive triangles positive, would leave some
// of them folded: it starts from the strip's Tutte embedding instead. 166 x
// 166 = 27,556 wedges: the high-poly path.
SharedMesh ZFoldedStrip() {
    constexpr int N = 165;
    Builder b;
    std::vector<int32_t> ids;
    for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
            const double x = 3.0 * i / N, y = double(j) / N;
            const int layer = x < 1.0 ? 0 : (x < 2.0 ? 1 : 2);
            const double px = layer == 1 ? 2.0 - x : x - 2.0 * (layer / 2);
            ids.push_back(b.AddVertex(px, y, 0.05 * layer + 0.02 * std::sin(9.0 * y)));
        }
    auto id = [&](int i, int j) { return ids[size_t(j) * (N + 1) + i]; };
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) b.polys.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
    return Finish(b);
}

}  // namespace

TEST(UnwrapIsland, HighPolyArapFoldsGoToTheFallbacks) {
    SharedMesh m = ZFoldedStrip();
    ASSERT_TRUE(Unwrap(m));
    const auto r = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
    EXPECT_EQ(r.flips_after, 0u);
    EXPECT_LT(r.distortion_pct, 5.0f);
    EXPECT_NEAR(Measure(m).absArea, 1.0, 1e-3);
}

// The untangler's barrier steps above their parallel thresholds (a smaller
// strip of the same shape, 9,800 triangles and 5,041 points, started from its
// folded projection) give the same bits on one thread and on three.
TEST(UnwrapIsland, UntanglerStepsAreTheSameBitsOnEveryTeamSize) {
    constexpr uint32_t N = 70;
    auto at = [](uint32_t i, uint32_t j) { return j * (N + 1) + i; };
    std::vector<Eigen::Vector3d> pts;
    BijectiveUntangler::Layout start;
    for (uint32_t j = 0; j <= N; ++j)
        for (uint32_t i = 0; i <= N; ++i) {
            const double x = 3.0 * i / N, y = double(j) / N;
            const int layer = x < 1.0 ? 0 : (x < 2.0 ? 1 : 2);
            const double px = layer == 1 ? 2.0 - x : x - 2.0 * (layer / 2);
            pts.emplace_back(px, y, 0.05 * layer + 0.02 * std::sin(9.0 * y));
            start.emplace_back(px, y);
        }
    std::vector<uint32_t> c0, c1, c2;
    for (uint32_t j = 0; j < N; ++j)
        for (uint32_t i = 0; i < N; ++i) {
            c0.insert(c0.end(), {at(i, j), at(i, j)});
            c1.insert(c1.end(), {at(i + 1, j), at(i + 1, j + 1)});
            c2.insert(c2.end(), {at(i + 1, j + 1), at(i, j + 1)});
        }
    std::vector<BijectiveUntangler::BoundaryEdge> border;
    for (uint32_t k = 0; k < N; ++k) {
        border.push_back({at(k, 0), at(k + 1, 0)});
        border.push_back({at(N, k), at(N, k + 1)});
        border.push_back({at(k + 1, N), at(k, N)});
        border.push_back({at(0, k + 1), at(0, k)});
    }
    auto untangle = [&](int threads) {
        BijectiveUntangler::Layout layout = start;
        const BijectiveUntangler::UntangleConfig cfg{30, 3, 0.0025, 10.0, false, false, false, true, true, false};
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        const bool ok = BijectiveUntangler::UntangleAndRelaxScaffold(uint32_t(pts.size()), pts, c0, c1, c2, nullptr,
                                                                     nullptr, nullptr, nullptr, nullptr, border,
                                                                     layout, cfg);
        omp_set_num_threads(before);
        EXPECT_TRUE(ok) << threads;
        return layout;
    };
    const BijectiveUntangler::Layout one = untangle(1), three = untangle(3);
    ASSERT_EQ(three.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(std::memcmp(one[i].data(), three[i].data(), 2 * sizeof(double)), 0) << i;
    }
}

// The flattening says what its untangler did, which the check's cuts go
// by: a short sock (MakeSock) folds under the conformal map and takes the untangler's
// layout (no triangle turned over); a long one crushes its closed end past
// what the untangler mends, which gives up and leaves the folded map; one in
// between the conformal map lays out alone, the untangler not asked.
TEST(UnwrapIsland, TheFlatteningTellsWhatItsUntanglerDid) {
    struct Case {
        int around;
        double length;
        FlatteningUntangle want;
        bool folded;
    };
    for (const Case c : {Case{16, 0.5, FlatteningUntangle::LaidOut, false}, Case{8, 4.0, FlatteningUntangle::GaveUp, true},
                         Case{16, 1.0, FlatteningUntangle::NotAsked, false}}) {
        SharedMesh m = MakeSock(c.around, int(1.5 * c.length * c.around), c.length, 0.2);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        IslandWedgeScratch scratch;
        FlatteningUntangle said = FlatteningUntangle::LaidOut;
        if (c.want == FlatteningUntangle::LaidOut) said = FlatteningUntangle::GaveUp;
        ASSERT_TRUE(UnwrapIslandFromHalfEdge(m, hem, 0, scratch, nullptr, false, true, {.untangle = &said})) << c.length;
        EXPECT_EQ(int(said), int(c.want)) << c.length;
        const auto r = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
        EXPECT_EQ(r.flips_after > 0, c.folded) << c.length;
    }
}

namespace {

// A saddle-shaped disc of `around` x `rings` quads with a hole off its
// centre, a bridge `gap` wide between the hole and the rim.
SharedMesh MakeSaddleWithNarrowBridge(int around, int rings, double hole, double gap, double rise) {
    Builder b;
    std::vector<int32_t> ids;
    const double c = 1.0 - gap - hole;
    for (int r = 0; r <= rings; ++r)
        for (int k = 0; k < around; ++k) {
            const double a = 2.0 * M_PI * k / around, t = double(r) / rings;
            const double x = (1 - t) * (c + hole * std::cos(a)) + t * std::cos(a);
            const double y = (1 - t) * hole * std::sin(a) + t * std::sin(a);
            ids.push_back(b.AddVertex(x, y, rise * (x * x - y * y)));
        }
    auto id = [&](int r, int k) { return ids[size_t(r) * size_t(around) + size_t(k % around)]; };
    for (int r = 0; r < rings; ++r)
        for (int k = 0; k < around; ++k) b.polys.push_back({id(r, k), id(r, k + 1), id(r + 1, k + 1), id(r + 1, k)});
    return Finish(b);
}

}  // namespace

// A steep saddle with a hole by its rim folds under the conformal map, and
// the untangler's layout of it is right but for the narrow bridge, whose
// border sides meet once stored: the untangler gives up on it, and the
// flattening keeps the folded map. Asked for, it hands that layout back
// besides (no triangle turned over), for a caller that cuts between the
// sides.
TEST(UnwrapIsland, TheUntanglersLayoutWhoseBorderOnlyMeetsIsHandedBackWhenAsked) {
    for (const double gap : {0.003, 0.001}) {
        SharedMesh m = MakeSaddleWithNarrowBridge(96, 8, 0.4, gap, 4.0);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        IslandWedgeScratch scratch;
        FlatteningUntangle said = FlatteningUntangle::NotAsked;
        std::vector<float> touching = {1.0f};
        ASSERT_TRUE(UnwrapIslandFromHalfEdge(m, hem, 0, scratch, nullptr, false, true,
                                             {.untangle = &said, .touching = &touching})) << gap;
        EXPECT_EQ(int(said), int(FlatteningUntangle::GaveUp)) << gap;
        EXPECT_GT(vesk_uv::CheckStoredIsland(m, hem, 0, true).flipped, 0u) << gap;
        const std::vector<uint32_t> loops = vesk_uv::IslandLoops(hem, 0);
        ASSERT_EQ(touching.size(), 2 * loops.size()) << gap;
        const std::vector<float> folded = vesk_uv::SaveUVs(m, loops);
        vesk_uv::LoadUVs(m, loops, touching);
        const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0, true);
        EXPECT_EQ(v.flipped, 0u) << gap;
        EXPECT_EQ(v.collapsed, 0u) << gap;
        // Not asked for, the same folded map and nothing else.
        SharedMesh again = MakeSaddleWithNarrowBridge(96, 8, 0.4, gap, 4.0);
        IslandWedgeScratch other;
        ASSERT_TRUE(UnwrapIslandFromHalfEdge(again, hem, 0, other, nullptr, false, true));
        EXPECT_EQ(vesk_uv::SaveUVs(again, loops), folded) << gap;
    }
}
