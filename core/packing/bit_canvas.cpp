/*
 * Builds bitmaps of 64-bit words and stamps, clears or collision-tests a mask on a canvas at any
 * pixel offset, a word at a time. The three operations share one path: RowRange clips the mask's
 * rows to the canvas, then DoRow shifts each row's words into place and applies the operation
 * chosen at compile time. Row spans computed on a mask narrow both steps. Stamping neither reads
 * nor updates the canvas's own spans, so they must be recomputed before that canvas serves as a
 * mask.
 */
#include "core/packing/bit_canvas.h"

#include <algorithm>

namespace vesk_uv::packing {

int32_t BitCanvas2D::StrideFor(int32_t w) {
    const int32_t words = (std::max(w, 0) + 63) / 64;
    // Width 65 needs 2 words and gets 4; width 257 needs 5 and gets 8.
    return (words + 3) / 4 * 4;
}

BitCanvas2D BitCanvas2D::Zero(int32_t w, int32_t h) {
    BitCanvas2D c;
    c.width = std::max(w, 0);
    c.height = std::max(h, 0);
    c.strideWords = StrideFor(c.width);
    c.bits.assign(size_t(c.height) * c.strideWords, 0);
    return c;
}

void BitCanvas2D::ComputeRowSpans() {
    // An empty row keeps begin = strideWords and end = 0, which DoRow sees as nothing to do.
    spanBegin.assign(size_t(height), uint16_t(strideWords));
    spanEnd.assign(size_t(height), 0);
    rowBegin = rowEnd = 0;
    bool any = false;
    for (int32_t r = 0; r < height; ++r) {
        const uint64_t* row = bits.data() + size_t(r) * strideWords;
        int32_t b = 0;
        while (b < strideWords && row[b] == 0) ++b;
        if (b == strideWords) continue;
        int32_t e = strideWords;
        while (e > b && row[e - 1] == 0) --e;
        spanBegin[size_t(r)] = uint16_t(b);
        spanEnd[size_t(r)] = uint16_t(e);
        if (!any) rowBegin = r;
        rowEnd = r + 1;
        any = true;
    }
    hasRowSpans = true;
}

namespace {

enum class Op { kStamp, kUnstamp, kTest };

// Rows of the mask to visit, clipped to the canvas.
bool RowRange(const BitCanvas2D& c, const BitCanvas2D& m, int x, int y, int* r0, int* r1) {
    // Offsets may be negative: a mask 10 wide at x = -9 still has one column on the canvas, at x =
    // -10 none.
    if (!(x + m.width > 0 && x < c.width && y + m.height > 0 && y < c.height)) return false;
    int a = 0, b = m.height;
    if (m.hasRowSpans) {
        a = std::clamp(m.rowBegin, 0, m.height);
        b = std::clamp(m.rowEnd, 0, m.height);
    }
    // Mask row r lands on canvas row y + r, so r must lie in [-y, c.height - y).
    a = std::max(a, -y);
    b = std::min(b, c.height - y);
    *r0 = a;
    *r1 = b;
    return a < b;
}

// One mask row against its canvas row; for kTest, true on overlap.
template <Op op>
bool DoRow(uint64_t* crow, const BitCanvas2D& c, const BitCanvas2D& m, int r, int x) {
    int w0 = 0, w1 = m.strideWords;
    if (m.hasRowSpans) {
        w0 = m.spanBegin[size_t(r)];
        w1 = std::min<int>(m.spanEnd[size_t(r)], m.strideWords);
    }
    if (w0 >= w1) return false;
    const uint64_t* mrow = m.bits.data() + size_t(r) * m.strideWords;
    // The shift rounds down, so x = -1 gives xw = -1 and s = 63: mask bit 0 falls into word -1,
    // which apply drops, and mask bit 1 lands on canvas bit 0.
    const int xw = x >> 6, s = x & 63;
    auto apply = [&](int j, uint64_t v) {
        if (j < 0 || j >= c.strideWords) return false;
        if constexpr (op == Op::kStamp) crow[j] |= v;
        else if constexpr (op == Op::kUnstamp) crow[j] &= ~v;
        else return (crow[j] & v) != 0;
        return false;
    };
    for (int w = w0; w < w1; ++w) {
        const uint64_t v = mrow[w];
        const int j = xw + w;
        // An aligned offset needs its own branch: v >> (64 - s) would shift by 64, which is
        // undefined.
        if (s == 0) {
            if (apply(j, v)) return true;
        } else {
            if (v == 0) continue;
            if (apply(j, v << s)) return true;
            if (apply(j + 1, v >> (64 - s))) return true;
        }
    }
    return false;
}

template <Op op>
void Walk(BitCanvas2D& c, const BitCanvas2D& m, int x, int y) {
    int r0, r1;
    if (!RowRange(c, m, x, y, &r0, &r1)) return;
    for (int r = r0; r < r1; ++r) DoRow<op>(c.bits.data() + size_t(y + r) * c.strideWords, c, m, r, x);
}

}  // namespace

void BitCanvas2D::Stamp(const BitCanvas2D& mask, int x, int y) { Walk<Op::kStamp>(*this, mask, x, y); }
// Clears each mask pixel whoever set it; where two stamped masks overlap, the shared pixels go for
// both.
void BitCanvas2D::Unstamp(const BitCanvas2D& mask, int x, int y) { Walk<Op::kUnstamp>(*this, mask, x, y); }

bool BitCanvas2D::TestCollision(const BitCanvas2D& mask, int x, int y) const {
    int r0, r1;
    // A mask wholly off the canvas counts as no collision, so false does not mean that the mask
    // lies inside.
    if (!RowRange(*this, mask, x, y, &r0, &r1)) return false;
    // Middle row first, then the quarter rows: compact shapes collide early.
    uint64_t* base = const_cast<uint64_t*>(bits.data());
    auto test = [&](int r) { return DoRow<Op::kTest>(base + size_t(y + r) * strideWords, *this, mask, r, x); };
    const int n = r1 - r0, mid = r0 + n / 2;
    int q1 = -1, q3 = -1;
    if (test(mid)) return true;
    // With r0 = 0 and r1 = 16 the probes are rows 8, 4 and 11. Below 8 rows q1 and q3 stay -1,
    // which equals no row, so the two sweeps skip nothing.
    if (n >= 8) {
        q1 = r0 + n / 4;
        q3 = r1 - 1 - n / 4;
        if (q1 != mid && test(q1)) return true;
        if (q3 != mid && test(q3)) return true;
    }
    for (int r = r0; r < mid; ++r)
        if (r != q1 && test(r)) return true;
    for (int r = mid + 1; r < r1; ++r)
        if (r != q3 && test(r)) return true;
    return false;
}

}  // namespace vesk_uv::packing
