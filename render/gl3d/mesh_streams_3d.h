#pragma once
// The CPU side of a 3D mesh upload: one render vertex per face corner, the
// per-object colour table, plain 64-triangle meshlets, one wire vertex per
// mesh vertex, the mean edge length, and the edge index streams (spatially
// ordered and decimated on very large meshes). API-independent and free of
// GL calls, so that every rule can be tested on the CPU.

#include <cstdint>
#include <vector>

#include "render/material_buckets.h"
#include "render/mesh_gpu_records.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::render {

// Vertex format of the corner stream and of the wire positions (24 bytes).
struct PosNormVertex {
    float px = 0.0f, py = 0.0f, pz = 0.0f;
    float nx = 0.0f, ny = 0.0f, nz = 0.0f;
};
static_assert(sizeof(PosNormVertex) == 24);

// One cell of the 6 x 6 x 6 edge grid: its run in the edge index stream and
// the box of its edges' valid end points.
struct WireEdgeChunk {
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    float minX = 1e30f, minY = 1e30f, minZ = 1e30f;
    float maxX = -1e30f, maxY = -1e30f, maxZ = -1e30f;
};

inline constexpr uint32_t kCullMinTriangles = 10000;
inline constexpr uint32_t kEdgeCellOrderMinEdges = 250001;
inline constexpr uint32_t kEdgeDecimateMinEdges = 1000001;
inline constexpr uint32_t kBoundsSerialVerts = 16384;
inline constexpr uint32_t kCornerPassSerialPolys = 4096;
inline constexpr int kEdgeGridCells = 6;

struct MeshBounds3D {
    float min[3] = {1e30f, 1e30f, 1e30f};
    float max[3] = {-1e30f, -1e30f, -1e30f};
    float diagonal = 0.0f;
};

// Entry i is object i's colour; a mesh without objects gets one pastel entry.
std::vector<float> BuildObjectColorTable(const SharedMesh& mesh);

MeshBounds3D ComputeMeshBounds(const SharedMesh& mesh);

// Per-polygon object index (later objects win where ranges overlap), or
// empty when the mesh has at most one object (every polygon is object 0).
std::vector<int32_t> BuildPolyObjectIndices(const SharedMesh& mesh);

// The corner streams over the polygons (their first corners the running sums
// of the sizes, as the shared triangles number them): position of the corner's
// vertex (zero for an invalid vertex), the corner normal when the mesh has
// one longer than 1e-12, else the polygon normal (the selection state's
// cached one when it holds one per polygon, else the Newell normal); the
// selection code 2 x object index. Corners of polygons under three corners
// stay zero.
void BuildCornerStreams(const SharedMesh& mesh, const SelectionState* state, uint32_t cornerCount,
                        std::vector<PosNormVertex>& pn, std::vector<float>& sel);

// Plain meshlets of 64 triangles in triangle order, with spheres from the
// corner stream; none below kCullMinTriangles.
void BuildPlainMeshlets(const std::vector<TriGpuRestData>& rest, const std::vector<PosNormVertex>& pn,
                        std::vector<MeshletCullBounds>& bounds, std::vector<uint32_t>& firstTris);
// The same meshlets from the mesh itself, for the corner streams of
// `cornerCount` corners that BuildCornerStreams gives it: their corner
// positions are read through the corners' vertices, so that the meshlets
// need not wait for those streams.
void BuildPlainMeshlets(const std::vector<TriGpuRestData>& rest, const SharedMesh& mesh, uint32_t cornerCount,
                        std::vector<MeshletCullBounds>& bounds, std::vector<uint32_t>& firstTris);

// One record per mesh vertex: its position and the normalised sum of the
// normals of its corners, added in corner order. With a selection state whose
// vertex-to-corner rows cover every corner exactly once, large meshes gather
// each vertex's corners on the whole team: the same sums, bit for bit.
std::vector<PosNormVertex> BuildWirePositions(const SharedMesh& mesh, const std::vector<PosNormVertex>& pn,
                                              const SelectionState* state = nullptr);

// Mean 3D length over at most ~131k sampled edges, or max(0.02 x diagonal,
// 1e-4) when none counts.
float ComputeMeanEdgeLength(const SharedMesh& mesh, float diagonal);

struct EdgeStreams {
    std::vector<uint32_t> indices;     // pairs of vertex indices
    std::vector<WireEdgeChunk> chunks; // only with cell order
    std::vector<uint32_t> decimated;   // every fourth edge, only above 1M edges
};
// Edges whose vertex index is negative or not below V would make the GPU
// fetch outside the wire vertex buffer: they are left out of every stream.
// Above 250,000 edges the rest is ordered by cell (mesh order within a
// cell); the result does not depend on the thread count.
EdgeStreams BuildEdgeStreams(const SharedMesh& mesh, const MeshBounds3D& bounds);

}  // namespace vesk_uv::render
