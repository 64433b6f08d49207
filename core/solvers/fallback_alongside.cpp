#include "core/solvers/fallback_alongside.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"

namespace vesk_uv {

namespace {

// How often the calling thread, waiting for the fallback, looks for the
// job's cancel: the fallback's solves see only their own thread's flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(2);

}  // namespace

bool FirstOrFallbackAlongside(bool alongside, double fallbackFrom, const std::function<bool()>& first,
                              const std::function<void()>& fallback) {
    const int width = omp_get_max_threads();
    auto inTurn = [&] {
        if (first()) return true;
        if (compute::ComputeCancelRequested()) return false;
        const compute::ScopedWorkSpan part(fallbackFrom, 1.0);
        fallback();
        return false;
    };
    const int fallbackWidth = width / 3;
    if (!alongside || fallbackWidth < 1 || omp_in_parallel()) return inTurn();

    // While both run the bar follows the first way: the fallback's reports
    // stand on the part above the first way's, where they would hold the
    // bar while the first way's fall below it unseen (a large part's solve
    // beside the untangler's: 2-3 s of a still bar). They count from the
    // moment the first way fails.
    std::optional<compute::WorkGate> gate;
    {
        const compute::ScopedWorkSpan part(fallbackFrom, 1.0);
        gate.emplace();
    }
    const compute::WorkSpan fallbackSpan = gate->Span();
    // The fallback's own flag: raised where the first way holds, and where
    // the job is cancelled.
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    bool fallbackEnded = false;
    bool held = false;
    const int firstWidth = width - fallbackWidth;
    auto work = [&] {
        {
            const compute::ScopedComputeCancel scope(&stop);
            const compute::ScopedWorkSpan span(fallbackSpan);
            fallback();
        }
        const std::lock_guard<std::mutex> lock(m);
        fallbackEnded = true;
        cv.notify_all();
    };
    auto here = [&] {
        {
            const ScopedOmpWidth own(firstWidth);
            held = first();
        }
        if (held || compute::ComputeCancelRequested()) {
            stop.store(true, std::memory_order_relaxed);
            return;
        }
        gate->Open();
        std::unique_lock<std::mutex> lock(m);
        while (!cv.wait_for(lock, kCancelPoll, [&] { return fallbackEnded; }))
            if (compute::ComputeCancelRequested()) stop.store(true, std::memory_order_relaxed);
    };
    if (!RunAlongside(fallbackWidth, work, here)) return inTurn();
    return held;
}

}  // namespace vesk_uv
