#pragma once
// The full-resolution record of one seam run: counts, the active polygon
// mask, per-polygon, per-edge and per-vertex measurements, and the tuning
// block the chart stages receive by reference. Stage 0 fills the basics;
// every later analysis assigns its own fields (never appends), so a stage
// can run again on the same record.
//
// Absent ids are all ones for u32 ids and -1 for i32 ids. A default
// constructed record is the state every caller starts from.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/geometry/seam_vec.h"
#include "core/seams/working_mesh/working_mesh.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

using Vec3f = ::Vec3;

// Bits of PrecomputedHighMesh::edge_flags, the same byte the working mesh
// carries per edge (one set of values, WorkingEdgeFlag). Stage 0 writes
// bits 0-3; the feature passes add bits 4-6 on interior edges (those with
// flags & 0xF = 0).
namespace edge_flags {
inline constexpr uint8_t kOpenBoundary = kEdgeOpenBorder;  // one active polygon, no other corner
inline constexpr uint8_t kBorder = kEdgeNextToInactive;    // active polygon beside an inactive corner
inline constexpr uint8_t kIrregular = kEdgeIrregular;      // non-manifold, flipped winding or degenerate
inline constexpr uint8_t kKeptSeam = kEdgeKeptSeam;        // an existing seam the run must keep
inline constexpr uint8_t kFeature = kEdgeFeature;
inline constexpr uint8_t kRidgeFeature = kEdgeRidge;
inline constexpr uint8_t kValleyFeature = kEdgeValley;
inline constexpr uint8_t kShellMask = kOpenBoundary | kBorder | kIrregular;  // edges that separate shells
inline constexpr uint8_t kRegionMask = kEdgeBarrierMask;                     // edges that separate seam regions
}  // namespace edge_flags

inline constexpr uint32_t kNoId = 0xFFFFFFFFu;

// Tuning of one run. Stage 0 writes the three epsilons and the area; the
// feature passes write the first eight from the settings and the surface
// class they find.
struct EffectiveParams {
    uint8_t surface_class = 2;  // 1 hard-surface regime, 2 organic regime
    uint8_t hard_surface_flag = 0;
    float cos_crease = 0.7071f;
    float cos_planar = 0.9975f;
    float cos_cone = -0.866f;
    float valley_weight = 2.0f;
    float ridge_weight = 8.0f;
    float feature_weight = 4.0f;
    float active_area = 1.0f;
    float area_epsilon = 1e-12f;   // polygons at or below this area are degenerate
    float length_epsilon = 1e-8f;  // floor of edge lengths
};

struct PrecomputedHighMesh {
    uint32_t num_verts = 0;
    uint32_t num_polys = 0;
    uint32_t num_loops = 0;
    uint32_t num_edges = 0;
    uint32_t active_poly_count = 0;
    uint8_t degenerate_input = 0;  // the coordinates overflow every length: nothing is active
    uint64_t active_tri_count = 0;
    uint32_t shell_count = 0;        // shells joined across edges with flags & 0x7 = 0
    uint32_t seam_region_count = 0;  // regions joined across edges with flags & 0xF = 0
    Vec3f bbox_min{};
    Vec3f bbox_max{};
    Vec3f bbox_center{};
    float bbox_diagonal = 1.0f;
    double active_area = 1.0;
    float mean_edge_length = 0.01f;
    EffectiveParams params{};

    // Per polygon (P).
    std::vector<uint8_t> active_poly;
    std::vector<uint8_t> degenerate_poly;
    std::vector<Vec3f> poly_normal;
    std::vector<Vec3f> poly_normal_smooth;
    std::vector<Vec3f> poly_centroid;
    std::vector<float> poly_area;
    std::vector<float> poly_edge_feature_max;
    std::vector<float> poly_edge_weight_mean;
    std::vector<uint32_t> poly_shell;       // kNoId for inactive polygons
    std::vector<int32_t> poly_seam_region;  // -1 for inactive polygons

    // Per edge (E).
    std::vector<uint8_t> edge_flags;
    std::vector<uint32_t> edge_poly0;  // first active polygon, kNoId when none
    std::vector<uint32_t> edge_poly1;  // second active polygon, kNoId when none
    std::vector<float> edge_length;
    std::vector<float> edge_signed_curvature;  // positive convex, negative concave
    std::vector<float> edge_sharpness;
    std::vector<float> edge_feature;
    std::vector<float> edge_cut_cost;  // small = preferred seam
    std::vector<float> edge_feature_weight;
    std::vector<float> edge_cost_scale;

    // Per vertex (V).
    std::vector<Vec3f> vert_normal_smooth;
    std::vector<float> vert_signed_field;
    std::vector<float> vert_feature_max;
    std::vector<uint8_t> feature_vert;
    std::vector<uint32_t> vert_edge_offsets;  // V + 1 row offsets
    std::vector<uint32_t> vert_edges;         // edges of each vertex, ascending
};

struct HardSurfacePrepass;  // core/seams/hard_surface_prepass.h

// Stage 0: fills the counts, the mask, polygon and edge measurements, the
// vertex -> edge table, shells and seam regions. Every field it writes is
// overwritten in full. `savedSelection` is the selection as it was when a
// selected-only run began (or null); `anyProtected` (when not null) tells
// whether some polygon is hidden or locked. Results do not depend on the
// number of threads. A raised `cancel` stops it between its passes with
// `pre` unfinished: the caller drops it.
void RunStage0_Precompute(const SharedMesh& mesh, const SelectionState& selection, const AutoSeamConfig& config,
                          PrecomputedHighMesh& pre, const std::vector<uint8_t>* savedSelection, bool* anyProtected,
                          const std::atomic<bool>* cancel = nullptr);

// Double-precision polygon normals that stay accurate on slivers and large
// n-gons, plus the planarity, compactness and thickness the hard-surface
// prepass uses. Writes prepass.poly_normal_exact, poly_compactness,
// poly_thickness, poly_nonplanar (sized by the caller to P) and
// pre.poly_normal.
void ComputeExactConditionedNormals(const SharedMesh& mesh, const SelectionState& selection,
                                    PrecomputedHighMesh& pre, HardSurfacePrepass& prepass);

}  // namespace vadura_didaru
