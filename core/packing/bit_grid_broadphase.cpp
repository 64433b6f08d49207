/*
 * Turns an island's outline paths into bit masks, one for each rotation that fits the canvas.
 * BuildRotationVariantsAtRadius rotates the paths, RasterizePaths fills them by their crossings
 * with each row's centre line, and DilateBitmask grows the result by a disk. CompleteFootprints
 * then adds the pixels near the outline and, for a block footprint, sweeps each mask one pixel
 * right and down. That second stage reads the angle, origin and raster size stored in each
 * variant, so it must get the same paths, scale and canvas size as the first. A BitGridScratch
 * passed in is written to, so two threads must not share one.
 */
#include "core/packing/bit_grid_broadphase.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk_uv::packing {

// The two branches can differ in the last bits. The build and AddOutlinePixels both pass false,
// which keeps the outline on exactly the rotation that the raster and its origin came from; change
// one only with the other.
void RotationCosSin(float angleRad, bool precise, double* c, double* s) {
    if (precise) {
        *c = std::cos(double(angleRad));
        *s = std::sin(double(angleRad));
    } else {
        *c = double(std::cos(angleRad));
        *s = double(std::sin(angleRad));
    }
}

namespace BitGridBroadphase {

namespace {

// 2.5 gives 3 and -2.5 gives -3, whatever the current rounding mode.
int RoundHalfAway(double v) { return int(std::lround(v)); }

// Floor of v as an int, clamped to [lo, hi] first (converting a double out of
// the int range is undefined).
int ClampedFloor(double v, int lo, int hi) {
    // The negated test also sends NaN to lo.
    if (!(v >= double(lo))) return lo;
    if (v >= double(hi)) return hi;
    return int(std::floor(v));
}

// Every pixel (X, Y) whose square, grown by kOutlinePixelMargin on each side,
// meets the segment a-b: column by column, the segment's part within the
// grown column gives the rows it reaches. Pixels outside [0, w) x [0, h) are
// not visited (the raster box holds the whole outline).
template <class Visit>
void ForEachPixelNearSegment(double ax, double ay, double bx, double by, int w, int h, Visit&& visit) {
    constexpr double e = kOutlinePixelMargin;
    // The first column may clamp to w and the last to -1, so a segment wholly beside the box gives
    // an empty loop instead of marking the edge column.
    const int x0 = ClampedFloor(std::min(ax, bx) - e, 0, std::max(0, w));
    const int x1 = ClampedFloor(std::max(ax, bx) + e, -1, w - 1);
    for (int X = x0; X <= x1; ++X) {
        double ylo, yhi;
        // A vertical segment would divide by zero below. The columns visited are all within reach
        // of it, so its whole y range counts.
        if (ax == bx) {
            ylo = std::min(ay, by);
            yhi = std::max(ay, by);
        } else {
            // t0 and t1 are where the line enters and leaves the grown column. Leaving the margin
            // aside, a segment from (0, 0) to (4, 8) is in column 1 from t = 0.25 to 0.5, so from
            // y = 2 to 4.
            double t0 = (X - e - ax) / (bx - ax), t1 = (X + 1 + e - ax) / (bx - ax);
            if (t0 > t1) std::swap(t0, t1);
            t0 = std::max(t0, 0.0);
            t1 = std::min(t1, 1.0);
            if (t0 > t1) continue;
            const double y0 = ay + t0 * (by - ay), y1 = ay + t1 * (by - ay);
            ylo = std::min(y0, y1);
            yhi = std::max(y0, y1);
        }
        const int Y0 = ClampedFloor(ylo - e, 0, std::max(0, h)), Y1 = ClampedFloor(yhi + e, -1, h - 1);
        for (int Y = Y0; Y <= Y1; ++Y) visit(X, Y);
    }
}

}  // namespace

// Fills all paths together by the even-odd rule, so an inner path cuts a hole whichever way it
// winds. Pixel (0, 0) of the result stands for pixel (originX, originY) of the scaled plane. Input
// that cannot be rastered, or is larger than a positive maxSide, gives a canvas of size zero,
// which the caller must test for.
BitCanvas2D RasterizePaths(const PathsD& paths, double scale, int& originX, int& originY, int& width, int& height,
                           int maxSide, BitGridScratch* scratch) {
    BitGridScratch local;
    BitGridScratch& sc = scratch ? *scratch : local;
    double mnX = 1e300, mnY = 1e300, mxX = -1e300, mxY = -1e300;
    bool any = false;
    for (const PathD& p : paths)
        for (const PointD& q : p) {
            const double x = q.x * scale, y = q.y * scale;
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            mnX = std::min(mnX, x); mxX = std::max(mxX, x);
            mnY = std::min(mnY, y); mxY = std::max(mxY, y);
            any = true;
        }
    // Coordinates past the int range cannot be rastered (nor converted).
    if (!any || mxX - mnX > 1e9 || mxY - mnY > 1e9 || std::fabs(mnX) > 1e9 || std::fabs(mxX) > 1e9 ||
        std::fabs(mnY) > 1e9 || std::fabs(mxY) > 1e9) {
        originX = originY = width = height = 0;
        return BitCanvas2D::Zero(0, 0);
    }
    originX = int(std::floor(mnX));
    originY = int(std::floor(mnY));
    // Bounds from 1.2 to 4.0 give origin 1 and width 4. The extra 1 makes room for the right edge,
    // which rounds to column 3.
    width = std::max(1, int(std::ceil(mxX)) - originX + 1);
    height = std::max(1, int(std::ceil(mxY)) - originY + 1);
    // Refused before the bitmap is allocated; width and height still report the size that was too
    // large.
    if (maxSide > 0 && std::max(width, height) > maxSide) return BitCanvas2D::Zero(0, 0);
    BitCanvas2D c = BitCanvas2D::Zero(width, height);
    // Each edge visits only the rows whose centre line it may cross (its
    // span of rows widened by one each way, then the exact test), so a
    // raster costs its edges' rows rather than every row times every edge.
    // A row's crossings are the same values whichever order they come in,
    // and sorted they fill the same pixels.
    auto rowsOf = [&](double ya, double yb, int* from, int* to) {
        // Row i has its centre at originY + i + 0.5, hence the shift. With originY 0, an edge from
        // y = 2 to 4 gives 1.5 and 3.5, so rows 0 to 4 are tried and the exact test keeps rows 2
        // and 3.
        const double lo = std::min(ya, yb) - originY - 0.5, hi = std::max(ya, yb) - originY - 0.5;
        *from = ClampedFloor(lo, -1, height) - 1;
        *to = ClampedFloor(hi, -1, height) + 1;
        if (!(lo == lo) || !(hi == hi)) {  // NaN: every row, as the test alone would see it
            *from = 0;
            *to = height - 1;
        }
        *from = std::max(*from, 0);
        *to = std::min(*to, height - 1);
    };
    // Runs twice, first to count the crossings and then to store them. Both passes must emit the
    // same ones, or the second would write outside the slots the first reserved.
    auto eachCrossing = [&](auto&& emit) {
        for (const PathD& p : paths) {
            const size_t n = p.size();
            if (n <= 2) continue;
            for (size_t k = 0; k < n; ++k) {
                const PointD& a = p[k];
                const PointD& b = p[(k + 1) % n];
                const double ya = a.y * scale, yb = b.y * scale;
                int from, to;
                rowsOf(ya, yb, &from, &to);
                for (int i = from; i <= to; ++i) {
                    const double y = originY + i + 0.5;
                    // One end of the edge is excluded, so a vertex exactly on the centre line
                    // counts once where the outline passes through it, and twice or not at all
                    // where it turns back. Horizontal edges never count. With finite points each
                    // closed path therefore crosses a row an even number of times, which the
                    // pairing below needs.
                    if ((ya < y && y <= yb) || (yb < y && y <= ya)) emit(i, a, b, ya, yb, y);
                }
            }
        }
    };
    std::vector<uint32_t>& start = sc.rowCrossingStart;
    start.assign(size_t(height) + 1, 0);
    eachCrossing([&](int i, const PointD&, const PointD&, double, double, double) { ++start[size_t(i) + 1]; });
    // Running sums turn counts into offsets: rows with 2, 0 and 4 crossings give 0, 2, 2, 6, and
    // row i owns the slots from start[i] up to start[i + 1].
    for (int i = 0; i < height; ++i) start[size_t(i) + 1] += start[size_t(i)];
    sc.crossings.resize(start[size_t(height)]);
    std::vector<uint32_t>& fill = sc.rowCrossingFill;
    // A separate write position for each row, since start must stay intact to delimit the rows
    // afterwards.
    fill.assign(start.begin(), start.end() - 1);
    eachCrossing([&](int i, const PointD& a, const PointD& b, double ya, double yb, double y) {
        const double xa = a.x * scale, xb = b.x * scale;
        // The crossing test puts ya and yb strictly apart, so the divisor is not zero.
        sc.crossings[fill[size_t(i)]++] = xa + (xb - xa) * ((y - ya) / (yb - ya));
    });
    for (int i = 0; i < height; ++i) {
        double* const first = sc.crossings.data() + start[size_t(i)];
        double* const last = sc.crossings.data() + start[size_t(i) + 1];
        if (last - first < 2) continue;
        std::sort(first, last);
        uint64_t* row = c.bits.data() + size_t(i) * c.strideWords;
        // Sorted crossings pair up as entry and exit. Both end columns are filled: crossings at
        // 1.4 and 3.6 from the origin set columns 1 to 4, and a sliver narrower than a pixel still
        // sets one.
        for (const double* k = first; k + 1 < last; k += 2) {
            const int x0 = std::max(0, RoundHalfAway(k[0] - originX));
            const int x1 = std::min(width - 1, RoundHalfAway(k[1] - originX));
            for (int x = x0; x <= x1; ++x) row[x >> 6] |= uint64_t(1) << (x & 63);
        }
    }
    c.ComputeRowSpans();
    return c;
}

// Exact closed Euclidean disk: pixel p is set when some input pixel q has
// |p - (q + (r, r))|^2 <= r^2. Per row offset dy the disk is a run of half
// width floor(sqrt(r^2 - dy^2)), so the result is an OR of input rows grown
// sideways by that much, all on whole 64-bit words.
BitCanvas2D DilateBitmask(const BitCanvas2D& in, int r, BitGridScratch* scratch) {
    if (r <= 0 || in.width == 0 || in.height == 0) {
        BitCanvas2D copy = in;
        if (!copy.hasRowSpans && copy.width > 0 && copy.height > 0) copy.ComputeRowSpans();
        return copy;
    }
    (void)scratch;
    // The result has a margin of r on each side: input pixel (x, y) sits at (x + r, y + r).
    const int W = in.width + 2 * r, H = in.height + 2 * r, h = in.height;
    BitCanvas2D out = BitCanvas2D::Zero(W, H);
    const int nw = out.strideWords;
    // grown[k]: input rows shifted right by r and grown sideways by k.
    std::vector<uint64_t> grown(size_t(r + 1) * h * nw, 0);
    auto row = [&](int k, int y) { return grown.data() + (size_t(k) * h + y) * nw; };
    std::vector<uint8_t> rowSet(size_t(h), 0);
    const int ws = r >> 6, bs = r & 63;
    for (int y = 0; y < h; ++y) {
        const uint64_t* src = in.bits.data() + size_t(y) * in.strideWords;
        uint64_t* dst = row(0, y);
        for (int w = 0; w < in.strideWords; ++w) {
            const uint64_t v = src[w];
            if (!v) continue;
            rowSet[size_t(y)] = 1;
            const int j = w + ws;
            if (j < nw) dst[j] |= v << bs;
            // Without the bs test, a radius that is a multiple of 64 would shift by 64, which is
            // undefined.
            if (bs != 0 && j + 1 < nw) dst[j + 1] |= v >> (64 - bs);
        }
    }
    // Each layer widens the one before by one pixel both ways, carrying across words: a lone pixel
    // at bit 63 of word 0 becomes bits 62 and 63 of word 0 and bit 0 of word 1.
    for (int k = 1; k <= r; ++k)
        for (int y = 0; y < h; ++y) {
            if (!rowSet[size_t(y)]) continue;
            const uint64_t* p = row(k - 1, y);
            uint64_t* q = row(k, y);
            for (int w = 0; w < nw; ++w) {
                const uint64_t left = (p[w] << 1) | (w > 0 ? p[w - 1] >> 63 : 0);
                const uint64_t right = (p[w] >> 1) | (w + 1 < nw ? p[w + 1] << 63 : 0);
                q[w] = p[w] | left | right;
            }
        }
    std::vector<int> half(size_t(2 * r + 1));
    // Counted in integers, so no square root can round the wrong way. For r = 5 the half widths
    // are 5 at dy = 0, 4 at 3, 3 at 4 and 0 at 5.
    for (int dy = -r; dy <= r; ++dy) {
        int k = 0;
        while (int64_t(k + 1) * (k + 1) + int64_t(dy) * dy <= int64_t(r) * r) ++k;
        half[size_t(dy + r)] = k;
    }
    for (int Y = 0; Y < H; ++Y) {
        uint64_t* o = out.bits.data() + size_t(Y) * nw;
        for (int dy = -r; dy <= r; ++dy) {
            // The input row whose disk reaches output row Y at offset dy, with the margin taken
            // off. For r = 2 and Y = 0 only dy = -2 finds a row, row 0, and its half width is 0.
            const int y = Y - r - dy;
            if (y < 0 || y >= h || !rowSet[size_t(y)]) continue;
            const uint64_t* g = row(half[size_t(dy + r)], y);
            for (int w = 0; w < nw; ++w) o[w] |= g[w];
        }
    }
    // Bits past the width never count.
    if (W % 64 != 0)
        for (int Y = 0; Y < H; ++Y) out.bits[size_t(Y) * nw + W / 64] &= (uint64_t(1) << (W % 64)) - 1;
    // The stride may run past the last used word, and spans and collision tests work on whole
    // words, so a stray bit there would count as a pixel.
    for (int Y = 0; Y < H; ++Y)
        for (int w = (W + 63) / 64; w < nw; ++w) out.bits[size_t(Y) * nw + w] = 0;
    out.ComputeRowSpans();
    return out;
}

// Adds what the centre-line fill can miss: a sliver lying between two row centres has no crossing
// and so leaves no pixel. Each edge is walked in the variant's raster pixels, and a disk of the
// dilation radius is drawn straight into the finished mask. Run it before SweepRightAndDown, whose
// extra row and column would fail the size check below and leave the variant unchanged.
void AddOutlinePixels(std::vector<IslandRasterVariant>& variants, const PathsD& paths, double scale, int canvasSize) {
    const double px = double(canvasSize) * scale;
    if (!std::isfinite(px)) return;
    for (IslandRasterVariant& v : variants) {
        const int W = v.mask.width, H = v.mask.height;
        // The radius is recovered from the sizes: a mask 30 wide over a raster 20 wide gives 5.
        // The height must show the same margin, or the variant is skipped.
        const int r = (W - v.rasterWidth) / 2;
        if (W <= 0 || H <= 0 || v.rasterWidth <= 0 || v.rasterHeight <= 0 || r < 0 || H - v.rasterHeight != 2 * r)
            continue;
        std::vector<int> half(size_t(2 * r + 1));
        for (int dy = -r; dy <= r; ++dy) {
            int k = 0;
            while (int64_t(k + 1) * (k + 1) + int64_t(dy) * dy <= int64_t(r) * r) ++k;
            half[size_t(dy + r)] = k;
        }
        double c, s;
        RotationCosSin(v.angleRad, false, &c, &s);
        // The disk around raster pixel (X, Y), as the dilation draws it.
        auto disk = [&](int X, int Y) {
            // Needs no bounds test: the visitor passes only pixels inside the raster box, and the
            // mask has r more pixels on each side.
            for (int dy = -r; dy <= r; ++dy) {
                const int y = Y + r + dy, k = half[size_t(dy + r)];
                uint64_t* row = v.mask.bits.data() + size_t(y) * v.mask.strideWords;
                for (int x = X + r - k; x <= X + r + k; ++x) row[x >> 6] |= uint64_t(1) << (x & 63);
            }
        };
        for (const PathD& path : paths) {
            const size_t n = path.size();
            for (size_t k = 0; k < n; ++k) {
                const PointD& a = path[k];
                const PointD& b = path[(k + 1) % n];
                // Rotate, scale, then subtract the origin, in the order the build uses. Whole
                // numbers are pixel corners here, not centres.
                const double ax = (a.x * c - a.y * s) * px - v.originX, ay = (a.x * s + a.y * c) * px - v.originY;
                const double bx = (b.x * c - b.y * s) * px - v.originX, by = (b.x * s + b.y * c) * px - v.originY;
                if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) continue;
                ForEachPixelNearSegment(ax, ay, bx, by, v.rasterWidth, v.rasterHeight, disk);
            }
        }
        // The disks may set words outside the old spans, and a collision test would skip them if
        // the spans stayed as they were.
        v.mask.ComputeRowSpans();
    }
}

