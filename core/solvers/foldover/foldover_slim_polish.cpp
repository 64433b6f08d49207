// SLIM polish of a patch: lowers the symmetric Dirichlet energy once the
// patch is (nearly) free of flips, without turning a positive triangle over.
// The whole-patch variant solves one sparse system per iteration; the cluster
// variant moves one vertex at a time.

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>

#include "core/solvers/foldover/foldover_patch_solvers.h"

namespace vesk_uv::foldover {

namespace {

using SpMat = Eigen::SparseMatrix<double>;

// Filter shared by the assembly, the step bound and the ring sums, so that a triangle left out of
// one is left out of the others.
bool Usable(const PatchTri& t) { return !t.degenerate && t.weight > 0.0; }

// SLIM proxy target T and weight c for Jacobian J (det J > 1e-12).
void LocalTarget(const double J[4], double weight, double T[4], double* c) {
    // Splits J into a rotation-scaling part (ax, ay) and a reflecting part (bx, by). The sum and
    // the difference of their lengths are the singular values, clamped so the reciprocals below
    // stay finite.
    const double ax = 0.5 * (J[0] + J[3]), ay = 0.5 * (J[2] - J[1]);
    const double bx = 0.5 * (J[0] - J[3]), by = 0.5 * (J[1] + J[2]);
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    const double s[2] = {std::clamp(la + lb, 1e-4, 1e4), std::clamp(std::abs(la - lb), 1e-4, 1e4)};
    double w[2], t[2];
    for (int k = 0; k < 2; ++k) {
        const double sk = s[k];
        // For energy s^2 + 1/s^2 this weight times (s - 1) is half the derivative, written without
        // the division by s - 1 that would fail at s = 1. For s = 2 it is 1.875, which equals 2 -
        // 1/8; for s = 1 it is 4.
        w[k] = std::min(1.0 + 1.0 / sk + 1.0 / (sk * sk) + 1.0 / (sk * sk * sk), 1e5);
    }
    const double W = std::max(w[0], w[1]);
    // Both directions share the larger weight W, so the target is shifted to keep W * (s - t) = w
    // * (s - 1), the same pull as before, unless a clamp acts. J = diag(2, 1) gives w = (1.875,
    // 4), W = 4 and t = (1.53125, 1).
    for (int k = 0; k < 2; ++k) t[k] = std::clamp(s[k] - (w[k] / W) * (s[k] - 1.0), 1e-4, 1e4);
    // J = la R(alpha) + lb S(beta): the rotation part and the reflection part
    // of the closed-form SVD; T keeps both angles with the target values.
    const double ca = la > 0.0 ? ax / la : 1.0, sa = la > 0.0 ? ay / la : 0.0;
    // With lb = 0 the reflection angle is undefined, but both singular values are then equal and B
    // is 0, so the default direction has no effect.
    const double cb = lb > 0.0 ? bx / lb : 1.0, sb = lb > 0.0 ? by / lb : 0.0;
    const double A = 0.5 * (t[0] + t[1]), B = 0.5 * (t[0] - t[1]);
    T[0] = A * ca + B * cb;
    T[1] = -A * sa + B * sb;
    T[2] = A * sa + B * sb;
    T[3] = A * ca - B * cb;
    *c = weight * W;
}

// Target for a folded or flat triangle: the rotation of J's conformal part.
void FoldedTarget(const double J[4], double weight, double T[4], double* c) {
    // For J = diag(2, -1) this gives (1, 0), so the target is the identity. The target is a pure
    // rotation with determinant 1, which pulls the triangle open at its rest size.
    const double cx = J[0] + J[3], cy = J[2] - J[1];
    const double len = std::hypot(cx, cy);
    bool finite = true;
    for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(J[k]);
    // A pure reflection such as diag(1, -1) has no rotation part to keep, so the identity stands
    // in for it.
    if (!finite || !(len > 1e-15)) {
        T[0] = 1.0; T[1] = 0.0; T[2] = 0.0; T[3] = 1.0;
    } else {
        T[0] = cx / len; T[1] = -cy / len; T[2] = cy / len; T[3] = cx / len;
    }
    *c = 4.0 * weight;
}

// First positive root of the orientation along the step (1 when none).
double InjectiveBound(double C, double B, double A, double fnorm) {
    // The signed area along the step is C + B*t + A*t^2, and callers pass C > 0, so the first
    // positive root is where the triangle goes flat.
    double root = -1.0;
    // When the quadratic term is negligible the linear root is used; dividing by a tiny A would
    // lose the digits.
    if (B * B * 1e-14 >= C * std::abs(A) || std::abs(A) <= 1e-14 * fnorm) {
        if (B < 0.0) root = -C / B;
    } else {
        const double disc = B * B - 4.0 * A * C;
        if (std::isfinite(disc) && disc >= 0.0) {
            const double sq = std::sqrt(disc);
            if (B > 0.0) {
                if (A < 0.0) root = -(B + sq) / (2.0 * A);
            } else if (B < 0.0) {
                // This form of the smaller root adds two positive numbers and so avoids
                // cancellation. C = 1, B = -3, A = 2 gives disc = 1 and 2 / (1 + 3) = 0.5.
                root = 2.0 * C / (sq - B);
            } else if (A < 0.0) {
                root = std::sqrt(-C / A);
            }
        }
    }
    // Roots beyond 1 are cut to 1, because the step is not taken further than the solved position.
    if (std::isfinite(root) && root > 0.0) return std::min(root, 1.0);
    return 1.0;
}

// Weighted symmetric Dirichlet energy of one ring. The 0 returned with ok = false is no real
// energy, so callers must test ok before comparing.
double RingEnergy(const std::vector<PatchTri>& tris, const std::vector<uint32_t>& ring,
                  const std::vector<Eigen::Vector2d>& uv, bool* ok) {
    double e = 0.0;
    *ok = true;
    for (uint32_t ti : ring) {
        const PatchTri& t = tris[ti];
        if (!Usable(t)) continue;
        double J[4];
        PatchJacobian(t, uv, J);
        const double det = J[0] * J[3] - J[1] * J[2];
        if (!std::isfinite(det) || det <= 1e-12) {
            *ok = false;
            return 0.0;
        }
        // In 2D the squared norm of the inverse is that of J divided by det^2, hence the single
        // factor. An undistorted triangle contributes 4 times its weight.
        e += t.weight * (1.0 + 1.0 / (det * det)) * (J[0] * J[0] + J[1] * J[1] + J[2] * J[2] + J[3] * J[3]);
    }
    if (!std::isfinite(e)) *ok = false;
    return e;
}

}  // namespace

// Minimises the weighted squared distance between the Jacobians and their targets, then
// line-searches towards that solution. `uv` is replaced only by accepted candidates, so any early
// exit leaves the last accepted layout; the result tells whether there was one.
bool RunPatchSLIMPolish(const std::vector<PatchTri>& tris, const std::vector<uint8_t>& fixed,
                        std::vector<Eigen::Vector2d>& uv, int max_iters, Deadline deadline) {
    if (Passed(deadline) || uv.empty()) return false;
    const size_t V = uv.size();
    // Free vertices get consecutive unknowns; -1 marks a fixed one, whose known position goes to
    // the right-hand side.
    std::vector<int> freeIdx(V, -1);
    int n = 0;
    for (size_t v = 0; v < V; ++v)
        if (!fixed[v]) freeIdx[v] = n++;
    if (n == 0) return false;
    PatchMetrics cur = EvalPatchMetrics(tris, uv);
    if (!cur.valid) return false;
    uint32_t F = cur.flips;
    double meanD = cur.mean_distortion;
    uint32_t inv = 0;
    // The energy is defined only without flips. Until F reaches 0, progress is judged by flip
    // count and mean distortion, and E is a placeholder.
    double E = F == 0 ? EvalPatchSymDirichletEnergy(tris, uv, inv) : 0.0;
    bool accepted = false;
    std::vector<Eigen::Triplet<double>> trip;
    std::vector<Eigen::Vector2d> cand(V), dir(V);
    for (int iter = 0; iter < max_iters; ++iter) {
        if (Passed(deadline)) break;
        trip.clear();
        // Room for one diagonal term per unknown and the six upper entries of a triangle's 3x3
        // block.
        trip.reserve(size_t(n) + 6 * tris.size());
        Eigen::VectorXd bx = Eigen::VectorXd::Zero(n), by = Eigen::VectorXd::Zero(n);
        for (const PatchTri& t : tris) {
            if (!Usable(t)) continue;
            double J[4], T[4], c;
            PatchJacobian(t, uv, J);
            const double det = J[0] * J[3] - J[1] * J[2];
            if (!std::isfinite(det) || det <= 1e-12) FoldedTarget(J, t.weight, T, &c);
            else LocalTarget(J, t.weight, T, &c);
            bool finite = std::isfinite(c) && c > 0.0;
            for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(T[k]);
            if (!finite) continue;
            for (int a = 0; a < 3; ++a) {
                const int ia = freeIdx[t.v[a]];
                if (ia < 0) continue;
                for (int b = 0; b < 3; ++b) {
                    // The weight is one scalar per triangle, so u and v share the same matrix and
                    // differ only in their right-hand sides.
                    const double coef = c * (t.gx[a] * t.gx[b] + t.gy[a] * t.gy[b]);
                    const int ib = freeIdx[t.v[b]];
                    if (ib >= 0) {
                        // Only the upper half is stored; setFromTriplets adds up entries that
                        // several triangles contribute to the same place.
                        if (ib >= ia) trip.emplace_back(ia, ib, coef);
                    } else {
                        bx[ia] -= coef * uv[t.v[b]].x();
                        by[ia] -= coef * uv[t.v[b]].y();
                    }
                }
                bx[ia] += c * (T[0] * t.gx[a] + T[1] * t.gy[a]);
                by[ia] += c * (T[2] * t.gx[a] + T[3] * t.gy[a]);
            }
        }
        Eigen::VectorXd x0(n), y0(n);
        for (size_t v = 0; v < V; ++v)
            if (freeIdx[v] >= 0) {
                const int i = freeIdx[v];
                // A tiny pull towards the current position. It keeps the matrix from being
                // singular when nothing pins the patch or a vertex has no usable triangle, and
                // such a vertex then stays where it is.
                trip.emplace_back(i, i, 1e-10);
                bx[i] += 1e-10 * uv[v].x();
                by[i] += 1e-10 * uv[v].y();
                x0[i] = uv[v].x();
                y0[i] = uv[v].y();
            }
        SpMat upper(n, n);
        upper.setFromTriplets(trip.begin(), trip.end());
        Eigen::VectorXd sx, sy;
        if (PatchPolishSolverFor(size_t(n)) == PatchLinearSolver::DirectLDLT) {
            // The factorisation reads the lower triangle, so the stored upper half is mirrored
            // first.
            SpMat full = upper.selfadjointView<Eigen::Upper>();
            Eigen::SimplicialLDLT<SpMat, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
            ldlt.compute(full);
            if (ldlt.info() != Eigen::Success) break;
            sx = ldlt.solve(bx);
            sy = ldlt.solve(by);
        } else {
            Eigen::ConjugateGradient<SpMat, Eigen::Upper, Eigen::DiagonalPreconditioner<double>> cg;
            // An approximate solution is enough here: it merely supplies a direction, which the
            // line search below still has to accept. The current layout is the starting guess.
            cg.setTolerance(1e-5);
            cg.setMaxIterations(120);
            cg.compute(upper);
            sx = cg.solveWithGuess(bx, x0);
            sy = cg.solveWithGuess(by, y0);
        }
        if (!sx.allFinite() || !sy.allFinite()) break;
        double maxD = 0.0;
        for (size_t v = 0; v < V; ++v) {
            const int i = freeIdx[v];
            dir[v] = i >= 0 ? Eigen::Vector2d(sx[i] - uv[v].x(), sy[i] - uv[v].y()) : Eigen::Vector2d(0, 0);
            maxD = std::max({maxD, std::abs(dir[v].x()), std::abs(dir[v].y())});
        }
        if (!std::isfinite(maxD) || maxD <= 1e-12) break;
        double bound = 1.0;
        for (const PatchTri& t : tris) {
            if (!Usable(t)) continue;
            const Eigen::Vector2d &u0 = uv[t.v[0]], &u1 = uv[t.v[1]], &u2 = uv[t.v[2]];
            const double C = Cross2(u0, u1, u2);
            // While flips remain, triangles that are already folded put no limit on the step,
            // since they need to pass through zero area to unfold; the positive ones still do.
            if (F > 0 && !(C > 0.0)) continue;
            const Eigen::Vector2d e1 = u1 - u0, e2 = u2 - u0;
            const Eigen::Vector2d f1 = dir[t.v[1]] - dir[t.v[0]], f2 = dir[t.v[2]] - dir[t.v[0]];
            const double B = (e1.x() * f2.y() - e1.y() * f2.x()) + (f1.x() * e2.y() - f1.y() * e2.x());
            const double A = f1.x() * f2.y() - f1.y() * f2.x();
            const double fn = f1.squaredNorm() + f2.squaredNorm();
            if (!std::isfinite(C) || !std::isfinite(B) || !std::isfinite(A) || !std::isfinite(fn) ||
                (F == 0 && !(C > 0.0))) {
                // A zero bound makes the step test below end the polish with the layout as it
                // stands.
                bound = 0.0;
                break;
            }
            bound = std::min(bound, InjectiveBound(C, B, A, fn));
        }
        // Stops short of the point where the first triangle goes flat: a bound of 0.5 gives a
        // first step of 0.425.
        double step = bound >= 1.0 ? 1.0 : 0.85 * bound;
        if (!std::isfinite(step) || step <= 1e-12) break;
        bool took = false, converged = false;
        for (int trial = 0; trial < 12; ++trial, step *= 0.5) {
            bool finite = true;
            for (size_t v = 0; v < V; ++v) {
                cand[v] = uv[v] + step * dir[v];
                finite = finite && cand[v].allFinite();
            }
            // The continue still runs the loop's halving, so a non-finite candidate is followed by
            // a shorter one.
            if (!finite) continue;
            if (F > 0) {
                const PatchMetrics m = EvalPatchMetrics(tris, cand);
                if (m.valid && (m.flips < F || (m.flips == F && m.mean_distortion < meanD - 1e-6))) {
                    F = m.flips;
                    meanD = m.mean_distortion;
                    // Reaching zero flips switches the following iterations to the energy test,
                    // which needs this starting value.
                    if (F == 0) E = EvalPatchSymDirichletEnergy(tris, cand, inv);
                    took = true;
                    break;
                }
            } else {
                const double E2 = EvalPatchSymDirichletEnergy(tris, cand, inv);
                if (inv == 0 && std::isfinite(E2) && E2 <= E) {
                    // A relative gain below 1e-5 counts as converged: from 8 to 7.99995 it is
                    // 6.25e-6. The candidate is still committed before the loop ends.
                    if ((E - E2) / std::max(1e-12, E) < 1e-5) converged = true;
                    E = E2;
                    took = true;
                    break;
                }
            }
        }
        if (!took) break;
        uv = cand;
        accepted = true;
        if (converged) break;
    }
    return accepted;
}

// Same proxy as the whole-patch polish, minimised for one vertex with its neighbours held, so no
// system has to be solved. Moves take effect at once for later vertices, and the deadline is
// checked between sweeps, not within one.
bool RunClusterLocalSLIMPolish(const std::vector<PatchTri>& tris, const VertTris& vert_tris,
                               const std::vector<uint8_t>& fixed, std::vector<Eigen::Vector2d>& uv,
                               int max_sweeps, Deadline deadline) {
    if (Passed(deadline) || uv.empty()) return false;
    bool any = false;
    for (int sweep = 0; sweep < max_sweeps && !Passed(deadline); ++sweep) {
        bool moved = false;
        for (uint32_t i = 0; i < uv.size(); ++i) {
            if (fixed[i] || i >= vert_tris.size() || vert_tris[i].empty()) continue;
            double S = 0.0;
            Eigen::Vector2d R(0.0, 0.0);
            bool skip = false;
            for (uint32_t ti : vert_tris[i]) {
                const PatchTri& t = tris[ti];
                if (!Usable(t)) continue;
                int ci = -1;
                for (int k = 0; k < 3; ++k)
                    if (t.v[k] == i) ci = k;
                if (ci < 0) continue;
                double J[4], T[4], c;
                PatchJacobian(t, uv, J);
                const double det = J[0] * J[3] - J[1] * J[2];
                if (!std::isfinite(det) || det <= 1e-12) {
                    // A vertex touching a folded or flat triangle is left alone, because the
                    // energy has no finite value there to lower.
                    skip = true;
                    break;
                }
                LocalTarget(J, t.weight, T, &c);
                const double gxi = t.gx[ci], gyi = t.gy[ci];
                S += c * (gxi * gxi + gyi * gyi);
                Eigen::Vector2d r(T[0] * gxi + T[1] * gyi, T[2] * gxi + T[3] * gyi);
                // Moves the share of the other two corners to the right-hand side, which leaves
                // one equation per coordinate with solution R / S.
                for (int k = 0; k < 3; ++k)
                    if (k != ci) r -= (t.gx[k] * gxi + t.gy[k] * gyi) * uv[t.v[k]];
                R += c * r;
            }
            // S stays 0 when the ring has no usable triangle, and dividing by it would be
            // meaningless.
            if (skip || !std::isfinite(S) || S <= 1e-18) continue;
            const Eigen::Vector2d target = R / S;
            const Eigen::Vector2d m = uv[i];
            if (!target.allFinite() || (target - m).squaredNorm() <= 1e-24) continue;
            bool ok;
            const double e0 = RingEnergy(tris, vert_tris[i], uv, &ok);
            if (!ok) continue;
            // The full step may overshoot because the proxy is only a local model, so shorter ones
            // follow. RingEnergy fails at det <= 1e-12, so a step that folds a usable triangle is
            // refused.
            for (double step : {1.0, 0.5, 0.25}) {
                const Eigen::Vector2d cand = m + step * (target - m);
                if (!cand.allFinite() || std::abs(cand.x()) > 1e7 || std::abs(cand.y()) > 1e7) continue;
                uv[i] = cand;
                const double e1 = RingEnergy(tris, vert_tris[i], uv, &ok);
                if (ok && e1 < e0) {
                    moved = true;
                    break;
                }
                // Restored before the next trial, so a vertex whose three steps all fail ends
                // where it began.
                uv[i] = m;
            }
        }
        // A sweep without a single move would repeat identically, so the polish ends here.
        if (!moved) break;
        any = true;
    }
    return any;
}

}  // namespace vesk_uv::foldover
