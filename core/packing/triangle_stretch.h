#pragma once
// A triangle's stretch as the individual enlargement weighs it.
//
// With J the map from the triangle's surface to its UV, the symmetric
// Dirichlet energy is |J|^2 + |J^-1|^2, and |J^-1|^2 = |J|^2 / det(J)^2. Both
// parts follow a uniform scale g of the UV: |J|^2 and det(J) grow by g^2. So
// two numbers a triangle tell its energy at any scale of its island.

#include <cmath>

namespace vesk_uv::packing {

struct TriangleStretch {
    // |J|^2 and det J (UV area per surface area), in the frame they were
    // taken in.
    float frobenius = 0.0f;
    float areaRatio = 0.0f;
};

// The energy of the triangle with its UV scaled so that its area ratio is
// multiplied by q (q = g^2).
inline double StretchEnergyAt(const TriangleStretch& s, double q) {
    const double a = double(s.frobenius) * q, r = double(s.areaRatio) * q;
    return a + a / (r * r);
}

// The stretch of the triangle with surface corners p0, p1, p2 (3D) and UV
// corners u0, u1, u2; false when either side has no area or a figure is not
// a number.
inline bool MeasureTriangleStretch(const float* p0, const float* p1, const float* p2, const float* u0,
                                   const float* u1, const float* u2, TriangleStretch& out) {
    const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
    const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
    const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                 cz = e1[0] * e2[1] - e1[1] * e2[0];
    const double twice3 = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    const double du1 = double(u1[0]) - u0[0], dv1 = double(u1[1]) - u0[1];
    const double du2 = double(u2[0]) - u0[0], dv2 = double(u2[1]) - u0[1];
    const double twice2 = std::fabs(du1 * dv2 - dv1 * du2);
    if (!(twice3 > 0.0) || !(l1 > 0.0) || !(twice2 > 0.0) || !std::isfinite(twice3) || !std::isfinite(twice2))
        return false;
    // The surface frame: e1 along x, e2 at (x2, y2).
    const double x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1, y2 = twice3 / l1;
    const double i00 = 1.0 / l1, i01 = -x2 / (l1 * y2), i11 = 1.0 / y2;
    const double p = du1 * i00, q = du1 * i01 + du2 * i11, r = dv1 * i00, w = dv1 * i01 + dv2 * i11;
    const double a = p * p + q * q + r * r + w * w, ratio = twice2 / twice3;
    if (!std::isfinite(a) || !std::isfinite(ratio) || !(float(a) > 0.0f) || !(float(ratio) > 0.0f) ||
        !std::isfinite(float(a)) || !std::isfinite(float(ratio)))
        return false;
    out.frobenius = float(a);
    out.areaRatio = float(ratio);
    return true;
}

}  // namespace vesk_uv::packing
