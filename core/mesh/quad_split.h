#pragma once
// The one rule by which every part of the program cuts a four-corner polygon
// into two triangles, so that triangle-based results (distortion, flips,
// picking, shading) agree everywhere.
//
// Flag 0: split along corners 0-2, triangles (0,1,2) and (0,2,3).
// Flag 1: split along corners 1-3, triangles (0,1,3) and (1,2,3).

#include <cstdint>
#include <vector>

namespace vesk_uv {

// Recomputes the P flags (one per polygon) of a topology. A quad whose
// diagonal is already an edge is cut along the other one; otherwise the
// shorter diagonal wins (see ShouldSplitQuad13ByGeometry).
void ComputeCanonicalQuadSplits(const std::vector<float>& positions,
                                const std::vector<int32_t>& loop_verts,
                                const std::vector<int32_t>& poly_sizes,
                                const std::vector<int32_t>& edges,
                                std::vector<uint8_t>& out_flags);

// Geometric rule alone: true (flag 1) when 0.98 * |p2 - p0|^2 > |p3 - p1|^2,
// in double precision; false for any invalid index or absent positions.
bool ShouldSplitQuad13ByGeometry(const float* positions, uint64_t float_count,
                                 int32_t v0, int32_t v1, int32_t v2, int32_t v3);

}  // namespace vesk_uv
