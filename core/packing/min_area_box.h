#pragma once
// The rotation that lays a point set into its smallest-area bounding box.

#include <vector>

namespace vesk_uv::packing {

struct UvPoint {
    float u = 0.0f, v = 0.0f;
};

// Angle (radians) to turn the points by so that the long side of their
// minimum-area box lies along u; 0 for fewer than three hull points.
double ComputeMinAreaOBBAngle(std::vector<UvPoint> points);

}  // namespace vesk_uv::packing
