// Global step solves of one island and its energy.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/compute/compute_progress.h"
#include "core/solvers/multigrid/mg_parallel.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/slim/slim_energy_block.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_solve_cost.h"
#include "core/solvers/sparse_times_both.h"
#include "core/solvers/team_loop.h"

using namespace slim_detail;

void slim_detail::AddToDiagonal(SlimOptimizer::Island& is, const std::vector<double>& d, double s, bool parallel) {
    double* vals = is.laplacian.valuePtr();
    const int64_t V = static_cast<int64_t>(std::min(d.size(), is.diagPos.size()));
    vesk_uv::ParallelFor(parallel, V, [&](int64_t i) { vals[is.diagPos[i]] += s * d[i]; });
}

namespace {

bool AllFinite(const Eigen::VectorXd& x) { return x.allFinite(); }

// Build or refresh one hierarchy for the island's current matrix values.
// A new hierarchy's build moves the first step's share of the solve's span
// and ends on the job's cancel (the solve after it then returns -1 and the
// iteration stops before its step): on a 514k-vertex island of a 4M-triangle
// mesh it runs about a second, where the bar stood and a cancel waited.
// A kept hierarchy serves the boundary guard's corrections, whose matrices
// differ from the one it last saw on the diagonal alone (the pins held, a
// few dozen rows a pass): where few diagonal entries moved, only the coarse
// rows over them are summed again, which gives the bits a whole refresh
// gives (a whole one cost a fifth of each such solve on 100k-200k rows).
void PrepareHierarchy(std::unique_ptr<SlimGalerkinMG>& mg, std::vector<double>& diagSeen, SlimOptimizer::Island& is,
                      bool rebuildRequested, bool keepHierarchy, bool parallel, int maxIterations) {
    if (!mg) mg = std::make_unique<SlimGalerkinMG>();
    // The island's solves run inside spans of their own (OptimizeIsland).
    mg->stepsMoveSpan = true;
    mg->buildMovesSpan = true;
    const vesk_uv::compute::ScopedWorkSpan building(0.0, maxIterations > 0 ? 1.0 / maxIterations : 0.0);
    const int V = static_cast<int>(is.positions.size());
    const int* rp = is.laplacian.outerIndexPtr();
    const int* ci = is.laplacian.innerIndexPtr();
    const double* vals = is.laplacian.valuePtr();
    const int32_t* dp = is.diagPos.data();
    const bool parDiag = parallel && V > SlimGalerkinMG::kSerialThreshold;
    auto seeDiagonal = [&] {
        diagSeen.resize(size_t(V));
        vesk_uv::ParallelFor(parDiag, V, [&](int64_t i) { diagSeen[size_t(i)] = vals[dp[i]]; });
    };
    if (keepHierarchy && mg->built && mg->n == V && !mg->levels.empty()) {
        if (diagSeen.size() == size_t(V) && is.diagPos.size() == size_t(V) && int64_t(rp[V]) == mg->builtNnz) {
            std::vector<int32_t> moved;
            // Compared as bits: a pin taken off and put back may leave its
            // diagonal a rounding away from where it was.
            for (int i = 0; i < V; ++i)
                if (std::memcmp(&diagSeen[size_t(i)], &vals[dp[i]], sizeof(double)) != 0) moved.push_back(i);
            if (moved.size() <= size_t(V) / 16) {
                for (int32_t i : moved) diagSeen[size_t(i)] = vals[dp[i]];
                mg->UpdateValuesOfRows(rp, ci, vals, std::move(moved), parallel);
                return;
            }
        }
        mg->UpdateValues(rp, ci, vals, parallel);
        seeDiagonal();
        return;
    }
    mg->BuildOrUpdateValues(V, rp, ci, dp, vals, parallel, !keepHierarchy && rebuildRequested);
    seeDiagonal();
}

}  // namespace

