#pragma once
// Removes weak seams between adjacent charts by merging the two charts,
// weakest shared border first, while the merged chart stays nearly flat, not
// too large and joined along one open stretch of border. Changes only
// `face_chart`: ids are compacted first, merged charts keep their root's id
// (so gaps remain).

#include "core/seams/auto_seam_config.h"
#include "core/seams/stages/seam_stage_tuning.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

void RunStage4_SeamDissolving(WorkingMesh& mesh, const SeamStageTuning& tuning, const AutoSeamConfig& config);

}  // namespace vadura_didaru
