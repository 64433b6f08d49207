#pragma once
// The cancel flag of the job the calling thread works for. A background job
// raises its scope on its worker thread; the compute sessions' long solves,
// which run on the calling thread, look at it between their iterations and
// end early on the last valid state they reached (the job drops the result
// anyway), so a cancel does not wait for a whole GPU solve.

#include <atomic>

namespace vesk_uv::compute {

// While alive, `flag` is this thread's cancel flag; the previous one comes
// back at the end of the scope.
class ScopedComputeCancel {
public:
    explicit ScopedComputeCancel(const std::atomic<bool>* flag);
    ~ScopedComputeCancel();
    ScopedComputeCancel(const ScopedComputeCancel&) = delete;
    ScopedComputeCancel& operator=(const ScopedComputeCancel&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// True once the calling thread's cancel flag is raised; false without one.
bool ComputeCancelRequested();

}  // namespace vesk_uv::compute
