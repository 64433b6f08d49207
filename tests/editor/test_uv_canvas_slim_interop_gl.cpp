// The editor's relax iterations on the OpenGL compute session, writing
// straight into the 2D renderer's UV buffer: the island changes on screen
// while no UV goes through the CPU (no upload, the mesh's UVs untouched),
// until the canvas asks the solver for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

// The render side's GL header first: the compute side's adds to it.
#include "render/opengl_context.h"
#include "render/opengl_renderer_2d.h"
//
#include "core/compute/compute_backend_manager.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/gl_compute_context.h"
#include "editor/uv_canvas.h"
#include "mesh_builders.h"

namespace render = vesk_uv::render;
using vesk_uv::compute::ComputeBackendManager;
using vesk_uv::compute::kComputeBackendOpenGL;
using vesk_uv::compute::gl::GLComputeContext;

namespace {

size_t Covered(const std::vector<uint8_t>& img) {
    size_t n = 0;
    for (size_t i = 3; i < img.size(); i += 4) n += img[i] > 0 ? 1 : 0;
    return n;
}

float HeightOf(const std::vector<float>& uvs) {
    float lo = 1e30f, hi = -1e30f;
    for (size_t i = 1; i < uvs.size(); i += 2) lo = std::min(lo, uvs[i]), hi = std::max(hi, uvs[i]);
    return hi - lo;
}

// Clears the backend override on every way out.
struct BackendOverride {
    explicit BackendOverride(vesk_uv::compute::IUVComputeBackend* b) {
        ComputeBackendManager::Instance().SetBackendOverride(b);
    }
    ~BackendOverride() { ComputeBackendManager::Instance().SetBackendOverride(nullptr); }
};

}  // namespace

TEST(UVCanvasSlimInteropGL, RelaxIterationsMoveTheIslandThroughTheRenderersBuffer) {
    if (!GLComputeContext::Instance().initialized) GTEST_SKIP() << "no OpenGL compute context";
    vesk_uv::compute::IUVComputeBackend* gl = ComputeBackendManager::Instance().GetBackend(kComputeBackendOpenGL);
    if (gl == nullptr || !gl->IsAvailable()) GTEST_SKIP() << "no OpenGL compute backend";
    BackendOverride useGl(gl);

    render::OpenGLContext ctx;  // made after the compute context: one share group
    ASSERT_TRUE(ctx.Init(nullptr, 8, 8)) << ctx.GetLastInitError();
    ASSERT_TRUE(ctx.SharesObjectsWithCompute());
    ctx.BeginFrame();

    // One 6 x 6 island of side 1 in space, its UVs squashed to a strip a
    // fifth as high as wide: the relax stretches it back towards a square.
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 6, 6, 0, 0, 1.0 / 6.0, 1.0, 0.0, 0.0);
    auto mesh = std::make_shared<SharedMesh>(plyra::test::Finish(b));
    for (size_t i = 0; i + 1 < mesh->uvs.size(); i += 2) {
        mesh->uvs[i] = 0.1f + 0.5f * mesh->uvs[i];
        mesh->uvs[i + 1] = 0.4f + 0.1f * mesh->uvs[i + 1];
    }
    UVCanvas canvas{std::shared_ptr<SharedMesh>(mesh)};
    ASSERT_TRUE(canvas.Init(&ctx));
    auto& r = static_cast<render::OpenGLRenderer2D&>(*canvas.m_renderer2d);
    r.RebuildBuffers(*mesh, nullptr, {}, {}, 0.001f, 3, nullptr, false, false);
    const render::SharedUVInteropInfo info = r.GetSharedUVInteropInfo();
    ASSERT_EQ(info.kind, render::kSharedUVInteropOpenGLBuffer);

    Camera2D cam;
    cam.pan = ImVec2(0, 0);
    cam.zoom = 100;
    auto draw = [&]() {
        EXPECT_TRUE(r.EnsureRenderTarget(100, 100));
        r.Render2D(cam, 100, 100, render::kUVOverlayShaded, false, false, false, false, false, false, 0, 2048, 0, 0,
                   0, 0, 0, 0, nullptr, 1);
        std::vector<uint8_t> img;
        EXPECT_TRUE(r.ReadColorTarget(img));
        return img;
    };
    const size_t coveredBefore = Covered(draw());

    // The solver on the session's road, as the interactive modes prepare it.
    SlimOptimizer& slim = canvas.m_slim;
    slim.params.cpuTier3MinTriangles = 0;
    slim.params.gpuTier3MinTriangles = 0;
    slim.params.gpuTier3Enabled = true;
    slim.params.autoUntangle = slim.params.keepAnchoredLayouts = true;
    std::vector<uint32_t> polys(mesh->P);
    for (uint32_t p = 0; p < mesh->P; ++p) polys[p] = p;
    slim.Initialize(*mesh, polys);
    ASSERT_TRUE(slim.initialized);
    ASSERT_TRUE(slim.gpuTier3Active) << "the relax did not take the session's road";

    const std::vector<float> uvsBefore = mesh->uvs;
    const uint64_t uploads = r.UVUploadCount();
    bool wrote = false;
    canvas.RunSlimIterateWithDx12(8, true, wrote, [](int, int, float) { return true; }, SlimAxisMode::Both, true);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(slim.boundGLUVBuffer, info.glBuffer);

    // On screen the island has grown; no UV came from the CPU.
    const size_t coveredAfter = Covered(draw());
    EXPECT_EQ(r.UVUploadCount(), uploads);
    EXPECT_EQ(mesh->uvs, uvsBefore);
    EXPECT_GT(coveredAfter, coveredBefore + coveredBefore / 4) << coveredBefore << " -> " << coveredAfter;

    // The canvas asks for the UVs: the mesh now holds what was drawn.
    canvas.SyncSlimUVsToMeshIfClean();
    EXPECT_GT(HeightOf(mesh->uvs), 1.5f * HeightOf(uvsBefore));

    // Handing the solver to a job releases the binding on this thread.
    canvas.ReleaseSlimInteropOnMainThread();
    EXPECT_EQ(slim.boundGLUVBuffer, 0u);
    canvas.Cleanup();
    ctx.Cleanup();
}

