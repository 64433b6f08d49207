// Step selection of one per-island SLIM iteration: the flip-free maximum
// step, a local repair of the direction, the backtracking line search whose
// acceptance keeps orientation (and, strictly, the boundary in the precision
// the mesh stores), the boundary guard and the Jacobi fallback.

#include <omp.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/team_loop.h"
#include "core/solvers/untangle/bijective_untangler.h"

using namespace slim_detail;
using Island = SlimOptimizer::Island;

// Smallest positive step s at which the triangle's doubled area B + c1 s + e s² reaches zero, with
// B the area now, c1 the linear and e the quadratic change along d. kInf means the triangle sets
// no limit: its area never reaches zero ahead, its corners all move alike (f is 0), a term is not
// finite, or it is already flat or flipped (B not above 0).
double slim_detail::TriangleStepRoot(const SlimOptimizer::TriangleSoA& T, size_t t, const std::vector<Vec2>& x,
                                     const std::vector<Vec2>& d) {
    const uint32_t a = T.vert0[t], b = T.vert1[t], c = T.vert2[t];
    const Vec2 w = x[b] - x[a], v = x[c] - x[a];
    const double B = Cross2(w, v);
    const Vec2 l = d[b] - d[a], m = d[c] - d[a];
    const double f = l.squaredNorm() + m.squaredNorm();
    const double e = Cross2(l, m);
    const double c1 = Cross2(w, m) + Cross2(l, v);
    if (!std::isfinite(B) || !(B > 0.0) || !std::isfinite(f) || f == 0.0 || !std::isfinite(e) ||
        !std::isfinite(c1))
        return kInf;
    double root = kInf;
    // Where e is negligible beside the other terms the quadratic formula would divide by almost
    // nothing, so the area is taken as linear in s. Only a shrinking one (c1 below 0) then has a
    // root ahead.
    if (c1 * c1 * 1e-14 >= B * std::abs(e) || std::abs(e) <= 1e-14 * f) {
        if (c1 < 0.0) root = -B / c1;
    } else {
        // A negative discriminant means the area never touches zero at any step.
        const double disc = c1 * c1 - 4.0 * e * B;
        if (!std::isfinite(disc) || disc < 0.0) return kInf;
        const double s = std::sqrt(disc);
        // A growing area can only come back to zero if e bends it down; with e above 0 both roots
        // lie behind the start. c1 and s have the same sign here, so their sum loses no digits.
        if (c1 > 0.0) {
            if (e < 0.0) root = -(c1 + s) / (2.0 * e);
        } else if (c1 < 0.0) {
            // For a shrinking area the root is written as B / q, which adds two positive numbers
            // instead of subtracting near-equal ones and gives the nearer root. B = 1, c1 = -3, e
            // = 2: disc 1, q = 2, root 0.5; the other root, 1, lies beyond it.
            const double q = -(c1 - s) / 2.0;
            root = B / q;
        } else if (e < 0.0) {
            root = std::sqrt(-B / e);
        }
    }
    return (std::isfinite(root) && root > 0.0) ? root : kInf;
}

// Least step root over the island's triangles, kInf where none limits the step. The three paths
// differ only in how they split the triangles: serially, in chunks when a team is already leading,
// or over a fresh OpenMP region.
double slim_detail::FlipFreeMaxStep(const SlimOptimizer::TriangleSoA& T, const std::vector<Vec2>& x,
                                    const std::vector<Vec2>& d, bool parallel) {
    const int64_t F = static_cast<int64_t>(T.vert0.size());
    double tmax = kInf;
    if (!parallel) return LeastStepRoot(T, x, d, 0, F);
    if (vesk_uv::LeadingTeam() != nullptr) {
        // A minimum is the same whatever order the chunks' minima meet in.
        const int chunks = vesk_uv::ChunkCount(F, 1);
        // One slot per chunk, so that no two chunks write the same one; only the first `chunks`
        // slots are filled and read.
        std::array<double, vesk_uv::kMaxTeamChunks> part;
        vesk_uv::ChunkFor(chunks, [&](int c) {
            part[size_t(c)] = LeastStepRoot(T, x, d, vesk_uv::ChunkBound(F, c, chunks), vesk_uv::ChunkBound(F, c + 1, chunks));
        });
        for (int c = 0; c < chunks; ++c) tmax = std::min(tmax, part[size_t(c)]);
        return tmax;
    }
#pragma omp parallel reduction(min : tmax)
    {
        // Multiplying before dividing makes the ranges meet without gap or overlap: 10 triangles
        // on 3 threads give 0-3, 3-6 and 6-10.
        const int64_t n = omp_get_num_threads(), i = omp_get_thread_num();
        tmax = std::min(tmax, LeastStepRoot(T, x, d, F * i / n, F * (i + 1) / n));
    }
    return tmax;
}

