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
// Set on a thread while it runs a region body alone (Region without the
// team): there it is thread 0 of 1 even when an outer team, such as islands
// solved side by side, gives it another number.
inline thread_local bool t_aloneInRegion = false;

struct AloneInRegion {
    bool saved;
    explicit AloneInRegion(bool alone) : saved(t_aloneInRegion) { t_aloneInRegion = alone; }
    ~AloneInRegion() { t_aloneInRegion = saved; }
    AloneInRegion(const AloneInRegion&) = delete;
    AloneInRegion& operator=(const AloneInRegion&) = delete;
};

inline int RegionThread() { return t_aloneInRegion ? 0 : omp_get_thread_num(); }
inline int RegionThreads() { return t_aloneInRegion ? 1 : omp_get_num_threads(); }
inline Range ThisThreadBlock(int64_t n) { return BlockOf(n, RegionThread(), RegionThreads()); }

// K sums over n rows: body(begin, end) returns the sums of rows [begin,
// end). On the team the rows are cut into kSumBlocks fixed blocks (their
// bounds depend on n only), the threads sum whole blocks, and the blocks'
// sums are added in block order after the region: a result is the same bits
// whatever the team size and whichever thread finishes first. Without the
// team the one call over all rows is the result. The blocks' sums live on
// the stack (solves allocate nothing).
inline constexpr int kSumBlocks = 64;

inline Range SumBlock(int64_t n, int b) { return BlockOf(n, b, kSumBlocks); }

template <int K, class Body>
inline std::array<double, K> BlockSums(int64_t n, bool team, Body&& body) {
    std::array<double, K> total{};
    if (n <= 0) return total;
    if (!team) return body(int64_t(0), n);
    std::array<std::array<double, K>, kSumBlocks> part;
#pragma omp parallel for schedule(static)
    for (int b = 0; b < kSumBlocks; ++b) {
        const Range rg = SumBlock(n, b);
        part[static_cast<size_t>(b)] = body(rg.begin, rg.end);
    }
    for (int b = 0; b < kSumBlocks; ++b)
        for (int k = 0; k < K; ++k) total[k] += part[static_cast<size_t>(b)][k];
    return total;
}

// Runs body on the default team when team is set, else once on the calling
// thread as thread 0 of 1 (RegionThread), without entering the runtime: no
// fork, no team record.
template <class F>
inline void Region(bool team, F&& body) {
    if (team) {
#pragma omp parallel
        {
            const AloneInRegion inTeam(false);
            body();
        }
    } else {
        const AloneInRegion alone(true);
        body();
    }
}
template <class F>
inline void RegionN(bool team, int threads, F&& body) {
    if (team) {
#pragma omp parallel num_threads(threads)
        {
            const AloneInRegion inTeam(false);
            body();
        }
    } else {
        const AloneInRegion alone(true);
        body();
    }
}

// v = n copies of value; a large fresh buffer gets the large-page hint.
using plyra::platform::AssignLarge;

inline bool IsFinite(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }

}  // namespace slim_mg_detail
