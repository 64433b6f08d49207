#pragma once
// The pose of one cluster on the target tile, handed between the stages of
// the final pack. Fixed clusters are islands that stay where they are.

#include <cstdint>

#include "core/packing/clipper_adapter.h"

namespace vesk_uv::packing {

struct PlacedCluster {
    uint32_t clusterIndex = 0;  // cluster list index (fixed: the island id)
    bool isFixed = false;
    double tx = 0.0, ty = 0.0;  // frame origin in tile units, from the tile's corner
    double rotationRad = 0.0;
    double scale = 1.0;  // individual enlargement, times the pack's common scale
    double width = 0.0, height = 0.0;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
    PathsD dilatedContours;  // fixed clusters: grown by half the padding
    PathsD contours;         // tile units, in place
};

}  // namespace vesk_uv::packing
