// Vector kernels of the multigrid solver: products, residuals and dot
// products, each one loop over n rows that runs on the OpenMP team above the
// serial threshold. Fused variants read the matrix once for both
// right-hand sides and form the dot products of the fresh product row by row.

#include "core/solvers/multigrid/mg_parallel.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"

#include <array>
#include <cmath>

using namespace slim_mg_detail;

// Each row's product is summed by one thread in entry order, so y does not depend on how the rows
// are shared out. x and y must not overlap, because other rows may still read x[i] after y[i] is
// written.
void SlimGalerkinMG::MatVec1(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                             const double* vals, const double* x, double* y, bool parallel) {
    if (n <= 0) return;
    Region(UseTeam(n, parallel), [&] {
        // Taken inside the body because the range depends on which chunk or thread is running.
        // With n = 20000 on a solve's team, the 64 chunks get 313 rows each for the first 32 and
        // 312 for the rest.
        const Range rg = ThisThreadBlock(n);
        for (int64_t i = rg.begin; i < rg.end; ++i) {
            double s = 0.0;
            for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) s += vals[k] * x[cols[k]];
            y[i] = s;
        }
    });
}

// r may be the same array as b, since b[i] is read only by row i and before r[i] is written. It
// must not overlap x, which other rows still read.
void SlimGalerkinMG::ComputeInitialResidual1(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                             const double* vals, const double* b, const double* x,
                                             double* r, bool parallel) {
    if (n <= 0) return;
    Region(UseTeam(n, parallel), [&] {
        const Range rg = ThisThreadBlock(n);
        for (int64_t i = rg.begin; i < rg.end; ++i) {
            double s = 0.0;
            for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) s += vals[k] * x[cols[k]];
            r[i] = b[i] - s;
        }
    });
}

// Each system keeps its own sum, added in the same entry order as in ComputeInitialResidual1,
// while the matrix entries are loaded once. r1 must not be b2, because r1[i] is written before
// b2[i] is read.
void SlimGalerkinMG::ComputeInitialResidual2(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                             const double* vals, const double* b1,
                                             const double* b2, const double* x1, const double* x2,
                                             double* r1, double* r2, bool parallel) {
    if (n <= 0) return;
    Region(UseTeam(n, parallel), [&] {
        const Range rg = ThisThreadBlock(n);
        for (int64_t i = rg.begin; i < rg.end; ++i) {
            double s1 = 0.0, s2 = 0.0;
            for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
                const double a = vals[k];
                const int32_t c = cols[k];
                s1 += a * x1[c];
                s2 += a * x2[c];
            }
            r1[i] = b1[i] - s1;
            r2[i] = b2[i] - s2;
        }
    });
}

// The way of adding changes with the size: with parallel set, 16383 rows are one running sum,
// while 16384 rows are 64 blocks of 256 whose sums are then added in block order. The two ways can
// round differently. An n of zero or less gives 0.
double SlimGalerkinMG::Dot1(int32_t n, const double* a, const double* b, bool parallel) {
    return BlockSums<1>(n, UseTeam(n, parallel), [&](int64_t begin, int64_t end) {
        double s = 0.0;
        for (int64_t i = begin; i < end; ++i) s += a[i] * b[i];
        // The sum stays local until the block ends, so threads share no accumulator.
        return std::array<double, 1>{s};
    })[0];
}

double SlimGalerkinMG::Norm2(int32_t n, const double* x, bool parallel) {
    return std::sqrt(Dot1(n, x, x, parallel));
}

void SlimGalerkinMG::Dot2(int32_t n, const double* a, const double* b, const double* c,
                          const double* d, double& ab, double& cd, bool parallel) {
    const auto s = BlockSums<2>(n, UseTeam(n, parallel), [&](int64_t begin, int64_t end) {
        double s1 = 0.0, s2 = 0.0;
        for (int64_t i = begin; i < end; ++i) {
            s1 += a[i] * b[i];
            s2 += c[i] * d[i];
        }
        return std::array<double, 2>{s1, s2};
    });
    // Written by the caller after all blocks are in; for an empty range both results become 0.
    ab = s[0];
    cd = s[1];
}

void SlimGalerkinMG::DualDot1(int32_t n, const double* a, const double* b, const double* c,
                              double& ab, double& ac, bool parallel) {
    // Passing a twice gives both products in one pass over the rows.
    Dot2(n, a, b, a, c, ab, ac, parallel);
}

namespace {

// q = A x for both right-hand sides with the dot products (x, q) and (x, r)
// of each, formed row by row from the fresh product; with kCopy x is also
// copied to c on the way.
template <bool kCopy>
std::array<double, 4> MatVecAndDots(int32_t n, const int32_t* rowPtr, const int32_t* cols, const double* vals,
                                    const double* x1, const double* x2, const double* r1, const double* r2,
                                    double* q1, double* q2, double* c1, double* c2, bool parallel) {
    // For n of zero or less the body is not run: the four sums are 0 and q and c stay untouched.
    return BlockSums<4>(n, UseTeam(n, parallel), [&](int64_t begin, int64_t end) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int64_t i = begin; i < end; ++i) {
            double a1 = 0.0, a2 = 0.0;
            for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
                const double a = vals[k];
                const int32_t c = cols[k];
                a1 += a * x1[c];
                a2 += a * x2[c];
            }
            const double v1 = x1[i], v2 = x2[i];
            // Decided at compile time, so the variant without the copy can be given null for c1
            // and c2.
            if constexpr (kCopy) {
                c1[i] = v1;
                c2[i] = v2;
            }
            q1[i] = a1;
            q2[i] = a2;
            // The product of this row is complete here, so it goes straight into the dot product.
            // With x1[i] = 2, a1 = 3 and r1[i] = 5, s0 grows by 6 and s1 by 10.
            s0 += v1 * a1;
            s1 += v1 * r1[i];
            s2 += v2 * a2;
            s3 += v2 * r2[i];
        }
        // Callers unpack these by position: product then residual for the first system, then the
        // same for the second.
        return std::array<double, 4>{s0, s1, s2, s3};
    });
}

}  // namespace

void SlimGalerkinMG::MatVecAndDualDot2(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                       const double* vals, const double* p1, const double* p2,
                                       const double* r1, const double* r2, double* q1, double* q2,
                                       double& pq1, double& pr1, double& pq2, double& pr2,
                                       bool parallel) {
    const auto s = MatVecAndDots<false>(n, rowPtr, cols, vals, p1, p2, r1, r2, q1, q2, nullptr, nullptr, parallel);
    pq1 = s[0];
    pr1 = s[1];
    pq2 = s[2];
    pr2 = s[3];
}

void SlimGalerkinMG::MatVecCopyAndDualDot2(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                           const double* vals, const double* x1, const double* x2,
                                           const double* r1, const double* r2, double* c1,
                                           double* c2, double* w1, double* w2, double& xw1,
                                           double& xr1, double& xw2, double& xr2, bool parallel) {
    // The products w go before the copies c here, the reverse of this method's own parameter
    // order; all are double pointers, so the compiler would not catch a swap.
    const auto s = MatVecAndDots<true>(n, rowPtr, cols, vals, x1, x2, r1, r2, w1, w2, c1, c2, parallel);
    xw1 = s[0];
    xr1 = s[1];
    xw2 = s[2];
    xr2 = s[3];
}
