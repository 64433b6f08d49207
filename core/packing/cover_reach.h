#pragma once
// Where a mask may lie on a canvas row, 64 positions at a time: for every
// canvas row and every power of two m up to the canvas width, the positions x
// from which the m pixels x .. x + m - 1 hold a covered one. A run of L set
// pixels of a mask row then meets the canvas at 64 positions in two word
// reads (two windows of the largest m <= L cover the run), whatever L.
// The placement tries every fourth position only, so each row is kept as
// four rows of every fourth position (x = 4j + p in bit j of row p): one
// word read then answers for 64 of the positions tried, not 16.

#include <cstdint>
#include <vector>

#include "core/packing/bit_canvas.h"

namespace vesk_uv::packing {

class CoverReach {
public:
    // Windows of 2, 4, ... 1024 pixels; one pixel is the canvas itself.
    static constexpr int kLevels = 11;

    // Every row of `canvas`, which must outlive the reach's use and keep its
    // words where they are (stamping into it is fine, then Update). Only the
    // first `levels` levels are kept: runs up to 2^levels - 1 pixels long.
    void Build(const BitCanvas2D& canvas, int levels = kLevels);
    // Rows [y0, y1) of that canvas, after a change to them (clipped to it).
    void Update(int y0, int y1);
    // The same when the change lies in columns [x0, x1) of those rows.
    void Update(int y0, int y1, int x0, int x1);

    // Row y of the windows of 2^k pixels (k below the levels built) at the
    // positions x = 4j + p: bit j is the window from x; a word of zeros
    // follows its last (QuarterWords() words).
    const uint64_t* Quarter(int k, int p, int y) const {
        return rows_[size_t(k) * size_t(height_) + size_t(y)] + size_t(p) * size_t(quarter_ + kPad);
    }
    int QuarterWords() const { return quarter_; }
    // Whether the window of 2^k pixels from x on row y holds a covered one.
    bool Covered(int k, int y, int x) const { return (Quarter(k, x & 3, y)[x >> 8] >> ((x >> 2) & 63)) & 1u; }

private:
    const BitCanvas2D* canvas_ = nullptr;
    int stride_ = 0, height_ = 0, levels_in_use_ = kLevels;
    // Words of a row of every fourth position, and the word of zeros after
    // each.
    static constexpr int kPad = 1;
    int quarter_ = 0;
    bool building_ = false;
    // Per level and row, where its four rows of every fourth position are
    // (each followed by a word of zeros): an empty canvas row's windows are
    // all empty and share one block of zeros.
    std::vector<const uint64_t*> rows_;
    std::vector<uint64_t> levels_;
    std::vector<uint64_t> zeros_;
};

// The levels a reach needs for masks up to `width` pixels wide.
inline int ReachLevelsFor(int width) { return width <= 1 ? 1 : 32 - __builtin_clz(unsigned(width)); }

// One run of set pixels of a mask row: row r, pixels a .. a + length - 1; k
// the largest power of two not above the length and tail = a + length - 2^k,
// where the second window starts.
struct MaskRun {
    int32_t r = 0;
    int32_t a = 0;
    int32_t tail = 0;
    int32_t k = 0;
};

// The runs of `mask`, in the order a test should take them to find a
// collision soon: the longest first, then rows spread over the mask's height.
void MaskRunsOf(const BitCanvas2D& mask, std::vector<MaskRun>& runs);

// Pixels q .. q + 63 of a row of `strideWords` words, zero past its end.
inline uint64_t RowWindow(const uint64_t* row, int strideWords, int q) {
    const int w = q >> 6, s = q & 63;
    const uint64_t lo = w < strideWords ? row[w] : 0;
    if (s == 0) return lo;
    const uint64_t hi = w + 1 < strideWords ? row[w + 1] : 0;
    return (lo >> s) | (hi << (64 - s));
}

// The smallest x in [0, last] with x % 4 == 0 at which the mask of `runs`,
// its corner at (x, y), meets no covered pixel of the canvas `reach` was
// built on; -1 if none. The mask lies on the canvas at every such x (last +
// width <= canvas width, y + height <= canvas height).
// Per block of 64 positions, the run that last covered all of its free
// ones: the scan of the next row tries it first (the answer is the same
// whichever run is tried first).
struct CoarseHints {
    static constexpr int kBlocks = 16;
    int run[kBlocks] = {};
};
int FirstFreeCoarseX(const CoverReach& reach, const std::vector<MaskRun>& runs, int y, int last, CoarseHints& hints);

}  // namespace vesk_uv::packing