namespace {

// Bit 1 of axisLock holds u and bit 2 holds v, so a value of 3 fixes the vertex altogether; the
// axis mode can hold one axis for the whole island on top of that.
inline bool FreeU(const Island& is, uint32_t i, SlimAxisMode m) {
    return !(is.axisLock[i] & 1) && m != SlimAxisMode::VOnly;
}
inline bool FreeV(const Island& is, uint32_t i, SlimAxisMode m) {
    return !(is.axisLock[i] & 2) && m != SlimAxisMode::UOnly;
}

bool HasBoundary(const Island& is) { return !is.boundaryEdges.empty(); }

// The span shortcut: every boundary vertex of y (minus s) stays within
// 0.45 x the clearance of the cached clean boundary.
bool WithinClearance(const Island& is, const std::vector<Vec2>& y, const Vec2& s) {
    // Without a valid cache of the same vertex count, or with no margin, nothing can be concluded
    // and the callers fall back on a full border scan.
    if (!is.boundaryCacheValid || is.cleanBoundaryPositions.size() != y.size() || !(is.clearanceMargin > 0.0))
        return false;
    // Two border vertices that each move less than 0.45 of the margin close in on each other by
    // less than 0.9 of it. `s` is taken off first, since a shift of the whole island changes no
    // distance within it.
    const double lim = 0.45 * is.clearanceMargin;
    for (uint32_t v : is.boundaryVerticesSorted)
        if ((y[v] - s - is.cleanBoundaryPositions[v]).norm() >= lim) return false;
    return true;
}

constexpr double kCos = kBoundaryCosThreshold;
// Below any cosine: a scan with it finds no spike, only sides that cross.
constexpr double kNoSpikeCos = -2.0;

// The corners of X's border spikes, ascending; false where the border
// cannot be judged (a point not finite, no extent).
bool BorderSpikes(const std::vector<Vec2>& X, const Island& is, std::vector<uint32_t>& spikes) {
    const bool found =
        BijectiveUntangler::ScanBoundarySelfIntersectionsImpl(X, is.boundaryEdges, kCos, 0.0, &spikes, nullptr, true,
                                                              nullptr, true);
    // A scan that reports a fault but lists no corner leaves the border unjudged; a scan without
    // any fault is a valid answer with an empty list.
    return !found || !spikes.empty();
}

// A spike of X's border that the layout the call started from did not have.
bool NewSpikes(const StepContext& ctx, const std::vector<Vec2>& X) {
    const Island& is = *ctx.is;
    // With no spikes at the start any hairpin is a new one, so the plain test will do and no list
    // is built.
    if (ctx.startSpikes.empty()) return BijectiveUntangler::HasAdjacentBoundaryHairpins(X, is.boundaryEdges, kCos, true);
    std::vector<uint32_t> now;
    // A border that cannot be judged counts as having a new spike, which makes the callers refuse
    // the layout.
    if (!BorderSpikes(X, is, now)) return true;
    // std::includes needs both lists ascending. With start spikes {4, 9}, a layout with {9}
    // passes, since losing a spike is allowed, while {9, 12} has a new one.
    return !std::includes(ctx.startSpikes.begin(), ctx.startSpikes.end(), now.begin(), now.end());
}

// Whether X's border crosses itself, the spikes the call started from
// taken as they lie.
bool BorderCrosses(const StepContext& ctx, const std::vector<Vec2>& X) {
    const Island& is = *ctx.is;
    // The plain test counts spikes as faults, so it would refuse every layout that keeps a spike
    // from the start. With start spikes the question is therefore split: sides that cross, under a
    // cosine no corner can reach, and then spikes that are not in the list.
    if (ctx.startSpikes.empty()) return BijectiveUntangler::HasBoundarySelfIntersections(X, is.boundaryEdges, true);
    return BijectiveUntangler::HasBoundarySelfIntersectionsWithMargin(X, is.boundaryEdges, kNoSpikeCos, 0.0, true) ||
           NewSpikes(ctx, X);
}

}  // namespace

void slim_detail::TrialPositions(const std::vector<Vec2>& x, const std::vector<Vec2>& d, double t,
                                 std::vector<Vec2>& out, bool parallel) {
    out.resize(x.size());
    const int64_t V = static_cast<int64_t>(x.size());
    vesk_uv::ParallelFor(parallel, V, [&](int64_t i) { out[i] = x[i] + t * d[i]; });
}

// Translation that brings the mean of X back to the island's centre, on the axes where nothing
// holds the island in place. X itself is not moved; the shift is handed on to the caller. With
// mean (2, 3), centre (0, 0), uCount 1 and vCount 0 the result is (0, -3).
Vec2 slim_detail::RecentringShift(const StepContext& ctx, const std::vector<Vec2>& X) {
    Vec2 shift = Vec2::Zero();
    if (ctx.uCount != 0 && ctx.vCount != 0) return shift;
    Vec2 mean = Vec2::Zero();
    for (const Vec2& q : X) mean += q;
    // The lower limit of 1 keeps an empty island from dividing by zero.
    mean /= double(std::max<size_t>(X.size(), 1));
    shift = ctx.is->centre - mean;
    if (ctx.uCount > 0 || ctx.axisMode == SlimAxisMode::VOnly) shift.x() = 0.0;
    if (ctx.vCount > 0 || ctx.axisMode == SlimAxisMode::UOnly) shift.y() = 0.0;
    return shift;
}

