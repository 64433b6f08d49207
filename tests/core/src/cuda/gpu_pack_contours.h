#pragma once
// Contour sets in the packing canvas's input form (rings of (x, y) points,
// rings grouped into clusters, the allowed angles), and the mixed shapes the
// canvas is compared with the CPU and OpenGL rasterisers on.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/compute/compute_records.h"

namespace plyra_gpu_test {

struct Contours {
    std::vector<float> pts;
    std::vector<uint32_t> ring_off{0};
    std::vector<uint32_t> cluster_off{0};
    std::vector<float> angles{0.0f};
    void AddRing(const std::vector<float>& xy) {
        pts.insert(pts.end(), xy.begin(), xy.end());
        ring_off.push_back(uint32_t(pts.size() / 2));
    }
    void EndCluster() { cluster_off.push_back(uint32_t(ring_off.size() - 1)); }
    vesk_uv::compute::ComputePackContoursDesc Desc() const {
        vesk_uv::compute::ComputePackContoursDesc d{};
        d.cluster_count = uint32_t(cluster_off.size() - 1);
        d.ring_count = uint32_t(ring_off.size() - 1);
        d.point_count = uint32_t(pts.size() / 2);
        d.angle_count = uint32_t(angles.size());
        d.contour_points_xy = pts.data();
        d.contour_ring_offsets = ring_off.data();
        d.cluster_ring_offsets = cluster_off.data();
        d.allowed_angles_rad = angles.data();
        return d;
    }
};

// Five clusters, every point scaled by `s`: a rectangle, an L-shape with a
// square hole, a triangle off the origin, a ten-pointed star and a thin
// sliver (under a pixel high at small scales).
inline Contours MixedShapes(float s, std::vector<float> angles) {
    Contours c;
    auto ring = [&](std::vector<float> xy) {
        for (float& x : xy) x *= s;
        c.AddRing(xy);
    };
    ring({0, 0, 0.22f, 0, 0.22f, 0.12f, 0, 0.12f});
    c.EndCluster();
    ring({0, 0, 0.3f, 0, 0.3f, 0.08f, 0.08f, 0.08f, 0.08f, 0.25f, 0, 0.25f});
    ring({0.02f, 0.02f, 0.05f, 0.02f, 0.05f, 0.05f, 0.02f, 0.05f});
    c.EndCluster();
    ring({0.01f, 0.0f, 0.2f, 0.03f, 0.05f, 0.16f});
    c.EndCluster();
    std::vector<float> star;
    for (int k = 0; k < 10; ++k) {
        const double r = (k % 2) ? 0.05 : 0.12, a = k * std::numbers::pi / 5.0;
        star.push_back(float(0.12 + r * std::cos(a)));
        star.push_back(float(0.12 + r * std::sin(a)));
    }
    ring(star);
    c.EndCluster();
    ring({0, 0, 0.4f, 0.01f, 0.4f, 0.035f, 0, 0.03f});
    c.EndCluster();
    c.angles = std::move(angles);
    return c;
}

}  // namespace plyra_gpu_test
