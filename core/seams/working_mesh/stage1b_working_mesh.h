#pragma once
// Stage 1B: the working mesh every chart stage runs on. Small active parts
// are used as they stand; larger ones (more than 60,000 triangles) become a
// decimated triangle proxy whose faces remember their source polygons and
// whose vertices remember the full-mesh vertices merged into them.

#include <cstdint>

#include "core/seams/auto_seam_config.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/working_mesh/working_mesh.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

// Active triangles above which the working mesh is a decimated proxy.
inline constexpr uint64_t kDirectWorkingTriangleLimit = 60000;

struct ProxyTargets {
    uint64_t lower = 0;  // the serial phase stops here
    uint64_t upper = 0;  // the parallel phase stops here
};
ProxyTargets ProxyTriangleTargets(uint64_t triangles);

// `out` starts value-initialised with the presets of the run. On the proxy
// path the occlusion pass raises hidden-valley features of `pre` as well.
void RunStage1B_BuildWorkingMesh(const SharedMesh& mesh, const SelectionState& selection, const AutoSeamConfig& config,
                                 PrecomputedHighMesh& pre, WorkingMesh& out);

// Feature, crease, curvature, visibility and cut-cost fields of a proxy's
// edges and faces from the full-mesh edges each proxy edge stands for, and
// the occlusion pass (when enabled) that finds hidden valleys.
void ComputeProxyFeatureFields(WorkingMesh& out, PrecomputedHighMesh& pre, const std::vector<int32_t>& edgeVerts,
                               bool occlusionPass);

}  // namespace vadura_didaru