int SlimOptimizer::SolveIslandMG(Island& is, bool solveU, bool solveV, bool anisotropic, int maxIterations,
                                 double tolerance, bool parallel, double* relativeResidual,
                                 bool keepHierarchy, bool stopOnStall, double rhsTolerance) const {
    const int V = static_cast<int>(is.positions.size());
    if (V < 1 || (!solveU && !solveV)) {
        if (relativeResidual) *relativeResidual = 0.0;
        return 0;
    }
    const bool parDiag = parallel && static_cast<uint32_t>(V) >= params.parallelMinVertices;
    // Any other solve comes after a new matrix: the diagonals seen by the
    // hierarchies it does not refresh no longer tell what changed.
    if (!keepHierarchy) {
        is.mgUDiagSeen.clear();
        is.mgVDiagSeen.clear();
    }
    const int* rp = is.laplacian.outerIndexPtr();
    const int* ci = is.laplacian.innerIndexPtr();
    const double* vals = is.laplacian.valuePtr();
    const int* dp = is.diagPos.data();
    if (!anisotropic) {
        AddToDiagonal(is, is.pinDiagU, 1.0, parDiag);
        PrepareHierarchy(is.mgU, is.mgUDiagSeen, is, is.mgRebuildRequested, keepHierarchy, parallel, maxIterations);
        is.mgRebuildRequested = false;
        is.mgU->stopOnStall = stopOnStall;
        double rr = 0.0;
        int r;
        if (solveU && solveV)
            r = is.mgU->SolveFCG2(rp, ci, dp, vals, is.rhsU.data(), is.rhsV.data(), is.solU.data(), is.solV.data(),
                                  maxIterations, tolerance, parallel, &rr, rhsTolerance);
        else if (solveU)
            r = is.mgU->SolveFCG1(rp, ci, dp, vals, is.rhsU.data(), is.solU.data(), maxIterations, tolerance,
                                  parallel, &rr, rhsTolerance);
        else
            r = is.mgU->SolveFCG1(rp, ci, dp, vals, is.rhsV.data(), is.solV.data(), maxIterations, tolerance,
                                  parallel, &rr, rhsTolerance);
        // The hierarchy is aggregated on the island's first matrix and then
        // only given new values. Where the weights move far from those (a
        // large island opening up from a crowded start), its solves run to
        // the step cap short of the tolerance (32 steps to 1e-2 where a fresh
        // one takes 18 to 4e-4 at 514k vertices): the next solve builds it
        // afresh.
        is.mgU->stopOnStall = false;
        // A solve that stalled short of its tolerance shows the same drift.
        if (r == -1 || ((r >= maxIterations || stopOnStall) && rr > tolerance)) is.mgRebuildRequested = true;
        if (relativeResidual) *relativeResidual = rr;
        return r;
    }
    const bool pending = is.mgRebuildRequested;
    bool request = false;
    double rrMax = 0.0;
    int result = 0;
    if (solveU) {
        AddToDiagonal(is, is.pinDiagU, 1.0, parDiag);
        PrepareHierarchy(is.mgU, is.mgUDiagSeen, is, pending, keepHierarchy, parallel, maxIterations);
        double rr = 0.0;
        const int r = is.mgU->SolveFCG1(rp, ci, dp, vals, is.rhsU.data(), is.solU.data(), maxIterations, tolerance,
                                        parallel, &rr, rhsTolerance);
        if (r == -1 || (r >= maxIterations && rr > tolerance)) request = true;
        rrMax = std::max(rrMax, rr);
        result = std::max(result, r);
    }
    if (solveV) {
        AddToDiagonal(is, is.pinDiagV, 1.0, parDiag);
        if (solveU) AddToDiagonal(is, is.pinDiagU, -1.0, parDiag);
        PrepareHierarchy(is.mgV, is.mgVDiagSeen, is, pending, keepHierarchy, parallel, maxIterations);
        double rr = 0.0;
        const int r = is.mgV->SolveFCG1(rp, ci, dp, vals, is.rhsV.data(), is.solV.data(), maxIterations, tolerance,
                                        parallel, &rr, rhsTolerance);
        if (r == -1 || (r >= maxIterations && rr > tolerance)) request = true;
        rrMax = std::max(rrMax, rr);
        result = std::max(result, r);
    }
    is.mgRebuildRequested = request || (pending && keepHierarchy);
    if (relativeResidual) *relativeResidual = rrMax;
    return result;
}

