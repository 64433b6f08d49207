// The per-island energy's block sum, four triangles at a time where the
// processor allows: the line search evaluates the energy over the whole
// island at every trial, and its two roots and four quotients a triangle
// kept the one-at-a-time loop waiting on the divider (an island of 212k
// triangles: 2.5 ms a trial on one thread, 1.8 ms four at a time).

#include "core/solvers/slim/slim_energy_block.h"

#include "core/solvers/slim/slim_corner_pairs4.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace slim_detail {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLeastSingular = 1e-8, kMostSingular = 1e8;

// The energy's hypotenuse as the larger part times sqrt(1 + (smaller /
// larger)^2), 0 when both are 0: safe from overflow as the library's is,
// but inline; the library call took about 3 % of a million-triangle
// relax (every trial of every line search takes two a triangle). A part
// that is not finite goes to the library, which says what it makes of it.
inline double Hypotenuse(double x, double y) {
    const double a = std::abs(x), b = std::abs(y);
    const double hi = std::max(a, b), lo = std::min(a, b);
    if (!(hi > 0.0) || !(hi <= std::numeric_limits<double>::max())) return hi == 0.0 ? 0.0 : std::hypot(x, y);
    const double r = lo / hi;
    return hi * std::sqrt(1.0 + r * r);
}

// A triangle's term from its Jacobian, weighed by w.
inline double Term(double w, double j00, double j01, double j10, double j11) {
    const double P = Hypotenuse(0.5 * (j00 + j11), 0.5 * (j10 - j01));
    const double Q = Hypotenuse(0.5 * (j00 - j11), 0.5 * (j01 + j10));
    const double s1 = std::clamp(P + Q, kLeastSingular, kMostSingular);
    const double s2 = std::clamp(std::abs(P - Q), kLeastSingular, kMostSingular);
    return w * (s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2));
}

inline void Jacobian(const SlimOptimizer::TriangleSoA& T, int64_t t, const std::vector<Eigen::Vector2d>& x,
                     double& j00, double& j01, double& j10, double& j11) {
    const Eigen::Vector2d& p0 = x[T.vert0[t]];
    const Eigen::Vector2d e1 = x[T.vert1[t]] - p0, e2 = x[T.vert2[t]] - p0;
    const double a = T.restInv00[t], b = T.restInv01[t], c = T.restInv10[t], d = T.restInv11[t];
    j00 = e1.x() * a + e2.x() * c;
    j01 = e1.x() * b + e2.x() * d;
    j10 = e1.y() * a + e2.y() * c;
    j11 = e1.y() * b + e2.y() * d;
}

inline bool Counts(double w, double floorA) { return std::isfinite(w) && !(w < floorA); }

// What one triangle adds, as the one-at-a-time loop adds it.
inline void AddOne(double term, double det, double flipThreshold, double& e, double& f) {
    e += std::isfinite(term) ? term : kInfinity;
    if (std::isnan(det) || det <= flipThreshold) f += 1.0;
}

void OneByOne(const SlimOptimizer::TriangleSoA& T, const std::vector<Eigen::Vector2d>& x, int64_t begin,
              int64_t end, double floorA, double flipThreshold, double& e, double& f) {
    for (int64_t t = begin; t < end; ++t) {
        const double w = T.restArea[t];
        if (!Counts(w, floorA)) continue;
        double j00, j01, j10, j11;
        Jacobian(T, t, x, j00, j01, j10, j11);
        AddOne(Term(w, j00, j01, j10, j11), j00 * j11 - j01 * j10, flipThreshold, e, f);
    }
}

