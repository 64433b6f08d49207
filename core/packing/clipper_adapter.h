#pragma once
// The one place that talks to the polygon clipping library. Integer outlines
// (Path64) live on a grid of 1e7 units per UV unit; double outlines (PathD)
// are plain containers. Every operation catches the library's exceptions and
// reports failure instead, so one broken outline fails its island only.

#include <cstdint>
#include <vector>

#include <polyclipping/clipper.hpp>

namespace vesk_uv::packing {

using Point64 = ClipperLib::IntPoint;  // fields X, Y
using Path64 = ClipperLib::Path;
using Paths64 = ClipperLib::Paths;

struct PointD {
    double x = 0.0, y = 0.0;
};
using PathD = std::vector<PointD>;
using PathsD = std::vector<PathD>;

inline constexpr double kClipperGrid = 1e7;  // grid units per UV unit

// Signed area, counter-clockwise positive: sum of (y_prev + y)(x_prev - x) / 2.
double SignedArea(const Path64& path);

// Union of the subject paths, non-zero fill; outer paths come out
// counter-clockwise (positive), holes clockwise.
bool UnionNonZero(const Paths64& subject, Paths64& out);

// Intersection of subject and clip, non-zero fill.
bool IntersectNonZero(const Paths64& subject, const Paths64& clip, Paths64& out);

// Closed polygons grown by delta grid units with miter joins (limit 2).
bool OffsetMiter(const Paths64& paths, double delta, Paths64& out);

PathsD ToPathsD(const Paths64& paths, double unit);

}  // namespace vesk_uv::packing
