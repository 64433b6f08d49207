#pragma once
// Seam costs of a decimated proxy: the full mesh's valley and ridge
// strengths, cut costs, hard edges, primitive and material borders carried
// over through the proxy's vertex correspondence, hard-surface primitives
// voted onto proxy faces, normal fields and occlusion measured on the proxy
// itself, combined into the proxy's per-edge costs and a mask of edges that
// must become seams.

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/prepass/hard_surface_prepass.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/working_mesh/working_mesh.h"

class SharedMesh;

namespace vadura_didaru {

// Writes the proxy's `edge_feature`, `edge_cut_cost`, `edge_barrier_weight`
// and `edge_visibility` (the cost scale); `forcedEdges` and
// `workQuadDiagonals` come back with one entry per proxy edge (the latter all
// zero). `valley` and `ridge` are the full mesh's per-edge fields (short
// vectors read as 0).
void RefreshProxySignedSeamWeights(const SharedMesh& mesh, const AutoSeamConfig& config, PrecomputedHighMesh& pre,
                                   const HardSurfacePrepass& prepass, WorkingMesh& work,
                                   const std::vector<uint8_t>& hardEdges, const std::vector<uint8_t>& materialEdges,
                                   const std::vector<float>& valley, const std::vector<float>& ridge,
                                   std::vector<uint8_t>& forcedEdges, std::vector<uint8_t>& workQuadDiagonals);

}  // namespace vadura_didaru
