// Edge and face feature fields of a decimated proxy, gathered from the
// full-mesh edges each proxy edge stands for, and the occlusion pass that
// marks hidden valleys (also in the full-mesh record, which the projection
// back onto the full mesh reads).

#include <algorithm>
#include <cmath>

#include "core/seams/working_mesh/proxy_bvh.h"
#include "core/seams/working_mesh/stage1b_working_mesh.h"

namespace vadura_didaru {

namespace {

// Reading past the end yields `fallback` instead of failing, so a full-mesh array that is short or
// empty acts as a neutral value: feature 0, cost scale 1, or kNoId, which makes the gathering loop
// skip the edge.
template <typename T>
T At(const std::vector<T>& a, size_t i, T fallback) {
    return i < a.size() ? a[i] : fallback;
}

// Decay rate for the exponential in the cut cost. A sharpness of 0 gives 2.5 + 1.5 = 4, and growth
// is logarithmic up to the cap of 7.5. ComputeProxyFeatureFields repeats this formula inline for
// curved edges, so the two have to change together or valleys recomputed by the occlusion pass get
// costs on another scale.
float ValleySteepness(float valleySharpness) {
    return std::min(7.5f, std::max(2.5f, 2.5f + 1.5f * (1.0f + 0.35f * std::log(1.0f + valleySharpness))));
}

// The feature counts squared, so weak features barely raise the barrier. With weight 1, feature
// 0.72 on a feature edge gives 1 + 8 * 0.5184 + 4, about 9.15.
float BarrierWeight(float featureWeight, float feature, bool featureEdge) {
    return 1.0f + featureWeight * (8.0f * feature * feature + (featureEdge ? 4.0f : 0.0f));
}

// Casts eight rays per proxy vertex, then uses the share that hits to strengthen concave proxy
// edges and the concave full-mesh vertices and edges behind them. It adjusts lengths, curvatures,
// features and visibilities that must already be filled in, so it can only run after the edge loop
// of ComputeProxyFeatureFields.
void OcclusionPass(WorkingMesh& w, PrecomputedHighMesh& pre, const std::vector<int32_t>& edgeVerts) {
    const uint32_t V = w.num_vertices, F = w.num_faces, E = w.num_edges;
    std::vector<Vec3f> a(F), b(F), c(F);
    for (uint32_t f = 0; f < F; ++f) {
        a[f] = w.positions[w.face_verts[3 * size_t(f)]];
        b[f] = w.positions[w.face_verts[3 * size_t(f) + 1]];
        c[f] = w.positions[w.face_verts[3 * size_t(f) + 2]];
    }
    ProxyBVH bvh;
    bvh.BuildFromTriangles(a, b, c);
    if (bvh.nodes.empty()) return;
    const float farT = 0.025f * w.bbox_diagonal;
    const float nearT = std::max(0.35f * w.mean_edge_length, 1e-4f * w.bbox_diagonal);
    // Leaves when the ray interval would be too short to mean anything. With diagonal 1 and mean
    // edge 0.06, nearT is 0.021 and 1.25 * 0.021 exceeds farT = 0.025, so a coarse proxy skips the
    // pass. The negated test also leaves on NaN.
    if (!(farT > 1.25f * nearT)) return;

    std::vector<float> occlusion(V, 0.0f);
#pragma omp parallel for schedule(dynamic, 128)
    for (int64_t vi = 0; vi < int64_t(V); ++vi) {
        const uint32_t v = uint32_t(vi);
        const Vec3f p = w.positions[v], n = w.vertex_normals[v];
        const Vec3f o = p + n * (0.15f * w.mean_edge_length);
        // The helper axis switches from z to x once the normal comes close to z, because the cross
        // product of nearly parallel vectors has no usable direction.
        const Vec3f t1 = Normalize(std::fabs(n.z) < 0.9f ? Cross(Vec3f(0, 0, 1), n) : Cross(Vec3f(1, 0, 0), n),
                                   Vec3f(0, 0, 1));
        const Vec3f t2 = Cross(n, t1);
        int hits = 0;
        for (int j = 0; j < 8; ++j) {
            const float ang = float(j) * 3.14159265f / 4.0f;
            // Since 0.72² + 0.69² is about 1, the rays form a cone roughly 46 degrees off the
            // normal, spaced 45 degrees apart around it.
            const Vec3f d = Normalize((t1 * std::cos(ang) + t2 * std::sin(ang)) * 0.72f + n * 0.69f, Vec3f(0, 0, 1));
            if (AnyRayHit(bvh, o, d, nearT, farT)) ++hits;
        }
        const float occ = float(hits) * 0.125f;
        occlusion[v] = occ;
        const float k = w.vertex_signed_curvature[v];
        float candidate = -1.0f;
        // Five hits (occ 0.625) give 0.775 on a concave vertex but only 0.4 elsewhere; eight hits
        // give 1 in both cases. Four hits count only with some concavity, and -1 leaves the vertex
        // as it is. The edge loop has already read vertex_feature, so a raise here does not reach
        // edge_feature through it.
        if (hits >= 5) candidate = k <= -0.04f ? std::min(1.0f, 0.4f + 0.6f * occ) : std::min(1.0f, (occ - 0.375f) / 0.625f);
        else if (hits == 4) candidate = k <= -0.04f ? 0.7f : (k <= -0.025f ? 0.2f : -1.0f);
        if (candidate >= 0.0f) w.vertex_feature[v] = std::max(w.vertex_feature[v], candidate);
    }

    const EffectiveParams& ep = pre.params;
    const float kValley = ValleySteepness(ep.valley_weight);
    for (uint32_t e = 0; e < E; ++e) {
        // Edges with any of the low four flag bits keep the cost and barrier they already have.
        if (w.edge_flags[e] & 0x0F) continue;
        const float o0 = occlusion[w.edge_v0[e]], o1 = occlusion[w.edge_v1[e]];
        const float lo = std::min(o0, o1), hi = std::max(o0, o1), s = w.edge_signed_curvature[e];
        // One end must have at least four hits. The other needs three, or just two when the edge
        // is clearly concave: occlusions 0.5 and 0.25 pass at curvature -0.1 but not at -0.06.
        if (!(s <= -0.05f && hi >= 0.5f && (lo >= 0.375f || (lo >= 0.25f && s <= -0.1f)))) continue;
        w.edge_feature[e] = std::max(w.edge_feature[e], std::min(1.0f, ((lo + hi) * 0.5f - 0.25f) / 0.75f));
        if (hi >= 0.625f && s <= -0.08f) {
            w.edge_flags[e] |= 0x50;
            // Deepens the stored curvature in proportion to the occlusion: hi = 0.625 makes it at
            // most -0.156.
            w.edge_signed_curvature[e] = std::min(s, -0.25f * hi);
            w.edge_feature[e] = std::max(w.edge_feature[e], 0.72f);
        }
        w.edge_visibility[e] = std::max(0.2f, (1.0f - 0.5f * hi) * w.edge_visibility[e]);
        // Cost and barrier come last because they read the feature, visibility and flags changed
        // just above. The lower bound keeps the cost positive.
        w.edge_cut_cost[e] = std::max(1e-6f * w.mean_edge_length,
                                      w.edge_visibility[e] * w.edge_length[e] * (std::exp(-kValley * w.edge_feature[e]) + 0.015f));
        w.edge_barrier_weight[e] = BarrierWeight(ep.feature_weight, w.edge_feature[e], (w.edge_flags[e] & kEdgeFeature) != 0);
    }

    // Hidden valleys in the full-mesh record: each full vertex belongs to
    // exactly one proxy vertex, so the parallel writes never collide.
    const uint32_t Vfull = pre.num_verts;
    // Bytes rather than vector<bool>, whose packed bits would make parallel writes to neighbouring
    // entries collide.
    std::vector<uint8_t> raised(Vfull, 0);
    const bool fullFields = pre.vert_feature_max.size() >= Vfull && pre.vert_signed_field.size() >= Vfull &&
                            pre.vert_normal_smooth.size() >= Vfull;
    // The proxy edges are already updated here, so short full-mesh arrays only drop the
    // write-back.
    if (!fullFields) return;
#pragma omp parallel for schedule(dynamic, 128)
    for (int64_t vi = 0; vi < int64_t(V); ++vi) {
        const uint32_t v = uint32_t(vi);
        const float occ = occlusion[v];
        if (occ < 0.5f) continue;
        for (uint32_t j = w.vert_source_offsets[v]; j < w.vert_source_offsets[v + 1]; ++j) {
            const uint32_t s = w.vert_source_verts[j];
            // Source vertices that are not concave themselves, or whose normal is about 70 degrees
            // or more away from the proxy normal, do not inherit the occlusion.
            if (s >= Vfull || pre.vert_signed_field[s] > -0.02f || Dot(w.vertex_normals[v], pre.vert_normal_smooth[s]) <= 0.35f)
                continue;
            // Four hits raise the feature to at least 0.675, eight hits to 1.
            pre.vert_feature_max[s] = std::max(pre.vert_feature_max[s], std::min(1.0f, 0.35f + 0.65f * occ));
            raised[s] = 1;
        }
    }
    const uint32_t Ef = pre.num_edges;
    if (pre.edge_flags.size() < Ef || pre.edge_signed_curvature.size() < Ef || pre.edge_feature.size() < Ef ||
        pre.edge_cost_scale.size() < Ef || pre.edge_cut_cost.size() < Ef || pre.edge_length.size() < Ef ||
        edgeVerts.size() < 2 * size_t(Ef))
        return;
#pragma omp parallel for schedule(static)
    for (int64_t ei = 0; ei < int64_t(Ef); ++ei) {
        const size_t e = size_t(ei);
        if (pre.edge_flags[e] & 0x0F) continue;
        const uint32_t u = uint32_t(edgeVerts[2 * e]), x = uint32_t(edgeVerts[2 * e + 1]);
        // Negative vertex ids become huge after the unsigned cast and fail the range test. One
        // raised end is enough here, but the minimum taken below still requires a feature of 0.35
        // at both ends.
        if (u >= Vfull || x >= Vfull || !(raised[u] || raised[x]) || pre.edge_signed_curvature[e] > -0.03f) continue;
        const float m = std::min(pre.vert_feature_max[u], pre.vert_feature_max[x]);
        if (m < 0.35f) continue;
        pre.edge_feature[e] = std::max(pre.edge_feature[e], m);
        pre.edge_cost_scale[e] = std::min(pre.edge_cost_scale[e], 0.4f);
        // Uses the feature and scale just updated. With a decay of 4, feature 0.675 and scale 0.4,
        // the cost is about 0.033 times the length.
        pre.edge_cut_cost[e] = std::max(1e-6f * pre.mean_edge_length,
                                        (std::exp(-kValley * pre.edge_feature[e]) + 0.015f) * pre.edge_length[e] *
                                            pre.edge_cost_scale[e]);
    }
}

}  // namespace

// Gathers full-mesh edge data onto proxy edges, smooths face normals, derives the edge fields,
// optionally runs the occlusion pass, and finally condenses edges into face values. Connectivity,
// face geometry, vertex_feature and the sizes of the face output arrays must be in place
// beforehand. Edge flags are only added to, never cleared, so bits set earlier take part in every
// decision.
void ComputeProxyFeatureFields(WorkingMesh& w, PrecomputedHighMesh& pre, const std::vector<int32_t>& edgeVerts,
                               bool occlusionPass) {
    const uint32_t V = w.num_vertices, F = w.num_faces, E = w.num_edges;
    const EffectiveParams& ep = pre.params;
    const bool hard = ep.hard_surface_flag != 0;

    // The visibility limit starts at 1.25, the upper clamp used for it below, so a proxy edge
    // without any source edge is not restricted.
    std::vector<float> maxCrease(E, 0.0f), creaseSum(E, 0.0f), featureSum(E, 0.0f), lengthSum(E, 0.0f),
        featureLength(E, 0.0f), minVisibility(E, 1.25f);
    const uint32_t Ef = pre.num_edges;
    for (uint32_t e = 0; e < Ef; ++e) {
        if (At(pre.edge_poly0, e, kNoId) == kNoId || 2 * size_t(e) + 1 >= edgeVerts.size()) continue;
        const uint32_t u = uint32_t(edgeVerts[2 * size_t(e)]), x = uint32_t(edgeVerts[2 * size_t(e) + 1]);
        if (u >= w.full_to_working_vertex.size() || x >= w.full_to_working_vertex.size()) continue;
        const int32_t pu = w.full_to_working_vertex[u], px = w.full_to_working_vertex[x];
        // A full edge whose ends merged into one proxy vertex has no proxy edge to contribute to.
        if (pu < 0 || px < 0 || pu == px || uint32_t(std::max(pu, px)) >= V) continue;
        uint32_t edge = kNone;
        for (uint32_t j = w.vert_edge_offsets[uint32_t(pu)]; j < w.vert_edge_offsets[uint32_t(pu) + 1]; ++j) {
            const uint32_t h = w.vert_edges[j];
            if ((w.edge_v0[h] == uint32_t(pu) && w.edge_v1[h] == uint32_t(px)) ||
                (w.edge_v1[h] == uint32_t(pu) && w.edge_v0[h] == uint32_t(px))) {
                edge = h;
                break;
            }
        }
        if (edge == kNone) continue;
        const uint8_t flags = At(pre.edge_flags, e, uint8_t(0));
        const float L = At(pre.edge_length, e, 0.0f), crease = At(pre.edge_sharpness, e, 0.0f);
        // Bit 0 of the full-mesh flags is deliberately masked out; only bits 1 to 3 carry over.
        w.edge_flags[edge] |= flags & 0x0E;
        maxCrease[edge] = std::max(maxCrease[edge], crease);
        // Sums are weighted by length so that tessellation does not matter: creases 0.8 over
        // length 1 and 0.4 over length 3 average to 0.5, while maxCrease keeps 0.8.
        creaseSum[edge] += L * crease;
        featureSum[edge] += L * At(pre.edge_feature, e, 0.0f);
        lengthSum[edge] += L;
        if (flags & edge_flags::kFeature) featureLength[edge] += L;
        minVisibility[edge] = std::min(minVisibility[edge], At(pre.edge_cost_scale, e, 1.0f));
    }

    // Normals smoothed over the neighbours that bend little.
    for (uint32_t f = 0; f < F; ++f) {
        const Vec3f nf = w.face_normals[f];
        // The face's own normal gets twice its area as weight, so neighbours soften it without
        // easily taking over.
        Vec3f s = nf * (2.0f * w.face_areas[f]);
        for (uint32_t k = w.face_vert_offsets[f]; k < w.face_vert_offsets[f + 1]; ++k) {
            const uint32_t e = w.face_corner_edges[k];
            // Edges with any of the lowest three bits stop the smoothing, which keeps normals from
            // bleeding across them.
            if (e >= E || (w.edge_flags[e] & 7) != 0) continue;
            const uint32_t g = w.edge_face0[e] == f ? w.edge_face1[e] : w.edge_face0[e];
            if (g >= F) continue;
            const Vec3f ng = w.face_normals[g];
            // A neighbour bent by more than about 49 degrees still counts, but with 8% of its
            // area. Only the unsmoothed normals are read, so the face order has no effect.
            s += ng * (w.face_areas[g] * (Dot(nf, ng) > 0.65f ? 1.0f : 0.08f));
        }
        w.face_smooth_normals[f] = Length(s) > 1e-12f ? s / Length(s) : nf;
    }

    double total = 0.0;
    w.edge_length.assign(E, 0.0f);
    for (uint32_t e = 0; e < E; ++e) {
        w.edge_length[e] = std::max(1e-6f * w.bbox_diagonal, Length(w.positions[w.edge_v1[e]] - w.positions[w.edge_v0[e]]));
        total += Length(w.positions[w.edge_v1[e]] - w.positions[w.edge_v0[e]]);
    }
    // The mean is taken from the raw lengths, not the floored ones; without edges the full-mesh
    // mean stands in, as later thresholds scale with it.
    w.mean_edge_length = E ? std::max(1e-6f * w.bbox_diagonal, float(total / E)) : pre.mean_edge_length;

    // These defaults are what an edge lacking a valid face on either side ends up with, since the
    // loop below skips it.
    w.edge_signed_curvature.assign(E, 0.0f);
    w.edge_crease.assign(E, 0.0f);
    w.edge_feature.assign(E, 0.0f);
    w.edge_cut_cost.assign(E, 1.0f);
    w.edge_barrier_weight.assign(E, 1.0f);
    w.edge_visibility.assign(E, 1.0f);
    const Vec3f center(w.bbox_center[0], w.bbox_center[1], w.bbox_center[2]);
    // The square root of (1 - cos) / 2 is the sine of half the angle, the same measure as `bend`
    // below, so the two compare directly. A cosine of 0.5 gives a limit of 0.5.
    const float creaseLimit = std::sqrt(std::min(0.99f, std::max(0.01f, 0.5f * (1.0f - ep.cos_crease))));
    for (uint32_t e = 0; e < E; ++e) {
        if (w.edge_flags[e] & 7) {
            w.edge_crease[e] = 1.0f;
            w.edge_feature[e] = 1.0f;
            w.edge_cut_cost[e] = 0.01f * w.edge_length[e];
            w.edge_barrier_weight[e] = 1000000.0f;
            continue;
        }
        const uint32_t f0 = w.edge_face0[e], f1 = w.edge_face1[e];
        if (f0 >= F || f1 >= F) continue;
        const Vec3f na = w.face_normals[f0], nb = w.face_normals[f1];
        const Vec3f m0 = w.face_smooth_normals[f0], m1 = w.face_smooth_normals[f1];
        const Vec3f c0 = w.face_centroids[f0], c1 = w.face_centroids[f1];
        const float blend = 0.55f * std::clamp(Dot(na, nb), -1.0f, 1.0f) + 0.45f * std::clamp(Dot(m0, m1), -1.0f, 1.0f);
        // Positive on ridges and negative in valleys when normals point outward. Two faces each
        // tilted 30 degrees away from the other, with centroids at equal height, give 0.5. The
        // floor on the distance keeps nearly coincident centroids from blowing the value up.
        const float curv =
            0.5f * (Dot(nb, c1 - c0) + Dot(na, c0 - c1)) / std::max(0.25f * w.mean_edge_length, Length(c1 - c0));
        w.edge_signed_curvature[e] = curv;
        // Without source length the factor is 0, so both means become 0 instead of dividing by
        // zero.
        const float inv = lengthSum[e] > 1e-20f ? 1.0f / lengthSum[e] : 0.0f;
        const float meanFeature = featureSum[e] * inv, featureFraction = featureLength[e] * inv;
        const float bend = std::sqrt(std::max(0.0f, 0.5f * (1.0f - blend)));
        bool featureEdge;
        float g, k;
        // Hard surfaces trust the sharpest source crease and need only a quarter of the length
        // flagged. Otherwise the average crease counts, 42% is needed, and the fixed cosine is
        // that of 48 degrees.
        if (hard) {
            w.edge_crease[e] = std::max(maxCrease[e], bend);
            featureEdge = featureFraction >= 0.25f || w.edge_crease[e] >= 0.72f * creaseLimit || blend <= ep.cos_crease;
            g = std::max(w.vertex_feature[w.edge_v0[e]], w.vertex_feature[w.edge_v1[e]]);
            k = w.edge_crease[e];
        } else {
            w.edge_crease[e] = std::max(bend, creaseSum[e] * inv);
            featureEdge = featureFraction >= 0.42f || w.edge_crease[e] >= 1.02f * creaseLimit || blend <= 0.66913056f;
            g = 0.5f * (w.vertex_feature[w.edge_v0[e]] + w.vertex_feature[w.edge_v1[e]]);
            // Ramps from 0 at crease 0.18 to 1 at 0.58, so 0.38 gives 0.5 and mild bends on soft
            // shapes add nothing.
            k = std::min(1.0f, std::max(0.0f, (w.edge_crease[e] - 0.18f) / 0.4f));
        }
        if (featureEdge) {
            w.edge_flags[e] |= kEdgeFeature;
            if (curv >= 0.04f) w.edge_flags[e] |= kEdgeRidge;
            else if (curv <= -0.04f) w.edge_flags[e] |= kEdgeValley;
        }
        float feature = std::max({meanFeature, k, 0.8f * g + 0.2f * k});
        if (featureEdge) feature = std::max(feature, 0.72f);
        w.edge_feature[e] = std::clamp(feature, 0.0f, 1.0f);

        const Vec3f mid = (w.positions[w.edge_v0[e]] + w.positions[w.edge_v1[e]]) * 0.5f;
        const Vec3f u = Normalize(mid - center, Vec3f(0, 0, 1));
        const Vec3f N = Normalize(na + nb, Vec3f(0, 0, 1));
        // An edge facing away from the box centre gets 1, one facing sideways 0.65, one facing
        // inward 0.3. Visibility multiplies the cut cost, so hidden edges are cheaper to cut.
        float vis = std::clamp(0.65f + 0.35f * Dot(u, N), 0.25f, 1.25f);
        if (curv < -0.05f) vis *= std::max(0.25f, 1.0f + 1.2f * curv);
        w.edge_visibility[e] = std::min(vis, minVisibility[e]);

        // Checked after the descriptive fields, so a kept seam still has curvature, feature and
        // visibility, but its cut is nearly free and its barrier as high as that of the edges
        // handled first.
        if (w.edge_flags[e] & kEdgeKeptSeam) {
            w.edge_cut_cost[e] = 1e-4f * w.edge_length[e];
            w.edge_barrier_weight[e] = 1000000.0f;
            continue;
        }
        // Nearly flat edges use 4, which the formula also gives for a weight of 0. A weight of 10
        // yields about 5.26.
        float steep = 4.0f;
        if (std::fabs(curv) >= 0.03f) {
            const float sigma = curv >= 0.03f ? ep.ridge_weight : ep.valley_weight;
            steep = std::max(2.5f, 2.5f + 1.5f * (1.0f + 0.35f * std::log(1.0f + sigma)));
        }
        steep = std::min(steep, 7.5f);
        float cost = w.edge_visibility[e] * w.edge_length[e] * (std::exp(-steep * w.edge_feature[e]) + 0.015f);
        // Makes cuts through flat, featureless areas 2.5 times dearer, which favours real features
        // nearby.
        if (blend >= ep.cos_planar && w.edge_feature[e] < 0.15f) cost *= 2.5f;
        w.edge_cut_cost[e] = std::max(cost, 1e-6f * w.mean_edge_length);
        w.edge_barrier_weight[e] =
            BarrierWeight(ep.feature_weight, w.edge_feature[e], (w.edge_flags[e] & kEdgeFeature) != 0);
    }

    // Has to sit between the two loops: it refines the finished edge fields, and the face values
    // below must include its changes.
    if (occlusionPass && F >= 16) OcclusionPass(w, pre, edgeVerts);

    for (uint32_t f = 0; f < F; ++f) {
        float largest = 0.0f, sumFeature = 0.0f, sumVisibility = 0.0f;
        bool any = false;
        for (uint32_t k = w.face_vert_offsets[f]; k < w.face_vert_offsets[f + 1]; ++k) {
            const uint32_t e = w.face_corner_edges[k];
            if (e >= E) continue;
            largest = any ? std::max(largest, w.edge_feature[e]) : w.edge_feature[e];
            any = true;
            sumFeature += w.edge_feature[e];
            sumVisibility += w.edge_visibility[e];
        }
        // Soft shapes mix peak and mean: edge features 0.9, 0.3 and 0 give 0.405 + 0.22 = 0.625.
        // The divisor stays 3 even if a corner had no valid edge, so such a corner counts as 0.
        w.face_max_feature[f] = hard ? std::max(0.0f, largest)
                                     : std::clamp(0.45f * largest + 0.55f * sumFeature / 3.0f, 0.0f, 1.0f);
        w.face_visibility[f] = sumVisibility / 3.0f;
    }
}

}  // namespace vadura_didaru
