#pragma once
// The worst percent's line over many lists taken as one (every island's
// triangle energies, say), without gathering them: on a million triangles
// the copy into one block and its partial order took one thread 10-15 ms
// while the team waited. The line is WorstPercentPlace's value over the
// lists laid end to end, bit for bit: the value at a rank is one whatever
// the order or the split, so the line does not depend on the thread count.

#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/solvers/worst_percent_place.h"

namespace vesk_uv {

template <class T>
struct WorstPercentLine {
    bool any = false;    // false: the lists hold no value
    T line{};            // the value at the worst percent's place
    uint64_t above = 0;  // the values above the line
};

namespace worst_percent_detail {

// Below this many values one thread walks them.
inline constexpr uint64_t kTeamValues = uint64_t(1) << 16;
// A rank's bucket of at most this many values is ordered directly.
inline constexpr uint64_t kDirectValues = 4096;
inline constexpr int kDigitBits = 16;
inline constexpr size_t kDigits = size_t(1) << kDigitBits;

// A key whose unsigned order is the values' order (zeros of both signs one
// key, as they compare equal). NaN is kept out by the caller.
template <class T>
uint64_t OrderedKey(T x) {
    if constexpr (sizeof(T) == 8) {
        const uint64_t u = std::bit_cast<uint64_t>(double(x) + 0.0);
        return (u >> 63) != 0 ? ~u : (u | (uint64_t(1) << 63));
    } else {
        static_assert(sizeof(T) == 4);
        const uint32_t u = std::bit_cast<uint32_t>(float(x) + 0.0f);
        const uint32_t k = (u >> 31) != 0 ? ~u : (u | (uint32_t(1) << 31));
        return uint64_t(k) << 32;
    }
}

}  // namespace worst_percent_detail

// `at(i)` gives list i (a span of T) for i below `lists`.
template <class T, class ListAt>
WorstPercentLine<T> WorstPercentLineOf(size_t lists, ListAt&& at) {
    using namespace worst_percent_detail;
    std::vector<uint64_t> first(lists + 1, 0);
    for (size_t i = 0; i < lists; ++i) first[i + 1] = first[i] + uint64_t(std::span<const T>(at(i)).size());
    const uint64_t n = first[lists];
    WorstPercentLine<T> out;
    if (n == 0) return out;
    out.any = true;
    const bool team = n >= kTeamValues && !omp_in_parallel();
    const int chunks = team ? 64 : 1;
    // Each value of chunk c, in list order.
    auto eachOfChunk = [&](int c, auto&& fn) {
        const uint64_t b = n * uint64_t(c) / uint64_t(chunks), e = n * uint64_t(c + 1) / uint64_t(chunks);
        if (b >= e) return;
        size_t i = size_t(std::upper_bound(first.begin(), first.end(), b) - first.begin()) - 1;
        for (uint64_t g = b; g < e; ++i) {
            const std::span<const T> list(at(i));
            const uint64_t from = g - first[i], to = std::min<uint64_t>(uint64_t(list.size()), e - first[i]);
            for (uint64_t q = from; q < to; ++q) fn(list[size_t(q)]);
            g = first[i] + to;
        }
    };
    // A NaN leaves no order to share: the lists are gathered and ordered
    // as one, as WorstPercentPlace's callers did.
    int nan = 0;
#pragma omp parallel for schedule(static) reduction(| : nan) if (team)
    for (int c = 0; c < chunks; ++c) eachOfChunk(c, [&](T v) { nan |= std::isnan(v) ? 1 : 0; });
    if (nan != 0) {
        std::vector<T> all;
        all.reserve(size_t(n));
        for (size_t i = 0; i < lists; ++i) {
            const std::span<const T> list(at(i));
            all.insert(all.end(), list.begin(), list.end());
        }
        const size_t k = WorstPercentPlace(all);
        out.line = all[k];
        out.above = uint64_t(std::count_if(all.begin() + int64_t(k) + 1, all.end(), [&](T e) { return e > out.line; }));
        return out;
    }
    uint64_t rank = std::min(n - 1, uint64_t(std::floor(0.99 * double(n - 1))));
    // The key's digits from the top, each narrowing the rank's bucket; the
    // bucket once small (or every digit but the last taken) is ordered.
    uint64_t prefix = 0;
    int matched = 0;  // bits of the key the bucket shares
    uint64_t inBucket = n;
    while (inBucket > kDirectValues && matched + kDigitBits < 64) {
        std::vector<uint64_t> counts(kDigits, 0);
        const int shift = 64 - matched - kDigitBits;
#pragma omp parallel if (team)
        {
            std::vector<uint64_t> own(kDigits, 0);
#pragma omp for schedule(static)
            for (int c = 0; c < chunks; ++c)
                eachOfChunk(c, [&](T v) {
                    const uint64_t key = OrderedKey(v);
                    if (matched == 0 || (key >> (64 - matched)) == prefix) ++own[size_t((key >> shift) & (kDigits - 1))];
                });
#pragma omp critical(plyra_worst_percent_counts)
            for (size_t d = 0; d < kDigits; ++d) counts[d] += own[d];
        }
        size_t d = 0;
        while (rank >= counts[d]) rank -= counts[d++];
        prefix = (prefix << kDigitBits) | uint64_t(d);
        matched += kDigitBits;
        inBucket = counts[d];
    }
    std::vector<T> bucket;
    bucket.reserve(size_t(inBucket));
    {
        std::vector<std::vector<T>> ofChunk(static_cast<size_t>(chunks));
#pragma omp parallel for schedule(static) if (team)
        for (int c = 0; c < chunks; ++c)
            eachOfChunk(c, [&](T v) {
                if (matched == 0 || (OrderedKey(v) >> (64 - matched)) == prefix) ofChunk[size_t(c)].push_back(v);
            });
        for (const std::vector<T>& v : ofChunk) bucket.insert(bucket.end(), v.begin(), v.end());
    }
    std::nth_element(bucket.begin(), bucket.begin() + int64_t(rank), bucket.end());
    out.line = bucket[size_t(rank)];
    uint64_t above = 0;
    const T line = out.line;
#pragma omp parallel for schedule(static) reduction(+ : above) if (team)
    for (int c = 0; c < chunks; ++c) eachOfChunk(c, [&](T v) { above += v > line ? 1u : 0u; });
    out.above = above;
    return out;
}

}  // namespace vesk_uv
