#pragma once
// A part's work on a copy of the mesh it lies on, run on a helper thread
// while the caller goes on. The copy holds the mesh without its UVs but the
// part's own corners: parts laid out side by side write theirs meanwhile,
// and the work reads no corner but this part's. The helper works under a
// cancel of its own, raised when the work is abandoned, and tells its end.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/width_thread.h"

class SharedMesh;

namespace vesk_uv {

class PartWorkBeside {
public:
    PartWorkBeside() = default;
    PartWorkBeside(const PartWorkBeside&) = delete;
    PartWorkBeside& operator=(const PartWorkBeside&) = delete;
    ~PartWorkBeside() { Abandon(); }

    // Copies `mesh` with the corners `loops` of the part and starts
    // work(copy) on a helper of `width` threads (at least one). Memory
    // running out ends the work, not the process. False, with no copy kept,
    // when no thread could be started.
    bool Start(const SharedMesh& mesh, const std::vector<uint32_t>& loops, int width,
               std::function<void(SharedMesh&)> work);
    bool Started() const { return copy_ != nullptr; }
    // The work's own cancel is raised: what it finds counts for nothing.
    bool Abandoned() const { return abandon_.load(std::memory_order_relaxed); }
    // The helper stops at its next look at its cancel and is joined.
    void Abandon();
    // True once the helper has ended; with `wait`, waits for it (the job's
    // cancel stops it). Only for a started helper.
    bool Ended(bool wait);

private:
    std::unique_ptr<SharedMesh> copy_;
    std::atomic<bool> abandon_{false};
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
    // Last: joined before anything the helper uses is destroyed.
    WidthThread thread_;
};

}  // namespace vesk_uv
