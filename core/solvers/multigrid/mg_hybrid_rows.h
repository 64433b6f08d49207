#pragma once
// The hybrid smoother's fixed row blocks and the residual of one row, shared
// by the smoother and the restriction after it: a row whose entries all lie
// in its own block has its final values once that block's sweep ends, so
// its residual can be taken there, while the block's rows are still in the
// cache, instead of in a pass of its own over the whole level.

#include <algorithm>
#include <cstdint>

namespace slim_mg_detail {

// Above the serial threshold the rows are cut into a fixed number of blocks
// that depends on n only; each block is swept symmetrically with the other
// blocks' entries taken from the state before the step (l1 scaled), so the
// result is the same bits at any team size, one thread included.
inline int HybridBlockCount(int64_t n) { return int(std::clamp<int64_t>(n / 4096, 2, 32)); }
// First row of block k of B (k == B gives n).
inline int64_t HybridBlockBound(int64_t n, int k, int B) { return n * k / B; }

// True where every entry of row i lies in the block [s, e).
inline bool RowInsideBlock(int64_t i, int64_t s, int64_t e, const int32_t* rowPtr, const int32_t* cols) {
    return cols[rowPtr[i]] >= s && cols[rowPtr[i + 1] - 1] < e;
}

// r[q][j] = b[q][j] - (A x[q])_j for NV systems, the products added in the
// row's entry order.
template <int NV>
inline void RowResidual(int64_t j, const int32_t* rowPtr, const int32_t* cols, const double* vals,
                        const double* const* b, const double* const* x, double* const* r) {
    double s[NV] = {};
    for (int32_t k = rowPtr[j]; k < rowPtr[j + 1]; ++k) {
        const double v = vals[k];
        const int32_t c = cols[k];
        for (int q = 0; q < NV; ++q) s[q] += v * x[q][c];
    }
    for (int q = 0; q < NV; ++q) r[q][j] = b[q][j] - s[q];
}

// The residual of every row of [begin, end) that reaches outside its block:
// the rows a sweep with its residual (SmoothFromZeroWithResidual) left.
template <int NV>
inline void BorderRowResiduals(int64_t n, int64_t begin, int64_t end, const int32_t* rowPtr, const int32_t* cols,
                               const double* vals, const double* const* b, const double* const* x,
                               double* const* r) {
    if (begin >= end) return;
    const int B = HybridBlockCount(n);
    int k = 0;
    while (k + 1 < B && HybridBlockBound(n, k + 1, B) <= begin) ++k;
    int64_t s = HybridBlockBound(n, k, B), e = HybridBlockBound(n, k + 1, B);
    for (int64_t j = begin; j < end; ++j) {
        while (j >= e) {
            ++k;
            s = e;
            e = HybridBlockBound(n, k + 1, B);
        }
        if (!RowInsideBlock(j, s, e, rowPtr, cols)) RowResidual<NV>(j, rowPtr, cols, vals, b, x, r);
    }
}

}  // namespace slim_mg_detail
