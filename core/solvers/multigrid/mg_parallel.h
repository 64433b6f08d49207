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
inline Range ThisThreadBlock(int64_t n) { return BlockOf(n, omp_get_thread_num(), omp_get_num_threads()); }

// K sums over n rows: body(begin, end) returns the sums of rows [begin,
// end). On the team the rows are cut into fixed blocks that depend on n
// alone, each block is summed by one thread, and the blocks' sums are added
// in block order after the region, so a result is the same bits for every
// team size and whichever thread finishes first; without the team the one
// call over all rows is the result. The blocks' sums live on the stack
// (solves allocate nothing), which bounds their count at kMaxSumBlocks.
inline constexpr int kMaxSumBlocks = 256;
inline constexpr int64_t kSumBlockRows = 4096;

inline int SumBlockCount(int64_t n) {
    return int(std::clamp<int64_t>((n + kSumBlockRows - 1) / kSumBlockRows, 1, kMaxSumBlocks));
}

template <int K, class Body>
inline std::array<double, K> BlockSums(int64_t n, bool team, Body&& body) {
    std::array<double, K> total{};
    if (n <= 0) return total;
    if (!team) return body(int64_t(0), n);
    const int B = SumBlockCount(n);
    std::array<std::array<double, K>, kMaxSumBlocks> part;
#pragma omp parallel
    {
        const Range mine = ThisThreadBlock(B);
        for (int64_t b = mine.begin; b < mine.end; ++b) {
            const Range rg = BlockOf(n, int(b), B);
            part[static_cast<size_t>(b)] = body(rg.begin, rg.end);
        }
    }
    for (int b = 0; b < B; ++b)
        for (int k = 0; k < K; ++k) total[k] += part[static_cast<size_t>(b)][k];
    return total;
}

// Row blocks of the hybrid smoother: fixed by the row count (at least 4096
// rows each, at most 16 blocks), never by the team size, so the smoother
// and everything downstream of it is the same at every thread count.
inline int SmootherBlockCount(int64_t n) { return int(std::clamp<int64_t>(n / 4096, 1, 16)); }

// Runs body on the default team when team is set, else once on the calling
// thread (where omp_get_thread_num() is 0 of 1), without entering the
// runtime: no fork, no team record.
template <class F>
inline void Region(bool team, F&& body) {
    if (team) {
#pragma omp parallel
        body();
    } else {
        body();
    }
}
template <class F>
inline void RegionN(bool team, int threads, F&& body) {
    if (team) {
#pragma omp parallel num_threads(threads)
        body();
    } else {
        body();
    }
}

// v = n copies of value; a large fresh buffer gets the large-page hint.
using plyra::platform::AssignLarge;

inline bool IsFinite(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }

}  // namespace slim_mg_detail
