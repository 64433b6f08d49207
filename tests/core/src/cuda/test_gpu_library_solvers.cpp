// The GPU library's solves: LSCM and mean-value Tutte against a direct
// factorisation of the same systems (Eigen), the SLIM step's rules, the
// island-area rest rescale, and islands with too few pins refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "core/src/cuda/slim_cuda_solver_bodies.h"
#include "core/src/cuda/slim_cuda_types.h"
#include "tests/core/src/cuda/gpu_library_under_test.h"
#include "tests/core/src/cuda/gpu_reference_solve.h"
#include "tests/core/src/cuda/gpu_test_meshes.h"

using namespace plyra_gpu_test;
using vesk_uv::compute::ComputeConstraintDesc;
using vesk_uv::compute::ComputeMeshDesc;
using vesk_uv::compute::ComputeSlimStepParams;
using vesk_uv::compute::ComputeSlimStepResult;

// Solves UV layouts on small generated meshes and holds the results against a direct solve, fixed
// rules or the solver's own trace. A session is the shared state: the mesh is uploaded first, a
// solve leaves its UVs in the session, and a readback fetches them, so the order upload, solve,
// readback has to be kept. Sync calls put new UVs in place before a SLIM run. Three tests look
// through the session handle into slimcuda::Session for buffers or the solve trace, and these are
// skipped when the real library is wanted.
TEST(GpuSolvers, LscmAndTutteMatchADirectFactorisation) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    struct Case {
        const char* what;
        bool tutte;
        uint32_t nx, ny, islands;
        bool cylinder = false;
    };
    const Case cases[] = {
        {"LSCM, small grid (no levels)", false, 12, 9, 1},
        {"LSCM, 60 x 40 grid (a hierarchy)", false, 60, 40, 1},
        {"LSCM, three islands", false, 15, 10, 3},
        {"Tutte, small grid", true, 12, 9, 1},
        {"Tutte, 60 x 40 grid", true, 60, 40, 1},
        {"Tutte, two islands", true, 14, 14, 2},
        {"LSCM, cut cylinder", false, 25, 9, 1, true},
        {"Tutte, cut cylinder", true, 25, 9, 1, true},
    };
    for (const Case& c : cases) {
        Session s;
        UploadMesh m = c.cylinder ? CutCylinder(c.nx, c.ny, 2.0, 4.0) : JitteredGrid(c.nx, c.ny, 7, c.islands);
        ComputeMeshDesc d = m.Desc();
        ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1) << c.what;
        // Islands are stored one after another with nx * ny vertices each, so vertex i of island k
        // is k * per + i.
        const uint32_t n = m.nw(), per = c.nx * c.ny;
        std::vector<uint8_t> pins(n, 0);
        std::vector<double> u(n), v(n);
        for (uint32_t i = 0; i < n; ++i) {
            u[i] = m.u[i];
            v[i] = m.v[i];
        }
        for (uint32_t k = 0; k < c.islands; ++k) {
            if (c.tutte) {
                // The boundary pinned on a circle.
                std::vector<uint32_t> ring;
                for (uint32_t i = 0; i < c.nx; ++i) ring.push_back(i);
                for (uint32_t j = 1; j < c.ny; ++j) ring.push_back(j * c.nx + c.nx - 1);
                // The unsigned countdown tests before it decrements, so i runs from nx - 2 to 0
                // without wrapping and leaves out the corner already taken.
                for (uint32_t i = c.nx - 1; i-- > 0;) ring.push_back((c.ny - 1) * c.nx + i);
                for (uint32_t j = c.ny - 1; j-- > 1;) ring.push_back(j * c.nx);
                for (size_t r = 0; r < ring.size(); ++r) {
                    const uint32_t vi = k * per + ring[r];
                    const double a = 2.0 * M_PI * double(r) / double(ring.size());
                    // For Tutte a flag of 1 holds both coordinates, as the check of the pins at
                    // the end expects.
                    pins[vi] = 1;
                    // Circles of radius 5 with centres 20 apart leave a gap of 10 between islands.
                    u[vi] = 5.0 * std::cos(a) + 20.0 * k;
                    v[vi] = 5.0 * std::sin(a);
                }
            } else {
                // LSCM leaves shift, rotation and scale free, and two fixed points per island
                // settle them. The ends of the first row serve as pins; the second is put half a
                // unit off the axis, so the answer is turned slightly.
                pins[k * per] = 3;
                pins[k * per + c.nx - 1] = 3;
                u[k * per] = 0.0;
                v[k * per] = 0.0;
                u[k * per + c.nx - 1] = double(c.nx - 1);
                v[k * per + c.nx - 1] = 0.5;
            }
        }
        const int ok = c.tutte ? L.SlimCuda_SolveMvcTutte(s, pins.data(), u.data(), v.data(), 1e-14, 400)
                               : L.SlimCuda_SolveLSCM(s, pins.data(), u.data(), v.data(), 1e-14, 400);
        ASSERT_EQ(ok, 1) << c.what;
        std::vector<double> gu(n), gv(n);
        ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, gu.data(), gv.data(), n), 1);
        std::vector<double> ru, rv;
        // The reference gets the same pins and targets as the library. Its extent then turns the
        // error limits below into relative ones, so that they mean the same for small and large
        // grids.
        ASSERT_TRUE(ReferenceSolve(m, c.tutte, pins, u, v, ru, rv)) << c.what;
        const double ext = Extent(ru, rv);
        double worst = 0.0;
        for (uint32_t i = 0; i < n; ++i) worst = std::max({worst, std::fabs(gu[i] - ru[i]), std::fabs(gv[i] - rv[i])});
        EXPECT_LT(worst, 1e-6 * ext) << c.what << ": worst " << worst << " of extent " << ext;
        for (uint32_t i = 0; i < n; ++i)
            if (pins[i]) {
                EXPECT_NEAR(gu[i], u[i], 1e-9 * ext) << c.what << ": pins stay where the caller put them";
                EXPECT_NEAR(gv[i], v[i], 1e-9 * ext);
            }
    }
}

