#pragma once
// Quadric error metric of edge-collapse decimation: Q(x) = x^T A x +
// 2 b^T x + c with A symmetric, stored as ten doubles. Evaluated in double
// precision from float coordinates.

#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

struct SymQuadric {
    double a00 = 0, a01 = 0, a02 = 0, b0 = 0, a11 = 0, a12 = 0, b1 = 0, a22 = 0, b2 = 0, c = 0;

    // w (n . x + d)^2 for a plane with unit normal n.
    static SymQuadric Plane(const Vec3f& n, double d, double w);
    SymQuadric& operator+=(const SymQuadric& q);
    double Evaluate(const Vec3f& x) const;
    // The collapse target of the edge (a, b) and its error: the regularised
    // minimiser when it lies near the segment, else the best of a, b and the
    // midpoint (ties keep a, then b). Always writes `out`.
    double SolveOptimalTarget(const Vec3f& a, const Vec3f& b, Vec3f& out) const;
};

}  // namespace vadura_didaru
