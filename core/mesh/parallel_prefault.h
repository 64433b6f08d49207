#pragma once
// Room for a big array whose pages are first touched by a team of threads.
// The first write to fresh memory makes the kernel clear its pages; a
// serial fill would do all of that clearing on one thread, and on arrays of
// many megabytes the clearing costs more than the fill itself.

#include <omp.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace vesk_uv {

// Arrays below this size are left to the allocator and the usual fill.
inline constexpr size_t kPrefaultMinBytes = size_t(8) << 20;

// Gives `v` the capacity for `count` elements. When it must grow, the old
// contents are dropped (the caller assigns or resizes right after) and the
// new block's pages are written once, in parallel when `parallel` is set.
// The elements themselves are left to the caller's assign or resize.
template <class T>
void PrefaultInParallel(std::vector<T>& v, size_t count, bool parallel) {
    static_assert(std::is_trivially_copyable_v<T>, "plain records only");
    if (v.capacity() >= count) return;
    std::vector<T>().swap(v);
    v.reserve(count);
    const size_t bytes = count * sizeof(T);
    if (!parallel || bytes < kPrefaultMinBytes) return;
    // The reserved block is raw storage: bytes written here are overwritten
    // when the caller constructs the elements.
    auto* raw = reinterpret_cast<volatile unsigned char*>(v.data());
    constexpr size_t kPage = 4096;
    const int64_t pages = int64_t((bytes + kPage - 1) / kPage);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < pages; ++i) raw[size_t(i) * kPage] = 0;
}

}  // namespace vesk_uv
