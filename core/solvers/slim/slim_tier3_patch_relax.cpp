// Relaxation of one patch scaffold: SLIM with the rim pulled home by a
// growing penalty, rim-snap steps that move the rim exactly home with the
// free vertices following harmonically, and a last few fixed-rim SLIM
// iterations against the patch's own rest shapes.

#include <Eigen/Sparse>
#include <algorithm>
#include <cmath>

#include "core/solvers/slim/slim_tier3_patch.h"
#include "core/solvers/svd_2x2.h"

namespace slim_tier3 {

namespace {

using UV = std::pair<double, double>;
using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

double Cross(double xu, double xv, double yu, double yv) { return xu * yv - xv * yu; }
// Twice the signed area of a triangle, positive when it is counter-clockwise in UV. The final
// acceptance test reads its sign, and RimSnap divides by it.
double A2Of(const std::vector<UV>& p, const std::array<uint32_t, 3>& c) {
    return Cross(p[c[1]].first - p[c[0]].first, p[c[1]].second - p[c[0]].second, p[c[2]].first - p[c[0]].first,
                 p[c[2]].second - p[c[0]].second);
}

// A sparse LDLT whose ordering and symbolic analysis follow the scaffold's
// topology; only the numeric factorisation is redone per solve.
class PatchSparseSolver {
public:
    // The value -1 matches no real count, so the first EnsurePattern call builds the pattern.
    int variableCount = -1;
    uint64_t patternVersion = 0;
    // Holds the upper triangle only, which must agree with the Eigen::Upper argument of the
    // factorisation below. Entries under the diagonal have no slot.
    SpMat matrix;
    Eigen::SimplicialLDLT<SpMat, Eigen::Upper, Eigen::AMDOrdering<int>> ldlt;
    std::vector<int32_t> triSlots;  // 9 per triangle, row-major corner pairs
    std::vector<int32_t> diagSlots;
    std::vector<double> rhsU, rhsV, solU, solV;

    // Does nothing while count and version are unchanged, so the costly ordering is shared by the
    // solves between two flips. It must come before ZeroValues and assembly, since both write
    // through the slots and buffers laid out here.
    void EnsurePattern(int count, uint64_t version, const std::vector<std::array<uint32_t, 3>>& tris,
                       const std::vector<int32_t>& varOf) {
        if (count == variableCount && version == patternVersion) return;
        variableCount = count;
        patternVersion = version;
        std::vector<Eigen::Triplet<double, int>> trip;
        trip.reserve(size_t(count) + tris.size() * 6);
        // Gives every variable a diagonal entry, even one that no triangle touches, so that
        // diagSlots holds valid positions for the penalty and the small diagonal shift.
        for (int i = 0; i < count; ++i) trip.emplace_back(i, i, 1.0);
        for (const auto& c : tris)
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) {
                    const int32_t xr = varOf[c[r]], xk = varOf[c[k]];
                    if (xr >= 0 && xk >= xr) trip.emplace_back(xr, xk, 1.0);
                }
        matrix.resize(count, count);
        matrix.setFromTriplets(trip.begin(), trip.end());
        matrix.makeCompressed();
        ldlt.analyzePattern(matrix);
        auto slotOf = [&](int row, int col) -> int32_t {
            const int* outer = matrix.outerIndexPtr();
            const int* inner = matrix.innerIndexPtr();
            const int* b = inner + outer[col];
            const int* e = inner + outer[col + 1];
            // Bisection works because setFromTriplets leaves the row indices of a column sorted.
            // The slot found is a position in the value array and stays valid until the pattern is
            // built again.
            const int* it = std::lower_bound(b, e, row);
            return (it != e && *it == row) ? int32_t(it - inner) : -1;
        };
        triSlots.assign(tris.size() * 9, -1);
        for (size_t t = 0; t < tris.size(); ++t)
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) {
                    const int32_t xr = varOf[tris[t][r]], xk = varOf[tris[t][k]];
                    // Corners that are held, and pairs below the diagonal, keep the -1 set above.
                    // Assembly visits both orders of a corner pair and skips the one without a
                    // slot, so nothing is counted twice.
                    if (xr >= 0 && xk >= xr) triSlots[t * 9 + size_t(r) * 3 + size_t(k)] = slotOf(xr, xk);
                }
        diagSlots.resize(size_t(count));
        for (int i = 0; i < count; ++i) diagSlots[size_t(i)] = slotOf(i, i);
        rhsU.assign(size_t(count), 0.0);
        rhsV.assign(size_t(count), 0.0);
        solU.assign(size_t(count), 0.0);
        solV.assign(size_t(count), 0.0);
    }
    void ZeroValues() {
        std::fill(matrix.valuePtr(), matrix.valuePtr() + matrix.nonZeros(), 0.0);
        std::fill(rhsU.begin(), rhsU.end(), 0.0);
        std::fill(rhsV.begin(), rhsV.end(), 0.0);
    }
    double& Value(int32_t slot) { return matrix.valuePtr()[slot]; }
    // One factorisation serves both coordinates, as u and v share the matrix and differ only in
    // the right-hand side. On false the solution vectors may hold partial or non-finite numbers,
    // so callers must not use them.
    bool FactorAndSolve() {
        ldlt.factorize(matrix);
        if (ldlt.info() != Eigen::Success) return false;
        const int n = variableCount;
        Eigen::Map<Eigen::VectorXd>(solU.data(), n) = ldlt.solve(Eigen::Map<const Eigen::VectorXd>(rhsU.data(), n));
        Eigen::Map<Eigen::VectorXd>(solV.data(), n) = ldlt.solve(Eigen::Map<const Eigen::VectorXd>(rhsV.data(), n));
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(solU[size_t(i)]) || !std::isfinite(solV[size_t(i)])) return false;
        return true;
    }
};

