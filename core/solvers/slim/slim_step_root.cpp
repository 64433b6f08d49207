// The flip-free step's bound four triangles at a time where the processor
// allows: every line search and every pass of the border guard takes the
// least root over the whole island, and one triangle at a time kept the
// loop waiting on its branches, its root and its quotient. Each lane takes
// the operations of TriangleStepRoot in the same order, the branches as
// masks, so each root has the same bits; a minimum is the same in any
// order.

#include <immintrin.h>

#include <algorithm>
#include <limits>

#include "core/solvers/slim/slim_corner_pairs4.h"
#include "core/solvers/slim/slim_internal.h"

namespace slim_detail {

namespace {

__attribute__((target("avx2"))) inline __m256d Finite(__m256d a) {
    return _mm256_cmp_pd(_mm256_sub_pd(a, a), _mm256_setzero_pd(), _CMP_EQ_OQ);
}

// The least root of triangles [begin, begin + n), n a multiple of four.
__attribute__((target("avx2"))) double LeastOf4(const SlimOptimizer::TriangleSoA& T, const std::vector<Vec2>& x,
                                                  const std::vector<Vec2>& d, int64_t begin, int64_t n) {
    const double* X = x.data()->data();
    const double* D = d.data()->data();
    const __m256d zero = _mm256_setzero_pd(), infinity = _mm256_set1_pd(kInf);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d tiny = _mm256_set1_pd(1e-14), two = _mm256_set1_pd(2.0), four = _mm256_set1_pd(4.0);
    __m256d least = infinity;
    for (int64_t k = 0; k < n; k += 4) {
        const int64_t t = begin + k;
        __m256d wx, wy, vx, vy, lx, ly, mx, my;
        SidesOf4(X, &T.vert0[t], &T.vert1[t], &T.vert2[t], wx, wy, vx, vy);
        SidesOf4(D, &T.vert0[t], &T.vert1[t], &T.vert2[t], lx, ly, mx, my);
        const __m256d B = _mm256_sub_pd(_mm256_mul_pd(wx, vy), _mm256_mul_pd(wy, vx));
        const __m256d f = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(lx, lx), _mm256_mul_pd(ly, ly)),
                                        _mm256_add_pd(_mm256_mul_pd(mx, mx), _mm256_mul_pd(my, my)));
        const __m256d e = _mm256_sub_pd(_mm256_mul_pd(lx, my), _mm256_mul_pd(ly, mx));
        const __m256d c1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(wx, my), _mm256_mul_pd(wy, mx)),
                                         _mm256_sub_pd(_mm256_mul_pd(lx, vy), _mm256_mul_pd(ly, vx)));
        // Lanes with a root to look for at all.
        const __m256d valid =
            _mm256_and_pd(_mm256_and_pd(Finite(B), _mm256_cmp_pd(B, zero, _CMP_GT_OQ)),
                          _mm256_and_pd(_mm256_and_pd(Finite(f), _mm256_cmp_pd(f, zero, _CMP_NEQ_UQ)),
                                        _mm256_and_pd(Finite(e), Finite(c1))));
        if (_mm256_movemask_pd(valid) == 0) continue;
        const __m256d absE = _mm256_and_pd(e, magnitude);
        const __m256d c1c1 = _mm256_mul_pd(c1, c1);
        const __m256d linear = _mm256_or_pd(_mm256_cmp_pd(_mm256_mul_pd(c1c1, tiny), _mm256_mul_pd(B, absE), _CMP_GE_OQ),
                                            _mm256_cmp_pd(absE, _mm256_mul_pd(tiny, f), _CMP_LE_OQ));
        const __m256d negB = _mm256_xor_pd(B, sign);
        const __m256d c1Neg = _mm256_cmp_pd(c1, zero, _CMP_LT_OQ), c1Pos = _mm256_cmp_pd(c1, zero, _CMP_GT_OQ);
        const __m256d eNeg = _mm256_cmp_pd(e, zero, _CMP_LT_OQ);
        // The linear case: -B / c1 where c1 < 0.
        const __m256d linearRoot = _mm256_blendv_pd(infinity, _mm256_div_pd(negB, c1), c1Neg);
        // The quadratic case.
        const __m256d disc = _mm256_sub_pd(c1c1, _mm256_mul_pd(_mm256_mul_pd(four, e), B));
        const __m256d discOk = _mm256_and_pd(Finite(disc), _mm256_cmp_pd(disc, zero, _CMP_NLT_UQ));
        const __m256d s = _mm256_sqrt_pd(disc);
        const __m256d rootPos = _mm256_div_pd(_mm256_xor_pd(_mm256_add_pd(c1, s), sign), _mm256_mul_pd(two, e));
        const __m256d q = _mm256_div_pd(_mm256_xor_pd(_mm256_sub_pd(c1, s), sign), two);
        const __m256d rootNeg = _mm256_div_pd(B, q);
        const __m256d rootZero = _mm256_sqrt_pd(_mm256_div_pd(negB, e));
        __m256d quadratic = _mm256_blendv_pd(infinity, rootZero, eNeg);
        quadratic = _mm256_blendv_pd(quadratic, rootNeg, c1Neg);
        quadratic = _mm256_blendv_pd(quadratic, _mm256_blendv_pd(infinity, rootPos, eNeg), c1Pos);
        quadratic = _mm256_blendv_pd(infinity, quadratic, discOk);
        __m256d root = _mm256_blendv_pd(quadratic, linearRoot, linear);
        root = _mm256_blendv_pd(infinity, root, valid);
        // Finite and above zero, else none.
        root = _mm256_blendv_pd(infinity, root, _mm256_and_pd(Finite(root), _mm256_cmp_pd(root, zero, _CMP_GT_OQ)));
        least = _mm256_min_pd(least, root);
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, least);
    return std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
}

}  // namespace

double LeastStepRoot(const SlimOptimizer::TriangleSoA& T, const std::vector<Vec2>& x, const std::vector<Vec2>& d,
                     int64_t begin, int64_t end) {
    double least = kInf;
    if (FourAtATimeRuns() && end > begin) {
        const int64_t n = (end - begin) & ~int64_t(3);
        least = LeastOf4(T, x, d, begin, n);
        begin += n;
    }
    for (int64_t t = begin; t < end; ++t) least = std::min(least, TriangleStepRoot(T, size_t(t), x, d));
    return least;
}

}  // namespace slim_detail
