// CPU iteration of the whole-selection tier: per-triangle SLIM targets and
// weights, one weighted-Laplacian system per axis over every wedge (solved
// by the multigrid, both axes together when their penalties agree), and a
// line search island by island that never lets an island gain flips or a
// self-crossing boundary. Islands that start folded but have an almost fully
// fixed convex boundary are re-embedded first by a pinned Tutte solve.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "platform/platform_out_of_memory.h"

using namespace slim_tier3;

namespace slim_tier3 {

// Runs one solve on the caller's hierarchy slot: both right-hand sides together when both axes are
// asked for with all their arrays, otherwise the first axis that has its arrays, U before V. The
// return value is the solver's iteration count, which the callers read as failed when negative. xU
// and xV carry the starting guess in and the solution out.
int SolveTier3MGSystem(std::unique_ptr<SlimGalerkinMG>& slot, bool forceRebuild, int n, const int32_t* rowPtr,
                       const int32_t* colIdx, const int32_t* diagPos, const double* values, const double* rhsU,
                       const double* rhsV, double* xU, double* xV, bool solveU, bool solveV, int maxIterations,
                       double tolerance, bool parallel, double& outResidual) {
    // Created on first use and left in the caller's slot, so later calls can update the
    // hierarchy's values instead of starting over.
    if (!slot) slot = std::make_unique<SlimGalerkinMG>();
    // The solve's steps report on the caller's span: on millions of corners
    // a solve takes seconds. A new hierarchy's build (over a second on four
    // million triangles) reports on the first step's share, before the
    // steps, and a cancel there ends it.
    slot->stepsMoveSpan = true;
    slot->buildMovesSpan = true;
    {
        // The inner scope closes this span before the solve starts. With maxIterations = 30 the
        // build reports on the first thirtieth; a limit of 0 gives it an empty share and avoids
        // the division.
        const vesk_uv::compute::ScopedWorkSpan building(0.0, maxIterations > 0 ? 1.0 / maxIterations : 0.0);
        slot->BuildOrUpdateValues(n, rowPtr, colIdx, diagPos, values, parallel, forceRebuild);
    }
    // Preset to 1, so a solve that leaves the residual unwritten reads as not converged.
    outResidual = 1.0;
    if (solveU && solveV && rhsU && rhsV && xU && xV)
        return slot->SolveFCG2(rowPtr, colIdx, diagPos, values, rhsU, rhsV, xU, xV, maxIterations, tolerance,
                               parallel, &outResidual);
    if (solveU && rhsU && xU)
        return slot->SolveFCG1(rowPtr, colIdx, diagPos, values, rhsU, xU, maxIterations, tolerance, parallel,
                               &outResidual);
    if (solveV && rhsV && xV)
        return slot->SolveFCG1(rowPtr, colIdx, diagPos, values, rhsV, xV, maxIterations, tolerance, parallel,
                               &outResidual);
    // Nothing was asked for, or an array was missing: zero iterations and a zero residual, which
    // the callers' health test takes as a good solve.
    outResidual = 0.0;
    return 0;
}

}  // namespace slim_tier3

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// What one island's line search adds to the iteration's totals.
struct IslandOutcome {
    // energy and area come from the subset evaluation and are summed over the islands for the
    // distortion figure; maxStep is the largest absolute U or V component of the proposed step,
    // before any shortening.
    double energy = 0.0, area = 0.0, maxStep = 0.0;
    uint32_t flipsBefore = 0, flipsAfter = 0;
    // Written as 0 or 1 so the totals can be summed directly. settled means no search was needed,
    // accepted that a step was taken; an island whose search failed has neither.
    uint8_t accepted = 0, settled = 0;
};

// Shared, read-mostly context of one iteration's line searches.
struct LineSearchContext {
    SlimOptimizer::Tier3FineState* s = nullptr;
    const SlimHyperparameters* p = nullptr;
    bool firstStep = false;
    int iteration = 0;
    bool moveU = true, moveV = true;
    int trialLimit = 1;
    double shrink = 0.5;
    // One factor per island, between 1 and 4096. The search writes it and the next iteration's
    // proximal term reads it, so a failed search makes the following step shorter.
    std::vector<double>* stepScale = nullptr;
    // Nonzero where at least one wedge of the island is fixed on that axis; such an island is not
    // re-centred on it.
    const std::vector<uint8_t>* islandFixedU = nullptr;
    const std::vector<uint8_t>* islandFixedV = nullptr;
    // Each iteration owns 16 stamp values from here. The freeze rounds use stampBase + 2 to
    // stampBase + 8, so marks of an earlier round or iteration cannot match.
    uint32_t stampBase = 0;
    bool innerParallel = false;  // loops inside one island may use the team
};

// Largest fraction of the step (at most 1) before triangle t, valid now,
// degenerates; 1 when it cannot.
double TriangleFlipBound(const SlimOptimizer::Tier3FineState& s, uint32_t t, const double* u, const double* v,
                         const double* du, const double* dv) {
    // The doubled area after a fraction x of the step is H + c1*x + c2*x*x, and the bound is its
    // smallest positive root. For corners (0,0), (1,0), (0,1) with the last one moving by (0,-2),
    // H = 1, c1 = -2 and c2 = 0, so the triangle collapses at x = 0.5.
    const uint32_t a = s.faceWedge0[t], b = s.faceWedge1[t], c = s.faceWedge2[t];
    const double e1u = u[b] - u[a], e1v = v[b] - v[a], e2u = u[c] - u[a], e2v = v[c] - v[a];
    const double H = e1u * e2v - e1v * e2u;
    const double d1u = du[b] - du[a], d1v = dv[b] - dv[a], d2u = du[c] - du[a], d2v = dv[c] - dv[a];
    const double c2 = d1u * d2v - d1v * d2u;
    const double c1 = e1u * d2v - e1v * d2u + d1u * e2v - d1v * e2u;
    const double g = d1u * d1u + d1v * d1v + d2u * d2u + d2v * d2v;
    // A triangle already folded or flat has no valid state to lose, and g == 0 means the three
    // corners move alike, so neither limits the step.
    if (!(std::isfinite(H) && H > 0.0) || !std::isfinite(g) || g == 0.0 || !std::isfinite(c1) || !std::isfinite(c2))
        return 1.0;
    double root = kInf;
    // The quadratic term is negligible here, and dividing by a tiny c2 would blow up rounding
    // errors; the linear root -H/c1 is used, and only when the area shrinks.
    if (c1 * c1 * 1e-14 >= H * std::abs(c2) || std::abs(c2) <= 1e-14 * g) {
        if (c1 < 0.0) root = -H / c1;
    } else {
        // A negative discriminant means the area never reaches zero along the step, so root stays
        // infinite and the bound becomes 1.
        const double disc = c1 * c1 - 4.0 * H * c2;
        if (std::isfinite(disc) && disc >= 0.0) {
            const double r = std::sqrt(disc);
            // This form of the root adds two positive numbers, -c1 and r, so nothing cancels, and
            // it yields the smaller positive root for either sign of c2. With H = 1, c1 = -3, c2 =
            // 2: r = 1 and root = 1 / 2 = 0.5, the other root being 1.
            if (c1 < 0.0) root = H / (-(c1 - r) / 2.0);
            else if (c2 < 0.0) root = c1 == 0.0 ? std::sqrt(-H / c2) : -(c1 + r) / (2.0 * c2);
        }
    }
    return (std::isfinite(root) && root > 0.0) ? std::min(root, 1.0) : 1.0;
}

// Minimum of the triangle bounds over the island, read from the current positions and dirU/dirV. A
// minimum does not depend on the order of the loop, so the thread count cannot change it.
double IslandFlipBound(const SlimOptimizer::Tier3FineState& s, const uint32_t* tris, uint32_t n, bool parallel) {
    double m = 1.0;
#pragma omp parallel for schedule(static) reduction(min : m) if (parallel && n >= 16384)
    for (int64_t q = 0; q < int64_t(n); ++q)
        m = std::min(m, TriangleFlipBound(s, tris[q], s.wedgeUd.data(), s.wedgeVd.data(), s.dirU.data(),
                                          s.dirV.data()));
    return m;
}

