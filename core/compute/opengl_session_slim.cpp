// The OpenGL session's SLIM step: per iteration a local step (targets and
// weights per triangle), a global step (two multigrid-preconditioned
// solves, one per axis), a flip-free step bound and a backtracking line
// search judged on the GPU, with per-island proximal multipliers that grow
// when a search fails and decay when it succeeds. Only scalar sums and the
// per-group step bounds cross to the host.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;

namespace {

// Group count for 128 items per group, never zero, so buffers sized from it hold at least one
// slot: 0 and 128 items give 1, 129 give 2.
uint32_t Groups128(uint32_t n) { return std::max(CeilDivU(n, 128), 1u); }

uint32_t RoundCount(double v) { return uint32_t(std::max(v, 0.0) + 0.5); }

// Reduces `count` components of per-group partials into Scalars and reads
// them back.
bool SumPartials(OpenGLComputeSession& s, const GlProcs& p, uint32_t groups, uint32_t count, double* out) {
    // Component c of each group's `count` interleaved doubles is summed into slot c of Scalars, so
    // one download afterwards fetches the sums in component order.
    for (uint32_t c = 0; c < count; ++c)
        if (!GpuReduceSumF64(p, GlShaderCache::Instance(), s.Partial, s.Scalars, groups, c, count, c)) return false;
    return s.readbackStaging.DownloadFrom(p, s.Scalars, out, uint64_t(count) * 8);
}

// The argument order matters: a NaN setting fails both comparisons and comes out as `lo`. A NaN
// defect_weight, for instance, turns into 4.0.
double Clamp(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

double MillisSince(std::chrono::steady_clock::time_point t0) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()) /
           1e6;
}

}  // namespace

// One pass over the triangles refreshes TriWork for the assembly, the repairs and the line search.
// The four outputs are assigned only after every stage has succeeded, so a false return leaves the
// caller's values as they were.
bool OpenGLComputeSession::RunLocalStep(const GlProcs& p, double minW2, double maxW2, double defectW2, double minDet,
                                        bool markCrushed, double& sd, double& uf, double& area, uint32_t& flips) {
    const uint32_t prog = Program(p, "slim_local_step.comp");
    if (prog == 0) return false;
    const uint32_t groups = Groups128(triCount);
    if (!Partial.Resize(p, 32ull * groups)) return false;
    // Partial is shared by passes with different layouts. Even with no triangles one group slot is
    // summed, and without the clear it would add what an earlier pass left there.
    Partial.ClearU32(p, 0);
    RunPass(p, prog, {&TriRestBuf, &UVCur, &TriWork, &Partial},
            {Uu("u_tri_count", triCount), Ud("u_min_w2", minW2), Ud("u_max_w2", maxW2), Ud("u_defect_w2", defectW2),
             Ud("u_min_det", minDet), Uu("u_mark_crushed", markCrushed ? 1u : 0u), Uu("u_eval_only", 0u)},
            triCount, 128);
    double sums[4] = {};
    if (!SumPartials(*this, p, groups, 4, sums)) return false;
    sd = sums[0], uf = sums[1], area = sums[2], flips = RoundCount(sums[3]);
    return true;
}

// Measures the layout at UVCur moved by alpha along Duv; alpha 0 measures the current layout.
// ApplyDuvToUv is what commits a step. A non-finite energy returns false, which makes SolveSLIM
// fail instead of trying a shorter step.
bool OpenGLComputeSession::EvaluateLineSearchCandidate(const GlProcs& p, double alpha, double minDet, uint32_t qf32,
                                                       double& sd, double& uf, double& area, uint32_t& flips,
                                                       uint32_t& fresh) {
    const uint32_t prog = Program(p, "slim_line_search.comp");
    if (prog == 0) return false;
    const uint32_t groups = Groups128(triCount);
    // Five doubles per group, one more than in the local step; the fifth is the `fresh` count.
    if (!Partial.Resize(p, 40ull * groups)) return false;
    Partial.ClearU32(p, 0);
    RunPass(p, prog, {&TriRestBuf, &TriWork, &UVCur, &Duv, &Partial},
            {Uu("u_tri_count", triCount), Ud("u_alpha", alpha), Ud("u_min_det", minDet), Uu("u_qf32", qf32)},
            triCount, 128);
    double sums[5] = {};
    if (!SumPartials(*this, p, groups, 5, sums)) return false;
    sd = sums[0], uf = sums[1], area = sums[2], flips = RoundCount(sums[3]), fresh = RoundCount(sums[4]);
    return std::isfinite(sd) && std::isfinite(uf);
}

