#pragma once
// Compressed rows built by counting sort: N items, each with a key below K
// (or a key of K or more to leave it out), grouped into K rows that list the
// items' payloads in increasing item order.
//
// BuildIndexedCSRSerial is the plain counting sort. BuildIndexedCSRBuckets is
// its parallel form and gives exactly the same rows for any thread count:
// items are cut into 64 consecutive chunks and keys into 64 buckets (key g
// in bucket floor(g * 64 / K)); a 64 x 64 count table, prefix-summed bucket by
// bucket and chunk by chunk within a bucket, gives every (chunk, bucket) cell
// its place, so scattering keeps item order inside every bucket, and one task
// per bucket then sorts its own key range.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

inline constexpr uint32_t kCSRChunks = 64;
inline constexpr uint32_t kCSRBuckets = 64;

// key(i) -> uint32_t, payload(i) -> Payload; both called for i in [0, n).
// n must not exceed 0xFFFFFFFF (row offsets are 32-bit).
template <typename PayloadArg = void, typename KeyFn, typename PayloadFn, typename OffsetArray, typename OutArray>
void BuildIndexedCSRSerial(uint64_t n, uint32_t K, KeyFn&& key, PayloadFn&& payload, OffsetArray& offsets,
                           OutArray& out) {
    using Payload = typename OutArray::value_type;
    static_assert(std::is_void_v<PayloadArg> || std::is_same_v<PayloadArg, Payload>);
    offsets.assign(static_cast<size_t>(K) + 1, 0u);
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t k = key(i);
        if (k < K) ++offsets[static_cast<size_t>(k) + 1];
    }
    for (size_t g = 0; g < K; ++g) offsets[g + 1] += offsets[g];
    out.resize(offsets[K]);
    std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t k = key(i);
        if (k < K) out[cursor[k]++] = payload(i);
    }
}

// The first two passes of the parallel form, for callers that want only the
// buckets: items are scattered into 64 buckets, each bucket keeping the
// items' order (bucket-major, then chunk by chunk, then item order inside a
// chunk), so the result is the same for any thread count.
// visit(c, sink) calls sink(bucket, value) (bucket < 64) for the items of
// chunk c (c < 64) in their order, and the same items each time: it is
// called once to count and once to place. place(total) returns storage for
// `total` values. bucket_start[b] is where bucket b begins; entry 64 is the
// total.
template <typename T, typename VisitFn, typename PlaceFn>
T* ScatterIntoBuckets(VisitFn&& visit, PlaceFn&& place, std::array<uint32_t, kCSRBuckets + 1>& bucket_start) {
    constexpr uint32_t C = kCSRChunks;
    constexpr uint32_t B = kCSRBuckets;
    // Pass 1: per-chunk counts of each bucket.
    std::vector<uint32_t> table(static_cast<size_t>(C) * B, 0u);
#pragma omp parallel for schedule(dynamic, 1)
    for (int c = 0; c < static_cast<int>(C); ++c) {
        uint32_t* row = table.data() + static_cast<size_t>(c) * B;
        visit(static_cast<uint32_t>(c), [row](uint32_t b, const T&) { ++row[b]; });
    }

    // Serial prefix sum: bucket-major, chunk-major within a bucket.
    std::vector<uint32_t> cellStart(static_cast<size_t>(C) * B, 0u);
    uint32_t running = 0;
    for (uint32_t b = 0; b < B; ++b) {
        bucket_start[b] = running;
        for (uint32_t c = 0; c < C; ++c) {
            cellStart[static_cast<size_t>(c) * B + b] = running;
            running += table[static_cast<size_t>(c) * B + b];
        }
    }
    bucket_start[B] = running;

    // Pass 2: every value at its cell's running position.
    T* out = place(running);
#pragma omp parallel for schedule(dynamic, 1)
    for (int c = 0; c < static_cast<int>(C); ++c) {
        uint32_t* cursor = cellStart.data() + static_cast<size_t>(c) * B;
        visit(static_cast<uint32_t>(c), [cursor, out](uint32_t b, const T& v) { out[cursor[b]++] = v; });
    }
    return out;
}

