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

// E is infinite whenever bad is set; a NaN sum leaves bad false, so both callers of EvalArap also
// test IsFinite(E).
struct ArapEval {
    bool bad;
    double E;
};

// Sums half the rest area times the squared distance of both singular values from 1. For J =
// diag(2, 0.5), G = 1.25 and F = 0.75 give s1 = 2 and s2 = 0.5, so the term is 0.625 times the
// area.
ArapEval EvalArap(const Layout& uv, const Tris& i0, const Tris& i1, const Tris& i2,
                  const ScaledRestData& rest) {
    // A flipped triangle adds +inf, which marks the layout bad.
    const double E = ChunkedSum(int64_t(i0.size()), 4096, [&](int64_t t) {
        const auto &p0 = uv[i0[t]], &p1 = uv[i1[t]], &p2 = uv[i2[t]];
        const double c = Cross2(p1 - p0, p2 - p0);
        // A triangle of zero area counts as flipped too. NaN has to be tested for by itself, since
        // it would pass c <= 0.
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

ArapRestSystem::ArapRestSystem() = default;
ArapRestSystem::~ArapRestSystem() = default;

// Assembles the matrix, chooses its solver and lists each vertex's corners. ready is set only at
// the very end, so a false return, cancellation included, leaves a system
// RunFreeBoundaryArapWarmStart will not take as prepared. With kept given, system.ldlt points into
// it, so kept must outlive the system.
bool PrepareArapRestSystem(uint32_t n, const Tris& i0, const Tris& i1, const Tris& i2,
                           const ScaledRestData& rest, ArapRestSystem& system, KeptRestFactor* kept) {
    system.ready = false;
    if (n <= 2 || i0.empty()) return false;
    if (i1.size() != i0.size() || i2.size() != i0.size() || rest.restArea.size() != i0.size())
        return false;
    for (size_t t = 0; t < i0.size(); ++t)
        if (i0[t] >= n || i1[t] >= n || i2[t] >= n) return false;
    const size_t T = i0.size();
    std::vector<Eigen::Triplet<double, int>> trip;
    trip.reserve(T * 9 + n);
    std::vector<double> diagSum(n, 0.0);
    for (size_t t = 0; t < T; ++t) {
        const uint32_t c[3] = {i0[t], i1[t], i2[t]};
        const double gx[3] = {rest.grad0X[t], rest.grad1X[t], rest.grad2X[t]};
        const double gy[3] = {rest.grad0Y[t], rest.grad1Y[t], rest.grad2Y[t]};
        // The right-hand side in RunFreeBoundaryArapWarmStart uses this same floor; the two must
        // change together, or the solve no longer fits the rotations.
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
    // No vertex is pinned, so this small diagonal term is what holds the layout in place. It is a
    // millionth of the mean diagonal: a mean of 4 gives 4e-6.
    system.eps = std::max(1e-6 * mean, 1e-12);
    // One entry for every vertex, even one no triangle uses, so each column has a diagonal for
    // diagPos to find.
    for (uint32_t p = 0; p < n; ++p) trip.emplace_back(int(p), int(p), system.eps);
    SparseMatrix& L = system.L;
    if (!vesk_uv::SumTriplets(int(n), int(n), trip, L)) return false;
    // Made beside the layout it relaxes, it is stopped where that layout
    // came out of no use: the ordering and the factor are most of it.
    if (vesk_uv::compute::ComputeCancelRequested()) return false;
    std::vector<int>& diagPos = system.diagPos;
    diagPos.assign(n, -1);
    for (int i = 0; i < int(n); ++i)
        for (int k = L.outerIndexPtr()[i]; k < L.outerIndexPtr()[i + 1]; ++k)
            if (L.innerIndexPtr()[k] == i) diagPos[size_t(i)] = k;

    using Kind = ArapRestSystem::Kind;
    system.kind = Kind::None;
    system.ldlt = kept != nullptr ? &kept->ldlt : &system.own;
    Ldlt& ldlt = *system.ldlt;
    const bool parallel = n > 4095;
    // A hierarchy that was not built, or not for n rows, leaves kind at None, and the warm start
    // then goes through SolveLinearSPDMatrix.
    auto buildMg = [&]() {
        system.mg = std::make_unique<SlimGalerkinMG>();
        SlimGalerkinMG& mg = *system.mg;
        mg.Build(int32_t(n), L.outerIndexPtr(), L.innerIndexPtr(), diagPos.data(), L.valuePtr(),
                 parallel);
        if (mg.built && mg.n == int32_t(n) && !mg.levels.empty()) system.kind = Kind::Multigrid;
    };
    // Up to kArapFactorMaxRows rows the matrix is factorised. Where that fails, more than 511 rows
    // fall back to multigrid, and fewer stay at None.
    if (n <= kArapFactorMaxRows) {
        // Each triangle's corner pairs go in both ways, and every vertex's
        // diagonal: a symmetric pattern (the plain factor's bits, sooner).
        ldlt.SetSymmetricPattern(true);
        ldlt.analyzePattern(L);
        if (vesk_uv::compute::ComputeCancelRequested()) return false;
        if (ldlt.info() == Eigen::Success) ldlt.factorize(L);
        if (ldlt.info() == Eigen::Success) system.kind = Kind::Ldlt;
        else if (n > 511) buildMg();
    } else {
        buildMg();
    }
    // Records the pattern the factor was analysed on, which KeptRestFactor::Fits later compares
    // with another matrix.
    if (kept != nullptr && system.kind == Kind::Ldlt) {
        kept->outer.assign(L.outerIndexPtr(), L.outerIndexPtr() + n + 1);
        kept->inner.assign(L.innerIndexPtr(), L.innerIndexPtr() + L.nonZeros());
        kept->ready = true;
    }
    // Each vertex's corners in the order a loop over the triangles meets
    // them: its right-hand sides summed from them come out the same bits
    // as that loop's, a vertex at a time on any team.
    system.cornerFrom.assign(size_t(n) + 1, 0);
    // Counts go one slot late so that the running sum turns them into starts. Triangles (0,1,2)
    // and (2,1,3) give cornerFrom = 0, 1, 3, 5, 6.
    for (size_t t = 0; t < T; ++t)
        for (const uint32_t v : {i0[t], i1[t], i2[t]}) ++system.cornerFrom[size_t(v) + 1];
    for (uint32_t v = 0; v < n; ++v) system.cornerFrom[size_t(v) + 1] += system.cornerFrom[v];
    system.corners.resize(system.cornerFrom[n]);
    std::vector<uint32_t> fill(system.cornerFrom.begin(), system.cornerFrom.end() - 1);
    for (size_t t = 0; t < T; ++t) {
        const uint32_t c[3] = {i0[t], i1[t], i2[t]};
        // Packs the triangle above two bits of corner number: corner 1 of triangle 1 is stored as
        // 5. The triangle index therefore has 30 bits.
        for (uint32_t a = 0; a < 3; ++a) system.corners[fill[c[a]]++] = (uint32_t(t) << 2) | a;
    }
    system.ready = true;
    return true;
}

// Alternates between fitting a rotation to each triangle and solving for the positions that best
// follow those rotations, then moves part of the way there. Returns the number of steps taken, 0
// on input it cannot use; uv holds the last accepted layout.
int RunFreeBoundaryArapWarmStart(uint32_t n, const Tris& i0, const Tris& i1, const Tris& i2,
                                 const ScaledRestData& rest, const Edges& boundaryEdges,
                                 Layout& uv, int iterations, KeptRestFactor* kept, ArapRestSystem* prepared) {
    if (n <= 2 || i0.empty() || uv.size() != n) return 0;
    if (i1.size() != i0.size() || i2.size() != i0.size() || rest.restArea.size() != i0.size())
        return 0;
    for (size_t t = 0; t < i0.size(); ++t)
        if (i0[t] >= n || i1[t] >= n || i2[t] >= n) return 0;
    const size_t T = i0.size();
    ArapRestSystem ownSystem;
    // A prepared system is taken on its ready flag alone, so it must have been made from these
    // same triangles and rest data.
    ArapRestSystem* sys = prepared != nullptr && prepared->ready ? prepared : &ownSystem;
    if (sys == &ownSystem && !PrepareArapRestSystem(n, i0, i1, i2, rest, ownSystem, kept)) return 0;
    using Kind = ArapRestSystem::Kind;
    const Kind kind = sys->kind;
    const SparseMatrix& L = sys->L;
    const std::vector<int>& diagPos = sys->diagPos;
    const double eps = sys->eps;
    const bool parallel = n > 4095;

    // The guard is on only for a boundary that starts without crossings; otherwise every trial
    // that still crossed would be refused.
    const bool guard = !boundaryEdges.empty() && !HasBoundarySelfIntersections(uv, boundaryEdges, true);
    ArapEval cur = EvalArap(uv, i0, i1, i2, rest);
    // The start must be free of flips: the line search can only compare against a finite energy.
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
            // C and S are the rotation part of J, normalised to a cosine and sine. J = [0 -2; 2 0]
            // gives C = 0, S = 2, l = 2 and so a quarter turn. Where that part vanishes there is
            // no direction to divide out, and the identity stands in.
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
        // Each vertex sums its own row from its corners, in triangle order.
        vesk_uv::ParallelFor(int64_t(n) >= 4096, int64_t(n), [&](int64_t pv) {
            const size_t p = size_t(pv);
            double su = 0.0, sv = 0.0;
            for (uint32_t k = sys->cornerFrom[p]; k < sys->cornerFrom[p + 1]; ++k) {
                const size_t t = sys->corners[k] >> 2;
                const uint32_t a = sys->corners[k] & 3u;
                const double gx = a == 0 ? rest.grad0X[t] : a == 1 ? rest.grad1X[t] : rest.grad2X[t];
                const double gy = a == 0 ? rest.grad0Y[t] : a == 1 ? rest.grad1Y[t] : rest.grad2Y[t];
                const double w = std::max(rest.restArea[t], 1e-18);
                su += w * (gx * R[t](0, 0) + gy * R[t](0, 1));
                sv += w * (gx * R[t](1, 0) + gy * R[t](1, 1));
            }
            // Counterpart of eps on the matrix diagonal: it draws each vertex towards where it is
            // now, not towards the origin.
            rhsU[pv] = su + eps * uv[p].x();
            rhsV[pv] = sv + eps * uv[p].y();
            curU[pv] = uv[p].x();
            curV[pv] = uv[p].y();
        });
        bool solved = false;
        if (kind == Kind::Ldlt) {
            sys->ldlt->SolveBoth(rhsU, rhsV, xU, xV);
            solved = sys->ldlt->info() == Eigen::Success;
        } else if (kind == Kind::Multigrid) {
            // The iterative solve starts from the current layout.
            xU = curU;
            xV = curV;
            double residual = 1.0;
            solved = sys->mg->SolveFCG2(L.outerIndexPtr(), L.innerIndexPtr(), diagPos.data(),
                                  L.valuePtr(), rhsU.data(), rhsV.data(), xU.data(), xV.data(), 32,
                                  1e-5, parallel, &residual) != -1;
        } else {
            solved = SolveLinearSPDMatrix(L, rhsU, rhsV, xU, xV, &curU, &curV, true, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, &diagPos);
        }
        if (!solved || xU.size() != int(n) || xV.size() != int(n)) break;
        bool finite = true;
        // A NaN or infinity must not get into dir; stopping here keeps the steps accepted so far.
        for (uint32_t p = 0; p < n && finite; ++p) finite = IsFinite(xU[p]) && IsFinite(xV[p]);
        if (!finite) break;
        vesk_uv::ParallelFor(int64_t(n) >= 4096, int64_t(n), [&](int64_t p) {
            dir[size_t(p)] = Eigen::Vector2d(xU[p], xV[p]) - uv[size_t(p)];
        });
        // The smallest step to a flip does not depend on the order.
        const double alpha0 = ChunkedMin(int64_t(T), 4096, 1.0, [&](int64_t t) {
            // Goes at most three quarters of the way to the nearest flip: one at 0.8 limits the
            // step to 0.6.
            return 0.75 * MaxStepToFlip(uv[i0[t]], uv[i1[t]], uv[i2[t]], dir[i0[t]], dir[i1[t]], dir[i2[t]]);
        });
        double alpha = alpha0;
        if (alpha <= 1e-12) break;
        bool ok = false;
        // Halves the step up to 15 times, down to alpha0 / 32768. An equal energy is accepted, and
        // the crossing test comes last, so it runs only for trials whose energy passed.
        for (int k = 0; k < 16; ++k) {
            vesk_uv::ParallelFor(int64_t(n) >= 4096, int64_t(n),
                                 [&](int64_t p) { trial[size_t(p)] = uv[size_t(p)] + alpha * dir[size_t(p)]; });
            const ArapEval e = EvalArap(trial, i0, i1, i2, rest);
            if (!e.bad && IsFinite(e.E) && e.E <= cur.E &&
                !(guard && HasBoundarySelfIntersections(trial, boundaryEdges, true))) {
                // After the swap trial holds the old layout, which the next search overwrites in
                // full.
                uv.swap(trial);
                cur = e;
                ok = true;
                break;
            }
            alpha *= 0.5;
        }
        // uv has not moved, so another round would fit the same rotations and fail on the same
        // direction.
        if (!ok) break;
        ++accepted;
    }
    return accepted;
}

// Compares the pattern, not the values, as RunBarrierSlimLoop takes over only the analysis. The
// size tests come first so that std::equal cannot read past a's arrays, and an uncompressed matrix
// could have gaps in them.
bool KeptRestFactor::Fits(const SparseMatrix& a) const {
    return ready && a.isCompressed() && a.rows() == a.cols() && size_t(a.rows()) + 1 == outer.size() &&
           size_t(a.nonZeros()) == inner.size() && std::equal(outer.begin(), outer.end(), a.outerIndexPtr()) &&
           std::equal(inner.begin(), inner.end(), a.innerIndexPtr());
}

}  // namespace BijectiveUntangler::detail
