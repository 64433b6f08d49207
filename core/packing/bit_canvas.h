#pragma once
// One bitmap type for the final pack: the 1024 by 1024 occupancy canvas and
// the dilated footprint mask of one island in one rotation. Pixel (x, y) is
// bit x % 64 of word y * strideWords + x / 64 (bit 0 is the leftmost pixel).
// Row spans let the three operations skip empty rows and words.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk_uv::packing {

struct BitCanvas2D {
    int32_t width = 0;
    int32_t height = 0;
    int32_t strideWords = 0;
    bool hasRowSpans = false;
    int32_t rowBegin = 0;
    int32_t rowEnd = 0;
    std::vector<uint16_t> spanBegin;
    std::vector<uint16_t> spanEnd;
    std::vector<uint64_t> bits;

    // ceil(width / 64) rounded up to a multiple of 4.
    static int32_t StrideFor(int32_t width);
    // An all-zero canvas without row spans.
    static BitCanvas2D Zero(int32_t width, int32_t height);

    bool Get(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height &&
               ((bits[size_t(y) * strideWords + (x >> 6)] >> (x & 63)) & 1u) != 0;
    }
    void Set(int32_t x, int32_t y) { bits[size_t(y) * strideWords + (x >> 6)] |= uint64_t(1) << (x & 63); }

    // Scans every row for its first and last non-zero word.
    void ComputeRowSpans();

    void Stamp(const BitCanvas2D& mask, int x, int y);
    void Unstamp(const BitCanvas2D& mask, int x, int y);
    bool TestCollision(const BitCanvas2D& mask, int x, int y) const;
};

}  // namespace vesk_uv::packing
