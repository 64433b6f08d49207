// The factor of a matrix whose pattern stays fixed answers to the bit as the
// plain factor does, refactor after refactor with new values, one column or
// two, and it takes the plain way when handed another pattern or a matrix
// that cannot be factorised.
#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/solvers/slim/slim_fixed_pattern_ldlt.h"
#include "tests/support/grid_laplacian.h"

using slim_detail::FixedPatternLdlt;
using Plain = FixedPatternLdlt::Base;

namespace {

using plyra::test::GridLaplacian;

bool SameBits(const double* a, const double* b, Eigen::Index n) {
    // An empty factor has no storage: its pointers may be null.
    return n == 0 || std::memcmp(a, b, static_cast<size_t>(n) * sizeof(double)) == 0;
}

Eigen::MatrixX2d RightHandSides(Eigen::Index n, uint32_t seed, bool zeroSecond) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Eigen::MatrixX2d b(n, 2);
    for (Eigen::Index i = 0; i < n; ++i) {
        b(i, 0) = u(rng);
        b(i, 1) = zeroSecond ? 0.0 : u(rng);
    }
    // Sparse right-hand sides skip whole columns of the factor.
    for (Eigen::Index i = 0; i < n; i += 3) b(i, 0) = 0.0;
    return b;
}

void ExpectSameAnswers(const FixedPatternLdlt& fixed, const Plain& plain, const Eigen::MatrixX2d& b) {
    ASSERT_EQ(fixed.info(), plain.info());
    ASSERT_EQ(fixed.info(), Eigen::Success);
    EXPECT_TRUE(SameBits(fixed.vectorD().data(), plain.vectorD().data(), plain.vectorD().size()));
    // The factor itself, entry by entry: a solve can hide a wrong bit.
    const auto& fixedL = fixed.matrixL().nestedExpression();
    const auto& plainL = plain.matrixL().nestedExpression();
    ASSERT_EQ(fixedL.nonZeros(), plainL.nonZeros());
    EXPECT_TRUE(std::equal(plainL.innerIndexPtr(), plainL.innerIndexPtr() + plainL.nonZeros(), fixedL.innerIndexPtr()));
    EXPECT_TRUE(SameBits(fixedL.valuePtr(), plainL.valuePtr(), plainL.nonZeros()));
    Eigen::MatrixX2d both;
    fixed.Solve(b, both);
    const Eigen::MatrixX2d expected = plain.solve(b);
    EXPECT_TRUE(SameBits(both.data(), expected.data(), expected.size()));
    const Eigen::VectorXd first = b.col(0);
    const Eigen::VectorXd one = fixed.solve(first);
    const Eigen::VectorXd expectedOne = plain.solve(first);
    EXPECT_TRUE(SameBits(one.data(), expectedOne.data(), expectedOne.size()));
    // Two vectors at once, each as alone.
    const Eigen::VectorXd second = b.col(1);
    Eigen::VectorXd xu, xv;
    fixed.Solve(first, second, xu, xv);
    const Eigen::VectorXd expectedTwo = plain.solve(second);
    EXPECT_TRUE(SameBits(xu.data(), expectedOne.data(), expectedOne.size()));
    EXPECT_TRUE(SameBits(xv.data(), expectedTwo.data(), expectedTwo.size()));
    // Any number of columns: two at a time and the last alone.
    Eigen::MatrixXd three(b.rows(), 3);
    three << b, b.col(0).reverse();
    Eigen::MatrixXd all;
    fixed.Solve(three, all);
    const Eigen::MatrixXd expectedAll = plain.solve(three);
    EXPECT_TRUE(SameBits(all.data(), expectedAll.data(), expectedAll.size()));
}

// Both factors of the same matrix, analysed and factorised alike.
void FactorBoth(const Eigen::SparseMatrix<double>& a, FixedPatternLdlt& fixed, Plain& plain) {
    fixed.analyzePattern(a);
    plain.analyzePattern(a);
    fixed.factorize(a);
    plain.factorize(a);
}

}  // namespace

