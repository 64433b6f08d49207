// The K-cycle: one symmetric Gauss-Seidel sweep before and after the
// coarse-grid correction on every level; on even levels whose coarse level is
// not the coarsest the correction is accelerated by up to two flexible CG
// steps on the coarse level; the coarsest level is solved by the sparse LDLT
// (16 serial sweeps when that is not usable).

#include "core/solvers/multigrid/mg_parallel.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"

#include <algorithm>

using namespace slim_mg_detail;

namespace {

struct LevelMatrix {
    const int32_t* rowPtr;
    const int32_t* cols;
    const int32_t* diagPos;
    const double* vals;
};

inline LevelMatrix MatrixOf(const SlimGalerkinMG::Level& L, uint64_t level, const int32_t* rowPtr,
                            const int32_t* cols, const int32_t* diagPos, const double* vals) {
    if (level == 0) return {rowPtr, cols, diagPos, vals};
    return {L.row_ptr.data(), L.col_idx.data(), L.diag_pos.data(), L.values.data()};
}

// Restriction of the residual b - A x of the fine level onto the coarse
// right-hand sides (NV = 1 or 2), with the squared norms of the result when
// wanted. The fine residual is formed first in row order into scratch (one
// fine-level vector per right-hand side), then each aggregate adds its
// members' residuals: the members of an aggregate lie far apart in the fine
// rows, and reading them whole row by row in aggregate order cost as much as
// a smoothing sweep, while a streamed pass and a gather of one value per
// member cost a fraction of it. Each coarse value is the same sum in the same
// order either way. The work is a residual of every fine row, so the fine row
// count decides whether the team takes it, not the coarse one (a quarter of
// it under double pairwise aggregation).
template <int NV>
void Restrict(const SlimGalerkinMG::Level& fine, const LevelMatrix& A, const double* const* b,
              const double* const* x, double* const* rc, int32_t nc, bool wantNorms,
              double* norms, double* const* scratch, bool parallel) {
    const int32_t* aptr = fine.aggregate_start.data();
    const int32_t* amem = fine.aggregate_rows.data();
    const bool team = UseTeam(fine.n, parallel);
    Region(team, [&] {
        const Range rg = ThisThreadBlock(fine.n);
        for (int64_t j = rg.begin; j < rg.end; ++j) {
            double s[NV] = {};
            for (int32_t k = A.rowPtr[j]; k < A.rowPtr[j + 1]; ++k) {
                const double v = A.vals[k];
                const int32_t c = A.cols[k];
                for (int q = 0; q < NV; ++q) s[q] += v * x[q][c];
            }
            for (int q = 0; q < NV; ++q) scratch[q][j] = b[q][j] - s[q];
        }
    });
    const auto tot = BlockSums<NV>(nc, team, [&](int64_t begin, int64_t end) {
        std::array<double, NV> sq{};
        for (int64_t I = begin; I < end; ++I) {
            double acc[NV] = {};
            for (int32_t a = aptr[I]; a < aptr[I + 1]; ++a) {
                const int32_t j = amem[a];
                for (int q = 0; q < NV; ++q) acc[q] += scratch[q][j];
            }
            for (int q = 0; q < NV; ++q) {
                rc[q][I] = acc[q];
                sq[q] += acc[q] * acc[q];
            }
        }
        return sq;
    });
    if (wantNorms)
        for (int q = 0; q < NV; ++q) norms[q] = tot[q];
}

// Prolongation x += P cx; with copy set it also writes the result into copy
// (every row), the copy of x the smoothing step after it would otherwise
// make in a loop of its own.
template <int NV>
void Prolong(const SlimGalerkinMG::Level& fine, const double* const* cx, double* const* x,
             double* const* copy, bool parallel) {
    const int32_t n = fine.n;
    const int32_t* agg = fine.aggregate_of.data();
    Region(UseTeam(n, parallel), [&] {
        const Range rg = ThisThreadBlock(n);
        for (int64_t i = rg.begin; i < rg.end; ++i) {
            const int32_t a = agg[i];
            if (a >= 0)
                for (int q = 0; q < NV; ++q) x[q][i] += cx[q][a];
            if (copy != nullptr)
                for (int q = 0; q < NV; ++q) copy[q][i] = x[q][i];
        }
    });
}

}  // namespace

