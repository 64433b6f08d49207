#pragma once
// Valley and ridge fields of the full-resolution mesh and the per-edge seam
// costs they lead to: where the surface folds in or out at three scales, how
// enclosed each vertex is, the mirror symmetry, and the cost of cutting along
// every edge.

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/prepass/hard_surface_prepass.h"
#include "core/seams/analysis/mirror_symmetry.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/working_mesh/proxy_bvh.h"

namespace vadura_didaru {

// Writes pre.params (surface class, angles, weights), poly_normal_smooth,
// vert_normal_smooth, the per-edge cost arrays, the feature bits 4-6 of
// edge_flags and the vertex and polygon summaries; fills `surfaceVerts`
// (V), `bvh`, `symmetry`, `valley` and `ridge` (E each, in [0, 1)).
void ComputeOrganicHighMeshFields(const SharedMesh& mesh, const SelectionState& selection, const AutoSeamConfig& config,
                                  PrecomputedHighMesh& pre, const HardSurfacePrepass& prepass,
                                  const std::vector<uint8_t>& hardEdges, const std::vector<uint8_t>& materialEdges,
                                  const std::vector<uint8_t>& quadDiagonals, std::vector<uint8_t>& surfaceVerts,
                                  ProxyBVH& bvh, SymmetryInfo& symmetry, std::vector<float>& valley,
                                  std::vector<float>& ridge);

namespace organic {

// Diffusion depths of the small, medium and large scale.
struct Depths {
    int n1 = 1, n2 = 3, n3 = 6;
};
Depths DiffusionDepths(float scale, float edgeUnit, int smoothRings);

// Closest front-facing hit of o + t d with t in [tMin, tMax]; tMax when none.
float ClosestFrontHit(const ProxyBVH& bvh, const Vec3f& o, const Vec3f& d, float tMin, float tMax, bool& hit);

// Per-vertex enclosure in [0, 1] from twelve short rays (sampled above
// 63,999 vertices and spread to the rest).
void VertexOcclusion(const SharedMesh& mesh, const PrecomputedHighMesh& pre, const std::vector<uint8_t>& surfaceVerts,
                     const ProxyBVH& bvh, std::vector<float>& occl);

// What the cost pass needs of one edge besides the record.
struct EdgeInputs {
    float valley = 0, ridge = 0, kappaRaw = 0, c = 1, h = 0, occl = 0;
};
struct CostSettings {
    float bias = 0, sigma = 0, attraction = 1, cosSharp = 0;
    float hardFeatureWeight = 5;
    bool cutMaterials = false, snapLoops = false;
};
CostSettings MakeCostSettings(const AutoSeamConfig& config);

// The placement-dependent part of an edge's cost: its seam score, the
// occlusion cost scale and the capped cost factor.
struct ScoreTerms {
    float score = 0, costScale = 1, factor = 1;
};
ScoreTerms PlacementScore(const CostSettings& s, bool hardShell, float valley, float ridge, float occl);
void EdgeCost(const PrecomputedHighMesh& pre, const HardSurfacePrepass& prepass, const std::vector<uint8_t>& hardEdges,
              const std::vector<uint8_t>& materialEdges, const std::vector<uint8_t>& quadDiagonals,
              const CostSettings& s, uint32_t e, const EdgeInputs& in, PrecomputedHighMesh& out);
void FinishCosts(const SelectionState& selection, const SharedMesh& mesh, const SymmetryInfo& symmetry,
                 const std::vector<float>& valley, const std::vector<float>& ridge, const std::vector<float>& occl,
                 PrecomputedHighMesh& pre);

}  // namespace organic

}  // namespace vadura_didaru
