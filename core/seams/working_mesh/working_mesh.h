#pragma once
// The working mesh every chart stage of the staged seam pipeline runs on: a
// compact copy of the active part of the mesh (the polygons themselves, or a
// decimated triangle proxy of them) with the feature fields of the analysis,
// compressed-row adjacency, a chart id per face and a seam byte per edge.
// Chart stages rewrite only `face_chart` and `edge_seam`; the source maps
// carry the result back to the full mesh.

#include <cstdint>
#include <vector>

#include "core/seams/geometry/seam_vec.h"

namespace vadura_didaru {

using ::Vec3f;

// Bits of `edge_flags` (the same byte per full-mesh edge in the precompute).
enum WorkingEdgeFlag : uint8_t {
    kEdgeOpenBorder = 1u << 0,     // no second polygon
    kEdgeNextToInactive = 1u << 1,  // touches a protected or unselected polygon
    kEdgeIrregular = 1u << 2,       // non-manifold, degenerate, flipped or self-adjacent
    kEdgeKeptSeam = 1u << 3,        // existing seam the configuration preserves
    kEdgeFeature = 1u << 4,
    kEdgeRidge = 1u << 5,
    kEdgeValley = 1u << 6,
};
// Edges the chart stages never grow, flood or merge across.
constexpr uint8_t kEdgeBarrierMask = 0x0F;
// Edges that are seams from the start.
constexpr uint8_t kEdgeStartSeamMask = 0x0C;
// Edges that are seams at every commit.
constexpr uint8_t kEdgeAlwaysSeamMask = 0x0E;

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct WorkingMesh {
    uint8_t is_proxy = 0;
    uint32_t num_vertices = 0;
    uint32_t num_faces = 0;
    uint32_t num_edges = 0;
    uint32_t num_components = 0;
    uint32_t num_seam_components = 0;
    float bbox_min[3] = {0.0f, 0.0f, 0.0f};
    float bbox_max[3] = {0.0f, 0.0f, 0.0f};
    float bbox_center[3] = {0.0f, 0.0f, 0.0f};
    float bbox_diagonal = 0.0f;
    double total_area = 0.0;
    float mean_edge_length = 0.0f;

    std::vector<Vec3f> positions;
    std::vector<Vec3f> vertex_normals;
    std::vector<float> vertex_signed_curvature;
    std::vector<float> vertex_feature;
    std::vector<uint8_t> vertex_constrained;
    std::vector<uint32_t> vert_edge_offsets;
    std::vector<uint32_t> vert_edges;
    std::vector<uint32_t> vert_face_offsets;
    std::vector<uint32_t> vert_faces;

    std::vector<uint32_t> face_vert_offsets;
    std::vector<uint32_t> face_verts;
    std::vector<uint32_t> face_corner_edges;
    std::vector<Vec3f> face_normals;
    std::vector<Vec3f> face_smooth_normals;
    std::vector<Vec3f> face_centroids;
    std::vector<float> face_areas;
    std::vector<float> face_max_feature;
    std::vector<float> face_visibility;
    std::vector<int32_t> face_component;
    std::vector<uint32_t> face_seam_component;
    std::vector<uint32_t> face_source_poly;

    std::vector<uint32_t> edge_v0;
    std::vector<uint32_t> edge_v1;
    std::vector<uint32_t> edge_face0;
    std::vector<uint32_t> edge_face1;
    std::vector<uint8_t> edge_flags;
    std::vector<float> edge_length;
    std::vector<float> edge_signed_curvature;
    std::vector<float> edge_crease;
    std::vector<float> edge_feature;
    std::vector<float> edge_cut_cost;
    std::vector<float> edge_barrier_weight;
    std::vector<float> edge_visibility;
    std::vector<uint32_t> edge_source_edge;

    std::vector<int32_t> full_to_working_vertex;
    std::vector<uint32_t> vert_source_offsets;
    std::vector<uint32_t> vert_source_verts;

    std::vector<int32_t> face_chart;
    std::vector<uint8_t> edge_seam;
};

// Rebuilds the vertex-to-edge and vertex-to-face runs from the edges and the
// face corners. An edge whose ends are equal is listed once; an end at or
// above V is skipped; a face is listed once per corner at a vertex.
void BuildWorkingCSR(WorkingMesh& mesh);

// The unit vector of v, or `fallback` when v is not longer than 1e-12.
Vec3f Normalize(const Vec3f& v, const Vec3f& fallback);

// Orders points by z, then y, then x, each axis deciding only when the two
// differ by more than `tolerance`, finally by the ids. Not transitive: use it
// for best-of scans, never as a sort comparator.
bool GeomLessPoint(const Vec3f& a, const Vec3f& b, float tolerance, unsigned index_a, unsigned index_b);

}  // namespace vadura_didaru