// std::max(a, b) and std::min(a, b) lane by lane, NaN included: the first
// unless the comparison picks the second.
__attribute__((target("avx2"))) inline __m256d MaxAsStd(__m256d a, __m256d b) {
    return _mm256_blendv_pd(a, b, _mm256_cmp_pd(a, b, _CMP_LT_OQ));
}
__attribute__((target("avx2"))) inline __m256d MinAsStd(__m256d a, __m256d b) {
    return _mm256_blendv_pd(a, b, _mm256_cmp_pd(b, a, _CMP_LT_OQ));
}
// std::clamp(v, lo, hi) lane by lane: std::min(std::max(v, lo), hi).
__attribute__((target("avx2"))) inline __m256d ClampAsStd(__m256d v, __m256d lo, __m256d hi) {
    return MinAsStd(MaxAsStd(v, lo), hi);
}
// Hypotenuse's quotient path on four lanes; `odd` gets the lanes whose
// larger part is not in (0, max], which the one-at-a-time path takes.
__attribute__((target("avx2"))) inline __m256d HypotenuseOf4(__m256d x, __m256d y, __m256d& odd) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d a = _mm256_and_pd(x, magnitude), b = _mm256_and_pd(y, magnitude);
    const __m256d hi = MaxAsStd(a, b), lo = MinAsStd(a, b);
    const __m256d usual = _mm256_and_pd(_mm256_cmp_pd(hi, _mm256_setzero_pd(), _CMP_GT_OQ),
                                        _mm256_cmp_pd(hi, _mm256_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ));
    odd = _mm256_or_pd(odd, _mm256_andnot_pd(usual, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))));
    const __m256d r = _mm256_div_pd(lo, hi);
    return _mm256_mul_pd(hi, _mm256_sqrt_pd(_mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(r, r))));
}

