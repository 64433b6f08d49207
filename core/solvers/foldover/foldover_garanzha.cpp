// Untangling by the regularised Garanzha energy: f = (|J|^2 + 1 + det^2) / chi,
// chi a smooth positive stand-in for det that tends to det as eps goes to 0.
// Minimised by preconditioned L-BFGS with a continuation on eps.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "core/solvers/foldover/foldover_patch_solvers.h"

namespace vesk_uv::foldover {

namespace {

// Stands for an inadmissible layout. The line search rejects a trial with this energy, and the
// outer loop stops on it.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The comparison is also false for a NaN weight. A skipped triangle adds no energy and cannot make
// a layout inadmissible either.
bool TakesPart(const PatchTri& t) { return !t.degenerate && t.weight > 0.0; }

// Triangles are summed in blocks of this size and the block sums added in
// block order, so serial and parallel evaluation give the same bits whatever
// the thread count.
constexpr size_t kEnergyBlock = 1024;

// Energy of triangle t and its Jacobian entries; false when not admissible.
bool TriTerm(const PatchTri& t, const std::vector<Eigen::Vector2d>& uv, double eps, double J[4], double* f,
             double* chi, double* h) {
    const Eigen::Vector2d &p0 = uv[t.v[0]], &p1 = uv[t.v[1]], &p2 = uv[t.v[2]];
    // One non-finite corner makes the whole layout inadmissible, so the caller gets infinity and
    // not a NaN that would spread through the sums.
    if (!p0.allFinite() || !p1.allFinite() || !p2.allFinite()) return false;
    PatchJacobian(t, uv, J);
    // J is read as a, b, c, d with det = ad - bc. Below, chi = (det + h) / 2 would cancel for
    // negative det, so the equal form eps^2 / (2 (h - det)) is used there: det = -1 and eps =
    // 0.001 give about 2.5e-7.
    const double det = J[0] * J[3] - J[1] * J[2];
    *h = std::hypot(det, eps);
    *chi = det >= 0.0 ? 0.5 * (det + *h) : eps * eps / (2.0 * std::max(*h - det, 1e-30));
    // With eps = 0, chi is 0 for det <= 0, so folded and collapsed triangles are refused here
    // before the division.
    if (!std::isfinite(*chi) || *chi <= 1e-30) return false;
    *f = (J[0] * J[0] + J[1] * J[1] + J[2] * J[2] + J[3] * J[3] + 1.0 + det * det) / *chi;
    return std::isfinite(*f);
}

// Weighted energy of the triangles in [begin, end). `ok` is written only on failure, so the caller
// must set it to true first.
double BlockEnergy(const std::vector<PatchTri>& tris, const std::vector<Eigen::Vector2d>& uv, double eps,
                   size_t begin, size_t end, bool* ok) {
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i) {
        const PatchTri& t = tris[i];
        if (!TakesPart(t)) continue;
        double J[4], f, chi, h;
        if (!TriTerm(t, uv, eps, J, &f, &chi, &h)) {
            *ok = false;
            return kInf;
        }
        sum += t.weight * f;
    }
    return sum;
}

}  // namespace

// Same formula as TriTerm, but for a given 2x2 matrix and without the weight; the two must be kept
// in step. The identity with eps = 0 has chi = 1 and gives f = (2 + 1 + 1) / 1 = 4.
bool GaranzhaTriEnergy(double a, double b, double c, double d, double eps, double* f) {
    const double det = a * d - b * c;
    const double h = std::hypot(det, eps);
    const double chi = det >= 0.0 ? 0.5 * (det + h) : eps * eps / (2.0 * std::max(h - det, 1e-30));
    if (!std::isfinite(chi) || chi <= 1e-30) return false;
    *f = (a * a + b * b + c * c + d * d + 1.0 + det * det) / chi;
    return std::isfinite(*f);
}

