// The canvas' own SLIM solver between commands: the deferred invalidation
// edits request, the copy of GPU-resident UVs back into the mesh, the options
// and constraint set the interactive modes install, and the iterations that
// write straight into the 2D renderer's UV buffer.

#include <algorithm>

#include "core/compute/uv_compute.h"
#include "diag/commit_profiler.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "ui/settings/app_settings.h"

using vesk_uv::CommitProfiler;
namespace render = vesk_uv::render;

void UVCanvas::MarkSlimDirty() {
    CommitProfiler::ScopedStage stage(CommitProfiler::kStageSlimInv);
    // A burst of edits costs one invalidation, made by the next user.
    m_slim_invalidate_pending = true;
    m_slim_warm_key.valid = false;
}

void UVCanvas::FlushPendingSlimInvalidate() {
    // A relax worker owns the solver until it is joined: the request waits.
    if (!m_slim_invalidate_pending || m_relax_worker || m_live_worker) return;
    CommitProfiler::ScopedStage stage(CommitProfiler::kStageSlimInv);
    m_slim_invalidate_pending = false;
    m_slim.Invalidate();
}

void UVCanvas::SyncSlimUVsToMeshIfClean() {
    // A pending invalidation means the mesh UVs are newer than the solver's;
    // while a relax worker owns the solver the mesh holds the iterate shown.
    if (m_slim_invalidate_pending || m_relax_worker || m_live_worker) return;
    m_slim.SyncCudaUVsToMesh(Mesh());
}

void UVCanvas::InstallInteractiveSlimOptions(bool spacebarRelax) {
    SlimHyperparameters p = m_slim.params;
    p.strictInjectivity = Settings() ? Settings()->prevent_self_overlaps : true;
    p.autoUntangle = !m_hold_borders;
    p.keepAnchoredLayouts = !m_hold_borders;
    p.forceUntangle = false;
    if (spacebarRelax) p.freshStart = false;
    p.unmirror = Settings() ? Settings()->relax_auto_unflip : false;
    m_slim.params = p;
}

void UVCanvas::PointSlimAt(const UVConstraintManager* constraints) {
    // The solver compares pointer and version itself: a new source or a
    // newer version marks its cached constraint data stale.
    m_slim.SetConstraintManager(constraints);
}

float UVCanvas::RunSlimIterateWithDx12(int iterations, bool allowDirectWrite, bool& wroteSharedBuffer,
                                       std::function<bool(int, int, float)> progress, SlimAxisMode axis,
                                       bool interactive) {
    wroteSharedBuffer = false;
    bool directWrite = false;
    uint64_t signal = 0;
    render::IRenderer2D* r = Renderer2D();
    SharedMesh& mesh = Mesh();
    vesk_uv::compute::IUVComputeSession* session = m_slim.computeSession.get();
    if (!r) {
        directWrite = allowDirectWrite && interactive;
    } else if (m_slim.gpuTier3Active && session) {
        const render::SharedUVInteropInfo info = r->GetSharedUVInteropInfo();
        // Only the OpenGL buffer exists on this platform; the Direct3D 12
        // shared resource keeps its slot in the info and is never reported.
        if (info.kind == render::kSharedUVInteropOpenGLBuffer && info.glBuffer != 0 && info.sizeBytes != 0) {
            if (m_slim.boundDx12UVBuffer) m_slim.UnbindDx12SharedUVBuffer();
            if (m_slim.boundGLUVBuffer != info.glBuffer)
                m_slim.BindGLSharedUVBuffer(info.glBuffer, info.sizeBytes, mesh.L);
            if (m_slim.boundGLUVBuffer == info.glBuffer && m_slim.computeSession) {
                // The renderer's fence covers its reads of the buffer; the
                // session waits for it on its own context before writing.
                const uint64_t readsDone = r->PrepareExternalUVWrite(false);
                m_slim.computeSession->SetGLSharedUVWaitFence(readsDone);
                wroteSharedBuffer = true;
                directWrite = allowDirectWrite;
            }
        }
    }
    m_slim.deferReadback = directWrite;
    const float distortion = m_slim.Iterate(mesh, iterations, progress, axis, interactive);
    m_slim.deferReadback = false;
    if (wroteSharedBuffer && r) {
        // The session's fence after its writes: the renderer's queue waits
        // for it before it next reads the buffer.
        if (m_slim.computeSession) signal = m_slim.computeSession->TakeGLSharedUVDoneFence();
        r->CompleteExternalUVWrite(signal);
    }
    return distortion;
}

void UVCanvas::ReleaseSlimInteropOnMainThread() {
    if (m_slim.gpuTier3Active && m_slim.computeSession) {
        if (m_slim.boundDx12UVBuffer || m_slim.boundDx12Fence) {
            if (RenderContext()) RenderContext()->WaitForGpuIdle();
            m_slim.UnbindDx12SharedUVBuffer();
            if (m_slim.boundGLUVBuffer) m_slim.UnbindGLSharedUVBuffer();
        } else if (m_slim.boundGLUVBuffer) {
            m_slim.UnbindGLSharedUVBuffer();
        }
    }
    m_slim.deferReadback = false;
    m_slim.fenceWaitValue = 0;
    m_slim.fenceSignalValue = 0;
    m_slim_warm_key.valid = false;
}

void UVCanvas::SwitchLiveSlimOff(bool cancelRestart) {
    if (cancelRestart) m_live_restart = false;
    m_live_slim_active = false;
}

void UVCanvas::InvalidateSlimNow() {
    m_slim_invalidate_pending = false;
    m_slim.Invalidate();
}

void UVCanvas::ReleaseSlimPreparation() { m_slim.ReleasePreparation(); }

void UVCanvas::ForgetSlimWarmStart() { m_slim_warm_key.valid = false; }