// Island line search along dirU/dirV: keeps the island free of new flips
// and of new boundary crossings, shrinks the step, freezes collapsing
// triangles and smooths the step around them, rescues folded islands with
// short steps, and re-centres unpinned islands.
void IslandLineSearch(const LineSearchContext& ctx, uint32_t k, std::vector<Eigen::Vector2d>& pts,
                      std::vector<uint32_t>& A, std::vector<uint32_t>& B, std::vector<uint32_t>& C,
                      std::vector<uint32_t>& D, IslandOutcome& out) {
    SlimOptimizer::Tier3FineState& s = *ctx.s;
    const SlimHyperparameters& P = *ctx.p;
    const uint32_t* wedges = s.islandWedges.data() + s.islandWedgeOffsets[k];
    const uint32_t nV = s.islandWedgeOffsets[k + 1] - s.islandWedgeOffsets[k];
    const uint32_t* tris = s.islandFaces.data() + s.islandFaceOffsets[k];
    const uint32_t nT = s.islandFaceOffsets[k + 1] - s.islandFaceOffsets[k];
    // A reference into the shared vector: the result of this search is stored for the next
    // iteration's proximal term.
    double& scale = (*ctx.stepScale)[k];
    // An empty island must count as settled, or the caller's test that every island has settled
    // could never hold.
    if (nV == 0 || nT == 0) {
        out.settled = 1;
        return;
    }
    double* u = s.wedgeUd.data();
    double* v = s.wedgeVd.data();
    double* du = s.dirU.data();
    double* dv = s.dirV.data();
    double maxStep = 0.0;
    for (uint32_t q = 0; q < nV; ++q) {
        const uint32_t w = wedges[q];
        maxStep = std::max({maxStep, std::abs(du[w]), std::abs(dv[w])});
    }
    out.maxStep = maxStep;
    uint32_t f0 = 0;
    double A0 = 0.0;
    // Start energy, flip count and area, measured at the current positions. The trials below are
    // compared with E0 and f0, so both must be taken before any wedge moves.
    const double E0 = EvalTier3SubsetEnergy(s, tris, nT, u, v, 1e-10, f0, A0, ctx.innerParallel);
    out.flipsBefore = f0;
    out.area = A0;
    // An undistorted triangle has energy 4 per unit of area, so E0 - 4*A0 is the excess over a
    // perfect map. An unfolded island with no measurable excess, or one whose step is practically
    // zero, has nothing to gain from a search.
    if ((f0 == 0 && E0 - 4.0 * A0 <= 1e-10 * A0) || maxStep <= 1e-12) {
        out.settled = 1;
        out.energy = E0;
        out.flipsAfter = f0;
        return;
    }
    // Three boundary edges or fewer cannot form a loop that crosses itself, so the crossing test
    // is left out for them.
    const bool guard = P.strictInjectivity && k < s.islandBoundaryEdges.size() && s.islandBoundaryEdges[k].size() > 3;
    // An island that crosses itself at the start is let off the crossing test in the trials;
    // otherwise each step that does not untangle it at once would be refused and it could not
    // improve.
    const bool alreadyCrossing = guard && CheckTier3IslandBoundaryCross(s, k, u, v, pts);
    // Fold measure at the start, needed only to judge trials of an island that has flips.
    const double F0 = f0 > 0 ? EvalTier3SubsetFoldRecovery(s, tris, nT, u, v, ctx.innerParallel) : 0.0;
    // Folded triangles count as 1 here, so on a folded island m describes only the triangles that
    // are still valid.
    double m = IslandFlipBound(s, tris, nT, ctx.innerParallel);

    // t is the first step length to try and smin the shortest. In each branch of the schedule smin
    // is one millionth of t.
    double t = 1.0, smin = 1e-6;
    if (ctx.firstStep && P.strictInjectivity) t = 0.35, smin = 3.5e-7;
    else if (ctx.firstStep) t = 1.0, smin = 1e-6;
    else if (P.stepSchedule && P.strictInjectivity) {
        const int i = ctx.iteration;
        if (i <= 3) t = 0.15, smin = 1.5e-7;
        else if (i <= 7) t = 0.25, smin = 2.5e-7;
        else if (i <= 10) t = 0.35, smin = 3.5e-7;
        else t = 0.5, smin = 5e-7;
    } else if (P.stepSchedule) {
        if (ctx.iteration == 0) t = 0.35, smin = 3.5e-7;
        else if (ctx.iteration == 1) t = 0.7, smin = 7e-7;
    }
    // For an unfolded island no trial should reach the point where a triangle collapses. With m =
    // 0.5 and maxStepFraction = 0.8 the first step is at most 0.4. A folded island skips this cap,
    // since its way out may pass through such a point.
    if (f0 == 0 && m < 1.0) {
        t = std::min(t, std::max(m * P.maxStepFraction, 1e-12));
        smin = t * 1e-6;
        // The negated comparison also catches NaN, which would otherwise end the search loop
        // before its first trial.
        if (!(smin > 1e-14)) smin = 1e-14;
    }
    // Capped at 0.65, this turns a flip bound into the score used by the freeze test: at 0.65 a
    // triangle with bound 1 scores 0.65 and one with bound 0.5 scores 0.325.
    const double q = std::min(0.65, P.maxStepFraction);
    double* cu = s.trialU.data();
    double* cv = s.trialV.data();
    double accE = 0.0;
    uint32_t accF = 0;
    // A wedge fixed on both axes keeps its prescribed step and is left out of freezing and
    // smoothing.
    auto fixedBoth = [&](uint32_t w) { return FixedOn(s, w, 0) && FixedOn(s, w, 1); };
    // Tests the step fraction x. It writes only this island's wedges in the trial arrays, so
    // islands can be searched side by side. After a success those arrays hold the accepted layout
    // and are copied into the working positions at the end, so no further trial may run in
    // between.
    auto trial = [&](double x) {
        for (uint32_t i = 0; i < nV; ++i) {
            const uint32_t w = wedges[i];
            cu[w] = u[w] + x * du[w];
            cv[w] = v[w] + x * dv[w];
        }
        uint32_t f = 0;
        double a = 0.0;
        const double E = EvalTier3SubsetEnergy(s, tris, nT, cu, cv, 1e-10, f, a, ctx.innerParallel);
        if (!std::isfinite(E)) return false;
        if (f0 == 0) {
            // An unfolded island must stay unfolded and strictly lower its energy; equal energy is
            // refused, so the search cannot accept steps without progress.
            if (!(f == 0 && E < E0)) return false;
        } else {
            // A folded island may never gain flips, whatever happens to its energy.
            if (f > f0) return false;
            const double Fc = EvalTier3SubsetFoldRecovery(s, tris, nT, cu, cv, ctx.innerParallel);
            if (!std::isfinite(Fc)) return false;
            // Losing flips permits the fold measure to rise by up to 5 percent: with F0 = 2.0 a
            // trial at 2.1 still passes. With the same number of flips, either the fold measure or
            // the energy must fall.
            if (f < f0 ? !(Fc <= 1.05 * F0) : !(Fc < F0 || E < E0)) return false;
        }
        // Tested last, so the boundary is only examined for steps that have passed the energy and
        // flip tests.
        if (guard && !alreadyCrossing && CheckTier3IslandBoundaryCross(s, k, cu, cv, pts)) return false;
        // Recorded only for an accepted trial, because they become the island's reported energy
        // and flip count.
        accE = E;
        accF = f;
        return true;
    };

    bool success = false, firstOfStage = false;
    // Freeze-and-smooth: when nearly collapsing triangles would cut the step
    // short, hold their corners and smooth the step around them.
    if (f0 == 0 && std::isfinite(m) && q * m < 0.5) {
        // The stage edits dirU/dirV in place. The copy lets the ordinary search start from the
        // solved direction if the edited one fails.
        for (uint32_t i = 0; i < nV; ++i) {
            const uint32_t w = wedges[i];
            s.stepBackupU[w] = du[w];
            s.stepBackupV[w] = dv[w];
            s.stepVertexState[w] = 0;
        }
        // Decides whether triangle tri is at risk in round r and marks its corners. In
        // stepVertexState, 1 stands for a corner of such a triangle, 4 is added for a hard freeze,
        // and 2 marks a neighbour taken in for smoothing.
        auto freezeTest = [&](uint32_t tri, int r) {
            const uint32_t a = s.faceWedge0[tri], b = s.faceWedge1[tri], c = s.faceWedge2[tri];
            auto area2 = [&](double x) {
                const double e1u = (u[b] + x * du[b]) - (u[a] + x * du[a]), e1v = (v[b] + x * dv[b]) - (v[a] + x * dv[a]);
                const double e2u = (u[c] + x * du[c]) - (u[a] + x * du[a]), e2v = (v[c] + x * dv[c]) - (v[a] + x * dv[a]);
                return e1u * e2v - e1v * e2u;
            };
            // Doubled area now and at half the step. K catches triangles that shrink a lot without
            // quite reaching zero, which the flip bound alone does not show.
            const double H = area2(0.0), K = area2(0.5);
            const double pp = (std::isfinite(H) && H > 0.0) ? TriangleFlipBound(s, tri, u, v, du, dv) * q : q;
            int action = 0;  // 1 freeze, 2 freeze hard
            if (pp >= 0.6) {
                // A good bound still gives action when half the step leaves less than a quarter of
                // the area. With H = 1 and K = 0.2 the action stays 1 in all rounds; with K = 0.1
                // it becomes 2 from round 3 on.
                if (H > 0.0 && K < 0.25 * H) action = r <= 2 ? 1 : (K < 0.15 * H ? 2 : 1);
            } else {
                // A poor bound always gives action. The first three rounds rely on smoothing
                // alone; after them a score under 0.35 or a strong area loss asks for damping as
                // well.
                if (r <= 2) action = 1;
                else action = (pp < 0.35 || (H > 0.0 && K < 0.15 * H)) ? 2 : 1;
            }
            if (action == 0) return;
            for (uint32_t w : {a, b, c}) {
                // A wedge with any mark is skipped, so it enters the lists once over all rounds;
                // that keeps the rounds from working on the same corners forever.
                if (fixedBoth(w) || s.stepVertexState[w] != 0) continue;
                s.stepVertexState[w] = 1;
                A.push_back(w);
                // B is the list the smoothing passes run over, so the marked corners are averaged
                // with their neighbours too, while C receives those that are damped first.
                B.push_back(w);
                if (action == 2 && !(s.stepVertexState[w] & 4)) {
                    s.stepVertexState[w] |= 4;
                    C.push_back(w);
                }
            }
        };
        B.clear();
        for (int r = 0; r < 8; ++r) {
            A.clear();
            C.clear();
            // After the first round only triangles touching a wedge in B can have changed, since
            // only those steps were edited. Retesting them alone pays off while B is small: with
            // 800 wedges, when it holds fewer than 100. Otherwise all triangles are tested again.
            if (r > 0 && !B.empty() && 8 * B.size() < nV) {
                D.clear();
                // Stamps keep a triangle shared by several wedges of B from being listed twice,
                // without clearing an array between rounds.
                const uint32_t stamp = ctx.stampBase + uint32_t(r) + 1;
                for (uint32_t w : B)
                    for (uint32_t e = s.wedgeTriOffsets[w]; e < s.wedgeTriOffsets[w + 1]; ++e) {
                        const uint32_t tri = s.wedgeTriEntries[e].tri;
                        if (s.stepTriStamp[tri] == stamp) continue;
                        s.stepTriStamp[tri] = stamp;
                        D.push_back(tri);
                    }
                // Cleared only after D has been gathered from it, because freezeTest fills B anew
                // for this round.
                B.clear();
                for (uint32_t tri : D) freezeTest(tri, r);
            } else {
                B.clear();
                for (uint32_t i = 0; i < nT; ++i) freezeTest(tris[i], r);
            }
            // No new corner was marked, so another round would change nothing.
            if (A.empty()) break;
            // C can hold entries only from round 3 on. Each pass through here cuts the free
            // components by 30 percent: a step of 1.0 becomes 0.7.
            if (r >= 3)
                for (uint32_t w : C) {
                    if (ctx.moveU && !FixedOn(s, w, 0)) du[w] *= 0.7;
                    if (ctx.moveV && !FixedOn(s, w, 1)) dv[w] *= 0.7;
                }
            // Widens the smoothing by one ring around the new corners, so the change of the step
            // fades out instead of stopping at the triangle's edge.
            for (uint32_t w : A)
                for (int32_t e = s.csrRowPtr[w]; e < s.csrRowPtr[w + 1]; ++e) {
                    const uint32_t n = uint32_t(s.csrCols[e]);
                    if (n == w || s.stepVertexState[n] != 0 || fixedBoth(n)) continue;
                    s.stepVertexState[n] = 2;
                    B.push_back(n);
                }
            // Four passes, updated in place, so a wedge already sees the new values of those
            // before it. Each pass takes half its own step and half the plain mean of its
            // neighbours: an own step of 1.0 among neighbours averaging 0.2 becomes 0.6.
            for (int pass = 0; pass < 4; ++pass)
                for (uint32_t w : B) {
                    if (fixedBoth(w)) continue;
                    double su = 0.0, sv = 0.0;
                    int cnt = 0;
                    for (int32_t e = s.csrRowPtr[w]; e < s.csrRowPtr[w + 1]; ++e) {
                        const uint32_t n = uint32_t(s.csrCols[e]);
                        if (n == w) continue;
                        su += du[n];
                        sv += dv[n];
                        ++cnt;
                    }
                    if (cnt == 0) continue;
                    if (ctx.moveU && !FixedOn(s, w, 0)) du[w] = 0.5 * du[w] + 0.5 * su / cnt;
                    if (ctx.moveV && !FixedOn(s, w, 1)) dv[w] = 0.5 * dv[w] + 0.5 * sv / cnt;
                }
        }
        const double m2 = IslandFlipBound(s, tris, nT, ctx.innerParallel);
        // The edited direction must allow a step at least 15 percent longer than the solved one,
        // or it is not worth a trial.
        if (m2 > 1.15 * m) {
            // Only steps clearly longer than the ordinary first step t are tried. With t = 0.08,
            // m2 = 0.5 and maxStepFraction = 0.8 the trials are 0.4, 0.2 and 0.1; the next, 0.05,
            // falls below 1.1 * t and ends the loop.
            double w = m2 < 1.0 ? std::max(m2 * P.maxStepFraction, 1e-12) : 1.0;
            for (int tries = 0; tries < 4 && w > 1.1 * t; ++tries, w *= 0.5)
                if (trial(w)) {
                    success = true;
                    firstOfStage = true;  // the attempt is its own stage
                    break;
                }
        }
        // Puts the solved direction back for the searches below. After a success the edited one
        // may stay, since the next iteration computes its direction afresh.
        if (!success)
            for (uint32_t i = 0; i < nV; ++i) {
                const uint32_t w = wedges[i];
                du[w] = s.stepBackupU[w];
                dv[w] = s.stepBackupV[w];
            }
        // Leaves all marks at zero, for every outcome of the stage.
        for (uint32_t i = 0; i < nV; ++i) s.stepVertexState[wedges[i]] = 0;
    }
    if (!success && ctx.trialLimit >= 1) {
        double x = t;
        // Plain backtracking. With shrink = 0.5 and smin one millionth of t, at most 20 trials fit
        // before x drops under smin, even if trialLimit is larger.
        for (int n = 0; n < ctx.trialLimit && x >= smin; ++n, x *= ctx.shrink)
            if (trial(x)) {
                success = true;
                firstOfStage = n == 0;
                break;
            }
    }
    // Last attempt for a folded island: the search above ignored m, so its steps may have folded
    // valid triangles. Here the steps start within the bound of those triangles, with at most
    // eight trials.
    if (!success && f0 > 0 && m > 0.0 && m < 1.0) {
        double x = std::max(m * P.maxStepFraction, 1e-12);
        for (int n = 0; n < 8 && x >= 1e-14; ++n, x *= ctx.shrink)
            if (trial(x)) {
                success = true;
                firstOfStage = n == 0;
                break;
            }
    }
    if (!success) {
        // No step was accepted, so the positions stay and the proximal scale grows eightfold: 1,
        // 8, 64, 512, 4096. Once four failures have brought an island to the limit, it counts
        // towards the caller's stall test.
        scale = std::min(8.0 * scale, 4096.0);
        out.energy = E0;
        out.flipsAfter = f0;
        return;
    }
    out.accepted = 1;
    // Success on the first trial of a stage halves the scale here and again at the end, so 512
    // falls to 128; success after shortening halves it once, to 256.
    if (firstOfStage) scale = std::max(0.5 * scale, 1.0);
    double sumU = 0.0, sumV = 0.0;
    // Takes over the accepted trial positions and sums them for the centroid in the same pass.
    for (uint32_t i = 0; i < nV; ++i) {
        const uint32_t w = wedges[i];
        u[w] = cu[w];
        v[w] = cv[w];
        sumU += u[w];
        sumV += v[w];
    }
    // Nothing holds an unpinned island in place, so steps could make it drift. Its mean position
    // is moved back to the stored centroid on each moving axis without a fixed wedge: a mean of
    // 1.2 against a stored 1.0 shifts each wedge by -0.2. A pure shift changes neither energy nor
    // flips, so accE and accF still hold.
    if (k < s.islandCentroid.size()) {
        const bool ru = ctx.moveU && !(*ctx.islandFixedU)[k], rv = ctx.moveV && !(*ctx.islandFixedV)[k];
        const double ou = ru ? sumU / nV - s.islandCentroid[k].first : 0.0;
        const double ov = rv ? sumV / nV - s.islandCentroid[k].second : 0.0;
        if (ou != 0.0 || ov != 0.0)
            for (uint32_t i = 0; i < nV; ++i) {
                u[wedges[i]] -= ou;
                v[wedges[i]] -= ov;
            }
    }
    scale = std::max(0.5 * scale, 1.0);
    out.energy = accE;
    out.flipsAfter = accF;
}

