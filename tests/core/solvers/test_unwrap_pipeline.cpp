#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <cmath>
#include <cstring>
#include <functional>

#include <omp.h>

#include "core/compute/compute_cancel.h"
#include "core/history/uv_constraint_manager.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/tube_meshes.h"

using namespace plyra::test;

namespace {

// Three separate curved grids, one object each.
struct Scene {
    SharedMesh mesh;
    SelectionState sel;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

Scene MakeScene(bool withUVs = true) {
    Builder b;
    AddGrid(b, {.nx = 4, .ny = 3, .ox = 0, .oy = 0, .cell = 1.0, .bend = 0.3, .uvScale = 0.05, .uvOffU = 0.1, .uvOffV = 0.1});
    AddGrid(b, {.nx = 3, .ny = 3, .ox = 10, .oy = 0, .cell = 1.0, .bend = 0.5, .uvScale = 0.05, .uvOffU = 0.1, .uvOffV = 0.4});
    AddGrid(b, {.nx = 2, .ny = 5, .ox = 20, .oy = 0, .cell = 1.0, .bend = 0.2, .uvScale = 0.05, .uvOffU = -0.5, .uvOffV = 0.5});
    if (!withUVs) b.uvs.clear();
    Scene s;
    s.mesh = Finish(b);
    if (!withUVs) s.mesh.uvs.clear();
    s.ranges = {{0, 12}, {12, 9}, {21, 10}};
    SetObjects(s.mesh, s.ranges);
    s.sel.BuildTopology(s.mesh, false);
    return s;
}

std::vector<float> RangeUVs(const SharedMesh& m, std::pair<uint32_t, uint32_t> r) {
    const auto off = PolyOffsets(m);
    return std::vector<float>(m.uvs.begin() + 2 * off[r.first], m.uvs.begin() + 2 * off[r.first + r.second]);
}

bool InTile(const SharedMesh& m) {
    for (float x : m.uvs)
        if (!(x >= 0.0f && x <= 1.0f)) return false;
    return true;
}

void SelectRange(Scene& s, std::pair<uint32_t, uint32_t> r) {
    s.sel.poly_selected.assign(s.mesh.P, 0);
    for (uint32_t p = r.first; p < r.first + r.second; ++p) s.sel.poly_selected[p] = 1;
    s.sel.selected_poly_count = r.second;
}

struct Recorder {
    std::vector<int> percents;
    int refuseAt = -1;  // index of the report that answers false
    UnwrapProgressFn Fn() {
        return [this](int c, int t, float) {
            EXPECT_EQ(t, 100);
            percents.push_back(c);
            return int(percents.size()) - 1 != refuseAt;
        };
    }
};

}  // namespace

TEST(Unwrap, FullUnwrapPacksFlipFreeIslandsIntoTheTile) {
    Scene s = MakeScene();
    Recorder rec;
    bool gpu = true;
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, nullptr,
                                           nullptr, rec.Fn(), &gpu));
    EXPECT_FALSE(gpu);
    EXPECT_EQ(rec.percents, (std::vector<int>{2, 6, 32, 53, 96, 100}));
    EXPECT_TRUE(InTile(s.mesh));
    const auto r = vesk_uv::EvaluateMeshDistortionAndFlips(s.mesh, nullptr);
    EXPECT_EQ(r.flips_after, 0u);
    EXPECT_EQ(r.island_count, 3u);
    EXPECT_EQ(s.sel.island_polys.size(), 3u);
}

