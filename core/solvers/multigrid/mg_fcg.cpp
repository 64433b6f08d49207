// Flexible conjugate gradients preconditioned by one K-cycle per step, with
// every new direction made A-orthogonal to the four most recent ones (a
// sliding window, never restarted). One system (SolveFCG1, SolveFCG1Delta)
// or two systems of one matrix in coupled passes (SolveFCG2), which hand the
// remaining system to the one-system correction solve once the other is done.

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/multigrid/mg_parallel.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"

#include <algorithm>
#include <array>

using namespace slim_mg_detail;

namespace {

using Ring = std::array<std::vector<double>, 4>;

// New direction in slot s for NS systems with M stored directions:
// dir[s] = z - sum_j beta_j dir[t_j], t_j = (s - j) mod 4, beta_j =
// (z, adir[t_j]) / curv[t_j]. With M = 4 the oldest direction is slot s
// itself, read and overwritten entry by entry in the same pass.
template <int NS, int M>
void NewDirection(int64_t n, int s, const double* const* z, Ring* const* dir, Ring* const* adir,
                  const std::array<double, 4>* const* curv, bool team) {
    // The slots run from newest to oldest. The +8 keeps the operand of % non-negative, since C++
    // would otherwise give a negative index. With s = 1 and M = 4 the slots are 0, 3, 2, 1; with s
    // = 0 they are 3, 2, 1, 0.
    int t[4] = {};
    for (int j = 0; j < M; ++j) t[j] = (s - 1 - j + 8) % 4;
    double beta[NS][4] = {};
    if constexpr (M > 0) {
        // c[q * M + j] = (z_q, adir_q[t_j]).
        const auto c = BlockSums<NS * M>(n, team, [&](int64_t begin, int64_t end) {
            // Every product is taken with the unmodified z, so a single reduction over the rows
            // yields the coefficients of both systems and of the M directions. It has to finish
            // before the update below, which needs the complete betas.
            std::array<double, NS * M> part{};
            for (int q = 0; q < NS; ++q) {
                const double* zq = z[q];
                const double* a[M];
                for (int j = 0; j < M; ++j) a[j] = (*adir[q])[t[j]].data();
                for (int64_t i = begin; i < end; ++i)
                    for (int j = 0; j < M; ++j) part[q * M + j] += zq[i] * a[j][i];
            }
            return part;
        });
        for (int q = 0; q < NS; ++q)
            for (int j = 0; j < M; ++j) {
                const double cv = (*curv[q])[t[j]];
                // A stored direction whose curvature is not above kTiny gets beta 0 and so drops
                // out of the projection, which avoids dividing by a vanishing or negative number.
                // A NaN curvature fails the comparison too and ends up at 0.
                beta[q][j] = cv > SlimGalerkinMG::kTiny ? c[q * M + j] / cv : 0.0;
            }
    }
    Region(team, [&] {
        const Range rg = ThisThreadBlock(n);
        for (int q = 0; q < NS; ++q) {
            const double* zq = z[q];
            double* out = (*dir[q])[s].data();
            const double* d[4] = {};
            for (int j = 0; j < M; ++j) d[j] = (*dir[q])[t[j]].data();
            for (int64_t i = rg.begin; i < rg.end; ++i) {
                // The sum is built in a local and stored last because out and d[3] are the same
                // array when M = 4. Accumulating in out[i] directly would destroy the oldest
                // direction's entry before it is read.
                double v = zq[i];
                for (int j = 0; j < M; ++j) v -= beta[q][j] * d[j][i];
                out[i] = v;
            }
        }
    });
}

// Turns the run-time count of stored directions into a template argument, so the inner loops over
// j have a fixed length. The solvers cap m at 4, which is the default case.
template <int NS>
void NewDirectionDispatch(int m, int64_t n, int s, const double* const* z, Ring* const* dir,
                          Ring* const* adir, const std::array<double, 4>* const* curv, bool team) {
    switch (m) {
        case 0: NewDirection<NS, 0>(n, s, z, dir, adir, curv, team); break;
        case 1: NewDirection<NS, 1>(n, s, z, dir, adir, curv, team); break;
        case 2: NewDirection<NS, 2>(n, s, z, dir, adir, curv, team); break;
        case 3: NewDirection<NS, 3>(n, s, z, dir, adir, curv, team); break;
        default: NewDirection<NS, 4>(n, s, z, dir, adir, curv, team); break;
    }
}

// x += d for the finite entries of d only.
void FilteredAdd(int64_t n, const double* d, double* x, bool team) {
    // An entry that is infinite or NaN leaves its x at the old value, while the other rows still
    // receive their correction. A solve that broke down numerically therefore cannot spread NaN
    // into the caller's solution.
    Region(team, [&] {
        const Range rg = ThisThreadBlock(n);
        for (int64_t i = rg.begin; i < rg.end; ++i)
            if (IsFinite(d[i])) x[i] += d[i];
    });
}

// Needs no finite test: it is used after SolveCoarsestDirect returned true, which requires every
// entry of the solution to be finite.
void AddAll(int64_t n, const double* d, double* x, bool team) {
    Region(team, [&] {
        const Range rg = ThisThreadBlock(n);
        for (int64_t i = rg.begin; i < rg.end; ++i) x[i] += d[i];
    });
}

// What a solve hands back: its step count and the residual it reports.
struct SolveOutcome {
    // Correction steps taken; 0 means that no step was completed.
    int steps = 0;
    // SolveFCG1Delta fills this with an absolute norm, the two outer solvers with a ratio to the
    // start residual, so the values of the two kinds must not be compared.
    double residual = 0.0;
};

// Absolute stopping threshold of a system from |b| and its start residual.
inline double StopThreshold(double bNorm, double rho0, double tol, double rhsTol = 0.0) {
    // The looser of two limits wins, one relative to the right-hand side and one relative to the
    // start. With |b| = 10, rho0 = 2 and tol = 1e-6, rhsTol = 0 gives max(1e-13, 2e-6) = 2e-6,
    // whereas rhsTol = 1e-6 raises it to 1e-5.
    return std::max(std::max(1e-14, rhsTol) * std::max(bNorm, SlimGalerkinMG::kTiny),
                    tol * std::max(rho0, SlimGalerkinMG::kTiny));
}

// The residuals of a solve's last steps, for its stall rule.
class StallWatch {
public:
    // True when the residual `rho` after a step, against the threshold
    // `goal`, shows the stall the rule stops at.
    bool Stalled(double rho, double goal) {
        // next_ points at the oldest entry, so this reads the residual from kStallSpan calls ago
        // and must come before the overwrite below. Until the ring is full it yields 0, which
        // rules out a stall. The solvers enter the start residual first, so a stall can show after
        // kStallSpan steps at the earliest.
        const double before = seen_ >= SlimGalerkinMG::kStallSpan ? last_[next_] : 0.0;
        last_[next_] = rho;
        next_ = (next_ + 1) % SlimGalerkinMG::kStallSpan;
        ++seen_;
        // Two things must hold together: the residual fell by too little over the span, and it is
        // already within kStallReach times the goal. A slow solve still far from its goal keeps
        // going. A NaN residual fails the comparisons and is not reported as a stall.
        return before > 0.0 && rho > SlimGalerkinMG::kStallGain * before && rho <= SlimGalerkinMG::kStallReach * goal;
    }

private:
    std::array<double, SlimGalerkinMG::kStallSpan> last_{};
    int next_ = 0, seen_ = 0;
};

}  // namespace

