#pragma once
// One triangle's term of the relax's energy: its weight times the sum of
// its Jacobian's singular values squared and their inverses squared. The
// singular values come from the lengths of the Jacobian's two parts, the
// conformal and the anticonformal; a length is the larger side times
// sqrt(1 + (smaller / larger)^2), safe from overflow as the library's
// hypotenuse is but inline (the library call took about 3 % of a
// million-triangle relax: every trial of every line search takes two a
// triangle).
//
// Each term is a chain of a division, a root and a division again, which
// one triangle at a time leaves the processor waiting on. Two triangles are
// taken side by side in a pair of lanes: each lane's operations are the
// scalar ones, so each term has the bits it has alone. A pair with a part
// not finite, or a length of zero, goes the scalar way.

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>

namespace slim_detail {

// 0 when both sides are 0; a side that is not finite goes to the library,
// which says what it makes of it.
inline double Hypotenuse(double x, double y) {
    const double a = std::abs(x), b = std::abs(y);
    const double hi = std::max(a, b), lo = std::min(a, b);
    if (!(hi > 0.0) || !(hi <= std::numeric_limits<double>::max())) return hi == 0.0 ? 0.0 : std::hypot(x, y);
    const double r = lo / hi;
    return hi * std::sqrt(1.0 + r * r);
}

// w * (s1^2 + s2^2 + 1/s1^2 + 1/s2^2), each singular value held to
// [1e-8, 1e8]; infinite when that is not finite.
inline double TriangleEnergyTerm(double w, double j00, double j01, double j10, double j11) {
    const double P = Hypotenuse(0.5 * (j00 + j11), 0.5 * (j10 - j01));
    const double Q = Hypotenuse(0.5 * (j00 - j11), 0.5 * (j01 + j10));
    const double s1 = std::clamp(P + Q, 1e-8, 1e8), s2 = std::clamp(std::abs(P - Q), 1e-8, 1e8);
    const double term = w * (s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2));
    return std::isfinite(term) ? term : std::numeric_limits<double>::infinity();
}

// The terms of two triangles, lane k the one of (w[k], j00[k], j01[k],
// j10[k], j11[k]).
[[gnu::always_inline]] inline Eigen::Array2d TriangleEnergyTerms(const Eigen::Array2d& w, const Eigen::Array2d& j00,
                                                                 const Eigen::Array2d& j01, const Eigen::Array2d& j10,
                                                                 const Eigen::Array2d& j11) {
    const Eigen::Array2d px = 0.5 * (j00 + j11), py = 0.5 * (j10 - j01);
    const Eigen::Array2d qx = 0.5 * (j00 - j11), qy = 0.5 * (j01 + j10);
    const Eigen::Array2d pa = px.abs(), pb = py.abs(), qa = qx.abs(), qb = qy.abs();
    const Eigen::Array2d pHi = pa.max(pb), qHi = qa.max(qb);
    constexpr double kMax = std::numeric_limits<double>::max();
    Eigen::Array2d P, Q;
    if ((pa <= kMax).all() && (pb <= kMax).all() && (qa <= kMax).all() && (qb <= kMax).all() && (pHi > 0.0).all() &&
        (qHi > 0.0).all()) {
        const Eigen::Array2d pr = pa.min(pb) / pHi, qr = qa.min(qb) / qHi;
        P = pHi * (1.0 + pr * pr).sqrt();
        Q = qHi * (1.0 + qr * qr).sqrt();
    } else {
        for (int k = 0; k < 2; ++k) {
            P(k) = Hypotenuse(px(k), py(k));
            Q(k) = Hypotenuse(qx(k), qy(k));
        }
    }
    Eigen::Array2d s1, s2;
    for (int k = 0; k < 2; ++k) {
        s1(k) = std::clamp(P(k) + Q(k), 1e-8, 1e8);
        s2(k) = std::clamp(std::abs(P(k) - Q(k)), 1e-8, 1e8);
    }
    const Eigen::Array2d s1s = s1 * s1, s2s = s2 * s2;
    Eigen::Array2d term = w * (s1s + s2s + 1.0 / s1s + 1.0 / s2s);
    for (int k = 0; k < 2; ++k)
        if (!std::isfinite(term(k))) term(k) = std::numeric_limits<double>::infinity();
    return term;
}

}  // namespace slim_detail
