// Organic valley and ridge fields: polygon normals diffused at three scales
// across smooth edges only, so creases and hard edges stay sharp; signed
// curvature across every edge at each scale; and the enclosure of each
// vertex from short rays. The per-edge cost rules live in organic_costs.cpp.

#include "core/seams/organic/organic_fields.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/analysis/seam_mesh_access.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

namespace organic {

namespace {

constexpr float kPiF = 3.1415927f;

// The fallback is used for a non-finite angle only; a finite one out of range is clamped to the
// nearer limit.
float CosDeg(float deg, float lo, float hi, float fallback) {
    const float d = std::isfinite(deg) ? std::clamp(deg, lo, hi) : fallback;
    return std::cos(d * kPiF / 180.0f);
}

// Capping before lround keeps a huge ratio, as from a tiny edge unit, within the range of long.
long RoundDepth(float x) { return std::lround(std::min(std::max(x, 0.0f), 1.0e6f)); }

}  // namespace

Depths DiffusionDepths(float scale, float edgeUnit, int smoothRings) {
    Depths d;
    const long n1 = RoundDepth(scale * 0.032f / edgeUnit) + std::max(smoothRings - 1, 0);
    d.n1 = int(std::clamp<long>(n1, 1, 6));
    d.n2 = int(std::min<long>(std::max<long>(RoundDepth(scale * 0.095f / edgeUnit), d.n1 + 2), 14));
    d.n3 = int(std::min<long>(std::max<long>(RoundDepth(scale * 0.24f / edgeUnit), d.n2 + 3), 28));
    return d;
}

// Walks the tree with an explicit stack, shrinking `best` at each hit so that farther boxes drop
// out. Distances are in units of the length of d, so d must be normalised for tMin and tMax to be
// real lengths.
float ClosestFrontHit(const ProxyBVH& bvh, const Vec3f& o, const Vec3f& d, float tMin, float tMax, bool& hit) {
    hit = false;
    float best = tMax;
    if (bvh.nodes.empty()) return best;
    // A near-zero component gets a large finite inverse rather than infinity, because an origin
    // lying exactly on a box plane would otherwise give 0 * infinity = NaN.
    const float inv[3] = {std::fabs(d.x) > 1e-12f ? 1.0f / d.x : 1e12f, std::fabs(d.y) > 1e-12f ? 1.0f / d.y : 1e12f,
                          std::fabs(d.z) > 1e-12f ? 1.0f / d.z : 1e12f};
    const float oo[3] = {o.x, o.y, o.z};
    auto meets = [&](const BvhNode& n) {
        // `best` is captured by reference, so the same test gets stricter as hits are found.
        float t0 = 0.0f, t1 = best;
        const float lo[3] = {n.box_min.x, n.box_min.y, n.box_min.z}, hi[3] = {n.box_max.x, n.box_max.y, n.box_max.z};
        for (int k = 0; k < 3; ++k) {
            float a = (lo[k] - oo[k]) * inv[k], b = (hi[k] - oo[k]) * inv[k];
            if (a > b) std::swap(a, b);
            t0 = std::max(t0, a);
            t1 = std::min(t1, b);
            if (!(t0 <= t1)) return false;
        }
        return true;
    };
    if (!meets(bvh.nodes[0])) return best;
    uint32_t stack[64];
    int top = 0;
    stack[top++] = 0;
    const size_t T = bvh.tri_order.size();
    while (top > 0) {
        const uint32_t ni = stack[--top];
        const BvhNode& n = bvh.nodes[ni];
        // Tested again after the pop, since a hit found after this node was pushed may have ruled
        // it out.
        if (!meets(n)) continue;
        if (n.count > 0) {
            const uint32_t end = uint32_t(std::min<size_t>(size_t(n.first) + n.count, T));
            for (uint32_t i = n.first; i < end; ++i) {
                const uint32_t t = bvh.tri_order[i];
                if (t >= bvh.tri_a.size()) continue;
                const Vec3f e1 = bvh.tri_b[t] - bvh.tri_a[t], e2 = bvh.tri_c[t] - bvh.tri_a[t];
                const Vec3f pv = Cross(d, e2);
                const float det = Dot(e1, pv);
                // A determinant that is not clearly positive means the ray meets the triangle from
                // behind or runs parallel to it; either way it is skipped before the division.
                if (!(det > 1e-12f)) continue;
                const float id = 1.0f / det;
                const Vec3f tv = o - bvh.tri_a[t];
                const float u = Dot(tv, pv) * id;
                if (u < 0.0f || u > 1.0f) continue;
                const Vec3f qv = Cross(tv, e1);
                const float v = Dot(d, qv) * id;
                if (v < 0.0f || u + v > 1.0f) continue;
                const float dist = Dot(e2, qv) * id;
                if (dist >= tMin && dist <= best) {
                    best = dist;
                    hit = true;
                }
            }
            continue;
        }
        // Two pushes from top = 61 fill slots 61 and 62, which stays inside the 64 entries; a node
        // popped with more left on the stack is not opened.
        if (top > 61) continue;
        const uint32_t first = n.first, second = n.first + 1;
        // The second child goes on first so that the first is visited first. The order affects
        // only speed and which triangle wins a tie, not the distance returned.
        if (second < bvh.nodes.size() && meets(bvh.nodes[second])) stack[top++] = second;
        if (first < bvh.nodes.size() && meets(bvh.nodes[first])) stack[top++] = first;
    }
    return best;
}

void VertexOcclusion(const SharedMesh& mesh, const PrecomputedHighMesh& pre, const std::vector<uint8_t>& surfaceVerts,
                     const ProxyBVH& bvh, std::vector<float>& occl) {
    const uint32_t V = pre.num_verts;
    occl.assign(V, 0.0f);
    const float maxDist = 0.055f * pre.bbox_diagonal;
    const float minDist = std::max(1e-4f * pre.bbox_diagonal, 0.45f * pre.mean_edge_length);
    // Leaves all values at 0 when rays would cost too much or say too little. With a diagonal of
    // 1, mean edges of 0.1 give a range of 0.045 to 0.055, which is too narrow; edges of 0.01 give
    // 0.0045 to 0.055 and go ahead.
    if (bvh.nodes.empty() || pre.active_tri_count > 220000 || pre.active_poly_count <= 15 ||
        !(maxDist > 1.25f * minDist))
        return;
    const SeamMeshView mv(mesh);
    const uint32_t VP = std::min(V, mv.VertCount());
    // 64,000 vertices give a stride of 2 and 100,000 a stride of 3, which is 33,334 samples.
    const uint32_t stride = V <= 63999 ? 1u : V / 32000u;
    const int64_t samples = (int64_t(VP) + stride - 1) / stride;
    std::vector<uint8_t> sampled(stride > 1 ? V : 0, 0);
    auto surface = [&](uint32_t v) { return v < surfaceVerts.size() && surfaceVerts[v]; };
#pragma omp parallel for schedule(dynamic, 256)
    for (int64_t k = 0; k < samples; ++k) {
        const uint32_t v = uint32_t(k) * stride;
        if (!surface(v)) continue;
        if (stride > 1) sampled[v] = 1;
        const Vec3f n = v < pre.vert_normal_smooth.size() ? pre.vert_normal_smooth[v] : Vec3f{0, 0, 1};
        // The helper axis is switched when the normal is close to Z, since the cross product of
        // nearly parallel vectors could not be normalised reliably.
        const Vec3f a = std::fabs(n.z) < 0.9f ? Vec3f{0, 0, 1} : Vec3f{1, 0, 0};
        const Vec3f t1 = Normalize(Cross(a, n)), t2 = Cross(n, t1);
        // The origin is lifted off the surface, and hits nearer than minDist are ignored as well,
        // so the faces around the vertex do not count as enclosure.
        const Vec3f o = mv.Pos(v) + n * (0.2f * minDist);
        float sum = 0.0f;
        for (int i = 0; i < 12; ++i) {
            // The cosines run from 0.4025 to 0.8975, so the rays lean about 66 to 26 degrees from
            // the normal, each turned about 137.5 degrees from the last to spread them around it.
            const float ct = 0.4025f + 0.045f * float(i), st = std::sqrt(1.0f - ct * ct), ph = 2.3999631f * float(i);
            const Vec3f d = Normalize(n * ct + (t1 * std::cos(ph) + t2 * std::sin(ph)) * st);
            bool hit = false;
            const float t = ClosestFrontHit(bvh, o, d, minDist, maxDist, hit);
            if (!hit) continue;
            // Closeness is 1 at minDist and 0 at maxDist, and the power of 1.5 favours near hits:
            // one halfway out adds 0.35. Six such hits give 2.12 / 7.2 = 0.29, and the result
            // reaches 1 before all twelve rays hit at close range.
            const float c = std::clamp(1.0f - (t - minDist) / std::max(maxDist - minDist, 1e-6f), 0.0f, 1.0f);
            sum += c * std::sqrt(c);
        }
        occl[v] = std::min(1.0f, std::max(0.0f, sum / 7.2f));
    }
    if (stride <= 1) return;
    std::vector<float> next(V, 0.0f);
    const std::vector<uint32_t>& off = pre.vert_edge_offsets;
    const std::vector<uint32_t>& rows = pre.vert_edges;
    for (int pass = 0; pass < 3; ++pass) {
        ForEachSeamItem(V, [&](int64_t vi) {
            const uint32_t v = uint32_t(vi);
            // The first pass fills only the vertices without rays; the later two smooth the
            // samples too. Skipped vertices must still be copied, because the swap replaces the
            // whole array.
            if (!surface(v) || (pass == 0 && sampled[v]) || size_t(v) + 1 >= off.size()) {
                next[v] = occl[v];
                return;
            }
            // A traced value counts as much as two neighbours, a filled-in one as a quarter of
            // one, so real samples dominate the blend.
            const float own = sampled[v] ? 2.0f : 0.25f;
            float sum = own * occl[v], total = own;
            for (uint32_t i = off[v]; i < off[size_t(v) + 1] && i < rows.size(); ++i) {
                uint32_t a, b;
                if (!mv.EdgeVerts(rows[i], a, b)) continue;
                const uint32_t u = a == v ? b : a;
                if (u >= V || !surface(u)) continue;
                sum += occl[u];
                total += 1.0f;
            }
            // The total is below 1 only for an unsampled vertex without usable neighbours, whose
            // value is still 0.
            next[v] = total < 1.0f ? sum : sum / total;
        });
        occl.swap(next);
    }
}

}  // namespace organic

