// Local/global relaxation of a layout that still has flipped triangles, and
// the bound on a step before a triangle flips.

#include <cmath>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler::detail {

namespace {

// Relaxes a layout that may contain flipped triangles by alternating a per-triangle target with
// one global linear solve. MixedLocalStep picks each target and weight, RelaxMixedOrientationLoop
// solves for the vertices that fit them best, and EvalMixed judges the trial steps. A layout is
// ranked first by its count f of flipped or degenerate triangles and only then by its energy E, so
// an accepted step never raises f.
struct MixedEnergy {
    double E;
    uint32_t f;
};

// Upright triangles pay the symmetric Dirichlet energy, which is 2 per unit area at the identity.
// The others pay for their distance to the nearest rotation plus a fixed 20. A non-finite Jacobian
// or sum yields infinite energy and a count of at least one.
MixedEnergy EvalMixed(const Layout& uv, const Tris& i0, const Tris& i1, const Tris& i2,
                      const ScaledRestData& rest) {
    const TriangleAnalysis a = AnalyzeTriangles(uv, i0, i1, i2);
    const uint32_t f = uint32_t(a.negativeCount + a.degenerateCount);
    double E = 0.0;
    for (size_t t = 0; t < i0.size(); ++t) {
        const Eigen::Matrix2d J = TriJacobian(rest, t, uv[i0[t]], uv[i1[t]], uv[i2[t]]);
        const double d = J.determinant();
        if (!IsFinite(J(0, 0)) || !IsFinite(J(0, 1)) || !IsFinite(J(1, 0)) || !IsFinite(J(1, 1)) ||
            !IsFinite(d))
            return {INFINITY, f + 1};
        if (d > 1e-8) {
            E += 0.5 * rest.restArea[t] * (1.0 + 1.0 / (d * d)) * J.squaredNorm();
        } else {
            // C and S are the rotation part of J. A pure reflection such as diag(1, -1) has none,
            // so the identity stands in and the cost per area is 2 * 4 + 20 = 28.
            double C = 0.5 * (J(0, 0) + J(1, 1)), S = 0.5 * (J(1, 0) - J(0, 1));
            const double l = std::hypot(C, S);
            if (l > 1e-15) {
                C /= l;
                S /= l;
            } else {
                C = 1.0;
                S = 0.0;
            }
            Eigen::Matrix2d R;
            R << C, -S, S, C;
            E += rest.restArea[t] * (2.0 * (J - R).squaredNorm() + 20.0);
        }
    }
    if (!IsFinite(E)) return {INFINITY, std::max<uint32_t>(f, 1)};
    return {E, f};
}

// Target of one triangle: the SLIM reweighting for a counter-clockwise
// triangle, the nearest rotation with a heavier weight otherwise.
void MixedLocalStep(const Eigen::Matrix2d& J, double area, double& w, Eigen::Matrix2d& T) {
    if (!Finite4(J)) {
        w = area > 1e-18 ? 4.0 * area : 4e-18;
        T.setIdentity();
        return;
    }
    const SignedSvd svd = SignedSingularValues(J);
    const Eigen::Matrix2d &U = svd.U, &V = svd.V;
    const double G = svd.conformal, F = svd.anticonformal;
    const double det = J.determinant();
    const double wa = std::max(area, 1e-18);
    // G - F is the smaller signed singular value, so this branch needs both stretches clearly
    // positive.
    if (IsFinite(det) && det > 1e-6 && G - F > 1e-6) {
        const double sig[2] = {G + F, G - F};
        double sk[2], om[2];
        for (int k = 0; k < 2; ++k) {
            sk[k] = std::clamp(sig[k], 1e-4, 1e4);
            const double s = sk[k];
            // This is (s - 1/s^3) / (s - 1) written without the division by zero at s = 1, where
            // it gives 4. At s = 0.5 it gives 15.
            om[k] = std::clamp(1.0 + 1.0 / s + 1.0 / (s * s) + 1.0 / (s * s * s), 4.0, 1e5);
        }
        const double amax = std::max(om[0], om[1]);
        Eigen::Matrix2d D = Eigen::Matrix2d::Zero();
        // The triangle has a single weight, amax, so the direction with the smaller weight gets a
        // target closer to its present stretch, which keeps its pull unchanged. Stretches 2 and
        // 0.5 have weights 4 and 15 and targets 2 - 4/15 = 1.73 and 1.
        for (int k = 0; k < 2; ++k)
            D(k, k) = std::clamp(sk[k] - (om[k] / amax) * (sk[k] - 1.0), 1e-5, 1e4);
        T = U * D * V.transpose();
        w = wa * amax;
    } else {
        T = U * V.transpose();
        w = wa * 8.0;
    }
}

}  // namespace

