/*
 * Derives stage inputs from nothing but a mesh's positions and topology. The working mesh keeps
 * the source's vertex, edge and polygon ids, so a test can use one id on both sides. Its arrays
 * are filled in dependency order: positions give the box, the edge table gives each corner its
 * edge, and the faces met per edge give the flags and then the starting seams. The charted grid is
 * built on top of that result, while the analysis record is filled separately and needs a
 * selection whose topology was built from the same mesh.
 */
#pragma once
// Working meshes straight from a generated mesh, for tests of the chart
// stages that need no feature analysis: every polygon is a face, every edge
// a working edge, flags from the topology only (bit 0 on open borders, bit 2
// on edges with three or more faces), plain geometric fields, no features.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/working_mesh/working_mesh.h"
#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace seam_test {

inline vadura_didaru::WorkingMesh WorkingFromMesh(const SharedMesh& m) {
    namespace vd = vadura_didaru;
    using vd::Vec3f;
    vd::WorkingMesh w;
    const std::vector<uint32_t> off = plyra::test::PolyOffsets(m);
    const std::vector<float>& pos = *m.positions;
    w.num_vertices = m.V;
    w.num_faces = m.P;
    w.num_edges = m.E;
    // One component is claimed whatever the mesh looks like, and every face gets component 0
    // below, so separate pieces are not told apart.
    w.num_components = w.num_seam_components = 1;
    for (uint32_t v = 0; v < m.V; ++v) w.positions.emplace_back(pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]);
    // The box starts inside out, so the first vertex sets both corners.
    Vec3f lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (const Vec3f& p : w.positions) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    const Vec3f d = hi - lo;
    // The floor keeps the diagonal above zero when all vertices coincide; the shortest allowed
    // edge length is scaled from it.
    w.bbox_diagonal = std::max(1e-6f, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    for (int a = 0; a < 3; ++a) {
        w.bbox_min[a] = (&lo.x)[a];
        w.bbox_max[a] = (&hi.x)[a];
        w.bbox_center[a] = 0.5f * ((&lo.x)[a] + (&hi.x)[a]);
    }
    const std::vector<int32_t>& edges = *m.edges;
    for (uint32_t e = 0; e < m.E; ++e) {
        w.edge_v0.push_back(uint32_t(edges[2 * e]));
        w.edge_v1.push_back(uint32_t(edges[2 * e + 1]));
    }
    // The lowest edge id between two vertices (a table, so large meshes
    // build quickly).
    auto pairKey = [](uint32_t a, uint32_t b) { return (uint64_t(std::min(a, b)) << 32) | std::max(a, b); };
    std::unordered_map<uint64_t, uint32_t> edgeIds;
    edgeIds.reserve(m.E);
    // try_emplace leaves an existing entry alone, so counting upwards keeps the lowest id of a
    // repeated pair. The smaller vertex goes in the key's high half: (7, 3) and (3, 7) both give 3
    // << 32 | 7.
    for (uint32_t e = 0; e < m.E; ++e) edgeIds.try_emplace(pairKey(w.edge_v0[e], w.edge_v1[e]), e);
    auto edgeOf = [&](uint32_t a, uint32_t b) -> uint32_t {
        const auto it = edgeIds.find(pairKey(a, b));
        return it == edgeIds.end() ? vd::kNone : it->second;
    };
    // Counts every face at an edge, while edge_face0 and edge_face1 hold just the first two. A
    // third face is therefore seen only in this count, which later sets the irregular flag.
    std::vector<uint32_t> faceCount(m.E, 0);
    w.edge_face0.assign(m.E, vd::kNone);
    w.edge_face1.assign(m.E, vd::kNone);
    w.face_vert_offsets.push_back(0);
    double area = 0.0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const uint32_t b = off[p], n = off[p + 1] - off[p];
        Vec3f newell, centroid;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t v = uint32_t((*m.loop_verts)[b + k]), u = uint32_t((*m.loop_verts)[b + (k + 1) % n]);
            w.face_verts.push_back(v);
            const uint32_t e = edgeOf(v, u);
            // Corner k holds the edge from its vertex to the next one. kNone is stored too when no
            // edge joins them, so that this array stays in step with face_verts.
            w.face_corner_edges.push_back(e);
            if (e != vd::kNone) {
                if (faceCount[e] == 0) w.edge_face0[e] = p;
                else if (faceCount[e] == 1) w.edge_face1[e] = p;
                ++faceCount[e];
            }
            const Vec3f& a = w.positions[v];
            const Vec3f& c = w.positions[u];
            // Newell's sum: its direction is the face normal and its length twice the area of a
            // flat polygon. A counter-clockwise unit square in the xy plane sums to (0, 0, 2), so
            // its area is 1.
            newell += Vec3f((a.y - c.y) * (a.z + c.z), (a.z - c.z) * (a.x + c.x), (a.x - c.x) * (a.y + c.y));
            centroid += a;
        }
        w.face_vert_offsets.push_back(uint32_t(w.face_verts.size()));
        const float len = std::sqrt(newell.x * newell.x + newell.y * newell.y + newell.z * newell.z);
        w.face_normals.push_back(vd::Normalize(newell, Vec3f(0, 0, 1)));
        w.face_areas.push_back(0.5f * len);
        // The plain mean of the corners, not weighted by area; a face without corners skips the
        // division by zero.
        w.face_centroids.push_back(n ? centroid * (1.0f / float(n)) : centroid);
        area += 0.5 * len;
    }
    w.face_smooth_normals = w.face_normals;
    w.face_max_feature.assign(m.P, 0.0f);
    w.face_visibility.assign(m.P, 1.0f);
    w.face_component.assign(m.P, 0);
    w.face_seam_component.assign(m.P, 0);
    for (uint32_t p = 0; p < m.P; ++p) w.face_source_poly.push_back(p);
    w.total_area = area > 1e-20 ? area : 1.0;
    w.edge_flags.assign(m.E, 0);
    double lengthSum = 0.0;
    for (uint32_t e = 0; e < m.E; ++e) {
        // An edge with two faces gets neither flag, and nor does one without faces.
        if (faceCount[e] == 1) w.edge_flags[e] |= vd::kEdgeOpenBorder;
        if (faceCount[e] >= 3) w.edge_flags[e] |= vd::kEdgeIrregular;
        const Vec3f dv = w.positions[w.edge_v1[e]] - w.positions[w.edge_v0[e]];
        // A collapsed edge still gets a small positive length, and with it a positive cut cost,
        // since the costs are copied from the lengths.
        const float len = std::max(1e-7f * w.bbox_diagonal, std::sqrt(dv.x * dv.x + dv.y * dv.y + dv.z * dv.z));
        w.edge_length.push_back(len);
        lengthSum += len;
    }
    w.mean_edge_length = m.E ? float(lengthSum / m.E) : 0.01f;
    w.edge_signed_curvature.assign(m.E, 0.0f);
    w.edge_crease.assign(m.E, 0.0f);
    w.edge_feature.assign(m.E, 0.0f);
    w.edge_cut_cost = w.edge_length;
    w.edge_barrier_weight.assign(m.E, 1.0f);
    w.edge_visibility.assign(m.E, 1.0f);
    for (uint32_t e = 0; e < m.E; ++e) w.edge_source_edge.push_back(e);
    w.vertex_normals.assign(m.V, Vec3f(0, 0, 0));
    // Each face adds its normal times its area, so large faces count for more. A vertex without
    // faces keeps a zero sum and falls back to +z when normalised.
    for (uint32_t p = 0; p < m.P; ++p)
        for (uint32_t k = w.face_vert_offsets[p]; k < w.face_vert_offsets[p + 1]; ++k)
            w.vertex_normals[w.face_verts[k]] += w.face_normals[p] * w.face_areas[p];
    for (Vec3f& n : w.vertex_normals) n = vd::Normalize(n, Vec3f(0, 0, 1));
    w.vertex_signed_curvature.assign(m.V, 0.0f);
    w.vertex_feature.assign(m.V, 0.0f);
    w.vertex_constrained.assign(m.V, 0);
    vd::BuildWorkingCSR(w);
    w.face_chart.assign(m.P, -1);
    w.edge_seam.assign(m.E, 0);
    // Only open borders and irregular edges carry a flag here, so no other edge can start as a
    // seam.
    for (uint32_t e = 0; e < m.E; ++e)
        if (w.edge_flags[e] & vd::kEdgeStartSeamMask) w.edge_seam[e] = 1;
    return w;
}

