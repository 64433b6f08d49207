#pragma once
// Whole-mesh region operations of ZidarOZU: the greedy merge over the region
// adjacency graph (cheapest shared border first, honouring a target island
// count) and the erosion of tiny, thin or enclosed regions with the
// reassignment of their faces to the best-fitting neighbours.

#include <vector>

#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

// Adds its time to `s.mergeMs` and one per merge to `s.dissolvedCount`.
void MergeRegions(ZidarState& s, const std::vector<Vec3f>& faceNormals, const std::vector<float>& edgeWeight);

// Up to four rounds; counts dissolved regions in `s.dissolvedCount` or `s.sliverCount`.
void ErodeRegions(ZidarState& s, const std::vector<Vec3f>& faceNormals, const std::vector<float>& edgeWeight);

}  // namespace vadura_didaru