// Hat-function gradients of the corners of face f.
inline void Gradients(const FaceRest& r, double g[3][2]) {
    // The rest data holds the gradients of corners 1 and 2; the three gradients sum to zero, which
    // gives corner 0.
    g[1][0] = r.r00;
    g[1][1] = r.r01;
    g[2][0] = r.r10;
    g[2][1] = r.r11;
    g[0][0] = -r.r00 - r.r10;
    g[0][1] = -r.r01 - r.r11;
}

}  // namespace

float SlimOptimizer::IterateTier3Span(std::span<float> uvs, int iterations, const ProgressFn& progress,
                                      SlimAxisMode axisMode, bool liveMode) {
    Tier3FineState& s = tier3;
    // Returns a distortion of 0 and leaves uvs untouched when the tier has nothing to work on.
    if (!s.active || s.faceCount == 0) return 0.0f;
    const bool solveU = axisMode != SlimAxisMode::VOnly, solveV = axisMode != SlimAxisMode::UOnly;
    const uint32_t W = s.wedgeCount, F = s.faceCount, I1 = std::max(s.islandCount, 1u);
    const bool parW = W >= params.parallelMinVertices;
    // The GPU path gets the first try. If it reports a fallback, the whole request is run again
    // below on the CPU.
    if (gpuTier3Active && computeSession) {
        bool fellBack = false;
        const float d = IterateTier3Gpu(uvs, iterations, progress, axisMode, liveMode, fellBack);
        if (!fellBack) return d;
    }

    // Preparation.
    if (!s.csrPatternBuilt) {
        if (s.wedgeTriOffsets.empty())
            slim_detail::BuildVertexTriCSR(W, F, s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data(),
                                           s.wedgeTriOffsets, s.wedgeTriEntries, F >= params.parallelMinTriangles);
        // Built whole here, its reports off the iterations' span.
        const vesk_uv::compute::ScopedWorkSpan quiet{vesk_uv::compute::WorkSpan{}};
        BuildTier3CSRPattern(false);
    }
    // Mirror data is used only when there is one entry per island, so that the lookups below stay
    // within the arrays.
    const bool mirrorOK = s.islandMirrored.size() == s.islandCount && s.islandMirrorAxisU.size() == s.islandCount;
    auto mirrored = [&](uint32_t w) {
        const uint32_t i = s.wedgeIsland[w];
        return mirrorOK && i < s.islandMirrored.size() && s.islandMirrored[i];
    };
    // The iterations work on double positions. They are refilled when marked stale or wrongly
    // sized, from the caller's corners if possible and otherwise from the float copies.
    if (!(s.workingUVsCurrent && s.wedgeUd.size() == W && s.wedgeVd.size() == W)) {
        const bool fromSpan = !s.workingUVsCurrent && !uvs.empty() && wedgeLoopOffsets.size() == size_t(W) + 1;
        s.wedgeUd.resize(W);
        s.wedgeVd.resize(W);
        s.wedgeUf.resize(W, 0.0f);
        s.wedgeVf.resize(W, 0.0f);
#pragma omp parallel for schedule(static) if (parW)
        for (int64_t wi = 0; wi < int64_t(W); ++wi) {
            const uint32_t w = uint32_t(wi);
            double u = std::isfinite(s.wedgeUf[w]) ? s.wedgeUf[w] : 0.0;
            double v = std::isfinite(s.wedgeVf[w]) ? s.wedgeVf[w] : 0.0;
            // Mirrored islands are worked on reflected about their axis: with the axis at 0.5, u =
            // 0.2 becomes 0.8. Only values read from uvs are reflected, because the float copies
            // are already stored in the reflected form.
            if (fromSpan && slim_tier3::MeanWedgeCornerUV(wedgeLoopOffsets, wedgeLoops, uvs, w, u, v) && mirrored(w))
                u = 2.0 * s.islandMirrorAxisU[s.wedgeIsland[w]] - u;
            s.wedgeUd[w] = u;
            s.wedgeVd[w] = v;
            s.wedgeUf[w] = float(u);
            s.wedgeVf[w] = float(v);
        }
        // The centroid is taken from the refreshed positions, so that re-centring keeps an island
        // where the input placed it.
        if (s.islandCentroid.size() >= s.islandCount)
            for (uint32_t i = 0; i < s.islandCount; ++i) {
                double su = 0.0, sv = 0.0;
                const uint32_t b = s.islandWedgeOffsets[i], e = s.islandWedgeOffsets[i + 1];
                for (uint32_t q = b; q < e; ++q) {
                    su += s.wedgeUd[s.islandWedges[q]];
                    sv += s.wedgeVd[s.islandWedges[q]];
                }
                const double n = e > b ? double(e - b) : 1.0;
                s.islandCentroid[i] = {su / n, sv / n};
            }
        s.workingUVsCurrent = true;
        // The hierarchy may belong to quite different positions, so the first solve builds it
        // anew.
        s.rebuildMultigrid = true;
    }

    // Ends every CPU path: refreshes the float copies, writes the corners and returns the
    // distortion. The copies keep the working form, while the corners of mirrored islands are
    // reflected back; reflecting twice about one axis gives the original u, so 0.8 returns to 0.2.
    auto writeBack = [&]() {
#pragma omp parallel for schedule(static) if (parW)
        for (int64_t wi = 0; wi < int64_t(W); ++wi) {
            const uint32_t w = uint32_t(wi);
            s.wedgeUf[w] = float(s.wedgeUd[w]);
            s.wedgeVf[w] = float(s.wedgeVd[w]);
            if (w + 1 >= wedgeLoopOffsets.size()) continue;
            const double u = mirrored(w) ? 2.0 * s.islandMirrorAxisU[s.wedgeIsland[w]] - s.wedgeUd[w] : s.wedgeUd[w];
            const float fu = float(u), fv = s.wedgeVf[w];
            // All corners of a wedge receive the same UV, which keeps the wedge welded. Corners
            // outside the given span are skipped.
            for (uint32_t k = wedgeLoopOffsets[w]; k < wedgeLoopOffsets[w + 1]; ++k) {
                const uint64_t l = wedgeLoops[k];
                if (2 * l + 1 >= uvs.size()) continue;
                uvs[2 * l] = fu;
                uvs[2 * l + 1] = fv;
            }
        }
        return ComputeDistortionMetricsTier3().distortion;
    };
    // With no iterations asked for, the call still brings uvs in line with the working positions
    // and measures them.
    if (iterations < 1) {
        lastAcceptedSteps = 0;
        return writeBack();
    }

    for (auto* a : {&s.faceWeight, &s.faceTarget0, &s.faceTarget1, &s.faceTarget2, &s.faceTarget3}) a->resize(F);
    for (auto* a : {&s.extraDiagU, &s.extraDiagV, &s.rhsU, &s.rhsV, &s.solU, &s.solV, &s.dirU, &s.dirV, &s.mDiag,
                    &s.mDiagAux})
        a->resize(W);
    std::vector<double> stepScale(I1, 1.0), cap(I1, 1.0), meanDiag(I1, 1.0);
    std::vector<uint8_t> fixedU(I1, 0), fixedV(I1, 0);
    for (uint32_t i = 0; i < I1; ++i) {
        const uint32_t b = s.islandWedgeOffsets[i], e = s.islandWedgeOffsets[i + 1];
        // Weakens the proximal term on large islands: up to 256 wedges it keeps its full weight,
        // at 1024 wedges it has a quarter.
        cap[i] = 1.0 / std::max(1.0, double(e - b) / 256.0);
        // One fixed wedge is enough to hold an island on an axis; it then gets neither an anchor
        // nor re-centring there.
        for (uint32_t q = b; q < e; ++q) {
            const uint32_t w = s.islandWedges[q];
            if (FixedOn(s, w, 0)) fixedU[i] = 1;
            if (FixedOn(s, w, 1)) fixedV[i] = 1;
        }
    }
    std::FILE* dbg = SlimDebugSink(params.debugLog);

    const bool dbl = HasDoubleRest(s);
    double Atot = 0.0;
    for (uint32_t f = 0; f < F; ++f) {
        const double a = GetRest(s, dbl, f).area;
        if (std::isfinite(a) && a > 0.0) Atot += a;
    }
    // Faces with a rest area below 1e-10 of the mean get no weight in the local step, as their
    // gradients would swamp the system.
    const double aMin = Atot / double(F) * 1e-10;
    // A length typical of the whole layout. The stop test divides the largest step by it, so the
    // result does not depend on the UV scale.
    const double Lscale = std::max(1e-6, std::sqrt(std::max(Atot, 1e-12)));
    // The weight limits are given as square roots, hence the squares. The lower limit is at least
    // 1 and the upper at most 1e5, which bounds the spread of the matrix entries the multigrid
    // must cope with.
    const double lo = std::max(1.0, params.minWeight * params.minWeight);
    const double hi = std::min(1e5, params.maxWeight * params.maxWeight);
    const double wDeg = std::min(hi, std::max(1.0, params.tier3WeightCap));
    const int M = std::max(30, params.mgMaxIterations);
    // A factor of 1 or more would never shorten the step, so values outside (0, 1) are replaced by
    // 0.5.
    const double shrink =
        (params.lineSearchShrink > 0.0 && params.lineSearchShrink < 1.0) ? params.lineSearchShrink : 0.5;
    const int trials = std::max(1, params.maxLineSearchTrials);

    std::vector<IslandOutcome> outcome(I1);
    uint32_t maxIslandFaces = 0;
    for (uint32_t i = 0; i < I1; ++i)
        maxIslandFaces = std::max(maxIslandFaces, s.islandFaceOffsets[i + 1] - s.islandFaceOffsets[i]);
    // Many small islands are measured and searched side by side; a large
    // island spreads its own sums over the team instead.
    const bool islandParallel = maxIslandFaces < 16384 && I1 >= 32 && parW;

    // Start measure: per island, then summed in island order, so the
    // figures are the same on any team.
    std::vector<double> isE(I1, 0.0), isA(I1, 0.0);
    std::vector<uint32_t> isF(I1, 0);
#pragma omp parallel for schedule(dynamic, 4) if (islandParallel)
    for (int64_t ii = 0; ii < int64_t(I1); ++ii) {
        const uint32_t i = uint32_t(ii);
        const uint32_t b = s.islandFaceOffsets[i], n = s.islandFaceOffsets[i + 1] - b;
        if (n == 0) continue;
        isE[i] = EvalTier3SubsetEnergy(s, s.islandFaces.data() + b, n, s.wedgeUd.data(), s.wedgeVd.data(), 1e-10,
                                       isF[i], isA[i]);
    }
    uint32_t flips = 0;
    double sumE = 0.0, sumA = 0.0;
    for (uint32_t i = 0; i < I1; ++i) {
        if (s.islandFaceOffsets[i + 1] == s.islandFaceOffsets[i]) continue;
        flips += isF[i];
        sumE += isE[i];
        sumA += isA[i];
    }
    // Mean energy over its minimum: 1 for an undistorted layout. The solver tolerance is chosen
    // from it; 10 stands in when the sums are unusable, which leads to the loose tolerances.
    double EA = (sumA > 1e-18 && std::isfinite(sumE)) ? sumE / (4.0 * sumA) : 10.0;
    // The start's measure and recovery take the span's first hundredth
    // (on millions of faces, a second before the first iteration).
    constexpr double kStartShare = 0.01;
    vesk_uv::compute::ReportWorkDone(0.5 * kStartShare);
    if (flips > 0) RecoverTier3PinnedTutte(isE, isA, isF, flips, sumE, sumA, EA, dbg);
    std::vector<Eigen::Vector2d> points;
    if (params.strictInjectivity) points.resize(W);
    s.trialU.resize(W);
    s.trialV.resize(W);
    if (s.subsetWedgeMask.size() != W) s.subsetWedgeMask.assign(W, 0);
    if (s.faceStamp.size() != F) s.faceStamp.assign(F, 0);
    s.stepBackupU.resize(W);
    s.stepBackupV.resize(W);
    // Cleared only on a size change, because each search leaves its marks at zero.
    if (s.stepVertexState.size() != W) s.stepVertexState.assign(W, 0);
    if (s.stepTriStamp.size() != F) s.stepTriStamp.assign(F, 0);

    vesk_uv::compute::ReportWorkDone(kStartShare);
    // Negative until one iteration of this call has finished, so the energy test below never
    // compares against a missing value.
    double prevE = -1.0;
    int ran = 0;
    lastConverged = false;
    for (int k = 0; k < iterations; ++k) {
        // A state that converged in an earlier call stays so: nothing is solved and the positions
        // are only written back. Live mode ignores the flag and keeps iterating.
        if (!liveMode && s.converged) {
            lastAcceptedSteps = ran;
            lastConverged = true;
            if (ran > 0) stallReason = "none";
            return writeBack();
        }
        // A cancel before the line search leaves the iterate as the last
        // whole iteration made it: the steps up to there only fill this
        // iteration's own scratch (the targets, the system, its solution).
        const auto abandon = [&] {
            lastAcceptedSteps = ran;
            lastConverged = false;
            return writeBack();
        };
        if (vesk_uv::compute::ComputeCancelRequested("slim iteration")) return abandon();
        const auto t0 = std::chrono::steady_clock::now();
        // Each iteration takes its share of the progress span; its solves
        // take most of it (a cancel stops them and drops the iteration).
        const vesk_uv::compute::ScopedWorkSpan step(kStartShare + (1.0 - kStartShare) * double(k) / iterations,
                                                    kStartShare + (1.0 - kStartShare) * double(k + 1) / iterations);
        // 1. Local step.
#pragma omp parallel for schedule(static) if (F >= 16384)
        for (int64_t fi = 0; fi < int64_t(F); ++fi) {
            const uint32_t f = uint32_t(fi);
            const FaceRest r = GetRest(s, dbl, f);
            // Stays in force for an unusable face: weight 0 makes the assembly skip it, so its bad
            // numbers never reach the matrix.
            double T[2][2] = {{1, 0}, {0, 1}}, wgt = 0.0;
            const uint32_t a = s.faceWedge0[f], b = s.faceWedge1[f], c = s.faceWedge2[f];
            const double du1 = s.wedgeUd[b] - s.wedgeUd[a], du2 = s.wedgeUd[c] - s.wedgeUd[a];
            const double dv1 = s.wedgeVd[b] - s.wedgeVd[a], dv2 = s.wedgeVd[c] - s.wedgeVd[a];
            // The map's derivative from the rest shape to UV, one row per axis. It is the identity
            // when the UV triangle matches its rest shape.
            const double J[2][2] = {{du1 * r.r00 + du2 * r.r10, du1 * r.r01 + du2 * r.r11},
                                    {dv1 * r.r00 + dv2 * r.r10, dv1 * r.r01 + dv2 * r.r11}};
            const bool valid = std::isfinite(r.area) && std::isfinite(r.r00) && std::isfinite(r.r01) &&
                               std::isfinite(r.r10) && std::isfinite(r.r11) && r.area >= aMin &&
                               std::isfinite(J[0][0]) && std::isfinite(J[0][1]) && std::isfinite(J[1][0]) &&
                               std::isfinite(J[1][1]);
            if (valid) {
                double s1, s2, R[2][2], U[2][2], Vm[2][2];
                ComputeSVD2x2(J, s1, s2, R, U, Vm);
                // With almost no width left, the weight formula below would divide by nearly zero.
                // The target becomes the rotation R with a fixed, capped weight, which pulls the
                // triangle open again.
                if (s2 <= 1e-10) {
                    for (int x = 0; x < 2; ++x)
                        for (int y = 0; y < 2; ++y) T[x][y] = R[x][y];
                    wgt = r.area * wDeg;
                } else {
                    const double sg[2] = {std::clamp(s1, 1e-8, 1e8), std::clamp(s2, 1e-8, 1e8)};
                    double w2[2], st[2];
                    for (int x = 0; x < 2; ++x) {
                        const double q = sg[x];
                        // The symmetric Dirichlet gradient divided by q - 1, written so that q = 1
                        // causes no division by zero. It gives 4 at q = 1, 15 at q = 0.5 and 1.875
                        // at q = 2, so compression weighs far more than stretch.
                        w2[x] = 1.0 + 1.0 / q + 1.0 / (q * q) + 1.0 / (q * q * q);
                    }
                    // One weight per face lets both axes share one matrix, so the larger of the
                    // two is taken, within the limits.
                    const double lam = std::min(hi, std::max(lo, std::max(w2[0], w2[1])));
                    // Since the face has a single weight lam, the target is moved towards 1 only
                    // as far as each direction's own weight asks. For singular values 2 and 0.5
                    // the weights are 1.875 and 15; with lam = 15 the targets are 2 - 0.125 =
                    // 1.875 and 0.5 + 0.5 = 1.
                    for (int x = 0; x < 2; ++x) st[x] = std::max(1e-8, sg[x] - std::min(1.0, w2[x] / lam) * (sg[x] - 1.0));
                    for (int x = 0; x < 2; ++x)
                        for (int y = 0; y < 2; ++y) T[x][y] = U[x][0] * st[0] * Vm[y][0] + U[x][1] * st[1] * Vm[y][1];
                    wgt = r.area * lam;
                }
            }
            s.faceTarget0[f] = T[0][0];
            s.faceTarget1[f] = T[0][1];
            s.faceTarget2[f] = T[1][0];
            s.faceTarget3[f] = T[1][1];
            s.faceWeight[f] = wgt;
        }
        if (vesk_uv::compute::ComputeCancelRequested("slim local step")) return abandon();
        vesk_uv::compute::ReportWorkDone(0.1);
        // 2. Global assembly, row by row.
#pragma omp parallel for schedule(static) if (parW)
        for (int64_t wi = 0; wi < int64_t(W); ++wi) {
            const uint32_t w = uint32_t(wi);
            const int32_t rb = s.csrRowPtr[w];
            // The values still hold the last iteration's proximal, pin and anchor terms on the
            // diagonal, so the row must start from zero. Each wedge writes only its own row, and
            // the threads need no locks.
            std::fill(s.csrValues.begin() + rb, s.csrValues.begin() + s.csrRowPtr[w + 1], 0.0);
            double bu = 0.0, bv = 0.0;
            const uint32_t* cw[3] = {s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data()};
            for (uint32_t e = s.wedgeTriOffsets[w]; e < s.wedgeTriOffsets[w + 1]; ++e) {
                const auto& en = s.wedgeTriEntries[e];
                const uint32_t f = en.tri;
                const double wt = s.faceWeight[f];
                if (wt == 0.0) continue;
                double g[3][2];
                Gradients(GetRest(s, dbl, f), g);
                const int c = en.corner;
                s.csrValues[s.csrDiag[w]] += wt * (g[c][0] * g[c][0] + g[c][1] * g[c][1]);
                // The other two corners in ascending order, matching the two cached columns:
                // corner 0 gives 1 and 2, corner 1 gives 0 and 2, corner 2 gives 0 and 1.
                const int lo2 = c == 0 ? 1 : 0, hi2 = c == 2 ? 1 : 2;
                for (int side = 0; side < 2; ++side) {
                    const int d = side == 0 ? lo2 : hi2;
                    int32_t pos = side == 0 ? s.entryColLo[e] : s.entryColHi[e];
                    // A negative cached position means the column must be looked up. Positions
                    // count from the start of the row, hence the added rb.
                    if (pos < 0) pos = FindInRow(s, w, cw[d][f]);
                    if (pos >= 0) s.csrValues[rb + pos] += wt * (g[c][0] * g[d][0] + g[c][1] * g[d][1]);
                }
                // The first target row feeds the U system and the second the V system; the matrix
                // is the same for both.
                bu += wt * (g[c][0] * s.faceTarget0[f] + g[c][1] * s.faceTarget1[f]);
                bv += wt * (g[c][0] * s.faceTarget2[f] + g[c][1] * s.faceTarget3[f]);
            }
            s.rhsU[w] = bu;
            s.rhsV[w] = bv;
        }
        if (vesk_uv::compute::ComputeCancelRequested("slim assembly")) return abandon();
        vesk_uv::compute::ReportWorkDone(0.2);
        // 3. Per-island mean diagonal.
#pragma omp parallel for schedule(dynamic, 64) if (parW && I1 > 1)
        for (int64_t ii = 0; ii < int64_t(I1); ++ii) {
            const uint32_t b = s.islandWedgeOffsets[ii], e = s.islandWedgeOffsets[ii + 1];
            double sum = 0.0;
            for (uint32_t q = b; q < e; ++q) {
                const double d = s.csrValues[s.csrDiag[s.islandWedges[q]]];
                // An unusable diagonal counts as 1, so that one bad wedge cannot spoil the mean
                // its whole island is scaled by.
                sum += (std::isfinite(d) && d > 1e-18) ? d : 1.0;
            }
            meanDiag[ii] = e > b ? sum / double(e - b) : 1.0;
        }
        // 4. Proximal term and pins.
        bool differ = !(solveU && solveV);
        const double pinW = std::max(params.boundaryGuardWeight, 1e5);
#pragma omp parallel for schedule(static) if (parW) reduction(|| : differ)
        for (int64_t wi = 0; wi < int64_t(W); ++wi) {
            const uint32_t w = uint32_t(wi), j = std::min(s.wedgeIsland[w], I1 - 1);
            double& dg = s.csrValues[s.csrDiag[w]];
            // A wedge touched only by faces without weight would leave an empty row and a singular
            // system. Its row becomes x = current position, which keeps it in place.
            if (!std::isfinite(dg) || !(dg > 1e-18)) {
                for (int32_t e = s.csrRowPtr[w]; e < s.csrRowPtr[w + 1]; ++e) s.csrValues[e] = 0.0;
                dg = 1.0;
                s.rhsU[w] = s.wedgeUd[w];
                s.rhsV[w] = s.wedgeVd[w];
            }
            const double d = dg;
            // The proximal term pulls each wedge to its present position with a share of its own
            // diagonal, at most one half. With proximalWeight = 0.01, scale 8 gives 0.08 and scale
            // 64 would give 0.64, which is cut to 0.5.
            const double pr = stepScale[j] <= 1.0 ? std::max(cap[j] * params.proximalWeight, 1e-7)
                                                  : std::max(params.proximalWeight, 1e-4) * stepScale[j];
            const double c = std::min(pr, 0.5) * std::max(d, 1e-12);
            s.rhsU[w] += c * s.wedgeUd[w];
            s.rhsV[w] += c * s.wedgeVd[w];
            // Pins are strong springs, at least 1e5 times the larger of the island's mean and the
            // wedge's own diagonal. The mean keeps a pin stiff on a wedge with a tiny diagonal.
            const double q = pinW * std::max(meanDiag[j], d);
            const bool fu = FixedOn(s, w, 0), fv = FixedOn(s, w, 1);
            auto fin = [](float x) { return std::isfinite(x) ? double(x) : 0.0; };
            if (fu) s.rhsU[w] += q * fin(s.wedgeTargetU[w]);
            if (fv) s.rhsV[w] += q * fin(s.wedgeTargetV[w]);
            // Kept apart from the matrix values, so that one assembled matrix can serve both axes
            // by exchanging diagonals.
            s.extraDiagU[w] = c + (fu ? q : 0.0);
            s.extraDiagV[w] = c + (fv ? q : 0.0);
            if (s.extraDiagU[w] != s.extraDiagV[w]) differ = true;
        }
        // 5. Anchors of islands free on an axis.
        for (uint32_t i = 0; i < I1; ++i) {
            const uint32_t a = i < s.islandAnchor.size() ? s.islandAnchor[i] : 0u;
            if (a >= W) continue;
            // Without a fixed wedge, only the weak proximal term stops an island from sliding as a
            // whole, which makes the system poorly conditioned. One extra spring at the anchor's
            // current position settles that.
            const double x = std::max(0.5 * params.anchorWeight * std::max(s.csrValues[s.csrDiag[a]], meanDiag[i]), 1e-12);
            if (solveU && !fixedU[i]) {
                s.extraDiagU[a] += x;
                s.rhsU[a] += x * s.wedgeUd[a];
            }
            if (solveV && !fixedV[i]) {
                s.extraDiagV[a] += x;
                s.rhsV[a] += x * s.wedgeVd[a];
            }
            // Tested again because an island may be free on one axis only, and its anchor then
            // makes the diagonals unequal after the earlier loop.
            if (s.extraDiagU[a] != s.extraDiagV[a]) differ = true;
        }
        // 6-8. Solves.
        vesk_uv::compute::ReportWorkDone(0.3);
        // The solve starts from the current positions, close to the answer when the steps are
        // small.
        s.solU = s.wedgeUd;
        s.solV = s.wedgeVd;
        // Far from the optimum a rough direction is enough, so the tolerance follows the energy.
        // The last two iterations of a longer run use 1e-4: with 10 iterations these are k = 8 and
        // 9, unless flips remain or EA is above 10.
        double tol = 1e-4;
        if (flips > 0 || EA > 10.0) tol = 0.005;
        else if (iterations <= 2 || k < iterations - 2) {
            if (EA > 2.5) tol = 0.005;
            else if (EA > 1.25) tol = 0.001;
        }
        // Adds a diagonal to the shared values. With minus given it takes the earlier one out in
        // the same pass, which turns the U matrix into the V matrix.
        auto addDiag = [&](const std::vector<double>& a, const std::vector<double>* minus) {
#pragma omp parallel for schedule(static) if (parW)
            for (int64_t wi = 0; wi < int64_t(W); ++wi)
                s.csrValues[s.csrDiag[wi]] += a[wi] - (minus ? (*minus)[wi] : 0.0);
        };
        int resU = 0, resV = 0;
        double rrU = 0.0, rrV = 0.0;
        const int n = int(W);
        // The solves take the iteration's 0.3-0.8, their steps reporting
        // on it (one system, or each of the two its half).
        std::optional<vesk_uv::compute::ScopedWorkSpan> solving;
        if (solveU && solveV && !differ) {
            solving.emplace(0.3, 0.8);
            addDiag(s.extraDiagU, nullptr);
            // One solve covers both axes, so they share the iteration count and the residual.
            resU = resV = SolveTier3MGSystem(s.mgU, s.rebuildMultigrid, n, s.csrRowPtr.data(), s.csrCols.data(),
                                             s.csrDiag.data(), s.csrValues.data(), s.rhsU.data(), s.rhsV.data(),
                                             s.solU.data(), s.solV.data(), true, true, M, tol, parW, rrU);
            rrV = rrU;
        } else {
            if (solveU) {
                solving.emplace(0.3, solveV ? 0.55 : 0.8);
                addDiag(s.extraDiagU, nullptr);
                resU = SolveTier3MGSystem(s.mgU, s.rebuildMultigrid, n, s.csrRowPtr.data(), s.csrCols.data(),
                                          s.csrDiag.data(), s.csrValues.data(), s.rhsU.data(), nullptr, s.solU.data(),
                                          nullptr, true, false, M, tol, parW, rrU);
                solving.reset();
                // Must follow the U solve, which still needs its own diagonal in the shared
                // values.
                if (solveV) addDiag(s.extraDiagV, &s.extraDiagU);
            } else {
                addDiag(s.extraDiagV, nullptr);
            }
            if (solveV) solving.emplace(solveU ? 0.55 : 0.3, 0.8);
            if (solveV)
                resV = SolveTier3MGSystem(s.mgV, s.rebuildMultigrid, n, s.csrRowPtr.data(), s.csrCols.data(),
                                          s.csrDiag.data(), s.csrValues.data(), nullptr, s.rhsV.data(), nullptr,
                                          s.solV.data(), false, true, M, tol, parW, rrV);
        }
        solving.reset();
        vesk_uv::compute::ReportWorkDone(0.8);
        if (vesk_uv::compute::ComputeCancelRequested("slim solves")) return abandon();
        // 9. Multigrid health.
        s.rebuildMultigrid = resU < 0 || resV < 0 || (solveU && resU >= M && rrU > 0.25) ||
                             (solveV && resV >= M && rrV > 0.25);
        const bool okU = solveU && resU >= 0, okV = solveV && resV >= 0;
        // 10. Direction.
#pragma omp parallel for schedule(static) if (parW)
        for (int64_t wi = 0; wi < int64_t(W); ++wi) {
            const uint32_t w = uint32_t(wi);
            // A failed or unsolved axis gets no motion. A fixed wedge heads straight for its
            // target instead of the solved value, because the spring only comes close to it; a
            // value that is not finite is treated as 0.
            auto dir = [&](bool ok, int axis, double sol, double cur, float target) {
                if (!ok) return 0.0;
                if (FixedOn(s, w, axis)) return (std::isfinite(target) ? double(target) : 0.0) - cur;
                const double d = sol - cur;
                return std::isfinite(d) ? d : 0.0;
            };
            s.dirU[w] = dir(okU, 0, s.solU[w], s.wedgeUd[w], s.wedgeTargetU[w]);
            s.dirV[w] = dir(okV, 1, s.solV[w], s.wedgeVd[w], s.wedgeTargetV[w]);
        }
        // 11. Line search, island by island.
        LineSearchContext ctx;
        ctx.s = &s;
        ctx.p = &params;
        ctx.firstStep = liveMode && k == 0;
        ctx.iteration = k;
        ctx.moveU = solveU;
        ctx.moveV = solveV;
        ctx.trialLimit = trials;
        ctx.shrink = shrink;
        ctx.stepScale = &stepScale;
        ctx.islandFixedU = &fixedU;
        ctx.islandFixedV = &fixedV;
        ctx.stampBase = s.stampCounter;
        s.stampCounter += 16;
        // Before the counter can wrap, the stamps are cleared and numbering restarts. Otherwise
        // old stamps could equal new ones and triangles would be skipped as already listed.
        if (s.stampCounter >= 0xFFFFFF01u) {
            std::fill(s.stepTriStamp.begin(), s.stepTriStamp.end(), 0u);
            ctx.stampBase = 0;
            s.stampCounter = 16;
        }
        ctx.innerParallel = !islandParallel && parW;
        // The searches take the iteration's 0.8-0.95, each island by its
        // faces as it ends (on millions of faces they take a second).
        std::optional<vesk_uv::compute::ScopedWorkSpan> searching(std::in_place, 0.8, 0.95);
        std::vector<double> islandFaces(I1, 0.0);
        for (uint32_t i = 0; i < I1 && i + 1 < s.islandFaceOffsets.size(); ++i)
            islandFaces[i] = double(s.islandFaceOffsets[i + 1] - s.islandFaceOffsets[i]);
        vesk_uv::compute::WorkTally searched(islandFaces);
        if (islandParallel) {
            // An exception may not leave an OpenMP region, so the loop body runs through this
            // object and a failed allocation is raised again after the team has joined.
            plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel
            {
                // Scratch owned by each thread, while the serial path reuses one shared set.
                std::vector<Eigen::Vector2d> pts;
                std::vector<uint32_t> A, B, C, D;
#pragma omp for schedule(dynamic, 4)
                for (int64_t i = 0; i < int64_t(I1); ++i) outOfMemory.Run([&] {
                    outcome[i] = IslandOutcome{};
                    IslandLineSearch(ctx, uint32_t(i), pts, A, B, C, D, outcome[i]);
                    searched.Done(size_t(i));
                });
            }
            outOfMemory.ThrowIfRanOut();
        } else {
            for (uint32_t i = 0; i < I1; ++i) {
                outcome[i] = IslandOutcome{};
                IslandLineSearch(ctx, i, points, s.islandPassScratch0, s.islandPassScratch1, s.islandPassScratch2,
                                 s.islandPassScratch3, outcome[i]);
                searched.Done(i);
            }
        }
        searching.reset();
        // Summed in island order after the searches, so the floating-point totals do not depend on
        // which thread finished first.
        double E = 0.0, area = 0.0, largest = 0.0;
        uint32_t fb = 0, fa = 0, acc = 0, settled = 0;
        for (const IslandOutcome& o : outcome) {
            E += o.energy;
            area += o.area;
            largest = std::max(largest, o.maxStep);
            fb += o.flipsBefore;
            fa += o.flipsAfter;
            acc += o.accepted;
            settled += o.settled;
        }
        // 12. Bookkeeping.
        flips = fa;
        // Many triangles unfolding at once changes the matrix a lot. Both conditions must hold:
        // 1280 down to 1024 is 256 fewer and exactly a fifth, so it rebuilds; 1000 down to 800 is
        // not.
        if (fb >= fa + 256 && 5ull * (fb - fa) >= fb) s.rebuildMultigrid = true;
        double dist;
        if (area > 1e-18 && std::isfinite(E)) {
            EA = E / (4.0 * area);
            // qx is the mean energy over its minimum, less one, so the figure is 100 * (1 -
            // 1/sqrt(EA)): 0 for an undistorted layout and 50 for EA = 4. The cap at 50 limits it
            // to about 86, and remaining flips keep it at 0.1 or more.
            const double qx = std::clamp((E / area - 4.0) / 4.0, 0.0, 50.0);
            dist = 100.0 * (1.0 - 1.0 / std::sqrt(1.0 + qx));
            if (flips > 0) dist = std::max(dist, 0.1);
        } else {
            EA = 10.0;
            dist = flips > 0 ? 0.1 : 0.0;
        }
        ++s.iterationCount;
        ++ran;
        if (dbg) {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            std::fprintf(dbg,
                         "[SLIM-T3] iter=%d/%d nw=%u nf=%u isl=%u mg=(%d,%d) res=(%.2e,%.2e) flips=%u->%u acc=%u "
                         "stat=%u step=%.2e dist=%.2f%% ms=%.1f\n",
                         k + 1, iterations, W, F, s.islandCount, solveU ? resU : 0, solveV ? resV : 0,
                         solveU ? rrU : 0.0, solveV ? rrV : 0.0, fb, fa, acc, settled, largest, dist, ms);
            std::fflush(dbg);
        }
        stallReason = "none";
        // 14. Progress.
        if (progress && !progress(k + 1, iterations, float(dist))) {
            lastAcceptedSteps = ran;
            lastConverged = !liveMode && s.converged;
            return writeBack();
        }
        // 15. Stop tests.
        if (settled == I1) {
            if (!liveMode) s.converged = true;
            lastAcceptedSteps = ran;
            lastConverged = !liveMode;
            return writeBack();
        }
        // No island accepted a step. The failures have raised their proximal scales, so the next
        // iteration tries shorter steps; the run ends only when every scale has reached 4096.
        if (acc == 0) {
            bool all = true;
            for (double m : stepScale) all = all && m >= 4096.0;
            if (all) {
                if (!liveMode) s.converged = true;
                lastAcceptedSteps = ran;
                lastConverged = !liveMode;
                return writeBack();
            }
        } else if (!liveMode && s.iterationCount >= 3 && prevE > 0.0 && std::isfinite(E)) {
            // prevE > 0 here; a fixed floor would make the test depend on the UV scale.
            const double relE = std::abs(prevE - E) / prevE;
            const double relStep = largest / Lscale;
            const double tolE = std::max(params.energyRelTolerance, 1e-4);
            // Without flips, a small change of either energy or step is enough to stop. With flips
            // both must be small, because the energy can stand still while triangles are still
            // unfolding. At least three iterations must have run, counted across calls.
            const bool stop = flips == 0 ? (relE < tolE || relStep < 1e-4) : (relE < tolE && relStep < 1e-4);
            if (stop) {
                s.converged = true;
                lastAcceptedSteps = ran;
                lastConverged = true;
                return writeBack();
            }
        }
        prevE = E;
    }
    lastAcceptedSteps = ran;
    lastConverged = !liveMode && s.converged;
    return writeBack();
}

