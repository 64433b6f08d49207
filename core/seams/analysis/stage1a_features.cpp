// Second half of stage 1A: the run's tuning block, a feature score per
// vertex and, per edge, feature bits, sharpness, strength, visibility and
// the seam cut cost (small = preferred seam).

#include <algorithm>
#include <cmath>

#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/analysis/stage1a_internal.h"

namespace vadura_didaru::stage1a {

namespace {

float CosDeg(float deg) { return std::cos(deg * 3.1415927f / 180.0f); }

// Returns 1 for a hard surface and 2 otherwise, from the shares of flat and sharp interior edges.
// Blocks count into their own slot and are summed afterwards, so threads share no counter.
uint8_t ClassifySurface(const PrecomputedHighMesh& pre, bool large) {
    const uint32_t E = pre.num_edges, P = pre.num_polys;
    struct Counts {
        uint64_t n = 0, flat = 0, sharp = 0;
    };
    std::vector<Counts> parts(size_t(SeamBlockCount(E)));
    ForEachSeamBlock(E, [&](int64_t b, int64_t begin, int64_t end) {
        Counts c;
        for (int64_t ei = begin; ei < end; ++ei) {
            const uint32_t e = uint32_t(ei);
            if (!InteriorEdge(pre, e)) continue;
            const uint32_t p0 = pre.edge_poly0[e], p1 = pre.edge_poly1[e];
            if (p0 >= P || p1 >= P || pre.degenerate_poly[p0] || pre.degenerate_poly[p1]) continue;
            const float fdot = Dot(pre.poly_normal[p0], pre.poly_normal[p1]);
            // On large meshes both the raw and the smoothed normals must turn by about 32 degrees
            // for a sharp edge, so a fold that smoothing removes is not counted.
            const float g = large ? std::max(fdot, Dot(pre.poly_normal_smooth[p0], pre.poly_normal_smooth[p1])) : fdot;
            ++c.n;
            if (fdot >= 0.9999f)
                ++c.flat;
            else if (g <= 0.8480481f)
                ++c.sharp;
        }
        parts[size_t(b)] = c;
    });
    Counts t;
    for (const Counts& c : parts) {
        t.n += c.n;
        t.flat += c.flat;
        t.sharp += c.sharp;
    }
    if (t.n == 0) return 2;
    const double flatFrac = double(t.flat) / double(t.n), sharpFrac = double(t.sharp) / double(t.n);
    // Up to 72 percent flat edges need some sharp ones beside them: 40 percent flat with 1 percent
    // sharp gives 1, but with 0.1 percent sharp gives 2.
    if (flatFrac > 0.35) return (sharpFrac > 0.002 || flatFrac > 0.72) ? 1 : 2;
    return sharpFrac > 0.08 ? 1 : 2;
}

}  // namespace

// The order of steps matters: vertex scores need the surface class, edges need the vertex scores
// and thresholds, and polygon summaries need the edge results. The fields in f must be filled
// first, and the edge and polygon arrays other than edge_feature must already be sized, since they
// are written by index.
void ComputeEdgeFeatures(const SeamMeshView& mv, const SelectionState& sel, const AutoSeamConfig& config,
                         PrecomputedHighMesh& pre, const Fields& f) {
    const uint32_t V = pre.num_verts, P = pre.num_polys, E = pre.num_edges;
    const bool large = f.large;
    EffectiveParams& prm = pre.params;

    // 1. Surface class and the angles and weights that follow from it.
    const uint8_t mode = uint8_t(config.mode);
    prm.surface_class = (mode == 1 || mode == 2) ? mode : ClassifySurface(pre, large);
    const bool hard = prm.surface_class == 1;
    prm.hard_surface_flag = hard ? 1 : 0;
    prm.cos_crease = CosDeg(Clamp(config.hardCreaseDeg, 15.0f, 89.0f));
    prm.cos_planar = CosDeg(Clamp(config.planarTolDeg, 0.5f, 15.0f));
    prm.cos_cone = CosDeg(Clamp(config.coneDeg, 60.0f, 179.0f));
    // The lower bound of 0 matters for soft surfaces too: the edge pass uses -1 to mean neither
    // ridge nor valley, so a real weight must not be negative.
    prm.valley_weight = std::max(config.valleyBias, hard ? 6.0f : 0.0f);
    prm.ridge_weight = std::max(config.ridgeBias, hard ? 10.0f : 0.0f);
    prm.feature_weight = std::max(config.barrierGain, hard ? 5.0f : 0.1f);

    // 2. Vertex feature score.
    const float T = Clamp(config.featureScale, 0.25f, 3.0f);
    pre.vert_feature_max.assign(V, 0.0f);
    ForEachSeamItem(V, [&](int64_t v) {
        if (!f.surfaceVerts[v]) return;
        const float G = f.crease[v], fd = Clamp(1.4f * f.displacement[v], 0, 1), X = f.occl[v];
        float S;
        if (large && hard) {
            const float l = 0.65f * std::max({f.bendScore[v], f.valleyScore[v], f.ridgeScore[v]});
            const float s = Clamp(T * (0.65f * std::max(l, G) + 0.25f * fd + 0.1f * X), 0, 1.5f);
            // A saturating curve: s = 0 gives 0, 0.5 gives about 0.61 and 1.5 about 0.998.
            S = 1.0f - std::exp(-2.2f * s * s - 0.8f * s);
        } else if (large) {
            const float l = std::max(f.bendScore[v], std::min(1.0f, 1.3f * f.valleyScore[v] + 0.85f * f.ridgeScore[v]));
            const float e = 0.2f * G + 0.55f * l + 0.25f * fd;
            const float s = std::min(std::max(T * std::max(0.85f * l, e) - 0.1f, 0.0f) / 0.9f, 1.5f);
            S = 1.0f - std::exp(-4.5f * s * s - 0.35f * s);
        } else {
            float s = hard ? T * (0.1f * X + 0.25f * fd + 0.65f * std::max(G, 0.0f))
                           : T * (0.18f * X + 0.48f * fd + 0.34f * G);
            s = Clamp(s, 0, 1.5f);
            S = 1.0f - std::exp(-2.2f * s * s - 0.8f * s);
        }
        pre.vert_feature_max[v] = std::max(S, 0.0f);
    });

    // 3. Edge features and costs.
    pre.edge_feature.assign(E, 0.0f);
    const float ws = large ? 0.78f : 0.35f, wr = large ? 0.22f : 0.65f;
    const float ebar = pre.mean_edge_length, diag = pre.bbox_diagonal;
    // The square root is the sine of half the crease angle, the same measure as g when raw and
    // smoothed normals agree. A setting of 40 degrees gives 0.72 * 0.342 = 0.246, so folds from
    // about 28.5 degrees already pass.
    const float sharpGate = 0.72f * std::sqrt(Clamp((1.0f - prm.cos_crease) / 2.0f, 0.01f, 0.99f));
    const Vec3f center = pre.bbox_center;
    auto vf = [&](const std::vector<float>& field, uint32_t v) { return v < field.size() ? field[v] : 0.0f; };
    ForEachSeamItem(E, [&](int64_t ei) {
        const uint32_t e = uint32_t(ei);
        uint32_t a = kNoId, b = kNoId;
        mv.EdgeVerts(e, a, b);
        const bool endsOk = a < V && b < V;
        const Vec3f m = endsOk ? (f.origPos[a] + f.origPos[b]) * 0.5f : center;
        const Vec3f om = m - center;
        const float omLen = Length(om);
        const Vec3f o = omLen > 1e-12f ? om / omLen : Vec3f{0, 0, 1};
        // These edges get fixed values before the polygon check below, which would otherwise drop
        // one that lacks a second polygon.
        if (SurfaceEdge(pre, e) && (pre.edge_flags[e] & 0x7) != 0) {
            pre.edge_sharpness[e] = 1.0f;
            pre.edge_feature[e] = 1.0f;
            pre.edge_cut_cost[e] = 0.01f * pre.edge_length[e];
            pre.edge_feature_weight[e] = 1000000.0f;
            return;
        }
        const uint32_t p0 = pre.edge_poly0[e], p1 = pre.edge_poly1[e];
        if (p0 >= P || p1 >= P) return;
        const Vec3f na = pre.poly_normal[p0], nb = pre.poly_normal[p1];
        const Vec3f sa = pre.poly_normal_smooth[p0], sb = pre.poly_normal_smooth[p1];
        const float rawCos = Clamp(Dot(na, nb), -1, 1), smoothCos = Clamp(Dot(sa, sb), -1, 1);
        const float blendCos = ws * smoothCos + wr * rawCos;
        const Vec3f d = pre.poly_centroid[p1] - pre.poly_centroid[p0];
        const float L = std::max(0.25f * ebar, Length(d));
        // Positive when the normals spread apart along d (ridge), negative when they lean together
        // (valley). A cube edge with d = (0.5, 0, -0.5) and normals (0, 0, 1) and (1, 0, 0) gives
        // 1 / (2 * 0.707) = 0.71.
        const float rawConv = (Dot(d, nb) - Dot(d, na)) / (2.0f * L);
        const float smoothConv = (Dot(d, sb) - Dot(d, sa)) / (2.0f * L);
        const float kappa = ws * smoothConv + wr * rawConv;
        float h = kappa;
        // The vertex scores can override the sign of a single fold once one leads by more than
        // 0.08: valley 0.5, ridge 0.1 and kappa 0.02 give h = -0.175.
        if (large) {
            const float Bv = 0.5f * (vf(f.valleyScore, a) + vf(f.valleyScore, b));
            const float Cv = 0.5f * (vf(f.ridgeScore, a) + vf(f.ridgeScore, b));
            if (Bv > Cv + 0.08f)
                h = std::min(-0.35f * Bv, kappa);
            else if (Cv > Bv + 0.08f)
                h = std::max(0.35f * Cv, kappa);
        }
        pre.edge_signed_curvature[e] = h;
        const float U = 1.0f - smoothCos, K = 1.0f - rawCos;
        // A fold of 90 degrees in both normal sets gives 0.71. On large meshes, when the two
        // disagree in sign and the smoothed fold is slight, the raw one is left out and the
        // smoothed one counts at a reduced scale.
        float g;
        if (!large)
            g = std::sqrt(0.5f * (0.65f * K + 0.35f * U));
        else if (smoothConv * rawConv < 0 && U < 0.08f)
            g = std::sqrt(U / 4.0f);
        else
            g = std::sqrt(std::min(1.0f, 0.5f * (0.8f * U + 0.2f * K)));
        pre.edge_sharpness[e] = g;
        const float fa = vf(pre.vert_feature_max, a), fb = vf(pre.vert_feature_max, b);
        const bool feature = (large && !hard && 0.5f * (fa + fb) >= 0.6f) || g >= sharpGate || blendCos <= prm.cos_crease;
        if (feature) {
            uint8_t bits = edge_flags::kFeature;
            if (h >= 0.04f)
                bits |= edge_flags::kRidgeFeature;
            else if (h <= -0.04f)
                bits |= edge_flags::kValleyFeature;
            pre.edge_flags[e] |= bits;
        }
        const float smin = std::min(fa, fb), smax = std::max(fa, fb);
        // On planar edges one strong end does not raise the score: ends of 0.1 and 0.9 give 0.1
        // there, but 0.7 on a bent edge.
        float q = blendCos >= prm.cos_planar ? (smin < 0.15f ? smin : 0.5f * (smin + smax)) : 0.25f * smin + 0.75f * smax;
        q *= 0.85f;
        float X;
        if (hard || !large) {
            X = std::max(g, q + 0.15f * g);
        } else {
            const float c = Clamp((g - 0.1f) / 0.45f, 0, 1);
            X = std::max(c, q + 0.15f * c);
        }
        if (feature) {
            X = std::max(X, 0.72f);
        } else if (large) {
            // Displaced but smooth areas with a weak end are damped, so gentle relief attracts
            // fewer seams.
            const float relief = 0.5f * (std::fabs(vf(pre.vert_signed_field, a)) + std::fabs(vf(pre.vert_signed_field, b)));
            if (relief > 0.12f && U < 0.06f && smin < 0.2f) X *= 0.45f;
        }
        const float Y = Clamp(X, 0, 1);
        pre.edge_feature[e] = Y;
        const Vec3f nsum = sa + sb;
        const float nsLen = Length(nsum);
        const Vec3f ns = nsLen > 1e-12f ? nsum / nsLen : Vec3f{0, 0, 1};
        const float facing = Dot(ns, o);
        const float dist = Clamp(Dot(om, o) / std::max(1e-6f, diag), 0, 1);
        const float occ = 0.5f * (vf(f.occl, a) + vf(f.occl, b));
        // Outward-facing, open edges cost more: facing 1, dist 0.5 and no occlusion give 1.1,
        // while facing -1 with occlusion 0.5 gives 0.25.
        float k = Clamp(0.65f + 0.35f * facing + 0.2f * dist - 0.3f * occ, 0.2f, 1.25f);
        // Applied after the clamp, so a valley can fall below 0.2; h = -0.5 multiplies k by 0.4.
        if (h < -0.05f) k *= std::max(0.25f, 1.0f + 1.2f * h);
        pre.edge_cost_scale[e] = k;
        // Kept seams undercut the edges priced below, whose cost per unit length stays above 7e-4
        // even in the strongest valley.
        if (pre.edge_flags[e] & edge_flags::kKeptSeam) {
            pre.edge_cut_cost[e] = 1e-4f * pre.edge_length[e];
            pre.edge_feature_weight[e] = 1000000.0f;
            return;
        }
        float w = -1.0f;
        if (h <= -0.03f)
            w = prm.valley_weight;
        else if (h >= 0.03f)
            w = prm.ridge_weight;
        // A larger beta makes the cost fall faster with Y. Weight 0 gives 4, the same as no ridge
        // or valley, and weight 10 gives about 5.3.
        const float beta = w < 0 ? 4.0f : std::max(2.5f, 2.5f + 1.5f * (1.0f + 0.35f * std::log(1.0f + w)));
        // With beta 4 and k = 1, Y = 0 costs about 1.015 times the length and Y = 1 about 0.033.
        // The 0.015 keeps long feature edges dearer than short ones.
        float cost = (std::exp(-std::min(beta, 7.5f) * Y) + 0.015f) * pre.edge_length[e] * k;
        if (blendCos >= prm.cos_planar && Y < 0.15f) cost *= 2.5f;
        pre.edge_cut_cost[e] = std::max(cost, 1e-6f * ebar);
        pre.edge_feature_weight[e] = 1.0f + prm.feature_weight * (((pre.edge_flags[e] & edge_flags::kFeature) ? 4.0f : 0.0f) + 8.0f * Y * Y);
    });

    // 4. Polygon summaries.
    for (uint32_t p = 0; p < P; ++p) {
        if (!pre.active_poly[p]) continue;
        float fmax = 0, sum = 0;
        uint32_t count = 0;
        if (size_t(p) + 1 < sel.poly_loop_offsets.size()) {
            const uint32_t first = sel.poly_loop_offsets[p], last = sel.poly_loop_offsets[size_t(p) + 1];
            for (uint32_t l = first; l < last && l < sel.loop_edge.size(); ++l) {
                const uint32_t e = sel.loop_edge[l];
                if (e >= E) continue;
                fmax = std::max(fmax, pre.edge_feature[e]);
                sum += pre.edge_cost_scale[e];
                ++count;
            }
        }
        pre.poly_edge_feature_max[p] = fmax;
        // This averages edge_cost_scale, not edge_feature_weight. A polygon with no valid edge
        // index gets the neutral value 1.
        pre.poly_edge_weight_mean[p] = count ? sum / float(count) : 1.0f;
    }
}

}  // namespace vadura_didaru::stage1a
