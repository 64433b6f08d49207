#pragma once
// Triangle numbering by material bucket, and 64-triangle meshlets that never
// straddle two materials. Plain CPU layout work for the mesh uploads.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/mesh_gpu_records.h"

namespace vesk_uv::render {

// Ids at or above this fold into bucket 0.
inline constexpr uint32_t kMaxMaterialBuckets = 4096;
inline constexpr uint32_t kMeshletTriangles = 64;

struct MaterialMeshletRange {
    uint32_t materialId = 0;
    uint32_t firstMeshlet = 0;
    uint32_t meshletCount = 0;
    uint32_t firstTri = 0;
    uint32_t triCount = 0;
};

// One per meshlet; the cull shader declares the same 48-byte layout.
struct MeshletCullBounds {
    float cx = 0.0f;
    float cy = 0.0f;
    float cz = 0.0f;
    float radius = 0.0f;
    uint32_t index_count = 0;
    uint32_t start_index_loc = 0;
    int32_t base_vertex_loc = 0;
    uint32_t start_tri_offset = 0;
    uint32_t material_id = 0;
    uint32_t mat_meshlet_offset = 0;
    uint32_t pad0 = 0;
    uint32_t pad1 = 0;
};
static_assert(sizeof(MeshletCullBounds) == 48);

// Gives every polygon its first corner and first triangle so that each
// material's triangles are contiguous (mesh order within a material), and
// returns one range per bucket 0 .. largest bucket (empty buckets keep their
// place). Without ids, or with fewer ids than polygons, polygon order and
// one range {0, 0, T}.
void AssignMaterialBucketedPolyTriBases(uint32_t polyCount, const int32_t* polySizes, const uint32_t* materialIds,
                                        uint64_t materialIdCount, std::vector<SharedCachedPoly>& polys,
                                        uint32_t& totalCorners, uint32_t& totalTris,
                                        std::vector<MaterialTriRange>& ranges);

// One meshlet range per material range and the meshlet records (centres and
// radii left zero; see FillMeshletSpheres).
void BuildMaterialGroupedMeshlets(const std::vector<MaterialTriRange>& ranges,
                                  std::vector<MaterialMeshletRange>& meshletRanges,
                                  std::vector<MeshletCullBounds>& bounds);

// Bounding spheres of the meshlets from the corner positions (stride in
// floats, xyz first) of the triangles' corners l0, l1, l2: the box midpoint
// and the greatest distance to it plus 1e-4; records without triangles get
// the origin and 1e-4. Corners outside the position stream are skipped.
void FillMeshletSpheres(std::vector<MeshletCullBounds>& bounds, const TriGpuRestData* tris, uint64_t triCount,
                        const float* cornerPositions, uint64_t cornerCount, size_t strideFloats);
// The same spheres with each corner at its vertex's position (xyz triples),
// the origin for a corner whose vertex has none: the positions the corner
// stream gives those corners, read without the stream.
void FillMeshletSpheresOfVertices(std::vector<MeshletCullBounds>& bounds, const TriGpuRestData* tris,
                                  uint64_t triCount, const float* positions, uint64_t floatCount,
                                  const int32_t* cornerVerts, uint64_t cornerCount);

}  // namespace vesk_uv::render
