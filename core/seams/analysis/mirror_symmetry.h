#pragma once
// Mirror symmetry of the active surface about a plane perpendicular to one
// coordinate axis, with the vertex and edge partners across it. The cost
// pass uses the maps to make seam costs agree on both halves and to favour
// seams on the plane itself.

#include <cstdint>
#include <vector>

#include "core/seams/geometry/canonical_axis.h"
#include "core/seams/analysis/precomputed_high_mesh.h"

namespace vadura_didaru {

struct ProxyBVH;

struct SymmetryCandidate {
    uint8_t axis = 0;
    float offset = 0.0f;
};

struct SymmetryInfo {
    uint8_t detected = 0;
    uint8_t axis = 0;           // 0 x, 1 y, 2 z
    float plane_offset = 0.0f;  // the plane p[axis] = plane_offset
    float match_ratio = 0.0f;   // area share of tested polygons whose mirror image is on the surface
    std::vector<uint32_t> vert_mirror;  // V, kNoId = none; a vertex on the plane maps to itself
    std::vector<uint32_t> edge_mirror;  // E, kNoId = none
    std::vector<uint8_t> edge_on_plane;  // E
};

// Resets `info` and, when `enabled`, tries up to nine axis planes (world
// origin, median centroid, box centre) scored by how much of the mirrored
// surface `bvh` finds on the mesh. `vertMask` selects the vertices that take
// part in vertex matching; `pre` must carry poly_normal_smooth and
// vert_normal_smooth of the caller's field pass.
void DetectMirrorSymmetry(const SharedMesh& mesh, const PrecomputedHighMesh& pre, const std::vector<uint8_t>& vertMask,
                          const ProxyBVH& bvh, bool enabled, SymmetryInfo& info);

}  // namespace vadura_didaru
