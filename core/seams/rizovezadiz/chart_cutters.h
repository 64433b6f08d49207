#pragma once
// Cutters that make one chart of the working mesh flattenable by adding
// seams inside it: opening genus handles, and joining the boundary loops of
// a tube or holed sheet. Each writes only the caller's seam mask, only from
// 0 to 1, verifies its cuts with the chart evaluation and returns the number
// of seam bytes it set (0 when it did not cut).

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/stages/chart_topology.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// Adds seam loops until the chart has genus 0 (at most 12 passes); every
// committed loop lowered the genus. Charts of 3 faces or fewer are left.
int OpenChartGenusHandlesClean(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                               const std::vector<uint8_t>& quadDiagonalEdges, const AutoSeamConfig& config,
                               IslandEvalScratch& scratch, std::vector<uint8_t>& seamMask);

// Joins the boundary loops one pair per pass (at most 16), always cutting
// from the loop with the fewest boundary edges.
int32_t UnrollMultiBoundaryTubeClean(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                                     const std::vector<uint8_t>& quadDiagonalEdges, const AutoSeamConfig& config,
                                     IslandEvalScratch& scratch, std::vector<uint8_t>& seamMask);

}  // namespace vadura_didaru
