// UVs written into the shared UV buffer from a compute context on another
// thread: the render context waits on the writer's fence before drawing.
#include <GL/glcorearb.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/selection/camera3d.h"
#include "mesh_builders.h"
#include "platform/platform_gl.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/opengl_context.h"

namespace render = vesk_uv::render;
namespace pf = plyra::platform;

// Checks that UVs written by one GL context on a worker thread reach a draw made by another. The
// main thread renders a quad and samples its centre pixel, the worker overwrites the shared buffer
// and leaves a fence, and the main thread hands that fence to the renderer, bumps the entry's
// revision and samples again. The colour must flip because mirroring u reverses the UV winding.
TEST(SharedUVsFromAnotherContext, DrawWaitsOnTheWritersFence) {
    void* display = pf::HeadlessGlDisplay();
    ASSERT_NE(display, nullptr);
    pf::GlContextRecord compute;
    ASSERT_TRUE(pf::CreateGlContext(display, 4, 5, nullptr, 0, 0, &compute));
    pf::PublishComputeGlContext(compute);
    {
        render::OpenGLContext ctx;
        ASSERT_TRUE(ctx.Init(nullptr, 1, 1));
        // The worker writes through a buffer name taken from this side, which means the same
        // buffer only if the two contexts share objects.
        ASSERT_TRUE(ctx.SharesObjectsWithCompute());
        auto base = ctx.CreateRenderer3D();
        ASSERT_NE(base, nullptr);
        // base keeps ownership, so r is valid only until base.reset().
        auto* r = static_cast<render::OpenGLRenderer3D*>(base.get());
        // A quad in z = 0 seen from above, counter-clockwise UVs.
        const std::vector<float> uvs{0, 0, 1, 0, 1, 1, 0, 1};
        const SharedMesh m =
            plyra::test::MakeMesh({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, {{0, 1, 2, 3}}, uvs);
        r->UploadMesh(m, false, nullptr);
        Camera3D cam;
        cam.SetOrbitAngles(0.0f, 89.0f);
        cam.SetDistance(3.0f);
        render::SceneDrawArgs args;
        args.overlayMode = 3;
        const auto& gl = ctx.Window().Procs();
        auto centre = [&] {
            r->RenderScene(cam, render::ShadingMode::Shaded, 32, 32, args);
            GLuint fbo = 0;
            gl.glCreateFramebuffers(1, &fbo);
            gl.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, GLuint(r->GetRenderTargetTexture()), 0);
            gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            uint8_t px[4] = {};
            gl.glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            gl.glDeleteFramebuffers(1, &fbo);
            return std::vector<int>{px[0], px[1], px[2]};
        };
        const auto before = centre();
        EXPECT_GT(before[2], before[0]) << "counter-clockwise: blue";

        // The writer: mirrored UVs from the compute context on a worker.
        const GLuint uvBuffer = r->SharedEntry()->uvBuffer;
        GLsync fence = nullptr;
        std::thread worker([&] {
            ASSERT_TRUE(pf::MakeGlContextCurrent(compute));
            const std::vector<float> mirrored{1, 0, 0, 0, 0, 1, 1, 1};
            // Four corners of two 4-byte floats make 32 bytes. Each u becomes 1 - u, which turns
            // the signed UV area from +1 to -1.
            gl.glNamedBufferSubData(uvBuffer, 0, 32, mirrored.data());
            fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            // Without the flush the fence could stay queued in this context, and a wait in another
            // context might never end.
            gl.glFlush();
            pf::ReleaseCurrentGlContext();
        });
        worker.join();
        // An ASSERT in the worker returns only from the lambda, so a failed context switch there
        // shows up here as a null fence.
        ASSERT_NE(fence, nullptr);
        ASSERT_TRUE(ctx.Window().MakeCurrent());
        r->CompleteExternalUVWrite(fence);
        r->SharedEntry()->revision += 1;  // the hand-off's revision step
        const auto after = centre();
        EXPECT_GT(after[0], after[2]) << "mirrored: red";
        EXPECT_EQ(gl.glGetError(), GLenum(GL_NO_ERROR));
        base.reset();
        ctx.Cleanup();
    }
    // Withdrawn first, so the published record does not outlive the context it names.
    pf::PublishComputeGlContext({});
    pf::DestroyGlContext(&compute);
}
