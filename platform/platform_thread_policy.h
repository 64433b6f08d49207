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
// whatever the team size; transparent huge pages cut the faults 512-fold,
// so the big arrays ask for them themselves (platform_large_buffer.h). When
// the user has set no allocator tunables, the same restart passes the
// program's own (below).

#include <string>
#include <vector>

namespace plyra::platform {

// The spin count the program chooses: none, so an idle worker sleeps at
// once, as under the passive policy. Beside other busy programs every
// spinning worker takes time slices from the threads that hold the work,
// and a team's barrier then waits for whole slices: a 1,000 x 1,000
// multigrid solve at 8 threads beside 8 busy processes took 2.6-4.7 s with
// spin counts of 100 to 10,000 and 1.7 s with none. On a machine with
// cores to spare the price is the wake-up of every team: the 1.2M-triangle
// unwrap at 8 threads, beside about five cores of other work, took 29 s
// under the runtime's default, 46 s passive, 51 s with none and 55 s with
// 10,000; the default took 99 s when the load average rose to about 13.
inline constexpr const char* kProgramSpinCount = "0";

// The allocator settings the program chooses: every block taken from the heap
// (none mapped on its own and unmapped when freed), up to 256 MiB of freed
// heap top kept, not given back, and two heaps (arenas) for all threads.
// Memory new to the process costs the kernel's clearing on first touch
// (about 1 GB/s a thread on a machine that reports free pages to its host,
// and much slower while the host is busy, against 18 GB/s for reused
// pages): the software rasteriser allocates and frees over a hundred
// megabytes of 64 KiB blocks for a big draw, and an import's arrays of tens
// of megabytes each were mapped anew at every import (a million-quad file's
// read took 95-135 ms after another import with its blocks from the heap,
// 120-205 ms with them mapped anew). The price is that freed blocks stay with
// the program for its next work: one below a live block is never at the top,
// so the 256 MiB top is no bound on what is kept. The bound is the give-back
// after large work (platform_heap.h): once more is free than in use, the
// free pages go back. That reaches every free block of every heap but not
// the top of a thread's own heap, which the allocator trims only when a free
// leaves more than the 256 MiB above, and a thread's heap never grows that
// large: with a heap for each thread, as the allocator makes by default,
// the tops of twenty-odd thread heaps held about 550 MB after a
// million-triangle job, for good. So the threads share two heaps: the main
// one, given back whole, and one more, whose top holds at most 64 MiB.
// After a million-triangle job and a 100k-triangle mesh the program held
// 563 MB with a heap for each thread, 84 MB with one heap and 129 MB with
// two; the job's peak was 2.2, 1.4 and 1.5 GB. One heap cost the unwrap and
// the relax at 8 threads about a quarter of their time (7.4 s against 5.8 s
// and 12.5 s against 10.0 s, the threads waiting for the heap's lock); two
// cost the unwrap 7-10 % and the whole pipeline 1.5-7 % on a quiet machine
// (0.3-0.4 s at a million triangles), for a quarter less peak memory.
// The heaps are not advised for large pages as a whole: the allocator writes
// the header of a new top block in the pages a growth adds, under the
// heap's lock, and with large pages that first write faults in (clears) 2 MiB:
// 4-5 ms each here. A relax preparing a million triangles grew the main heap
// 2 MiB at a time, twenty-odd times in a tenth of a second, and every small
// allocation of the UI thread's frame waited behind those faults (frames of
// 35-77 ms, the UI thread off its core). The large tables ask for large
// pages themselves (platform_large_buffer.h) and are first written outside
// the lock.
inline constexpr const char* kProgramAllocatorTunables =
    "glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_max=0:glibc.malloc.arena_max=2";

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

// "user (OMP_WAIT_POLICY=passive)", "program (GOMP_SPINCOUNT=0)" and the
// like, for logs and benchmark output.
std::string DescribeThreadPolicy(ThreadPolicy policy);

// "program (<kProgramAllocatorTunables>)", "user (...)" or "default".
std::string DescribeMemoryPolicy();

// The environment as the user gave it to the program ("NAME=value", in the
// order the process holds them): the wait setting and the allocator
// tunables that the restart chose, and its markers, taken out; whatever the
// user set stays. Other programs the program starts (the desktop's opener
// and what it opens, dialogs, a host's launcher) run with this one, as they
// would have run had the user started them: the choices are this program's.
std::vector<std::string> UserEnvironment();

}  // namespace plyra::platform
