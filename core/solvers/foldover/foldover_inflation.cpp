// Metric-free inflation of a folded cluster: the free vertices are thrown
// away and re-embedded, first by Tutte and mean-value barycentric solves
// against the vertices that stay, then, if flips remain, by untangling
// against an equilateral reference metric that ignores the 3D shape.

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/solvers/foldover/foldover_patch_solvers.h"

namespace vesk_uv::foldover {

namespace {

using SpMat = Eigen::SparseMatrix<double>;
using Layout = std::vector<Eigen::Vector2d>;

// Direction does not matter: (7, 3) and (3, 7) both give 3 in the high half and 7 in the low half.
uint64_t EdgeKey(uint32_t a, uint32_t b) {
    const uint32_t lo = std::min(a, b), hi = std::max(a, b);
    return (uint64_t(lo) << 32) | hi;
}

// The metrics must belong to the layout, so the two are replaced together.
struct Best {
    Layout uv;
    PatchMetrics m;
};

// Solves the free vertices of a weighted Laplacian with the other vertices
// held at `orig`; false when the factorisation or a value fails.
bool SolveLaplacian(const std::vector<std::vector<uint32_t>>& nbrs, const std::vector<int>& freeIdx, int n,
                    const Layout& orig, const std::unordered_map<uint64_t, double>* weights, Layout* out) {
    std::vector<Eigen::Triplet<double>> trip;
    trip.reserve(size_t(n) * 7);
    Eigen::VectorXd bx = Eigen::VectorXd::Zero(n), by = Eigen::VectorXd::Zero(n);
    // freeIdx maps a vertex to its matrix row, or to -1 when it is held.
    for (uint32_t p = 0; p < nbrs.size(); ++p) {
        const int i = freeIdx[p];
        if (i < 0) continue;
        double diag = 0.0;
        for (uint32_t q : nbrs[p]) {
            double w = 1.0;
            if (weights) {
                const auto it = weights->find(EdgeKey(p, q));
                // A missing, non-finite or tiny weight counts as 1, so each edge keeps a positive
                // pull.
                if (it != weights->end() && std::isfinite(it->second) && it->second > 1e-12) w = it->second;
            }
            diag += w;
            const int j = freeIdx[q];
            if (j >= 0) {
                // A free-free edge is met from both ends but stored once, in the upper triangle,
                // because setFromTriplets adds duplicates up. selfadjointView mirrors it
                // afterwards.
                if (j > i) trip.emplace_back(i, j, -w);
            } else {
                // Held neighbours are known values, so they move to the right-hand side.
                bx[i] += w * orig[q].x();
                by[i] += w * orig[q].y();
            }
        }
        trip.emplace_back(i, i, weights ? std::max(diag, 1e-12) : diag);
    }
    SpMat upper(n, n);
    upper.setFromTriplets(trip.begin(), trip.end());
    SpMat full = upper.selfadjointView<Eigen::Upper>();
    Eigen::SimplicialLDLT<SpMat, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
    // A group of free vertices with no held neighbour makes the matrix singular, so both the
    // factorisation status and the solved values are checked. `out` is written only after all
    // checks pass.
    ldlt.compute(full);
    if (ldlt.info() != Eigen::Success) return false;
    const Eigen::VectorXd sx = ldlt.solve(bx), sy = ldlt.solve(by);
    if (ldlt.info() != Eigen::Success || !sx.allFinite() || !sy.allFinite()) return false;
    *out = orig;
    for (uint32_t p = 0; p < nbrs.size(); ++p)
        if (freeIdx[p] >= 0) (*out)[p] = Eigen::Vector2d(sx[freeIdx[p]], sy[freeIdx[p]]);
    return true;
}

}  // namespace

// Uses tan(a/2) = sqrt((1 - cos a) / (1 + cos a)), so no angle is computed: cos = 0.5 gives about
// 0.577. The clamp keeps the divisor above zero for a flat corner and limits the result to about
// 1414.
double HalfAngleTangent(double cos_angle) {
    const double c = std::clamp(cos_angle, -0.999999, 0.999999);
    return std::sqrt((1.0 - c) / (1.0 + c));
}

// Picks the side whose equilateral triangle has the mean area of the non-degenerate triangles in
// `start`. Writes `side` only on success.
bool EquilateralReferenceSide(const std::vector<PatchTri>& tris, const Layout& start, double* side) {
    uint32_t N = 0;
    double S = 0.0, Sabs = 0.0;
    double uMin = 1e300, uMax = -1e300, vMin = 1e300, vMax = -1e300;
    for (const PatchTri& t : tris) {
        if (t.degenerate) continue;
        ++N;
        const Eigen::Vector2d &p0 = start[t.v[0]], &p1 = start[t.v[1]], &p2 = start[t.v[2]];
        const double A = 0.5 * Cross2(p0, p1, p2);
        if (std::isfinite(A)) {
            S += A;
            // Absolute areas, because folded triangles would cancel upright ones in the signed
            // sum.
            Sabs += std::abs(A);
        }
        for (const Eigen::Vector2d* p : {&p0, &p1, &p2}) {
            uMin = std::min(uMin, p->x());
            uMax = std::max(uMax, p->x());
            vMin = std::min(vMin, p->y());
            vMax = std::max(vMax, p->y());
        }
    }
    if (N == 0) return false;
    double mean = std::max(Sabs, S) / double(N);
    // When the areas vanish, the bounding box shared out over the triangles stands in for the
    // mean. A tiny finite value is raised to 1e-12, while a NaN is passed on to the check below.
    if (!(std::isfinite(mean) && mean > 1e-24)) {
        mean = std::max(uMax - uMin, 0.0) * std::max(vMax - vMin, 0.0) / double(N);
        if (!(mean >= 1e-12)) mean = std::isfinite(mean) ? 1e-12 : mean;
        if (!std::isfinite(mean)) return false;
    }
    // Solves side^2 * sqrt(3) / 4 = mean; a mean area of 0.433 gives a side of about 1.
    const double s = std::sqrt(4.0 * mean / std::sqrt(3.0));
    if (!std::isfinite(s) || s <= 1e-12) return false;
    *side = s;
    return true;
}

// Returns true only when the flip count falls. On false, uv and both counters are left untouched,
// since all work happens on copies until the end.
bool RunClusterMetricFreeInflation(const std::vector<PatchTri>& tris, const VertTris& vert_tris,
                                   const std::vector<Eigen::Vector3d>& positions, const std::vector<uint8_t>& fixed,
                                   const std::vector<uint8_t>& on_boundary, Layout& uv, uint8_t outer_level,
                                   Deadline deadline, uint64_t* s1_removed, uint64_t* s2_removed) {
    if (Passed(deadline)) return false;
    const PatchMetrics M0 = EvalPatchMetrics(tris, uv);
    if (!M0.valid || M0.flips == 0) return false;
    const size_t V = uv.size();
    // The entry layout supplies the held positions and is the starting end of every blend.
    const Layout orig = uv;
    Best best{uv, M0};
    // The better of the raw barycentric layouts, before any kernel sweeps; empty means none was
    // valid. It serves as a second start for the untangling stage.
    Layout saved;
    PatchMetrics savedM;

    std::vector<std::vector<uint32_t>> nbrs(V);
    for (uint32_t p = 0; p < V; ++p) {
        // vert_tris may be shorter than uv; a vertex beyond it gets no neighbours and so stays
        // held.
        if (p >= vert_tris.size()) continue;
        for (uint32_t ti : vert_tris[p])
            for (uint32_t q : tris[ti].v)
                if (q != p) nbrs[p].push_back(q);
        // An edge shared by two triangles lists the neighbour twice, which would double its weight
        // in the solve and the averages.
        std::sort(nbrs[p].begin(), nbrs[p].end());
        nbrs[p].erase(std::unique(nbrs[p].begin(), nbrs[p].end()), nbrs[p].end());
    }
    std::vector<int> freeIdx(V, -1);
    int n = 0;
    // Boundary vertices are held as well as fixed ones. Vertices without neighbours are left out
    // too, as they would give a zero diagonal and a division by zero in the averaging.
    for (uint32_t p = 0; p < V; ++p)
        if (!fixed[p] && !on_boundary[p] && !nbrs[p].empty()) freeIdx[p] = n++;
    std::vector<uint8_t> touchesFixed(tris.size(), 0), wasPositive(tris.size(), 0);
    for (size_t i = 0; i < tris.size(); ++i) {
        const PatchTri& t = tris[i];
        if (t.degenerate) continue;
        touchesFixed[i] = fixed[t.v[0]] || fixed[t.v[1]] || fixed[t.v[2]];
        wasPositive[i] = PositiveBothPrecisions(orig[t.v[0]], orig[t.v[1]], orig[t.v[2]]);
    }
    uint64_t s1 = 0, s2 = 0;

    // Kernel-swept trials of the barycentric stage become the best only through here, and only if
    // valid and better.
    auto offer = [&](const Layout& trial) {
        const PatchMetrics m = EvalPatchMetrics(tris, trial);
        if (m.valid && BetterByMinDet(m, best.m)) {
            best.uv = trial;
            best.m = m;
        }
    };
    // Goes the fraction x of the way from the entry layout to c, then repairs locally: x = 0.25
    // covers a quarter of each displacement. Held vertices are equal in both, so the blend does
    // not move them.
    auto blendTrial = [&](const Layout& c, double x) {
        Layout trial(V);
        for (size_t v = 0; v < V; ++v) trial[v] = orig[v] + x * (c[v] - orig[v]);
        Run1RingKernelSweeps(tris, vert_tris, fixed, on_boundary, trial, 2, deadline);
        offer(trial);
    };
    // Tries the full candidate first, then shorter blends, and stops once the best has no flips.
    auto evaluateCandidate = [&](const Layout& c) {
        for (double x : {1.0, 0.75, 0.5, 0.25}) {
            if (Passed(deadline)) break;
            if (x >= 0.999) {
                Layout trial = c;
                Run1RingKernelSweeps(tris, vert_tris, fixed, on_boundary, trial, 2, deadline);
                offer(trial);
            } else {
                blendTrial(c, x);
            }
            if (best.m.flips == 0) break;
        }
    };
    auto keepSaved = [&](const Layout& c, const PatchMetrics& m) {
        saved = c;
        savedM = m;
    };

    bool solved = false;
    // At least one vertex must be held, or the Laplacian has no unique solution.
    if (n > 0 && size_t(n) < V && !Passed(deadline)) {
        Layout cand = orig;
        bool ok = false;
        // Larger systems, and those whose solve fails, use the sweeps below, which approach the
        // same uniform-weight solution.
        if (n <= 4096) ok = SolveLaplacian(nbrs, freeIdx, n, orig, nullptr, &cand);
        if (!ok) {
            cand = orig;
            for (int sweep = 0; sweep < 120; ++sweep) {
                if (Passed(deadline)) break;
                bool moved = false;
                for (uint32_t p = 0; p < V; ++p) {
                    if (freeIdx[p] < 0) continue;
                    Eigen::Vector2d m(0.0, 0.0);
                    // Averages in place, so vertices later in the sweep already see the moved
                    // ones. Shifts up to 1e-12 in length do not count as movement.
                    for (uint32_t q : nbrs[p]) m += cand[q];
                    m /= double(nbrs[p].size());
                    if (m.allFinite() && (m - cand[p]).squaredNorm() > 1e-24) {
                        cand[p] = m;
                        moved = true;
                    }
                }
                if (!moved) break;
            }
        }
        // Counts triangles at fixed vertices that were upright on entry and are no longer so in
        // double or in float precision.
        uint32_t broken = 0;
        for (size_t i = 0; i < tris.size(); ++i) {
            if (!touchesFixed[i] || !wasPositive[i]) continue;
            const PatchTri& t = tris[i];
            const double o = Cross2(cand[t.v[0]], cand[t.v[1]], cand[t.v[2]]);
            if (!std::isfinite(o) || o <= 0.0 || Orient2D_F32(cand[t.v[0]], cand[t.v[1]], cand[t.v[2]]) <= 0.0)
                ++broken;
        }
        const PatchMetrics M1 = EvalPatchMetrics(tris, cand);
        if (M1.valid) keepSaved(cand, M1);
        // If the candidate breaks such triangles and does not lower the flip count, the full step
        // is skipped and only short blends are tried.
        if (broken > 0 && M1.flips >= M0.flips) {
            for (double t : {0.5, 0.25, 0.125}) {
                if (Passed(deadline)) break;
                blendTrial(cand, t);
                if (best.m.flips == 0) break;
            }
        } else {
            evaluateCandidate(cand);
        }
        if (best.m.flips == 0) {
            s1 = M0.flips;
            solved = true;
        }
        if (!solved && positions.size() == V && !Passed(deadline)) {
            std::unordered_map<uint64_t, double> weights;
            weights.reserve(tris.size() * 3);
            for (const PatchTri& t : tris) {
                if (t.degenerate) continue;
                for (int c = 0; c < 3; ++c) {
                    // Each corner i adds tan(angle / 2) / length to its two edges, halved. Edges
                    // have one key for both directions, so shares from the two ends add up and the
                    // matrix stays symmetric, as the LDLT solver needs. A right angle with legs of
                    // length 2 adds 0.5 * 1 / 2 = 0.25 to each leg.
                    const uint32_t i = t.v[c], j = t.v[(c + 1) % 3], k = t.v[(c + 2) % 3];
                    const Eigen::Vector3d &Pi = positions[i], &Pj = positions[j], &Pk = positions[k];
                    const double lj = (Pj - Pi).norm(), lk = (Pk - Pi).norm();
                    if (Pi.allFinite() && Pj.allFinite() && Pk.allFinite() && lj > 1e-12 && lk > 1e-12) {
                        const double tau = std::clamp(HalfAngleTangent((Pj - Pi).dot(Pk - Pi) / (lj * lk)), 1e-4, 1000.0);
                        weights[EdgeKey(i, j)] += 0.5 * std::clamp(tau / lj, 1e-4, 1e4);
                        weights[EdgeKey(i, k)] += 0.5 * std::clamp(tau / lk, 1e-4, 1e4);
                    } else {
                        // A corner with unusable 3D data adds a plain share, so its edges still
                        // have weight.
                        weights[EdgeKey(i, j)] += 0.5;
                        weights[EdgeKey(i, k)] += 0.5;
                    }
                }
            }
            Layout cand2;
            if (n <= 4096 && SolveLaplacian(nbrs, freeIdx, n, orig, &weights, &cand2)) {
                evaluateCandidate(cand2);
                const PatchMetrics m = EvalPatchMetrics(tris, cand2);
                // Compares the raw solve, not its swept trials, as `saved` holds raw layouts.
                if (m.valid && (saved.empty() || BetterByMinDet(m, savedM))) keepSaved(cand2, m);
            }
        }
        if (!solved) {
            s1 = M0.flips - best.m.flips;
            solved = best.m.flips == 0;
        }
    }

    if (!solved && !Passed(deadline)) {
        // Baseline for s2, so flips removed by the barycentric stage are not counted twice.
        const uint32_t before = best.m.flips;
        double side;
        if (EquilateralReferenceSide(tris, orig, &side)) {
            // Only the reference shape and the weights change; the vertex indices and degenerate
            // flags stay, so ref and tris can be used on the same layout.
            std::vector<PatchTri> ref = tris;
            uint32_t N = 0;
            for (const PatchTri& t : tris) N += t.degenerate ? 0 : 1;
            const double r3 = std::sqrt(3.0);
            for (PatchTri& t : ref) {
                if (t.degenerate) continue;
                // Barycentric gradients of the triangle (0, 0), (side, 0), (side / 2, side *
                // sqrt(3) / 2); each set of three sums to zero. rest_inv below is the inverse of
                // that triangle's edge matrix, row by row, and must change along with them.
                t.gx[0] = -1.0 / side;
                t.gx[1] = 1.0 / side;
                t.gx[2] = 0.0;
                t.gy[0] = -1.0 / (side * r3);
                t.gy[1] = -1.0 / (side * r3);
                t.gy[2] = 2.0 / (side * r3);
                t.rest_inv[0] = 1.0 / side;
                t.rest_inv[1] = -1.0 / (side * r3);
                t.rest_inv[2] = 0.0;
                t.rest_inv[3] = 2.0 / (side * r3);
                // Equal weights that add up to 1 over the non-degenerate triangles.
                t.weight = 1.0 / double(N);
            }
            // Best here is judged by flips, then mean distortion.
            auto runStage = [&](const Layout& start, int a, int b) {
                if (Passed(deadline)) return;
                Layout work = start;
                // The equilateral determinants only set the first eps: a worst value of -0.3 gives
                // 0.15. Progress is judged on the real triangles in tris.
                const PatchMetrics refM = EvalPatchMetrics(ref, work);
                const double m = refM.min_det < 0.0 ? 0.5 * std::abs(refM.min_det) : 0.0;
                const double schedule[4] = {std::clamp(m, 0.01, 1.0), 1e-3, 1e-4, 1e-5};
                PatchMetrics M = EvalPatchMetrics(tris, work);
                if (!M.valid) return;
                bool timeUp = false;
                for (double eps : schedule) {
                    if (M.flips == 0) break;
                    if (Passed(deadline)) {
                        timeUp = true;
                        break;
                    }
                    // With eps passed as both floor and start it stays constant inside the call,
                    // and the continuation happens in this loop. a / 4 is both the iteration cap
                    // and the stall limit: 10 for a = 40.
                    RunGaranzhaUntangle(ref, fixed, work, a / 4, eps, deadline, a / 4, nullptr, eps);
                    if (!Passed(deadline)) Run1RingKernelSweeps(tris, vert_tris, fixed, on_boundary, work, 1, deadline);
                    M = EvalPatchMetrics(tris, work);
                    if (!M.valid) return;
                    // Recorded after each eps, because a later one can make the layout worse.
                    if (BetterByDistortion(M, best.m)) {
                        best.uv = work;
                        best.m = M;
                    }
                }
                // Without flips the Newton pass is not needed.
                if (!timeUp && M.flips == 0) {
                    if (best.m.flips > 0 || best.m.mean_distortion > M.mean_distortion) {
                        best.uv = work;
                        best.m = M;
                    }
                    return;
                }
                if (!Passed(deadline)) {
                    // Continues from the last `work`, not from the best, at the smallest eps of
                    // the schedule.
                    RunClusterNewtonGaranzhaUntangle(ref, vert_tris, fixed, on_boundary, work, b, 1e-5, outer_level,
                                                     deadline);
                    Run1RingKernelSweeps(tris, vert_tris, fixed, on_boundary, work, 1, deadline);
                    M = EvalPatchMetrics(tris, work);
                    if (!M.valid) return;
                }
                if (BetterByDistortion(M, best.m)) {
                    best.uv = work;
                    best.m = M;
                }
            };
            runStage(best.uv, 40, 12);
            // The second start has smaller budgets and runs only if the first left flips.
            if (best.m.flips > 0 && !saved.empty() && !Passed(deadline)) runStage(saved, 32, 8);
        }
        // The counts are unsigned, so the test prevents a wrap-around.
        s2 = before > best.m.flips ? before - best.m.flips : 0;
    }

    if (!(best.m.valid && best.m.flips < M0.flips)) return false;
    // First write to the caller's layout; from here on the function returns true.
    uv = best.uv;
    if (!Passed(deadline)) {
        const Layout copy = uv;
        if (RunClusterLocalSLIMPolish(tris, vert_tris, fixed, uv, 9, deadline)) {
            const PatchMetrics m = EvalPatchMetrics(tris, uv);
            // The polish may not bring flips back: a layout that is invalid or has more flips is
            // undone. Flips it removes are not included in s1 or s2.
            if (!m.valid || m.flips > best.m.flips) uv = copy;
        }
    }
    // Both counters are optional.
    if (s1_removed) *s1_removed = s1;
    if (s2_removed) *s2_removed = s2;
    return true;
}

}  // namespace vesk_uv::foldover