// Adds what triangles [begin, begin + n) add, n a multiple of four, in index
// order: to the energy e its term (infinite where not finite) or +0 where it
// counts nothing, to the folded count f 1 or 0. Adding +0 leaves the sum's
// bits as skipping does (the sum starts at +0 and no term is -0 once added).
// Each four are added as soon as they are worked out: the additions wait on
// one another, and beside the next four's roots and quotients they cost
// next to nothing, where added after a run of 256 they kept the processor
// waiting on each (a grid of 216k triangles on one thread: 2.0-2.2 ms a
// sum, 1.5-1.6 ms added beside).
__attribute__((target("avx2"))) void TermsOf4(const SlimOptimizer::TriangleSoA& T,
                                                const std::vector<Eigen::Vector2d>& x, int64_t begin, int64_t n,
                                                double floorA, double flipThreshold, double& e, double& f) {
    const double* X = x.data()->data();
    const __m256d zero = _mm256_setzero_pd(), infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    const __m256d floor = _mm256_set1_pd(floorA), threshold = _mm256_set1_pd(flipThreshold);
    const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    const __m256d least = _mm256_set1_pd(kLeastSingular), most = _mm256_set1_pd(kMostSingular);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    for (int64_t k = 0; k < n; k += 4) {
        const int64_t t = begin + k;
        __m256d e1x, e1y, e2x, e2y;
        SidesOf4(X, &T.vert0[t], &T.vert1[t], &T.vert2[t], e1x, e1y, e2x, e2y);
        const __m256d a = _mm256_loadu_pd(&T.restInv00[t]), b = _mm256_loadu_pd(&T.restInv01[t]);
        const __m256d c = _mm256_loadu_pd(&T.restInv10[t]), d = _mm256_loadu_pd(&T.restInv11[t]);
        const __m256d j00 = _mm256_add_pd(_mm256_mul_pd(e1x, a), _mm256_mul_pd(e2x, c));
        const __m256d j01 = _mm256_add_pd(_mm256_mul_pd(e1x, b), _mm256_mul_pd(e2x, d));
        const __m256d j10 = _mm256_add_pd(_mm256_mul_pd(e1y, a), _mm256_mul_pd(e2y, c));
        const __m256d j11 = _mm256_add_pd(_mm256_mul_pd(e1y, b), _mm256_mul_pd(e2y, d));
        __m256d odd = _mm256_setzero_pd();
        const __m256d P = HypotenuseOf4(_mm256_mul_pd(half, _mm256_add_pd(j00, j11)),
                                        _mm256_mul_pd(half, _mm256_sub_pd(j10, j01)), odd);
        const __m256d Q = HypotenuseOf4(_mm256_mul_pd(half, _mm256_sub_pd(j00, j11)),
                                        _mm256_mul_pd(half, _mm256_add_pd(j01, j10)), odd);
        const __m256d s1 = ClampAsStd(_mm256_add_pd(P, Q), least, most);
        const __m256d s2 = ClampAsStd(_mm256_and_pd(_mm256_sub_pd(P, Q), magnitude), least, most);
        const __m256d s11 = _mm256_mul_pd(s1, s1), s22 = _mm256_mul_pd(s2, s2);
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(s11, s22), _mm256_div_pd(one, s11)),
                                          _mm256_div_pd(one, s22));
        const __m256d w = _mm256_loadu_pd(&T.restArea[t]);
        // Counts: finite (w - w is 0) and not below the floor.
        const __m256d counts = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(w, w), zero, _CMP_EQ_OQ),
                                             _mm256_cmp_pd(w, floor, _CMP_NLT_UQ));
        const __m256d term = _mm256_mul_pd(w, sum);
        const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(term, term), zero, _CMP_EQ_OQ);
        alignas(32) double added[4], folded[4];
        _mm256_store_pd(added, _mm256_and_pd(counts, _mm256_blendv_pd(infinity, term, finite)));
        const __m256d det = _mm256_sub_pd(_mm256_mul_pd(j00, j11), _mm256_mul_pd(j01, j10));
        const __m256d flips =
            _mm256_or_pd(_mm256_cmp_pd(det, det, _CMP_UNORD_Q), _mm256_cmp_pd(det, threshold, _CMP_LE_OQ));
        _mm256_store_pd(folded, _mm256_and_pd(_mm256_and_pd(counts, flips), one));
        if (const int lanes = _mm256_movemask_pd(odd); lanes != 0) {
            alignas(32) double q00[4], q01[4], q10[4], q11[4];
            _mm256_store_pd(q00, j00);
            _mm256_store_pd(q01, j01);
            _mm256_store_pd(q10, j10);
            _mm256_store_pd(q11, j11);
            for (int l = 0; l < 4; ++l) {
                if (!(lanes & (1 << l))) continue;
                const double wl = T.restArea[t + l];
                const double tl = Term(wl, q00[l], q01[l], q10[l], q11[l]);
                added[l] = Counts(wl, floorA) ? (std::isfinite(tl) ? tl : kInfinity) : 0.0;
            }
        }
        for (int l = 0; l < 4; ++l) {
            e += added[l];
            f += folded[l];
        }
    }
}

void Wide(const SlimOptimizer::TriangleSoA& T, const std::vector<Eigen::Vector2d>& x, int64_t begin, int64_t end,
          double floorA, double flipThreshold, double& e, double& f) {
    const int64_t n = (end - begin) & ~int64_t(3);
    TermsOf4(T, x, begin, n, floorA, flipThreshold, e, f);
    OneByOne(T, x, begin + n, end, floorA, flipThreshold, e, f);
}


}  // namespace

bool EnergyBlockIsWide() { return FourAtATimeRuns(); }

void AddEnergyBlock(const SlimOptimizer::TriangleSoA& T, const std::vector<Eigen::Vector2d>& x, int64_t begin,
                    int64_t end, double floorA, double flipThreshold, double& e, double& f) {
    if (EnergyBlockIsWide())
        Wide(T, x, begin, end, floorA, flipThreshold, e, f);
    else
        OneByOne(T, x, begin, end, floorA, flipThreshold, e, f);
}

void AddEnergyBlockOneByOne(const SlimOptimizer::TriangleSoA& T, const std::vector<Eigen::Vector2d>& x,
                            int64_t begin, int64_t end, double floorA, double flipThreshold, double& e, double& f) {
    OneByOne(T, x, begin, end, floorA, flipThreshold, e, f);
}

}  // namespace slim_detail
