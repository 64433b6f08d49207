#pragma once
// The corners the final pack wrote for its placed islands (each island's
// own loops and its stacked copies'), read and moved side by side in
// stretches of a fixed number of loops, so that a large island is not one
// thread's work. What comes out does not depend on the thread count.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/packing/polygon_extractor.h"

namespace vesk_uv::packing {

// How many of the placed islands (indices into `islands`) have a corner
// outside the tile (udimU, udimV) by more than 1e-4: a sliver whose outline
// missed a corner. Such a layout is not a success.
size_t IslandsOutsideTile(const std::vector<IslandPolygon>& islands, const std::vector<uint32_t>& placed,
                          const std::vector<float>& uvs, int udimU, int udimV);

// Islands laid against the tile's edge may round a corner just past it:
// each such placed island is moved back by that much, per direction. The
// shift is the corner's exact distance to the edge, and rounding is
// monotonic, so no corner of it lands outside afterwards. An island that
// reaches past both edges of a direction is not moved in it.
void ShiftIntoTile(const std::vector<IslandPolygon>& islands, const std::vector<uint32_t>& placed,
                   std::vector<float>& uvs, int udimU, int udimV);

}  // namespace vesk_uv::packing
