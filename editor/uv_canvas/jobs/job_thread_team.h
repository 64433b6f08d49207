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

// How far a team steps below the program's other threads. At 5 steps a
// team thread gets about a quarter of a core it shares with a thread the
// frame waits for, and whole cores while no such thread wants one.
inline constexpr int kTeamStepsBelowTheFrame = 5;

// The calling thread's team, the caller itself left out, steps below the
// program's other threads for the rest of the caller's life
// (platform_thread_priority.h): the runtime keeps a thread's team from one
// parallel region to the next. The caller keeps its place, so that what it
// does alone (a hand-back, a stop) does not wait behind the frame.
inline void StepTheTeamBelowTheFrame() {
#pragma omp parallel
    {
        if (omp_get_thread_num() != 0) plyra::platform::LowerCallingThreadPriority(kTeamStepsBelowTheFrame);
    }
}

// The most steps a thread of the calling thread's team (itself left out) is
// below the program's others.
inline int TeamStepsBelowTheFrame() {
    int most = 0;
#pragma omp parallel reduction(max : most)
    {
        if (omp_get_thread_num() != 0) most = plyra::platform::CallingThreadPriorityStepsBelow();
    }
    return most;
}
