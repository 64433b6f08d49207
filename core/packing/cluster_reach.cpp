/*
 * Finds the largest common scale by bisecting each cluster on its own and taking the smallest
 * result. ClusterFitsCanvasAt is the yes-or-no test behind each step; it measures only the turned
 * outline's box and builds no mask. The clusters run in parallel without locks because each
 * iteration writes only its own slots of `fits` and `fails`.
 */
#include "core/packing/cluster_reach.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

namespace vesk_uv::packing {

bool ClusterFitsCanvasAt(const MacroCluster& c, const std::vector<float>& anglesRad, double scale, int canvasSize,
                         MaskFootprint fp) {
    // For a canvas of 1024, radius 2 and a block, the raster may be at most 1024 - 4 - 1 = 1019
    // pixels wide or high.
    const int r = std::max(0, fp.radius);
    // The mask is the raster grown by r on each side, and by one more pixel
    // when the footprint sweeps a block.
    const int limit = canvasSize - 2 * r - (fp.block ? 1 : 0);
    if (limit <= 0) return false;
    const double px = double(canvasSize) * scale;
    if (!std::isfinite(px) || !(px > 0.0)) return false;
    PathsD tmp;
    const PathsD& paths = ClusterContoursAtScale(c, scale, tmp);
    if (paths.empty()) return false;
    for (float a : anglesRad) {
        double co, si;
        RotationCosSin(a, false, &co, &si);
        double mnX = 1e300, mnY = 1e300, mxX = -1e300, mxY = -1e300;
        bool any = false;
        for (const PathD& path : paths)
            for (const PointD& q : path) {
                const double x = (q.x * co - q.y * si) * px, y = (q.x * si + q.y * co) * px;
                mnX = std::min(mnX, x); mxX = std::max(mxX, x);
                mnY = std::min(mnY, y); mxY = std::max(mxY, y);
                any = true;
            }
        if (!any || !(mxX - mnX < 1e9 && mxY - mnY < 1e9)) continue;
        // Counts whole pixels on the longer side, since the canvas is square: x from 3.2 to 7.5
        // gives 8 - 3 + 1 = 6. A collapsed outline still counts as at least one pixel.
        const double side = std::max({1.0, std::ceil(mxX) - std::floor(mnX) + 1, std::ceil(mxY) - std::floor(mnY) + 1});
        if (side <= limit) return true;
    }
    return false;
}

ClusterReach LargestFittingScale(const std::vector<MacroCluster>& clusters, const std::vector<float>& anglesRad,
                                 int canvasSize, MaskFootprint fp, double cap) {
    ClusterReach out;
    if (clusters.empty() || !(cap > 0.0) || !std::isfinite(cap)) return out;
    // Each cluster's own reach; the smallest is everyone's. A minimum does
    // not depend on the order the clusters are looked at in.
    std::vector<double> fits(clusters.size(), cap), fails(clusters.size(), 2.0 * cap);
#pragma omp parallel for schedule(dynamic, 4) if (clusters.size() > 16)
    for (int64_t i = 0; i < int64_t(clusters.size()); ++i) {
        const MacroCluster& c = clusters[size_t(i)];
        auto fitsAt = [&](double s) { return ClusterFitsCanvasAt(c, anglesRad, s, canvasSize, fp); };
        // A cluster that fits at `cap` keeps its initial values, so when all of them do, failsAt
        // ends at twice the cap.
        if (fitsAt(cap)) continue;
        double lo = 0.0, hi = cap;
        // `hi` is always a scale that failed, and `lo` one that fitted, or 0. For a cluster that
        // fits at no scale, `lo` stays 0 and `hi` halves until it underflows to 0, which ends the
        // loop and makes the common scale 0.
        while (hi - lo > 1e-6 * hi) {
            const double mid = 0.5 * (lo + hi);
            (fitsAt(mid) ? lo : hi) = mid;
        }
        fits[size_t(i)] = lo;
        fails[size_t(i)] = hi;
    }
    out.fits = *std::min_element(fits.begin(), fits.end());
    out.failsAt = *std::min_element(fails.begin(), fails.end());
    return out;
}

}  // namespace vesk_uv::packing
