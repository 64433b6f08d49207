#pragma once
// Reservation of big fresh arrays with the large-page hint, so that their
// first writes fault in a few large pages instead of very many small ones
// (importers and solver builds touch hundreds of megabytes of new memory,
// and small-page faults then cost more than their arithmetic).

#include <cstddef>
#include <vector>

#include "platform/platform_file_map.h"

namespace plyra::platform {

// Arrays below this size are left to the allocator as they are.
inline constexpr size_t kLargeBufferBytes = size_t(4) << 20;

// Grows the capacity to `count`, asking for large pages when the new block
// is big enough; an array that already has room is left alone.
template <class T>
void ReserveLarge(std::vector<T>& v, size_t count) {
    if (v.capacity() >= count) return;
    v.reserve(count);
    if (count * sizeof(T) >= kLargeBufferBytes) AdviseLargePages(v.data(), count * sizeof(T));
}

// `count` copies of `value`. When the array must grow, its old block is
// given back first and the new one reserved as above.
template <class T>
void AssignLarge(std::vector<T>& v, size_t count, const T& value) {
    if (v.capacity() < count) {
        std::vector<T>().swap(v);
        ReserveLarge(v, count);
    }
    v.assign(count, value);
}

}  // namespace plyra::platform
