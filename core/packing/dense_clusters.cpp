/*
 * Totals triangles, surface and UV area over all clusters first, because the second loop weighs
 * each cluster's shares and stretch against those totals. Without a positive total of each, no
 * cluster is held.
 */
#include "core/packing/dense_clusters.h"

#include <cmath>

namespace vesk_uv::packing {

std::vector<uint8_t> ClustersHeldAtCommonScale(const std::vector<MacroCluster>& clusters) {
    std::vector<uint8_t> held(clusters.size(), 0);
    double triangles = 0.0, surface = 0.0, uv = 0.0;
    for (const MacroCluster& c : clusters) {
        triangles += double(c.triangles);
        surface += c.surfaceArea;
        uv += c.uvArea;
    }
    if (!(triangles > 0.0) || !(surface > 0.0) || !(uv > 0.0)) return held;
    const double layoutLog = std::log(uv / surface);
    for (size_t i = 0; i < clusters.size(); ++i) {
        const MacroCluster& c = clusters[i];
        if (c.ratioTriangles == 0 || !(c.surfaceArea > 0.0)) continue;
        const double share = double(c.triangles) / triangles;
        const double density = share / (c.surfaceArea / surface);
        // With 10% of the triangles on 1% of the surface, density is 10, and a typicalLog of 0.25
        // gives 2.5, enough to hold.
        const double typicalLog = c.logAreaRatioSum / double(c.ratioTriangles) - layoutLog;
        if (share >= kLeastTriangleShare && density >= kDenseTriangleShare && std::isfinite(typicalLog) &&
            density * typicalLog >= kHeldStretchPerArea)
            held[i] = 1;
    }
    return held;
}

}  // namespace vesk_uv::packing
