#pragma once
// Vector helpers of the seam generator. Normalize never fails: a vector of
// (near) zero length becomes (0, 0, 1), so a degenerate normal or direction
// behaves the same way in every dot product.

#include <cmath>

#include "core/mesh/vec_math.h"

using Vec3f = Vec3;

inline Vec3f Normalize(const Vec3f& v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len > 1e-12f) return v / len;
    return {0.0f, 0.0f, 1.0f};
}
