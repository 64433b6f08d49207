#pragma once
// A list gathered in fixed chunks on the team (the same at any thread count,
// see core/base/chunk_gather.h) into a vector whose storage the caller keeps
// from call to call: the chunks' lists are joined on the team, each into its
// place, and a list that must grow gets a block whose pages the team writes
// first, not the calling thread (the UI thread's first touch of a fresh
// block of a million-corner list costs more than the gathering).

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/chunk_gather.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_out_of_memory.h"

// The chunks' own lists of the gatherings a thread starts, kept from call to
// call with their storage: lists grown fresh on every thread of the team for
// each gathering had the kernel clear and, for their large pages, compact
// memory inside the UI thread's frame (a big selection's targets twice that
// frame's budget at a million corners under load).
inline std::vector<std::vector<uint32_t>>& KeptChunkParts() {
    thread_local std::vector<std::vector<uint32_t>> parts;
    return parts;
}

// fill(from, to, part) appends what items [from, to) give to `part`.
// `keepUpTo` bounds the list's kept storage (the caller's mesh gives it): a
// block up to that size is kept however short the list, and a list that
// must grow takes an eighth more than it needs, so that a selection about
// the size of the last one, or far smaller, finds written pages. The chunks
// are the team's even shares (each thread takes its run of them, the
// calling thread no more than its part when the others start late).
template <class Fill>
void GatherChunksInto(std::vector<uint32_t>& out, size_t count, size_t chunk, size_t keepUpTo, Fill&& fill) {
    out.clear();
    const size_t chunks = vesk_uv::FixedChunks(count, chunk);
    if (chunks <= 1) {
        if (count > 0) fill(size_t(0), count, out);
        return;
    }
    // Inside an open team the chunks run here one after the other, on lists
    // of their own (the thread's kept ones may belong to a gathering that
    // is still joining).
    std::vector<std::vector<uint32_t>> local;
    std::vector<std::vector<uint32_t>>& parts = omp_in_parallel() ? local : KeptChunkParts();
    if (parts.size() < chunks) parts.resize(chunks);
    const int64_t K = int64_t(chunks);
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(static) if (!omp_in_parallel())
    for (int64_t k = 0; k < K; ++k) outOfMemory.Run([&] {
        std::vector<uint32_t>& part = parts[size_t(k)];
        part.clear();
        fill(size_t(k) * chunk, std::min(count, size_t(k + 1) * chunk), part);
    });
    outOfMemory.ThrowIfRanOut();
    std::vector<size_t> at(chunks + 1, 0);
    for (size_t k = 0; k < chunks; ++k) at[k + 1] = at[k] + parts[k].size();
    const size_t n = at[chunks];
    if (out.capacity() > keepUpTo && out.capacity() / 2 > n) std::vector<uint32_t>().swap(out);
    if (out.capacity() < n)
        plyra::platform::ReserveFreshLarge(out, std::max(n, std::min(keepUpTo, n + n / 8)),
                                           plyra::platform::FirstTouch::Team);
    out.resize(n);
#pragma omp parallel for schedule(static) if (!omp_in_parallel())
    for (int64_t k = 0; k < K; ++k) {
        std::vector<uint32_t>& part = parts[size_t(k)];
        std::copy(part.begin(), part.end(), out.begin() + ptrdiff_t(at[size_t(k)]));
        // A part far larger than this use needed (a much smaller gathering
        // after a big one) lets its storage go.
        if (part.capacity() > 2 * chunk + 4096 && part.capacity() / 4 > part.size()) std::vector<uint32_t>().swap(part);
        part.clear();
    }
    // Parts past this gathering's chunks go: a smaller mesh's gatherings do
    // not keep a larger one's lists.
    parts.resize(chunks);
}

// Lists lent for one call from a pool that the calling thread keeps, and
// given back with their storage when the call ends (or at GiveBack): the
// per-chunk lists of a big selection's passes then find written pages from
// one selection to the next instead of fresh ones in the frame. A list far
// larger than its last use lets its storage go when it is given back.
class LentLists {
public:
    explicit LentLists(std::vector<std::vector<uint32_t>>& pool) : pool_(pool) {}
    ~LentLists() { GiveBack(); }
    LentLists(const LentLists&) = delete;
    LentLists& operator=(const LentLists&) = delete;

    // n empty lists, the pool's first n with their storage.
    void Take(size_t n) {
        GiveBack();
        lists_.resize(n);
        for (size_t k = 0; k < n && k < pool_.size(); ++k) lists_[k].swap(pool_[k]);
        for (std::vector<uint32_t>& l : lists_) l.clear();
    }
    void GiveBack() {
        if (pool_.size() < lists_.size()) pool_.resize(lists_.size());
        for (size_t k = 0; k < lists_.size(); ++k) {
            std::vector<uint32_t>& l = lists_[k];
            if (l.capacity() > (size_t(1) << 16) && l.capacity() / 4 > l.size()) std::vector<uint32_t>().swap(l);
            l.clear();
            pool_[k].swap(l);
        }
        lists_.clear();
    }
    size_t size() const { return lists_.size(); }
    std::vector<uint32_t>& operator[](size_t k) { return lists_[k]; }
    const std::vector<uint32_t>& operator[](size_t k) const { return lists_[k]; }
    auto begin() const { return lists_.cbegin(); }
    auto end() const { return lists_.cend(); }

private:
    std::vector<std::vector<uint32_t>>& pool_;
    std::vector<std::vector<uint32_t>> lists_;
};
