// Island signatures (counts, areas, centroids, 3D spread, corner copies) and
// the similarity alignment: scale to the reference's UV area, best of twelve
// candidate rotations refined by one least-squares step on nearest samples,
// optional mirror, then a snap of nearby corners onto the reference's UVs.

#include "core/solvers/straighten/island_similarity.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/slim/slim_optimizer.h"

namespace uv_ops {

namespace {
// Non-finite inputs read as 0, as everywhere in straightening: one bad
// corner must not spread NaN over the whole island through the centroid.
double Finite(double x) { return std::isfinite(x) ? x : 0.0; }
}  // namespace

// Walks the island's polygons once for corners, edge use counts and areas, then derives the
// centroids, the border and the 3D spread from what it gathered. Only the returned record is
// written; an island with no usable corner keeps zero centroids and eigenvalues.
IslandSimilaritySignature ComputeIslandSignature(uint32_t island, const SharedMesh& mesh,
                                                 const SelectionState& selection) {
    IslandSimilaritySignature sig;
    sig.island_index = island;
    const std::vector<uint32_t>& polys = selection.GetIslandPolys(island);
    sig.poly_count = polys.size();
    const std::vector<uint32_t>& off = selection.poly_loop_offsets;
    const std::vector<uint32_t>& loopEdge = selection.loop_edge;
    const std::vector<float>* pos = mesh.positions;
    const std::vector<int32_t>* lv = mesh.loop_verts;
    std::unordered_set<uint32_t> verts;
    std::unordered_map<uint32_t, uint32_t> edgeUse;
    std::vector<uint32_t> edgeOrder;
    Eigen::Vector3d sumP = Eigen::Vector3d::Zero();
    double sumU = 0.0, sumV = 0.0;
    // A corner without a valid vertex reads as the origin instead of being dropped, so the
    // per-corner arrays keep their places. The test for a negative index comes first because the
    // later casts would turn it into a huge one.
    auto position = [&](uint32_t c) -> std::array<double, 3> {
        if (!lv || c >= lv->size()) return {0, 0, 0};
        const int32_t v = (*lv)[c];
        if (v < 0 || !pos || 3ull * uint32_t(v) + 2 >= pos->size()) return {0, 0, 0};
        return {Finite((*pos)[3ull * v]), Finite((*pos)[3ull * v + 1]), Finite((*pos)[3ull * v + 2])};
    };
    auto uvOf = [&](uint32_t c) -> std::array<double, 2> {
        if (2ull * c + 1 >= mesh.uvs.size()) return {0, 0};
        return {Finite(mesh.uvs[2ull * c]), Finite(mesh.uvs[2ull * c + 1])};
    };
    for (uint32_t p : polys) {
        if (uint64_t(p) + 1 >= off.size()) continue;
        const uint32_t first = off[p], last = off[p + 1];
        // A polygon of fewer than three corners adds no corner, edge or area, though poly_count
        // has already counted it.
        if (last < first + 3) continue;
        for (uint32_t i = first; i < last; ++i) {
            if (lv && i < lv->size() && (*lv)[i] >= 0) verts.insert(uint32_t((*lv)[i]));
            if (i < loopEdge.size() && int32_t(loopEdge[i]) >= 0) {
                auto [it, fresh] = edgeUse.try_emplace(loopEdge[i], 0u);
                // Edges are kept in first-seen order because the hash map's own order is
                // unspecified, and the border length is a floating-point sum whose last bits
                // depend on the order of its terms.
                if (fresh) edgeOrder.push_back(loopEdge[i]);
                ++it->second;
            }
            const std::array<double, 3> P = position(i);
            const std::array<double, 2> U = uvOf(i);
            // The three arrays grow together: entry k of each belongs to the same corner, which
            // the alignment relies on when it writes UVs back.
            sig.loops.push_back(i);
            sig.positions.push_back(P);
            sig.uvs.push_back(U);
            // Sums run over corners, not vertices: a vertex shared by four of the island's corners
            // weighs four times in the centroid, and likewise in the covariance.
            sumP += Eigen::Vector3d(P[0], P[1], P[2]);
            sumU += U[0];
            sumV += U[1];
        }
        const std::array<double, 3> P0 = position(first);
        const std::array<double, 2> U0 = uvOf(first);
        // Fans the polygon from its first corner: corners 0 1 2 3 give the triangles 0 1 2 and 0 2
        // 3.
        for (uint32_t k = first + 1; k + 1 < last; ++k) {
            const std::array<double, 3> P1 = position(k), P2 = position(k + 1);
            const Eigen::Vector3d a(P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]);
            const Eigen::Vector3d b(P2[0] - P0[0], P2[1] - P0[1], P2[2] - P0[2]);
            sig.area_3d += 0.5 * a.cross(b).norm();
            const std::array<double, 2> U1 = uvOf(k), U2 = uvOf(k + 1);
            // Positive for counter-clockwise UVs: (0,0), (1,0), (0,1) gives 0.5, and the reverse
            // order -0.5. Flipped triangles cancel in signed_area_uv but add to area_uv.
            const double s = 0.5 * ((U1[0] - U0[0]) * (U2[1] - U0[1]) - (U2[0] - U0[0]) * (U1[1] - U0[1]));
            sig.signed_area_uv += s;
            sig.area_uv += std::fabs(s);
        }
    }
    sig.vertex_count = verts.size();
    const size_t n = sig.loops.size();
    if (n > 0) {
        sig.centroid_3d = {sumP[0] / double(n), sumP[1] / double(n), sumP[2] / double(n)};
        sig.centroid_uv = {sumU / double(n), sumV / double(n)};
    }
    for (uint32_t e : edgeOrder) {
        const bool seam = e < mesh.seams.size() && mesh.seams[e];
        // An edge is border when one corner of the island uses it or when it is marked as a seam.
        // A seam with both sides in the island still counts once, since edgeOrder holds each edge
        // once.
        if (edgeUse[e] != 1 && !seam) continue;
        ++sig.boundary_edge_count;
        if (mesh.edges && 2ull * e + 1 < mesh.edges->size() && pos) {
            const int32_t a = (*mesh.edges)[2ull * e], b = (*mesh.edges)[2ull * e + 1];
            if (a >= 0 && b >= 0 && 3ull * uint32_t(a) + 2 < pos->size() && 3ull * uint32_t(b) + 2 < pos->size()) {
                double d2 = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const double d = Finite((*pos)[3ull * a + k]) - Finite((*pos)[3ull * b + k]);
                    d2 += d * d;
                }
                sig.boundary_length_3d += std::sqrt(d2);
            }
        }
    }
    if (n > 0) {
        const Eigen::Vector3d c(sig.centroid_3d[0], sig.centroid_3d[1], sig.centroid_3d[2]);
        Eigen::Matrix3d C = Eigen::Matrix3d::Zero();
        for (const auto& P : sig.positions) {
            const Eigen::Vector3d d = Eigen::Vector3d(P[0], P[1], P[2]) - c;
            C += d * d.transpose();
        }
        C /= double(n);
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(C, Eigen::EigenvaluesOnly);
        if (es.info() == Eigen::Success) {
            // Rounding can leave the eigenvalues of a flat or straight island slightly below zero;
            // they are raised to 0 to keep the promised range.
            std::array<double, 3> ev{std::max(es.eigenvalues()[0], 0.0), std::max(es.eigenvalues()[1], 0.0),
                                     std::max(es.eigenvalues()[2], 0.0)};
            std::sort(ev.begin(), ev.end());
            sig.covariance_eigenvalues = ev;
        }
    }
    return sig;
}

