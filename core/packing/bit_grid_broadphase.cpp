#include "core/packing/bit_grid_broadphase.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv::packing {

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

int RoundHalfAway(double v) { return int(std::lround(v)); }

}  // namespace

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
    if (!any || mxX - mnX > 1e9 || mxY - mnY > 1e9) {
        originX = originY = width = height = 0;
        return BitCanvas2D::Zero(0, 0);
    }
    originX = int(std::floor(mnX));
    originY = int(std::floor(mnY));
    width = std::max(1, int(std::ceil(mxX)) - originX + 1);
    height = std::max(1, int(std::ceil(mxY)) - originY + 1);
    if (maxSide > 0 && std::max(width, height) > maxSide) return BitCanvas2D::Zero(0, 0);
    BitCanvas2D c = BitCanvas2D::Zero(width, height);
    if (sc.crossings.capacity() < 32) sc.crossings.reserve(32);
    for (int i = 0; i < height; ++i) {
        const double y = originY + i + 0.5;
        sc.crossings.clear();
        for (const PathD& p : paths) {
            const size_t n = p.size();
            if (n <= 2) continue;
            for (size_t k = 0; k < n; ++k) {
                const PointD& a = p[k];
                const PointD& b = p[(k + 1) % n];
                const double ya = a.y * scale, yb = b.y * scale;
                if ((ya < y && y <= yb) || (yb < y && y <= ya)) {
                    const double xa = a.x * scale, xb = b.x * scale;
                    sc.crossings.push_back(xa + (xb - xa) * ((y - ya) / (yb - ya)));
                }
            }
        }
        if (sc.crossings.size() < 2) continue;
        std::sort(sc.crossings.begin(), sc.crossings.end());
        uint64_t* row = c.bits.data() + size_t(i) * c.strideWords;
        for (size_t k = 0; k + 1 < sc.crossings.size(); k += 2) {
            const int x0 = std::max(0, RoundHalfAway(sc.crossings[k] - originX));
            const int x1 = std::min(width - 1, RoundHalfAway(sc.crossings[k + 1] - originX));
            for (int x = x0; x <= x1; ++x) row[x >> 6] |= uint64_t(1) << (x & 63);
        }
    }
    c.ComputeRowSpans();
    return c;
}

