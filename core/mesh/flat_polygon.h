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
#include <utility>
#include <vector>

#include <Eigen/Core>

// A triangle's size in 3D: twice its area and its longest side squared.
struct TriangleShape3D {
    double twice = 0.0;
    double longest = 0.0;
};

// The shape of the triangle of three points (x, y, z each).
inline TriangleShape3D MeasureTriangleShape3D(const double* const corner[3]) {
    double e[3][3];
    for (int s = 0; s < 3; ++s)
        for (int d = 0; d < 3; ++d) e[s][d] = corner[(s + 1) % 3][d] - corner[s][d];
    const double n0 = e[0][1] * e[2][2] - e[0][2] * e[2][1], n1 = e[0][2] * e[2][0] - e[0][0] * e[2][2],
                 n2 = e[0][0] * e[2][1] - e[0][1] * e[2][0];
    TriangleShape3D out;
    out.twice = std::sqrt(n0 * n0 + n1 * n1 + n2 * n2);
    for (int s = 0; s < 3; ++s)
        out.longest = std::max(out.longest, e[s][0] * e[s][0] + e[s][1] * e[s][1] + e[s][2] * e[s][2]);
    return out;
}

// The shape of the triangle of stored positions (a, b, c); the caller checks
// that the corners name stored positions.
inline TriangleShape3D MeasureTriangleShape3D(const std::vector<float>& P, uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t v[3] = {a, b, c};
    double q[3][3];
    for (int k = 0; k < 3; ++k)
        for (int d = 0; d < 3; ++d) q[k][d] = double(P[3ull * v[k] + d]);
    const double* const corner[3] = {q[0], q[1], q[2]};
    return MeasureTriangleShape3D(corner);
}

// The corner k from which the triangle's longest side runs to corner k + 1
// (the first of equal ones), with that side's squared length.
inline std::pair<int, double> LongestSide(const Eigen::Vector2d p[3]) {
    int k = 0;
    double longest = 0.0;
    for (int j = 0; j < 3; ++j) {
        const double len = (p[(j + 1) % 3] - p[j]).squaredNorm();
        if (len > longest) {
            longest = len;
            k = j;
        }
    }
    return {k, longest};
}

// No 3D area: half the cross product no more than 1e-10 of the longest side
// squared, or not finite.
inline bool HasNo3DArea(const TriangleShape3D& s) { return !(std::isfinite(s.twice) && 0.5 * s.twice > 1e-10 * s.longest); }

template <class Corner>
bool PolygonHasNo3DArea(const std::vector<float>& P, uint32_t corners, Corner&& corner) {
    if (corners < 3) return true;
    const uint32_t a = corner(0);
    if (3ull * a + 2 >= P.size()) return true;
    for (uint32_t k = 1; k + 1 < corners; ++k) {
        const uint32_t b = corner(k), c = corner(k + 1);
        if (3ull * std::max(b, c) + 2 >= P.size()) continue;
        if (!HasNo3DArea(MeasureTriangleShape3D(P, a, b, c))) return false;
    }
    return true;
}
