#pragma once
// Work over a long range in chunks of a fixed size, side by side on the team,
// with the chunks' results joined in chunk order. The chunks depend on the
// range and the chunk size only, never on the team, so a list gathered this
// way comes out the same at any thread count. Inside an open team the chunks
// run one after the other on the calling thread.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/base/carried_job.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

// How many chunks of `chunk` items cover `count` items.
inline size_t FixedChunks(size_t count, size_t chunk) { return chunk == 0 ? 0 : (count + chunk - 1) / chunk; }

// Calls work(k) for every chunk k in [0, chunks), side by side when there
// are several and no team is open. Every thread works for the caller's job,
// so a chunk that looks for the cancel sees the job's. Memory running out in
// a chunk ends the chunks and reaches the caller as std::bad_alloc.
template <class Work>
void EachChunk(size_t chunks, Work&& work) {
    const int64_t K = int64_t(chunks);
    const CarriedJob job = CurrentJob();
    plyra::platform::TeamAllocationFailure failure;
#pragma omp parallel if (K > 1 && !omp_in_parallel())
    {
        const ScopedJob carried(job);
#pragma omp for schedule(dynamic, 1)
        for (int64_t k = 0; k < K; ++k) failure.Run([&] { work(size_t(k)); });
    }
    failure.ThrowIfRanOut();
}

// Each chunk's first place in a list joined in chunk order, from the
// chunks' counts: counts[k] becomes the sum of the counts before it. The
// list's length is returned. (Counting first and writing each chunk at its
// place after needs no list per chunk.)
inline uint64_t ChunkStarts(std::vector<uint64_t>& counts) {
    uint64_t sum = 0;
    for (uint64_t& n : counts) {
        const uint64_t c = n;
        n = sum;
        sum += c;
    }
    return sum;
}

// fill(from, to, out) appends what items [from, to) give to `out`; the
// chunks' lists are joined in chunk order.
template <class T, class Fill>
std::vector<T> GatherChunks(size_t count, size_t chunk, Fill&& fill) {
    const size_t chunks = FixedChunks(count, chunk);
    std::vector<T> out;
    if (chunks <= 1) {
        if (count > 0) fill(size_t(0), count, out);
        return out;
    }
    std::vector<std::vector<T>> parts(chunks);
    // Each chunk fills a list of its own on its thread and hands it over
    // once: the lists' headers lie side by side, and growing them in place
    // made every append touch a cache line the neighbouring chunks write.
    EachChunk(chunks, [&](size_t k) {
        std::vector<T> mine;
        fill(k * chunk, std::min(count, (k + 1) * chunk), mine);
        parts[k] = std::move(mine);
    });
    size_t total = 0;
    for (const std::vector<T>& part : parts) total += part.size();
    out.reserve(total);
    for (const std::vector<T>& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Whether two lists hold the same items in the same order, compared in
// fixed chunks on the team (a long list compared on one thread costs the
// caller milliseconds); once a chunk differs, the chunks not begun are
// skipped.
template <class T>
bool SameListOnTeam(const std::vector<T>& a, const std::vector<T>& b, size_t chunk = 262144) {
    static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>,
                  "compared byte for byte");
    if (a.size() != b.size()) return false;
    const size_t chunks = FixedChunks(a.size(), chunk);
    std::atomic<bool> differs{false};
    const int64_t K = int64_t(chunks);
#pragma omp parallel for schedule(static) if (K > 1 && !omp_in_parallel())
    for (int64_t k = 0; k < K; ++k) {
        if (differs.load(std::memory_order_relaxed)) continue;
        const size_t from = size_t(k) * chunk, n = std::min(a.size(), from + chunk) - from;
        if (std::memcmp(a.data() + from, b.data() + from, n * sizeof(T)) != 0) differs.store(true, std::memory_order_relaxed);
    }
    return !differs.load();
}

// A stretch [from, to) of one list among many.
struct ListPiece {
    uint32_t list = 0;
    size_t from = 0, to = 0;
};

// Cuts lists 0 .. lists-1, list t holding length(t) items, into pieces of
// at most `piece` items, list after list. A large list is then several
// threads' work beside the small ones, and the pieces depend on the lengths
// only. If `first` is given, (*first)[t] is list t's first piece and the
// last entry the number of pieces; an empty list has no piece.
template <class Length>
std::vector<ListPiece> ListPieces(size_t lists, size_t piece, Length&& length, std::vector<size_t>* first = nullptr) {
    std::vector<ListPiece> out;
    if (first) first->assign(lists + 1, 0);
    for (size_t t = 0; t < lists; ++t) {
        if (first) (*first)[t] = out.size();
        const size_t n = length(t);
        for (size_t from = 0; piece > 0 && from < n; from += piece) out.push_back({uint32_t(t), from, std::min(n, from + piece)});
    }
    if (first) (*first)[lists] = out.size();
    return out;
}

}  // namespace vesk_uv