// Runs in dependency order: the smoothed normals feed the vertex normals and curvature, the
// hierarchy feeds symmetry and occlusion, and all of them feed the costs. `pre` must already hold
// the adjacency, flags, lengths, normals, areas and centroids.
void ComputeOrganicHighMeshFields(const SharedMesh& mesh, const SelectionState& selection, const AutoSeamConfig& config,
                                  PrecomputedHighMesh& pre, const HardSurfacePrepass& prepass,
                                  const std::vector<uint8_t>& hardEdges, const std::vector<uint8_t>& materialEdges,
                                  const std::vector<uint8_t>& quadDiagonals, std::vector<uint8_t>& surfaceVerts,
                                  ProxyBVH& bvh, SymmetryInfo& symmetry, std::vector<float>& valley,
                                  std::vector<float>& ridge) {
    using namespace organic;
    const uint32_t V = pre.num_verts, P = pre.num_polys, E = pre.num_edges;
    const SeamMeshView mv(mesh);
    // 1. Surface vertices.
    surfaceVerts.assign(V, 0);
    const bool edgesOk = pre.edge_poly0.size() >= E && pre.edge_poly1.size() >= E && pre.edge_flags.size() >= E &&
                         pre.edge_length.size() >= E;
    const bool polysOk = pre.active_poly.size() >= P && pre.degenerate_poly.size() >= P &&
                         pre.poly_normal.size() >= P && pre.poly_area.size() >= P && pre.poly_centroid.size() >= P;
    for (uint32_t e = 0; edgesOk && e < E; ++e) {
        if (pre.edge_poly0[e] == kNoId) continue;
        uint32_t a, b;
        if (!mv.EdgeVerts(e, a, b)) continue;
        if (a < V) surfaceVerts[a] = 1;
        if (b < V) surfaceVerts[b] = 1;
    }

    // 2. Parameters.
    EffectiveParams& pr = pre.params;
    const uint8_t mode = uint8_t(config.mode);
    // An explicit mode is taken as the class. Mode 0 picks class 2 when the prepass found no hard
    // surface, otherwise 1 plus the rejected-shell flag.
    pr.surface_class = mode != 0 ? mode : (prepass.has_hard_surface == 0 ? 2 : uint8_t(1 + prepass.has_rejected_shell));
    pr.hard_surface_flag = pr.surface_class == 1 ? 1 : 0;
    pr.cos_crease = CosDeg(config.hardCreaseDeg, 15.0f, 89.0f, 45.0f);
    pr.cos_planar = CosDeg(config.planarTolDeg, 0.5f, 15.0f, 4.0f);
    pr.cos_cone = CosDeg(config.coneDeg, 60.0f, 179.0f, 150.0f);
    pr.valley_weight = std::max(config.valleyBias, 0.0f);
    pr.ridge_weight = std::max(config.ridgeBias, 0.0f);
    pr.feature_weight = std::max(config.barrierGain, pr.surface_class == 1 ? 5.0f : 0.5f);
    const float mel = pre.mean_edge_length;
    // The square root is the radius of a sphere with the active area, used as the size of the
    // shape; the diffusion depths and the curvature are measured against it, so scaling the model
    // does not change them.
    const float scale =
        std::max(2.0f * mel, float(std::sqrt(std::max(pre.active_area, 1e-20) / 12.566370964050293)));
    const float edgeUnit = std::max(mel, 1e-8f);
    const float perpFloor = (0.28f * mel) * (0.28f * mel);
    const Depths depth = DiffusionDepths(scale, edgeUnit, config.smoothRings);

    valley.assign(E, 0.0f);
    ridge.assign(E, 0.0f);
    // Arrays that are too short end the pass with neutral normals and no symmetry. `bvh` and the
    // cost arrays are left as the caller passed them.
    if (!edgesOk || !polysOk) {
        pre.poly_normal_smooth.assign(P, Vec3f{0, 0, 1});
        pre.vert_normal_smooth.assign(V, Vec3f{0, 0, 1});
        symmetry = SymmetryInfo{};
        return;
    }

    // 3. Smooth-neighbour graph in edge order.
    auto joins = [&](uint32_t e) {
        if ((pre.edge_flags[e] & edge_flags::kRegionMask) || (e < hardEdges.size() && hardEdges[e])) return false;
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (a >= P || b >= P || !pre.active_poly[a] || !pre.active_poly[b] || pre.degenerate_poly[a] ||
            pre.degenerate_poly[b])
            return false;
        return Dot(pre.poly_normal[a], pre.poly_normal[b]) > pr.cos_crease;
    };
    std::vector<uint32_t> gOff(size_t(P) + 1, 0), gNbr;
    std::vector<float> gW;
    for (uint32_t e = 0; e < E; ++e)
        if (joins(e)) {
            ++gOff[size_t(pre.edge_poly0[e]) + 1];
            ++gOff[size_t(pre.edge_poly1[e]) + 1];
        }
    // Turns counts into row starts: polygons with 2, 0 and 1 neighbours get offsets 0, 2, 2, 3.
    for (uint32_t p = 0; p < P; ++p) gOff[size_t(p) + 1] += gOff[p];
    gNbr.resize(gOff[P]);
    gW.resize(gOff[P]);
    {
        std::vector<uint32_t> cur(gOff.begin(), gOff.end() - 1);
        for (uint32_t e = 0; e < E; ++e) {
            if (!joins(e)) continue;
            const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
            gNbr[cur[a]] = b;
            // The cursor advances here, after the neighbour was stored, so both arrays fill the
            // same slot.
            gW[cur[a]++] = pre.edge_length[e];
            gNbr[cur[b]] = a;
            gW[cur[b]++] = pre.edge_length[e];
        }
    }

    // 4. Diffusion with snapshots after N1, N2, N3 iterations.
    std::vector<Vec3f> curN(pre.poly_normal.begin(), pre.poly_normal.begin() + P), nextN(P), small, medium, large;
    // Each round reads curN and writes nextN only, so the result does not depend on the order of
    // the polygons.
    for (int k = 1; k <= depth.n3; ++k) {
        ForEachSeamItem(P, [&](int64_t pi) {
            const uint32_t p = uint32_t(pi);
            if (!pre.active_poly[p] || pre.degenerate_poly[p] || gOff[p] == gOff[size_t(p) + 1]) {
                nextN[p] = curN[p];
                return;
            }
            float W = 0.0f;
            Vec3f s{0, 0, 0};
            for (uint32_t i = gOff[p]; i < gOff[size_t(p) + 1]; ++i) {
                W += gW[i];
                s += curN[gNbr[i]] * gW[i];
            }
            W = std::max(W, 1e-12f);
            // The polygon's own normal weighs as much as its neighbours together. With shared
            // edges of length 1 and 3 the shares are 1/2, 1/8 and 3/8.
            s += curN[p] * W;
            const float l = Length(s);
            // Normals that cancel out leave no direction, so the unsmoothed one is used.
            nextN[p] = l > 1e-12f ? s / l : pre.poly_normal[p];
        });
        curN.swap(nextN);
        if (k == depth.n1) small = curN;
        if (k == depth.n2) medium = curN;
        if (k == depth.n3) large = curN;
    }
    pre.poly_normal_smooth = small;

    // 4a. Vertex normals, accumulated serially in polygon order.
    {
        std::vector<Vec3f> acc(V, Vec3f{0, 0, 0});
        const SeamPolyRanges ranges(selection, P);
        for (uint32_t p = 0; p < P; ++p) {
            if (!pre.active_poly[p] || pre.degenerate_poly[p]) continue;
            uint32_t first = 0, end = 0;
            if (!ranges.Get(p, first, end)) continue;
            // Larger polygons pull the vertex normal more; the floor lets one of zero area still
            // contribute a direction.
            const Vec3f add = small[p] * std::max(pre.poly_area[p], 1e-20f);
            for (uint32_t l = first; l < end; ++l) {
                const uint32_t v = mv.LoopVert(l);
                if (v < V) acc[v] += add;
            }
        }
        pre.vert_normal_smooth.assign(V, Vec3f{0, 0, 1});
        ForEachSeamItem(V, [&](int64_t vi) {
            const uint32_t v = uint32_t(vi);
            if (!surfaceVerts[v]) return;
            const float l = Length(acc[v]);
            pre.vert_normal_smooth[v] = l > 1e-12f ? acc[v] / l : Vec3f{0, 0, 1};
        });
    }

    // 5. Surface hierarchy and symmetry.
    BuildActiveSurfaceBVH(mesh, selection, pre, 220000, bvh);
    DetectMirrorSymmetry(mesh, pre, surfaceVerts, bvh, config.symmetry, symmetry);

    // 6. Occlusion.
    std::vector<float> occl;
    if (config.occlusionEnabled) {
        // Uses the vertex normals and the hierarchy built above, so it cannot move ahead of them.
        VertexOcclusion(mesh, pre, surfaceVerts, bvh, occl);
    } else {
        occl.assign(V, 0.0f);
    }

    // 7. Per-edge fields and costs.
    pre.edge_sharpness.assign(E, 0.0f);
    pre.edge_feature.assign(E, 0.0f);
    pre.edge_cut_cost.assign(E, 1.0f);
    pre.edge_feature_weight.assign(E, 1.0f);
    pre.edge_cost_scale.assign(E, 1.0f);
    pre.edge_signed_curvature.assign(E, 0.0f);
    const CostSettings settings = MakeCostSettings(config);
    const bool large60k = pre.active_tri_count > 60000;
    // On dense meshes the raw, unsmoothed curvature is trusted less than on light ones.
    const float lambda = large60k ? 0.55f : 0.9f;
    // Maps 0 to 0 and rises towards 1: z = 0.5 gives 0.57 and z = 1 gives 0.92.
    auto f = [](float z) { return std::max(0.0f, 1.0f - std::exp(-(1.65f * z * z + 0.85f * z))); };
    ForEachSeamItem(E, [&](int64_t ei) {
        const uint32_t e = uint32_t(ei);
        EdgeInputs in;
        const uint32_t p0 = pre.edge_poly0[e], p1 = pre.edge_poly1[e];
        uint32_t a = kNoId, b = kNoId;
        mv.EdgeVerts(e, a, b);
        const float oa = a < occl.size() ? occl[a] : 0.0f, ob = b < occl.size() ? occl[b] : 0.0f;
        in.occl = 0.5f * (oa + ob);
        if ((pre.edge_flags[e] & edge_flags::kShellMask) == 0 && p0 < P && p1 < P && !pre.degenerate_poly[p0] &&
            !pre.degenerate_poly[p1]) {
            Vec3f t{0, 0, 1};
            if (a < mv.VertCount() && b < mv.VertCount()) {
                const Vec3f d = mv.Pos(b) - mv.Pos(a);
                const float l = Length(d);
                if (l > 1e-12f) t = d / l;
            }
            const Vec3f d = pre.poly_centroid[p1] - pre.poly_centroid[p0];
            // Removing the part along the edge leaves the distance across it, so offset centroids
            // in a sliver do not weaken the curvature.
            const Vec3f perp = d - t * Dot(d, t);
            // The floor on the squared distance keeps centroids that almost coincide from blowing
            // the curvature up.
            const float k = scale / std::max(Dot(perp, perp), perpFloor);
            // Positive where normals spread apart, as on a ridge, and negative where they lean
            // together. On a sphere whose radius equals `scale` it comes to about 1.
            auto kappa = [&](const std::vector<Vec3f>& n) { return Dot(n[p1] - n[p0], perp) * k; };
            float kr = kappa(pre.poly_normal);
            const float ks = kappa(small), km = kappa(medium), kl = kappa(large);
            in.c = std::clamp(Dot(pre.poly_normal[p0], pre.poly_normal[p1]), -1.0f, 1.0f);
            in.h = std::sqrt((1.0f - in.c) * 0.5f);
            // Ties the raw value to the fold angle: h = 0.01 allows at most 0.36 either way, so
            // tiny folds between small triangles cannot pass for strong curvature.
            if (large60k) kr = std::clamp(kr, -36.0f * in.h, 36.0f * in.h);
            in.kappaRaw = kr;
            const bool planar = e < prepass.edge_planar_interior.size() && prepass.edge_planar_interior[e];
            if (!planar) {
                // The strongest inward bend of any scale counts once it passes 0.3. A medium
                // curvature of -1.8 gives x = 0.5 and a valley of 0.57, just over the 0.55 that
                // earns a feature bit.
                const float x = std::max(0.0f, std::max({std::max(-ks, 0.0f), -km, -lambda * kr}) - 0.3f) / 3.0f;
                // A ridge must stand out from the broader shape, so part of the next coarser bend
                // is subtracted. A ball with 1 at all scales leaves at most 0.28 and scores 0,
                // while an even hollow of -1 still gets a valley of about 0.25.
                const float y = std::max(0.0f, std::max({lambda * (kr - 0.82f * std::max(km, 0.0f)),
                                                         km - 0.78f * std::max(kl, 0.0f),
                                                         std::max(0.0f, ks - 0.72f * std::max(kl, 0.0f))}) -
                                                   0.3f) /
                                3.0f;
                in.valley = f(x);
                in.ridge = f(y);
            }
            valley[e] = in.valley;
            ridge[e] = in.ridge;
            pre.edge_signed_curvature[e] = std::clamp(0.25f * ks, -1.0f, 1.0f);
        }
        // Called for the skipped edges too, whose inputs stay at their defaults apart from
        // occlusion.
        EdgeCost(pre, prepass, hardEdges, materialEdges, quadDiagonals, settings, e, in, pre);
    });

    FinishCosts(selection, mesh, symmetry, valley, ridge, occl, pre);
}

}  // namespace vadura_didaru