TEST(GpuSolvers, IslandsWithTooFewPinsAreRefused) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    // Two 6 x 6 islands: vertices 0 to 35 and 36 to 71. Pins 0 and 5 are the ends of the first
    // row, 36 and 41 the same in the second island, and 35 and 71 the last corners.
    UploadMesh m = JitteredGrid(6, 6, 3, 2);
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    const uint32_t n = m.nw();
    std::vector<double> u(n), v(n);
    for (uint32_t i = 0; i < n; ++i) {
        u[i] = m.u[i];
        v[i] = m.v[i];
    }
    struct Case {
        const char* what;
        bool tutte;
        std::vector<uint32_t> pinned;
        int want;
    };
    const Case cases[] = {
        {"LSCM, one pin per island", false, {0, 36}, 0},
        {"LSCM, the second island without pins", false, {0, 5}, 0},
        {"LSCM, two pins at one point", false, {0, 1, 36, 41}, 0},
        {"LSCM, two pins per island", false, {0, 5, 36, 41}, 1},
        {"Tutte, two pins per island", true, {0, 5, 36, 41}, 0},
        {"Tutte, three pins per island", true, {0, 5, 35, 36, 41, 71}, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pins(n, 0);
        // Copied for each case, because one case moves pin targets and the others must not see
        // that.
        std::vector<double> uu = u, vv = v;
        for (uint32_t p : c.pinned) pins[p] = 3;
        // The case is picked by the words "one point" in its text, so rewording that text would
        // turn this step off. Two pins at the same place leave rotation and scale open, and the
        // solve must refuse them although the count is right.
        if (std::string(c.what).find("one point") != std::string::npos) {
            uu[1] = uu[0];
            vv[1] = vv[0];
            uu[41] = uu[36];
            vv[41] = vv[36];
        }
        const int got = c.tutte ? L.SlimCuda_SolveMvcTutte(s, pins.data(), uu.data(), vv.data(), 1e-8, 50)
                                : L.SlimCuda_SolveLSCM(s, pins.data(), uu.data(), vv.data(), 1e-8, 50);
        EXPECT_EQ(got, c.want) << c.what;
    }
    // Null pins are refused.
    EXPECT_EQ(L.SlimCuda_SolveLSCM(s, nullptr, u.data(), v.data(), 1e-8, 50), 0);
    // Every vertex pinned: a zero residual from the start, the UVs stay.
    std::vector<uint8_t> all(n, 3);
    ASSERT_EQ(L.SlimCuda_SolveLSCM(s, all.data(), u.data(), v.data(), 1e-8, 50), 1);
    std::vector<double> gu(n), gv(n);
    ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, gu.data(), gv.data(), n), 1);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(gu[i], u[i], 1e-12);
        EXPECT_NEAR(gv[i], v[i], 1e-12);
    }
}