TEST(UVCanvasSlimInteropGL, ARaisedCancelStopsTheSessionsSolveBeforeItsNextStep) {
    if (!GLComputeContext::Instance().initialized) GTEST_SKIP() << "no OpenGL compute context";
    vesk_uv::compute::IUVComputeBackend* gl = ComputeBackendManager::Instance().GetBackend(kComputeBackendOpenGL);
    if (gl == nullptr || !gl->IsAvailable()) GTEST_SKIP() << "no OpenGL compute backend";
    BackendOverride useGl(gl);
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 6, 6, 0, 0, 1.0 / 6.0, 1.0, 0.0, 0.0);
    SharedMesh mesh = plyra::test::Finish(b);
    for (size_t i = 1; i < mesh.uvs.size(); i += 2) mesh.uvs[i] *= 0.2f;
    std::vector<uint32_t> polys(mesh.P);
    for (uint32_t p = 0; p < mesh.P; ++p) polys[p] = p;
    for (bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "running");
        SharedMesh m = mesh;
        SlimOptimizer slim;
        slim.params.cpuTier3MinTriangles = 0;
        slim.params.gpuTier3MinTriangles = 0;
        slim.params.gpuTier3Enabled = true;
        slim.Initialize(m, polys);
        ASSERT_TRUE(slim.gpuTier3Active);
        // The job's flag, raised before the iterations: every solve of the
        // session ends before its first step, so nothing moves.
        std::atomic<bool> cancel{cancelled};
        const vesk_uv::compute::ScopedComputeCancel scope(&cancel);
        slim.Iterate(m, 12, [](int, int, float) { return true; }, SlimAxisMode::Both, false);
        slim.SyncCudaUVsToMesh(m);
        if (cancelled) {
            EXPECT_EQ(slim.lastAcceptedSteps, 0);
            EXPECT_EQ(m.uvs, mesh.uvs);
        } else {
            EXPECT_GT(slim.lastAcceptedSteps, 0);
            EXPECT_NE(m.uvs, mesh.uvs);
        }
    }
}
