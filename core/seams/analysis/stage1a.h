#pragma once
// Stage 1A of the staged seam pipeline: Taubin smoothing at two scales, the
// vertex fields derived from it (displacement, crease, bending, occlusion),
// the run's tuning block and every edge's feature bits, strength and seam
// cut cost. Runs after stage 0 on the same mesh and selection; keeps nothing
// between calls and does not depend on the thread count.

#include "core/seams/analysis/precomputed_high_mesh.h"

namespace vadura_didaru {

// Above this many active triangles the stage measures at several scales.
inline constexpr uint64_t kLargeRegimeTriangles = 60000;
inline bool IsLargeRegime(const PrecomputedHighMesh& pre) { return pre.active_tri_count > kLargeRegimeTriangles; }

void RunStage1A_TaubinAndFeatures(const SharedMesh& mesh, const SelectionState& selection,
                                  const AutoSeamConfig& config, PrecomputedHighMesh& pre);

}  // namespace vadura_didaru
