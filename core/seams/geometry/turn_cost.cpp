/*
 * Turns the angle between two path segments into a cost, after removing each segment's component
 * along the vertex normal.
 */
#include "core/seams/geometry/turn_cost.h"

#include <algorithm>
#include <cmath>

namespace vadura_didaru {

namespace {

Vec3f TangentDirection(const Vec3f& d, const Vec3f& n) {
    Vec3f t = Normalize(d, Vec3f(0.0f, 0.0f, 1.0f));
    const float dn = d.x * n.x + d.y * n.y + d.z * n.z;
    const Vec3f p(d.x - dn * n.x, d.y - dn * n.y, d.z - dn * n.z);
    return Normalize(p, t);
}

}  // namespace

float TangentGeodesicTurnCost(const Vec3f& prev, const Vec3f& cur, const Vec3f& next, const Vec3f& normal,
                              float length_scale, float strength, float feature_in, float feature_out,
                              bool* reversal) {
    const Vec3f t1 = TangentDirection(cur - prev, normal);
    const Vec3f t2 = TangentDirection(next - cur, normal);
    float c = t1.x * t2.x + t1.y * t2.y + t1.z * t2.z;
    c = std::min(std::max(c, -1.0f), 1.0f);
    // Set before the early return, so callers get the flag even at zero strength.
    if (reversal) *reversal = c < -0.3f;
    if (strength <= 1e-4f) return 0.0f;
    if (feature_in >= 0.68f && feature_out >= 0.68f) strength *= 0.3f;
    const float x = 1.0f - c;
    // With strength and scale 1, going straight costs 0, a right angle 1.35 * 0.7 = 0.945 and a
    // full reversal 4.7 * 0.7 = 3.29.
    return (x * x + 0.35f * x) * (strength * 0.7f * length_scale);
}

}  // namespace vadura_didaru