namespace {

using Pt = std::array<double, 2>;
using Mat2 = std::array<double, 4>;  // row-major a00 a01 a10 a11

Mat2 Rot(double a) { return {std::cos(a), -std::sin(a), std::sin(a), std::cos(a)}; }
Pt Mul(const Mat2& M, const Pt& p) { return {M[0] * p[0] + M[1] * p[1], M[2] * p[0] + M[3] * p[1]}; }
Mat2 MulM(const Mat2& A, const Mat2& B) {
    return {A[0] * B[0] + A[1] * B[2], A[0] * B[1] + A[1] * B[3], A[2] * B[0] + A[3] * B[2],
            A[2] * B[1] + A[3] * B[3]};
}

// Returns twice the angle of the cloud's main axis, so callers halve it. The points must already
// be centred. For (1,1) and (-1,-1) it is atan2(4, 0) = pi/2, an axis at pi/4.
double Orientation(const std::vector<Pt>& pts) {
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (const Pt& p : pts) {
        sxy += p[0] * p[1];
        sxx += p[0] * p[0];
        syy += p[1] * p[1];
    }
    return std::atan2(2.0 * sxy, sxx - syy);
}

// Takes every s-th index, which keeps the sample at 511 or fewer: 511 points have stride 1, and
// 1000 have stride 3 and give 334. This bounds the all-pairs search in MatchError.
std::vector<size_t> Samples(size_t n) {
    const size_t s = std::max<size_t>(1, n / 256);
    std::vector<size_t> out;
    for (size_t i = 0; i < n; i += s) out.push_back(i);
    return out;
}

// Error of rot(M) c against the nearest sampled reference points, with the
// cross-covariance H = sum a c^T of the matches (row-major).
double MatchError(const Mat2& M, const std::vector<Pt>& a, const std::vector<size_t>& sa, const std::vector<Pt>& c,
                  const std::vector<size_t>& sc, Mat2* H) {
    double E = 0.0;
    Mat2 h{0, 0, 0, 0};
    for (size_t i : sc) {
        const Pt p = Mul(M, c[i]);
        double best = 1e300;
        size_t bj = sa.empty() ? 0 : sa[0];
        for (size_t j : sa) {
            const double dx = p[0] - a[j][0], dy = p[1] - a[j][1];
            const double d = dx * dx + dy * dy;
            if (d < best) {
                best = d;
                bj = j;
            }
        }
        // With no reference samples there is nothing to match, so the error and H stay zero and a
        // is not indexed.
        if (sa.empty()) continue;
        E += best;
        h[0] += a[bj][0] * c[i][0];
        h[1] += a[bj][0] * c[i][1];
        h[2] += a[bj][1] * c[i][0];
        h[3] += a[bj][1] * c[i][1];
    }
    if (H) *H = h;
    return E;
}

}  // namespace

