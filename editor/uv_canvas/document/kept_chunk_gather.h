#pragma once
// A list gathered in fixed chunks on the team (the same at any thread count,
// see core/base/chunk_gather.h) into a vector whose storage the caller keeps
// from call to call: the chunks' lists are joined on the team, each into its
// place, and a list that must grow gets a block whose pages the team writes
// first, not the calling thread (the UI thread's first touch of a fresh
// block of a million-corner list costs more than the gathering).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/chunk_gather.h"
#include "platform/platform_large_buffer.h"

// fill(from, to, part) appends what items [from, to) give to `part`.
// `keepUpTo` bounds the list's kept storage (the caller's mesh gives it): a
// block up to that size is kept however short the list, and a list that
// must grow takes an eighth more than it needs, so that a selection about
// the size of the last one, or far smaller, finds written pages.
template <class Fill>
void GatherChunksInto(std::vector<uint32_t>& out, size_t count, size_t chunk, size_t keepUpTo, Fill&& fill) {
    out.clear();
    const size_t chunks = vesk_uv::FixedChunks(count, chunk);
    if (chunks <= 1) {
        if (count > 0) fill(size_t(0), count, out);
        return;
    }
    std::vector<std::vector<uint32_t>> parts(chunks);
    vesk_uv::EachChunk(chunks, [&](size_t k) { fill(k * chunk, std::min(count, (k + 1) * chunk), parts[k]); });
    std::vector<size_t> at(chunks + 1, 0);
    for (size_t k = 0; k < chunks; ++k) at[k + 1] = at[k] + parts[k].size();
    const size_t n = at[chunks];
    if (out.capacity() > keepUpTo && out.capacity() / 2 > n) std::vector<uint32_t>().swap(out);
    if (out.capacity() < n)
        plyra::platform::ReserveFreshLarge(out, std::max(n, std::min(keepUpTo, n + n / 8)),
                                           plyra::platform::FirstTouch::Team);
    out.resize(n);
    vesk_uv::EachChunk(chunks, [&](size_t k) { std::copy(parts[k].begin(), parts[k].end(), out.begin() + ptrdiff_t(at[k])); });
}