struct Jac {
    double j00, j01, j10, j11;
};
// Multiplies the UV edge matrix by the inverse rest edges. With the frame {0.5, -0.25, 1} and UV
// corners (0,0), (2,0), (0.5,1) the result is the identity: j00 = 2*0.5, j01 = 2*(-0.25) + 0.5*1 =
// 0 and j11 = 1.
Jac JacobianOf(const std::vector<UV>& p, const std::array<uint32_t, 3>& c, const PatchRestT& F) {
    const double d1u = p[c[1]].first - p[c[0]].first, d1v = p[c[1]].second - p[c[0]].second;
    const double d2u = p[c[2]].first - p[c[0]].first, d2v = p[c[2]].second - p[c[0]].second;
    return {d1u * F.inv00, d1u * F.inv01 + d2u * F.inv11, d1v * F.inv00, d1v * F.inv01 + d2v * F.inv11};
}

// The two variable numberings of a scaffold and what each holds fixed.
struct SolverSetup {
    PatchSparseSolver* solver;
    const std::vector<int32_t>* varOf;
    int count;
};

// Keeps references to the scaffold and the budget, which must outlive it, and updates sc.uv in
// place. Two numberings are in use: the soft one has every vertex inside the outer ring as a
// variable, rim included, while the fixed one follows freeIndexOf and leaves the rim out.
class Relaxer {
public:
    Relaxer(PatchScaffold& s, PatchBudget& b) : sc(s), budget(b) {
        softVarOf.assign(sc.allCount, -1);
        for (uint32_t i = 0; i < sc.ring2Start; ++i) softVarOf[i] = int32_t(i);
        fixedCount = 0;
        for (int32_t x : sc.freeIndexOf)
            if (x >= 0) ++fixedCount;
    }

    // Largest distance of a rim vertex from its home, not a mean, so one straggler is enough to
    // keep the phases running. A patch without a rim gives 0.
    double RimError() const {
        double e = 0.0;
        for (uint32_t i = 0; i < sc.localCount; ++i)
            if (sc.rim[i])
                e = std::max(e, std::hypot(sc.uv[i].first - sc.uvInitial[i].first,
                                           sc.uv[i].second - sc.uvInitial[i].second));
        return e;
    }
    int FixedCount() const { return fixedCount; }