// Returns true when the solve should stop. Where steps move the progress span, the report itself
// answers whether to go on, so no separate cancel poll is made; 5 steps of 20 report 0.25.
// Otherwise the cancel flag alone is asked and progress stays untouched.
bool SlimGalerkinMG::StopBeforeStep(int done, int maxIter) const {
    if (!stepsMoveSpan) return vesk_uv::compute::ComputeCancelRequested();
    return !vesk_uv::compute::ReportWorkDone(maxIter > 0 ? double(done) / double(maxIter) : 0.0);
}

// Solves for a correction x whose residual is currently rhs, with tol an absolute limit. With
// zeroStart the first step overwrites x, so it need not be cleared, but it stays unwritten if no
// step is completed. Without it x must already hold the partial correction that rhs belongs to.
// The work vectors are those of system 1, whichever system is being solved.
int SlimGalerkinMG::SolveFCG1Delta(const int32_t* rowPtr, const int32_t* cols,
                                   const int32_t* diagPos, const double* vals, const double* rhs,
                                   double* x, int maxIter, double tol, bool parallel,
                                   double* outResidual, bool zeroStart) {
    const int32_t nn = n;
    const bool team = UseTeam(nn, parallel);
    Level& L0 = levels[0];
    double* r = L0.residual1.data();
    Ring* dirs[1] = {&dir1};
    Ring* adirs[1] = {&adir1};
    const std::array<double, 4>* curvs[1] = {&dir_curv1};
    // KCycle1 is handed no vectors: the residual has to stand in the finest level's residual1, and
    // the preconditioned result is picked up from correction1.
    const double* zz[1] = {L0.correction1.data()};
    // Called inside a solve's team this runs on that team; on its own it
    // opens one for the whole loop.
    const SolveOutcome out = SolveTeam(team, [&]() -> SolveOutcome {
        // System 2 arrives here in residual2 and must be moved to residual1 for the cycle, which
        // overwrites the residual of system 1. When the caller passes residual1 itself there is
        // nothing to copy.
        if (rhs != r) {
            Region(team, [&] {
                const Range rg = ThisThreadBlock(nn);
                std::copy(rhs + rg.begin, rhs + rg.end, r + rg.begin);
            });
        }
        double rho = Norm2(nn, r, parallel);
        // m = 0 starts with an empty window, so directions left in the rings by an earlier solve
        // are not read; they are overwritten as slots fill.
        int iter = 0, s = 0, m = 0;
        bool first = zeroStart;
        StallWatch stall;
        (void)stall.Stalled(rho, tol);
        if (maxIter > 0) {
            // A NaN residual makes this comparison false, so a solve that broke down ends here
            // instead of using up its steps.
            while (rho > tol) {
                // The loop runs on the calling thread alone (the team only
                // shares each kernel's rows), so its cancel poll is the one
                // decision of the whole team; a cancelled job drops what
                // the solve reached.
                if (StopBeforeStep(iter, maxIter)) break;
                KCycle1(0, rowPtr, cols, diagPos, vals, parallel);
                NewDirectionDispatch<1>(m, nn, s, zz, dirs, adirs, curvs, team);
                const double* p = dir1[s].data();
                double* q = adir1[s].data();
                MatVec1(nn, rowPtr, cols, vals, p, q, parallel);
                double delta, gamma;
                DualDot1(nn, p, q, r, delta, gamma, parallel);
                // Without clearly positive curvature the step length is meaningless. Leaving
                // before x, r, iter and m change keeps the last good state, and the failed
                // direction is neither counted nor stored.
                if (delta <= kTiny) break;
                // The curvature must sit in the same slot as its direction and product, because
                // NewDirection divides by it in later steps.
                if (WritesShared()) dir_curv1[s] = delta;
                if (m < 4) ++m;
                const double alpha = gamma / delta;
                const bool assign = first;
                // Updates the correction and the residual and sums the new norm in one sweep over
                // the rows. The residual is carried along by recurrence, not recomputed from the
                // matrix, so it depends on q being exactly the product of the matrix with p.
                const double sum = BlockSums<1>(nn, team, [&](int64_t begin, int64_t end) {
                    double part = 0.0;
                    for (int64_t i = begin; i < end; ++i) {
                        x[i] = assign ? alpha * p[i] : x[i] + alpha * p[i];
                        r[i] -= alpha * q[i];
                        part += r[i] * r[i];
                    }
                    return std::array<double, 1>{part};
                })[0];
                ++iter;
                rho = std::sqrt(sum);
                s = (s + 1) % 4;
                first = false;
                if (iter == maxIter) break;
                // Stalled comes first in the condition so that the residual is recorded at every
                // step that gets here, even when stopOnStall is off.
                if (stall.Stalled(rho, tol) && stopOnStall && rho > tol) break;
            }
        }
        return {iter, rho};
    });
    if (outResidual) *outResidual = out.residual;
    return out.steps;
}

