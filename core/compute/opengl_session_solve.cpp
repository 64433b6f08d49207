// The OpenGL session's linear systems and their solves: row-pull assembly
// (SLIM, clamped cotangent, regularised mean-value), per-axis preparation
// with symmetric elimination of locked wedges, flexible conjugate gradients
// in double with a single-precision multigrid preconditioner,
// and the LSCM and Tutte solves built on them; the multigrid preconditioner
// is in opengl_session_multigrid.cpp.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;

namespace {

// Number of earlier directions kept for orthogonalisation. The four beta uniforms, the four-part
// slot uniform and dot components 0 to 3 all depend on it, so it cannot be changed alone.
constexpr uint32_t kHistory = 4;

}  // namespace

// Writes the base system from the triangle records. SolveSLIM uses mode 0, SolveLSCM mode 1 and
// SolveMvcTutte mode 2. Preparation for an axis derives its own solve buffers from this base, so
// one assembly serves both axes.
bool OpenGLComputeSession::AssembleSystem(const GlProcs& p, uint32_t mode) {
    const uint32_t prog = Program(p, "slim_assemble_sys.comp");
    if (prog == 0) return false;
    RunPass(p, prog, {&TriRestBuf, &TriWork, &VTriCsr, &SysCsr, &DiagBase, &ABase, &RhsUV},
            {Uu("u_num_wedges", wedgeCount), Uu("u_vtri_dat_base", wedgeCount + 1),
             Uu("u_sys_col_base", wedgeCount + 1), Uu("u_mode", mode)},
            wedgeCount, 128);
    return true;
}

bool OpenGLComputeSession::ComputeIslandStats(const GlProcs& p) {
    const uint32_t prog = Program(p, "slim_isl_mean_diag.comp");
    if (prog == 0) return false;
    // Reads DiagBase, so it must follow AssembleSystem; PrepareLinearSystemForAxis then binds the
    // resulting IslStats.
    UsePass(p, prog, {&IslVertCsr, &DiagBase, &WedgeMetaBuf, &IslStats},
            {Uu("u_num_islands", islandCount), Uu("u_idx_base", islandCount + 1)});
    if (islandCount > 0) p.glDispatchCompute(islandCount, 1, 1);
    StorageBarrier(p);
    return true;
}

// Turns the base system into the one for a single axis. The solve buffers are shared, so a call
// replaces what the previous axis left, and the residual or solve for an axis must run before the
// other axis is prepared.
bool OpenGLComputeSession::PrepareLinearSystemForAxis(const GlProcs& p, uint32_t axis, bool hardPin,
                                                      double proxWeight, double gaugeWeight, double pinWeight) {
    const uint32_t inject = Program(p, "slim_inject_prox_res.comp");
    const uint32_t elim = Program(p, "slim_dirichlet_elim.comp");
    const uint32_t upd = Program(p, "slim_fcg_update.comp");
    if (inject == 0 || elim == 0 || upd == 0) return false;
    const uint32_t n = wedgeCount;
    const uint32_t hard = hardPin ? 1u : 0u;
    RunPass(p, inject, {&WedgeMetaBuf, &DiagBase, &RhsUV, &UVCur, &IslStats, &DiagSolve, &RhsSolve, &XCur},
            {Uu("u_num_wedges", n), Uu("u_num_islands", islandCount), Uu("u_axis", axis), Uu("u_hard_pin", hard),
             Ud("u_prox_weight", proxWeight), Ud("u_gauge_weight", gaugeWeight), Ud("u_pin_weight", pinWeight)},
            n);
    // Elimination takes the right-hand side that the first pass wrote and puts its matrix into
    // ASolve, leaving ABase available for the other axis.
    RunPass(p, elim, {&WedgeMetaBuf, &SysCsr, &UVCur, &ABase, &RhsSolve, &ASolve, &ASolveF32},
            {Uu("u_num_wedges", n), Uu("u_sys_col_base", n + 1), Uu("u_axis", axis), Uu("u_hard_pin", hard)}, n);
    RunPass(p, upd, {&DiagSolve, &Scalars, &Scalars, &Scalars, &ASolveF32, &z_f32, &WedgeMetaBuf, &ExtraU32},
            {Uu("u_mode", 2u), Uu("u_submode", 2u), Uu("u_count", n), Uu("u_slot", std::max(sysNnz, 1u))}, n);
    return true;
}

