#pragma once
// Working data shared by the two halves of stage 1A: the smoothing and
// bending fields of the first half feed the feature and cost rules of the
// second. Locals of one stage call.

#include <cstdint>
#include <vector>

#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/analysis/seam_mesh_access.h"

namespace vadura_didaru::stage1a {

struct Fields {
    bool large = false;  // more than 60,000 active triangles
    std::vector<uint8_t> surfaceVerts;
    std::vector<uint8_t> boundaryVerts;
    std::vector<Vec3f> origPos;
    std::vector<Vec3f> smoothed;  // final smoothed positions
    std::vector<Vec3f> baseNormal;
    std::vector<Vec3f> scale1Normal;
    std::vector<float> displacement;
    std::vector<float> crease;
    std::vector<float> bendScore, valleyScore, ridgeScore;
    std::vector<float> occl;
};

inline bool Usable(const PrecomputedHighMesh& pre, uint32_t p) {
    return p < pre.num_polys && pre.active_poly[p] != 0 && pre.degenerate_poly[p] == 0;
}
inline bool SurfaceEdge(const PrecomputedHighMesh& pre, uint32_t e) { return pre.edge_poly0[e] != kNoId; }
inline bool InteriorEdge(const PrecomputedHighMesh& pre, uint32_t e) {
    return SurfaceEdge(pre, e) && (pre.edge_flags[e] & 0x7) == 0;
}
inline uint32_t OtherEnd(const SeamMeshView& mv, uint32_t e, uint32_t v) {
    uint32_t a, b;
    if (!mv.EdgeVerts(e, a, b)) return kNoId;
    return a == v ? b : a;
}
inline float Clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Steps up to the occlusion rays: masks, smoothing, smoothed normals, signed
// relief, crease, bending and occlusion. False (nothing written) when the
// record does not hold stage 0's arrays for this mesh.
bool MeasureVertexFields(const SeamMeshView& mv, const SelectionState& sel, const AutoSeamConfig& config,
                         PrecomputedHighMesh& pre, Fields& f);

// Passes of the two smoothing scales (first, total) for `smoothRings` rings.
void SmoothingPasses(bool large, int32_t smoothRings, float diag, float meanEdge, int& passes1, int& passes2);

// Tangent frame around a unit normal.
void TangentFrame(const Vec3f& n, Vec3f& t1, Vec3f& t2);

// Multi-scale bending stencil (large regime) and occlusion rays (small regime).
void ComputeBending(const SeamMeshView& mv, const PrecomputedHighMesh& pre, Fields& f);
void ComputeOcclusion(const SeamMeshView& mv, const SelectionState& sel, const PrecomputedHighMesh& pre, Fields& f);

// Tuning block, vertex feature score, edge features and costs, polygon summaries.
void ComputeEdgeFeatures(const SeamMeshView& mv, const SelectionState& sel, const AutoSeamConfig& config,
                         PrecomputedHighMesh& pre, const Fields& f);

}  // namespace vadura_didaru::stage1a
