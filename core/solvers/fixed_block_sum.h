#pragma once
// Floating-point sums over an index range that give the same bits whatever
// the OpenMP team size or the order in which threads finish: the range is cut
// into fixed blocks, each block is summed serially, and the block totals are
// added in block order. On a chunk team the blocks are shared out as the
// team's chunks (a run of whole blocks each), the totals still added in
// block order.

#include "core/solvers/chunk_team.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vesk_uv {

// Runs block(b) for every b in [0, blocks): as the chunks of the team this
// thread leads, else in one OpenMP loop. Each block is written by one call
// whatever thread runs it.
template <typename Block>
void RunBlocks(int64_t blocks, Block&& block) {
    if (LeadingTeam() != nullptr) {
        ChunkedFor(blocks, 1, block);
        return;
    }
#pragma omp parallel for schedule(static)
    for (int64_t b = 0; b < blocks; ++b) block(b);
}

// Sums f(i) over [0, n) in fixed blocks of 1024 that are added in block
// order, so the total does not depend on how many threads ran the blocks.
template <typename F>
double FixedBlockSum(int64_t n, bool parallel, F&& f) {
    constexpr int64_t kBlock = 1024;
    const int64_t blocks = (n + kBlock - 1) / kBlock;
    if (blocks <= 1) {
        double s = 0.0;
        for (int64_t i = 0; i < n; ++i) s += f(i);
        return s;
    }
    std::vector<double> part(static_cast<size_t>(blocks), 0.0);
    auto block = [&](int64_t b) {
        double s = 0.0;
        const int64_t end = std::min(n, (b + 1) * kBlock);
        for (int64_t i = b * kBlock; i < end; ++i) s += f(i);
        part[static_cast<size_t>(b)] = s;
    };
    // Serially the same blocks in turn: no team of one through the runtime.
    if (parallel) {
        RunBlocks(blocks, block);
    } else {
        for (int64_t b = 0; b < blocks; ++b) block(b);
    }
    double s = 0.0;
    for (double p : part) s += p;
    return s;
}

// Two sums at once over the same fixed blocks, each block summed by one
// call: block(begin, end, a, b) adds the items [begin, end) to a and b in
// their order.
template <typename Block>
void FixedBlockSum2ByBlock(int64_t n, bool parallel, Block&& sumBlock, double& outA, double& outB) {
    constexpr int64_t kBlock = 1024;
    const int64_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<double> pa(static_cast<size_t>(std::max<int64_t>(blocks, 1)), 0.0), pb(pa.size(), 0.0);
    auto block = [&](int64_t b) {
        double a = 0.0, c = 0.0;
        sumBlock(b * kBlock, std::min(n, (b + 1) * kBlock), a, c);
        pa[static_cast<size_t>(b)] = a;
        pb[static_cast<size_t>(b)] = c;
    };
    if (parallel && blocks > 1) {
        RunBlocks(blocks, block);
    } else {
        for (int64_t b = 0; b < blocks; ++b) block(b);
    }
    outA = outB = 0.0;
    for (size_t b = 0; b < pa.size(); ++b) {
        outA += pa[b];
        outB += pb[b];
    }
}

// Two sums at once, same fixed blocks: f(i, a, b) adds to a and b.
template <typename F>
void FixedBlockSum2(int64_t n, bool parallel, F&& f, double& outA, double& outB) {
    FixedBlockSum2ByBlock(
        n, parallel,
        [&](int64_t begin, int64_t end, double& a, double& c) {
            for (int64_t i = begin; i < end; ++i) f(i, a, c);
        },
        outA, outB);
}

}  // namespace vesk_uv