// Centres both clouds, scales the island, tries rotations on samples, then applies the best
// transform to every corner and snaps it. The island's uvs must be as long as its loops, since the
// last loop indexes both by the same position.
void AlignAndSnapIslandToReference(SharedMesh& mesh, const IslandSimilaritySignature& R,
                                   const IslandSimilaritySignature& I, bool tryMirrored, bool forceMirrored,
                                   float tolerance) {
    if (R.loops.empty() || I.loops.empty()) return;
    // Signatures may come from elsewhere: their non-finite values read as 0.
    const Pt rc = {Finite(R.centroid_uv[0]), Finite(R.centroid_uv[1])};
    const Pt ic = {Finite(I.centroid_uv[0]), Finite(I.centroid_uv[1])};
    std::vector<Pt> ru(R.uvs.size()), iu(I.uvs.size());
    for (size_t j = 0; j < ru.size(); ++j) ru[j] = {Finite(R.uvs[j][0]), Finite(R.uvs[j][1])};
    for (size_t i = 0; i < iu.size(); ++i) iu[i] = {Finite(I.uvs[i][0]), Finite(I.uvs[i][1])};
    const double rArea = Finite(R.area_uv), iArea = Finite(I.area_uv);
    // Area grows with the square of length, hence the root: areas 4 and 1 give K = 2. A nearly
    // empty area on either side, or a ratio that overflows, leaves the size as it is.
    double K = (rArea > 1e-12 && iArea > 1e-12) ? std::sqrt(rArea / iArea) : 1.0;
    if (!std::isfinite(K)) K = 1.0;
    std::vector<Pt> a(ru.size()), b(iu.size());
    for (size_t j = 0; j < a.size(); ++j) a[j] = {ru[j][0] - rc[0], ru[j][1] - rc[1]};
    for (size_t i = 0; i < b.size(); ++i) b[i] = {K * (iu[i][0] - ic[0]), K * (iu[i][1] - ic[1])};
    const double thetaR = Orientation(a);
    // Scaling alone is the fallback when no candidate's error falls below bestE.
    Mat2 bestT = {K, 0, 0, K};
    double bestE = 1e30;
    const std::vector<size_t> sa = Samples(a.size()), sb = Samples(b.size());
    const double pi = std::numbers::pi;

    auto attempt = [&](double m) {
        std::vector<Pt> c = b;
        // The reflection is applied before the orientation is measured, because it changes the
        // angle of the main axis.
        if (m < 0)
            for (Pt& p : c) p[0] = -p[0];
        // Both orientations are doubled angles, so half their difference turns the island's axis
        // onto the reference's: pi/2 against 0 gives pi/4.
        const double w = 0.5 * thetaR - 0.5 * Orientation(c);
        // An axis has no direction, so w and w + pi both fit it. The quarter turns and the fixed
        // steps of pi/4 serve clouds with no clear axis, such as a square, where w says little.
        const double cands[12] = {w,        w + pi / 2, w + pi,     w + 3 * pi / 2, 0.0,        pi / 4,
                                  pi / 2,   3 * pi / 4, pi,         5 * pi / 4,     3 * pi / 2, 7 * pi / 4};
        // The points in c are already reflected but the final loop starts from unreflected UVs, so
        // the reflection has to be part of the stored transform, applied before the rotation.
        const Mat2 mirror = {m, 0, 0, 1};
        for (double phi : cands) {
            Mat2 H;
            double E = MatchError(Rot(phi), a, sa, c, sb, &H);
            Mat2 cand = MulM(Rot(phi), mirror);
            if (!sb.empty()) {
                // Least-squares rotation of the matches: the rotation closest
                // to [[hxx, hyx], [hxy, hyy]], transposed.
                const double J[2][2] = {{H[0], H[2]}, {H[1], H[3]}};
                double s1, s2, Rr[2][2], U[2][2], V[2][2];
                SlimOptimizer::ComputeSVD2x2(J, s1, s2, Rr, U, V);
                const Mat2 refined = {Rr[0][0], Rr[1][0], Rr[0][1], Rr[1][1]};
                // The refined rotation can change which samples are nearest, so its error is
                // measured with fresh matches, and it replaces the candidate only when that error
                // is lower.
                const double E2 = MatchError(refined, a, sa, c, sb, nullptr);
                if (E > E2) {
                    cand = MulM(refined, mirror);
                    E = E2;
                }
            }
            // A tie keeps the earlier candidate, so the unmirrored attempt, which runs first, wins
            // over an equally good mirrored one.
            if (bestE > E) {
                bestE = E;
                // The rotations were found on points already scaled by K, while the final loop
                // uses unscaled ones, so K is multiplied in here.
                bestT = {K * cand[0], K * cand[1], K * cand[2], K * cand[3]};
            }
        }
    };
    // forceMirrored takes precedence: the unmirrored layout is then not tried, whatever
    // tryMirrored says.
    if (forceMirrored) {
        attempt(-1.0);
    } else {
        attempt(1.0);
        if (tryMirrored) attempt(-1.0);
    }

    // Half the tolerance, but at least 0.015: a tolerance of 0.1 gives 0.05, and 0.01 gives 0.015.
    const double radius = std::max(0.5 * double(tolerance), 0.015);
    const double r2 = radius * radius;
    // Snapping compares each corner with every reference UV, not just the samples, so it is left
    // out for references above 4096 entries.
    const bool snap = R.uvs.size() <= 4096;
    for (size_t i = 0; i < I.loops.size(); ++i) {
        Pt p = Mul(bestT, Pt{iu[i][0] - ic[0], iu[i][1] - ic[1]});
        p = {p[0] + rc[0], p[1] + rc[1]};
        if (snap) {
            // Starting from the squared radius means only a UV strictly inside it can be taken.
            // Several corners may snap to the same one.
            double best = r2;
            const Pt* hit = nullptr;
            for (const Pt& q : ru) {
                const double dx = q[0] - p[0], dy = q[1] - p[1];
                const double d = dx * dx + dy * dy;
                if (d < best) {
                    best = d;
                    hit = &q;
                }
            }
            if (hit) p = {(*hit)[0], (*hit)[1]};
        }
        const uint32_t c = I.loops[i];
        const float u = float(p[0]), v = float(p[1]);
        // The test is on the floats, the values to be stored. A corner that fails it, or lies
        // outside the mesh's UVs, keeps its old pair whole.
        if (2ull * c + 1 < mesh.uvs.size() && std::isfinite(u) && std::isfinite(v)) {
            mesh.uvs[2ull * c] = u;
            mesh.uvs[2ull * c + 1] = v;
        }
    }
}

}  // namespace uv_ops
