#pragma once
// A team for solvers whose steps are many short loops, built to keep its
// speed when other programs hold some of the cores.
//
// A team whose threads all run the solver and meet at a barrier after every
// loop waits, at nearly every barrier, for whichever thread the system has
// taken off its core: with more runnable threads than cores that is most of
// them, and eight threads fall behind one. Here the calling thread (the
// leader) runs the solver's control flow alone and the other threads only
// run the loops it publishes. A loop is cut into chunks whose count the
// caller derives from the loop's size only (never from the team size), and
// each chunk is run by whichever thread claims it first; the loop ends when
// its chunks are done. A thread that is off its core and holds no chunk
// delays nothing, and the leader takes every chunk nobody else took.
// Each thread looks first at the chunks a static split would give it, so on
// a quiet machine a thread keeps the same rows from loop to loop. Waiting
// threads spin about as long as a wake-up costs, then sleep on an atomic
// wait, so a leader that runs no loop for a while has a sleeping team
// without parking it; a kept thread the team's size leaves out sleeps until
// the size takes it in again, so it does not spin on a core that other work
// could use.
//
// A serving thread runs the leader's chunks for the leader's job: it holds
// the job's cancel flag while it runs them (core/base/carried_job.h).
//
// Memory running out inside a chunk ends the loop, not the process: the
// chunk is counted done (an exception may not leave a serving thread, and a
// chunk never counted would keep the leader waiting), every chunk not yet
// begun is counted done without its work, and once no thread runs a chunk
// of the loop the leader throws std::bad_alloc to the job's catch (where a
// failed allocation of its own would throw; elsewhere the loop returns and
// the job, whose stop flag the failure raised, stops at its next look).

#include <omp.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

inline constexpr int kMaxTeamChunks = 64;

class ChunkTeam {
public:
    using ChunkFn = void (*)(void* ctx, int chunk);

    ChunkTeam() = default;
    ChunkTeam(const ChunkTeam&) = delete;
    ChunkTeam& operator=(const ChunkTeam&) = delete;

    // Leader only: how many threads (itself included) take the next loops;
    // serving threads of a higher index sit them out.
    void SetSize(int threads);
    // Any thread: the team takes `threads` threads (itself included) from
    // the leader's next loop on, where that is more than it takes now; the
    // threads of the new indices must be serving by then or come later (a
    // loop's chunks are claimed, so one that comes late runs what is left).
    void Widen(int threads);
    // Leader only: runs fn(ctx, c) for every c in [0, chunks) (chunks <=
    // kMaxTeamChunks) on the team; returns once all of them have run, or
    // throws std::bad_alloc once every chunk has ended when one ran out of
    // memory.
    void Run(int chunks, ChunkFn fn, void* ctx);
    // Serving thread `index` (from 1) serves the leader's loops until Close.
    void Serve(int index);
    // Leader only: the serving threads sleep until the next loop, without
    // spinning first (the leader has other work, or none).
    void Park();
    // Leader only: lets the serving threads return.
    void Close();

    // The leader's own account of the loops it ran (leader only, kept for
    // the team's life; callers take differences): all chunks, those it ran
    // itself and the time they took, and the time it waited for the rest.
    // From these a caller can tell what the loops would have cost one
    // thread without running them so.
    struct LeaderFigures {
        uint64_t chunks = 0, ownChunks = 0;
        int64_t ownNs = 0, waitNs = 0;
    };
    const LeaderFigures& Figures() const { return figures_; }

private:
    void Publish(int chunks, ChunkFn fn, void* ctx);
    // Returns the number of chunks this thread ran.
    int RunClaimed(int start, uint32_t tag, int chunks, ChunkFn fn, void* ctx, bool leader);
    void WaitDone(int chunks);
    static void ParkMark(void*, int) {}

    // Even 2 * tag once loop `tag` is published, odd while the leader
    // writes the loop's description (a sequence lock).
    alignas(64) std::atomic<uint32_t> seq_{0};
    std::atomic<ChunkFn> fn_{nullptr};
    std::atomic<void*> ctx_{nullptr};
    std::atomic<int> chunks_{0};
    std::atomic<int> threads_{1};
    // The leader's job's cancel flag (core/base/carried_job.h), which the
    // serving threads raise while they run the loop's chunks.
    std::atomic<const std::atomic<bool>*> cancel_{nullptr};
    // The size another thread asked for (Widen), taken in at the next loop.
    std::atomic<int> asked_{0};
    alignas(64) std::atomic<int> done_{0};
    // A chunk of the current loop ran out of memory: the chunks not yet
    // begun are counted done without their work.
    std::atomic<bool> ranOut_{false};
    alignas(64) std::atomic<int> sleepers_{0};
    alignas(64) std::atomic<bool> leaderWaiting_{false};
    // Serving threads of this index and up sleep on it until it grows.
    alignas(64) std::atomic<int> awake_{1 << 30};
    // Chunk c was claimed for loop claim_[c] (tags only grow, so a thread
    // still holding an older loop's description can claim nothing).
    alignas(64) std::atomic<uint32_t> claim_[kMaxTeamChunks] = {};
    uint32_t tag_ = 0;  // the leader's own count of loops
    int size_ = 1;
    LeaderFigures figures_;
};

