// Solver state and background work of the UV editor in their least form: no
// job or pack is started yet, so cancelling has nothing to join and the SLIM
// invalidation is the two-phase request the commands rely on.

#include "editor/uv_canvas.h"

void UVCanvas::CancelAsyncCompute() {
    if (m_job_running.load(std::memory_order_acquire)) m_job_cancel.store(true, std::memory_order_release);
}

void UVCanvas::CancelAndJoinAsyncCompute() {
    m_job_cancel.store(true, std::memory_order_release);
    if (m_job_thread.joinable()) m_job_thread.join();
    m_job_running.store(false, std::memory_order_release);
    m_job_done.store(false, std::memory_order_release);
    m_job_cancel.store(false, std::memory_order_release);
    if (m_document && !m_pack_running.load(std::memory_order_acquire)) m_document->Release(this);
}

void UVCanvas::StopBackgroundPack() {
    m_pack_stop.exchange(true);
    if (m_pack_thread.joinable()) m_pack_thread.join();
    m_pack_running.exchange(false);
}

void UVCanvas::MarkSlimDirty() { m_slim_invalidate_pending = true; }

void UVCanvas::FlushPendingSlimInvalidate() {
    if (!m_slim_invalidate_pending) return;
    m_slim_invalidate_pending = false;
    m_slim.Invalidate();
}

void UVCanvas::SyncSlimUVsToMeshIfClean() {}

void UVCanvas::ReinitLiveSlim() { MarkSlimDirty(); }

void UVCanvas::OptimizeSLIMPolys(int, bool, const std::vector<uint32_t>&, bool, bool) {}
