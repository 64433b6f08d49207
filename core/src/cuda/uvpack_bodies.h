/*
 * Turns clusters of 2D contours into bit masks, one per cluster and angle, and searches a bit
 * canvas for places where they fit. Sizes are worked out per variant first, then the raster fills
 * raw masks, dilation widens them by r_px, the search tests the dilated masks against the canvas,
 * and stamping sets or clears a mask's bits there. Variants are numbered cluster * num_angles +
 * angle, and pixel x of a row is bit x & 31 of word x >> 5. Zero word counts in a meta make
 * raster, dilation and search skip that variant.
 */
#pragma once
// Kernel bodies of the packing canvas: variant metas, scanline raster, disk
// dilation, placement search and stamping. One call of a body is one device
// thread.

#include <math.h>
#include <stdint.h>

#include "core/compute/compute_records.h"
#include "core/src/cuda/device_api.h"

namespace slimcuda {

using Meta = vesk_uv::compute::ComputePackVariantMeta;

struct K_PackComputeVariantMeta {
    const float* pts;
    const uint32_t* ring_off;
    // Rings of cluster c run from cluster_off[c] up to cluster_off[c + 1], and points of ring r
    // from ring_off[r] up to ring_off[r + 1], so both arrays need a closing entry.
    const uint32_t* cluster_off;
    const float* angles;
    uint32_t num_angles;
    double scale_to_grid;
    int32_t r_px;
    int32_t grid_res;
    Meta* metas;
    PLYRA_HD void operator()(uint32_t v) const {
        const uint32_t c = v / num_angles, a = v % num_angles;
        const double th = double(angles[a]);
        const double cs = cos(th), sn = sin(th);
        double mnx = 1e300, mny = 1e300, mxx = -1e300, mxy = -1e300;
        bool any = false;
        for (uint32_t r = cluster_off[c]; r < cluster_off[c + 1]; ++r) {
            for (uint32_t k = ring_off[r]; k < ring_off[r + 1]; ++k) {
                const double x = pts[2 * k], y = pts[2 * k + 1];
                const double xr = x * cs - y * sn, yr = x * sn + y * cs;
                mnx = fmin(mnx, xr);
                mxx = fmax(mxx, xr);
                mny = fmin(mny, yr);
                mxy = fmax(mxy, yr);
                any = true;
            }
        }
        // The two mask word offsets are not set here, yet raster, dilation and search index with
        // them, so they must be filled in before those run. A cluster without points keeps zero
        // sizes.
        Meta m{};
        m.cluster_idx = c;
        m.angle_idx = a;
        if (any) {
            m.local_min_x = int32_t(floor(mnx * scale_to_grid));
            m.local_min_y = int32_t(floor(mny * scale_to_grid));
            // Floor and ceil widen the box to whole pixels, both ends included: a scaled range of
            // -1.2 to 3.4 gives local_min_x = -2 and a width of 4 + 2 + 1 = 7.
            const int32_t w = int32_t(ceil(mxx * scale_to_grid)) - m.local_min_x + 1;
            const int32_t h = int32_t(ceil(mxy * scale_to_grid)) - m.local_min_y + 1;
            m.raw_w = w > 1 ? w : 1;
            m.raw_h = h > 1 ? h : 1;
            m.dilated_w = m.raw_w + 2 * r_px;
            m.dilated_h = m.raw_h + 2 * r_px;
            // A variant too large for the grid keeps its sizes but gets no words, which marks it
            // as unusable.
            if (m.dilated_w <= grid_res && m.dilated_h <= grid_res) {
                // Rows are padded to 64 pixels, so the count of 32-bit words is even: 70 pixels
                // take 2 * ((70 + 63) / 64) = 4 words.
                m.raw_words_per_row = 2u * uint32_t((m.raw_w + 63) / 64);
                m.words_per_row = 2u * uint32_t((m.dilated_w + 63) / 64);
            }
        }
        metas[v] = m;
    }
};

// One thread per (variant, mask row); rows beyond a variant's height idle.
struct K_PackRasterizeScanlines {
    const float* pts;
    const uint32_t* ring_off;
    const uint32_t* cluster_off;
    const float* angles;
    double scale_to_grid;
    const Meta* metas;
    // Stride of the thread index, not a limit taken from the metas: it must reach the largest
    // raw_h, or the rows above it are never drawn.
    uint32_t max_rows;
    // Bits are only ORed in, so the masks must be zero before the launch.
    uint32_t* raw_masks;

    struct Crossing {
        double x;
        uint32_t edge;
    };
    // Ties in x are broken by edge number, which makes the order strict; without that, crossings
    // at equal x could be lost or repeated between batches.
    PLYRA_HD static bool Less(double ax, uint32_t ae, double bx, uint32_t be) {
        return ax < bx || (ax == bx && ae < be);
    }