    // One SLIM iteration; false stops the calling run.
    bool Iteration(bool soft, double penalty, bool isotropic, double& acceptedStep) {
        if (!budget.CanSolve()) return false;
        PatchSparseSolver& S = soft ? softSolver : fixedSolver;
        const std::vector<int32_t>& varOf = soft ? softVarOf : sc.freeIndexOf;
        const int n = soft ? int(sc.ring2Start) : fixedCount;
        if (n == 0) return false;
        S.EnsurePattern(n, sc.topologyVersion, sc.tris, varOf);
        S.ZeroValues();
        const auto& P = sc.uv;
        for (size_t t = 0; t < sc.tris.size(); ++t) {
            const auto& c = sc.tris[t];
            const PatchRestT& F = Frame(t, isotropic);
            const Jac J = JacobianOf(P, c, F);
            const vesk_uv::ConformalParts2x2 sp = vesk_uv::SplitConformal2x2(J.j00, J.j01, J.j10, J.j11);
            const double Nn = sp.conformal, An = sp.anticonformal;
            const double cs = sp.cosC, ss = sp.sinC, ca = sp.cosA, sa = sp.sinA;
            // The two singular values are the sum and the difference of the conformal and
            // anticonformal sizes: parts 2 and 1 give 3 and 1. The lower limits keep the powers of
            // 1/x below finite.
            const double s1 = std::max(Nn + An, 1e-12), s2 = std::max(Nn - An, 1e-14);
            // Equals (x - x^-3) / (x - 1), the weight that makes a quadratic pull towards 1 match
            // the gradient of the symmetric Dirichlet energy. The expanded form has no division by
            // zero at x = 1, where it gives 4.
            auto wOf = [](double x) { return 1.0 + 1.0 / x + 1.0 / (x * x) + 1.0 / (x * x * x); };
            const double w1 = wOf(s1), w2 = wOf(s2);
            double m = std::max(w1, w2);
            m = std::min(std::max(m, 4.0), 1e18);
            // One weight m serves both directions, so the less stiff one gets a nearer target with
            // the same pull. For s1=2, s2=0.5 the weights are 1.875 and 15, m is 15, and the
            // targets become 1.875 and 1. For s1, 15*(2-1.875) equals 1.875*(2-1).
            const double t1 = std::max(s1 - std::min(w1 / m, 1.0) * (s1 - 1.0), 1e-12);
            const double t2 = std::max(s2 - std::min(w2 / m, 1.0) * (s2 - 1.0), 1e-12);
            // Puts the target matrix together from the new singular values and the rotation angles
            // of the current Jacobian, so the triangle is asked to change its stretch but not its
            // orientation.
            const double hp = 0.5 * (t1 + t2), hm = 0.5 * (t1 - t2);
            const double T00 = hp * cs + hm * ca, T01 = -hp * ss + hm * sa;
            const double T10 = hp * ss + hm * sa, T11 = hp * cs - hm * ca;
            const double gx[3] = {-F.inv00, F.inv00, 0.0};
            // Factors that turn corner positions into Jacobian entries: gx gives the first column
            // and gy the second. Both sum to zero, so shifting a whole triangle costs nothing.
            const double gy[3] = {-F.inv01 - F.inv11, F.inv01, F.inv11};
            const double W = m * F.weight;
            // One non-finite triangle would spoil the entire matrix, so it is left out of this
            // solve.
            if (!std::isfinite(W) || !std::isfinite(T00 + T01 + T10 + T11)) continue;
            for (int r = 0; r < 3; ++r) {
                const int32_t xr = varOf[c[r]];
                if (xr < 0) continue;
                S.rhsU[size_t(xr)] += W * (gx[r] * T00 + gy[r] * T01);
                S.rhsV[size_t(xr)] += W * (gx[r] * T10 + gy[r] * T11);
                for (int k = 0; k < 3; ++k) {
                    const double K = W * (gx[r] * gx[k] + gy[r] * gy[k]);
                    const int32_t slot = S.triSlots[t * 9 + size_t(r) * 3 + size_t(k)];
                    if (slot >= 0) S.Value(slot) += K;
                    // A held corner has a known position, so its term moves to the right-hand
                    // side. This covers the outer ring in both modes and the rim in the fixed one.
                    if (varOf[c[k]] < 0) {
                        S.rhsU[size_t(xr)] -= K * P[c[k]].first;
                        S.rhsV[size_t(xr)] -= K * P[c[k]].second;
                    }
                }
            }
        }
        if (soft)
            for (uint32_t i = 0; i < sc.localCount; ++i)
                if (sc.rim[i]) {
                    // The index i can be used directly because the soft numbering maps a vertex to
                    // itself. The term is the quadratic counterpart of the penalty in Energy, so
                    // solve and line search work on the same goal.
                    S.Value(S.diagSlots[i]) += penalty;
                    S.rhsU[i] += penalty * sc.uvInitial[i].first;
                    S.rhsV[i] += penalty * sc.uvInitial[i].second;
                }
        // A tiny shift that keeps a variable with no stiffness of its own from producing a zero
        // pivot.
        for (int i = 0; i < n; ++i) S.Value(S.diagSlots[size_t(i)]) += 1e-12;
        ++budget.patchSolves;
        ++budget.totalSolves;
        if (!S.FactorAndSolve()) return false;
        // Vertices without a variable keep a zero direction, so the trial positions reproduce them
        // unchanged.
        dir.assign(sc.allCount, {0.0, 0.0});
        for (uint32_t i = 0; i < sc.ring2Start; ++i) {
            const int32_t x = varOf[i];
            if (x >= 0) dir[i] = {S.solU[size_t(x)] - P[i].first, S.solV[size_t(x)] - P[i].second};
        }
        double l = StepBound(dir);
        const double E0 = Energy(P, soft, penalty, isotropic);
        trial.resize(sc.allCount);
        // Halves the step up to eleven times, down to 1/2048 of the bound, until the energy
        // strictly falls. If StepBound returned 0, the trial equals the current state, no decrease
        // shows up and the method returns false with sc.uv untouched.
        for (int k = 0; k < 12; ++k) {
            for (uint32_t i = 0; i < sc.allCount; ++i)
                trial[i] = i < sc.ring2Start ? UV{P[i].first + l * dir[i].first, P[i].second + l * dir[i].second}
                                             : P[i];
            const double E = Energy(trial, soft, penalty, isotropic);
            if (std::isfinite(E) && E < E0) {
                sc.uv = trial;
                acceptedStep = l;
                return true;
            }
            l *= 0.5;
        }
        return false;
    }

