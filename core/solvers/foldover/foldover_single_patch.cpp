// Repair of one patch around a cluster of flips: a fixed escalation of local
// solvers on a copy, written back to the graph only when the result, as the
// floats that will be stored, has fewer flips than the start.

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/foldover/foldover_patch_solvers.h"
#include "core/solvers/foldover/foldover_tiers.h"

namespace vesk_uv::foldover {

namespace {

using Layout = std::vector<Eigen::Vector2d>;

// Determinant of the rest-to-UV map of one triangle: positive when it keeps its orientation, zero
// when flat, negative when turned over.
double TriDet(const PatchTri& t, const Layout& uv) {
    double J[4];
    PatchJacobian(t, uv, J);
    return J[0] * J[3] - J[1] * J[2];
}

// Bad count and smallest determinant of a vertex's ring.
void RingState(const std::vector<PatchTri>& tris, const std::vector<uint32_t>& ring, const Layout& uv, int* bad,
               double* minDet) {
    *bad = 0;
    *minDet = std::numeric_limits<double>::infinity();
    // A ring with no usable triangle ends with a bad count of 0 and a minimum of infinity.
    for (uint32_t ti : ring) {
        const PatchTri& t = tris[ti];
        if (t.degenerate) continue;
        double det = TriDet(t, uv);
        // A non-finite determinant becomes a large negative number, so it counts as bad and takes
        // over the minimum instead of slipping through the comparisons as NaN.
        if (!std::isfinite(det)) det = -1e9;
        if (det <= 1e-12) ++*bad;
        *minDet = std::min(*minDet, det);
    }
}

// Mirrors boundary apexes of folded triangles back across their interior edge.
void ReflectApexes(const std::vector<PatchTri>& tris, const VertTris& vt, const std::vector<uint8_t>& fixed,
                   const std::vector<uint8_t>& onb, Layout& W) {
    // Moves are made in place, so a later triangle is judged on the apexes that earlier ones
    // already moved.
    for (const PatchTri& t : tris) {
        if (t.degenerate) continue;
        const double det = TriDet(t, W);
        // The finite test comes first so that a triangle with a NaN determinant is still tried.
        if (std::isfinite(det) && det > 1e-12) continue;
        for (int e = 0; e < 3; ++e) {
            const uint32_t s = t.v[e], en = t.v[(e + 1) % 3], apex = t.v[(e + 2) % 3];
            // The edge must be interior, because it is the hinge to a neighbour, while the apex
            // must be a free boundary vertex that can swing across it.
            if (!t.edge_interior[e] || fixed[apex] || !onb[apex]) continue;
            const Eigen::Vector2d ev = W[en] - W[s];
            const double L = ev.norm();
            if (!std::isfinite(L) || L <= 1e-12) continue;
            // Left-hand unit normal of the edge. A positively oriented triangle has its apex on
            // this side, so side > 0 means there is nothing to mirror here.
            const Eigen::Vector2d nrm(-ev.y() / L, ev.x() / L);
            const double side = nrm.dot(W[apex] - W[s]);
            if (!(side <= 0.0)) continue;
            // The foot on the edge may overshoot either end by at most 15 percent. Edge
            // (0,0)-(2,0) with apex (1,-0.5) gives L = 2, side = -0.5, tt = 0.5, h = 0.5 and the
            // candidate (1,0.5). An apex lying on the edge is lifted by 0.05 * L = 0.1 instead.
            const double tt = std::clamp((W[apex] - W[s]).dot(ev) / (L * L), -0.15, 1.15);
            const double h = std::min(std::max({1e-5, 0.05 * L, -side}), 1.5 * L);
            const Eigen::Vector2d cand = W[s] + tt * ev + h * nrm;
            if (!cand.allFinite()) continue;
            int bad0, bad1;
            double min0, min1;
            RingState(tris, vt[apex], W, &bad0, &min0);
            const Eigen::Vector2d old = W[apex];
            W[apex] = cand;
            RingState(tris, vt[apex], W, &bad1, &min1);
            // The mirrored apex also reshapes its other triangles, so the move stays only if the
            // whole ring has fewer bad triangles, or as many with a larger smallest determinant.
            if (!(bad1 < bad0 || (bad1 == bad0 && min1 > min0))) W[apex] = old;
            // One attempt per triangle, whether the move was kept or undone.
            break;
        }
    }
}

// Four passes of mean-value smoothing of the free interior vertices.
void MeanValueSmooth(const std::vector<PatchTri>& tris, const VertTris& vt, const std::vector<uint8_t>& fixed,
                     const std::vector<uint8_t>& onb, const std::vector<Eigen::Vector3d>& pos, Layout& S) {
    const size_t n = S.size();
    std::vector<std::vector<std::pair<uint32_t, double>>> nb(n);
    for (uint32_t x = 0; x < n; ++x) {
        // Fixed and boundary vertices get no neighbour list, which is what makes the passes below
        // leave them in place.
        if (fixed[x] || onb[x]) continue;
        std::vector<std::pair<uint32_t, double>> acc;
        // An interior neighbour is met through two ring triangles; its two weights are summed into
        // one entry.
        auto add = [&](uint32_t q, double w) {
            for (auto& e : acc)
                if (e.first == q) {
                    e.second += w;
                    return;
                }
            acc.emplace_back(q, w);
        };
        for (uint32_t ti : vt[x]) {
            const PatchTri& t = tris[ti];
            int c = -1;
            for (int k = 0; k < 3; ++k)
                if (t.v[k] == x) c = k;
            if (c < 0) continue;
            const uint32_t a = t.v[(c + 1) % 3], b = t.v[(c + 2) % 3];
            const Eigen::Vector3d da = pos[a] - pos[x], db = pos[b] - pos[x];
            const double la = da.norm(), lb = db.norm();
            // The weights come from the 3D shape and not from the folded UVs, so smoothing pulls
            // towards a layout that follows the surface. Dividing by the edge length lets near
            // neighbours pull harder.
            if (la > 1e-12 && lb > 1e-12 && pos[x].allFinite() && pos[a].allFinite() && pos[b].allFinite()) {
                const double w = std::clamp(HalfAngleTangent(da.dot(db) / (la * lb)), 1e-4, 1e3);
                add(a, w / la);
                add(b, w / lb);
            } else {
                // Collapsed or non-finite 3D edges give no angle, so both neighbours count
                // equally. Vertices without a stored position sit at the origin and end up here
                // too when they meet each other.
                add(a, 1.0);
                add(b, 1.0);
            }
        }
        // Dropping non-positive and non-finite weights keeps the result a true weighted average,
        // inside the hull of the neighbours.
        for (const auto& e : acc)
            if (std::isfinite(e.second) && e.second > 0.0) nb[x].push_back(e);
    }
    // Updates are made in place, so vertices later in a pass already use the new positions of
    // earlier ones.
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t x = 0; x < n; ++x) {
            if (nb[x].empty()) continue;
            double ws = 0.0;
            Eigen::Vector2d m(0.0, 0.0);
            for (const auto& e : nb[x]) {
                ws += e.second;
                m += e.second * S[e.first];
            }
            if (ws > 1e-18) {
                m /= ws;
                if (m.allFinite()) S[x] = m;
            }
        }
}

}  // namespace