// A flat nx x ny grid of unit quads whose face (i, j) gets chart
// `chartOf(i, j)`; the total area is scaled by `areaScale` (the grid as a
// small part of a larger surface keeps merges clear of area limits).
template <typename ChartOf>
vadura_didaru::WorkingMesh ChartedGrid(int nx, int ny, ChartOf&& chartOf, double areaScale = 10.0) {
    std::vector<float> pos;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            pos.push_back(float(i));
            pos.push_back(float(j));
            pos.push_back(0.0f);
        }
    plyra::test::PolyList polys;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            polys.push_back({j * (nx + 1) + i, j * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i});
    vadura_didaru::WorkingMesh w = WorkingFromMesh(plyra::test::MakeMesh(pos, polys));
    // Face ids follow the order in which the quads were pushed, row by row, so face (i, j) is j *
    // nx + i.
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) w.face_chart[size_t(j * nx + i)] = chartOf(i, j);
    // Only the total grows: a 4 x 3 grid reports 120 by default, while its faces still have area 1
    // each.
    w.total_area *= areaScale;
    return w;
}

// Faces 0 .. F - 1.
inline std::vector<uint32_t> AllFaces(const vadura_didaru::WorkingMesh& w) {
    std::vector<uint32_t> f(w.num_faces);
    for (uint32_t i = 0; i < w.num_faces; ++i) f[i] = i;
    return f;
}

