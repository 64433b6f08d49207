#pragma once
// Assignment step of chart clustering: every face reachable over open edges
// goes to one seed by a multi-source shortest-path search whose step cost
// weighs normal deviation from the seed, distance from it, the crossed
// edge's feature strength and creases. With the angle limit on, a face
// outside the cone around the seed normal is not claimed through that step.

#include <cstdint>
#include <vector>

#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

struct GrowthParams {
    uint8_t hard_surface = 0;
    float cone_cos = 0.0f;
    float normal_weight = 0.0f;
    float compactness_coeff = 0.0f;
    float feature_coeff = 0.0f;
    float length_scale = 1.0f;
    float inv_mean_edge = 1.0f;
    float crease_cos = 0.7071f;
};

// Growth parameters for `seedCount` seeds; `coneDeg` and `compactness` come
// from the settings, the rest from the tuning record.
GrowthParams MakeGrowthParams(const WorkingMesh& mesh, bool hardSurface, float coneDeg, float compactness,
                              float featureWeight, float creaseCos, uint32_t seedCount);

struct GrowthEntry {
    float cost;
    float path_length;
    uint32_t face;
    uint32_t cluster;
};

// Caller-owned arrays, reused from call to call.
struct GrowthState {
    std::vector<float> growth_cost;
    std::vector<float> growth_path_length;
    std::vector<int32_t> label;
    std::vector<GrowthEntry> queue;
};

// True when e is an edge growth may cross from face f; `across` gets the face
// on the other side.
inline bool OpenEdgeFrom(const WorkingMesh& mesh, uint32_t e, uint32_t f, uint32_t& across) {
    if (e >= mesh.num_edges || (mesh.edge_flags[e] & kEdgeBarrierMask) != 0) return false;
    across = mesh.edge_face0[e] == f ? mesh.edge_face1[e] : mesh.edge_face0[e];
    return across < mesh.num_faces;
}

void GrowRegions(const WorkingMesh& mesh, const std::vector<uint32_t>& seeds, const std::vector<Vec3f>& seedNormals,
                 const std::vector<uint8_t>& coneExempt, const GrowthParams& params, bool angleLimit,
                 GrowthState& state);

}  // namespace vadura_didaru
