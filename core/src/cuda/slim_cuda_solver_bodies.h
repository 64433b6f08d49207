/*
 * Runs the numeric work as small functor structs whose call operator handles one row, edge,
 * triangle or island, or a single control step when the index is ignored. Results travel through
 * arrays and the scalar block, so the order of launches matters: many kernels add into sums that
 * an earlier one must have zeroed. In a conjugate gradient iteration the dots give the betas, the
 * betas the search direction, its matrix product the alpha, and alpha the update and the stop
 * test. On the assembly side, triangle or weight data is pulled per vertex into a CSR system, pins
 * are worked in, a starting residual is formed, and the solved increment dx is finally applied to
 * uv.
 */
#pragma once
// Kernel bodies of the solvers: the flexible conjugate gradients with their
// device scalar block, the single-precision multigrid V-cycle, the SLIM
// local/global step, the LSCM and mean-value Tutte assembly, and the
// island-area rest rescale.
//
// Scalar block slots (doubles): 0..3 orthogonalisation dots, 6 <p,Ap>,
// 7 <p,r>, 8..11 stored <p_k,Ap_k>, 12 |r|^2, 14 stop flag, 15 iteration
// count, 16..19 betas, 20 alpha, 21 target, 22..23 gate, 28 step maximum.

#include <math.h>
#include <stdint.h>

#include "core/src/cuda/device_api.h"
#include "core/src/cuda/slim_cuda_topology_bodies.h"
#include "core/src/cuda/slim_cuda_transfer_bodies.h"

