// Each undirected edge of a polygon mesh exactly once. Edges are hashed by
// their smaller vertex into buckets, counted and scattered per participant
// in participant order, then sorted per bucket, so the output order depends
// only on the data.

#include <algorithm>
#include <atomic>

#include "bridge_core/bridge_core_ops.h"
#include "bridge_core/heap_array.h"
#include "bridge_core/plyra_bridge_core.h"

namespace plyra::bridge_core {

namespace {

using EdgeKey = uint64_t;  // smaller vertex in the high half, larger in the low

struct EdgeArgs {
    const int32_t* sizes;
    uint32_t polyCount;
    const int32_t* verts;
    uint32_t cornerCount;
    uint32_t indexBase;
    uint64_t* chunkFirst;  // T: start of each participant's first polygon
    uint32_t B;
    int T;
    uint32_t* hist;      // T x B
    uint32_t* offsets;   // T x B write offsets
    const uint32_t* bucketStart;  // B + 1
    uint32_t* unique;    // B
    const uint32_t* outOffset;    // B + 1
    EdgeKey* keys;
    uint32_t* outEdges;
    std::atomic<uint32_t> nextBucket{0};
};

inline uint32_t BucketOf(uint32_t smaller, uint32_t B) {
    return B == 1 ? 0u : (smaller * 0x9E3779B1u) >> 24;
}

// A polygon starts where the positive sizes before it end, capped at the
// corner count, so each participant finds the start of its first polygon
// from the sums of the chunks before it and walks on from there.
void SumPhase(int p, void* raw) {
    auto& a = *static_cast<EdgeArgs*>(raw);
    // The keys' pages, cleared share by share before the scatter writes them
    // in an order set by the data.
    TouchShare(a.keys, static_cast<size_t>(a.cornerCount) * sizeof(EdgeKey), p, a.T);
    const ChunkRange r = ChunkOf(p, a.T, a.polyCount);
    uint64_t sum = 0;
    for (uint64_t i = r.begin; i < r.end; ++i) sum += a.sizes[i] > 0 ? static_cast<uint64_t>(a.sizes[i]) : 0u;
    a.chunkFirst[p] = sum;
}

// Calls fn(bucket, key) for every kept directed edge of the participant's
// polygons, in polygon and corner order.
template <class Fn>
void WalkEdges(const EdgeArgs& a, int p, Fn&& fn) {
    const ChunkRange r = ChunkOf(p, a.T, a.polyCount);
    uint32_t offset = static_cast<uint32_t>(a.chunkFirst[p]);
    for (uint64_t i = r.begin; i < r.end; ++i) {
        const int32_t size = a.sizes[i];
        const uint32_t start = offset;
        if (size > 0 && offset < a.cornerCount) {
            const uint32_t room = a.cornerCount - offset;
            offset += static_cast<uint32_t>(size) < room ? static_cast<uint32_t>(size) : room;
        }
        if (size <= 1 || start >= a.cornerCount) continue;
        uint32_t n = static_cast<uint32_t>(size);
        if (n > a.cornerCount - start) n = a.cornerCount - start;
        if (n == 1) continue;
        const int32_t* c = a.verts + start;
        for (uint32_t j = 1; j <= n; ++j) {
            const int32_t va = c[j - 1];
            const int32_t vb = j == n ? c[0] : c[j];
            if (va < 0 || vb < 0 || va == vb) continue;
            const uint32_t lo = static_cast<uint32_t>(va < vb ? va : vb);
            const uint32_t hi = static_cast<uint32_t>(va < vb ? vb : va);
            fn(BucketOf(lo, a.B), (static_cast<EdgeKey>(lo) << 32) | hi);
        }
    }
}

void CountPhase(int p, void* raw) {
    auto& a = *static_cast<EdgeArgs*>(raw);
    uint32_t* row = a.hist + static_cast<size_t>(p) * a.B;
    WalkEdges(a, p, [&](uint32_t b, EdgeKey) { ++row[b]; });
}

void ScatterPhase(int p, void* raw) {
    auto& a = *static_cast<EdgeArgs*>(raw);
    uint32_t* off = a.offsets + static_cast<size_t>(p) * a.B;
    WalkEdges(a, p, [&](uint32_t b, EdgeKey k) { a.keys[off[b]++] = k; });
}

void SortPhase(int, void* raw) {
    auto& a = *static_cast<EdgeArgs*>(raw);
    for (;;) {
        const uint32_t b = a.nextBucket.fetch_add(1, std::memory_order_relaxed);
        if (b >= a.B) return;
        EdgeKey* first = a.keys + a.bucketStart[b];
        EdgeKey* last = a.keys + a.bucketStart[b + 1];
        std::sort(first, last);
        a.unique[b] = static_cast<uint32_t>(std::unique(first, last) - first);
    }
}

void OutputPhase(int p, void* raw) {
    auto& a = *static_cast<EdgeArgs*>(raw);
    const ChunkRange r = ChunkOf(p, a.T, a.B);
    for (uint64_t b = r.begin; b < r.end; ++b) {
        const EdgeKey* k = a.keys + a.bucketStart[b];
        uint32_t* dst = a.outEdges + static_cast<size_t>(a.outOffset[b]) * 2;
        for (uint32_t i = 0; i < a.unique[b]; ++i) {
            dst[2 * i] = static_cast<uint32_t>(k[i] >> 32) + a.indexBase;
            dst[2 * i + 1] = static_cast<uint32_t>(k[i]) + a.indexBase;
        }
    }
}

}  // namespace

int32_t ExtractUniqueEdges(const Frame& frame, const int32_t* polySizes, uint32_t polyCount,
                           const int32_t* cornerVerts, uint32_t cornerCount, uint32_t indexBase, uint32_t* outEdges,
                           uint32_t outEdgeCapacity, uint32_t* outEdgeCount) {
    if (!outEdgeCount) return PLYRA_BC_BAD_ARGUMENT;
    if (polyCount == 0 || cornerCount == 0) {
        *outEdgeCount = 0;
        return PLYRA_BC_OK;
    }
    if (!polySizes || !cornerVerts) return PLYRA_BC_BAD_ARGUMENT;

    const bool parallel = cornerCount > kEdgesParallelAbove;
    const uint32_t B = parallel ? 256u : 1u;
    const int T = parallel ? ShareCount(frame) : 1;
    // Every directed edge takes a corner, so the corner count bounds the keys.
    HeapArray<uint32_t> hist, offsets, bucketStart, unique, outOffset;
    HeapArray<uint64_t> chunkFirst;
    HeapArray<EdgeKey> keys;
    if (!hist.Allocate(static_cast<size_t>(T) * B, true) || !offsets.Allocate(static_cast<size_t>(T) * B) ||
        !bucketStart.Allocate(B + 1) || !unique.Allocate(B, true) || !outOffset.Allocate(B + 1) ||
        !chunkFirst.Allocate(static_cast<size_t>(T)) || !keys.Allocate(cornerCount)) {
        return PLYRA_BC_OUT_OF_MEMORY;
    }

    EdgeArgs a;
    a.sizes = polySizes;
    a.polyCount = polyCount;
    a.verts = cornerVerts;
    a.cornerCount = cornerCount;
    a.indexBase = indexBase;
    a.chunkFirst = chunkFirst.data();
    a.B = B;
    a.T = T;
    a.hist = hist.data();
    a.offsets = offsets.data();
    a.bucketStart = bucketStart.data();
    a.unique = unique.data();
    a.outOffset = outOffset.data();
    a.keys = keys.data();
    a.outEdges = outEdges;
    ParallelRun(frame, T, SumPhase, &a);
    uint64_t before = 0;
    for (int p = 0; p < T; ++p) {
        const uint64_t sum = chunkFirst[static_cast<size_t>(p)];
        chunkFirst[static_cast<size_t>(p)] = before < cornerCount ? before : cornerCount;
        before += sum;
    }
    ParallelRun(frame, T, CountPhase, &a);

    uint32_t total = 0;
    for (uint32_t b = 0; b < B; ++b) {
        bucketStart[b] = total;
        for (int p = 0; p < T; ++p) {
            offsets[static_cast<size_t>(p) * B + b] = total;
            total += hist[static_cast<size_t>(p) * B + b];
        }
    }
    bucketStart[B] = total;
    if (total == 0) {
        *outEdgeCount = 0;
        return PLYRA_BC_OK;
    }

    ParallelRun(frame, T, ScatterPhase, &a);
    ParallelRun(frame, T, SortPhase, &a);

    outOffset[0] = 0;
    for (uint32_t b = 0; b < B; ++b) outOffset[b + 1] = outOffset[b] + unique[b];
    const uint32_t count = outOffset[B];
    *outEdgeCount = count;
    if (!outEdges || outEdgeCapacity < count) return PLYRA_BC_OUTPUT_TOO_SMALL;
    ParallelRun(frame, T, OutputPhase, &a);
    return PLYRA_BC_OK;
}

}  // namespace plyra::bridge_core