// Islands that start folded but whose boundary is at least three quarters
// fixed on both axes and forms one convex counter-clockwise loop are
// re-embedded in one shot: a Tutte solve of the M-matrix made from the
// cotangent matrix, with the fixed wedges at their targets. A new layout is
// kept only when it has fewer flips and folds no sound triangle.
void SlimOptimizer::RecoverTier3PinnedTutte(std::vector<double>& isE, std::vector<double>& isA,
                                            std::vector<uint32_t>& isF, uint32_t& flips, double& sumE,
                                            double& sumA, double& EA, std::FILE* dbg) {
    Tier3FineState& s = tier3;
    const uint32_t W = s.wedgeCount, I1 = std::max(s.islandCount, 1u);
    const bool parW = W >= params.parallelMinVertices;
    std::vector<uint8_t> eligible(I1, 0), bflag(W, 0);
    bool any = false;
    for (uint32_t j = 0; j < I1; ++j) {
        // Islands without flips are left alone, since there is nothing to recover.
        if (isF[j] == 0 || j >= s.islandBoundaryEdges.size()) continue;
        const auto& edges = s.islandBoundaryEdges[j];
        for (const auto& e : edges) {
            if (e.first < W) bflag[e.first] = 1;
            if (e.second < W) bflag[e.second] = 1;
        }
        // Counts boundary wedges through the island's wedge list, so a wedge shared by two edges
        // counts once.
        uint32_t b = 0, bu = 0, bv = 0;
        for (uint32_t q = s.islandWedgeOffsets[j]; q < s.islandWedgeOffsets[j + 1]; ++q) {
            const uint32_t w = s.islandWedges[q];
            if (!bflag[w]) continue;
            ++b;
            bu += FixedOn(s, w, 0);
            bv += FixedOn(s, w, 1);
        }
        // The three-quarters rule in whole numbers: with 8 boundary wedges, at least 6 must be
        // fixed on each axis. Three fixed wedges are the least that can span an area.
        if (b < 3 || bu < 3 || bv < 3 || 4 * bu < 3 * b || 4 * bv < 3 * b) continue;
        if (edges.size() < 3) continue;
        if (!IsDirectedBoundaryConvex(
                edges, W, [&](uint32_t w) { return s.wedgeUd[w]; }, [&](uint32_t w) { return s.wedgeVd[w]; }))
            continue;
        eligible[j] = 1;
        any = true;
    }
    if (!any) return;
    const bool dbl = HasDoubleRest(s);
    const uint32_t* cw[3] = {s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data()};
#pragma omp parallel for schedule(static) if (parW)
    for (int64_t wi = 0; wi < int64_t(W); ++wi) {
        const uint32_t w = uint32_t(wi);
        const int32_t rb = s.csrRowPtr[w];
        // This reuses the iteration's matrix storage; the first iteration's assembly fills it
        // again from zero.
        std::fill(s.csrValues.begin() + rb, s.csrValues.begin() + s.csrRowPtr[w + 1], 0.0);
        for (uint32_t e = s.wedgeTriOffsets[w]; e < s.wedgeTriOffsets[w + 1]; ++e) {
            const auto& en = s.wedgeTriEntries[e];
            const FaceRest r = GetRest(s, dbl, en.tri);
            double g[3][2];
            Gradients(r, g);
            const int c = en.corner;
            // Rest area times the dot product of the gradients gives the cotangent weights. Here d
            // also runs over c itself, which yields the diagonal.
            for (int d = 0; d < 3; ++d) {
                const int32_t pos = FindInRow(s, w, cw[d][en.tri]);
                if (pos >= 0) s.csrValues[rb + pos] += r.area * (g[c][0] * g[d][0] + g[c][1] * g[d][1]);
            }
        }
        s.rhsU[w] = s.rhsV[w] = 0.0;
    }
    // Obtuse triangles give cotangent weights of the wrong sign, and Tutte's guarantee of an
    // embedding inside a convex boundary needs positive ones.
    ConvertCotanCSRToPositiveMMatrix(int(W), s.csrRowPtr.data(), s.csrCols.data(), s.csrDiag.data(),
                                     s.csrValues.data(), s.mDiag.data(), parW);
    std::vector<double> mean(I1, 1.0);
    for (uint32_t j = 0; j < I1; ++j) {
        const uint32_t b = s.islandWedgeOffsets[j], e = s.islandWedgeOffsets[j + 1];
        double sum = 0.0;
        for (uint32_t q = b; q < e; ++q) sum += s.mDiag[s.islandWedges[q]];
        if (e > b) mean[j] = sum / double(e - b);
    }
    bool differ = false;
    const double pinW = std::max(1e5, params.boundaryGuardWeight);
    auto fin = [](float x) { return std::isfinite(x) ? double(x) : 0.0; };
    for (uint32_t w = 0; w < W; ++w) {
        const uint32_t j = std::min(s.wedgeIsland[w], I1 - 1);
        // Same penalty as in the iterations, scaled by the converted matrix's diagonal.
        const double q = pinW * std::max(s.mDiag[w], mean[j]);
        // The system covers all wedges, so islands that take no part are tied to their present
        // positions to keep it solvable; their solution is never read. Eligible islands are tied
        // only at their fixed wedges.
        if (eligible[j]) {
            const bool fu = FixedOn(s, w, 0), fv = FixedOn(s, w, 1);
            s.extraDiagU[w] = fu ? q : 0.0;
            s.rhsU[w] = fu ? q * fin(s.wedgeTargetU[w]) : 0.0;
            s.extraDiagV[w] = fv ? q : 0.0;
            s.rhsV[w] = fv ? q * fin(s.wedgeTargetV[w]) : 0.0;
        } else {
            s.extraDiagU[w] = s.extraDiagV[w] = q;
            s.rhsU[w] = q * s.wedgeUd[w];
            s.rhsV[w] = q * s.wedgeVd[w];
        }
        if (s.extraDiagU[w] != s.extraDiagV[w]) differ = true;
    }
    s.solU = s.wedgeUd;
    s.solV = s.wedgeVd;
    // There is no second pass to correct this one-off solve, so it gets at least 48 iterations and
    // the tight tolerance 1e-7.
    const int M = std::max(48, std::max(30, params.mgMaxIterations));
    double rr = 0.0;
    int r1, r2;
    auto addDiag = [&](const std::vector<double>& a, const std::vector<double>* minus) {
        for (uint32_t w = 0; w < W; ++w) s.csrValues[s.csrDiag[w]] += a[w] - (minus ? (*minus)[w] : 0.0);
    };
    // The recovery comes before the iterations' parts of the span: its
    // solves' steps report nowhere (a cancel still stops them).
    const vesk_uv::compute::ScopedWorkSpan quiet{vesk_uv::compute::WorkSpan{}};
    if (differ) {
        addDiag(s.extraDiagU, nullptr);
        // The rebuild is forced, because a hierarchy in the slot was made for a different matrix.
        r1 = SolveTier3MGSystem(s.mgU, true, int(W), s.csrRowPtr.data(), s.csrCols.data(), s.csrDiag.data(),
                                s.csrValues.data(), s.rhsU.data(), nullptr, s.solU.data(), nullptr, true, false, M,
                                1e-7, parW, rr);
        addDiag(s.extraDiagV, &s.extraDiagU);
        r2 = SolveTier3MGSystem(s.mgV, true, int(W), s.csrRowPtr.data(), s.csrCols.data(), s.csrDiag.data(),
                                s.csrValues.data(), nullptr, s.rhsV.data(), nullptr, s.solV.data(), false, true, M,
                                1e-7, parW, rr);
    } else {
        addDiag(s.extraDiagU, nullptr);
        r1 = r2 = SolveTier3MGSystem(s.mgU, true, int(W), s.csrRowPtr.data(), s.csrCols.data(), s.csrDiag.data(),
                                     s.csrValues.data(), s.rhsU.data(), s.rhsV.data(), s.solU.data(), s.solV.data(),
                                     true, true, M, 1e-7, parW, rr);
    }
    // The hierarchies now describe the recovery matrix, so the next iteration must not reuse them.
    // Set before the failure test, so it holds on that path too.
    s.rebuildMultigrid = true;
    // A failed solve leaves the positions and all totals as they were.
    if (r1 < 0 || r2 < 0) return;
    for (uint32_t j = 0; j < I1; ++j) {
        if (!eligible[j]) continue;
        const uint32_t wb = s.islandWedgeOffsets[j], we = s.islandWedgeOffsets[j + 1];
        for (uint32_t q = wb; q < we; ++q) {
            const uint32_t w = s.islandWedges[q];
            // Replaces the spring's near miss by the exact target, before the layout is judged, so
            // the checks see the positions that would be kept.
            if (FixedOn(s, w, 0)) s.solU[w] = fin(s.wedgeTargetU[w]);
            if (FixedOn(s, w, 1)) s.solV[w] = fin(s.wedgeTargetV[w]);
        }
        const uint32_t fb = s.islandFaceOffsets[j], fe = s.islandFaceOffsets[j + 1];
        bool reject = false;
        double cur = 0.0, cand = 0.0;
        auto area2 = [&](const std::vector<double>& u, const std::vector<double>& v, uint32_t t) {
            const uint32_t a = s.faceWedge0[t], b = s.faceWedge1[t], c = s.faceWedge2[t];
            return (u[b] - u[a]) * (v[c] - v[a]) - (v[b] - v[a]) * (u[c] - u[a]);
        };
        for (uint32_t q = fb; q < fe && !reject; ++q) {
            const uint32_t t = s.islandFaces[q];
            const double A = area2(s.wedgeUd, s.wedgeVd, t), Ac = area2(s.solU, s.solV, t);
            // One valid triangle that would fold or collapse is enough to refuse the island's new
            // layout.
            if (A > 0.0 && !(Ac > 0.0)) reject = true;
            cur += 0.5 * std::abs(A);
            cand += 0.5 * std::abs(Ac);
        }
        // Also refuses a layout shrunk to almost nothing: if the triangles covered 2.0 in total,
        // the new ones must cover at least 0.1.
        if (reject || (cur > 1e-18 && !(cand >= 0.05 * cur))) continue;
        uint32_t nf = 0;
        double na = 0.0;
        const double ne = EvalTier3SubsetEnergy(s, s.islandFaces.data() + fb, fe - fb, s.solU.data(), s.solV.data(),
                                                1e-10, nf, na);
        // An equal number of flips is not enough; the old layout then stays and the line search
        // takes over from it.
        if (!std::isfinite(ne) || nf >= isF[j]) continue;
        for (uint32_t q = wb; q < we; ++q) {
            const uint32_t w = s.islandWedges[q];
            if (std::isfinite(s.solU[w]) && std::isfinite(s.solV[w])) {
                s.wedgeUd[w] = s.solU[w];
                s.wedgeVd[w] = s.solV[w];
            }
        }
        if (dbg) {
            std::fprintf(dbg, "[SLIM-T3] isl=%u pinned-Tutte recovery: flips %u -> %u E/A=%.8f\n", j, isF[j], nf,
                         ne / std::max(na, 1e-30));
            std::fflush(dbg);
        }
        // The totals are corrected by the difference, so the island's old flip count and energy
        // must be read here before the lines below overwrite them.
        flips = flips - isF[j] + nf;
        sumE += ne - isE[j];
        isF[j] = nf;
        isE[j] = ne;
        isA[j] = na;
        // Refreshed because the caller picks the first iteration's solver tolerance from it.
        EA = (sumA > 1e-18 && std::isfinite(sumE)) ? sumE / (4.0 * sumA) : 10.0;
    }
}
