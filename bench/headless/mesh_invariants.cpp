// Layout invariants of the headless harnesses.
#include "bench/headless/mesh_invariants.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

namespace {

// A fan triangle with a usable 3D frame and positive UV area, kept for the
// energy pass: its area, the inverse of its frame [[L, x2], [0, H]] and its
// two UV edges.
struct FrameTri {
    double area;
    // The inverse is [[1/L, -x2/(L*H)], [0, 1/H]]; its lower left entry is zero by construction
    // and is not stored.
    double inv00, inv01, inv11;
    double du1, dv1, du2, dv2;
};

}  // namespace

// Works in two passes. The first counts triangles and flips and sums both areas; the second
// measures distortion, which needs the finished totals for its scale, so usable triangles are kept
// in between. Without sizes or loops only the non-finite count is filled in.
MeshInvariants EvaluateMeshInvariants(const SharedMesh& mesh) {
    MeshInvariants r;
    const std::vector<float>& uv = mesh.uvs;
    constexpr float kMaxFinite = std::numeric_limits<float>::max();
    // Written as a negated comparison because any comparison with NaN is false, so NaN is counted
    // along with the infinities.
    for (const float x : uv)
        if (!(std::fabs(x) <= kMaxFinite)) ++r.nan_inf_count;
    if (mesh.poly_sizes == nullptr || mesh.loop_verts == nullptr) return r;

    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const std::vector<float>* pos = mesh.positions;
    // The smallest of the three lengths bounds every loop index below, for both the corner list
    // and the UV pairs.
    const uint64_t loops = std::min<uint64_t>(mesh.L, std::min<uint64_t>(lv.size(), uv.size() / 2));
    const uint32_t verts = pos != nullptr ? static_cast<uint32_t>(std::min<uint64_t>(mesh.V, pos->size() / 3)) : 0;
    std::vector<FrameTri> kept;
    uint64_t first = 0;
    const size_t polys = std::min<size_t>(mesh.P, sizes.size());
    // The offset advances in the loop header, so a skipped polygon still moves it on; a negative
    // size counts as zero.
    for (size_t p = 0; p < polys; first += static_cast<uint64_t>(std::max(sizes[p], 0)), ++p) {
        const int32_t n = sizes[p];
        if (n <= 2 || first + static_cast<uint64_t>(n) > loops) continue;
        const uint64_t a = first;
        // Fans around the first corner: a quad starting at loop 8 gives (8, 9, 10) and (8, 10,
        // 11).
        for (uint64_t j = first + 1; j + 1 < first + static_cast<uint64_t>(n); ++j) {
            const uint64_t k = j + 1;
            ++r.tris;
            const float ua = uv[2 * a], va = uv[2 * a + 1];
            const float uj = uv[2 * j], vj = uv[2 * j + 1];
            const float uk = uv[2 * k], vk = uv[2 * k + 1];
            const double du1 = double(uj) - ua, dv1 = double(vj) - va;
            const double du2 = double(uk) - ua, dv2 = double(vk) - va;
            const double C = du1 * dv2 - dv1 * du2;
            const float fdu1 = uj - ua, fdv1 = vj - va, fdu2 = uk - ua, fdv2 = vk - va;
            // Repeats the sign test in single precision, so very thin triangles may count as
            // flipped here but not in double precision.
            const float c = std::fma(fdu1, fdv2, -(fdv1 * fdu2));
            if (!std::isfinite(C) || C <= 0.0) ++r.flips_fp64;
            if (!std::isfinite(c) || c <= 0.0f) ++r.flips_fp32;
            const bool positive = std::isfinite(C) && C > 0.0;
            if (positive) r.area_uv += C / 2.0;

            const int32_t i0 = lv[a], i1 = lv[j], i2 = lv[k];
            if (i0 < 0 || i1 < 0 || i2 < 0 || uint32_t(i0) >= verts || uint32_t(i1) >= verts ||
                uint32_t(i2) >= verts)
                continue;
            const float* p0 = &(*pos)[3 * size_t(i0)];
            const float* p1 = &(*pos)[3 * size_t(i1)];
            const float* p2 = &(*pos)[3 * size_t(i2)];
            double e1[3], e2[3];
            for (int d = 0; d < 3; ++d) {
                e1[d] = double(p1[d]) - p0[d];
                e2[d] = double(p2[d]) - p0[d];
            }
            const double L = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
            if (!(L > 1e-18)) continue;
            // Lays the triangle flat with e1 on the x axis: e1 = (2,0,0) and e2 = (1,3,0) give L =
            // 2, x2 = 1, H = 3 and area 3.
            const double x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / L;
            double h[3];
            for (int d = 0; d < 3; ++d) h[d] = e2[d] - x2 * e1[d] / L;
            const double H = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
            if (!(H > 1e-18)) continue;
            const double A = L * H / 2.0;
            if (!(A > 1e-18)) continue;
            // Added before the UV sign is considered, so triangles flipped in UV still count
            // towards the 3D area, while area_uv holds positive ones only.
            r.area_3d += A;
            if (positive && C > 1e-18) kept.push_back({A, 1.0 / L, -x2 / (L * H), 1.0 / H, du1, dv1, du2, dv2});
        }
    }
    if (!(r.area_3d > 1e-18) || !(r.area_uv > 1e-18) || kept.empty()) return r;
    // Scales the layout so that its area matches the surface, which makes the energy independent
    // of UV size.
    const double s = std::sqrt(r.area_3d / r.area_uv);
    double sum = 0.0, weight = 0.0;
    for (const FrameTri& t : kept) {
        // J = s [e1 | e2] * inverse(frame); the inverse is upper triangular.
        const double j00 = s * t.du1 * t.inv00;
        const double j01 = s * (t.du1 * t.inv01 + t.du2 * t.inv11);
        const double j10 = s * t.dv1 * t.inv00;
        const double j11 = s * (t.dv1 * t.inv01 + t.dv2 * t.inv11);
        const double d = j00 * j11 - j01 * j10;
        if (!(d > 1e-18) || !std::isfinite(d)) continue;
        const double fro = j00 * j00 + j01 * j01 + j10 * j10 + j11 * j11;
        // Equals the squared norms of J and of its inverse added together. An undistorted triangle
        // gives (1 + 1) * 2 = 4, the minimum; a uniform stretch by 2 gives (1 + 1/16) * 8 = 8.5.
        const double E = (1.0 + 1.0 / (d * d)) * fro;
        if (!std::isfinite(E)) continue;
        sum += t.area * E;
        weight += t.area;
    }
    if (weight > 1e-18) r.sym_dirichlet = sum / weight;
    return r;
}

}  // namespace vesk_uv
