// Smoothers, kernels, the K-cycle level rule and the flexible CG solves of
// the multigrid solver, against Eigen's LDLT on cotangent Laplacians.

#include "core/solvers/multigrid/mg_hybrid_rows.h"
#include "core/solvers/multigrid/mg_parallel.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "tests/core/solvers/mg_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

using mgtest::Csr;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Solver {
    const Csr& A;
    SlimGalerkinMG mg;
    explicit Solver(const Csr& m, bool parallel = true) : A(m) {
        mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), parallel);
    }
    int Solve1(const std::vector<double>& b, std::vector<double>& x, int maxIter, double tol,
               double* res, bool parallel = true) {
        return mg.SolveFCG1(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b.data(),
                            x.data(), maxIter, tol, parallel, res);
    }
    int Solve2(const std::vector<double>& b1, const std::vector<double>& b2, std::vector<double>& x1,
               std::vector<double>& x2, int maxIter, double tol, double* res, bool parallel = true) {
        return mg.SolveFCG2(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b1.data(),
                            b2.data(), x1.data(), x2.data(), maxIter, tol, parallel, res);
    }
};

}  // namespace

TEST(MgCycle, KrylovLevelRule) {
    // Level l accelerates its coarse correction when l is even and its coarse
    // level is not the coarsest.
    struct Case {
        size_t levels;
        std::vector<bool> accelerated;  // per non-coarsest level
    } cases[] = {
        {2, {false}},
        {3, {true, false}},
        {4, {true, false, false}},
        {5, {true, false, true, false}},
    };
    for (const Case& c : cases)
        for (size_t l = 0; l + 1 < c.levels; ++l)
            EXPECT_EQ(SlimGalerkinMG::LevelTakesKrylovStep(l, c.levels), c.accelerated[l]) << c.levels << " " << l;
}

// One cycle of the two systems of a SLIM step gives each system the bits the
// one-system cycle gives it alone, from one thread and from a solve's team
// (which runs the two systems' coarse levels side by side): a system whose
// right-hand side is zero takes no second inner step while the other does,
// and a grid deep enough to go below the serial threshold both inside an
// accelerated correction (180) and below a plain one (300) takes each path.
TEST(MgCycle, TwoSystemsGetTheBitsEachGetsAlone) {
    struct Case {
        int32_t grid;
        uint64_t seed2;  // 0: the second right-hand side is zero
    } cases[] = {{180, 5}, {180, 0}, {300, 6}, {300, 0}};
    for (const Case& c : cases) {
        const Csr A = mgtest::CotGrid(c.grid, 40 + c.seed2);
        const std::vector<double> b1 = mgtest::RandomVec(A.n, 4);
        const std::vector<double> b2 =
            c.seed2 == 0 ? std::vector<double>(size_t(A.n), 0.0) : mgtest::RandomVec(A.n, c.seed2);
        SlimGalerkinMG mg;
        mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), true);
        ASSERT_GE(mg.levels.size(), size_t(4)) << c.grid;
        ASSERT_GT(mg.levels[0].n, SlimGalerkinMG::kSerialThreshold) << c.grid;
        auto cycle = [&](int threads, int systems, const std::vector<double>& rhs1) {
            omp_set_num_threads(threads);
            SlimGalerkinMG::Level& L0 = mg.levels[0];
            L0.residual1 = rhs1;
            L0.residual2 = b2;
            slim_mg_detail::SolveTeam(true, [&] {
                if (systems == 2) {
                    mg.KCycle2(0, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), true);
                } else {
                    mg.KCycle1(0, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), true);
                }
                return 0;
            });
            std::vector<double> out = L0.correction1;
            if (systems == 2) out.insert(out.end(), L0.correction2.begin(), L0.correction2.end());
            return out;
        };
        std::vector<double> alone = cycle(1, 1, b1);
        const std::vector<double> secondAlone = cycle(1, 1, b2);
        alone.insert(alone.end(), secondAlone.begin(), secondAlone.end());
        for (double v : alone) ASSERT_TRUE(std::isfinite(v));
        for (int threads : {1, 3, 8}) {
            EXPECT_EQ(cycle(threads, 2, b1), alone) << c.grid << " " << c.seed2 << " " << threads << " threads";
            std::vector<double> oneAtATime = cycle(threads, 1, b1);
            const std::vector<double> second = cycle(threads, 1, b2);
            oneAtATime.insert(oneAtATime.end(), second.begin(), second.end());
            EXPECT_EQ(oneAtATime, alone) << c.grid << " " << c.seed2 << " " << threads << " threads";
        }
    }
    omp_set_num_threads(8);
}

TEST(MgSmoother, HybridMatchesSerialWhereItMust) {
    const Csr A = mgtest::CotGrid(140, 21);  // 19600 rows
    SlimGalerkinMG mg;
    mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    SlimGalerkinMG::Level& L0 = mg.levels[0];
    const std::vector<double> b = mgtest::RandomVec(A.n, 4);
    std::vector<double> inv(static_cast<size_t>(A.n));
    for (bool zeroStart : {true, false}) {
        std::vector<double> xs = mgtest::RandomVec(A.n, 6), xh = xs;
        SlimGalerkinMG::SerialSGS1(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b.data(),
                                   xs.data(), inv.data(), zeroStart);
        // parallel false: the serial step exactly.
        mg.SmoothHybridSGS1(L0, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b.data(),
                            xh.data(), zeroStart, false);
        EXPECT_EQ(xs, xh);
    }
    // A level of 16383 rows runs serially even with parallel set.
    const Csr S = mgtest::Grid(127, 129);  // 16383
    SlimGalerkinMG ms;
    ms.Build(S.n, S.rowPtr.data(), S.cols.data(), S.diagPos.data(), S.vals.data(), false);
    const std::vector<double> bs = mgtest::RandomVec(S.n, 9);
    std::vector<double> x1(size_t(S.n), 0.0), x2(size_t(S.n), 0.0), inv2(static_cast<size_t>(S.n));
    SlimGalerkinMG::SerialSGS1(S.n, S.rowPtr.data(), S.cols.data(), S.diagPos.data(), S.vals.data(), bs.data(),
                               x1.data(), inv2.data(), true);
    ms.SmoothHybridSGS1(ms.levels[0], S.rowPtr.data(), S.cols.data(), S.diagPos.data(), S.vals.data(), bs.data(),
                        x2.data(), true, true);
    EXPECT_EQ(x1, x2);
}