// The rows may be arrays that grow without writing (FreshArray): pass 3
// writes every entry of both.
template <typename PayloadArg = void, typename KeyFn, typename PayloadFn, typename OffsetArray, typename OutArray>
void BuildIndexedCSRBuckets(uint64_t n, uint32_t K, KeyFn&& key, PayloadFn&& payload, OffsetArray& offsets,
                            OutArray& out) {
    using Payload = typename OutArray::value_type;
    static_assert(std::is_void_v<PayloadArg> || std::is_same_v<PayloadArg, Payload>);
    constexpr uint32_t C = kCSRChunks;
    constexpr uint32_t B = kCSRBuckets;
    if (K == 0) {
        offsets.assign(1, 0u);
        out.clear();
        return;
    }
    offsets.clear();
    offsets.resize(static_cast<size_t>(K) + 1);
    auto bucketOf = [K](uint32_t g) {
        return static_cast<uint32_t>(static_cast<uint64_t>(g) * B / K);
    };
    auto chunkBegin = [n](uint32_t c) { return n * c / C; };
    // First key of bucket b: ceil(K * b / 64); bucket 64 ends at K.
    auto bucketKeyBegin = [K](uint32_t b) {
        return static_cast<uint32_t>((static_cast<uint64_t>(K) * b + B - 1) / B);
    };

    // Passes 1 and 2: the items grouped by bucket. The scratch array is left
    // uninitialised so that its pages are first touched by the parallel
    // writers rather than by one zero-fill; only the item index is kept, its
    // key is cheap to read again.
    std::array<uint32_t, B + 1> bucketStart{};
    std::unique_ptr<uint32_t[]> scatteredBuf;
    const uint32_t* scattered = ScatterIntoBuckets<uint32_t>(
        [&](uint32_t c, auto&& sink) {
            const uint64_t end = chunkBegin(c + 1);
            for (uint64_t i = chunkBegin(c); i < end; ++i) {
                const uint32_t k = key(i);
                if (k < K) sink(bucketOf(k), static_cast<uint32_t>(i));
            }
        },
        [&](uint32_t total) {
            scatteredBuf.reset(new uint32_t[total > 0 ? total : 1]);
            return scatteredBuf.get();
        },
        bucketStart);
    const uint32_t total = bucketStart[B];

    // Pass 3: one bucket per task counts, offsets and places its key range.
    // No exception may leave the parallel loop; a failed allocation is raised
    // again after it.
    out.resize(total);
    plyra::platform::TeamAllocationFailure failure;
#pragma omp parallel for schedule(dynamic, 1)
    for (int bi = 0; bi < static_cast<int>(B); ++bi) failure.Run([&] {
        const uint32_t b = static_cast<uint32_t>(bi);
        const uint32_t lo = bucketKeyBegin(b);
        const uint32_t hi = (b + 1 == B) ? K : bucketKeyBegin(b + 1);
        if (lo >= hi) return;
        for (uint32_t g = lo; g < hi; ++g) offsets[g] = 0;
        for (uint32_t j = bucketStart[b]; j < bucketStart[b + 1]; ++j) ++offsets[key(scattered[j])];
        uint32_t run = bucketStart[b];
        for (uint32_t g = lo; g < hi; ++g) {
            const uint32_t count = offsets[g];
            offsets[g] = run;
            run += count;
        }
        std::vector<uint32_t> cursor(offsets.begin() + lo, offsets.begin() + hi);
        for (uint32_t j = bucketStart[b]; j < bucketStart[b + 1]; ++j) {
            const uint32_t item = scattered[j];
            out[cursor[key(item) - lo]++] = payload(item);
        }
    });
    failure.ThrowIfRanOut();
    offsets[K] = total;
}

}  // namespace vesk_uv
