// Stage 4 seam dissolving: which chart pairs merge.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "core/seams/stages/stage4_dissolving.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::ChartedGrid;
using seam_test::WorkingFromMesh;

namespace {

// A flat nx x ny grid whose faces get chart ids from `chartOf(i, j)`.
size_t ChartCount(const vd::WorkingMesh& w) { return std::set<int32_t>(w.face_chart.begin(), w.face_chart.end()).size(); }

uint32_t EdgeBetween(const vd::WorkingMesh& w, uint32_t f, uint32_t g) {
    for (uint32_t e = 0; e < w.num_edges; ++e)
        if ((w.edge_face0[e] == f && w.edge_face1[e] == g) || (w.edge_face0[e] == g && w.edge_face1[e] == f)) return e;
    return vd::kNone;
}

}  // namespace

TEST(Stage4Dissolving, MergesWeakOpenBordersOnly) {
    const AutoSeamConfig cfg;
    const vd::SeamStageTuning organic;
    // Two halves merge; ids compacted first (7 and 3 become 0 and 1).
    {
        vd::WorkingMesh w = ChartedGrid(6, 4, [](int i, int) { return i < 3 ? 7 : 3; });
        vd::RunStage4_SeamDissolving(w, organic, cfg);
        EXPECT_EQ(ChartCount(w), 1u);
        EXPECT_EQ(w.face_chart[0], 0);
    }
    // One flagged edge on the border blocks the pair.
    for (uint8_t bit : {1, 2, 4, 8}) {
        vd::WorkingMesh w = ChartedGrid(6, 4, [](int i, int) { return i < 3 ? 0 : 1; });
        w.edge_flags[EdgeBetween(w, 2, 3)] |= bit;
        vd::RunStage4_SeamDissolving(w, organic, cfg);
        EXPECT_EQ(ChartCount(w), 2u) << int(bit);
    }
    // Different seam groups never merge.
    {
        vd::WorkingMesh w = ChartedGrid(6, 4, [](int i, int) { return i < 3 ? 0 : 1; });
        for (int j = 0; j < 4; ++j)
            for (int i = 3; i < 6; ++i) w.face_seam_component[size_t(j * 6 + i)] = 1;
        w.num_seam_components = 2;
        vd::RunStage4_SeamDissolving(w, organic, cfg);
        EXPECT_EQ(ChartCount(w), 2u);
    }
    // An enclosed chart (closed-loop border) stays.
    {
        vd::WorkingMesh w = ChartedGrid(5, 5, [](int i, int j) { return i == 2 && j == 2 ? 1 : 0; });
        vd::RunStage4_SeamDissolving(w, organic, cfg);
        EXPECT_EQ(ChartCount(w), 2u);
    }
    // Two separate stretches of border (a middle column between the two
    // sides of the other chart).
    {
        vd::WorkingMesh w = ChartedGrid(5, 3, [](int i, int) { return i == 2 ? 1 : 0; });
        vd::RunStage4_SeamDissolving(w, organic, cfg);
        EXPECT_EQ(ChartCount(w), 2u);
    }
    // Feature at the threshold: no merge; just below: merge.
    for (float feature : {0.198f, 0.197f}) {
        vd::WorkingMesh w = ChartedGrid(6, 4, [](int i, int) { return i < 3 ? 0 : 1; });
        std::fill(w.edge_feature.begin(), w.edge_feature.end(), feature);
        vd::RunStage4_SeamDissolving(w, organic, cfg);
        EXPECT_EQ(ChartCount(w), feature < 0.1975f ? 1u : 2u) << feature;
    }
}

