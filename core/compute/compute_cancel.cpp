/*
 * Tells work on the calling thread whether to stop. The flag comes from the thread's carried job,
 * while the observer is thread-local here, so a scope has to end on the thread that made it, inner
 * scopes first.
 */
#include "core/compute/compute_cancel.h"

#include <omp.h>

namespace vesk_uv::compute {

namespace {

thread_local ComputeCancelObserver t_observer = nullptr;
thread_local void* t_context = nullptr;

std::atomic<bool> g_watch{false};
std::atomic<uint64_t> g_uncarried{0};

}  // namespace

// A nested scope given no observer silences the outer one until it ends.
ScopedComputeCancel::ScopedComputeCancel(const std::atomic<bool>* flag, ComputeCancelObserver observer, void* context)
    : job_(CarriedJob{flag}), previous_observer_(t_observer), previous_context_(t_context) {
    t_observer = observer;
    t_context = context;
}

ScopedComputeCancel::~ScopedComputeCancel() {
    t_observer = previous_observer_;
    t_context = previous_context_;
}

const std::atomic<bool>* CurrentComputeCancelFlag() { return CurrentJob().cancel; }

bool ComputeCancelRequested(const char* where) {
    if (where != nullptr && t_observer != nullptr) t_observer(t_context, where);
    const std::atomic<bool>* const cancel = CurrentJob().cancel;
    if (cancel == nullptr) {
        // The thread number is also 0 outside a parallel region, so looks made there are not
        // counted.
        if (g_watch.load(std::memory_order_relaxed) && omp_get_thread_num() != 0)
            g_uncarried.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return cancel->load(std::memory_order_relaxed);
}

void WatchUncarriedCancelLooks(bool on) {
    // Turning the watch off clears the count too, so read it before.
    g_uncarried.store(0, std::memory_order_relaxed);
    g_watch.store(on, std::memory_order_relaxed);
}

uint64_t UncarriedCancelLooks() { return g_uncarried.load(std::memory_order_relaxed); }

}  // namespace vesk_uv::compute
