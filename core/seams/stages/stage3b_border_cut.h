#pragma once
// Re-places the border between every pair of adjacent charts: a band of
// faces around the shared border, outer faces tied to their own chart, and a
// minimum cut over the seam costs chooses where the border runs inside the
// band. A new border is taken only when clearly cheaper and when both sides
// stay connected. Changes `face_chart` only.

#include <cstdint>
#include <vector>

#include "core/seams/graph/dinic_min_cut.h"
#include "core/seams/stages/seam_stage_tuning.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// `protected_edges` (optional, one byte per working edge): non-zero edges
// give no arc and no cost.
void RunStage3B_GraphMinCut(WorkingMesh& mesh, DinicMinCut& solver, const SeamStageTuning& tuning,
                            const std::vector<uint8_t>* protected_edges);

}  // namespace vadura_didaru
