#pragma once
// Whether a polygon has no 3D area: every triangle of its fan is flat by
// the measure the layout check lets lie flat in UV (half its cross product
// no more than 1e-10 of its longest side squared, or not finite). A tip
// whose ring of corners lies on one point is such a polygon, and so is
// every polygon a subdivision makes of it. `corner(k)` gives the vertex of
// the polygon's k-th corner (a vertex past the positions counts as flat).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

template <class Corner>
bool PolygonHasNo3DArea(const std::vector<float>& P, uint32_t corners, Corner&& corner) {
    if (corners < 3) return true;
    const uint32_t a = corner(0);
    if (3ull * a + 2 >= P.size()) return true;
    for (uint32_t k = 1; k + 1 < corners; ++k) {
        const uint32_t v[3] = {a, corner(k), corner(k + 1)};
        if (3ull * std::max(v[1], v[2]) + 2 >= P.size()) continue;
        double e[3][3];
        for (int s = 0; s < 3; ++s)
            for (int d = 0; d < 3; ++d) e[s][d] = double(P[3ull * v[(s + 1) % 3] + d]) - double(P[3ull * v[s] + d]);
        const double n0 = e[0][1] * e[2][2] - e[0][2] * e[2][1], n1 = e[0][2] * e[2][0] - e[0][0] * e[2][2],
                     n2 = e[0][0] * e[2][1] - e[0][1] * e[2][0];
        const double twice = std::sqrt(n0 * n0 + n1 * n1 + n2 * n2);
        double longest = 0.0;
        for (int s = 0; s < 3; ++s) longest = std::max(longest, e[s][0] * e[s][0] + e[s][1] * e[s][1] + e[s][2] * e[s][2]);
        if (std::isfinite(twice) && 0.5 * twice > 1e-10 * longest) return false;
    }
    return true;
}