// The serial step from a given start keeps partial sums in the smoother
// copy between its two sweeps: it must still be the plain forward then
// backward sweep over whole rows, whatever the copy held, for one system and
// for two, with rows whose diagonal is inactive left as they are.
TEST(MgSmoother, SerialStepFromAStartIsThePlainSweep) {
    auto plainStep = [](const Csr& A, const std::vector<double>& b, std::vector<double> x) {
        auto row = [&](int32_t i) {
            const double d = A.vals[size_t(A.diagPos[size_t(i)])];
            if (d <= SlimGalerkinMG::kTiny) return;
            double s = b[size_t(i)];
            for (int32_t k = A.rowPtr[size_t(i)]; k < A.rowPtr[size_t(i) + 1]; ++k)
                if (k != A.diagPos[size_t(i)]) s -= A.vals[size_t(k)] * x[size_t(A.cols[size_t(k)])];
            x[size_t(i)] = (1.0 / d) * s;
        };
        for (int32_t i = 0; i < A.n; ++i) row(i);
        for (int32_t i = A.n - 1; i >= 0; --i) row(i);
        return x;
    };
    // A chain whose middle row has a zero diagonal, a row with only its
    // diagonal, and rows reaching far below and above them.
    std::map<std::pair<int32_t, int32_t>, double> e;
    const int32_t m = 40;
    for (int32_t i = 0; i < m; ++i) e[{i, i}] = 3.0 + 0.01 * i;
    for (int32_t i = 0; i + 1 < m; ++i)
        if (i != 12 && i + 1 != 12) e[{i, i + 1}] = e[{i + 1, i}] = -1.0 + 0.003 * i;
    e[{20, 20}] = 0.0;
    for (int32_t j : {2, 37}) e[{25, j}] = e[{j, 25}] = -0.25;
    const Csr cases[] = {mgtest::FromMap(m, e), mgtest::CotGrid(60, 17)};
    for (const Csr& A : cases) {
        const int32_t n = A.n;
        const std::vector<double> b1 = mgtest::RandomVec(n, 51), b2 = mgtest::RandomVec(n, 52);
        const std::vector<double> s1 = mgtest::RandomVec(n, 53), s2 = mgtest::RandomVec(n, 54);
        const std::vector<double> want1 = plainStep(A, b1, s1), want2 = plainStep(A, b2, s2);
        for (int nv : {1, 2}) {
            std::vector<double> x1 = s1, x2 = s2, inv(size_t(n), kNaN);
            std::vector<double> c1(size_t(n), kNaN), c2(size_t(n), kNaN);
            const double* bb[2] = {b1.data(), b2.data()};
            double* xx[2] = {x1.data(), x2.data()};
            double* cc[2] = {c1.data(), c2.data()};
            SlimGalerkinMG::SmoothHybridN(nv, n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), bb,
                                          xx, cc, inv.data(), false, false, false);
            EXPECT_EQ(x1, want1) << n << " rows, " << nv << " systems";
            if (nv == 2) {
                EXPECT_EQ(x2, want2) << n << " rows";
            }
        }
        if (n == m) {
            EXPECT_EQ(want1[20], s1[20]);  // the inactive row keeps its value
        }
    }
}

TEST(MgSmoother, AStepFromAMadeCopyReadsNothingElseOfX) {
    // The prolongation leaves the new x in the smoother's copy alone: the
    // step after it must give the same bits whatever x held.
    const Csr A = mgtest::CotGrid(140, 23);
    SlimGalerkinMG mg;
    mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    const std::vector<double> b = mgtest::RandomVec(A.n, 41), start = mgtest::RandomVec(A.n, 42);
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        std::vector<double> own = start;
        mg.SmoothHybridSGS1(mg.levels[0], A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b.data(),
                            own.data(), false, true, false);
        std::vector<double> made(size_t(A.n), kNaN);
        std::copy(start.begin(), start.end(), mg.smooth_copy1.begin());
        mg.SmoothHybridSGS1(mg.levels[0], A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b.data(),
                            made.data(), false, true, true);
        EXPECT_EQ(made, own) << threads << " threads";
    }
    omp_set_num_threads(8);
}