// Uses one shader twice: over the wedges for the longest step, reduced on the GPU, and over the
// triangles for two step bounds per group, reduced on the host. Duv must already hold the new
// direction.
bool OpenGLComputeSession::ComputeFlipLimits(const GlProcs& p, double& maxStep, double& tmaxAll, double& tmaxFar) {
    const uint32_t prog = Program(p, "slim_flip_limit.comp");
    const uint32_t red = Program(p, "reduce_max_min_f64.comp");
    if (prog == 0 || red == 0) return false;
    const uint32_t tg = CeilDivU(triCount, 128), vg = CeilDivU(wedgeCount, 128);
    // Sized for the larger of the two passes, since both write here. With 300 triangles and 1000
    // wedges that is max(2 * 3, 8) = 8 doubles.
    if (!Partial.Resize(p, 8ull * std::max({2 * tg, vg, 1u}))) return false;
    auto limits = [&](uint32_t mode, uint32_t count) {
        RunPass(p, prog, {&TriRestBuf, &TriWork, &UVCur, &Duv, &Partial}, {Uu("u_mode", mode), Uu("u_count", count)},
                count, 128);
    };
    // The wedge pass has to be reduced into Scalars before the triangle pass runs, because the
    // triangle pass overwrites the same Partial buffer.
    limits(1, wedgeCount);
    UsePass(p, red, {&Partial, &Scalars},
            {Uu("u_count", vg), Uu("u_out_slot", 0u), Uu("u_mode", 1u), Ud("u_init_val", 0.0)});
    p.glDispatchCompute(1, 1, 1);
    StorageBarrier(p);
    // Starting at 1.0 means "no limit" when there are no triangles, and it also keeps both bounds
    // from exceeding a full step.
    double all = 1.0, far = 1.0;
    if (triCount > 0) {
        limits(0, triCount);
        std::vector<double> mins(size_t(2) * tg);
        if (!staging.DownloadFrom(p, Partial, mins.data(), uint64_t(mins.size()) * 8)) return false;
        // Each group holds a pair, the bound over all triangles and then the `far` one. Pairs
        // (0.4, 0.9) and (0.7, 0.6) give all = 0.4 and far = 0.6.
        for (uint32_t g = 0; g < tg; ++g) all = std::min(all, mins[2 * g]), far = std::min(far, mins[2 * g + 1]);
    }
    double step = 0.0;
    if (!readbackStaging.DownloadFrom(p, Scalars, &step, 8)) return false;
    maxStep = step, tmaxAll = all, tmaxFar = far;
    return true;
}

// Adjusts the per-island multipliers in the second half of IslStats, which is why u_slot is
// islandCount. proxEscalated reports whether an escalation changed anything and stays 0 on the
// decay path, which needs no readback.
bool OpenGLComputeSession::UpdateProxMult(const GlProcs& p, bool escalate) {
    const uint32_t prog = Program(p, "slim_fcg_update.comp");
    if (prog == 0) return false;
    proxEscalated = 0;
    // FlagWord also serves the snapped-triangle repair and the boundary check, so a value left by
    // them would otherwise read as a successful escalation.
    if (escalate) FlagWord.ClearU32(p, 0);
    RunPass(p, prog, {&IslStats, &Duv, &dx[0], &dx[1], &b_f32, &z_f32, &WedgeMetaBuf, &FlagWord},
            {Uu("u_mode", 4u), Uu("u_submode", escalate ? 1u : 0u), Uu("u_count", islandCount),
             Uu("u_slot", islandCount)},
            islandCount);
    if (escalate) {
        uint32_t flag = 0;
        if (!FlagWord.Download(p, &flag, 4)) return false;
        proxEscalated = flag;
    }
    return true;
}

