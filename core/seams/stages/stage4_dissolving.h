#pragma once
// Removes weak seams between adjacent charts by merging the two charts,
// weakest shared border first, while the merged chart stays nearly flat, not
// too large and joined along one open stretch of border. Changes only
// `face_chart`: ids are compacted first, merged charts keep their root's id
// (so gaps remain).

#include <cstdint>

#include "core/seams/auto_seam_config.h"
#include "core/seams/stages/seam_stage_tuning.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// Two adjacent charts and their shared border, as the merge order sees them.
struct DissolvePair {
    uint32_t chart_lo;
    uint32_t chart_hi;
    float mean_feature;
    float border_length;
};

// The merge order, weakest border first: mean features in buckets of 1e-4,
// then the longer border, then the chart ids. A strict weak ordering, so it
// may drive a sort.
bool DissolvePairBefore(const DissolvePair& a, const DissolvePair& b);

void RunStage4_SeamDissolving(WorkingMesh& mesh, const SeamStageTuning& tuning, const AutoSeamConfig& config);

}  // namespace vadura_didaru