TEST(MgSmoother, ZeroStartSweepTakesTheResidualsInsideItsBlocks) {
    // 19600 rows in four blocks of 4900; a grid row of 140 reaches across
    // each bound, so both kinds of rows are there.
    const Csr A = mgtest::CotGrid(140, 21);
    const int32_t n = A.n;
    SlimGalerkinMG mg;
    mg.Build(n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    const std::vector<double> b1 = mgtest::RandomVec(n, 31), b2 = mgtest::RandomVec(n, 32);
    const int B = slim_mg_detail::HybridBlockCount(n);
    ASSERT_EQ(B, 4);
    auto plainResidual = [&](const std::vector<double>& b, const std::vector<double>& x, int32_t j) {
        double s = 0.0;
        for (int32_t k = A.rowPtr[size_t(j)]; k < A.rowPtr[size_t(j) + 1]; ++k)
            s += A.vals[size_t(k)] * x[size_t(A.cols[size_t(k)])];
        return b[size_t(j)] - s;
    };
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        for (int nv : {1, 2}) {
            // The plain zero-start step of each system alone.
            std::vector<std::vector<double>> want(static_cast<size_t>(nv));
            for (int q = 0; q < nv; ++q) {
                want[size_t(q)].assign(size_t(n), kNaN);
                mg.SmoothHybridSGS1(mg.levels[0], A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(),
                                    (q == 0 ? b1 : b2).data(), want[size_t(q)].data(), true, true);
            }
            std::vector<std::vector<double>> x(2, std::vector<double>(size_t(n), kNaN));
            std::vector<std::vector<double>> r(2, std::vector<double>(size_t(n), kNaN));
            std::vector<double> inv(static_cast<size_t>(n));
            const double* bb[2] = {b1.data(), b2.data()};
            double* xx[2] = {x[0].data(), x[1].data()};
            double* rr[2] = {r[0].data(), r[1].data()};
            SlimGalerkinMG::SmoothFromZeroWithResidual(nv, n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(),
                                                       A.vals.data(), bb, xx, rr, inv.data(), rr);
            int inside = 0, across = 0;
            for (int q = 0; q < nv; ++q) {
                EXPECT_EQ(x[size_t(q)], want[size_t(q)]) << nv << " systems, " << threads << " threads";
                const std::vector<double>& b = q == 0 ? b1 : b2;
                for (int k = 0; k < B; ++k) {
                    const int64_t s = slim_mg_detail::HybridBlockBound(n, k, B);
                    const int64_t e = slim_mg_detail::HybridBlockBound(n, k + 1, B);
                    for (int64_t j = s; j < e; ++j) {
                        if (slim_mg_detail::RowInsideBlock(j, s, e, A.rowPtr.data(), A.cols.data())) {
                            ++inside;
                            EXPECT_EQ(r[size_t(q)][size_t(j)], plainResidual(b, x[size_t(q)], int32_t(j))) << j;
                        } else {
                            ++across;
                            EXPECT_TRUE(std::isnan(r[size_t(q)][size_t(j)])) << j;
                        }
                    }
                }
            }
            EXPECT_GT(inside, 0);
            EXPECT_GT(across, 0);
            // The rows across blocks, in two ranges whose cut falls inside a
            // block: every residual is then the plain one.
            const int64_t cut = 7777;
            slim_mg_detail::BorderRowResiduals<2>(n, 0, cut, A.rowPtr.data(), A.cols.data(), A.vals.data(), bb,
                                                  xx, rr);
            slim_mg_detail::BorderRowResiduals<2>(n, cut, n, A.rowPtr.data(), A.cols.data(), A.vals.data(), bb,
                                                  xx, rr);
            for (int q = 0; q < nv; ++q)
                for (int32_t j = 0; j < n; ++j)
                    ASSERT_EQ(r[size_t(q)][size_t(j)], plainResidual(q == 0 ? b1 : b2, x[size_t(q)], j)) << j;
        }
    }
    omp_set_num_threads(8);
    // At the serial threshold the step is the serial one; the two parts
    // still give every residual.
    const Csr S = mgtest::Grid(127, 129);  // 16383 rows
    const std::vector<double> bs = mgtest::RandomVec(S.n, 33);
    std::vector<double> xs(size_t(S.n), 0.0), xr(size_t(S.n), kNaN), rs(size_t(S.n), kNaN);
    std::vector<double> inv(static_cast<size_t>(S.n));
    SlimGalerkinMG::SerialSGS1(S.n, S.rowPtr.data(), S.cols.data(), S.diagPos.data(), S.vals.data(), bs.data(),
                               xs.data(), inv.data(), true);
    const double* sb[1] = {bs.data()};
    double* sx[1] = {xr.data()};
    double* sr[1] = {rs.data()};
    SlimGalerkinMG::SmoothFromZeroWithResidual(1, S.n, S.rowPtr.data(), S.cols.data(), S.diagPos.data(),
                                               S.vals.data(), sb, sx, sr, inv.data(), sr);
    EXPECT_EQ(xr, xs);
    slim_mg_detail::BorderRowResiduals<1>(S.n, 0, S.n, S.rowPtr.data(), S.cols.data(), S.vals.data(), sb, sx, sr);
    const std::vector<double> ax = mgtest::MatVec(S, xr);
    for (size_t j = 0; j < rs.size(); ++j) ASSERT_EQ(rs[j], bs[j] - ax[j]) << j;
}

