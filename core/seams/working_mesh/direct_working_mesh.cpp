#include "core/seams/working_mesh/direct_working_mesh.h"

#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

namespace {

// A field a partial analysis left short reads as its neutral value.
template <typename T>
T At(const std::vector<T>& a, size_t i, T fallback) {
    return i < a.size() ? a[i] : fallback;
}

template <typename T>
void CopySized(std::vector<T>& dst, const std::vector<T>& src, size_t n, T fallback) {
    dst.assign(src.begin(), src.begin() + std::min(src.size(), n));
    dst.resize(n, fallback);
}

}  // namespace

SeamStageTuning StageTuningOf(const EffectiveParams& params) {
    SeamStageTuning t;
    t.hard_surface = params.hard_surface_flag != 0;
    t.crease_cos = params.cos_crease;
    t.flat_cos = params.cos_planar;
    t.valley_sharpness = params.valley_weight;
    t.ridge_sharpness = params.ridge_weight;
    t.feature_weight = params.feature_weight;
    return t;
}

void BuildDirectWorkingMesh(const SharedMesh& mesh, const SelectionState& selection, const PrecomputedHighMesh& pre,
                            WorkingMesh& out) {
    const uint32_t V = pre.num_verts, P = pre.num_polys, Efull = pre.num_edges;
    out.is_proxy = 0;
    out.num_vertices = V;
    out.num_components = pre.shell_count;
    out.num_seam_components = pre.seam_region_count;
    for (int a = 0; a < 3; ++a) {
        out.bbox_min[a] = (&pre.bbox_min.x)[a];
        out.bbox_max[a] = (&pre.bbox_max.x)[a];
        out.bbox_center[a] = (&pre.bbox_center.x)[a];
    }
    out.bbox_diagonal = pre.bbox_diagonal;
    out.total_area = pre.active_area;
    out.mean_edge_length = pre.mean_edge_length;

    const std::vector<float>& pos = *mesh.positions;
    out.positions.resize(V);
    for (uint32_t v = 0; v < V; ++v)
        out.positions[v] = 3 * size_t(v) + 2 < pos.size() ? Vec3f(pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]) : Vec3f();
    CopySized(out.vertex_normals, pre.vert_normal_smooth, V, Vec3f(0.0f, 0.0f, 1.0f));
    CopySized(out.vertex_signed_curvature, pre.vert_signed_field, V, 0.0f);
    CopySized(out.vertex_feature, pre.vert_feature_max, V, 0.0f);
    CopySized(out.vertex_constrained, pre.feature_vert, V, uint8_t(0));

    std::vector<uint32_t> polyToFace(P, kNone);
    out.face_source_poly.clear();
    out.face_source_poly.reserve(pre.active_poly_count);
    for (uint32_t p = 0; p < P; ++p) {
        if (!At(pre.active_poly, p, uint8_t(0))) continue;
        polyToFace[p] = uint32_t(out.face_source_poly.size());
        out.face_source_poly.push_back(p);
    }
    const uint32_t F = out.num_faces = uint32_t(out.face_source_poly.size());
    std::vector<uint32_t> edgeToWorking(Efull, kNone);
    out.edge_source_edge.clear();
    for (uint32_t e = 0; e < Efull; ++e) {
        if (At(pre.edge_poly0, e, kNoId) == kNoId) continue;
        edgeToWorking[e] = uint32_t(out.edge_source_edge.size());
        out.edge_source_edge.push_back(e);
    }
    const uint32_t E = out.num_edges = uint32_t(out.edge_source_edge.size());

    const std::vector<uint32_t>& offsets = selection.poly_loop_offsets;
    auto cornerRange = [&](uint32_t p, uint32_t& b, uint32_t& e) {
        b = e = 0;
        if (size_t(p) + 1 >= offsets.size()) return false;
        b = offsets[p];
        e = offsets[size_t(p) + 1];
        return b < e;
    };
    out.face_vert_offsets.resize(size_t(F) + 1);
    out.face_vert_offsets[0] = 0;
    for (uint32_t f = 0; f < F; ++f) {
        uint32_t b, e;
        const bool any = cornerRange(out.face_source_poly[f], b, e);
        out.face_vert_offsets[f + 1] = out.face_vert_offsets[f] + (any ? e - b : 0);
    }
    out.face_normals.resize(F);
    out.face_smooth_normals.resize(F);
    out.face_centroids.resize(F);
    out.face_areas.resize(F);
    out.face_max_feature.resize(F);
    out.face_visibility.resize(F);
    out.face_component.resize(F);
    out.face_seam_component.resize(F);
    const uint32_t C = out.face_vert_offsets[F];
    out.face_verts.assign(C, 0u);
    out.face_corner_edges.assign(C, kNone);
    const std::vector<int32_t>& loops = *mesh.loop_verts;
    for (uint32_t f = 0; f < F; ++f) {
        const uint32_t p = out.face_source_poly[f];
        const Vec3f up(0.0f, 0.0f, 1.0f);
        out.face_normals[f] = At(pre.poly_normal, p, up);
        out.face_smooth_normals[f] = At(pre.poly_normal_smooth, p, out.face_normals[f]);
        out.face_centroids[f] = At(pre.poly_centroid, p, Vec3f());
        out.face_areas[f] = At(pre.poly_area, p, 0.0f);
        out.face_max_feature[f] = At(pre.poly_edge_feature_max, p, 0.0f);
        out.face_visibility[f] = At(pre.poly_edge_weight_mean, p, 1.0f);
        out.face_component[f] = int32_t(At(pre.poly_shell, p, kNoId));
        out.face_seam_component[f] = uint32_t(At(pre.poly_seam_region, p, -1));
        uint32_t b, e;
        if (!cornerRange(p, b, e)) continue;
        for (uint32_t j = b; j < e; ++j) {
            const uint32_t c = out.face_vert_offsets[f] + (j - b);
            out.face_verts[c] = j < loops.size() ? uint32_t(loops[j]) : 0u;
            const uint32_t full = j < selection.loop_edge.size() ? selection.loop_edge[j] : kNone;
            out.face_corner_edges[c] = full < Efull ? edgeToWorking[full] : kNone;
        }
    }

    const std::vector<int32_t>& edges = *mesh.edges;
    out.edge_v0.assign(E, 0u);
    out.edge_v1.assign(E, 0u);
    out.edge_face0.assign(E, kNone);
    out.edge_face1.assign(E, kNone);
    out.edge_flags.assign(E, 0);
    for (std::vector<float>* a : {&out.edge_length, &out.edge_signed_curvature, &out.edge_crease, &out.edge_feature,
                                  &out.edge_cut_cost, &out.edge_barrier_weight, &out.edge_visibility})
        a->assign(E, 0.0f);
    auto faceOf = [&](uint32_t p) { return p < P ? polyToFace[p] : kNone; };
    for (uint32_t i = 0; i < E; ++i) {
        const uint32_t e = out.edge_source_edge[i];
        if (2 * size_t(e) + 1 < edges.size()) {
            out.edge_v0[i] = uint32_t(edges[2 * size_t(e)]);
            out.edge_v1[i] = uint32_t(edges[2 * size_t(e) + 1]);
        }
        out.edge_face0[i] = faceOf(pre.edge_poly0[e]);
        out.edge_face1[i] = faceOf(At(pre.edge_poly1, e, kNoId));
        out.edge_flags[i] = At(pre.edge_flags, e, uint8_t(0));
        out.edge_length[i] = At(pre.edge_length, e, 1e-7f * pre.bbox_diagonal);
        out.edge_signed_curvature[i] = At(pre.edge_signed_curvature, e, 0.0f);
        out.edge_crease[i] = At(pre.edge_sharpness, e, 0.0f);
        out.edge_feature[i] = At(pre.edge_feature, e, 0.0f);
        out.edge_cut_cost[i] = At(pre.edge_cut_cost, e, out.edge_length[i]);
        out.edge_barrier_weight[i] = At(pre.edge_feature_weight, e, 0.0f);
        out.edge_visibility[i] = At(pre.edge_cost_scale, e, 1.0f);
    }

    BuildWorkingCSR(out);
    out.face_chart.assign(F, -1);
    out.edge_seam.assign(E, 0);
    for (uint32_t i = 0; i < E; ++i)
        if (out.edge_flags[i] & kEdgeStartSeamMask) out.edge_seam[i] = 1;
}

}  // namespace vadura_didaru
