// Stage 1A measurements beyond the one-ring: a four-direction marching
// stencil for bending at several chord lengths (large meshes) and six short
// rays per vertex for how enclosed it is (small meshes).

#include <algorithm>
#include <array>
#include <cmath>

#include "core/seams/working_mesh/proxy_bvh.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/analysis/stage1a_internal.h"

namespace vadura_didaru::stage1a {

namespace {

using Dirs = std::array<uint32_t, 4>;  // +t1, +t2, -t1, -t2
constexpr Dirs kNoDirs = {kNoId, kNoId, kNoId, kNoId};

}  // namespace

// Each vertex holds one neighbour per tangent direction, and six rounds measure the bend across
// the two opposite pairs as the chords grow. Scores combine with max, so a vertex ends with its
// strongest response. The passes write only to their own vertex, which keeps the result free of
// thread order. The score arrays in f must already hold one entry per vertex.
void ComputeBending(const SeamMeshView& mv, const PrecomputedHighMesh& pre, Fields& f) {
    const uint32_t V = pre.num_verts, E = pre.num_edges;
    const float ebar = pre.mean_edge_length, diag = pre.bbox_diagonal, eps = pre.params.length_epsilon;
    const float rMin = std::min(3.5f * ebar, 0.0025f * diag), rMax = 0.026f * diag, rStep = 0.022f * diag;
    const float rNorm = std::max(4.0f * ebar, 0.005f * diag);
    const std::vector<Vec3f>& pos = f.origPos;
    const std::vector<Vec3f>& n1 = f.scale1Normal;
    // Two buffers are needed because a march step reads the stencils of other vertices. Vertices
    // off the surface are skipped and keep kNoDirs in both.
    std::vector<Dirs> cur(V, kNoDirs), next(V, kNoDirs);

    // Frames and initial neighbours.
    ForEachSeamItem(V, [&](int64_t vi) {
        const uint32_t v = uint32_t(vi);
        if (!f.surfaceVerts[v]) return;
        const uint32_t r0 = pre.vert_edge_offsets[v],
                       r1 = std::min<uint32_t>(pre.vert_edge_offsets[v + 1], uint32_t(pre.vert_edges.size()));
        if (r1 <= r0) return;
        Vec3f t1, t2;
        TangentFrame(n1[v], t1, t2);
        // A neighbour fills a slot only above a cosine of 0.2, and the closest fit wins. It can
        // take two slots: a direction of 0.8 t1 + 0.6 t2 may win both +t1 and +t2.
        float best[4] = {0.2f, 0.2f, 0.2f, 0.2f};
        for (uint32_t i = r0; i < r1; ++i) {
            const uint32_t e = pre.vert_edges[i];
            if (e >= E || !InteriorEdge(pre, e)) continue;
            const uint32_t u = OtherEnd(mv, e, v);
            if (u >= V || !f.surfaceVerts[u] || !(Dot(n1[v], n1[u]) > -0.35f)) continue;
            const Vec3f d = pos[u] - pos[v];
            const float len = Length(d);
            if (!(len > eps)) continue;
            const Vec3f g = d / len;
            const float val[4] = {Dot(g, t1), Dot(g, t2), -Dot(g, t1), -Dot(g, t2)};
            for (int k = 0; k < 4; ++k)
                if (val[k] > best[k]) {
                    best[k] = val[k];
                    cur[v][k] = u;
                }
        }
    });

    for (int round = 0; round < 6; ++round) {
        const bool march = round < 5;
        ForEachSeamItem(V, [&](int64_t vi) {
            const uint32_t v = uint32_t(vi);
            if (!f.surfaceVerts[v]) return;
            const Dirs& nb = cur[v];
            const Vec3f n = n1[v];
            for (int pair = 0; pair < 2; ++pair) {
                const uint32_t D = nb[pair], Eo = nb[pair + 2];
                if (D >= V || Eo >= V) continue;
                const float J = 0.5f * (Length(pos[D] - pos[v]) + Length(pos[Eo] - pos[v]));
                if (J < rMin || J > rMax) continue;
                const float K = 1.0f - Clamp(Dot(n, n1[Eo]), -1, 1);
                const float L = 1.0f - Clamp(Dot(n, n1[D]), -1, 1);
                // The geometric mean is zero when either side is flat, so a bend must show on both
                // sides. With both normals turned 60 degrees, K = L = M = 0.5 and the bend score
                // is sqrt(0.325), about 0.57.
                const float M = std::sqrt(std::max(K, 0.0f) * std::max(L, 0.0f));
                f.bendScore[v] = std::max(f.bendScore[v], std::sqrt(std::min(1.0f, 0.65f * M)));
                if (M > 0.025f) {
                    // Both ends above the tangent plane mean a valley, both below a ridge, and the
                    // smaller height decides. Heights of 0.29 and 0.4 times O give a valley score
                    // of (0.29 - 0.08) / 0.42 = 0.5. The rNorm floor stops short chords from
                    // inflating the ratio.
                    const float O = std::max(rNorm, J);
                    const float hD = Dot(pos[D] - pos[v], n), hE = Dot(pos[Eo] - pos[v], n);
                    if (hD > 0 && hE > 0)
                        f.valleyScore[v] =
                            std::max(f.valleyScore[v], Clamp((std::min(hD, hE) / O - 0.08f) / 0.42f, 0, 1));
                    else if (hD < 0 && hE < 0)
                        f.ridgeScore[v] =
                            std::max(f.ridgeScore[v], Clamp(2.0f * (-std::max(hD, hE) / O - 0.13f), 0, 1));
                }
            }
            if (!march) return;
            for (int k = 0; k < 4; ++k) {
                const uint32_t Eo = nb[k];
                if (Eo >= V) {
                    next[v][k] = kNoId;
                    continue;
                }
                // The current end is the default, so a direction that cannot grow keeps its last
                // chord.
                next[v][k] = Eo;
                const float I = Length(pos[Eo] - pos[v]);
                if (I >= rStep || I <= eps) continue;
                const Vec3f g = (pos[Eo] - pos[v]) / I;
                float best = 0.55f;
                // The end vertex's stencil has grown in the same rounds, so a step can double the
                // chord: 1, 2, 4, 8 edges on an even grid until the length limits stop it. All
                // four entries are tried because its tangent frame may be turned against this one.
                for (uint32_t K : cur[Eo]) {
                    if (K >= V || K == v) continue;
                    if (!(Dot(n1[K], n1[v]) > -0.35f) || !(Dot(n1[K], n1[Eo]) > -0.1f)) continue;
                    if (!(Dot(pos[K] - pos[Eo], g) > 0)) continue;
                    const float R = Length(pos[K] - pos[v]);
                    if (!(R > 1.05f * I) || R > rMax) continue;
                    const float c = Dot((pos[K] - pos[v]) / R, g);
                    if (c > best) {
                        best = c;
                        next[v][k] = K;
                    }
                }
            }
        });
        if (march) std::swap(cur, next);
    }
}

void ComputeOcclusion(const SeamMeshView& mv, const SelectionState& sel, const PrecomputedHighMesh& pre, Fields& f) {
    const uint32_t V = pre.num_verts;
    const SeamPolyRanges ranges(sel, pre.num_polys);
    std::vector<Vec3f> A, B, C;
    for (uint32_t p = 0; p < pre.num_polys; ++p) {
        uint32_t first = 0, last = 0;
        if (!Usable(pre, p) || !ranges.Get(p, first, last) || last - first < 3 || !mv.CornersValid(first, last))
            continue;
        ForEachPolygonTriangle(mv, first, last, [&](const Vec3f& a, const Vec3f& b, const Vec3f& c) {
            A.push_back(a);
            B.push_back(b);
            C.push_back(c);
        });
    }
    ProxyBVH bvh;
    bvh.BuildFromTriangles(A, B, C);
    if (bvh.nodes.empty()) return;
    const float tMin = std::max(1e-4f * pre.bbox_diagonal, 0.5f * pre.mean_edge_length);
    const float tMax = 0.035f * pre.bbox_diagonal;
    // Once the mean edge reaches 0.056 of the diagonal, the ray interval is too short and occl is
    // left as it was.
    if (!(tMax > 1.25f * tMin)) return;
    ForEachSeamItem(V, [&](int64_t vi) {
        const uint32_t v = uint32_t(vi);
        if (!f.surfaceVerts[v]) return;
        const Vec3f n = pre.vert_normal_smooth[v];
        Vec3f t1, t2;
        TangentFrame(n, t1, t2);
        const Vec3f o = f.origPos[v] + n * (0.25f * tMin);
        int hits = 0;
        for (int j = 0; j < 6; ++j) {
            const float th = float(j) * 3.14159265f / 3.0f;
            // Six directions 60 degrees apart, rising about 38 degrees from the tangent plane.
            // Three hits give 0.5.
            const Vec3f d = Normalize(n * 0.62f + (t1 * std::cos(th) + t2 * std::sin(th)) * 0.78f);
            hits += AnyRayHit(bvh, o, d, tMin, tMax) ? 1 : 0;
        }
        f.occl[v] = float(hits) / 6.0f;
    });
}

}  // namespace vadura_didaru::stage1a
