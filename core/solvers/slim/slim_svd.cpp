#include <algorithm>
#include <cmath>

#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/svd_2x2.h"

// The solver's 2 x 2 SVD (J = U diag(s1, s2) V^T, s2 negative exactly when J
// reverses orientation) with R the rotation of J's conformal part; a
// non-finite J gives the identity.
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
    const vesk_uv::ConformalParts2x2 p = vesk_uv::SplitConformal2x2(j00, j01, j10, j11);
    const vesk_uv::SignedSvd2x2 d = vesk_uv::SignedSvdFromParts(p);
    s1Out = T(d.s1);
    s2Out = T(d.s2);
    setRot(R, p.cosC, p.sinC);
    setRot(V, d.cosV, d.sinV);
    setRot(U, d.cosU, d.sinU);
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
