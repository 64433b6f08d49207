// Index structures of the whole-selection set-up that are built in parallel
// for large selections: island numbering by a lock-free union-find, and the
// wedge-to-loop rows. Both give exactly the serial result.

#include <algorithm>
#include <atomic>
#include <numeric>

#include "core/mesh/union_find.h"
#include "core/solvers/slim/slim_tier3_internal.h"

namespace slim_tier3 {

namespace {

// Doubles as "island not numbered yet" and "loop has no usable wedge"; a real wedge index is
// always below W, so it cannot collide with it.
constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

// Joins the corners of each triangle into sets, then numbers the sets in ascending order of their
// smallest wedge. With W = 5 and the single triangle (1, 3, 4), wedgeIsland becomes 0, 1, 2, 1, 1
// and 3 is returned: a wedge without triangles is an island of its own.
uint32_t NumberTier3Islands(uint32_t W, uint32_t F, const uint32_t* f0, const uint32_t* f1, const uint32_t* f2,
                            std::vector<uint32_t>& wedgeIsland) {
    std::vector<uint32_t> parent(W);
    const bool parW = W >= 65536;
#pragma omp parallel for schedule(static) if (parW)
    for (int64_t w = 0; w < int64_t(W); ++w) parent[size_t(w)] = uint32_t(w);
    uint32_t* P = parent.data();
    auto inRange = [&](uint32_t t) { return f0[t] < W && f1[t] < W && f2[t] < W; };
#pragma omp parallel for schedule(static) if (F >= 32768)
    for (int64_t ti = 0; ti < int64_t(F); ++ti) {
        const uint32_t t = uint32_t(ti);
        // One corner at or past W drops the whole triangle, as the joins would index outside
        // parent.
        if (!inRange(t)) continue;
        // Two joins are enough to connect three corners.
        vesk_uv::JoinSetsConcurrent(P, f0[t], f1[t]);
        vesk_uv::JoinSetsConcurrent(P, f1[t], f2[t]);
    }
    std::vector<uint32_t> root(W);
#pragma omp parallel for schedule(static) if (parW)
    // Roots are read only after the join loop's closing barrier, when the sets are final.
    for (int64_t w = 0; w < int64_t(W); ++w) root[size_t(w)] = vesk_uv::FindSetRootConcurrent(P, uint32_t(w));
    wedgeIsland.assign(W, 0);
    std::vector<uint32_t> number(W, kNone);
    uint32_t I = 0;
    // Stays serial: which wedge ends up as root may depend on thread timing, but first-seen order
    // over w does not, so the numbers are repeatable.
    for (uint32_t w = 0; w < W; ++w) {
        const uint32_t r = root[w];
        if (number[r] == kNone) number[r] = I++;
        wedgeIsland[w] = number[r];
    }
    return I;
}

// Row w is loops[offsets[w]] up to, but not including, loops[offsets[w + 1]], in ascending order.
// On return counts[w] holds the end of row w, not its length.
void BuildTier3WedgeLoopRows(uint32_t W, const std::vector<int32_t>& loopWedge, std::vector<uint32_t>& offsets,
                             std::vector<uint32_t>& loops, std::vector<uint32_t>& counts) {
    const uint32_t L = uint32_t(loopWedge.size());
    offsets.assign(size_t(W) + 1, 0);
    auto wedgeOf = [&](uint32_t l) -> uint32_t {
        const int32_t w = loopWedge[l];
        return (w >= 0 && uint32_t(w) < W) ? uint32_t(w) : kNone;
    };
    if (L < 65536 || W < 1024) {
        // Counts go one slot up so the prefix sum turns them into row starts. For loopWedge {1, 0,
        // -1, 1} and W = 2, offsets becomes {0, 1, 3} and loops {1, 0, 3}.
        for (uint32_t l = 0; l < L; ++l)
            if (const uint32_t w = wedgeOf(l); w != kNone) ++offsets[size_t(w) + 1];
        for (uint32_t w = 0; w < W; ++w) offsets[w + 1] += offsets[w];
        loops.resize(offsets[W]);
        counts.assign(offsets.begin(), offsets.end() - 1);
        for (uint32_t l = 0; l < L; ++l)
            if (const uint32_t w = wedgeOf(l); w != kNone) loops[counts[w]++] = l;
        return;
    }
    // Only grows, so counts may stay longer than W here.
    if (counts.size() < W) counts.resize(W);
    uint32_t* C = counts.data();
#pragma omp parallel for schedule(static)
    for (int64_t w = 0; w < int64_t(W); ++w) C[w] = 0;
#pragma omp parallel for schedule(static)
    for (int64_t li = 0; li < int64_t(L); ++li)
        if (const uint32_t w = wedgeOf(uint32_t(li)); w != kNone)
            std::atomic_ref<uint32_t>(C[w]).fetch_add(1, std::memory_order_relaxed);
    for (uint32_t w = 0; w < W; ++w) offsets[w + 1] = offsets[w] + C[w];
    loops.resize(offsets[W]);
#pragma omp parallel for schedule(static)
    // The tallies are already in offsets, so C is reused as each row's write cursor.
    for (int64_t w = 0; w < int64_t(W); ++w) C[w] = offsets[size_t(w)];
#pragma omp parallel for schedule(static)
    for (int64_t li = 0; li < int64_t(L); ++li)
        if (const uint32_t w = wedgeOf(uint32_t(li)); w != kNone)
            loops[std::atomic_ref<uint32_t>(C[w]).fetch_add(1, std::memory_order_relaxed)] = uint32_t(li);
    // Rows were filled in arbitrary order: sort each back to ascending loops.
#pragma omp parallel for schedule(static)
    for (int64_t w = 0; w < int64_t(W); ++w)
        std::sort(loops.begin() + offsets[size_t(w)], loops.begin() + offsets[size_t(w) + 1]);
}

}  // namespace slim_tier3
