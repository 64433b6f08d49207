// The untangler's factor worked out by subtrees of its elimination tree on a
// led team comes out the same bits as row after row on one thread, on teams
// of any size, first factorization and later ones, and fails where that one
// fails (a zero pivot).
#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/solvers/chunk_team.h"
#include "core/solvers/untangle/untangle_internal.h"
#include "tests/support/grid_laplacian.h"

using BijectiveUntangler::detail::Ldlt;
using BijectiveUntangler::detail::SparseMatrix;

namespace {

using plyra::test::GridLaplacian;

struct Factored {
    bool ok = false;
    std::vector<double> lower, diag;
};

// Analyses and factorizes `a` twice (the second time with its values
// scaled, as a barrier's next step refactors), on a team of `threads`
// (none: 1).
Factored Factorize(const SparseMatrix& a, int threads) {
    Factored out;
    auto run = [&] {
        Ldlt f;
        f.SetSymmetricPattern(true);
        f.analyzePattern(a);
        f.factorize(a);
        SparseMatrix b = a;
        for (Eigen::Index k = 0; k < b.nonZeros(); ++k) b.valuePtr()[k] *= 1.0 + 1e-3 * double(k % 7);
        f.factorize(b);
        out.ok = f.info() == Eigen::Success;
        if (!out.ok) return;
        const SparseMatrix L = f.matrixL();
        out.lower.assign(L.valuePtr(), L.valuePtr() + L.nonZeros());
        const Eigen::VectorXd D = f.vectorD();
        out.diag.assign(D.data(), D.data() + D.size());
    };
    if (threads > 1) vesk_uv::WithChunkTeam(threads, run);
    else run();
    return out;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// `copies` copies of `g` down the diagonal (copy k scaled by k + 1), then
// `isolated` rows of no entry but a zero diagonal: a zero pivot.
SparseMatrix BlockDiagonal(const SparseMatrix& g, int copies, int isolated) {
    const int side = int(g.rows());
    const int n = copies * side + isolated;
    std::vector<Eigen::Triplet<double>> t;
    for (int k = 0; k < copies; ++k)
        for (int c = 0; c < g.outerSize(); ++c)
            for (SparseMatrix::InnerIterator it(g, c); it; ++it)
                t.emplace_back(k * side + int(it.row()), k * side + int(it.col()), double(k + 1) * it.value());
    for (int r = copies * side; r < n; ++r) t.emplace_back(r, r, 0.0);
    SparseMatrix m(n, n);
    m.setFromTriplets(t.begin(), t.end());
    m.makeCompressed();
    return m;
}

}  // namespace

TEST(LdltBySubtrees, SameBitsAsRowAfterRowOnAnyTeam) {
    struct Case {
        const char* name;
        SparseMatrix matrix;
    };
    const std::vector<Case> table = {
        {"grid just above the subtree size", GridLaplacian(46, 3, true)},
        {"grid of a part laid out anew", GridLaplacian(70, 11, true)},
        {"two grids side by side", BlockDiagonal(GridLaplacian(40, 7, true), 2, 0)},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const Factored serial = Factorize(c.matrix, 1);
        ASSERT_TRUE(serial.ok);
        for (const int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            const Factored team = Factorize(c.matrix, threads);
            ASSERT_TRUE(team.ok);
            EXPECT_TRUE(SameBits(team.lower, serial.lower));
            EXPECT_TRUE(SameBits(team.diag, serial.diag));
        }
    }
}

TEST(LdltBySubtrees, ZeroPivotFailsOnATeamToo) {
    const SparseMatrix m = BlockDiagonal(GridLaplacian(50, 9, true), 1, 3);
    EXPECT_FALSE(Factorize(m, 1).ok);
    EXPECT_FALSE(Factorize(m, 4).ok);
}