TEST(FixedPatternLdlt, AnswersAsThePlainFactorRefactorAfterRefactor) {
    struct Case {
        const char* name;
        int side;
        bool full;
        bool zeroSecond;
    };
    const Case table[] = {
        {"both triangles", 30, true, false},
        {"wide separators", 64, true, false},
        {"lower triangle", 30, false, false},
        {"second column zero", 24, true, true},
        {"one vertex", 1, true, false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        Eigen::SparseMatrix<double> a = GridLaplacian(c.side, 7u, c.full);
        FixedPatternLdlt fixed;
        Plain plain;
        fixed.analyzePattern(a);
        plain.analyzePattern(a);
        for (uint32_t pass = 0; pass < 3; ++pass) {
            // New weights on the same pattern, as each iteration brings.
            const Eigen::SparseMatrix<double> next = GridLaplacian(c.side, 100u + pass, c.full);
            std::copy(next.valuePtr(), next.valuePtr() + next.nonZeros(), a.valuePtr());
            fixed.factorize(a);
            plain.factorize(a);
            ExpectSameAnswers(fixed, plain, RightHandSides(a.rows(), 50u + pass, c.zeroSecond));
        }
    }
}

TEST(FixedPatternLdlt, AnotherPatternTakesThePlainWay) {
    const Eigen::SparseMatrix<double> a = GridLaplacian(20, 3u, true);
    // Same size, one triangle fewer per cell: another pattern.
    Eigen::SparseMatrix<double> other = GridLaplacian(20, 4u, false);
    other.uncompress();
    FixedPatternLdlt fixed;
    Plain plain;
    FactorBoth(a, fixed, plain);
    ExpectSameAnswers(fixed, plain, RightHandSides(a.rows(), 9u, false));
    fixed.analyzePattern(other);
    plain.analyzePattern(other);
    fixed.factorize(other);
    plain.factorize(other);
    ExpectSameAnswers(fixed, plain, RightHandSides(a.rows(), 10u, false));
}

TEST(FixedPatternLdlt, AMatrixThatCannotBeFactorisedSaysSo) {
    // No diagonal weight: the Laplacian alone is singular.
    const Eigen::SparseMatrix<double> a = GridLaplacian(6, 5u, true, 0.0);
    Eigen::SparseMatrix<double> zero = a;
    std::fill(zero.valuePtr(), zero.valuePtr() + zero.nonZeros(), 0.0);
    FixedPatternLdlt fixed;
    fixed.analyzePattern(zero);
    fixed.factorize(zero);
    EXPECT_EQ(fixed.info(), Eigen::NumericalIssue);
    Eigen::MatrixX2d x;
    fixed.Solve(RightHandSides(zero.rows(), 1u, false), x);
    EXPECT_TRUE(x.allFinite());
    const Eigen::VectorXd y = fixed.solve(Eigen::VectorXd::Ones(zero.rows()));
    EXPECT_TRUE(y.allFinite());
}

TEST(FixedPatternLdlt, AFailedFactorisationLeavesTheNextAsThePlainFactors) {
    // A factorisation that stops at a zero pivot, at the first row or part
    // of the way through, and then new values on the same pattern.
    const Eigen::SparseMatrix<double> a = GridLaplacian(12, 11u, true);
    struct Case {
        const char* name;
        Eigen::Index zeroPivotAt;  // the vertex left with nothing; -1: every value zero
    };
    const Case table[] = {{"every value zero", -1}, {"one vertex alone and empty", 77}};
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        Eigen::SparseMatrix<double> bad = a;
        for (Eigen::Index col = 0; col < bad.outerSize(); ++col)
            for (Eigen::SparseMatrix<double>::InnerIterator it(bad, col); it; ++it)
                it.valueRef() = c.zeroPivotAt >= 0 && it.row() == it.col() && it.row() != c.zeroPivotAt ? 1.0 : 0.0;
        FixedPatternLdlt fixed;
        Plain plain;
        fixed.analyzePattern(a);
        plain.analyzePattern(a);
        fixed.factorize(bad);
        plain.factorize(bad);
        EXPECT_EQ(fixed.info(), Eigen::NumericalIssue);
        EXPECT_EQ(plain.info(), Eigen::NumericalIssue);
        fixed.factorize(a);
        plain.factorize(a);
        ExpectSameAnswers(fixed, plain, RightHandSides(a.rows(), 12u, false));
    }
}

TEST(FixedPatternLdlt, RightHandSidesOfFewEntriesAnswerAsThePlainFactor) {
    // A right-hand side with a few entries leaves most values of the forward
    // substitution zero, one axis or both, part way through a supernode's
    // columns: each such column subtracts nothing from its axis there. Two
    // grids apart, one of them given nothing but negative zeros: its values
    // stay negative zeros through both substitutions, as column by column
    // leaves them (a zero times a positive entry subtracted would turn them
    // positive).
    const Eigen::SparseMatrix<double> grid = GridLaplacian(40, 21u, true);
    const Eigen::Index m = grid.rows(), n = 2 * m;
    std::vector<Eigen::Triplet<double>> entries;
    for (Eigen::Index col = 0; col < m; ++col)
        for (Eigen::SparseMatrix<double>::InnerIterator it(grid, col); it; ++it) {
            entries.emplace_back(int(it.row()), int(it.col()), it.value());
            // The second grid's weights push instead of pull (still
            // diagonally dominant): its factor has entries of both signs.
            const double w = it.row() == it.col() ? it.value() : -it.value();
            entries.emplace_back(int(it.row() + m), int(it.col() + m), 0.5 * w);
        }
    Eigen::SparseMatrix<double> a(n, n);
    a.setFromTriplets(entries.begin(), entries.end());
    a.makeCompressed();
    FixedPatternLdlt fixed;
    Plain plain;
    FactorBoth(a, fixed, plain);
    struct Case {
        const char* name;
        Eigen::Index u, v;  // the one entry of each axis; -1 none
        double zero;        // every other value
    };
    const Case table[] = {
        {"one entry each, apart", 5, m - 7, 0.0},
        {"one entry each, together", m / 2, m / 2, 0.0},
        {"one axis only", m / 3, -1, 0.0},
        {"negative zeros around one entry", 11, 2 * m / 3, -0.0},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        Eigen::MatrixX2d b = Eigen::MatrixX2d::Constant(n, 2, c.zero);
        if (c.u >= 0) b(c.u, 0) = 1.5;
        if (c.v >= 0) b(c.v, 1) = -0.75;
        ExpectSameAnswers(fixed, plain, b);
    }
}
