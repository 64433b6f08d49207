#pragma once
// Removes small charts (absorbed whole into one neighbour) and ribbons (thin
// or feature-heavy strips, split between their neighbours by distance or
// handed whole to the better of their two longest sides). Ends by giving
// every connected piece its own dense id. Changes `face_chart` only.

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/stages/seam_stage_tuning.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// Returns the number of ribbons dissolved. `extra` (optional) receives the
// whole-chart merges of small or one-sided charts plus the dissolved
// ribbons that were also small. A non-zero `protected_edges` byte keeps an
// edge from serving as a chart border here.
uint32_t RunStage3A_RibbonCollapse(WorkingMesh& mesh, const SeamStageTuning& tuning, const AutoSeamConfig& config,
                                   uint32_t* extra, const std::vector<uint8_t>* protected_edges);

}  // namespace vadura_didaru
