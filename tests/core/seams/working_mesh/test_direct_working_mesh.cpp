// The direct working mesh: faces, edges and flags from the analysis record.

#include <gtest/gtest.h>

#include <atomic>

#include "core/seams/working_mesh/direct_working_mesh.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;

using seam_test::Record;

// Builds small meshes, derives the selection topology and an analysis record from them, and checks
// the working mesh made from all three. The order is fixed, because the record needs the topology
// and the build needs both. The cases cover adjacency and starting seams, a build stopped by its
// cancel flag, polygons left out of the active mask, and a reduced build that must agree with the
// full one on the fields it keeps.
TEST(DirectWorkingMesh, QuadAndTriangle) {
    // Quad 0-1-2-3 and triangle 1-4-2 share edge 1-2; vertex 5 is unused.
    SharedMesh m = plyra::test::MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5f, 0, 9, 9, 9}, {{0, 1, 2, 3}, {1, 4, 2}});
    SelectionState sel;
    sel.BuildTopology(m, true);
    vd::PrecomputedHighMesh pre = Record(m, sel, {1, 1});
    // Edge 0-1 is a border of the quad. It alone gets the kept flag, so the loop below can tell a
    // kept seam from the other borders.
    const int32_t kept = seam_test::EdgeOf(m, 0, 1);
    pre.edge_flags[size_t(kept)] |= vd::edge_flags::kKeptSeam;
    vd::WorkingMesh w;
    vd::BuildDirectWorkingMesh(m, sel, pre, w);
    EXPECT_EQ(w.num_faces, 2u);
    // The unused vertex 5 is counted too, so vertices keep the mesh's numbering.
    EXPECT_EQ(w.num_vertices, 6u);
    EXPECT_EQ(w.num_edges, m.E);
    // Each face's corners run from its offset to the next one: 0 to 4 for the quad, 4 to 7 for the
    // triangle.
    EXPECT_EQ(w.face_vert_offsets, (std::vector<uint32_t>{0, 4, 7}));
    // Equal neighbouring offsets mean an empty edge list, as vertex 5 touches no edge.
    EXPECT_EQ(w.vert_edge_offsets[5], w.vert_edge_offsets[6]);
    EXPECT_EQ(w.face_source_poly, (std::vector<uint32_t>{0, 1}));
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        // The direction in which an edge is stored is not fixed, so both orders of 1 and 2 are
        // accepted.
        const bool shared = (w.edge_v0[e] == 1 && w.edge_v1[e] == 2) || (w.edge_v0[e] == 2 && w.edge_v1[e] == 1);
        EXPECT_NE(w.edge_face0[e], vd::kNone);
        EXPECT_EQ(w.edge_face1[e] != vd::kNone, shared);
        // The kept seam starts as a seam; a plain border does not.
        EXPECT_EQ(w.edge_seam[e], w.edge_source_edge[e] == uint32_t(kept) ? 1 : 0);
    }
    for (uint32_t c = 0; c < 7; ++c) EXPECT_LT(w.face_corner_edges[c], w.num_edges);
    // No face belongs to a chart yet; -1 marks that.
    for (int32_t c : w.face_chart) EXPECT_EQ(c, -1);
}

TEST(DirectWorkingMesh, ARaisedCancelLeavesTheBuildUnfinished) {
    SharedMesh m = seam_test::FlatGrid(4, 3);
    SelectionState sel;
    sel.BuildTopology(m, true);
    const vd::PrecomputedHighMesh pre = Record(m, sel, std::vector<uint8_t>(m.P, 1));
    for (const bool raised : {false, true}) {
        SCOPED_TRACE(raised);
        // The flag has its final value before the build starts, so the outcome does not depend on
        // thread timing.
        std::atomic<bool> cancel{raised};
        int steps = 0;
        vd::WorkingMesh w;
        // The callback counts finished passes: five for a full build, one when the flag is already
        // raised.
        vd::BuildDirectWorkingMesh(m, sel, pre, w, [&](double) { ++steps; }, vd::WorkingMeshFields::All, &cancel);
        // Stopped after its first pass: the faces are numbered, nothing else.
        EXPECT_EQ(steps, raised ? 1 : 5);
        // The face count is set even in the stopped build, while the arrays are still empty, so
        // this count alone does not show that a build finished.
        EXPECT_EQ(w.num_faces, m.P);
        EXPECT_EQ(w.face_verts.empty(), raised);
        EXPECT_EQ(w.edge_seam.empty(), raised);
        EXPECT_EQ(w.face_chart.size(), raised ? 0u : size_t(m.P));
    }
}

