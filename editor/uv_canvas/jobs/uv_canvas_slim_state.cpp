// The canvas' own SLIM solver between commands: the deferred invalidation
// edits request, the copy of GPU-resident UVs back into the mesh, the options
// and constraint set the interactive modes install, and the iterations that
// write straight into the 2D renderer's UV buffer.

#include <algorithm>

#include "core/compute/uv_compute.h"
#include "diag/commit_profiler.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "ui/settings/app_settings.h"

using vesk_uv::CommitProfiler;
namespace render = vesk_uv::render;

void UVCanvas::MarkSlimDirty() {
    CommitProfiler::ScopedStage stage(CommitProfiler::kStageSlimInv);
    // A burst of edits costs one invalidation, made by the next user.
    jobs_.relax.slim_invalidate_pending = true;
    jobs_.relax.slim_warm_key.valid = false;
}

void UVCanvas::FlushPendingSlimInvalidate() {
    // A relax worker owns the solver until it is joined: the request waits.
    if (!jobs_.relax.slim_invalidate_pending || jobs_.relax.relax_worker || jobs_.relax.live_worker) return;
    CommitProfiler::ScopedStage stage(CommitProfiler::kStageSlimInv);
    jobs_.relax.slim_invalidate_pending = false;
    jobs_.relax.slim.Invalidate();
}

void UVCanvas::SyncSlimUVsToMeshIfClean() {
    // A pending invalidation means the mesh UVs are newer than the solver's;
    // while a relax worker owns the solver the mesh holds the iterate shown.
    if (jobs_.relax.slim_invalidate_pending || jobs_.relax.relax_worker || jobs_.relax.live_worker) return;
    jobs_.relax.slim.SyncCudaUVsToMesh(Mesh());
}

void UVCanvas::InstallInteractiveSlimOptions(bool spacebarRelax) {
    SlimHyperparameters p = jobs_.relax.slim.params;
    p.strictInjectivity = Settings() ? Settings()->prevent_self_overlaps : true;
    p.autoUntangle = !jobs_.relax.hold_borders;
    p.keepAnchoredLayouts = !jobs_.relax.hold_borders;
    p.forceUntangle = false;
    if (spacebarRelax) p.freshStart = false;
    p.unmirror = Settings() ? Settings()->relax_auto_unflip : false;
    jobs_.relax.slim.params = p;
}

void UVCanvas::PointSlimAt(const UVConstraintManager* constraints) {
    // The solver compares pointer and version itself: a new source or a
    // newer version marks its cached constraint data stale.
    jobs_.relax.slim.SetConstraintManager(constraints);
}

float UVCanvas::RunSlimIterateWithDx12(int iterations, bool allowDirectWrite, bool& wroteSharedBuffer,
                                       std::function<bool(int, int, float)> progress, SlimAxisMode axis,
                                       bool interactive) {
    wroteSharedBuffer = false;
    bool directWrite = false;
    uint64_t signal = 0;
    render::IRenderer2D* r = Renderer2D();
    SharedMesh& mesh = Mesh();
    vesk_uv::compute::IUVComputeSession* session = jobs_.relax.slim.computeSession.get();
    if (!r) {
        directWrite = allowDirectWrite && interactive;
    } else if (jobs_.relax.slim.gpuTier3Active && session) {
        const render::SharedUVInteropInfo info = r->GetSharedUVInteropInfo();
        // Only the OpenGL buffer exists on this platform; the Direct3D 12
        // shared resource keeps its slot in the info and is never reported.
        if (info.kind == render::kSharedUVInteropOpenGLBuffer && info.glBuffer != 0 && info.sizeBytes != 0) {
            if (jobs_.relax.slim.boundDx12UVBuffer) jobs_.relax.slim.UnbindDx12SharedUVBuffer();
            if (jobs_.relax.slim.boundGLUVBuffer != info.glBuffer)
                jobs_.relax.slim.BindGLSharedUVBuffer(info.glBuffer, info.sizeBytes, mesh.L);
            if (jobs_.relax.slim.boundGLUVBuffer == info.glBuffer && jobs_.relax.slim.computeSession) {
                // The renderer's fence covers its reads of the buffer; the
                // session waits for it on its own context before writing.
                const uint64_t readsDone = r->PrepareExternalUVWrite(false);
                jobs_.relax.slim.computeSession->SetGLSharedUVWaitFence(readsDone);
                wroteSharedBuffer = true;
                directWrite = allowDirectWrite;
            }
        }
    }
    jobs_.relax.slim.deferReadback = directWrite;
    const float distortion = jobs_.relax.slim.Iterate(mesh, iterations, progress, axis, interactive);
    jobs_.relax.slim.deferReadback = false;
    if (wroteSharedBuffer && r) {
        // The session's fence after its writes: the renderer's queue waits
        // for it before it next reads the buffer.
        if (jobs_.relax.slim.computeSession) signal = jobs_.relax.slim.computeSession->TakeGLSharedUVDoneFence();
        r->CompleteExternalUVWrite(signal);
    }
    return distortion;
}

void UVCanvas::ReleaseSlimInteropOnMainThread() {
    if (jobs_.relax.slim.gpuTier3Active && jobs_.relax.slim.computeSession) {
        if (jobs_.relax.slim.boundDx12UVBuffer || jobs_.relax.slim.boundDx12Fence) {
            if (RenderContext(*this)) RenderContext(*this)->WaitForGpuIdle();
            jobs_.relax.slim.UnbindDx12SharedUVBuffer();
            if (jobs_.relax.slim.boundGLUVBuffer) jobs_.relax.slim.UnbindGLSharedUVBuffer();
        } else if (jobs_.relax.slim.boundGLUVBuffer) {
            jobs_.relax.slim.UnbindGLSharedUVBuffer();
        }
    }
    jobs_.relax.slim.deferReadback = false;
    jobs_.relax.slim.fenceWaitValue = 0;
    jobs_.relax.slim.fenceSignalValue = 0;
    jobs_.relax.slim_warm_key.valid = false;
}

void SwitchLiveSlimOff(UVCanvas& canvas, bool cancelRestart) {
    CanvasJobState& jobs = CanvasRecords::Jobs(canvas);
    if (cancelRestart) jobs.relax.live_restart = false;
    jobs.relax.live_slim_active = false;
}

void InvalidateSlimNow(UVCanvas& canvas) {
    CanvasJobState& jobs = CanvasRecords::Jobs(canvas);
    jobs.relax.slim_invalidate_pending = false;
    jobs.relax.slim.Invalidate();
}

void ReleaseSlimPreparation(UVCanvas& canvas) {
    CanvasJobState& jobs = CanvasRecords::Jobs(canvas); jobs.relax.slim.ReleasePreparation(); }

void ForgetSlimWarmStart(UVCanvas& canvas) {
    CanvasJobState& jobs = CanvasRecords::Jobs(canvas); jobs.relax.slim_warm_key.valid = false; }
