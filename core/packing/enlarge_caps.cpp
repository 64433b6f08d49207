#include "core/packing/enlarge_caps.h"

#include <algorithm>
#include <numeric>

namespace vesk_uv::packing {

std::vector<double> ClusterEnlargeCaps(const std::vector<MacroCluster>& clusters, double fmax) {
    std::vector<double> caps(clusters.size(), fmax);
    double triangles = 0.0;
    for (const MacroCluster& c : clusters) triangles += double(c.triangles);
    if (!(triangles > 0.0)) return caps;
    std::vector<size_t> order(clusters.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return clusters[a].area != clusters[b].area ? clusters[a].area < clusters[b].area : a < b;
    });
    const double shared = std::min(fmax, kSharedEnlargeFactor);
    double taken = 0.0;
    for (size_t i : order) {
        const double share = double(clusters[i].triangles) / triangles;
        if (taken + share <= kFullEnlargeTriangleShare)
            taken += share;
        else
            caps[i] = shared;
    }
    return caps;
}

}  // namespace vesk_uv::packing
