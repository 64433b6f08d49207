#pragma once
// How far the common scale can go before some cluster has no rotation whose
// mask fits the canvas. Above that scale no order can place everything, so a
// search whose densities all lie above it would only fail at the masks.

#include <vector>

#include "core/packing/bit_grid_broadphase.h"
#include "core/packing/cluster_builder.h"

namespace vesk_uv::packing {

// Whether cluster `c` has a mask in at least one of `anglesRad` at `scale` on
// a canvas of `canvasSize` with footprint `fp`, by the size rule the masks
// are built with (the outline's box in canvas pixels, grown by the
// footprint, at most the canvas side).
bool ClusterFitsCanvasAt(const MacroCluster& c, const std::vector<float>& anglesRad, double scale, int canvasSize,
                         MaskFootprint fp);

struct ClusterReach {
    // Every cluster has a mask at this scale (0 when none at any scale).
    double fits = 0.0;
    // Some cluster has none at this scale; above `cap` when nothing fails
    // up to it.
    double failsAt = 0.0;
};

// The largest scale up to `cap` at which every cluster fits, bisected to a
// millionth of the scale.
ClusterReach LargestFittingScale(const std::vector<MacroCluster>& clusters, const std::vector<float>& anglesRad,
                                 int canvasSize, MaskFootprint fp, double cap);

}  // namespace vesk_uv::packing