// Replaces the points by their stored float values. On failure the points before the offending one
// are already rounded, so the caller must discard the layout.
bool RoundToStoredPrecision(std::vector<Eigen::Vector2d>& uvs) {
    for (Eigen::Vector2d& p : uvs) {
        if (!p.allFinite()) return false;
        const float u = StoredFloat(p.x()), v = StoredFloat(p.y());
        if (!std::isfinite(u) || !std::isfinite(v)) return false;
        p = Eigen::Vector2d(u, v);
    }
    return true;
}

// Returns true only when an improved layout was written to the graph. The optional outputs are not
// set on every path: inflation_tried is left alone by the early returns, the other three by any
// rejection, so callers should initialise them.
bool RepairSinglePatch(const SharedMesh& mesh, MeshUVGraph& graph, const std::vector<uint32_t>& patch,
                       const std::vector<uint8_t>& on_boundary, const std::vector<uint8_t>& ring_level,
                       const std::unordered_map<uint64_t, uint32_t>& edge_use, double rest_scale, Deadline deadline,
                       uint8_t outer_level, bool allow_inflation, bool* inflation_applied, bool quick,
                       bool* inflation_tried, uint64_t* inf_s1, uint64_t* inf_s2) {
    if (patch.empty() || Passed(deadline)) return false;
    std::vector<uint32_t> wedges;
    wedges.reserve(patch.size() * 3);
    for (uint32_t t : patch) {
        const GraphTri& g = graph.tris[t];
        wedges.insert(wedges.end(), {g.w0, g.w1, g.w2});
    }
    // Sorting and removing duplicates gives each wedge one local index, its position in this list;
    // `local` is the inverse lookup.
    std::sort(wedges.begin(), wedges.end());
    wedges.erase(std::unique(wedges.begin(), wedges.end()), wedges.end());
    const size_t n = wedges.size();
    std::unordered_map<uint32_t, uint32_t> local;
    local.reserve(n * 2);
    for (uint32_t i = 0; i < n; ++i) local.emplace(wedges[i], i);
    Layout uv(n);
    std::vector<uint8_t> fixed(n, 0), onb(n, 0);
    std::vector<Eigen::Vector3d> pos(n, Eigen::Vector3d::Zero());
    const std::vector<float>* P = mesh.positions;
    bool anyFree = false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = wedges[i];
        uv[i] = graph.wedge_uv[w];
        onb[i] = on_boundary[w];
        // The outermost ring is held so the patch still fits the triangles around it. Boundary
        // wedges may move only at ring level 1: with outer_level 3, one at level 1 is free unless
        // pinned, one at level 2 is held.
        fixed[i] = graph.wedge_fixed[w] || ring_level[w] == outer_level || (on_boundary[w] && ring_level[w] != 1);
        anyFree = anyFree || !fixed[i];
        const uint32_t vtx = graph.wedge_vertex[w];
        // Indexing in 64 bits keeps 3 * vtx from wrapping. A vertex outside the position array
        // keeps the zero set above.
        if (P && vtx < mesh.V && 3ull * vtx + 2 < P->size())
            pos[i] = Eigen::Vector3d((*P)[3ull * vtx], (*P)[3ull * vtx + 1], (*P)[3ull * vtx + 2]);
    }
    if (!anyFree) return false;
    std::vector<PatchTri> tris;
    tris.reserve(patch.size());
    for (uint32_t t : patch) {
        const GraphTri& g = graph.tris[t];
        PatchTri pt = MakePatchTri(g, local[g.w0], local[g.w1], local[g.w2], rest_scale);
        const uint32_t gw[3] = {g.w0, g.w1, g.w2};
        for (int e = 0; e < 3; ++e) {
            // An edge absent from the table counts as boundary, just like one used once.
            const auto it = edge_use.find(WedgeEdgeKey(gw[e], gw[(e + 1) % 3]));
            pt.edge_interior[e] = it != edge_use.end() && it->second > 1;
        }
        tris.push_back(pt);
    }
    if (!AssignPatchWeights(tris)) return false;
    const PatchMetrics M0 = EvalPatchMetrics(tris, uv);
    // F0 is the flip count to beat at the end; a patch without flips is left untouched.
    if (!M0.valid || M0.flips == 0) return false;
    const uint32_t F0 = M0.flips;
    const VertTris vt = BuildVertTris(tris, n);
    const Layout start = uv;

    Layout cur = uv;
    PatchMetrics curM = M0;
    // Stage 1: apex reflections and kernel moves.
    Layout W = cur;
    // Stage 1 works on the copy W, and `cur` takes it over only if it compares better than the
    // start.
    ReflectApexes(tris, vt, fixed, onb, W);
    Run1RingKernelSweeps(tris, vt, fixed, onb, W, 2, deadline);
    const PatchMetrics M1 = EvalPatchMetrics(tris, W);
    bool tookW = false;
    if (M1.valid && BetterByMinDet(M1, M0)) {
        cur = W;
        curM = M1;
        tookW = true;
    }
    if (!quick) {
        // Smoothing is pointless once stage 1 has removed the last flip. In quick mode this stage
        // and the Newton one are skipped, but the last stage below still runs.
        const bool skipSmoothing = (tookW && curM.flips == 0) || Passed(deadline);
        if (!skipSmoothing) {
            Layout S = cur;
            MeanValueSmooth(tris, vt, fixed, onb, pos, S);
            Run1RingKernelSweeps(tris, vt, fixed, onb, S, 1, deadline);
            const PatchMetrics M2 = EvalPatchMetrics(tris, S);
            if (M2.valid && BetterByMinDet(M2, curM)) {
                cur = S;
                curM = M2;
            }
        }
        const PatchMetrics M3 = EvalPatchMetrics(tris, cur);
        // This solver works directly on `cur` with no comparison afterwards; a result no better
        // than the start is caught by the acceptance test at the end.
        if (M3.valid && M3.flips > 0 && !Passed(deadline))
            RunClusterNewtonGaranzhaUntangle(tris, vt, fixed, onb, cur, 25, outer_level < 4 ? 1e-4 : 1e-5,
                                             outer_level, deadline);
    }
    // Last stage: inflation for what is left, or a distortion polish.
    const PatchMetrics M = EvalPatchMetrics(tris, cur);
    bool inflated = false, triedInflation = false;
    uint64_t s1 = 0, s2 = 0;
    if (allow_inflation && M.valid && M.flips > 0 && !Passed(deadline)) {
        triedInflation = true;
        inflated = RunClusterMetricFreeInflation(tris, vt, pos, fixed, onb, cur, outer_level, deadline, &s1, &s2);
    } else if (M.valid && M.flips == 0 && !Passed(deadline)) {
        // The polish is kept only if the patch stays free of flips and its mean distortion does
        // not rise by more than 1e-6; otherwise this copy comes back.
        const Layout copy = cur;
        if (RunClusterLocalSLIMPolish(tris, vt, fixed, cur, 5, deadline)) {
            const PatchMetrics Mp = EvalPatchMetrics(tris, cur);
            if (!(Mp.valid && Mp.flips == 0 && Mp.mean_distortion <= M.mean_distortion + 1e-6)) cur = copy;
        }
    }
    if (inflation_tried) *inflation_tried = triedInflation;

    // Acceptance on the floats that will be stored.
    bool accept = RoundToStoredPrecision(cur);
    if (accept) {
        // Measured again after rounding, since a sliver that is positive in double can become flat
        // or turn over in float.
        const PatchMetrics R = EvalPatchMetrics(tris, cur);
        if (!R.valid) {
            accept = false;
        } else if (R.flips == 0) {
            // A layout claiming zero flips must also show a strictly positive float orientation on
            // each non-degenerate triangle. A partial repair just has to lower the count: from F0
            // = 5, 4 passes and 5 does not.
            for (const PatchTri& t : tris)
                if (!t.degenerate && !(Orient2D_F32(cur[t.v[0]], cur[t.v[1]], cur[t.v[2]]) > 0.0)) accept = false;
        } else if (R.flips >= F0) {
            accept = false;
        }
    }
    const Layout& out = accept ? cur : start;
    // On rejection this writes the starting UVs back, so the graph is unchanged.
    for (uint32_t i = 0; i < n; ++i) graph.wedge_uv[wedges[i]] = out[i];
    if (!accept) return false;
    if (inflation_applied) *inflation_applied = inflated;
    if (inf_s1) *inf_s1 = inflated ? s1 : 0;
    if (inf_s2) *inf_s2 = inflated ? s2 : 0;
    return true;
}

}  // namespace vesk_uv::foldover
