#pragma once
// What the program does when an allocation cannot be served.
//
// A job is checked against the memory it will need before it starts and
// watched while it runs, but an allocation can still fail (a limit the
// estimate did not foresee, another program taking memory at once). On the
// thread that runs a job the failure is an exception the job catches. On a
// thread of a parallel team it may not be one: an exception leaving a
// parallel region ends the process. So the program's handler of failed
// allocations first stops every running job (the stop flags registered
// below) and gives back a reserve of address space taken at start, so that
// the failing allocation, tried again, can be served and the team can run
// on to the job's next check of its stop flag. Without the reserve, a
// thread outside any team gets the exception, and so does a team's thread
// whose piece of work catches it (RunUnlessOutOfMemory, and the
// TeamAllocationFailure that every region whose body allocates runs its
// items through): the region ends and the job's own thread throws. Only a
// team's thread that nothing around catches waits for the stopping jobs to
// free memory, as long as any job is still stopping and for a few seconds
// at most; when none is (nothing will free memory) or the wait is over, the
// process ends at once with a crash report that says memory ran out and
// where (EndForWantOfMemory), not after a wait for nothing.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace plyra::platform {

// The reserve: address space that counts against the process's limits but
// is never touched (it costs no memory).
inline constexpr size_t kAllocationReserveBytes = size_t(256) << 20;

// Installs the handler and takes the reserve. Call once in main, before
// other threads start.
void InstallAllocationFailureHandler();

// Takes the reserve again after it was given back (a job that ran out has
// ended). True when the reserve is held.
bool RestoreAllocationReserve();
bool AllocationReserveHeld();

// Allocations that failed since the process started (each call of the
// handler counts, and each thread that could not be made for want of
// memory).
uint64_t AllocationFailureCount();

// A thread whose creation failed for want of memory (`rc` EAGAIN or ENOMEM:
// its stack is a new mapping) is a failed allocation too, and one the
// OpenMP runtime does not survive: near an address-space or data limit a
// team opened inside a job, on a helper thread whose team is new, finds no
// room for its stacks once the job has taken the rest, and the runtime then
// ends the process. Once the handler is installed, the jobs are stopped, the
// reserve is given back and `create` is tried again, and again while any
// stopping job may still free memory (for a few seconds at most; with no
// job stopping there is nothing to wait for). Returns the last result.
// Called by the process's thread start (platform_fatal.cpp), which every
// thread passes; where the thread was one of the OpenMP runtime's, which
// cannot go on without it, that start ends the process with
// EndForWantOfMemory instead of leaving the runtime to end it unexplained.
using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int RetryThreadCreation(int rc, ThreadCreateFn create, pthread_t* thread, const pthread_attr_t* attr,
                        void* (*start)(void*), void* arg);

// Ends the process for want of memory: `what` (what could not be had,
// static text) is written to the error output and kept for the crash report
// (OutOfMemoryEndReason), then std::terminate ends the process through the
// program's terminate handler.
[[noreturn]] void EndForWantOfMemory(const char* what);
// The text EndForWantOfMemory was given; null until it is called.
const char* OutOfMemoryEndReason();

// Jobs that may still free memory: stop flags registered now
// (StopOnAllocationFailure).
int JobsThatMayFreeMemory();

// On a team's thread, at the nesting level where it is made: while alive,
// an allocation that cannot be served throws std::bad_alloc, as it does on a
// job's own thread, because the body around it catches the exception before
// its region ends. The jobs are stopped all the same. A region nested deeper
// (an inner loop of the work) still waits, since its body does not catch.
class AllocationFailureThrowsHere {
public:
    AllocationFailureThrowsHere();
    ~AllocationFailureThrowsHere();
    AllocationFailureThrowsHere(const AllocationFailureThrowsHere&) = delete;
    AllocationFailureThrowsHere& operator=(const AllocationFailureThrowsHere&) = delete;

private:
    int previous_;
};

// True when an allocation that cannot be served throws std::bad_alloc on
// this thread now: outside any team, or at the nesting level where an
// AllocationFailureThrowsHere is alive. Code that learns that another
// thread ran out may throw the same there and nowhere else.
bool AllocationFailureThrowsOnThisThread();

// Runs one item of a parallel region's body so that memory running out ends
// that item instead of the process: false when it ran out. The handler has
// raised every job's stop flag by then, so the other items and the job stop
// at their next look, and the job reports that memory ran short.
template <class Work>
bool RunUnlessOutOfMemory(Work&& work) {
    const AllocationFailureThrowsHere here;
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The failed allocations of one plain parallel region, whose body an
// exception may not leave. Each piece of the body that may allocate (a
// loop's item, a thread's own scratch) runs through Run: memory running out
// ends that piece, and the pieces not yet begun, on every thread, are
// skipped, so the region ends at once. After the region the calling thread
// calls ThrowIfRanOut, which throws std::bad_alloc to the job's catch where
// a failed allocation of its own would throw (elsewhere it returns, and the
// job, whose stop flag the failure raised, stops at its next look).
class TeamAllocationFailure {
public:
    template <class Work>
    void Run(Work&& work) {
        if (ranOut_.load(std::memory_order_relaxed)) return;
        if (!RunUnlessOutOfMemory(work)) ranOut_.store(true, std::memory_order_relaxed);
    }
    // The region's end orders every piece's flag before this.
    bool RanOut() const { return ranOut_.load(std::memory_order_relaxed); }
    void ThrowIfRanOut() const {
        if (RanOut() && AllocationFailureThrowsOnThisThread()) throw std::bad_alloc();
    }

private:
    std::atomic<bool> ranOut_{false};
};

// While alive, `stop` (and `ranShort`, when given) are raised by the first
// allocation failure in the process. At most a few dozen at once; a guard
// that finds no free slot is not registered (Registered() says so).
class StopOnAllocationFailure {
public:
    StopOnAllocationFailure(std::atomic<bool>* stop, std::atomic<bool>* ranShort);
    ~StopOnAllocationFailure();
    StopOnAllocationFailure(const StopOnAllocationFailure&) = delete;
    StopOnAllocationFailure& operator=(const StopOnAllocationFailure&) = delete;
    bool Registered() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

}  // namespace plyra::platform
