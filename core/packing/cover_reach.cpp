#include "core/packing/cover_reach.h"

#include <algorithm>

namespace vesk_uv::packing {

namespace {

// Bits 0, 4, 8, ... 60 of v as bits 0 .. 15.
inline uint64_t EveryFourthBit(uint64_t v) {
    v &= 0x1111111111111111ull;
    v = (v | (v >> 3)) & 0x0303030303030303ull;
    v = (v | (v >> 6)) & 0x000F000F000F000Full;
    v = (v | (v >> 12)) & 0x000000FF000000FFull;
    v = (v | (v >> 24)) & 0xFFFFull;
    return v;
}

}  // namespace

void CoverReach::Build(const BitCanvas2D& canvas, int levels) {
    canvas_ = &canvas;
    levels_in_use_ = std::clamp(levels, 1, kLevels);
    stride_ = canvas.strideWords;
    height_ = canvas.height;
    quarter_ = (stride_ + 3) / 4;
    const size_t block = 4 * size_t(quarter_ + kPad);
    // Sized, not cleared: a row's words are written before its pointer
    // leads to them.
    levels_.resize(size_t(levels_in_use_) * size_t(height_) * block);
    zeros_.assign(block, 0);
    rows_.resize(size_t(levels_in_use_) * size_t(height_));
    building_ = true;
    Update(0, height_);
    building_ = false;
}

void CoverReach::Update(int y0, int y1) { Update(y0, y1, 0, stride_ * 64); }

void CoverReach::Update(int y0, int y1, int x0, int x1) {
    y0 = std::max(y0, 0);
    y1 = std::min(y1, height_);
    x0 = std::max(x0, 0);
    x1 = std::min(x1, stride_ * 64);
    if (x0 >= x1) return;
    const size_t h = size_t(height_);
    const int n = stride_, q = quarter_, qrow = quarter_ + kPad;
    const size_t block = 4 * size_t(qrow);
    // Per level and row of every fourth position, where its second window
    // lies (row, words and bits on) and the first word a change reaches:
    // the same for every canvas row.
    struct Step {
        int from = 0;
        size_t second[4] = {};
        int dw[4] = {}, db[4] = {};
    };
    Step steps[kLevels];
    for (int k = 1; k < levels_in_use_; ++k) {
        const int half = 1 << (k - 1);
        for (int p = 0; p < 4; ++p) {
            const int at = p + half, d = at >> 2;
            steps[k].second[p] = size_t(at & 3) * size_t(qrow);
            steps[k].dw[p] = d >> 6;
            steps[k].db[p] = d & 63;
        }
        steps[k].from = std::max(0, x0 - 2 * half + 1) >> 8;
    }
    for (int y = y0; y < y1; ++y) {
        const uint64_t* src = canvas_->bits.data() + size_t(y) * size_t(n);
        // A row that had words of its own changes only in the windows that
        // reach into [x0, x1); one that was empty is built whole.
        const bool owned = rows_[size_t(y)] != zeros_.data() && rows_[size_t(y)] != nullptr && !building_;
        // The canvas words changed; the words of every fourth position hold
        // 256 pixels each.
        int ca = 0, cb = n - 1;
        if (owned) {
            ca = x0 >> 6;
            cb = (x1 - 1) >> 6;
        } else {
            bool any = false;
            for (int w = 0; w < n && !any; ++w) any = src[w] != 0;
            if (!any) {
                for (int k = 0; k < levels_in_use_; ++k) rows_[size_t(k) * h + size_t(y)] = zeros_.data();
                continue;
            }
        }
        const int wb = cb >> 2;
        uint64_t* first = levels_.data() + size_t(y) * block;
        if (!owned) std::fill(first, first + block, 0);
        for (int p = 0; p < 4; ++p) {
            uint64_t* out = first + size_t(p) * size_t(qrow);
            for (int c = ca; c <= cb; ++c) {
                const int shift = 16 * (c & 3);
                out[c >> 2] = (out[c >> 2] & ~(uint64_t(0xFFFF) << shift)) | (EveryFourthBit(src[c] >> p) << shift);
            }
        }
        rows_[size_t(y)] = first;
        for (int k = 1; k < levels_in_use_; ++k) {
            // Windows of 2^k pixels: two of 2^(k-1), the second half a
            // window further on; those from x0 - 2^k + 1 on reach [x0, x1).
            // Position 4j + p + half is position j + d of row p'; the words
            // of zeros after each row stand for the positions past it.
            uint64_t* outRows = levels_.data() + (size_t(k) * h + size_t(y)) * block;
            const uint64_t* prevRows = rows_[size_t(k - 1) * h + size_t(y)];
            const Step& st = steps[k];
            const int from = owned ? st.from : 0;
            for (int p = 0; p < 4; ++p) {
                const int dw = st.dw[p], db = st.db[p];
                const uint64_t* a = prevRows + size_t(p) * size_t(qrow);
                const uint64_t* b = prevRows + st.second[p] + dw;
                uint64_t* out = outRows + size_t(p) * size_t(qrow);
                if (db == 0) {
                    // A whole number of words on (none, or a power of two
                    // of them): past the row's word of zeros, zeros.
                    const int plain = std::min(wb, q - dw);
                    int w = from;
                    for (; w <= plain; ++w) out[w] = a[w] | b[w];
                    for (; w <= wb; ++w) out[w] = a[w];
                } else {
                    // Less than a word on (dw is 0): the word of zeros
                    // after the row ends it.
                    for (int w = from; w <= wb; ++w) out[w] = a[w] | (b[w] >> db) | (b[w + 1] << (64 - db));
                }
                out[q] = 0;
            }
            rows_[size_t(k) * h + size_t(y)] = outRows;
        }
    }
}

void MaskRunsOf(const BitCanvas2D& mask, std::vector<MaskRun>& runs) {
    runs.clear();
    const int h = mask.height, stride = mask.strideWords;
    // Rows spread over the height: every 8th, then the ones between them
    // halfway, and so on, so that a collision anywhere is met early.
    static constexpr int kPhase[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (const int phase : kPhase)
        for (int r = phase; r < h; r += 8) {
            const uint64_t* row = mask.bits.data() + size_t(r) * size_t(stride);
            int w0 = 0, w1 = stride;
            if (mask.hasRowSpans) {
                w0 = mask.spanBegin[size_t(r)];
                w1 = std::min<int>(mask.spanEnd[size_t(r)], stride);
            }
            int x = 64 * w0;
            const int end = 64 * w1;
            while (x < end) {
                // The next set pixel from x, then the next clear one after it.
                int w = x >> 6;
                uint64_t v = w < w1 ? row[w] & (~uint64_t(0) << (x & 63)) : 0;
                while (v == 0 && ++w < w1) v = row[w];
                if (v == 0) break;
                const int a = 64 * w + __builtin_ctzll(v);
                int b = a;
                w = b >> 6;
                uint64_t c = ~row[w] & (~uint64_t(0) << (b & 63));
                while (c == 0 && ++w < w1) c = ~row[w];
                b = c == 0 ? end : 64 * w + __builtin_ctzll(c);
                const int length = b - a;
                const int k = 31 - __builtin_clz(unsigned(length));
                runs.push_back({r, a, a + length - (1 << k), k});
                x = b;
            }
        }
    // The longest run first: it is the likeliest to meet a covered pixel.
    size_t longest = 0;
    for (size_t i = 1; i < runs.size(); ++i)
        if (runs[i].tail - runs[i].a + (1 << runs[i].k) > runs[longest].tail - runs[longest].a + (1 << runs[longest].k))
            longest = i;
    if (longest != 0) std::swap(runs[0], runs[longest]);
}

int FirstFreeCoarseX(const CoverReach& reach, const std::vector<MaskRun>& runs, int y, int last, CoarseHints& hints) {
    // Positions j of every fourth pixel q .. q + 63 of a row: every q asked
    // lies on the canvas, and the row's word of zeros past its end covers
    // the rest.
    auto window = [](const uint64_t* row, int q) {
        const uint64_t* p = row + (q >> 6);
        const int s = q & 63;
        return (p[0] >> s) | ((p[1] << 1) << (63 - s));
    };
    const int n = int(runs.size());
    const int jLast = last >> 2;
    for (int j0 = 0, b = 0; j0 <= jLast; j0 += 64, ++b) {
        uint64_t ok = ~uint64_t(0);
        if (jLast - j0 < 63) ok >>= 63 - (jLast - j0);
        auto meet = [&](int i) {
            const MaskRun& m = runs[size_t(i)];
            const int yr = y + m.r;
            ok &= ~(window(reach.Quarter(m.k, m.a & 3, yr), j0 + (m.a >> 2)) |
                    window(reach.Quarter(m.k, m.tail & 3, yr), j0 + (m.tail >> 2)));
        };
        // The run that covered these positions on the row before most
        // likely covers them on this one.
        int& hint = hints.run[b & (CoarseHints::kBlocks - 1)];
        if (hint < n) meet(hint);
        for (int i = 0; i < n && ok != 0; ++i) {
            meet(i);
            if (ok == 0) hint = i;
        }
        if (ok) return 4 * (j0 + __builtin_ctzll(ok));
    }
    return -1;
}

}  // namespace vesk_uv::packing