TEST(DirectWorkingMesh, InactivePolygonAndMissingCornerEdge) {
    SharedMesh m = seam_test::FlatGrid(2, 1);
    SelectionState sel;
    sel.BuildTopology(m, true);
    // Only the first of the two quads is active. Its four edges are all that the working mesh
    // keeps.
    const vd::PrecomputedHighMesh pre = Record(m, sel, {1, 0});
    vd::WorkingMesh w;
    vd::BuildDirectWorkingMesh(m, sel, pre, w);
    ASSERT_EQ(w.num_faces, 1u);
    EXPECT_EQ(w.num_edges, 4u);
    uint32_t between = 0;
    // The edge between the two quads is flagged, but it gets no second face and does not start as
    // a seam, just like a border.
    for (uint32_t e = 0; e < w.num_edges; ++e)
        if (w.edge_flags[e] & vd::kEdgeNextToInactive) {
            ++between;
            EXPECT_EQ(w.edge_face1[e], vd::kNone);
            EXPECT_EQ(w.edge_seam[e], 0);
        }
    EXPECT_EQ(between, 1u);
    // A corner whose edge the selection does not know.
    SelectionState broken = sel;
    // The active quad is polygon 0, so loop 1 of the mesh is also corner 1 of the working mesh,
    // the one checked below. The record was made with the intact selection.
    broken.loop_edge.MutableData()[1] = 0xFFFFFFFFu;
    vd::WorkingMesh b;
    vd::BuildDirectWorkingMesh(m, broken, pre, b);
    EXPECT_EQ(b.face_corner_edges[1], vd::kNone);
}