// Multiplies by the prepared system, or forms the right-hand side minus that product when
// asResidual is set. curlSign and `other` bring in the second axis for the coupled solve; curlSign
// 0 is used for a single axis.
bool OpenGLComputeSession::DispatchSpMV_F64(const GlProcs& p, GlBuffer& x, GlBuffer& out, bool asResidual,
                                            int32_t curlSign, GlBuffer* other, uint32_t pinMask) {
    const uint32_t prog = Program(p, "slim_spmv_f64.comp");
    if (prog == 0) return false;
    const uint32_t n = wedgeCount;
    // Without a second vector, x itself is bound so that the slot still holds a valid buffer.
    const GlBuffer* x2 = (other != nullptr && other->id != 0) ? other : &x;
    RunPass(p, prog, {&SysCsr, &DiagSolve, &ASolve, &x, &RhsSolve, x2, &BndCsr, &out},
            {Uu("u_num_wedges", n), Uu("u_sys_col_base", n + 1), Uu("u_bnd_dat_base", n + 1),
             Uu("u_meta_word_base", bndMetaWordBase), Uu("u_sub_from_rhs", asResidual ? 1u : 0u),
             Ui("u_curl_sign", curlSign), Uu("u_pin_mask", pinMask), Uu("u_vec_offset", 0u)},
            n);
    return true;
}

namespace {

// Flexible conjugate gradients over one axis or over the coupled (U; V)
// block vector; dots are block sums, the preconditioner runs per axis.
struct FcgRun {
    // Before Run, r must hold the starting residual and dx must be zero for each axis used, and
    // Partial needs six doubles per group. The run accumulates a correction in dx, not the
    // solution itself.
    OpenGLComputeSession& s;
    const GlProcs& p;
    std::vector<uint32_t> axes;
    bool coupled;
    // Set at the start of Run; the helpers below depend on them and are meant to be called from
    // there.
    uint32_t dots = 0, upd = 0;

    // Converts r to single precision, runs a V-cycle on it and converts the answer back into z.
    // The axes share b_f32 and z_f32, so all three parts finish for one axis before the next
    // begins.
    bool Precondition(uint32_t a) {
        const uint32_t n = s.wedgeCount;
        RunPass(p, upd,
                {&s.r[a], &s.dx[a], &s.p_hist[a], &s.ap_hist[a], &s.b_f32, &s.z_f32, &s.WedgeMetaBuf, &s.ExtraU32},
                {Uu("u_mode", 2u), Uu("u_submode", 0u), Uu("u_count", n)}, n);
        if (!s.RunMGVCycle(p, s.b_f32, s.z_f32)) return false;
        RunPass(p, upd, {&s.z[a], &s.dx[a], nullptr, nullptr, &s.z_f32, &s.b_f32},
                {Uu("u_mode", 2u), Uu("u_submode", 1u), Uu("u_count", n)}, n);
        return true;
    }

