#pragma once
// The OpenMP team of a background job's thread (solver job, background
// pack): one thread fewer than the machine's default, so the UI thread keeps
// a core of its own and the window answers while the job runs. Results do
// not depend on the team size, so this costs the job only time.

#include <omp.h>

#include "platform/platform_thread_priority.h"

inline void LeaveTheUiThreadItsCore() {
    // A thread started with std::thread begins with the program's default
    // team size, whatever the UI thread has set for itself.
    const int n = omp_get_max_threads();
    omp_set_num_threads(n > 1 ? n - 1 : 1);
}

// How far a job steps below the program's other threads. At 5 steps a
// thread of the job gets about a quarter of a core it shares with a thread
// the frame waits for, and whole cores while no such thread wants one.
inline constexpr int kJobStepsBelowTheFrame = 5;

// The calling thread steps below the program's other threads for the rest
// of its life (platform_thread_priority.h), and with it every thread it
// starts from then on, which inherits its place: its OpenMP team, and the
// lanes a solver's call starts for its islands with their own teams (new
// threads each call). Stepping the team alone left the caller, its lanes
// and their teams, most of a call's threads, at the frames' place. A thread
// below leads no shared chunk-team pool (chunk_team.h), whose threads the
// frames' own loops use. A team the caller opened before steps down with
// it (the region below holds the caller too).
inline void StepTheJobBelowTheFrame() {
#pragma omp parallel
    {
        const int steps = plyra::platform::CallingThreadPriorityStepsBelow();
        if (steps < kJobStepsBelowTheFrame) plyra::platform::LowerCallingThreadPriority(kJobStepsBelowTheFrame - steps);
    }
}

// The fewest steps any thread of the calling thread's team (itself
// included) is below the program's others.
inline int JobStepsBelowTheFrame() {
    int least = plyra::platform::CallingThreadPriorityStepsBelow();
#pragma omp parallel reduction(min : least)
    {
        least = plyra::platform::CallingThreadPriorityStepsBelow();
    }
    return least;
}
