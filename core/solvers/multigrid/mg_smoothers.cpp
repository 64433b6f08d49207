// Symmetric Gauss-Seidel smoothing of the multigrid cycle. Large levels run a
// hybrid: the rows are cut into fixed contiguous blocks swept side by side,
// couplings to other
// blocks use the values from before the step, and a row with such couplings
// divides by its diagonal plus half their magnitude so that the block sweeps
// stay stable when run side by side.

#include "core/solvers/multigrid/mg_hybrid_rows.h"
#include "core/solvers/multigrid/mg_parallel.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"

using namespace slim_mg_detail;

namespace {

inline bool ActiveDiag(double d) { return !(d <= SlimGalerkinMG::kTiny); }

// Serial step on NV vectors at once (NV = 1 or 2).
template <int NV>
void SerialSGS(int32_t n, const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
               const double* vals, const double* const* b, double* const* x, double* invDiag,
               bool zeroStart, double* const* lowerSums = nullptr) {
    if (n <= 0) return;
    if (zeroStart) {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t dp = diagPos[i];
            const double d = vals[dp];
            if (!ActiveDiag(d)) {
                for (int v = 0; v < NV; ++v) x[v][i] = 0.0;
                invDiag[i] = 0.0;
                continue;
            }
            const double inv = 1.0 / d;
            invDiag[i] = inv;
            double s[NV];
            for (int v = 0; v < NV; ++v) s[v] = b[v][i];
            for (int32_t k = rowPtr[i]; k < dp; ++k) {
                const double a = vals[k];
                const int32_t c = cols[k];
                for (int v = 0; v < NV; ++v) s[v] -= a * x[v][c];
            }
            for (int v = 0; v < NV; ++v) x[v][i] = inv * s[v];
        }
        for (int32_t i = n - 1; i >= 0; --i) {
            const double inv = invDiag[i];
            if (inv == 0.0) continue;
            double s[NV] = {};
            for (int32_t k = diagPos[i] + 1; k < rowPtr[i + 1]; ++k) {
                const double a = vals[k];
                const int32_t c = cols[k];
                for (int v = 0; v < NV; ++v) s[v] += a * x[v][c];
            }
            for (int v = 0; v < NV; ++v) x[v][i] -= inv * s[v];
        }
        return;
    }
    // In place: whole rows with the current values, the lower entries
    // first. When the backward sweep reaches row i the rows below i still
    // hold the values the forward sweep left, which are the values its lower
    // entries read there: the forward sweep's partial sum after the lower
    // entries is the backward sweep's, bit for bit, and with lowerSums it is
    // kept there instead of being formed again.
    auto lowerPart = [&](int32_t i, int32_t dp, double* s) {
        for (int v = 0; v < NV; ++v) s[v] = b[v][i];
        for (int32_t k = rowPtr[i]; k < dp; ++k) {
            const double a = vals[k];
            const int32_t c = cols[k];
            for (int v = 0; v < NV; ++v) s[v] -= a * x[v][c];
        }
    };
    auto upperPart = [&](int32_t i, int32_t dp, double inv, double* s) {
        for (int32_t k = dp + 1; k < rowPtr[i + 1]; ++k) {
            const double a = vals[k];
            const int32_t c = cols[k];
            for (int v = 0; v < NV; ++v) s[v] -= a * x[v][c];
        }
        for (int v = 0; v < NV; ++v) x[v][i] = inv * s[v];
    };
    for (int32_t i = 0; i < n; ++i) {
        const int32_t dp = diagPos[i];
        const double d = vals[dp];
        if (!ActiveDiag(d)) continue;
        const double inv = 1.0 / d;
        invDiag[i] = inv;
        double s[NV];
        lowerPart(i, dp, s);
        if (lowerSums != nullptr)
            for (int v = 0; v < NV; ++v) lowerSums[v][i] = s[v];
        upperPart(i, dp, inv, s);
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t dp = diagPos[i];
        if (!ActiveDiag(vals[dp])) continue;
        double s[NV];
        if (lowerSums != nullptr) {
            for (int v = 0; v < NV; ++v) s[v] = lowerSums[v][i];
        } else {
            lowerPart(i, dp, s);
        }
        upperPart(i, dp, invDiag[i], s);
    }
}

// Splits row i for the block [s, e): entries [rowPtr[i], leftIn) and
// [rightEnd, rowPtr[i+1]) are off-block; returns their absolute sum.
inline double SplitRow(int64_t i, int64_t s, int64_t e, const int32_t* rowPtr, const int32_t* cols,
                       const int32_t* diagPos, const double* vals, int32_t& leftIn,
                       int32_t& rightEnd) {
    const int32_t rb = rowPtr[i], re = rowPtr[i + 1], dp = diagPos[i];
    leftIn = rb;
    rightEnd = re;
    if (cols[rb] >= s && cols[re - 1] < e) return 0.0;  // interior row
    double omega = 0.0;
    while (leftIn < dp && cols[leftIn] < s) omega += std::fabs(vals[leftIn++]);
    int32_t k = dp + 1;
    while (k < re && cols[k] < e) ++k;
    rightEnd = k;
    for (; k < re; ++k) omega += std::fabs(vals[k]);
    return omega;
}