// A build for the disc repairs alone leaves out the fields only the other
// stages read and gives every field it keeps exactly as the full build.
TEST(DirectWorkingMesh, ChartRepairsKeepEveryFieldTheyRead) {
    SharedMesh m = seam_test::FlatGrid(3, 2);
    SelectionState sel;
    sel.BuildTopology(m, true);
    // Polygon 2 is inactive, so six polygons give five faces and polygon numbers no longer match
    // face numbers throughout.
    vd::PrecomputedHighMesh pre = Record(m, sel, {1, 1, 0, 1, 1, 1});
    // Distinct values in every field that either build copies.
    const uint32_t P = pre.num_polys, V = pre.num_verts, E = pre.num_edges;
    for (uint32_t p = 0; p < P; ++p) {
        const float x = float(p);
        // Appending is right only while Record leaves these arrays empty; the ones written by
        // index, such as poly_area, must already have their full size. If Record began to fill an
        // appended array, the values here would land behind its entries.
        pre.poly_normal.push_back(vd::Vec3f(0.0f, 0.1f * x, 1.0f));
        pre.poly_normal_smooth.push_back(vd::Vec3f(0.2f * x, 0.0f, 1.0f));
        pre.poly_centroid.push_back(vd::Vec3f(x, 2.0f * x, 0.0f));
        pre.poly_area[p] = 1.0f + x;
        pre.poly_edge_feature_max.push_back(0.3f * x);
        pre.poly_edge_weight_mean.push_back(0.4f * x);
        pre.poly_shell[p] = int32_t(p % 2);
        pre.poly_seam_region[p] = int32_t(p % 3);
    }
    for (uint32_t v = 0; v < V; ++v) {
        const float x = float(v);
        pre.vert_normal_smooth.push_back(vd::Vec3f(0.0f, 0.0f, 1.0f + x));
        pre.vert_signed_field.push_back(0.5f * x);
        pre.vert_feature_max.push_back(0.6f * x);
        pre.feature_vert.push_back(uint8_t(v % 2));
    }
    for (uint32_t e = 0; e < E; ++e) {
        const float x = float(e);
        pre.edge_length[e] = 1.0f + x;
        pre.edge_signed_curvature.push_back(0.1f * x);
        pre.edge_sharpness.push_back(0.2f * x);
        // Each field has its own factor, so reading the wrong source in one build shows up as a
        // mismatch: edge 2 has a feature of 0.6 but a cut cost of 0.8.
        pre.edge_feature.push_back(0.3f * x);
        pre.edge_cut_cost.push_back(0.4f * x);
        pre.edge_feature_weight.push_back(0.5f * x);
        pre.edge_cost_scale.push_back(0.6f * x);
    }
    vd::WorkingMesh all, lean;
    vd::BuildDirectWorkingMesh(m, sel, pre, all);
    // The empty braces take the place of the progress callback, which has to be passed to reach
    // the field choice after it.
    vd::BuildDirectWorkingMesh(m, sel, pre, lean, {}, vd::WorkingMeshFields::ChartRepairs);
    ASSERT_EQ(all.num_faces, 5u);
    EXPECT_EQ(lean.num_faces, all.num_faces);
    EXPECT_EQ(lean.num_vertices, all.num_vertices);
    EXPECT_EQ(lean.num_edges, all.num_edges);
    // Compares sizes first, so that b is never read past its end, then each component exactly.
    // There is no tolerance, since both builds start from the same input, and a NaN counts as
    // different even from itself.
    const auto same3 = [](const std::vector<vd::Vec3f>& a, const std::vector<vd::Vec3f>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) return false;
        return true;
    };
    EXPECT_TRUE(same3(lean.positions, all.positions));
    EXPECT_TRUE(same3(lean.face_normals, all.face_normals));
    EXPECT_TRUE(same3(lean.face_centroids, all.face_centroids));
    EXPECT_EQ(lean.vertex_constrained, all.vertex_constrained);
    EXPECT_EQ(lean.vert_edge_offsets, all.vert_edge_offsets);
    EXPECT_EQ(lean.vert_edges, all.vert_edges);
    EXPECT_EQ(lean.vert_face_offsets, all.vert_face_offsets);
    EXPECT_EQ(lean.vert_faces, all.vert_faces);
    EXPECT_EQ(lean.face_vert_offsets, all.face_vert_offsets);
    EXPECT_EQ(lean.face_verts, all.face_verts);
    EXPECT_EQ(lean.face_corner_edges, all.face_corner_edges);
    EXPECT_EQ(lean.face_areas, all.face_areas);
    EXPECT_EQ(lean.face_source_poly, all.face_source_poly);
    EXPECT_EQ(lean.edge_v0, all.edge_v0);
    EXPECT_EQ(lean.edge_v1, all.edge_v1);
    EXPECT_EQ(lean.edge_face0, all.edge_face0);
    EXPECT_EQ(lean.edge_face1, all.edge_face1);
    EXPECT_EQ(lean.edge_flags, all.edge_flags);
    EXPECT_EQ(lean.edge_length, all.edge_length);
    EXPECT_EQ(lean.edge_signed_curvature, all.edge_signed_curvature);
    EXPECT_EQ(lean.edge_crease, all.edge_crease);
    EXPECT_EQ(lean.edge_feature, all.edge_feature);
    EXPECT_EQ(lean.edge_cut_cost, all.edge_cut_cost);
    EXPECT_EQ(lean.edge_source_edge, all.edge_source_edge);
    EXPECT_EQ(lean.face_chart, all.face_chart);
    EXPECT_EQ(lean.edge_seam, all.edge_seam);
    // The full build holds the fields the other stages read; the lean one none.
    EXPECT_EQ(all.vertex_normals.size(), size_t(V));
    EXPECT_EQ(all.face_seam_component.size(), size_t(all.num_faces));
    EXPECT_EQ(all.edge_visibility.size(), size_t(all.num_edges));
    // Empty means left out, not filled with defaults. The sizes above show, for one vertex, one
    // face and one edge array, that the full build does fill them.
    EXPECT_TRUE(lean.vertex_normals.empty());
    EXPECT_TRUE(lean.vertex_signed_curvature.empty());
    EXPECT_TRUE(lean.vertex_feature.empty());
    EXPECT_TRUE(lean.face_smooth_normals.empty());
    EXPECT_TRUE(lean.face_max_feature.empty());
    EXPECT_TRUE(lean.face_visibility.empty());
    EXPECT_TRUE(lean.face_component.empty());
    EXPECT_TRUE(lean.face_seam_component.empty());
    EXPECT_TRUE(lean.edge_barrier_weight.empty());
    EXPECT_TRUE(lean.edge_visibility.empty());
}
