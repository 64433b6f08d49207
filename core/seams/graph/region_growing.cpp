/*
 * Labels mesh faces by growing all seeds together through one min-heap. MakeGrowthParams first
 * turns the settings into weights and scales, and GrowRegions then relaxes faces in order of
 * accumulated cost. Cost, path length and label of a face are written together, so they describe
 * the same claim. Faces that no seed reaches keep the label -1.
 */
#include "core/seams/graph/region_growing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vadura_didaru {

namespace {

constexpr float kPiF = 3.1415927f;

float CosDeg(float deg) { return std::cos(deg * (kPiF / 180.0f)); }


float Dist(const Vec3f& a, const Vec3f& b) { return Length(a - b); }

}  // namespace

GrowthParams MakeGrowthParams(const WorkingMesh& mesh, bool hardSurface, float coneDeg, float compactness,
                              float featureWeight, float creaseCos, uint32_t seedCount) {
    GrowthParams p;
    p.hard_surface = hardSurface ? 1 : 0;
    // The usable cone is about half the setting, held within limits: 120 degrees gives 60 on hard
    // surfaces and 69.6 on soft ones.
    p.cone_cos = hardSurface ? CosDeg(std::min(88.0f, std::max(45.0f, 0.5f * coneDeg)))
                             : CosDeg(std::min(100.0f, std::max(55.0f, 0.58f * coneDeg)));
    p.normal_weight = hardSurface ? 4.5f : 2.6f;
    const float c = compactness < 0.0f ? 0.0f : compactness;
    p.compactness_coeff = (hardSurface ? 2.5f : 1.1f) * std::min(4.0f, c);
    p.feature_coeff = featureWeight * (hardSurface ? 18.0f : 45.0f);
    // Radius of a disc holding one seed's equal share of the total area; the distance term is
    // measured against it. The max calls guard against zero seeds here and a zero edge length
    // below.
    const float scale = float(std::sqrt(mesh.total_area / (double(std::max(seedCount, 1u)) * double(kPiF))));
    p.length_scale = std::max(scale, 3.0f * mesh.mean_edge_length);
    p.inv_mean_edge = 1.0f / std::max(1e-6f, mesh.mean_edge_length);
    p.crease_cos = creaseCos;
    return p;
}

void GrowRegions(const WorkingMesh& mesh, const std::vector<uint32_t>& seeds, const std::vector<Vec3f>& seedNormals,
                 const std::vector<uint8_t>& coneExempt, const GrowthParams& params, bool angleLimit,
                 GrowthState& st) {
    const uint32_t F = mesh.num_faces;
    constexpr float kFar = std::numeric_limits<float>::max();
    st.growth_cost.assign(F, kFar);
    st.growth_path_length.assign(F, kFar);
    st.label.assign(F, -1);
    st.queue.clear();
    // The standard heap keeps its largest element in front, so the comparison is reversed to pop
    // the cheapest entry.
    auto greater = [](const GrowthEntry& a, const GrowthEntry& b) { return a.cost > b.cost; };
    for (uint32_t i = 0; i < seeds.size(); ++i) {
        const uint32_t s = seeds[i];
        // A skipped seed still uses up its index, which keeps labels aligned with seedNormals.
        if (s >= F) continue;
        st.growth_cost[s] = 0.0f;
        st.growth_path_length[s] = 0.0f;
        st.label[s] = int32_t(i);
        st.queue.push_back({0.0f, 0.0f, s, i});
        std::push_heap(st.queue.begin(), st.queue.end(), greater);
    }
    const uint32_t R = std::max(mesh.num_seam_components, 1u);
    const float minStep = 0.1f * mesh.mean_edge_length;
    while (!st.queue.empty()) {
        std::pop_heap(st.queue.begin(), st.queue.end(), greater);
        const GrowthEntry top = st.queue.back();
        st.queue.pop_back();
        const uint32_t f = top.face;
        // Entries are never updated in place. One that was undercut, or whose face now belongs to
        // another cluster, is dropped here; a face listed twice as a seed therefore grows only for
        // the later index.
        if (top.cost > st.growth_cost[f] || st.label[f] != int32_t(top.cluster)) continue;
        const uint32_t comp = mesh.face_seam_component[f];
        const bool exempt = comp < R && comp < coneExempt.size() && coneExempt[comp] != 0;
        const bool cone = angleLimit && !exempt;
        const Vec3f& N = seedNormals[top.cluster];
        for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
            const uint32_t e = mesh.face_corner_edges[k];
            uint32_t g;
            if (!OpenEdgeFrom(mesh, e, f, g)) continue;
            const float d = std::min(1.0f, std::max(-1.0f, Dot(N, mesh.face_smooth_normals[g])));
            // This refuses only the current cluster; another seed whose normal is closer may still
            // claim g.
            if (cone && d < params.cone_cos) continue;
            // Path length runs over face centroids, and the minimum step keeps coinciding
            // centroids from being free.
            const float v2 = std::max(minStep, Dist(mesh.face_centroids[g], mesh.face_centroids[f])) + top.path_length;
            const float distance = std::min(v2 / params.length_scale, 4.0f);
            float feature = mesh.edge_feature[e] * mesh.edge_feature[e] * params.feature_coeff;
            if (!params.hard_surface && mesh.edge_signed_curvature[e] < -0.02f) feature *= 1.6f;
            const float lengthFactor = std::max(mesh.edge_length[e] * params.inv_mean_edge, 0.15f);
            float step = (1.0f + feature + (1.0f - d) * params.normal_weight + distance * params.compactness_coeff) *
                         lengthFactor;
            if (mesh.edge_flags[e] & kEdgeFeature) {
                if (params.hard_surface) {
                    if (Dot(mesh.face_normals[f], mesh.face_normals[g]) <= params.crease_cos) step *= 2.5f;
                } else {
                    step *= 2.4f;
                }
            }
            const float cost = top.cost + step;
            // Strict comparison: on equal cost the earlier claim stays and nothing is queued
            // again.
            if (st.growth_cost[g] > cost) {
                st.growth_cost[g] = cost;
                st.growth_path_length[g] = v2;
                st.label[g] = int32_t(top.cluster);
                st.queue.push_back({cost, v2, g, top.cluster});
                std::push_heap(st.queue.begin(), st.queue.end(), greater);
            }
        }
    }
}

}  // namespace vadura_didaru
