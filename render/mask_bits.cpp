/*
 * Packs byte flags into 64-bit words in blocks of 2048 words; a word belongs to one block only, so
 * threads never write the same one.
 */
#include "render/mask_bits.h"

#include <algorithm>

namespace vesk_uv::render {

void PackMaskBits(std::span<const uint8_t> mask, std::vector<uint64_t>& words) {
    const uint64_t n = mask.size();
    // Rounded up: 70 flags take two words, the second holding items 64 to 69 in its bits 0 to 5.
    const uint64_t W = (n + 63) / 64;
    words.resize(size_t(W));
    // Words a run takes.
    constexpr uint64_t kRunWords = 2048;
    const int64_t runs = int64_t((W + kRunWords - 1) / kRunWords);
    const uint8_t* m = mask.data();
    uint64_t* out = words.data();
#pragma omp parallel for schedule(static) if (runs > 4)
    for (int64_t r = 0; r < runs; ++r) {
        const uint64_t lo = uint64_t(r) * kRunWords, hi = std::min(W, lo + kRunWords);
        for (uint64_t w = lo; w < hi; ++w) {
            const uint64_t at = 64 * w, end = std::min(n, at + 64);
            uint64_t x = 0;
            // Any nonzero byte counts as one set bit.
            for (uint64_t i = at; i < end; ++i) x |= uint64_t(m[i] != 0) << (i - at);
            out[w] = x;
        }
    }
}

}  // namespace vesk_uv::render
