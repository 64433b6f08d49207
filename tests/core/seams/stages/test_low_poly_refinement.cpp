// Single-face border moves on a direct working mesh.

#include <gtest/gtest.h>

#include <functional>

#include "core/seams/stages/low_poly_refinement.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::ChartedGrid;

namespace {

void SeamsFromCharts(vd::WorkingMesh& w) {
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        const uint32_t a = w.edge_face0[e], b = w.edge_face1[e];
        // An edge without a valid face on both sides gets 0, so the rim of the mesh is never a
        // seam here. The old byte is overwritten, including one a test set by hand.
        w.edge_seam[e] = a < w.num_faces && b < w.num_faces && w.face_chart[a] != w.face_chart[b];
    }
}

bool SeamsAgreeWithCharts(const vd::WorkingMesh& w) {
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        const uint32_t a = w.edge_face0[e], b = w.edge_face1[e];
        if (a >= w.num_faces || b >= w.num_faces) continue;
        // The byte must be exactly 0 or 1; another non-zero value would count as a mismatch. Rim
        // edges are skipped above, whatever their byte holds.
        if (w.edge_seam[e] != (w.face_chart[a] != w.face_chart[b] ? 1 : 0)) return false;
    }
    return true;
}

// An nx x ny grid of unit squares, each split into a lower triangle
// (v00, v10, v11) = face 2 (j nx + i) and an upper one (v00, v11, v01).
vd::WorkingMesh TriangleGrid(int nx, int ny, const std::function<int(int, int, int)>& chartOf) {
    std::vector<float> pos;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) pos.insert(pos.end(), {float(i), float(j), 0.0f});
    plyra::test::PolyList polys;
    auto v = [&](int i, int j) { return j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            polys.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1)});
            polys.push_back({v(i, j), v(i + 1, j + 1), v(i, j + 1)});
        }
    vd::WorkingMesh w = seam_test::WorkingFromMesh(plyra::test::MakeMesh(pos, polys));
    // Charts are written by face index, which works only because the polygons were pushed in this
    // same loop order, lower triangle (h = 0) first.
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            for (int h = 0; h < 2; ++h) w.face_chart[size_t(2 * (j * nx + i) + h)] = chartOf(i, j, h);
    return w;
}

// Looks through the edges of f for one whose other side is g, in either order. It returns kNone
// when the two do not touch, and the tests below index arrays with the result, so they must pass
// real neighbours.
uint32_t EdgeBetween(const vd::WorkingMesh& w, uint32_t f, uint32_t g) {
    for (uint32_t k = w.face_vert_offsets[f]; k < w.face_vert_offsets[f + 1]; ++k) {
        const uint32_t e = w.face_corner_edges[k];
        if ((w.edge_face0[e] == f && w.edge_face1[e] == g) || (w.edge_face0[e] == g && w.edge_face1[e] == f)) return e;
    }
    return vd::kNone;
}

}  // namespace

TEST(RefineLowPolySeams, TriangleWithTwoForeignSidesMoves) {
    // Row 2 is chart 1 except the lower triangle of square (2, 2): its bottom
    // edge borders its own chart 0 below, its other two edges chart 1.
    const uint32_t target = 2 * (2 * 6 + 2);
    // The target is face 28. Its diagonal and right side face chart 1, its bottom side chart 0, so
    // moving it replaces two seam edges by one.
    vd::WorkingMesh w = TriangleGrid(6, 5, [](int i, int j, int h) { return j < 2 || (j == 2 && i == 2 && h == 0) ? 0 : 1; });
    SeamsFromCharts(w);
    // The return value is the number of moves. Exactly one is expected, so the faces around the
    // target must stay put once it has changed chart.
    EXPECT_EQ(vd::RefineLowPolySeams(w, AutoSeamConfig{}), 1);
    EXPECT_EQ(w.face_chart[target], 1);
    EXPECT_TRUE(SeamsAgreeWithCharts(w));
}

