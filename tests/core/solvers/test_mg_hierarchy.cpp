// Hierarchy of the multigrid solver: aggregation, Galerkin operators, the
// Dirichlet hash, build limits, the coarsest factorisation and the value
// refreshes with their reuse protocol.

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "tests/core/solvers/mg_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <set>

using mgtest::Csr;
using Level = SlimGalerkinMG::Level;

namespace {

bool Coarsen(const Csr& A, Level& fine, Level& coarse, bool firstLevel, bool parallel) {
    fine = Level();
    fine.n = A.n;
    coarse = Level();
    return SlimGalerkinMG::BuildDoublePairwiseLevel(fine, A.rowPtr.data(), A.cols.data(),
                                                    A.diagPos.data(), A.vals.data(), firstLevel,
                                                    coarse, parallel);
}

// Dense R A P of the aggregation, for comparison with the coarse values.
std::map<std::pair<int32_t, int32_t>, double> DenseGalerkin(const Csr& A, const Level& fine) {
    std::map<std::pair<int32_t, int32_t>, double> out;
    for (int32_t i = 0; i < A.n; ++i) {
        const int32_t I = fine.aggregate_of[size_t(i)];
        if (I < 0) continue;
        for (int32_t k = A.rowPtr[size_t(i)]; k < A.rowPtr[size_t(i) + 1]; ++k) {
            const int32_t J = fine.aggregate_of[size_t(A.cols[size_t(k)])];
            if (J >= 0) out[{I, J}] += A.vals[size_t(k)];
        }
    }
    return out;
}

void ExpectValidCoarse(const Csr& A, const Level& fine, const Level& coarse) {
    const int32_t nc = coarse.n;
    ASSERT_EQ(fine.numAggregates, nc);
    ASSERT_EQ(fine.aggregate_start.size(), size_t(nc) + 1);
    std::vector<int> seen(size_t(A.n), 0);
    for (int32_t I = 0; I < nc; ++I) {
        const int32_t b = fine.aggregate_start[size_t(I)], e = fine.aggregate_start[size_t(I) + 1];
        EXPECT_GE(e - b, 1);
        EXPECT_LE(e - b, 4);
        for (int32_t a = b; a < e; ++a) {
            const int32_t i = fine.aggregate_rows[size_t(a)];
            EXPECT_EQ(fine.aggregate_of[size_t(i)], I);
            if (a > b) {
                EXPECT_LT(fine.aggregate_rows[size_t(a) - 1], i);
            }
            ++seen[size_t(i)];
        }
        // Ascending columns, diagonal present and pointed at.
        for (int32_t k = coarse.row_ptr[size_t(I)] + 1; k < coarse.row_ptr[size_t(I) + 1]; ++k)
            EXPECT_LT(coarse.col_idx[size_t(k) - 1], coarse.col_idx[size_t(k)]);
        EXPECT_EQ(coarse.col_idx[size_t(coarse.diag_pos[size_t(I)])], I);
    }
    for (int32_t i = 0; i < A.n; ++i) EXPECT_EQ(seen[size_t(i)], fine.aggregate_of[size_t(i)] >= 0 ? 1 : 0);
    // Values are the Galerkin product; symmetric for a symmetric matrix.
    const auto ref = DenseGalerkin(A, fine);
    std::map<std::pair<int32_t, int32_t>, double> got;
    for (int32_t I = 0; I < nc; ++I)
        for (int32_t k = coarse.row_ptr[size_t(I)]; k < coarse.row_ptr[size_t(I) + 1]; ++k)
            got[{I, coarse.col_idx[size_t(k)]}] = coarse.values[size_t(k)];
    for (const auto& [ij, v] : ref) EXPECT_NEAR(got[ij], v, 1e-9 * (1.0 + std::fabs(v)));
    for (const auto& [ij, v] : got) {
        const auto t = got.find({ij.second, ij.first});
        ASSERT_NE(t, got.end());
        EXPECT_NEAR(t->second, v, 1e-9 * (1.0 + std::fabs(v)));
    }
}

}  // namespace

