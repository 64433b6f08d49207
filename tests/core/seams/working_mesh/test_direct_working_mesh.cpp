// The direct working mesh: faces, edges and flags from the analysis record.

#include <gtest/gtest.h>

#include "core/seams/working_mesh/direct_working_mesh.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;

using seam_test::Record;

TEST(DirectWorkingMesh, QuadAndTriangle) {
    // Quad 0-1-2-3 and triangle 1-4-2 share edge 1-2; vertex 5 is unused.
    SharedMesh m = plyra::test::MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5f, 0, 9, 9, 9}, {{0, 1, 2, 3}, {1, 4, 2}});
    SelectionState sel;
    sel.BuildTopology(m, true);
    vd::PrecomputedHighMesh pre = Record(m, sel, {1, 1});
    const int32_t kept = seam_test::EdgeOf(m, 0, 1);
    pre.edge_flags[size_t(kept)] |= vd::edge_flags::kKeptSeam;
    vd::WorkingMesh w;
    vd::BuildDirectWorkingMesh(m, sel, pre, w);
    EXPECT_EQ(w.num_faces, 2u);
    EXPECT_EQ(w.num_vertices, 6u);
    EXPECT_EQ(w.num_edges, m.E);
    EXPECT_EQ(w.face_vert_offsets, (std::vector<uint32_t>{0, 4, 7}));
    EXPECT_EQ(w.vert_edge_offsets[5], w.vert_edge_offsets[6]);
    EXPECT_EQ(w.face_source_poly, (std::vector<uint32_t>{0, 1}));
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        const bool shared = (w.edge_v0[e] == 1 && w.edge_v1[e] == 2) || (w.edge_v0[e] == 2 && w.edge_v1[e] == 1);
        EXPECT_NE(w.edge_face0[e], vd::kNone);
        EXPECT_EQ(w.edge_face1[e] != vd::kNone, shared);
        // The kept seam starts as a seam; a plain border does not.
        EXPECT_EQ(w.edge_seam[e], w.edge_source_edge[e] == uint32_t(kept) ? 1 : 0);
    }
    for (uint32_t c = 0; c < 7; ++c) EXPECT_LT(w.face_corner_edges[c], w.num_edges);
    for (int32_t c : w.face_chart) EXPECT_EQ(c, -1);
}

TEST(DirectWorkingMesh, InactivePolygonAndMissingCornerEdge) {
    SharedMesh m = seam_test::FlatGrid(2, 1);
    SelectionState sel;
    sel.BuildTopology(m, true);
    const vd::PrecomputedHighMesh pre = Record(m, sel, {1, 0});
    vd::WorkingMesh w;
    vd::BuildDirectWorkingMesh(m, sel, pre, w);
    ASSERT_EQ(w.num_faces, 1u);
    EXPECT_EQ(w.num_edges, 4u);
    uint32_t between = 0;
    for (uint32_t e = 0; e < w.num_edges; ++e)
        if (w.edge_flags[e] & vd::kEdgeNextToInactive) {
            ++between;
            EXPECT_EQ(w.edge_face1[e], vd::kNone);
            EXPECT_EQ(w.edge_seam[e], 0);
        }
    EXPECT_EQ(between, 1u);
    // A corner whose edge the selection does not know.
    SelectionState broken = sel;
    broken.loop_edge.MutableData()[1] = 0xFFFFFFFFu;
    vd::WorkingMesh b;
    vd::BuildDirectWorkingMesh(m, broken, pre, b);
    EXPECT_EQ(b.face_corner_edges[1], vd::kNone);
}