// Orientation or fold progress, strict energy decrease, re-centring shift,
// boundary and storage-precision checks.
bool slim_detail::AcceptCandidate(StepContext& ctx, const std::vector<Vec2>& X, double Ep, int flipsP, double O,
                                  Vec2& shift, bool& boundaryHit) {
    // The island is taken as mutable because its writePositions serve as scratch for the stored
    // form of the candidate. boundaryHit is set only when the border is what refuses it, and the
    // line search relies on that to tell such steps from those refused for energy or flips.
    Island& is = *ctx.is;
    const SlimHyperparameters& p = ctx.opt->params;
    boundaryHit = false;
    if (!std::isfinite(Ep)) return false;
    // While the island has flipped triangles the energy does not decide; the fold objective does.
    // The flip count may not rise. At an equal count the objective must fall strictly, and with
    // fewer flips it may rise by up to 5%: from O = 100, 104 passes and 106 does not. A candidate
    // with no flips left skips the objective.
    if (ctx.flips > 0) {
        if (flipsP > ctx.flips) return false;
        if (flipsP > 0 && !is.tris.vert0.empty()) {
            const auto& T = is.tris;
            const double Op = ComputeFoldRecoveryObjective(T.vert0.size(), T.vert0, T.vert1, T.vert2, T.restInv00,
                                                           T.restInv01, T.restInv10, T.restInv11, T.restArea, X,
                                                           ctx.parTri);
            if (!std::isfinite(Op)) return false;
            if (flipsP == ctx.flips && Op >= O) return false;
            if (flipsP < ctx.flips && Op > 1.05 * O) return false;
        }
    } else if (flipsP != 0 || Ep >= ctx.E) {
        return false;
    }
    // Computed only once the cheap tests have passed, and needed below because the shift changes
    // how the positions round when stored.
    shift = RecentringShift(ctx, X);
    // The start layout did not pass the checks in stored precision, so the candidate is judged as
    // held, without the shift. A border that already crosses is not tested here, since otherwise
    // no step could ever be taken.
    if (!ctx.storageClean) {
        if (!p.strictInjectivity || ctx.flips > 0 || ctx.alreadyCrossing || !HasBoundary(is)) return true;
        // Near the cached clean border the sides need no full scan, but a corner can still fold
        // into a spike after a small move, so spikes are tested on their own.
        if (WithinClearance(is, X, Vec2::Zero())) {
            if (!NewSpikes(ctx, X)) return true;
            boundaryHit = true;
            return false;
        }
        if (BorderCrosses(ctx, X)) {
            boundaryHit = true;
            return false;
        }
        return true;
    }
    StoragePositions(is, X, shift, is.writePositions, ctx.parVert);
    // A thin triangle can be upright as held and flip once rounded for storage. This refusal
    // leaves boundaryHit false, so it does not call in the boundary guard.
    if (CountStorageFlips(is, is.writePositions, ctx.parTri) > 0) return false;
    if (!p.strictInjectivity || !HasBoundary(is)) return true;
    // The stored positions contain the shift while the cached border does not, hence the shift is
    // passed to be taken off again.
    if (ctx.guardActive && ctx.flips == 0 && !ctx.alreadyCrossing && WithinClearance(is, is.writePositions, shift)) {
        if (NewSpikes(ctx, is.writePositions)) {
            boundaryHit = true;
            return false;
        }
        return true;
    }
    if (BorderCrosses(ctx, is.writePositions)) {
        boundaryHit = true;
        return false;
    }
    return true;
}

