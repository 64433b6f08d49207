#pragma once
// Closed-form 2 x 2 singular value decomposition through the conformal
// (scaled rotation) and anti-conformal (scaled reflection) parts of a matrix:
//   J = c [cosC -sinC; sinC cosC] + a [cosA sinA; sinA -cosA],
// with c, a >= 0. Then J = U diag(c + a, c - a) V^T with rotations U and V,
// the second singular value negative exactly when J reverses orientation.
// Every solver family that needs singular values, SLIM weights or a polar
// split of a triangle's Jacobian takes them from here, so that near-degenerate
// Jacobians are treated alike everywhere.

#include <algorithm>
#include <cmath>

namespace vesk_uv {

// Below this magnitude a part has no direction of its own: the conformal
// part takes the identity direction, the anti-conformal part the conformal
// one (so that U and V stay well defined for a pure scaled rotation).
inline constexpr double kConformalPartEpsilon = 1e-14;

struct ConformalParts2x2 {
    double conformal = 0.0, anticonformal = 0.0;
    double cosC = 1.0, sinC = 0.0;
    double cosA = 1.0, sinA = 0.0;
};

inline ConformalParts2x2 SplitConformal2x2(double j00, double j01, double j10, double j11) {
    ConformalParts2x2 p;
    const double f = 0.5 * (j00 + j11), e = 0.5 * (j10 - j01);
    const double a = 0.5 * (j00 - j11), b = 0.5 * (j01 + j10);
    p.conformal = std::hypot(f, e);
    p.anticonformal = std::hypot(a, b);
    if (p.conformal > kConformalPartEpsilon) {
        p.cosC = f / p.conformal;
        p.sinC = e / p.conformal;
    }
    p.cosA = p.cosC;
    p.sinA = p.sinC;
    if (p.anticonformal > kConformalPartEpsilon) {
        p.cosA = a / p.anticonformal;
        p.sinA = b / p.anticonformal;
    }
    return p;
}

// J = Rot(cosU, sinU) diag(s1, s2) Rot(cosV, sinV)^T with s1 = c + a >= 0
// and s2 = c - a (negative for an orientation-reversing J).
struct SignedSvd2x2 {
    double s1 = 1.0, s2 = 1.0;
    double cosU = 1.0, sinU = 0.0;
    double cosV = 1.0, sinV = 0.0;
};

inline SignedSvd2x2 SignedSvdFromParts(const ConformalParts2x2& p) {
    // V is the rotation by half the angle between the two parts' directions;
    // each branch keeps the half-angle cosine and sine accurate.
    const double cphi = std::clamp(p.cosC * p.cosA + p.sinC * p.sinA, -1.0, 1.0);
    const double sphi = p.sinA * p.cosC - p.sinC * p.cosA;
    double h, s;
    if (cphi >= 0.0) {
        h = std::sqrt((cphi + 1.0) / 2.0);
        s = h > 1e-15 ? (sphi / 2.0) / h : 0.0;
    } else {
        s = std::copysign(std::sqrt((1.0 - cphi) / 2.0), sphi);
        h = std::abs(s) > 1e-15 ? (sphi / 2.0) / s : 0.0;
    }
    SignedSvd2x2 r;
    r.s1 = p.conformal + p.anticonformal;
    r.s2 = p.conformal - p.anticonformal;
    r.cosV = h;
    r.sinV = s;
    r.cosU = h * p.cosC - p.sinC * s;
    r.sinU = h * p.sinC + p.cosC * s;
    return r;
}

}  // namespace vesk_uv