TEST(MgAggregation, ChainNumbering) {
    const Csr A = mgtest::Chain(1000);
    Level fine, coarse;
    ASSERT_TRUE(Coarsen(A, fine, coarse, true, false));
    ASSERT_EQ(coarse.n, 250);
    auto members = [&](int32_t I) {
        return std::vector<int32_t>(fine.aggregate_rows.begin() + fine.aggregate_start[size_t(I)],
                                    fine.aggregate_rows.begin() + fine.aggregate_start[size_t(I) + 1]);
    };
    EXPECT_EQ(members(0), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(members(1), (std::vector<int32_t>{996, 997, 998, 999}));
    for (int32_t I = 2; I < 250; ++I) {
        const int32_t f = 4 * (I - 1);
        EXPECT_EQ(members(I), (std::vector<int32_t>{f, f + 1, f + 2, f + 3})) << I;
    }
    ExpectValidCoarse(A, fine, coarse);
    // A second accumulation gives identical values.
    const std::vector<double> first = coarse.values;
    SlimGalerkinMG::AccumulateGalerkinValues(fine, A.rowPtr.data(), A.vals.data(), coarse, false);
    EXPECT_EQ(first, coarse.values);
}

TEST(MgAggregation, NothingToCoarsen) {
    // Positive couplings: Dirichlet rows on the first level; below it no pair
    // forms and the reduction test fails. A diagonal matrix has no couplings.
    mgtest::Builder pos(600);
    for (int32_t i = 0; i + 1 < 600; ++i) {
        pos.Set(i, i + 1, 0.5);
        pos.Set(i + 1, i, 0.5);
    }
    for (int32_t i = 0; i < 600; ++i) pos.Diag(i, 2.0);
    const Csr P = pos.Done();
    mgtest::Builder diag(600);
    for (int32_t i = 0; i < 600; ++i) diag.Diag(i, 3.0);
    const Csr D = diag.Done();
    struct Case {
        const Csr* A;
        bool firstLevel;
    } cases[] = {{&P, true}, {&P, false}, {&D, true}, {&D, false}};
    for (const Case& c : cases) {
        Level fine, coarse;
        EXPECT_FALSE(Coarsen(*c.A, fine, coarse, c.firstLevel, false));
        EXPECT_TRUE(fine.aggregate_of.empty());
        EXPECT_EQ(fine.numAggregates, 0);
        EXPECT_EQ(coarse.n, 0);
    }
}

TEST(MgAggregation, DirichletRowsOnFirstLevelOnly) {
    mgtest::Builder b(700);
    for (int32_t i = 0; i + 1 < 700; ++i) b.Edge(i, i + 1, 1.0);
    b.Diag(10, 1e7);
    const Csr A = b.Done();
    Level fine, coarse;
    ASSERT_TRUE(Coarsen(A, fine, coarse, true, false));
    EXPECT_EQ(fine.aggregate_of[10], -1);
    for (int32_t i = 0; i < 700; ++i)
        EXPECT_TRUE(i == 10 || fine.aggregate_of[size_t(i)] >= 0) << i;
    ExpectValidCoarse(A, fine, coarse);
    ASSERT_TRUE(Coarsen(A, fine, coarse, false, false));
    EXPECT_GE(fine.aggregate_of[10], 0);
}

TEST(MgAggregation, ReductionThreshold) {
    // k negatively coupled blocks give one aggregate of two each, s positively
    // coupled blocks two aggregates of one: 20 active unknowns allow at most
    // floor(17 * 20 / 20) - 1 = 16 aggregates.
    auto make = [](int k, int s) {
        mgtest::Builder b(2 * (k + s));
        for (int i = 0; i < k; ++i) b.Edge(2 * i, 2 * i + 1, 1.0);
        for (int i = k; i < k + s; ++i) {
            b.Set(2 * i, 2 * i + 1, 1.0);
            b.Set(2 * i + 1, 2 * i, 1.0);
            b.Diag(2 * i, 3.0);
            b.Diag(2 * i + 1, 3.0);
        }
        return b.Done();
    };
    Level fine, coarse;
    EXPECT_FALSE(Coarsen(make(3, 7), fine, coarse, false, false));  // 17 aggregates
    EXPECT_TRUE(Coarsen(make(4, 6), fine, coarse, false, false));   // 16 aggregates
    EXPECT_EQ(coarse.n, 16);
}

TEST(MgAggregation, BlockMatchingIsThreadIndependent) {
    const Csr A = mgtest::CotGrid(200, 7);  // 40000 unknowns: 9 blocks
    std::vector<int32_t> ref;
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        Level fine, coarse;
        ASSERT_TRUE(Coarsen(A, fine, coarse, true, true));
        ExpectValidCoarse(A, fine, coarse);
        if (ref.empty()) ref = fine.aggregate_of;
        EXPECT_EQ(ref, fine.aggregate_of) << threads;
    }
    omp_set_num_threads(8);
    Level fine, coarse;
    ASSERT_TRUE(Coarsen(A, fine, coarse, true, false));
    ExpectValidCoarse(A, fine, coarse);
}

TEST(MgHash, DirichletRows) {
    const Csr A = mgtest::Chain(50);
    const uint64_t plain = SlimGalerkinMG::ComputeDirichletMaskHash(A.n, A.rowPtr.data(), A.cols.data(),
                                                                   A.diagPos.data(), A.vals.data());
    // Interior chain rows (2, -1, -1) are not Dirichlet rows; the two end rows
    // (2, -1) are not either: row sum 1 <= 1e6 * (d - s).
    EXPECT_EQ(plain, uint64_t(50) ^ 0x9e3779b97f4a7c15ull);
    Csr B = A;
    for (double& v : B.vals) v *= 3.5;
    EXPECT_EQ(plain, SlimGalerkinMG::ComputeDirichletMaskHash(B.n, B.rowPtr.data(), B.cols.data(),
                                                             B.diagPos.data(), B.vals.data()));
    struct Case {
        double diag;
        double off;
        bool dirichlet;
    } cases[] = {{0.0, -1.0, true}, {1e7, -1.0, true}, {5.0, 0.0, true}, {2.0, -1.0, false}};
    for (const Case& c : cases) {
        mgtest::Builder b(3);
        b.Set(0, 0, c.diag);
        if (c.off != 0.0) {
            b.Set(0, 1, c.off);
            b.Set(1, 0, c.off);
        }
        b.Set(1, 1, 2.0);
        b.Set(1, 2, -1.0);
        b.Set(2, 1, -1.0);
        b.Set(2, 2, 2.0);
        const Csr M = b.Done();
        const uint64_t h = SlimGalerkinMG::ComputeDirichletMaskHash(M.n, M.rowPtr.data(), M.cols.data(),
                                                                   M.diagPos.data(), M.vals.data());
        EXPECT_EQ(h != (uint64_t(3) ^ 0x9e3779b97f4a7c15ull), c.dirichlet) << c.diag;
    }
}

