#pragma once
// Clusters that the individual enlargement leaves at the common scale.
//
// Enlarging a cluster by b changes a triangle's symmetric Dirichlet energy
// at a rate of 2 (r - 1 / r) per unit of ln b^2, r being the triangle's UV
// area per surface area against the layout's: about 4 ln r near 1. Counted
// triangle by triangle, the rise is the cluster's share of the triangles
// times the mean of ln r over them, the log of its typical (geometric mean)
// stretch; the gain is its share of the surface. A cluster whose triangles
// are many for its surface and already lie stretched loses more than its
// area is worth.

#include <cstdint>
#include <vector>

#include "core/packing/cluster_builder.h"

namespace vesk_uv::packing {

// Dense: the cluster's share of all clusters' triangles is at least this
// many times its share of their surface.
inline constexpr double kDenseTriangleShare = 8.0;
// And it holds at least this share of the triangles: a fifth of the
// hundredth that a 99th percentile leaves above it. Fewer can hardly move
// such a figure.
inline constexpr double kLeastTriangleShare = 0.002;
// Held: its share of the triangles over its share of the surface, times
// the log of its typical triangle's stretch against the layout (all
// clusters' UV area over their surface), is at least this.
inline constexpr double kHeldStretchPerArea = 2.0;

// One flag per cluster: 1 for a cluster held at the common scale.
std::vector<uint8_t> ClustersHeldAtCommonScale(const std::vector<MacroCluster>& clusters);

}  // namespace vesk_uv::packing
