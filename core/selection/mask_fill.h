#pragma once
// A selection mask set to one value in every byte. The masks of a million
// triangles are megabytes written in the frame of a key or a release (Select
// All, the clear before a box replaces the selection): a big one is written
// in fixed blocks on the team.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plyra_selection_detail {

inline void FillMask(std::vector<uint8_t>& mask, uint8_t value) {
    constexpr size_t kBlock = size_t(1) << 16;
    const int64_t blocks = int64_t((mask.size() + kBlock - 1) / kBlock);
    uint8_t* data = mask.data();
    const size_t n = mask.size();
#pragma omp parallel for schedule(static) if (blocks >= 8)
    for (int64_t b = 0; b < blocks; ++b) {
        const size_t from = size_t(b) * kBlock;
        std::memset(data + from, value, std::min(kBlock, n - from));
    }
}

}  // namespace plyra_selection_detail