TEST(MgSmoother, BlockDiagonalAndBoundaryRows) {
    // 20000 rows are smoothed in four fixed blocks of 5000 at any team
    // size; a matrix without couplings between them smooths exactly as the
    // serial sweep.
    const int32_t n = 20000, s = 10000;
    mgtest::Builder bd(n);
    for (int32_t i = 0; i + 1 < n; ++i)
        if ((i + 1) % 5000 != 0) bd.Edge(i, i + 1, 1.0);
    for (int32_t i = 0; i < n; ++i) bd.Diag(i, 0.5);
    Csr A = bd.Done();
    SlimGalerkinMG mg;
    mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), false);
    const std::vector<double> b = mgtest::RandomVec(n, 12);
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        for (bool zeroStart : {true, false}) {
            std::vector<double> xs = mgtest::RandomVec(n, 13), xh = xs, inv(static_cast<size_t>(n));
            SlimGalerkinMG::SerialSGS1(n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b.data(),
                                       xs.data(), inv.data(), zeroStart);
            mg.SmoothHybridSGS1(mg.levels[0], A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(),
                                b.data(), xh.data(), zeroStart, true);
            EXPECT_LT(mgtest::RelDiff(xh, xs), 1e-14) << threads;
        }
    }
    omp_set_num_threads(2);
    // Row s: diagonal 4 and off-block entries -1, -1 (columns 0 and 1) is
    // divided by 4 + 0.5 * 2 = 5; a diagonal-only row gives b / d; a zero
    // diagonal gives 0 from a zero start and keeps its value in place.
    std::map<std::pair<int32_t, int32_t>, double> e;
    for (int32_t i = 0; i < n; ++i) e[{i, i}] = 2.0;
    e[{s, s}] = 4.0;
    e[{s, 0}] = -1.0;
    e[{s, 1}] = -1.0;
    e[{s + 5, s + 5}] = 0.0;
    const Csr B = mgtest::FromMap(n, e);
    std::vector<double> rhs(size_t(n), 1.0);
    std::vector<double> x(size_t(n), kNaN);
    mg.SmoothHybridSGS1(mg.levels[0], B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), rhs.data(),
                        x.data(), true, true);
    EXPECT_DOUBLE_EQ(x[size_t(s)], 0.2);
    EXPECT_DOUBLE_EQ(mg.inv_diag[size_t(s)], 0.2);
    EXPECT_DOUBLE_EQ(x[3], 0.5);
    EXPECT_EQ(x[size_t(s) + 5], 0.0);
    for (double v : x) EXPECT_FALSE(std::isnan(v));  // the entry contents are ignored
    x.assign(size_t(n), 7.0);
    mg.SmoothHybridSGS1(mg.levels[0], B.rowPtr.data(), B.cols.data(), B.diagPos.data(), B.vals.data(), rhs.data(),
                        x.data(), false, true);
    EXPECT_EQ(x[size_t(s) + 5], 7.0);
    EXPECT_DOUBLE_EQ(x[3], 0.5);
    omp_set_num_threads(8);
}

TEST(MgKernels, EdgesAndFusedForms) {
    const Csr A = mgtest::Grid(128, 128);  // 16384 rows: the team runs
    const int32_t n = A.n;
    const std::vector<double> p1 = mgtest::RandomVec(n, 1), p2 = mgtest::RandomVec(n, 2);
    const std::vector<double> r1 = mgtest::RandomVec(n, 3), r2 = mgtest::RandomVec(n, 4);
    std::vector<double> q1(static_cast<size_t>(n)), q2(static_cast<size_t>(n)), c1(static_cast<size_t>(n)), c2(static_cast<size_t>(n)), w1(static_cast<size_t>(n)), w2(static_cast<size_t>(n));
    std::vector<double> ys(static_cast<size_t>(n)), yp(static_cast<size_t>(n));
    SlimGalerkinMG::MatVec1(n, A.rowPtr.data(), A.cols.data(), A.vals.data(), p1.data(), ys.data(), false);
    SlimGalerkinMG::MatVec1(n, A.rowPtr.data(), A.cols.data(), A.vals.data(), p1.data(), yp.data(), true);
    EXPECT_EQ(ys, yp);
    double a[4], c[4];
    SlimGalerkinMG::MatVecAndDualDot2(n, A.rowPtr.data(), A.cols.data(), A.vals.data(), p1.data(), p2.data(),
                                      r1.data(), r2.data(), q1.data(), q2.data(), a[0], a[1], a[2], a[3], true);
    SlimGalerkinMG::MatVecCopyAndDualDot2(n, A.rowPtr.data(), A.cols.data(), A.vals.data(), p1.data(), p2.data(),
                                          r1.data(), r2.data(), c1.data(), c2.data(), w1.data(), w2.data(), c[0],
                                          c[1], c[2], c[3], true);
    EXPECT_EQ(c1, p1);
    EXPECT_EQ(c2, p2);
    EXPECT_EQ(w1, q1);
    EXPECT_EQ(q1, ys);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[k], c[k], 1e-9 * (1.0 + std::fabs(a[k])));
    EXPECT_NEAR(a[0], SlimGalerkinMG::Dot1(n, p1.data(), ys.data(), true), 1e-9 * std::fabs(a[0]));
    double d1, d2;
    SlimGalerkinMG::Dot2(n, p1.data(), r1.data(), p1.data(), r1.data(), d1, d2, true);
    EXPECT_EQ(d1, d2);
    SlimGalerkinMG::DualDot1(n, p1.data(), r1.data(), r1.data(), d1, d2, true);
    EXPECT_EQ(d1, d2);

    std::vector<double> v(10, 0.0);
    v[4] = -3.0;
    EXPECT_EQ(SlimGalerkinMG::Norm2(10, v.data(), true), 3.0);
    EXPECT_EQ(SlimGalerkinMG::Norm2(0, v.data(), true), 0.0);
    EXPECT_EQ(SlimGalerkinMG::Dot1(-1, v.data(), v.data(), true), 0.0);
    // An empty row gives a product of 0 and a residual equal to b.
    const int32_t rp[3] = {0, 0, 1}, cl[1] = {1};
    const double vl[1] = {2.0}, x[2] = {5.0, 3.0}, bb[2] = {1.5, 0.0};
    double y[2] = {9.0, 9.0}, r[2];
    SlimGalerkinMG::MatVec1(2, rp, cl, vl, x, y, false);
    SlimGalerkinMG::ComputeInitialResidual1(2, rp, cl, vl, bb, x, r, false);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(y[1], 6.0);
    EXPECT_EQ(r[0], 1.5);
    EXPECT_EQ(r[1], -6.0);
}

