// Free-boundary least-squares conformal map with two far-apart pins.

#include <Eigen/IterativeLinearSolvers>

#include <algorithm>
#include <cmath>

#include "core/solvers/triplets_summed.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler {

using detail::IsFinite;

// Computes a planar layout by least-squares conformal mapping, with two distant vertices pinned to
// remove the freedom to move, turn and scale. Each triangle adds its share to one symmetric system
// whose unknowns are the u of the m free vertices, then their v. A direct factorization or
// conjugate gradients solves it, depending on size. The result is mirrored if its signed area is
// negative, then turned, scaled and centred against the incoming uv. Since uv is written only in
// the last loop, a false return leaves it unchanged.
bool ComputeFreeBoundaryLSCM(uint32_t n, const std::vector<Eigen::Vector3d>& positions,
                             const std::vector<uint32_t>& i0, const std::vector<uint32_t>& i1,
                             const std::vector<uint32_t>& i2,
                             const std::vector<BoundaryEdge>& boundaryEdges, Layout& uv,
                             bool keepExistingArea, bool keepExistingCenter) {
    if (n < 3 || i0.empty() || positions.size() != n || uv.size() != n) return false;
    if (i1.size() != i0.size() || i2.size() != i0.size()) return false;
    for (size_t t = 0; t < i0.size(); ++t)
        if (i0[t] >= n || i1[t] >= n || i2[t] >= n) return false;

    std::vector<uint32_t> cand;
    for (const auto& e : boundaryEdges) {
        if (e.first < n) cand.push_back(e.first);
        if (e.second < n) cand.push_back(e.second);
    }
    std::sort(cand.begin(), cand.end());
    cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
    // Without two distinct border vertices, such as on a closed surface, every vertex becomes a
    // pin candidate.
    if (cand.size() < 2) {
        cand.resize(n);
        for (uint32_t i = 0; i < n; ++i) cand[i] = i;
    }
    // Caps the sampling at 2047 candidates a sweep: 5000 candidates give stride 4 and 1250
    // distance tests.
    const size_t stride = std::max<size_t>(cand.size() / 1024, 1);
    auto farthest = [&](uint32_t from) {
        uint32_t best = cand[0];
        double bestD = -1.0;
        for (size_t k = 0; k < cand.size(); k += stride) {
            const double d = (positions[cand[k]] - positions[from]).squaredNorm();
            if (d > bestD) {
                bestD = d;
                best = cand[k];
            }
        }
        return best;
    };
    // Two sweeps approximate the widest pair in linear time: the farthest candidate from an
    // arbitrary start, then the farthest from that one.
    uint32_t b = farthest(cand[0]);
    const uint32_t a = farthest(b);
    // Both sweeps return the same vertex when all sampled points coincide; n >= 3 makes the next
    // index a different one.
    if (a == b) b = (a + 1) % n;

    Eigen::Vector3d centroid, ax1, ax2;
    detail::Compute3DPCABasis(positions, centroid, ax1, ax2);
    std::vector<double> U(n), V(n);
    for (uint32_t i = 0; i < n; ++i) {
        const Eigen::Vector3d o = positions[i] - centroid;
        U[i] = o.dot(ax1);
        V[i] = o.dot(ax2);
    }
    Eigen::Vector2d pinA(U[a], V[a]), pinB(U[b], V[b]);
    // Pins that differ mostly along the direction dropped by the projection land on one point, and
    // equal pins would let the whole map collapse onto it. They are then set apart on the x axis
    // by their 3D distance.
    if (std::hypot(pinB.x() - pinA.x(), pinB.y() - pinA.y()) < 1e-9) {
        pinA = Eigen::Vector2d(0, 0);
        pinB = Eigen::Vector2d(std::max((positions[b] - positions[a]).norm(), 1e-6), 0);
    }

    const int m = int(n) - 2;
    // Pins keep -1 and free vertices count up: with n = 5 and pins 1 and 3, var is 0, -1, 1, -1,
    // 2.
    std::vector<int> var(n, -1);
    {
        int k = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (i != a && i != b) var[i] = k++;
    }
    auto pinValue = [&](uint32_t v) { return v == a ? pinA : pinB; };
    std::vector<Eigen::Triplet<double, int>> trip;
    trip.reserve(i0.size() * 36 + size_t(2 * m));
    detail::Vector rhs = detail::Vector::Zero(2 * m);
    double W3 = 0.0;
    for (size_t t = 0; t < i0.size(); ++t) {
        const uint32_t c[3] = {i0[t], i1[t], i2[t]};
        // Lays the triangle flat with corners (0, 0), (l1, 0) and (x2, y2). The floors keep the
        // divisions by l1 and D finite for collapsed triangles.
        const Eigen::Vector3d e1 = positions[c[1]] - positions[c[0]];
        const Eigen::Vector3d e2 = positions[c[2]] - positions[c[0]];
        const double l1 = std::max(e1.norm(), 1e-9);
        const double x2 = e1.dot(e2) / l1;
        const double y2 = std::sqrt(std::max(e2.squaredNorm() - x2 * x2, 1e-16));
        const double D = std::max(l1 * y2, 1e-16);
        const double w = D / 2.0;
        // Gradients of the three corner weights, which sum to zero. For l1 = 1, x2 = 0, y2 = 1
        // they are (-1, -1), (1, 0) and (0, 1).
        const double gx[3] = {-y2 / D, y2 / D, 0.0};
        const double gy[3] = {(x2 - l1) / D, -x2 / D, l1 / D};
        W3 += w;
        for (int j = 0; j < 3; ++j) {
            const int fj = var[c[j]];
            if (fj < 0) continue;
            for (int k = 0; k < 3; ++k) {
                const double A = w * (gx[j] * gx[k] + gy[j] * gy[k]);
                // Swapping j and k flips the sign of Cc, so the -Cc and +Cc blocks are transposes
                // of each other and the matrix stays symmetric. For j == k it is zero.
                const double Cc = w * (gx[j] * gy[k] - gx[k] * gy[j]);
                const int fk = var[c[k]];
                if (fk >= 0) {
                    if (std::abs(A) >= 1e-18) {
                        trip.emplace_back(fj, fk, A);
                        trip.emplace_back(fj + m, fk + m, A);
                    }
                    if (std::abs(Cc) >= 1e-18) {
                        trip.emplace_back(fj, fk + m, -Cc);
                        trip.emplace_back(fj + m, fk, Cc);
                    }
                } else {
                    // A pinned corner is a known value, so its matrix terms move to the right-hand
                    // side with the opposite sign.
                    const Eigen::Vector2d pv = pinValue(c[k]);
                    if (std::abs(A) >= 1e-18) {
                        rhs[fj] -= A * pv.x();
                        rhs[fj + m] -= A * pv.y();
                    }
                    if (std::abs(Cc) >= 1e-18) {
                        rhs[fj] += Cc * pv.y();
                        rhs[fj + m] -= Cc * pv.x();
                    }
                }
            }
        }
    }
    // Gives every row a diagonal, even that of a vertex in no triangle, which then solves to zero.
    for (int k = 0; k < 2 * m; ++k) trip.emplace_back(k, k, 1e-8);
    detail::SparseMatrix M;
    if (!vesk_uv::SumTriplets(2 * m, 2 * m, trip, M)) return false;
    detail::Vector x;
    if (m <= 12288) {
        // Every pair of a triangle's corners goes in both ways and every
        // row has its diagonal: both triangles of a symmetric pattern, which
        // the factor orders as it stands and reads through its map, the
        // plain factor's bits. On a character's 4,800-vertex part the plain
        // analysis and factorization took 25 ms of the rung's 31.
        detail::Ldlt ldlt;
        ldlt.SetSymmetricPattern(true);
        ldlt.analyzePattern(M);
        ldlt.factorize(M);
        if (ldlt.info() != Eigen::Success) return false;
        x = ldlt.solve(rhs);
    } else {
        Eigen::ConjugateGradient<detail::SparseMatrix, Eigen::Lower | Eigen::Upper,
                                 Eigen::DiagonalPreconditioner<double>>
            cg;
        cg.setTolerance(1e-5);
        cg.setMaxIterations(240);
        cg.compute(M);
        // The projection onto the principal plane is the starting guess, as the iteration count is
        // bounded.
        detail::Vector guess(2 * m);
        for (uint32_t i = 0; i < n; ++i)
            if (var[i] >= 0) {
                guess[var[i]] = U[i];
                guess[var[i] + m] = V[i];
            }
        x = cg.solveWithGuess(rhs, guess);
    }
    if (x.size() != 2 * m) return false;
    for (int k = 0; k < 2 * m; ++k)
        if (!IsFinite(x[k])) return false;

    Layout Q(n);
    for (uint32_t i = 0; i < n; ++i)
        Q[i] = var[i] < 0 ? pinValue(i) : Eigen::Vector2d(x[var[i]], x[var[i] + m]);
    TriangleAnalysis qa = AnalyzeTriangles(Q, i0, i1, i2);
    if (qa.signedArea < 0.0) {
        for (auto& q : Q) q.x() = -q.x();
        qa = AnalyzeTriangles(Q, i0, i1, i2);
    }
    const double Aq = qa.absArea;
    if (!IsFinite(Aq) || Aq <= 1e-18) return false;

    size_t k = 0;
    Eigen::Vector2d S = Eigen::Vector2d::Zero();
    for (uint32_t i = 0; i < n; ++i)
        if (IsFinite(uv[i])) {
            S += uv[i];
            ++k;
        }
    const TriangleAnalysis B = AnalyzeTriangles(uv, i0, i1, i2);
    // One non-finite coordinate makes the old layout unusable for rotation and area, though the
    // mean of its finite points can still serve as the centre.
    const bool usable = k == n && IsFinite(B.absArea) && B.absArea > 1e-5 &&
                        (std::abs(B.signedArea) > 1e-5 || B.absArea > 1e-4);
    const Eigen::Vector2d mo = k > 0 ? Eigen::Vector2d(S / double(k)) : Eigen::Vector2d(0.5, 0.5);
    Eigen::Vector2d mq = Eigen::Vector2d::Zero();
    for (const auto& q : Q) mq += q;
    mq /= double(n);
    // Without a usable old layout the scale restores the 3D area: W3 = 4 and Aq = 1 give s = 2.
    double s = std::sqrt(std::max(W3, 1e-6) / Aq);
    if (usable) {
        double X = 0.0, Y = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            const Eigen::Vector2d p = Q[i] - mq, q = uv[i] - mo;
            X += detail::Cross2(p, q);
            Y += p.dot(q);
        }
        if (X * X + Y * Y > 1e-20 && IsFinite(X) && IsFinite(Y)) {
            // Least-squares rotation onto the old layout: if it is Q turned by a quarter, Y is 0,
            // X is positive and th is pi/2. Turning about mq leaves the mean where the final shift
            // expects it.
            const double th = std::atan2(X, Y), c = std::cos(th), sn = std::sin(th);
            for (auto& q : Q) {
                const Eigen::Vector2d d = q - mq;
                q = mq + Eigen::Vector2d(d.x() * c - d.y() * sn, d.x() * sn + d.y() * c);
            }
        }
        if (keepExistingArea) s = std::sqrt(B.absArea / Aq);
    }
    const Eigen::Vector2d t = (keepExistingCenter && k > 0) ? mo : Eigen::Vector2d(0.5, 0.5);
    for (uint32_t i = 0; i < n; ++i) uv[i] = (Q[i] - mq) * s + t;
    return true;
}

}  // namespace BijectiveUntangler
