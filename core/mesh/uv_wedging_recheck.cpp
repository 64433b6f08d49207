#include "core/mesh/uv_wedging_recheck.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv {

namespace {

// Below this many wedges or pairs the checks run on one thread.
constexpr size_t kParallelRows = 16384;

inline double Component(float x) { return std::isfinite(x) ? static_cast<double>(x) : 0.0; }

}  // namespace

bool CanonicalUVWedgingStillHolds(const std::vector<float>& uvs, uint32_t loop_count, const UVWedgingApartPairs& apart,
                                  std::span<const uint32_t> wedge_loop_offsets, std::span<const uint32_t> wedge_loops) {
    const bool hasUVs = uvs.size() / 2 >= loop_count;
    if (hasUVs != apart.had_uvs) return false;
    // Without UVs the build never looked at them.
    if (!hasUVs) return true;
    if (wedge_loop_offsets.empty() || wedge_loop_offsets.back() > wedge_loops.size()) return false;
    const double tol = apart.tolerance;
    const size_t W = wedge_loop_offsets.size() - 1;
    const size_t nUV = uvs.size() / 2;
    // Each wedge's loops within the tolerance of each other: the spread of
    // its u (and of its v) at most the tolerance. Any two of its loops then
    // differ by no more than the spread, rounded the same way, so the join
    // test of any two of them passes.
    bool rowsHold = true;
#pragma omp parallel for schedule(static) reduction(&& : rowsHold) if (W >= kParallelRows)
    for (int64_t wi = 0; wi < static_cast<int64_t>(W); ++wi) {
        const uint32_t b = wedge_loop_offsets[size_t(wi)], e = wedge_loop_offsets[size_t(wi) + 1];
        if (b >= e) continue;
        double lu = 0.0, hu = 0.0, lv = 0.0, hv = 0.0;
        bool first = true, ok = true;
        for (uint32_t k = b; k < e; ++k) {
            const uint32_t l = wedge_loops[k];
            if (l >= nUV) {
                ok = false;
                break;
            }
            const double u = Component(uvs[2 * size_t(l)]), v = Component(uvs[2 * size_t(l) + 1]);
            if (first) {
                lu = hu = u;
                lv = hv = v;
                first = false;
            } else {
                lu = std::min(lu, u);
                hu = std::max(hu, u);
                lv = std::min(lv, v);
                hv = std::max(hv, v);
            }
        }
        rowsHold = rowsHold && ok && !(std::fabs(hu - lu) > tol || std::fabs(hv - lv) > tol);
    }
    if (!rowsHold) return false;
    // Every pair kept apart by its UVs still apart.
    if (apart.loops.size() % 4 != 0) return false;
    const size_t pairs = apart.loops.size() / 4;
    bool pairsHold = true;
#pragma omp parallel for schedule(static) reduction(&& : pairsHold) if (pairs >= kParallelRows)
    for (int64_t pi = 0; pi < static_cast<int64_t>(pairs); ++pi) {
        const uint32_t* q = apart.loops.data() + 4 * size_t(pi);
        const bool inside = q[0] < nUV && q[1] < nUV && q[2] < nUV && q[3] < nUV;
        pairsHold = pairsHold && inside && (WedgingUVsApart(uvs, q[0], q[1], tol) || WedgingUVsApart(uvs, q[2], q[3], tol));
    }
    return pairsHold;
}

}  // namespace vesk_uv
