// Free-boundary as-rigid-as-possible relaxation of a flip-free layout that
// never flips a triangle and, when the boundary starts clean, never lets it
// cross itself. The matrix depends on the rest shape only: one factorisation
// (or hierarchy) per call.

#include <algorithm>
#include <cmath>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/team_loop.h"
#include "core/solvers/triplets_summed.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler::detail {

namespace {

struct ArapEval {
    bool bad;
    double E;
};

ArapEval EvalArap(const Layout& uv, const Tris& i0, const Tris& i1, const Tris& i2,
                  const ScaledRestData& rest) {
    // A flipped triangle adds +inf, which marks the layout bad.
    const double E = ChunkedSum(int64_t(i0.size()), 4096, [&](int64_t t) {
        const auto &p0 = uv[i0[t]], &p1 = uv[i1[t]], &p2 = uv[i2[t]];
        const double c = Cross2(p1 - p0, p2 - p0);
        if (!IsFinite(c) || c <= 0.0) return double(INFINITY);
        const Eigen::Matrix2d J = TriJacobian(rest, size_t(t), p0, p1, p2);
        const double G = std::hypot(0.5 * (J(0, 0) + J(1, 1)), 0.5 * (J(1, 0) - J(0, 1)));
        const double F = std::hypot(0.5 * (J(0, 0) - J(1, 1)), 0.5 * (J(0, 1) + J(1, 0)));
        const double s1 = G + F, s2 = G - F;
        return 0.5 * rest.restArea[size_t(t)] * ((s1 - 1.0) * (s1 - 1.0) + (s2 - 1.0) * (s2 - 1.0));
    });
    if (E == INFINITY) return {true, E};
    return {false, E};
}

}  // namespace

