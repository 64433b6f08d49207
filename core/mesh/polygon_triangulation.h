#pragma once
// Triangles of one polygon, the same for every part that needs them (the
// solvers, the layout checks, the renderers): a quad along the diagonal it is
// given, a larger polygon ear-clipped in its own plane, so that every
// triangle faces the way the polygon does in 3D and a planar polygon, concave
// or not, keeps its own shape. Both functions are pure and re-entrant: whole
// mesh passes call them from parallel per-polygon loops.
// Output indices are corner (loop) indices, first corner + k, never vertex
// indices; every triangle keeps the polygon's cyclic corner order, and the
// order of the triangles fixes the per-triangle numbering of every later
// per-triangle buffer.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vesk_uv {

// Unit normal of the polygon from the fan of its first corner, summed in
// double precision; (0, 0, 1) when the arrays are missing, the polygon has
// fewer than three corners, the first vertex is invalid or the fan area
// vanishes. A vertex v is valid when v >= 0 and 3v + 2 < floatCount.
// Inline: the per-polygon passes over a whole mesh call it once a polygon.
inline void ComputePolygonNewellNormal3D(const float* positions, size_t floatCount, const int* cornerVerts,
                                         unsigned firstCorner, int cornerCount, float& nx, float& ny, float& nz) {
    nx = 0.0f;
    ny = 0.0f;
    nz = 1.0f;
    if (cornerVerts == nullptr || positions == nullptr || cornerCount < 3) return;
    const auto valid = [floatCount](int v) { return v >= 0 && 3ull * uint64_t(v) + 2 < floatCount; };
    const int v0 = cornerVerts[firstCorner];
    if (!valid(v0)) return;
    const float* q0 = positions + 3 * size_t(v0);
    const double p0x = q0[0], p0y = q0[1], p0z = q0[2];
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int i = 1; i + 1 < cornerCount; ++i) {
        const int va = cornerVerts[firstCorner + unsigned(i)], vb = cornerVerts[firstCorner + unsigned(i) + 1];
        if (!valid(va) || !valid(vb)) continue;
        const float* qa = positions + 3 * size_t(va);
        const float* qb = positions + 3 * size_t(vb);
        const double ax = double(qa[0]) - p0x, ay = double(qa[1]) - p0y, az = double(qa[2]) - p0z;
        const double bx = double(qb[0]) - p0x, by = double(qb[1]) - p0y, bz = double(qb[2]) - p0z;
        sx = sx + (ay * bz - az * by);
        sy = sy + (az * bx - ax * bz);
        sz = sz + (ax * by - ay * bx);
    }
    const double len2 = sx * sx + sy * sy + sz * sz;
    if (len2 > 1e-24) {
        const double len = std::sqrt(len2);
        nx = float(sx / len);
        ny = float(sy / len);
        nz = float(sz / len);
    }
}

// The two triangles of the quad whose first corner is b, cut along its
// diagonal 1-3 (split13) or 0-2: TriangulatePolygon3D's cut of a quad.
// Inline: the per-polygon passes over a whole mesh call it once a quad.
inline void WriteQuadTriangles3D(unsigned b, bool split13, unsigned* out) {
    out[0] = b, out[1] = b + 1, out[2] = split13 ? b + 3 : b + 2;
    out[3] = split13 ? b + 1 : b, out[4] = b + 2, out[5] = b + 3;
}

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

}  // namespace vesk_uv
