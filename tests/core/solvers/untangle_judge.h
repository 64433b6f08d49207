#pragma once
// An independent judge of untangler results: plain signed areas and a
// brute-force test of every pair of boundary edges, sharing no code with the
// untangler.

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace plyra::testing {

struct LayoutVerdict {
    size_t nonPositive = 0;  // triangles not strictly counter-clockwise
    size_t crossings = 0;    // pairs of boundary edges that cross properly
    size_t nonFinite = 0;    // points with a non-finite coordinate
    bool Valid() const { return nonPositive == 0 && crossings == 0 && nonFinite == 0; }
};

inline LayoutVerdict JudgeLayout(const std::vector<Eigen::Vector2d>& uv, const std::vector<uint32_t>& i0,
                                 const std::vector<uint32_t>& i1, const std::vector<uint32_t>& i2,
                                 const std::vector<std::pair<uint32_t, uint32_t>>& boundary) {
    LayoutVerdict v;
    for (const auto& p : uv)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) ++v.nonFinite;
    auto orient = [](const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c) {
        return (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
    };
    for (size_t t = 0; t < i0.size(); ++t)
        if (!(orient(uv[i0[t]], uv[i1[t]], uv[i2[t]]) > 0.0)) ++v.nonPositive;
    for (size_t a = 0; a < boundary.size(); ++a)
        for (size_t b = a + 1; b < boundary.size(); ++b) {
            const auto [p, q] = boundary[a];
            const auto [r, s] = boundary[b];
            if (p == r || p == s || q == r || q == s) continue;
            const double o1 = orient(uv[p], uv[q], uv[r]), o2 = orient(uv[p], uv[q], uv[s]);
            const double o3 = orient(uv[r], uv[s], uv[p]), o4 = orient(uv[r], uv[s], uv[q]);
            if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
                ++v.crossings;
        }
    return v;
}

inline bool SameBits(const std::vector<Eigen::Vector2d>& a, const std::vector<Eigen::Vector2d>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

}  // namespace plyra::testing