TEST(Unwrap, TheClosingPackKeepsEveryIslandAtOneTexelDensity) {
    // Five long strips and a small patch: the patch has room to grow in the
    // packed tile, but an unwrap gives every island the same density.
    Builder b;
    for (int k = 0; k < 5; ++k) AddGrid(b, 48, 3, 0.0, 6.0 * k, 1.0, 0.01, 0.0, 0.0, 0.2);
    AddGrid(b, 4, 4, 60.0, 0.0, 1.0, 0.01, 0.0, 0.0, 0.3);
    SharedMesh mesh = Finish(b);
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(mesh, sel, 0, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr,
                                           nullptr));
    ASSERT_EQ(sel.island_polys.size(), 6u);
    const auto off = PolyOffsets(mesh);
    std::vector<double> density;
    for (const auto& polys : sel.island_polys) {
        double uv = 0, area = 0;
        for (uint32_t p : polys)
            for (uint32_t k = off[p] + 1; k + 1 < off[p + 1]; ++k) {
                const float* a = &mesh.uvs[2 * off[p]];
                const float* c1 = &mesh.uvs[2 * k];
                const float* c2 = &mesh.uvs[2 * (k + 1)];
                uv += 0.5 * std::fabs((c1[0] - a[0]) * (c2[1] - a[1]) - (c2[0] - a[0]) * (c1[1] - a[1]));
                const auto P = [&](uint32_t l) { return &(*mesh.positions)[3 * size_t((*mesh.loop_verts)[l])]; };
                const float *q0 = P(off[p]), *q1 = P(k), *q2 = P(k + 1);
                const double e1[3] = {q1[0] - q0[0], q1[1] - q0[1], q1[2] - q0[2]};
                const double e2[3] = {q2[0] - q0[0], q2[1] - q0[1], q2[2] - q0[2]};
                area += 0.5 * std::sqrt(std::pow(e1[1] * e2[2] - e1[2] * e2[1], 2) +
                                        std::pow(e1[2] * e2[0] - e1[0] * e2[2], 2) +
                                        std::pow(e1[0] * e2[1] - e1[1] * e2[0], 2));
            }
        density.push_back(std::sqrt(uv / area));
    }
    const auto [lo, hi] = std::minmax_element(density.begin(), density.end());
    EXPECT_LT(*hi / *lo, 1.02) << "texel density from " << *lo << " to " << *hi;
}

// A tube's wall opened along one seam flattens to a rectangle whose pins
// (its farthest corners) lie across its diagonal: the closing pack turns it
// square to its smallest box, so its box holds little more than itself.
TEST(Unwrap, NewIslandsLieSquareToTheirSmallestBox) {
    SharedMesh mesh = Tube(TubeOptions{.around = 24, .rows = 3, .caps = false});
    for (int r = 0; r < 3; ++r) SetSeam(mesh, r * 24, (r + 1) * 24);
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(mesh, sel, 0, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr,
                                           nullptr));
    ASSERT_EQ(sel.island_polys.size(), 1u);
    const auto off = PolyOffsets(mesh);
    float u0 = 1e30f, u1 = -1e30f, v0 = 1e30f, v1 = -1e30f;
    double area = 0.0;
    for (uint32_t p = 0; p < mesh.P; ++p) {
        for (uint32_t l = off[p]; l < off[p + 1]; ++l) {
            u0 = std::min(u0, mesh.uvs[2 * l]); u1 = std::max(u1, mesh.uvs[2 * l]);
            v0 = std::min(v0, mesh.uvs[2 * l + 1]); v1 = std::max(v1, mesh.uvs[2 * l + 1]);
        }
        for (uint32_t k = off[p] + 1; k + 1 < off[p + 1]; ++k) {
            const float* a = &mesh.uvs[2 * off[p]];
            const float* c1 = &mesh.uvs[2 * k];
            const float* c2 = &mesh.uvs[2 * (k + 1)];
            area += 0.5 * std::fabs((c1[0] - a[0]) * (c2[1] - a[1]) - (c2[0] - a[0]) * (c1[1] - a[1]));
        }
    }
    EXPECT_LT(double(u1 - u0) * double(v1 - v0), 1.02 * area);
    EXPECT_GT(u1 - u0, v1 - v0) << "the long side lies along u";
}