// On the team the rows are cut into fixed blocks whose bounds depend on n
// only and the blocks' sums are added in block order, so a sum is that exact
// value at any team size, run after run.
TEST(MgKernels, TeamSumsAddFixedBlocksInBlockOrder) {
    const int32_t n = 50000;
    const std::vector<double> a = mgtest::RandomVec(n, 11), b = mgtest::RandomVec(n, 12);
    double expected = 0.0;
    for (int k = 0; k < slim_mg_detail::kSumBlocks; ++k) {
        const slim_mg_detail::Range rg = slim_mg_detail::SumBlock(n, k);
        double s = 0.0;
        for (int64_t i = rg.begin; i < rg.end; ++i) s += a[size_t(i)] * b[size_t(i)];
        expected += s;
    }
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        for (int rep = 0; rep < 3; ++rep) {
            ASSERT_EQ(SlimGalerkinMG::Dot1(n, a.data(), b.data(), true), expected) << threads << " threads";
            double d1 = 0.0, d2 = 0.0;
            SlimGalerkinMG::Dot2(n, a.data(), b.data(), b.data(), a.data(), d1, d2, true);
            ASSERT_EQ(d1, expected);
            ASSERT_EQ(d2, d1);
        }
    }
    omp_set_num_threads(8);
}

TEST(MgSolve, MatchesLdltOnCotLaplacians) {
    for (int N : {30, 90, 160}) {
        const Csr A = mgtest::CotGrid(N, uint64_t(N) * 31);
        Solver s(A);
        const std::vector<double> b1 = mgtest::RandomVec(A.n, 100 + N), b2 = mgtest::RandomVec(A.n, 200 + N);
        const std::vector<double> ref1 = mgtest::LdltSolve(A, b1), ref2 = mgtest::LdltSolve(A, b2);
        std::vector<double> x(size_t(A.n), 0.0);
        double res = 1.0;
        const int it = s.Solve1(b1, x, 200, 1e-11, &res);
        EXPECT_GT(it, 0);
        EXPECT_LT(it, 60) << N;
        EXPECT_LE(res, 1e-11);
        EXPECT_LT(mgtest::RelDiff(x, ref1), 1e-6) << N;
        std::vector<double> x1(size_t(A.n), 0.0), x2(size_t(A.n), 0.0);
        const int it2 = s.Solve2(b1, b2, x1, x2, 200, 1e-11, &res);
        EXPECT_GT(it2, 0);
        EXPECT_LE(res, 1e-11);
        EXPECT_LT(mgtest::RelDiff(x1, ref1), 1e-6) << N;
        EXPECT_LT(mgtest::RelDiff(x2, ref2), 1e-6) << N;
    }
}

// A solve runs on one team for its whole loop and K-cycles; its sums use
// fixed blocks and its smoother fixed row blocks, so both solves give the
// same bits at every team size, one thread and the serial form of a
// below-threshold solve on the same rows included.
TEST(MgSolve, ThreadCountsAgree) {
    const Csr A = mgtest::CotGrid(180, 77);  // 32400 rows: block matching and hybrid smoothing
    const std::vector<double> b1 = mgtest::RandomVec(A.n, 1), b2 = mgtest::RandomVec(A.n, 2);
    struct Run {
        std::vector<double> one, x1, x2;
        int steps1 = 0, steps2 = 0;
        double res1 = 1.0, res2 = 1.0;
    };
    std::vector<Run> runs;
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        Solver s(A);
        Run r;
        r.one.assign(size_t(A.n), 0.0);
        r.x1.assign(size_t(A.n), 0.0);
        r.x2.assign(size_t(A.n), 0.0);
        r.steps1 = s.Solve1(b1, r.one, 300, 1e-10, &r.res1);
        r.steps2 = s.Solve2(b1, b2, r.x1, r.x2, 300, 1e-10, &r.res2);
        EXPECT_GT(r.steps1, 1);
        EXPECT_GT(r.steps2, 1);
        EXPECT_LE(r.res1, 1e-10);
        EXPECT_LE(r.res2, 1e-10);
        runs.push_back(std::move(r));
    }
    omp_set_num_threads(8);
    for (size_t k = 1; k < runs.size(); ++k) {
        EXPECT_EQ(runs[k].one, runs[0].one) << k;
        EXPECT_EQ(runs[k].x1, runs[0].x1) << k;
        EXPECT_EQ(runs[k].x2, runs[0].x2) << k;
        EXPECT_EQ(runs[k].steps1, runs[0].steps1);
        EXPECT_EQ(runs[k].steps2, runs[0].steps2);
        EXPECT_EQ(runs[k].res1, runs[0].res1);
        EXPECT_EQ(runs[k].res2, runs[0].res2);
    }
    EXPECT_LT(mgtest::RelDiff(runs[0].x1, mgtest::LdltSolve(A, b1)), 1e-6);
    EXPECT_LT(mgtest::RelDiff(runs[0].one, runs[0].x1), 1e-8);
}

