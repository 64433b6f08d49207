#pragma once
// Parallel loops whose reductions do not depend on the thread count: the
// range is cut into blocks of a fixed size, each block reduces into its own
// slot, and the caller merges the slots in block order.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "core/base/chunk_gather.h"

namespace vadura_didaru {

inline constexpr int64_t kSeamBlock = 4096;

inline int64_t SeamBlockCount(uint64_t n) { return (int64_t(n) + kSeamBlock - 1) / kSeamBlock; }

// fn(block, begin, end) for every block of [0, n), in parallel; memory
// running out in a block ends the blocks and reaches the caller as
// std::bad_alloc.
template <typename Fn>
void ForEachSeamBlock(uint64_t n, Fn&& fn) {
    const int64_t blocks = SeamBlockCount(n);
    plyra::platform::TeamAllocationFailure failure;
#pragma omp parallel for schedule(dynamic, 1) if (blocks > 1)
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t begin = b * kSeamBlock;
        const int64_t end = std::min<int64_t>(int64_t(n), begin + kSeamBlock);
        failure.Run([&] { fn(b, begin, end); });
    }
    failure.ThrowIfRanOut();
}

// fn(i) for every i of [0, n), in parallel; each i writes only its own data.
template <typename Fn>
void ForEachSeamItem(uint64_t n, Fn&& fn) {
    ForEachSeamBlock(n, [&](int64_t, int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) fn(i);
    });
}

// work(k) for every k of [0, count), side by side as EachChunk runs its
// chunks (its threads work for the caller's job), the largest first by
// size(k): items of very unequal size (a mesh's regions or charts) taken in
// index order leave one long item begun late while the rest of the team
// waits. Each work(k) writes
// only its own results, so the order changes nothing but the time.
template <typename Size, typename Work>
void ForEachLargestFirst(size_t count, Size&& size, Work&& work) {
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return size(a) > size(b); });
    vesk_uv::EachChunk(count, [&](size_t j) { work(size_t(order[j])); });
}

}  // namespace vadura_didaru
