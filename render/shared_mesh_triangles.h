#pragma once
// The triangle data of the shared per-mesh entry: the polygon table, the
// triangle index triples and the rest records, in polygon order. The 2D and
// the 3D renderers of a device build it through this one function, so that
// both number triangles alike and whichever comes first builds it for both.

#include <cstdint>
#include <vector>

#include "render/mesh_gpu_records.h"
#include "render/shared_mesh_gpu.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::render {

class OpenGLContext;

// The cache key of a mesh: id, counts, sampled positions, polygon sizes and
// corner vertices, and the topology revision.
SharedMeshSignature ComputeMeshSignature(const SharedMesh& mesh);

// Below this many polygons the per-polygon pass runs on one thread.
inline constexpr uint32_t kTrianglePassSerialPolys = 4096;

// Rest record of the triangle of corners c0, c1, c2 (single precision).
// Corners whose vertex is invalid give the degenerate record
// (1e7, 0, 1e7, 1e-12).
TriGpuRestData ComputeTriRest(const float* positions, uint64_t floatCount, const int32_t* cornerVerts, uint32_t c0,
                              uint32_t c1, uint32_t c2, uint32_t island);

// Fills the three arrays in polygon order and returns the triangle count T
// (indices hold 3T entries, rest T). Quads take the mesh's canonical split;
// larger polygons are cut in the plane of the selection state's cached
// normal when it holds one per polygon, else of their Newell normal. With a
// selection state that has islands, the rest records carry the polygon's
// island (0 when out of range), else 0. A mesh whose polygon sizes need more
// corners than it has, or without positions, yields 0 and empty arrays.
uint32_t BuildSharedMeshTriangles(const SharedMesh& mesh, const SelectionState* state,
                                  std::vector<SharedCachedPoly>& polys, std::vector<uint32_t>& indices,
                                  std::vector<TriGpuRestData>& rest);

// Whether the entry holds triangle data for a mesh of polyCount polygons:
// T > 0, index and rest buffers, one table entry per polygon, one rest
// record per triangle.
bool SharedMeshTrianglesPresent(const OpenGLSharedMeshGpu& entry, uint32_t polyCount);
// The above, with the UV buffer and the built flag: nothing to build.
bool SharedMeshEntryComplete(const OpenGLSharedMeshGpu& entry, uint32_t polyCount);

// A build of an entry's triangle data in steps, for a caller with other
// work to run beside it: the buffers are made on the context's thread while
// the CPU tables are built on another, then stored on the context's thread.
struct SharedTriangleBuild {
    // The triangle count the build will give, when known ahead (large
    // meshes), else 0; whether the index list becomes the index buffer's
    // storage.
    uint64_t expected = 0;
    bool wrap = false;
    // The buffers were made at `expected`.
    bool created = false;
    uint64_t indexCapacity = 0, restCapacity = 0;
    std::vector<uint32_t> indices;
    uint32_t triangles = 0;
};
SharedTriangleBuild StartSharedMeshTriangles(const OpenGLContext& context, const SharedMesh& mesh);
// Context's thread, beside the build: for a count known ahead, the entry's
// index and rest buffers are made anew at it (the old ones deleted, and
// nothing drawn from the entry until the tables are stored).
void CreateSharedMeshTriangleBuffers(OpenGLContext& context, OpenGLSharedMeshGpu& entry, SharedTriangleBuild& b);
// Any thread: the polygon table and rest records into the entry, the index
// list into the build.
void BuildSharedMeshTriangles(const SharedMesh& mesh, const SelectionState* state, OpenGLSharedMeshGpu& entry,
                              SharedTriangleBuild& b);
// Context's thread, after both: stores the tables as EnsureSharedMeshTriangles
// does; false as it is.
bool StoreSharedMeshTriangles(OpenGLContext& context, OpenGLSharedMeshGpu& entry, SharedTriangleBuild& b);

// Builds the triangle data into the entry unless it is present: CPU table
// and rest records, index and rest buffers created anew (the old ones
// deleted). False, with the entry's built flag cleared and T = 0, when the
// mesh yields no triangles or a buffer cannot be created. `built` tells
// whether this call built it (the caller then owns the UV stamps).
bool EnsureSharedMeshTriangles(OpenGLContext& context, OpenGLSharedMeshGpu& entry, const SharedMesh& mesh,
                               const SelectionState* state, bool* built = nullptr);

}  // namespace vesk_uv::render
