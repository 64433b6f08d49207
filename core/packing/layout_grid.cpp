#include "core/packing/layout_grid.h"

#include <algorithm>

namespace vesk_uv::packing {

namespace {

bool Set(const std::atomic<bool>* f) { return f && f->load(std::memory_order_relaxed); }

}  // namespace

void StampFixedClusters(const std::vector<PlacedCluster>& fixedClusters, int paddingPx, BitCanvas2D& canvas,
                        std::vector<PlacedGridCluster>& placements) {
    const int r = DilationRadius(paddingPx);
    BitGridScratch scratch;
    for (size_t k = 0; k < fixedClusters.size(); ++k) {
        int ox, oy, w, h;
        const BitCanvas2D raster = BitGridBroadphase::RasterizePaths(fixedClusters[k].contours, kPackCanvasSize, ox, oy,
                                                                     w, h, 0, &scratch);
        if (raster.width == 0 || raster.height == 0) continue;
        const BitCanvas2D grown = BitGridBroadphase::DilateBitmask(raster, r, &scratch);
        canvas.Stamp(grown, ox - r, oy - r);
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

bool TryPlaceLayoutGrid(const std::vector<std::vector<IslandRasterVariant>>& variants,
                        const std::vector<uint32_t>& order, int paddingPx, std::vector<PlacedGridCluster>& out,
                        BitCanvas2D& canvas, uint32_t& failedCluster, const std::vector<PlacedCluster>& fixedClusters,
                        const BitCanvas2D* fixedCanvas, const std::vector<PlacedGridCluster>* fixedPlacements,
                        const std::atomic<bool>* stop, const std::atomic<bool>* cancel) {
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
    for (uint32_t c : order) {
        if (Set(stop) || Set(cancel)) return false;
        if (c >= variants.size() || variants[c].empty()) {
            failedCluster = c;
            return false;
        }
        const std::vector<IslandRasterVariant>& vs = variants[c];
        int best = 1000000000, bk = -1, bx = 0, by = 0;
        for (size_t k = 0; k < vs.size(); ++k) {
            const BitCanvas2D& m = vs[k].mask;
            const int W = m.width, H = m.height;
            if (W < 1 || W > S || H < 1 || H > S) continue;
            const int maxX = S - W, maxY = S - H;
            for (int y = 0; y <= maxY / 4 * 4; y += 4) {
                if (y % 32 == 0 && (Set(stop) || Set(cancel))) return false;
                const int base = 115 * y / 100;
                if (base >= best) break;
                for (int x = 0; x <= maxX / 4 * 4; x += 4) {
                    const int score = x + base;
                    if (score >= best) break;
                    if (canvas.TestCollision(m, x, y)) continue;
                    // Refine around the free coarse point.
                    int v = score, cx = x, cy = y;
                    for (int y2 = std::max(0, y - 3); y2 <= std::min(maxY, y + 3); ++y2) {
                        const int b2 = 115 * y2 / 100;
                        if (b2 >= v) break;
                        for (int x2 = std::max(0, x - 3); x2 <= std::min(maxX, x + 3); ++x2) {
                            if (x2 + b2 >= std::min(v, best)) break;
                            if (x2 == x && y2 == y) continue;
                            if (canvas.TestCollision(m, x2, y2)) continue;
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
                    break;
                }
            }
        }
        if (bk < 0) {
            failedCluster = c;
            return false;
        }
        const IslandRasterVariant& v = vs[size_t(bk)];
        canvas.Stamp(v.mask, bx, by);
        PlacedGridCluster p;
        p.clusterIndex = c;
        p.x = bx;
        p.y = by;
        p.angleRad = v.angleRad;
        p.variantIndex = bk;
        p.originX = v.originX;
        p.originY = v.originY;
        p.maskWidth = v.mask.width;
        p.maskHeight = v.mask.height;
        out.push_back(p);
    }
    return true;
}

}  // namespace vesk_uv::packing
