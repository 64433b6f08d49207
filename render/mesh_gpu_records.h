#pragma once
// Per-polygon and per-triangle records that the 2D and 3D renderers keep in
// the shared per-mesh entry. The triangle numbering they describe is the one
// every per-triangle buffer (index triples, rest records, metrics) follows.

#include <cstdint>

namespace vesk_uv::render {

// One per polygon: its first corner and its first triangle; a polygon of
// n >= 3 corners owns the n - 2 triangles from triBase on.
struct SharedCachedPoly {
    uint32_t firstCorner = 0;
    uint32_t triBase = 0;
};
static_assert(sizeof(SharedCachedPoly) == 8);

// One per material bucket: a contiguous run of triangles.
struct MaterialTriRange {
    uint32_t materialId = 0;
    uint32_t firstTri = 0;
    uint32_t triCount = 0;
    bool operator==(const MaterialTriRange&) const = default;
};

// The rest shape of one triangle (GPU element, std430, 32 bytes): the
// inverse of the matrix with columns (x1, 0) and (x2, y2) that lays the 3D
// triangle in its plane with corner 0 at the origin and corner 1 on the x
// axis, its 3D area, its three corners and its UV island.
struct TriGpuRestData {
    float inv_detX_y2 = 0.0f;
    float inv_detX_nx2 = 0.0f;
    float inv_detX_x1 = 0.0f;
    float area_3d = 0.0f;
    uint32_t l0 = 0;
    uint32_t l1 = 0;
    uint32_t l2 = 0;
    uint32_t island_id = 0;
};
static_assert(sizeof(TriGpuRestData) == 32);

}  // namespace vesk_uv::render
