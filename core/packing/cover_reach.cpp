#include "core/packing/cover_reach.h"

#include <algorithm>

namespace vesk_uv::packing {

void CoverReach::Build(const BitCanvas2D& canvas, int levels) {
    canvas_ = &canvas;
    levels_in_use_ = std::clamp(levels, 1, kLevels);
    stride_ = canvas.strideWords;
    height_ = canvas.height;
    const size_t row = size_t(stride_) + 1;
    // Sized, not cleared: a row's words are written before its pointer
    // leads to them.
    levels_.resize(size_t(levels_in_use_) * size_t(height_) * row);
    zeros_.assign(row, 0);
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
    const size_t h = size_t(height_), row = size_t(stride_) + 1;
    const int n = stride_;
    for (int y = y0; y < y1; ++y) {
        const uint64_t* src = canvas_->bits.data() + size_t(y) * size_t(n);
        // A row that had words of its own changes only in the windows that
        // reach into [x0, x1); one that was empty is built whole.
        const bool owned = rows_[size_t(y)] != zeros_.data() && rows_[size_t(y)] != nullptr && !building_;
        int wa = 0, wb = n - 1;
        if (owned) {
            wa = x0 >> 6;
            wb = (x1 - 1) >> 6;
        } else {
            bool any = false;
            for (int w = 0; w < n && !any; ++w) any = src[w] != 0;
            if (!any) {
                for (int k = 0; k < levels_in_use_; ++k) rows_[size_t(k) * h + size_t(y)] = zeros_.data();
                continue;
            }
        }
        uint64_t* first = levels_.data() + size_t(y) * row;
        std::copy(src + wa, src + wb + 1, first + wa);
        first[n] = 0;
        rows_[size_t(y)] = first;
        for (int k = 1; k < levels_in_use_; ++k) {
            // Windows of 2^k pixels: two of 2^(k-1), the second half a
            // window further on; those from x0 - 2^k + 1 on reach [x0, x1).
            uint64_t* out = levels_.data() + (size_t(k) * h + size_t(y)) * row;
            const uint64_t* prev = rows_[size_t(k - 1) * h + size_t(y)];
            const int half = 1 << (k - 1);
            const int from = owned ? std::max(0, x0 - 2 * half + 1) >> 6 : 0;
            if (half < 64) {
                for (int w = from; w <= wb; ++w) out[w] = prev[w] | (prev[w] >> half) | (prev[w + 1] << (64 - half));
            } else {
                const int d = half / 64;
                for (int w = from; w <= wb; ++w) out[w] = prev[w] | (w + d < n ? prev[w + d] : 0);
            }
            out[n] = 0;
            rows_[size_t(k) * h + size_t(y)] = out;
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
    constexpr uint64_t kEveryFourth = 0x1111111111111111ull;
    // Pixels q .. q + 63 of a row: every q asked lies on the canvas, and the
    // row's word of zeros past its end covers the rest.
    auto window = [](const uint64_t* row, int q) {
        const uint64_t* p = row + (q >> 6);
        const int s = q & 63;
        return (p[0] >> s) | ((p[1] << 1) << (63 - s));
    };
    const int n = int(runs.size());
    for (int x0 = 0, b = 0; x0 <= last; x0 += 64, ++b) {
        uint64_t ok = kEveryFourth;
        if (last - x0 < 63) ok &= ~uint64_t(0) >> (63 - (last - x0));
        auto meet = [&](int i) {
            const MaskRun& m = runs[size_t(i)];
            const uint64_t* row = reach.Row(m.k, y + m.r);
            ok &= ~(window(row, x0 + m.a) | window(row, x0 + m.tail));
        };
        // The run that covered these positions on the row before most
        // likely covers them on this one.
        int& hint = hints.run[b & (CoarseHints::kBlocks - 1)];
        if (hint < n) meet(hint);
        for (int i = 0; i < n && ok != 0; ++i) {
            meet(i);
            if (ok == 0) hint = i;
        }
        if (ok) return x0 + __builtin_ctzll(ok);
    }
    return -1;
}

}  // namespace vesk_uv::packing
