// Whole-island fallbacks for islands the local tiers leave folded: an
// untangle of the whole island followed by a SLIM polish, and a
// free-boundary LSCM re-flattening. Both return candidates; the driver
// decides whether they are kept.

#include <Eigen/Eigenvalues>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/foldover/foldover_patch_solvers.h"
#include "core/solvers/foldover/foldover_tiers.h"

namespace vesk_uv::foldover {

namespace {

using SpMat = Eigen::SparseMatrix<double>;
using Layout = std::vector<Eigen::Vector2d>;

// The finite test is needed because an infinite area would pass the sign test and then swamp every
// area sum it entered.
bool UsableTri(const GraphTri& g) { return !g.degenerate && std::isfinite(g.area3d) && g.area3d > 0.0; }

uint32_t Pos(const IslandNumbering& num, uint32_t w) { return num.at(w); }

}  // namespace

// Rewrites the island's triangles over its own vertex numbering, with rest shapes scaled so that
// the current layout has an average area ratio of 1. A solver then pays for shape and uneven
// scale, not for the island's overall size. On false, `out` is left empty.
bool BuildWholeIslandPatchTris(const MeshUVGraph& graph, const std::vector<uint32_t>& tris,
                               const IslandNumbering& numbering, const Layout& uvs, std::vector<PatchTri>& out) {
    out.clear();
    if (tris.empty()) return false;
    double A = 0.0, U = 0.0;
    for (uint32_t t : tris) {
        const GraphTri& g = graph.tris[t];
        if (!UsableTri(g)) continue;
        A += g.area3d;
        // Absolute area, so that folded triangles add to the layout's size instead of cancelling
        // the others.
        const double a =
            0.5 * std::abs(Cross2(uvs[Pos(numbering, g.w0)], uvs[Pos(numbering, g.w1)], uvs[Pos(numbering, g.w2)]));
        if (std::isfinite(a)) U += a;
    }
    if (!(A > 1e-18)) return false;
    double s = 1.0;
    if (U > 1e-30) {
        // Scaling the rest inverse by s scales the Jacobian by s. With A = 4 and U = 1, s is 2,
        // and a triangle mapped at half size reads as undistorted. A collapsed layout (U near 0)
        // keeps s = 1.
        const double r = std::sqrt(A / U);
        if (std::isfinite(r) && r > 0.0) s = r;
    }
    out.reserve(tris.size());
    for (uint32_t t : tris) {
        const GraphTri& g = graph.tris[t];
        // Unusable triangles get a record too, with weight 0, so out[i] still belongs to tris[i].
        PatchTri pt = MakePatchTri(g, Pos(numbering, g.w0), Pos(numbering, g.w1), Pos(numbering, g.w2), s);
        pt.weight = UsableTri(g) ? g.area3d / A : 0.0;
        out.push_back(pt);
    }
    return true;
}

// Scales the layout uniformly about the mean of its finite vertices and moves that mean to the
// target. The factor is positive, so no triangle changes orientation. Non-finite vertices are
// neither counted nor moved.
void AlignFreeIslandUVs(const Eigen::Vector2d& target_centroid, double target_area, const MeshUVGraph& graph,
                        const std::vector<uint32_t>& tris, const IslandNumbering& numbering, Layout& uvs) {
    if (uvs.empty()) return;
    Eigen::Vector2d m(0.0, 0.0);
    size_t count = 0;
    for (const Eigen::Vector2d& p : uvs)
        if (p.allFinite()) {
            m += p;
            ++count;
        }
    if (count == 0) return;
    m /= double(count);
    double U = 0.0;
    for (uint32_t t : tris) {
        const GraphTri& g = graph.tris[t];
        if (g.degenerate) continue;
        const double a =
            0.5 * std::abs(Cross2(uvs[Pos(numbering, g.w0)], uvs[Pos(numbering, g.w1)], uvs[Pos(numbering, g.w2)]));
        if (std::isfinite(a)) U += a;
    }
    double c = 1.0;
    if (!tris.empty() && target_area > 1e-12 && U > 1e-24) {
        // Area grows with the square of the scale: a target of 4 over a current area of 1 gives c
        // = 2. A ratio outside (1e-4, 1e4) points to a collapsed or exploded layout, which is
        // moved but not rescaled.
        const double r = std::sqrt(target_area / U);
        if (std::isfinite(r) && r > 1e-4 && r < 1e4) c = r;
    }
    for (Eigen::Vector2d& p : uvs)
        if (p.allFinite()) p = c * (p - m) + target_centroid;
}

// Works on `uvs` in place. True means only that the final layout is finite, not that it has fewer
// flips, and a false return can leave `uvs` changed, so the caller has to compare against its own
// copy.
bool RunWholeIslandGaranzhaAndSLIM(const MeshUVGraph& graph, const std::vector<uint32_t>& tris,
                                   const IslandNumbering& numbering, const std::vector<uint8_t>& fixed,
                                   uint32_t fixed_count, const Eigen::Vector2d& target_centroid, double target_area,
                                   Layout& uvs, Deadline deadline, bool* stall) {
    if (Passed(deadline)) return false;
    std::vector<PatchTri> pt;
    if (!BuildWholeIslandPatchTris(graph, tris, numbering, uvs, pt)) return false;
    RunGaranzhaUntangle(pt, fixed, uvs, 40, 1e-5, deadline, 3, stall, -1.0);
    // The untangle has changed the layout's area, so the records are rebuilt to get a fitting rest
    // scale before distortion is measured. If time has run out, the untangled layout goes on
    // without the polish.
    if (!Passed(deadline) && BuildWholeIslandPatchTris(graph, tris, numbering, uvs, pt)) {
        const Layout copy = uvs;
        const PatchMetrics M0 = EvalPatchMetrics(pt, uvs);
        if (M0.valid && RunPatchSLIMPolish(pt, fixed, uvs, 12, deadline)) {
            const PatchMetrics M1 = EvalPatchMetrics(pt, uvs);
            // Both metrics use the same records, so they compare directly. Going from 3 flips to 2
            // is kept even at higher distortion; with equal flips the mean may rise by no more
            // than 1e-6, otherwise the untangled layout comes back.
            const bool keep = M1.valid && (M1.flips < M0.flips || (M1.flips == M0.flips &&
                                                                   M1.mean_distortion <= M0.mean_distortion + 1e-6));
            if (!keep) uvs = copy;
        }
    }
    // Only an island without fixed vertices may be moved as a whole; otherwise this would drag the
    // fixed ones off their places.
    if (fixed_count == 0) AlignFreeIslandUVs(target_centroid, target_area, graph, tris, numbering, uvs);
    for (const Eigen::Vector2d& p : uvs)
        if (!p.allFinite()) return false;
    return true;
}

// Minimises the conformal energy as one linear system, with at least two vertices pinned to rule
// out the collapsed solution. The incoming layout is not used as a start: `uvs` is overwritten
// before several of the failure returns, so it holds no usable result after false.
bool SolveFreeBoundaryIslandLSCM(const SharedMesh& mesh, const MeshUVGraph& graph,
                                 const std::vector<uint32_t>& wedges, const std::vector<uint32_t>& tris,
                                 const IslandNumbering& numbering, const std::vector<uint8_t>& fixed,
                                 uint32_t fixed_count, uint32_t first_fixed, const Eigen::Vector2d& target_centroid,
                                 double target_area, double scale, Layout& uvs) {
    const size_t n = wedges.size();
    if (n <= 2 || tris.empty() || mesh.positions == nullptr) return false;
    const std::vector<float>& P = *mesh.positions;
    std::vector<Eigen::Vector3d> X(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = graph.wedge_vertex[wedges[i]];
        // The index is widened to 64 bits before the multiplication, since 3 * v could wrap in 32
        // bits and pass the range check.
        if (3ull * v + 2 >= P.size()) return false;
        X[i] = Eigen::Vector3d(P[3ull * v], P[3ull * v + 1], P[3ull * v + 2]);
        if (!X[i].allFinite()) return false;
    }
    // Counts how many triangles use each edge. An edge used once lies on the border, and the two
    // halves of its key are the local indices of its ends.
    std::unordered_map<uint64_t, uint32_t> use;
    use.reserve(tris.size() * 3);
    for (uint32_t t : tris) {
        const GraphTri& g = graph.tris[t];
        const uint32_t p[3] = {Pos(numbering, g.w0), Pos(numbering, g.w1), Pos(numbering, g.w2)};
        for (int c = 0; c < 3; ++c) use[WedgeEdgeKey(p[c], p[(c + 1) % 3])]++;
    }
    std::vector<uint8_t> isBorder(n, 0);
    for (const auto& [key, count] : use)
        if (count == 1) {
            isBorder[key >> 32] = 1;
            isBorder[key & 0xFFFFFFFFu] = 1;
        }
    std::vector<uint32_t> cand;
    for (uint32_t i = 0; i < n; ++i)
        if (isBorder[i]) cand.push_back(i);
    // A closed island has no border edge, so every vertex becomes a candidate for pinning.
    if (cand.size() < 2) {
        cand.resize(n);
        for (uint32_t i = 0; i < n; ++i) cand[i] = i;
    }
    // Divides 3D lengths to give UV lengths: a distance of 6 with k = 3 becomes 2 in UV.
    const double k = std::isfinite(scale) && scale > 1e-12 ? scale : 1.0;
    // Starting at -1 lets even a distance of 0 win, so a candidate is always returned; ties go to
    // the lowest index because `cand` is ascending.
    auto farthest = [&](uint32_t from) {
        uint32_t best = cand[0];
        double bd = -1.0;
        for (uint32_t c : cand) {
            const double d = (X[c] - X[from]).norm();
            if (d > bd) {
                bd = d;
                best = c;
            }
        }
        return best;
    };
    uvs.assign(n, Eigen::Vector2d::Zero());
    std::vector<uint8_t> pinned(n, 0);
    // Two or more fixed vertices already determine position, rotation and scale, so they are
    // pinned at their graph UVs and no extra pin is made up.
    if (fixed_count >= 2) {
        bool first = true;
        Eigen::Vector2d p0;
        bool allSame = true;
        for (uint32_t i = 0; i < n; ++i) {
            if (!fixed[i]) continue;
            const Eigen::Vector2d u = graph.wedge_uv[wedges[i]];
            if (!u.allFinite()) return false;
            uvs[i] = u;
            pinned[i] = 1;
            if (first) {
                p0 = u;
                first = false;
            } else if ((u - p0).squaredNorm() > 1e-18) {
                allSame = false;
            }
        }
        // If all pins lie within 1e-9 of the first, collapsing the whole island onto that point
        // costs no energy, and the solve would return just that.
        if (allSame) return false;
    } else if (fixed_count == 1) {
        const Eigen::Vector2d u = graph.wedge_uv[wedges[first_fixed]];
        if (!u.allFinite()) return false;
        uvs[first_fixed] = u;
        pinned[first_fixed] = 1;
        // One pin leaves rotation and scale open. The farthest candidate is placed to its right at
        // the scaled 3D distance, which settles both; a distant partner spreads the error of that
        // guess over a longer base.
        const uint32_t b = farthest(first_fixed);
        const double d = (X[b] - X[first_fixed]).norm();
        if (b == first_fixed || !std::isfinite(d) || d <= 1e-12) return false;
        uvs[b] = Eigen::Vector2d(u.x() + d / k, u.y());
        pinned[b] = 1;
    } else {
        // Two farthest-point searches approximate the widest pair without testing all pairs: the
        // first reaches one extremity, the second looks across from it.
        const uint32_t a = farthest(cand[0]);
        const uint32_t b = farthest(a);
        const double d = (X[b] - X[a]).norm();
        if (a == b || !std::isfinite(d) || d <= 1e-12) return false;
        uvs[a] = Eigen::Vector2d(0.0, 0.0);
        uvs[b] = Eigen::Vector2d(d / k, 0.0);
        pinned[a] = pinned[b] = 1;
    }
    // Pinned vertices keep -1. A free vertex with index i owns unknown i for its u and f + i for
    // its v.
    std::vector<int> freeIdx(n, -1);
    int f = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!pinned[i]) freeIdx[i] = f++;
    if (f > 0) {
        std::vector<Eigen::Triplet<double>> trip;
        trip.reserve(size_t(tris.size()) * 24 + 2 * size_t(f));
        Eigen::VectorXd rhs = Eigen::VectorXd::Zero(2 * f);
        for (uint32_t t : tris) {
            const GraphTri& g = graph.tris[t];
            if (!UsableTri(g)) continue;
            const double* m = g.rest_inv;
            // Gradients of the three corner weights. They sum to zero, so the first follows from
            // the other two.
            const double gx[3] = {-(m[0] + m[2]), m[0], m[2]};
            const double gy[3] = {-(m[1] + m[3]), m[1], m[3]};
            const uint32_t p[3] = {Pos(numbering, g.w0), Pos(numbering, g.w1), Pos(numbering, g.w2)};
            const double A = g.area3d;
            for (int h = 0; h < 3; ++h) {
                const int ih = freeIdx[p[h]];
                if (ih < 0) continue;
                for (int c = 0; c < 3; ++c) {
                    // `a` couples u with u and v with v, and is symmetric in h and c. `b` couples
                    // u with v and changes sign when h and c swap, so the opposite signs used for
                    // its two entries below make the whole matrix symmetric, as both solvers
                    // require.
                    const double a = A * (gx[h] * gx[c] + gy[h] * gy[c]);
                    const double b = A * (gx[h] * gy[c] - gx[c] * gy[h]);
                    const int ic = freeIdx[p[c]];
                    if (ic >= 0) {
                        if (std::abs(a) >= 1e-18) {
                            trip.emplace_back(ih, ic, a);
                            trip.emplace_back(f + ih, f + ic, a);
                        }
                        if (std::abs(b) >= 1e-18) {
                            trip.emplace_back(ih, f + ic, -b);
                            trip.emplace_back(f + ih, ic, b);
                        }
                    } else {
                        // A pinned corner is a known value, so its matrix terms move to the
                        // right-hand side with their signs reversed.
                        const double U = uvs[p[c]].x(), Vv = uvs[p[c]].y();
                        rhs[ih] += -a * U + b * Vv;
                        rhs[f + ih] += -b * U - a * Vv;
                    }
                }
            }
        }
        // Repeated triplets are summed, so this adds to the assembled diagonal. It keeps the
        // matrix positive definite even where a free vertex touches no usable triangle and its row
        // would be zero.
        for (int i = 0; i < 2 * f; ++i) trip.emplace_back(i, i, 1e-8);
        SpMat Amat(2 * f, 2 * f);
        Amat.setFromTriplets(trip.begin(), trip.end());
        Eigen::VectorXd sol;
        if (size_t(f) <= kLSCMDirectLimit) {
            Eigen::SimplicialLDLT<SpMat, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
            ldlt.compute(Amat);
            if (ldlt.info() != Eigen::Success) return false;
            sol = ldlt.solve(rhs);
            if (ldlt.info() != Eigen::Success) return false;
        } else {
            Eigen::Vector3d mean = Eigen::Vector3d::Zero();
            for (const Eigen::Vector3d& x : X) mean += x;
            mean /= double(n);
            Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
            for (const Eigen::Vector3d& x : X) cov += (x - mean) * (x - mean).transpose();
            Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(cov);
            // Eigenvalues come in ascending order, so columns 2 and 1 are the directions of widest
            // spread. Projecting onto them gives the iteration a flat, roughly sized start.
            const Eigen::Vector3d e0 = es.eigenvectors().col(2), e1 = es.eigenvectors().col(1);
            Eigen::VectorXd guess(2 * f);
            for (uint32_t i = 0; i < n; ++i)
                if (freeIdx[i] >= 0) {
                    guess[freeIdx[i]] = (X[i] - mean).dot(e0) / k;
                    guess[f + freeIdx[i]] = (X[i] - mean).dot(e1) / k;
                }
            Eigen::ConjugateGradient<SpMat, Eigen::Lower | Eigen::Upper, Eigen::DiagonalPreconditioner<double>> cg;
            cg.setTolerance(1e-4);
            cg.setMaxIterations(180);
            cg.compute(Amat);
            sol = cg.solveWithGuess(rhs, guess);
        }
        if (!sol.allFinite()) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (freeIdx[i] >= 0) uvs[i] = Eigen::Vector2d(sol[freeIdx[i]], sol[f + freeIdx[i]]);
    }
    // The absolute sum detects a collapsed result; the signed sum tells whether the layout as a
    // whole came out mirrored.
    double sSum = 0.0, aSum = 0.0;
    for (uint32_t t : tris) {
        const GraphTri& g = graph.tris[t];
        if (!UsableTri(g)) continue;
        const double a = 0.5 * Cross2(uvs[Pos(numbering, g.w0)], uvs[Pos(numbering, g.w1)], uvs[Pos(numbering, g.w2)]);
        sSum += a;
        aSum += std::abs(a);
    }
    if (!std::isfinite(aSum) || aSum <= 1e-24) return false;
    // Reflects x about c: with c = 2, x = 5 becomes -1. Using the fixed vertex's own x keeps it in
    // place. With two or more fixed vertices a reflection could move them, so it is not tried.
    if (fixed_count < 2 && sSum < 0.0) {
        double c;
        if (fixed_count == 1) {
            c = uvs[first_fixed].x();
        } else {
            c = 0.0;
            for (const Eigen::Vector2d& p : uvs) c += p.x();
            c /= double(n);
        }
        for (Eigen::Vector2d& p : uvs) p.x() = 2.0 * c - p.x();
    }
    if (fixed_count == 0) AlignFreeIslandUVs(target_centroid, target_area, graph, tris, numbering, uvs);
    return true;
}

}  // namespace vesk_uv::foldover
