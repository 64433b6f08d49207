/*
 * Accumulates plane quadrics and picks the point an edge should collapse to. Plane fills one
 * weighted term, += sums terms coefficient by coefficient, and SolveOptimalTarget minimises the
 * finished sum, so all planes must be added before it is asked. Only the upper triangle of A is
 * stored, which is why Evaluate doubles the mixed products. Sums stay in double; points come in
 * and go out as floats.
 */
#include "core/seams/geometry/sym_quadric.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vadura_didaru {

SymQuadric SymQuadric::Plane(const Vec3f& n, double d, double w) {
    const double x = n.x, y = n.y, z = n.z;
    SymQuadric q;
    q.a00 = w * x * x;
    q.a01 = w * x * y;
    q.a02 = w * x * z;
    q.b0 = w * x * d;
    q.a11 = w * y * y;
    q.a12 = w * y * z;
    q.b1 = w * y * d;
    q.a22 = w * z * z;
    q.b2 = w * z * d;
    q.c = w * d * d;
    return q;
}

SymQuadric& SymQuadric::operator+=(const SymQuadric& q) {
    a00 += q.a00;
    a01 += q.a01;
    a02 += q.a02;
    b0 += q.b0;
    a11 += q.a11;
    a12 += q.a12;
    b1 += q.b1;
    a22 += q.a22;
    b2 += q.b2;
    c += q.c;
    return *this;
}

double SymQuadric::Evaluate(const Vec3f& p) const {
    const double x = p.x, y = p.y, z = p.z;
    return a00 * x * x + 2 * a01 * x * y + 2 * a02 * x * z + a11 * y * y + 2 * a12 * y * z + a22 * z * z +
           2 * (b0 * x + b1 * y + b2 * z) + c;
}

double SymQuadric::SolveOptimalTarget(const Vec3f& a, const Vec3f& b, Vec3f& out) const {
    const Vec3f m = (a + b) * 0.5f;
    // Minimises Q(x) + r |x - m|^2: the small pull to the midpoint keeps flat
    // and straight neighbourhoods well posed.
    const double r = 1e-8 * std::max(a00 + a11 + a22, 1.0);
    // r grows with the trace but is at least 1e-8. One plane z = 0 of weight 1 gives det near
    // 1e-16, which passes the test below, and the solution is the midpoint dropped onto the plane.
    const double m00 = a00 + r, m11 = a11 + r, m22 = a22 + r;
    // Setting the gradient to zero gives (A + rI) x = r m - b, solved below by Cramer's rule.
    const double rhs[3] = {r * m.x - b0, r * m.y - b1, r * m.z - b2};
    const double det = m00 * (m11 * m22 - a12 * a12) - a01 * (a01 * m22 - a12 * a02) + a02 * (a01 * a12 - m11 * a02);
    if (std::fabs(det) > 1e-18) {
        const double dx = rhs[0] * (m11 * m22 - a12 * a12) - a01 * (rhs[1] * m22 - a12 * rhs[2]) +
                          a02 * (rhs[1] * a12 - m11 * rhs[2]);
        const double dy = m00 * (rhs[1] * m22 - a12 * rhs[2]) - rhs[0] * (a01 * m22 - a12 * a02) +
                          a02 * (a01 * rhs[2] - rhs[1] * a02);
        const double dz = m00 * (m11 * rhs[2] - rhs[1] * a12) - a01 * (a01 * rhs[2] - rhs[1] * a02) +
                          rhs[0] * (a01 * a12 - m11 * a02);
        const double xs[3] = {dx / det, dy / det, dz / det};
        bool finite = true;
        // Checked before the narrowing, because converting a double outside float range is
        // undefined.
        for (double v : xs) finite = finite && std::isfinite(v) && std::fabs(v) <= double(FLT_MAX);
        if (finite) {
            const Vec3f x{float(xs[0]), float(xs[1]), float(xs[2])};
            const Vec3f s = b - a;
            const float s2 = s.x * s.x + s.y * s.y + s.z * s.z;
            Vec3f q = a;
            // An edge of almost no length keeps q = a, avoiding a division by zero.
            if (s2 > 1e-20f) {
                const Vec3f xa = x - a;
                const float t = std::clamp((xa.x * s.x + xa.y * s.y + xa.z * s.z) / s2, 0.0f, 1.0f);
                q = a + s * t;
            }
            const Vec3f dq = x - q;
            const float D2 = dq.x * dq.x + dq.y * dq.y + dq.z * dq.z;
            // The minimiser may lie at most 0.75 edge lengths from the segment, so an edge of
            // length 2 allows 1.5.
            const float lim = std::max(1e-5f, 0.75f * std::sqrt(s2));
            if (D2 <= lim * lim) {
                out = x;
                return std::max(0.0, Evaluate(x));
            }
        }
    }
    // Rounding can make a tiny error negative; clamping at 0 keeps the three comparisons fair.
    double best = std::max(0.0, Evaluate(a));
    out = a;
    const double qb = std::max(0.0, Evaluate(b));
    if (qb < best) {
        best = qb;
        out = b;
    }
    const double qm = std::max(0.0, Evaluate(m));
    if (qm < best) {
        best = qm;
        out = m;
    }
    return best;
}

}  // namespace vadura_didaru