    // Sums `count` components (stride `stride`) of the dots shader's
    // partials over every axis.
    bool Dots(uint32_t mode, uint32_t histCount, uint32_t histSlot, double* sums, uint32_t count, uint32_t stride) {
        const uint32_t n = s.wedgeCount;
        const uint32_t groups = std::max(CeilDivU(n, 128), 1u);
        std::fill(sums, sums + count, 0.0);
        // Partial and Scalars are reused for each axis, so one axis is reduced and downloaded
        // before the next writes its dots.
        for (uint32_t a : axes) {
            RunPass(p, dots, {&s.r[a], &s.z[a], &s.p_hist[a], &s.ap_hist[a], &s.Partial},
                    {Uu("u_mode", mode), Uu("u_num_wedges", n), Uu("u_hist_count", histCount),
                     Uu("u_hist_slot", histSlot)},
                    n, 128);
            for (uint32_t c = 0; c < count; ++c) {
                // Components of history slots that are not filled yet are neither reduced nor
                // added below, so stale numbers in Scalars cannot reach the sums.
                if (mode == 0 && c < 4 && c >= histCount) continue;
                if (!GpuReduceSumF64(p, GlShaderCache::Instance(), s.Partial, s.Scalars, groups, c, stride, c))
                    return false;
            }
            double got[6] = {};
            if (!s.readbackStaging.DownloadFrom(p, s.Scalars, got, uint64_t(count) * 8)) return false;
            for (uint32_t c = 0; c < count; ++c)
                if (!(mode == 0 && c < 4 && c >= histCount)) sums[c] += got[c];
        }
        return true;
    }

    bool Product(uint32_t a, uint32_t slot) {
        const uint32_t spmv = Program(p, "slim_spmv_f64.comp");
        if (spmv == 0) return false;
        const uint32_t n = s.wedgeCount;
        // In the coupled case the other axis's direction is bound too. The u rows use sign -1 and
        // pin mask 1, the v rows +1 and 2, matching the starting residuals that SolveLSCM forms.
        const uint32_t o = coupled ? 1 - a : a;
        RunPass(p, spmv,
                {&s.SysCsr, &s.DiagSolve, &s.ASolve, &s.p_hist[a], &s.RhsSolve, &s.p_hist[o], &s.BndCsr,
                 &s.ap_hist[a]},
                {Uu("u_num_wedges", n), Uu("u_sys_col_base", n + 1), Uu("u_bnd_dat_base", n + 1),
                 Uu("u_meta_word_base", s.bndMetaWordBase), Uu("u_sub_from_rhs", 0u),
                 Ui("u_curl_sign", coupled ? (a == 0 ? -1 : 1) : 0), Uu("u_pin_mask", coupled ? (a == 0 ? 1u : 2u) : 0u),
                 Uu("u_vec_offset", n * slot)},
                n);
        return true;
    }

