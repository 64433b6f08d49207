#include "core/solvers/chunk_team.h"

#include "core/base/carried_job.h"

#include "platform/platform_out_of_memory.h"
#include "platform/platform_thread_priority.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace vesk_uv {

namespace {

thread_local ChunkTeam* t_leading = nullptr;
thread_local int t_inChunk = 0;

// How long a thread spins for the next loop (or the leader for the last
// chunk) before it sleeps: about what a wake-up costs, so that the short
// gaps between back-to-back loops of a solve keep the team awake while a
// longer serial stretch of the leader costs no more than one wake-up. A
// thread spinning longer takes a share of a core that the leader or a
// thread holding a chunk needs as soon as anything else is runnable: with
// the program's short scheduler slices a sleeper that is woken gets its core
// back at once, and measured beside 8 busy processes (and beside other
// programs' builds) the SLIM and multigrid runs took a half to a third of the
// time they took with a spin of 20 ms; spinning 10 us or none at all was
// slower again than 50 us.
constexpr auto kSpinBudget = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until pred() holds or the budget is spent; true when it holds.
template <class Pred>
bool SpinFor(Pred&& pred) {
    const auto until = std::chrono::steady_clock::now() + kSpinBudget;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (pred()) return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) return pred();
    }
}

// The first chunk thread index of threads looks at: the first of the ones a
// static split of the chunks would give it.
inline int StartOf(int index, int threads, int chunks) {
    const int q = chunks / threads, r = chunks % threads;
    return index * q + (index < r ? index : r);
}

}  // namespace

ChunkTeam* LeadingTeam() { return t_leading; }
bool InChunk() { return t_inChunk > 0; }

