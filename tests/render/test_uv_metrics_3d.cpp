// The CPU reference of the per-triangle UV measures.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "render/shared_mesh_triangles.h"
#include "render/gl3d/uv_metrics_3d.h"

namespace render = vesk_uv::render;

namespace {

render::TriGpuRestData Rest(const std::vector<float>& pos) {
    const std::vector<int32_t> corners{0, 1, 2};
    return render::ComputeTriRest(pos.data(), pos.size(), corners.data(), 0, 1, 2, 0);
}

}  // namespace

TEST(TriUVMeasures, RestShapedMirroredAndScaled) {
    // A scalene triangle in 3D and its shape laid in UV, rotated.
    const std::vector<float> pos{0, 0, 0, 2, 0, 1, 0.5f, 1.5f, 0};
    const auto r = Rest(pos);
    const float x1 = std::sqrt(5.0f);
    const float x2 = (2 * 0.5f) / x1, y2 = std::sqrt(0.25f + 2.25f - x2 * x2);
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    auto rot = [&](float x, float y, float k) { return std::vector<float>{k * (c * x - s * y), k * (s * x + c * y)}; };
    const auto a = rot(0, 0, 1), b = rot(x1, 0, 1), d = rot(x2, y2, 1);
    auto m = render::ComputeTriUVMeasures(r, a.data(), b.data(), d.data(), 1.0f);
    EXPECT_FALSE(m.flipped);
    EXPECT_NEAR(m.stretch, 0.0f, 1e-4f);
    EXPECT_NEAR(m.shear, 0.0f, 1e-3f);
    EXPECT_NEAR(m.texelRatio, 1.0f, 1e-4f);
    // Uniform scale by 0.5 with the island norm 4: still the island average.
    const auto a2 = rot(0, 0, 0.5f), b2 = rot(x1, 0, 0.5f), d2 = rot(x2, y2, 0.5f);
    m = render::ComputeTriUVMeasures(r, a2.data(), b2.data(), d2.data(), 4.0f);
    EXPECT_NEAR(m.stretch, 0.0f, 1e-4f);
    EXPECT_NEAR(m.texelRatio, 0.5f, 1e-4f);
    // Half the island average scale: a quarter of the area, stretch -1.
    m = render::ComputeTriUVMeasures(r, a2.data(), b2.data(), d2.data(), 1.0f);
    EXPECT_NEAR(m.stretch, -1.0f, 1e-4f);
    EXPECT_NEAR(m.combined, -1.0f, 1e-4f);
    // Mirrored: flipped.
    const float ma[2] = {-a[0], a[1]}, mb[2] = {-b[0], b[1]}, md[2] = {-d[0], d[1]};
    EXPECT_TRUE(render::ComputeTriUVMeasures(r, ma, mb, md, 1.0f).flipped);
    // Degenerate UVs: flipped, stretch -2, shear 2.
    const float z[2] = {0.3f, 0.3f};
    m = render::ComputeTriUVMeasures(r, z, z, z, 1.0f);
    EXPECT_TRUE(m.flipped);
    EXPECT_EQ(m.stretch, -2.0f);
    EXPECT_EQ(m.shear, 2.0f);
    // A sheared map: shear dominates a zero stretch.
    const std::vector<float> unit{0, 0, 0, 1, 0, 0, 0, 1, 0};
    const auto u = Rest(unit);
    const float p0[2] = {0, 0}, p1[2] = {2, 0}, p2[2] = {0, 0.5f};
    m = render::ComputeTriUVMeasures(u, p0, p1, p2, 1.0f);
    EXPECT_NEAR(m.stretch, 0.0f, 1e-5f);
    EXPECT_NEAR(m.shear, 2.0f, 1e-5f);
    EXPECT_NEAR(m.combined, 1.7f, 1e-5f);
}