TEST(MgHash, ThreadCountIndependent) {
    Csr A = mgtest::CotGrid(150, 3);  // boundary rows are Dirichlet rows
    omp_set_num_threads(1);
    const uint64_t h1 = SlimGalerkinMG::ComputeDirichletMaskHash(A.n, A.rowPtr.data(), A.cols.data(),
                                                                A.diagPos.data(), A.vals.data());
    omp_set_num_threads(8);
    const uint64_t h8 = SlimGalerkinMG::ComputeDirichletMaskHash(A.n, A.rowPtr.data(), A.cols.data(),
                                                                A.diagPos.data(), A.vals.data());
    EXPECT_EQ(h1, h8);
    A.vals[size_t(A.diagPos[75 * 150 + 75])] = 0.0;  // an interior row
    EXPECT_NE(h8, SlimGalerkinMG::ComputeDirichletMaskHash(A.n, A.rowPtr.data(), A.cols.data(),
                                                          A.diagPos.data(), A.vals.data()));
}

TEST(MgBuild, SizesAndReset) {
    SlimGalerkinMG mg;
    const Csr A512 = mgtest::Chain(512);
    mg.Build(A512.n, A512.rowPtr.data(), A512.cols.data(), A512.diagPos.data(), A512.vals.data(), false);
    EXPECT_TRUE(mg.built);
    EXPECT_EQ(mg.levels.size(), 1u);
    EXPECT_TRUE(mg.levels[0].has_ldlt);
    const Csr A513 = mgtest::Chain(513);
    mg.Build(A513.n, A513.rowPtr.data(), A513.cols.data(), A513.diagPos.data(), A513.vals.data(), false);
    ASSERT_EQ(mg.levels.size(), 2u);
    EXPECT_EQ(mg.levels[0].numAggregates, mg.levels[1].n);
    EXPECT_TRUE(mg.levels[1].has_ldlt);
    EXPECT_TRUE(mg.levels[1].ldltDirectCopy);
    EXPECT_TRUE(mg.levels[0].row_ptr.empty());  // level 0 is the caller's matrix

    const Csr G = mgtest::CotGrid(120, 5);
    mg.Build(G.n, G.rowPtr.data(), G.cols.data(), G.diagPos.data(), G.vals.data(), true);
    ASSERT_GE(mg.levels.size(), 3u);
    for (size_t l = 0; l + 1 < mg.levels.size(); ++l) {
        EXPECT_GT(mg.levels[l].n, 512);
        EXPECT_EQ(mg.levels[l].numAggregates, mg.levels[l + 1].n);
    }
    EXPECT_LE(mg.levels.back().n, 512);

    mg.Build(0, nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_FALSE(mg.built);
    EXPECT_TRUE(mg.levels.empty());
    EXPECT_EQ(mg.dirichletHash, 0u);
    EXPECT_EQ(mg.n, 0);
    std::vector<double> b(size_t(G.n), 1.0), x(size_t(G.n), 0.0);
    double res = 0.0;
    EXPECT_EQ(mg.SolveFCG1(G.rowPtr.data(), G.cols.data(), G.diagPos.data(), G.vals.data(), b.data(),
                           x.data(), 10, 1e-6, false, &res),
              -1);
    EXPECT_EQ(res, 1.0);
    EXPECT_EQ(mg.SolveFCG2(G.rowPtr.data(), G.cols.data(), G.diagPos.data(), G.vals.data(), b.data(),
                           b.data(), x.data(), x.data(), 10, 1e-6, false, &res),
              -1);
    EXPECT_EQ(x, std::vector<double>(size_t(G.n), 0.0));
}

TEST(MgLdlt, FastAndTripletPaths) {
    // A one-level hierarchy factorises the caller's arrays.
    Csr A = mgtest::Chain(40);
    SlimGalerkinMG mg;
    mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    ASSERT_EQ(mg.levels.size(), 1u);
    EXPECT_TRUE(mg.levels[0].ldltDirectCopy);
    EXPECT_TRUE(mg.levels[0].has_ldlt);

    // Row 5 with its columns out of order takes the triplet assembly.
    Csr U = A;
    const int32_t b5 = U.rowPtr[5];
    std::swap(U.cols[size_t(b5)], U.cols[size_t(b5) + 2]);
    std::swap(U.vals[size_t(b5)], U.vals[size_t(b5) + 2]);
    U.diagPos[5] = b5 + 1;
    SlimGalerkinMG mu;
    mu.Build(U.n, U.rowPtr.data(), U.cols.data(), U.diagPos.data(), U.vals.data(), false);
    EXPECT_FALSE(mu.levels[0].ldltDirectCopy);

    // Singular: no exception, factorisation unusable, iterative path runs.
    mgtest::Builder zb(10);
    const Csr Z = zb.Done();
    SlimGalerkinMG mz;
    mz.Build(Z.n, Z.rowPtr.data(), Z.cols.data(), Z.diagPos.data(), Z.vals.data(), false);
    EXPECT_FALSE(mz.levels[0].has_ldlt);

    // Refactorisation with new values solves the new system.
    Csr A2 = A;
    for (int32_t i = 0; i < A2.n; ++i) A2.vals[size_t(A2.diagPos[size_t(i)])] += 1.0 + 0.1 * i;
    mg.FactorizeCoarsestLDLT(A2.rowPtr.data(), A2.cols.data(), A2.vals.data());
    const std::vector<double> b = mgtest::RandomVec(A.n, 11);
    std::vector<double> x(size_t(A.n), 0.0);
    double res = 1.0;
    EXPECT_EQ(mg.SolveFCG1(A2.rowPtr.data(), A2.cols.data(), A2.diagPos.data(), A2.vals.data(), b.data(),
                           x.data(), 10, 1e-10, false, &res),
              1);
    EXPECT_LT(mgtest::RelDiff(x, mgtest::LdltSolve(A2, b)), 1e-12);
    EXPECT_LT(res, 1e-12);

    // Only entries on and right of the diagonal reach the factorisation.
    Csr A3 = A2;
    A3.vals[size_t(A3.rowPtr[7])] = -0.25;  // row 7, left of the diagonal
    mg.FactorizeCoarsestLDLT(A3.rowPtr.data(), A3.cols.data(), A3.vals.data());
    const Eigen::VectorXd yv = mg.levels[0].ldlt->solve(Eigen::Map<const Eigen::VectorXd>(b.data(), A.n));
    const std::vector<double> y(yv.data(), yv.data() + A.n);
    EXPECT_LT(mgtest::RelDiff(y, mgtest::LdltSolve(A2, b)), 1e-12);

    // Refactorising an object without a factorisation changes nothing.
    SlimGalerkinMG empty;
    empty.FactorizeCoarsestLDLT(A.rowPtr.data(), A.cols.data(), A.vals.data());
    empty.levels.emplace_back();
    empty.levels[0].n = A.n;
    empty.FactorizeCoarsestLDLT(A.rowPtr.data(), A.cols.data(), A.vals.data());
    EXPECT_FALSE(empty.levels[0].has_ldlt);
    EXPECT_EQ(empty.levels[0].ldlt, nullptr);
}

TEST(MgRefresh, UpdateValuesMatchesFreshBuild) {
    const Csr A = mgtest::CotGrid(60, 9);
    Csr B = A;
    for (double& v : B.vals) v *= 3.0;  // same aggregation, new values
    SlimGalerkinMG refreshed, fresh;
    refreshed.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    refreshed.UpdateValues(B.rowPtr.data(), B.cols.data(), B.vals.data(), false);
    fresh.Build(B.n, B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), false);
    ASSERT_EQ(refreshed.levels.size(), fresh.levels.size());
    ASSERT_GE(fresh.levels.size(), 2u);
    for (size_t l = 1; l < fresh.levels.size(); ++l) EXPECT_EQ(refreshed.levels[l].values, fresh.levels[l].values);
}