namespace {

// Local smoothing of the direction around the triangles that limit the
// flip-free step; kept only when it allows a clearly longer step.
void RepairDirection(StepContext& ctx, double& tmax) {
    // Up to eight passes find the triangles that limit the step, then smooth the direction at
    // their corners and the neighbours of those. The changed direction stays only if a trial step
    // along it proves itself; otherwise the saved one comes back. On success tmax is replaced to
    // match the new direction.
    Island& is = *ctx.is;
    const auto& T = is.tris;
    const uint32_t V = static_cast<uint32_t>(is.positions.size());
    const int64_t F = static_cast<int64_t>(T.vert0.size());
    const double frac = ctx.frac;
    is.savedDirection = is.direction;
    // The marks live for one pass: 1 for a corner of a limiting triangle, 2 for a neighbour drawn
    // in, with bit 4 added to a corner already damped.
    is.repairMask.assign(V, 0);
    const int threads = ctx.parTri ? std::max(1, omp_get_max_threads()) : 1;
    // On a chunk team each chunk keeps its own lists; outside one, each
    // thread of a static split. Either way the lists cover ascending runs of
    // triangles and are merged in that order, so the merged lists are the
    // serial loop's whatever the team.
    const bool onTeam = threads > 1 && vesk_uv::LeadingTeam() != nullptr;
    // Chunks index these lists by chunk number and threads by thread number, so a team needs room
    // for its largest chunk count rather than for its thread count.
    const size_t lists = onTeam ? size_t(vesk_uv::kMaxTeamChunks) : size_t(threads);
    std::vector<std::vector<uint32_t>> blocked(lists), severe(lists);

    std::vector<uint32_t> newList, accList, triList;
    if (is.visitStamp.size() != static_cast<size_t>(F)) {
        is.visitStamp.assign(static_cast<size_t>(F), 0);
        is.visitStampCounter = 0;
    }
    const int* outer = is.laplacian.outerIndexPtr();
    const int* cols = is.laplacian.innerIndexPtr();
    const bool incidenceOk = is.vertexTriOffsets.size() == V + 1ull;
    auto examine = [&](int64_t t, int pass, std::vector<uint32_t>& bl, std::vector<uint32_t>& sv) {
        const double g = TriangleStepRoot(T, t, is.positions, is.direction);
        const double Q = DoubledArea(T, t, is.positions);
        const Vec2 &x0 = is.positions[T.vert0[t]], &x1 = is.positions[T.vert1[t]], &x2 = is.positions[T.vert2[t]];
        const Vec2 h0 = x0 + 0.5 * is.direction[T.vert0[t]], h1 = x1 + 0.5 * is.direction[T.vert1[t]],
                   h2 = x2 + 0.5 * is.direction[T.vert2[t]];
        const double S = Cross2(h1 - h0, h2 - h0);
        // A triangle limits the step if its root, after the safety factor, lies below 0.6, or if
        // half a step leaves less than a quarter of its area. With Q = 1, an area of 0.2 at half a
        // step is limiting and 0.3 is not.
        const bool limiting = (std::isfinite(g) && g * frac < 0.6) || (Q > 0.0 && S < 0.25 * Q);
        if (!limiting) return;
        // The severe class only exists from the fourth pass on, so that plain smoothing gets three
        // passes before any direction is shortened.
        const bool isSevere = pass >= 3 && (g * frac < 0.35 || (Q > 0.0 && S < 0.15 * Q));
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = Corner(T, t, c);
            // Vertices that cannot move are left out, as changing their direction is not allowed
            // and listing them would keep the passes going for nothing.
            if (v >= V || is.pinned[v] || is.axisLock[v] == 3) continue;
            bl.push_back(v);
            if (isSevere) sv.push_back(v);
        }
    };
    // Runs examine over n items (item k is triangle at(k)) as team chunks.
    auto examineChunks = [&](int64_t n, int pass, auto&& at) {
        const int chunks = vesk_uv::ChunkCount(n, 1);
        vesk_uv::ChunkFor(chunks, [&](int c) {
            const int64_t end = vesk_uv::ChunkBound(n, c + 1, chunks);
            for (int64_t k = vesk_uv::ChunkBound(n, c, chunks); k < end; ++k)
                examine(at(k), pass, blocked[size_t(c)], severe[size_t(c)]);
        });
    };
    for (int pass = 0; pass < 8; ++pass) {
        for (auto& l : blocked) l.clear();
        for (auto& l : severe) l.clear();
        // After the first pass only triangles touching a vertex in accList can have changed, as no
        // other direction was altered. The full scan returns when that set is an eighth of the
        // island or more, or when there is no vertex-to-triangle table to look the triangles up
        // in.
        const bool full = pass == 0 || accList.size() >= V / 8 || !incidenceOk;
        if (full) {
            if (onTeam) {
                examineChunks(F, pass, [](int64_t t) { return t; });
            } else if (threads > 1) {
#pragma omp parallel num_threads(threads)
                {
                    const int tid = omp_get_thread_num();
#pragma omp for schedule(static)
                    for (int64_t t = 0; t < F; ++t) examine(t, pass, blocked[tid], severe[tid]);
                }
            } else {
                for (int64_t t = 0; t < F; ++t) examine(t, pass, blocked[0], severe[0]);
            }
        } else {
            // A fresh stamp value unmarks every triangle without touching the array. Once the
            // counter is no longer positive the stamps are wiped, since an old one could otherwise
            // match a reused value.
            if (++is.visitStampCounter <= 0) {
                std::fill(is.visitStamp.begin(), is.visitStamp.end(), 0);
                is.visitStampCounter = 1;
            }
            triList.clear();
            for (uint32_t v : accList)
                for (uint32_t k = is.vertexTriOffsets[v]; k < is.vertexTriOffsets[v + 1]; ++k) {
                    const uint32_t t = is.vertexTriContribs[k].tri;
                    // A triangle is reached from each of its listed corners but must be examined
                    // once.
                    if (is.visitStamp[t] == is.visitStampCounter) continue;
                    is.visitStamp[t] = is.visitStampCounter;
                    triList.push_back(t);
                }
            const bool par = threads > 1 && triList.size() >= 16384;
            if (par && onTeam) {
                examineChunks(static_cast<int64_t>(triList.size()), pass,
                              [&](int64_t k) { return int64_t(triList[size_t(k)]); });
            } else if (par) {
#pragma omp parallel num_threads(threads)
                {
                    const int tid = omp_get_thread_num();
#pragma omp for schedule(static)
                    for (int64_t k = 0; k < static_cast<int64_t>(triList.size()); ++k)
                        examine(triList[k], pass, blocked[tid], severe[tid]);
                }
            } else {
                for (uint32_t t : triList) examine(t, pass, blocked[0], severe[0]);
            }
        }
        newList.clear();
        accList.clear();
        // A vertex shared by several limiting triangles is taken at its first appearance only; the
        // mark filters the rest.
        for (const auto& l : blocked)
            for (uint32_t v : l)
                if (is.repairMask[v] == 0) {
                    is.repairMask[v] = 1;
                    newList.push_back(v);
                    accList.push_back(v);
                }
        // Nothing limits the step any more. On the first pass the direction is still untouched and
        // tmax stands; on a later one the smoothing has done its work and goes on to the trial.
        if (newList.empty()) {
            if (pass == 0) return;
            break;
        }
        if (pass >= 3)
            for (const auto& l : severe)
                for (uint32_t v : l)
                    if (!(is.repairMask[v] & 4)) {
                        // The mark damps a vertex once a pass however many severe triangles share
                        // it. Severe in three passes, it is scaled by 0.7 three times, to 0.343,
                        // apart from the smoothing.
                        is.repairMask[v] |= 4;
                        if (FreeU(is, v, ctx.axisMode)) is.direction[v].x() *= 0.7;
                        if (FreeV(is, v, ctx.axisMode)) is.direction[v].y() *= 0.7;
                    }
        // One ring of neighbours, read from the Laplacian's sparsity pattern, joins the smoothing
        // so that the change fades into the surrounding direction. Only newList is walked, so the
        // set does not spread further within a pass.
        for (uint32_t v : newList)
            for (int k = outer[v]; k < outer[v + 1]; ++k) {
                const uint32_t j = static_cast<uint32_t>(cols[k]);
                if (j == v || j >= V || is.repairMask[j] != 0 || is.pinned[j] || is.axisLock[j] == 3) continue;
                is.repairMask[j] = 2;
                accList.push_back(j);
            }
        std::vector<uint32_t> order;
        // The sweeps update in place, so the result depends on the order of the vertices. Both
        // branches give the same ascending order; for a large set reading it off the marks saves
        // the sort.
        if (accList.size() < V / 4) {
            order = accList;
            std::sort(order.begin(), order.end());
        } else {
            for (uint32_t i = 0; i < V; ++i)
                if (is.repairMask[i] != 0) order.push_back(i);
        }
        for (int sweep = 0; sweep < 4; ++sweep)
            for (uint32_t i : order) {
                // Each sweep moves a vertex halfway to the mean of its neighbours, using values
                // already updated in this sweep: a component of 4 with neighbours 1 and 3 becomes
                // 3. Locked axes keep their value but still count in their neighbours' means.
                Vec2 S = Vec2::Zero();
                int k = 0;
                for (int e = outer[i]; e < outer[i + 1]; ++e) {
                    const uint32_t j = static_cast<uint32_t>(cols[e]);
                    if (j == i) continue;
                    S += is.direction[j];
                    ++k;
                }
                if (k < 1) continue;
                if (FreeU(is, i, ctx.axisMode)) is.direction[i].x() = 0.5 * is.direction[i].x() + 0.5 * S.x() / k;
                if (FreeV(is, i, ctx.axisMode)) is.direction[i].y() = 0.5 * is.direction[i].y() + 0.5 * S.y() / k;
            }
        // The marks must be cleared before the next pass, which takes only vertices marked 0 into
        // its lists.
        for (uint32_t v : accList) is.repairMask[v] = 0;
        for (uint32_t v : newList) is.repairMask[v] = 0;
    }
    std::fill(is.repairMask.begin(), is.repairMask.end(), uint8_t(0));
    const double t2 = FlipFreeMaxStep(T, is.positions, is.direction, ctx.parTri);
    if (t2 > 1.15 * tmax) {
        // The longest step the new bound allows is tried first and halved while it stays clearly
        // above what the old direction allowed. With frac 0.8, an old tmax of 0.5 and t2 = 1, the
        // trial starts at 0.8 against a floor of 0.44, so 0.4 is not tried.
        double t = std::min(1.0, frac * t2);
        const double floorT = 1.1 * std::min(1.0, frac * tmax);
        for (int k = 0; k < 4 && t > floorT; ++k) {
            TrialPositions(is.positions, is.direction, t, is.trialPositions, ctx.parVert);
            int f2 = 0;
            const double E2 = ctx.opt->ComputeIslandEnergy(is, is.trialPositions, ctx.tau, f2, ctx.parTri);
            const bool flipsOk = ctx.flips > 0 ? f2 <= ctx.flips : f2 == 0;
            if (flipsOk && std::isfinite(E2) && (E2 < ctx.E || f2 < ctx.flips)) {
                // Stored so that the caller's frac * tmax gives back exactly the step whose energy
                // was checked here, not the longer bound t2.
                tmax = t / frac;
                return;
            }
            t *= 0.5;
        }
    }
    is.direction = is.savedDirection;
}