TEST(GpuSolvers, SlimStepRules) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    UploadMesh m = JitteredGrid(14, 11, 5);
    // Stretching u alone gives the steps real distortion to remove.
    for (float& x : m.u) x *= 1.6f;  // stretched start
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    const uint32_t n = m.nw();
    std::vector<double> u0(n), v0(n);
    // The starting UVs are read back in double precision and serve later both as the state to
    // return to and as the exact reference for coordinates that must not move.
    ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, u0.data(), v0.data(), n), 1);
    float pct0 = 0;
    uint32_t flips0 = 0;
    ASSERT_EQ(L.SlimCuda_ComputeDistortion(s, &pct0, &flips0), 1);
    // Makes sure there is something to improve; otherwise the later demand for less than half the
    // distortion would mean little.
    ASSERT_GT(pct0, 1.0f);

    // No steps: the current figures, UVs untouched.
    ComputeSlimStepParams p = SlimParams(0);
    ComputeSlimStepResult r;
    // Fills the result with junk so that a field the call forgets to write cannot pass as zero.
    std::memset(&r, 0x5A, sizeof(r));
    ASSERT_EQ(L.SlimCuda_SolveSLIM(s, &p, &r), 1);
    EXPECT_EQ(r.accepted_iterations, 0);
    EXPECT_EQ(r.success, 1);
    EXPECT_FLOAT_EQ(r.distortion_percent, pct0);
    EXPECT_EQ(r.c_sd, 0.0) << "fields of other back ends stay zero";
    EXPECT_STREQ(L.SlimCuda_GetLastStallDiag(), "");
    std::vector<double> u(n), v(n);
    ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, u.data(), v.data(), n), 1);
    EXPECT_EQ(u, u0);

    // Axis modes hold the other coordinate.
    for (int axis : {1, 2}) {
        // Each axis run starts from the same UVs. The last argument is 0 here;
        // RestRescaleFollowsTheIslandArea passes 1 to have the rest shapes rescaled.
        ASSERT_EQ(L.SlimCuda_SyncUVsToGpu_F64(s, u0.data(), v0.data(), n, 0), 1);
        p = SlimParams(3);
        p.axis_mode = axis;
        ASSERT_EQ(L.SlimCuda_SolveSLIM(s, &p, &r), 1);
        ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, u.data(), v.data(), n), 1);
        // Mode 1 moves u and holds v, mode 2 the reverse. The held coordinate is compared exactly,
        // so even a rounding change fails, and the next line makes sure the free one did move.
        EXPECT_EQ(axis == 1 ? v : u, axis == 1 ? v0 : u0) << "axis mode " << axis;
        EXPECT_NE(axis == 1 ? u : v, axis == 1 ? u0 : v0) << "axis mode " << axis;
    }

    // Ten steps lower the distortion; a pinned vertex ends at its target.
    ASSERT_EQ(L.SlimCuda_SyncUVsToGpu_F64(s, u0.data(), v0.data(), n, 0), 1);
    std::vector<uint8_t> mask(n, 0);
    std::vector<float> tu(n, 0.0f), tv(n, 0.0f);
    // Flag 3 pins both coordinates: bit 0 is for u and bit 1 for v.
    mask[20] = 3;
    // Targets are stored as float, so the final position is compared with the rounded value and
    // not with u0 + 0.25 in double.
    tu[20] = float(u0[20] + 0.25);
    tv[20] = float(v0[20] - 0.125);
    ComputeConstraintDesc c{};
    c.wedge_count = n;
    c.pin_flags = mask.data();
    c.target_u = tu.data();
    c.target_v = tv.data();
    ASSERT_EQ(L.SlimCuda_UpdateConstraints(s, &c), 1);
    p = SlimParams(10);
    ASSERT_EQ(L.SlimCuda_SolveSLIM(s, &p, &r), 1);
    EXPECT_EQ(r.accepted_iterations, 10);
    EXPECT_LT(r.distortion_percent, 0.5f * pct0) << "from " << pct0;
    // The start has no flipped triangles and the steps must not create any.
    EXPECT_EQ(r.initial_flip_count, r.final_flip_count);
    EXPECT_EQ(r.final_flip_count, 0u);
    EXPECT_GE(r.total_ms, r.solve_ms);
    ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, u.data(), v.data(), n), 1);
    EXPECT_EQ(u[20], double(tu[20]));
    EXPECT_EQ(v[20], double(tv[20]));
    float pct = 0;
    // A separate evaluation of the final UVs must agree with what the solve reported; the flip
    // count may be left out by passing null.
    ASSERT_EQ(L.SlimCuda_ComputeDistortion(s, &pct, nullptr), 1);
    EXPECT_FLOAT_EQ(pct, r.distortion_percent);

    // Interactive steps evaluate on the first call after a sync and reuse
    // the figure on the next.
    std::vector<float> fu(n), fv(n);
    ASSERT_EQ(L.SlimCuda_ReadbackUVs(s, fu.data(), fv.data(), n), 1);
    ASSERT_EQ(L.SlimCuda_SyncUVsToGpu(s, fu.data(), fv.data(), n), 1);
    p = SlimParams(1);
    p.schedule_flags = 1;
    ComputeSlimStepResult r1{}, r2{};
    ASSERT_EQ(L.SlimCuda_SolveSLIM(s, &p, &r1), 1);
    ASSERT_EQ(L.SlimCuda_SolveSLIM(s, &p, &r2), 1);
    // The second call runs another step but reports the first call's figure, so with this flag the
    // value may lag behind the UVs.
    EXPECT_EQ(r2.distortion_percent, r1.distortion_percent) << "the second call reuses the cached figure";
}

