// One island's SLIM iterations: local step (per-triangle targets and
// weights), global step (weighted Laplacian solve), step selection and the
// convergence bookkeeping.

#include <chrono>
#include <cinttypes>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/stored_float.h"
#include "core/solvers/team_loop.h"

using namespace slim_detail;
using vesk_uv::TeamFor;
using vesk_uv::TeamRegion;

namespace {

using Clock = std::chrono::steady_clock;

// The symmetric Dirichlet energy of a layout is at least 4 per unit area,
// equal at an isometry; below this share above it (or what the island's
// float UVs hold, if more) a layout is isometric for every purpose.
constexpr double kIsometricFloor = 1e-7;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The largest of f(i) over [0, n), at least `least`: on the island's team
// in fixed blocks when `parallel`, else one serial loop. A maximum does not
// depend on the order it is taken in, so the result is the serial loop's
// on any team. On a half-million-vertex island each of these sweeps took a
// millisecond on one thread while the rest of its lane's team stood idle.
template <typename F>
double BlockMax(bool parallel, int64_t n, double least, F&& f) {
    constexpr int64_t kBlock = 4096;
    const int64_t blocks = (n + kBlock - 1) / kBlock;
    double m = least;
    if (!parallel || blocks <= 1) {
        for (int64_t i = 0; i < n; ++i) m = std::max(m, f(i));
        return m;
    }
    std::vector<double> part(static_cast<size_t>(blocks), least);
    vesk_uv::ParallelFor(true, blocks, [&](int64_t b) {
        double bm = least;
        const int64_t end = std::min(n, (b + 1) * kBlock);
        for (int64_t i = b * kBlock; i < end; ++i) bm = std::max(bm, f(i));
        part[static_cast<size_t>(b)] = bm;
    });
    for (double p : part) m = std::max(m, p);
    return m;
}

// Local step of one triangle: SLIM weight and target (closest rotation
// pulled towards isometry by the share of each singular value's weight).
inline void LocalStep(SlimOptimizer::TriangleSoA& T, size_t t, const std::vector<Vec2>& x, double delta,
                      double minW2, double Whi, double whi, double minW, double eps) {
    const double A = T.restArea[t];
    if (!(A >= delta)) {
        T.target00[t] = T.target11[t] = 1.0;
        T.target01[t] = T.target10[t] = 0.0;
        T.weight[t] = 0.0;
        return;
    }
    double j00, j01, j10, j11;
    TriangleJacobian(T, t, x, j00, j01, j10, j11);
    const double f = 0.5 * (j00 + j11), e = 0.5 * (j10 - j01);
    const double a = 0.5 * (j00 - j11), b = 0.5 * (j01 + j10);
    const double C = std::sqrt(f * f + e * e), G = std::sqrt(a * a + b * b);
    const double s1 = C + G, s2 = C - G;
    double cc = 1.0, sc = 0.0;
    if (C > 1e-12) {
        cc = f / C;
        sc = e / C;
    }
    if (C > G) {
        const double sg1 = std::clamp(s1, 1e-8, 1e8), sg2 = std::clamp(s2, 1e-8, 1e8);
        auto w2 = [](double s) { return 1.0 + 1.0 / s + 1.0 / (s * s) + 1.0 / (s * s * s); };
        const double w1sq = w2(sg1), w2sq = w2(sg2);
        const double W = std::min(std::max({w1sq, w2sq, minW2}), Whi);
        T.weight[t] = W;
        const double t1 = std::max(1e-8, sg1 - std::min(1.0, w1sq / W) * (sg1 - 1.0));
        const double t2 = std::max(1e-8, sg2 - std::min(1.0, w2sq / W) * (sg2 - 1.0));
        double ca = 0.0, sa = 0.0;
        if (G > std::max(1e-8 * C, 1e-12)) {
            ca = a / G;
            sa = b / G;
        }
        const double k = 0.5 * t1, l = 0.5 * t2;
        T.target00[t] = k * (cc + ca) + l * (cc - ca);
        T.target01[t] = k * (sa - sc) - l * (sc + sa);
        T.target10[t] = k * (sc + sa) + l * (sc - sa);
        T.target11[t] = k * (cc - ca) + l * (cc + ca);
        return;
    }
    T.target00[t] = cc;
    T.target01[t] = -sc;
    T.target10[t] = sc;
    T.target11[t] = cc;
    const double sg1 = std::clamp(s1, 1e-8, 1e8), sg2 = std::clamp(std::abs(s2), 1e-8, 1e8);
    const double D = (sg1 - 1.0) * (sg1 - 1.0) + (sg2 - 1.0) * (sg2 - 1.0);
    double w = 2.0;
    if (!(D < 1e-6)) {
        const double q1 = sg1 - 1.0 / sg1, q2 = sg2 - 1.0 / sg2;
        w = std::sqrt((q1 * q1 + q2 * q2 + 4.0 * eps) / (D + eps));
    }
    const double wc = std::min(std::max(w, minW), whi);
    T.weight[t] = wc * wc;
}

}  // namespace