double FirstStep(const StepContext& ctx) {
    const SlimHyperparameters& p = ctx.opt->params;
    // The schedule runs over the island's iterations since its preparation,
    // not over those of one call: an owner that reports its progress runs
    // one iteration a call, and every step of its relax was cut to the
    // first one's.
    const int it = std::max(0, ctx.is->acceptedIterations);
    // Continuous mode leaves the schedule aside and uses one fixed first step.
    if (ctx.continuous) return p.strictInjectivity ? 0.35 : 1.0;
    if (p.stepSchedule) {
        // With the border guard the steps grow slowly to the full one: the
        // guard and the flip-free bound hold every step, and a schedule
        // left at half steps halved the relax's pace for ever after (a
        // 36,637-point island took more than 60 iterations, 37 with full
        // steps, to the same energy).
        if (p.strictInjectivity) return it <= 3 ? 0.15 : it <= 7 ? 0.25 : it <= 10 ? 0.35 : 1.0;
        return it == 0 ? 0.35 : it == 1 ? 0.7 : 1.0;
    }
    return 1.0;
}

// Last resort that ignores the search direction: each free inner vertex is blended towards a
// weighted mean of its triangle neighbours, with three ever smaller blends. Every trial goes
// through the same AcceptCandidate as the line search, so the same rules hold.
bool JacobiFallback(StepContext& ctx, double O, StepResult& out) {
    Island& is = *ctx.is;
    const auto& T = is.tris;
    const uint32_t V = static_cast<uint32_t>(is.positions.size());
    is.jacobiWeightSum.assign(V, 0.0);
    is.jacobiWeightedSum.assign(V, Vec2::Zero());
    auto addTri = [&](uint32_t t, int c) {
        const uint32_t i = Corner(T, t, c);
        for (int o = 0; o < 3; ++o) {
            if (o == c) continue;
            const double s = Stiffness(T, t, c, o);
            // Only a negative off-diagonal entry pulls towards the neighbour: s = -0.8 gives
            // weight 0.8, while s = 0.3 gives the floor of 1e-6. Weights that stay positive keep
            // the target within the span of the neighbours.
            const double w = s < -1e-6 ? -s : 1e-6;
            is.jacobiWeightSum[i] += w;
            is.jacobiWeightedSum[i] += w * is.positions[Corner(T, t, o)];
        }
    };
    // With the incidence table each vertex gathers its own sums, so vertices can run in parallel
    // without sharing a write. The loop over triangles below writes to shared corners and
    // therefore stays serial.
    if (is.vertexTriOffsets.size() == V + 1ull) {
        vesk_uv::ParallelFor(ctx.parVert, V, [&](int64_t i) {
            for (uint32_t k = is.vertexTriOffsets[i]; k < is.vertexTriOffsets[i + 1]; ++k)
                addTri(is.vertexTriContribs[k].tri, is.vertexTriContribs[k].corner);
        });
    } else {
        for (uint32_t t = 0; t < T.vert0.size(); ++t)
            for (int c = 0; c < 3; ++c) addTri(t, c);
    }
    for (double omega : {0.35, 0.15, 0.05}) {
        if (vesk_uv::compute::ComputeCancelRequested("slim line search")) {
            out.cancelled = true;
            return false;
        }
        // Every blend starts again from the current positions, and the targets come from them too,
        // so a refused trial leaves no trace in the next.
        is.trialPositions = is.positions;
        bool any = false;
        for (uint32_t i = 0; i < V; ++i) {
            // Border vertices stay where they are, so the fallback does not change the outline; a
            // vertex without weight has no target to move to.
            if (is.pinned[i] || is.onBoundary[i] || !(is.jacobiWeightSum[i] > 1e-12) || is.axisLock[i] == 3) continue;
            const Vec2 target = is.jacobiWeightedSum[i] / is.jacobiWeightSum[i];
            Vec2 q = is.positions[i];
            if (FreeU(is, i, ctx.axisMode)) q.x() = (1.0 - omega) * q.x() + omega * target.x();
            if (FreeV(is, i, ctx.axisMode)) q.y() = (1.0 - omega) * q.y() + omega * target.y();
            if (!q.allFinite()) continue;
            is.trialPositions[i] = q;
            any = true;
        }
        // With no vertex moved the trial would be the start layout, which cannot pass as progress.
        if (!any) return false;
        int f2 = 0;
        const double E2 = ctx.opt->ComputeIslandEnergy(is, is.trialPositions, ctx.tau, f2, ctx.parTri);
        ++out.evaluations;
        // Each trial a share of what is left of the step's span; a cancel
        // is taken after the step.
        (void)vesk_uv::compute::ReportWorkDone(StepTrialShare(out.evaluations));
        Vec2 shift;
        bool hit;
        if (AcceptCandidate(ctx, is.trialPositions, E2, f2, O, shift, hit)) {
            out.accepted = true;
            out.positions = is.trialPositions;
            out.E = E2;
            out.flips = f2;
            // Here t holds the blend factor, not a multiple of the direction.
            out.t = omega;
            out.label = "jacobi-fallback";
            out.shift = shift;
            return true;
        }
    }
    return false;
}

}  // namespace

