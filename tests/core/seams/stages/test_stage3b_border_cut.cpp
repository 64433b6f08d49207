// Stage 3B: the border between two charts moves onto cheaper edges.

#include <gtest/gtest.h>

#include "core/seams/stages/stage3b_border_cut.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/stages/chart_stage_threads.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::WorkingFromMesh;

namespace {

constexpr int kNx = 14, kNy = 6;
// Hard-surface constants: bands three rings deep, so the outer ring ties
// each side to its chart.
const vd::SeamStageTuning kHard{true};

// Grid faces (i, j) -> chart 0 left of `split(j)`, else 1; the vertical edge
// column at x = `creaseX` costs `ratio` times a plain edge's seam cost.
template <typename Split>
vd::WorkingMesh SplitGrid(Split&& split, int creaseX, float ratio) {
    vd::WorkingMesh w = WorkingFromMesh(seam_test::FlatGrid(kNx, kNy));
    for (int j = 0; j < kNy; ++j)
        for (int i = 0; i < kNx; ++i) w.face_chart[size_t(j * kNx + i)] = i < split(j) ? 0 : 1;
    const float plain = 0.04f + 1.0f;  // Y x length + cut cost of a unit edge
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        const vd::Vec3f a = w.positions[w.edge_v0[e]], b = w.positions[w.edge_v1[e]];
        if (a.x == b.x && a.x == float(creaseX)) w.edge_cut_cost[e] = ratio * plain - 0.04f;
    }
    return w;
}

std::vector<int32_t> StraightAt(int x) {
    std::vector<int32_t> c(kNx * kNy);
    for (int j = 0; j < kNy; ++j)
        for (int i = 0; i < kNx; ++i) c[size_t(j * kNx + i)] = i < x ? 0 : 1;
    return c;
}

}  // namespace

TEST(Stage3BBorderCut, ZigZagBorderSnapsToCrease) {
    vd::DinicMinCut solver;
    solver.Reserve(4096, 16384);
    vd::WorkingMesh w = SplitGrid([](int j) { return j % 2 ? 6 : 8; }, 7, 0.2f);
    vd::RunStage3B_GraphMinCut(w, solver, kHard, nullptr);
    EXPECT_EQ(w.face_chart, StraightAt(7));
    // Protected edges give no arc and no cost: a protected column is free.
    vd::WorkingMesh p = SplitGrid([](int) { return 7; }, 7, 1.0f);
    std::vector<uint8_t> mask(p.num_edges, 0);
    for (uint32_t e = 0; e < p.num_edges; ++e) {
        const vd::Vec3f a = p.positions[p.edge_v0[e]], b = p.positions[p.edge_v1[e]];
        mask[e] = a.x == b.x && a.x == 9.0f;
    }
    vd::RunStage3B_GraphMinCut(p, solver, kHard, &mask);
    EXPECT_EQ(p.face_chart, StraightAt(9));
}

TEST(Stage3BBorderCut, MovesOnlyWhenClearlyCheaper) {
    vd::DinicMinCut solver;
    struct Case {
        float ratio;
        int expectX;
    };
    for (const Case c : {Case{0.997f, 7}, Case{0.99f, 8}}) {
        vd::WorkingMesh w = SplitGrid([](int) { return 7; }, 8, c.ratio);
        vd::RunStage3B_GraphMinCut(w, solver, kHard, nullptr);
        EXPECT_EQ(w.face_chart, StraightAt(c.expectX)) << c.ratio;
    }
}

TEST(Stage3BBorderCut, NoPairsNoChange) {
    vd::DinicMinCut solver;
    // One chart; charts only across a flagged edge column; a chart of -1.
    vd::WorkingMesh one = SplitGrid([](int) { return 0; }, 7, 0.2f);
    const std::vector<int32_t> before = one.face_chart;
    vd::RunStage3B_GraphMinCut(one, solver, kHard, nullptr);
    EXPECT_EQ(one.face_chart, before);

    vd::WorkingMesh flagged = SplitGrid([](int) { return 7; }, 8, 0.2f);
    for (uint32_t e = 0; e < flagged.num_edges; ++e) {
        const vd::Vec3f a = flagged.positions[flagged.edge_v0[e]], b = flagged.positions[flagged.edge_v1[e]];
        if (a.x == b.x && a.x == 7.0f) flagged.edge_flags[e] |= vd::kEdgeKeptSeam;
    }
    vd::RunStage3B_GraphMinCut(flagged, solver, kHard, nullptr);
    EXPECT_EQ(flagged.face_chart, StraightAt(7));

    vd::WorkingMesh unassigned = SplitGrid([](int) { return 7; }, 8, 0.2f);
    for (int32_t& c : unassigned.face_chart)
        if (c == 1) c = -1;
    const std::vector<int32_t> u0 = unassigned.face_chart;
    vd::RunStage3B_GraphMinCut(unassigned, solver, kHard, nullptr);
    EXPECT_EQ(unassigned.face_chart, u0);

    vd::WorkingMesh empty;
    vd::RunStage3B_GraphMinCut(empty, solver, kHard, nullptr);
}

TEST(Stage3BBorderCut, ManyPairsMoveAlikeAtAnyThreadCount) {
    // A grid of 6 x 4 charts with jagged borders and cheap edge columns and
    // rows beside them: many pairs, several of them sharing a chart, move.
    constexpr int nx = 96, ny = 64, block = 16;
    vd::WorkingMesh start = WorkingFromMesh(seam_test::FlatGrid(nx, ny));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int bx = std::min((i + j % 3) / block, nx / block - 1), by = std::min((j + i % 2) / block, ny / block - 1);
            start.face_chart[size_t(j * nx + i)] = by * (nx / block) + bx;
        }
    for (uint32_t e = 0; e < start.num_edges; ++e) {
        const vd::Vec3f a = start.positions[start.edge_v0[e]], b = start.positions[start.edge_v1[e]];
        const bool column = a.x == b.x && int(a.x) % block == 1, row = a.y == b.y && int(a.y) % block == 1;
        if (column || row) start.edge_cut_cost[e] *= 0.2f;
    }
    const std::vector<int32_t> charts = seam_test::ExpectSameChartsAtThreadCounts(
        start, [](vd::WorkingMesh& w, vd::DinicMinCut& solver) { vd::RunStage3B_GraphMinCut(w, solver, {}, nullptr); });
    EXPECT_NE(charts, start.face_chart);
}
