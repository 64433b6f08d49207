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
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vesk_uv {

inline constexpr uint32_t kCSRChunks = 64;
inline constexpr uint32_t kCSRBuckets = 64;

// key(i) -> uint32_t, payload(i) -> Payload; both called for i in [0, n).
// n must not exceed 0xFFFFFFFF (row offsets are 32-bit).
template <typename Payload, typename KeyFn, typename PayloadFn>
void BuildIndexedCSRSerial(uint64_t n, uint32_t K, KeyFn&& key, PayloadFn&& payload,
                           std::vector<uint32_t>& offsets, std::vector<Payload>& out) {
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

template <typename Payload, typename KeyFn, typename PayloadFn>
void BuildIndexedCSRBuckets(uint64_t n, uint32_t K, KeyFn&& key, PayloadFn&& payload,
                            std::vector<uint32_t>& offsets, std::vector<Payload>& out) {
    constexpr uint32_t C = kCSRChunks;
    constexpr uint32_t B = kCSRBuckets;
    offsets.assign(static_cast<size_t>(K) + 1, 0u);
    if (K == 0) {
        out.clear();
        return;
    }
    auto bucketOf = [K](uint32_t g) {
        return static_cast<uint32_t>(static_cast<uint64_t>(g) * B / K);
    };
    auto chunkBegin = [n](uint32_t c) { return n * c / C; };
    // First key of bucket b: ceil(K * b / 64); bucket 64 ends at K.
    auto bucketKeyBegin = [K](uint32_t b) {
        return static_cast<uint32_t>((static_cast<uint64_t>(K) * b + B - 1) / B);
    };

    // Pass 1: per-chunk counts of each bucket.
    std::vector<uint32_t> table(static_cast<size_t>(C) * B, 0u);
#pragma omp parallel for schedule(dynamic, 1)
    for (int c = 0; c < static_cast<int>(C); ++c) {
        uint32_t* row = table.data() + static_cast<size_t>(c) * B;
        const uint64_t end = chunkBegin(static_cast<uint32_t>(c) + 1);
        for (uint64_t i = chunkBegin(static_cast<uint32_t>(c)); i < end; ++i) {
            const uint32_t k = key(i);
            if (k < K) ++row[bucketOf(k)];
        }
    }

    // Serial prefix sum: bucket-major, chunk-major within a bucket.
    std::vector<uint32_t> cellStart(static_cast<size_t>(C) * B, 0u);
    std::array<uint32_t, B + 1> bucketStart{};
    uint32_t running = 0;
    for (uint32_t b = 0; b < B; ++b) {
        bucketStart[b] = running;
        for (uint32_t c = 0; c < C; ++c) {
            cellStart[static_cast<size_t>(c) * B + b] = running;
            running += table[static_cast<size_t>(c) * B + b];
        }
    }
    bucketStart[B] = running;
    const uint32_t total = running;

    // Pass 2: scatter the items at their cells' running positions. The
    // scratch array is left uninitialised so that its pages are first
    // touched by the parallel writers rather than by one zero-fill; only the
    // item index is kept, its key is cheap to read again.
    std::unique_ptr<uint32_t[]> scattered(new uint32_t[total > 0 ? total : 1]);
#pragma omp parallel for schedule(dynamic, 1)
    for (int c = 0; c < static_cast<int>(C); ++c) {
        uint32_t* cursor = cellStart.data() + static_cast<size_t>(c) * B;
        const uint64_t end = chunkBegin(static_cast<uint32_t>(c) + 1);
        for (uint64_t i = chunkBegin(static_cast<uint32_t>(c)); i < end; ++i) {
            const uint32_t k = key(i);
            if (k < K) scattered[cursor[bucketOf(k)]++] = static_cast<uint32_t>(i);
        }
    }

    // Pass 3: one bucket per task counts, offsets and places its key range.
    out.resize(total);
#pragma omp parallel for schedule(dynamic, 1)
    for (int bi = 0; bi < static_cast<int>(B); ++bi) {
        const uint32_t b = static_cast<uint32_t>(bi);
        const uint32_t lo = bucketKeyBegin(b);
        const uint32_t hi = (b + 1 == B) ? K : bucketKeyBegin(b + 1);
        if (lo >= hi) continue;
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
    }
    offsets[K] = total;
}

}  // namespace vesk_uv
