#include "core/compute/compute_cancel.h"

namespace vesk_uv::compute {

namespace {

thread_local const std::atomic<bool>* t_cancel = nullptr;
thread_local ComputeCancelObserver t_observer = nullptr;
thread_local void* t_context = nullptr;

}  // namespace

ScopedComputeCancel::ScopedComputeCancel(const std::atomic<bool>* flag, ComputeCancelObserver observer, void* context)
    : previous_(t_cancel), previous_observer_(t_observer), previous_context_(t_context) {
    t_cancel = flag;
    t_observer = observer;
    t_context = context;
}

ScopedComputeCancel::~ScopedComputeCancel() {
    t_cancel = previous_;
    t_observer = previous_observer_;
    t_context = previous_context_;
}

const std::atomic<bool>* CurrentComputeCancelFlag() { return t_cancel; }

bool ComputeCancelRequested(const char* where) {
    if (where != nullptr && t_observer != nullptr) t_observer(t_context, where);
    return t_cancel != nullptr && t_cancel->load(std::memory_order_relaxed);
}

}  // namespace vesk_uv::compute