// Without `grad` this takes the energy-only path, which may run in parallel; with it, a serial
// pass also scatters the derivatives to the vertices. `diag` is accumulated only together with
// `grad`. Returns infinity as soon as one participating triangle is inadmissible.
double EvalGaranzhaEnergyAndGrad(const std::vector<PatchTri>& tris, const std::vector<Eigen::Vector2d>& uv,
                                 const std::vector<uint8_t>& fixed, double eps,
                                 std::vector<Eigen::Vector2d>* grad, std::vector<double>* diag) {
    // The fill keeps the current size, so the caller must have sized both arrays to the vertex
    // count.
    if (grad) std::fill(grad->begin(), grad->end(), Eigen::Vector2d(0.0, 0.0));
    if (diag) std::fill(diag->begin(), diag->end(), 0.0);
    // Rounds up: 2500 triangles give 3 blocks of 1024, 1024 and 452.
    const size_t nBlocks = (tris.size() + kEnergyBlock - 1) / kEnergyBlock;
    if (grad == nullptr) {
        std::vector<double> partial(nBlocks, 0.0);
        // Bytes and not vector<bool>, whose packed bits would make threads write to the same word.
        // Each block writes only its own slot in both arrays, so no lock is needed.
        std::vector<uint8_t> bad(nBlocks, 0);
        const bool parallel = tris.size() >= kGaranzhaParallelTris;
#pragma omp parallel for schedule(static) if (parallel)
        for (long long b = 0; b < (long long)nBlocks; ++b) {
            bool ok = true;
            const size_t begin = size_t(b) * kEnergyBlock, end = std::min(tris.size(), begin + kEnergyBlock);
            partial[b] = BlockEnergy(tris, uv, eps, begin, end, &ok);
            bad[b] = ok ? 0 : 1;
        }
        double total = 0.0;
        for (size_t b = 0; b < nBlocks; ++b) {
            if (bad[b]) return kInf;
            total += partial[b];
        }
        return std::isfinite(total) ? total : kInf;
    }
    double total = 0.0;
    for (size_t b = 0; b < nBlocks; ++b) {
        // Summing by block here too makes this energy round like the one from the other path. The
        // line search compares the two directly.
        double part = 0.0;
        const size_t begin = b * kEnergyBlock, end = std::min(tris.size(), begin + kEnergyBlock);
        for (size_t i = begin; i < end; ++i) {
            const PatchTri& t = tris[i];
            if (!TakesPart(t)) continue;
            double J[4], f, chi, h;
            // Leaves `grad` and `diag` partly summed, so the caller must test the returned energy
            // before using them.
            if (!TriTerm(t, uv, eps, J, &f, &chi, &h)) return kInf;
            part += t.weight * f;
            const double det = J[0] * J[3] - J[1] * J[2];
            const double A = 2.0 / chi;
            // F is the derivative of f with respect to det. The derivative of chi is (1 + det / h)
            // / 2 = chi / h, so the quotient rule's second term shrinks to f / h.
            const double F = 2.0 * det / chi - f / std::max(h, 1e-30);
            // Each entry adds 2J / chi to F times the derivative of det by that entry: d, -c, -b
            // and a in turn.
            const double da = A * J[0] + F * J[3], db = A * J[1] - F * J[2];
            const double dc = A * J[2] - F * J[1], dd = A * J[3] + F * J[0];
            for (int k = 0; k < 3; ++k) {
                const uint32_t p = t.v[k];
                // Fixed vertices keep a zero gradient and a zero diagonal.
                if (fixed[p]) continue;
                (*grad)[p].x() += t.weight * (t.gx[k] * da + t.gy[k] * db);
                (*grad)[p].y() += t.weight * (t.gx[k] * dc + t.gy[k] * dd);
                if (diag) {
                    // Taking |F| keeps the curvature estimate positive even where det pulls the
                    // other way. One value serves both x and y of the vertex.
                    const double add =
                        t.weight * (A + 0.5 * std::abs(F)) * (t.gx[k] * t.gx[k] + t.gy[k] * t.gy[k]);
                    if (std::isfinite(add)) (*diag)[p] += add;
                }
            }
        }
        total += part;
    }
    return std::isfinite(total) ? total : kInf;
}

// A positive eps_init wins, raised to the floor if needed. Otherwise eps is half the worst
// negative determinant, capped at 0.1 and at least 0.001: with a small floor, min_det = -0.1 gives
// 0.05, -3 gives 0.1 and 0 gives 0.001.
double GaranzhaStartEps(double min_det, double eps_floor, double eps_init) {
    if (eps_init > 0.0) return std::max(eps_init, eps_floor);
    const double m = min_det < 0.0 ? std::abs(min_det) * 0.5 : 0.0;
    return std::max(std::min(m, 0.1), std::max(eps_floor, 0.001));
}

