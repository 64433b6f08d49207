#include "core/compute/compute_cancel.h"

namespace vesk_uv::compute {

namespace {

thread_local const std::atomic<bool>* t_cancel = nullptr;

}  // namespace

ScopedComputeCancel::ScopedComputeCancel(const std::atomic<bool>* flag) : previous_(t_cancel) { t_cancel = flag; }

ScopedComputeCancel::~ScopedComputeCancel() { t_cancel = previous_; }

bool ComputeCancelRequested() { return t_cancel != nullptr && t_cancel->load(std::memory_order_relaxed); }

}  // namespace vesk_uv::compute
