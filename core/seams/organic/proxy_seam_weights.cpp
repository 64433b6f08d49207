/*
 * Prices each proxy edge for seam placement from two sources: data projected from the full mesh
 * and measurements taken on the proxy. One scratch record of per-edge and per-vertex arrays is
 * sized and filled by the transfer step, marked further by the primitive vote, and then read by
 * the final loop. The vote has to come before normal smoothing, because smoothing stops at edges
 * the record calls hard. Occlusion is computed separately and joins the other signals when an edge
 * is scored. Edges flagged as barriers, and edges without two valid faces, leave before pricing
 * and keep the weights they came in with.
 */
#include "core/seams/organic/proxy_seam_weights.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/seams/organic/organic_fields.h"
#include "core/seams/working_mesh/proxy_bvh.h"
#include "core/seams/analysis/seam_mesh_access.h"

namespace vadura_didaru {

namespace {

// T is deduced from both the vector and the fallback, so the fallback must have the exact element
// type, which is why callers write uint8_t(0) or int32_t(-1).
template <typename T>
T At(const std::vector<T>& v, size_t i, T fallback) {
    return i < v.size() ? v[i] : fallback;
}

// Clamping before rounding keeps a huge ratio, such as one from a tiny mean edge length, inside
// the range of long.
long RoundDepth(float x) { return std::lround(std::min(std::max(x, 0.0f), 1.0e6f)); }

// What the full mesh says about each proxy edge and vertex.
struct Transfer {
    // One proxy edge can be marked both hard and candidate when several full edges land on it; the
    // pricing loop tests hard first, so hard wins.
    std::vector<uint8_t> hard, candidate, material, mapped;
    // costRatio is cost per unit length, starts at 1e9 and only shrinks; it counts only where
    // mapped is set.
    std::vector<float> edgeValley, edgeRidge, costRatio;
    std::vector<float> vertValley, vertRidge;
};

// Returns kNone for a full vertex with no proxy counterpart, and also for an index outside the
// proxy, so callers need one test before indexing.
uint32_t ProxyVertex(const WorkingMesh& w, uint32_t full) {
    const int32_t x = At(w.full_to_working_vertex, full, int32_t(-1));
    return x >= 0 && uint32_t(x) < w.num_vertices ? uint32_t(x) : kNone;
}

// Walks the full edges once and projects each through its two end vertices. Several full edges can
// land on one proxy edge, so strengths merge by maximum, the cost ratio by minimum and the flags
// by or, which makes the result independent of edge order.
void TransferFromFullMesh(const SharedMesh& mesh, const AutoSeamConfig& config, const PrecomputedHighMesh& pre,
                          const HardSurfacePrepass& prepass, const WorkingMesh& w, const std::vector<uint8_t>& hardEdges,
                          const std::vector<uint8_t>& materialEdges, const std::vector<float>& valley,
                          const std::vector<float>& ridge, Transfer& t) {
    const uint32_t EW = w.num_edges, VW = w.num_vertices, P = pre.num_polys;
    t.hard.assign(EW, 0);
    t.candidate.assign(EW, 0);
    t.material.assign(EW, 0);
    t.mapped.assign(EW, 0);
    t.edgeValley.assign(EW, 0.0f);
    t.edgeRidge.assign(EW, 0.0f);
    t.costRatio.assign(EW, 1e9f);
    t.vertValley.assign(VW, 0.0f);
    t.vertRidge.assign(VW, 0.0f);
    const SeamMeshView mv(mesh);
    for (uint32_t e = 0; e < pre.num_edges; ++e) {
        const uint32_t p0 = At(pre.edge_poly0, e, kNoId);
        if (p0 == kNoId) continue;
        uint32_t fa = kNoId, fb = kNoId;
        mv.EdgeVerts(e, fa, fb);
        const uint32_t wa = ProxyVertex(w, fa), wb = ProxyVertex(w, fb);
        // One mapped end is enough to go on, since the vertex strengths below can still use it;
        // the edge data needs both ends.
        if (wa == kNone && wb == kNone) continue;
        const bool unflagged = (At(pre.edge_flags, e, uint8_t(0)) & kEdgeBarrierMask) == 0;
        float vl = 0.0f, rg = 0.0f;
        if (unflagged) {
            vl = At(valley, e, 0.0f);
            rg = At(ridge, e, 0.0f);
            // Runs before the collapsed-edge test, so a full edge whose ends merged into one proxy
            // vertex still leaves its strength there.
            for (uint32_t x : {wa, wb})
                if (x != kNone) {
                    t.vertValley[x] = std::max(t.vertValley[x], vl);
                    t.vertRidge[x] = std::max(t.vertRidge[x], rg);
                }
        }
        if (wa == kNone || wb == kNone || wa == wb) continue;
        const uint32_t shell = p0 < P ? At(pre.poly_shell, p0, kNoId) : kNoId;
        // The shell id is read as signed, so zero, negative and missing ids all share slot 0.
        const uint32_t s = shell != kNoId && int32_t(shell) >= 1 ? shell : 0u;
        const bool dense = At(prepass.shell_dense_tri, s, uint8_t(0)) != 0;
        // On a densely triangulated shell the caller's hardEdges mask is ignored and only the
        // prepass decides; elsewhere either source is enough.
        const bool hard = dense ? At(prepass.edge_hard, e, uint8_t(0)) != 0
                                : (At(prepass.edge_hard, e, uint8_t(0)) || At(hardEdges, e, uint8_t(0)));
        const bool candidate = At(prepass.edge_candidate, e, uint8_t(0)) != 0;
        const bool M = config.cutMaterials && At(materialEdges, e, uint8_t(0)) != 0;
        // Skips the adjacency search when there is nothing worth carrying. As a result a plain
        // edge with valley and ridge at or below 0.05 never sets mapped, and its full-mesh cost is
        // not used.
        if (!(hard || candidate || M || (unflagged && (vl > 0.05f || rg > 0.05f)))) continue;
        uint32_t we = kNone;
        // The stored vertex order of a proxy edge is arbitrary here, so both directions are
        // compared. Two mapped vertices with no proxy edge between them contribute nothing
        // further.
        for (uint32_t k = w.vert_edge_offsets[wa]; k < w.vert_edge_offsets[wa + 1]; ++k) {
            const uint32_t f = w.vert_edges[k];
            if (f < EW && ((w.edge_v0[f] == wa && w.edge_v1[f] == wb) || (w.edge_v0[f] == wb && w.edge_v1[f] == wa))) {
                we = f;
                break;
            }
        }
        if (we == kNone) continue;
        if (hard) t.hard[we] = 1;
        else if (candidate) t.candidate[we] = 1;
        if (M) t.material[we] = 1;
        if (unflagged) {
            t.edgeValley[we] = std::max(t.edgeValley[we], vl);
            t.edgeRidge[we] = std::max(t.edgeRidge[we], rg);
            // A cut cost of 0.5 on an edge of length 2 gives 0.25 per unit length; the floor on
            // length avoids dividing by zero.
            t.costRatio[we] =
                std::min(t.costRatio[we], At(pre.edge_cut_cost, e, 1.0f) / std::max(At(pre.edge_length, e, 0.0f), 1e-24f));
            t.mapped[we] = 1;
        }
    }
}

// Each proxy face takes the hard-surface primitive most of its corners'
// full vertices touch; borders between voted primitives become hard or
// candidate edges.
void VotePrimitives(const AutoSeamConfig& config, const PrecomputedHighMesh& pre, const HardSurfacePrepass& prepass,
                    const WorkingMesh& w, Transfer& t) {
    if (prepass.has_hard_surface != 1 || prepass.primitives.empty()) return;
    const uint32_t FW = w.num_faces, VW = w.num_vertices, V = pre.num_verts, P = pre.num_polys;
    const int32_t nPrim = int32_t(prepass.primitives.size());
    std::vector<int32_t> facePrim(FW, -1);
    for (uint32_t f = 0; f < FW; ++f) {
        const int32_t shellSigned = At(w.face_component, f, int32_t(0));
        const uint32_t shell = shellSigned > 0 ? uint32_t(shellSigned) : 0u;
        if (shell >= prepass.shell_is_hard.size() || !prepass.shell_is_hard[shell]) continue;
        // Room for six distinct primitives per face; once full, a new primitive is ignored while
        // those already listed go on collecting votes.
        std::array<int32_t, 6> prim{};
        std::array<uint32_t, 6> votes{};
        uint32_t tallies = 0;
        int32_t leader = -1;
        uint32_t leaderVotes = 0;
        for (uint32_t k = w.face_vert_offsets[f]; k < w.face_vert_offsets[f + 1]; ++k) {
            const uint32_t x = w.face_verts[k];
            if (x >= VW || size_t(x) + 1 >= w.vert_source_offsets.size()) continue;
            const uint32_t first = w.vert_source_offsets[x];
            // At most 16 source vertices are read per corner, which bounds the work where one
            // proxy vertex stands for a large cluster.
            const uint32_t end = std::min<uint32_t>({w.vert_source_offsets[x + 1], first + 16,
                                                     uint32_t(w.vert_source_verts.size())});
            for (uint32_t j = first; j < end; ++j) {
                const uint32_t v = w.vert_source_verts[j];
                if (v >= V || size_t(v) + 1 >= pre.vert_edge_offsets.size()) continue;
                // A full vertex casts one vote, for the first primitive found on the first-side
                // polygon of its edges.
                int32_t found = -1;
                for (uint32_t i = pre.vert_edge_offsets[v]; i < pre.vert_edge_offsets[v + 1] && i < pre.vert_edges.size(); ++i) {
                    const uint32_t p = At(pre.edge_poly0, pre.vert_edges[i], kNoId);
                    if (p >= P) continue;
                    const int32_t q = At(prepass.poly_primitive, p, int32_t(-1));
                    if (q < 0) continue;
                    found = q;
                    break;
                }
                if (found < 0 || found >= nPrim) continue;
                uint32_t slot = 0;
                while (slot < tallies && prim[slot] != found) ++slot;
                if (slot == tallies) {
                    if (tallies == 6) continue;
                    prim[tallies++] = found;
                }
                ++votes[slot];
                // The strict comparison leaves a tie with whoever reached the count first: votes
                // A, B, B, A end at two each, and B stays leader.
                if (votes[slot] > leaderVotes) {
                    leader = found;
                    leaderVotes = votes[slot];
                }
            }
        }
        facePrim[f] = leader;
    }
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        if (w.edge_flags[e] & kEdgeBarrierMask) continue;
        const uint32_t f0 = w.edge_face0[e], f1 = w.edge_face1[e];
        if (f0 >= FW || f1 >= FW) continue;
        const int32_t p = facePrim[f0], q = facePrim[f1];
        if (p < 0 || q < 0 || p == q) continue;
        const SurfacePrimitive& a = prepass.primitives[size_t(p)];
        const SurfacePrimitive& b = prepass.primitives[size_t(q)];
        if (a.kind == 1 && b.kind == 1) {
            const double d = a.normal[0] * b.normal[0] + a.normal[1] * b.normal[1] + a.normal[2] * b.normal[2];
            // Planes that meet at less than the crease angle leave no mark. Past it, the border is
            // hard only if both planes are solid, otherwise a candidate.
            if (d <= double(pre.params.cos_crease)) (a.solid && b.solid ? t.hard : t.candidate)[e] = 1;
        } else if ((a.kind == 1 && b.kind == 2) || (a.kind == 2 && b.kind == 1)) {
            const SurfacePrimitive& plane = a.kind == 1 ? a : b;
            const SurfacePrimitive& cyl = a.kind == 2 ? a : b;
            const double d = double(cyl.axis[0]) * plane.normal[0] + double(cyl.axis[1]) * plane.normal[1] +
                             double(cyl.axis[2]) * plane.normal[2];
            // The dot product is near 1 for a flat cap across the cylinder's end and 0 for a plane
            // running tangentially into its side, so caps get a hard border and smooth run-ins get
            // none.
            if (config.cutCylinders && std::fabs(d) > 0.258) t.hard[e] = 1;
        } else {
            t.candidate[e] = 1;
        }
    }
}

// Ten short rays per proxy vertex into the cone around its normal; the
// closer the front-facing hits, the more enclosed the vertex.
void ProxyOcclusion(const WorkingMesh& w, std::vector<float>& occl) {
    occl.assign(w.num_vertices, 0.0f);
    if (w.num_faces <= 15) return;
    ProxyBVH bvh;
    bvh.Build(w);
    if (bvh.nodes.empty()) return;
    const float maxDist = 0.05f * w.bbox_diagonal;
    const float minDist = std::max(1e-4f * w.bbox_diagonal, 0.4f * w.mean_edge_length);
    // The ray range must be clearly longer than the near cutoff. When the edge-length term rules
    // the cutoff, this means a mean edge below a tenth of the bounding diagonal; coarser proxies
    // stay at zero.
    if (!(maxDist > 1.25f * minDist)) return;
    const int64_t VW = int64_t(std::min<size_t>(w.num_vertices, std::min(w.positions.size(), w.vertex_normals.size())));
#pragma omp parallel for schedule(dynamic, 128)
    // Each iteration writes only its own occl entry, so the threads need no locking for the
    // results.
    for (int64_t vi = 0; vi < VW; ++vi) {
        const Vec3f n = w.vertex_normals[size_t(vi)];
        // Picks a helper axis that is not nearly parallel to the normal, since their cross product
        // would otherwise shrink towards zero and give no usable tangent.
        const Vec3f a = std::fabs(n.z) < 0.9f ? Vec3f{0, 0, 1} : Vec3f{1, 0, 0};
        const Vec3f t1 = ::Normalize(Cross(a, n)), t2 = Cross(n, t1);
        const Vec3f o = w.positions[size_t(vi)] + n * (0.2f * minDist);
        float sum = 0.0f;
        for (int k = 0; k < 10; ++k) {
            // The cosine runs from 0.406 for the first ray to 0.874 for the last, so rays lean
            // between about 66 and 29 degrees from the normal, and each is turned about 137.5
            // degrees from the one before.
            const float ct = 0.38f + 0.052f * (float(k) + 0.5f), st = std::sqrt(1.0f - ct * ct);
            const float ph = 2.3999631f * float(k);
            const Vec3f d = ::Normalize(n * ct + (t1 * std::cos(ph) + t2 * std::sin(ph)) * st);
            bool hit = false;
            const float t = organic::ClosestFrontHit(bvh, o, d, minDist, maxDist, hit);
            if (!hit) continue;
            // Closeness is 1 at minDist and 0 at maxDist; the 1.5 power below weakens distant
            // hits, so 0.25 adds only 0.125.
            const float c = std::clamp(1.0f - (t - minDist) / std::max(maxDist - minDist, 1e-6f), 0.0f, 1.0f);
            sum += c * std::sqrt(c);
        }
        // Dividing by 6 rather than by the 10 rays lets six touching hits saturate the value; ten
        // hits at half closeness give about 0.59.
        occl[size_t(vi)] = std::min(1.0f, std::max(0.0f, sum / 6.0f));
    }
}

}  // namespace

