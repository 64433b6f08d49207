// Organic seam costs: per edge, whether it is a crease, its feature bits and
// the cost of cutting along it. Depending on the placement bias the cost is
// lowest in valleys, on ridges or on both; occluded folds, materials,
// hard-surface primitive borders and kept seams pull seams in, flat areas
// and planar faces of hard shells push them out. Costs are then evened out
// across a mirror plane and summarised per vertex and polygon.

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/seams/organic/organic_fields.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/analysis/seam_mesh_access.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru::organic {

namespace {

// An index past the end reads as 0, so a flag array that is empty or too short means "not set".
uint8_t At(const std::vector<uint8_t>& v, uint32_t i) { return i < v.size() ? v[i] : 0; }

}  // namespace

CostSettings MakeCostSettings(const AutoSeamConfig& config) {
    CostSettings s;
    s.bias = config.GetEffectivePlacementBias();
    if (!std::isfinite(s.bias)) s.bias = 0.0f;
    s.sigma = std::clamp(std::isfinite(config.straightness) ? config.straightness : 0.0f, 0.0f, 1.0f);
    s.attraction = std::clamp(std::isfinite(config.featureScale) ? config.featureScale : 1.0f, 0.25f, 3.0f);
    const float alpha = std::clamp(std::isfinite(config.hardCreaseDeg) ? config.hardCreaseDeg : 45.0f, 15.0f, 89.0f);
    // The sharp threshold stays at 62 degrees or more: a hardCreaseDeg of 45 gives cos 62 = 0.47,
    // while 80 is used as it is.
    s.cosSharp = std::cos(std::max(alpha, 62.0f) * 3.1415927f / 180.0f);
    s.hardFeatureWeight = std::max(config.barrierGain, 5.0f);
    s.cutMaterials = config.cutMaterials;
    s.snapLoops = config.snapLoops;
    return s;
}

ScoreTerms PlacementScore(const CostSettings& s, bool H, float valley, float ridge, float o) {
    // Occlusion strengthens a valley but cannot create one: valley 0.5 at o = 1 becomes 0.5 +
    // 0.175 + 0.22 = 0.895, while valley 0 stays 0 however enclosed the edge is.
    const float vb = std::clamp(valley + 0.35f * o * valley + (valley > 0.06f ? 0.22f * o : 0.0f), 0.0f, 1.0f);
    float score, costScale, boost = 1.0f;
    const float b = s.bias;
    if (H) {
        score = std::max(vb, ridge);
        costScale = std::clamp(1.0f - 0.3f * o, 0.55f, 1.0f);
    } else if (b < -0.05f) {
        const float beta = std::min(-b, 1.0f);
        // A negative bias fades ridges to as little as a fifth of their strength. At b = -1 a pure
        // ridge of 1 scores 0.2, which with the 1.8 boost below gives a factor of about 0.71; at
        // neutral bias the same ridge gets 0.028.
        score = std::max(std::max(0.2f, 1.0f - 0.8f * beta) * ridge, vb);
        costScale = std::clamp(1.0f - 0.45f * o * (0.35f + 0.65f * beta), 0.4f, 1.0f);
        if (b < -0.7f) boost = 1.0f + std::min(1.0f, (-b - 0.7f) / 0.3f) * 0.8f * ridge * ridge;
    } else if (b > 0.05f) {
        score = std::max(std::max(0.2f, 1.0f - 0.8f * std::min(b, 1.0f)) * valley, ridge);
        costScale = 1.0f;
    } else {
        score = std::max(vb, ridge);
        costScale = std::clamp(1.0f - 0.25f * o, 0.65f, 1.0f);
    }
    float F = (0.02f + 0.98f * std::exp(-4.8f * s.attraction * score)) * boost;
    // Applied after the boost, so an edge with a visible fold stays a little cheaper than a
    // featureless one, whose factor is 1.
    if (std::max(vb, ridge) > 0.05f) F = std::min(F, 0.92f);
    return {score, costScale, F};
}

// The caller passes the same record as `pre` and `out`. That works because the writes touch entry
// e alone and the reads of other data are of arrays this function does not change.
void EdgeCost(const PrecomputedHighMesh& pre, const HardSurfacePrepass& prepass, const std::vector<uint8_t>& hardEdges,
              const std::vector<uint8_t>& materialEdges, const std::vector<uint8_t>& quadDiagonals,
              const CostSettings& s, uint32_t e, const EdgeInputs& in, PrecomputedHighMesh& out) {
    const uint32_t P = pre.num_polys;
    const float len = pre.edge_length[e];
    uint8_t& flags = out.edge_flags[e];
    // The feature bits are this pass's own: a rerun starts from stage 0's.
    flags = uint8_t(flags & 0x0F);
    if (flags & edge_flags::kShellMask) {
        out.edge_sharpness[e] = 1.0f;
        out.edge_feature[e] = 1.0f;
        out.edge_cut_cost[e] = 0.01f * len;
        out.edge_feature_weight[e] = 1000000.0f;
        out.edge_cost_scale[e] = 1.0f;
        return;
    }
    const uint32_t p0 = pre.edge_poly0[e], p1 = pre.edge_poly1[e];
    if (p0 >= P || p1 >= P || pre.degenerate_poly[p0] || pre.degenerate_poly[p1]) {
        // Sharpness, feature, weight and scale keep the defaults the caller assigned, so those
        // must be set before this runs.
        out.edge_cut_cost[e] = len;
        return;
    }
    const int32_t shellSigned = int32_t(pre.poly_shell[p0]);
    const uint32_t sh = shellSigned < 0 ? 0u : uint32_t(shellSigned);
    const bool H = At(prepass.shell_is_hard, sh) != 0, D = At(prepass.shell_dense_tri, sh) != 0;
    const bool hardE = At(prepass.edge_hard, e) != 0, candE = At(prepass.edge_candidate, e) != 0;
    const bool softE = At(prepass.edge_soft, e) != 0, planarE = At(prepass.edge_planar_interior, e) != 0;
    const bool split = At(hardEdges, e) != 0;
    const float c = in.c, valley = in.valley, ridge = in.ridge, o = in.occl;

    bool crease;
    // The prepass verdict comes first; after that the shell type decides how much an angle counts.
    // With a 45 degree limit, a 50 degree fold is a crease in an ordinary shell (0.64 <= 0.71),
    // not in a dense soft one (0.64 > 0.47), and in a hard shell only if `hardEdges` marks it.
    if (hardE || candE) {
        crease = true;
    } else if (H && D) {
        crease = false;
    } else if (D) {
        crease = c <= s.cosSharp;
    } else if (H) {
        crease = split;
    } else {
        crease = c <= pre.params.cos_crease || split;
    }
    const bool M = s.cutMaterials && At(materialEdges, e) != 0;
    const float mx = std::max(valley, ridge);
    // A ridge must lead by more than 0.05, so valley 0.50 with ridge 0.53 is neither; a crease can
    // then still be typed by the sign of its raw curvature.
    const bool ridgeDominant = ridge > valley + 0.05f, valleyOrTie = ridge <= valley;
    uint8_t bits = 0;
    if (crease) {
        out.edge_sharpness[e] = std::max(0.85f, in.h);
        bits |= edge_flags::kFeature;
        if (ridgeDominant || in.kappaRaw > 0.05f) {
            bits |= edge_flags::kRidgeFeature;
        } else if (valleyOrTie || in.kappaRaw < -0.05f) {
            bits |= edge_flags::kValleyFeature;
        }
    } else {
        out.edge_sharpness[e] = std::max(0.65f * mx, in.h);
        if (M || valley >= 0.55f) {
            bits |= edge_flags::kFeature;
            if (ridgeDominant) {
                bits |= edge_flags::kRidgeFeature;
            } else if (valleyOrTie) {
                bits |= edge_flags::kValleyFeature;
            }
        } else if (ridge >= 0.55f) {
            bits |= edge_flags::kFeature;
            if (ridgeDominant) bits |= edge_flags::kRidgeFeature;
        }
    }
    flags = uint8_t(flags | bits);
    const bool locked = crease || M;

    const ScoreTerms terms = PlacementScore(s, H, valley, ridge, o);
    const float score = terms.score, costScale = terms.costScale, F = terms.factor;
    const float c0 = F * costScale * len;

    // Kept seams skip the rules and the floor below. At 1e-4 per unit length they cost 80 times
    // less than a prepass hard edge.
    if (flags & edge_flags::kKeptSeam) {
        out.edge_cut_cost[e] = 1e-4f * len;
        out.edge_feature_weight[e] = 1000000.0f;
    } else {
        const bool flat = c >= pre.params.cos_planar && mx < 0.08f;
        float cost;
        // The order sets precedence: a hard or candidate edge stays cheap even when it is also
        // marked planar, and the planar penalty wins over the soft one.
        if (hardE) {
            cost = 0.008f * len;
        } else if (candE) {
            cost = std::min(c0, 0.018f * len);
        } else if (planarE) {
            cost = 50.0f * len;
        } else if (H && softE) {
            cost = std::max(c0, 5.5f * len);
        } else if (crease) {
            if (H || (!D && (c <= s.cosSharp || split))) {
                cost = std::min(c0, 0.014f * len);
            } else {
                cost = flat ? 1.45f * c0 : c0;
            }
        } else {
            cost = flat ? (H ? 18.0f : 1.45f) * c0 : c0;
        }
        // Comes after the cases so that a material border also overrides the planar penalty,
        // bringing 50 per unit length down to 0.016.
        if (M) cost = std::min(cost, 0.016f * len);
        // Crossing a quad is made dearer as sigma grows: 1.8 to 3 times on hard shells, 1 to 1.55
        // times on others. Creases and material borders are exempt, so their caps hold.
        if (s.snapLoops && !D && At(quadDiagonals, e) && !locked) cost *= H ? 1.8f + 1.2f * s.sigma : 1.0f + 0.55f * s.sigma;
        // The floor gives a zero-length edge a positive cost as long as the mean edge length is
        // positive.
        out.edge_cut_cost[e] = std::max(cost, 1e-6f * pre.mean_edge_length);
        const float w = H ? s.hardFeatureWeight : pre.params.feature_weight;
        // With w = 0.5 and score 0.5 a crease weighs 1 + 0.5 * (20 + 3.5) = 12.75, and the same
        // edge without a crease 2.75.
        out.edge_feature_weight[e] = planarE ? 1.0f : 1.0f + w * ((crease ? 20.0f : 0.0f) + 14.0f * score * score);
    }
    out.edge_feature[e] = crease ? std::max(0.95f, mx) : mx;
    out.edge_cost_scale[e] = costScale;
}

// Needs the costs, features and scales of all edges in place, since it mixes costs between edges
// and then gathers them per vertex and polygon.
void FinishCosts(const SelectionState& selection, const SharedMesh& mesh, const SymmetryInfo& symmetry,
                 const std::vector<float>& valley, const std::vector<float>& ridge, const std::vector<float>& occl,
                 PrecomputedHighMesh& pre) {
    const uint32_t V = pre.num_verts, P = pre.num_polys, E = pre.num_edges;
    const SeamMeshView mv(mesh);
    if (symmetry.detected && symmetry.edge_mirror.size() >= E && symmetry.edge_on_plane.size() >= E) {
        // Both halves of a pair must read the costs from before this step; without the copy the
        // result would depend on which edge ran first.
        const std::vector<float> copy = pre.edge_cut_cost;
        ForEachSeamItem(E, [&](int64_t ei) {
            const uint32_t e = uint32_t(ei);
            if (pre.edge_flags[e] & edge_flags::kRegionMask) return;
            const uint32_t m = symmetry.edge_mirror[e];
            if (m < E && m != e && (pre.edge_flags[m] & edge_flags::kRegionMask) == 0) {
                // Costs 1 and 2 become 1.35 and 1.65: the pair moves closer but keeps part of its
                // difference.
                pre.edge_cut_cost[e] = 0.65f * copy[e] + 0.35f * copy[m];
                return;
            }
            // Reached when there is no usable partner. An edge on the plane gets a fifth off if it
            // is enclosed or not ridge-dominated, which includes flat edges with both fields at 0.
            if (!symmetry.edge_on_plane[e]) return;
            uint32_t a = kNoId, b = kNoId;
            mv.EdgeVerts(e, a, b);
            const float o = 0.5f * ((a < occl.size() ? occl[a] : 0.0f) + (b < occl.size() ? occl[b] : 0.0f));
            if (o > 0.2f || valley[e] >= ridge[e]) pre.edge_cut_cost[e] = copy[e] * 0.8f;
        });
    }

    pre.vert_feature_max.assign(V, 0.0f);
    pre.vert_signed_field.assign(V, 0.0f);
    // A plain serial loop, because edges that share a vertex update the same entries.
    for (uint32_t e = 0; e < E; ++e) {
        if (pre.edge_poly0[e] == kNoId) continue;
        uint32_t a, b;
        if (!mv.EdgeVerts(e, a, b)) continue;
        const float f = pre.edge_feature[e], g = ridge[e] - valley[e];
        for (const uint32_t v : {a, b}) {
            if (v >= V) continue;
            pre.vert_feature_max[v] = std::max(pre.vert_feature_max[v], f);
            // Keeps the value of largest magnitude with its sign: +0.3 and -0.5 leave -0.5, so
            // negative means valley.
            if (std::fabs(g) > std::fabs(pre.vert_signed_field[v])) pre.vert_signed_field[v] = g;
        }
    }

    // Only grows the arrays; inactive and degenerate polygons keep whatever value they already
    // had.
    if (pre.poly_edge_feature_max.size() < P) pre.poly_edge_feature_max.resize(P, 0.0f);
    if (pre.poly_edge_weight_mean.size() < P) pre.poly_edge_weight_mean.resize(P, 1.0f);
    const SeamPolyRanges ranges(selection, P);
    ForEachSeamItem(P, [&](int64_t pi) {
        const uint32_t p = uint32_t(pi);
        if (!pre.active_poly[p] || pre.degenerate_poly[p]) return;
        uint32_t first = 0, end = 0;
        float fmax = 0.0f, wsum = 0.0f;
        uint32_t n = 0;
        if (ranges.Get(p, first, end)) {
            for (uint32_t l = first; l < end && l < selection.loop_edge.size(); ++l) {
                const uint32_t e = selection.loop_edge[l];
                if (int32_t(e) < 0 || e >= E) continue;
                fmax = std::max(fmax, pre.edge_feature[e]);
                wsum += pre.edge_cost_scale[e];
                ++n;
            }
        }
        pre.poly_edge_feature_max[p] = fmax;
        // This is the mean occlusion scale of the polygon's edges, not of their feature weights; 1
        // when no valid edge was found.
        pre.poly_edge_weight_mean[p] = n ? wsum / float(n) : 1.0f;
    });
}

}  // namespace vadura_didaru::organic