TEST(Unwrap, MeshWithoutUVsAndEmptyMesh) {
    Scene s = MakeScene(false);
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    EXPECT_EQ(s.mesh.uvs.size(), 2ull * s.mesh.L);
    EXPECT_TRUE(InTile(s.mesh));
    SharedMesh empty;
    SelectionState es;
    EXPECT_FALSE(ConformalUnwrapper::Unwrap(empty, es, 0, SmartBleedConfig{}, nullptr, nullptr,
                                            nullptr, nullptr, nullptr));
}

TEST(Unwrap, PartialUnwrapTouchesOnlyTheSelectionAndDoesNotPack) {
    Scene s = MakeScene();
    SelectRange(s, s.ranges[1]);
    const auto a = RangeUVs(s.mesh, s.ranges[0]), c = RangeUVs(s.mesh, s.ranges[2]);
    Recorder rec;
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, nullptr,
                                           nullptr, rec.Fn(), nullptr));
    EXPECT_EQ(RangeUVs(s.mesh, s.ranges[0]), a);
    EXPECT_EQ(RangeUVs(s.mesh, s.ranges[2]), c);
    // Put back at its old centre, at the density of the rest of the mesh.
    const auto b = RangeUVs(s.mesh, s.ranges[1]);
    float mnU = 1e9f, mxU = -1e9f, mnV = 1e9f, mxV = -1e9f;
    for (size_t i = 0; i < b.size(); i += 2) {
        mnU = std::min(mnU, b[i]); mxU = std::max(mxU, b[i]);
        mnV = std::min(mnV, b[i + 1]); mxV = std::max(mxV, b[i + 1]);
    }
    // Old box: u in 10*0.05+0.1 .. 13*0.05+0.1, v in 0.4 .. 0.55.
    EXPECT_NEAR(0.5f * (mnU + mxU), 0.675f, 1e-4f);
    EXPECT_NEAR(0.5f * (mnV + mxV), 0.475f, 1e-4f);
    EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(s.mesh, nullptr).flips_after, 0u);
}

TEST(Unwrap, HiddenInvisibleAndLockedPolygonsAreNeverTouched) {
    Scene s = MakeScene();
    s.sel.poly_hidden.assign(s.mesh.P, 0);
    s.sel.poly_hidden[3] = 1;
    s.sel.hidden_poly_count = 1;
    s.mesh.objects[1].locked = 1;
    s.mesh.objects[2].visible = 0;
    s.mesh.RefreshObjectCache();
    const auto off = PolyOffsets(s.mesh);
    const std::vector<float> hiddenUV(s.mesh.uvs.begin() + 2 * off[3], s.mesh.uvs.begin() + 2 * off[4]);
    const auto locked = RangeUVs(s.mesh, s.ranges[1]), invisible = RangeUVs(s.mesh, s.ranges[2]);
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    EXPECT_EQ(RangeUVs(s.mesh, s.ranges[1]), locked) << "the pack must not move locked islands";
    EXPECT_EQ(RangeUVs(s.mesh, s.ranges[2]), invisible);
    EXPECT_EQ(std::vector<float>(s.mesh.uvs.begin() + 2 * off[3], s.mesh.uvs.begin() + 2 * off[4]), hiddenUV);
    // The unwrapped island is separate from the untouched hidden polygon and
    // stays clear of the locked island's box.
    EXPECT_NE(s.sel.poly_island[3], s.sel.poly_island[0]);

    // Everything locked: nothing to do.
    Scene t = MakeScene();
    for (auto& o : t.mesh.objects) o.locked = 1;
    const std::vector<float> before = t.mesh.uvs;
    EXPECT_FALSE(ConformalUnwrapper::Unwrap(t.mesh, t.sel, 0, SmartBleedConfig{}, nullptr, nullptr,
                                            nullptr, nullptr, nullptr));
    EXPECT_EQ(t.mesh.uvs, before);
}