std::vector<IslandRasterVariant> BuildRotationVariants(const PathsD& paths, const std::vector<float>& anglesRad,
                                                       double scale, int canvasSize, int paddingPx,
                                                       BitGridScratch* scratch) {
    return BuildRotationVariantsAtRadius(paths, anglesRad, scale, canvasSize, DilationRadius(paddingPx), scratch);
}

// Each set pixel becomes a 2 by 2 block with itself at the top left, so the result is one pixel
// wider and taller. An empty mask comes back unchanged.
BitCanvas2D SweepRightAndDown(const BitCanvas2D& mask) {
    if (mask.width <= 0 || mask.height <= 0) return mask;
    BitCanvas2D out = BitCanvas2D::Zero(mask.width + 1, mask.height + 1);
    const int nIn = mask.strideWords, nOut = out.strideWords;
    const int used = (mask.width + 63) / 64;
    for (int y = 0; y < mask.height; ++y) {
        const uint64_t* src = mask.bits.data() + size_t(y) * nIn;
        uint64_t* a = out.bits.data() + size_t(y) * nOut;
        uint64_t* b = out.bits.data() + size_t(y + 1) * nOut;
        uint64_t carry = 0;
        // Goes one word past the used ones so that the last carry is kept: at width 64, bit 63 of
        // word 0 sweeps into bit 0 of word 1.
        for (int w = 0; w <= used && w < nOut; ++w) {
            const uint64_t v = w < used ? src[w] : 0;
            const uint64_t swept = v | (v << 1) | carry;
            carry = v >> 63;
            // Must be an OR, because row y already holds what was swept down from row y - 1.
            a[w] |= swept;
            b[w] |= swept;
        }
    }
    out.ComputeRowSpans();
    return out;
}