namespace {

struct Pool {
    std::atomic<bool> leased{false};  // not a mutex: a thread may ask again while it holds it
    ChunkTeam team;
    std::vector<std::thread> servers;
    ~Pool() {
        if (servers.empty()) return;
        team.Close();
        for (std::thread& t : servers) t.join();
    }
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

PoolLease::PoolLease(int threads) {
    Pool& pool = ThePool();
    // A thread below the program's others (a job that lets the frames go
    // first) leads a team of its own: the pool's threads would run its
    // loops at their own place, ahead of the frames, and threads started
    // here would stay below for good and slow the loops of the next leader.
    if (plyra::platform::CallingThreadPriorityStepsBelow() > 0) return;
    if (pool.leased.exchange(true, std::memory_order_acquire)) return;
    while (int(pool.servers.size()) + 1 < threads) {
        const int index = int(pool.servers.size()) + 1;
        try {
            pool.servers.emplace_back([&pool, index] { pool.team.Serve(index); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the team is the ones there are
        }
    }
    const int size = int(pool.servers.size()) + 1;
    pool.team.SetSize(size < threads ? size : threads);
    team_ = &pool.team;
}

PoolLease::~PoolLease() {
    if (team_ == nullptr) return;
    team_->Park();
    ThePool().leased.store(false, std::memory_order_release);
}

LeadScope::LeadScope(ChunkTeam* team) : saved_(t_leading) { t_leading = team; }
LeadScope::~LeadScope() { t_leading = saved_; }

void ChunkTeam::SetSize(int threads) {
    size_ = threads;
    if (awake_.exchange(threads, std::memory_order_seq_cst) < threads) awake_.notify_all();
}

void ChunkTeam::Widen(int threads) {
    int asked = asked_.load(std::memory_order_relaxed);
    while (asked < threads && !asked_.compare_exchange_weak(asked, threads, std::memory_order_relaxed)) {
    }
}

void ChunkTeam::Publish(int chunks, ChunkFn fn, void* ctx) {
    if (const int asked = asked_.load(std::memory_order_relaxed); asked > size_) SetSize(asked);
    const uint32_t tag = ++tag_;
    seq_.store(2 * tag - 1, std::memory_order_relaxed);
    // Each field is written with release, so a server that reads a field of
    // this loop (with acquire) reads the odd count or a later one after it
    // and drops what it read. Release and acquire, not fences: the thread
    // sanitizer sees the hand-over, and on x86 they cost nothing.
    fn_.store(fn, std::memory_order_release);
    ctx_.store(ctx, std::memory_order_release);
    chunks_.store(chunks, std::memory_order_release);
    threads_.store(size_, std::memory_order_release);
    cancel_.store(CurrentJob().cancel, std::memory_order_release);
    done_.store(0, std::memory_order_relaxed);
    ranOut_.store(false, std::memory_order_relaxed);
    // Pairs with a sleeper's count-then-check: either it sees the new loop or
    // the leader sees it sleeping.
    seq_.store(2 * tag, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) seq_.notify_all();
}

void ChunkTeam::Run(int chunks, ChunkFn fn, void* ctx) {
    if (chunks <= 0) return;
    Publish(chunks, fn, ctx);
    const auto t0 = std::chrono::steady_clock::now();
    const int own = RunClaimed(0, tag_, chunks, fn, ctx, true);
    const auto t1 = std::chrono::steady_clock::now();
    WaitDone(chunks);
    const auto t2 = std::chrono::steady_clock::now();
    figures_.chunks += uint64_t(chunks);
    figures_.ownChunks += uint64_t(own);
    figures_.ownNs += std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
    figures_.waitNs += std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count();
    // The chunk's failure is the loop's: the caller must not go on with
    // rows that were never written. Every chunk has ended, so none touches
    // what the caller's unwinding frees.
    if (ranOut_.load(std::memory_order_relaxed) && plyra::platform::AllocationFailureThrowsOnThisThread())
        throw std::bad_alloc();
}

void ChunkTeam::Park() { Publish(0, &ParkMark, nullptr); }

void ChunkTeam::Close() {
    Publish(0, nullptr, nullptr);
    awake_.store(1 << 30, std::memory_order_seq_cst);
    awake_.notify_all();
}

int ChunkTeam::RunClaimed(int start, uint32_t tag, int chunks, ChunkFn fn, void* ctx, bool leader) {
    // A chunk's body that opens loops of its own runs them plain.
    const LeadScope plain(nullptr);
    ++t_inChunk;
    int ran = 0;
    for (int i = 0; i < chunks; ++i) {
        int c = start + i;
        if (c >= chunks) c -= chunks;
        uint32_t v = claim_[c].load(std::memory_order_relaxed);
        if (v >= tag) continue;
        if (!claim_[c].compare_exchange_strong(v, tag, std::memory_order_acquire, std::memory_order_relaxed))
            continue;
        ++ran;
        // Once a chunk has run out the loop's result is dropped: the rest
        // are only counted, so that the loop ends at once.
        if (!ranOut_.load(std::memory_order_relaxed) &&
            !plyra::platform::RunUnlessOutOfMemory([&] { fn(ctx, c); }))
            ranOut_.store(true, std::memory_order_relaxed);
        // The count's order carries the flag to the leader, which reads it
        // after it saw the last chunk counted.
        const int finished = done_.fetch_add(1, std::memory_order_seq_cst) + 1;
        if (!leader && finished == chunks && leaderWaiting_.load(std::memory_order_seq_cst)) done_.notify_one();
    }
    --t_inChunk;
    return ran;
}

void ChunkTeam::WaitDone(int chunks) {
    if (SpinFor([&] { return done_.load(std::memory_order_acquire) == chunks; })) return;
    for (;;) {
        leaderWaiting_.store(true, std::memory_order_seq_cst);
        const int d = done_.load(std::memory_order_seq_cst);
        if (d == chunks) break;
        done_.wait(d, std::memory_order_acquire);
    }
    // The load that saw the last chunk done acquired the chunks' writes.
    leaderWaiting_.store(false, std::memory_order_relaxed);
}

void ChunkTeam::Serve(int index) {
    uint32_t seen = 0;
    bool parked = false;
    for (;;) {
        auto fresh = [&] {
            const uint32_t s = seq_.load(std::memory_order_acquire);
            return s != seen && (s & 1u) == 0;
        };
        if (parked ? !fresh() : !SpinFor(fresh)) {
            for (;;) {
                sleepers_.fetch_add(1, std::memory_order_seq_cst);
                // Sleeps on what it saw: the loop it ran, or a description
                // the leader is still writing.
                const uint32_t s = seq_.load(std::memory_order_seq_cst);
                if (s == seen || (s & 1u) != 0) seq_.wait(s, std::memory_order_acquire);
                sleepers_.fetch_sub(1, std::memory_order_relaxed);
                if (SpinFor(fresh)) break;
            }
        }
        const uint32_t s = seq_.load(std::memory_order_acquire);
        if (s == seen || (s & 1u) != 0) continue;
        const ChunkFn fn = fn_.load(std::memory_order_acquire);
        void* const ctx = ctx_.load(std::memory_order_acquire);
        const int chunks = chunks_.load(std::memory_order_acquire);
        const int threads = threads_.load(std::memory_order_acquire);
        const std::atomic<bool>* const cancel = cancel_.load(std::memory_order_acquire);
        if (seq_.load(std::memory_order_relaxed) != s) continue;  // rewritten meanwhile: read again
        seen = s;
        if (fn == nullptr) return;
        parked = fn == &ParkMark;
        if (parked) continue;
        if (index >= threads) {
            // Left out of the team's size: sleep until it grows again (or
            // the team closes).
            for (int a = awake_.load(std::memory_order_seq_cst); a <= index;
                 a = awake_.load(std::memory_order_seq_cst))
                awake_.wait(a, std::memory_order_seq_cst);
            continue;
        }
        // The loop's chunks are the leader's job's work: they look for its
        // cancel.
        const ScopedJob forJob(CarriedJob{cancel});
        RunClaimed(StartOf(index, threads, chunks), s / 2, chunks, fn, ctx, false);
    }
}

}  // namespace vesk_uv