int RunFreeBoundaryArapWarmStart(uint32_t n, const Tris& i0, const Tris& i1, const Tris& i2,
                                 const ScaledRestData& rest, const Edges& boundaryEdges,
                                 Layout& uv, int iterations, KeptRestFactor* kept) {
    if (n <= 2 || i0.empty() || uv.size() != n) return 0;
    if (i1.size() != i0.size() || i2.size() != i0.size() || rest.restArea.size() != i0.size())
        return 0;
    for (size_t t = 0; t < i0.size(); ++t)
        if (i0[t] >= n || i1[t] >= n || i2[t] >= n) return 0;
    const size_t T = i0.size();
    std::vector<Eigen::Triplet<double, int>> trip;
    trip.reserve(T * 9 + n);
    std::vector<double> diagSum(n, 0.0);
    for (size_t t = 0; t < T; ++t) {
        const uint32_t c[3] = {i0[t], i1[t], i2[t]};
        const double gx[3] = {rest.grad0X[t], rest.grad1X[t], rest.grad2X[t]};
        const double gy[3] = {rest.grad0Y[t], rest.grad1Y[t], rest.grad2Y[t]};
        const double w = std::max(rest.restArea[t], 1e-18);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const double v = w * (gx[a] * gx[b] + gy[a] * gy[b]);
                trip.emplace_back(int(c[a]), int(c[b]), v);
                if (c[a] == c[b]) diagSum[c[a]] += v;
            }
    }
    double mean = 0.0;
    for (double d : diagSum) mean += std::max(d, 1e-18);
    mean /= double(n);
    const double eps = std::max(1e-6 * mean, 1e-12);
    for (uint32_t p = 0; p < n; ++p) trip.emplace_back(int(p), int(p), eps);
    SparseMatrix L;
    if (!vesk_uv::SumTriplets(int(n), int(n), trip, L)) return 0;
    std::vector<int> diagPos(n, -1);
    for (int i = 0; i < int(n); ++i)
        for (int k = L.outerIndexPtr()[i]; k < L.outerIndexPtr()[i + 1]; ++k)
            if (L.innerIndexPtr()[k] == i) diagPos[size_t(i)] = k;

    enum class Kind { Ldlt, Multigrid, None } kind = Kind::None;
    Ldlt own;
    Ldlt& ldlt = kept != nullptr ? kept->ldlt : own;
    SlimGalerkinMG mg;
    const bool parallel = n > 4095;
    auto buildMg = [&]() {
        mg.Build(int32_t(n), L.outerIndexPtr(), L.innerIndexPtr(), diagPos.data(), L.valuePtr(),
                 parallel);
        if (mg.built && mg.n == int32_t(n) && !mg.levels.empty()) kind = Kind::Multigrid;
    };
    if (n <= 12288) {
        // Each triangle's corner pairs go in both ways, and every vertex's
        // diagonal: a symmetric pattern (the plain factor's bits, sooner).
        ldlt.SetSymmetricPattern(true);
        ldlt.analyzePattern(L);
        if (ldlt.info() == Eigen::Success) ldlt.factorize(L);
        if (ldlt.info() == Eigen::Success) kind = Kind::Ldlt;
        else if (n > 511) buildMg();
    } else {
        buildMg();
    }
    if (kept != nullptr && kind == Kind::Ldlt) {
        kept->outer.assign(L.outerIndexPtr(), L.outerIndexPtr() + n + 1);
        kept->inner.assign(L.innerIndexPtr(), L.innerIndexPtr() + L.nonZeros());
        kept->ready = true;
    }

    const bool guard = !boundaryEdges.empty() && !HasBoundarySelfIntersections(uv, boundaryEdges, true);
    ArapEval cur = EvalArap(uv, i0, i1, i2, rest);
    if (cur.bad || !IsFinite(cur.E)) return 0;

    std::vector<Eigen::Matrix2d> R(T);
    Vector rhsU(n), rhsV(n), xU(n), xV(n), curU(n), curV(n);
    Layout dir(n), trial(n);
    int accepted = 0;
    while (accepted < iterations) {
        if (!vesk_uv::compute::ReportWorkDone(double(accepted) / double(std::max(iterations, 1)))) break;
        const int64_t Tn = int64_t(T);
        vesk_uv::ParallelFor(Tn >= 4096, Tn, [&](int64_t t) {
            const Eigen::Matrix2d J = TriJacobian(rest, size_t(t), uv[i0[t]], uv[i1[t]], uv[i2[t]]);
            double C = 0.5 * (J(0, 0) + J(1, 1)), S = 0.5 * (J(1, 0) - J(0, 1));
            const double l = std::hypot(C, S);
            if (l > 1e-12) {
                C /= l;
                S /= l;
            } else {
                C = 1.0;
                S = 0.0;
            }
            R[size_t(t)] << C, -S, S, C;
        });
        rhsU.setZero();
        rhsV.setZero();
        for (size_t t = 0; t < T; ++t) {
            const uint32_t c[3] = {i0[t], i1[t], i2[t]};
            const double gx[3] = {rest.grad0X[t], rest.grad1X[t], rest.grad2X[t]};
            const double gy[3] = {rest.grad0Y[t], rest.grad1Y[t], rest.grad2Y[t]};
            const double w = std::max(rest.restArea[t], 1e-18);
            for (int a = 0; a < 3; ++a) {
                rhsU[c[a]] += w * (gx[a] * R[t](0, 0) + gy[a] * R[t](0, 1));
                rhsV[c[a]] += w * (gx[a] * R[t](1, 0) + gy[a] * R[t](1, 1));
            }
        }
        for (uint32_t p = 0; p < n; ++p) {
            rhsU[p] += eps * uv[p].x();
            rhsV[p] += eps * uv[p].y();
            curU[p] = uv[p].x();
            curV[p] = uv[p].y();
        }
        bool solved = false;
        if (kind == Kind::Ldlt) {
            ldlt.SolveBoth(rhsU, rhsV, xU, xV);
            solved = ldlt.info() == Eigen::Success;
        } else if (kind == Kind::Multigrid) {
            xU = curU;
            xV = curV;
            double residual = 1.0;
            solved = mg.SolveFCG2(L.outerIndexPtr(), L.innerIndexPtr(), diagPos.data(),
                                  L.valuePtr(), rhsU.data(), rhsV.data(), xU.data(), xV.data(), 32,
                                  1e-5, parallel, &residual) != -1;
        } else {
            solved = SolveLinearSPDMatrix(L, rhsU, rhsV, xU, xV, &curU, &curV, true, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, &diagPos);
        }
        if (!solved || xU.size() != int(n) || xV.size() != int(n)) break;
        bool finite = true;
        for (uint32_t p = 0; p < n && finite; ++p) finite = IsFinite(xU[p]) && IsFinite(xV[p]);
        if (!finite) break;
        for (uint32_t p = 0; p < n; ++p) dir[p] = Eigen::Vector2d(xU[p], xV[p]) - uv[p];
        double alpha = 1.0;
        for (size_t t = 0; t < T; ++t)
            alpha = std::min(alpha, 0.75 * MaxStepToFlip(uv[i0[t]], uv[i1[t]], uv[i2[t]],
                                                         dir[i0[t]], dir[i1[t]], dir[i2[t]]));
        if (alpha <= 1e-12) break;
        bool ok = false;
        for (int k = 0; k < 16; ++k) {
            for (uint32_t p = 0; p < n; ++p) trial[p] = uv[p] + alpha * dir[p];
            const ArapEval e = EvalArap(trial, i0, i1, i2, rest);
            if (!e.bad && IsFinite(e.E) && e.E <= cur.E &&
                !(guard && HasBoundarySelfIntersections(trial, boundaryEdges, true))) {
                uv.swap(trial);
                cur = e;
                ok = true;
                break;
            }
            alpha *= 0.5;
        }
        if (!ok) break;
        ++accepted;
    }
    return accepted;
}

bool KeptRestFactor::Fits(const SparseMatrix& a) const {
    return ready && a.isCompressed() && a.rows() == a.cols() && size_t(a.rows()) + 1 == outer.size() &&
           size_t(a.nonZeros()) == inner.size() && std::equal(outer.begin(), outer.end(), a.outerIndexPtr()) &&
           std::equal(inner.begin(), inner.end(), a.innerIndexPtr());
}

}  // namespace BijectiveUntangler::detail