void CompleteFootprints(std::vector<IslandRasterVariant>& variants, const PathsD& paths, double scale, int canvasSize,
                        MaskFootprint fp) {
    AddOutlinePixels(variants, paths, scale, canvasSize);
    if (!fp.block) return;
    for (IslandRasterVariant& v : variants) v.mask = SweepRightAndDown(v.mask);
    // The sweep can push a mask that just fitted over the limit: 1024 becomes 1025 on a canvas of
    // 1024 and is dropped.
    if (canvasSize > 0)
        variants.erase(std::remove_if(variants.begin(), variants.end(),
                                      [&](const IslandRasterVariant& v) {
                                          return v.mask.width > canvasSize || v.mask.height > canvasSize;
                                      }),
                       variants.end());
}

std::vector<IslandRasterVariant> BuildFootprintVariants(const PathsD& paths, const std::vector<float>& anglesRad,
                                                        double scale, int canvasSize, MaskFootprint fp,
                                                        BitGridScratch* scratch) {
    std::vector<IslandRasterVariant> vs =
        BuildRotationVariantsAtRadius(paths, anglesRad, scale, canvasSize, fp.radius, scratch);
    CompleteFootprints(vs, paths, scale, canvasSize, fp);
    return vs;
}

// Angles whose mask would not fit the canvas are left out, so the result can be shorter than
// anglesRad or empty. Match a variant to its angle by angleRad, not by index.
std::vector<IslandRasterVariant> BuildRotationVariantsAtRadius(const PathsD& paths,
                                                               const std::vector<float>& anglesRad, double scale,
                                                               int canvasSize, int radius, BitGridScratch* scratch) {
    BitGridScratch local;
    BitGridScratch& sc = scratch ? *scratch : local;
    std::vector<IslandRasterVariant> out;
    const int r = std::max(0, radius);
    int limit = 0;
    if (canvasSize > 0) {
        // Dilation adds r on each side, so on a canvas of 1024 with r = 4 the raster itself may be
        // at most 1016.
        limit = canvasSize - 2 * r;
        if (limit <= 0) return out;
    }
    const double px = double(canvasSize) * scale;
    if (paths.empty() || !std::isfinite(px)) return out;
    for (float a : anglesRad) {
        double c, s;
        RotationCosSin(a, false, &c, &s);
        sc.rotatedPaths.resize(paths.size());
        double mnX = 1e300, mnY = 1e300, mxX = -1e300, mxY = -1e300;
        for (size_t i = 0; i < paths.size(); ++i) {
            PathD& dst = sc.rotatedPaths[i];
            dst.resize(paths[i].size());
            for (size_t k = 0; k < paths[i].size(); ++k) {
                const PointD& q = paths[i][k];
                dst[k] = {q.x * c - q.y * s, q.x * s + q.y * c};
                mnX = std::min(mnX, dst[k].x * px); mxX = std::max(mxX, dst[k].x * px);
                mnY = std::min(mnY, dst[k].y * px); mxY = std::max(mxY, dst[k].y * px);
            }
        }
        if (limit > 0) {
            if (!(mxX - mnX < 1e9 && mxY - mnY < 1e9)) continue;
            // The same size RasterizePaths would arrive at, so a rotation that is too large is
            // dropped before any raster work. It stays in doubles because the coordinates are not
            // yet known to fit an int.
            const double side = std::max({1.0, std::ceil(mxX) - std::floor(mnX) + 1, std::ceil(mxY) - std::floor(mnY) + 1});
            if (side > limit) continue;
        }
        IslandRasterVariant v;
        v.angleRad = a;
        // The paths passed here live in the same scratch that is handed over, which works because
        // RasterizePaths writes only to its crossing buffers and leaves rotatedPaths alone.
        BitCanvas2D raster = RasterizePaths(sc.rotatedPaths, px, v.originX, v.originY, v.rasterWidth, v.rasterHeight,
                                            limit, &sc);
        if (raster.width == 0 || raster.height == 0) continue;
        v.mask = DilateBitmask(raster, r, &sc);
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace BitGridBroadphase

}  // namespace vesk_uv::packing