TEST(MgRefresh, RowsRefreshGivesTheWholeRefreshsBits) {
    // Held pins: a few diagonal entries raised by a large weight, as the
    // border guard's corrections raise them, a few at a time.
    const Csr A = mgtest::CotGrid(60, 9);
    SlimGalerkinMG rows, whole;
    rows.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    whole.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    ASSERT_GE(whole.levels.size(), 3u);
    Csr B = A;
    const std::vector<std::vector<int32_t>> steps = {{5, 6, 7, 61}, {62, 300, A.n - 1}, {0, 7, 1800, 1801}};
    for (const std::vector<int32_t>& held : steps) {
        for (int32_t i : held) B.vals[size_t(B.diagPos[size_t(i)])] += 1e6 * (1.0 + 0.01 * i);
        rows.UpdateValuesOfRows(B.rowPtr.data(), B.cols.data(), B.vals.data(), held, false);
        whole.UpdateValues(B.rowPtr.data(), B.cols.data(), B.vals.data(), false);
        ASSERT_EQ(rows.levels.size(), whole.levels.size());
        for (size_t l = 1; l < whole.levels.size(); ++l) EXPECT_EQ(rows.levels[l].values, whole.levels[l].values);
        // The coarsest factorisation follows: the solves agree to the bit.
        const std::vector<double> b = mgtest::RandomVec(A.n, 5);
        std::vector<double> x1(size_t(A.n), 0.0), x2(size_t(A.n), 0.0);
        double r1 = 0.0, r2 = 0.0;
        const int k1 = rows.SolveFCG1(B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), b.data(),
                                      x1.data(), 40, 1e-8, false, &r1);
        const int k2 = whole.SolveFCG1(B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), b.data(),
                                       x2.data(), 40, 1e-8, false, &r2);
        EXPECT_EQ(k1, k2);
        EXPECT_GT(k1, 0);
        EXPECT_EQ(x1, x2);
    }
    // Rows that are not the ones changed leave the others' sums stale: the
    // list is the caller's to get right, and a changed row it leaves out is
    // seen in the coarse values.
    for (int32_t i : {100, 101}) B.vals[size_t(B.diagPos[size_t(i)])] += 5.0;
    rows.UpdateValuesOfRows(B.rowPtr.data(), B.cols.data(), B.vals.data(), {100}, false);
    whole.UpdateValues(B.rowPtr.data(), B.cols.data(), B.vals.data(), false);
    const bool sameAggregate = whole.levels[0].aggregate_of[100] == whole.levels[0].aggregate_of[101];
    EXPECT_EQ(rows.levels[1].values == whole.levels[1].values, sameAggregate);
    // An unbuilt object ignores it.
    SlimGalerkinMG empty;
    empty.UpdateValuesOfRows(B.rowPtr.data(), B.cols.data(), B.vals.data(), {1, 2}, false);
    EXPECT_FALSE(empty.built);
    EXPECT_TRUE(empty.levels.empty());
}

