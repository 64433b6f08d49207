#pragma once
// Straightening of the seams of a chart layout on the full-resolution mesh:
// the borders between polygons of different charts are cut into pieces
// between fixed vertices (junctions, dead ends, constrained and caller-fixed
// vertices, ends of barrier edges), each piece is re-routed along a cheaper
// path with fewer tangent-plane bends inside a corridor of the two charts it
// separates, and the corridor polygons between the old and the new path
// change chart.

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/analysis/precomputed_high_mesh.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

// `diagonal_mask` (per edge) marks virtual quad diagonals; `fixed_vertices`
// (per vertex) ends pieces; either may be short (missing entries are 0).
// `wide_corridor` selects the wider settings of stage 5. `poly_chart` is read
// and rewritten in place; `component_mask` (per shell, may be null) switches
// the edge-loop discount off for pieces starting in a flagged shell. Returns
// the number of committed re-routes over both passes.
uint32_t StraightenHighPolySeamsGeodesic(const SharedMesh& mesh, const SelectionState& selection,
                                         const PrecomputedHighMesh& pre, const std::vector<uint8_t>& diagonal_mask,
                                         const std::vector<uint8_t>& fixed_vertices, const AutoSeamConfig& config,
                                         bool wide_corridor, std::vector<int32_t>& poly_chart,
                                         const std::vector<uint8_t>* component_mask);

}  // namespace vadura_didaru
