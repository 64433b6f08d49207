#pragma once
// Splits charts that are too curved, too elongated or pinched in the
// middle: a minimum cut between the chart's two farthest faces, taken when
// the chart's shape calls for it and the cut is short or runs along
// features. Up to three passes; after a pass that cut, chart ids are
// renumbered by connected pieces. Changes `face_chart` only.

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/graph/dinic_min_cut.h"
#include "core/seams/stages/seam_stage_tuning.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// `edge_mask` (optional, one byte per working edge): a non-zero edge joins
// no arc and does not count in the cut length.
void RunStage3C_WaistMinCut(WorkingMesh& mesh, DinicMinCut& solver, const SeamStageTuning& tuning,
                            const AutoSeamConfig& config, const std::vector<uint8_t>* edge_mask);

// Gives every connected piece (across edges without barrier flags) of equal
// chart id its own id, 0, 1, 2, ... in order of the piece's lowest face;
// faces without a chart are grouped the same way.
void RenumberChartsByPieces(WorkingMesh& mesh);

}  // namespace vadura_didaru