TEST(MgRefresh, PatternRefresh) {
    // Drop one coupling from the fine pattern: it stops contributing.
    const Csr A = mgtest::CotGrid(40, 4);
    SlimGalerkinMG mg;
    mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    ASSERT_GE(mg.levels.size(), 2u);
    std::map<std::pair<int32_t, int32_t>, double> e;
    for (int32_t i = 0; i < A.n; ++i)
        for (int32_t k = A.rowPtr[size_t(i)]; k < A.rowPtr[size_t(i) + 1]; ++k) e[{i, A.cols[size_t(k)]}] = A.vals[size_t(k)];
    const int32_t r = A.n / 2, c = r + 1;
    ASSERT_TRUE(e.count({r, c}));
    e.erase({r, c});
    e.erase({c, r});
    const Csr B = mgtest::FromMap(A.n, e);
    mg.UpdateValuesWithPatternRefresh(B.rowPtr.data(), B.cols.data(), B.vals.data(), false);
    EXPECT_EQ(mg.levels[0].galerkinMap.size(), size_t(B.nnz()));
    const auto ref = DenseGalerkin(B, mg.levels[0]);
    const Level& C = mg.levels[1];
    for (int32_t I = 0; I < C.n; ++I)
        for (int32_t k = C.row_ptr[size_t(I)]; k < C.row_ptr[size_t(I) + 1]; ++k) {
            const auto it = ref.find({I, C.col_idx[size_t(k)]});
            EXPECT_NEAR(C.values[size_t(k)], it == ref.end() ? 0.0 : it->second, 1e-9);
        }
    // The refreshed hierarchy still solves the new system.
    const std::vector<double> b = mgtest::RandomVec(B.n, 3);
    std::vector<double> x(size_t(B.n), 0.0);
    EXPECT_GT(mg.SolveFCG1(B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), b.data(),
                           x.data(), 200, 1e-10, false, nullptr),
              0);
    EXPECT_LT(mgtest::RelDiff(x, mgtest::LdltSolve(B, b)), 1e-6);

    // One level: a fresh analysis of the new pattern.
    const Csr S = mgtest::Chain(30);
    SlimGalerkinMG small;
    small.Build(S.n, S.rowPtr.data(), S.cols.data(), S.diagPos.data(), S.vals.data(), false);
    mgtest::Builder sb(30);
    for (int32_t i = 0; i + 2 < 30; ++i) sb.Edge(i, i + 2, 1.0);
    for (int32_t i = 0; i < 30; ++i) sb.Diag(i, 1.0);
    const Csr S2 = sb.Done();
    small.UpdateValuesWithPatternRefresh(S2.rowPtr.data(), S2.cols.data(), S2.vals.data(), false);
    const std::vector<double> sbv = mgtest::RandomVec(30, 5);
    std::vector<double> sx(30, 0.0);
    EXPECT_EQ(small.SolveFCG1(S2.rowPtr.data(), S2.cols.data(), S2.diagPos.data(), S2.vals.data(), sbv.data(),
                              sx.data(), 10, 1e-10, false, nullptr),
              1);
    EXPECT_LT(mgtest::RelDiff(sx, mgtest::LdltSolve(S2, sbv)), 1e-12);
}

TEST(MgRefresh, UnbuiltObjectIgnoresRefreshes) {
    const Csr A = mgtest::Chain(600);
    SlimGalerkinMG mg;
    mg.UpdateValuesWithPatternRefresh(A.rowPtr.data(), A.cols.data(), A.vals.data(), true);
    mg.UpdateValues(A.rowPtr.data(), A.cols.data(), A.vals.data(), true);
    EXPECT_FALSE(mg.built);
    EXPECT_TRUE(mg.levels.empty());
}

