#pragma once
// Reservation of the big per-import arrays with the large-page hint, so that
// their first writes fault in a few large pages instead of very many small
// ones.

#include <cstddef>
#include <vector>

#include "platform/platform_file_map.h"

namespace vesk_uv::io {

template <class T>
void ReserveLarge(std::vector<T>& v, size_t count) {
    if (v.capacity() >= count) return;
    v.reserve(count);
    if (count * sizeof(T) >= (4u << 20)) plyra::platform::AdviseLargePages(v.data(), count * sizeof(T));
}

// Resizes to `count` value-initialised elements after reserving as above.
template <class T>
void AssignLarge(std::vector<T>& v, size_t count, const T& value) {
    std::vector<T>().swap(v);
    ReserveLarge(v, count);
    v.assign(count, value);
}

}  // namespace vesk_uv::io
