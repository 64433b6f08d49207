// Vertex-by-vertex untangling: each free vertex near the flips takes one
// damped Newton step on the untangling energy of its own triangles, with the
// exact 2x2 Hessian; cycles repeat with a continuation on eps.

#include <algorithm>
#include <cmath>

#include "core/solvers/foldover/foldover_patch_solvers.h"

namespace vesk_uv::foldover {

namespace {

// Lowers a patch's foldover energy one vertex at a time, writing each accepted move straight into
// uv so that the next vertex already sees it. The entry point marks the vertices of inverted or
// nearly flat triangles, widens that set ring by ring and gives its free vertices to the Newton
// step, which takes derivatives from one helper and tests trial positions with another. Between
// cycles the smoothing width eps shrinks as the worst determinant improves. The best layout seen
// is kept beside the working one, since a cycle may make the patch worse.
struct LocalTerms {
    double E = 0.0;
    Eigen::Vector2d g = Eigen::Vector2d::Zero();
    double h00 = 0.0, h01 = 0.0, h11 = 0.0;
};

int CornerOf(const PatchTri& t, uint32_t v) {
    for (int c = 0; c < 3; ++c)
        if (t.v[c] == v) return c;
    return -1;
}

// VertexTerms and VertexEnergy both filter by this test; if one skipped a triangle that the other
// counts, the line search would compare sums over different triangles.
bool Counts(const PatchTri& t) { return !t.degenerate && t.weight > 0.0; }

// Energy, gradient and Hessian of vertex p's triangles; false when p must stay.
bool VertexTerms(const std::vector<PatchTri>& tris, const std::vector<uint32_t>& ring,
                 const std::vector<Eigen::Vector2d>& uv, uint32_t p, double eps, LocalTerms* out) {
    *out = LocalTerms{};
    for (uint32_t ti : ring) {
        const PatchTri& t = tris[ti];
        if (!Counts(t)) continue;
        const int k = CornerOf(t, p);
        if (k < 0) continue;
        if (!uv[t.v[0]].allFinite() || !uv[t.v[1]].allFinite() || !uv[t.v[2]].allFinite()) return false;
        double J[4];
        PatchJacobian(t, uv, J);
        const double a = J[0], b = J[1], c = J[2], d = J[3];
        const double det = a * d - b * c;
        const double h = std::hypot(det, eps);
        // Both branches equal (det + h) / 2, since (h + det)(h - det) = eps * eps; the second
        // avoids cancellation when det is negative. With det = -1 and eps = 0.01, h is about
        // 1.00005 and chi about 2.5e-5: small but positive, so an inverted triangle gets a large,
        // finite energy.
        const double chi = det >= 0.0 ? 0.5 * (det + h) : eps * eps / (2.0 * std::max(h - det, 1e-30));
        if (!std::isfinite(chi) || chi <= 1e-30) return false;
        const double s = a * a + b * b + c * c + d * d + 1.0;
        const double f = (s + det * det) / chi;
        if (!std::isfinite(f)) return false;
        const double gx = t.gx[k], gy = t.gy[k];
        const double qx = a * gx + b * gy, qy = c * gx + d * gy;
        // Derivatives of det as p moves in u and in v. With the other two corners still, det is
        // linear in p, so the Hessian below has no term for a second derivative of det.
        const double tx = gx * d - gy * c, ty = gy * a - gx * b;
        const double hh = std::max(h, 1e-30);
        const double A = 2.0 / chi;
        // Derivative of f by det with s held, using d(chi)/d(det) = chi / h. G is the derivative
        // of 1 / chi, and F2 the second derivative of f by det.
        const double F = 2.0 * det / chi - f / hh;
        const double G = -1.0 / (chi * hh);
        const double kk = det >= 0.0 ? eps * eps / std::max(det + h, 1e-30) : h - det;
        const double F2 = (2.0 * s + (3.0 * det * det * kk + 2.0 * eps * eps * (h - 2.0 * det)) / chi) / (hh * hh * hh);
        const double w = t.weight;
        out->E += w * f;
        out->g.x() += w * (A * qx + F * tx);
        out->g.y() += w * (A * qy + F * ty);
        const double gg = gx * gx + gy * gy;
        out->h00 += w * (A * gg + 4.0 * G * qx * tx + F2 * tx * tx);
        out->h11 += w * (A * gg + 4.0 * G * qy * ty + F2 * ty * ty);
        out->h01 += w * (2.0 * G * (qx * ty + qy * tx) + F2 * tx * ty);
    }
    return true;
}

bool VertexEnergy(const std::vector<PatchTri>& tris, const std::vector<uint32_t>& ring,
                  const std::vector<Eigen::Vector2d>& uv, uint32_t p, double eps, double* E) {
    *E = 0.0;
    for (uint32_t ti : ring) {
        const PatchTri& t = tris[ti];
        if (!Counts(t) || CornerOf(t, p) < 0) continue;
        double J[4], f;
        PatchJacobian(t, uv, J);
        if (!GaranzhaTriEnergy(J[0], J[1], J[2], J[3], eps, &f)) return false;
        *E += t.weight * f;
    }
    return std::isfinite(*E);
}

// True only when uv[p] has moved to a point of sufficiently lower energy; on false, uv[p] holds
// the value it came with.
bool NewtonStep(const std::vector<PatchTri>& tris, const VertTris& vert_tris, std::vector<Eigen::Vector2d>& uv,
                uint32_t p, double eps) {
    LocalTerms L;
    if (!VertexTerms(tris, vert_tris[p], uv, p, eps, &L)) return false;
    if (!std::isfinite(L.E) || !L.g.allFinite() || !std::isfinite(L.h00) || !std::isfinite(L.h01) ||
        !std::isfinite(L.h11))
        return false;
    const double gg = L.g.squaredNorm();
    if (!std::isfinite(gg) || gg <= 1e-26) return false;
    const double M = std::hypot(0.5 * (L.h00 - L.h11), L.h01);
    const double mid = 0.5 * (L.h00 + L.h11);
    const double lmin = mid - M;
    const double scale = std::max({1e-6, std::abs(mid + M), std::abs(L.h00) + std::abs(L.h11)});
    const double floorV = 1e-4 * scale;
    // Lifts the smaller eigenvalue to at least 1e-4 of the scale, so that the step goes downhill.
    // For h00 = 2, h11 = -1, h01 = 0 the eigenvalues are 2 and -1, scale is 3 and sigma 1.0003,
    // which gives 3.0003 and 0.0003.
    const double sigma = floorV > lmin ? floorV - lmin : 0.0;
    const double a = L.h00 + sigma, c = L.h11 + sigma, b = L.h01;
    const double detH = a * c - b * b;
    if (!std::isfinite(detH) || detH <= 1e-30) return false;
    Eigen::Vector2d delta(-(c * L.g.x() - b * L.g.y()) / detH, -(-b * L.g.x() + a * L.g.y()) / detH);
    if (!delta.allFinite()) return false;
    double slope = L.g.dot(delta);
    if (!std::isfinite(slope) || slope >= 0.0) {
        delta = -L.g / scale;
        slope = L.g.dot(delta);
        if (!delta.allFinite() || !std::isfinite(slope) || slope >= 0.0) return false;
    }
    const Eigen::Vector2d start = uv[p];
    double alpha = 1.0;
    // Tries the full step, then halves down to 1/512; a trial passes when the energy falls by at
    // least 1e-4 of what the slope predicts.
    for (int k = 0; k < 10; ++k, alpha *= 0.5) {
        const Eigen::Vector2d W = start + alpha * delta;
        if (!W.allFinite() || std::abs(W.x()) > 1e7 || std::abs(W.y()) > 1e7) continue;
        uv[p] = W;
        double E2;
        if (VertexEnergy(tris, vert_tris[p], uv, p, eps, &E2) && E2 <= L.E + 1e-4 * alpha * slope) return true;
        uv[p] = start;
    }
    return false;
}

}  // namespace

void RunClusterNewtonGaranzhaUntangle(const std::vector<PatchTri>& tris, const VertTris& vert_tris,
                                      const std::vector<uint8_t>& fixed, const std::vector<uint8_t>& on_boundary,
                                      std::vector<Eigen::Vector2d>& uv, int max_iters, double eps_floor,
                                      uint8_t outer_level, Deadline deadline) {
    if (Passed(deadline)) return;
    const PatchMetrics M0 = EvalPatchMetrics(tris, uv);
    if (!M0.valid || M0.flips == 0) return;
    std::vector<Eigen::Vector2d> best = uv;
    PatchMetrics bestM = M0, last = M0;
    // Half the depth of the worst inversion, kept between eps_floor and 0.01: min_det = -0.004
    // starts at 0.002, min_det = -1 at 0.01.
    double eps = std::min(0.01, std::max(eps_floor, M0.min_det < 0.0 ? 0.5 * std::abs(M0.min_det) : 0.0));
    const size_t V = uv.size();
    std::vector<uint8_t> ring(V, 255);
    std::vector<uint32_t> work;
    work.reserve(V);
    int cycle = 0;
    bool skipToClosing = false;
    while (true) {
        if (Passed(deadline)) break;
        std::fill(ring.begin(), ring.end(), uint8_t(255));
        for (const PatchTri& t : tris) {
            if (t.degenerate) continue;
            double J[4];
            PatchJacobian(t, uv, J);
            const double det = J[0] * J[3] - J[1] * J[2];
            if (!std::isfinite(det) || det <= 1e-12)
                for (uint32_t v : t.v) ring[v] = 0;
        }
        const int depth = NewtonCycleDepth(outer_level, cycle);
        for (int i = 1; i <= depth; ++i)
            for (const PatchTri& t : tris) {
                bool touches = false;
                // Only vertices of the ring before count, so a pass grows the set by one ring
                // whatever order the triangles come in.
                for (uint32_t v : t.v) touches = touches || ring[v] == i - 1;
                if (!touches) continue;
                for (uint32_t v : t.v)
                    if (ring[v] > i) ring[v] = uint8_t(i);
            }
        work.clear();
        // Ring by ring from the flips outward, by index within a ring: moves take effect at once,
        // so this order is part of the result.
        for (int r = 0; r <= depth; ++r)
            for (uint32_t v = 0; v < V; ++v)
                if (ring[v] == r && !fixed[v]) work.push_back(v);
        if (work.empty()) break;
        int moved = 0;
        for (uint32_t v : work)
            if (NewtonStep(tris, vert_tris, uv, v, eps)) ++moved;
        ++cycle;
        if (cycle % 6 == 0 && !Passed(deadline)) Run1RingKernelSweeps(tris, vert_tris, fixed, on_boundary, uv, 1, deadline);
        const PatchMetrics M = EvalPatchMetrics(tris, uv);
        last = M;
        if (!M.valid) {
            if (BetterByDistortion(bestM, M)) {
                uv = best;
                last = bestM;
                skipToClosing = true;
                break;
            }
            return;
        }
        if (BetterByDistortion(M, bestM)) {
            best = uv;
            bestM = M;
        }
        if (M.flips == 0 && M.min_det > 0.0) {
            if (bestM.flips == 0 && bestM.mean_distortion < M.mean_distortion) uv = best;
            return;
        }
        if (M.min_det < 0.0) {
            // eps never grows. From eps = 0.01, min_det = -0.004 drops it to 0.002; if min_det is
            // then -0.0039, the target 0.00195 is too close to 0.002, and eps is halved only when
            // no vertex moved.
            const double t = std::min(eps, std::max(eps_floor, 0.5 * std::abs(M.min_det)));
            if (0.9 * eps > t) eps = t;
            else if (moved == 0 && eps > eps_floor) eps = std::max(0.5 * eps, eps_floor);
        } else {
            if (eps > eps_floor) eps = std::max(0.5 * eps, eps_floor);
            else if (moved == 0) break;
        }
        if (cycle == max_iters) break;
    }
    // Follows the layout uv holds, so it changes together with uv; the closing sweep is measured
    // against it.
    uint32_t curFlips = last.flips;
    if (!skipToClosing && BetterByDistortion(bestM, last)) {
        uv = best;
        curFlips = bestM.flips;
    }
    if (curFlips != 0 && !Passed(deadline)) {
        // The sweep may add flips while moving vertices, so it is undone as a whole if the count
        // rises or the patch becomes invalid.
        const std::vector<Eigen::Vector2d> before = uv;
        if (Run1RingKernelSweeps(tris, vert_tris, fixed, on_boundary, uv, 1, deadline) > 0) {
            const PatchMetrics M = EvalPatchMetrics(tris, uv);
            if (!M.valid || M.flips > curFlips) uv = before;
        }
    }
}

}  // namespace vesk_uv::foldover