    // False means that a pass or readback failed. Convergence, a cancel, a numerical breakdown and
    // running out of iterations all return true, so the caller judges quality by the relative
    // residual, which is measured at the start of an iteration.
    bool Run(int32_t maxIters, double tol, int32_t* itersOut, double* relOut) {
        dots = Program(p, "slim_fcg_dots.comp");
        upd = Program(p, "slim_fcg_update.comp");
        if (dots == 0 || upd == 0) return false;
        if (itersOut) *itersOut = 0;
        if (relOut) *relOut = 1.0;
        std::array<uint32_t, kHistory> hist{};
        std::array<double, kHistory> pAp{};
        // G is the number of valid history entries and E the slot the next direction goes into;
        // `hist` lists the slots from oldest to newest.
        uint32_t G = 0, E = 0;
        double rr0 = 0.0;
        for (int32_t i = 0; i < maxIters; ++i) {
            // Cancelled: the iterate so far is a valid (if loose) solution.
            if (ComputeCancelRequested("compute: solve iteration") && i > 0) return true;
            for (uint32_t a : axes)
                if (!Precondition(a)) return false;
            double d0[6];
            if (!Dots(0, G, 0, d0, 6, 6)) return false;
            // The preconditioner is about half an iteration; the iterate and
            // its residual change only at the iteration's end, so here they
            // still hold the last one.
            if (ComputeCancelRequested("compute: solve half iteration") && i > 0) return true;
            // Component 4 is the product of z and r, component 5 the squared norm of r; the first
            // four are dots against the history.
            const double zr = d0[4], rr = d0[5];
            if (i == 0) {
                // The start already solves the system, so dx stays zero. Leaving here also keeps
                // rr0 from being zero in the divisions below.
                if (rr <= 1e-30) {
                    if (relOut) *relOut = 0.0;
                    return true;
                }
                rr0 = rr;
            }
            if (relOut) *relOut = std::sqrt(std::max(rr, 0.0) / rr0);
            // Compared as squares to avoid a root: with rr0 = 4 and tol = 0.01 the run stops at rr
            // = 4e-4. A zr that is not positive means the preconditioned residual no longer gives
            // a descent direction, so the current iterate is kept.
            if (rr <= rr0 * tol * tol || !std::isfinite(rr) || zr <= 1e-30 || !std::isfinite(zr)) return true;
            // The dots shader reads history slot j as component j: slots
            // are taken 0..3 in order and wrap only when all are valid.
            double beta[kHistory] = {};
            // Dots and pAp are indexed by slot, beta by position in `hist`, so the slot list is
            // passed along with the betas. A vanishing pAp drops that direction instead of
            // dividing by it.
            for (uint32_t j = 0; j < G; ++j) beta[j] = pAp[hist[j]] > 1e-30 ? d0[hist[j]] / pAp[hist[j]] : 0.0;
            for (uint32_t a : axes) {
                UsePass(p, upd,
                        {&s.z[a], &s.p_hist[a], &s.r[a], &s.ap_hist[a], &s.b_f32, &s.z_f32, &s.WedgeMetaBuf,
                         &s.ExtraU32},
                        {Uu("u_mode", 0u), Uu("u_submode", 0u), Uu("u_count", s.wedgeCount), Uu("u_slot", E),
                         Uu("u_hist_count", G), Ud("u_beta0", beta[0]), Ud("u_beta1", beta[1]),
                         Ud("u_beta2", beta[2]), Ud("u_beta3", beta[3])});
                const GLint loc = p.glGetUniformLocation(upd, "u_hist_slots");
                if (loc >= 0 && p.glProgramUniform4ui != nullptr)
                    p.glProgramUniform4ui(upd, loc, hist[0], hist[1], hist[2], hist[3]);
                DispatchItems(p, upd, s.wedgeCount, 256);
            }
            // A separate loop, because a coupled product reads the new directions of both axes;
            // they must all be written first.
            for (uint32_t a : axes)
                if (!Product(a, E)) return false;
            double d1[2];
            if (!Dots(1, 0, E, d1, 1, 2)) return false;
            const double pap = d1[0];
            // No usable curvature along this direction. Stopping before dx is touched keeps the
            // last iterate valid.
            if (pap <= 1e-30 || !std::isfinite(pap)) return true;
            const double alpha = zr / pap;
            for (uint32_t a : axes) {
                // dx and r move by the same alpha, so r follows the residual of dx without a fresh
                // matrix product. With zr = 6 and pap = 2, alpha is 3.
                RunPass(p, upd, {&s.dx[a], &s.r[a], &s.p_hist[a], &s.ap_hist[a]},
                        {Uu("u_mode", 1u), Uu("u_submode", 0u), Uu("u_count", s.wedgeCount), Uu("u_slot", E),
                         Ud("u_alpha", alpha)},
                        s.wedgeCount);
            }
            pAp[E] = pap;
            if (itersOut) ++*itersOut;
            // After four iterations hist is {0, 1, 2, 3} and E is 0. The fifth uses all four
            // directions, overwrites slot 0 and leaves {1, 2, 3, 0}.
            if (G < kHistory) {
                hist[G++] = E;
            } else {
                for (uint32_t j = 0; j + 1 < kHistory; ++j) hist[j] = hist[j + 1];
                hist[kHistory - 1] = E;
            }
            E = (E + 1) % kHistory;
        }
        return true;
    }
};

}  // namespace

