// The flip-free step's least root over a run of triangles: four at a time
// gives the bits of one at a time, on ordinary steps and on every branch of
// the root (linear, quadratic either sign, no root, degenerate and
// non-finite triangles), at every run length and lane position.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/solvers/slim/slim_internal.h"
#include "tests/core/solvers/slim_strip_fixture.h"

namespace {

using Vec2 = Eigen::Vector2d;
using Soa = SlimOptimizer::TriangleSoA;
using slim_strip_fixture::AddStripCorners;
using slim_strip_fixture::Bits;

Soa Strip(size_t vertices, size_t triangles) {
    Soa T;
    for (size_t t = 0; t < triangles; ++t) {
        AddStripCorners(T, vertices, t);
    }
    return T;
}

double OneByOne(const Soa& T, const std::vector<Vec2>& x, const std::vector<Vec2>& d, int64_t b, int64_t e) {
    double least = std::numeric_limits<double>::infinity();
    for (int64_t t = b; t < e; ++t) least = std::min(least, slim_detail::TriangleStepRoot(T, size_t(t), x, d));
    return least;
}

void ExpectSameBits(const Soa& T, const std::vector<Vec2>& x, const std::vector<Vec2>& d) {
    const int64_t F = int64_t(T.vert0.size());
    for (int64_t b : {int64_t(0), int64_t(1), int64_t(3)})
        for (int64_t e : {F, F - 1, F - 2, F - 5, b, b + 1, b + 4, b + 7}) {
            if (e < b || e > F) continue;
            EXPECT_EQ(Bits(slim_detail::LeastStepRoot(T, x, d, b, e)), Bits(OneByOne(T, x, d, b, e)))
                << "run " << b << ".." << e;
        }
    // Each triangle's own root, in every lane of a run of four whose other
    // lanes hold a triangle that does not move (no root): a least root
    // alone would hide a wrong root that is not the least.
    std::vector<Vec2> xs = x, ds = d;
    const uint32_t s0 = uint32_t(xs.size());
    xs.insert(xs.end(), {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)});
    ds.insert(ds.end(), 3, Vec2::Zero());
    for (int64_t t = 0; t < F; ++t)
        for (int k = 0; k < 4; ++k) {
            Soa Q;
            for (int l = 0; l < 4; ++l) {
                Q.vert0.push_back(l == k ? T.vert0[size_t(t)] : s0);
                Q.vert1.push_back(l == k ? T.vert1[size_t(t)] : s0 + 1);
                Q.vert2.push_back(l == k ? T.vert2[size_t(t)] : s0 + 2);
            }
            EXPECT_EQ(Bits(slim_detail::LeastStepRoot(Q, xs, ds, 0, 4)),
                      Bits(slim_detail::TriangleStepRoot(T, size_t(t), x, d)))
                << "triangle " << t << " in lane " << k;
        }
}

}  // namespace

TEST(SlimStepRoot, OrdinaryAndRandomSteps) {
    // A triangle pushed over its own base: the linear root is exact.
    Soa one = Strip(3, 1);
    const std::vector<Vec2> x = {{0, 0}, {1, 0}, {0, 1}};
    const std::vector<Vec2> down = {{0, 0}, {0, 0}, {0, -2}};
    EXPECT_DOUBLE_EQ(slim_detail::LeastStepRoot(one, x, down, 0, 1), 0.5);
    const std::vector<Vec2> up = {{0, 0}, {0, 0}, {0, 2}};
    EXPECT_EQ(slim_detail::LeastStepRoot(one, x, up, 0, 1), std::numeric_limits<double>::infinity());

    for (uint64_t seed : {1u, 2u, 3u}) {
        std::mt19937_64 g(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const Soa T = Strip(500, 997);
        std::vector<Vec2> px(500), pd(500);
        // A strip laid out turning left, then moved by small, large and
        // random steps: roots of both signs of the quadratic, none, linear.
        for (size_t i = 0; i < px.size(); ++i) px[i] = Vec2(0.5 * double(i) + 0.1 * u(g), double(i % 2) + 0.1 * u(g));
        for (double scale : {1e-9, 0.05, 1.0, 30.0}) {
            for (Vec2& v : pd) v = scale * Vec2(u(g), u(g));
            ExpectSameBits(T, px, pd);
        }
        for (Vec2& p : px) p = Vec2(u(g), u(g));
        for (Vec2& v : pd) v = Vec2(u(g), u(g));
        ExpectSameBits(T, px, pd);
    }
}

TEST(SlimStepRoot, DegenerateAndNonFiniteTriangles) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const Soa T = Strip(64, 120);
    std::vector<Vec2> x(64), d(64);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = Vec2(double(i), double(i % 3));
        d[i] = Vec2(0.3 * double(i % 5) - 0.6, 0.2 * double(i % 7) - 0.5);
    }
    // Still corners (no motion at all), a direction along one edge only
    // (the linear and the c1 = 0 cases), collapsed and non-finite corners.
    for (size_t i = 10; i < 14; ++i) d[i] = Vec2::Zero();
    d[20] = Vec2(1.0, 0.0);
    d[21] = Vec2(1.0, 0.0);
    x[5] = x[6];
    x[30] = Vec2(nan, 0.0);
    x[33] = Vec2(inf, 1.0);
    d[40] = Vec2(nan, 1.0);
    d[41] = Vec2(1e300, -1e300);
    x[50] = Vec2(1e-300, 1e-300);
    ExpectSameBits(T, x, d);
}