// Decides from the start layout how strictly AcceptCandidate will judge. Everything is reset
// first, so each early return leaves the stored-precision checks off. It has to run before
// SelectStep, whose border tests read startSpikes and storageClean.
void slim_detail::ArmBoundaryGuard(StepContext& ctx) {
    Island& is = *ctx.is;
    ctx.storageClean = false;
    ctx.guardActive = false;
    ctx.startSpikes.clear();
    if (ctx.flips != 0 || !ctx.opt->params.strictInjectivity) return;
    StoragePositions(is, is.positions, Vec2::Zero(), is.writePositions, ctx.parVert);
    if (CountStorageFlips(is, is.writePositions, ctx.parTri) > 0) return;
    bool crossing = !is.boundaryEdges.empty() &&
                    BijectiveUntangler::HasBoundarySelfIntersections(is.writePositions, is.boundaryEdges, true);
    // A border whose only faults are spikes, as stored and as held: the
    // guard holds it with those spikes as they lie.
    if (crossing &&
        !BijectiveUntangler::HasBoundarySelfIntersectionsWithMargin(is.writePositions, is.boundaryEdges, kNoSpikeCos,
                                                                    0.0, true) &&
        !BijectiveUntangler::HasBoundarySelfIntersectionsWithMargin(is.positions, is.boundaryEdges, kNoSpikeCos, 0.0,
                                                                    true)) {
        std::vector<uint32_t> stored, held;
        if (BorderSpikes(is.writePositions, is, stored) && BorderSpikes(is.positions, is, held)) {
            // Candidates are compared both as held and as stored, so a spike seen in either form
            // must be allowed. Stored {3, 8} and held {8, 11} give {3, 8, 11}, ascending as
            // NewSpikes needs it.
            std::set_union(stored.begin(), stored.end(), held.begin(), held.end(), std::back_inserter(ctx.startSpikes));
            // If neither form lists a spike, the crossing found above remains unexplained and the
            // guard stays off.
            crossing = ctx.startSpikes.empty();
        }
    }
    ctx.storageClean = is.boundaryEdges.empty() || !crossing;
    // An island without a border still gets its stored flips checked through storageClean, but has
    // nothing for the guard to hold.
    ctx.guardActive = ctx.storageClean && !is.boundaryEdges.empty();
}

