#pragma once
// Internal helpers of the multigrid solver: the thread rule, the static
// contiguous row split and the combination of per-thread partial sums.

#include <omp.h>

#include "core/solvers/chunk_team.h"
#include "platform/platform_large_buffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace slim_mg_detail {

inline bool UseTeam(int64_t count, bool parallel) { return parallel && count > 16383; }

// Thread t of T takes floor(n / T) consecutive indices, the first n mod T
// threads one more.
struct Range {
    int64_t begin;
    int64_t end;
};
inline Range BlockOf(int64_t n, int t, int T) {
    const int64_t q = n / T;
    const int64_t r = n % T;
    const int64_t b = int64_t(t) * q + (int64_t(t) < r ? int64_t(t) : r);
    return {b, b + q + (int64_t(t) < r ? 1 : 0)};
}
// How the kernels of a solve share out their work on this thread:
//  - Fork: outside a solve's team; each kernel above the serial threshold
//    opens its own parallel region (calls from outside a solve).
//  - Team: on the thread that leads the one team a solve opens around its
//    whole FCG loop and K-cycles (a ChunkTeam). That thread alone runs the
//    solve; a kernel above the serial threshold hands its rows to the team as
//    fixed chunks (any thread may run any chunk) and returns when they are
//    done, a kernel below it runs on the leader alone.
//  - Chunk: a thread running one chunk of such a kernel; it is chunk
//    t_chunk of t_chunks, which is what RegionThread and RegionThreads say.
//  - Alone: one thread runs every kernel whole as thread 0 of 1, even when
//    an outer team, such as islands solved side by side, gives it another
//    number.
enum class RunMode : uint8_t { Fork, Team, Chunk, Alone };
inline thread_local RunMode t_runMode = RunMode::Fork;
inline thread_local int t_chunk = 0;
inline thread_local int t_chunks = 1;

struct ModeScope {
    RunMode saved;
    explicit ModeScope(RunMode mode) : saved(t_runMode) { t_runMode = mode; }
    ~ModeScope() { t_runMode = saved; }
    ModeScope(const ModeScope&) = delete;
    ModeScope& operator=(const ModeScope&) = delete;
};

// Runs a kernel's body as chunk c of count.
struct ChunkScope {
    ModeScope mode{RunMode::Chunk};
    int savedChunk, savedChunks;
    ChunkScope(int c, int count) : savedChunk(t_chunk), savedChunks(t_chunks) {
        t_chunk = c;
        t_chunks = count;
    }
    ~ChunkScope() {
        t_chunk = savedChunk;
        t_chunks = savedChunks;
    }
    ChunkScope(const ChunkScope&) = delete;
    ChunkScope& operator=(const ChunkScope&) = delete;
};

inline bool InSolveTeam() { return t_runMode == RunMode::Team; }
inline int RegionThread() {
    switch (t_runMode) {
        case RunMode::Fork: return omp_get_thread_num();
        case RunMode::Chunk: return t_chunk;
        default: return 0;
    }
}
inline int RegionThreads() {
    switch (t_runMode) {
        case RunMode::Fork: return omp_get_num_threads();
        case RunMode::Chunk: return t_chunks;
        default: return 1;
    }
}
inline Range ThisThreadBlock(int64_t n) { return BlockOf(n, RegionThread(), RegionThreads()); }

// K sums over n rows: body(begin, end) returns the sums of rows [begin,
// end). On the team the rows are cut into kSumBlocks fixed blocks (their
// bounds depend on n only), the threads sum whole blocks, and the blocks'
// sums are added in block order: a result is the same bits whatever the
// team size, one thread included, and whichever thread finishes first.
// Without the team the one call over all rows is the result. The blocks'
// sums live on the stack (solves allocate nothing).
inline constexpr int kSumBlocks = 64;
inline constexpr int kMaxSums = 8;

inline Range SumBlock(int64_t n, int b) { return BlockOf(n, b, kSumBlocks); }

// The chunks a kernel's rows are cut into on a solve's team (Region).
inline constexpr int kRegionChunks = 64;

template <int K>
inline std::array<double, K> AddInBlockOrder(const std::array<double, kMaxSums>* part) {
    std::array<double, K> total{};
    for (int b = 0; b < kSumBlocks; ++b)
        for (int k = 0; k < K; ++k) total[k] += part[b][k];
    return total;
}

