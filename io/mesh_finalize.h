#pragma once
// Completion of an imported asset: unique edges with seam flags per object,
// the welded-vertex-to-loop index, default object, active UVs, channel list,
// tangents when a material needs them, and seam-aware tangent frames.

#include <cstdint>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "io/mesh_asset.h"

namespace vesk_uv::io {

// Finds the unique undirected edges of polygons [poly_first, poly_first +
// poly_count) whose loops start at loop_first, appends them (lower vertex
// first, ascending) to `edges` and one seam flag per edge to `seams`. `uvs`
// holds two floats per loop of the range (loop k at 2 * (k - loop_first));
// a shorter array disables seam detection. Serial and parallel paths give
// identical output.
void ExtractEdgesAndSeamsParallel(const SharedMesh& mesh, uint32_t vert_first, uint32_t vert_count,
                                  uint32_t poly_first, uint32_t poly_count, uint32_t loop_first,
                                  uint32_t loop_count, const std::vector<float>& uvs,
                                  std::vector<int32_t>& edges, std::vector<uint8_t>& seams,
                                  uint32_t& edges_added);

// Welded-vertex-to-loop index: V + 1 offsets and the loops grouped by vertex
// (ascending within a vertex). Loops with an invalid vertex are left out.
void BuildWeldedToWedgeCSR(const SharedMesh& mesh, std::vector<uint32_t>& offsets,
                           std::vector<uint32_t>& loops);

// The node record of an object: its name for node and mesh, material and
// ranges, identity transform.
SubMeshNodeInfo NodeRecordOf(const MeshObjectSlice& o);

// V, L, P and E from the sizes of the topology arrays.
void SetMeshCountsFromArrays(SharedMesh& mesh);

// Completes a read mesh that passed the topology check.
void FinalizeLoadedMeshAsset(const ImportOptions& options, MeshAsset& asset);

// One tangent frame per loop (x, y, z, handedness +-1), averaged only over
// corners that share vertex, UV, normal and UV winding.
void ComputeMeshTangents(const SharedMesh& mesh, std::vector<float>& out);

}  // namespace vesk_uv::io
