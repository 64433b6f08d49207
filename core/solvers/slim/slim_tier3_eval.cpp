// Measures of the whole-selection state: the subset energy and fold
// objective that judge line-search trials, the island boundary check, and
// the distortion figure shown to the user.

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "core/solvers/untangle/bijective_untangler.h"

namespace slim_tier3 {

namespace {

// Stands for a trial whose sum is not finite. It compares greater than any finite energy, so a
// search for a lower value cannot prefer such a trial.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Block borders come from this size and the face count alone. Another size groups the additions
// differently and can change the last bits of a sum.
constexpr uint32_t kBlock = 1024;

// Rows are u and v, columns are the two rest axes: the product of the 2x2 UV edge matrix and the
// face's rest matrix. Its determinant turns negative when the face is flipped against its rest
// shape.
struct Jac {
    double j00, j01, j10, j11;
};

inline Jac FaceJacobian(const State& s, const FaceRest& r, uint32_t f, const double* u, const double* v) {
    const uint32_t a = s.faceWedge0[f], b = s.faceWedge1[f], c = s.faceWedge2[f];
    const double du1 = u[b] - u[a], du2 = u[c] - u[a], dv1 = v[b] - v[a], dv2 = v[c] - v[a];
    return {du1 * r.r00 + du2 * r.r10, du1 * r.r01 + du2 * r.r11, dv1 * r.r00 + dv2 * r.r10,
            dv1 * r.r01 + dv2 * r.r11};
}

// Splits J into its similarity part c and its anti-similarity part a. Then c + a is the larger
// singular value, c - a the smaller one carrying the sign of the determinant, and det = c*c - a*a.
// For diag(3, 1) c = 2 and a = 1, giving 3 and 1; for diag(3, -1) c = 1 and a = 2, giving 3 and
// -1.
inline void ConformalParts(const Jac& J, double& c, double& a) {
    c = std::hypot(0.5 * (J.j00 + J.j11), 0.5 * (J.j10 - J.j01));
    a = std::hypot(0.5 * (J.j00 - J.j11), 0.5 * (J.j01 + J.j10));
}

// Sums over the listed faces in fixed blocks added in block order, so the
// result does not depend on the thread count.
template <typename Fn>
void BlockReduce(uint32_t count, bool parallel, double* out, int nOut, Fn&& fn) {
    // Rounds up, so 1025 faces make two blocks, the second with one face.
    const uint32_t blocks = (count + kBlock - 1) / kBlock;
    for (int k = 0; k < nOut; ++k) out[k] = 0.0;
    if (blocks <= 1) {
        for (uint32_t i = 0; i < count; ++i) fn(i, out);
        return;
    }
    // Each block adds into its own nOut slots, so threads share no accumulator. The serial loop
    // below then adds the slots in ascending block order.
    std::vector<double> part(size_t(blocks) * nOut, 0.0);
#pragma omp parallel for schedule(static) if (parallel && count >= 16384)
    for (int64_t b = 0; b < int64_t(blocks); ++b) {
        double* p = &part[size_t(b) * nOut];
        const uint32_t e = std::min<uint32_t>(count, uint32_t(b + 1) * kBlock);
        for (uint32_t i = uint32_t(b) * kBlock; i < e; ++i) fn(i, p);
    }
    for (uint32_t b = 0; b < blocks; ++b)
        for (int k = 0; k < nOut; ++k) out[k] += part[size_t(b) * nOut + k];
}

}  // namespace

// Area-weighted symmetric Dirichlet energy in two reductions: the first finds the mean rest area,
// the second sums over the faces that are large enough. A null `faces` means faces 0 to count - 1.
// Any non-finite face makes the result infinite with at least one flip reported, so both outputs
// speak against the trial.
double EvalTier3SubsetEnergy(const State& s, const uint32_t* faces, uint32_t count, const double* u, const double* v,
                             double relativeAreaThreshold, uint32_t& flips, double& area, bool parallel) {
    flips = 0;
    area = 0.0;
    if (count == 0) return 0.0;
    const bool dbl = HasDoubleRest(s);
    auto face = [&](uint32_t i) { return faces ? faces[i] : i; };
    double sumArea[1];
    BlockReduce(count, parallel, sumArea, 1, [&](uint32_t i, double* o) {
        const double a = GetRest(s, dbl, face(i)).area;
        if (std::isfinite(a) && a > 0.0) o[0] += a;
    });
    // The cutoff follows the mean of this subset, not of the whole mesh. Areas 1, 1 and 4 have
    // mean 2, so a relative threshold of 0.01 skips faces below 0.02.
    const double threshold = sumArea[0] / double(count) * relativeAreaThreshold;
    double acc[4];  // energy, area, flips, invalid
    BlockReduce(count, parallel, acc, 4, [&](uint32_t i, double* o) {
        const uint32_t f = face(i);
        const FaceRest r = GetRest(s, dbl, f);
        // A skipped face adds no energy, area or flip, so `area` covers exactly the faces behind
        // the energy.
        if (!std::isfinite(r.area) || r.area < threshold) return;
        const Jac J = FaceJacobian(s, r, f, u, v);
        const double det = J.j00 * J.j11 - J.j01 * J.j10;
        if (!std::isfinite(det)) {
            // A flag, not a count: several blocks can each set it and the reduction adds them, so
            // the test at the end is against zero.
            o[3] = 1.0;
            return;
        }
        if (det <= 0.0) o[2] += 1.0;
        double c, a;
        ConformalParts(J, c, a);
        // The absolute value drops the orientation, so a flipped face costs as much as its mirror
        // image and only `flips` tells them apart. The lower clamp keeps the reciprocals finite: a
        // fully collapsed direction counts as 1e-8 and contributes 1e16.
        const double s1 = std::clamp(c + a, 1e-8, 1e8), s2 = std::clamp(std::abs(c - a), 1e-8, 1e8);
        const double e = r.area * (s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2));
        if (!std::isfinite(e)) {
            o[3] = 1.0;
            return;
        }
        o[0] += e;
        o[1] += r.area;
    });
    flips = uint32_t(acc[2]);
    area = acc[1];
    if (acc[3] != 0.0 || !std::isfinite(acc[0])) {
        flips = std::max(flips, 1u);
        return kInf;
    }
    return acc[0];
}

