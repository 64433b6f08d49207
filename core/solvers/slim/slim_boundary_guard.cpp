// Boundary guard of the per-island line search. When only boundary
// crossings stop the step, shortening it wastes most of the descent: instead
// the vertices of the crossing edges are held so that each connected group of
// them moves rigidly with its mean displacement, and the global system is
// re-solved for the correction the rest of the island needs.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "core/compute/compute_progress.h"
#include "core/mesh/union_find.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/team_loop.h"
#include "core/solvers/untangle/bijective_untangler.h"

using namespace slim_detail;
using Island = SlimOptimizer::Island;

namespace {

struct ClusterAcc {
    uint32_t root = 0;
    double sumU = 0.0;
    double sumV = 0.0;
    int count = 0;
    bool lockU = false;
    bool lockV = false;
};

// r = rhs - (A + D) y for one axis, A the pure matrix values, D the diagonal
// additions of the iteration; each row on its own, on the island's team
// where it has one.
void AxisResidual(const Island& is, const Eigen::VectorXd& rhs, const std::vector<double>& diagAdd,
                  const std::vector<Vec2>& y, int axis, Eigen::VectorXd& r, bool parallel) {
    const int V = static_cast<int>(y.size());
    const int* outer = is.laplacian.outerIndexPtr();
    const int* cols = is.laplacian.innerIndexPtr();
    const double* vals = is.laplacian.valuePtr();
    r.resize(V);
    vesk_uv::ParallelFor(parallel, V, [&](int64_t i) {
        double s = 0.0;
        for (int k = outer[i]; k < outer[i + 1]; ++k) s += vals[k] * y[static_cast<size_t>(cols[k])][axis];
        s += diagAdd[static_cast<size_t>(i)] * y[static_cast<size_t>(i)][axis];
        r[i] = rhs[i] - s;
    });
}

// Whether the two axes' pin diagonals differ anywhere: a yes or no, the
// same whichever chunks find it.
bool AxesDiffer(const Island& is, bool parallel) {
    const int64_t V = static_cast<int64_t>(std::min(is.pinDiagU.size(), is.pinDiagV.size()));
    if (!parallel) {
        for (int64_t i = 0; i < V; ++i)
            if (std::abs(is.pinDiagU[size_t(i)] - is.pinDiagV[size_t(i)]) > 1e-12) return true;
        return false;
    }
    std::atomic<bool> differ{false};
    vesk_uv::ParallelFor(true, V, [&](int64_t i) {
        if (std::abs(is.pinDiagU[size_t(i)] - is.pinDiagV[size_t(i)]) > 1e-12)
            differ.store(true, std::memory_order_relaxed);
    });
    return differ.load();
}

}  // namespace

