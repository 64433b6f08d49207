// The cheapest repair: Laplacian smoothing of a few rings around small
// pockets of bad triangles, kept only when the pockets shrank.

#include <algorithm>
#include <cmath>

#include "core/solvers/untangle/corner_rings.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler {

using detail::IsFinite;

// Finds triangles that are flipped, flat or not finite, grows a region of interior vertices around
// them and repeatedly moves those vertices to the mean of their neighbours. Boundary vertices stay
// pinned throughout. The bad triangles touching the region are counted before and after with the
// same threshold. True means uv was changed and has fewer of them; false means uv holds its old
// values.
bool PreHealLocalizedPockets(uint32_t n, const std::vector<uint32_t>& i0,
                             const std::vector<uint32_t>& i1, const std::vector<uint32_t>& i2,
                             const std::vector<BoundaryEdge>& boundaryEdges, Layout& uv,
                             int rings, int iterations) {
    if (n < 3 || i0.empty() || i1.size() != i0.size() || i2.size() != i0.size() || uv.size() != n)
        return false;
    const size_t T = i0.size();
    auto inRange = [&](size_t t) { return i0[t] < n && i1[t] < n && i2[t] < n; };
    // Twice the signed area, positive for counter-clockwise corners. Callers must have checked the
    // indices with inRange.
    auto det = [&](const Layout& L, size_t t) {
        return detail::Cross2(L[i1[t]] - L[i0[t]], L[i2[t]] - L[i0[t]]);
    };
    std::vector<uint8_t> bad(n, 0), boundary(n, 0);
    double maxDet = 0.0;
    bool anyBad = false;
    for (size_t t = 0; t < T; ++t) {
        if (!inRange(t)) continue;
        const double d = det(uv, t);
        if (!IsFinite(d) || d <= 1e-14) {
            bad[i0[t]] = bad[i1[t]] = bad[i2[t]] = 1;
            anyBad = true;
        } else {
            // Good triangles alone feed maxDet, so a NaN cannot reach the threshold derived from
            // it.
            maxDet = std::max(maxDet, d);
        }
    }
    if (!anyBad) return false;
    for (const auto& e : boundaryEdges) {
        if (e.first < n) boundary[e.first] = 1;
        if (e.second < n) boundary[e.second] = 1;
    }
    std::vector<uint8_t> region = bad;
    const int passes = std::clamp(rings, 1, 5);
    for (int r = 0; r < passes; ++r) {
        // Growing from a copy limits a pass to one ring; reading region directly would let it
        // spread further, depending on triangle order.
        const std::vector<uint8_t> before = region;
        for (size_t t = 0; t < T; ++t) {
            if (!inRange(t)) continue;
            const uint32_t c[3] = {i0[t], i1[t], i2[t]};
            bool grow = false;
            // Boundary vertices do not pass the region on, so a bad triangle with all three
            // corners on the boundary starts no growth.
            for (uint32_t v : c) grow |= before[v] && !boundary[v];
            if (!grow) continue;
            for (uint32_t v : c)
                if (!boundary[v]) region[v] = 1;
        }
    }
    // Maps a vertex to its row among the free ones; -1 marks a vertex that must not move.
    std::vector<int32_t> local(n, -1);
    std::vector<uint32_t> freeV;
    for (uint32_t v = 0; v < n; ++v)
        if (region[v] && !boundary[v]) {
            local[v] = int32_t(freeV.size());
            freeV.push_back(v);
        }
    if (freeV.empty()) return false;
    std::vector<size_t> localTris;
    for (size_t t = 0; t < T; ++t)
        if (inRange(t) && (local[i0[t]] >= 0 || local[i1[t]] >= 0 || local[i2[t]] >= 0)) localTris.push_back(t);
    // Each free corner's ring (the other corners of its triangles) as one
    // set of compressed rows, not a list of its own per corner.
    const uint32_t R = uint32_t(freeV.size());
    std::vector<uint32_t> nbrFrom, nbrList;
    detail::CornerRings(
        i0, i1, i2, R,
        [&](size_t t, uint32_t v) {
            // R is one past the last row and stands for a corner that has none: a pinned vertex or
            // a triangle with a bad index.
            if (!inRange(t)) return R;
            const int32_t l = local[v];
            return l < 0 ? R : uint32_t(l);
        },
        nbrFrom, nbrList);
    // Relative to the largest good triangle, with a floor: maxDet = 1 gives 1e-11, while 1e-4
    // would give 1e-15 and is raised to 1e-14. It is not below the limit of the first scan, so
    // what counted as bad there does so here.
    const double thr = std::max(1e-11 * maxDet, 1e-14);
    auto countBad = [&](const Layout& L) {
        size_t c = 0;
        for (size_t t : localTris) {
            const double d = det(L, t);
            if (!IsFinite(d) || d <= thr) ++c;
        }
        return c;
    };
    const size_t J = countBad(uv);
    if (J == 0) return false;
    std::vector<Eigen::Vector2d> saved(freeV.size());
    for (size_t k = 0; k < freeV.size(); ++k) saved[k] = uv[freeV[k]];
    const int sweeps = std::clamp(iterations, 4, 48);
    // Points are updated in place, so later ones in a sweep already see the moved neighbours and
    // no second buffer is needed.
    for (int s = 0; s < sweeps; ++s)
        for (size_t k = 0; k < freeV.size(); ++k) {
            const uint32_t from = nbrFrom[k], to = nbrFrom[k + 1];
            if (from == to) continue;
            Eigen::Vector2d m = Eigen::Vector2d::Zero();
            for (uint32_t j = from; j < to; ++j) m += uv[nbrList[j]];
            m /= double(to - from);
            // While a neighbour is not finite the mean is not either, and the vertex waits for a
            // later sweep.
            if (IsFinite(m)) uv[freeV[k]] = m;
        }
    // The count must drop strictly; a tie restores the saved positions.
    if (countBad(uv) < J) return true;
    for (size_t k = 0; k < freeV.size(); ++k) uv[freeV[k]] = saved[k];
    return false;
}

}  // namespace BijectiveUntangler
