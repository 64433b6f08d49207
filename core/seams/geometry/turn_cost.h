#pragma once
// The price of the bend a seam path makes at a vertex, in length units:
// both segments are projected into the vertex's tangent plane and the cost
// grows with the turn between them. Pure; single precision.

#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// `reversal` (optional) is set to whether the turn exceeds about 107.5
// degrees; it is written even when the cost is 0.
float TangentGeodesicTurnCost(const Vec3f& prev, const Vec3f& cur, const Vec3f& next, const Vec3f& normal,
                              float length_scale, float strength, float feature_in, float feature_out,
                              bool* reversal);

}  // namespace vadura_didaru