bool slim_detail::RunBoundaryGuard(StepContext& ctx, double failT, const StepResult* fallback, double O,
                                   StepResult& out) {
    Island& is = *ctx.is;
    const SlimHyperparameters& p = ctx.opt->params;
    SlimOptimizer::GuardScratch& g = is.guardScratch;
    const uint32_t V = static_cast<uint32_t>(is.positions.size());
    std::FILE* sink = SlimDebugSink(p.debugLog);
    ctx.opt->CountGuardStep();

    g.savedDirection = is.direction;
    g.pinFlag.assign(V, 0);
    g.collected.clear();
    g.pinnedList.clear();
    g.constrainedList.clear();
    g.pairs.clear();
    g.parent.resize(V);
    for (uint32_t i = 0; i < V; ++i) g.parent[i] = i;
    g.clusterIndex.assign(V, -1);
    g.offsetU.assign(V, 0.0);
    g.offsetV.assign(V, 0.0);
    const size_t cap = is.boundaryEdges.size() < 256 ? 64 : is.boundaryEdges.size() / 4;
    const int uCount0 = ctx.uCount, vCount0 = ctx.vCount;
    const Eigen::VectorXd rhsU0 = is.rhsU, rhsV0 = is.rhsV;
    size_t totalPins = 0;
    double bestE = fallback ? fallback->E : ctx.E;
    bool haveBest = false;
    StepResult best;
    std::vector<Vec2> bestDirection;
    bool lastAniso = ctx.anisotropic;
    bool aniso = ctx.anisotropic;
    const double pinWeight = std::max(p.boundaryGuardWeight, 1e6);
    std::vector<ClusterAcc> clusters;
    std::vector<Vec2> fullStep(V);
    // The first pass factorises with its pins; the passes after it hold
    // their few dozen new pins on that factor (the same system to rounding)
    // instead of factorising again, which took most of an iteration's time
    // on islands of 20-30k vertices once a slit's sides met. The first
    // pass does not hold its pins on the iteration's own factor: the same
    // to rounding too, but the last bits it moves sent a 16k-triangle
    // mesh's tries another way (mean 5.225 -> 5.192, a fifth slower).
    g.pinnedWeights.clear();
    g.heldRows.Clear();
    size_t nextToHold = 0;  // pins before it are in the factor or held
    Eigen::MatrixXd heldRhs, heldSol;

    for (int pass = 0;; ++pass) {
        // Crossing vertices of the blocked step.
        TrialPositions(is.positions, is.direction, failT, is.trialPositions, ctx.parVert);
        g.collected.clear();
        g.pairs.clear();
        if (ctx.storageClean) {
            StoragePositions(is, is.trialPositions, RecentringShift(ctx, is.trialPositions), is.writePositions,
                             ctx.parVert);
            BijectiveUntangler::FindBoundarySelfIntersectionVertices(is.writePositions, is.boundaryEdges, g.collected,
                                                                     kBoundaryCosThreshold, 0.0, &g.pairs, true);
        }
        if (g.collected.empty() || !ctx.storageClean)
            BijectiveUntangler::FindBoundarySelfIntersectionVertices(is.trialPositions, is.boundaryEdges, g.collected,
                                                                     kBoundaryCosThreshold, 0.0, &g.pairs, true);
        for (const auto& [a, b] : g.pairs)
            if (a < V && b < V) vesk_uv::JoinSets(g.parent, a, b);
        // A held region grows along the boundary from pass to pass.
        if (pass > 0)
            for (const auto& [a, b] : is.boundaryEdges) {
                if (a >= V || b >= V || !(g.pinFlag[a] || g.pinFlag[b])) continue;
                vesk_uv::JoinSets(g.parent, a, b);
                if (g.pinFlag[a]) g.collected.push_back(b);
                if (g.pinFlag[b]) g.collected.push_back(a);
            }
        std::sort(g.collected.begin(), g.collected.end());
        g.collected.erase(std::unique(g.collected.begin(), g.collected.end()), g.collected.end());
        size_t fresh = 0;
        for (uint32_t v : g.collected) {
            if (v >= V) continue;
            if (is.pinned[v] || is.axisLock[v] != 0) g.constrainedList.push_back(v);
            if (!g.pinFlag[v] && !is.pinned[v] && is.axisLock[v] != 3) ++fresh;
        }
        if (fresh == 0 || totalPins + fresh > cap) break;

        // Back to the pure matrix values; the diagonal additions of the
        // iteration are kept aside from the first pass on.
        AddToDiagonal(is, (lastAniso && ctx.solveV) ? is.pinDiagV : is.pinDiagU, -1.0, ctx.parVert);
        if (pass == 0) {
            g.pinDiagUCopy = is.pinDiagU;
            g.pinDiagVCopy = is.pinDiagV;
            vesk_uv::ParallelFor(ctx.parVert, V,
                                 [&](int64_t i) { fullStep[i] = is.positions[i] + g.savedDirection[i]; });
            if (ctx.solveU) AxisResidual(is, rhsU0, g.pinDiagUCopy, fullStep, 0, g.residualU, ctx.parVert);
            if (ctx.solveV) AxisResidual(is, rhsV0, g.pinDiagVCopy, fullStep, 1, g.residualV, ctx.parVert);
        }
        for (uint32_t v : g.collected) {
            if (v >= V || g.pinFlag[v] || is.pinned[v] || is.axisLock[v] == 3) continue;
            const double w = pinWeight * std::max(ctx.meanDiag, is.savedDiag[v]);
            if (ctx.solveU && !(is.axisLock[v] & 1)) {
                is.pinDiagU[v] += w;
                ++ctx.uCount;
            }
            if (ctx.solveV && !(is.axisLock[v] & 2)) {
                is.pinDiagV[v] += w;
                ++ctx.vCount;
            }
            g.pinFlag[v] = 1;
            g.pinnedList.push_back(v);
            g.pinnedWeights.push_back((ctx.solveU && !(is.axisLock[v] & 1)) ? w : 0.0);
            ++totalPins;
        }

        // Each group moves with its mean displacement; a group touching a
        // held vertex keeps that vertex's held axes.
        clusters.clear();
        for (uint32_t v : g.pinnedList) {
            const uint32_t r = vesk_uv::FindSetRoot(g.parent, v);
            if (g.clusterIndex[r] < 0) {
                g.clusterIndex[r] = static_cast<int32_t>(clusters.size());
                clusters.push_back(ClusterAcc{r});
            }
            ClusterAcc& c = clusters[static_cast<size_t>(g.clusterIndex[r])];
            c.sumU += g.savedDirection[v].x();
            c.sumV += g.savedDirection[v].y();
            ++c.count;
        }
        for (uint32_t v : g.constrainedList) {
            const int32_t ci = g.clusterIndex[vesk_uv::FindSetRoot(g.parent, v)];
            if (ci < 0) continue;
            ClusterAcc& c = clusters[static_cast<size_t>(ci)];
            if (is.pinned[v]) {
                c.lockU = c.lockV = true;
            } else {
                c.lockU = c.lockU || (is.axisLock[v] & 1);
                c.lockV = c.lockV || (is.axisLock[v] & 2);
            }
        }
        for (uint32_t v : g.pinnedList) {
            const ClusterAcc& c = clusters[static_cast<size_t>(g.clusterIndex[vesk_uv::FindSetRoot(g.parent, v)])];
            const double mu = c.lockU ? 0.0 : c.sumU / c.count;
            const double mv = c.lockV ? 0.0 : c.sumV / c.count;
            g.offsetU[v] = (ctx.solveU && !(is.axisLock[v] & 1)) ? mu - g.savedDirection[v].x() : 0.0;
            g.offsetV[v] = (ctx.solveV && !(is.axisLock[v] & 2)) ? mv - g.savedDirection[v].y() : 0.0;
        }
        for (const ClusterAcc& c : clusters) g.clusterIndex[c.root] = -1;

        // Correction system: (A + D + P) c = r - (A + D) o, so that the step
        // x + saved + o + c takes every held vertex to its group's motion.
        const int* outer = is.laplacian.outerIndexPtr();
        const int* cols = is.laplacian.innerIndexPtr();
        const double* vals = is.laplacian.valuePtr();
        auto correctionRhs = [&](const Eigen::VectorXd& r, const std::vector<double>& off,
                                 const std::vector<double>& diagCopy, Eigen::VectorXd& rhs) {
            rhs = r;
            for (uint32_t i : g.pinnedList) {
                const double o = off[i];
                if (o == 0.0) continue;
                for (int k = outer[i]; k < outer[i + 1]; ++k) rhs[cols[k]] -= o * vals[k];
                rhs[i] -= o * diagCopy[i];
            }
        };
        if (ctx.solveU) correctionRhs(g.residualU, g.offsetU, g.pinDiagUCopy, is.rhsU);
        if (ctx.solveV) correctionRhs(g.residualV, g.offsetV, g.pinDiagVCopy, is.rhsV);
        if (!aniso) aniso = AxesDiffer(is, ctx.parVert);
        // From the second pass on the correction starts from the last
        // pass's: a pass only holds a few dozen more vertices (whose
        // correction is next to nil under their weight) in a system
        // otherwise the same, so what is left to solve lies around them.
        // The solve stops where one from zero would, at a hundredth of its
        // right-hand side, rather than a hundredth below its nearer start:
        // the held vertices take their groups' motion under their weight
        // whatever the rest's last digits, and the search after it judges
        // the step by its energy (a thousandth took twice the steps on a
        // 4M-triangle mesh for the same layout quality).
        if (pass == 0) {
            is.solU.setZero(V);
            is.solV.setZero(V);
        } else {
            vesk_uv::ParallelFor(ctx.parVert, V, [&](int64_t i) {
                if (!std::isfinite(is.solU[i])) is.solU[i] = 0.0;
                if (!std::isfinite(is.solV[i])) is.solV[i] = 0.0;
            });
            for (uint32_t v : g.pinnedList) {
                is.solU[v] = 0.0;
                is.solV[v] = 0.0;
            }
        }
        SolveReport rep;
        bool solved = false;
        if (!aniso && g.heldRows.Ready()) {
            // Isotropic: both axes share the matrix A + D (pinDiagU).
            for (size_t k = nextToHold; k < g.pinnedList.size(); ++k)
                if (g.pinnedWeights[k] > 0.0) g.heldRows.Hold(g.pinnedList[k], g.pinnedWeights[k]);
            nextToHold = g.pinnedList.size();
            const int cols = (ctx.solveU ? 1 : 0) + (ctx.solveV ? 1 : 0);
            heldRhs.resize(V, cols);
            if (ctx.solveU) heldRhs.col(0) = is.rhsU;
            if (ctx.solveV) heldRhs.col(cols - 1) = is.rhsV;
            if (g.heldRows.Ready() && g.heldRows.Solve(heldRhs, heldSol)) {
                if (ctx.solveU) is.solU = heldSol.col(0);
                if (ctx.solveV) is.solV = heldSol.col(cols - 1);
                // The matrix as a refactorisation would leave it.
                AddToDiagonal(is, is.pinDiagU, 1.0, ctx.parVert);
                rep.name = "LDLT-held";
                rep.iterations = static_cast<int>(g.heldRows.HeldCount());
                solved = true;
            }
        }
        if (!solved) {
            g.heldRows.Clear();
            is.ldltFactorValid = false;
            is.refactorRequested = true;
            constexpr double kCorrectionTolerance = 0.01;
            // The correction's solve takes as long as the iteration's own on a
            // large island: it moves the bar over the part of the step's
            // span that the next trial would take.
            const vesk_uv::compute::ScopedWorkSpan solving(StepTrialShare(out.evaluations),
                                                           StepTrialShare(out.evaluations + 1));
            RunGlobalSolve(*ctx.opt, is, ctx.solveU, ctx.solveV, ctx.allowParallel, false, aniso, true,
                           kCorrectionTolerance, rep, kCorrectionTolerance);
            // Isotropic and direct: the factor is of this pass's matrix.
            if (!aniso && !is.useMultigrid && is.ldlt && is.ldltFactorValid) {
                g.heldRows.Reset(*is.ldlt);
                nextToHold = g.pinnedList.size();
            }
        }
        lastAniso = aniso;
        ctx.opt->CountGuardSolve(solved ? 0 : rep.iterations);

        vesk_uv::ParallelFor(ctx.parVert, V, [&](int64_t i) {
            double du = is.solU[i] + g.savedDirection[i].x() + g.offsetU[i];
            double dv = is.solV[i] + g.savedDirection[i].y() + g.offsetV[i];
            if ((is.axisLock[i] & 1) || !ctx.solveU || !std::isfinite(du)) du = 0.0;
            if ((is.axisLock[i] & 2) || !ctx.solveV || !std::isfinite(dv)) dv = 0.0;
            is.direction[i] = Vec2(du, dv);
        });
        const double tcol = FlipFreeMaxStep(is.tris, is.positions, is.direction, ctx.parTri);
        double tbase = 1.0, tmin = 1e-8;
        if (std::isfinite(tcol)) {
            tbase = std::min(1.0, ctx.frac * tcol);
            tmin = std::max(1e-8 * tbase, 1e-24);
        }

        // Short search along the corrected direction.
        bool subAccepted = false, sawHit = false;
        double subT = tbase, subE = ctx.E, tf = 0.0;
        int subFlips = 0, trials = 0;
        Vec2 subShift = Vec2::Zero();
        if (p.maxLineSearchTrials >= 1) {
            double t = tbase;
            while (true) {
                TrialPositions(is.positions, is.direction, t, is.trialPositions, ctx.parVert);
                int f2 = 0;
                const double E2 = ctx.opt->ComputeIslandEnergy(is, is.trialPositions, ctx.tau, f2, ctx.parTri);
                ++out.evaluations;
                ++trials;
                // As the search's own trials: each a share of what is left
                // of the step's span.
                (void)vesk_uv::compute::ReportWorkDone(StepTrialShare(out.evaluations));
                bool hit = false;
                Vec2 shift;
                if (AcceptCandidate(ctx, is.trialPositions, E2, f2, O, shift, hit)) {
                    subAccepted = true;
                    subT = t;
                    subE = E2;
                    subFlips = f2;
                    subShift = shift;
                    break;
                }
                if (hit) {
                    tf = t;
                    sawHit = true;
                }
                t *= p.lineSearchShrink;
                subT = t;
                if (!(t >= tmin) || trials >= p.maxLineSearchTrials) break;
            }
        } else if (!sink) {
            break;
        }
        if (sink)
            std::fprintf(sink,
                         "  [bnd-guard] it=%d bpass=%d clusters=%zu fail_t=%.3e new_pins=%zu tot_pins=%zu "
                         "min_t_col=%.3e t_base=%.3e sub_acc=%d sub_t=%.3e sub_E=%.8f best_E=%.8f sub_flips=%d "
                         "saw_bnd=%d sub_fail_t=%.3e ls=%d slv=%s(%d) rr=%.2e\n",
                         ctx.iteration, pass, clusters.size(), failT, fresh, totalPins, tcol, tbase, subAccepted ? 1 : 0,
                         subT, subE, bestE, subAccepted ? subFlips : 0, sawHit ? 1 : 0, tf, trials, rep.name,
                         rep.iterations, rep.relativeResidual);
        if (subAccepted) {
            if (subE < bestE) {
                haveBest = true;
                bestE = subE;
                best.positions = is.trialPositions;
                best.E = subE;
                best.flips = subFlips;
                best.t = subT;
                best.shift = subShift;
                bestDirection = is.direction;
            }
            if (!sawHit || subT >= 0.25 * tbase) break;
        } else if (!sawHit) {
            break;
        }
        if (!(tf > 0.0) || pass >= 5) break;
        failT = tf;
    }

    // The factorisation, if any was made here, holds the temporary pins.
    g.heldRows.Clear();
    is.ldltFactorValid = false;
    is.refactorRequested = true;
    is.rhsU = rhsU0;
    is.rhsV = rhsV0;
    if (!haveBest) {
        ctx.uCount = uCount0;
        ctx.vCount = vCount0;
    }
    if (haveBest) {
        out.accepted = true;
        out.positions = std::move(best.positions);
        out.E = best.E;
        out.flips = best.flips;
        out.t = best.t;
        out.shift = best.shift;
        out.label = "ls-bnd-guard";
        is.direction = std::move(bestDirection);
        return true;
    }
    is.direction = g.savedDirection;
    if (fallback) {
        const int evaluations = out.evaluations;
        const double logStep = out.maxStepForLog;
        out = *fallback;
        out.evaluations = evaluations;
        out.maxStepForLog = logStep;
        out.label = "ls";
        return true;
    }
    return false;
}
