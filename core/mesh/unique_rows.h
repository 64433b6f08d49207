#pragma once
// Compressed rows (indexed_csr.h) made sets: each row sorted and its repeats
// dropped, in place. Neighbour rings built this way take two arrays, where a
// list of their own per vertex took hundreds of thousands of small blocks on
// a big island, and every one of those allocator calls could hold up the
// other threads drawing on the same heap.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vesk_uv {

template <typename OffsetArray, typename ListArray>
void SortUniqueRows(OffsetArray& offsets, ListArray& list) {
    if (offsets.empty()) return;
    const size_t K = offsets.size() - 1;
    uint32_t w = 0;
    for (size_t g = 0; g < K; ++g) {
        const auto lo = list.begin() + offsets[g], hi = list.begin() + offsets[g + 1];
        std::sort(lo, hi);
        const auto end = std::unique(lo, hi);
        offsets[g] = w;
        for (auto it = lo; it != end; ++it) list[w++] = *it;
    }
    offsets[K] = w;
    list.resize(w);
}

}  // namespace vesk_uv
