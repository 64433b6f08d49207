/*
 * Derives a starting scale from cluster boxes, picks the angle a cluster's mask is built at, and
 * lays finished masks out in rows. The first two functions only compute a figure from their
 * arguments. The row layout reads just the first variant of each cluster, changes the canvas and
 * the output list as it goes, and puts both back if it has to give up.
 */
#include "core/packing/shelf_mask_layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vesk_uv::packing {

double ShelfScaleEstimate(const std::vector<MacroCluster>& clusters, int radius, double boxShare, double cap) {
    const double S = kPackCanvasSize, border = 2.0 * radius + 3.0;
    double hi = cap;
    for (const MacroCluster& c : clusters) {
        const double side = std::max({c.width, c.height, 1e-9});
        hi = std::min(hi, (S - border) / (side * S));
    }
    // Reached with hi at or below zero when the border alone fills the canvas side or the cap is
    // not positive.
    if (!(hi > 0.0)) return 0.0;
    auto covered = [&](double s) {
        double sum = 0.0;
        for (const MacroCluster& c : clusters) sum += (s * c.width * S + border) * (s * c.height * S + border);
        return sum;
    };
    const double budget = boxShare * S * S;
    // The covered area grows with the scale, so bisection applies. lo moves only to scales within
    // the budget; when the borders alone exceed it, lo stays 0.
    if (covered(hi) <= budget) return hi;
    double lo = 0.0;
    for (int k = 0; k < 48; ++k) {
        const double mid = 0.5 * (lo + hi);
        (covered(mid) <= budget ? lo : hi) = mid;
    }
    return lo;
}

float ShelfAngle(double width, double height, const std::vector<float>& anglesRad) {
    if (anglesRad.empty()) return 0.0f;
    if (height > width)
        for (float a : anglesRad)
            if (std::fabs(double(a) - 1.5707963267948966) < 1e-4) return a;
    return anglesRad[0];
}

bool PlaceMasksOnShelves(const std::vector<std::vector<IslandRasterVariant>>& variants, BitCanvas2D& canvas,
                         std::vector<PlacedGridCluster>& out, const std::atomic<bool>* cancel) {
    constexpr int S = kPackCanvasSize;
    const size_t n = variants.size();
    for (const auto& vs : variants)
        if (vs.empty() || vs[0].mask.width < 1 || vs[0].mask.height < 1 || vs[0].mask.width > S ||
            vs[0].mask.height > S)
            return false;
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // Equal heights fall back to the cluster index, so the order, and with it the layout, is fully
    // determined.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int ha = variants[a][0].mask.height, hb = variants[b][0].mask.height;
        return ha != hb ? ha > hb : a < b;
    });
    const BitCanvas2D before = canvas;
    const size_t keep = out.size();
    auto undo = [&] {
        canvas = before;
        out.resize(keep);
        return false;
    };
    int x = 0, y = 0, rowH = 0;
    for (uint32_t c : order) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return undo();
        const IslandRasterVariant& v = variants[c][0];
        const int W = v.mask.width, H = v.mask.height;
        for (;;) {
            if (x + W > S) {
                // A row that took nothing (fixed masks in the way) still
                // moves on, by a few pixels.
                y += rowH > 0 ? rowH : 4;
                x = 0;
                rowH = 0;
            }
            // Tested after the wrap and before the collision test, so each probed spot lies inside
            // the canvas.
            if (y + H > S) return undo();
            if (!canvas.TestCollision(v.mask, x, y)) break;
            ++x;
        }
        canvas.Stamp(v.mask, x, y);
        out.push_back(PlacedVariant(c, v, 0, x, y));
        x += W;
        rowH = std::max(rowH, H);
    }
    return true;
}

}  // namespace vesk_uv::packing
