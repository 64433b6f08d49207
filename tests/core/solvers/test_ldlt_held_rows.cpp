// Rows held under large weights on a factor of the matrix without them:
// the answers equal those of the factorised sum, as rows are added pass
// after pass, and a factor that cannot take them says so.
#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/solvers/slim/ldlt_held_rows.h"
#include "tests/support/grid_laplacian.h"

using vesk_uv::LdltHeldRows;

namespace {

using plyra::test::GridLaplacian;

double MaxRelativeGap(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return (a - b).cwiseAbs().maxCoeff() / std::max(1e-300, b.cwiseAbs().maxCoeff());
}

struct Passes {
    const char* name;
    std::vector<std::vector<uint32_t>> rows;  // rows held by each pass
};

}  // namespace

TEST(LdltHeldRows, AnswersEqualTheFactorisedSumPassAfterPass) {
    const int side = 40;
    const int n = side * side;
    const std::vector<Passes> table = {
        {"one row", {{777}}},
        {"a border run in three passes", {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 40, 80}, {120, 160, 200, 240, 10, 11}}},
        {"rows strewn over the grid", {{3, 500, 999, 1200, 1599}, {17, 18, 19, 20, 900, 901, 902}}},
        {"sixty rows at once", {{}}},
    };
    std::vector<std::vector<uint32_t>> wide(1);
    for (uint32_t k = 0; k < 60; ++k) wide[0].push_back((k * 263u + 11u) % uint32_t(n));
    for (const Passes& passes : table) {
        SCOPED_TRACE(passes.name);
        const Eigen::SparseMatrix<double> m0 = GridLaplacian(side, 5);
        LdltHeldRows::Factor factor;
        factor.compute(m0);
        ASSERT_EQ(factor.info(), Eigen::Success);
        LdltHeldRows held;
        held.Reset(factor);
        ASSERT_TRUE(held.Ready());
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        Eigen::SparseMatrix<double> sum = m0;
        const auto& rows = passes.rows[0].empty() ? wide : passes.rows;
        for (const std::vector<uint32_t>& pass : rows) {
            for (uint32_t r : pass) {
                // The guard's weight: a million times the row's diagonal.
                const double w = 1e6 * m0.coeff(r, r);
                held.Hold(r, w);
                sum.coeffRef(r, r) += w;
            }
            Eigen::MatrixXd b(n, 2);
            for (int i = 0; i < n; ++i) b(i, 0) = u(rng), b(i, 1) = u(rng);
            LdltHeldRows::Factor fresh;
            fresh.compute(sum);
            ASSERT_EQ(fresh.info(), Eigen::Success);
            const Eigen::MatrixXd want = fresh.solve(b);
            Eigen::MatrixXd got;
            ASSERT_TRUE(held.Solve(b, got));
            EXPECT_LT(MaxRelativeGap(got, want), 1e-9);
            // The held rows barely move (their weight), and they move as the
            // sum's do: a capacitance without the weights' inverse, or
            // without the paths' overlaps, leaves them far off.
            for (uint32_t r : pass)
                for (int c = 0; c < 2; ++c)
                    EXPECT_NEAR(got(r, c), want(r, c), 1e-4 * std::abs(want(r, c)) + 1e-15);
            // As small a residual as the factorised sum's own, give or take
            // rounding under the weights.
            const double residual = (sum.selfadjointView<Eigen::Lower>() * got - b).cwiseAbs().maxCoeff();
            const double freshResidual = (sum.selfadjointView<Eigen::Lower>() * want - b).cwiseAbs().maxCoeff();
            EXPECT_LT(residual, 10.0 * freshResidual + 1e-10 * b.cwiseAbs().maxCoeff());
        }
        EXPECT_EQ(held.HeldCount(), [&] {
            size_t c = 0;
            for (const auto& p : rows) c += p.size();
            return c;
        }());
    }
}

TEST(LdltHeldRows, NoFactorNoAnswer) {
    LdltHeldRows held;
    Eigen::MatrixXd x;
    EXPECT_FALSE(held.Ready());
    EXPECT_FALSE(held.Solve(Eigen::MatrixXd::Ones(4, 1), x));
    const Eigen::SparseMatrix<double> m0 = GridLaplacian(4, 1);
    LdltHeldRows::Factor factor;
    factor.compute(m0);
    held.Reset(factor);
    ASSERT_TRUE(held.Ready());
    EXPECT_TRUE(held.Solve(Eigen::MatrixXd::Ones(16, 1), x));
    EXPECT_LT(MaxRelativeGap(x, factor.solve(Eigen::MatrixXd::Ones(16, 1))), 1e-15);
    held.Hold(16, 1.0);  // outside the factor: forgets it
    EXPECT_FALSE(held.Ready());
    held.Reset(factor);
    held.Hold(3, 0.0);  // no weight
    EXPECT_FALSE(held.Ready());
    held.Reset(factor);
    Eigen::MatrixXd b = Eigen::MatrixXd::Ones(16, 1);
    b(5, 0) = std::nan("");
    EXPECT_FALSE(held.Solve(b, x));
}