namespace slimcuda {

// A null block counts as running, so a kernel can be used without any scalar block.
PLYRA_HD inline bool Stopped(const double* sc) { return sc != nullptr && sc[14] != 0.0; }
// Open when the pointer is null or when either of the two doubles is nonzero. The solver closes it
// by zeroing slot 22 while slot 23 is already 0.
PLYRA_HD inline bool GateClosed(const double* gate) { return gate != nullptr && gate[0] == 0.0 && gate[1] == 0.0; }
// Skipping zeros saves an atomic operation. A NaN compares unequal to zero, so it is still added
// and shows up in the finiteness tests on the sum.
PLYRA_HD inline void AddIfNonZero(double* p, double v) {
    if (p != nullptr && v != 0.0) AtomicAddF64(p, v);
}
// Mode 1 keeps u and zeroes v, mode 2 keeps v and zeroes u, and other values leave both axes
// alone.
PLYRA_HD inline D2 AxisZero(D2 v, int axisMode) {
    if (axisMode == 1) v.y = 0.0;
    if (axisMode == 2) v.x = 0.0;
    return v;
}

// The off-diagonal part of row i of a CSR matrix times the pair vector X,
// added to (sx, sy) or taken from it; both axes in one pass, in row order,
// for the double fine system and the float multigrid levels alike.
template <typename Scalar, typename Pair>
PLYRA_HD inline void RowAdd(const uint32_t* rp, const uint32_t* ci, const Scalar* off, const Pair* X, uint32_t i,
                            Scalar& sx, Scalar& sy) {
    // The sums are not reset here, so the caller seeds them, with the diagonal product for A·X or
    // with zero for the off-diagonal part alone.
    for (uint32_t k = rp[i]; k < rp[i + 1]; ++k) {
        sx += off[k] * X[ci[k]].x;
        sy += off[k] * X[ci[k]].y;
    }
}
template <typename Scalar, typename Pair>
PLYRA_HD inline void RowSubtract(const uint32_t* rp, const uint32_t* ci, const Scalar* off, const Pair* X, uint32_t i,
                                 Scalar& sx, Scalar& sy) {
    for (uint32_t k = rp[i]; k < rp[i + 1]; ++k) {
        sx -= off[k] * X[ci[k]].x;
        sy -= off[k] * X[ci[k]].y;
    }
}

// A pinned row leaves the system: its off-diagonal entries (both copies) go.
PLYRA_HD inline void ClearRow(const uint32_t* rp, double* off, float* offF32, uint32_t i) {
    // The entries keep their place in the sparsity pattern and merely become zero, so the CSR
    // index arrays stay valid.
    for (uint32_t k = rp[i]; k < rp[i + 1]; ++k) {
        off[k] = 0.0;
        offF32[k] = 0.0f;
    }
}

// Row i of A·X for the fine system: diag ∘ X_i + Σ off · X_col.
PLYRA_HD inline D2 RowProduct(const uint32_t* rp, const uint32_t* ci, const double* off, const D2& d, const D2* X,
                              uint32_t i) {
    D2 y{d.x * X[i].x, d.y * X[i].y};
    RowAdd(rp, ci, off, X, i, y.x, y.y);
    return y;
}

// The gradient part a triangle contributes to corner vertex i from its two
// stored rows (w·M·g1, w·M·g2): corner 0 takes minus their sum.
PLYRA_HD inline D2 CornerShare(const U4& q, uint32_t i, const D2& r1, const D2& r2) {
    // The three shape gradients of a triangle add up to zero, which is why two stored rows are
    // enough. With r1 = (1, 2) and r2 = (3, -1), corner 0 gets (-4, -1). An i that is neither q.x
    // nor q.y is taken as the third corner, so the triangle must contain i.
    if (q.x == i) return D2{-(r1.x + r2.x), -(r1.y + r2.y)};
    return q.y == i ? r1 : r2;
}

// A solve starts from increment 0 with residual rr (and its float copy).
PLYRA_HD inline void StartResidual(D2* r, D2* dx, F2* rF32, uint32_t i, const D2& rr) {
    r[i] = rr;
    dx[i] = D2{0, 0};
    if (rF32) rF32[i] = F2{float(rr.x), float(rr.y)};
}

// The preconditioner's float diagonal and its reciprocal (1 for tiny ones).
PLYRA_HD inline void FloatDiagonal(F2* diagF32, F2* invDiagF32, uint32_t i, const D2& D) {
    diagF32[i] = F2{float(D.x), float(D.y)};
    // The reciprocal is taken in double and then rounded. A diagonal of 4 gives 0.25; one of 0, or
    // a NaN, fails the comparison and gives 1, which avoids a division by zero.
    invDiagF32[i] = F2{D.x > 1e-18 ? float(1.0 / D.x) : 1.0f, D.y > 1e-18 ? float(1.0 / D.y) : 1.0f};
}

// ---- FCG ------------------------------------------------------------------------

struct K_DotPairs_F64 {
    const D2* a;
    const D2* b;
    double* outAB;
    double* outAA;
    F2* aF32;
    PLYRA_HD void operator()(uint32_t i) const {
        const D2 x = a[i];
        if (outAB) AddIfNonZero(outAB, x.x * b[i].x + x.y * b[i].y);
        if (outAA) AddIfNonZero(outAA, x.x * x.x + x.y * x.y);
        if (aF32) aF32[i] = F2{float(x.x), float(x.y)};
    }
};

// Expects the starting |r|^2 in slot 0 and prepares the block for a new solve. The target is
// relative to it: with r0 = 4 and tol2 = 1e-6, slot 21 becomes 4e-6, which K_FcgCheckTargetStop
// later compares with |r|^2.
struct K_FcgInitCtrl_Device {
    double tol2;
    double* sc;
    PLYRA_HD void operator()(uint32_t) const {
        // Read before the loop below, which clears slot 0 along with the rest.
        const double r0 = sc[0];
        for (int k = 0; k <= 20; ++k) sc[k] = 0.0;
        // The negated comparison also catches NaN. Such a start, or one that is practically zero,
        // sets the stop flag and closes the gate, so the iteration kernels leave dx at its start
        // value.
        if (!(r0 > 1e-40) || !isfinite(r0)) {
            sc[14] = 1.0;
            sc[21] = sc[22] = sc[23] = 0.0;
        } else {
            sc[14] = 0.0;
            sc[21] = r0 * tol2;
            sc[22] = 1.0;
            sc[23] = 0.0;
        }
    }
};

// Adds <z, A·p_k> into slot k for the stored directions. These slots must be zero beforehand:
// K_FcgInitCtrl_Device does that for the first iteration and K_FcgComputeAlpha_Device for the
// following ones.
struct K_FcgOrthogDotsT {
    uint32_t m, width;
    const F2* z;
    const D2* ap[4];
    double* sc;
    PLYRA_HD void operator()(uint32_t i) const {
        if (Stopped(sc)) return;
        // Before the window has filled, m limits the loop to directions that exist; later width
        // does. The result must not exceed 4, the size of the pointer array and of the slot range.
        const uint32_t lim = m < width ? m : width;
        const double zx = double(z[i].x), zy = double(z[i].y);
        for (uint32_t k = 0; k < lim; ++k) AddIfNonZero(sc + k, ap[k][i].x * zx + ap[k][i].y * zy);
    }
};

// Chooses the factor that makes the new direction A-orthogonal to each stored one: beta_k = -<z,
// A·p_k> / <p_k, A·p_k>. A dot of 2 with a stored product of 4 gives -0.5.
struct K_FcgComputeBetas_Device {
    uint32_t m;
    double* sc;
    PLYRA_HD void operator()(uint32_t) const {
        const bool run = !Stopped(sc);
        for (uint32_t k = 0; k < 4; ++k) {
            double b = 0.0;
            if (run && k < m) {
                const double pap = sc[8 + k], dot = sc[k];
                // A vanishing stored product or a non-finite dot leaves beta at 0, which drops
                // that direction instead of spoiling the new one.
                if (pap > 1e-40 && isfinite(dot)) b = -dot / pap;
            }
            sc[16 + k] = b;
        }
        // Clears the sums that K_DotPair_PAP_PR_F64 adds to next.
        sc[6] = 0.0;
        sc[7] = 0.0;
        // Kept once the solve has stopped, so the last |r|^2 remains readable afterwards.
        if (run) sc[12] = 0.0;
    }
};

// Forms p = z + Σ beta_k·p_k from the preconditioned residual z. The row is finished in a local
// before it is stored, so pOut may be the same array as one of the p[k], as when the oldest
// direction is replaced.
struct K_FcgBuildSearchDirT {
    uint32_t m, width;
    const double* sc;
    const F2* z;
    const D2* p[4];
    D2* pOut;
    PLYRA_HD void operator()(uint32_t i) const {
        if (Stopped(sc)) return;
        const uint32_t lim = m < width ? m : width;
        D2 out{double(z[i].x), double(z[i].y)};
        for (uint32_t k = 0; k < lim; ++k) {
            const double b = sc[16 + k];
            if (b == 0.0) continue;
            out.x += b * p[k][i].x;
            out.y += b * p[k][i].y;
        }
        pOut[i] = out;
    }
};

// Computes A·p with the double matrix and overwrites ap. Zeroing the inactive axis means that it
// adds nothing to <p,Ap> and leaves that axis of the residual unchanged in the update.
struct K_FusedSpMV_Fine_F64 {
    int axisMode;
    const uint32_t* rp;
    const uint32_t* ci;
    const double* off;
    const D2* diag;
    const D2* p;
    D2* ap;
    const double* sc;
    PLYRA_HD void operator()(uint32_t i) const {
        if (Stopped(sc)) return;
        ap[i] = AxisZero(RowProduct(rp, ci, off, diag[i], p, i), axisMode);
    }
};

// The LSCM boundary area term C·p (scaled by s), restricted to free
// coordinates; bit 0 of a mask pins u, bit 1 pins v.
struct K_AddLscmBndCurlSpMV_F64 {
    double s;
    const U2* edges;
    const uint8_t* lmask;
    const D2* p;
    D2* ap;
    const double* sc;
    // Adds into ap, so it has to run after K_FusedSpMV_Fine_F64, which assigns it, and before the
    // dots. Additions are atomic because edges share vertices. With s = 1 and p_b = (2, 4), vertex
    // a receives (-2, 1).
    PLYRA_HD void operator()(uint32_t e) const {
        if (Stopped(sc)) return;
        const uint32_t a = edges[e].x, b = edges[e].y;
        const uint8_t ma = lmask[a], mb = lmask[b];
        const D2 pa = p[a], pb = p[b];
        // This coupling of a.x with b.y and its mirror two lines below use the same coefficient
        // and the same mask test; likewise the a.y with b.x pair. That keeps the operator
        // symmetric, as conjugate gradients require.
        if (!((mb & 2) || (ma & 1))) AddIfNonZero(&ap[a].x, -0.5 * s * pb.y);
        if (!((mb & 1) || (ma & 2))) AddIfNonZero(&ap[a].y, 0.5 * s * pb.x);
        if (!((mb & 2) || (ma & 1))) AddIfNonZero(&ap[b].y, -0.5 * s * pa.x);
        if (!((mb & 1) || (ma & 2))) AddIfNonZero(&ap[b].x, 0.5 * s * pa.y);
    }
};

// Adds to slots 6 and 7, which K_FcgComputeBetas_Device zeroed earlier in the iteration.
struct K_DotPair_PAP_PR_F64 {
    const D2* p;
    const D2* ap;
    const D2* r;
    double* sc;
    PLYRA_HD void operator()(uint32_t i) const {
        if (Stopped(sc)) return;
        AddIfNonZero(sc + 6, p[i].x * ap[i].x + p[i].y * ap[i].y);
        AddIfNonZero(sc + 7, p[i].x * r[i].x + p[i].y * r[i].y);
    }
};

// Turns the two dots into the step length alpha = <p,r> / <p,Ap>, so 2 over 8 gives 0.25. The slot
// must lie in 0..3, since 8 + 4 would already overwrite |r|^2.
struct K_FcgComputeAlpha_Device {
    uint32_t slot;
    double* sc;
    PLYRA_HD void operator()(uint32_t) const {
        if (!Stopped(sc)) {
            const double pap = sc[6], pr = sc[7];
            if (pap > 1e-40 && isfinite(pap) && isfinite(pr)) {
                // Saved for the betas of later iterations. Entry 8 + slot has to describe the same
                // direction that sits at index slot in the p and ap arrays.
                sc[8 + slot] = pap;
                sc[20] = pr / pap;
                sc[15] += 1.0;
            } else {
                // Without positive curvature there is no usable step. Alpha becomes 0, the solve
                // stops and the gate closes, while dx keeps the last accepted state.
                sc[20] = 0.0;
                sc[14] = 1.0;
                sc[22] = 0.0;
            }
        } else {
            sc[20] = 0.0;
        }
        // Done even after a stop, so the orthogonalisation dots start from zero whenever they are
        // summed again.
        for (int k = 0; k <= 5; ++k) sc[k] = 0.0;
    }
};

// Applies alpha to the increment and to the residual, then sums the new |r|^2 into slot 12. The
// residual follows the recurrence r -= alpha·A·p and is not recomputed from the matrix;
// K_RefreshResidual_F64 does that. The float copy is the V-cycle's next right-hand side.
struct K_FcgUpdateXR_AndNorm {
    double* sc;
    const D2* p;
    const D2* ap;
    D2* dx;
    D2* r;
    F2* rF32;
    PLYRA_HD void operator()(uint32_t i) const {
        if (Stopped(sc)) return;
        const double a = sc[20];
        dx[i].x += a * p[i].x;
        dx[i].y += a * p[i].y;
        r[i].x -= a * ap[i].x;
        r[i].y -= a * ap[i].y;
        if (rF32) rF32[i] = F2{float(r[i].x), float(r[i].y)};
        const double nn = r[i].x * r[i].x + r[i].y * r[i].y;
        if (nn > 0.0) AtomicAddF64(sc + 12, nn);
    }
};

// Must follow the complete |r|^2 sum of K_FcgUpdateXR_AndNorm. Reaching the target and a
// non-finite sum both end the solve, and clearing slot 22 turns the gated V-cycle kernels into
// no-ops.
struct K_FcgCheckTargetStop {
    double* sc;
    PLYRA_HD void operator()(uint32_t) const {
        if (Stopped(sc)) return;
        if (!isfinite(sc[12]) || sc[12] <= sc[21]) {
            sc[14] = 1.0;
            sc[22] = 0.0;
        }
    }
};

// Rebuilds the true residual rhs - A·(X0 + dx), free of the rounding drift that the recurrence
// collects. X0 and dx stay separate arrays and are added on the fly for each column. The squared
// norm is added to sum, which must start at zero.
struct K_RefreshResidual_F64 {
    int axisMode;
    const uint32_t* rp;
    const uint32_t* ci;
    const double* off;
    const D2* diag;
    const D2* X0;
    const D2* rhs;
    const D2* dx;
    D2* rOut;
    double* sum;
    F2* rF32;
    PLYRA_HD void operator()(uint32_t i) const {
        const D2 yi{X0[i].x + dx[i].x, X0[i].y + dx[i].y};
        D2 ay{diag[i].x * yi.x, diag[i].y * yi.y};
        for (uint32_t k = rp[i]; k < rp[i + 1]; ++k) {
            const uint32_t j = ci[k];
            ay.x += off[k] * (X0[j].x + dx[j].x);
            ay.y += off[k] * (X0[j].y + dx[j].y);
        }
        const D2 r = AxisZero(D2{rhs[i].x - ay.x, rhs[i].y - ay.y}, axisMode);
        rOut[i] = r;
        if (rF32) rF32[i] = F2{float(r.x), float(r.y)};
        AddIfNonZero(sum, r.x * r.x + r.y * r.y);
    }
};

// Takes the boundary area term of X0 + dx off the residual, with the opposite signs of
// K_AddLscmBndCurlSpMV_F64 at s = 1. It must come after K_RefreshResidual_F64, which assigns r;
// the norm summed there does not include this change.
struct K_SubCurlUvPlusDx_F64 {
    const U2* edges;
    const uint8_t* lmask;
    const D2* X0;
    const D2* dx;
    D2* r;
    PLYRA_HD void operator()(uint32_t e) const {
        const uint32_t a = edges[e].x, b = edges[e].y;
        const uint8_t ma = lmask[a], mb = lmask[b];
        const D2 pa{X0[a].x + dx[a].x, X0[a].y + dx[a].y}, pb{X0[b].x + dx[b].x, X0[b].y + dx[b].y};
        if (!((mb & 2) || (ma & 1))) AddIfNonZero(&r[a].x, 0.5 * pb.y);
        if (!((mb & 1) || (ma & 2))) AddIfNonZero(&r[a].y, -0.5 * pb.x);
        if (!((mb & 2) || (ma & 1))) AddIfNonZero(&r[b].y, 0.5 * pa.x);
        if (!((mb & 1) || (ma & 2))) AddIfNonZero(&r[b].x, -0.5 * pa.y);
    }
};

// ---- multigrid V-cycle (single precision) ---------------------------------------

struct K_ZeroFloat2_F32 {
    uint32_t begin;
    F2* x;
    const double* gate;
    PLYRA_HD void operator()(uint32_t i) const {
        if (GateClosed(gate)) return;
        x[begin + i] = F2{0.0f, 0.0f};
    }
};

// With x zero everywhere, a Gauss-Seidel sweep over the first colour reduces to b·D^-1, so no
// matrix row is read. The remaining rows of x must already be zero, because the next colour sweep
// reads them as neighbours.
struct K_MCGS_ZeroInitColor0_F32 {
    uint32_t begin;
    const F2* invDiag;
    const F2* b;
    F2* x;
    const double* gate;
    PLYRA_HD void operator()(uint32_t k) const {
        if (GateClosed(gate)) return;
        const uint32_t i = begin + k;
        x[i] = F2{b[i].x * invDiag[i].x, b[i].y * invDiag[i].y};
    }
};

// Solves each row of one colour for its own unknown, in place: x_i = D^-1·(b_i - Σ off·x_j). The
// rows from begin on must not be coupled to each other, otherwise parallel threads would read
// neighbours that are just being rewritten. Running the colours in reverse order gives the
// backward sweep.
struct K_MCGS_ColorSweep_F32 {
    uint32_t begin;
    const uint32_t* rp;
    const uint32_t* ci;
    const float* off;
    const F2* invDiag;
    const F2* b;
    F2* x;
    const double* gate;
    PLYRA_HD void operator()(uint32_t k) const {
        if (GateClosed(gate)) return;
        const uint32_t i = begin + k;
        float sx = b[i].x, sy = b[i].y;
        RowSubtract(rp, ci, off, x, i, sx, sy);
        x[i] = F2{invDiag[i].x * sx, invDiag[i].y * sy};
    }
};

// Uses the float diagonal itself, so diag and invDiag must describe the same values;
// K_ComputeInvDiags_F32 writes both together.
struct K_Residual_F32 {
    const uint32_t* rp;
    const uint32_t* ci;
    const float* off;
    const F2* diag;
    const F2* b;
    const F2* x;
    F2* res;
    const double* gate;
    PLYRA_HD void operator()(uint32_t i) const {
        if (GateClosed(gate)) return;
        float sx = diag[i].x * x[i].x, sy = diag[i].y * x[i].y;
        RowAdd(rp, ci, off, x, i, sx, sy);
        res[i] = F2{b[i].x - sx, b[i].y - sy};
    }
};

// Each coarse row sums the residuals of its fine rows: children (1, 0) and (2, -1) give (3, -1).
// This is the transpose of the plain copy in K_ProlongateAdd_F32, provided the child lists and f2c
// describe the same grouping. A row without children gets 0.
struct K_RestrictPull_F32 {
    const uint32_t* cfo;
    const uint32_t* cf;
    const F2* fineRes;
    F2* coarseB;
    const double* gate;
    PLYRA_HD void operator()(uint32_t c) const {
        if (GateClosed(gate)) return;
        float sx = 0.0f, sy = 0.0f;
        for (uint32_t k = cfo[c]; k < cfo[c + 1]; ++k) {
            sx += fineRes[cf[k]].x;
            sy += fineRes[cf[k]].y;
        }
        coarseB[c] = F2{sx, sy};
    }
};

// The coarse correction is the same for all fine rows of a group and is added to the smoothed x,
// not stored over it.
struct K_ProlongateAdd_F32 {
    const uint32_t* f2c;
    const F2* coarseX;
    F2* fineX;
    const double* gate;
    PLYRA_HD void operator()(uint32_t i) const {
        if (GateClosed(gate)) return;
        const F2 c = coarseX[f2c[i]];
        fineX[i].x += c.x;
        fineX[i].y += c.y;
    }
};

// Damped Jacobi with factor 0.8, equal to x + 0.8·D^-1·(b - A·x). For x = 1, invDiag = 0.5 and an
// off-diagonal-corrected b of 4 it gives 0.2 + 1.6 = 1.8. xIn and xOut must be different arrays,
// since neighbours are read from the old iterate.
struct K_CoarseFallbackJacobiStep_F32 {
    const uint32_t* rp;
    const uint32_t* ci;
    const float* off;
    const F2* invDiag;
    const F2* b;
    const F2* xIn;
    F2* xOut;
    const double* gate;
    PLYRA_HD void operator()(uint32_t i) const {
        if (GateClosed(gate)) return;
        float sx = b[i].x, sy = b[i].y;
        RowSubtract(rp, ci, off, xIn, i, sx, sy);
        xOut[i] = F2{0.2f * xIn[i].x + 0.8f * invDiag[i].x * sx, 0.2f * xIn[i].y + 0.8f * invDiag[i].y * sy};
    }
};

// Jacobi-preconditioned CG on a level of at most 1024 rows, run by one
// device thread over its work arrays (x, r, p, q, each n pairs); a dot
// product adds both axes.
struct K_CoarsestSparseJPCG {
    uint32_t n;
    int iters;
    const uint32_t* rp;
    const uint32_t* ci;
    const float* off;
    const F2* diag;
    const F2* invDiag;
    const F2* b;
    F2* x;
    F2* work;  // 3 n pairs: r, p, q
    const double* gate;
    // The loops are serial and the index is ignored, so it must be launched with a single thread.
    // The result depends nonlinearly on b, which makes the V-cycle a varying preconditioner; the
    // outer solver copes by orthogonalising explicitly against its stored directions.
    PLYRA_HD void operator()(uint32_t) const {
        // Outside the size range nothing is written, and x keeps its old content.
        if (GateClosed(gate) || n < 1 || n > 1024) return;
        F2* r = work;
        F2* p = work + n;
        F2* q = work + 2 * n;
        float rho = 0.0f;
        // Starting from x = 0 makes the residual equal to b, which saves a matrix product.
        for (uint32_t i = 0; i < n; ++i) {
            x[i] = F2{0.0f, 0.0f};
            r[i] = b[i];
            p[i] = F2{invDiag[i].x * r[i].x, invDiag[i].y * r[i].y};
            rho += r[i].x * p[i].x + r[i].y * p[i].y;
        }
        // A zero right-hand side ends here with x = 0 as the exact answer.
        if (!(rho > 1e-24f) || iters < 1) return;
        // The tolerance applies to the squared, diagonally weighted residual, so 1e-8 means a
        // reduction of that norm by 1e-4.
        const float stop = 1e-8f * rho;
        for (int it = 0; it < iters; ++it) {
            float sigma = 0.0f;
            for (uint32_t i = 0; i < n; ++i) {
                float qx = diag[i].x * p[i].x, qy = diag[i].y * p[i].y;
                RowAdd(rp, ci, off, p, i, qx, qy);
                q[i] = F2{qx, qy};
                sigma += p[i].x * qx + p[i].y * qy;
            }
            // Leaves before x is touched, so the last good iterate is the result.
            if (!(sigma > 1e-24f) || !isfinite(sigma)) break;
            const float alpha = rho / sigma;
            float rho2 = 0.0f;
            for (uint32_t i = 0; i < n; ++i) {
                x[i].x += alpha * p[i].x;
                x[i].y += alpha * p[i].y;
                r[i].x -= alpha * q[i].x;
                r[i].y -= alpha * q[i].y;
                rho2 += r[i].x * invDiag[i].x * r[i].x + r[i].y * invDiag[i].y * r[i].y;
            }
            if (!(rho2 > stop) || !isfinite(rho2)) break;
            // Needs the old rho, which is why rho is replaced at the end of the pass. A fall from
            // 8 to 2 gives beta = 0.25.
            const float beta = rho2 / rho;
            for (uint32_t i = 0; i < n; ++i) {
                p[i].x = invDiag[i].x * r[i].x + beta * p[i].x;
                p[i].y = invDiag[i].y * r[i].y + beta * p[i].y;
            }
            rho = rho2;
        }
    }
};

// Raises a level's diagonal where it is too small for its row, then stores the reciprocal of the
// raised value, so smoothing and residual see the same matrix.
struct K_ComputeInvDiags_F32 {
    const uint32_t* rp;
    const float* off;
    F2* diag;
    F2* invDiag;
    PLYRA_HD void operator()(uint32_t i) const {
        double s = 0.0, a = 0.0;
        for (uint32_t k = rp[i]; k < rp[i + 1]; ++k) {
            s += off[k];
            a += fabs(double(off[k]));
        }
        // For off-diagonals that are all negative, -s equals a and the floor lies just above their
        // absolute sum. Entries -1 and -2 give 3.000003, so a diagonal of 2.9 is lifted to that.
        // Positive entries lower the floor, and an empty row just gets protection against division
        // by zero.
        const double floorv = rp[i] == rp[i + 1] ? 1e-18 : fmax(1e-18, 1e-6 * a - s);
        const double dx = fmax(double(diag[i].x), floorv), dy = fmax(double(diag[i].y), floorv);
        diag[i] = F2{float(dx), float(dy)};
        invDiag[i] = F2{float(1.0 / dx), float(1.0 / dy)};
    }
};

// ---- SLIM local/global step -------------------------------------------------------

struct TriGeom {
    double a, b, c, d, w;
    double g1x, g1y, g2x, g2y, g0x, g0y;
};

// The packed inverse rest matrix holds shape gradients as rows: (x, y) belongs to corner 1 and (z,
// w) to corner 2. Corner 0 follows as minus their sum, because the three shape functions add up to
// 1.
PLYRA_HD inline TriGeom Geom(const F4& X, float area) {
    TriGeom g;
    g.a = X.x;
    g.b = X.y;
    g.c = X.z;
    g.d = X.w;
    g.w = area;
    g.g1x = g.a;
    g.g1y = g.b;
    g.g2x = g.c;
    g.g2y = g.d;
    g.g0x = -(g.g1x + g.g2x);
    g.g0y = -(g.g1y + g.g2y);
    return g;
}

// Closest rotation of a 2x2 Jacobian as (cos, sin); identity when degenerate.
PLYRA_HD inline void ClosestRotation(double J00, double J01, double J10, double J11, double& cs, double& sn) {
    // The best rotation maximises cs·(J00 + J11) + sn·(J10 - J01), so normalising these two sums
    // solves it without an SVD. J = [0 -2; 2 0] gives x = 0, y = 2 and thus (0, 1), a quarter
    // turn.
    const double x = 0.5 * (J00 + J11), y = 0.5 * (J10 - J01);
    const double len = Hypot2(x, y);
    // A pure reflection such as diag(1, -1) has both sums zero and no preferred rotation, so it
    // ends here too.
    if (!isfinite(len) || len <= 1e-12) {
        cs = 1.0;
        sn = 0.0;
        return;
    }
    cs = x / len;
    sn = y / len;
}

// Local step: finds each triangle's rotation and stores the two gradient rows that the vertex
// kernels gather afterwards. A triangle owns entries 2t and 2t + 1, so no atomics are needed. The
// build stage has to come first, since the residual stage leaves triStiff untouched.
struct K_ArapLocal_F64 {
    bool init;  // true: build stage (rhs w·R·g and stiffness); false: residual stage w·(R − J)·g
    const U4* tris;
    const F4* invX;
    const float* area;
    const D2* uv;
    double eps;
    D2* triRhs;
    D2* triStiff;
    PLYRA_HD void operator()(uint32_t t) const {
        const TriGeom g = Geom(invX[t], area[t]);
        const bool valid = isfinite(g.a) && isfinite(g.b) && isfinite(g.c) && isfinite(g.d) && isfinite(g.w) &&
                           !(g.w < eps);
        // Zeros are written instead of returning at once, because the gathering kernels read these
        // entries for each triangle and would otherwise pick up stale data.
        if (!valid) {
            triRhs[2 * t] = D2{0, 0};
            triRhs[2 * t + 1] = D2{0, 0};
            if (init) {
                triStiff[2 * t] = D2{0, 0};
                triStiff[2 * t + 1] = D2{0, 0};
            }
            return;
        }
        const U4 q = tris[t];
        const D2 x0 = uv[q.x], x1 = uv[q.y], x2 = uv[q.z];
        const double e1u = x1.x - x0.x, e1v = x1.y - x0.y, e2u = x2.x - x0.x, e2v = x2.y - x0.y;
        // J = E·X^-1, where the columns of E are the current uv edges from corner 0 to corners 1
        // and 2.
        const double J00 = e1u * g.a + e2u * g.c, J01 = e1u * g.b + e2u * g.d;
        const double J10 = e1v * g.a + e2v * g.c, J11 = e1v * g.b + e2v * g.d;
        const bool jFinite = isfinite(J00) && isfinite(J01) && isfinite(J10) && isfinite(J11);
        double cs = 1.0, sn = 0.0;
        if (jFinite) ClosestRotation(J00, J01, J10, J11, cs, sn);
        // M = R (build) or R - J (residual).
        double M00 = cs, M01 = -sn, M10 = sn, M11 = cs;
        if (!init) {
            // The build stage can fall back to the identity rotation, but R - J would be
            // non-finite here, so the triangle contributes nothing.
            if (!jFinite) {
                triRhs[2 * t] = D2{0, 0};
                triRhs[2 * t + 1] = D2{0, 0};
                return;
            }
            M00 -= J00;
            M01 -= J01;
            M10 -= J10;
            M11 -= J11;
        }
        triRhs[2 * t] = D2{g.w * (M00 * g.g1x + M01 * g.g1y), g.w * (M10 * g.g1x + M11 * g.g1y)};
        triRhs[2 * t + 1] = D2{g.w * (M00 * g.g2x + M01 * g.g2y), g.w * (M10 * g.g2x + M11 * g.g2y)};
        if (init) {
            // Off-diagonal stiffness w·g_i·g_j for the corner pairs. With g1 = (1, 0), g2 = (0, 1)
            // and w = 0.5, g0 is (-1, -1), giving K01 = K02 = -0.5 and K12 = 0. The fourth value
            // is padding.
            const double K01 = g.w * (g.g0x * g.g1x + g.g0y * g.g1y);
            const double K12 = g.w * (g.g1x * g.g2x + g.g1y * g.g2y);
            const double K02 = g.w * (g.g0x * g.g2x + g.g0y * g.g2y);
            triStiff[2 * t] = D2{K01, K12};
            triStiff[2 * t + 1] = D2{K02, 0.0};
        }
    }
};

// Per vertex: gathers its triangles' stiffness into its own row (the slot
// word gives the CSR positions of the two other corners) and the rhs.
struct K_RowPullAssembleSystem {
    const uint32_t* vto;
    const uint32_t* vt;
    const uint32_t* vts;
    const U4* tris;
    const D2* triRhs;
    const D2* triStiff;
    const uint32_t* rp;
    double* off;
    float* offF32;
    D2* diag;
    D2* rhs;
    // Each vertex writes just its own row, so the assembly needs no atomics and the summing order
    // is fixed by the vertex's triangle list. The raw system still lacks pins and regularisation,
    // which K_InjectArapAnchorsAndPrepareResidual_F64 adds.
    PLYRA_HD void operator()(uint32_t i) const {
        const uint32_t b = rp[i], len = rp[i + 1] - b;
        for (uint32_t k = 0; k < len; ++k) off[b + k] = 0.0;
        double dg = 0.0;
        D2 r{0.0, 0.0};
        for (uint32_t e = vto[i]; e < vto[i + 1]; ++e) {
            const uint32_t t = vt[e], slot = vts[e];
            // Low half for the other corner that comes first in the triangle, high half for the
            // later one, both counted from the row start.
            const uint32_t p1 = slot & 0xFFFFu, p2 = slot >> 16;
            const U4 q = tris[t];
            const D2 s0 = triStiff[2 * t], s1 = triStiff[2 * t + 1];
            const double K01 = s0.x, K12 = s0.y, K02 = s1.x;
            const D2 r1 = triRhs[2 * t], r2 = triRhs[2 * t + 1];
            const D2 c = CornerShare(q, i, r1, r2);
            r.x += c.x;
            r.y += c.y;
            // Matches that corner order: corner 0 pairs K01 with K02, corner 1 K01 with K12, and
            // corner 2 K02 with K12.
            const double ka = q.z == i ? K02 : K01;
            const double kb = q.x == i ? K02 : K12;
            // A position at or beyond the row length is skipped, though its weight still counts in
            // the diagonal below.
            if (p1 < len) off[b + p1] += ka;
            if (p2 < len) off[b + p2] += kb;
            // Equals w·|g_i|^2, so for a positive area just rounding can push it below zero; the
            // clamp removes that.
            const double dd = -(ka + kb);
            dg += dd > 0.0 ? dd : 0.0;
        }
        for (uint32_t k = 0; k < len; ++k) offF32[b + k] = float(off[b + k]);
        // A vertex with no usable triangle gets a harmless unit row, which keeps the diagonal
        // invertible.
        if (!(dg > 1e-18) || !isfinite(dg)) {
            diag[i] = D2{1.0, 1.0};
            rhs[i] = D2{0.0, 0.0};
        } else {
            diag[i] = D2{dg, dg};
            rhs[i] = r;
        }
    }
};

// Sums diagonals and counts vertices per island, and collects which axes are locked anywhere in
// it. All three outputs must start at zero. The mean later gives pin and gauge weights the scale
// of the island's own stiffness.
struct K_AccumIslandMeanDiag {
    uint32_t ni;
    const uint32_t* w_isl;
    const D2* diag;
    double* meanSum;
    uint32_t* counts;
    const uint8_t* lmask;
    uint32_t* islMask;
    PLYRA_HD void operator()(uint32_t v) const {
        const uint32_t k = w_isl[v];
        if (k >= ni) return;
        const double d = (diag[v].x > 1e-18 && isfinite(diag[v].x)) ? diag[v].x : 1.0;
        AtomicAddF64(meanSum + k, d);
        AtomicAddU32(counts + k, 1u);
        if (lmask && lmask[v]) AtomicOrU32(islMask + k, lmask[v]);
    }
};

// Divides the sum in place, so it must run exactly once after accumulation. An island without
// vertices gets 1.
struct K_FinalizeMeanDiag {
    const uint32_t* counts;
    double* mean;
    PLYRA_HD void operator()(uint32_t k) const { mean[k] = counts[k] ? mean[k] / double(counts[k]) : 1.0; }
};

PLYRA_HD inline uint32_t ActiveAxisMask(int axisMode) { return axisMode == 1 ? 1u : (axisMode == 2 ? 2u : 3u); }

// Target of a locked axis: the stored target when set, not held and finite;
// else the current coordinate.
PLYRA_HD inline double AxisTarget(uint8_t m, uint32_t bit, float tg, double cur) {
    return ((m & bit) && !(m & 4u) && isfinite(tg)) ? double(tg) : cur;
}

// Completes the raw system row by row: proximal term, pin penalties, gauge spring and elimination
// of pinned neighbours, then the residual at the current uv with dx = 0. It needs the finished
// island means. A row reads neighbours' masks, targets and uv but writes just its own data, so
// rows can run in parallel.
struct K_InjectArapAnchorsAndPrepareResidual_F64 {
    uint32_t nw;
    int axisMode;
    const uint32_t* w_isl;
    const double* mean;
    const uint32_t* anchor;
    const uint32_t* islMask;
    double prox, pinW, gaugeW;
    const uint32_t* rp;
    const uint32_t* ci;
    double* off;
    float* offF32;
    const D2* uv;
    const uint8_t* lmask;
    const float* tgu;
    const float* tgv;
    D2* diag;
    D2* rhs;
    F2* diagF32;
    F2* invDiagF32;
    D2* r;
    D2* dx;
    F2* rF32;
    // Depends on the axis mode: a vertex with just u locked is fully pinned in mode 1, but in mode
    // 0 it still has v to solve for.
    PLYRA_HD bool HardPinned(uint32_t j) const {
        const uint32_t am = ActiveAxisMask(axisMode);
        return (uint32_t(lmask[j]) & am) == am;
    }
    PLYRA_HD void operator()(uint32_t i) const {
        const D2 X = uv[i];
        const uint32_t I = w_isl[i];
        const double m = fmax(1e-12, mean[I]);
        D2 D = diag[i], b = rhs[i];
        const uint8_t mk = lmask[i];
        if (HardPinned(i)) {
            ClearRow(rp, off, offF32, i);
            // The row becomes d·x = d·target, with d at the island's scale so that pinned rows do
            // not upset the conditioning.
            const double d = fmax(fmax(1e-12, m), fmax(D.x, D.y));
            D = D2{d, d};
            b = AxisZero(D2{d * AxisTarget(mk, 1, tgu[i], X.x), d * AxisTarget(mk, 2, tgv[i], X.y)}, axisMode);
        } else {
            // Proximal term relative to the diagonal: prox = 0.001 with a diagonal of 4 adds
            // 0.004. Because p·X goes into b as well, the residual at the current position is
            // unchanged and just the step is damped.
            const double p = fmin(fmax(prox, 1e-7), 0.5) * fmax(1e-12, D.x);
            D.x += p;
            D.y += p;
            b.x += p * X.x;
            b.y += p * X.y;
            if (mk != 0) {
                // A vertex locked on one of two active axes cannot leave the system, since both
                // axes share the off-diagonals. A stiff spring holds the locked axis instead; for
                // a held lock it points at the current coordinate.
                const double q = m * fmax(1e5, pinW);
                if (mk & 1u) {
                    D.x += q;
                    b.x += q * ((mk & 4u) ? X.x : AxisTarget(mk, 1, tgu[i], X.x));
                }
                if (mk & 2u) {
                    D.y += q;
                    b.y += q * ((mk & 4u) ? X.y : AxisTarget(mk, 2, tgv[i], X.y));
                }
            }
            // The triangle energy does not notice a translation of the whole island. On an axis
            // where the island has no lock, the anchor vertex gets a weak spring to its present
            // position, which again leaves the residual unchanged.
            if (anchor[I] == i) {
                const double gw = m * fmax(1e-5, gaugeW);
                if (axisMode < 2 && !(islMask[I] & 1u)) {
                    D.x += gw;
                    b.x += gw * X.x;
                }
                if ((axisMode == 0 || axisMode == 2) && !(islMask[I] & 2u)) {
                    D.y += gw;
                    b.y += gw * X.y;
                }
            }
            // Moves pinned neighbours to the right-hand side: an entry of -2 and a target of 3 add
            // 6 to b. Their own rows are cleared as well, so dropping these columns keeps the
            // matrix symmetric.
            for (uint32_t k = rp[i]; k < rp[i + 1]; ++k) {
                const uint32_t j = ci[k];
                const double a = off[k];
                // The bound test comes first because HardPinned reads lmask[j].
                if (j >= nw || a == 0.0 || !HardPinned(j)) continue;
                const uint8_t mj = lmask[j];
                if (axisMode != 2) b.x -= a * AxisTarget(mj, 1, tgu[j], uv[j].x);
                if (axisMode != 1) b.y -= a * AxisTarget(mj, 2, tgv[j], uv[j].y);
                off[k] = 0.0;
                offF32[k] = 0.0f;
            }
        }
        diag[i] = D;
        rhs[i] = b;
        FloatDiagonal(diagF32, invDiagF32, i, D);
        // Uses the finished row, after pins and eliminations, so residual and solved matrix agree.
        const D2 ax = RowProduct(rp, ci, off, D, uv, i);
        const D2 rr = AxisZero(D2{b.x - ax.x, b.y - ax.y}, axisMode);
        StartResidual(r, dx, rF32, i, rr);
    }
};

// Starts another solve on the already built matrix. The residual is gathered from the w·(R - J)·g
// rows of the local step, so no matrix product is needed unless the right-hand side is wanted too.
// Proximal and gauge terms vanish at the current uv and therefore do not appear.
struct K_ArapPullResidual_F64 {
    bool withRhs;
    int axisMode;
    double pinW;
    const uint32_t* vto;
    const uint32_t* vt;
    const U4* tris;
    const D2* triRhs;
    const uint32_t* w_isl;
    const double* mean;
    const uint32_t* rp;
    const uint32_t* ci;
    const double* off;
    const D2* diag;
    const D2* uv;
    const uint8_t* lmask;
    const float* tgu;
    const float* tgv;
    D2* rhs;
    D2* r;
    D2* dx;
    F2* rF32;
    PLYRA_HD void operator()(uint32_t i) const {
        const D2 X = uv[i], D = diag[i];
        const uint8_t mk = lmask[i];
        const uint32_t am = ActiveAxisMask(axisMode);
        D2 rr{0.0, 0.0}, bb{0.0, 0.0};
        if ((uint32_t(mk) & am) == am) {
            const double tu = AxisTarget(mk, 1, tgu[i], X.x), tv = AxisTarget(mk, 2, tgv[i], X.y);
            rr = AxisZero(D2{D.x * (tu - X.x), D.y * (tv - X.y)}, axisMode);
            bb = AxisZero(D2{D.x * tu, D.y * tv}, axisMode);
        } else {
            D2 g{0.0, 0.0};
            for (uint32_t e = vto[i]; e < vto[i + 1]; ++e) {
                const uint32_t t = vt[e];
                const D2 c = CornerShare(tris[t], i, triRhs[2 * t], triRhs[2 * t + 1]);
                g.x += c.x;
                g.y += c.y;
            }
            if (mk != 0 && !(mk & 4u)) {
                // Must be the same weight formula as in the system preparation, where it was added
                // to the diagonal.
                const double q = fmax(1e-12, mean[w_isl[i]]) * fmax(1e5, pinW);
                if ((mk & 1u) && isfinite(tgu[i])) g.x += q * (double(tgu[i]) - X.x);
                if ((mk & 2u) && isfinite(tgv[i])) g.y += q * (double(tgv[i]) - X.y);
            }
            rr = AxisZero(g, axisMode);
            if (withRhs) {
                // Adding A·uv back gives a right-hand side for which rhs - A·uv is again the
                // gathered residual.
                const D2 ax = RowProduct(rp, ci, off, D, uv, i);
                bb = AxisZero(D2{g.x + ax.x, g.y + ax.y}, axisMode);
            }
        }
        if (withRhs) rhs[i] = bb;
        StartResidual(r, dx, rF32, i, rr);
    }
};

// Moves uv along dx and records the largest coordinate change. Locked axes jump straight to their
// target, so the penalty's small remaining error does not stay in the result.
struct K_ApplyFullStep_F64 {
    int axisMode;
    double step;
    const uint8_t* lmask;
    const float* tgu;
    const float* tgv;
    const D2* dx;
    D2* uv;
    double* maxOut;
    // A free coordinate of 1 with d = 0.5 and step = 0.5 becomes 1.25. A non-finite increment
    // leaves it in place, as does a held lock or a locked axis without a finite target.
    PLYRA_HD static double Move(uint8_t m, uint32_t bit, float tg, double old, double d, double step) {
        if (m & bit) {
            if (!(m & 4u) && isfinite(tg)) return double(tg);
            return old;
        }
        return isfinite(d) ? old + step * d : old;
    }
    PLYRA_HD void operator()(uint32_t i) const {
        const D2 old = uv[i];
        const uint8_t m = lmask[i];
        D2 nw = old;
        if (axisMode == 0 || axisMode == 1) nw.x = Move(m, 1u, tgu[i], old.x, dx[i].x, step);
        if (axisMode == 0 || axisMode == 2) nw.y = Move(m, 2u, tgv[i], old.y, dx[i].y, step);
        double disp = 0.0;
        // Both axes are stored together or not at all, and a rejected vertex reports no
        // displacement.
        if (isfinite(nw.x) && isfinite(nw.y)) {
            uv[i] = nw;
            disp = fmax(fabs(nw.x - old.x), fabs(nw.y - old.y));
        }
        if (maxOut && disp > 0.0) AtomicMaxNonNegF64(maxOut, disp);
    }
};

// ---- LSCM and mean-value Tutte -----------------------------------------------------

struct K_ScaleShiftUV_F64 {
    double scale, su, sv;
    D2* uv;
    // The shift comes after the scaling: 3 with scale 2 and shift 1 becomes 7.
    PLYRA_HD void operator()(uint32_t i) const { uv[i] = D2{uv[i].x * scale + su, uv[i].y * scale + sv}; }
};

// Zeroes just the free coordinates. Locked ones must keep their values, because they drive the
// right-hand side when pins are eliminated.
struct K_InitLscmFreeZero_F64 {
    const uint8_t* lmask;
    D2* uv;
    PLYRA_HD void operator()(uint32_t i) const {
        const uint8_t m = lmask[i];
        if ((m & 3u) == 3u) return;
        if (!(m & 1u)) uv[i].x = 0.0;
        if (!(m & 2u)) uv[i].y = 0.0;
    }
};

// The three edge weights (w01, w12, w02) of a triangle for LSCM (clamped
// cotangents) or Tutte (symmetrised mean-value weights).
PLYRA_HD inline void EdgeWeights(bool tutte, const F4& Xi, float restArea, double& w01, double& w12, double& w02) {
    const double a = Xi.x, b = Xi.y, c = Xi.z, d = Xi.w;
    const double det = a * d - b * c;
    // A degenerate triangle still gets small equal weights, so its vertices stay connected in the
    // matrix. The rest area is used for this test alone.
    if (!(restArea > 0.0f) || !isfinite(det) || fabs(det) <= 1e-24) {
        w01 = w12 = w02 = 0.01;
        return;
    }
    // det belongs to the inverse matrix, so 0.5 / |det| is the rest triangle's area.
    const double A = 0.5 / fabs(det);
    const double g1x = a, g1y = b, g2x = c, g2y = d, g0x = -(a + c), g0y = -(b + d);
    if (!tutte) {
        // Gives half the cotangent of the angle opposite the edge. For g1 = (1, 0), g2 = (0, 1)
        // the legs get 0.5, and the hypotenuse gets 0, raised to 1e-4. The clamp also lifts the
        // negative values of obtuse angles, so the off-diagonals stay negative.
        auto cw = [&](double gx, double gy, double hx, double hy) {
            const double w = -A * (gx * hx + gy * hy);
            return w < 1e-4 ? 1e-4 : (w > 1e4 ? 1e4 : w);
        };
        w01 = cw(g0x, g0y, g1x, g1y);
        w12 = cw(g1x, g1y, g2x, g2y);
        w02 = cw(g0x, g0y, g2x, g2y);
        return;
    }
    // Rest edges: columns of X = (X^-1)^-1.
    const double inv = 1.0 / det;
    const double e1x = d * inv, e1y = -c * inv, e2x = -b * inv, e2y = a * inv;
    const double e12x = e2x - e1x, e12y = e2y - e1y;
    const double L01 = fmax(1e-8, Hypot2(e1x, e1y)), L02 = fmax(1e-8, Hypot2(e2x, e2y)),
                 L12 = fmax(1e-8, Hypot2(e12x, e12y));
    // The floor is relative to the edge lengths, so slivers are limited in the same way at any
    // scale.
    const double twoA = fmax(1e-12 * (L01 * L01 + L02 * L02 + L12 * L12), fabs(e1x * e2y - e1y * e2x));
    // Tangent of half the angle between u and v, from (1 - cos) / sin. Two unit vectors at a right
    // angle give 1; the clamp bounds needle-shaped and flat corners.
    auto half = [&](double ux, double uy, double lu, double vx, double vy, double lv) {
        const double t = (lu * lv - (ux * vx + uy * vy)) / twoA;
        return t < 0.1 ? 0.1 : (t > 10.0 ? 10.0 : t);
    };
    const double t0 = half(e1x, e1y, L01, e2x, e2y, L02);
    const double t1 = half(-e1x, -e1y, L01, e12x, e12y, L12);
    const double t2 = half(-e2x, -e2y, L02, -e12x, -e12y, L12);
    const double Lm = (L01 + L02 + L12) / 3.0;
    // Averages the half tangents at both ends of the edge, so both end vertices get the same
    // weight and the matrix stays symmetric. Short edges weigh more through Lm / L. An equilateral
    // triangle gives about 0.9·0.577 + 0.1 = 0.62.
    auto w = [&](double tj, double tk, double L) {
        double r = Lm / L;
        r = r < 0.1 ? 0.1 : (r > 10.0 ? 10.0 : r);
        return fmax(0.05, 0.9 * ((tj + tk) / 2.0) * r + 0.1);
    };
    w01 = w(t0, t1, L01);
    w12 = w(t1, t2, L12);
    w02 = w(t0, t2, L02);
}

// Gathers edge weights per vertex as K_RowPullAssembleSystem does with stiffness: minus the weight
// off the diagonal, the sum of weights on it. The right-hand side starts at zero and is filled by
// the pin elimination.
struct K_RowPullAssembleWeights {
    bool tutte;
    const uint32_t* vto;
    const uint32_t* vt;
    const uint32_t* vts;
    const U4* tris;
    const F4* invX;
    const float* area;
    const uint32_t* rp;
    double* off;
    float* offF32;
    D2* diag;
    D2* rhs;
    PLYRA_HD void operator()(uint32_t i) const {
        const uint32_t b = rp[i], len = rp[i + 1] - b;
        for (uint32_t k = 0; k < len; ++k) off[b + k] = 0.0;
        double dg = 0.0;
        for (uint32_t e = vto[i]; e < vto[i + 1]; ++e) {
            const uint32_t t = vt[e], slot = vts[e];
            const uint32_t p1 = slot & 0xFFFFu, p2 = slot >> 16;
            const U4 q = tris[t];
            double w01, w12, w02;
            EdgeWeights(tutte, invX[t], area[t], w01, w12, w02);
            double wa, wb;
            // wa belongs to the low half of the slot word and wb to the high half, so the order
            // must follow the other two corners' order in the triangle.
            if (q.x == i) {
                wa = w01;
                wb = w02;
            } else if (q.y == i) {
                wa = w01;
                wb = w12;
            } else {
                wa = w02;
                wb = w12;
            }
            if (p1 < len) off[b + p1] -= wa;
            if (p2 < len) off[b + p2] -= wb;
            dg += wa + wb;
        }
        for (uint32_t k = 0; k < len; ++k) offF32[b + k] = float(off[b + k]);
        if (!(dg > 1e-18) || !isfinite(dg)) dg = 1.0;
        diag[i] = D2{dg, dg};
        rhs[i] = D2{0.0, 0.0};
    }
};

// Works the locks into the LSCM or Tutte matrix, using the uv values of pinned vertices as the
// boundary data. It overwrites rhs, so K_AdjustLscmRhsForPinnedBnd_F64 has to come later.
struct K_EliminatePinnedRowsAndCols {
    bool tutte;
    const uint8_t* lmask;
    const uint32_t* w_isl;
    const double* mean;
    const uint32_t* rp;
    const uint32_t* ci;
    const D2* uv;
    double* off;
    float* offF32;
    D2* diag;
    D2* rhs;
    // For Tutte any nonzero mask fixes the whole vertex; LSCM requires both axis bits.
    PLYRA_HD bool Full(uint32_t j) const { return tutte ? lmask[j] != 0 : (lmask[j] & 3u) == 3u; }
    PLYRA_HD void operator()(uint32_t i) const {
        const double m = fmax(1e-12, mean[w_isl[i]]);
        const D2 X = uv[i];
        const double D = diag[i].x;
        if (Full(i)) {
            ClearRow(rp, off, offF32, i);
            const double d = fmax(m, D);
            diag[i] = D2{d, d};
            rhs[i] = D2{d * X.x, d * X.y};
            return;
        }
        D2 acc{0.0, 0.0};
        for (uint32_t k = rp[i]; k < rp[i + 1]; ++k) {
            const uint32_t j = ci[k];
            if (!Full(j)) continue;
            // The known product moves to the other side with its sign changed, and the entry is
            // then cleared in both precisions.
            acc.x -= off[k] * uv[j].x;
            acc.y -= off[k] * uv[j].y;
            off[k] = 0.0;
            offF32[k] = 0.0f;
        }
        // The small shift keeps the diagonal strictly positive even when D is zero.
        const double eps = 1e-12 * m, d = eps + fmax(D, eps);
        if (tutte) {
            diag[i] = D2{d, d};
            rhs[i] = acc;
            return;
        }
        // One off-diagonal value serves both axes, so a row locked on a single axis cannot be
        // cleared. A dominating diagonal holds that axis near X instead: with m = 2 it is at least
        // 2e9.
        const double big = fmax(d, 1e9 * m);
        const uint8_t mk = lmask[i];
        diag[i] = D2{(mk & 1u) ? big : d, (mk & 2u) ? big : d};
        rhs[i] = D2{(mk & 1u) ? big * X.x : acc.x, (mk & 2u) ? big * X.y : acc.y};
    }
};

// Adds the boundary area couplings between a free and a pinned coordinate to the free one's
// right-hand side. These are the terms that K_AddLscmBndCurlSpMV_F64 masks out of the product,
// with the sign turned. A pinned uv[b].y of 4 adds 2 to rhs[a].x.
struct K_AdjustLscmRhsForPinnedBnd_F64 {
    const U2* edges;
    const uint8_t* lmask;
    const D2* uv;
    D2* rhs;
    PLYRA_HD void operator()(uint32_t e) const {
        const uint32_t a = edges[e].x, b = edges[e].y;
        const uint8_t ma = lmask[a], mb = lmask[b];
        if (!(ma & 1u) && (mb & 2u)) AddIfNonZero(&rhs[a].x, 0.5 * uv[b].y);
        if (!(ma & 2u) && (mb & 1u)) AddIfNonZero(&rhs[a].y, -0.5 * uv[b].x);
        if ((ma & 1u) && !(mb & 2u)) AddIfNonZero(&rhs[b].y, 0.5 * uv[a].x);
        if ((ma & 2u) && !(mb & 1u)) AddIfNonZero(&rhs[b].x, -0.5 * uv[a].y);
    }
};

// Starts an LSCM or Tutte solve from the current X. The residual covers the CSR matrix alone; the
// boundary area term is taken off separately by K_SubCurlUvPlusDx_F64, for which dx is 0 at this
// point.
struct K_PrepareInvDiagAndResidual_F64 {
    int axisMode;
    const uint32_t* rp;
    const uint32_t* ci;
    const double* off;
    const D2* diag;
    const D2* X;
    const D2* rhs;
    F2* diagF32;
    F2* invDiagF32;
    D2* r;
    D2* dx;
    F2* rF32;
    PLYRA_HD void operator()(uint32_t i) const {
        const D2 D = diag[i];
        FloatDiagonal(diagF32, invDiagF32, i, D);
        const D2 ax = RowProduct(rp, ci, off, D, X, i);
        const D2 rr = AxisZero(D2{rhs[i].x - ax.x, rhs[i].y - ax.y}, axisMode);
        StartResidual(r, dx, rF32, i, rr);
    }
};

// Replaces the float diagonal with one that exceeds the absolute off-diagonal sum, so it must run
// after FloatDiagonal has written it. With a sum of 3 and a diagonal of 3 the result is
// max(3.0001, 3.003) = 3.003. The double matrix is untouched, so this alters the preconditioner
// and not the system being solved.
struct K_RecomputeMgDiagFromF32Offdiag {
    const uint8_t* lmask;
    const D2* diag;
    const uint32_t* rp;
    const float* offF32;
    F2* diagF32;
    F2* invDiagF32;
    PLYRA_HD void operator()(uint32_t i) const {
        float dx, dy;
        if ((lmask[i] & 3u) == 3u) {
            dx = fmaxf(1e-6f, float(diag[i].x));
            dy = fmaxf(1e-6f, float(diag[i].y));
        } else {
            float s = 0.0f;
            for (uint32_t k = rp[i]; k < rp[i + 1]; ++k)
                if (offF32[k] != 0.0f) s += fabsf(offF32[k]);
            dx = fmaxf(1e-4f + s, 1.001f * float(diag[i].x));
            dy = fmaxf(1e-4f + s, 1.001f * float(diag[i].y));
        }
        diagF32[i] = F2{dx, dy};
        invDiagF32[i] = F2{1.0f / dx, 1.0f / dy};
    }
};

// Adds the full increment with no step factor. Locked coordinates and non-finite increments are
// skipped per axis.
struct K_ApplyMvcDx_F64 {
    const uint8_t* lmask;
    const D2* dx;
    D2* uv;
    PLYRA_HD void operator()(uint32_t i) const {
        const uint8_t m = lmask[i];
        if ((m & 3u) == 3u) return;
        if (!(m & 1u) && isfinite(dx[i].x)) uv[i].x += dx[i].x;
        if (!(m & 2u) && isfinite(dx[i].y)) uv[i].y += dx[i].y;
    }
};

// Sums rest and uv areas per island, whose index is q.w. Stored areas are multiplied by meanArea
// first, so the ratio taken later refers to real areas. Both sums must start at zero, and a
// triangle with an index out of range is left out of both.
struct K_AccumIsland3dAndUvAreas {
    uint32_t nw, ni;
    double meanArea;
    const U4* tris;
    const float* area;
    const D2* uv;
    double* area3d;
    double* areaUV;
    PLYRA_HD void operator()(uint32_t t) const {
        const U4 q = tris[t];
        if (q.x >= nw || q.y >= nw || q.z >= nw || q.w >= ni) return;
        const double a3 = double(area[t]) * meanArea;
        if (a3 > 0.0 && isfinite(a3)) AtomicAddF64(area3d + q.w, a3);
        const double au = UvArea(uv[q.x], uv[q.y], uv[q.z]);
        if (au != 0.0) AtomicAddF64(areaUV + q.w, au);
    }
};

// Scales each island's rest shape so that its total area matches its uv area; the sums must be
// complete. With areaUV = 4 and area3d = 1, rho is 4: the inverse rest matrix is halved, meaning
// rest edges twice as long, and the triangle area grows fourfold.
struct K_RescaleRestMetricByIslandArea {
    uint32_t ni;
    const U4* tris;
    const double* area3d;
    const double* areaUV;
    F4* invX;
    float* area;
    PLYRA_HD void operator()(uint32_t t) const {
        const uint32_t I = tris[t].w;
        if (I >= ni) return;
        const double au = areaUV[I], a3 = area3d[I];
        // An island with empty, negative or non-finite sums keeps its metric.
        if (!(au > 1e-12) || !(a3 > 1e-18) || !isfinite(au) || !isfinite(a3)) return;
        const double rho = au / a3;
        // Differences up to 0.1 percent are ignored, so an already matched island is not
        // rewritten.
        if (!(rho > 0.0) || !isfinite(rho) || fabs(rho - 1.0) <= 0.001) return;
        const float k = float(1.0 / sqrt(rho));
        const F4 X = invX[t];
        const F4 Y{X.x * k, X.y * k, X.z * k, X.w * k};
        const float A = float(double(area[t]) * rho);
        // Matrix and area change together or not at all, which keeps them consistent.
        if (isfinite(Y.x) && isfinite(Y.y) && isfinite(Y.z) && isfinite(Y.w) && isfinite(A)) {
            invX[t] = Y;
            area[t] = A;
        }
    }
};

// Writes the island ids in permuted order; out must not be the same array as w_isl, since entries
// are read at arbitrary positions.
struct K_GatherIslandIds {
    const uint32_t* perm;
    const uint32_t* w_isl;
    uint32_t* out;
    PLYRA_HD void operator()(uint32_t i) const { out[i] = w_isl[perm[i]]; }
};

}  // namespace slimcuda