    // Moves the rim exactly home, free vertices following harmonically.
    // Returns the step applied, or -1 when the solve failed.
    double RimSnap() {
        // Unlike Iteration, this solves for displacements, not positions. The rim displacement is
        // known, the outer ring has none, and the other vertices follow. A result below 1 means
        // the rim has covered only that fraction of the way home.
        if (!budget.CanSolve() || fixedCount == 0) return -1.0;
        PatchSparseSolver& S = fixedSolver;
        const std::vector<int32_t>& varOf = sc.freeIndexOf;
        S.EnsurePattern(fixedCount, sc.topologyVersion, sc.tris, varOf);
        S.ZeroValues();
        const auto& P = sc.uv;
        auto isRim = [&](uint32_t k) { return k < sc.localCount && sc.rim[k]; };
        for (size_t t = 0; t < sc.tris.size(); ++t) {
            const auto& c = sc.tris[t];
            const double a2 = A2Of(P, c);
            const bool outerTouch = c[0] >= sc.ring2Start || c[1] >= sc.ring2Start || c[2] >= sc.ring2Start;
            // The patch has stiffness 1, the scaffold next to it 2, and triangles touching the
            // outer ring 0.05, so most of the deformation is taken up far out where shape matters
            // least.
            const double beta = t < sc.patchTriCount ? 1.0 : (outerTouch ? 0.05 : 2.0);
            double K[3][3];
            if (a2 > 1e-18) {
                double su[3], sv[3];
                su[0] = P[c[2]].first - P[c[1]].first;
                sv[0] = P[c[2]].second - P[c[1]].second;
                su[1] = P[c[0]].first - P[c[2]].first;
                sv[1] = P[c[0]].second - P[c[2]].second;
                su[2] = P[c[1]].first - P[c[0]].first;
                sv[2] = P[c[1]].second - P[c[0]].second;
                double sq = 0.0;
                for (int r = 0; r < 3; ++r) sq += su[r] * su[r] + sv[r] * sv[r];
                // Slender triangles are stiffened so that they deform less and survive a longer
                // step. For an equilateral one sq/a2 is 3.46, which gives 1.17 at beta 1, and the
                // cap limits the factor to 1001 times beta.
                const double kappa = beta * (1.0 + std::min(1000.0, 0.05 * beta * sq / a2));
                // The usual linear-element Laplacian: su and sv hold the edge opposite corner r,
                // and a2 is already twice the area, so 2*a2 is four times it. A triangle too thin
                // for this division gets the uniform stencil in the other branch, whose rows also
                // sum to zero.
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 3; ++k) K[r][k] = kappa * (su[r] * su[k] + sv[r] * sv[k]) / (2.0 * a2);
            } else {
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 3; ++k) K[r][k] = beta * (r == k ? 2.0 : -1.0);
            }
            for (int r = 0; r < 3; ++r) {
                const int32_t xr = varOf[c[r]];
                if (xr < 0) continue;
                for (int k = 0; k < 3; ++k) {
                    const int32_t slot = S.triSlots[t * 9 + size_t(r) * 3 + size_t(k)];
                    if (slot >= 0) S.Value(slot) += K[r][k];
                    // Only rim corners add to the right-hand side. The other held corners lie on
                    // the outer ring, and their displacement is zero.
                    if (isRim(c[k])) {
                        S.rhsU[size_t(xr)] -= K[r][k] * (sc.uvInitial[c[k]].first - P[c[k]].first);
                        S.rhsV[size_t(xr)] -= K[r][k] * (sc.uvInitial[c[k]].second - P[c[k]].second);
                    }
                }
            }
        }
        for (int i = 0; i < fixedCount; ++i) S.Value(S.diagSlots[size_t(i)]) += 1e-12;
        ++budget.patchSolves;
        ++budget.totalSolves;
        if (!S.FactorAndSolve()) return -1.0;
        dir.assign(sc.allCount, {0.0, 0.0});
        for (uint32_t i = 0; i < sc.ring2Start; ++i) {
            const int32_t x = varOf[i];
            if (x >= 0) dir[i] = {S.solU[size_t(x)], S.solV[size_t(x)]};
            else if (isRim(i))
                dir[i] = {sc.uvInitial[i].first - P[i].first, sc.uvInitial[i].second - P[i].second};
        }
        double tMin = 1e30;
        for (const auto& c : sc.tris) {
            double A, B, C, Q;
            Quadratic(P, dir, c, A, B, C, Q);
            const double D = B * B - 4.0 * A * C;
            if (!(D >= 0.0)) continue;
            const double sD = std::sqrt(D);
            double root = 1e30;
            if (B < 0.0) {
                // Smallest positive time at which the area A + B t + C t² reaches zero. A=1, B=-3,
                // C=2 gives sD=1, q=2 and root 0.5, the earlier of 0.5 and 1. Dividing A by q
                // avoids subtracting nearly equal numbers.
                const double q = -(B - sD) / 2.0;
                root = q > 0.0 ? A / q : 1e30;
            } else if (C < 0.0) {
                root = B != 0.0 ? -(B + sD) / (2.0 * C) : std::sqrt(-A / C);
            } else {
                continue;
            }
            if (std::isfinite(root)) tMin = std::min(tMin, root);
        }
        // If nothing collapses before 1.25, the full step is taken and the rim lands home.
        // Otherwise the move covers 35 percent of the time to the first collapse, 0.175 for tMin =
        // 0.5, and the next cycle goes on from there with relaxed triangles.
        double step = tMin > 1.25 ? 1.0 : std::min(0.35 * tMin, 0.95);
        auto positiveAt = [&](double s) {
            for (const auto& c : sc.tris) {
                const uint32_t a = c[0], b = c[1], d = c[2];
                const double a2 = Cross(P[b].first + s * dir[b].first - P[a].first - s * dir[a].first,
                                        P[b].second + s * dir[b].second - P[a].second - s * dir[a].second,
                                        P[d].first + s * dir[d].first - P[a].first - s * dir[a].first,
                                        P[d].second + s * dir[d].second - P[a].second - s * dir[a].second);
                if (!(a2 > 0.0)) return false;
            }
            return true;
        };
        bool ok = false;
        for (int k = 0; k < 12 && !ok; ++k) {
            // Tests the real areas at the chosen step, because rounding and the roots skipped
            // above can make the computed collapse time too generous.
            ok = positiveAt(step);
            if (!ok) step *= 0.5;
        }
        for (uint32_t i = 0; i < sc.ring2Start; ++i) {
            sc.uv[i].first += step * dir[i].first;
            sc.uv[i].second += step * dir[i].second;
        }
        return step;
    }