// Islands are solved side by side, each with its own solver inside an outer
// team. A solver there runs its serial form as thread 0 of 1 (not as the
// outer team's thread number, which once left rows unsolved and indexed past
// per-thread buffers), and its parallel form on a team of one; both give the
// bits of the same solve outside any team.
TEST(MgSolve, InsideAnOuterTeamEveryRowIsSolved) {
    const Csr A = mgtest::CotGrid(140, 21);  // 19600 rows: above the serial threshold
    const std::vector<double> b1 = mgtest::RandomVec(A.n, 31), b2 = mgtest::RandomVec(A.n, 32);
    auto solve = [&](bool parallel) {
        Solver s(A, parallel);
        std::vector<double> x1(size_t(A.n), 0.0), x2(size_t(A.n), 0.0);
        double res = 1.0;
        EXPECT_GT(s.Solve2(b1, b2, x1, x2, 300, 1e-10, &res, parallel), 0);
        x1.insert(x1.end(), x2.begin(), x2.end());
        return x1;
    };
    omp_set_num_threads(4);
    for (bool parallel : {false, true}) {
        const std::vector<double> outside = solve(parallel);
        std::vector<std::vector<double>> inside(4);
#pragma omp parallel num_threads(4)
        inside[size_t(omp_get_thread_num())] = solve(parallel);
        for (const auto& x : inside) EXPECT_EQ(x, outside) << (parallel ? "parallel" : "serial");
    }
    omp_set_num_threads(8);
}

TEST(MgSolve, EdgeCases) {
    const Csr A = mgtest::CotGrid(40, 5);
    Solver s(A);
    ASSERT_GE(s.mg.levels.size(), 2u);
    const int32_t n = A.n;
    const std::vector<double> zero(size_t(n), 0.0);
    const std::vector<double> x0 = mgtest::RandomVec(n, 42);
    const std::vector<double> bExact = mgtest::MatVec(A, x0);
    const std::vector<double> b = mgtest::RandomVec(n, 43);
    double res = -1.0;

    // Zero right-hand side from zero, and b = A x exactly: nothing to do.
    std::vector<double> x = zero;
    EXPECT_EQ(s.Solve1(zero, x, 50, 1e-8, &res), 0);
    EXPECT_EQ(res, 0.0);
    EXPECT_EQ(x, zero);
    x = x0;
    std::vector<double> y = x0;
    EXPECT_EQ(s.Solve2(bExact, bExact, x, y, 50, 1e-8, &res), 0);
    EXPECT_EQ(res, 0.0);
    EXPECT_EQ(x, x0);
    // A tolerance of 1 or more: converged at the start.
    x = zero;
    EXPECT_EQ(s.Solve1(b, x, 50, 1.0, &res), 0);
    EXPECT_EQ(res, 0.0);
    EXPECT_EQ(s.Solve2(b, b, x, y, 50, 3.0, &res), 0);
    // maxIter 0: no step, ratio 1.
    x = zero;
    y = zero;
    EXPECT_EQ(s.Solve1(b, x, 0, 1e-8, &res), 0);
    EXPECT_NEAR(res, 1.0, 1e-12);
    EXPECT_EQ(x, zero);
    EXPECT_EQ(s.Solve2(b, b, x, y, 0, 1e-8, &res), 0);
    EXPECT_NEAR(res, 1.0, 1e-12);
    EXPECT_EQ(x, zero);
    // NaN in b: no step, x untouched, NaN ratio.
    std::vector<double> bn = b;
    bn[7] = kNaN;
    x = x0;
    EXPECT_EQ(s.Solve1(bn, x, 50, 1e-8, &res), 0);
    EXPECT_TRUE(std::isnan(res));
    EXPECT_EQ(x, x0);
    // Two systems, NaN in the second: the first is solved, the second kept.
    x = zero;
    y = x0;
    EXPECT_GT(s.Solve2(b, bn, x, y, 100, 1e-9, &res), 0);
    EXPECT_LT(mgtest::RelDiff(x, mgtest::LdltSolve(A, b)), 1e-6);
    EXPECT_EQ(y, x0);
    // The second system solved already: only the first iterates, and the
    // solved one reports 0, so the ratio meets the tolerance.
    x = zero;
    y = x0;
    const int k = s.Solve2(b, bExact, x, y, 100, 1e-9, &res);
    EXPECT_GT(k, 0);
    EXPECT_LE(res, 1e-9);
    EXPECT_EQ(y, x0);
    EXPECT_LT(mgtest::RelDiff(x, mgtest::LdltSolve(A, b)), 1e-6);
    // And the mirror case.
    x = x0;
    y = zero;
    EXPECT_GT(s.Solve2(bExact, b, x, y, 100, 1e-9, &res), 0);
    EXPECT_LE(res, 1e-9);
    EXPECT_EQ(x, x0);
    // The step budget is shared: at most maxIter steps in all.
    x = zero;
    y = zero;
    EXPECT_EQ(s.Solve2(b, mgtest::RandomVec(n, 44), x, y, 3, 1e-14, &res), 3);
    EXPECT_GT(res, 1e-14);
    EXPECT_EQ(s.Solve1(b, x, 2, 1e-14, &res), 2);
}

