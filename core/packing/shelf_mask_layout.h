#pragma once
// A layout of masks that needs no search: rows of masks, tallest first, each
// at the first free spot of its row. It is far from dense, but it exists
// within a few milliseconds at a scale chosen from the clusters' boxes, so a
// timed pack always has a layout to return when its limit comes.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/packing/bit_canvas.h"
#include "core/packing/bit_grid_broadphase.h"
#include "core/packing/cluster_builder.h"
#include "core/packing/layout_grid.h"

namespace vesk_uv::packing {

// The largest scale at which the clusters' boxes, each grown by the mask
// border (2 × radius + 3 pixels), cover at most `boxShare` of the canvas and
// each fits the canvas side; never above `cap`, 0 when no scale works.
double ShelfScaleEstimate(const std::vector<MacroCluster>& clusters, int radius, double boxShare, double cap);

// For a cluster of this width and height: the angle its shelf mask is built
// at. A tall cluster lies down when a quarter turn is allowed, so that rows
// stay low; otherwise the first allowed angle.
float ShelfAngle(double width, double height, const std::vector<float>& anglesRad);

// Places variants[c][0] of every cluster on rows across `canvas`, which may
// already hold fixed masks (those spots are passed over). Appends one entry
// per cluster to `out` and stamps the canvas. False, with `out` and `canvas`
// as they were, when some mask does not fit, a cluster has no variant, or
// `cancel` is set.
bool PlaceMasksOnShelves(const std::vector<std::vector<IslandRasterVariant>>& variants, BitCanvas2D& canvas,
                         std::vector<PlacedGridCluster>& out, const std::atomic<bool>* cancel);

}  // namespace vesk_uv::packing
