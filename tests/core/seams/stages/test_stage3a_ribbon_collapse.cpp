// Stage 3A: small charts are absorbed, ribbons handed over or split.

#include <gtest/gtest.h>

#include <set>

#include "core/seams/stages/stage3a_ribbon_collapse.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::ChartedGrid;
using seam_test::WorkingFromMesh;

namespace {

size_t Charts(const vd::WorkingMesh& w) { return std::set<int32_t>(w.face_chart.begin(), w.face_chart.end()).size(); }

}  // namespace

TEST(Stage3ARibbonCollapse, Cases) {
    const AutoSeamConfig cfg;
    {
        // A one-face chart with one neighbour is absorbed whole.
        vd::WorkingMesh w = ChartedGrid(6, 6, [](int i, int j) { return i == 2 && j == 2 ? 1 : 0; });
        uint32_t extra = 99;
        EXPECT_EQ(vd::RunStage3A_RibbonCollapse(w, {}, cfg, &extra, nullptr), 0u);
        EXPECT_EQ(extra, 1u);
        EXPECT_EQ(Charts(w), 1u);
    }
    {
        // A one-face-wide strip has no interior vertex: it goes whole to one side.
        vd::WorkingMesh w = ChartedGrid(11, 20, [](int i, int) { return i < 5 ? 0 : i == 5 ? 1 : 2; });
        uint32_t extra = 99;
        EXPECT_EQ(vd::RunStage3A_RibbonCollapse(w, {}, cfg, &extra, nullptr), 1u);
        EXPECT_EQ(extra, 0u);
        EXPECT_EQ(Charts(w), 2u);
        const int32_t strip = w.face_chart[5];
        EXPECT_TRUE(strip == w.face_chart[4] || strip == w.face_chart[6]);
        for (int j = 0; j < 20; ++j) EXPECT_EQ(w.face_chart[size_t(j * 11 + 5)], strip);
    }
    {
        // A three-face-wide strip is split between both sides.
        vd::WorkingMesh w = ChartedGrid(13, 60, [](int i, int) { return i < 5 ? 0 : i < 8 ? 1 : 2; });
        EXPECT_EQ(vd::RunStage3A_RibbonCollapse(w, {}, cfg, nullptr, nullptr), 1u);
        EXPECT_EQ(Charts(w), 2u);
        for (int j = 0; j < 60; ++j) {
            EXPECT_EQ(w.face_chart[size_t(j * 13 + 5)], w.face_chart[size_t(j * 13)]);
            EXPECT_EQ(w.face_chart[size_t(j * 13 + 7)], w.face_chart[size_t(j * 13 + 12)]);
        }
    }
    {
        // Protected borders leave the strip alone.
        vd::WorkingMesh w = ChartedGrid(11, 20, [](int i, int) { return i < 5 ? 0 : i == 5 ? 1 : 2; });
        std::vector<uint8_t> mask(w.num_edges, 1);
        EXPECT_EQ(vd::RunStage3A_RibbonCollapse(w, {}, cfg, nullptr, &mask), 0u);
        EXPECT_EQ(Charts(w), 3u);
    }
    {
        // One chart or none: nothing dissolved, but the pieces are regrouped.
        vd::WorkingMesh w = ChartedGrid(4, 1, [](int, int) { return -1; });
        uint32_t extra = 99;
        EXPECT_EQ(vd::RunStage3A_RibbonCollapse(w, {}, cfg, &extra, nullptr), 0u);
        EXPECT_EQ(extra, 0u);
        EXPECT_EQ(w.face_chart, (std::vector<int32_t>{0, 0, 0, 0}));
    }
}
