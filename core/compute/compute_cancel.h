#pragma once
// The cancel flag of the job the calling thread works for. A background job
// raises its scope on its worker thread; the compute sessions' long solves,
// which run on the calling thread, look at it between their iterations and
// end early on the last valid state they reached (the job drops the result
// anyway), so a cancel does not wait for a whole GPU solve.

#include <atomic>
#include <cstdint>

#include "core/base/carried_job.h"

namespace vesk_uv::compute {

// Told of every named cancel point the thread passes, before the flag is
// read (so it may raise the flag at that very point). The job's worker uses
// it to show the session's points to its own test and measuring seam.
using ComputeCancelObserver = void (*)(void* context, const char* where);

// While alive, `flag` is this thread's cancel flag (and `observer`, when
// given, hears of its named points); the previous ones come back at the end
// of the scope. The flag is the thread's job's (core/base/carried_job.h), so
// the teams and helper threads the thread hands work to raise it too; the
// observer hears of this thread's points only.
class ScopedComputeCancel {
public:
    explicit ScopedComputeCancel(const std::atomic<bool>* flag, ComputeCancelObserver observer = nullptr,
                                 void* context = nullptr);
    ~ScopedComputeCancel();
    ScopedComputeCancel(const ScopedComputeCancel&) = delete;
    ScopedComputeCancel& operator=(const ScopedComputeCancel&) = delete;

private:
    ScopedJob job_;
    ComputeCancelObserver previous_observer_;
    void* previous_context_;
};

// The calling thread's cancel flag (null without one).
const std::atomic<bool>* CurrentComputeCancelFlag();

// True once the calling thread's cancel flag is raised; false without one.
// `where` names the point for the thread's observer (null: an unnamed
// point, which no observer hears of).
bool ComputeCancelRequested(const char* where = nullptr);

// For the tests of work handed to teams: while watched, every look for a
// cancel made by an OpenMP team's member other than its first thread that
// works for no job is counted. Under a caller that works for a job such a
// look is a team that did not carry the job (a plain `omp parallel` where
// JobParallel was wanted), which would not stop on a cancel.
void WatchUncarriedCancelLooks(bool on);
uint64_t UncarriedCancelLooks();

}  // namespace vesk_uv::compute