// Returns false when a stage fails, without undoing steps already applied. A cancel, a vanishing
// direction or a search that cannot go on ends the loop normally and still returns true, so a
// caller should look at accepted_iterations to learn whether the layout moved.
bool OpenGLComputeSession::SolveSLIM(const ComputeSlimStepParams& P, ComputeSlimStepResult& result) {
    result = ComputeSlimStepResult{};
    if (!ready || P.max_iterations < 1) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    const GlProcs& p = ctx.procs;
    const auto t0 = std::chrono::steady_clock::now();

    // Working values.
    const double minW2 = std::max(P.min_weight, 1.0);
    const double maxW = std::max(P.max_weight, minW2);
    // max_weight is squared and limited to 1e6: 50 becomes 2500, and values above 1000 have no
    // further effect.
    const double maxW2 = std::min(1e6, maxW * maxW);
    const double defectW2 = Clamp(P.defect_weight, 4.0, 1e4);
    const double sf = Clamp(P.flip_safety_factor, 0.5, 0.98);
    const double beta = Clamp(P.backtrack_factor, 0.1, 0.85);
    const int32_t trials = std::clamp(P.max_line_search_trials, 4, 32);
    const double minDet = std::max(P.min_det, 1e-14);
    const double relTol = std::max(P.rel_convergence_tol, 1e-4);
    // Mode 1 solves axis 0 alone and mode 2 solves axis 1 alone; any other value means both.
    const int32_t axisMode = (P.axis_mode == 1 || P.axis_mode == 2) ? P.axis_mode : 0;
    const double fixedCap = (std::isfinite(P.step_cap) && P.step_cap > 0.0) ? Clamp(P.step_cap, 1e-4, 1.0) : 1.0;
    // Non-finite numbers from the caller never reach a shader.
    auto finiteOr = [](double v, double d) { return std::isfinite(v) ? v : d; };
    const double proxW = finiteOr(P.prox_weight, 0.0), gaugeW = finiteOr(P.gauge_weight, 0.0),
                 pinW = finiteOr(P.pin_weight, 0.0);

    // Pre-heal: pockets around defect triangles are smoothed in UV space.
    if (P.pre_heal != 0) {
        double hsd, huf, harea;
        uint32_t hflips;
        // The sums are not needed here except for the flip count, but the pass must run first
        // because the repair shader reads the triangle records it leaves in TriWork.
        if (!RunLocalStep(p, minW2, maxW2, defectW2, minDet, false, hsd, huf, harea, hflips)) return false;
        if (hflips != 0) {
            const uint32_t prog = Program(p, "slim_preheal_blocker.comp");
            if (prog == 0) return false;
            MaskA.ClearU32(p, 0);
            BindRepair(p, prog, SysCsr, MaskA, MaskB);
            RepairDispatch(p, prog, 0, 0, triCount);
            for (int k = 0; k < 4; ++k) RepairColourSweep(p, prog, 7, 0);
        }
    }

    // Proximal multipliers start at 1 and the step direction at zero.
    {
        // The multipliers lie behind the first islandCount doubles of IslStats; with 5 islands
        // they occupy bytes 40 to 79.
        std::vector<double> ones(islandCount, 1.0);
        if (islandCount > 0)
            p.glNamedBufferSubData(IslStats.id, GLintptr(8) * islandCount, GLsizeiptr(8) * islandCount, ones.data());
        Duv.ClearU32(p, 0);
        if (p.glGetError() != GL_NO_ERROR) return false;
        p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    }

    double sd = 0, uf = 0, area = 0;
    uint32_t flips = 0, fresh = 0;
    // Sets the baseline that the first search compares against. Duv was just cleared and alpha is
    // 0, so this is the starting layout itself.
    if (!EvaluateLineSearchCandidate(p, 0.0, minDet, 2, sd, uf, area, flips, fresh)) return false;
    result.initial_flip_count = flips;
    // Remembers whether the current layout was last judged in mode 2. If it was not, the snapped
    // triangles are repaired before mode 2 is used on a flip-free layout.
    bool fp32 = flips == 0;
    // Energy relative to its floor of 4 per unit area; `excess` is the same figure minus one,
    // never negative. With sd = 5 and area = 1, t is 1.25 and the excess 0.25. A vanishing area
    // gives 10 and 0 in place of a division by zero.
    auto ratio = [&] { return area > 1e-18 ? sd / (4.0 * area) : 10.0; };
    auto excess = [&] { return area > 1e-12 ? std::max(0.0, (sd / area - 4.0) * 0.25) : 0.0; };
    double t = ratio();
    double prevExcess = excess();
    bool bndCrossed = false, bndTested = false;
    // `accepted` counts applied steps, while `completed` also counts failed searches and is what
    // max_iterations limits.
    int32_t accepted = 0, completed = 0;
    int32_t schedule = std::max(P.schedule_iteration_base, 0);
    double solveMs = 0.0, searchMs = 0.0;

    for (;;) {
        // A cancel ends the solve on the state the last step accepted.
        if (ComputeCancelRequested("compute: slim step")) break;
        const auto ti = std::chrono::steady_clock::now();
        double cap = fixedCap;
        // A schedule replaces step_cap instead of combining with it, and bit 0 of schedule_flags
        // turns it off. Schedule 2 gives 0.15 for entries 0 to 3, 0.25 up to 7, 0.35 up to 10 and
        // 0.5 after that; schedule_iteration_base sets the entry to start from.
        if ((P.schedule_flags & 1u) == 0 && P.step_schedule == 1)
            cap = schedule == 0 ? 0.35 : (schedule == 1 ? 0.7 : 1.0);
        else if ((P.schedule_flags & 1u) == 0 && P.step_schedule == 2)
            cap = schedule <= 3 ? 0.15 : (schedule <= 7 ? 0.25 : (schedule <= 10 ? 0.35 : 0.5));

        double lsd, luf, larea;
        uint32_t lflips;
        // The sums go to separate variables so that sd, uf, area and flips remain the baseline of
        // the search.
        if (!RunLocalStep(p, minW2, maxW2, defectW2, minDet, flips != 0, lsd, luf, larea, lflips)) return false;
        if (flips != 0) {
            if (!UpgradeDefectOneRing(p, true)) return false;
            // The upgrade works on the triangle records that the evaluation reads, so the baseline
            // is measured again afterwards.
            if (!EvaluateLineSearchCandidate(p, 0.0, minDet, 0, sd, uf, area, flips, fresh)) return false;
        }
        // Tested afresh instead of in an else branch, because the evaluation above may have
        // brought flips down to zero.
        if (flips == 0 && !UpgradeDefectOneRing(p, false)) return false;

        // The order is fixed: assembly reads the finished TriWork, and the island statistics read
        // the DiagBase that assembly writes.
        if (!AssembleSystem(p, 0) || !ComputeIslandStats(p)) return false;
        if (mgStale || mgAxisMode != axisMode || mgVariant) ClearMGLevels(p);
        if (mgLevels.empty() && !BuildMGHierarchy(p, axisMode, false)) {
            // A hierarchy cut short by a cancel leaves the last accepted step.
            if (ComputeCancelRequested()) break;
            return false;
        }

        // Looser solves are accepted while flips remain, since the direction will change again.
        // Without flips, t = 1.1 gives 1e-4, t = 2 gives 0.001, t = 5 gives 0.002 and t = 15 gives
        // 5e-4. The caller's fcg_tolerance can only loosen these.
        double tol = 1e-4;
        if (flips != 0)
            tol = 0.005;
        else if (t > 10.0)
            tol = 5e-4;
        else if (t > 2.5)
            tol = 0.002;
        else if (t > 1.25)
            tol = 0.001;
        tol = std::max(tol, finiteOr(P.fcg_tolerance, 0.0));
        int32_t worstIters = 0;
        double worstRes = 0.0;
        for (uint32_t axis = 0; axis < 2; ++axis) {
            if ((axis == 0 && axisMode == 2) || (axis == 1 && axisMode == 1)) continue;
            // Both axes share DiagSolve, RhsSolve and ASolve, so each axis is prepared, refreshed
            // and solved completely before the next one overwrites them. The results survive in
            // separate dx buffers.
            if (!PrepareLinearSystemForAxis(p, axis, false, proxW, gaugeW, pinW)) return false;
            if (mgLevels.size() > 1 && !RefreshMGOperators(p)) return false;
            int32_t it = 0;
            double res = 0.0;
            if (!SolveMGFCG_Scalar(p, axis, P.fcg_max_iterations, tol, &it, &res)) return false;
            worstIters = std::max(worstIters, std::max(it, 0));
            worstRes = std::max(worstRes, std::max(res, 0.0));
        }
        // A stalled solve rebuilds the hierarchy next time.
        if (worstIters >= P.fcg_max_iterations && worstRes > 0.25) ClearMGLevels(p);
        // The direction of a solve cut short by a cancel is not taken.
        if (ComputeCancelRequested("compute: slim direction")) break;

        if (!CombineDxIntoDuv(p, axisMode, false)) return false;
        double maxStep = 0, tmaxAll = 1, tmaxFar = 1;
        if (!ComputeFlipLimits(p, maxStep, tmaxAll, tmaxFar)) return false;
        solveMs += MillisSince(ti);
        if (maxStep <= 1e-13) break;

        const auto ts = std::chrono::steady_clock::now();
        uint32_t mode = 2;
        bool forceBoundary = false;
        if (flips != 0) {
            mode = fp32 ? 2 : 0;
        } else if (t > 20.0 && P.max_iterations > completed + 2) {
            mode = 0;
        } else if (!fp32) {
            uint32_t snapped = 0;
            // The repair may move UVs, so the baseline is measured again. If mode 2 still sees
            // flips, this iteration stays in mode 0 and keeps the old baseline.
            if (!RepairF32SnappedTris(p, axisMode, snapped)) return false;
            double qsd, quf, qarea;
            uint32_t qflips, qfresh;
            if (!EvaluateLineSearchCandidate(p, 0.0, minDet, 2, qsd, quf, qarea, qflips, qfresh)) return false;
            if (qflips != 0) {
                mode = 0;
            } else {
                sd = qsd, uf = quf, area = qarea;
                t = ratio();
            }
            forceBoundary = true;
        }

        // Boundary guard: whether the current layout already crosses
        // itself decides whether candidates are tested.
        const bool guard = P.guard_boundary_crossings != 0 && boundaryEdgeCount >= 4;
        if (guard) {
            // A layout found free of crossings stays so, because accepted candidates must pass the
            // same test. It is therefore tested again only when it was crossed before or when the
            // repair ran.
            if (!bndTested || bndCrossed || forceBoundary) {
                if (!CheckBoundaryCrossings(p, 0.0, mode, bndCrossed)) return false;
                bndTested = true;
            }
        } else {
            bndTested = bndCrossed = false;
        }
        auto crossesBoundary = [&](double a, bool& crossed) {
            crossed = false;
            // Once the current layout crosses itself, candidates pass untested, so an existing
            // crossing cannot block all further steps. The return value reports failure of the
            // test, `crossed` its answer.
            if (!guard || bndCrossed) return true;
            return CheckBoundaryCrossings(p, a, mode, crossed);
        };

        double alphaMax;
        // With flips present, a limit below 0.01 is set aside in favour of tmaxFar, so that it
        // does not stall the whole step. With sf = 0.9, tmaxAll = 0.3 gives 0.27, while tmaxAll =
        // 0.004 and tmaxFar = 0.5 give 0.45. A flip-free layout always obeys tmaxAll.
        if (flips != 0) {
            if (tmaxAll >= 1.0)
                alphaMax = 1.0;
            else if (tmaxAll >= 0.01)
                alphaMax = std::max(sf * tmaxAll, 1e-10);
            else if (tmaxFar >= 1.0)
                alphaMax = 1.0;
            else
                alphaMax = std::max(sf * tmaxFar, 1e-8);
        } else {
            alphaMax = tmaxAll >= 1.0 ? 1.0 : std::max(sf * tmaxAll, 1e-10);
        }

        bool ok = false;
        double alpha = std::min(cap, alphaMax);
        double csd = 0, cuf = 0, carea = 0;
        uint32_t cflips = 0, cfresh = 0;
        // Blocker smoothing: when a few triangles stop the step early, the
        // direction is damped and smoothed around them and kept only when
        // it allows a clearly longer step that lowers the energy.
        const double safe = sf * tmaxAll;
        // A program that is unavailable merely skips the smoothing; the plain line search below
        // still runs.
        const uint32_t blk = flips == 0 && safe < 0.5 ? Program(p, "slim_preheal_blocker.comp") : 0;
        if (blk != 0) {
            // The sweeps change Duv in place, so the direction is saved first and copied back if
            // no smoothed candidate is accepted.
            p.glCopyNamedBufferSubData(Duv.id, DuvBackup.id, 0, 0, GLsizeiptr(16) * wedgeCount);
            p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
            MaskB.ClearU32(p, 0);
            BindRepair(p, blk, SysCsr, MaskA, MaskB);
            SetUniformD(p, blk, "u_flip_sf", sf);
            SetUniformU(p, blk, "u_axis_mode", uint32_t(axisMode));
            for (uint32_t r = 0; r < 8; ++r) {
                MaskA.ClearU32(p, 0);
                p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
                SetUniformU(p, blk, "u_mark_sev", r >= 3 ? 1u : 0u);
                SetUniformU(p, blk, "u_skip_unm", r >= 1 ? 1u : 0u);
                RepairDispatch(p, blk, 3, 0, triCount);
                if (r >= 3) RepairDispatch(p, blk, 4, 0, wedgeCount);
                RepairDispatch(p, blk, 1, 0, wedgeCount);
                for (int k = 0; k < 4; ++k) RepairColourSweep(p, blk, 4, 1);
            }
            double ms2 = 0, all2 = 1, far2 = 1;
            if (!ComputeFlipLimits(p, ms2, all2, far2)) return false;
            if (all2 > 1.15 * tmaxAll) {
                // The smoothed step must beat the plain starting step by 10%. With sf = 0.9, cap =
                // 1, tmaxAll = 0.2 and all2 = 0.5, the threshold is 0.198 and the tries are 0.45
                // and 0.225; 0.1125 is too short.
                const double threshold = 1.1 * std::min(std::max(safe, 1e-10), cap);
                double a = std::min(all2 >= 1.0 ? 1.0 : std::max(sf * all2, 1e-10), cap);
                for (int k = 0; k < 4 && a > threshold; ++k, a *= 0.5) {
                    if (!EvaluateLineSearchCandidate(p, a, minDet, mode, csd, cuf, carea, cflips, cfresh))
                        return false;
                    if (cflips != 0 || !(csd < sd)) continue;
                    bool crossed = false;
                    if (!crossesBoundary(a, crossed)) return false;
                    if (crossed) continue;
                    ok = true;
                    alpha = a;
                    break;
                }
            }
            if (!ok) {
                p.glCopyNamedBufferSubData(DuvBackup.id, Duv.id, 0, 0, GLsizeiptr(16) * wedgeCount);
                p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
            }
        }

        const double minAlpha = std::max(1e-6 * alpha, 1e-12);
        // Skipped when smoothing already found a step. Otherwise alpha shrinks by beta until a
        // candidate passes, the trials run out or alpha falls below its floor.
        for (int32_t k = 0; !ok && k < trials && alpha >= minAlpha; ++k) {
            if (!EvaluateLineSearchCandidate(p, alpha, minDet, mode, csd, cuf, carea, cflips, cfresh)) return false;
            if (flips == 0) {
                ok = cflips == 0 && csd < sd;
            } else if (cfresh == 0 && cflips <= flips) {
                // Fewer flips may cost up to 5% more energy. With an equal count, one of sd and uf
                // must fall while the other rises by at most 2%. From sd = 100, removing a flip is
                // accepted up to 105. Fresh flips are refused in either case.
                ok = cflips < flips ? csd <= 1.05 * sd
                                    : ((cuf < uf && csd <= 1.02 * sd) || (csd < sd && cuf <= 1.02 * uf));
            }
            if (ok) {
                bool crossed = false;
                if (!crossesBoundary(alpha, crossed)) return false;
                ok = !crossed;
            }
            if (ok) break;
            alpha *= beta;
        }
        if (!ok) {
            if (!UpdateProxMult(p, true)) return false;
            searchMs += MillisSince(ts);
            fp32 = mode == 2;
            // The UVs did not move, so if no multiplier could grow either, another iteration would
            // have nothing new to try.
            if (proxEscalated == 0) break;
        } else {
            if (!ApplyDuvToUv(p, alpha)) return false;
            // The candidate values belong to the alpha just applied, so they become the next
            // baseline without another evaluation.
            sd = csd, uf = cuf, area = carea, flips = cflips;
            t = ratio();
            if (!UpdateProxMult(p, false)) return false;
            ++accepted;
            fp32 = mode == 2;
            const double nowExcess = excess();
            const double change = std::abs(prevExcess - nowExcess);
            const double rel = prevExcess > 1e-12 ? change / prevExcess : 0.0;
            searchMs += MillisSince(ts);
            // Small progress counts as convergence only after a long flip-free step and three
            // accepted ones, since a short step changes little anyway. An excess going from 0.2 to
            // 0.19999 gives rel = 5e-5, which is within a relTol of 1e-4.
            if (P.schedule_flags == 0 && flips == 0 && alpha >= 0.5 && accepted >= 3 &&
                (change <= P.abs_convergence_tol || rel <= relTol)) {
                ++completed;
                break;
            }
            prevExcess = nowExcess;
        }
        if (++completed >= P.max_iterations) break;
        ++schedule;
    }

    if (flips == 0 && !fp32) {
        uint32_t snapped = 0;
        // The result is not checked: a repair that cannot run does not turn a finished solve into
        // a failure.
        RepairF32SnappedTris(p, axisMode, snapped);
    }
    float pct = 0.f;
    uint32_t flipped = 0;
    // If the measurement fails, the distortion and final flip count are reported as zero and the
    // solve still succeeds.
    if (triCount > 0 && islandCount > 0 && !ComputeDistortionImpl(p, pct, flipped)) pct = 0.f, flipped = 0;
    result.distortion_percent = pct;
    result.final_flip_count = flipped;
    result.accepted_iterations = accepted;
    result.solve_ms = solveMs;
    result.line_search_ms = searchMs;
    result.success = 1;
    result.total_ms = MillisSince(t0);
    return true;
}

}  // namespace vesk_uv::compute
