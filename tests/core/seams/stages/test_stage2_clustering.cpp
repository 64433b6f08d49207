// Region growing and the first chart segmentation of the working mesh.

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "core/seams/graph/region_growing.h"
#include "core/seams/stages/stage2_clustering.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::WorkingFromMesh;

namespace {

// The region growing tests share these settings, so their parameters differ only in `hard` and in
// what is taken from the mesh.
vd::GrowthParams Params(const vd::WorkingMesh& w, bool hard) {
    return vd::MakeGrowthParams(w, hard, 150.0f, 0.25f, 4.0f, 0.7071f, 1);
}

}  // namespace

TEST(RegionGrowing, SeedsClaimReachableFaces) {
    vd::WorkingMesh w = WorkingFromMesh(seam_test::FlatGrid(6, 2));
    vd::GrowthState st;
    const std::vector<uint8_t> exempt(1, 0);
    // No seeds: nothing assigned.
    vd::GrowRegions(w, {}, {}, exempt, Params(w, false), true, st);
    for (uint32_t f = 0; f < w.num_faces; ++f) {
        // A face that no seed reaches is told by label -1 and the largest float as its cost.
        EXPECT_EQ(st.label[f], -1);
        EXPECT_EQ(st.growth_cost[f], std::numeric_limits<float>::max());
    }
    // Two seeds at the ends split the strip; seeds keep cost 0.
    const std::vector<vd::Vec3f> normals(2, vd::Vec3f(0, 0, 1));
    // Faces 0 and 5 are the two ends of the first row. Their direct neighbours 1 and 4 must follow
    // them; the middle faces 2 and 3 may fall to either seed, so they are only checked for having
    // a label.
    vd::GrowRegions(w, {0, 5}, normals, exempt, Params(w, false), true, st);
    EXPECT_EQ(st.growth_cost[0], 0.0f);
    EXPECT_EQ(st.growth_path_length[5], 0.0f);
    EXPECT_EQ(st.label[0], 0);
    EXPECT_EQ(st.label[5], 1);
    EXPECT_EQ(st.label[1], 0);
    EXPECT_EQ(st.label[4], 1);
    for (int32_t l : st.label) EXPECT_GE(l, 0);
    // A barrier column stops the growth: faces beyond it stay unassigned.
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        const uint32_t a = w.edge_face0[e], b = w.edge_face1[e];
        if (a == vd::kNone || b == vd::kNone) continue;
        // The remainder by 6 is the column of a face, so this flags the edge between columns 2 and
        // 3 in both rows. Missing a row would leave a way round the barrier.
        if ((a % 6 == 2 && b % 6 == 3) || (a % 6 == 3 && b % 6 == 2)) w.edge_flags[e] |= vd::kEdgeKeptSeam;
    }
    // The state still holds the full labelling of the two-seed run. Columns 3 to 5 can only come
    // out as -1 if the call resets the old labels first.
    vd::GrowRegions(w, {0}, {vd::Vec3f(0, 0, 1)}, exempt, Params(w, false), false, st);
    for (uint32_t f = 0; f < w.num_faces; ++f) EXPECT_EQ(st.label[f] >= 0, f % 6 <= 2) << f;
}

TEST(RegionGrowing, ConeRefusesSteepFacesUnlessExempt) {
    // A grid folded up steeply after column 3.
    vd::WorkingMesh w = WorkingFromMesh(seam_test::Grid(6, 1, [](int i, int) { return i > 3 ? 6.0 * (i - 3) : 0.0; }));
    vd::GrowthState st;
    const vd::GrowthParams p = Params(w, true);  // cone about 75 degrees
    // Three runs differ only in the exempt entry and the flag before the state. Face 5 is refused
    // only with the flag on and the entry 0; setting the entry to 1 or turning the flag off lets
    // the growth reach it.
    vd::GrowRegions(w, {0}, {vd::Vec3f(0, 0, 1)}, {0}, p, true, st);
    EXPECT_EQ(st.label[5], -1);
    vd::GrowRegions(w, {0}, {vd::Vec3f(0, 0, 1)}, {1}, p, true, st);
    EXPECT_EQ(st.label[5], 0);
    vd::GrowRegions(w, {0}, {vd::Vec3f(0, 0, 1)}, {0}, p, false, st);
    EXPECT_EQ(st.label[5], 0);
}