// Finds out whether the border crosses before the step and, when it does not, caches it with a
// clearance that lets WithinClearance spare later candidates the full scan.
void slim_detail::BoundaryStartCheck(StepContext& ctx) {
    Island& is = *ctx.is;
    ctx.alreadyCrossing = false;
    if (ctx.flips != 0 || !ctx.opt->params.strictInjectivity || is.boundaryEdges.empty()) return;
    const uint32_t V = static_cast<uint32_t>(is.positions.size());
    // Built once and kept with the island. A vertex turns up in several border edges, so the list
    // is sorted and made unique.
    if (is.boundaryVerticesSorted.empty()) {
        for (const auto& e : is.boundaryEdges) {
            if (e.first < V) is.boundaryVerticesSorted.push_back(e.first);
            if (e.second < V) is.boundaryVerticesSorted.push_back(e.second);
        }
        std::sort(is.boundaryVerticesSorted.begin(), is.boundaryVerticesSorted.end());
        is.boundaryVerticesSorted.erase(std::unique(is.boundaryVerticesSorted.begin(), is.boundaryVerticesSorted.end()),
                                        is.boundaryVerticesSorted.end());
    }
    double reach = 0.0;
    double lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
    for (uint32_t v : is.boundaryVerticesSorted) {
        reach = std::max(reach, is.direction[v].norm());
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], is.positions[v][k]);
            hi[k] = std::max(hi[k], is.positions[v][k]);
        }
    }
    // Still close to the border cached earlier and without new spikes: that cache stays valid,
    // alreadyCrossing stays false and the scan is skipped.
    if (WithinClearance(is, is.positions, Vec2::Zero())) {
        if (!NewSpikes(ctx, is.positions)) return;
    }
    const double extent = std::max(std::max(hi[0] - lo[0], hi[1] - lo[1]), 1e-12);
    // The scan looks as far as four times the largest border move relative to the island's extent,
    // within fixed limits. A reach of 0.002 on an extent of 1 gives 0.008; a reach of 0.1 is cut
    // to 0.015, and no motion at all gives 2e-4.
    const double span = std::min(std::max(4.0 * reach / extent, 2e-4), 0.015);
    double c = 0.0;
    bool crossing =
        BijectiveUntangler::HasBoundarySelfIntersectionsWithSpan(is.positions, is.boundaryEdges, kCos, span, c, true);
    if (!crossing && c >= 1e-12) {
        is.cleanBoundaryPositions = is.positions;
        is.boundaryCacheValid = true;
        // The span is relative, and multiplying by the scan's c gives the margin that
        // WithinClearance compares with distances.
        is.clearanceMargin = span * c;
    } else {
        is.boundaryCacheValid = false;
        // The scan above knows nothing of the start spikes, so its verdict is replaced by one that
        // takes them as they lie. The old cache is dropped first, as it no longer vouches for this
        // border.
        crossing = BorderCrosses(ctx, is.positions);
    }
    ctx.alreadyCrossing = crossing;
}

