#pragma once
// How the OpenMP workers of this program wait between parallel regions, and
// how its large arrays are backed.
//
// The runtime reads its wait settings once, as it loads, before main runs;
// its default spins each idle worker for a long stretch, which is fast on a
// quiet machine and collapses beside other busy programs, while the passive
// policy is the reverse. The program therefore chooses for itself: when the
// user has set neither variable, it starts itself again, at once and before
// any parallel region, with its own choice in the environment.
//
// The C library reads its allocator settings the same way. The first touch
// of a fresh 4 KiB page costs microseconds and the faults of one process do
// not run side by side, so a solver's big arrays were paid for on one core
// whatever the team size; transparent huge pages cut the faults 512-fold.
// When the user has set no allocator tunables, the same restart asks the
// allocator to back its large blocks with huge pages.

#include <string>

namespace plyra::platform {

// The spin count the program chooses: long enough that a worker catches the
// next region of a tight solver loop without sleeping, short enough that a
// worker whose core another program wants gives it up within tens of
// microseconds.
inline constexpr const char* kProgramSpinCount = "10000";

// The allocator setting the program chooses (huge pages for blocks the
// allocator maps on their own and for its main heap, where the kernel
// grants them on request).
inline constexpr const char* kProgramAllocatorTunables = "glibc.malloc.hugetlb=1";

enum class ThreadPolicy {
    kUserChosen,      // OMP_WAIT_POLICY or GOMP_SPINCOUNT was set by the user
    kProgramChosen,   // the program's own settings are in force
    kRestartFailed,   // the restart could not be made; the runtime's default holds
};

// Call first in main. Returns only when no restart is needed or the restart
// failed; on success the process image is replaced and this does not return.
// A restart is made when either choice is still open (no wait setting, or
// no allocator tunables); whatever the user set stays as it is.
ThreadPolicy ApplyProgramThreadPolicy(char** argv);

// "user (OMP_WAIT_POLICY=passive)", "program (GOMP_SPINCOUNT=10000)" and the
// like, for logs and benchmark output.
std::string DescribeThreadPolicy(ThreadPolicy policy);

// "program (glibc.malloc.hugetlb=1)", "user (...)" or "default".
std::string DescribeMemoryPolicy();

}  // namespace plyra::platform
