#pragma once
// Small geometric routines of the outline extraction: a point cap for traced
// outlines (Ramer-Douglas-Peucker with a growing tolerance), the convex hull,
// the box area of a turned hull and the pre-alignment angle per rotation mode.

#include <cstdint>
#include <vector>

#include "core/packing/clipper_adapter.h"

namespace vesk_uv::packing {

inline constexpr size_t kMaxContourPoints = 512;

// The path itself when it has at most 512 points, else a subset in order.
// `tolerance` (may be null) receives the distance (grid units) the dropped
// points may lie from the result's edges: 0 when nothing was dropped.
Path64 SimplifyClosedContourRdp(const Path64& path, double* tolerance = nullptr);

// Marks (in `keep`) the points of chain[0..last] that a tolerance of
// sqrt(toleranceSq) needs, by divide and conquer on an explicit stack.
void RdpMarkOpenRange(const Path64& points, const std::vector<uint64_t>& chain, size_t last, double toleranceSq,
                      std::vector<uint8_t>& keep);

// Counter-clockwise hull of the outer (positive) paths, or of every point
// when no path is positive; empty for fewer than three distinct points.
PathD ComputeConvexHull2D(const PathsD& paths);

// Area of the axis-aligned box of the hull turned by (c, s).
double EvalHullAabbArea(const PathD& hull, double c, double s);

// Rotation (radians) that lays the hull into its smallest box for the mode;
// 0 for none.
double PreAlignmentAngle(const PathD& hull, int32_t rotationMode);

}  // namespace vesk_uv::packing