int SlimOptimizer::SolveIslandFactorPCG(Island& is, bool solveU, bool solveV, int maxIterations, double tolerance,
                                        double* relativeResidual) const {
    const Eigen::Index V = is.laplacian.rows();
    if (!is.ldlt || !is.ldltFactorValid || V == 0 || (!solveU && !solveV)) return -1;
    Eigen::MatrixX2d& X = is.pcgX;
    Eigen::MatrixX2d& Bm = is.pcgB;
    Eigen::MatrixX2d& R = is.pcgR;
    Eigen::MatrixX2d& Z = is.pcgZ;
    Eigen::MatrixX2d& P = is.pcgP;
    Eigen::MatrixX2d& Q = is.pcgQ;
    X.resize(V, 2);
    Bm.resize(V, 2);
    X.col(0) = is.solU;
    X.col(1) = is.solV;
    Bm.col(0) = is.rhsU;
    Bm.col(1) = is.rhsV;
    R = Bm - is.laplacian * X;
    is.ldlt->Solve(R, Z);
    if (is.ldlt->info() != Eigen::Success || !Z.allFinite()) return -1;
    P = Z;
    double rz[2] = {0, 0}, thr[2] = {0, 0};
    bool active[2] = {solveU, solveV};
    for (int c = 0; c < 2; ++c) {
        if (!active[c]) continue;
        rz[c] = R.col(c).dot(Z.col(c));
        thr[c] = std::max(1e-24 * std::abs(Bm.col(c).dot(X.col(c))), tolerance * tolerance * rz[c]);
        if (!std::isfinite(rz[c]) || rz[c] < 0.0) return -1;
        active[c] = rz[c] > thr[c];
    }
    int k = 0;
    for (;;) {
        if (!active[0] && !active[1]) break;
        if (k >= maxIterations) return -1;
        vesk_uv::TimesBoth(is.laplacian, P, Q, is.pcgPairs);
        for (int c = 0; c < 2; ++c) {
            if (!active[c]) continue;
            const double pq = P.col(c).dot(Q.col(c));
            if (!(pq > 0.0) || !std::isfinite(pq)) return -1;
            const double alpha = rz[c] / pq;
            X.col(c) += alpha * P.col(c);
            R.col(c) -= alpha * Q.col(c);
        }
        is.ldlt->Solve(R, Z);
        if (is.ldlt->info() != Eigen::Success) return -1;
        ++k;
        for (int c = 0; c < 2; ++c) {
            if (!active[c]) continue;
            const double nrz = R.col(c).dot(Z.col(c));
            if (!std::isfinite(nrz)) return -1;
            if (nrz <= thr[c]) {
                active[c] = false;
                continue;
            }
            const double beta = nrz / rz[c];
            rz[c] = nrz;
            P.col(c) = Z.col(c) + beta * P.col(c);
        }
    }
    if (!X.allFinite()) return -1;
    if (solveU) is.solU = X.col(0);
    if (solveV) is.solV = X.col(1);
    if (relativeResidual) {
        double r = 0.0;
        for (int c = 0; c < 2; ++c) {
            if (c == 0 ? !solveU : !solveV) continue;
            r = std::max(r, R.col(c).norm() / std::max(1e-300, Bm.col(c).norm()));
        }
        *relativeResidual = r;
    }
    return k;
}

double SlimOptimizer::ComputeIslandEnergy(const Island& is, const std::vector<Vec2>& x, double flipThreshold,
                                          int& flipped, bool parallel) const {
    const TriangleSoA& T = is.tris;
    const int64_t F = static_cast<int64_t>(T.vert0.size());
    flipped = 0;
    if (F == 0) return 0.0;
    const double meanArea =
        FixedBlockSum(F, parallel, [&](int64_t t) {
            const double a = T.restArea[t];
            return (std::isfinite(a) && a > 0.0) ? a : 0.0;
        }) / double(F);
    const double floorA = 1e-10 * meanArea;
    double E = 0.0, flips = 0.0;
    vesk_uv::FixedBlockSum2ByBlock(
        F, parallel,
        [&](int64_t begin, int64_t end, double& e, double& f) {
            AddEnergyBlock(T, x, begin, end, floorA, flipThreshold, e, f);
        },
        E, flips);
    flipped = static_cast<int>(flips);
    if (!std::isfinite(E)) {
        flipped = std::max(flipped, 1);
        return kInf;
    }
    return E;
}