// The analysis record fields the direct builder and the island evaluation
// read, filled from the mesh's topology:
// `active` polygons, flags from the number of active polygons per edge.
inline vadura_didaru::PrecomputedHighMesh Record(const SharedMesh& m, const SelectionState& sel,
                                                 const std::vector<uint8_t>& active) {
    vadura_didaru::PrecomputedHighMesh pre;
    pre.num_verts = m.V;
    pre.num_polys = m.P;
    pre.num_edges = m.E;
    pre.active_poly = active;
    // Adds up the entries themselves, so `active` must hold 0 or 1, one entry per polygon.
    for (uint8_t a : active) pre.active_poly_count += a;
    pre.edge_poly0.assign(m.E, vadura_didaru::kNoId);
    pre.edge_poly1.assign(m.E, vadura_didaru::kNoId);
    pre.edge_flags.assign(m.E, 0);
    std::vector<uint32_t> total(m.E, 0);
    for (uint32_t p = 0; p < m.P; ++p)
        for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l) {
            const uint32_t e = sel.loop_edge[l];
            ++total[e];
            if (!active[p]) continue;
            // The first active polygon stays in edge_poly0 and each later one overwrites
            // edge_poly1: active polygons 5, 8 and 9 at one edge leave 5 and 9.
            if (pre.edge_poly0[e] == vadura_didaru::kNoId) pre.edge_poly0[e] = p;
            else pre.edge_poly1[e] = p;
        }
    for (uint32_t e = 0; e < m.E; ++e) {
        if (pre.edge_poly0[e] == vadura_didaru::kNoId) continue;
        // `total` also counts inactive polygons, which tells a true mesh boundary from the rim of
        // the active part. An edge between active polygon 4 and inactive polygon 9 has total 2 but
        // no edge_poly1, so it becomes kBorder.
        if (total[e] == 1) pre.edge_flags[e] |= vadura_didaru::edge_flags::kOpenBoundary;
        else if (pre.edge_poly1[e] == vadura_didaru::kNoId) pre.edge_flags[e] |= vadura_didaru::edge_flags::kBorder;
    }
    // Areas and lengths are all 1, whatever the positions say.
    pre.poly_area.assign(m.P, 1.0f);
    pre.poly_shell.assign(m.P, 0);
    pre.poly_seam_region.assign(m.P, 0);
    pre.edge_length.assign(m.E, 1.0f);
    return pre;
}

}  // namespace seam_test