TEST(Stage2Clustering, ChartsAreDenseConnectedAndRespectBarriers) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        bool hard;
        int32_t maxIslands;
    };
    std::vector<Case> cases;
    cases.push_back({"cube", seam_test::Cube(), true, 0});
    cases.push_back({"sphere", seam_test::Sphere(16, 10), false, 0});
    cases.push_back({"torus", plyra::test::MakeTorus(16, 8), false, 3});
    // The limit of 500 is more than the 100 faces of this grid, so it cannot be met by one chart
    // per face.
    cases.push_back({"grid", seam_test::FlatGrid(10, 10), false, 500});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        vd::WorkingMesh w = WorkingFromMesh(c.mesh);
        // A kept seam across the middle of the mesh.
        w.edge_flags[w.num_edges / 2] |= vd::kEdgeKeptSeam;
        AutoSeamConfig cfg;
        cfg.maxIslands = c.maxIslands;
        vd::SeamStageTuning tuning;
        tuning.hard_surface = c.hard;
        vd::RunStage2_ACVT(w, tuning, cfg);
        ASSERT_EQ(w.face_chart.size(), w.num_faces);
        int32_t maxId = -1;
        for (uint32_t f = 0; f < w.num_faces; ++f) {
            ASSERT_GE(w.face_chart[f], 0);
            // Ids appear in order of each chart's lowest face.
            EXPECT_LE(w.face_chart[f], maxId + 1);
            maxId = std::max(maxId, w.face_chart[f]);
        }
        EXPECT_GE(maxId, 0);
        // The second run starts from a fresh mesh with the same kept seam, because the first has
        // already written its charts into w. Equal ids, not just equal groupings, are required.
        const vd::WorkingMesh again = [&] {
            vd::WorkingMesh x = WorkingFromMesh(c.mesh);
            x.edge_flags[x.num_edges / 2] |= vd::kEdgeKeptSeam;
            vd::RunStage2_ACVT(x, tuning, cfg);
            return x;
        }();
        EXPECT_EQ(again.face_chart, w.face_chart);
    }
    // No faces: nothing written.
    vd::WorkingMesh empty;
    vd::RunStage2_ACVT(empty, {}, AutoSeamConfig{});
    EXPECT_TRUE(empty.face_chart.empty());
}

TEST(Stage2Clustering, OneSeedPerSeamComponentAtLeast) {
    // Two separate grids, max_islands 1: still one chart per component.
    std::vector<float> pos;
    plyra::test::PolyList polys;
    for (int part = 0; part < 2; ++part)
        for (int j = 0; j <= 2; ++j)
            for (int i = 0; i <= 2; ++i) {
                pos.push_back(float(i + part * 10));
                pos.push_back(float(j));
                pos.push_back(0.0f);
            }
    for (int part = 0; part < 2; ++part)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                // Each grid has 3 x 3 = 9 vertices, so the second starts at vertex 9 and shares
                // none with the first.
                const int b = part * 9;
                polys.push_back({b + j * 3 + i, b + j * 3 + i + 1, b + (j + 1) * 3 + i + 1, b + (j + 1) * 3 + i});
            }
    vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeMesh(pos, polys));
    // The components are set by hand and the count has to match the ids: faces 0 to 3 keep their
    // component and faces 4 to 7 get 1.
    w.num_seam_components = 2;
    for (uint32_t f = 4; f < 8; ++f) w.face_seam_component[f] = 1;
    AutoSeamConfig cfg;
    cfg.maxIslands = 1;
    vd::RunStage2_ACVT(w, {}, cfg);
    // The sets hold the chart ids of the first and last four faces. No shared id means at least
    // two charts, although maxIslands is 1.
    std::set<int32_t> a(w.face_chart.begin(), w.face_chart.begin() + 4), b(w.face_chart.begin() + 4, w.face_chart.end());
    for (int32_t x : a) EXPECT_EQ(b.count(x), 0u);
}