TEST(GpuSolvers, RestRescaleFollowsTheIslandArea) {
    GPU_LIBRARY_OR_SKIP();
    if (RealLibraryWanted()) GTEST_SKIP() << "reads the host launcher's memory";
    const auto& L = Lib();
    Session s;
    UploadMesh m = GridIslands(2, 5, 5);
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    const uint32_t n = m.nw();
    std::vector<double> u(n), v(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Island 0 at twice the size (four times the area), island 1 at 1.0004.
        const double f = m.isl[i] == 0 ? 2.0 : 1.0002;
        u[i] = m.u[i] * f;
        v[i] = m.v[i] * f;
    }
    // Looks straight into the session's own buffers, which works as long as they are ordinary host
    // memory.
    const auto& ss = *static_cast<const slimcuda::Session*>(s.h);
    // Both arrays are copied first, since the sync changes the buffers in place and the old values
    // would be gone.
    std::vector<slimcuda::F4> x0(ss.d_tri_invX.As<slimcuda::F4>(), ss.d_tri_invX.As<slimcuda::F4>() + ss.nf);
    std::vector<float> a0(ss.d_tri_area.As<float>(), ss.d_tri_area.As<float>() + ss.nf);
    ASSERT_EQ(L.SlimCuda_SyncUVsToGpu_F64(s, u.data(), v.data(), n, 1), 1);
    for (uint32_t t = 0; t < ss.nf; ++t) {
        const slimcuda::F4 x = ss.d_tri_invX.As<slimcuda::F4>()[t];
        const float a = ss.d_tri_area.As<float>()[t];
        // The w entry gives the island of the triangle.
        if (ss.d_tri_w.As<slimcuda::U4>()[t].w == 0) {
            // These entries go with one over length: twice the size halves them, while the rest
            // area grows by 2 * 2 = 4.
            EXPECT_FLOAT_EQ(x.x, 0.5f * x0[t].x);
            EXPECT_FLOAT_EQ(x.w, 0.5f * x0[t].w);
            EXPECT_FLOAT_EQ(a, 4.0f * a0[t]);
        } else {
            EXPECT_EQ(x.x, x0[t].x) << "within 0.1 % the rest metric stays";
            EXPECT_EQ(a, a0[t]);
        }
    }
    // A system built with the old rest shapes no longer fits, so the sync must mark it for a new
    // assembly.
    EXPECT_FALSE(ss.system_assembled);
}

