#pragma once
// Internal helpers of the multigrid solver: the thread rule, the static
// contiguous row split and the combination of per-thread partial sums.

#include <omp.h>

#include "platform/platform_large_buffer.h"

#include <atomic>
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

// A single shared sum: lock-free compare-and-swap on the double.
inline void AtomicAdd(double& target, double v) {
    std::atomic_ref<double> a(target);
    double cur = a.load(std::memory_order_relaxed);
    while (!a.compare_exchange_weak(cur, cur + v, std::memory_order_relaxed)) {
    }
}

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
