#pragma once
// What the tests of the OpenGL UV view share: a headless EGL context whose
// frame has begun, renderers made on it as the editor makes them, and the
// camera that puts the unit square where a test probes it.

#include <gtest/gtest.h>

#include <memory>

#include "core/selection/camera2d.h"
#include "render/opengl_context.h"
#include "render/opengl_renderer_2d.h"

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

}  // namespace plyra::test
