#pragma once
// Joins islands of the full mesh that came out tiny (few polygons, or with
// the area switch also a sliver of almost no area) to a neighbouring island
// by clearing their best border seam edge, then trims the seam stubs the
// joins leave dangling. Edits only `seams`; returns the number of joins.

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/analysis/precomputed_high_mesh.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

uint32_t ConsolidateResidualHighMicroIslands(const SharedMesh& mesh, const SelectionState& selection,
                                             const PrecomputedHighMesh& pre, const AutoSeamConfig& config,
                                             std::vector<uint8_t>& seams, bool useArea,
                                             const std::vector<uint8_t>* protectedEdges);

}  // namespace vadura_didaru