void SlimGalerkinMG::KCycle1(uint64_t level, const int32_t* rowPtr, const int32_t* cols,
                             const int32_t* diagPos, const double* vals, bool parallel) {
    Level& L = levels[level];
    if (InSolveTeam() && !UseTeam(L.n, parallel)) {
        // Every level from here down is below the serial threshold: one
        // thread takes them all, the team waits once.
        Region(false, [&] { KCycle1(level, rowPtr, cols, diagPos, vals, parallel); });
        return;
    }
    const LevelMatrix A = MatrixOf(L, level, rowPtr, cols, diagPos, vals);
    const int32_t ln = L.n;
    double* b = L.residual1.data();
    double* x = L.correction1.data();

    if (level + 1 == levels.size()) {
        Region(false, [&] {
            if (SolveCoarsestDirect(L, b, nullptr)) {
                std::copy(L.ldlt_x1.data(), L.ldlt_x1.data() + ln, x);
                return;
            }
            std::fill(x, x + ln, 0.0);
            for (int sweep = 0; sweep < 16; ++sweep)
                SerialSGS1(ln, A.rowPtr, A.cols, A.diagPos, A.vals, b, x, inv_diag.data(), false);
        });
        return;
    }

    SmoothHybridSGS1(L, A.rowPtr, A.cols, A.diagPos, A.vals, b, x, true, parallel);

    Level& C = levels[level + 1];
    const int32_t nc = C.n;
    const bool krylov = LevelTakesKrylovStep(size_t(level), levels.size());
    double res0 = 0.0;
    {
        const double* bb[1] = {b};
        const double* xx[1] = {x};
        double* rc[1] = {C.residual1.data()};
        double* scratch[1] = {smooth_copy1.data()};
        Restrict<1>(L, A, bb, xx, rc, nc, krylov, &res0, scratch, parallel);
    }

    if (!krylov) {
        KCycle1(level + 1, rowPtr, cols, diagPos, vals, parallel);
    } else {
        const bool team = UseTeam(nc, parallel);
        AloneBelow(team, [&] {
            const LevelMatrix Ac = MatrixOf(C, level + 1, rowPtr, cols, diagPos, vals);
            double* r = C.residual1.data();
            double* cx = C.correction1.data();
            double* v = C.kc_first1.data();
            double* av = C.kc_av1.data();

            KCycle1(level + 1, rowPtr, cols, diagPos, vals, parallel);
            Region(team, [&] {
                const Range rg = ThisThreadBlock(nc);
                std::copy(cx + rg.begin, cx + rg.end, v + rg.begin);
        });
        MatVec1(nc, Ac.rowPtr, Ac.cols, Ac.vals, v, av, parallel);
        double rho1, gamma1;
        DualDot1(nc, v, av, r, rho1, gamma1, parallel);
        const double alpha1 = rho1 > kTiny ? gamma1 / rho1 : 0.0;
        const double res1 = BlockSums<1>(nc, team, [&](int64_t begin, int64_t end) {
            double s = 0.0;
            for (int64_t i = begin; i < end; ++i) {
                r[i] -= alpha1 * av[i];
                s += r[i] * r[i];
            }
            return std::array<double, 1>{s};
        })[0];
        if (rho1 <= kTiny || res1 <= 0.25 * res0) {
            Region(team, [&] {
                const Range rg = ThisThreadBlock(nc);
                for (int64_t i = rg.begin; i < rg.end; ++i) cx[i] = alpha1 * v[i];
            });
        } else {
            double* d = C.kc_w1.data();
            double* ad = C.kc_aw1.data();
            KCycle1(level + 1, rowPtr, cols, diagPos, vals, parallel);
            const double beta = Dot1(nc, cx, av, parallel) / rho1;
            Region(team, [&] {
                const Range rg = ThisThreadBlock(nc);
                for (int64_t i = rg.begin; i < rg.end; ++i) d[i] = cx[i] - beta * v[i];
            });
            MatVec1(nc, Ac.rowPtr, Ac.cols, Ac.vals, d, ad, parallel);
            double rho2, gamma2;
            DualDot1(nc, d, ad, r, rho2, gamma2, parallel);
            const double alpha2 = rho2 > kTiny ? gamma2 / rho2 : 0.0;
            Region(team, [&] {
                const Range rg = ThisThreadBlock(nc);
                for (int64_t i = rg.begin; i < rg.end; ++i) cx[i] = alpha1 * v[i] + alpha2 * d[i];
            });
        }
        });
    }

    const bool copyMade = SmoothTakesCopy(ln, parallel);
    {
        const double* cxx[1] = {C.correction1.data()};
        double* xx[1] = {x};
        double* yy[1] = {smooth_copy1.data()};
        Prolong<1>(L, cxx, xx, copyMade ? yy : nullptr, parallel);
    }
    SmoothHybridSGS1(L, A.rowPtr, A.cols, A.diagPos, A.vals, b, x, false, parallel, copyMade);
}