// The checked solve refreshes the true residual whenever the device stops
// (target met by the recurrence, or a breakdown) and restarts when it is
// still above the target; after a restart that stops again without
// progress the solve ends and keeps what it has. Single-axis pins are held
// by a large penalty, so the recurrence residual runs ahead of the true one.
TEST(GpuSolvers, FcgRestartsOnceAfterAFalseStop) {
    GPU_LIBRARY_OR_SKIP();
    if (RealLibraryWanted()) GTEST_SKIP() << "reads the host launcher's solve trace";
    const auto& L = Lib();
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint8_t>> extraPins;
        uint32_t refreshes, restarts;
        bool converged;
    };
    // On the 30 x 20 grid this is column 15 of rows 1 to 19, held in v, plus vertex 300, the start
    // of row 10, held in u. Row 0 is left out because its two ends carry the full pins.
    std::vector<std::pair<uint32_t, uint8_t>> column;
    for (uint32_t j = 1; j < 20; ++j) column.push_back({j * 30 + 15, 2});
    column.push_back({300, 1});
    const Case cases[] = {
        {"two pins: converged at the first stop", {}, 1, 0, true},
        {"a slide pin: one restart, then converged", {{300, 1}}, 2, 1, true},
        {"a column of v slides and a u slide: one restart, a second stop without progress ends it", column, 2, 1, false},
    };
    constexpr double kTol = 1e-8;
    constexpr int kBudget = 400;
    for (const Case& c : cases) {
        Session s;
        UploadMesh m = JitteredGrid(30, 20, 7, 1);
        ComputeMeshDesc d = m.Desc();
        ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1) << c.what;
        const uint32_t n = m.nw();
        std::vector<uint8_t> pins(n, 0);
        std::vector<double> u(m.u.begin(), m.u.end()), v(m.v.begin(), m.v.end());
        pins[0] = pins[29] = 3;
        for (const auto& [i, mask] : c.extraPins) pins[i] = mask;
        // The answer is 1 even for the case that does not converge, so success here does not mean
        // that the tolerance was met; the trace tells that.
        ASSERT_EQ(L.SlimCuda_SolveLSCM(s, pins.data(), u.data(), v.data(), kTol, kBudget), 1) << c.what;
        // A new session per case starts the trace from nothing, which is why exactly one solve is
        // expected.
        const slimcuda::Session::FcgTrace& tr = static_cast<const slimcuda::Session*>(s.h)->fcg_trace;
        EXPECT_EQ(tr.solves, 1u) << c.what;
        EXPECT_EQ(tr.refreshes, c.refreshes) << c.what;
        EXPECT_EQ(tr.restarts, c.restarts) << c.what;
        EXPECT_GT(tr.last_iters, 0) << c.what;
        EXPECT_LT(tr.last_iters, kBudget) << c.what << ": ended by the stop rule, not the budget";
        // Converged means the refreshed residual is within 4 × tol² (squared).
        if (c.converged)
            EXPECT_LE(tr.last_rel_res, 2.0 * kTol) << c.what;
        else
            EXPECT_GT(tr.last_rel_res, 2.0 * kTol) << c.what << ": the final relative residual is reported";
        // Whatever the stop reason, the UVs that were kept must be usable numbers.
        std::vector<double> gu(n), gv(n);
        ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, gu.data(), gv.data(), n), 1);
        for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(gu[i]) && std::isfinite(gv[i])) << c.what;
    }
    // A zero residual from the start runs no iteration at all.
    Session s;
    UploadMesh m = JitteredGrid(6, 6, 3, 1);
    ComputeMeshDesc d = m.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    // With every vertex pinned nothing is left to solve for, and the trace must not count a solve.
    std::vector<uint8_t> all(m.nw(), 3);
    std::vector<double> u(m.u.begin(), m.u.end()), v(m.v.begin(), m.v.end());
    ASSERT_EQ(L.SlimCuda_SolveLSCM(s, all.data(), u.data(), v.data(), kTol, 50), 1);
    EXPECT_EQ(static_cast<const slimcuda::Session*>(s.h)->fcg_trace.solves, 0u);
}