TEST(Unwrap, ProgressScheduleAndSettingsOfThePostRelax) {
    // The schedule below is the CPU relax's: pin the CPU path, since auto mode
    // finds a GPU backend wherever OpenGL compute works.
    plyra::testing::CpuTestComputeBackend unavailable;
    unavailable.available = false;
    plyra::testing::ScopedComputeBackend cpuOnly(&unavailable);
    Scene s = MakeScene();
    SlimOptimizer opt;
    opt.params.strictInjectivity = false;  // no overlap guard: slim_iters itself
    const SlimHyperparameters before = opt.params;
    UVConstraintManager cm;
    std::vector<int> percents;
    bool sawRelaxSettings = true;
    auto fn = [&](int c, int, float) {
        percents.push_back(c);
        if (c > 32 && c < 53)
            sawRelaxSettings &= !opt.params.autoUntangle && opt.params.unmirror && opt.params.stepSchedule;
        return true;
    };
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 6, SmartBleedConfig{}, &cm, &opt, nullptr, fn, nullptr));
    // 33 as the relax starts, then one report per relax iteration
    // (35 + 17 k / 6) until the relax converges, which may be before the
    // sixth.
    ASSERT_GE(percents.size(), 8u);
    EXPECT_EQ(std::vector<int>(percents.begin(), percents.begin() + 4), (std::vector<int>{2, 6, 32, 33}));
    // 53: the islands' check, after the relax.
    EXPECT_EQ(std::vector<int>(percents.end() - 3, percents.end()), (std::vector<int>{53, 96, 100}));
    const std::vector<int> schedule{37, 40, 43, 46, 49, 52};
    const std::vector<int> relax(percents.begin() + 4, percents.end() - 3);
    ASSERT_GE(relax.size(), 1u);
    ASSERT_LE(relax.size(), 6u);
    EXPECT_EQ(relax, std::vector<int>(schedule.begin(), schedule.begin() + relax.size()));
    EXPECT_TRUE(sawRelaxSettings);
    EXPECT_EQ(opt.params.autoUntangle, before.autoUntangle);
    EXPECT_EQ(opt.params.unmirror, before.unmirror);
    EXPECT_EQ(opt.params.stepSchedule, before.stepSchedule);
    EXPECT_EQ(opt.constraints, &cm);
    EXPECT_FALSE(opt.initialized) << "invalidated after the draft pack";
    // With the overlap guard the post-relax is fixed at 14 iterations.
    Scene g = MakeScene();
    SlimOptimizer guarded;
    int relaxReports = 0;
    UnwrapReport report;
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(g.mesh, g.sel, 32, SmartBleedConfig{}, nullptr, &guarded, nullptr,
                                           [&](int c, int, float) { relaxReports += (c > 33 && c < 53); return true; },
                                           nullptr, &report));
    // At most 14 iterations, fewer when the relax converges first.
    EXPECT_GE(relaxReports, 1);
    EXPECT_LE(relaxReports, 14);
    EXPECT_EQ(report.relaxIterations, 14);
    // Without the guard the relax is given the iterations asked for.
    Scene free = MakeScene();
    SlimOptimizer unguarded;
    unguarded.params.strictInjectivity = false;
    UnwrapReport freeReport;
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(free.mesh, free.sel, 6, SmartBleedConfig{}, nullptr, &unguarded, nullptr,
                                           nullptr, nullptr, &freeReport));
    EXPECT_EQ(freeReport.relaxIterations, 6);
}

