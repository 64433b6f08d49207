// First half of stage 1A: the smoothed surface and the per-vertex fields.

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/analysis/stage1a.h"
#include "core/seams/analysis/stage1a_internal.h"

namespace vadura_didaru {

namespace stage1a {

// The second count includes the first, so MeasureVertexFields runs only the difference, and both
// branches keep it larger. With smoothRings 1 the small regime gives 2 and 5. In the large regime
// a diagonal of 200 mean edges makes a = 1 and b = 5, which round to 0 and 9 and end as 3 and 9.
void SmoothingPasses(bool large, int32_t smoothRings, float diag, float meanEdge, int& passes1, int& passes2) {
    const int r = std::clamp(smoothRings, 0, 4);
    if (!large) {
        passes1 = std::min(r + 1, 3);
        passes2 = std::min(r + passes1 + 2, 6);
        return;
    }
    const float m = std::max(1e-6f, meanEdge);
    const float a = 0.005f * diag / m, b = 0.025f * diag / m;
    // Clamped in floating point first: a far stray vertex makes the squares
    // larger than any integer.
    const float ra = std::min(std::round(0.45f * a * a), float(r + 7));
    const float rb = std::min(std::round(0.35f * b * b), float(2 * r + 16));
    passes1 = std::min(std::max(int(ra), 3), r + 7);
    passes2 = std::min(std::max(passes1 + 4, int(rb)), 2 * r + 16);
}

void TangentFrame(const Vec3f& n, Vec3f& t1, Vec3f& t2) {
    // The helper axis switches to x when the normal is close to z, because the cross product of
    // nearly parallel vectors is too short to give a direction. The fixed axes below catch a zero
    // normal.
    const Vec3f h = std::fabs(n.z) < 0.9f ? Vec3f{0, 0, 1} : Vec3f{1, 0, 0};
    Vec3f c = Cross(h, n);
    float len = Length(c);
    t1 = len > 1e-12f ? c / len : Vec3f{1, 0, 0};
    c = Cross(n, t1);
    len = Length(c);
    t2 = len > 1e-12f ? c / len : Vec3f{0, 1, 0};
}

}  // namespace stage1a

using namespace stage1a;

namespace {

Vec3f UnitOr(const Vec3f& v, const Vec3f& fallback) {
    const float len = Length(v);
    // Written as a greater-than test so that a NaN length takes the fallback too.
    return len > 1e-12f ? v / len : fallback;
}

// Area-weighted sums of per-polygon normals onto the corner vertices, serial
// in polygon order so that the sums are the same on every run.
template <typename NormalOf>
void AccumulateVertexNormals(const SeamMeshView& mv, const SeamPolyRanges& ranges, const PrecomputedHighMesh& pre,
                             uint32_t minCorners, NormalOf&& normalOf, std::vector<Vec3f>& acc) {
    const uint32_t V = pre.num_verts;
    // A vertex that no accepted polygon touches keeps a zero sum, which the callers turn into a
    // fallback direction through UnitOr.
    acc.assign(V, Vec3f{0, 0, 0});
    for (uint32_t p = 0; p < pre.num_polys; ++p) {
        if (!Usable(pre, p)) continue;
        uint32_t first = 0, last = 0;
        // The corner check has to come before normalOf, since the callback of step 7 reads
        // positions at these corner vertices without a test of its own.
        if (!ranges.Get(p, first, last) || last - first < minCorners || !mv.CornersValid(first, last)) continue;
        const Vec3f w = normalOf(p, first, last) * pre.poly_area[p];
        for (uint32_t l = first; l < last; ++l) {
            const uint32_t v = mv.LoopVert(l);
            if (v < V) acc[v] += w;
        }
    }
}

}  // namespace

// Measuring and smoothing alternate on one buffer, so the order matters: the first-scale
// displacement and normals must be taken before the second scale moves bufA on. Polygon normals,
// vertex normals and signed relief go into pre for later use, the rest into f.
bool stage1a::MeasureVertexFields(const SeamMeshView& mv, const SelectionState& selection,
                                   const AutoSeamConfig& config, PrecomputedHighMesh& pre, Fields& f) {
    const SeamPolyRanges ranges(selection, pre.num_polys);
    const uint32_t V = pre.num_verts, P = pre.num_polys, E = pre.num_edges;
    // Every per-element array of stage 0 must be there; otherwise nothing runs.
    if (pre.active_poly.size() != P || pre.degenerate_poly.size() != P || pre.edge_flags.size() != E ||
        pre.feature_vert.size() != V || pre.vert_edge_offsets.size() != size_t(V) + 1)
        return false;
    f.large = IsLargeRegime(pre);
    const float eps = pre.params.length_epsilon, ebar = pre.mean_edge_length, diag = pre.bbox_diagonal;
    // The record may count more vertices than the mesh holds; the surplus ones stay at the origin
    // instead of being read out of range.
    const uint32_t posV = std::min(V, mv.VertCount());

    // 1. Vertex masks.
    f.surfaceVerts.assign(V, 0);
    f.boundaryVerts.assign(V, 0);
    for (uint32_t e = 0; e < E; ++e) {
        if (!SurfaceEdge(pre, e)) continue;
        uint32_t a, b;
        if (!mv.EdgeVerts(e, a, b)) continue;
        const bool open = (pre.edge_flags[e] & edge_flags::kOpenBoundary) != 0;
        for (uint32_t v : {a, b})
            if (v < V) {
                f.surfaceVerts[v] = 1;
                if (open) f.boundaryVerts[v] = 1;
            }
    }

    // 2. Smoothing buffers.
    f.origPos.assign(V, Vec3f{0, 0, 0});
    for (uint32_t v = 0; v < posV; ++v) f.origPos[v] = mv.Pos(v);
    std::vector<Vec3f> bufA = f.origPos, bufB(V, Vec3f{0, 0, 0});

    // 3. Base normals.
    std::vector<Vec3f> acc;
    AccumulateVertexNormals(mv, ranges, pre, 1, [&](uint32_t p, uint32_t, uint32_t) { return pre.poly_normal[p]; },
                            acc);
    f.baseNormal.resize(V);
    ForEachSeamItem(V, [&](int64_t v) { f.baseNormal[v] = UnitOr(acc[v], Vec3f{0, 0, 1}); });

    // 4. Pass counts.
    int passes1 = 0, passes2 = 0;
    SmoothingPasses(f.large, config.smoothRings, diag, ebar, passes1, passes2);

    // 5, 8. Jacobi smoothing steps; the result is always back in bufA.
    auto step = [&](float factor) {
        // Each vertex reads only bufA and writes only its own slot of bufB, so the result does not
        // depend on the order in which vertices are handled.
        ForEachSeamItem(V, [&](int64_t vi) {
            const uint32_t v = uint32_t(vi);
            const Vec3f x = bufA[v];
            // Copied before the early returns: a vertex that is skipped must still carry its
            // position across the swap, or it would fall back to an older one.
            bufB[v] = x;
            // Feature vertices are pinned here, which keeps marked features in place while the
            // surface around them relaxes.
            if (!f.surfaceVerts[v] || pre.feature_vert[v]) return;
            const uint32_t r0 = pre.vert_edge_offsets[v], r1 = pre.vert_edge_offsets[v + 1];
            if (r1 <= r0 || r1 > pre.vert_edges.size()) return;
            float W = 0;
            Vec3f S{0, 0, 0};
            for (uint32_t i = r0; i < r1; ++i) {
                const uint32_t e = pre.vert_edges[i];
                if (e >= E || !SurfaceEdge(pre, e)) continue;
                // A boundary vertex follows only its open edges, so the rim is smoothed along
                // itself and not pulled into the surface.
                if (f.boundaryVerts[v] && !(pre.edge_flags[e] & edge_flags::kOpenBoundary)) continue;
                const uint32_t u = OtherEnd(mv, e, v);
                if (u >= V) continue;
                // Inverse-length weights favour near neighbours: edges of length 1 and 4 weigh 1
                // and 0.25, so the nearer one supplies 80 percent of the pull.
                const float w = 1.0f / std::max(eps, pre.edge_length[e]);
                W += w;
                S += (bufA[u] - x) * w;
            }
            if (W > 1e-20f) bufB[v] = x + S * (factor / W);
        });
        std::swap(bufA, bufB);
    };
    // The negative step pushes back slightly more than the positive one pulled, to counter the
    // shrinking of plain smoothing. A vertex 1 unit from fixed neighbours goes to 0.5 and then out
    // to 0.765.
    auto taubin = [&](int passes) {
        for (int i = 0; i < passes; ++i) {
            step(0.5f);
            step(-0.53f);
        }
    };
    taubin(passes1);

    // 6. First-scale displacement.
    f.displacement.assign(V, 0.0f);
    {
        // The reach of smoothing grows with the square root of the passes, so the large regime
        // scales by that, capped by the share of the diagonal. With mean edge 1, diagonal 1000 and
        // 4 passes it is min(5, 2.7) = 2.7.
        const float s1 = f.large ? std::min(0.005f * diag, std::max(1.25f, 1.35f * std::sqrt(float(passes1))) * ebar)
                                 : 0.005f * diag;
        const float den = std::max(1.5f * ebar, s1);
        ForEachSeamItem(V, [&](int64_t v) {
            // Only movement along the base normal counts; sliding sideways within the surface adds
            // nothing.
            if (f.surfaceVerts[v]) f.displacement[v] = std::fabs(Dot(bufA[v] - f.origPos[v], f.baseNormal[v])) / den;
        });
    }

    // 7. Normals of the first smoothed surface (large regime).
    if (f.large) {
        AccumulateVertexNormals(
            mv, ranges, pre, 3,
            [&](uint32_t p, uint32_t first, uint32_t last) {
                // Summing the cross products around the closed loop gives the polygon normal
                // wherever the origin lies. Its length is dropped by UnitOr, so the weight stays
                // the original polygon area.
                Vec3f n{0, 0, 0};
                for (uint32_t l = first; l < last; ++l) {
                    const uint32_t nl = l + 1 < last ? l + 1 : first;
                    n += Cross(bufA[mv.LoopVert(l)], bufA[mv.LoopVert(nl)]);
                }
                return UnitOr(n, pre.poly_normal[p]);
            },
            acc);
        f.scale1Normal.resize(V);
        ForEachSeamItem(V, [&](int64_t v) { f.scale1Normal[v] = UnitOr(acc[v], f.baseNormal[v]); });
    }

    // 8. Second scale.
    taubin(passes2 - passes1);

    // 9. Second-scale displacement.
    {
        const float s2 = f.large ? std::min(0.025f * diag, std::max(2.0f, 1.35f * std::sqrt(float(passes2))) * ebar)
                                 : 0.025f * diag;
        const float den = std::max(2.5f * ebar, s2);
        ForEachSeamItem(V, [&](int64_t v) {
            if (!f.surfaceVerts[v]) return;
            // The wider scale gets a 1.25 gain and the stronger scale wins: a shift of 2 over a
            // divisor of 5 gives 0.5 and replaces a first-scale 0.3.
            const float d = 1.25f * std::fabs(Dot(bufA[v] - f.origPos[v], f.baseNormal[v])) / den;
            f.displacement[v] = std::max(f.displacement[v], d);
        });
    }
    // No smoothing step may run after this move, because bufA no longer holds the positions.
    f.smoothed = std::move(bufA);
    bufB.clear();
    bufB.shrink_to_fit();
    const std::vector<Vec3f>& x2 = f.smoothed;

    // 10. Smoothed polygon normals.
    pre.poly_normal_smooth.resize(P);
    ForEachSeamItem(P, [&](int64_t pi) {
        const uint32_t p = uint32_t(pi);
        pre.poly_normal_smooth[p] = pre.poly_normal[p];
        uint32_t first = 0, last = 0;
        if (!Usable(pre, p) || !ranges.Get(p, first, last) || last - first < 3 || !mv.CornersValid(first, last))
            return;
        const Vec3f c0 = x2[mv.LoopVert(first)];
        Vec3f n{0, 0, 0};
        for (uint32_t l = first + 1; l + 1 < last; ++l) n += Cross(x2[mv.LoopVert(l)] - c0, x2[mv.LoopVert(l + 1)] - c0);
        const float len = Length(n);
        // The fan sum is twice the polygon area long, hence the doubled epsilon. A polygon that
        // smoothing has collapsed keeps its original normal.
        if (len > 2.0f * pre.params.area_epsilon) pre.poly_normal_smooth[p] = n / len;
    });

    // 11. One pass of polygon normal diffusion (large regime).
    if (f.large) {
        // The copy is needed because polygons read their neighbours' normals while their own are
        // being overwritten.
        const std::vector<Vec3f> old = pre.poly_normal_smooth;
        ForEachSeamItem(P, [&](int64_t pi) {
            const uint32_t p = uint32_t(pi);
            uint32_t first = 0, last = 0;
            if (!Usable(pre, p)) return;
            const Vec3f np = old[p];
            Vec3f sum = np * (2.0f * pre.poly_area[p]);
            if (ranges.Get(p, first, last))
                for (uint32_t l = first; l < last && l < selection.loop_edge.size(); ++l) {
                    const uint32_t e = selection.loop_edge[l];
                    if (e >= E || int32_t(e) < 0 || (pre.edge_flags[e] & 0x7) != 0) continue;
                    const uint32_t q = pre.edge_poly0[e] == p ? pre.edge_poly1[e] : pre.edge_poly0[e];
                    if (!Usable(pre, q)) continue;
                    // A neighbour bent by more than about 44 degrees counts for a twentieth of its
                    // area, so diffusion evens out noise without rounding off sharp edges.
                    const float w = Dot(np, old[q]) > 0.72f ? pre.poly_area[q] : 0.05f * pre.poly_area[q];
                    sum += old[q] * w;
                }
            pre.poly_normal_smooth[p] = UnitOr(sum, np);
        });
    }

    // 12. Smoothed vertex normals and signed relief.
    AccumulateVertexNormals(mv, ranges, pre, 1,
                            [&](uint32_t p, uint32_t, uint32_t) { return pre.poly_normal_smooth[p]; }, acc);
    pre.vert_normal_smooth.assign(V, Vec3f{0, 0, 1});
    pre.vert_signed_field.assign(V, 0.0f);
    {
        const float den = std::max(1e-7f, ebar);
        ForEachSeamItem(V, [&](int64_t v) {
            const Vec3f n = UnitOr(acc[v], f.baseNormal[v]);
            pre.vert_normal_smooth[v] = n;
            // Measured in mean edge lengths: positive where the original surface stands out beyond
            // the smoothed one, negative where it sinks below. Standing 0.5 out with a mean edge
            // of 0.25 gives 2.
            pre.vert_signed_field[v] = Dot(f.origPos[v] - x2[v], n) / den;
        });
    }
    acc.clear();
    acc.shrink_to_fit();

    // 13. Crease strength, then one spreading pass along strong vertices.
    f.crease.assign(V, 0.0f);
    {
        // The large regime relies mostly on the smoothed normals, the small one mostly on the
        // original ones.
        const float wj = f.large ? 0.75f : 0.35f, wk = f.large ? 0.25f : 0.65f;
        ForEachSeamItem(V, [&](int64_t vi) {
            const uint32_t v = uint32_t(vi);
            if (!f.surfaceVerts[v]) return;
            const uint32_t r0 = pre.vert_edge_offsets[v], r1 = std::min<uint32_t>(pre.vert_edge_offsets[v + 1], uint32_t(pre.vert_edges.size()));
            if (r1 <= r0) return;
            float F = 0, c = 0, b = 0;
            for (uint32_t i = r0; i < r1; ++i) {
                const uint32_t e = pre.vert_edges[i];
                if (e >= E || !SurfaceEdge(pre, e)) continue;
                const uint32_t u = OtherEnd(mv, e, v);
                if (u >= V) continue;
                // 0 for parallel normals, 1 at a right angle, 2 for opposite ones; the clamp
                // removes rounding beyond the unit range.
                const float J = 1.0f - Clamp(Dot(pre.vert_normal_smooth[v], pre.vert_normal_smooth[u]), -1, 1);
                const float K = 1.0f - Clamp(Dot(f.baseNormal[v], f.baseNormal[u]), -1, 1);
                F = std::max(F, wj * J + wk * K);
                c = std::max(c, J);
                const uint32_t p0 = pre.edge_poly0[e], p1 = pre.edge_poly1[e];
                if ((pre.edge_flags[e] & 0x7) == 0 && p0 < P && p1 < P && !pre.degenerate_poly[p0] &&
                    !pre.degenerate_poly[p1]) {
                    const float js = 1.0f - Clamp(Dot(pre.poly_normal_smooth[p0], pre.poly_normal_smooth[p1]), -1, 1);
                    const float kr = 1.0f - Clamp(Dot(pre.poly_normal[p0], pre.poly_normal[p1]), -1, 1);
                    b = std::max(b, wj * js + wk * kr);
                }
            }
            float a;
            // A real bend between polygons lets the vertex normals add to it: b = 0.2 and F = 0.3
            // give a = 0.1 and a crease of about 0.32. Below the limit the small regime uses the
            // polygon bend alone.
            if (b >= 0.008f)
                a = Clamp(0.5f * std::max(0.5f * F, b), 0, 1);
            else
                a = f.large ? Clamp(0.5f * std::max(0.7f * c, b), 0, 1) : std::max(0.0f, 0.5f * b);
            f.crease[v] = std::sqrt(a);
        });
        std::vector<float> spread = f.crease;
        const float threshold = f.large ? 0.008f : 0.02f;
        ForEachSeamItem(V, [&](int64_t vi) {
            const uint32_t v = uint32_t(vi);
            // Weak vertices take nothing from their neighbours, so strength runs along a crease
            // and does not leak into flat areas.
            if (!f.surfaceVerts[v] || f.crease[v] < threshold) return;
            float best = 0;
            const uint32_t r0 = pre.vert_edge_offsets[v], r1 = std::min<uint32_t>(pre.vert_edge_offsets[v + 1], uint32_t(pre.vert_edges.size()));
            for (uint32_t i = r0; i < r1; ++i) {
                const uint32_t e = pre.vert_edges[i];
                if (e >= E) continue;
                const uint32_t u = OtherEnd(mv, e, v);
                if (u < V) best = std::max(best, f.crease[u]);
            }
            // Reads the unspread values, so strength travels one edge at most: 0.1 beside 0.8
            // becomes 0.52.
            spread[v] = std::max(f.crease[v], 0.65f * best);
        });
        f.crease = std::move(spread);
    }

    // 14, 15. Bending stencil and occlusion rays.
    f.bendScore.assign(V, 0.0f);
    // All scores are sized and zeroed first, because each regime fills only its own and the others
    // must still be readable per vertex.
    f.valleyScore.assign(V, 0.0f);
    f.ridgeScore.assign(V, 0.0f);
    f.occl.assign(V, 0.0f);
    if (f.large && V > 0) ComputeBending(mv, pre, f);
    if (!f.large && config.occlusionEnabled && pre.active_poly_count > 15) ComputeOcclusion(mv, selection, pre, f);
    return true;
}

// The fields live only for this call, and the edge features are computed only when the vertex
// fields were measured.
void RunStage1A_TaubinAndFeatures(const SharedMesh& mesh, const SelectionState& selection,
                                  const AutoSeamConfig& config, PrecomputedHighMesh& pre) {
    const SeamMeshView mv(mesh);
    Fields f;
    if (stage1a::MeasureVertexFields(mv, selection, config, pre, f)) ComputeEdgeFeatures(mv, selection, config, pre, f);
}

}  // namespace vadura_didaru
