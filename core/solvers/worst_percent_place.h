#pragma once
// The place of a set's worst percent by count: the layout's figures, the
// relax's tail passes and the stretch cuts all draw their line there, so
// they agree on which triangles are the tail.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk_uv {

// Partly orders non-empty `v` about the 99th percentile's place and returns
// that place: v[place] is the line, and every value past it lies at or above.
template <class T>
size_t WorstPercentPlace(std::vector<T>& v) {
    const size_t k = std::min(v.size() - 1, size_t(std::floor(0.99 * double(v.size() - 1))));
    std::nth_element(v.begin(), v.begin() + int64_t(k), v.end());
    return k;
}

}  // namespace vesk_uv
