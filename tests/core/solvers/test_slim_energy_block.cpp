// The per-island energy's block sum: four triangles at a time gives the bits
// of one at a time, on ordinary, folded, degenerate and non-finite triangles
// and on every block length.

#include "core/solvers/slim/slim_energy_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/core/solvers/slim_strip_fixture.h"

namespace {

using Vec2 = Eigen::Vector2d;
using Soa = SlimOptimizer::TriangleSoA;
using slim_strip_fixture::AddStripCorners;
using slim_strip_fixture::Bits;

// A strip of triangles over the given positions, each with a rest inverse
// and area drawn near the identity and one.
Soa Strip(size_t vertices, size_t triangles, uint64_t seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    Soa T;
    for (size_t t = 0; t < triangles; ++t) {
        AddStripCorners(T, vertices, t);
        T.restInv00.push_back(1.0 + u(g));
        T.restInv01.push_back(u(g));
        T.restInv10.push_back(u(g));
        T.restInv11.push_back(1.0 + u(g));
        T.restArea.push_back(1.0 + u(g));
    }
    return T;
}

struct Sums {
    double e = 0.0, f = 0.0;
};

Sums Wide(const Soa& T, const std::vector<Vec2>& x, int64_t b, int64_t e, double floorA, double threshold) {
    Sums s;
    slim_detail::AddEnergyBlock(T, x, b, e, floorA, threshold, s.e, s.f);
    return s;
}

Sums Plain(const Soa& T, const std::vector<Vec2>& x, int64_t b, int64_t e, double floorA, double threshold) {
    Sums s;
    slim_detail::AddEnergyBlockOneByOne(T, x, b, e, floorA, threshold, s.e, s.f);
    return s;
}

void ExpectSameBits(const Soa& T, const std::vector<Vec2>& x, double floorA, double threshold) {
    const int64_t F = int64_t(T.vert0.size());
    for (int64_t b : {int64_t(0), int64_t(1), int64_t(3)})
        for (int64_t e : {F, F - 1, F - 2, F - 5, b + 1, b + 4, b + 7}) {
            if (e < b || e > F) continue;
            const Sums w = Wide(T, x, b, e, floorA, threshold), p = Plain(T, x, b, e, floorA, threshold);
            EXPECT_EQ(Bits(w.e), Bits(p.e)) << "block " << b << ".." << e << ": " << w.e << " vs " << p.e;
            EXPECT_EQ(Bits(w.f), Bits(p.f)) << "block " << b << ".." << e;
        }
}

}  // namespace

TEST(SlimEnergyBlock, OrdinaryLayoutsTermByTerm) {
    // A rigid layout of a rest shape gives 4 per unit of area; its folded
    // mirror counts every triangle. Checked on one triangle against the
    // formula, then both ways agree over long strips.
    Soa one;
    one.vert0 = {0};
    one.vert1 = {1};
    one.vert2 = {2};
    one.restInv00 = {1.0};
    one.restInv01 = {0.0};
    one.restInv10 = {0.0};
    one.restInv11 = {1.0};
    one.restArea = {0.5};
    const std::vector<Vec2> rigid = {{0, 0}, {1, 0}, {0, 1}}, stretched = {{0, 0}, {2, 0}, {0, 1}},
                            folded = {{0, 0}, {0, 1}, {1, 0}};
    EXPECT_DOUBLE_EQ(Plain(one, rigid, 0, 1, 0.0, 0.0).e, 2.0);
    EXPECT_DOUBLE_EQ(Plain(one, stretched, 0, 1, 0.0, 0.0).e, 0.5 * (4.0 + 1.0 + 0.25 + 1.0));
    EXPECT_EQ(Plain(one, folded, 0, 1, 0.0, 0.0).f, 1.0);
    EXPECT_EQ(Plain(one, rigid, 0, 1, 0.0, 0.0).f, 0.0);

    for (uint64_t seed : {1u, 2u, 3u}) {
        const Soa T = Strip(700, 1301, seed);
        std::mt19937_64 g(seed + 10);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<Vec2> x(700);
        for (size_t i = 0; i < x.size(); ++i) x[i] = Vec2(0.5 * double(i) + 0.2 * u(g), double(i % 2) + 0.2 * u(g));
        ExpectSameBits(T, x, 0.0, 0.0);
        // Random positions: many folded triangles, tiny and large singular values.
        for (Vec2& p : x) p = Vec2(u(g), u(g));
        ExpectSameBits(T, x, 0.0, 0.0);
        ExpectSameBits(T, x, 0.9, -1e-3);
    }
}

TEST(SlimEnergyBlock, DegenerateAndNonFiniteTriangles) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double huge = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::denorm_min();
    Soa T = Strip(64, 120, 7);
    std::vector<Vec2> x(64);
    for (size_t i = 0; i < x.size(); ++i) x[i] = Vec2(double(i), double(i % 3));
    // Collapsed, coincident, huge, tiny and non-finite positions; rest areas
    // that count nothing (NaN, infinite, zero, below the floor).
    x[5] = x[6];
    x[7] = x[8] = x[9];
    x[12] = Vec2(huge, 0.0);
    x[13] = Vec2(-huge, huge);
    x[20] = Vec2(tiny, tiny);
    x[21] = Vec2(0.0, tiny);
    x[30] = Vec2(nan, 0.0);
    x[33] = Vec2(inf, 1.0);
    x[40] = Vec2(1e-300, -1e-300);
    x[41] = Vec2(1e300, 1e-300);
    T.restArea[3] = nan;
    T.restArea[17] = inf;
    T.restArea[25] = 0.0;
    T.restArea[50] = 1e-20;
    T.restInv00[60] = nan;
    T.restInv11[61] = inf;
    T.restInv01[62] = 1e200;
    ExpectSameBits(T, x, 0.0, 0.0);
    ExpectSameBits(T, x, 1e-12, 1e-10);
    const Sums s = Wide(T, x, 0, int64_t(T.vert0.size()), 0.0, 0.0);
    EXPECT_EQ(s.e, inf);
    EXPECT_GT(s.f, 0.0);
    // Each triangle alone, every odd case in every lane position.
    for (int64_t t = 0; t + 4 <= int64_t(T.vert0.size()); ++t) {
        const Sums w = Wide(T, x, t, t + 4, 0.0, 0.0), p = Plain(T, x, t, t + 4, 0.0, 0.0);
        EXPECT_EQ(Bits(w.e), Bits(p.e)) << "triangles " << t << "..." << t + 3;
        EXPECT_EQ(Bits(w.f), Bits(p.f));
    }
}
