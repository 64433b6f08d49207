#include <algorithm>
#include <cmath>

#include "core/solvers/slim/slim_optimizer.h"

// Closed-form SVD of a 2 x 2 matrix through its conformal (scaled rotation)
// and anti-conformal (scaled reflection) parts: J = U diag(s1, s2) V^T with
// s2 negative exactly when J reverses orientation, which is what the flip
// tests and SLIM weights need.
namespace {

template <typename T>
void Svd2x2(const T J[2][2], T& s1Out, T& s2Out, T R[2][2], T U[2][2], T V[2][2]) {
    auto setRot = [](T M[2][2], double c, double s) {
        M[0][0] = T(c);
        M[0][1] = T(-s);
        M[1][0] = T(s);
        M[1][1] = T(c);
    };
    const double j00 = J[0][0], j01 = J[0][1], j10 = J[1][0], j11 = J[1][1];
    if (!std::isfinite(j00) || !std::isfinite(j01) || !std::isfinite(j10) || !std::isfinite(j11)) {
        s1Out = s2Out = T(1);
        setRot(R, 1.0, 0.0);
        setRot(U, 1.0, 0.0);
        setRot(V, 1.0, 0.0);
        return;
    }
    const double f = 0.5 * (j00 + j11), e = 0.5 * (j10 - j01);
    const double a = 0.5 * (j00 - j11), b = 0.5 * (j01 + j10);
    const double D = std::hypot(f, e), G = std::hypot(a, b);
    double cc = 1.0, sc = 0.0;
    if (D > 1e-14) {
        cc = f / D;
        sc = e / D;
    }
    double ca = cc, sa = sc;
    if (G > 1e-14) {
        ca = a / G;
        sa = b / G;
    }
    const double cphi = std::clamp(cc * ca + sc * sa, -1.0, 1.0);
    const double sphi = sa * cc - sc * ca;
    double h, s;
    if (cphi >= 0.0) {
        h = std::sqrt((cphi + 1.0) / 2.0);
        s = h > 1e-15 ? (sphi / 2.0) / h : 0.0;
    } else {
        s = std::copysign(std::sqrt((1.0 - cphi) / 2.0), sphi);
        h = std::abs(s) > 1e-15 ? (sphi / 2.0) / s : 0.0;
    }
    s1Out = T(D + G);
    s2Out = T(D - G);
    setRot(R, cc, sc);
    setRot(V, h, s);
    setRot(U, h * cc - sc * s, h * sc + cc * s);
}

}  // namespace

void SlimOptimizer::ComputeSVD2x2(const double J[2][2], double& s1, double& s2, double R[2][2],
                                  double U[2][2], double V[2][2]) {
    Svd2x2<double>(J, s1, s2, R, U, V);
}

void SlimOptimizer::ComputeSVD2x2(const float J[2][2], float& s1, float& s2, float R[2][2], float U[2][2],
                                  float V[2][2]) {
    Svd2x2<float>(J, s1, s2, R, U, V);
}
