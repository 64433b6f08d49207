// Stage 3C: which charts the waist cut splits.

#include <gtest/gtest.h>

#include <set>

#include "core/seams/stages/stage3c_waist_cut.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/stages/chart_stage_threads.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::WorkingFromMesh;

namespace {

size_t Charts(const vd::WorkingMesh& w) { return std::set<int32_t>(w.face_chart.begin(), w.face_chart.end()).size(); }

// Every face starts in chart 0, so a split seen by a test comes from the stage and not from the
// starting labels.
vd::WorkingMesh OneChart(const SharedMesh& m) {
    vd::WorkingMesh w = WorkingFromMesh(m);
    std::fill(w.face_chart.begin(), w.face_chart.end(), 0);
    return w;
}

}  // namespace

TEST(Stage3CWaistCut, SplitsTubesNotSheets) {
    vd::DinicMinCut solver;
    solver.Reserve(4096, 16384);
    struct Case {
        const char* name;
        SharedMesh mesh;
        size_t charts;
    };
    std::vector<Case> cases;
    cases.push_back({"elongated tube", seam_test::Tube(8, 16), 2});
    cases.push_back({"flat compact sheet", seam_test::FlatGrid(6, 6), 1});
    cases.push_back({"tube of 16 faces", seam_test::Tube(4, 4, 2.0f), 2});
    for (Case& c : cases) {
        vd::WorkingMesh w = OneChart(c.mesh);
        vd::RunStage3C_WaistMinCut(w, solver, {}, AutoSeamConfig{}, nullptr);
        // Tubes have only a lower bound, so the stage may cut them further; the check below makes
        // the sheet's count exact.
        EXPECT_GE(Charts(w), c.charts) << c.name;
        if (c.charts == 1) {
            EXPECT_EQ(Charts(w), 1u) << c.name;
        }
        // Ids are dense from 0 in order of each chart's lowest face.
        int32_t maxId = -1;
        for (int32_t id : w.face_chart) {
            // maxId starts at -1, so face 0 may not go above id 0, and a later id may pass the
            // highest so far by one at most: 0, 0, 1, 0, 2 passes, while 0, 2 fails.
            EXPECT_LE(id, maxId + 1);
            maxId = std::max(maxId, id);
        }
    }
}

TEST(Stage3CWaistCut, SmallChartsAndMeshesStay) {
    vd::DinicMinCut solver;
    // A tube of 15 faces is never examined, as a whole mesh or as a chart.
    vd::WorkingMesh w = OneChart(seam_test::Tube(5, 3));
    vd::RunStage3C_WaistMinCut(w, solver, {}, AutoSeamConfig{}, nullptr);
    EXPECT_EQ(Charts(w), 1u);
    vd::WorkingMesh big = OneChart(seam_test::Tube(5, 6));
    // The 30 faces are halved: chart 0 keeps faces 0 to 14, one short of the 16-face tube that is
    // split above.
    for (uint32_t f = 15; f < big.num_faces; ++f) big.face_chart[f] = 1;
    vd::RunStage3C_WaistMinCut(big, solver, {}, AutoSeamConfig{}, nullptr);
    for (uint32_t f = 0; f < 15; ++f) EXPECT_EQ(big.face_chart[f], 0);
}

TEST(Stage3CWaistCut, RenumberSplitsDisconnectedCharts) {
    vd::WorkingMesh w = WorkingFromMesh(seam_test::FlatGrid(4, 1));
    // Chart 5 sits on faces 0 and 2 with chart 7 between them, so it counts as two pieces and gets
    // ids 0 and 2. The face at -1 gets an id of its own too.
    w.face_chart = {5, 7, 5, -1};
    vd::RenumberChartsByPieces(w);
    EXPECT_EQ(w.face_chart, (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(Stage3CWaistCut, ManyChartsCutAlikeAtAnyThreadCount) {
    // Ten long tube charts one above the other, each split on its own.
    vd::WorkingMesh start = WorkingFromMesh(seam_test::Tube(16, 640));
    // Each chart takes 16 x 64 = 1024 consecutive faces, so the 10240 faces give ids 0 to 9.
    for (uint32_t f = 0; f < start.num_faces; ++f) start.face_chart[f] = int32_t(f / (16 * 64));
    vd::WorkingMesh w = start;
    w.face_chart = seam_test::ExpectSameChartsAtThreadCounts(start, [](vd::WorkingMesh& m, vd::DinicMinCut& solver) {
        vd::RunStage3C_WaistMinCut(m, solver, {}, AutoSeamConfig{}, nullptr);
    });
    EXPECT_GE(Charts(w), 20u);
}
