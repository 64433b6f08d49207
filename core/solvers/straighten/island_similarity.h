#pragma once
// Island shape signatures and the alignment that lays one UV island onto a
// similar one: scaled to its UV area, rotated (optionally mirrored) by point
// cloud matching, and snapped corner by corner onto the reference's UVs. The
// UV editor's stacking, similar-island selection and mirrored matching use
// them on the UI thread.

#include <array>
#include <cstdint>
#include <vector>

class SharedMesh;
class SelectionState;

namespace uv_ops {

struct IslandSimilaritySignature {
    uint32_t island_index = 0;
    uint64_t poly_count = 0;
    uint64_t vertex_count = 0;
    uint64_t boundary_edge_count = 0;
    double area_3d = 0.0;
    double area_uv = 0.0;
    double boundary_length_3d = 0.0;
    double signed_area_uv = 0.0;
    std::array<double, 3> centroid_3d{0.0, 0.0, 0.0};
    std::array<double, 2> centroid_uv{0.0, 0.0};
    std::array<double, 3> covariance_eigenvalues{0.0, 0.0, 0.0};  // ascending, each >= 0
    std::vector<uint32_t> loops;                        // the island's corners
    std::vector<std::array<double, 3>> positions;       // per corner
    std::vector<std::array<double, 2>> uvs;             // per corner
};

// Snapshot of one island of the selection's island table. Reads only.
IslandSimilaritySignature ComputeIslandSignature(uint32_t island, const SharedMesh& mesh,
                                                 const SelectionState& selection);

// Rewrites the UVs of island.loops so that the island covers the reference.
// Both records must describe the mesh's current UVs.
void AlignAndSnapIslandToReference(SharedMesh& mesh, const IslandSimilaritySignature& reference,
                                   const IslandSimilaritySignature& island, bool tryMirrored, bool forceMirrored,
                                   float tolerance);

}  // namespace uv_ops