// Unlike the energy above, this objective keeps the sign of the smaller singular value, so
// unfolding a face lowers it. No face is skipped for its size, and a non-finite rest area makes
// the whole result infinite.
double EvalTier3SubsetFoldRecovery(const State& s, const uint32_t* faces, uint32_t count, const double* u,
                                   const double* v, bool parallel) {
    if (count == 0) return 0.0;
    const bool dbl = HasDoubleRest(s);
    double acc[2];  // sum, invalid
    BlockReduce(count, parallel, acc, 2, [&](uint32_t i, double* o) {
        const uint32_t f = faces ? faces[i] : i;
        const FaceRest r = GetRest(s, dbl, f);
        const Jac J = FaceJacobian(s, r, f, u, v);
        if (!std::isfinite(J.j00) || !std::isfinite(J.j01) || !std::isfinite(J.j10) || !std::isfinite(J.j11)) {
            o[1] = 1.0;
            return;
        }
        double c, a;
        ConformalParts(J, c, a);
        const double s1 = std::max(c + a, 1e-8), sg = c - a;
        const double s2 = 0.5 * (sg + std::sqrt(sg * sg + 0.01));
        const double t = r.area * ((s1 - 1.0) * (s1 - 1.0) + (sg - 1.0) * (sg - 1.0) + s1 * s1 + 1.0 / (s1 * s1) +
                                   s2 * s2 + 1.0 / (s2 * s2));
        if (!std::isfinite(t)) {
            o[1] = 1.0;
            return;
        }
        o[0] += t;
    });
    if (acc[1] != 0.0 || !std::isfinite(acc[0])) return kInf;
    return acc[0];
}

// `pts` is scratch storage kept by the caller, and its size picks the route: with at least
// wedgeCount entries it is indexed by wedge directly, otherwise it is resized to the boundary
// wedges alone. An unknown island counts as not crossing.
bool CheckTier3IslandBoundaryCross(const State& s, uint32_t island, const double* u, const double* v,
                                   std::vector<Eigen::Vector2d>& pts) {
    if (island >= s.islandBoundaryEdges.size()) return false;
    const auto& edges = s.islandBoundaryEdges[island];
    // A closed outline of three edges is a triangle and cannot cross itself.
    if (edges.size() <= 3) return false;
    if (pts.size() >= s.wedgeCount) {
        // Only boundary entries are refreshed; the others keep whatever an earlier call left
        // there.
        for (const auto& e : edges) {
            pts[e.first] = Eigen::Vector2d(u[e.first], v[e.first]);
            pts[e.second] = Eigen::Vector2d(u[e.second], v[e.second]);
        }
        return BijectiveUntangler::HasBoundarySelfIntersections(pts, edges, true);
    }
    std::vector<uint32_t> ids;
    ids.reserve(2 * edges.size());
    for (const auto& e : edges) {
        ids.push_back(e.first);
        ids.push_back(e.second);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    pts.resize(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) pts[k] = Eigen::Vector2d(u[ids[k]], v[ids[k]]);
    std::vector<BijectiveUntangler::BoundaryEdge> mapped(edges.size());
    // Every endpoint was put into `ids`, so the search finds an exact match. With ids 3, 7, 9 the
    // edge (7, 3) becomes (1, 0).
    auto at = [&](uint32_t w) { return uint32_t(std::lower_bound(ids.begin(), ids.end(), w) - ids.begin()); };
    for (size_t k = 0; k < edges.size(); ++k) mapped[k] = {at(edges[k].first), at(edges[k].second)};
    return BijectiveUntangler::HasBoundarySelfIntersections(pts, mapped, true);
}

}  // namespace slim_tier3