// Solves for a correction to XCur, so the system must have been prepared for this same axis just
// before. The iteration count and residual are also kept in members.
bool OpenGLComputeSession::SolveMGFCG_Scalar(const GlProcs& p, uint32_t axis, int32_t maxIters, double tol,
                                             int32_t* itersOut, double* relResidualOut) {
    if (Program(p, "slim_fcg_dots.comp") == 0 || Program(p, "slim_fcg_update.comp") == 0 ||
        Program(p, "slim_spmv_f64.comp") == 0)
        return false;
    // Six doubles per group, as the first dots pass of an iteration produces six components.
    if (!Partial.Resize(p, 48ull * std::max(CeilDivU(wedgeCount, 128), 1u))) return false;
    dx[axis].ClearU32(p, 0);
    if (!DispatchSpMV_F64(p, XCur, r[axis], true, 0, nullptr, 0)) return false;
    FcgRun run{*this, p, {axis}, false};
    const bool ok = run.Run(maxIters, tol, &lastSolveIterations, &lastSolveResidual);
    if (itersOut) *itersOut = lastSolveIterations;
    if (relResidualOut) *relResidualOut = lastSolveResidual;
    return ok;
}

// Does no setup of its own: SolveLSCM sizes Partial, clears both dx buffers and forms both
// residuals beforehand.
bool OpenGLComputeSession::SolveCoupledFCG(const GlProcs& p, int32_t maxIters, double tol) {
    FcgRun run{*this, p, {0u, 1u}, true};
    return run.Run(maxIters, tol, &lastSolveIterations, &lastSolveResidual);
}

// Merges the two corrections into the step direction. The shader's general uniforms carry other
// values here: u_slot holds the axis mode and u_hist_count the `hard` flag.
bool OpenGLComputeSession::CombineDxIntoDuv(const GlProcs& p, int32_t axisMode, bool hard) {
    const uint32_t upd = Program(p, "slim_fcg_update.comp");
    if (upd == 0) return false;
    RunPass(p, upd, {&UVCur, &Duv, &dx[0], &dx[1], &b_f32, &z_f32, &WedgeMetaBuf, &ExtraU32},
            {Uu("u_mode", 3u), Uu("u_submode", 0u), Uu("u_count", wedgeCount),
             Uu("u_slot", uint32_t(std::max(axisMode, 0))), Uu("u_hist_count", hard ? 1u : 0u)},
            wedgeCount);
    return true;
}

bool OpenGLComputeSession::ApplyDuvToUv(const GlProcs& p, double alpha) {
    const uint32_t upd = Program(p, "slim_fcg_update.comp");
    if (upd == 0) return false;
    RunPass(p, upd, {&UVCur, &Duv},
            {Uu("u_mode", 3u), Uu("u_submode", 1u), Uu("u_count", wedgeCount), Ud("u_alpha", alpha)}, wedgeCount);
    return true;
}

// u_alpha carries the scale and the first two betas the shift. FinishSolve uses it to return from
// normalised coordinates to the caller's.
bool OpenGLComputeSession::ScaleShiftUv(const GlProcs& p, double scale, double shiftU, double shiftV) {
    const uint32_t upd = Program(p, "slim_fcg_update.comp");
    if (upd == 0) return false;
    RunPass(p, upd, {&UVCur},
            {Uu("u_mode", 3u), Uu("u_submode", 2u), Uu("u_count", wedgeCount), Ud("u_alpha", scale),
             Ud("u_beta0", shiftU), Ud("u_beta1", shiftV)},
            wedgeCount);
    return true;
}

// The uniforms set here rely on IslandScales leaving `prog` bound. The multigrid levels are
// dropped because they were built for the pinned system and must not serve a later SLIM step.
bool OpenGLComputeSession::FinalizePostTutteSession(const GlProcs& p) {
    const uint32_t prog = Program(p, "slim_distortion.comp");
    if (prog == 0) return false;
    if (!IslandScales(p, prog)) return false;
    SetUniformU(p, prog, "u_mode", 3u);
    SetUniformU(p, prog, "u_count", triCount);
    DispatchItems(p, prog, triCount, 128);
    ClearMGLevels(p);
    return true;
}

