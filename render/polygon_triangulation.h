#pragma once
// Triangles of one polygon for drawing. Both functions are pure and
// re-entrant: the mesh uploads call them from parallel per-polygon loops.
// Output indices are corner (loop) indices, first corner + k, never vertex
// indices; every triangle keeps the polygon's cyclic corner order, and the
// order of the triangles fixes the per-triangle numbering of every later
// per-triangle buffer.

#include <cstddef>
#include <cstdint>

namespace vesk_uv::render {

// Unit normal of the polygon from the fan of its first corner, summed in
// double precision; (0, 0, 1) when the arrays are missing, the polygon has
// fewer than three corners, the first vertex is invalid or the fan area
// vanishes. A vertex v is valid when v >= 0 and 3v + 2 < floatCount.
void ComputePolygonNewellNormal3D(const float* positions, size_t floatCount, const int* cornerVerts,
                                  unsigned firstCorner, int cornerCount, float& nx, float& ny, float& nz);

// Writes cornerCount - 2 triangles to out (room for 3 (n - 2) entries), or
// nothing when out is null or n < 3. Quads follow quadMode (negative: the
// shorter diagonal with a 2 % bias toward 0-2; 0: diagonal 0-2; positive:
// 1-3); larger polygons are ear-clipped in the plane of the given normal
// (computed when it is zero). Missing arrays or invalid vertices give the fan.
void TriangulatePolygon3D(const float* positions, size_t floatCount, const int* cornerVerts, unsigned firstCorner,
                          int cornerCount, float nx, float ny, float nz, unsigned* out, signed char quadMode);

// Above this corner count the ear clipper keeps the same ear rule but tests
// only reflex corners and takes the first ear it finds, so that a polygon of
// thousands of corners costs quadratic instead of cubic time.
inline constexpr int kExactEarClipMaxCorners = 512;

}  // namespace vesk_uv::render
