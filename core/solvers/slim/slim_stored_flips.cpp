// The stored layout's flip count four triangles at a time where the
// processor allows: every trial a line search accepts by its energy is
// checked for triangles that rounding to storage precision turned, over the
// whole island. Each lane forms the doubled area by the same operations
// one at a time does; a count is the same in any order.

#include <immintrin.h>

#include "core/solvers/slim/slim_corner_pairs4.h"
#include "core/solvers/slim/slim_internal.h"

namespace slim_detail {

namespace {

// One triangle: 1 when its doubled area is not positive.
inline int64_t TurnedOne(const SlimOptimizer::TriangleSoA& T, int64_t t, const std::vector<Vec2>& s) {
    const Vec2 &x0 = s[T.vert0[t]], &x1 = s[T.vert1[t]], &x2 = s[T.vert2[t]];
    return !(Cross2(x1 - x0, x2 - x0) > 0.0) ? 1 : 0;
}

// Turned triangles of [begin, begin + n), n a multiple of four, every one
// counted (the caller takes the other cuts apart).
__attribute__((target("avx2"))) int64_t TurnedOf4(const SlimOptimizer::TriangleSoA& T, const std::vector<Vec2>& s,
                                                    int64_t begin, int64_t n) {
    const double* X = s.data()->data();
    const __m256d zero = _mm256_setzero_pd();
    int64_t count = 0;
    for (int64_t k = 0; k < n; k += 4) {
        const int64_t t = begin + k;
        __m256d ex, ey, fx, fy;
        SidesOf4(X, &T.vert0[t], &T.vert1[t], &T.vert2[t], ex, ey, fx, fy);
        const __m256d area2 = _mm256_sub_pd(_mm256_mul_pd(ex, fy), _mm256_mul_pd(ey, fx));
        // Not above zero: NaN included, as !(area2 > 0) takes it.
        count += __builtin_popcount(unsigned(_mm256_movemask_pd(_mm256_cmp_pd(area2, zero, _CMP_NGT_UQ))));
    }
    return count;
}

}  // namespace

int64_t StoredTurnedTriangles(const SlimOptimizer::TriangleSoA& T, const std::vector<Vec2>& s, int64_t own,
                              int64_t begin, int64_t end) {
    int64_t count = 0;
    // The island's own triangles, four at a time where they allow.
    const int64_t ownEnd = std::min(end, std::max(begin, own));
    int64_t t = begin;
    if (FourAtATimeRuns() && ownEnd > t) {
        const int64_t n = (ownEnd - t) & ~int64_t(3);
        count += TurnedOf4(T, s, t, n);
        t += n;
    }
    for (; t < ownEnd; ++t) count += TurnedOne(T, t, s);
    // An other quad cut without weight runs clockwise and may stay so.
    for (t = std::max(t, ownEnd); t < end; ++t)
        if (T.restArea[t] > 0.0) count += TurnedOne(T, t, s);
    return count;
}

}  // namespace slim_detail