// Installs the pins and loads a centred, scaled start into UVCur. Inputs are in the caller's wedge
// order and buffers in solve order, with wedgeToSolve mapping between them. The caller needs cu,
// cv and s to undo the scaling.
bool OpenGLComputeSession::PinnedStart(const GlProcs& p, const uint8_t* pinned, const double* u, const double* v,
                                       bool tutte, double& cu, double& cv, double& s) {
    const uint32_t n = wedgeCount;
    for (uint32_t i = 0; i < n; ++i) {
        WedgeMeta& m = solveWedgeMeta[wedgeToSolve[i]];
        m.tgu = m.tgv = 0.f;
        // Keeps just the anchor bit of the base mask and takes the low three bits of the pin
        // flags, so locks from earlier solves do not linger.
        m.lmask = (baseWedgeMeta[i].lmask & kIslandAnchor) | (pinned[i] & 7u);
    }
    // The locks changed, so a hierarchy built under the former ones no longer fits.
    mgStale = true;
    if (!staging.UploadTo(p, WedgeMetaBuf, solveWedgeMeta.data(), uint64_t(n) * sizeof(WedgeMeta))) return false;
    double minU = INFINITY, maxU = -INFINITY, minV = INFINITY, maxV = -INFINITY;
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (pinned[i] == 0 || !std::isfinite(u[i]) || !std::isfinite(v[i])) continue;
        any = true;
        minU = std::min(minU, u[i]), maxU = std::max(maxU, u[i]);
        minV = std::min(minV, v[i]), maxV = std::max(maxV, v[i]);
    }
    cu = 0.0, cv = 0.0, s = 1.0;
    if (any) {
        // Tutte needs pins spread on both axes, LSCM on one. Pins at (2, 1) and (6, 1) give LSCM
        // ext = 4, centre (4, 1) and s = 50, placing them at (-100, 0) and (100, 0); Tutte would
        // leave the coordinates unscaled.
        const bool extents = tutte ? (maxU > minU && maxV > minV) : (maxU > minU || maxV > minV);
        const double ext = std::max(maxU - minU, maxV - minV);
        if (extents && ext > 1e-12) cu = 0.5 * (minU + maxU), cv = 0.5 * (minV + maxV), s = 200.0 / ext;
    }
    // Every wedge starts at its given place: the pinned ones stay there and
    // the free ones give the iteration a warm start (the conformal energy
    // with two pins has many barely constrained modes, so an iteration
    // capped at a few hundred passes from zero stops far from the minimum).
    // A non-finite place starts at the normalised origin.
    std::vector<double> uv(size_t(n) * 2, 0.0);
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(u[i]) || !std::isfinite(v[i])) continue;
        const size_t k = wedgeToSolve[i];
        uv[2 * k] = (u[i] - cu) * s;
        uv[2 * k + 1] = (v[i] - cv) * s;
    }
    return staging.UploadTo(p, UVCur, uv.data(), uint64_t(n) * 16);
}

// Applies the full correction, then inverts the normalisation. With s = 50 and cu = 4, a solved u
// of 100 returns to 100 / 50 + 4 = 6.
bool OpenGLComputeSession::FinishSolve(const GlProcs& p, double cu, double cv, double s) {
    if (!CombineDxIntoDuv(p, 0, true) || !ApplyDuvToUv(p, 1.0)) return false;
    if ((cu != 0.0 || cv != 0.0 || s != 1.0) && !ScaleShiftUv(p, 1.0 / s, cu, cv)) return false;
    return FinalizePostTutteSession(p);
}

// Solves u and v as two independent systems on one assembled matrix. PinnedStart comes first
// because preparation reads the lock masks and the UVs it uploads.
bool OpenGLComputeSession::SolveMvcTutte(const uint8_t* pinFlags, const double* u, const double* v,
                                         double tolerance, int32_t maxIterations) {
    if (!ready || pinFlags == nullptr || u == nullptr || v == nullptr) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    const GlProcs& p = ctx.procs;
    const int32_t iters = std::max(maxIterations, 8);
    const double tol = std::min(0.01, std::max(1e-14, tolerance));
    double cu, cv, s;
    if (!PinnedStart(p, pinFlags, u, v, true, cu, cv, s)) return false;
    if (!AssembleSystem(p, 2) || !ComputeIslandStats(p)) return false;
    if (!BuildMGHierarchy(p, 0, true)) return false;
    for (uint32_t axis = 0; axis < 2; ++axis) {
        if (!PrepareLinearSystemForAxis(p, axis, true, 0.0, 0.0, 1e6)) return false;
        if (mgLevels.size() > 1 && !RefreshMGOperators(p)) return false;
        if (!SolveMGFCG_Scalar(p, axis, iters, tol, nullptr, nullptr)) return false;
    }
    return FinishSolve(p, cu, cv, s);
}

