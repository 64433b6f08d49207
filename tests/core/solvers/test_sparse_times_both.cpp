// A sparse matrix times two columns in one pass gives, to the bit, what the
// product column by column gives: on an uneven weighted grid, on a matrix
// whose columns are not compressed, and on columns with zeros of both signs.
#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <cstring>
#include <random>
#include <vector>

#include "core/solvers/sparse_times_both.h"
#include "tests/support/grid_laplacian.h"

namespace {

bool SameBits(const Eigen::MatrixX2d& a, const Eigen::MatrixX2d& b) {
    return a.rows() == b.rows() && std::memcmp(a.data(), b.data(), size_t(a.size()) * sizeof(double)) == 0;
}

Eigen::MatrixX2d Columns(Eigen::Index n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Eigen::MatrixX2d p(n, 2);
    for (Eigen::Index i = 0; i < n; ++i) {
        p(i, 0) = i % 5 == 0 ? -0.0 : u(rng);
        p(i, 1) = i % 7 == 0 ? 0.0 : 1e-3 * u(rng);
    }
    return p;
}

}  // namespace

TEST(SparseTimesBoth, GivesTheProductOfEachColumnToTheBit) {
    const Eigen::SparseMatrix<double> a = plyra::test::GridLaplacian(37, 3u, true);
    std::vector<double> pairs;
    Eigen::MatrixX2d q;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const Eigen::MatrixX2d p = Columns(a.cols(), seed);
        vesk_uv::TimesBoth(a, p, q, pairs);
        const Eigen::MatrixX2d expected = a * p;
        EXPECT_TRUE(SameBits(q, expected));
    }
}

TEST(SparseTimesBoth, ReadsOnlyTheEntriesOfColumnsNotCompressed) {
    Eigen::SparseMatrix<double> a = plyra::test::GridLaplacian(12, 8u, true);
    a.uncompress();
    // Room after some columns' entries, holding values that are not entries.
    a.reserve(Eigen::VectorXi::Constant(a.cols(), 3));
    for (int j = 0; j < a.outerSize(); ++j) {
        const int end = a.outerIndexPtr()[j] + a.innerNonZeroPtr()[j];
        if (end < a.outerIndexPtr()[j + 1]) {
            a.innerIndexPtr()[end] = 0;
            a.valuePtr()[end] = 1e30;
        }
    }
    const Eigen::MatrixX2d p = Columns(a.cols(), 9u);
    std::vector<double> pairs;
    Eigen::MatrixX2d q;
    vesk_uv::TimesBoth(a, p, q, pairs);
    const Eigen::MatrixX2d expected = a * p;
    EXPECT_TRUE(SameBits(q, expected));
}