// Picks the step in falling order of preference: a direction repaired if need be, then
// backtracking, then the boundary guard where the border stood in the way, then the Jacobi blend.
// `out` carries an accepted layout only when `accepted` is set; after a cancel it is no verdict on
// the direction.
void slim_detail::SelectStep(StepContext& ctx, StepResult& out) {
    Island& is = *ctx.is;
    const SlimHyperparameters& p = ctx.opt->params;
    const auto& T = is.tris;
    out.accepted = false;
    out.cancelled = false;
    out.evaluations = 0;
    out.label = "REJECTED";
    out.shift = Vec2::Zero();
    out.t = 0.0;
    double tmax = FlipFreeMaxStep(T, is.positions, is.direction, ctx.parTri);
    // Worth the extra passes only when the bound, after the safety factor, cuts the step below
    // half.
    if (!T.vert0.empty() && std::isfinite(tmax) && ctx.frac * tmax < 0.5) RepairDirection(ctx, tmax);
    out.maxStepForLog = std::isfinite(tmax) ? ctx.frac * tmax : kInf;
    double t0 = FirstStep(ctx);
    // With flips present the bound does not cap the first step, since passing through a zero area
    // is how a flipped neighbourhood may untangle.
    if (ctx.flips == 0 && std::isfinite(tmax)) t0 = std::min(t0, ctx.frac * tmax);
    // Comes after the repair because it measures the reach of the direction that will actually be
    // used.
    if (ctx.flips == 0 && p.strictInjectivity && !is.boundaryEdges.empty()) BoundaryStartCheck(ctx);
    // O is what AcceptCandidate measures fold progress against; without flips it compares with
    // ctx.E instead and O goes unread there.
    double O = ctx.E;
    if (ctx.flips > 0)
        O = T.vert0.empty() ? 0.0
                            : ComputeFoldRecoveryObjective(T.vert0.size(), T.vert0, T.vert1, T.vert2, T.restInv00,
                                                           T.restInv01, T.restInv10, T.restInv11, T.restArea,
                                                           is.positions, ctx.parTri);
    // Each trial evaluates the energy over the whole island (a large
    // island's trials take tens of milliseconds each): a cancel is looked
    // for before every one, and ends the search without a verdict.
    auto tryAt = [&](double t, bool& hit) {
        if (vesk_uv::compute::ComputeCancelRequested("slim line search")) {
            out.cancelled = true;
            return false;
        }
        TrialPositions(is.positions, is.direction, t, is.trialPositions, ctx.parVert);
        int f2 = 0;
        const double E2 = ctx.opt->ComputeIslandEnergy(is, is.trialPositions, ctx.tau, f2, ctx.parTri);
        ++out.evaluations;
        // Each trial a share of what is left of the step's span; a cancel
        // is taken after the step.
        (void)vesk_uv::compute::ReportWorkDone(StepTrialShare(out.evaluations));
        Vec2 shift;
        if (!AcceptCandidate(ctx, is.trialPositions, E2, f2, O, shift, hit)) return false;
        out.accepted = true;
        out.positions = is.trialPositions;
        out.E = E2;
        out.flips = f2;
        out.t = t;
        out.label = "ls";
        out.shift = shift;
        return true;
    };
    double t = t0;
    if (p.maxLineSearchTrials >= 1) {
        const double tmin = std::max(1e-8 * t0, 1e-24);
        int n = 0;
        bool boundarySeen = false;
        // The last step the border refused; it tells the guard where the obstacle was met.
        double tb = 0.0;
        while (true) {
            bool hit = false;
            out.t = t;
            if (tryAt(t, hit)) {
                // Crossings blocked the longer steps: the guard may find a
                // longer admissible one; this step is its fallback.
                if (ctx.flips == 0 && boundarySeen && tb > 0.0 && t <= 0.5 * t0) {
                    StepResult fallback = std::move(out);
                    out = StepResult{};
                    // The fresh result keeps the evaluation count, because the progress share of
                    // later trials is worked out from it.
                    out.evaluations = fallback.evaluations;
                    out.maxStepForLog = fallback.maxStepForLog;
                    if (RunBoundaryGuard(ctx, tb, &fallback, O, out)) return;
                    break;
                }
                return;
            }
            if (out.cancelled) return;
            if (hit) {
                boundarySeen = true;
                tb = t;
            }
            ++n;
            t *= p.lineSearchShrink;
            if (!(t >= tmin) || n >= p.maxLineSearchTrials) break;
        }
        if (out.cancelled) return;
        if (!out.accepted && ctx.flips == 0 && boundarySeen && tb > 0.0) {
            if (RunBoundaryGuard(ctx, tb, nullptr, O, out)) return;
        } else if (ctx.flips > 0 && std::isfinite(tmax) && tmax > 0.0) {
            // With flips the search started without regard to the flip-free bound and may have
            // ended above it. That bound is tried once if it is shorter than the next step the
            // loop would have taken: at t = 0.1 a bound of 0.04 is tried, one of 0.3 is not.
            const double t1 = std::min(1.0, ctx.frac * tmax);
            bool hit = false;
            if (t1 > 0.0 && t1 < t && tryAt(t1, hit)) return;
        }
    } else if (ctx.flips > 0 && std::isfinite(tmax) && tmax > 0.0) {
        // With backtracking switched off, an island with flips still gets this one trial at the
        // bound; one without flips goes straight to the fallback.
        const double t1 = std::min(1.0, ctx.frac * tmax);
        bool hit = false;
        if (t1 > 0.0 && t1 < t0 && tryAt(t1, hit)) return;
    }
    // A cancel may have come during the single trial or the guard, so it is checked again before
    // the fallback starts its sums over the whole island.
    if (out.cancelled || vesk_uv::compute::ComputeCancelRequested("slim line search")) {
        out.cancelled = true;
        return;
    }
    JacobiFallback(ctx, O, out);
}
