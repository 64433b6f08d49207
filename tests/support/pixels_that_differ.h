#pragma once
// How many RGBA8 pixels two frames read back from a view differ in (any
// channel); frames of different sizes count one more, so they are never
// taken as alike.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plyra::test {

inline int PixelsThatDiffer(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int differ = int(a.size() != b.size());
    for (size_t i = 0; i + 4 <= a.size() && i + 4 <= b.size(); i += 4)
        differ += !std::equal(&a[i], &a[i] + 4, &b[i]);
    return differ;
}

}  // namespace plyra::test
