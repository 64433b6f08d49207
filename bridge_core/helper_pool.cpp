#include "bridge_core/helper_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/platform_cpu.h"

namespace plyra::bridge_core {

namespace {

// 64 participants at most: the caller and 63 helpers.
constexpr int kMaxHelpers = 63;
// How long an idle helper, and a caller waiting for the last helpers of its
// phase, keep looking before they sleep: the next phase of a call usually
// follows within microseconds, while a helper whose core another program
// wants gives it up soon.
constexpr auto kSpin = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// The pool's mutex is held for a few dozen instructions at a time, but by
// up to 64 threads at the start and end of every phase. Blocking at once
// would put a thread to sleep for each of those turns and wake it through
// the system (on a virtual machine, an idle processor is woken through the
// host), so a thread tries for a while before it blocks.
void LockSpinning(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < 1024; ++i) {
        if (lock.try_lock()) return;
        CpuRelax();
    }
    lock.lock();
}

// One posted phase, on its caller's stack. `joined` and the job list are
// guarded by the pool's mutex; `inside` grows only under it, and a helper
// leaves by lowering it without the mutex, touching the job no more once it
// has (the caller may return as soon as it reads 0).
struct Job {
    PhaseFn fn = nullptr;
    void* args = nullptr;
    int T = 1;
    int wanted = 0;  // helpers this job may take
    std::atomic<int> next{1};
    int joined = 0;
    std::atomic<int> inside{0};
    Job* link = nullptr;
};

void ClaimAll(Job& job) {
    for (;;) {
        const int p = job.next.fetch_add(1, std::memory_order_relaxed);
        if (p >= job.T) return;
        job.fn(p, job.args);
    }
}

class Pool {
public:
    explicit Pool(uint32_t pid) : pid_(pid) {}
    uint32_t pid() const { return pid_; }
    int started() const { return started_.load(std::memory_order_relaxed); }

    void Run(int T, int helpers, PhaseFn fn, void* args) {
        Job job;
        job.fn = fn;
        job.args = args;
        job.T = T;
        job.wanted = helpers;
        {
            std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
            LockSpinning(lock);
            if (started_.load(std::memory_order_relaxed) < helpers) StartUpTo(helpers);
            Job** tail = &jobs_;
            while (*tail != nullptr) tail = &(*tail)->link;
            *tail = &job;
            posted_.fetch_add(1, std::memory_order_relaxed);
            if (sleepers_ > 0) wake_.notify_all();
        }
        fn(0, args);
        ClaimAll(job);
        {
            // Closed: no helper joins from here on.
            std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
            LockSpinning(lock);
            Job** at = &jobs_;
            while (*at != &job) at = &(*at)->link;
            *at = job.link;
            if (job.inside.load(std::memory_order_acquire) == 0) return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kSpin;
        while (job.inside.load(std::memory_order_acquire) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::unique_lock<std::mutex> lock(mutex_);
                done_.wait(lock, [&] { return job.inside.load(std::memory_order_acquire) == 0; });
                return;
            }
            CpuRelax();
        }
    }

    // Wakes every helper, tells it to stop and joins it.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true, std::memory_order_relaxed);
        }
        wake_.notify_all();
        const int n = started_.load(std::memory_order_relaxed);
        for (int i = 0; i < n; ++i) threads_[i].join();
    }