// Distortion percentage and flip count of the current tier-3 UVs. Each
// island is measured at its own UV scale against its rest shape; the
// rest areas weight the per-triangle excess energy.
SlimOptimizer::DistortionMetrics SlimOptimizer::ComputeDistortionMetricsTier3() const {
    // Three passes: the mean rest area gives a size cutoff, the next pass a scale per island, and
    // the last the weighted excess. The method is const but still stores the flip count in
    // lastFlippedCount, on the early exit too, so that no older count lingers.
    const Tier3FineState& s = tier3;
    if (!s.active || s.faceCount == 0) {
        lastFlippedCount = 0;
        return {};
    }
    // At least one island slot exists, because islandOf sends faces without a valid island to slot
    // 0.
    const uint32_t F = s.faceCount, K = std::max(s.islandCount, 1u);
    const bool useD = s.wedgeUd.size() == s.wedgeCount && s.wedgeVd.size() == s.wedgeCount;
    const bool dbl = slim_tier3::HasDoubleRest(s);
    const bool excl = s.faceDegenerate.size() == F;
    auto U = [&](uint32_t w) { return useD ? s.wedgeUd[w] : double(s.wedgeUf[w]); };
    auto Vv = [&](uint32_t w) { return useD ? s.wedgeVd[w] : double(s.wedgeVf[w]); };
    double sumRest = 0.0;
    for (uint32_t f = 0; f < F; ++f) {
        const double a = slim_tier3::GetRest(s, dbl, f).area;
        if (std::isfinite(a) && a > 0.0) sumRest += a;
    }
    const double X = sumRest / double(F) * 1e-10;
    auto islandOf = [&](uint32_t f) {
        const uint32_t w = s.faceWedge0[f];
        const uint32_t i = w < s.wedgeIsland.size() ? s.wedgeIsland[w] : 0u;
        return i < K ? i : 0u;
    };
    std::vector<double> restSum(K, 0.0), uvSum(K, 0.0);
    for (uint32_t f = 0; f < F; ++f) {
        if (excl && s.faceDegenerate[f]) continue;
        // The last pass repeats these skip tests; they must stay alike so that an island's scale
        // comes from the faces it is applied to.
        const double w = slim_tier3::GetRest(s, dbl, f).area;
        if (!std::isfinite(w) || w < X) continue;
        const uint32_t i = islandOf(f), a = s.faceWedge0[f], b = s.faceWedge1[f], c = s.faceWedge2[f];
        restSum[i] += w;
        const double e1u = U(b) - U(a), e1v = Vv(b) - Vv(a), e2u = U(c) - U(a), e2v = Vv(c) - Vv(a);
        // Unsigned area, so flipped triangles do not cancel upright ones and shrink the island's
        // UV sum.
        const double ar = 0.5 * std::abs(e1u * e2v - e2u * e1v);
        if (std::isfinite(ar)) uvSum[i] += ar;
    }
    std::vector<double> scale(K, 1.0);
    for (uint32_t i = 0; i < K; ++i) {
        if (restSum[i] > 1e-18 && uvSum[i] > 1e-30) {
            // A length factor that makes the island's UV area equal its rest area: rest 4 and UV 1
            // give 2. Nearly empty islands keep 1.
            const double sc = std::sqrt(restSum[i] / uvSum[i]);
            if (std::isfinite(sc) && sc > 0.0) scale[i] = sc;
        }
    }
    double E = 0.0, Wt = 0.0, flippedArea = 0.0;
    uint32_t flips = 0;
    for (uint32_t f = 0; f < F; ++f) {
        if (excl && s.faceDegenerate[f]) continue;
        const slim_tier3::FaceRest r = slim_tier3::GetRest(s, dbl, f);
        const double w = r.area;
        if (!std::isfinite(w) || w < X) continue;
        const uint32_t i = islandOf(f), a = s.faceWedge0[f], b = s.faceWedge1[f], c = s.faceWedge2[f];
        const double k = scale[i];
        const double du1 = k * (U(b) - U(a)), du2 = k * (U(c) - U(a)), dv1 = k * (Vv(b) - Vv(a)),
                     dv2 = k * (Vv(c) - Vv(a));
        const double J00 = du1 * r.r00 + du2 * r.r10, J01 = du1 * r.r01 + du2 * r.r11;
        const double J10 = dv1 * r.r00 + dv2 * r.r10, J11 = dv1 * r.r01 + dv2 * r.r11;
        double det = J00 * J11 - J01 * J10;
        // A mirrored island has its orientation reversed as a whole, so the sign is turned back
        // before the flip test.
        if (i < s.islandMirrored.size() && s.islandMirrored[i]) det = -det;
        double e;
        if (!std::isfinite(det) || det <= 1e-12) {
            ++flips;
            flippedArea += w;
            // Flipped, collapsed and non-finite faces get a fixed excess, so one of them cannot
            // make the sum infinite.
            e = 50.0;
        } else {
            e = slim_detail::TriangleExcess(J00, J01, J10, J11);
        }
        E += e * w;
        Wt += w;
    }
    const double result = slim_detail::DistortionFigure(E, Wt, flippedArea, flips);
    lastFlippedCount = flips;
    return {float(result), flips};
}

float SlimOptimizer::ComputeDistortionTier3() const { return ComputeDistortionMetricsTier3().distortion; }
