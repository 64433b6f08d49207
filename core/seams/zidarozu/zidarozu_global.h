#pragma once
// The whole-mesh label passes of ZidarOZU after every component has its
// regions: erosion and merge around a Potts relaxation, and on large meshes
// an erode-and-regrow that rebuilds every region from its core by a
// geodesic flood, moving borders onto creases and dropping ragged fringes.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

struct GlobalPassTimes {
    int pottsMs = 0;
    int erodeMs = 0;  // the erode-and-regrow, 0 when it did not run
    bool regrew = false;
};

// Active polygon count from which the erode-and-regrow runs.
inline constexpr uint32_t kErodeRegrowMinPolys = 40000;

// False when the cancel flag was seen.
bool RunGlobalLabelPasses(ZidarState& s, std::atomic<float>* progress, GlobalPassTimes& times);

// Hop depth of every labelled face from its region's border (faces with a
// neighbour of another label are at depth 0), walking within its own label,
// up to `deepest`; -1 for faces deeper than that and for faces no border
// reaches. The erode-and-regrow reads its cores from these.
void RegionBorderDepths(const ZidarState& s, int32_t deepest, std::vector<int32_t>& depth);

// The erode-and-regrow on its own (cores by border depth, geodesic regrow,
// a short relaxation and the global absorption). False when cancelled.
bool ErodeAndRegrow(ZidarState& s);

}  // namespace vadura_didaru