private:
    PatchScaffold& sc;
    PatchBudget& budget;
    // Each mode has a solver of its own, since their variable counts differ and a shared one would
    // rebuild its pattern at every change of mode.
    PatchSparseSolver softSolver, fixedSolver;
    std::vector<int32_t> softVarOf;
    int fixedCount = 0;
    // Scratch space reused between solves. Iteration and RimSnap both overwrite dir, so its
    // contents do not outlast a call.
    std::vector<UV> dir, trial;

    const PatchRestT& Frame(size_t t, bool isotropic) const {
        // Only patch triangles switch to the common equilateral shape. The scaffold frames are
        // equilateral already and depend on the triangle's position, so they apply in both modes.
        return (isotropic && t < sc.patchTriCount) ? sc.isoFrame : sc.frames[t];
    }

    // Twice the area of a triangle moved by t*d is A + B t + C t², and Q measures how much its
    // edges change. For (0,0), (1,0), (0,1) with the second corner moving by (-1,0), A=1, B=-1 and
    // C=0: it collapses at t=1.
    static void Quadratic(const std::vector<UV>& P, const std::vector<UV>& d, const std::array<uint32_t, 3>& c,
                          double& A, double& B, double& C, double& Q) {
        const double p1u = P[c[1]].first - P[c[0]].first, p1v = P[c[1]].second - P[c[0]].second;
        const double p2u = P[c[2]].first - P[c[0]].first, p2v = P[c[2]].second - P[c[0]].second;
        const double e1u = d[c[1]].first - d[c[0]].first, e1v = d[c[1]].second - d[c[0]].second;
        const double e2u = d[c[2]].first - d[c[0]].first, e2v = d[c[2]].second - d[c[0]].second;
        A = Cross(p1u, p1v, p2u, p2v);
        B = Cross(p1u, p1v, e2u, e2v) + Cross(e1u, e1v, p2u, p2v);
        C = Cross(e1u, e1v, e2u, e2v);
        Q = e1u * e1u + e1v * e1v + e2u * e2u + e2v * e2v;
    }

    // Returns a step in 0 to 1 that stops at 85 percent of the first collapse. A triangle that is
    // already flat, reversed or non-finite gives 0, which blocks the move altogether.
    double StepBound(const std::vector<UV>& d) const {
        double l = 1.0;
        for (const auto& c : sc.tris) {
            double A, B, C, Q;
            Quadratic(sc.uv, d, c, A, B, C, Q);
            if (!std::isfinite(A) || A <= 0.0 || !std::isfinite(Q)) return 0.0;
            if (Q == 0.0) continue;
            // When C is negligible the quadratic formula would lose its digits, so the area is
            // treated as linear in t. A=1, B=-2 collapses at 0.5 and limits the step to 0.425.
            if (B * B * 1e-14 >= A * std::abs(C) || std::abs(C) <= 1e-14 * Q) {
                if (B < 0.0) {
                    const double r = -A / B;
                    if (std::isfinite(r) && r > 0.0) l = std::min(l, 0.85 * r);
                }
                continue;
            }
            const double D = B * B - 4.0 * A * C;
            if (!(std::isfinite(D) && D >= 0.0)) continue;
            const double sD = std::sqrt(D);
            double root = -1.0;
            if (B < 0.0) {
                const double q = -(B - sD) / 2.0;
                if (q > 0.0 && std::isfinite(q)) root = A / q;
            } else if (C < 0.0) {
                root = B != 0.0 ? -(B + sD) / (2.0 * C) : std::sqrt(-A / C);
            }
            if (std::isfinite(root) && root > 0.0) l = std::min(l, 0.85 * root);
        }
        return l;
    }

    double Energy(const std::vector<UV>& p, bool soft, double penalty, bool isotropic) const {
        double E = 0.0;
        for (size_t t = 0; t < sc.tris.size(); ++t) {
            const PatchRestT& F = Frame(t, isotropic);
            const Jac J = JacobianOf(p, sc.tris[t], F);
            const double det = J.j00 * J.j11 - J.j01 * J.j10;
            // Flat or reversed triangles count as a huge energy instead of being measured, so the
            // line search turns down any trial that folds one, whatever the others gain.
            if (!(det > 1e-28)) return 1e30;
            const double fro = J.j00 * J.j00 + J.j01 * J.j01 + J.j10 * J.j10 + J.j11 * J.j11;
            // In singular values this is half the weight times the sum of s² + 1/s², because
            // fro/det² is the squared norm of the inverse. Its minimum, twice the weight, is
            // reached by a pure rotation.
            E += 0.5 * F.weight * (fro + fro / (det * det));
        }
        if (soft)
            for (uint32_t i = 0; i < sc.localCount; ++i)
                if (sc.rim[i]) {
                    const double du = p[i].first - sc.uvInitial[i].first, dv = p[i].second - sc.uvInitial[i].second;
                    E += 0.5 * penalty * (du * du + dv * dv);
                }
        return E;
    }
};

}  // namespace

