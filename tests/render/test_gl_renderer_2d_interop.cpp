// GPU compute writing UVs straight into the UV view's buffer: the OpenGL
// compute session scatters an island's new UVs into the renderer's shared
// UV buffer between the two fences, and the next frame shows the island
// moved without any upload from the CPU.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_interop_rig.h"
//
#include "core/compute/opengl_compute_session.h"
#include "mesh_builders.h"
#include "platform/platform_gl.h"
#include "tests/support/compute_meshes.h"

namespace render = vesk_uv::render;
using plyra::test::AlphaAt;
using plyra::test::DrawUVView;
using vesk_uv::compute::OpenGLComputeSession;
using vesk_uv::compute::gl::GLComputeContext;

TEST(GlRenderer2DInterop, ComputeSessionMovesAnIslandInTheRendersBuffer) {
    if (const std::string why = plyra::test::GlInteropRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    plyra::test::GlInteropRig rig;
    std::string error;
    ASSERT_TRUE(rig.Start(&error)) << error;
    render::OpenGLContext& ctx = rig.ctx;
    auto base = ctx.CreateRenderer2D();
    ASSERT_NE(base, nullptr);
    auto& r = static_cast<render::OpenGLRenderer2D&>(*base);

    // Two quads, each its own island: A at [0.1, 0.3]^2, B at [0.6, 0.8]^2.
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 1, 1, 0, 0, 1, 0.2, 0.1, 0.1);
    plyra::test::AddGrid(b, 1, 1, 5, 0, 1, 0.2, -0.4, 0.6);  // u = 5 * 0.2 - 0.4
    SharedMesh mesh = plyra::test::Finish(b);
    r.RebuildBuffers(mesh, nullptr, {}, {}, 0.001f, 3, nullptr, false, false);
    // A compute context of another share group would not know the buffer's
    // name: the buffer is not offered then.
    {
        plyra::platform::GlContextRecord other;
        ASSERT_TRUE(plyra::platform::CreateGlContext(plyra::platform::HeadlessGlDisplay(), 4, 5, nullptr, 0, 0, &other));
        plyra::platform::PublishComputeGlContext(other);
        EXPECT_EQ(r.GetSharedUVInteropInfo().kind, render::kSharedUVInteropNone);
        EXPECT_EQ(r.GetSharedUVInteropInfo().glBuffer, 0u);
        plyra::platform::PublishComputeGlContext(GLComputeContext::Instance().native);
        plyra::platform::DestroyGlContext(&other);
        ASSERT_TRUE(ctx.Window().MakeCurrent());
    }
    const render::SharedUVInteropInfo info = r.GetSharedUVInteropInfo();
    ASSERT_EQ(info.kind, render::kSharedUVInteropOpenGLBuffer);
    ASSERT_NE(info.glBuffer, 0u);
    ASSERT_GE(info.sizeBytes, uint64_t(mesh.L) * 8);

    auto draw = [&]() {
        std::vector<uint8_t> img = DrawUVView(r);
        EXPECT_EQ(img.size(), size_t{100} * 100 * 4);
        if (img.empty()) img.assign(size_t{100} * 100 * 4, 0);
        return img;
    };
    auto img = draw();
    EXPECT_GT(AlphaAt(img, 100, 20, 80), 0);  // A at u 0.2, v 0.2
    EXPECT_EQ(AlphaAt(img, 100, 20, 30), 0);
    EXPECT_GT(AlphaAt(img, 100, 70, 30), 0);  // B at u 0.7, v 0.7

    // The session: one wedge per loop, the loops' UVs with A moved up by 0.5.
    plyra::test::ComputeMesh cm;
    for (uint32_t l = 0; l < mesh.L; ++l) {
        const int32_t v = (*mesh.loop_verts)[l];
        for (int k = 0; k < 3; ++k) cm.pos.push_back((*mesh.positions)[3 * size_t(v) + size_t(k)]);
        cm.u.push_back(mesh.uvs[2 * l]);
        cm.v.push_back(mesh.uvs[2 * l + 1] + (l < 4 ? 0.5f : 0.0f));
        cm.island.push_back(l < 4 ? 0 : 1);
    }
    cm.islands = 2;
    for (uint32_t q = 0; q < 2; ++q) {
        cm.AddTri(4 * q, 4 * q + 1, 4 * q + 2);
        cm.AddTri(4 * q, 4 * q + 2, 4 * q + 3);
    }
    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(cm.Desc()));
    ASSERT_TRUE(s.SyncUVsToGpu(cm.u.data(), cm.v.data(), cm.V()));
    std::vector<uint32_t> off(cm.V() + 1), idx(cm.V());
    for (uint32_t w = 0; w <= cm.V(); ++w) off[w] = w;
    for (uint32_t w = 0; w < cm.V(); ++w) idx[w] = w;
    ASSERT_TRUE(s.BindGLSharedUV(info.glBuffer, info.sizeBytes, mesh.L, off.data(), idx.data()));

    const uint64_t uploads = r.UVUploadCount();
    const uint64_t fence = r.PrepareExternalUVWrite(false);
    EXPECT_NE(fence, 0u);
    s.SetGLSharedUVWaitFence(fence);
    ASSERT_TRUE(s.ScatterGLUVs());
    const uint64_t done = s.TakeGLSharedUVDoneFence();
    EXPECT_NE(done, 0u);
    EXPECT_EQ(s.TakeGLSharedUVDoneFence(), 0u);  // handed over once
    r.CompleteExternalUVWrite(done);

    img = draw();
    EXPECT_TRUE(r.WasRenderedThisFrame());
    EXPECT_EQ(r.UVUploadCount(), uploads);
    EXPECT_EQ(AlphaAt(img, 100, 20, 80), 0);  // A left its place...
    EXPECT_GT(AlphaAt(img, 100, 20, 30), 0);  // ...for v 0.7
    EXPECT_GT(AlphaAt(img, 100, 70, 30), 0);  // B stays
    s.UnbindGLSharedUV();
}
