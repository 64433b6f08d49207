#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include <omp.h>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/compute/gl_compute_context.h"
#include "core/compute/compute_backend_manager.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "tests/core/compute/cpu_test_compute.h"

namespace {

// A disc of `rings` rings around a centre vertex, in the plane z = 0, with a
// little deterministic jitter so no two triangles are alike.
struct Disc {
    std::vector<double> x, y;
    std::vector<LocalRefTri> tris;
    uint32_t n() const { return uint32_t(x.size()); }
};

Disc MakeDisc(int rings, int sectors) {
    Disc d;
    d.x.push_back(0.0);
    d.y.push_back(0.0);
    for (int r = 1; r <= rings; ++r)
        for (int s = 0; s < sectors; ++s) {
            const double a = 2.0 * M_PI * (s + 0.37 * std::sin(3.1 * r + s)) / sectors;
            const double rad = (r + 0.2 * std::cos(1.7 * s + r)) / rings;
            d.x.push_back(rad * std::cos(a));
            d.y.push_back(rad * std::sin(a));
        }
    auto idx = [&](int r, int s) -> uint32_t {
        return r == 0 ? 0u : uint32_t(1 + (r - 1) * sectors + ((s % sectors) + sectors) % sectors);
    };
    auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
        const double pa[3] = {d.x[a], d.y[a], 0}, pb[3] = {d.x[b], d.y[b], 0},
                     pc[3] = {d.x[c], d.y[c], 0};
        d.tris.push_back(MakeLocalRefTri(a, b, c, pa, pb, pc));
    };
    for (int s = 0; s < sectors; ++s) add(0, idx(1, s), idx(1, s + 1));
    for (int r = 1; r < rings; ++r)
        for (int s = 0; s < sectors; ++s) {
            add(idx(r, s), idx(r + 1, s), idx(r + 1, s + 1));
            add(idx(r, s), idx(r + 1, s + 1), idx(r, s + 1));
        }
    return d;
}