private:
    // Under the mutex. A helper that cannot be started leaves the phases
    // with the helpers there are, and no later phase tries again.
    void StartUpTo(int n) {
        if (startFailed_) return;
        if (n > kMaxHelpers) n = kMaxHelpers;
        for (int i = started_.load(std::memory_order_relaxed); i < n; ++i) {
            try {
                threads_[i] = std::thread([this] { HelperLoop(); });
            } catch (const std::system_error&) {
                startFailed_ = true;
                return;
            }
            started_.store(i + 1, std::memory_order_relaxed);
        }
    }

    // Under the mutex: the oldest open job that may take one more helper
    // and still has participants to claim.
    Job* FindOpen() {
        for (Job* j = jobs_; j != nullptr; j = j->link) {
            if (j->joined < j->wanted && j->next.load(std::memory_order_relaxed) < j->T) return j;
        }
        return nullptr;
    }

    void HelperLoop() {
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        LockSpinning(lock);
        for (;;) {
            if (stop_.load(std::memory_order_relaxed)) return;
            const uint64_t seen = posted_.load(std::memory_order_relaxed);
            if (Job* j = FindOpen()) {
                ++j->joined;
                j->inside.fetch_add(1, std::memory_order_relaxed);
                lock.unlock();
                ClaimAll(*j);
                // Once `inside` reaches 0 the caller may return and the job
                // is gone. The last helper out takes the mutex before waking
                // the caller, so a caller that has checked and not yet slept
                // cannot miss it.
                const bool last = j->inside.fetch_sub(1, std::memory_order_acq_rel) == 1;
                LockSpinning(lock);
                if (last) done_.notify_all();
                continue;
            }
            lock.unlock();
            const auto deadline = std::chrono::steady_clock::now() + kSpin;
            while (posted_.load(std::memory_order_relaxed) == seen && !stop_.load(std::memory_order_relaxed) &&
                   std::chrono::steady_clock::now() < deadline) {
                CpuRelax();
            }
            LockSpinning(lock);
            if (posted_.load(std::memory_order_relaxed) != seen) continue;
            ++sleepers_;
            wake_.wait(lock, [&] {
                return stop_.load(std::memory_order_relaxed) || posted_.load(std::memory_order_relaxed) != seen;
            });
            --sleepers_;
        }
    }

    const uint32_t pid_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Job* jobs_ = nullptr;
    // Counts posted jobs; changes under the mutex, spinning helpers watch it.
    std::atomic<uint64_t> posted_{0};
    std::atomic<bool> stop_{false};
    int sleepers_ = 0;
    bool startFailed_ = false;
    std::atomic<int> started_{0};
    std::thread threads_[kMaxHelpers];
};

std::atomic<Pool*> g_pool{nullptr};
std::atomic<bool> g_closed{false};

// Ends the pool when the library is unloaded or the process exits. A pool
// made by another process (this one being its forked child) is left alone:
// its threads are not ours to join.
struct PoolOwner {
    ~PoolOwner() {
        g_closed.store(true);
        Pool* p = g_pool.exchange(nullptr);
        if (p != nullptr && p->pid() == platform::CurrentProcessId()) {
            p->Stop();
            delete p;
        }
    }
};
PoolOwner g_owner;

// This process's pool, made at first use; null once the library is closing
// or when it cannot be made (the caller then runs every participant).
Pool* ProcessPool() {
    if (g_closed.load(std::memory_order_acquire)) return nullptr;
    const uint32_t pid = platform::CurrentProcessId();
    Pool* p = g_pool.load(std::memory_order_acquire);
    while (p == nullptr || p->pid() != pid) {
        Pool* fresh = new (std::nothrow) Pool(pid);
        if (fresh == nullptr) return nullptr;
        // A parent's pool that a fork left behind is dropped without being
        // touched: its mutex may have been held by a thread this process
        // does not have.
        if (g_pool.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return fresh;
        delete fresh;
    }
    return p;
}

}  // namespace

void RunOnHelperPool(int T, int helpers, PhaseFn fn, void* args) {
    if (T < 1) T = 1;
    if (helpers > T - 1) helpers = T - 1;
    Pool* pool = helpers > 0 ? ProcessPool() : nullptr;
    if (pool == nullptr) {
        for (int p = 0; p < T; ++p) fn(p, args);
        return;
    }
    pool->Run(T, helpers, fn, args);
}

int HelperPoolThreadCount() {
    Pool* p = g_pool.load(std::memory_order_acquire);
    return p != nullptr && p->pid() == platform::CurrentProcessId() ? p->started() : 0;
}

}  // namespace plyra::bridge_core