TEST(MgSolve, OneLevelDirectPath) {
    const Csr A = mgtest::CotGrid(20, 8);  // 400 rows: one level
    Solver s(A);
    ASSERT_EQ(s.mg.levels.size(), 1u);
    const std::vector<double> b1 = mgtest::RandomVec(A.n, 1), b2 = mgtest::RandomVec(A.n, 2);
    std::vector<double> x(size_t(A.n), 0.0), y(size_t(A.n), 0.0);
    double res = 1.0;
    EXPECT_EQ(s.Solve1(b1, x, 10, 1e-8, &res), 1);
    EXPECT_LT(res, 1e-10);
    EXPECT_EQ(s.Solve2(b1, b2, x, y, 10, 1e-8, &res), 1);  // x already solved: ratio 0 for it
    EXPECT_LT(res, 1e-10);
    EXPECT_LT(mgtest::RelDiff(y, mgtest::LdltSolve(A, b2)), 1e-10);
    // With the factorisation unusable the iterative path runs.
    s.mg.levels[0].has_ldlt = false;
    std::fill(x.begin(), x.end(), 0.0);
    const int it = s.Solve1(b1, x, 100, 1e-10, &res);
    EXPECT_GT(it, 1);
    EXPECT_LE(res, 1e-10);
    EXPECT_LT(mgtest::RelDiff(x, mgtest::LdltSolve(A, b1)), 1e-6);
}

TEST(MgSolve, IterationCountFlatAcrossSizes) {
    std::vector<int> iters;
    for (int N : {60, 120, 240}) {
        const Csr A = mgtest::CotGrid(N, 3);
        Solver s(A);
        std::vector<double> x(size_t(A.n), 0.0);
        double res = 1.0;
        iters.push_back(s.Solve1(mgtest::RandomVec(A.n, 9), x, 200, 1e-8, &res));
        EXPECT_LE(res, 1e-8);
    }
    for (int it : iters) EXPECT_LE(it, 2 * iters[0]) << it;
}

namespace {

// A grid Laplacian whose edge weights jump by up to eight orders of
// magnitude between patches (a relax's weights far from relaxed), with one
// row held: the K-cycle's aggregates, built on the plain grid, no longer fit
// its values and the solve plateaus.
Csr PatchyGrid(int32_t N, uint64_t seed, double decades = 8.0) {
    mgtest::Builder b(N * N);
    uint64_t s = seed | 1;
    const int32_t P = 6;
    std::vector<double> patch(size_t(((N + P - 1) / P) * ((N + P - 1) / P)));
    for (double& w : patch) w = std::pow(10.0, decades * (mgtest::Uniform(s) - 0.5));
    const int32_t Q = (N + P - 1) / P;
    auto weight = [&](int32_t x, int32_t y) { return patch[size_t((y / P) * Q + x / P)]; };
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x) {
            const int32_t i = y * N + x;
            if (x + 1 < N) b.Edge(i, i + 1, std::min(weight(x, y), weight(x + 1, y)));
            if (y + 1 < N) b.Edge(i, i + N, std::min(weight(x, y), weight(x, y + 1)));
        }
    b.Diag(0, 1e8);
    return b.Done();
}

}  // namespace

// The stall rule: where the hierarchy no longer fits the values (built on
// weights two decades apart, solved on eight), the solve plateaus short of
// its tolerance and the rule ends it within reach of the goal, many steps
// before the plain solve gets there; one and two systems alike, with the
// same bits at every team size.
TEST(MgSolve, StallStopEndsAPlateauNearItsGoal) {
    const int32_t N = 200;
    const Csr built = PatchyGrid(N, 5 + N, 2.0), A = PatchyGrid(N, 5 + N, 8.0);
    const std::vector<double> b1 = mgtest::RandomVec(A.n, 1), b2 = mgtest::RandomVec(A.n, 2);
    const double tol = 5e-3;
    struct Run {
        int steps1 = 0, steps2 = 0;
        double res1 = 1.0, res2 = 1.0;
        std::vector<double> one, x1, x2;
    };
    auto run = [&](bool stop) {
        Solver s(built);
        s.mg.UpdateValues(A.rowPtr.data(), A.cols.data(), A.vals.data(), true);
        s.mg.stopOnStall = stop;
        Run r;
        r.one.assign(size_t(A.n), 0.0);
        r.x1.assign(size_t(A.n), 0.0);
        r.x2.assign(size_t(A.n), 0.0);
        r.steps1 = s.mg.SolveFCG1(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b1.data(),
                                  r.one.data(), 60, tol, true, &r.res1);
        r.steps2 = s.mg.SolveFCG2(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b1.data(),
                                  b2.data(), r.x1.data(), r.x2.data(), 60, tol, true, &r.res2);
        return r;
    };
    const Run full = run(false);
    EXPECT_LE(full.res1, tol);
    EXPECT_LE(full.res2, tol);
    std::vector<Run> stopped;
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        stopped.push_back(run(true));
    }
    omp_set_num_threads(8);
    const Run& r = stopped[0];
    for (auto [steps, res, fullSteps] : {std::tuple{r.steps1, r.res1, full.steps1}, {r.steps2, r.res2, full.steps2}}) {
        EXPECT_GE(steps, SlimGalerkinMG::kStallSpan);
        EXPECT_LE(steps + 5, fullSteps);
        EXPECT_GT(res, tol);
        EXPECT_LE(res, SlimGalerkinMG::kStallReach * tol);
    }
    for (size_t k = 1; k < stopped.size(); ++k) {
        EXPECT_EQ(stopped[k].steps1, r.steps1) << k;
        EXPECT_EQ(stopped[k].steps2, r.steps2) << k;
        EXPECT_EQ(stopped[k].one, r.one) << k;
        EXPECT_EQ(stopped[k].x1, r.x1) << k;
        EXPECT_EQ(stopped[k].x2, r.x2) << k;
    }
}