TEST(Stage4Dissolving, OffSettingsAndSingleChart) {
    for (float tol : {0.0f, -1.0f, NAN}) {
        AutoSeamConfig cfg;
        cfg.dissolveTolerance = tol;
        vd::WorkingMesh w = ChartedGrid(6, 4, [](int i, int) { return i < 3 ? 7 : 3; });
        vd::RunStage4_SeamDissolving(w, {}, cfg);
        EXPECT_EQ(w.face_chart[0], 7);
        EXPECT_EQ(w.face_chart[5], 3);
    }
    vd::WorkingMesh w = ChartedGrid(3, 3, [](int, int) { return 5; });
    vd::RunStage4_SeamDissolving(w, {}, AutoSeamConfig{});
    for (int32_t c : w.face_chart) EXPECT_EQ(c, 0);
}

TEST(Stage4Dissolving, AreaLimitPerRegime) {
    // The merged chart holds the whole grid: set the total area so that it
    // lands just under, then just over, the regime's limit.
    for (bool hard : {false, true}) {
        vd::WorkingMesh w = ChartedGrid(6, 4, [](int i, int) { return i < 3 ? 0 : 1; });
        w.total_area *= 0.1 / (hard ? 0.64 : 0.54);
        vd::SeamStageTuning t;
        t.hard_surface = hard;
        vd::RunStage4_SeamDissolving(w, t, AutoSeamConfig{});
        EXPECT_EQ(ChartCount(w), 1u);
        vd::WorkingMesh x = ChartedGrid(6, 4, [](int i, int) { return i < 3 ? 0 : 1; });
        x.total_area *= 0.1 / (hard ? 0.66 : 0.56);
        vd::RunStage4_SeamDissolving(x, t, AutoSeamConfig{});
        EXPECT_EQ(ChartCount(x), 2u);
    }
}

TEST(Stage4Dissolving, MergeOrderIsAStrictWeakOrdering) {
    // Means a little apart across and inside 1e-4 buckets: a comparison
    // with a tolerance calls a ~ b and b ~ c but a < c, which a sort may not
    // be given. Every axiom over every triple of the table.
    std::vector<vd::DissolvePair> pairs;
    const float means[] = {0.05f, 0.050004f, 0.050008f, 0.0500099f, 0.050012f, 0.05003f, 0.1f};
    const float borders[] = {1.0f, 2.0f};
    uint32_t id = 0;
    for (float m : means)
        for (float b : borders) pairs.push_back({id, id + 1, m, b}), ++id;
    pairs.push_back(pairs[3]);  // an exact duplicate is equivalent, not less
    auto less = vd::DissolvePairBefore;
    auto equiv = [&](const vd::DissolvePair& a, const vd::DissolvePair& b) { return !less(a, b) && !less(b, a); };
    for (const auto& a : pairs) {
        EXPECT_FALSE(less(a, a));
        for (const auto& b : pairs) {
            EXPECT_FALSE(less(a, b) && less(b, a));
            for (const auto& c : pairs) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                if (equiv(a, b) && equiv(b, c)) {
                    EXPECT_TRUE(equiv(a, c))
                        << a.mean_feature << " ~ " << b.mean_feature << " ~ " << c.mean_feature;
                }
            }
        }
    }
    // Within a bucket the longer border goes first, across buckets the mean.
    EXPECT_TRUE(less({0, 1, 0.05f, 2.0f}, {0, 1, 0.050004f, 1.0f}));
    EXPECT_TRUE(less({0, 1, 0.05f, 1.0f}, {0, 1, 0.05013f, 2.0f}));
}

TEST(Stage4Dissolving, ManyNearEqualBordersSortSafely) {
    // One chart per face with border features scattered inside a few 1e-4
    // buckets: the pair order must stay a valid ordering.
    vd::WorkingMesh w = ChartedGrid(40, 40, [](int i, int j) { return j * 40 + i; });
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.05f, 0.0503f);
    for (float& f : w.edge_feature) f = u(rng);
    vd::WorkingMesh copy = w;
    vd::RunStage4_SeamDissolving(w, {}, AutoSeamConfig{});
    EXPECT_LT(ChartCount(w), 1600u);
    vd::RunStage4_SeamDissolving(copy, {}, AutoSeamConfig{});
    EXPECT_EQ(copy.face_chart, w.face_chart);
}
