#include "core/packing/layout_grid.h"

#include <algorithm>
#include <cstdlib>

#include "core/packing/cover_reach.h"

namespace vesk_uv::packing {

namespace {

bool Set(const std::atomic<bool>* f) { return f && f->load(std::memory_order_relaxed); }

// A few set pixels of a mask. Wherever the canvas has one of them covered,
// the mask collides, so the scan can pass over such positions without the
// full test and still choose exactly the same position.
struct MaskProbes {
    static constexpr int kMax = 32;
    int count = 0;
    int px[kMax] = {};
    int py[kMax] = {};
};

// Rows whose two ends are probed, spread evenly from the mask's top to its
// bottom.
constexpr int kRimRows = 13;

// The first and last set pixel of mask row r; false when the row is empty.
bool RowExtent(const BitCanvas2D& m, int r, int& first, int& last) {
    const uint64_t* row = m.bits.data() + size_t(r) * m.strideWords;
    int w0 = 0, w1 = m.strideWords;
    if (m.hasRowSpans) {
        w0 = m.spanBegin[size_t(r)];
        w1 = std::min<int>(m.spanEnd[size_t(r)], m.strideWords);
    }
    while (w0 < w1 && row[w0] == 0) ++w0;
    while (w1 > w0 && row[w1 - 1] == 0) --w1;
    if (w0 >= w1) return false;
    first = 64 * w0 + __builtin_ctzll(row[w0]);
    last = 64 * (w1 - 1) + 63 - __builtin_clzll(row[w1 - 1]);
    return true;
}

// Inner pixels first: they lie under a neighbour's footprint more often than
// the rim does. Then the ends of rows from top to bottom: a position next to
// the free room's border collides along the mask's rim, where no inner pixel
// sees it, and without them the full tests of such positions cost most of
// the search.
MaskProbes ProbesOf(const BitCanvas2D& m) {
    MaskProbes p;
    const int h = m.height, w = m.width;
    auto set = [&](int x, int y) {
        return x >= 0 && x < w && ((m.bits[size_t(y) * m.strideWords + (x >> 6)] >> (x & 63)) & 1u) != 0;
    };
    auto add = [&](int x, int y) {
        if (p.count >= MaskProbes::kMax || !set(x, y)) return;
        for (int k = 0; k < p.count; ++k)
            if (p.px[k] == x && p.py[k] == y) return;
        p.px[p.count] = x;
        p.py[p.count] = y;
        ++p.count;
    };
    for (const int r : {h / 2, h / 4, h - 1 - h / 4}) {
        if (r < 0 || r >= h) continue;
        int first = -1, last = -1;
        if (!RowExtent(m, r, first, last)) continue;
        // The set pixel nearest the middle of the row's extent.
        const int mid = (first + last) / 2;
        int best = first;
        for (int x = first; x <= last; ++x)
            if (set(x, r) && std::abs(x - mid) < std::abs(best - mid)) best = x;
        add(best, r);
        if (r == h / 2) {
            add(first, r);
            add(last, r);
        }
    }
    for (int i = 0; i < kRimRows && h > 0; ++i) {
        const int r = (h - 1) * i / (kRimRows - 1);
        int first = -1, last = -1;
        if (!RowExtent(m, r, first, last)) continue;
        add(first, r);
        add(last, r);
    }
    return p;
}

// Whether a probe pixel of the mask, placed at (x, y), lands on a covered
// canvas pixel (every probe pixel lies on the canvas there).
bool ProbeHits(const BitCanvas2D& c, const MaskProbes& p, int x, int y) {
    for (int k = 0; k < p.count; ++k) {
        const int px = x + p.px[k];
        if ((c.bits[size_t(y + p.py[k]) * c.strideWords + (px >> 6)] >> (px & 63)) & 1u) return true;
    }
    return false;
}

}  // namespace

void StampFixedClusters(const std::vector<PlacedCluster>& fixedClusters, int paddingPx, BitCanvas2D& canvas,
                        std::vector<PlacedGridCluster>& placements) {
    StampFixedClusters(fixedClusters, MaskFootprint{DilationRadius(paddingPx), false}, canvas, placements);
}

void StampFixedClusters(const std::vector<PlacedCluster>& fixedClusters, MaskFootprint fp, BitCanvas2D& canvas,
                        std::vector<PlacedGridCluster>& placements) {
    const int r = fp.radius;
    BitGridScratch scratch;
    for (size_t k = 0; k < fixedClusters.size(); ++k) {
        int ox, oy, w, h;
        const BitCanvas2D raster = BitGridBroadphase::RasterizePaths(fixedClusters[k].contours, kPackCanvasSize, ox, oy,
                                                                     w, h, 0, &scratch);
        if (raster.width == 0 || raster.height == 0) continue;
        // The keep-out zone covers every pixel the outline touches, as the
        // masks of the moving clusters do.
        std::vector<IslandRasterVariant> one(1);
        one[0].originX = ox;
        one[0].originY = oy;
        one[0].rasterWidth = w;
        one[0].rasterHeight = h;
        one[0].mask = BitGridBroadphase::DilateBitmask(raster, r, &scratch);
        BitGridBroadphase::CompleteFootprints(one, fixedClusters[k].contours, 1.0, 0, fp);
        canvas.Stamp(one[0].mask, ox - r, oy - r);
        PlacedGridCluster p;
        p.clusterIndex = uint32_t(k);
        p.isFixed = true;
        p.x = ox;
        p.y = oy;
        p.maskWidth = w;
        p.maskHeight = h;
        placements.push_back(p);
    }
}

namespace {

// The lowest-score free position of one of `vs` on `canvas`, whose cover
// windows `reach` holds.
bool FindLowest(const BitCanvas2D& canvas, const CoverReach& reach, const std::vector<IslandRasterVariant>& vs,
                int& bk, int& bx, int& by, const std::atomic<bool>* stop, const std::atomic<bool>* cancel) {
    constexpr int S = kPackCanvasSize;
    std::vector<MaskRun> runs;
    int best = 1000000000;
    bk = -1;
    for (size_t k = 0; k < vs.size(); ++k) {
        const BitCanvas2D& m = vs[k].mask;
        const int W = m.width, H = m.height;
        if (W < 1 || W > S || H < 1 || H > S) continue;
        const int maxX = S - W, maxY = S - H;
        // Only a refinement needs the probes.
        MaskProbes probes;
        bool haveProbes = false;
        if (vs[k].runs.empty()) MaskRunsOf(m, runs);
        const std::vector<MaskRun>& mr = vs[k].runs.empty() ? runs : vs[k].runs;
        CoarseHints hints;
        for (int y = 0; y <= maxY / 4 * 4; y += 4) {
            if (y % 32 == 0 && (Set(stop) || Set(cancel))) return false;
            const int base = 115 * y / 100;
            if (base >= best) break;
            const int lastX = std::min(maxX / 4 * 4, best - 1 - base);
            // The first free point of the coarse grid on this row.
            const int x = FirstFreeCoarseX(reach, mr, y, lastX, hints);
            if (x < 0) continue;
            // Refine around it.
            if (!haveProbes) {
                probes = ProbesOf(m);
                haveProbes = true;
            }
            int v = x + base, cx = x, cy = y;
            for (int y2 = std::max(0, y - 3); y2 <= std::min(maxY, y + 3); ++y2) {
                const int b2 = 115 * y2 / 100;
                if (b2 >= v) break;
                for (int x2 = std::max(0, x - 3); x2 <= std::min(maxX, x + 3); ++x2) {
                    if (x2 + b2 >= std::min(v, best)) break;
                    if (x2 == x && y2 == y) continue;
                    if (ProbeHits(canvas, probes, x2, y2) || canvas.TestCollision(m, x2, y2)) continue;
                    v = x2 + b2;
                    cx = x2;
                    cy = y2;
                    break;
                }
            }
            if (v < best) {
                best = v;
                bk = int(k);
                bx = cx;
                by = cy;
            }
        }
    }
    return true;
}

}  // namespace

bool FindLowestPosition(const BitCanvas2D& canvas, const std::vector<IslandRasterVariant>& vs, int& bk, int& bx,
                        int& by, const std::atomic<bool>* stop, const std::atomic<bool>* cancel) {
    CoverReach reach;
    int widest = 1;
    for (const IslandRasterVariant& v : vs) widest = std::max(widest, v.mask.width);
    reach.Build(canvas, ReachLevelsFor(widest));
    return FindLowest(canvas, reach, vs, bk, bx, by, stop, cancel);
}

bool FindLowestPosition(const BitCanvas2D& canvas, const CoverReach& reach, const std::vector<IslandRasterVariant>& vs,
                        int& bk, int& bx, int& by, const std::atomic<bool>* stop, const std::atomic<bool>* cancel) {
    return FindLowest(canvas, reach, vs, bk, bx, by, stop, cancel);
}

bool TryPlaceLayoutGrid(const std::vector<std::vector<IslandRasterVariant>>& variants,
                        const std::vector<uint32_t>& order, int paddingPx, std::vector<PlacedGridCluster>& out,
                        BitCanvas2D& canvas, uint32_t& failedCluster, const std::vector<PlacedCluster>& fixedClusters,
                        const BitCanvas2D* fixedCanvas, const std::vector<PlacedGridCluster>* fixedPlacements,
                        const std::atomic<bool>* stop, const std::atomic<bool>* cancel, CoverReach* reachScratch) {
    out.clear();
    out.reserve(order.size() + fixedClusters.size());
    constexpr int S = kPackCanvasSize;
    if (fixedCanvas && fixedPlacements && fixedCanvas->width == S) {
        canvas = *fixedCanvas;
        out = *fixedPlacements;
    } else {
        canvas = BitCanvas2D::Zero(S, S);
        if (!fixedClusters.empty()) {
            if (Set(stop) || Set(cancel)) return false;
            StampFixedClusters(fixedClusters, paddingPx, canvas, out);
        }
    }
    // The canvas's cover windows, kept up to date as masks are stamped.
    CoverReach ownReach;
    CoverReach& reach = reachScratch ? *reachScratch : ownReach;
    int widest = 1;
    for (uint32_t c : order)
        if (c < variants.size())
            for (const IslandRasterVariant& v : variants[c]) widest = std::max(widest, v.mask.width);
    reach.Build(canvas, ReachLevelsFor(widest));
    for (uint32_t c : order) {
        if (Set(stop) || Set(cancel)) return false;
        if (c >= variants.size() || variants[c].empty()) {
            failedCluster = c;
            return false;
        }
        const std::vector<IslandRasterVariant>& vs = variants[c];
        int bk = -1, bx = 0, by = 0;
        if (!FindLowest(canvas, reach, vs, bk, bx, by, stop, cancel)) return false;
        if (bk < 0) {
            failedCluster = c;
            return false;
        }
        const IslandRasterVariant& v = vs[size_t(bk)];
        canvas.Stamp(v.mask, bx, by);
        reach.Update(by, by + v.mask.height, bx, bx + v.mask.width);
        out.push_back(PlacedVariant(c, v, bk, bx, by));
    }
    return true;
}

}  // namespace vesk_uv::packing
