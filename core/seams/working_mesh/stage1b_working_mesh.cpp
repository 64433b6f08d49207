/*
 * Builds the mesh that later seam steps work on, either directly from the source or, for large
 * inputs, as a decimated proxy. On the proxy path it triangulates the active polygons in a
 * normalised frame, runs the quadric setup and then the decimation, and scales the result back. It
 * then numbers the surviving vertices, maps full vertices onto them, and fills the per-face data.
 * Edges are rebuilt from the faces last, since the flood fill that finds the connected pieces
 * needs their flags and face links.
 */
#include "core/seams/working_mesh/stage1b_working_mesh.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/mesh/union_find.h"
#include "core/seams/working_mesh/direct_working_mesh.h"
#include "core/seams/working_mesh/quadric_decimation.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

// The lower target grows with the input from 25000 at three million triangles to a limit of 48000,
// and the upper is three times that but at least 120000. At T = 6000000, T / 120 is 50000, so the
// targets are 48000 and 144000. The formula also gives 25000 and 120000 at exactly three million,
// so there is no jump.
ProxyTargets ProxyTriangleTargets(uint64_t T) {
    if (T < 3000000) return {25000, 120000};
    const uint64_t t = std::min<uint64_t>(T / 120, 48000);
    return {t, std::max<uint64_t>(3 * t, 120000)};
}

namespace {

// Lets arrays that are empty or too short stand for a default value instead of being read past
// their end.
template <typename T>
T At(const std::vector<T>& a, size_t i, T fallback) {
    return i < a.size() ? a[i] : fallback;
}

// One side of a face, stored with its vertices in ascending order. reversed tells that the face
// runs from hi to lo; two neighbours with matching winding cross their shared edge in opposite
// directions.
struct HalfCorner {
    uint32_t lo, hi, face, corner;
    uint8_t reversed;
};

// Pieces joined across edges none of whose `mask` bits are set.
uint32_t FloodPieces(const WorkingMesh& w, uint8_t mask, std::vector<int32_t>& id) {
    const uint32_t F = w.num_faces;
    id.assign(F, -1);
    std::vector<uint32_t> queue;
    int32_t next = 0;
    // Starting from the lowest face without an id makes the numbering depend only on face order.
    for (uint32_t s = 0; s < F; ++s) {
        if (id[s] != -1) continue;
        id[s] = next;
        queue.assign(1, s);
        // The vector serves as a queue: h moves forward while new faces are added at the end.
        for (size_t h = 0; h < queue.size(); ++h) {
            const uint32_t f = queue[h];
            for (uint32_t k = w.face_vert_offsets[f]; k < w.face_vert_offsets[f + 1]; ++k) {
                const uint32_t e = w.face_corner_edges[k];
                if (e >= w.num_edges || (w.edge_flags[e] & mask) != 0) continue;
                const uint32_t g = w.edge_face0[e] == f ? w.edge_face1[e] : w.edge_face0[e];
                // This also stops at open borders, where the second face is kNone.
                if (g >= F || id[g] != -1) continue;
                id[g] = next;
                queue.push_back(g);
            }
        }
        ++next;
    }
    return uint32_t(next);
}

}  // namespace