TEST(Unwrap, CancelAtEveryPhaseReturnsFalseAndLeavesTheMesh) {
    // Reports of a full unwrap with 3 relax iterations:
    // 2, 6, 32, 33, 40, 46, 52, 53, 96, 100.
    for (int refuse = 0; refuse < 10; ++refuse) {
        Scene s = MakeScene();
        const std::vector<float> before = s.mesh.uvs;
        SlimOptimizer opt;
        opt.params.strictInjectivity = false;
        const SlimHyperparameters saved = opt.params;
        Recorder rec;
        rec.refuseAt = refuse;
        EXPECT_FALSE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 3, SmartBleedConfig{}, nullptr, &opt, nullptr,
                                                rec.Fn(), nullptr))
            << refuse;
        EXPECT_EQ(int(rec.percents.size()), refuse + 1);
        EXPECT_EQ(s.mesh.uvs, before) << refuse;
        EXPECT_EQ(opt.params.stepSchedule, saved.stepSchedule);
        EXPECT_EQ(opt.params.unmirror, saved.unmirror);
    }
    // A set cancel flag stops before anything is reported.
    Scene s = MakeScene();
    std::atomic<bool> cancel{true};
    Recorder rec;
    EXPECT_FALSE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 3, SmartBleedConfig{}, nullptr, nullptr, &cancel,
                                            rec.Fn(), nullptr));
    EXPECT_TRUE(rec.percents.empty());
}

TEST(Unwrap, AStoppedUnwrapGivesBackTheUVsItCameWithBitForBit) {
    // Whatever layout the mesh came with, a stop once the unwrap has
    // written UVs of its own (after the flattening's report) gives back
    // those bits and that many values: every corner at one point (kept as
    // the point), at one point but the last corner, the scene's own layout,
    // and fewer values than corners.
    const float negativeZero = -0.0f;
    struct Case {
        const char* name;
        std::function<void(std::vector<float>&)> shape;
    };
    const std::vector<Case> cases = {
        {"all at the origin", [](std::vector<float>& uv) { std::fill(uv.begin(), uv.end(), 0.0f); }},
        {"all at one point with a negative zero",
         [&](std::vector<float>& uv) {
             for (size_t i = 0; i < uv.size(); i += 2) {
                 uv[i] = 0.25f;
                 uv[i + 1] = negativeZero;
             }
         }},
        {"one point but the last corner",
         [](std::vector<float>& uv) {
             std::fill(uv.begin(), uv.end(), 0.5f);
             uv.back() = 0.75f;
         }},
        {"the scene's own layout", [](std::vector<float>&) {}},
        {"fewer values than corners", [](std::vector<float>& uv) { uv.resize(uv.size() / 2 + 1, 0.0f); }},
    };
    for (const Case& c : cases) {
        for (int refuse : {2, 5, 8}) {
            Scene s = MakeScene();
            c.shape(s.mesh.uvs);
            const std::vector<float> before = s.mesh.uvs;
            SlimOptimizer opt;
            opt.params.strictInjectivity = false;
            Recorder rec;
            rec.refuseAt = refuse;
            EXPECT_FALSE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 3, SmartBleedConfig{}, nullptr, &opt, nullptr,
                                                    rec.Fn(), nullptr))
                << c.name << " " << refuse;
            ASSERT_EQ(s.mesh.uvs.size(), before.size()) << c.name << " " << refuse;
            EXPECT_EQ(std::memcmp(s.mesh.uvs.data(), before.data(), before.size() * sizeof(float)), 0)
                << c.name << " " << refuse;
        }
    }
}