void SlimGalerkinMG::KCycle2(uint64_t level, const int32_t* rowPtr, const int32_t* cols,
                             const int32_t* diagPos, const double* vals, bool parallel) {
    Level& L = levels[level];
    if (InSolveTeam() && !UseTeam(L.n, parallel)) {
        Region(false, [&] { KCycle2(level, rowPtr, cols, diagPos, vals, parallel); });
        return;
    }
    const LevelMatrix A = MatrixOf(L, level, rowPtr, cols, diagPos, vals);
    const int32_t ln = L.n;
    double* b1 = L.residual1.data();
    double* b2 = L.residual2.data();
    double* x1 = L.correction1.data();
    double* x2 = L.correction2.data();

    if (level + 1 == levels.size()) {
        Region(false, [&] {
            if (SolveCoarsestDirect(L, b1, b2)) {
                std::copy(L.ldlt_x1.data(), L.ldlt_x1.data() + ln, x1);
                std::copy(L.ldlt_x2.data(), L.ldlt_x2.data() + ln, x2);
                return;
            }
            std::fill(x1, x1 + ln, 0.0);
            std::fill(x2, x2 + ln, 0.0);
            for (int sweep = 0; sweep < 16; ++sweep)
                SerialSGS2(ln, A.rowPtr, A.cols, A.diagPos, A.vals, b1, b2, x1, x2, inv_diag.data(),
                           false);
        });
        return;
    }

    SmoothHybridSGS2(L, A.rowPtr, A.cols, A.diagPos, A.vals, b1, b2, x1, x2, true, parallel);

    Level& C = levels[level + 1];
    const int32_t nc = C.n;
    const bool krylov = LevelTakesKrylovStep(size_t(level), levels.size());
    double res0[2] = {0.0, 0.0};
    {
        const double* bb[2] = {b1, b2};
        const double* xx[2] = {x1, x2};
        double* rc[2] = {C.residual1.data(), C.residual2.data()};
        double* scratch[2] = {smooth_copy1.data(), smooth_copy2.data()};
        Restrict<2>(L, A, bb, xx, rc, nc, krylov, res0, scratch, parallel);
    }

    if (!krylov) {
        KCycle2(level + 1, rowPtr, cols, diagPos, vals, parallel);
    } else {
        const bool team = UseTeam(nc, parallel);
        AloneBelow(team, [&] {
            const LevelMatrix Ac = MatrixOf(C, level + 1, rowPtr, cols, diagPos, vals);
            double* r[2] = {C.residual1.data(), C.residual2.data()};
            double* cx[2] = {C.correction1.data(), C.correction2.data()};
            double* v[2] = {C.kc_first1.data(), C.kc_first2.data()};
            double* av[2] = {C.kc_av1.data(), C.kc_av2.data()};
            double* d[2] = {C.kc_w1.data(), C.kc_w2.data()};
            double* ad[2] = {C.kc_aw1.data(), C.kc_aw2.data()};

            KCycle2(level + 1, rowPtr, cols, diagPos, vals, parallel);
            double rho1[2], gamma1[2];
            MatVecCopyAndDualDot2(nc, Ac.rowPtr, Ac.cols, Ac.vals, cx[0], cx[1], r[0], r[1], v[0], v[1],
                                  av[0], av[1], rho1[0], gamma1[0], rho1[1], gamma1[1], parallel);
            double alpha1[2];
            for (int q = 0; q < 2; ++q) alpha1[q] = rho1[q] > kTiny ? gamma1[q] / rho1[q] : 0.0;
            const auto res1 = BlockSums<2>(nc, team, [&](int64_t begin, int64_t end) {
                double s0 = 0.0, s1 = 0.0;
                for (int64_t i = begin; i < end; ++i) {
                    r[0][i] -= alpha1[0] * av[0][i];
                    r[1][i] -= alpha1[1] * av[1][i];
                    s0 += r[0][i] * r[0][i];
                    s1 += r[1][i] * r[1][i];
                }
                return std::array<double, 2>{s0, s1};
        });
        bool second[2];
        for (int q = 0; q < 2; ++q) second[q] = rho1[q] > kTiny && res1[q] > 0.25 * res0[q];
        if (!second[0] && !second[1]) {
            Region(team, [&] {
                const Range rg = ThisThreadBlock(nc);
                for (int64_t i = rg.begin; i < rg.end; ++i) {
                    cx[0][i] = alpha1[0] * v[0][i];
                    cx[1][i] = alpha1[1] * v[1][i];
                }
            });
        } else {
            KCycle2(level + 1, rowPtr, cols, diagPos, vals, parallel);
            double c2av[2];
            Dot2(nc, cx[0], av[0], cx[1], av[1], c2av[0], c2av[1], parallel);
            double beta[2];
            for (int q = 0; q < 2; ++q) beta[q] = second[q] ? c2av[q] / rho1[q] : 0.0;
            Region(team, [&] {
                const Range rg = ThisThreadBlock(nc);
                for (int q = 0; q < 2; ++q) {
                    if (second[q]) {
                        for (int64_t i = rg.begin; i < rg.end; ++i) d[q][i] = cx[q][i] - beta[q] * v[q][i];
                    } else {
                        for (int64_t i = rg.begin; i < rg.end; ++i) d[q][i] = 0.0;
                    }
                }
            });
            double rho2[2], gamma2[2];
            MatVecAndDualDot2(nc, Ac.rowPtr, Ac.cols, Ac.vals, d[0], d[1], r[0], r[1], ad[0], ad[1],
                              rho2[0], gamma2[0], rho2[1], gamma2[1], parallel);
            double alpha2[2];
            for (int q = 0; q < 2; ++q) alpha2[q] = (second[q] && rho2[q] > kTiny) ? gamma2[q] / rho2[q] : 0.0;
            Region(team, [&] {
                const Range rg = ThisThreadBlock(nc);
                for (int64_t i = rg.begin; i < rg.end; ++i) {
                    cx[0][i] = alpha1[0] * v[0][i] + alpha2[0] * d[0][i];
                    cx[1][i] = alpha1[1] * v[1][i] + alpha2[1] * d[1][i];
                }
            });
        }
        });
    }

    const bool copyMade = SmoothTakesCopy(ln, parallel);
    {
        const double* cxx[2] = {C.correction1.data(), C.correction2.data()};
        double* xx[2] = {x1, x2};
        double* yy[2] = {smooth_copy1.data(), smooth_copy2.data()};
        Prolong<2>(L, cxx, xx, copyMade ? yy : nullptr, parallel);
    }
    SmoothHybridSGS2(L, A.rowPtr, A.cols, A.diagPos, A.vals, b1, b2, x1, x2, false, parallel, copyMade);
}