TEST(RefineLowPolySeams, FacesThatStay) {
    // A quad of chart 0 jutting into chart 1 from below: three foreign sides.
    auto bump = [](int i, int j) { return j < 3 || (i == 2 && j == 3) ? 0 : 1; };
    // Face 20 has face 14 below it in its own chart, and faces 19, 21 and 26 to the left, right
    // and above in chart 1. Moving it leaves one seam edge, the one to face 14, instead of three.
    const uint32_t target = 3 * 6 + 2;
    struct Case {
        const char* name;
        std::function<void(vd::WorkingMesh&, AutoSeamConfig&)> setup;
        int moves;
    };
    // The first case is the control: the untouched bump does move. Each later case changes one
    // thing and expects 0, so the refusal can be put down to that change.
    const Case cases[] = {
        {"bump moves", [](vd::WorkingMesh&, AutoSeamConfig&) {}, 1},
        {"feature snap off", [](vd::WorkingMesh&, AutoSeamConfig& c) { c.featureSnap = false; }, 0},
        {"flagged edge", [&](vd::WorkingMesh& w, AutoSeamConfig&) {
             // Face target + 6 is the one above, so the flag sits on one of the three sides the
             // move would remove from the seam.
             w.edge_flags[EdgeBetween(w, target, target + 6)] |= vd::kEdgeKeptSeam;
         }, 0},
        {"constrained corner", [&](vd::WorkingMesh& w, AutoSeamConfig&) {
             w.vertex_constrained[w.face_verts[w.face_vert_offsets[target] + 2]] = 1;
         }, 0},
        {"two foreign charts", [&](vd::WorkingMesh& w, AutoSeamConfig&) {
             // Columns 3 to 5 of rows 3 to 5 become chart 2. The right neighbour, face 21, is then
             // chart 2 while faces 19 and 26 stay chart 1, so the foreign sides no longer agree on
             // one chart.
             for (int j = 3; j < 6; ++j)
                 for (int i = 3; i < 6; ++i) w.face_chart[size_t(j * 6 + i)] = 2;
         }, 0},
        {"own edge a seam", [&](vd::WorkingMesh& w, AutoSeamConfig&) {
             // Faces 20 and 14 share chart 0, so this seam byte does not follow from the charts.
             w.edge_seam[EdgeBetween(w, target, target - 6)] = 1;
         }, 0},
    };
    for (const Case& c : cases) {
        vd::WorkingMesh w = ChartedGrid(6, 6, bump);
        AutoSeamConfig cfg;
        // Seams are built before the setup so that a seam edit lands on top of them. Chart edits
        // then need the rebuild below, but the same rebuild would wipe the hand-set byte of the
        // last case.
        SeamsFromCharts(w);
        c.setup(w, cfg);
        // Chart edits need their seams; a seam edit keeps its own bytes.
        if (std::string(c.name) != "own edge a seam") SeamsFromCharts(w);
        // The copies are taken after the setup, so a case with 0 moves shows that the call changed
        // neither array, not just that it returned 0.
        const std::vector<int32_t> charts = w.face_chart;
        const std::vector<uint8_t> seams = w.edge_seam;
        EXPECT_EQ(vd::RefineLowPolySeams(w, cfg), c.moves) << c.name;
        if (c.moves == 0) {
            EXPECT_EQ(w.face_chart, charts) << c.name;
            EXPECT_EQ(w.edge_seam, seams) << c.name;
        } else {
            EXPECT_EQ(w.face_chart[target], 1) << c.name;
            EXPECT_TRUE(SeamsAgreeWithCharts(w)) << c.name;
        }
    }
}

TEST(RefineLowPolySeams, AlternatingRingStays) {
    // A horizontal bar of chart 0 through chart 1 with cheap own edges: each
    // bar face sees own, foreign, own, foreign around it (four changes).
    vd::WorkingMesh w = ChartedGrid(6, 5, [](int, int j) { return j == 2 ? 0 : 1; });
    SeamsFromCharts(w);
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        const uint32_t a = w.edge_face0[e], b = w.edge_face1[e];
        // Moving an inner bar face would turn its two own edges into seams and free the two
        // foreign ones. The low cost on the own edges makes that trade cheap, so the face has to
        // stay for another reason: the bar would be cut in two.
        if (a < w.num_faces && b < w.num_faces && w.face_chart[a] == 0 && w.face_chart[b] == 0) w.edge_cut_cost[e] = 0.1f;
    }
    const std::vector<int32_t> charts = w.face_chart;
    EXPECT_EQ(vd::RefineLowPolySeams(w, AutoSeamConfig{}), 0);
    EXPECT_EQ(w.face_chart, charts);
}

TEST(RefineLowPolySeams, SeventeenCornersNeverMove) {
    // A 17-gon ringed by triangles of another chart except one.
    std::vector<float> pos;
    const int n = 17;
    // Vertices 0 to 16 form the inner ring, and 17 to 33 the outer ring, shifted by half a step so
    // that each outer point sits over the middle of an inner edge.
    for (int k = 0; k < n; ++k) {
        const float a = 6.2831853f * float(k) / float(n);
        pos.insert(pos.end(), {std::cos(a), std::sin(a), 0.0f});
    }
    for (int k = 0; k < n; ++k) {
        const float a = 6.2831853f * (float(k) + 0.5f) / float(n);
        pos.insert(pos.end(), {2.0f * std::cos(a), 2.0f * std::sin(a), 0.0f});
    }
    plyra::test::PolyList polys;
    std::vector<int32_t> centre;
    for (int k = 0; k < n; ++k) centre.push_back(k);
    polys.push_back(centre);
    // The modulo closes the ring: the last triangle is {16, 33, 0}. Each triangle runs its inner
    // edge against the direction of the 17-gon, as two consistently wound neighbours do.
    for (int k = 0; k < n; ++k) polys.push_back({k, n + k, (k + 1) % n});
    vd::WorkingMesh w = seam_test::WorkingFromMesh(plyra::test::MakeMesh(pos, polys));
    w.face_chart[0] = 0;
    // Face 0 is the 17-gon and face 1 + k the triangle on its side k. Only side 0 keeps chart 0,
    // so sixteen of the seventeen sides are foreign.
    for (int k = 0; k < n; ++k) w.face_chart[size_t(1 + k)] = k == 0 ? 0 : 1;
    SeamsFromCharts(w);
    EXPECT_EQ(w.face_chart[0], 0);
    // The number of moves is not checked; the test pins only the chart of the 17-gon.
    vd::RefineLowPolySeams(w, AutoSeamConfig{});
    EXPECT_EQ(w.face_chart[0], 0);
}