TEST(MgRefresh, ReuseProtocol) {
    const Csr A = mgtest::CotGrid(50, 2);
    SlimGalerkinMG mg;
    EXPECT_TRUE(mg.BuildOrUpdateValues(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false));
    // Same pattern and Dirichlet rows: refresh.
    Csr B = A;
    for (double& v : B.vals) v *= 2.0;
    EXPECT_FALSE(mg.BuildOrUpdateValues(B.n, B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), false));
    EXPECT_TRUE(mg.BuildOrUpdateValues(B.n, B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), false, true));
    // Another Dirichlet row: rebuild.
    Csr D = B;
    D.vals[size_t(D.diagPos[25 * 50 + 25])] += 1e9;  // an interior row
    EXPECT_TRUE(mg.BuildOrUpdateValues(D.n, D.rowPtr.data(), D.cols.data(), D.diagPos.data(), D.vals.data(), false));
    // Same n and Dirichlet rows but one more coupling: the entry count
    // changed, so the hierarchy is rebuilt rather than refreshed past the end
    // of its Galerkin map.
    std::map<std::pair<int32_t, int32_t>, double> e;
    for (int32_t i = 0; i < D.n; ++i)
        for (int32_t k = D.rowPtr[size_t(i)]; k < D.rowPtr[size_t(i) + 1]; ++k) e[{i, D.cols[size_t(k)]}] = D.vals[size_t(k)];
    const int32_t r = 60, c = 60 + 2 * 50 + 1;
    ASSERT_FALSE(e.count({r, c}));
    e[{r, c}] = e[{c, r}] = -0.5;
    e[{r, r}] += 0.5;
    e[{c, c}] += 0.5;
    const Csr E = mgtest::FromMap(D.n, e);
    ASSERT_EQ(SlimGalerkinMG::ComputeDirichletMaskHash(E.n, E.rowPtr.data(), E.cols.data(), E.diagPos.data(), E.vals.data()),
              mg.dirichletHash);
    EXPECT_TRUE(mg.BuildOrUpdateValues(E.n, E.rowPtr.data(), E.cols.data(), E.diagPos.data(), E.vals.data(), false));
    EXPECT_EQ(mg.levels[0].galerkinMap.size(), size_t(E.nnz()));
    // A plain refresh with a foreign entry count maps the pattern again
    // instead of scattering through the old map.
    mg.UpdateValues(D.rowPtr.data(), D.cols.data(), D.vals.data(), false);
    EXPECT_EQ(mg.levels[0].galerkinMap.size(), size_t(D.nnz()));
    mg.UpdateValues(E.rowPtr.data(), E.cols.data(), E.vals.data(), false);
    EXPECT_EQ(mg.levels[0].galerkinMap.size(), size_t(E.nnz()));
    const std::vector<double> b = mgtest::RandomVec(E.n, 8);
    std::vector<double> x(size_t(E.n), 0.0);
    EXPECT_GT(mg.SolveFCG1(E.rowPtr.data(), E.cols.data(), E.diagPos.data(), E.vals.data(), b.data(), x.data(),
                           200, 1e-10, false, nullptr),
              0);
    EXPECT_LT(mgtest::RelDiff(x, mgtest::LdltSolve(E, b)), 1e-6);
}

namespace {

// Graph Laplacian of an N x N grid with one diagonal per cell, its direction
// picked by the cell's parity and `flip`; border rows held by a penalty.
// Both variants have the same size, entry count and Dirichlet rows but other
// columns in most rows.
Csr DiagonalGrid(int32_t N, bool flip) {
    mgtest::Builder b(N * N);
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x) {
            const int32_t i = y * N + x;
            if (x + 1 < N) b.Edge(i, i + 1, 1.0);
            if (y + 1 < N) b.Edge(i, i + N, 1.0);
            if (x + 1 < N && y + 1 < N) {
                if (((x + y) % 2 == 0) != flip) b.Edge(i, i + N + 1, 0.5);
                else b.Edge(i + 1, i + N, 0.5);
            }
            if (x == 0 || y == 0 || x == N - 1 || y == N - 1) b.Diag(i, 1e8);
        }
    return b.Done();
}

}  // namespace

TEST(MgRefresh, OtherColumnsSameCountsRebuild) {
    const Csr A = DiagonalGrid(60, false);
    const Csr B = DiagonalGrid(60, true);
    ASSERT_EQ(A.n, B.n);
    ASSERT_EQ(A.nnz(), B.nnz());
    ASSERT_NE(A.cols, B.cols);
    ASSERT_EQ(SlimGalerkinMG::ComputeDirichletMaskHash(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data()),
              SlimGalerkinMG::ComputeDirichletMaskHash(B.n, B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data()));
    EXPECT_NE(SlimGalerkinMG::ComputePatternHash(A.n, A.rowPtr.data(), A.cols.data()),
              SlimGalerkinMG::ComputePatternHash(B.n, B.rowPtr.data(), B.cols.data()));

    const std::vector<double> b = mgtest::RandomVec(B.n, 3);
    const std::vector<double> exact = mgtest::LdltSolve(B, b);
    auto solve = [&](SlimGalerkinMG& mg) {
        std::vector<double> x(size_t(B.n), 0.0);
        const int it = mg.SolveFCG1(B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), b.data(),
                                    x.data(), 200, 1e-10, false, nullptr);
        EXPECT_LT(mgtest::RelDiff(x, exact), 1e-6);
        return it;
    };
    SlimGalerkinMG fresh;
    fresh.Build(B.n, B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), false);
    const int freshIters = solve(fresh);

    // The protocol sees the other columns and rebuilds: same solver as fresh.
    SlimGalerkinMG mg;
    EXPECT_TRUE(mg.BuildOrUpdateValues(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false));
    EXPECT_TRUE(mg.BuildOrUpdateValues(B.n, B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), false));
    EXPECT_EQ(mg.patternHash, fresh.patternHash);
    EXPECT_EQ(solve(mg), freshIters);
    // Back on the same pattern it refreshes.
    EXPECT_FALSE(mg.BuildOrUpdateValues(B.n, B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), false));

    // A plain refresh with the other pattern remaps level 0 on the kept
    // aggregation: the coarse values are those of a pattern refresh, and the
    // solve still converges.
    SlimGalerkinMG plain, refreshed;
    plain.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    refreshed.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    ASSERT_GT(plain.levels.size(), 1u);
    plain.UpdateValues(B.rowPtr.data(), B.cols.data(), B.vals.data(), false);
    refreshed.UpdateValuesWithPatternRefresh(B.rowPtr.data(), B.cols.data(), B.vals.data(), false);
    EXPECT_EQ(plain.levels[0].galerkinMap, refreshed.levels[0].galerkinMap);
    EXPECT_EQ(plain.levels[1].values, refreshed.levels[1].values);
    EXPECT_EQ(plain.patternHash, fresh.patternHash);
    EXPECT_LE(solve(plain), 2 * freshIters + 5);
}