BitCanvas2D DilateBitmask(const BitCanvas2D& in, int r, BitGridScratch* scratch) {
    if (r <= 0 || in.width == 0 || in.height == 0) {
        BitCanvas2D copy = in;
        if (!copy.hasRowSpans && copy.width > 0 && copy.height > 0) copy.ComputeRowSpans();
        return copy;
    }
    BitGridScratch local;
    BitGridScratch& sc = scratch ? *scratch : local;
    const int W = in.width + 2 * r, H = in.height + 2 * r;
    BitCanvas2D out = BitCanvas2D::Zero(W, H);
    int minX = in.width, maxX = -1, minY = in.height, maxY = -1;
    for (int y = 0; y < in.height; ++y) {
        int w0 = 0, w1 = in.strideWords;
        if (in.hasRowSpans) {
            w0 = in.spanBegin[size_t(y)];
            w1 = std::min<int>(in.spanEnd[size_t(y)], in.strideWords);
        }
        const uint64_t* row = in.bits.data() + size_t(y) * in.strideWords;
        for (int w = w0; w < w1; ++w) {
            const uint64_t v = row[w];
            if (!v) continue;
            minX = std::min(minX, w * 64 + __builtin_ctzll(v));
            maxX = std::max(maxX, w * 64 + 63 - __builtin_clzll(v));
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    if (maxX < 0) {
        out.ComputeRowSpans();
        return out;
    }
    maxX = std::min(maxX, in.width - 1);
    // Window of result pixels that can be reached.
    const int cx0 = std::max(minX, 0), cx1 = std::min(maxX + 2 * r, W - 1);
    const int ry0 = minY, ry1 = std::min(maxY + 2 * r, H - 1);
    const int ww = cx1 - cx0 + 1, wh = ry1 - ry0 + 1;
    const int32_t far = r * r + 1;
    sc.distanceGrid.assign(size_t(ww) * wh, far);
    // Vertical pass: per input column, the distance (capped at r + 1) from
    // each window row to the nearest set pixel of that column.
    sc.columnDistance.resize(size_t(wh));
    for (int x = std::max(minX, 0); x <= std::min(maxX, in.width - 1); ++x) {
        const int rx = x + r;  // result column
        int d = r + 1;
        for (int j = 0; j < wh; ++j) {
            const int ry = ry0 + j, iy = ry - r;
            const bool set = iy >= 0 && iy < in.height && in.Get(x, iy);
            d = set ? 0 : std::min(d + 1, r + 1);
            sc.columnDistance[size_t(j)] = d;
        }
        d = r + 1;
        for (int j = wh - 1; j >= 0; --j) {
            const int ry = ry0 + j, iy = ry - r;
            const bool set = iy >= 0 && iy < in.height && in.Get(x, iy);
            d = set ? 0 : std::min(d + 1, r + 1);
            const int dd = std::min(d, sc.columnDistance[size_t(j)]);
            sc.distanceGrid[size_t(j) * ww + (rx - cx0)] = dd <= r ? dd * dd : far;
        }
    }
    // Horizontal pass: lower envelope of parabolas per window row.
    sc.envelopeSites.resize(size_t(ww));
    sc.envelopeBounds.resize(size_t(ww) + 1);
    const int64_t lim = int64_t(r) * r;
    for (int j = 0; j < wh; ++j) {
        const int32_t* f = sc.distanceGrid.data() + size_t(j) * ww;
        int k = -1;
        for (int q = 0; q < ww; ++q) {
            if (f[q] > r * r) continue;
            if (k < 0) {
                k = 0;
                sc.envelopeSites[0] = q;
                sc.envelopeBounds[0] = -1e18;
                sc.envelopeBounds[1] = 1e18;
                continue;
            }
            double s;
            for (;;) {
                const int v = sc.envelopeSites[size_t(k)];
                s = ((double(f[q]) + double(q) * q) - (double(f[v]) + double(v) * v)) / (2.0 * q - 2.0 * v);
                if (s <= sc.envelopeBounds[size_t(k)] && k > 0) {
                    --k;
                    continue;
                }
                break;
            }
            ++k;
            sc.envelopeSites[size_t(k)] = q;
            sc.envelopeBounds[size_t(k)] = s;
            sc.envelopeBounds[size_t(k) + 1] = 1e18;
        }
        if (k < 0) continue;
        int e = 0;
        uint64_t* row = out.bits.data() + size_t(ry0 + j) * out.strideWords;
        for (int x = 0; x < ww; ++x) {
            while (sc.envelopeBounds[size_t(e) + 1] < x) ++e;
            const int v = sc.envelopeSites[size_t(e)];
            const int64_t val = int64_t(x - v) * (x - v) + f[v];
            if (val <= lim) {
                const int px = cx0 + x;
                row[px >> 6] |= uint64_t(1) << (px & 63);
            }
        }
    }
    out.ComputeRowSpans();
    return out;
}

std::vector<IslandRasterVariant> BuildRotationVariants(const PathsD& paths, const std::vector<float>& anglesRad,
                                                       double scale, int canvasSize, int paddingPx,
                                                       BitGridScratch* scratch) {
    BitGridScratch local;
    BitGridScratch& sc = scratch ? *scratch : local;
    std::vector<IslandRasterVariant> out;
    const int r = DilationRadius(paddingPx);
    int limit = 0;
    if (canvasSize > 0) {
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
            const double side = std::max({1.0, std::ceil(mxX) - std::floor(mnX) + 1, std::ceil(mxY) - std::floor(mnY) + 1});
            if (side > limit) continue;
        }
        IslandRasterVariant v;
        v.angleRad = a;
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