// Takes a scaffold that was Built, with positive triangles throughout, and changes sc.uv even when
// the outcome is Rejected, so positions should be copied back only on Accepted. The scaffold loses
// weight from phase to phase, 0.25, 0.15 and 0.1, and resists the patch less and less.
PatchOutcome RelaxPatchScaffold(PatchScaffold& sc, PatchBudget& budget) {
    Relaxer R(sc, budget);
    SetScaffoldFrames(sc, 0.25);

    // Phase A: the rim pulled home by a growing penalty.
    double x = 0.5;
    double eps = R.RimError();
    for (int cycle = 0; cycle < 12; ++cycle) {
        if (!budget.CanSolve()) break;
        double step = 0.0, s = 0.0;
        // The second iteration runs only after a successful first one. If the first fails, step
        // stays 0 and the penalty grows by the smallest factor.
        if (R.Iteration(true, x, true, s)) {
            step = s;
            if (R.Iteration(true, x, true, s)) step = s;
        }
        FlipScaffoldEdges(sc, 8);
        eps = R.RimError();
        // Both conditions are needed: a small error under a weak penalty may grow again. From 0.5
        // with the factor 4 it takes nine updates to pass 1e5.
        if (eps < 1e-6 && x >= 1e5) break;
        // Long accepted steps show that the mesh copes well, so the penalty may rise fast. After
        // short ones it rises slowly, which gives the triangles time to adapt before the rim pulls
        // harder.
        const double f = step < 0.05 ? 1.5 : (step > 0.35 ? 4.0 : 2.5);
        x = std::min(x * f, 1e9);
    }

    // Phase B: rim snaps, each followed by fixed-rim SLIM.
    bool budgetOut = false;
    for (int cycle = 0; cycle < 24; ++cycle) {
        eps = R.RimError();
        // Negated so that a NaN error also ends the phase. The fixed-rim iterations do not move
        // the rim, so the snaps alone reduce this error.
        if (R.FixedCount() == 0 || sc.localCount == 0 || !(eps >= 1e-12)) break;
        if (!budget.CanSolve()) {
            budgetOut = true;
            break;
        }
        const double step = R.RimSnap();
        if (step < 0.0) break;
        FlipScaffoldEdges(sc, 8);
        // The flips have just changed which triangles touch the outer ring, so sides and weights
        // must be assigned again before the next energy is evaluated. The same holds after the
        // second round of flips below.
        SetScaffoldFrames(sc, 0.15);
        double s = 0.0;
        for (int k = 0; k < 3; ++k)
            if (!R.Iteration(false, 0.0, true, s)) break;
        FlipScaffoldEdges(sc, 6);
        SetScaffoldFrames(sc, 0.15);
        // A step this small means that some triangle blocks the way, and further cycles would use
        // up solves without bringing the rim closer.
        if (step < 1e-7) break;
    }

    // Phase C: own rest shapes with the rim held.
    if (!budgetOut && budget.CanSolve()) {
        // Here the patch triangles are measured against their own 3D shapes for the first time.
        // Until now they used the common equilateral frame, which favours well-shaped triangles
        // while the rim is moving.
        SetScaffoldFrames(sc, 0.1);
        double s = 0.0;
        for (int k = 0; k < 4; ++k)
            if (!R.Iteration(false, 0.0, false, s)) break;
    }

    eps = R.RimError();
    // The rim must be home to within 1e-9, and NaN counts as a failure. A run that used up its
    // budget half way is therefore rejected here unless the rim had already arrived.
    if (!(eps < 1e-9) && sc.localCount > 0) return PatchOutcome::Rejected;
    for (uint32_t t = 0; t < sc.patchTriCount; ++t) {
        const double a2 = A2Of(sc.uv, sc.tris[t]);
        // Only patch triangles are tested. The fans, strip and zipper triangles have no say in the
        // outcome.
        if (!(std::isfinite(a2) && a2 > 0.0)) return PatchOutcome::Rejected;
    }
    return PatchOutcome::Accepted;
}

}  // namespace slim_tier3
