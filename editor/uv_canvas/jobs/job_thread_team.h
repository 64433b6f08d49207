#pragma once
// The OpenMP team of a background job's thread (solver job, background
// pack): one thread fewer than the machine's default, so the UI thread keeps
// a core of its own and the window answers while the job runs. Results do
// not depend on the team size, so this costs the job only time.

#include <omp.h>

#include <algorithm>

inline void LeaveTheUiThreadItsCore() {
    // A thread started with std::thread begins with the program's default
    // team size, whatever the UI thread has set for itself.
    const int n = omp_get_max_threads();
    omp_set_num_threads(n > 1 ? n - 1 : 1);
}

// The team of an interactive relax's worker on a machine whose default team
// is `machineThreads`. Beside a renderer that draws on the CPU (a software
// rasteriser), each iterate shown is drawn by the driver's threads, and its
// figures taken by the UI thread's team, on the cores the relax holds: the
// frames that showed one waited for them. The relax then leaves the window
// half the machine; otherwise it keeps one core for the UI thread. The
// solver's preparation, which shows nothing, keeps the latter.
inline int InteractiveRelaxTeam(int machineThreads, bool besideCpuDrawing) {
    if (machineThreads <= 1) return 1;
    return besideCpuDrawing ? std::max(1, machineThreads / 2) : machineThreads - 1;
}