// The team this thread leads, or null (also while it runs a chunk).
ChunkTeam* LeadingTeam();
// True while this thread runs a chunk of a team's loop.
bool InChunk();

// Sets the team the calling thread leads for the scope's life.
class LeadScope {
public:
    explicit LeadScope(ChunkTeam* team);
    ~LeadScope();
    LeadScope(const LeadScope&) = delete;
    LeadScope& operator=(const LeadScope&) = delete;

private:
    ChunkTeam* saved_;
};

// The process keeps one team of serving threads, started when first led and
// kept for the process's life, so that leading it costs no fork and no
// join: a join waits for every thread, including one another program holds
// off its core. One thread leads it at a time.
class PoolLease {
public:
    // Leads the pool, grown to `threads` threads with the caller, unless
    // another thread leads it or the caller is below the program's other
    // threads (platform_thread_priority.h; then team() is null).
    explicit PoolLease(int threads);
    ~PoolLease();
    PoolLease(const PoolLease&) = delete;
    PoolLease& operator=(const PoolLease&) = delete;
    ChunkTeam* team() const { return team_; }

private:
    ChunkTeam* team_ = nullptr;
};

// Runs leader() on the calling thread, leading a team of up to `threads`
// threads (itself included): the pool, or while another thread leads that,
// a team opened for the call. Without more than one thread, inside another
// parallel region or on a thread that already leads a team, leader() runs as
// it is (its loops on the team it already leads, or plain).
template <class Leader>
void WithChunkTeam(int threads, Leader&& leader) {
    if (threads <= 1 || LeadingTeam() != nullptr || omp_in_parallel() || InChunk()) {
        leader();
        return;
    }
    {
        const PoolLease lease(threads);
        if (lease.team() != nullptr) {
            const LeadScope lead(lease.team());
            leader();
            return;
        }
    }
    ChunkTeam team;
    bool ranOut = false;
#pragma omp parallel num_threads(threads)
    {
        const int t = omp_get_thread_num();
        if (t == 0) {
            team.SetSize(omp_get_num_threads());
            {
                const LeadScope lead(&team);
                // The failure is carried out of the region, which an
                // exception may not leave.
                ranOut = !plyra::platform::RunUnlessOutOfMemory(leader);
            }
            team.Close();
        } else {
            team.Serve(t);
        }
    }
    if (ranOut && plyra::platform::AllocationFailureThrowsOnThisThread()) throw std::bad_alloc();
}

// Runs body(c) for c in [0, chunks): on the team this thread leads, else as
// a plain loop in chunk order.
template <class Body>
void ChunkFor(int chunks, Body&& body) {
    ChunkTeam* team = LeadingTeam();
    if (team == nullptr || chunks <= 1) {
        for (int c = 0; c < chunks; ++c) body(c);
        return;
    }
    using B = std::remove_reference_t<Body>;
    team->Run(chunks, [](void* ctx, int c) { (*static_cast<B*>(ctx))(c); },
              const_cast<void*>(static_cast<const void*>(&body)));
}

// The chunks of a loop over n items: about one per minChunk items, at most
// kMaxTeamChunks; chunk c of C covers [n * c / C, n * (c + 1) / C).
inline int ChunkCount(int64_t n, int64_t minChunk) {
    const int64_t c = minChunk > 0 ? n / minChunk : n;
    return int(c < 1 ? 1 : (c > kMaxTeamChunks ? kMaxTeamChunks : c));
}
inline int64_t ChunkBound(int64_t n, int c, int chunks) { return n * c / chunks; }

// Runs body(i) for i in [0, n), cut into ChunkCount(n, minChunk) chunks run
// by ChunkFor; within a chunk the items go in index order, so each item is
// written by one body call whatever thread runs it.
template <class Body>
void ChunkedFor(int64_t n, int64_t minChunk, Body&& body) {
    const int chunks = ChunkCount(n, minChunk);
    ChunkFor(chunks, [&](int c) {
        const int64_t end = ChunkBound(n, c + 1, chunks);
        for (int64_t i = ChunkBound(n, c, chunks); i < end; ++i) body(i);
    });
}

}  // namespace vesk_uv
