#pragma once
// What the tests of the OpenGL UV view share: a headless EGL context whose
// frame has begun, renderers made on it as the editor makes them, the
// camera that puts the unit square where a test probes it, and the nudged
// UVs with a moved block that both the full image's and the preview's
// tests draw.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "core/mesh/shared_mesh.h"
#include "core/selection/camera2d.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"

namespace plyra::test {

class GlRenderer2DFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = std::make_unique<vesk_uv::render::OpenGLContext>();
        ASSERT_TRUE(ctx->Init(nullptr, 8, 8)) << ctx->GetLastInitError();
        ASSERT_TRUE(ctx->BeginFrame());
    }
    void TearDown() override { ctx.reset(); }

    std::unique_ptr<vesk_uv::render::OpenGLRenderer2D> Make() {
        auto base = ctx->CreateRenderer2D();
        EXPECT_NE(base, nullptr);
        return std::unique_ptr<vesk_uv::render::OpenGLRenderer2D>(
            static_cast<vesk_uv::render::OpenGLRenderer2D*>(base.release()));
    }

    std::unique_ptr<vesk_uv::render::OpenGLContext> ctx;
};

// A camera with the unit square at pixels [x0, x0 + size) from the top left.
inline Camera2D UnitSquareCamera(float x0, float y0, float size) {
    Camera2D c;
    c.pan = ImVec2(x0, y0);
    c.zoom = size;
    return c;
}

// Nudges a grid's UV corners off the pixel grid (by vertex, so that the
// polygons around a vertex keep sharing its UV) and moves polygons 1000 to
// 1003 by 0.05 in U over their neighbours (two layers there); the grid has
// at least 1004 polygons.
inline void NudgeUVsAndMoveBlock(SharedMesh& m) {
    for (uint32_t l = 0; l < m.L; ++l) {
        const uint32_t h = uint32_t((*m.loop_verts)[l]) * 2654435761u;
        m.uvs[2 * l] += float(int(h % 997) - 498) * 2e-6f;
        m.uvs[2 * l + 1] += float(int((h >> 10) % 991) - 495) * 2e-6f;
    }
    for (uint32_t p = 1000; p < 1004; ++p)
        for (uint32_t k = 0; k < 4; ++k) m.uvs[2 * (4 * p + k)] += 0.05f;
}

}  // namespace plyra::test