namespace {

// One thread's cost of a team solve that took wallMs, from the figures of
// the team the calling thread leads before and after it: the leader's own
// work between loops (the wall less its chunks and its waits) and every
// chunk at the leader's time per chunk; -1 without a led team or chunks.
double AloneGuessMs(const vesk_uv::ChunkTeam::LeaderFigures& before, const vesk_uv::ChunkTeam::LeaderFigures& after,
                    double wallMs) {
    const uint64_t chunks = after.chunks - before.chunks, own = after.ownChunks - before.ownChunks;
    if (own == 0 || chunks == 0) return -1.0;
    const double ownMs = double(after.ownNs - before.ownNs) * 1e-6, waitMs = double(after.waitNs - before.waitNs) * 1e-6;
    const double between = std::max(0.0, wallMs - ownMs - waitMs);
    return between + ownMs * double(chunks) / double(own);
}

}  // namespace

void slim_detail::RunGlobalSolve(const SlimOptimizer& opt, SlimOptimizer::Island& is, bool solveU, bool solveV,
                                 bool allowParallel, bool reuseAllowed, bool anisotropic, bool keepHierarchy,
                                 double tolerance, SolveReport& rep, double rhsTolerance) {
    const SlimHyperparameters& p = opt.params;
    const bool parDiag = allowParallel && is.positions.size() >= p.parallelMinVertices;
    if (is.useMultigrid) {
        rep.name = anisotropic ? "MG-FCG-asym" : "MG-FCG";
        double rr = 0.0;
        // A solve's team meets at a barrier a few hundred times per solve.
        // When other programs hold the cores, every one of them waits for a
        // descheduled thread and the team falls far behind one thread; on a
        // quiet machine it is several times faster. So the solve runs where
        // it last cost less per step at its size and its team's width
        // (slim_solve_cost.h), and now and then tries the other way
        // again. The kernels keep their row split and block sums either
        // way, so the bits do not depend on the choice.
        const bool canTeam =
            allowParallel && omp_get_max_threads() > 1 && (!omp_in_parallel() || vesk_uv::LeadingTeam() != nullptr);
        const int bucket = SolveCostBook::SizeBucket(is.positions.size());
        const int width = SolveCostBook::WidthClass(omp_get_max_threads());
        // The team's threads sleep through a solve alone by themselves: they
        // spin for the next loop no longer than a wake-up costs.
        const bool alone = canTeam && ProcessSolveCosts().PreferAlone(bucket, width);
        // Whether the solve builds a hierarchy before its steps (as
        // PrepareHierarchy decides).
        const auto builds = [&](const std::unique_ptr<SlimGalerkinMG>& mg) {
            const int64_t nnz = is.laplacian.outerIndexPtr()[is.positions.size()];
            return !mg || !mg->built || mg->n != int32_t(is.positions.size()) || mg->builtNnz != nnz ||
                   (!keepHierarchy && is.mgRebuildRequested);
        };
        const bool builtFirst = builds(is.mgU) || (anisotropic && solveV && builds(is.mgV));
        vesk_uv::ChunkTeam* led = vesk_uv::LeadingTeam();
        const vesk_uv::ChunkTeam::LeaderFigures figuresBefore = led != nullptr ? led->Figures()
                                                                            : vesk_uv::ChunkTeam::LeaderFigures{};
        const auto t0 = std::chrono::steady_clock::now();
        {
            const slim_mg_detail::ModeScope mode(alone ? slim_mg_detail::RunMode::Alone
                                                       : slim_mg_detail::t_runMode);
            // The guard's corrections (kept hierarchies) run to their
            // tolerance, within their own step cap: their pins hold the step
            // the search then takes.
            const int most = keepHierarchy ? std::max(p.guardCorrectionMostSteps, 1) : std::max(p.mgMaxIterations, 32);
            rep.iterations = opt.SolveIslandMG(is, solveU, solveV, anisotropic, most,
                                               tolerance > 0.0 ? tolerance : p.solveTolerance, allowParallel,
                                               &rr, keepHierarchy, p.solveStopOnStall && !keepHierarchy, rhsTolerance);
        }
        if (canTeam) {
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            const double steps = double(std::max(rep.iterations, 0) + 1);
            const double guess = !alone && led != nullptr ? AloneGuessMs(figuresBefore, led->Figures(), ms) : -1.0;
            ProcessSolveCosts().Record(bucket, width, alone, ms / steps, guess < 0.0 ? -1.0 : guess / steps,
                                       builtFirst);
        }
        rep.relativeResidual = rr;
        return;
    }
    if (!is.ldlt) return;
    if (anisotropic) {
        rep.name = "LDLT-asym";
        is.ldltFactorValid = false;
        is.refactorRequested = true;
        bool addedU = false;
        if (solveU) {
            AddToDiagonal(is, is.pinDiagU, 1.0, parDiag);
            addedU = true;
            is.ldlt->factorize(is.laplacian);
            if (is.ldlt->info() == Eigen::Success) {
                Eigen::VectorXd s = is.ldlt->solve(is.rhsU);
                if (AllFinite(s)) is.solU = s;
            }
        }
        if (solveV) {
            AddToDiagonal(is, is.pinDiagV, 1.0, parDiag);
            if (addedU) AddToDiagonal(is, is.pinDiagU, -1.0, parDiag);
            is.ldlt->factorize(is.laplacian);
            if (is.ldlt->info() == Eigen::Success) {
                Eigen::VectorXd s = is.ldlt->solve(is.rhsV);
                if (AllFinite(s)) is.solV = s;
            }
        }
        return;
    }
    AddToDiagonal(is, is.pinDiagU, 1.0, parDiag);
    const bool factorAnew =
        p.factorEveryStepVertices > 0 && is.positions.size() >= size_t(p.factorEveryStepVertices);
    if (reuseAllowed && !factorAnew && is.ldltFactorValid && !is.refactorRequested) {
        if (p.staleFactorMostSkips > 0 && is.staleFactorSkips > 0) {
            --is.staleFactorSkips;
        } else {
            double rr = 0.0;
            rep.staleFactorTried = true;
            const int n = opt.SolveIslandFactorPCG(is, solveU, solveV, p.pcgMaxIterations, p.solveTolerance, &rr);
            if (n != -1) {
                rep.name = "FPCG";
                rep.iterations = n;
                rep.relativeResidual = rr;
                is.refactorRequested = n > p.pcgRefactorIterations;
                is.staleFactorNextSkips = 1;
                return;
            }
            if (p.staleFactorMostSkips > 0) {
                is.staleFactorSkips = std::min(is.staleFactorNextSkips, p.staleFactorMostSkips);
                is.staleFactorNextSkips = std::min(2 * is.staleFactorSkips, p.staleFactorMostSkips);
            }
        }
    }
    rep.name = "LDLT-refactor";
    rep.iterations = 0;
    is.ldlt->factorize(is.laplacian);
    is.refactorRequested = false;
    is.ldltFactorValid = is.ldlt->info() == Eigen::Success;
    if (!is.ldltFactorValid) {
        rep.name = "LDLT-FAILED";
        return;
    }
    is.factoredValues = is.tris.weight;
    if (solveU && solveV && is.rhsU.size() == is.rhsV.size()) {
        // Both axes in one pass over the factor.
        Eigen::VectorXd su, sv;
        is.ldlt->Solve(is.rhsU, is.rhsV, su, sv);
        if (!su.hasNaN()) is.solU = su;
        if (!sv.hasNaN()) is.solV = sv;
        return;
    }
    if (solveU) {
        Eigen::VectorXd s = is.ldlt->solve(is.rhsU);
        if (!s.hasNaN()) is.solU = s;
    }
    if (solveV) {
        Eigen::VectorXd s = is.ldlt->solve(is.rhsV);
        if (!s.hasNaN()) is.solV = s;
    }
}