int SlimOptimizer::OptimizeIsland(Island& is, int iterations, SlimAxisMode axisMode, bool allowParallel,
                                  bool continuous, int firstIteration, int totalIterations) const {
    const int allIterations = totalIterations > 0 ? totalIterations : iterations;
    const int V = static_cast<int>(is.positions.size());
    TriangleSoA& T = is.tris;
    const int64_t F = static_cast<int64_t>(T.vert0.size());
    if (F == 0 || V < 3 || !is.ldltAnalyzed || (is.converged && !continuous)) return 0;
    // The other cuts' weights follow the layout as each call finds it; an
    // energy handed on under other weights is not this call's.
    if (ArmOtherCuts(is)) is.carriedEnergyValid = false;
    is.stationary = false;
    is.boundaryCacheValid = false;
    const double tau = std::min(params.energyBarrier, 0.0);
    const double Whi = std::min(params.maxWeight * params.maxWeight, 1e5);
    const double whi = std::sqrt(Whi);
    const double avgArea = std::max(is.targetArea / double(F), 1e-12);
    const bool parTri = allowParallel && static_cast<uint64_t>(F) >= params.parallelMinTriangles;
    const bool parVert = allowParallel && static_cast<uint32_t>(V) >= params.parallelMinVertices;

    // A pass loop that calls once a pass hands on the energy its last
    // accepted step measured: the same layout's, but for the re-centring
    // shift, which moves no triangle's shape; a call then does not measure
    // it again (one of a large island's two energy sums a pass).
    int flips = 0;
    double E = 0.0;
    if (is.carriedEnergyValid) {
        E = is.carriedEnergy;
        flips = is.carriedFlips;
    } else {
        E = ComputeIslandEnergy(is, is.positions, tau, flips, parTri);
    }
    is.carriedEnergyValid = false;
    std::FILE* sink = SlimDebugSink(params.debugLog);
    const double Arest =
        std::max(FixedBlockSum(F, parTri, [&](int64_t t) { return T.restArea[t]; }), 2.2250738585072014e-308);
    if (sink)
        std::fprintf(sink, "[SLIM] island V=%d F=%d solver=%s E/A=%.8f flips=%d iters_req=%d\n", V, int(F),
                     is.useMultigrid ? "MG-FCG" : "LDLT/FPCG", E / Arest, flips, iterations);
    if (flips >= 1) {
        // The recovery's solve moves the bar inside the first step's local part.
        const vesk_uv::compute::ScopedWorkSpan recovery(0.0, iterations > 0 ? 0.3 / iterations : 0.0);
        if (TryPinnedTutteRecovery(is, avgArea, tau, allowParallel, flips, E) && sink)
            std::fprintf(sink, "[SLIM] pinned-Tutte recovery: E/A=%.8f flips=%d\n", E / Arest, flips);
    }

    StepContext ctx;
    ctx.opt = this;
    ctx.is = &is;
    ctx.tau = tau;
    ctx.parTri = parTri;
    ctx.parVert = parVert;
    ctx.allowParallel = allowParallel;
    ctx.axisMode = axisMode;
    ctx.continuous = continuous;
    ctx.frac = std::min(params.maxStepFraction, 0.65);
    ctx.flips = flips;
    is.writePositions.resize(V);
    ArmBoundaryGuard(ctx);
    if (iterations < 1) return 0;

    const double L = std::max(std::sqrt(std::max(is.targetArea, 1e-12)), 1e-6);
    const double delta = (Arest / double(F)) * 1e-10;
    const double minW = params.minWeight;
    const double minW2 = minW * minW;
    double mu = firstIteration > 0 ? is.passMu : 1.0;
    struct KeepMu {
        Island& is;
        double& mu;
        ~KeepMu() { is.passMu = mu; }
    } keepMu{is, mu};
    int accepted = 0;
    const bool solveU = axisMode != SlimAxisMode::VOnly;
    const bool solveV = axisMode != SlimAxisMode::UOnly;
    double* vals = is.laplacian.valuePtr();
    const int64_t nnz = is.laplacian.nonZeros();
    const bool parAssembly = allowParallel && static_cast<uint64_t>(nnz) >= params.parallelMinVertices;
    StepResult step;
    constexpr int64_t kDiagBlock = 1024;
    const int64_t diagBlocks = (int64_t(V) + kDiagBlock - 1) / kDiagBlock;
    std::vector<double> diagBlockSums(static_cast<size_t>(std::max<int64_t>(diagBlocks, 0)), 0.0);

    // What the stored floats of this island can hold of an isometry.
    const double largest = BlockMax(parVert, V, 0.0, [&](int64_t i) {
        return std::max(std::abs(is.positions[i].x()), std::abs(is.positions[i].y()));
    });
    const double isometricFloor =
        vesk_uv::StoredIsometricFloor(largest, std::sqrt(2.0 * std::max(is.targetArea, 0.0) / double(F)), kIsometricFloor);
    for (int it = 0; it < iterations; ++it) {
        // A stop between iterations: the layout stays the last accepted one.
        if (vesk_uv::compute::ComputeCancelRequested()) return accepted;
        const double Estart = E;
        // A layout already at the isometric floor, to what its stored floats
        // hold, has nothing to gain: a step would cost a solve and move
        // nothing (a flat sheet flattened as it lies).
        if (flips == 0 && E - 4.0 * Arest <= isometricFloor * Arest) {
            if (sink) {
                std::fprintf(sink, "[SLIM] converged: isometric E/A=%.8f\n", E / Arest);
                std::fflush(sink);
            }
            is.stationary = true;
            return accepted;
        }
        // Right-hand sides, saved diagonal and proximal damping.
        const double g0 = mu <= 1.0 ? std::max(1e-7, params.proximalWeight / std::max(1.0, V / 256.0))
                                    : std::max(1e-4, params.proximalWeight) * mu;
        const double fdamp = std::min(0.25, g0);
        is.savedDiag.resize(V);
        // The local step, the assembly, the right-hand sides and the blocks
        // of the mean diagonal in one team: one fork per iteration, each
        // loop at its own threshold.
        // Below every threshold the loops run on the caller alone, without a
        // team of one through the runtime.
        auto stages = [&] {
            TeamFor(parTri, F, [&](int64_t t) {
                LocalStep(T, static_cast<size_t>(t), is.positions, delta, minW2, Whi, whi, minW,
                          params.flipWeightEpsilon);
            });
            TeamFor(parAssembly, nnz, [&](int64_t k) {
                double s = 0.0;
                for (int32_t r = is.slotContribOffsets[k]; r < is.slotContribOffsets[k + 1]; ++r) {
                    const SlotContrib& sc = is.slotContribs[r];
                    s += T.weight[sc.tri] * Stiffness(T, sc.tri, sc.rowCorner, sc.colCorner);
                }
                vals[k] = s;
            });
            TeamFor(parVert, V, [&](int64_t i) {
                double ru = 0.0, rv = 0.0;
                for (uint32_t k = is.vertexTriOffsets[i]; k < is.vertexTriOffsets[i + 1]; ++k) {
                    const TriRHSContrib& ic = is.vertexTriContribs[k];
                    const uint32_t t = ic.tri;
                    const double a = T.restArea[t] * T.weight[t];
                    const double gx = ic.corner == 0 ? T.gradX0[t] : (ic.corner == 1 ? T.restInv00[t] : T.restInv10[t]);
                    const double gy = ic.corner == 0 ? T.gradY0[t] : (ic.corner == 1 ? T.restInv01[t] : T.restInv11[t]);
                    ru += a * (gx * T.target00[t] + gy * T.target01[t]);
                    rv += a * (gx * T.target10[t] + gy * T.target11[t]);
                }
                is.savedDiag[i] = std::max(vals[is.diagPos[i]], 1e-12);
                const double p = std::max(is.savedDiag[i], 1e-6) * fdamp;
                vals[is.diagPos[i]] += p;
                is.rhsU[i] = ru + p * is.positions[i].x();
                is.rhsV[i] = rv + p * is.positions[i].y();
            });
            if (diagBlocks > 1) {
                TeamFor(parVert, diagBlocks, [&](int64_t b) {
                    double sum = 0.0;
                    const int64_t end = std::min<int64_t>(V, (b + 1) * kDiagBlock);
                    for (int64_t i = b * kDiagBlock; i < end; ++i) sum += is.savedDiag[i];
                    diagBlockSums[static_cast<size_t>(b)] = sum;
                });
            }
        };
        const auto tLocal = Clock::now();
        TeamRegion(parTri || parAssembly || parVert, stages);
        is.phaseMs.local += MsSince(tLocal);
        // An iteration of a large island takes seconds: the job's bar moves
        // inside it (the island's share of the pass is the calling thread's
        // span). Cancelled, the layout stays the last accepted one: the
        // local step and the assembly wrote only what the next iteration
        // writes again.
        if (!vesk_uv::compute::ReportWorkDone((it + 0.3) / iterations)) return accepted;
        // The mean diagonal as FixedBlockSum forms it: fixed blocks of 1024
        // added in block order, or one serial sum when there is one block.
        double diagSum = 0.0;
        if (diagBlocks > 1) {
            for (double b : diagBlockSums) diagSum += b;
        } else {
            for (int i = 0; i < V; ++i) diagSum += is.savedDiag[i];
        }
        const double meanDiag = diagSum / V;

        int uCount = 0, vCount = 0;
        bool anisotropic = false;
        InjectIslandConstraints(is, avgArea, meanDiag, uCount, vCount, anisotropic);
        const uint32_t a = is.anchorVertexU;
        if ((uCount == 0 || vCount == 0) && a < static_cast<uint32_t>(V)) {
            const double w = std::max(0.5 * params.anchorWeight * std::max(is.savedDiag[a], meanDiag), 1e-12);
            if (uCount == 0) {
                is.pinDiagU[a] += w;
                is.rhsU[a] += w * is.positions[a].x();
            }
            if (vCount == 0) {
                is.pinDiagV[a] += w;
                is.rhsV[a] += w * is.positions[a].y();
            }
            if ((uCount == 0) != (vCount == 0)) anisotropic = true;
        }
        vesk_uv::ParallelFor(parVert, V, [&](int64_t i) {
            is.solU[i] = is.positions[i].x();
            is.solV[i] = is.positions[i].y();
        });
        const double b = std::max(params.solveTolerance, 1e-8);
        double tol = std::max(b, 1e-4);
        const double rho = E / (4.0 * Arest);
        if (flips > 0 || rho > 10.0) {
            tol = std::max(b, 0.005);
        } else if (allIterations <= 2 || firstIteration + it < allIterations - 2) {
            if (rho > 2.5)
                tol = std::max(b, 0.005);
            else if (rho > 1.25)
                tol = std::max(b, 0.001);
            else if (params.looseTailSolveVertices > 0 && uint32_t(V) > params.looseTailSolveVertices)
                tol = std::max(b, params.looseTailSolveTolerance);
        }
        SolveReport rep;
        const auto t0 = std::chrono::steady_clock::now();
        {
            // A large island's solve takes seconds: its steps move the bar.
            const vesk_uv::compute::ScopedWorkSpan solving((it + 0.3) / iterations, (it + 0.7) / iterations);
            RunGlobalSolve(*this, is, solveU, solveV, allowParallel, true, anisotropic, false, tol, rep);
        }
        if (is.useMultigrid) CountPassSolve(rep.iterations);
        const auto t1 = std::chrono::steady_clock::now();
        const double solveMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        is.phaseMs.solve += solveMs;
        // Cancelled: the step is not taken, the layout stays the last one.
        if (!vesk_uv::compute::ReportWorkDone((it + 0.7) / iterations)) return accepted;
        if (sink && std::isnan(rep.relativeResidual) && !anisotropic && !is.useMultigrid) {
            double rr = 0.0;
            if (solveU) {
                const Eigen::VectorXd r = is.rhsU - is.laplacian * is.solU;
                rr = std::max(rr, r.norm() / std::max(is.rhsU.norm(), 1e-300));
            }
            if (solveV) {
                const Eigen::VectorXd r = is.rhsV - is.laplacian * is.solV;
                rr = std::max(rr, r.norm() / std::max(is.rhsV.norm(), 1e-300));
            }
            rep.relativeResidual = rr;
        }
        // Search direction.
        const double stepLinf = BlockMax(parVert, V, 0.0, [&](int64_t i) {
            double du = is.solU[i] - is.positions[i].x();
            double dv = is.solV[i] - is.positions[i].y();
            if ((is.axisLock[i] & 1) || !solveU || !std::isfinite(du)) du = 0.0;
            if ((is.axisLock[i] & 2) || !solveV || !std::isfinite(dv)) dv = 0.0;
            is.direction[i] = Vec2(du, dv);
            return std::max(std::abs(du), std::abs(dv));
        });
        if (flips == 0 && (stepLinf <= 1e-14 * std::max(1.0, std::sqrt(Arest)) || E - 4.0 * Arest <= 1e-12 * Arest)) {
            if (sink) {
                std::fprintf(sink, "[SLIM] converged: stationary step_linf=%.3e E/A=%.8f\n", stepLinf, E / Arest);
                std::fflush(sink);
            }
            is.stationary = true;
            return accepted;
        }

        ctx.E = E;
        ctx.flips = flips;
        ctx.uCount = uCount;
        ctx.vCount = vCount;
        ctx.iteration = firstIteration + it;
        ctx.anisotropic = anisotropic;
        ctx.solveU = solveU;
        ctx.solveV = solveV;
        ctx.meanDiag = meanDiag;
        const auto tStep = Clock::now();
        {
            // Each trial of the line search moves the bar (SelectStep).
            const vesk_uv::compute::ScopedWorkSpan stepping((it + 0.7) / iterations, (it + 1.0) / iterations);
            SelectStep(ctx, step);
        }
        is.phaseMs.step += MsSince(tStep);
        // Cancelled inside the search: the layout stays the last accepted
        // one, and the direction is not judged (no damping raised for it).
        if (step.cancelled) return accepted;

        auto logLine = [&](const char* label, const char* suffix) {
            if (!sink) return;
            double minDet = kInf, maxW = 0.0;
            for (int64_t t = 0; t < F; ++t) {
                double j00, j01, j10, j11;
                TriangleJacobian(T, t, is.positions, j00, j01, j10, j11);
                minDet = std::min(minDet, j00 * j11 - j01 * j10);
                maxW = std::max(maxW, T.weight[t]);
            }
            std::fprintf(sink,
                         "[SLIM] it=%3d E=%.10g E/A=%.8f dE=%+.3e flips=%d min_detJ=%.3e max_step_t=%.3e "
                         "actual_t=%.3e ls=%d step=%s solver=%s it=%d rel_res=%.2e solve_ms=%.1f w2_max=%.3g%s\n",
                         it, E, E / Arest, Estart - E, flips, minDet, step.maxStepForLog, step.t, step.evaluations,
                         label, rep.name, rep.iterations, rep.relativeResidual, solveMs, maxW, suffix);
            std::fflush(sink);
        };
        if (step.accepted) {
            is.positions.swap(step.positions);
            E = step.E;
            flips = step.flips;
            ++accepted;
            ++is.acceptedIterations;
            if (ctx.uCount == 0 || ctx.vCount == 0) {
                Vec2 s = step.shift;
                if (ctx.uCount > 0 || axisMode == SlimAxisMode::VOnly) s.x() = 0.0;
                if (ctx.vCount > 0 || axisMode == SlimAxisMode::UOnly) s.y() = 0.0;
                if (s.x() != 0.0 || s.y() != 0.0)
                    vesk_uv::ParallelFor(parVert, V, [&](int64_t i) { is.positions[i] += s; });
            }
            is.carriedEnergy = E;
            is.carriedFlips = flips;
            is.carriedEnergyValid = true;
            logLine(step.label, "");
            if (!continuous && is.acceptedIterations >= 3) {
                // Relative to the energy itself (never below its isometric
                // floor 4A): a fixed floor of 1 would stop small islands early.
                const double relDE = std::abs(Estart - E) / std::max(std::abs(Estart), 4.0 * Arest);
                const double tolE = std::max(params.energyRelTolerance, 1e-4);
                const double maxD = BlockMax(parVert, V, 0.0, [&](int64_t i) { return is.direction[i].norm(); });
                const double disp = step.t * maxD / L;
                const bool conv = (flips == 0 && step.t >= 0.05 && (relDE < tolE || disp < 1e-4)) ||
                                  (flips == 0 && step.t < 0.05 && relDE < tolE && disp < 1e-4) ||
                                  (flips > 0 && relDE < tolE && disp < 1e-4);
                if (conv) {
                    if (sink)
                        std::fprintf(sink, "[SLIM] converged: rel_dE=%.3e max_disp_norm=%.3e flips=%d\n", relDE, disp,
                                     flips);
                    is.converged = true;
                    return accepted;
                }
            }
            mu = std::max(1.0, mu / 2.0);
        } else {
            // Nothing moved: the energy stands for the next call.
            is.carriedEnergy = E;
            is.carriedFlips = flips;
            is.carriedEnergyValid = true;
            logLine("REJECTED", "  -> no admissible descent step, stopping");
            if (mu < 4096.0) {
                is.refactorRequested = true;
                mu = std::min(8.0 * mu, 4096.0);
            } else {
                is.converged = true;
                return accepted;
            }
        }
    }
    return accepted;
}