    PLYRA_HD void operator()(uint32_t idx) const {
        const uint32_t v = idx / max_rows, j = idx % max_rows;
        const Meta m = metas[v];
        if (m.raw_w < 1 || m.raw_h < 1 || m.raw_words_per_row == 0 || int32_t(j) >= m.raw_h) return;
        const double th = double(angles[m.angle_idx]);
        const double cs = cos(th), sn = sin(th);
        // The scanline runs through the pixel centres of row j, in scaled coordinates before the
        // shift by local_min_y.
        const double Y = double(j) + double(m.local_min_y) + 0.5;
        uint32_t* row = raw_masks + m.raw_word_offset + j * m.raw_words_per_row;
        // Crossings in (x, edge order), taken 64 at a time: each batch has an
        // even size, so its pairs are exactly the pairs of the full sorted list.
        double last_x = -1e308;
        uint32_t last_e = 0;
        bool have_last = false;
        for (;;) {
            Crossing buf[64];
            int nb = 0;
            // The edge counter restarts with every batch and must advance identically in each,
            // because last_e is compared across batches.
            uint32_t e = 0;
            for (uint32_t r = cluster_off[m.cluster_idx]; r < cluster_off[m.cluster_idx + 1]; ++r) {
                const uint32_t b0 = ring_off[r], b1 = ring_off[r + 1];
                if (b1 - b0 < 3) continue;
                for (uint32_t k = b0; k < b1; ++k, ++e) {
                    const uint32_t k2 = (k + 1 < b1) ? k + 1 : b0;
                    const double x0 = pts[2 * k], y0 = pts[2 * k + 1], x1 = pts[2 * k2], y1 = pts[2 * k2 + 1];
                    const double xa = (x0 * cs - y0 * sn) * scale_to_grid, ya = (x0 * sn + y0 * cs) * scale_to_grid;
                    const double xb = (x1 * cs - y1 * sn) * scale_to_grid, yb = (x1 * sn + y1 * cs) * scale_to_grid;
                    // The half-open test counts a vertex lying exactly on the scanline once when
                    // the outline passes through it. It also rejects horizontal edges, so yb - ya
                    // below is never zero.
                    if (!((ya < Y && Y <= yb) || (yb < Y && Y <= ya))) continue;
                    const double x = xa + (xb - xa) * (Y - ya) / (yb - ya);
                    // Skips what earlier batches have already drawn.
                    if (have_last && !Less(last_x, last_e, x, e)) continue;
                    // Insert keeping the 64 smallest.
                    if (nb == 64 && !Less(x, e, buf[63].x, buf[63].edge)) continue;
                    // A full buffer gives up its last, largest entry to make room.
                    int p = nb < 64 ? nb : 63;
                    while (p > 0 && Less(x, e, buf[p - 1].x, buf[p - 1].edge)) {
                        buf[p] = buf[p - 1];
                        --p;
                    }
                    buf[p] = Crossing{x, e};
                    if (nb < 64) ++nb;
                }
            }
            // Even-odd filling: crossings 0 and 1 bound the first span, 2 and 3 the next, and the
            // gaps between pairs stay empty.
            for (int q = 0; q + 1 < nb; q += 2) {
                int32_t x0 = int32_t(round(buf[q].x - double(m.local_min_x)));
                int32_t x1 = int32_t(round(buf[q + 1].x - double(m.local_min_x)));
                // Clamping keeps the writes inside the row's width, which RowBits32 relies on.
                x0 = x0 < 0 ? 0 : (x0 > m.raw_w - 1 ? m.raw_w - 1 : x0);
                x1 = x1 < 0 ? 0 : (x1 > m.raw_w - 1 ? m.raw_w - 1 : x1);
                for (int32_t x = x0; x <= x1;) {
                    const int32_t w = x >> 5, b = x & 31;
                    const int32_t n = (x1 - x + 1) < (32 - b) ? (x1 - x + 1) : (32 - b);
                    // A full word is handled apart because shifting by 32 is undefined. A span
                    // from 30 to 35 sets the top 2 bits of word 0, then the low 4 bits of word 1.
                    const uint32_t bits = (n == 32) ? 0xFFFFFFFFu : (((1u << n) - 1u) << b);
                    row[w] |= bits;
                    x += n;
                }
            }
            // A short batch means the list is used up; with exactly 64 crossings one more pass
            // finds none and ends here.
            if (nb < 64) break;
            last_x = buf[63].x;
            last_e = buf[63].edge;
            have_last = true;
        }
    }
};

// 32 bits of a mask row starting at pixel `start` (pixels outside are 0;
// the raster never sets bits beyond a row's width).
PLYRA_HD inline uint32_t RowBits32(const uint32_t* row, int32_t width, int32_t start) {
    // Past this check a negative start lies in -31 to -1, so w0 = -1 and the shift stays below 32.
    // For start = -5 the shift is 27, and pixel 0 of the row lands in bit 5.
    if (start >= width || start <= -32) return 0;
    const int32_t words = (width + 31) / 32;
    const int32_t w0 = start >= 0 ? start / 32 : -1;
    const int32_t sh = start - w0 * 32;
    const uint64_t lo = (w0 >= 0 && w0 < words) ? row[w0] : 0u;
    const uint64_t hi = (w0 + 1 >= 0 && w0 + 1 < words) ? row[w0 + 1] : 0u;
    return uint32_t((lo | (hi << 32)) >> sh);
}

// One thread per (variant, dilated word); idle beyond a variant's mask.
struct K_PackDilateMasks {
    const Meta* metas;
    // Must reach the largest words_per_row * dilated_h, or the end of that mask is never written.
    uint32_t max_words;
    int32_t r_px;
    const uint32_t* raw_masks;
    uint32_t* dil_masks;
    PLYRA_HD void operator()(uint32_t idx) const {
        const uint32_t v = idx / max_words, q = idx % max_words;
        const Meta m = metas[v];
        if (m.dilated_w < 1 || m.dilated_h < 1 || m.words_per_row == 0 || m.raw_words_per_row == 0) return;
        if (q >= m.words_per_row * uint32_t(m.dilated_h)) return;
        const int32_t y = int32_t(q / m.words_per_row), wi = int32_t(q % m.words_per_row);
        const int32_t x0 = wi * 32;
        uint32_t out = 0;
        if (x0 < m.dilated_w) {
            const int32_t r = r_px;
            // The dilated mask is shifted by r in both axes, so output row y gathers source rows y
            // - 2r to y, clipped to the raw mask.
            const int32_t ylo = y - 2 * r > 0 ? y - 2 * r : 0;
            const int32_t yhi = (m.raw_h - 1) < y ? (m.raw_h - 1) : y;
            for (int32_t ys = ylo; ys <= yhi; ++ys) {
                const int32_t d = (y - r) - ys;
                if (d > r || d < -r) continue;
                // Half-width of the disk at row distance d; for r = 2 it is 2, 1 and 0 at
                // distances 0, 1 and 2. The small addend keeps exact roots from being floored one
                // too low.
                const int32_t k = int32_t(floor(sqrt(double(r) * r - double(d) * d) + 1e-9));
                const uint32_t* src = raw_masks + m.raw_word_offset + uint32_t(ys) * m.raw_words_per_row;
                // Output pixel x takes source pixels x - r - k .. x - r + k.
                for (int32_t t = -k; t <= k; ++t) out |= RowBits32(src, m.raw_w, x0 - r + t);
            }
            // Cuts bits beyond the dilated width: with 70 pixels, word 2 starts at 64 and keeps 6
            // bits, while padding word 3 stays 0.
            const int32_t valid = m.dilated_w - x0;
            if (valid < 32) out &= (1u << valid) - 1u;
        }
        dil_masks[m.mask_word_offset + q] = out;
    }
};

// Needs X >= 0 and all mask rows inside the canvas. Each mask word straddles two canvas words
// unless X is a multiple of 32: at X = 37, bit 30 of a word moves to bit 3 of the word after its
// base.
PLYRA_HD inline bool PackCollides(const uint32_t* canvas, int32_t wpr, const uint32_t* mask, const Meta& m, int32_t X,
                                  int32_t Y) {
    const int32_t s = X & 31, w0 = X >> 5;
    for (int32_t j = 0; j < m.dilated_h; ++j) {
        const uint32_t* mrow = mask + uint32_t(j) * m.words_per_row;
        const uint32_t* crow = canvas + int64_t(Y + j) * wpr;
        for (int32_t i = 0; i < int32_t(m.words_per_row); ++i) {
            const uint32_t mv = mrow[i];
            if (mv == 0) continue;
            if (w0 + i < wpr && (crow[w0 + i] & (mv << s)) != 0) return true;
            if (s != 0 && w0 + i + 1 < wpr && (crow[w0 + i + 1] & (mv >> (32 - s))) != 0) return true;
        }
    }
    return false;
}

// Angle, coarse row and coarse column of one body of the placement search;
// the index is 64-bit because the search has cells² × angles bodies.
struct PackSearchCell {
    uint32_t angle;
    int32_t row, col;
};
// With n = 10, index 234 gives angle 2, row 3 and column 4.
PLYRA_HD inline PackSearchCell DecodePackSearchIndex(unsigned long long idx, uint32_t n) {
    const unsigned long long plane = static_cast<unsigned long long>(n) * n;
    const unsigned long long rest = idx % plane;
    return {static_cast<uint32_t>(idx / plane), static_cast<int32_t>(rest / n), static_cast<int32_t>(rest % n)};
}

// Each body tests one coarse position, refines it if free, and offers its result through an atomic
// minimum. The value at best must therefore start above every real key.
struct K_PackFindBestPlacement {
    const uint32_t* canvas;
    int32_t side, wpr;
    const Meta* metas;
    const uint32_t* dil_masks;
    uint32_t cluster_idx, num_angles;
    int32_t step;
    uint32_t n;
    unsigned long long* best;
    unsigned long long first;  // index of this launch's first body in the whole search
    PLYRA_HD void operator()(uint32_t i) const {
        const PackSearchCell cell = DecodePackSearchIndex(first + i, n);
        const uint32_t a = cell.angle;
        const int32_t jj = cell.row, ii = cell.col;
        const Meta m = metas[cluster_idx * num_angles + a];
        if (m.words_per_row == 0 || m.dilated_w < 1 || m.dilated_h < 1 || m.dilated_w > side || m.dilated_h > side)
            return;
        const int32_t px = ii * step, py = jj * step;
        if (px > side - m.dilated_w || py > side - m.dilated_h) return;
        const int32_t x0 = px - (step - 1) > 0 ? px - (step - 1) : 0;
        const int32_t y0 = py - (step - 1) > 0 ? py - (step - 1) : 0;
        const unsigned long long cur = AtomicReadU64(best);
        // The window's top-left corner has its lowest possible score, so a worse one cannot win.
        // Equal scores go on, since the lower key bits decide them; a stale read only prunes less.
        if ((unsigned long long)((115 * y0) / 100 + x0) > (cur >> 36)) return;
        const uint32_t* mask = dil_masks + m.mask_word_offset;
        if (PackCollides(canvas, wpr, mask, m, px, py)) return;
        // The score weighs rows by 1.15 in integer arithmetic: x = 10, y = 40 gives 46 + 10 = 56.
        int32_t bx = px, by = py, bs = (115 * py) / 100 + px;
        const int32_t ry1 = (side - m.dilated_h) < (py + step - 1) ? (side - m.dilated_h) : (py + step - 1);
        const int32_t rx1 = (side - m.dilated_w) < (px + step - 1) ? (side - m.dilated_w) : (px + step - 1);
        for (int32_t ry = y0; ry <= ry1; ++ry) {
            for (int32_t rx = x0; rx <= rx1; ++rx) {
                const int32_t sc = (115 * ry) / 100 + rx;
                if (sc < bs && !PackCollides(canvas, wpr, mask, m, rx, ry)) {
                    bs = sc;
                    bx = rx;
                    by = ry;
                }
            }
        }
        // Score, y, x and angle are packed from high to low bits, so the minimum compares them in
        // that order whichever thread comes first. The last three have 12 bits each and must stay
        // below 4096.
        const unsigned long long key = (static_cast<unsigned long long>(uint32_t(bs) & 0xFFFFFFFu) << 36) |
                                       (static_cast<unsigned long long>(uint32_t(by) & 0xFFFu) << 24) |
                                       (static_cast<unsigned long long>(uint32_t(bx) & 0xFFFu) << 12) |
                                       static_cast<unsigned long long>(a & 0xFFFu);
        AtomicMinU64(best, key);
    }
};

// One thread handles one mask word. Neighbouring mask words can share a canvas word when x is not
// a multiple of 32, hence the atomics. Unstamping needs the same mask and position, and clears
// those pixels whoever set them.
struct K_PackStampVariant {
    uint32_t* canvas;
    int32_t wpr;
    const uint32_t* mask;
    uint32_t words_per_row;
    int32_t x, y;
    bool unstamp;
    PLYRA_HD void operator()(uint32_t q) const {
        const uint32_t mv = mask[q];
        if (mv == 0) return;
        const int32_t j = int32_t(q / words_per_row), i = int32_t(q % words_per_row);
        const int32_t s = x & 31, w = (x >> 5) + i;
        const int64_t c = int64_t(y + j) * wpr + w;
        const uint32_t lo = mv << s;
        const uint32_t hi = s != 0 ? (mv >> (32 - s)) : 0u;
        if (w < wpr) {
            if (unstamp)
                AtomicAndU32(canvas + c, ~lo);
            else
                AtomicOrU32(canvas + c, lo);
        }
        if (s != 0 && w + 1 < wpr && hi != 0) {
            if (unstamp)
                AtomicAndU32(canvas + c + 1, ~hi);
            else
                AtomicOrU32(canvas + c + 1, hi);
        }
    }
};

}  // namespace slimcuda
