#pragma once
// Parallel loops whose reductions do not depend on the thread count: the
// range is cut into blocks of a fixed size, each block reduces into its own
// slot, and the caller merges the slots in block order.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vadura_didaru {

inline constexpr int64_t kSeamBlock = 4096;

inline int64_t SeamBlockCount(uint64_t n) { return (int64_t(n) + kSeamBlock - 1) / kSeamBlock; }

// fn(block, begin, end) for every block of [0, n), in parallel.
template <typename Fn>
void ForEachSeamBlock(uint64_t n, Fn&& fn) {
    const int64_t blocks = SeamBlockCount(n);
#pragma omp parallel for schedule(dynamic, 1) if (blocks > 1)
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t begin = b * kSeamBlock;
        const int64_t end = std::min<int64_t>(int64_t(n), begin + kSeamBlock);
        fn(b, begin, end);
    }
}

// fn(i) for every i of [0, n), in parallel; each i writes only its own data.
template <typename Fn>
void ForEachSeamItem(uint64_t n, Fn&& fn) {
    ForEachSeamBlock(n, [&](int64_t, int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) fn(i);
    });
}

}  // namespace vadura_didaru