// A planar strip of nx x ny jittered cells, in the same form as the disc.
Disc MakeStrip(int nx, int ny) {
    Disc d;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            d.x.push_back((i + 0.2 * std::sin(1.3 * i + 2.1 * j)) / ny);
            d.y.push_back((j + 0.2 * std::cos(0.7 * i + 1.9 * j)) / ny);
        }
    auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
        const double pa[3] = {d.x[a], d.y[a], 0}, pb[3] = {d.x[b], d.y[b], 0},
                     pc[3] = {d.x[c], d.y[c], 0};
        d.tris.push_back(MakeLocalRefTri(a, b, c, pa, pb, pc));
    };
    auto at = [&](int i, int j) { return uint32_t(j * (nx + 1) + i); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            add(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            add(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return d;
}

double MaxError(const Disc& d, const std::vector<double>& u, const std::vector<double>& v) {
    double e = 0.0;
    for (uint32_t i = 0; i < d.n(); ++i)
        e = std::max(e, std::hypot(u[i] - d.x[i], v[i] - d.y[i]));
    return e;
}

}  // namespace

TEST(LocalRefTri, FrameGradientsAndClamps) {
    const double p0[3] = {0, 0, 0}, p1[3] = {2, 0, 0}, p2[3] = {0, 1, 0};
    const LocalRefTri t = MakeLocalRefTri(0, 1, 2, p0, p1, p2);
    EXPECT_DOUBLE_EQ(t.x1, 2.0);
    EXPECT_DOUBLE_EQ(t.x2, 0.0);
    EXPECT_DOUBLE_EQ(t.y2, 1.0);
    EXPECT_DOUBLE_EQ(t.area, 1.0);
    // Gradient of f = x is (1, 0): f = (0, 2, 0).
    double gx[3], gy[3];
    t.Gradients(gx, gy);
    EXPECT_DOUBLE_EQ(gx[1] * 2.0, 1.0);
    EXPECT_DOUBLE_EQ(gy[1] * 2.0, 0.0);
    EXPECT_DOUBLE_EQ(t.cot[0], 0.05);  // right angle: cot 0, clamped up
    EXPECT_DOUBLE_EQ(t.cot[1], 2.0);
    EXPECT_DOUBLE_EQ(t.cot[2], 0.5);
    // Collapsed triangle: the clamps keep every field finite.
    const LocalRefTri z = MakeLocalRefTri(0, 1, 2, p0, p0, p0);
    EXPECT_DOUBLE_EQ(z.x1, 1e-9);
    z.Gradients(gx, gy);
    EXPECT_TRUE(std::isfinite(gx[0]) && std::isfinite(gy[2]));
    EXPECT_GE(z.cot[0], 0.05);
    EXPECT_LE(z.cot[0], 15.0);
}

TEST(SolveLSCM, PlanarDiscReproducedExactlyFromTwoPins) {
    const Disc d = MakeDisc(12, 24);
    const uint32_t pinA = 1, pinB = d.n() - 7;
    std::vector<double> u(d.n(), 0.0), v(d.n(), 0.0);
    u[pinA] = d.x[pinA]; v[pinA] = d.y[pinA];
    u[pinB] = d.x[pinB]; v[pinB] = d.y[pinB];
    ASSERT_TRUE(SolveLSCM(d.n(), d.tris, pinA, pinB, u, v, nullptr, false, false));
    // Exact up to the 1e-12 diagonal regulariser.
    EXPECT_LT(MaxError(d, u, v), 1e-8);
    EXPECT_EQ(u[pinA], d.x[pinA]);
    EXPECT_EQ(v[pinB], d.y[pinB]);
}

TEST(SolveLSCM, RejectsDegenerateInput) {
    const Disc d = MakeDisc(2, 6);
    std::vector<double> u(d.n(), 0.5), v(d.n(), 0.25);
    const std::vector<double> u0 = u;
    EXPECT_FALSE(SolveLSCM(d.n(), d.tris, 3, 3, u, v, nullptr, false, false));
    EXPECT_FALSE(SolveLSCM(2, d.tris, 0, 1, u, v, nullptr, false, false));
    EXPECT_FALSE(SolveLSCM(d.n(), {}, 0, 1, u, v, nullptr, false, false));
    EXPECT_EQ(u, u0);
}

TEST(SolveLSCM, LargeSystemsUseTheGpuOrTheExactSolve) {
    // 25,551 wedges: above the size where a GPU is tried first (a strip,
    // whose exact solve is quick).
    const Disc d = MakeStrip(500, 50);
    ASSERT_GT(d.n(), 25002u);
    const uint32_t pinA = 1, pinB = d.n() - 50;
    auto start = [&](std::vector<double>& u, std::vector<double>& v) {
        u = d.x;
        v = d.y;
        for (uint32_t i = 0; i < d.n(); ++i) { u[i] *= 1.02; v[i] *= 0.98; }
        u[pinA] = d.x[pinA]; v[pinA] = d.y[pinA];
        u[pinB] = d.x[pinB]; v[pinB] = d.y[pinB];
    };
    std::vector<double> u, v;
    // No backend: the exact solve on the CPU; gpuOnlyWhenLarge refuses.
    start(u, v);
    const std::vector<double> u0 = u;
    EXPECT_FALSE(SolveLSCM(d.n(), d.tris, pinA, pinB, u, v, nullptr, true, true));
    EXPECT_EQ(u, u0);
    ASSERT_TRUE(SolveLSCM(d.n(), d.tris, pinA, pinB, u, v, nullptr, false, true));
    // The regulariser pulls the soft bending of a strip ten times as long
    // as wide by a few thousandths.
    EXPECT_LT(MaxError(d, u, v), 0.01);

    plyra::testing::CpuTestComputeBackend backend;
    plyra::testing::ScopedComputeBackend scope(&backend);
    // With the GPU switched off no private session is created.
    start(u, v);
    ASSERT_TRUE(SolveLSCM(d.n(), d.tris, pinA, pinB, u, v, nullptr, false, false));
    EXPECT_EQ(backend.counters.sessionsCreated, 0);
    // Allowed: a private session solves it exactly (to float rest data).
    start(u, v);
    ASSERT_TRUE(SolveLSCM(d.n(), d.tris, pinA, pinB, u, v, nullptr, true, true));
    EXPECT_EQ(backend.counters.sessionsCreated, 1);
    EXPECT_EQ(backend.counters.lscmSolves, 1);
    EXPECT_DOUBLE_EQ(backend.counters.lastLscmTolerance, 1e-6);
    EXPECT_EQ(backend.counters.lastLscmIterations, 200);
    EXPECT_EQ(backend.counters.lastLscmPins[pinA], 3);
    EXPECT_EQ(backend.counters.lastLscmPins[pinB], 3);
    EXPECT_EQ(backend.counters.lastLscmPins[pinA + 1], 0);
    EXPECT_LT(MaxError(d, u, v), 1e-4);
    // A NaN in the read-back discards the GPU result; gpuOnlyWhenLarge then fails.
    backend.faults.nanReadbackIndex = 5;
    start(u, v);
    EXPECT_FALSE(SolveLSCM(d.n(), d.tris, pinA, pinB, u, v, nullptr, true, true));
    EXPECT_EQ(u, u0);
    // ... and without it the CPU takes over.
    ASSERT_TRUE(SolveLSCM(d.n(), d.tris, pinA, pinB, u, v, nullptr, false, true));
    EXPECT_TRUE(std::isfinite(u[5]));
}

// With the OpenGL session the large system is solved on the GPU from the
// caller's start, within the unwrap's tolerance.
TEST(SolveLSCM, LargeSystemsOnTheOpenGLSessionMeetTheUnwrapTolerance) {
    if (!vesk_uv::compute::gl::GLComputeContext::Instance().initialized)
        GTEST_SKIP() << "no OpenGL compute context";
    const Disc d = MakeDisc(60, 137);
    const uint32_t pinA = 1, pinB = d.n() - 50;
    std::vector<double> u = d.x, v = d.y;
    for (uint32_t i = 0; i < d.n(); ++i) { u[i] *= 1.02; v[i] *= 0.98; }
    u[pinA] = d.x[pinA]; v[pinA] = d.y[pinA];
    u[pinB] = d.x[pinB]; v[pinB] = d.y[pinB];
    auto backend = vesk_uv::compute::CreateOpenGLComputeBackend();
    ASSERT_TRUE(backend->IsAvailable());
    plyra::testing::ScopedComputeBackend scope(backend.get());
    ASSERT_TRUE(SolveLSCM(d.n(), d.tris, pinA, pinB, u, v, nullptr, true, true));
    EXPECT_LT(MaxError(d, u, v), 0.02);
    EXPECT_EQ(u[pinA], d.x[pinA]);
    EXPECT_EQ(v[pinB], d.y[pinB]);
}

// The ARAP-conformal iteration runs its loops in parallel above a few thousand
// wedges; the layout must be the same bits on every run and for every team.
TEST(SolveHighPolyARAPConformal, SameBitsOnEveryRunAndTeamSize) {
    const Disc flat = MakeDisc(50, 120);
    ASSERT_GT(flat.n(), 5000u);
    std::vector<LocalRefTri> dome;
    for (const LocalRefTri& t : flat.tris) {
        auto lift = [&](uint32_t i, double* p) {
            p[0] = flat.x[i];
            p[1] = flat.y[i];
            p[2] = 0.6 * (flat.x[i] * flat.x[i] + flat.y[i] * flat.y[i]);
        };
        double a[3], b[3], c[3];
        lift(t.i0, a);
        lift(t.i1, b);
        lift(t.i2, c);
        dome.push_back(MakeLocalRefTri(t.i0, t.i1, t.i2, a, b, c));
    }
    auto solve = [&](int threads) {
        std::vector<double> u = flat.x, v = flat.y;
        for (double& y : v) y *= 0.9;
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        SolveHighPolyARAPConformal(flat.n(), dome, 0, u, v);
        omp_set_num_threads(before);
        u.insert(u.end(), v.begin(), v.end());
        return u;
    };
    const std::vector<double> one = solve(1), eight = solve(8), again = solve(8);
    ASSERT_EQ(one.size(), eight.size());
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(eight.data(), again.data(), eight.size() * sizeof(double)), 0);
}

