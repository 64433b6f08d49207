// The K-cycle: one symmetric Gauss-Seidel sweep before and after the
// coarse-grid correction on every level; on even levels whose coarse level is
// not the coarsest the correction is accelerated by up to two flexible CG
// steps on the coarse level; the coarsest level is solved by the sparse LDLT
// (16 serial sweeps when that is not usable).
//
// One cycle serves one system or the two of a SLIM step (the same matrix),
// each system deciding its own steps: on the levels below the serial
// threshold the two share nothing, so there a solve's team runs them side by
// side, one thread each, instead of the leader running both while the team
// waits. Every loop treats each system as it would alone, so a system gets
// the same bits either way and on any team.

#include "core/solvers/multigrid/mg_hybrid_rows.h"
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
// With bordersOnly the smoothing step before it has already written the
// residuals of the rows inside their hybrid blocks into scratch
// (SmoothFromZeroWithResidual); only the rows across blocks are formed here.
template <int NV>
void Restrict(const SlimGalerkinMG::Level& fine, const LevelMatrix& A, const double* const* b,
              const double* const* x, double* const* rc, int32_t nc, bool wantNorms,
              double* norms, double* const* scratch, bool parallel, bool bordersOnly) {
    const int32_t* aptr = fine.aggregate_start.data();
    const int32_t* amem = fine.aggregate_rows.data();
    const bool team = UseTeam(fine.n, parallel);
    Region(team, [&] {
        const Range rg = ThisThreadBlock(fine.n);
        if (bordersOnly) {
            BorderRowResiduals<NV>(fine.n, rg.begin, rg.end, A.rowPtr, A.cols, A.vals, b, x, scratch);
            return;
        }
        for (int64_t j = rg.begin; j < rg.end; ++j) RowResidual<NV>(j, A.rowPtr, A.cols, A.vals, b, x, scratch);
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

// Prolongation x += P cx; with copy set the result goes into copy alone
// (every row): the smoothing step after it reads x from that copy, the copy
// it would otherwise make in a loop of its own, and writes every row of x
// before it reads it, so x itself need not be written here.
template <int NV>
void Prolong(const SlimGalerkinMG::Level& fine, const double* const* cx, double* const* x,
             double* const* copy, bool parallel) {
    const int32_t n = fine.n;
    const int32_t* agg = fine.aggregate_of.data();
    Region(UseTeam(n, parallel), [&] {
        const Range rg = ThisThreadBlock(n);
        if (copy != nullptr) {
            for (int64_t i = rg.begin; i < rg.end; ++i) {
                const int32_t a = agg[i];
                if (a >= 0)
                    for (int q = 0; q < NV; ++q) copy[q][i] = x[q][i] + cx[q][a];
                else
                    for (int q = 0; q < NV; ++q) copy[q][i] = x[q][i];
            }
            return;
        }
        for (int64_t i = rg.begin; i < rg.end; ++i) {
            const int32_t a = agg[i];
            if (a >= 0)
                for (int q = 0; q < NV; ++q) x[q][i] += cx[q][a];
        }
    });
}

// The vectors of the systems sys (0: residual1, correction1, ...; 1: the
// second set) on a level, one entry per system.
template <int NV>
struct SystemVectors {
    double* b[NV];   // right-hand side (the restricted residual)
    double* x[NV];   // correction
    double* v[NV];   // first inner Krylov direction
    double* av[NV];  // A v
    double* d[NV];   // second direction
    double* ad[NV];  // A d
};

template <int NV>
SystemVectors<NV> VectorsOf(SlimGalerkinMG::Level& L, const std::array<int, NV>& sys) {
    SystemVectors<NV> s;
    for (size_t q = 0; q < NV; ++q) {
        const bool first = sys[q] == 0;
        s.b[q] = (first ? L.residual1 : L.residual2).data();
        s.x[q] = (first ? L.correction1 : L.correction2).data();
        s.v[q] = (first ? L.kc_first1 : L.kc_first2).data();
        s.av[q] = (first ? L.kc_av1 : L.kc_av2).data();
        s.d[q] = (first ? L.kc_w1 : L.kc_w2).data();
        s.ad[q] = (first ? L.kc_aw1 : L.kc_aw2).data();
    }
    return s;
}

// y = A x for NV systems with the dot products (x, y) and (x, r) of each,
// formed row by row from the fresh product (sums 2q and 2q + 1); with copy
// x is also copied to it on the way.
template <int NV>
std::array<double, 2 * NV> MatVecAndDots(int32_t n, const LevelMatrix& A, const double* const* x,
                                         const double* const* r, double* const* y,
                                         double* const* copy, bool team) {
    return BlockSums<2 * NV>(n, team, [&](int64_t begin, int64_t end) {
        std::array<double, 2 * NV> s{};
        for (int64_t i = begin; i < end; ++i) {
            double a[NV] = {};
            for (int32_t k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) {
                const double w = A.vals[k];
                const int32_t c = A.cols[k];
                for (int q = 0; q < NV; ++q) a[q] += w * x[q][c];
            }
            for (int q = 0; q < NV; ++q) {
                const double xi = x[q][i];
                if (copy != nullptr) copy[q][i] = xi;
                y[q][i] = a[q];
                s[size_t(2 * q)] += xi * a[q];
                s[size_t(2 * q + 1)] += xi * r[q][i];
            }
        }
        return s;
    });
}

}  // namespace

template <int NV>
void SlimGalerkinMG::CycleOn(uint64_t level, const std::array<int, NV>& sys, double* invDiag,
                             const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                             const double* vals, bool parallel) {
    Level& L = levels[level];
    if (InSolveTeam() && !UseTeam(L.n, parallel)) {
        // Every level from here down is below the serial threshold: each
        // system's levels on one thread, the team waits once.
        if constexpr (NV == 2) {
            vesk_uv::ChunkFor(2, [&](int c) {
                const ModeScope alone(RunMode::Alone);
                CycleOn<1>(level, {sys[size_t(c)]}, c == 0 ? invDiag : inv_diag_second.data(), rowPtr,
                           cols, diagPos, vals, parallel);
            });
        } else {
            Region(false, [&] { CycleOn<1>(level, sys, invDiag, rowPtr, cols, diagPos, vals, parallel); });
        }
        return;
    }
    const LevelMatrix A = MatrixOf(L, level, rowPtr, cols, diagPos, vals);
    const int32_t ln = L.n;
    const SystemVectors<NV> S = VectorsOf<NV>(L, sys);
    double* const* b = S.b;
    double* const* x = S.x;
    double* copy[NV];
    for (size_t q = 0; q < NV; ++q) copy[q] = sys[q] == 0 ? smooth_copy1.data() : smooth_copy2.data();

    if (level + 1 == levels.size()) {
        Region(false, [&] {
            const double* failedB[NV];
            double* failedX[NV];
            int failed = 0;
            for (size_t q = 0; q < NV; ++q) {
                Eigen::VectorXd& out = sys[q] == 0 ? L.ldlt_x1 : L.ldlt_x2;
                Eigen::VectorXd& scratch = sys[q] == 0 ? L.ldltPermuted : L.ldltPermuted2;
                if (SolveCoarsestOne(L, b[q], out, scratch)) {
                    std::copy(out.data(), out.data() + ln, x[q]);
                } else {
                    std::fill(x[q], x[q] + ln, 0.0);
                    failedB[failed] = b[q];
                    failedX[failed] = x[q];
                    ++failed;
                }
            }
            if (failed == 0) return;
            for (int sweep = 0; sweep < 16; ++sweep)
                SerialSGSN(failed, ln, A.rowPtr, A.cols, A.diagPos, A.vals, failedB, failedX, invDiag, false);
        });
        return;
    }

    // On the hybrid blocks the residual the restriction needs is taken
    // inside each block as its sweep ends, for the rows that reach no other
    // block; the restriction forms the rest.
    const bool residualInSweep = SmoothTakesCopy(ln, parallel);
    if (residualInSweep)
        SmoothFromZeroWithResidual(NV, ln, A.rowPtr, A.cols, A.diagPos, A.vals, b, x, copy, invDiag, copy);
    else
        SmoothHybridN(NV, ln, A.rowPtr, A.cols, A.diagPos, A.vals, b, x, copy, invDiag, true, parallel, false);

    Level& C = levels[level + 1];
    const int32_t nc = C.n;
    const bool krylov = LevelTakesKrylovStep(size_t(level), levels.size());
    double res0[NV] = {};
    Restrict<NV>(L, A, b, x, VectorsOf<NV>(C, sys).b, nc, krylov, res0, copy, parallel, residualInSweep);

    if (!krylov) {
        CycleOn<NV>(level + 1, sys, invDiag, rowPtr, cols, diagPos, vals, parallel);
    } else if (InSolveTeam() && !UseTeam(nc, parallel)) {
        // The accelerated correction runs below the threshold: each system's
        // on one thread, the team waits once.
        if constexpr (NV == 2) {
            vesk_uv::ChunkFor(2, [&](int c) {
                const ModeScope alone(RunMode::Alone);
                KrylovOn<1>(level + 1, {sys[size_t(c)]}, c == 0 ? invDiag : inv_diag_second.data(),
                            &res0[c], rowPtr, cols, diagPos, vals, parallel);
            });
        } else {
            Region(false, [&] { KrylovOn<1>(level + 1, sys, invDiag, res0, rowPtr, cols, diagPos, vals, parallel); });
        }
    } else {
        KrylovOn<NV>(level + 1, sys, invDiag, res0, rowPtr, cols, diagPos, vals, parallel);
    }

    const bool copyMade = SmoothTakesCopy(ln, parallel);
    Prolong<NV>(L, VectorsOf<NV>(C, sys).x, x, copyMade ? copy : nullptr, parallel);
    SmoothHybridN(NV, ln, A.rowPtr, A.cols, A.diagPos, A.vals, b, x, copy, invDiag, false, parallel, copyMade);
}

template <int NV>
void SlimGalerkinMG::KrylovOn(uint64_t level, const std::array<int, NV>& sys, double* invDiag,
                              const double* res0, const int32_t* rowPtr, const int32_t* cols,
                              const int32_t* diagPos, const double* vals, bool parallel) {
    Level& C = levels[level];
    const LevelMatrix Ac = MatrixOf(C, level, rowPtr, cols, diagPos, vals);
    const int32_t nc = C.n;
    const bool team = UseTeam(nc, parallel);
    const SystemVectors<NV> S = VectorsOf<NV>(C, sys);
    double* const* r = S.b;
    double* const* cx = S.x;
    double* const* v = S.v;
    double* const* av = S.av;
    double* const* d = S.d;
    double* const* ad = S.ad;

    CycleOn<NV>(level, sys, invDiag, rowPtr, cols, diagPos, vals, parallel);
    // v = cx, av = A v, rho1 = (v, A v), gamma1 = (v, r).
    const auto first = MatVecAndDots<NV>(nc, Ac, cx, r, av, v, team);
    double rho1[NV], alpha1[NV];
    for (int q = 0; q < NV; ++q) {
        rho1[q] = first[size_t(2 * q)];
        alpha1[q] = rho1[q] > kTiny ? first[size_t(2 * q + 1)] / rho1[q] : 0.0;
    }
    // The first step's correction goes into cx on the same pass: it is the
    // result where no second step follows, and a second cycle writes every
    // row of cx before it reads it (a zero start), so the loop of its own it
    // took after the decision, and the team's wait for it, are saved.
    const auto res1 = BlockSums<NV>(nc, team, [&](int64_t begin, int64_t end) {
        std::array<double, NV> s{};
        for (int64_t i = begin; i < end; ++i)
            for (int q = 0; q < NV; ++q) {
                r[q][i] -= alpha1[q] * av[q][i];
                s[size_t(q)] += r[q][i] * r[q][i];
                cx[q][i] = alpha1[q] * v[q][i];
            }
        return s;
    });
    // A system whose first step took off less than three quarters of its
    // residual's square takes a second one; the others keep the first.
    bool second[NV];
    int seconds = 0;
    for (int q = 0; q < NV; ++q) {
        second[q] = rho1[q] > kTiny && res1[size_t(q)] > 0.25 * res0[q];
        seconds += second[q] ? 1 : 0;
    }
    if (seconds == 0) return;
    if constexpr (NV == 2) {
        if (seconds == 1) {
            const size_t q = second[0] ? 0 : 1;
            CycleOn<1>(level, {sys[q]}, invDiag, rowPtr, cols, diagPos, vals, parallel);
        } else {
            CycleOn<2>(level, sys, invDiag, rowPtr, cols, diagPos, vals, parallel);
        }
    } else {
        CycleOn<1>(level, sys, invDiag, rowPtr, cols, diagPos, vals, parallel);
    }
    const auto cav = BlockSums<NV>(nc, team, [&](int64_t begin, int64_t end) {
        std::array<double, NV> s{};
        for (int64_t i = begin; i < end; ++i)
            for (int q = 0; q < NV; ++q) s[size_t(q)] += cx[q][i] * av[q][i];
        return s;
    });
    double beta[NV];
    for (int q = 0; q < NV; ++q) beta[q] = second[q] ? cav[size_t(q)] / rho1[q] : 0.0;
    Region(team, [&] {
        const Range rg = ThisThreadBlock(nc);
        for (int q = 0; q < NV; ++q) {
            if (second[q]) {
                for (int64_t i = rg.begin; i < rg.end; ++i) d[q][i] = cx[q][i] - beta[q] * v[q][i];
            } else {
                for (int64_t i = rg.begin; i < rg.end; ++i) d[q][i] = 0.0;
            }
        }
    });
    const auto two = MatVecAndDots<NV>(nc, Ac, d, r, ad, nullptr, team);
    double alpha2[NV];
    for (int q = 0; q < NV; ++q) {
        const double rho2 = two[size_t(2 * q)];
        alpha2[q] = (second[q] && rho2 > kTiny) ? two[size_t(2 * q + 1)] / rho2 : 0.0;
    }
    Region(team, [&] {
        const Range rg = ThisThreadBlock(nc);
        for (int64_t i = rg.begin; i < rg.end; ++i)
            for (int q = 0; q < NV; ++q)
                cx[q][i] = second[q] ? alpha1[q] * v[q][i] + alpha2[q] * d[q][i] : alpha1[q] * v[q][i];
    });
}

void SlimGalerkinMG::KCycle1(uint64_t level, const int32_t* rowPtr, const int32_t* cols,
                             const int32_t* diagPos, const double* vals, bool parallel) {
    CycleOn<1>(level, {0}, inv_diag.data(), rowPtr, cols, diagPos, vals, parallel);
}

void SlimGalerkinMG::KCycle2(uint64_t level, const int32_t* rowPtr, const int32_t* cols,
                             const int32_t* diagPos, const double* vals, bool parallel) {
    CycleOn<2>(level, {0, 1}, inv_diag.data(), rowPtr, cols, diagPos, vals, parallel);
}