TEST(Unwrap, AJobsCancelStopsTheFlatteningOfAVeryLargeIsland) {
    // The flattening of one island past the LSCM size runs for seconds on a
    // big mesh with no report: it looks for the calling job's cancel itself
    // and leaves the island unwritten. Here only that flag is raised (no
    // cancel pointer), so nothing else can have stopped the unwrap; it is
    // raised once the half-edges are built, since the build stops on it too.
    Builder b;
    AddGrid(b, {.nx = 160, .ny = 160, .ox = 0, .oy = 0, .cell = 0.01, .bend = 0.5, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});  // 25,921 wedges
    Scene s;
    s.mesh = Finish(b);
    s.sel.BuildTopology(s.mesh, false);
    const std::vector<float> before = s.mesh.uvs;
    SlimOptimizer opt;
    opt.params.gpuTier3Enabled = false;
    std::atomic<bool> raised{false};
    const vesk_uv::compute::ScopedComputeCancel scope(&raised);
    Recorder rec;
    const UnwrapProgressFn record = rec.Fn();
    const UnwrapProgressFn raiseOnceBuilt = [&](int c, int t, float value) {
        if (c == 6) raised = true;
        return record(c, t, value);
    };
    EXPECT_FALSE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, &opt, nullptr,
                                            raiseOnceBuilt, nullptr));
    EXPECT_EQ(rec.percents, (std::vector<int>{2, 6, 30}));
    EXPECT_EQ(s.mesh.uvs, before);
}

TEST(Unwrap, HighPolyIslandsOnTheGpuPathOrOneByOneOnTheCpu) {
    auto scene = [] {
        Builder b;
        AddGrid(b, {.nx = 95, .ny = 95, .ox = 0, .oy = 0, .cell = 0.01, .bend = 0.5, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});  // 9,216 wedges: high-poly
        AddGrid(b, {.nx = 3, .ny = 3, .ox = 5, .oy = 0, .cell = 0.1, .bend = 0.2, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});
        Scene s;
        s.mesh = Finish(b);
        s.sel.BuildTopology(s.mesh, false);
        return s;
    };
    plyra::testing::CpuTestComputeBackend backend;
    plyra::testing::ScopedComputeBackend scope(&backend);
    {
        Scene s = scene();
        SlimOptimizer opt;
        Recorder rec;
        bool usedGpu = false;
        ASSERT_TRUE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, &opt, nullptr,
                                               rec.Fn(), &usedGpu));
        EXPECT_TRUE(usedGpu);
        EXPECT_EQ(rec.percents, (std::vector<int>{2, 6, 8, 30, 32, 53, 96, 100}));
        EXPECT_GE(backend.counters.uploads, 1);
        EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(s.mesh, nullptr).flips_after, 0u);
    }
    {
        // GPU use switched off: the CPU handles the island, the backend is never used.
        const int uploads = backend.counters.uploads;
        Scene s = scene();
        SlimOptimizer opt;
        opt.params.gpuTier3Enabled = false;
        Recorder rec;
        bool usedGpu = true;
        ASSERT_TRUE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, &opt, nullptr,
                                               rec.Fn(), &usedGpu));
        EXPECT_FALSE(usedGpu);
        EXPECT_EQ(rec.percents, (std::vector<int>{2, 6, 30, 32, 53, 96, 100}));
        EXPECT_EQ(backend.counters.uploads, uploads);
        EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(s.mesh, nullptr).flips_after, 0u);
    }
}

// High-poly islands on the CPU: the largest are solved on the whole team,
// the others side by side, and one island is above every parallel threshold of
// the multigrid solve (block matching, hybrid smoothing, block sums). The
// layout is the same bits for every team size.
TEST(Unwrap, HighPolyLayoutIsTheSameBitsOnEveryTeamSize) {
    auto unwrap = [](int threads) {
        Builder b;
        AddGrid(b, {.nx = 180, .ny = 180, .ox = 0, .oy = 0, .cell = 0.01, .bend = 0.6, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});  // 32,761 wedges
        AddGrid(b, {.nx = 95, .ny = 95, .ox = 3, .oy = 0, .cell = 0.01, .bend = 0.4, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});
        AddGrid(b, {.nx = 95, .ny = 95, .ox = 6, .oy = 0, .cell = 0.01, .bend = 0.8, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});
        Scene s;
        s.mesh = Finish(b);
        s.sel.BuildTopology(s.mesh, false);
        SlimOptimizer opt;
        opt.params.gpuTier3Enabled = false;
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        const bool ok = ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, &opt, nullptr,
                                                   nullptr, nullptr);
        omp_set_num_threads(before);
        EXPECT_TRUE(ok) << threads;
        EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(s.mesh, nullptr).flips_after, 0u) << threads;
        return s.mesh.uvs;
    };
    // One thread solves all three side by side on itself; three and eight
    // threads solve the biggest on the team and the other two side by side.
    const std::vector<float> one = unwrap(1), three = unwrap(3), eight = unwrap(8);
    ASSERT_EQ(three.size(), one.size());
    ASSERT_EQ(eight.size(), one.size());
    EXPECT_EQ(std::memcmp(three.data(), one.data(), one.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(eight.data(), one.data(), one.size() * sizeof(float)), 0);
}