// The linear solves clamp what they are given: a budget below 8 iterations
// counts as 8, a tolerance above 0.01 as 0.01.
TEST(GpuSolvers, LinearSolvesClampBudgetAndTolerance) {
    GPU_LIBRARY_OR_SKIP();
    if (RealLibraryWanted()) GTEST_SKIP() << "reads the host launcher's solve trace";
    const auto& L = Lib();
    struct Case {
        const char* what;
        double tol;
        int budget;
        int wantIters;      // exact accepted iterations, or -1
        double maxRelRes;   // the final relative residual stays within this
    };
    // In the first two rows the tolerance is far too tight to end the solve early, so the
    // iteration count shows the budget in force. Their residual limit of 1.0 merely asks that the
    // error has not grown.
    const Case cases[] = {
        {"a budget of 1 runs 8 iterations", 1e-12, 1, 8, 1.0},
        {"a budget of -5 runs 8 iterations", 1e-12, -5, 8, 1.0},
        {"a tolerance of 0.5 solves to 0.01", 0.5, 400, -1, 2.0 * 0.01},
    };
    for (const Case& c : cases) {
        Session s;
        UploadMesh m = JitteredGrid(30, 20, 7, 1);
        ComputeMeshDesc d = m.Desc();
        ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1) << c.what;
        std::vector<uint8_t> pins(m.nw(), 0);
        pins[0] = pins[29] = 3;
        std::vector<double> u(m.u.begin(), m.u.end()), v(m.v.begin(), m.v.end());
        // Running out of budget is not a failure: the call returns 1 and leaves the reached
        // residual in the trace.
        ASSERT_EQ(L.SlimCuda_SolveLSCM(s, pins.data(), u.data(), v.data(), c.tol, c.budget), 1) << c.what;
        const slimcuda::Session::FcgTrace& tr = static_cast<const slimcuda::Session*>(s.h)->fcg_trace;
        if (c.wantIters >= 0) {
            EXPECT_EQ(tr.last_iters, c.wantIters) << c.what;
        }
        // For the tolerance case the limit is 2 * 0.01 = 0.02, since the stop rule accepts up to
        // twice the tolerance. An unclamped 0.5 could have stopped far above that.
        EXPECT_LE(tr.last_rel_res, c.maxRelRes) << c.what;
    }
}
