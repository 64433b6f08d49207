#pragma once
// What the solver's four-triangles-at-a-time loops (the energy's sum, the
// flip-free step's bound, the stored layout's flip count) share: whether the
// processor runs them, the reading of four corners' coordinates and the two
// sides of four triangles from their first corner.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace slim_detail {

inline bool FourAtATimeRuns() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// The u and v of four corners, lane by lane: each corner's (u, v) pair read
// whole and the four pairs turned into a row of u and a row of v. The
// processor's gathers (a row of u, then one of v, from the four indices)
// took a third of the energy's sum (a grid of 216k triangles on one thread:
// 1.46-1.49 ms a sum with them, 1.02 ms so).
__attribute__((target("avx2"))) inline void CornerPairsOf4(const double* X, const uint32_t* corner, __m256d& u,
                                                           __m256d& v) {
    const __m128d a = _mm_loadu_pd(X + 2 * size_t(corner[0])), b = _mm_loadu_pd(X + 2 * size_t(corner[1]));
    const __m128d c = _mm_loadu_pd(X + 2 * size_t(corner[2])), d = _mm_loadu_pd(X + 2 * size_t(corner[3]));
    // (a, c) and (b, d) side by side: lanes a.u b.u c.u d.u once unpacked.
    const __m256d ac = _mm256_insertf128_pd(_mm256_castpd128_pd256(a), c, 1);
    const __m256d bd = _mm256_insertf128_pd(_mm256_castpd128_pd256(b), d, 1);
    u = _mm256_unpacklo_pd(ac, bd);
    v = _mm256_unpackhi_pd(ac, bd);
}

// The sides (b - a) and (c - a) of four triangles whose corners a, b, c are
// read from `a`, `b`, `c`: the only use each loop makes of the corners.
__attribute__((target("avx2"))) inline void SidesOf4(const double* X, const uint32_t* a, const uint32_t* b,
                                                     const uint32_t* c, __m256d& ex, __m256d& ey, __m256d& fx,
                                                     __m256d& fy) {
    __m256d ax, ay, bx, by, cx, cy;
    CornerPairsOf4(X, a, ax, ay);
    CornerPairsOf4(X, b, bx, by);
    CornerPairsOf4(X, c, cx, cy);
    ex = _mm256_sub_pd(bx, ax);
    ey = _mm256_sub_pd(by, ay);
    fx = _mm256_sub_pd(cx, ax);
    fy = _mm256_sub_pd(cy, ay);
}

}  // namespace slim_detail