// Two islands worth a team each and two smaller ones: from eight threads on
// they are flattened in lanes of part of the team, each lane taking the next
// island as it comes free. The layout is the bits of one thread, and a
// job's cancel reaches every lane.
TEST(Unwrap, IslandsInLanesGiveTheBitsOfOneThread) {
    auto scene = [] {
        Builder b;
        AddGrid(b, {.nx = 180, .ny = 180, .ox = 0, .oy = 0, .cell = 0.01, .bend = 0.6, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});
        AddGrid(b, {.nx = 180, .ny = 180, .ox = 3, .oy = 0, .cell = 0.01, .bend = 0.9, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});
        AddGrid(b, {.nx = 95, .ny = 95, .ox = 6, .oy = 0, .cell = 0.01, .bend = 0.4, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});
        AddGrid(b, {.nx = 95, .ny = 95, .ox = 9, .oy = 0, .cell = 0.01, .bend = 0.7, .uvScale = 1.0, .uvOffU = 0, .uvOffV = 0});
        Scene s;
        s.mesh = Finish(b);
        s.sel.BuildTopology(s.mesh, false);
        return s;
    };
    auto unwrap = [&](int threads, bool cancelled, bool* ok) {
        Scene s = scene();
        SlimOptimizer opt;
        opt.params.gpuTier3Enabled = false;
        std::atomic<bool> raised{cancelled};
        const vesk_uv::compute::ScopedComputeCancel cancel(&raised);
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        *ok = ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, &opt, nullptr, nullptr,
                                         nullptr);
        omp_set_num_threads(before);
        return s.mesh.uvs;
    };
    bool ok = false;
    const std::vector<float> one = unwrap(1, false, &ok);
    ASSERT_TRUE(ok);
    for (int threads : {8, 9}) {
        SCOPED_TRACE(threads);
        const std::vector<float> lanes = unwrap(threads, false, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(lanes.size(), one.size());
        EXPECT_EQ(std::memcmp(lanes.data(), one.data(), one.size() * sizeof(float)), 0);
    }
    const std::vector<float> untouched = scene().mesh.uvs;
    EXPECT_EQ(unwrap(8, true, &ok), untouched);
    EXPECT_FALSE(ok);
}

TEST(DraftPackEntries, PaddingAndResolutionClamps) {
    Scene s = MakeScene();
    SmartBleedConfig c;
    c.textureWidth = c.textureHeight = 32;
    c.paddingPx = 0;
    ConformalUnwrapper::PackIslandsSmartBleed(s.mesh, s.sel, c);
    EXPECT_TRUE(InTile(s.mesh));
    SelectionState none;
    const std::vector<float> before = s.mesh.uvs;
    ConformalUnwrapper::PackIslands(s.mesh, none, 0.0f, true);
    EXPECT_EQ(s.mesh.uvs, before);
    ConformalUnwrapper::PackIslands(s.mesh, s.sel, 1.0f, true);
    EXPECT_TRUE(InTile(s.mesh));
}

