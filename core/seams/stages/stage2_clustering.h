#pragma once
// First segmentation of the working mesh into charts: seeds placed by
// priority with a spacing rule, faces assigned by region growing, seeds
// inserted where faces are left out or fit badly, seeds moved towards the
// middle of their clusters, and the clusters split into connected charts.

#include "core/seams/auto_seam_config.h"
#include "core/seams/stages/seam_stage_tuning.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// Writes `face_chart` (dense ids in order of each chart's lowest face);
// nothing else. Does nothing on a mesh without faces.
void RunStage2_ACVT(WorkingMesh& mesh, const SeamStageTuning& tuning, const AutoSeamConfig& config);

}  // namespace vadura_didaru
