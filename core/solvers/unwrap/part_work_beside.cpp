/*
 * Start copies the mesh and launches the helper, Ended polls or waits for it, and Abandon raises
 * its cancel and joins it.
 */
#include "core/solvers/unwrap/part_work_beside.h"

#include <algorithm>
#include <chrono>

#include "core/compute/compute_cancel.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/island_uv_backup.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

bool PartWorkBeside::Start(const SharedMesh& mesh, const std::vector<uint32_t>& loops, int width,
                           std::function<void(SharedMesh&)> work) {
    // Copied before the thread starts, so corners written to `mesh` later never reach the work.
    copy_ = std::make_unique<SharedMesh>(SharedMesh::CopyWithoutUVs(mesh));
    LoadUVs(*copy_, loops, SaveUVs(mesh, loops));
    const bool started = thread_.Start(std::max(1, width), [this, work = std::move(work)] {
        const compute::ScopedComputeCancel scope(&abandon_);
        (void)plyra::platform::RunUnlessOutOfMemory([&] { work(*copy_); });
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Reached even when memory ran out, so a waiter is still released.
            ended_ = true;
        }
        ended_cv_.notify_all();
    });
    if (!started) copy_.reset();
    return started;
}

void PartWorkBeside::Abandon() {
    abandon_.store(true, std::memory_order_relaxed);
    thread_.Join();
}

bool PartWorkBeside::Ended(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (wait && !ended_) {
        // The job's cancel does not notify ended_cv_, hence the 5 ms wakeups; once passed on, the
        // loop still waits for the helper's end.
        const std::atomic<bool>* job = compute::CurrentComputeCancelFlag();
        if (job && job->load(std::memory_order_relaxed)) abandon_.store(true, std::memory_order_relaxed);
        ended_cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return ended_;
}

}  // namespace vesk_uv
