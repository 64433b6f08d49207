// The stored layout's count of turned triangles: four at a time counts what
// one at a time does, on folded, collapsed and non-finite triangles, with
// other cuts past the island's own triangles counted only where they weigh,
// at every run length and start.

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

int64_t OneByOne(const Soa& T, const std::vector<Vec2>& s, int64_t own, int64_t b, int64_t e) {
    int64_t n = 0;
    for (int64_t t = b; t < e; ++t) {
        if (t >= own && !(T.restArea[size_t(t)] > 0.0)) continue;
        const Vec2 &x0 = s[T.vert0[size_t(t)]], &x1 = s[T.vert1[size_t(t)]], &x2 = s[T.vert2[size_t(t)]];
        const Vec2 p = x1 - x0, q = x2 - x0;
        n += !(p.x() * q.y() - p.y() * q.x() > 0.0) ? 1 : 0;
    }
    return n;
}

}  // namespace

TEST(SlimStoredFlips, CountsAsOneAtATime) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Soa T;
    const size_t V = 300, F = 611;
    for (size_t t = 0; t < F; ++t) {
        slim_strip_fixture::AddStripCorners(T, V, t);
        // Other cuts (past the own triangles) weigh or not.
        T.restArea.push_back(t % 3 == 0 ? 0.0 : (t % 3 == 1 ? 1.0 : -1.0));
    }
    std::vector<Vec2> s(V);
    for (Vec2& p : s) p = Vec2(u(g), u(g));
    s[7] = s[8];
    s[20] = Vec2(nan, 0.0);
    s[33] = Vec2(inf, 1.0);
    const int64_t n = int64_t(F);
    size_t some = 0;
    for (int64_t own : {n, n - 101, int64_t(0), int64_t(5)})
        for (int64_t b : {int64_t(0), int64_t(1), int64_t(3), int64_t(6)})
            for (int64_t e : {n, n - 1, n - 3, b, b + 1, b + 4, b + 9}) {
                if (e < b || e > n) continue;
                const int64_t want = OneByOne(T, s, own, b, e);
                some += size_t(want);
                EXPECT_EQ(slim_detail::StoredTurnedTriangles(T, s, own, b, e), want)
                    << "own " << own << " run " << b << ".." << e;
            }
    EXPECT_GT(some, 0u);
    // Each triangle alone in each lane of a run of four right ones.
    std::vector<Vec2> r = s;
    const uint32_t r0 = uint32_t(r.size());
    r.insert(r.end(), {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)});
    for (size_t t = 0; t < F; ++t)
        for (int k = 0; k < 4; ++k) {
            Soa Q;
            for (int l = 0; l < 4; ++l) {
                Q.vert0.push_back(l == k ? T.vert0[t] : r0);
                Q.vert1.push_back(l == k ? T.vert1[t] : r0 + 1);
                Q.vert2.push_back(l == k ? T.vert2[t] : r0 + 2);
                Q.restArea.push_back(1.0);
            }
            Soa one;
            one.vert0 = {T.vert0[t]};
            one.vert1 = {T.vert1[t]};
            one.vert2 = {T.vert2[t]};
            one.restArea = {1.0};
            EXPECT_EQ(slim_detail::StoredTurnedTriangles(Q, r, 4, 0, 4), OneByOne(one, r, 1, 0, 1))
                << "triangle " << t << " in lane " << k;
        }
}
