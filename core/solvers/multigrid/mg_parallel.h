#pragma once
// Internal helpers of the multigrid solver: the thread rule, the static
// contiguous row split and the combination of per-thread partial sums.

#include <omp.h>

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
//  - Team: inside the one team a solve opens around its whole FCG loop and
//    K-cycles. Every thread of the team makes the same kernel calls in the
//    same order; a kernel shares its rows by orphaned worksharing and ends at
//    a barrier, and a kernel below the serial threshold runs on one thread of
//    the team while the others wait at its end.
//  - Alone: one thread runs every kernel whole as thread 0 of 1, even when
//    an outer team, such as islands solved side by side, gives it another
//    number.
enum class RunMode : uint8_t { Fork, Team, Alone };
inline thread_local RunMode t_runMode = RunMode::Fork;

struct ModeScope {
    RunMode saved;
    explicit ModeScope(RunMode mode) : saved(t_runMode) { t_runMode = mode; }
    ~ModeScope() { t_runMode = saved; }
    ModeScope(const ModeScope&) = delete;
    ModeScope& operator=(const ModeScope&) = delete;
};

inline bool InSolveTeam() { return t_runMode == RunMode::Team; }
inline int RegionThread() { return t_runMode == RunMode::Alone ? 0 : omp_get_thread_num(); }
inline int RegionThreads() { return t_runMode == RunMode::Alone ? 1 : omp_get_num_threads(); }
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

// Block sums shared by a solve's team. Two sets take turns: a thread writes
// set p only after the barrier that ended the sum before, which every thread
// reaches only once it has read set p from the sum before that, so one
// barrier per sum is enough.
struct TeamSums {
    std::array<double, kMaxSums> part[2][kSumBlocks];
};
inline thread_local TeamSums* t_teamSums = nullptr;
inline thread_local int t_teamSumSet = 0;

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
    if (t_runMode == RunMode::Team) {
        std::array<double, kMaxSums>* part = t_teamSums->part[t_teamSumSet];
        t_teamSumSet ^= 1;
        if (!team) {
#pragma omp single
            {
                const ModeScope alone(RunMode::Alone);
                const std::array<double, K> s = body(int64_t(0), n);
                std::copy(s.begin(), s.end(), part[0].begin());
            }
            std::copy(part[0].begin(), part[0].begin() + K, total.begin());
            return total;
        }
#pragma omp for schedule(static)
        for (int b = 0; b < kSumBlocks; ++b) {
            const Range rg = SumBlock(n, b);
            const std::array<double, K> s = body(rg.begin, rg.end);
            std::copy(s.begin(), s.end(), part[b].begin());
        }
        return AddInBlockOrder<K>(part);
    }
    if (!team) return body(int64_t(0), n);
    std::array<std::array<double, kMaxSums>, kSumBlocks> part;
    auto sumBlock = [&](int b) {
        const Range rg = SumBlock(n, b);
        const std::array<double, K> s = body(rg.begin, rg.end);
        std::copy(s.begin(), s.end(), part[static_cast<size_t>(b)].begin());
    };
    if (t_runMode == RunMode::Alone) {
        for (int b = 0; b < kSumBlocks; ++b) sumBlock(b);
    } else {
#pragma omp parallel for schedule(static)
        for (int b = 0; b < kSumBlocks; ++b) sumBlock(b);
    }
    return AddInBlockOrder<K>(part.data());
}

// Runs body over this thread's block of the team when team is set, else
// once on one thread as thread 0 of 1 (RegionThread). Outside a solve's team
// the team is a parallel region of its own and the one-thread form does not
// enter the runtime at all: no fork, no team record. Inside a solve's team
// the call ends at a barrier either way.
template <class F>
inline void Region(bool team, F&& body) {
    if (t_runMode == RunMode::Team) {
        if (team) {
            body();
#pragma omp barrier
        } else {
#pragma omp single
            {
                const ModeScope alone(RunMode::Alone);
                body();
            }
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

// Runs a whole solve: on one team opened here when team is set (each thread
// of it runs body; the kernels inside share their rows), else alone. A call
// already inside a solve's team or alone runs body as it is. Every thread
// returns the same value from body (its scalars come from the same shared
// sums); the result is thread 0's.
template <class F>
inline auto SolveTeam(bool team, F&& body) -> decltype(body()) {
    using Result = decltype(body());
    if (t_runMode != RunMode::Fork) return body();
    if (!team) {
        const ModeScope alone(RunMode::Alone);
        return body();
    }
    Result result{};
    TeamSums sums;
#pragma omp parallel
    {
        const ModeScope inTeam(RunMode::Team);
        TeamSums* const savedSums = t_teamSums;
        const int savedSet = t_teamSumSet;
        t_teamSums = &sums;
        t_teamSumSet = 0;
        const Result mine = body();
        if (omp_get_thread_num() == 0) result = mine;
        t_teamSums = savedSums;
        t_teamSumSet = savedSet;
    }
    return result;
}

// True on the one thread that writes shared state of a solve (a member the
// next steps read): thread 0 of the team, or the thread running alone. The
// kernel after the write ends at a barrier before anyone reads it.
inline bool WritesShared() { return RegionThread() == 0; }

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

// v = n copies of value; a large fresh buffer gets the large-page hint.
using plyra::platform::AssignLarge;

inline bool IsFinite(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }

}  // namespace slim_mg_detail
