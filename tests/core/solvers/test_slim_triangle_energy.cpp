// The energy takes two triangles' terms side by side; each must have the
// bits it has alone, for plain Jacobians and for the ones at the edges (a
// part of length zero, parts not finite, lengths near the ends of the
// doubles), whatever the other triangle of the pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "core/solvers/slim/slim_triangle_energy.h"

namespace {

// One triangle at a time, as the relax has always measured them.
double OneAtATime(double w, double j00, double j01, double j10, double j11) {
    const double P = slim_detail::Hypotenuse(0.5 * (j00 + j11), 0.5 * (j10 - j01));
    const double Q = slim_detail::Hypotenuse(0.5 * (j00 - j11), 0.5 * (j01 + j10));
    const double s1 = std::clamp(P + Q, 1e-8, 1e8), s2 = std::clamp(std::abs(P - Q), 1e-8, 1e8);
    const double term = w * (s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2));
    return std::isfinite(term) ? term : std::numeric_limits<double>::infinity();
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Jacobian {
    double w, j00, j01, j10, j11;
};

// Both terms of the pair against each one alone.
bool PairMatches(const Jacobian& a, const Jacobian& b) {
    const Eigen::Array2d terms = slim_detail::TriangleEnergyTerms(
        Eigen::Array2d(a.w, b.w), Eigen::Array2d(a.j00, b.j00), Eigen::Array2d(a.j01, b.j01),
        Eigen::Array2d(a.j10, b.j10), Eigen::Array2d(a.j11, b.j11));
    return SameBits(terms(0), OneAtATime(a.w, a.j00, a.j01, a.j10, a.j11)) &&
           SameBits(terms(1), OneAtATime(b.w, b.j00, b.j01, b.j10, b.j11)) &&
           SameBits(slim_detail::TriangleEnergyTerm(a.w, a.j00, a.j01, a.j10, a.j11), terms(0));
}

}  // namespace

TEST(SlimTriangleEnergy, TwoTrianglesAtOnceGiveTheBitsOfOneAtATime) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double j00, j01, j10, j11;
    };
    const Case table[] = {
        {"isometry", 1.0, 0.0, 0.0, 1.0},
        {"rotation", 0.6, -0.8, 0.8, 0.6},
        {"reflection (no conformal part)", 1.0, 0.0, 0.0, -1.0},
        {"similarity (no anticonformal part)", 2.0, -1.0, 1.0, 2.0},
        {"shear", 1.0, 3.0, 0.0, 1.0},
        {"collapsed", 0.0, 0.0, 0.0, 0.0},
        {"negative zeros", -0.0, 0.0, -0.0, 0.0},
        {"huge", 1e300, -3e299, 2e300, 1e300},
        {"tiny", 1e-300, 4.9e-324, -2e-310, 1e-300},
        {"one part infinite", kInf, 0.0, 0.0, 1.0},
        {"a part not a number", 1.0, nan, 0.5, 1.0},
    };
    const Jacobian plain = {0.5, 1.2, -0.3, 0.4, 0.9};
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        for (double w : {1.0, 0.25, 1e-12}) {
            const Jacobian j = {w, c.j00, c.j01, c.j10, c.j11};
            EXPECT_TRUE(PairMatches(j, j));
            EXPECT_TRUE(PairMatches(j, plain));
            EXPECT_TRUE(PairMatches(plain, j));
        }
    }
    // Jacobians of every scale, with parts of equal size now and then.
    std::mt19937_64 rng(17);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-60, 60);
    auto random = [&](int k) {
        double j[4];
        for (double& v : j) v = std::ldexp(normal(rng), exponent(rng));
        if (k % 7 == 0) j[3] = j[0];
        if (k % 11 == 0) j[2] = -j[1];
        const double w = std::ldexp(std::abs(normal(rng)) + 0.01, exponent(rng) / 4);
        return Jacobian{w, j[0], j[1], j[2], j[3]};
    };
    int mismatches = 0;
    for (int k = 0; k < 100000; ++k) {
        const Jacobian a = random(k), b = random(k + 1);
        if (!PairMatches(a, b)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}