// Solves u and v together, since the conformal energy links them through the boundary terms. It
// follows the same outline as the Tutte solve but forms the residuals itself and runs a single
// coupled iteration.
bool OpenGLComputeSession::SolveLSCM(const uint8_t* pinFlags, const double* u, const double* v, double tolerance,
                                     int32_t maxIterations) {
    if (!ready || pinFlags == nullptr || u == nullptr || v == nullptr) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    const GlProcs& p = ctx.procs;
    const int32_t iters = std::max(maxIterations, 8);
    const double tol = std::min(0.01, std::max(1e-14, tolerance));
    double cu, cv, s;
    if (!PinnedStart(p, pinFlags, u, v, false, cu, cv, s)) return false;
    const uint32_t upd = Program(p, "slim_fcg_update.comp");
    if (upd == 0 || Program(p, "slim_fcg_dots.comp") == 0 || Program(p, "slim_spmv_f64.comp") == 0) return false;
    // The product reads the lock masks from inside the boundary structure.
    RunPass(p, upd, {&Scalars, &Scalars, &Scalars, &Scalars, &b_f32, &z_f32, &WedgeMetaBuf, &BndCsr},
            {Uu("u_mode", 5u), Uu("u_submode", 0u), Uu("u_count", wedgeCount), Uu("u_slot", bndMetaWordBase)},
            wedgeCount);
    if (!AssembleSystem(p, 1) || !ComputeIslandStats(p)) return false;
    if (!BuildMGHierarchy(p, 0, true)) return false;
    if (!Partial.Resize(p, 48ull * std::max(CeilDivU(wedgeCount, 128), 1u))) return false;
    if (!PrepareLinearSystemForAxis(p, 0, true, 0.0, 0.0, 1e6)) return false;
    // The coarse operators of the u system serve both axes.
    if (mgLevels.size() > 1 && !RefreshMGOperators(p)) return false;
    dx[0].ClearU32(p, 0);
    dx[1].ClearU32(p, 0);
    // Splits the interleaved UVs into one vector per axis. z[0] and z[1] can hold them for now, as
    // the iteration overwrites z only after the residuals are formed.
    std::vector<double> uv(size_t(wedgeCount) * 2), cu0(wedgeCount), cv0(wedgeCount);
    if (!readbackStaging.DownloadFrom(p, UVCur, uv.data(), uint64_t(wedgeCount) * 16)) return false;
    for (uint32_t i = 0; i < wedgeCount; ++i) cu0[i] = uv[2 * i], cv0[i] = uv[2 * i + 1];
    if (!staging.UploadTo(p, z[0], cu0.data(), uint64_t(wedgeCount) * 8) ||
        !staging.UploadTo(p, z[1], cv0.data(), uint64_t(wedgeCount) * 8))
        return false;
    // The u residual must be taken while the solve buffers still hold the u system; the next
    // preparation replaces them with the v system.
    if (!DispatchSpMV_F64(p, z[0], r[0], true, -1, &z[1], 1)) return false;
    if (!PrepareLinearSystemForAxis(p, 1, true, 0.0, 0.0, 1e6)) return false;
    if (!DispatchSpMV_F64(p, z[1], r[1], true, +1, &z[0], 2)) return false;
    if (!SolveCoupledFCG(p, iters, tol)) return false;
    return FinishSolve(p, cu, cv, s);
}


}  // namespace vesk_uv::compute
