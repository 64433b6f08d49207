#pragma once
// Topology of one island of the full-resolution mesh: a polygon list cut
// open along the seam bytes and the barrier flags of the analysis record.
// Reused for every island of a run; the per-corner arrays describe the last
// evaluated island.

#include <cstdint>
#include <vector>

#include "core/seams/stages/corner_topology.h"
#include "core/seams/analysis/precomputed_high_mesh.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

struct HighIslandStats {
    uint32_t num_vertices = 0;
    uint32_t num_edges = 0;
    uint32_t num_faces = 0;
    uint32_t num_boundary_loops = 0;
    int32_t euler_characteristic = 0;
    int32_t twice_genus = 0;
};

class HighIslandEval {
public:
    // P entries of -1 between evaluations (the owner may use it as a
    // membership map); E entries of -1 between evaluations.
    std::vector<int32_t> poly_local;
    std::vector<int32_t> edge_corner;
    // Per local corner: polygon position (face), next, prev, vertex, edge,
    // twin, loop, visited and vertex class (parent).
    CornerArrays corners;

    // Sizes the two maps for a mesh of P polygons and E edges.
    void Init(uint32_t P, uint32_t E);
    HighIslandStats Evaluate(const SharedMesh& mesh, const SelectionState& selection, const PrecomputedHighMesh& pre,
                             const std::vector<uint32_t>& polys, const std::vector<uint8_t>& seams);
};

}  // namespace vadura_didaru