// The solver's hierarchy build (most of a second on a 514k-wedge island)
// moves the bar and ends on the job's cancel: raised at its first report, the
// layout is left as it came, with nothing reported after the build's part.
// Raised nowhere, the reports change no bit.
TEST(SolveHighPolyARAPConformal, TheHierarchyBuildMovesTheBarAndStopsOnTheJobsCancel) {
    const Disc flat = MakeDisc(50, 120);
    std::vector<LocalRefTri> dome;
    for (const LocalRefTri& t : flat.tris) {
        auto lift = [&](uint32_t i, double* p) {
            p[0] = flat.x[i];
            p[1] = flat.y[i];
            p[2] = 0.6 * (flat.x[i] * flat.x[i] + flat.y[i] * flat.y[i]);
        };
        double a[3], b[3], c[3];
        lift(t.i0, a);
        lift(t.i1, b);
        lift(t.i2, c);
        dome.push_back(MakeLocalRefTri(t.i0, t.i1, t.i2, a, b, c));
    }
    struct Heard {
        std::vector<double> values;
        bool cancelAtFirst = false;
        std::atomic<bool> flag{false};
    };
    const std::vector<double> startU = flat.x;
    std::vector<double> startV = flat.y;
    for (double& y : startV) y *= 0.9;
    auto solve = [&](Heard* heard, std::vector<double>& u, std::vector<double>& v) {
        u = startU;
        v = startV;
        if (heard == nullptr) {
            SolveHighPolyARAPConformal(flat.n(), dome, 0, u, v);
            return;
        }
        vesk_uv::compute::WorkSpan w;
        w.sink = [](void* context, double value) {
            auto& h = *static_cast<Heard*>(context);
            h.values.push_back(value);
            if (h.cancelAtFirst && value > 0.0) h.flag.store(true);
        };
        w.context = heard;
        w.span = 1.0;
        const vesk_uv::compute::ScopedComputeCancel scope(&heard->flag);
        const vesk_uv::compute::ScopedWorkSpan span(w);
        SolveHighPolyARAPConformal(flat.n(), dome, 0, u, v);
    };
    std::vector<double> plainU, plainV, u, v;
    solve(nullptr, plainU, plainV);
    Heard heard;
    solve(&heard, u, v);
    EXPECT_EQ(u, plainU);
    EXPECT_EQ(v, plainV);
    int inBuild = 0;
    for (double x : heard.values) inBuild += x > 0.0 && x < 1.0 / 20.0 ? 1 : 0;
    EXPECT_GE(inBuild, 5);

    Heard stopped;
    stopped.cancelAtFirst = true;
    solve(&stopped, u, v);
    ASSERT_TRUE(stopped.flag.load());
    EXPECT_EQ(u, startU) << "no iteration after a cancel inside the build";
    EXPECT_EQ(v, startV);
    ASSERT_FALSE(stopped.values.empty());
    EXPECT_LT(stopped.values.back(), 1.0 / 20.0);
}
