/*
 * Accepts a quad only if all four triangles its two diagonals can cut have area and face the
 * quad's own way; a missing array, an invalid vertex or a non-finite position gives false.
 */
#include "core/mesh/quad_both_diagonals.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv {

bool QuadSoundUnderBothDiagonals(const float* positions, uint64_t floatCount, int32_t a, int32_t b, int32_t c,
                                 int32_t d) {
    if (!positions) return false;
    const int32_t v[4] = {a, b, c, d};
    double p[4][3];
    for (int k = 0; k < 4; ++k) {
        if (v[k] < 0 || 3ull * uint64_t(v[k]) + 2 >= floatCount) return false;
        for (int j = 0; j < 3; ++j) p[k][j] = positions[3ull * uint64_t(v[k]) + j];
    }
    auto sub = [&](int i, int j, double out[3]) {
        for (int k = 0; k < 3; ++k) out[k] = p[i][k] - p[j][k];
    };
    auto cross = [](const double x[3], const double y[3], double out[3]) {
        out[0] = x[1] * y[2] - x[2] * y[1];
        out[1] = x[2] * y[0] - x[0] * y[2];
        out[2] = x[0] * y[1] - x[1] * y[0];
    };
    double d02[3], d13[3], facing[3];
    sub(2, 0, d02);
    sub(3, 1, d13);
    // The cross product of the diagonals equals the sum of both triangle normals under either cut,
    // so it favours neither.
    cross(d02, d13, facing);
    // Corner triangles (i, j, k) in the quad's winding.
    static constexpr int kTri[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}};
    for (const auto& t : kTri) {
        double e1[3], e2[3], e3[3], n[3];
        sub(t[1], t[0], e1);
        sub(t[2], t[0], e2);
        sub(t[2], t[1], e3);
        cross(e1, e2, n);
        const double twice = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        auto sq = [](const double x[3]) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2]; };
        const double longest = std::max({sq(e1), sq(e2), sq(e3)});
        // The bound scales with the longest squared edge, so the quad's size does not matter; the
        // negated test also refuses NaN and the zero area of a repeated corner.
        if (!(std::isfinite(twice) && 0.5 * twice > 1e-10 * longest)) return false;
        // A concave quad fails here: (0,0), (2,0), (0.5,0.5), (0,2) has facing 2, but its triangle
        // 1, 2, 3 has normal -2.
        if (!(n[0] * facing[0] + n[1] * facing[1] + n[2] * facing[2] > 0.0)) return false;
    }
    return true;
}

}  // namespace vesk_uv