template <int K, class Body>
inline std::array<double, K> BlockSums(int64_t n, bool team, Body&& body) {
    static_assert(K <= kMaxSums);
    std::array<double, K> total{};
    if (n <= 0) return total;
    if (!team) {
        if (t_runMode != RunMode::Team) return body(int64_t(0), n);
        const ModeScope alone(RunMode::Alone);
        return body(int64_t(0), n);
    }
    std::array<std::array<double, kMaxSums>, kSumBlocks> part;
    auto sumBlock = [&](int b) {
        const Range rg = SumBlock(n, b);
        const std::array<double, K> s = body(rg.begin, rg.end);
        std::copy(s.begin(), s.end(), part[static_cast<size_t>(b)].begin());
    };
    if (t_runMode == RunMode::Team) {
        vesk_uv::ChunkFor(kSumBlocks, [&](int b) {
            const ChunkScope chunk(b, kSumBlocks);
            sumBlock(b);
        });
    } else if (t_runMode == RunMode::Fork) {
#pragma omp parallel for schedule(static)
        for (int b = 0; b < kSumBlocks; ++b) sumBlock(b);
    } else {
        for (int b = 0; b < kSumBlocks; ++b) sumBlock(b);
    }
    return AddInBlockOrder<K>(part.data());
}

// Runs body over this thread's block of the team when team is set, else
// once on one thread as thread 0 of 1 (RegionThread). Outside a solve's team
// the team is a parallel region of its own and the one-thread form does not
// enter the runtime at all: no fork, no team record. Inside a solve's team
// body runs once per chunk (its block is the chunk's) and the call returns
// when every chunk is done; without the team the leader runs it alone.
template <class F>
inline void Region(bool team, F&& body) {
    if (t_runMode == RunMode::Team) {
        if (team) {
            vesk_uv::ChunkFor(kRegionChunks, [&](int c) {
                const ChunkScope chunk(c, kRegionChunks);
                body();
            });
        } else {
            const ModeScope alone(RunMode::Alone);
            body();
        }
        return;
    }
    if (team && t_runMode == RunMode::Fork) {
#pragma omp parallel
        body();
    } else {
        const ModeScope alone(RunMode::Alone);
        body();
    }
}
template <class F>
inline void RegionN(bool team, int threads, F&& body) {
    if (team && t_runMode == RunMode::Fork) {
#pragma omp parallel num_threads(threads)
        body();
    } else {
        Region(team, body);
    }
}

// Runs a whole solve: on one team opened here when team is set (the calling
// thread runs body and leads the team; the kernels inside share their rows
// with it), else alone. A call already inside a solve's team or alone runs
// body as it is.
template <class F>
inline auto SolveTeam(bool team, F&& body) -> decltype(body()) {
    using Result = decltype(body());
    if (t_runMode != RunMode::Fork) return body();
    // With one thread to be had (or inside another team, where a nested one
    // gets one) the solve runs alone: the same fixed blocks, in turn. A
    // thread that leads a chunk team (a lane's, or one that other threads
    // may join later) takes it, wherever it runs and whatever its width.
    const bool leads = vesk_uv::LeadingTeam() != nullptr;
    if (!team || (omp_get_max_threads() <= 1 && !leads) || (omp_in_parallel() && !leads)) {
        const ModeScope alone(RunMode::Alone);
        return body();
    }
    Result result{};
    vesk_uv::WithChunkTeam(omp_get_max_threads(), [&] {
        const ModeScope inTeam(RunMode::Team);
        result = body();
    });
    return result;
}

// Runs body with its kernels on the chunk team this thread leads (a solver
// step that leads one around the solve), as a solve's team runs them: an
// OpenMP fork there would start a second set of threads beside the team's
// own, which spin on the same cores. Outside such a team body runs as it is.
// For kernels that need no per-thread state (no RegionThreads-sized arrays):
// the checks and value updates between solves.
template <class F>
inline void OnLedTeam(F&& body) {
    if (t_runMode == RunMode::Fork && vesk_uv::LeadingTeam() != nullptr) {
        const ModeScope inTeam(RunMode::Team);
        body();
    } else {
        body();
    }
}

// True on the one thread that writes shared state of a solve (a member the
// next steps read): the solve's leader, or the thread running it alone.
inline bool WritesShared() { return t_runMode != RunMode::Chunk && RegionThread() == 0; }

// Below the serial threshold inside a solve's team, body (a whole stretch of
// kernels) runs alone on one thread, with one barrier at its end instead of
// one per kernel; otherwise body runs as it is.
template <class F>
inline void AloneBelow(bool team, F&& body) {
    if (!team && t_runMode == RunMode::Team) {
        Region(false, body);
    } else {
        body();
    }
}

// True where a set-up step may fork an OpenMP team of its own for fresh
// memory (clearing pages, writing zeros): on a thread that neither leads a
// chunk team (a lane of islands solved side by side, whose threads would
// spin beside the fork's on the same cores) nor runs inside a team.
inline bool OwnForkFree(bool parallel) {
    return parallel && t_runMode == RunMode::Fork && vesk_uv::LeadingTeam() == nullptr && !omp_in_parallel();
}

// v = n copies of value; a large fresh buffer gets the large-page hint.
using plyra::platform::AssignLarge;

inline bool IsFinite(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }

}  // namespace slim_mg_detail