void RunStage1B_BuildWorkingMesh(const SharedMesh& mesh, const SelectionState& selection, const AutoSeamConfig& config,
                                 PrecomputedHighMesh& pre, WorkingMesh& out) {
    // A first check on the count already known. The count made below can be smaller, since it
    // leaves out degenerate polygons, so the limit is tested again there.
    if (pre.active_tri_count <= kDirectWorkingTriangleLimit || pre.num_polys == 0) {
        BuildDirectWorkingMesh(mesh, selection, pre, out);
        return;
    }
    const uint32_t V = pre.num_verts, P = pre.num_polys, Efull = pre.num_edges;
    const std::vector<float>& positions = *mesh.positions;
    const std::vector<int32_t>& loops = *mesh.loop_verts;
    const std::vector<int32_t>& edgeVerts = *mesh.edges;
    const std::vector<uint32_t>& offsets = selection.poly_loop_offsets;

    // Triangle count of this triangulation first: the proxy path is only
    // worth preparing when it exceeds the direct limit as well.
    std::vector<uint64_t> firstTri(size_t(P) + 1, 0);
    for (uint32_t p = 0; p < P; ++p) {
        uint64_t n = 0;
        if (At(pre.active_poly, p, uint8_t(0)) && !At(pre.degenerate_poly, p, uint8_t(0)) &&
            size_t(p) + 1 < offsets.size() && offsets[p + 1] > offsets[p])
            n = offsets[p + 1] - offsets[p];
        // A polygon with n corners gives n - 2 triangles. Corner counts of 4, 3 and 5 give starts
        // 0, 2, 3 and a total of 6, so each polygon owns a fixed range and the ranges can be
        // filled in parallel.
        firstTri[p + 1] = firstTri[p] + (n >= 3 ? n - 2 : 0);
    }
    const uint64_t T = firstTri[P];
    if (T <= kDirectWorkingTriangleLimit) {
        BuildDirectWorkingMesh(mesh, selection, pre, out);
        return;
    }
    out.is_proxy = 1;

    DecimationState s;
    const Vec3f center = pre.bbox_center;
    // Brings the bounding box diagonal to length 2, so the fixed thresholds in the decimation act
    // alike on models of any size. A diagonal of 50 gives a scale of 0.04.
    const float scale = 2.0f / std::max(1e-6f, pre.bbox_diagonal);
    s.position.resize(V);
#pragma omp parallel for schedule(static)
    for (int64_t vi = 0; vi < int64_t(V); ++vi) {
        const size_t v = size_t(vi);
        const Vec3f p = 3 * v + 2 < positions.size() ? Vec3f(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2])
                                                     : center;
        s.position[v] = (p - center) * scale;
    }
    s.normal.resize(V);
    s.curvature.resize(V);
    s.feature.resize(V);
    for (uint32_t v = 0; v < V; ++v) {
        s.normal[v] = At(pre.vert_normal_smooth, v, Vec3f(0, 0, 1));
        s.curvature[v] = At(pre.vert_signed_field, v, 0.0f);
        s.feature[v] = At(pre.vert_feature_max, v, 0.0f);
    }
    s.used.assign(V, 0);
    s.boundary.assign(V, 0);
    s.seam.assign(V, 0);
    s.locked.assign(V, 0);
    for (uint32_t e = 0; e < Efull; ++e) {
        // Edges without a polygon are passed over, so a vertex that has no other edges stays
        // unused and gets no proxy.
        if (At(pre.edge_poly0, e, kNoId) == kNoId || 2 * size_t(e) + 1 >= edgeVerts.size()) continue;
        const uint8_t f = At(pre.edge_flags, e, uint8_t(0));
        for (int k = 0; k < 2; ++k) {
            const uint32_t v = uint32_t(edgeVerts[2 * size_t(e) + k]);
            if (v >= V) continue;
            s.used[v] = 1;
            // Flags add up over all edges of a vertex, so one border or irregular edge is enough
            // to lock it.
            if (f & edge_flags::kOpenBoundary) s.boundary[v] = 1;
            if (f & edge_flags::kKeptSeam) s.seam[v] = 1;
            if (f & (edge_flags::kBorder | edge_flags::kIrregular)) s.locked[v] = 1;
        }
    }
    s.parent.resize(V);
    for (uint32_t v = 0; v < V; ++v) s.parent[v] = v;

    // Quads split along the shorter diagonal (ties c0-c2), other polygons fan.
    s.tri_verts.assign(3 * T, 0u);
    s.tri_poly.assign(T, 0u);
    s.tri_component.assign(T, -1);
    s.tri_seam_component.assign(T, -1);
    s.tri_alive.assign(T, 1);
