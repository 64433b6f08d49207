// A matrix summed from triplets straight into its columns is the one
// setFromTriplets makes, to the bit: its pattern, each column's rows in
// order, and every entry summed in the triplets' order (the order shows in
// the last bits of sums of values of many sizes).
#include <gtest/gtest.h>

#include <Eigen/SparseCore>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/solvers/triplets_summed.h"

namespace {

using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Triplets = std::vector<Eigen::Triplet<double, int>>;

struct Case {
    const char* name;
    int rows, cols, count, spread;  // `spread`: distinct places are about rows x cols / spread
    bool cancelling;                // some entries sum to exactly zero
};

Triplets Random(const Case& c, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> row(0, c.rows - 1), col(0, c.cols - 1);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    Triplets t;
    for (int k = 0; k < c.count; ++k) {
        const int r = row(rng) / c.spread * c.spread, q = col(rng) / c.spread * c.spread;
        const double v = std::ldexp(mantissa(rng), exponent(rng));
        t.emplace_back(r, q, v);
        if (c.cancelling && k % 5 == 0) t.emplace_back(r, q, -v);
    }
    return t;
}

void ExpectSame(const Matrix& a, const Matrix& b) {
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.cols(), b.cols());
    ASSERT_TRUE(a.isCompressed());
    ASSERT_TRUE(b.isCompressed());
    ASSERT_EQ(a.nonZeros(), b.nonZeros());
    for (Eigen::Index c = 0; c <= a.cols(); ++c) ASSERT_EQ(a.outerIndexPtr()[c], b.outerIndexPtr()[c]);
    for (Eigen::Index k = 0; k < a.nonZeros(); ++k) {
        ASSERT_EQ(a.innerIndexPtr()[k], b.innerIndexPtr()[k]);
        ASSERT_EQ(std::memcmp(a.valuePtr() + k, b.valuePtr() + k, sizeof(double)), 0) << "entry " << k;
    }
}

TEST(TripletsSummed, MatchesSetFromTripletsToTheBit) {
    const Case cases[] = {
        {"none", 5, 7, 0, 1, false},
        {"one place, many triplets", 1, 1, 200, 1, false},
        {"square, few repeats", 300, 300, 2000, 1, false},
        {"square, many repeats", 300, 300, 20000, 10, false},
        {"wide", 20, 900, 5000, 3, false},
        {"tall", 900, 20, 5000, 3, false},
        {"sums to zero kept", 50, 50, 3000, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t seed : {1u, 2u, 3u}) {
            const Triplets t = Random(c, seed);
            Matrix plain(c.rows, c.cols);
            plain.setFromTriplets(t.begin(), t.end());
            plain.makeCompressed();
            Matrix summed;
            ASSERT_TRUE(vesk_uv::SumTriplets(c.rows, c.cols, t, summed));
            ExpectSame(summed, plain);
        }
    }
}

TEST(TripletsSummed, RefusesATripletOutsideTheMatrix) {
    Matrix m(2, 2);
    m.insert(0, 0) = 4.0;
    m.makeCompressed();
    for (const Eigen::Triplet<double, int>& bad : {Eigen::Triplet<double, int>(3, 0, 1.0), Eigen::Triplet<double, int>(0, -1, 1.0)}) {
        const Triplets t = {{0, 0, 1.0}, bad};
        EXPECT_FALSE(vesk_uv::SumTriplets(3, 3, t, m));
        EXPECT_EQ(m.rows(), 2);
        EXPECT_EQ(m.coeff(0, 0), 4.0);
    }
}

}  // namespace