// Backward sweep of the block [s, e): upper in-block entries only, scaled by
// the inverse diagonals the forward sweep stored (0 marks an inactive row).
template <int NV>
void BackwardSweep(int64_t s, int64_t e, const int32_t* rowPtr, const int32_t* cols,
                   const int32_t* diagPos, const double* vals, const double* invDiag,
                   double* const* x) {
    for (int64_t i = e - 1; i >= s; --i) {
        const double inv = invDiag[i];
        if (inv == 0.0) continue;
        int32_t rightEnd = rowPtr[i + 1];
        const int32_t dp = diagPos[i];
        if (!(cols[rowPtr[i]] >= s && cols[rightEnd - 1] < e)) {
            int32_t k = dp + 1;
            while (k < rightEnd && cols[k] < e) ++k;
            rightEnd = k;
        }
        double acc[NV] = {};
        for (int32_t k = dp + 1; k < rightEnd; ++k) {
            const double a = vals[k];
            const int32_t c = cols[k];
            for (int v = 0; v < NV; ++v) acc[v] += a * x[v][c];
        }
        for (int v = 0; v < NV; ++v) x[v][i] -= inv * acc[v];
    }
}

// Forward sweep of one block's rows [s, e). From a zero start x is solved
// for directly; otherwise x holds the correction delta of this block while
// sweeping and y is the copy of x from before the step (all blocks), whose
// whole product is taken off the right-hand side first.
template <int NV, bool kZeroStart>
void ForwardSweep(int64_t s, int64_t e, const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                  const double* vals, const double* const* b, double* const* x, double* const* y,
                  double* invDiag) {
    for (int64_t i = s; i < e; ++i) {
        const int32_t dp = diagPos[i];
        const double d = vals[dp];
        int32_t leftIn, rightEnd;
        const double omega = SplitRow(i, s, e, rowPtr, cols, diagPos, vals, leftIn, rightEnd);
        if (!ActiveDiag(d)) {
            for (int v = 0; v < NV; ++v) x[v][i] = 0.0;
            invDiag[i] = 0.0;
            continue;
        }
        const double inv = 1.0 / (d + 0.5 * omega);
        invDiag[i] = inv;
        double acc[NV];
        for (int v = 0; v < NV; ++v) acc[v] = b[v][i];
        if constexpr (!kZeroStart) {
            const int32_t rb = rowPtr[i], re = rowPtr[i + 1];
            for (int32_t k = rb; k < re; ++k) {
                const double a = vals[k];
                const int32_t c = cols[k];
                for (int v = 0; v < NV; ++v) acc[v] -= a * y[v][c];
            }
        }
        for (int32_t k = leftIn; k < dp; ++k) {
            const double a = vals[k];
            const int32_t c = cols[k];
            for (int v = 0; v < NV; ++v) acc[v] -= a * x[v][c];
        }
        for (int v = 0; v < NV; ++v) x[v][i] = inv * acc[v];
    }
}

// Hybrid step of one block of rows [s, e).
template <int NV>
void HybridBlock(int64_t s, int64_t e, const int32_t* rowPtr, const int32_t* cols,
                 const int32_t* diagPos, const double* vals, const double* const* b,
                 double* const* x, double* const* y, double* invDiag, bool zeroStart) {
    if (zeroStart) {
        ForwardSweep<NV, true>(s, e, rowPtr, cols, diagPos, vals, b, x, y, invDiag);
        BackwardSweep<NV>(s, e, rowPtr, cols, diagPos, vals, invDiag, x);
        return;
    }
    ForwardSweep<NV, false>(s, e, rowPtr, cols, diagPos, vals, b, x, y, invDiag);
    BackwardSweep<NV>(s, e, rowPtr, cols, diagPos, vals, invDiag, x);
    for (int64_t i = s; i < e; ++i)
        for (int v = 0; v < NV; ++v) x[v][i] += y[v][i];
}