// A solve that converges at its pace never meets the stall rule: on fitting
// hierarchies it gives the bits it gives without the rule.
TEST(MgSolve, StallStopLeavesSteadySolvesAlone) {
    for (const Csr& A : {mgtest::CotGrid(160, 9), PatchyGrid(200, 205, 8.0), mgtest::Grid(150, 150)}) {
        const std::vector<double> b1 = mgtest::RandomVec(A.n, 3), b2 = mgtest::RandomVec(A.n, 4);
        for (double tol : {5e-3, 1e-8}) {
            std::vector<double> got[2][2];
            int steps[2] = {0, 0};
            for (bool stop : {false, true}) {
                Solver s(A);
                s.mg.stopOnStall = stop;
                std::vector<double> x1(size_t(A.n), 0.0), x2(size_t(A.n), 0.0);
                double res = 1.0;
                steps[stop] = s.Solve2(b1, b2, x1, x2, 200, tol, &res);
                EXPECT_LE(res, tol);
                got[stop][0] = std::move(x1);
                got[stop][1] = std::move(x2);
            }
            EXPECT_EQ(steps[0], steps[1]) << A.n << " " << tol;
            EXPECT_EQ(got[0][0], got[1][0]) << A.n << " " << tol;
            EXPECT_EQ(got[0][1], got[1][1]) << A.n << " " << tol;
        }
    }
}

// A correction solve carried over to a like system (a few more rows held
// by a heavy diagonal, their right-hand sides changed) starts near its
// answer; with the right-hand side's threshold it stops where the solve
// from zero stops, a thousandth of |b|, in fewer steps, instead of running
// a thousandth below its own nearer start; one system or two, the same
// bits at any team size.
TEST(MgSolve, CarriedStartStopsAtTheRightHandSidesThreshold) {
    const Csr A = mgtest::CotGrid(180, 91);
    const double tol = 1e-3;
    const std::vector<double> b = mgtest::RandomVec(A.n, 7), c = mgtest::RandomVec(A.n, 8);
    // The like system: 30 rows around the middle held, their right-hand
    // sides moved.
    Csr held = A;
    std::vector<double> b2 = b, c2 = c;
    std::vector<int32_t> rows;
    for (int32_t k = 0; k < 30; ++k) rows.push_back(A.n / 2 + 180 * (k / 6) + k % 6);
    for (int32_t r : rows) {
        held.vals[size_t(held.diagPos[size_t(r)])] *= 1e6;
        b2[size_t(r)] += 3.0;
        c2[size_t(r)] -= 2.0;
    }
    auto residual = [&](const std::vector<double>& rhs, const std::vector<double>& x) {
        const std::vector<double> ax = mgtest::MatVec(held, x);
        double rr = 0.0, bb = 0.0;
        for (size_t i = 0; i < rhs.size(); ++i) {
            rr += (rhs[i] - ax[i]) * (rhs[i] - ax[i]);
            bb += rhs[i] * rhs[i];
        }
        return std::sqrt(rr / bb);
    };
    struct Run {
        int steps = 0;
        std::vector<double> x, y;
    };
    for (int systems : {1, 2}) {
        // start: 0 from zero, 1 carried over with the right-hand side's
        // threshold, 2 carried over with the start's.
        auto run = [&](int start) {
            Solver s(A);
            Run r;
            r.x.assign(size_t(A.n), 0.0);
            r.y.assign(size_t(A.n), 0.0);
            double res = 1.0;
            if (start != 0) {
                EXPECT_GT(systems == 1 ? s.Solve1(b, r.x, 60, tol, &res) : s.Solve2(b, c, r.x, r.y, 60, tol, &res), 0);
                for (int32_t row : rows) r.x[size_t(row)] = r.y[size_t(row)] = 0.0;
            }
            s.mg.UpdateValues(held.rowPtr.data(), held.cols.data(), held.vals.data(), true);
            const double rhsTol = start == 1 ? tol : 0.0;
            const int32_t* rp = held.rowPtr.data();
            const int32_t* cl = held.cols.data();
            const int32_t* dp = held.diagPos.data();
            r.steps = systems == 1 ? s.mg.SolveFCG1(rp, cl, dp, held.vals.data(), b2.data(), r.x.data(), 60, tol, true,
                                                    &res, rhsTol)
                                   : s.mg.SolveFCG2(rp, cl, dp, held.vals.data(), b2.data(), c2.data(), r.x.data(),
                                                    r.y.data(), 60, tol, true, &res, rhsTol);
            return r;
        };
        const Run cold = run(0), loose = run(2);
        std::vector<Run> carried;
        for (int threads : {1, 3, 8}) {
            omp_set_num_threads(threads);
            carried.push_back(run(1));
        }
        omp_set_num_threads(8);
        const Run& w = carried[0];
        EXPECT_LE(residual(b2, cold.x), tol) << systems;
        EXPECT_LE(residual(b2, w.x), tol) << systems;
        if (systems == 2) {
            EXPECT_LE(residual(c2, w.y), tol);
        }
        EXPECT_GT(w.steps, 0) << systems;
        EXPECT_LT(w.steps, cold.steps) << systems;
        EXPECT_LT(w.steps, loose.steps) << systems;
        for (size_t k = 1; k < carried.size(); ++k) {
            EXPECT_EQ(carried[k].steps, w.steps) << systems << " " << k;
            EXPECT_EQ(carried[k].x, w.x) << systems << " " << k;
            EXPECT_EQ(carried[k].y, w.y) << systems << " " << k;
        }
    }
}
