#include "platform/platform_out_of_memory.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include <exception>
#include <mutex>
#include <new>

#include <omp.h>

namespace plyra::platform {

namespace {

constexpr int kSlots = 32;

struct StopSlot {
    std::atomic<std::atomic<bool>*> stop{nullptr};
    std::atomic<std::atomic<bool>*> ranShort{nullptr};
    std::atomic<bool> taken{false};
};

StopSlot g_slots[kSlots];
std::atomic<uint64_t> g_failures{0};
// Handlers raising flags now: a guard going away waits for them, so that no
// flag is written after its owner let it go.
std::atomic<int> g_raising{0};
std::mutex g_reserve_mutex;
void* g_reserve = nullptr;  // guarded by g_reserve_mutex
std::atomic<bool> g_installed{false};
std::atomic<int> g_registered{0};
std::atomic<const char*> g_end_reason{nullptr};

uint64_t NowMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void RaiseEveryStop() {
    g_raising.fetch_add(1);
    for (StopSlot& s : g_slots) {
        if (std::atomic<bool>* r = s.ranShort.load()) r->store(true);
        if (std::atomic<bool>* p = s.stop.load()) p->store(true);
    }
    g_raising.fetch_sub(1);
}

// True when the reserve was held and is given back now.
bool GiveBackReserve() {
    std::lock_guard<std::mutex> lock(g_reserve_mutex);
    if (g_reserve == nullptr) return false;
    munmap(g_reserve, kAllocationReserveBytes);
    g_reserve = nullptr;
    return true;
}

// How long a team's thread waits, over repeated failures of one
// allocation, for the stopping jobs to free memory.
constexpr uint64_t kTeamWaitMs = 5000;
thread_local uint64_t t_streak_start_ms = 0;
// The nesting level at which this thread's work catches a failed
// allocation (AllocationFailureThrowsHere); -1: nowhere.
thread_local int t_throw_level = -1;
thread_local uint64_t t_last_failure_ms = 0;

// In a team (an active or a serialised region alike) an exception may not
// leave the region's body.
bool ThrowsHere() {
    const int level = omp_get_level();
    return level == 0 || level == t_throw_level;
}

void OnAllocationFailure() {
    g_failures.fetch_add(1, std::memory_order_relaxed);
    RaiseEveryStop();
    if (GiveBackReserve()) return;
    if (ThrowsHere()) throw std::bad_alloc();
    // A team's thread whose loop cannot stop: the allocation is tried again
    // while stopping jobs may free memory, and no longer.
    const uint64_t now = NowMs();
    if (now - t_last_failure_ms > 100) t_streak_start_ms = now;
    t_last_failure_ms = now;
    if (g_registered.load() == 0 || now - t_streak_start_ms > kTeamWaitMs)
        EndForWantOfMemory("an allocation of a parallel loop that cannot stop part-way");
    const struct timespec pause {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

}  // namespace

AllocationFailureThrowsHere::AllocationFailureThrowsHere() : previous_(t_throw_level) { t_throw_level = omp_get_level(); }

AllocationFailureThrowsHere::~AllocationFailureThrowsHere() { t_throw_level = previous_; }

bool AllocationFailureThrowsOnThisThread() { return ThrowsHere(); }

void EndForWantOfMemory(const char* what) {
    const char* expected = nullptr;
    g_end_reason.compare_exchange_strong(expected, what);
    // Written without the heap: there may be none left.
    const char head[] = "Not enough memory for ";
    const char tail[] = ": the program ends\n";
    struct iovec parts[3] = {{const_cast<char*>(head), sizeof head - 1},
                             {const_cast<char*>(what), std::strlen(what)},
                             {const_cast<char*>(tail), sizeof tail - 1}};
    [[maybe_unused]] const ssize_t written = writev(2, parts, 3);
    std::terminate();
}

const char* OutOfMemoryEndReason() { return g_end_reason.load(); }

int JobsThatMayFreeMemory() { return g_registered.load(); }

bool RestoreAllocationReserve() {
    std::lock_guard<std::mutex> lock(g_reserve_mutex);
    if (g_reserve != nullptr) return true;
    // Writable and private, so that it counts against the data limit as the
    // heap does; never touched, so that it holds no memory.
    void* p = mmap(nullptr, kAllocationReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) return false;
    g_reserve = p;
    return true;
}

bool AllocationReserveHeld() {
    std::lock_guard<std::mutex> lock(g_reserve_mutex);
    return g_reserve != nullptr;
}

void InstallAllocationFailureHandler() {
    RestoreAllocationReserve();
    std::set_new_handler(&OnAllocationFailure);
    g_installed.store(true);
}

uint64_t AllocationFailureCount() { return g_failures.load(std::memory_order_relaxed); }

StopOnAllocationFailure::StopOnAllocationFailure(std::atomic<bool>* stop, std::atomic<bool>* ranShort) {
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_slots[i].taken.compare_exchange_strong(expected, true)) continue;
        g_slots[i].ranShort.store(ranShort, std::memory_order_release);
        g_slots[i].stop.store(stop, std::memory_order_release);
        slot_ = i;
        g_registered.fetch_add(1);
        return;
    }
}

StopOnAllocationFailure::~StopOnAllocationFailure() {
    if (slot_ < 0) return;
    // Sequentially consistent with the handler's count and loads.
    g_slots[slot_].stop.store(nullptr);
    g_slots[slot_].ranShort.store(nullptr);
    while (g_raising.load() > 0) {
    }
    g_slots[slot_].taken.store(false, std::memory_order_release);
    g_registered.fetch_sub(1);
}

int RetryThreadCreation(int rc, ThreadCreateFn create, pthread_t* thread, const pthread_attr_t* attr,
                        void* (*start)(void*), void* arg) {
    if ((rc != EAGAIN && rc != ENOMEM) || !g_installed.load(std::memory_order_relaxed)) return rc;
    g_failures.fetch_add(1, std::memory_order_relaxed);
    RaiseEveryStop();
    if (GiveBackReserve() && (rc = create(thread, attr, start, arg)) == 0) return 0;
    // Again while a stopping job may still free memory; with none there is
    // nothing to wait for.
    const struct timespec pause {0, 20 * 1000 * 1000};
    for (const uint64_t since = NowMs(); g_registered.load() > 0 && NowMs() - since <= kTeamWaitMs;) {
        nanosleep(&pause, nullptr);
        rc = create(thread, attr, start, arg);
        if (rc != EAGAIN && rc != ENOMEM) return rc;
    }
    return rc == 0 || (rc != EAGAIN && rc != ENOMEM) ? rc : create(thread, attr, start, arg);
}

}  // namespace plyra::platform