TEST(Unwrap, NonFinitePositionsNeverBecomeUVs) {
    Scene s = MakeScene();
    MeshTopology3D* t = s.mesh.EditTopology();
    t->positions[3 * 2 + 1] = std::numeric_limits<float>::quiet_NaN();
    t->positions[3 * 30] = std::numeric_limits<float>::infinity();
    s.mesh.SealTopology();
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
    for (float x : s.mesh.uvs) ASSERT_TRUE(std::isfinite(x));
}

TEST(Unwrap, PartialUnwrapWithoutOldLayoutLaysIslandsInARow) {
    Scene s = MakeScene();
    // Islands 0 and 2 selected; island 2 has no usable layout (all UVs equal).
    const auto off = PolyOffsets(s.mesh);
    for (uint32_t l = off[21]; l < off[31]; ++l) { s.mesh.uvs[2 * l] = 0.7f; s.mesh.uvs[2 * l + 1] = 0.7f; }
    s.sel.poly_selected.assign(s.mesh.P, 0);
    for (uint32_t p = 0; p < 12; ++p) s.sel.poly_selected[p] = 1;
    for (uint32_t p = 21; p < 31; ++p) s.sel.poly_selected[p] = 1;
    s.sel.selected_poly_count = 22;
    const auto keep = RangeUVs(s.mesh, s.ranges[1]);
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(s.mesh, s.sel, 0, SmartBleedConfig{}, nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
    EXPECT_EQ(RangeUVs(s.mesh, s.ranges[1]), keep);
    auto box = [&](std::pair<uint32_t, uint32_t> r) {
        const auto uv = RangeUVs(s.mesh, r);
        float mn = 1e9f, mx = -1e9f, vmn = 1e9f, vmx = -1e9f;
        for (size_t i = 0; i < uv.size(); i += 2) {
            mn = std::min(mn, uv[i]); mx = std::max(mx, uv[i]);
            vmn = std::min(vmn, uv[i + 1]); vmx = std::max(vmx, uv[i + 1]);
        }
        return std::array<float, 4>{mn, mx, vmn, vmx};
    };
    const auto a = box(s.ranges[0]), c = box(s.ranges[2]);
    // One row: same vertical centre, island 0 first, the bleed spacing between.
    EXPECT_NEAR(0.5f * (a[2] + a[3]), 0.5f * (c[2] + c[3]), 1e-4f);
    EXPECT_NEAR(c[0] - a[1], 16.0f / 2048.0f, 1e-4f);
}

// A flat ribbon wound two and a half times along a low helix: its conformal
// map is a spiral that laps itself. The unwrap hands back an island that
// passes the layout check (the untangler straightens it), or counts it.
TEST(UnwrapPipeline, SelfCrossingFlatteningsAreUntangledOrCounted) {
    Builder b;
    const int segments = 160;
    const double turns = 2.5, pi = 3.14159265358979323846;
    for (int k = 0; k <= segments; ++k) {
        const double a = 2.0 * pi * turns * double(k) / segments;
        for (double r : {1.0, 1.6}) b.AddVertex(r * std::cos(a), r * std::sin(a), 0.02 * a);
    }
    for (int k = 0; k < segments; ++k)
        b.polys.push_back({2 * k, 2 * k + 2, 2 * k + 3, 2 * k + 1});
    SharedMesh mesh = Finish(b);
    mesh.uvs.assign(2ull * mesh.L, 0.0f);
    SetObjects(mesh, {{0, uint32_t(segments)}});
    for (int slim : {0, 8}) {
        SharedMesh m = mesh;
        SelectionState sel;
        sel.BuildTopology(m, false);
        UnwrapReport report;
        ASSERT_TRUE(ConformalUnwrapper::Unwrap(m, sel, slim, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, &report));
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
        uint32_t invalid = 0;
        for (uint32_t i = 0; i < hem.islandCount; ++i) invalid += IslandLayoutInvalid(m, hem, i) ? 1 : 0;
        EXPECT_EQ(invalid, report.invalidIslands) << slim;
        EXPECT_EQ(invalid, 0u) << slim;
    }
}