// Work goes in a fixed order: output masks, transfer, vote, three levels of smoothed normals,
// occlusion, then pricing. The proxy's normals, centroids, lengths, adjacency and flags must
// already be filled in.
void RefreshProxySignedSeamWeights(const SharedMesh& mesh, const AutoSeamConfig& config, PrecomputedHighMesh& pre,
                                   const HardSurfacePrepass& prepass, WorkingMesh& w,
                                   const std::vector<uint8_t>& hardEdges, const std::vector<uint8_t>& materialEdges,
                                   const std::vector<float>& valley, const std::vector<float>& ridge,
                                   std::vector<uint8_t>& forcedEdges, std::vector<uint8_t>& workQuadDiagonals) {
    const uint32_t EW = w.num_edges, FW = w.num_faces;
    // Sized before the early return, so an empty proxy still yields masks that match its edge
    // count.
    forcedEdges.assign(EW, 0);
    workQuadDiagonals.assign(EW, 0);
    if (FW == 0 || EW == 0) return;

    const float mel = w.mean_edge_length;
    // The reference length is the radius of a sphere with the proxy's area, but at least two mean
    // edges. It makes the curvatures below independent of model size.
    const float scale = std::max(2.0f * mel, float(std::sqrt(std::max(w.total_area, 1e-20) / 12.566370964050293)));
    const float unit = std::max(mel, 1e-8f);
    // Lower bound on the squared distance between face centres across an edge, so sliver faces
    // cannot blow up the curvature.
    const float perpFloor = (0.28f * mel) * (0.28f * mel);
    // Smoothing depths in passes, strictly increasing because each lower bound builds on the
    // previous depth. With scale at 40 mean edges they come out as 1, 4 and 10.
    const int m1 = int(std::clamp<long>(RoundDepth(scale * 0.035f / unit), 1, 4));
    const int m2 = int(std::min<long>(std::max<long>(RoundDepth(scale * 0.1f / unit), m1 + 1), 9));
    const int m3 = int(std::min<long>(std::max<long>(RoundDepth(scale * 0.24f / unit), m2 + 2), 18));

    Transfer t;
    TransferFromFullMesh(mesh, config, pre, prepass, w, hardEdges, materialEdges, valley, ridge, t);
    VotePrimitives(config, pre, prepass, w, t);

    // Face normals diffused across gentle, unflagged, non-hard edges.
    const float cosCrease = pre.params.cos_crease;
    std::vector<Vec3f> cur(w.face_normals.begin(), w.face_normals.begin() + FW), next(FW), small, medium, large;
    for (int k = 1; k <= m3; ++k) {
        for (uint32_t f = 0; f < FW; ++f) {
            // A face counts twice and each accepted neighbour once, so a triangle with three
            // accepted neighbours keeps two fifths of its own direction.
            Vec3f s = cur[f] * 2.0f;
            for (uint32_t i = w.face_vert_offsets[f]; i < w.face_vert_offsets[f + 1]; ++i) {
                const uint32_t e = w.face_corner_edges[i];
                if (e >= EW || (w.edge_flags[e] & kEdgeBarrierMask) || t.hard[e]) continue;
                const uint32_t g = w.edge_face0[e] == f ? w.edge_face1[e] : w.edge_face0[e];
                // The gate uses the unsmoothed normals, so the set of edges that normals flow
                // across stays the same in every pass.
                if (g >= FW || !(Dot(w.face_normals[f], w.face_normals[g]) > cosCrease)) continue;
                s += cur[g];
            }
            const float l = std::sqrt(Dot(s, s));
            // Normals that cancel out have no direction to normalise, so the face returns to its
            // original one.
            next[f] = l > 1e-12f ? s * (1.0f / l) : w.face_normals[f];
        }
        cur.swap(next);
        if (k == m1) small = cur;
        if (k == m2) medium = cur;
        if (k == m3) large = cur;
    }

    std::vector<float> occl;
    if (config.occlusionEnabled) ProxyOcclusion(w, occl);
    else occl.assign(w.num_vertices, 0.0f);

    const organic::CostSettings settings = organic::MakeCostSettings(config);
    // Maps a non-negative response into 0 to 1: zero stays 0 and 1 gives about 0.92.
    auto f = [](float z) { return std::max(0.0f, 1.0f - std::exp(-(1.65f * z * z + 0.85f * z))); };
    for (uint32_t e = 0; e < EW; ++e) {
        // Barrier edges are forced into the seam set, and their weights are left untouched.
        if (w.edge_flags[e] & kEdgeBarrierMask) {
            forcedEdges[e] = 1;
            continue;
        }
        const uint32_t f0 = w.edge_face0[e], f1 = w.edge_face1[e];
        if (f0 >= FW || f1 >= FW) continue;
        const float len = w.edge_length[e];
        const uint32_t a = w.edge_v0[e], b = w.edge_v1[e];
        if (a >= occl.size() || b >= occl.size() || a >= t.vertValley.size() || b >= t.vertValley.size()) continue;
        const Vec3f d = w.positions[b] - w.positions[a];
        const float dl = std::sqrt(Dot(d, d));
        const Vec3f tHat = dl > 1e-12f ? d * (1.0f / dl) : Vec3f(0, 0, 1);
        const Vec3f dc = w.face_centroids[f1] - w.face_centroids[f0];
        const Vec3f perp = dc - tHat * Dot(dc, tHat);
        const float kk = scale / std::max(Dot(perp, perp), perpFloor);
        // Normal change across the edge, scaled to a unitless curvature: positive where the
        // surface bulges, negative where it folds inward. On a sphere whose radius equals scale it
        // is about 1.
        auto kappa = [&](const std::vector<Vec3f>& n) { return Dot(n[f1] - n[f0], perp) * kk; };
        const float kr = kappa(w.face_normals), ks = kappa(small), km = kappa(medium), kl = kappa(large);
        // Valley response takes the strongest inward bend, ignores the first 0.3 and divides by 3.
        // If a medium curvature of -2.1 is the strongest, x is 0.6 and the strength about 0.67.
        const float x = std::max(0.0f, std::max({std::max(-ks, 0.0f), -km, -0.65f * kr}) - 0.3f) / 3.0f;
        // Ridge response subtracts the broader curvature so that plain roundness does not count.
        // With all four curvatures at 1 the terms are 0.13, 0.22 and 0.28, all under 0.3, so y is
        // 0.
        const float y = std::max(0.0f, std::max({0.65f * (kr - 0.8f * std::max(km, 0.0f)), km - 0.78f * std::max(kl, 0.0f),
                                                 std::max(0.0f, ks - 0.72f * std::max(kl, 0.0f))}) -
                                           0.3f) /
                        3.0f;
        const float vLoc = f(x), rLoc = f(y);
        // The weaker end decides the vertex part, so a valley that only touches one end hardly
        // marks the edge: ends of 0.8 and 0.2 give 0.17.
        const float vl = std::max({0.85f * std::min(t.vertValley[a], t.vertValley[b]), t.edgeValley[e], vLoc});
        const float rg = std::max({0.85f * std::min(t.vertRidge[a], t.vertRidge[b]), t.edgeRidge[e], rLoc});
        const float mx = std::max(vl, rg);
        const float c = std::clamp(Dot(w.face_normals[f0], w.face_normals[f1]), -1.0f, 1.0f);
        const bool crease = c <= cosCrease || t.hard[e];
        const int32_t shellSigned = At(w.face_component, f0, int32_t(0));
        const uint32_t g = shellSigned < 0 ? 0u : uint32_t(shellSigned);
        const bool H = At(prepass.shell_is_hard, g, uint8_t(0)) != 0, D = At(prepass.shell_dense_tri, g, uint8_t(0)) != 0;
        const float o = 0.5f * (occl[a] + occl[b]);
        const organic::ScoreTerms terms = organic::PlacementScore(settings, H, vl, rg, o);
        float factor = terms.factor * terms.costScale;
        // The full mesh can only make a proxy edge cheaper, never dearer.
        if (t.mapped[e] && t.costRatio[e] < factor) factor = t.costRatio[e];
        const float c0 = len * factor;
        const bool flat = c >= pre.params.cos_planar && mx < 0.08f;
        float cost;
        // The cases run from strongest evidence to weakest, and the caps are fractions of edge
        // length. With length 2 and factor 0.5, c0 is 1; a hard edge costs 0.02, while a flat edge
        // inside a hard shell costs 18.
        if (t.hard[e]) {
            forcedEdges[e] = 1;
            cost = std::min(c0, 0.01f * len);
        } else if (t.candidate[e]) {
            cost = std::min(c0, 0.018f * len);
        } else if (crease) {
            if (H || (!D && config.mode == AutoSeamMode::SmartAuto)) cost = std::min(c0, 0.014f * len);
            else cost = flat ? 1.45f * c0 : c0;
        } else {
            cost = flat ? (H ? 18.0f : 1.45f) * c0 : c0;
        }
        // Applied after the cases above, so a material border on a flat face still drops to the
        // low cap.
        if (t.material[e]) {
            forcedEdges[e] = 1;
            cost = std::min(cost, 0.016f * len);
        }
        w.edge_feature[e] = crease ? std::min(1.0f, std::max(0.95f, mx)) : std::min(1.0f, mx);
        w.edge_visibility[e] = terms.costScale;
        // The floor scales with mean edge length and keeps very short or heavily discounted edges
        // from costing nothing.
        w.edge_cut_cost[e] = std::max(cost, 1e-6f * mel);
        // With a feature weight of 1, a score of 0.5 gives 4.5, and 16.5 if the edge is also a
        // crease.
        w.edge_barrier_weight[e] =
            1.0f + pre.params.feature_weight * (14.0f * terms.score * terms.score + (crease ? 12.0f : 0.0f));
    }
}

}  // namespace vadura_didaru
