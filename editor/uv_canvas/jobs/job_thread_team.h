#pragma once
// The OpenMP team of a background job's thread (solver job, background
// pack): one thread fewer than the machine's default, so the UI thread keeps
// a core of its own and the window answers while the job runs. Results do
// not depend on the team size, so this costs the job only time.

#include <omp.h>

inline void LeaveTheUiThreadItsCore() {
    // A thread started with std::thread begins with the program's default
    // team size, whatever the UI thread has set for itself.
    const int n = omp_get_max_threads();
    omp_set_num_threads(n > 1 ? n - 1 : 1);
}