// Improves the start guess in x by solving for a correction to it. Returns the number of steps, 0
// if the start was already good enough, or -1 without touching x if there is no built hierarchy.
int SlimGalerkinMG::SolveFCG1(const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                              const double* vals, const double* b, double* x, int maxIter,
                              double tol, bool parallel, double* outResidual, double rhsTol) {
    if (!built || levels.empty() || n <= 0) {
        if (outResidual) *outResidual = 1.0;
        return -1;
    }
    const int32_t nn = n;
    const bool team = UseTeam(nn, parallel);
    Level& L0 = levels[0];
    double* r = L0.residual1.data();

    // With a single level its factorisation covers the whole matrix, so one direct solve on the
    // residual replaces the iteration and counts as one step. If that solve fails, x is still
    // unchanged and the iterative path below takes over.
    if (levels.size() == 1 && L0.has_ldlt) {
        ComputeInitialResidual1(nn, rowPtr, cols, vals, b, x, r, parallel);
        const double rho0 = Norm2(nn, r, parallel);
        if (SolveCoarsestDirect(L0, r, nullptr)) {
            AddAll(nn, L0.ldlt_x1.data(), x, team);
            if (outResidual) {
                // A start that already met the tolerance counts as solved.
                const bool startConv = rho0 <= StopThreshold(Norm2(nn, b, parallel), rho0, tol, rhsTol);
                // Here the residual is recomputed from the corrected x, so the reported ratio
                // measures what the direct solve really achieved. It costs another matrix pass and
                // is done only for a caller who asked for the residual.
                ComputeInitialResidual1(nn, rowPtr, cols, vals, b, x, r, parallel);
                const double rr = Norm2(nn, r, parallel);
                *outResidual = (startConv || !(rho0 > kTiny)) ? 0.0 : rr / rho0;
            }
            return 1;
        }
    }

    const SolveOutcome out = SolveTeam(team, [&]() -> SolveOutcome {
        const auto sums = BlockSums<2>(nn, team, [&](int64_t begin, int64_t end) {
            double sb = 0.0, sr = 0.0;
            for (int64_t i = begin; i < end; ++i) {
                double s = 0.0;
                for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) s += vals[k] * x[cols[k]];
                const double ri = b[i] - s;
                r[i] = ri;
                sb += b[i] * b[i];
                sr += ri * ri;
            }
            return std::array<double, 2>{sb, sr};
        });
        const double bb = sums[0], rr = sums[1];
        const double rho0 = std::sqrt(rr);
        const double theta = StopThreshold(std::sqrt(bb), rho0, tol, rhsTol);
        if (rho0 <= theta) return {0, 0.0};
        double rho = rho0;
        // r is the finest level's residual1, so no copy is made, and theta is already absolute. A
        // start of 2 reduced to 2e-7 is reported below as 1e-7.
        const int k = SolveFCG1Delta(rowPtr, cols, diagPos, vals, r, delta1.data(), maxIter, theta,
                                     parallel, &rho, true);
        // With k = 0 delta1 was not written by this solve and may hold values from an earlier one,
        // so it must not be added.
        if (k > 0) FilteredAdd(nn, delta1.data(), x, team);
        return {k, rho / std::max(kTiny, rho0)};
    });
    if (outResidual) *outResidual = out.residual;
    return out.steps;
}