// Updates uv in place and returns true once at least one step was accepted. Stopping early, by
// cancel or a failed solve, keeps the steps taken so far.
bool RelaxMixedOrientationLoop(uint32_t n, const Tris& i0, const Tris& i1, const Tris& i2,
                               const ScaledRestData& rest, Layout& uv, int iterations) {
    if (n < 3 || i0.empty() || uv.size() != n) return false;
    if (i1.size() != i0.size() || i2.size() != i0.size() || rest.restArea.size() != i0.size())
        return false;
    for (size_t t = 0; t < i0.size(); ++t)
        if (i0[t] >= n || i1[t] >= n || i2[t] >= n) return false;
    iterations = std::max(iterations, 1);
    const size_t T = i0.size();
    const double prox = std::max(rest.meanTargetArea, 1e-16) * 1e-6;
    const double areaEps = std::max(rest.meanTargetArea, 1e-16) * 1e-12;
    const bool forceIterative = n > 12288;
    // The solver state outlives the iterations because the triplets name the same index pairs in
    // each pass and only their values change.
    Ldlt ldlt;
    bool ldltAnalyzed = false;
    SlimGalerkinMG mg;
    bool mgBuilt = false;
    std::vector<double> w(T);
    std::vector<Eigen::Matrix2d> target(T);
    std::vector<Eigen::Triplet<double, int>> trip;
    Vector rhsU(n), rhsV(n), xU, xV, warmU(n), warmV(n);
    Layout dir(n), trial(n);

    MixedEnergy cur = EvalMixed(uv, i0, i1, i2, rest);
    int accepted = 0;
    while (accepted < iterations) {
        if (!vesk_uv::compute::ReportWorkDone(double(accepted) / double(std::max(iterations, 1)))) break;
        const int64_t Tn = int64_t(T);
#pragma omp parallel for schedule(static) if (Tn >= 4096)
        // Each pass writes only its own w[t] and target[t]. The assembly below stays serial
        // because triangles add to shared vertex rows.
        for (int64_t t = 0; t < Tn; ++t) {
            const Eigen::Matrix2d J = TriJacobian(rest, size_t(t), uv[i0[t]], uv[i1[t]], uv[i2[t]]);
            MixedLocalStep(J, rest.restArea[size_t(t)], w[size_t(t)], target[size_t(t)]);
        }
        trip.clear();
        trip.reserve(T * 9 + n);
        rhsU.setZero();
        rhsV.setZero();
        for (size_t t = 0; t < T; ++t) {
            const uint32_t c[3] = {i0[t], i1[t], i2[t]};
            const double gx[3] = {rest.grad0X[t], rest.grad1X[t], rest.grad2X[t]};
            const double gy[3] = {rest.grad0Y[t], rest.grad1Y[t], rest.grad2Y[t]};
            const Eigen::Matrix2d& Tt = target[t];
            for (int a = 0; a < 3; ++a) {
                // With one scalar weight per triangle, u and v share this matrix and differ only
                // in their right-hand sides.
                for (int b = 0; b < 3; ++b)
                    trip.emplace_back(int(c[a]), int(c[b]), w[t] * (gx[a] * gx[b] + gy[a] * gy[b]));
                rhsU[c[a]] += w[t] * (gx[a] * Tt(0, 0) + gy[a] * Tt(0, 1));
                rhsV[c[a]] += w[t] * (gx[a] * Tt(1, 0) + gy[a] * Tt(1, 1));
            }
        }
        // The triangle terms do not change when the whole layout shifts, so alone they leave the
        // matrix singular. This weak pull to the present position fixes that and holds vertices
        // that no triangle uses.
        for (uint32_t p = 0; p < n; ++p) {
            trip.emplace_back(int(p), int(p), prox);
            rhsU[p] += prox * uv[p].x();
            rhsV[p] += prox * uv[p].y();
            warmU[p] = uv[p].x();
            warmV[p] = uv[p].y();
        }
        if (!SolveLinearSPD(trip, int(n), rhsU, rhsV, xU, xV, &warmU, &warmV, forceIterative, &ldlt,
                            &ldltAnalyzed, &mg, &mgBuilt))
            break;
        for (uint32_t p = 0; p < n; ++p) dir[p] = Eigen::Vector2d(xU[p], xV[p]) - uv[p];
        double step = 1.0;
        for (size_t t = 0; t < T; ++t) {
            const auto &p0 = uv[i0[t]], &p1 = uv[i1[t]], &p2 = uv[i2[t]];
            // Only upright triangles limit the step, as flipped ones have to pass through zero
            // area to recover. A flip at 0.6 limits the step to 0.51.
            if (Cross2(p1 - p0, p2 - p0) > areaEps)
                step = std::min(step, 0.85 * MaxStepToFlip(p0, p1, p2, dir[i0[t]], dir[i1[t]],
                                                           dir[i2[t]]));
        }
        // A nearly flat triangle could stall the whole layout, so the step is raised again and the
        // trial test below decides whether it may stand.
        if (step < 1e-4) step = 0.25;
        bool ok = false;
        // Eight halvings at most: a first step of 1 ends at 1/128.
        for (int trialNo = 0; trialNo < 8; ++trialNo) {
            for (uint32_t p = 0; p < n; ++p) trial[p] = uv[p] + step * dir[p];
            const MixedEnergy e = EvalMixed(trial, i0, i1, i2, rest);
            if (IsFinite(e.E) && (e.f < cur.f || (e.f == cur.f && e.E <= cur.E))) {
                uv.swap(trial);
                cur = e;
                ok = true;
                break;
            }
            step *= 0.5;
        }
        if (!ok) break;
        ++accepted;
    }
    return accepted > 0;
}

}  // namespace BijectiveUntangler::detail