// With residual set (a zero start only), each block's sweep is followed by
// the residuals of the block's rows that reach no other block.
template <int NV>
void SmoothHybrid(int32_t n, const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                  const double* vals, const double* const* b, double* const* x, double* const* y,
                  double* invDiag, bool zeroStart, bool parallel, bool copyMade,
                  double* const* residual = nullptr) {
    if (n <= 0) return;
    const int B = HybridBlockCount(n);
    if (!SlimGalerkinMG::SmoothTakesCopy(n, parallel)) {
        Region(false, [&] {
            // The copy is not read on this path: it holds the in-place
            // step's partial sums.
            SerialSGS<NV>(n, rowPtr, cols, diagPos, vals, b, x, invDiag, zeroStart, y);
            if (residual == nullptr) return;
            // The same rows as on the blocks, so that the caller's share
            // of the residuals stays the rows across blocks.
            for (int k = 0; k < B; ++k) {
                const int64_t s = HybridBlockBound(n, k, B), e = HybridBlockBound(n, k + 1, B);
                for (int64_t i = s; i < e; ++i)
                    if (RowInsideBlock(i, s, e, rowPtr, cols)) RowResidual<NV>(i, rowPtr, cols, vals, b, x, residual);
            }
        });
        return;
    }
    auto bound = [&](int k) { return HybridBlockBound(n, k, B); };
    auto copyBlock = [&](int k) {
        for (int64_t i = bound(k); i < bound(k + 1); ++i)
            for (int v = 0; v < NV; ++v) y[v][i] = x[v][i];
    };
    auto sweepBlock = [&](int k) {
        const int64_t s = bound(k), e = bound(k + 1);
        if (s >= e) return;
        HybridBlock<NV>(s, e, rowPtr, cols, diagPos, vals, b, x, y, invDiag, zeroStart);
        if (residual == nullptr) return;
        for (int64_t i = s; i < e; ++i)
            if (RowInsideBlock(i, s, e, rowPtr, cols)) RowResidual<NV>(i, rowPtr, cols, vals, b, x, residual);
    };
    if (t_runMode == RunMode::Alone) {
        // The blocks read only the copy from before the step across their
        // bounds, so one thread sweeping them in turn gets the team's bits.
        if (!zeroStart && !copyMade)
            for (int k = 0; k < B; ++k) copyBlock(k);
        for (int k = 0; k < B; ++k) sweepBlock(k);
        return;
    }
    if (t_runMode == RunMode::Team) {
        // Every copy is done before any block sweeps: the sweeps read the
        // copy across their bounds.
        if (!zeroStart && !copyMade) vesk_uv::ChunkFor(B, copyBlock);
        vesk_uv::ChunkFor(B, sweepBlock);
        return;
    }
#pragma omp parallel
    {
        if (!zeroStart && !copyMade) {
#pragma omp for schedule(static)
            for (int k = 0; k < B; ++k) copyBlock(k);
        }
        // The region's end is the barrier after the sweeps: no second one.
#pragma omp for schedule(static) nowait
        for (int k = 0; k < B; ++k) sweepBlock(k);
    }
}

}  // namespace

void SlimGalerkinMG::SerialSGS1(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                const int32_t* diagPos, const double* vals, const double* b,
                                double* x, double* invDiag, bool zeroStart) {
    const double* bb[1] = {b};
    double* xx[1] = {x};
    SerialSGS<1>(n, rowPtr, cols, diagPos, vals, bb, xx, invDiag, zeroStart);
}

void SlimGalerkinMG::SerialSGSN(int nv, int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                const int32_t* diagPos, const double* vals, const double* const* b,
                                double* const* x, double* invDiag, bool zeroStart) {
    if (nv == 2) {
        SerialSGS<2>(n, rowPtr, cols, diagPos, vals, b, x, invDiag, zeroStart);
    } else {
        SerialSGS<1>(n, rowPtr, cols, diagPos, vals, b, x, invDiag, zeroStart);
    }
}

void SlimGalerkinMG::SmoothHybridN(int nv, int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                   const int32_t* diagPos, const double* vals, const double* const* b,
                                   double* const* x, double* const* copy, double* invDiag,
                                   bool zeroStart, bool parallel, bool copyMade) {
    if (nv == 2) {
        SmoothHybrid<2>(n, rowPtr, cols, diagPos, vals, b, x, copy, invDiag, zeroStart, parallel, copyMade);
    } else {
        SmoothHybrid<1>(n, rowPtr, cols, diagPos, vals, b, x, copy, invDiag, zeroStart, parallel, copyMade);
    }
}

void SlimGalerkinMG::SmoothFromZeroWithResidual(int nv, int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                                const int32_t* diagPos, const double* vals, const double* const* b,
                                                double* const* x, double* const* copy, double* invDiag,
                                                double* const* residual) {
    if (nv == 2) {
        SmoothHybrid<2>(n, rowPtr, cols, diagPos, vals, b, x, copy, invDiag, true, true, false, residual);
    } else {
        SmoothHybrid<1>(n, rowPtr, cols, diagPos, vals, b, x, copy, invDiag, true, true, false, residual);
    }
}

void SlimGalerkinMG::SmoothHybridSGS1(const Level& level, const int32_t* rowPtr,
                                      const int32_t* cols, const int32_t* diagPos,
                                      const double* vals, const double* b, double* x,
                                      bool zeroStart, bool parallel, bool copyMade) {
    const double* bb[1] = {b};
    double* xx[1] = {x};
    double* yy[1] = {smooth_copy1.data()};
    SmoothHybrid<1>(level.n, rowPtr, cols, diagPos, vals, bb, xx, yy, inv_diag.data(), zeroStart,
                    parallel, copyMade);
}