TEST(MgHash, PatternHashThreadCountIndependent) {
    const Csr A = DiagonalGrid(200, false);
    ASSERT_GT(A.n, SlimGalerkinMG::kSerialThreshold);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const uint64_t h1 = SlimGalerkinMG::ComputePatternHash(A.n, A.rowPtr.data(), A.cols.data());
    omp_set_num_threads(4);
    const uint64_t h4 = SlimGalerkinMG::ComputePatternHash(A.n, A.rowPtr.data(), A.cols.data());
    omp_set_num_threads(saved);
    EXPECT_EQ(h1, h4);
}

TEST(MgHash, BuildKeepsTheFingerprintsOfItsMatrix) {
    // Small (one thread) and large (the team's blocks) matrices, with held
    // rows, at one and four threads: the fingerprints a build stores, and
    // the ones the reuse protocol compares them with, are those of the
    // public hashes.
    Csr held = mgtest::CotGrid(50, 2);
    held.vals[size_t(held.diagPos[25 * 50 + 25])] += 1e9;
    const Csr cases[] = {mgtest::CotGrid(50, 2), held, DiagonalGrid(200, false), DiagonalGrid(200, true)};
    ASSERT_GT(cases[2].n, SlimGalerkinMG::kSerialThreshold);
    const int saved = omp_get_max_threads();
    for (const Csr& A : cases)
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            const uint64_t pattern = SlimGalerkinMG::ComputePatternHash(A.n, A.rowPtr.data(), A.cols.data());
            const uint64_t dirichlet =
                SlimGalerkinMG::ComputeDirichletMaskHash(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data());
            SlimGalerkinMG mg;
            mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), true);
            EXPECT_EQ(mg.patternHash, pattern) << A.n << " rows, " << threads << " threads";
            EXPECT_EQ(mg.dirichletHash, dirichlet) << A.n << " rows, " << threads << " threads";
            // Scaled values keep both: a refresh, not a rebuild.
            Csr B = A;
            for (double& v : B.vals) v *= 3.0;
            EXPECT_FALSE(mg.BuildOrUpdateValues(B.n, B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), true));
        }
    omp_set_num_threads(saved);
    // The same grid with one held row more is rebuilt on the team too.
    SlimGalerkinMG mg;
    Csr C = cases[2];
    EXPECT_TRUE(mg.BuildOrUpdateValues(C.n, C.rowPtr.data(), C.cols.data(), C.diagPos.data(), C.vals.data(), true));
    C.vals[size_t(C.diagPos[100 * 200 + 100])] += 1e9;
    EXPECT_TRUE(mg.BuildOrUpdateValues(C.n, C.rowPtr.data(), C.cols.data(), C.diagPos.data(), C.vals.data(), true));
    EXPECT_EQ(mg.dirichletHash,
              SlimGalerkinMG::ComputeDirichletMaskHash(C.n, C.rowPtr.data(), C.cols.data(), C.diagPos.data(), C.vals.data()));
}

TEST(MgBuild, LargeSystem) {
    // Above half a million rows the build's big buffers take the large-page
    // path; the hierarchy must be the same as for any other size.
    const int32_t n = 600000;
    Csr A;
    A.n = n;
    A.rowPtr.push_back(0);
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0) {
            A.cols.push_back(i - 1);
            A.vals.push_back(-1.0);
        }
        A.diagPos.push_back(int32_t(A.cols.size()));
        A.cols.push_back(i);
        A.vals.push_back(2.5);  // a shifted chain: well conditioned
        if (i + 1 < n) {
            A.cols.push_back(i + 1);
            A.vals.push_back(-1.0);
        }
        A.rowPtr.push_back(int32_t(A.cols.size()));
    }
    SlimGalerkinMG mg;
    mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    ASSERT_GE(mg.levels.size(), 5u);
    EXPECT_EQ(mg.levels[0].galerkinMap.size(), size_t(A.nnz()));
    EXPECT_EQ(mg.dir2[3].size(), size_t(n));
    for (size_t l = 0; l + 1 < mg.levels.size(); ++l) EXPECT_EQ(mg.levels[l].numAggregates, mg.levels[l + 1].n);
    std::vector<double> b(static_cast<size_t>(n), 1e-3), x(static_cast<size_t>(n), 0.0);
    double res = 1.0;
    EXPECT_GT(mg.SolveFCG1(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b.data(), x.data(), 300,
                           1e-8, false, &res),
              0);
    EXPECT_LE(res, 1e-8);
}

namespace {

// What a build reports into a span of its own, and the job's cancel raised
// once the reports pass `cancelFrom`.
struct HeardBuild {
    std::vector<double> values;
    double cancelFrom = 2.0;
    std::atomic<bool> cancel{false};
    vesk_uv::compute::WorkSpan Span() {
        vesk_uv::compute::WorkSpan w;
        w.sink = [](void* context, double value) {
            auto* self = static_cast<HeardBuild*>(context);
            self->values.push_back(value);
            if (value >= self->cancelFrom) self->cancel.store(true);
        };
        w.context = this;
        w.lo = 0.0;
        w.span = 1.0;
        return w;
    }
    void Build(SlimGalerkinMG& mg, const Csr& A, bool parallel) {
        const vesk_uv::compute::ScopedComputeCancel cancelScope(&cancel);
        const vesk_uv::compute::ScopedWorkSpan span(Span());
        mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), parallel);
    }
};

