#pragma once
// How far each cluster may grow in the individual enlargement.
//
// The layout's distortion is judged after one global scale, triangle by
// triangle: a cluster grown by b lies b times off the others' texel density,
// and its triangles land in the upper tail once they are more than the
// hundredth that a 99th percentile leaves above it. Midpoint refinement keeps
// every cluster's share of the triangles, so a budget on that share gives the
// same caps on a finer mesh of the same surface, while which clusters find
// room to grow is a matter of the packing's luck. The smallest clusters, which
// fill the gaps best, take the full factor while their triangles stay within
// the budget; the others grow by at most a factor whose energy stays close to
// an even texel density.

#include <vector>

#include "core/packing/cluster_builder.h"

namespace vesk_uv::packing {

// The share of all clusters' triangles that may grow by the full factor: half
// the hundredth above a 99th percentile.
inline constexpr double kFullEnlargeTriangleShare = 0.005;
// The factor beyond that budget: an even cluster grown so lies at
// 2 b^2 + 2 / b^2 = 4.35 against 4 at the common density, within the tail an
// even layout has anyway, and keeps most of the fill that growth gives (on
// meshes of tens to hundreds of islands the fill fell by at most 0.008
// against the full factor for all, where 1.2 lost up to 0.011).
inline constexpr double kSharedEnlargeFactor = 1.23;

// One cap per cluster, at most fmax: smallest area first (ties by index),
// fmax while the triangles so capped stay within the budget, then
// min(fmax, kSharedEnlargeFactor). Without triangles to go by, fmax for all.
std::vector<double> ClusterEnlargeCaps(const std::vector<MacroCluster>& clusters, double fmax);

}  // namespace vesk_uv::packing
