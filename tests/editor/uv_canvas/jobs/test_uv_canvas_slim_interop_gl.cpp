// The editor's relax iterations on the OpenGL compute session, writing
// straight into the 2D renderer's UV buffer: the island changes on screen
// while no UV goes through the CPU (no upload, the mesh's UVs untouched),
// until the canvas asks the solver for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "gl_interop_rig.h"
//
#include "core/compute/compute_backend_manager.h"
#include "core/compute/compute_cancel.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/jobs/job_checkpoints.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "mesh_builders.h"
#include "tests/editor/job_test_helpers.h"
#include "ui/settings/app_settings.h"

namespace render = vesk_uv::render;
using plyra::test::CoveredPixels;
using plyra::test::DrawUVView;
using vesk_uv::compute::ComputeBackendManager;
using vesk_uv::compute::kComputeBackendOpenGL;

namespace {

float HeightOf(const std::vector<float>& uvs) {
    float lo = 1e30f, hi = -1e30f;
    for (size_t i = 1; i < uvs.size(); i += 2) lo = std::min(lo, uvs[i]), hi = std::max(hi, uvs[i]);
    return hi - lo;
}

// The OpenGL compute backend, or null when this machine has none.
vesk_uv::compute::IUVComputeBackend* OpenGLBackend() {
    vesk_uv::compute::IUVComputeBackend* gl = ComputeBackendManager::Instance().GetBackend(kComputeBackendOpenGL);
    return gl != nullptr && gl->IsAvailable() ? gl : nullptr;
}

// One 6 x 6 island of side 1, its UVs squashed to a fifth of their height.
SharedMesh SquashedIsland() {
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 6, 6, 0, 0, 1.0 / 6.0, 1.0, 0.0, 0.0);
    SharedMesh mesh = plyra::test::Finish(b);
    for (size_t i = 1; i < mesh.uvs.size(); i += 2) mesh.uvs[i] *= 0.2f;
    return mesh;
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
    if (const std::string why = plyra::test::GlInteropRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    vesk_uv::compute::IUVComputeBackend* gl = OpenGLBackend();
    if (gl == nullptr) GTEST_SKIP() << "no OpenGL compute backend";
    BackendOverride useGl(gl);

    plyra::test::GlInteropRig rig;
    std::string error;
    ASSERT_TRUE(rig.Start(&error)) << error;
    render::OpenGLContext& ctx = rig.ctx;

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
    auto& r = static_cast<render::OpenGLRenderer2D&>(*WinOf(canvas).view.renderer2d);
    r.RebuildBuffers(*mesh, nullptr, {}, {}, 0.001f, 3, nullptr, false, false);
    const render::SharedUVInteropInfo info = r.GetSharedUVInteropInfo();
    ASSERT_EQ(info.kind, render::kSharedUVInteropOpenGLBuffer);

    auto draw = [&]() {
        std::vector<uint8_t> img = DrawUVView(r);
        EXPECT_FALSE(img.empty());
        return img;
    };
    const size_t coveredBefore = CoveredPixels(draw());

    // The solver on the session's road, as the interactive modes prepare it.
    SlimOptimizer& slim = JobsOf(canvas).relax.slim;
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
    const size_t coveredAfter = CoveredPixels(draw());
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
    if (const std::string why = plyra::test::GlInteropRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    vesk_uv::compute::IUVComputeBackend* gl = OpenGLBackend();
    if (gl == nullptr) GTEST_SKIP() << "no OpenGL compute backend";
    BackendOverride useGl(gl);
    const SharedMesh mesh = SquashedIsland();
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

// The "[UVOp]" line of a relax job names the backend that ran it: the
// OpenGL session's own name on that road, "CPU" without a session; never
// a word of a backend that did not run.
TEST(UVCanvasSlimInteropGL, TheJobsLogLineNamesTheBackendThatRan) {
    if (const std::string why = plyra::test::GlInteropRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    vesk_uv::compute::IUVComputeBackend* gl = OpenGLBackend();
    if (gl == nullptr) GTEST_SKIP() << "no OpenGL compute backend";
    BackendOverride useGl(gl);
    for (bool session : {true, false}) {
        SCOPED_TRACE(session ? "on the session" : "on the CPU");
        auto live = std::make_shared<SharedMesh>(SquashedIsland());
        SelectionState selection;
        selection.BuildTopology(*live, false);
        UVCanvas canvas{std::shared_ptr<SharedMesh>(live)};
        DocOf(canvas).links.selection = &selection;
        UVCanvas::AsyncComputeJob job;
        job.kind = UVCanvas::AsyncJobKind::SlimRelax;
        job.label = "Relaxing";
        job.iterations = 6;
        job.slim_params.cpuTier3MinTriangles = 0;
        job.slim_params.gpuTier3MinTriangles = 0;
        job.slim_params.gpuTier3Enabled = session;
        for (uint32_t p = 0; p < live->P; ++p) job.active_polys.push_back(p);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(canvas.PrepareAsyncComputeJob(job));
        canvas.LaunchPreparedAsyncComputeJob(std::move(job));
        for (int i = 0; i < 60000 && !JobsOf(canvas).job.job_done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool done = JobsOf(canvas).job.job_done.load();
        canvas.PollAsyncCompute();
        // A landed relax keeps the solver as the job left it.
        const bool onSession = JobsOf(canvas).relax.slim.gpuTier3Active && JobsOf(canvas).relax.slim.computeSession != nullptr;
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done);
        EXPECT_EQ(onSession, session);
        std::string line;
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);)
            if (l.find("[UVOp] op=Relax ") != std::string::npos) line = l;
        ASSERT_FALSE(line.empty()) << out;
        const std::string expected = std::string("| backend=") + (session ? gl->GetName() : "CPU") + " |";
        EXPECT_NE(line.find(expected), std::string::npos) << line;
        EXPECT_EQ(line.find("CUDA"), std::string::npos) << line;
    }
}

// A cancel raised inside the OpenGL session's flattening of a large island
// (the longest stretch of an unwrap on that road: the multigrid set-up and
// the solve's iterations) ends the job within a couple of the session's
// cancel points, and the document stays as it was.
TEST(UVCanvasSlimInteropGL, ACancelInsideTheSessionsFlatteningEndsTheUnwrapAtOnce) {
    if (const std::string why = plyra::test::GlInteropRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    vesk_uv::compute::IUVComputeBackend* gl = OpenGLBackend();
    if (gl == nullptr) GTEST_SKIP() << "no OpenGL compute backend";
    BackendOverride useGl(gl);
    // One island of 96 x 96 corners: past the size the unwrap flattens on
    // the compute session.
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 95, 95, 0, 0, 0.01, 1.0, 0.0, 0.0, 0.5);
    const SharedMesh island = plyra::test::Finish(b);
    struct Case {
        const char* point;
        int visit;  // the cancel is raised at this visit of the point
    };
    for (const Case& k : {Case{"compute: coarsening step", 2}, Case{"compute: solve iteration", 3},
                          Case{"compute: solve half iteration", 3}}) {
        SCOPED_TRACE(k.point);
        auto live = std::make_shared<SharedMesh>(island);
        SelectionState selection;
        selection.BuildTopology(*live, false);
        UVCanvas canvas{std::shared_ptr<SharedMesh>(live)};
        DocOf(canvas).links.selection = &selection;
        const std::vector<float> uvs = live->uvs;
        const std::vector<uint8_t> seams = live->seams;
        const size_t undo = DocOf(canvas).undo.undo_states.size();

        std::mutex mutex;
        int visits = 0;
        bool raised = false;
        std::vector<std::string> after;
        JobCheckpointHookSlot() = [&](UVCanvas& c, const char* where) {
            std::lock_guard<std::mutex> lock(mutex);
            if (raised) {
                after.emplace_back(where);
            } else if (std::string(where) == k.point && ++visits == k.visit) {
                raised = true;
                JobsOf(c).job.job_cancel.store(true);
            }
        };
        canvas.Unwrap();
        ASSERT_TRUE(JobsOf(canvas).job.job_running.load()) << canvas.StatusText();
        for (int i = 0; i < 120000 && !JobsOf(canvas).job.job_done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool done = JobsOf(canvas).job.job_done.load();
        if (!done) canvas.CancelAndJoinAsyncCompute();
        canvas.PollAsyncCompute();
        JobCheckpointHookSlot() = nullptr;
        ASSERT_TRUE(done);
        ASSERT_TRUE(raised) << "the unwrap did not flatten on the session";
        // What follows the raise: the end of the current solve at most, then
        // the flattening's own stop.
        std::string seen;
        for (const std::string& a : after) seen += a + "; ";
        EXPECT_LE(after.size(), 2u) << seen;
        for (const std::string& a : after) {
            EXPECT_NE(a, "compute: coarsening step") << seen;
            EXPECT_NE(a, "compute: solve iteration") << seen;
            EXPECT_NE(a, "compute: slim step") << seen;
        }
        EXPECT_EQ(std::string(canvas.StatusText()).rfind("Cancelled", 0), 0u) << canvas.StatusText();
        EXPECT_EQ(live->uvs, uvs);
        EXPECT_EQ(live->seams, seams);
        EXPECT_EQ(DocOf(canvas).undo.undo_states.size(), undo);
    }
}

// A final pack that lands while the relax session is live moves the session
// with the islands and writes the packed layout into the renderer's buffer
// on the GPU: the picture is the packed one before any UV upload, the same
// as a CPU upload of the packed UVs draws, and the solver is kept.
TEST(UVCanvasSlimInteropGL, ALandedFinalPackMovesTheSessionAndTheRenderersBuffer) {
    if (const std::string why = plyra::test::GlInteropRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    vesk_uv::compute::IUVComputeBackend* gl = OpenGLBackend();
    if (gl == nullptr) GTEST_SKIP() << "no OpenGL compute backend";
    BackendOverride useGl(gl);
    plyra::test::GlInteropRig rig;
    std::string error;
    ASSERT_TRUE(rig.Start(&error)) << error;

    // Two 4 x 4 islands apart in space, laid small in the lower half of the
    // tile: the pack moves and grows them.
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 4, 4, 0.0, 0.0, 0.25, 0.25, 0.05, 0.05);
    plyra::test::AddGrid(b, 4, 4, 5.0, 0.0, 0.25, 0.25, 0.40 - 1.25, 0.05);
    auto mesh = std::make_shared<SharedMesh>(plyra::test::Finish(b));
    SelectionState selection;
    selection.BuildTopology(*mesh, false);
    selection.RebuildUVIslands(*mesh, false);
    ASSERT_EQ(selection.island_polys.size(), 2u);
    UVCanvas canvas{std::shared_ptr<SharedMesh>(mesh)};
    DocOf(canvas).links.selection = &selection;
    vesk_uv::AppSettings settings;
    settings.pack_time_limit_sec = 0.3f;
    DocOf(canvas).links.settings = &settings;
    ASSERT_TRUE(canvas.Init(&rig.ctx));
    auto& r = static_cast<render::OpenGLRenderer2D&>(*WinOf(canvas).view.renderer2d);
    r.RebuildBuffers(*mesh, nullptr, {}, {}, 0.001f, 3, nullptr, false, false);

    SlimOptimizer& slim = JobsOf(canvas).relax.slim;
    slim.params.cpuTier3MinTriangles = 0;
    slim.params.gpuTier3MinTriangles = 0;
    slim.params.gpuTier3Enabled = true;
    std::vector<uint32_t> polys(mesh->P);
    for (uint32_t p = 0; p < mesh->P; ++p) polys[p] = p;
    slim.Initialize(*mesh, polys);
    ASSERT_TRUE(slim.gpuTier3Active);
    JobsOf(canvas).relax.slim_invalidate_pending = false;

    const std::vector<uint8_t> before = DrawUVView(r);
    const std::vector<float> uvsBefore = mesh->uvs;
    canvas.PackFinal();
    ASSERT_TRUE(JobsOf(canvas).pack.pack_running.load() || JobsOf(canvas).pack.pack_finished.load());
    const uint64_t uploads = r.UVUploadCount();
    plyra::test::RunPackFrames(canvas);
    ASSERT_NE(mesh->uvs, uvsBefore) << canvas.StatusText();

    const std::vector<uint8_t> scattered = DrawUVView(r);
    EXPECT_EQ(r.UVUploadCount(), uploads) << "no UV went through the CPU";
    EXPECT_FALSE(JobsOf(canvas).relax.slim_invalidate_pending) << "the solver is kept";
    EXPECT_TRUE(slim.initialized);
    EXPECT_NE(scattered, before) << "the buffer holds the packed layout";
    r.RebuildBuffers(*mesh, nullptr, {}, {}, 0.001f, 3, nullptr, false, false);
    EXPECT_EQ(DrawUVView(r), scattered) << "as a CPU upload of the packed UVs draws it";

    canvas.ReleaseSlimInteropOnMainThread();
    canvas.Cleanup();
    rig.ctx.Cleanup();
}