#pragma omp parallel for schedule(static)
    for (int64_t pi = 0; pi < int64_t(P); ++pi) {
        const uint32_t p = uint32_t(pi);
        const uint64_t t0 = firstTri[p], nt = firstTri[p + 1] - t0;
        if (nt == 0) continue;
        const uint32_t b = offsets[p];
        auto corner = [&](uint32_t k) {
            const size_t l = size_t(b) + k;
            return l < loops.size() ? uint32_t(loops[l]) : kNone;
        };
        auto put = [&](uint64_t t, uint32_t x, uint32_t y, uint32_t z) {
            s.tri_verts[3 * t] = x;
            s.tri_verts[3 * t + 1] = y;
            s.tri_verts[3 * t + 2] = z;
            s.tri_poly[t] = p;
            s.tri_component[t] = int32_t(At(pre.poly_shell, p, kNoId));
            s.tri_seam_component[t] = At(pre.poly_seam_region, p, -1);
            if (x >= V || y >= V || z >= V) {
                // The slot was already counted in firstTri, so a triangle with a bad corner is
                // marked dead rather than skipped. Its ids become 0 so that no index out of range
                // stays in the array.
                s.tri_alive[t] = 0;
                s.tri_verts[3 * t] = s.tri_verts[3 * t + 1] = s.tri_verts[3 * t + 2] = 0;
            }
        };
        const uint32_t c0 = corner(0);
        if (nt == 2 && offsets[p + 1] - b == 4) {
            const uint32_t c1 = corner(1), c2 = corner(2), c3 = corner(3);
            bool alt = false;
            if (c0 < V && c1 < V && c2 < V && c3 < V) {
                const Vec3f d31 = s.position[c3] - s.position[c1], d20 = s.position[c2] - s.position[c0];
                // Squared lengths are enough for the comparison. Both ways of splitting keep the
                // winding of the polygon.
                alt = Dot(d31, d31) < Dot(d20, d20);
            }
            if (alt) {
                put(t0, c0, c1, c3);
                put(t0 + 1, c1, c2, c3);
            } else {
                put(t0, c0, c1, c2);
                put(t0 + 1, c0, c2, c3);
            }
        } else {
            for (uint64_t k = 0; k < nt; ++k) put(t0 + k, c0, corner(uint32_t(k + 1)), corner(uint32_t(k + 2)));
        }
    }
    s.num_components = std::max(1u, pre.shell_count);
    // Needs the finished triangles and flags, and must come before the decimation, which reads the
    // quadrics.
    BuildVertexQuadrics(s, pre, edgeVerts);
    const ProxyTargets targets = ProxyTriangleTargets(T);
    const bool hard = pre.params.hard_surface_flag != 0;
    // Hard surfaces guard their features more strongly: at feature 0.5 the cost is multiplied by 8
    // instead of 5.
    DecimateTriangles(s, edgeVerts, pre, targets.lower, targets.upper, hard ? 14.0 : 8.0);

    // Working vertices in order of first appearance in the alive triangles.
    const uint32_t Vp = uint32_t(s.p_position.size());
    // The triangles now hold proxy ids. Proxies that were merged away or have no triangle left
    // keep kNone and are dropped from the result.
    std::vector<uint32_t> working(Vp, kNone), faces;
    uint32_t Vw = 0;
    for (size_t t = 0; t < s.tri_poly.size(); ++t) {
        if (!s.tri_alive[t]) continue;
        faces.push_back(uint32_t(t));
        for (int i = 0; i < 3; ++i) {
            const uint32_t p = s.tri_verts[3 * t + i];
            if (working[p] == kNone) working[p] = Vw++;
        }
    }
    out.num_vertices = Vw;
    out.positions.resize(Vw);
    out.vertex_normals.resize(Vw);
    out.vertex_signed_curvature.resize(Vw);
    out.vertex_feature.resize(Vw);
    out.vertex_constrained.resize(Vw);
    const float inv = 1.0f / scale;
    for (uint32_t p = 0; p < Vp; ++p) {
        const uint32_t w = working[p];
        if (w == kNone) continue;
        // Undoes the scaling and centring applied before the decimation.
        out.positions[w] = s.p_position[p] * inv + center;
        out.vertex_normals[w] = s.p_normal[p];
        out.vertex_signed_curvature[w] = s.p_curvature[p];
        out.vertex_feature[w] = s.p_feature[p];
        out.vertex_constrained[w] = (s.p_seam[p] || s.p_locked[p]) ? 1 : 0;
    }

    out.full_to_working_vertex.assign(V, -1);
    std::vector<uint32_t> sourceCount(size_t(Vw) + 1, 0u);
    for (uint32_t v = 0; v < V; ++v) {
        // Follows a vertex through both phases: to its survivor in the full mesh, to that one's
        // proxy, and to the proxy's own survivor. If any step leads nowhere, the entry stays -1.
        const uint32_t r = vesk_uv::FindSetRoot(s.parent, v);
        if (!s.used[r] || s.proxy_of[r] == kNone) continue;
        const uint32_t q = vesk_uv::FindSetRoot(s.p_parent, s.proxy_of[r]);
        if (working[q] == kNone) continue;
        out.full_to_working_vertex[v] = int32_t(working[q]);
        ++sourceCount[working[q] + 1];
    }
    for (uint32_t w = 0; w < Vw; ++w) sourceCount[w + 1] += sourceCount[w];
    out.vert_source_offsets = sourceCount;
    out.vert_source_verts.resize(sourceCount[Vw]);
    {
        // Going through v in ascending order leaves each source list sorted by full vertex id.
        std::vector<uint32_t> fill(sourceCount.begin(), sourceCount.end() - 1);
        for (uint32_t v = 0; v < V; ++v)
            if (out.full_to_working_vertex[v] >= 0) out.vert_source_verts[fill[size_t(out.full_to_working_vertex[v])]++] = v;
    }
    // Collapses pass on the strongest value of the merged vertices. That is kept for hard
    // surfaces, while other models get averages over all source vertices.
    if (!hard)
        for (uint32_t w = 0; w < Vw; ++w) {
            const uint32_t b = out.vert_source_offsets[w], e = out.vert_source_offsets[w + 1];
            if (e == b) continue;
            double curv = 0, feat = 0, feat2 = 0;
            for (uint32_t j = b; j < e; ++j) {
                const uint32_t v = out.vert_source_verts[j];
                curv += At(pre.vert_signed_field, v, 0.0f);
                const double f = At(pre.vert_feature_max, v, 0.0f);
                feat += f;
                feat2 += f * f;
            }
            const double n = double(e - b);
            out.vertex_signed_curvature[w] = float(curv / n);
            // Mixing in the root mean square keeps a few strong features from being averaged away.
            // Features 0 and 1 have mean 0.5 and root mean square 0.707, which gives 0.225 + 0.389
            // = 0.614.
            out.vertex_feature[w] = float(std::clamp(0.45 * (feat / n) + 0.55 * std::sqrt(feat2 / n), 0.0, 1.0));
        }

    // Faces.
    const uint32_t F = out.num_faces = uint32_t(faces.size());
    out.face_vert_offsets.resize(size_t(F) + 1);
    out.face_verts.resize(3 * size_t(F));
    out.face_normals.resize(F);
    out.face_smooth_normals.resize(F);
    out.face_centroids.resize(F);
    out.face_areas.resize(F);
    out.face_source_poly.resize(F);
    out.face_component.resize(F);
    out.face_seam_component.resize(F);
    out.face_max_feature.resize(F);
    out.face_visibility.resize(F);
    for (int a = 0; a < 3; ++a) {
        out.bbox_min[a] = (&pre.bbox_min.x)[a];
        out.bbox_max[a] = (&pre.bbox_max.x)[a];
        out.bbox_center[a] = (&pre.bbox_center.x)[a];
    }
    out.bbox_diagonal = pre.bbox_diagonal;
    // The floor scales with the model and keeps the area of a collapsed sliver above zero. A
    // diagonal of 10 gives 1e-10.
    const float minArea = pre.bbox_diagonal * pre.bbox_diagonal * 1e-12f;
    double area = 0.0;
    for (uint32_t f = 0; f < F; ++f) {
        const size_t t = faces[f];
        out.face_vert_offsets[f] = 3 * f;
        for (int i = 0; i < 3; ++i) out.face_verts[3 * size_t(f) + i] = working[s.tri_verts[3 * t + i]];
        const Vec3f& q0 = out.positions[out.face_verts[3 * size_t(f)]];
        const Vec3f& q1 = out.positions[out.face_verts[3 * size_t(f) + 1]];
        const Vec3f& q2 = out.positions[out.face_verts[3 * size_t(f) + 2]];
        const Vec3f n = Cross(q1 - q0, q2 - q0);
        const float len = Length(n);
        const uint32_t src = s.tri_poly[t];
        // A face too thin to have a normal of its own takes that of its source polygon.
        out.face_normals[f] = len > 1e-20f ? n / len : At(pre.poly_normal_smooth, src, Vec3f(0, 0, 1));
        out.face_smooth_normals[f] = out.face_normals[f];
        out.face_centroids[f] = (q0 + q1 + q2) * 0.33333334f;
        out.face_areas[f] = std::max(minArea, 0.5f * len);
        area += out.face_areas[f];
        out.face_source_poly[f] = src;
        out.face_component[f] = s.tri_component[t];
        out.face_seam_component[f] = uint32_t(s.tri_seam_component[t]);
        out.face_max_feature[f] = At(pre.poly_edge_feature_max, src, 0.0f);
        out.face_visibility[f] = At(pre.poly_edge_weight_mean, src, 1.0f);
    }
    out.face_vert_offsets[F] = 3 * F;
    out.total_area = area > 1e-20 ? area : 1.0;

    // Edges from half-corners bucketed by their smaller vertex, each bucket
    // ordered by the larger vertex keeping face order.
    const size_t C = 3 * size_t(F);
    std::vector<uint32_t> bucketStart(size_t(Vw) + 1, 0u);
    for (size_t c = 0; c < C; ++c) {
        // The index steps to the next corner of the same triangle: corner 5 gives 5 - 2 + 0 = 3,
        // its first corner.
        const uint32_t a = out.face_verts[c], b = out.face_verts[c - c % 3 + (c % 3 + 1) % 3];
        ++bucketStart[std::min(a, b) + 1];
    }
    for (uint32_t v = 0; v < Vw; ++v) bucketStart[v + 1] += bucketStart[v];
    std::vector<HalfCorner> half(C);
    {
        std::vector<uint32_t> fill(bucketStart.begin(), bucketStart.end() - 1);
        for (size_t c = 0; c < C; ++c) {
            const uint32_t a = out.face_verts[c], b = out.face_verts[c - c % 3 + (c % 3 + 1) % 3];
            half[fill[std::min(a, b)]++] = {std::min(a, b), std::max(a, b), uint32_t(c / 3), uint32_t(c),
                                            uint8_t(a > b ? 1 : 0)};
        }
    }
    // The stable sort keeps equal edges in face order, so edge_face0 below gets the lowest face.
    // Working edges end up numbered by smaller, then larger vertex.
    for (uint32_t v = 0; v < Vw; ++v)
        std::stable_sort(half.begin() + bucketStart[v], half.begin() + bucketStart[v + 1],
                         [](const HalfCorner& x, const HalfCorner& y) { return x.hi < y.hi; });
    out.face_corner_edges.assign(C, kNone);
    out.edge_v0.clear();
    out.edge_v1.clear();
    out.edge_face0.clear();
    out.edge_face1.clear();
    out.edge_flags.clear();
    // Each run of equal vertex pairs becomes one edge.
    for (size_t i = 0; i < C;) {
        size_t j = i + 1;
        while (j < C && half[j].lo == half[i].lo && half[j].hi == half[i].hi) ++j;
        const uint32_t e = uint32_t(out.edge_v0.size());
        out.edge_v0.push_back(half[i].lo);
        out.edge_v1.push_back(half[i].hi);
        out.edge_face0.push_back(half[i].face);
        // Only the first two faces fit here. Further faces on the same edge still refer to it
        // through face_corner_edges.
        out.edge_face1.push_back(j - i >= 2 ? half[i + 1].face : kNone);
        uint8_t flags = 0;
        // A single side is an open border. The edge is irregular with three or more sides, with
        // the same face on both, or when both faces run along it in the same direction. The second
        // test is reached only with at least two sides, so half[i + 1] exists.
        if (j - i == 1) flags = kEdgeOpenBorder;
        else if (j - i >= 3 || half[i].face == half[i + 1].face || half[i].reversed == half[i + 1].reversed)
            flags = kEdgeIrregular;
        out.edge_flags.push_back(flags);
        for (size_t k = i; k < j; ++k) out.face_corner_edges[half[k].corner] = e;
        i = j;
    }
    const uint32_t E = out.num_edges = uint32_t(out.edge_v0.size());
    // Working edges come from the decimated triangles, so none is tied to a full-mesh edge here.
    out.edge_source_edge.assign(E, kNone);

    BuildWorkingCSR(out);
    ComputeProxyFeatureFields(out, pre, edgeVerts, config.occlusionEnabled);

    std::vector<int32_t> pieces;
    // Replaces the component ids carried over from the source polygons, since the pieces are found
    // again on the decimated faces. The second mask blocks one more bit, so a seam piece is never
    // larger than the component it lies in.
    out.num_components = FloodPieces(out, 0x07, out.face_component);
    out.num_seam_components = FloodPieces(out, 0x0F, pieces);
    out.face_seam_component.assign(pieces.begin(), pieces.end());
    // Charts start unassigned, and the only edges set as seams are those whose flags call for it
    // from the start.
    out.face_chart.assign(F, -1);
    out.edge_seam.assign(E, 0);
    for (uint32_t e = 0; e < E; ++e)
        if (out.edge_flags[e] & kEdgeStartSeamMask) out.edge_seam[e] = 1;
}

}  // namespace vadura_didaru