std::vector<double> SolveOnce(SlimGalerkinMG& mg, const Csr& A) {
    std::vector<double> b = mgtest::RandomVec(A.n, 7), x(size_t(A.n), 0.0);
    double res = 1.0;
    EXPECT_GT(mg.SolveFCG1(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b.data(), x.data(), 60,
                           1e-8, false, &res),
              0);
    return x;
}

void ExpectSameHierarchy(const SlimGalerkinMG& a, const SlimGalerkinMG& b) {
    ASSERT_EQ(a.levels.size(), b.levels.size());
    for (size_t l = 0; l < a.levels.size(); ++l) {
        EXPECT_EQ(a.levels[l].aggregate_of, b.levels[l].aggregate_of) << l;
        EXPECT_EQ(a.levels[l].galerkinMap, b.levels[l].galerkinMap) << l;
        EXPECT_EQ(a.levels[l].values, b.levels[l].values) << l;
    }
}

}  // namespace

// A hierarchy's build reports its parts (on two million rows it ran over a
// second with no report) and gives up, empty, on the job's cancel, before
// the coarsest factorisation that a hierarchy cut short would make huge.
// The reports change nothing; with the reports off a cancel does not stop it.
TEST(MgBuild, TheBuildMovesItsSpanAndStopsOnTheJobsCancel) {
    const Csr A = mgtest::Grid(160, 160);
    SlimGalerkinMG plain;
    plain.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    ASSERT_GE(plain.levels.size(), 4u);
    const std::vector<double> plainX = SolveOnce(plain, A);

    SlimGalerkinMG reporting;
    reporting.buildMovesSpan = true;
    HeardBuild heard;
    heard.Build(reporting, A, false);
    ASSERT_TRUE(reporting.built);
    ASSERT_FALSE(heard.values.empty());
    for (size_t i = 1; i < heard.values.size(); ++i) EXPECT_GE(heard.values[i], heard.values[i - 1]) << i;
    EXPECT_DOUBLE_EQ(heard.values.back(), 1.0);
    std::set<double> inside;
    for (double v : heard.values)
        if (v > 0.0 && v < 1.0) inside.insert(v);
    // The hashes, five parts of each coarsened level, the ordering and the
    // factorisation, the vectors' reservation.
    EXPECT_GE(inside.size(), 5 * (plain.levels.size() - 1) + 4);
    ExpectSameHierarchy(plain, reporting);
    EXPECT_EQ(SolveOnce(reporting, A), plainX);

    SlimGalerkinMG cancelled;
    cancelled.buildMovesSpan = true;
    HeardBuild stopped;
    stopped.cancelFrom = 0.05;
    stopped.Build(cancelled, A, false);
    EXPECT_FALSE(cancelled.built);
    EXPECT_TRUE(cancelled.levels.empty());
    EXPECT_EQ(cancelled.n, 0);
    ASSERT_FALSE(stopped.values.empty());
    EXPECT_LT(stopped.values.back(), 0.5) << "stopped before the coarsest factorisation";
    std::vector<double> b(size_t(A.n), 1.0), x(size_t(A.n), 0.0);
    EXPECT_EQ(cancelled.SolveFCG1(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b.data(),
                                  x.data(), 60, 1e-8, false, nullptr),
              -1);

    SlimGalerkinMG silent;
    HeardBuild raised;
    raised.cancel.store(true);
    raised.Build(silent, A, false);
    EXPECT_TRUE(silent.built);
    EXPECT_TRUE(raised.values.empty());
    ExpectSameHierarchy(plain, silent);

    // A cancelled build leaves an object that builds again as new.
    cancelled.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    ExpectSameHierarchy(plain, cancelled);
    EXPECT_EQ(SolveOnce(cancelled, A), plainX);
}

// The work vectors of a build on the team (their pages cleared and their
// zeros written by its threads) are the one thread's: sized, zero, and the
// solve after them the same bits.
TEST(MgBuild, WorkVectorsFilledOnTheTeamAreTheOneThreads) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the build forks OpenMP, which the thread sanitizer cannot follow";
#else
    const Csr A = mgtest::Grid(200, 200);
    ASSERT_GT(A.n, SlimGalerkinMG::kSerialThreshold);
    const int saved = omp_get_max_threads();
    auto build = [&](int threads, SlimGalerkinMG& mg) {
        omp_set_num_threads(threads);
        // Dirty storage first: a rebuild reuses the vectors' blocks.
        mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), true);
        std::vector<double> b(size_t(A.n), 1.0), x(size_t(A.n), 0.0);
        mg.SolveFCG1(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b.data(), x.data(), 5, 1e-12,
                     true, nullptr);
        mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), true);
    };
    SlimGalerkinMG one, four;
    build(1, one);
    build(4, four);
    omp_set_num_threads(saved);
    ExpectSameHierarchy(one, four);
    const std::vector<const std::vector<double>*> vectors = {&four.delta1, &four.delta2, &four.smooth_copy1,
                                                             &four.smooth_copy2, &four.dir1[3], &four.adir2[2],
                                                             &four.levels[0].residual2, &four.levels[1].kc_aw1};
    for (const std::vector<double>* v : vectors) {
        EXPECT_GE(v->size(), size_t(four.levels[1].n));
        EXPECT_TRUE(std::all_of(v->begin(), v->end(), [](double d) { return d == 0.0; }));
    }
    EXPECT_EQ(four.delta1.size(), size_t(A.n));
    EXPECT_EQ(SolveOnce(one, A), SolveOnce(four, A));
#endif
}