// Updates uv in place and leaves it alone when nothing is flipped or free. `stalled` is only ever
// set to true, so the caller must clear it beforehand.
void RunGaranzhaUntangle(const std::vector<PatchTri>& tris, const std::vector<uint8_t>& fixed,
                         std::vector<Eigen::Vector2d>& uv, int max_iters, double eps_floor, Deadline deadline,
                         int stall_limit, bool* stalled, double eps_init) {
    if (Passed(deadline) || uv.empty()) return;
    std::vector<uint32_t> freeList;
    for (uint32_t v = 0; v < uv.size(); ++v)
        if (!fixed[v]) freeList.push_back(v);
    if (freeList.empty()) return;
    const PatchMetrics M0 = EvalPatchMetrics(tris, uv);
    if (!M0.valid || M0.flips == 0) return;
    // Free vertex i owns entries 2i and 2i + 1 in all the solver vectors.
    const size_t n = 2 * freeList.size();
    std::vector<Eigen::Vector2d> best = uv, trial = uv, grad(uv.size());
    std::vector<double> diag(uv.size());
    // lastFlips is the lowest count reached by an accepted step so far; stall counts the accepted
    // steps since then that did not beat it.
    uint32_t bestFlips = M0.flips, lastFlips = M0.flips;
    double bestDist = M0.mean_distortion;
    PatchMetrics last = M0;
    int stall = 0, iter = 0;
    double eps = GaranzhaStartEps(M0.min_det, eps_floor, eps_init);

    // One L-BFGS correction: the step s, the gradient change y and rho = 1 / (s . y).
    struct Pair {
        Eigen::VectorXd s, y;
        double rho;
    };
    std::deque<Pair> hist;
    bool havePrev = false;
    Eigen::VectorXd x(n), g(n), P(n), xPrev(n), gPrev(n), d(n), q(n), r(n);
    auto gather = [&]() {
        for (size_t i = 0; i < freeList.size(); ++i) {
            x[2 * i] = uv[freeList[i]].x();
            x[2 * i + 1] = uv[freeList[i]].y();
        }
    };
    // Changing eps changes the energy itself, so gradient differences taken under the old value no
    // longer describe its curvature.
    auto dropHistory = [&]() {
        hist.clear();
        havePrev = false;
    };
    auto lowerEps = [&]() {
        eps = std::max(eps * 0.5, eps_floor);
        dropHistory();
    };
    // Moves eps towards half the worst determinant, never upwards, and only for a drop of more
    // than 15 percent, since each change costs the history. With a low floor and eps = 0.05,
    // minDet = -0.08 gives 0.04, while -0.09 would give 0.045 and is ignored.
    auto tighten = [&](double minDet) {
        const double t = std::min(eps, std::max(eps_floor, std::abs(minDet) * 0.5));
        if (0.85 * eps > t) {
            eps = t;
            dropHistory();
        }
    };
    while (true) {
        if (Passed(deadline)) break;
        const double E = EvalGaranzhaEnergyAndGrad(tris, uv, fixed, eps, &grad, &diag);
        if (!std::isfinite(E)) break;
        gather();
        for (size_t i = 0; i < freeList.size(); ++i) {
            const uint32_t p = freeList[i];
            g[2 * i] = grad[p].x();
            g[2 * i + 1] = grad[p].y();
            // A vertex with almost no curvature gets a bounded scale, not a division by nearly
            // zero.
            const double pre = diag[p] >= 1e-6 ? 1.0 / diag[p] : 1e6;
            P[2 * i] = pre;
            P[2 * i + 1] = pre;
        }
        const double gg = g.squaredNorm();
        if (!std::isfinite(gg) || gg <= 1e-24) break;
        if (havePrev) {
            Pair pr{x - xPrev, g - gPrev, 0.0};
            const double sy = pr.s.dot(pr.y);
            // Only pairs with clearly positive curvature are kept. The energy is not convex and
            // the line search tests decrease alone, so s . y may be negative, which would spoil
            // the positive definite inverse Hessian estimate.
            if (std::isfinite(sy) && sy > 1e-18 * pr.s.norm() * pr.y.norm()) {
                if (hist.size() == 6) hist.pop_front();
                pr.rho = 1.0 / sy;
                hist.push_back(std::move(pr));
            }
        }
        // Two-loop recursion: newest to oldest pair here, then the preconditioner, then oldest to
        // newest below. The alphas must come from this first pass.
        q = g;
        std::vector<double> alpha(hist.size());
        for (size_t k = hist.size(); k-- > 0;) {
            alpha[k] = hist[k].rho * hist[k].s.dot(q);
            q -= alpha[k] * hist[k].y;
        }
        double gamma = 1.0;
        if (!hist.empty()) {
            const Pair& nw = hist.back();
            const double yPy = (P.array() * nw.y.array().square()).sum();
            if (std::isfinite(yPy) && yPy > 1e-24) {
                // This is (s . y) / (y . P y) for the newest pair, which fits the preconditioner
                // to the curvature just seen.
                gamma = 1.0 / (std::max(nw.rho, 1e-30) * yPy);
                if (!std::isfinite(gamma) || gamma <= 0.0) gamma = 1.0;
                else gamma = std::clamp(gamma, 0.01, 100.0);
            }
        }
        r = gamma * (P.array() * q.array()).matrix();
        for (size_t k = 0; k < hist.size(); ++k) {
            const double beta = hist[k].rho * hist[k].y.dot(r);
            r += (alpha[k] - beta) * hist[k].s;
        }
        d = -r;
        double slope = g.dot(d);
        // Not a usable descent direction, so fall back to preconditioned steepest descent without
        // history.
        if (!std::isfinite(slope) || slope >= -1e-20) {
            hist.clear();
            d = -(P.array() * g.array()).matrix();
            slope = g.dot(d);
            if (!std::isfinite(slope) || slope >= 0.0) break;
        }
        // Saved before the step so the next pass can form a pair from the differences. If the step
        // is rejected, lowerEps clears havePrev and no zero-length pair arises.
        xPrev = x;
        gPrev = g;
        bool accepted = false;
        double alphaStep = 1.0;
        // Tries steps 1, 1/2, 1/4 down to 2^-15. A non-finite trial uses up a halving as well.
        for (int t = 0; t < 16; ++t, alphaStep *= 0.5) {
            trial = uv;
            bool finite = true;
            for (size_t i = 0; i < freeList.size() && finite; ++i) {
                Eigen::Vector2d& p = trial[freeList[i]];
                p.x() += alphaStep * d[2 * i];
                p.y() += alphaStep * d[2 * i + 1];
                finite = p.allFinite();
            }
            if (!finite) continue;
            const double E2 = EvalGaranzhaEnergyAndGrad(tris, trial, fixed, eps, nullptr, nullptr);
            if (std::isfinite(E2) && E2 <= E + 1e-4 * alphaStep * slope) {
                accepted = true;
                break;
            }
        }
        if (!accepted) {
            // No step lowers the energy enough: retry from the same layout with a smaller eps, or
            // give up at the floor.
            if (eps > eps_floor) {
                lowerEps();
            } else {
                break;
            }
        } else {
            uv.swap(trial);
            const PatchMetrics M = EvalPatchMetrics(tris, uv);
            last = M;
            if (!M.valid) break;
            // Must come before the eps changes below, which reset it through dropHistory.
            havePrev = true;
            if (M.flips < bestFlips || (M.flips == bestFlips && M.mean_distortion < bestDist)) {
                best = uv;
                bestFlips = M.flips;
                bestDist = M.mean_distortion;
            }
            if (M.flips == 0 && M.min_det > 0.0) break;
            if (M.flips < lastFlips) {
                stall = 0;
                lastFlips = M.flips;
                // After progress eps follows the worst determinant where it is negative; without
                // progress it is halved first, and tightened only at the floor.
                if (M.min_det < 0.0) tighten(M.min_det);
                else if (eps > eps_floor) lowerEps();
            } else {
                if (++stall >= stall_limit) {
                    if (stalled) *stalled = true;
                    break;
                }
                if (eps > eps_floor) lowerEps();
                else if (M.min_det < 0.0) tighten(M.min_det);
            }
        }
        ++iter;
        if (iter == max_iters) break;
    }
    // The energy can fall while flips or distortion rise, so the last iterate need not be the best
    // one seen.
    if (bestFlips < last.flips || (bestFlips == last.flips && last.mean_distortion > bestDist)) uv = best;
}

}  // namespace vesk_uv::foldover