int SlimGalerkinMG::SolveFCG2(const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                              const double* vals, const double* b1, const double* b2, double* x1,
                              double* x2, int maxIter, double tol, bool parallel,
                              double* outResidual, double rhsTol) {
    if (!built || levels.empty() || n <= 0) {
        if (outResidual) *outResidual = 1.0;
        return -1;
    }
    const int32_t nn = n;
    const bool team = UseTeam(nn, parallel);
    Level& L0 = levels[0];
    double* r1 = L0.residual1.data();
    double* r2 = L0.residual2.data();

    if (levels.size() == 1 && L0.has_ldlt) {
        ComputeInitialResidual2(nn, rowPtr, cols, vals, b1, b2, x1, x2, r1, r2, parallel);
        const double n10 = Norm2(nn, r1, parallel);
        const double n20 = Norm2(nn, r2, parallel);
        // Both solves must succeed before either x changes. If one fails, neither system is
        // corrected and both go through the iteration.
        if (SolveCoarsestDirect(L0, r1, r2)) {
            AddAll(nn, L0.ldlt_x1.data(), x1, team);
            AddAll(nn, L0.ldlt_x2.data(), x2, team);
            if (outResidual) {
                // A system whose start already met the tolerance counts as
                // solved; its rounding-level residual ratio means nothing.
                const bool conv1 = n10 <= StopThreshold(Norm2(nn, b1, parallel), n10, tol, rhsTol);
                const bool conv2 = n20 <= StopThreshold(Norm2(nn, b2, parallel), n20, tol, rhsTol);
                ComputeInitialResidual2(nn, rowPtr, cols, vals, b1, b2, x1, x2, r1, r2, parallel);
                const double q1 = (conv1 || !(n10 > kTiny)) ? 0.0 : Norm2(nn, r1, parallel) / n10;
                const double q2 = (conv2 || !(n20 > kTiny)) ? 0.0 : Norm2(nn, r2, parallel) / n20;
                *outResidual = std::max(q1, q2);
            }
            return 1;
        }
    }

    Ring* dirs[2] = {&dir1, &dir2};
    Ring* adirs[2] = {&adir1, &adir2};
    const std::array<double, 4>* curvs[2] = {&dir_curv1, &dir_curv2};
    const double* zz[2] = {L0.correction1.data(), L0.correction2.data()};
    double* d1 = delta1.data();
    double* d2 = delta2.data();
    const SolveOutcome out = SolveTeam(team, [&]() -> SolveOutcome {
        ComputeInitialResidual2(nn, rowPtr, cols, vals, b1, b2, x1, x2, r1, r2, parallel);
        const auto sums = BlockSums<4>(nn, team, [&](int64_t begin, int64_t end) {
            std::array<double, 4> p{};
            for (int64_t i = begin; i < end; ++i) {
                p[0] += b1[i] * b1[i];
                p[1] += b2[i] * b2[i];
                p[2] += r1[i] * r1[i];
                p[3] += r2[i] * r2[i];
            }
            return p;
        });
        double rho1 = std::sqrt(sums[2]);
        double rho2 = std::sqrt(sums[3]);
        // The start norms are kept because rho1 and rho2 change with the steps; the floor keeps
        // the ratios in report from dividing by zero.
        const double R1 = std::max(rho1, kTiny);
        const double R2 = std::max(rho2, kTiny);
        const double t1 = StopThreshold(std::sqrt(sums[0]), R1, tol, rhsTol);
        const double t2 = StopThreshold(std::sqrt(sums[1]), R2, tol, rhsTol);
        const bool startConv1 = rho1 <= t1;
        const bool startConv2 = rho2 <= t2;
        if (startConv1 && startConv2) return {0, 0.0};
        // A system that met its threshold at the start is solved: it reports
        // 0, not the ratio 1 of an untouched residual.
        auto report = [&](int steps) -> SolveOutcome {
            const double q1 = startConv1 ? 0.0 : rho1 / R1;
            const double q2 = startConv2 ? 0.0 : rho2 / R2;
            // std::max(q2, q1) would return q2 when q1 is NaN and so hide a failed first system;
            // the explicit test makes a NaN in either system visible.
            const double res = (std::isnan(q1) || std::isnan(q2)) ? std::numeric_limits<double>::quiet_NaN()
                                                                  : std::max(q2, q1);
            return {steps, res};
        };
        if (maxIter < 1) return report(0);
        // Only the other system needs work, so it gets the full step budget and its own threshold,
        // and the solution of the finished one is left alone.
        if (startConv1) {
            const int k = SolveFCG1Delta(rowPtr, cols, diagPos, vals, r2, d2, maxIter, t2, parallel,
                                         &rho2, true);
            if (k > 0) FilteredAdd(nn, d2, x2, team);
            return report(k);
        }
        if (startConv2) {
            const int k = SolveFCG1Delta(rowPtr, cols, diagPos, vals, r1, d1, maxIter, t1, parallel,
                                         &rho1, true);
            if (k > 0) FilteredAdd(nn, d1, x1, team);
            return report(k);
        }

        // One slot index and one count serve both systems, whose rings fill in lockstep.
        int count = 0, s = 0, m = 0;
        bool first = true;
        StallWatch stall1, stall2;
        (void)stall1.Stalled(rho1, t1);
        (void)stall2.Stalled(rho2, t2);
        for (;;) {
            if (StopBeforeStep(count, maxIter)) break;
            KCycle2(0, rowPtr, cols, diagPos, vals, parallel);
            NewDirectionDispatch<2>(m, nn, s, zz, dirs, adirs, curvs, team);
            const double* p1 = dir1[s].data();
            const double* p2 = dir2[s].data();
            double* q1 = adir1[s].data();
            double* q2 = adir2[s].data();
            double c1, g1, c2, g2;
            MatVecAndDualDot2(nn, rowPtr, cols, vals, p1, p2, r1, r2, q1, q2, c1, g1, c2, g2, parallel);
            if (WritesShared()) {
                dir_curv1[s] = c1;
                dir_curv2[s] = c2;
            }
            if (m < 4) ++m;
            // A system without usable curvature gets step length 0, so its correction and residual
            // stay as they are while the other system completes the same pass normally.
            const double a1 = c1 > kTiny ? g1 / c1 : 0.0;
            const double a2 = c2 > kTiny ? g2 / c2 : 0.0;
            const bool assign = first;
            const auto norms = BlockSums<2>(nn, team, [&](int64_t begin, int64_t end) {
                double s1 = 0.0, s2 = 0.0;
                for (int64_t i = begin; i < end; ++i) {
                    d1[i] = assign ? a1 * p1[i] : d1[i] + a1 * p1[i];
                    d2[i] = assign ? a2 * p2[i] : d2[i] + a2 * p2[i];
                    r1[i] -= a1 * q1[i];
                    r2[i] -= a2 * q2[i];
                    s1 += r1[i] * r1[i];
                    s2 += r2[i] * r2[i];
                }
                return std::array<double, 2>{s1, s2};
            });
            const double n1 = norms[0], n2 = norms[1];
            ++count;
            rho1 = std::sqrt(n1);
            rho2 = std::sqrt(n2);
            // Both watches are fed before any test, since a short-circuited condition would leave
            // a gap in the second system's history.
            const bool stalled1 = stall1.Stalled(rho1, t1), stalled2 = stall2.Stalled(rho2, t2);
            if (stopOnStall && (stalled1 || rho1 <= t1) && (stalled2 || rho2 <= t2)) break;
            const bool conv1 = rho1 <= t1, conv2 = rho2 <= t2;
            const bool broke1 = c1 <= kTiny, broke2 = c2 <= kTiny;
            // System 1 is finished, by convergence or by breakdown. If system 2 can still improve,
            // it continues alone from its partial d2, hence zeroStart false, with the steps that
            // remain: 7 done of 20 leave 13. It reuses the vectors of system 1, whose final norm
            // is already kept in rho1.
            if (conv1 || broke1) {
                if (conv2 || broke2 || count >= maxIter) break;
                count += SolveFCG1Delta(rowPtr, cols, diagPos, vals, r2, d2, maxIter - count, t2,
                                        parallel, &rho2, false);
                break;
            }
            if (conv2) {
                if (count >= maxIter) break;
                count += SolveFCG1Delta(rowPtr, cols, diagPos, vals, r1, d1, maxIter - count, t1,
                                        parallel, &rho1, false);
                break;
            }
            s = (s + 1) % 4;
            if (count >= maxIter) break;
            first = false;
            // Reached only when system 1 is neither converged nor broken down, and after the
            // budget test, so at least one step remains for it. Its window starts empty again,
            // while d1 and r1 carry on from the coupled steps.
            if (broke2) {
                count += SolveFCG1Delta(rowPtr, cols, diagPos, vals, r1, d1, maxIter - count, t1,
                                        parallel, &rho1, false);
                break;
            }
        }
        FilteredAdd(nn, d1, x1, team);
        FilteredAdd(nn, d2, x2, team);
        return report(count);
    });
    if (outResidual) *outResidual = out.residual;
    return out.steps;
}
