// Stage 1A: smoothing passes, vertex fields, edge features and cut costs.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "core/seams/analysis/stage1a.h"
#include "core/seams/analysis/stage1a_internal.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;
using vadura_didaru::PrecomputedHighMesh;
namespace ef = vadura_didaru::edge_flags;
namespace s1 = vadura_didaru::stage1a;

// Exercises stage 1A, which smooths the mesh, measures fields per vertex and turns them into
// feature flags and cut costs per edge. The fixture offers two paths that both begin with a fresh
// stage 0: the full stage, whose results land in the shared record, and the vertex measurement
// alone, which returns the intermediate fields. Shapes with a known answer, such as a plane, a
// fold, a slot and a sphere, check the values, and the small and large mesh regimes are both
// covered. Hidden polygons, seams and settings must be set before either path is run.
struct Stage1A {
    SharedMesh mesh;
    SelectionState sel;
    AutoSeamConfig cfg;
    PrecomputedHighMesh pre;

    explicit Stage1A(SharedMesh m) : mesh(std::move(m)) { sel.BuildTopology(mesh, true); }
    void Run() {
        vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
        vadura_didaru::RunStage1A_TaubinAndFeatures(mesh, sel, cfg, pre);
    }
    s1::Fields Measure() {
        vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
        s1::Fields f;
        // The check does not stop the function on failure: it has to return a value, which rules
        // out the ASSERT macros here.
        EXPECT_TRUE(s1::MeasureVertexFields(vadura_didaru::SeamMeshView(mesh), sel, cfg, pre, f));
        return f;
    }
    uint32_t Edge(int32_t a, int32_t b) const { return uint32_t(EdgeOf(mesh, a, b)); }
};

void ExpectCostsSound(const PrecomputedHighMesh& pre) {
    for (uint32_t e = 0; e < pre.num_edges; ++e) {
        // Edges without an active polygon have no first polygon and are left out of the cost
        // rules.
        if (pre.edge_poly0[e] == vadura_didaru::kNoId) continue;
        // ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(std::isfinite(pre.edge_cut_cost[e])) << e;
        // Zero is not allowed either, so even the cheapest edge costs something to cut.
        EXPECT_GT(pre.edge_cut_cost[e], 0.0f) << e;
        EXPECT_GE(pre.edge_feature_weight[e], 1.0f) << e;
        EXPECT_GE(pre.edge_cost_scale[e], 0.05f) << e;
        EXPECT_LE(pre.edge_cost_scale[e], 1.25f) << e;
        EXPECT_GE(pre.edge_feature[e], 0.0f);
        EXPECT_LE(pre.edge_feature[e], 1.0f);
    }
}

TEST(SeamStage1A, SmoothingPasses) {
    struct Case {
        int rings, p1, p2;
    };
    // Negative ring counts behave like 0, and from 2 upwards the pass counts stay at 3 and 6.
    const Case small[] = {{-3, 1, 3}, {0, 1, 3}, {1, 2, 5}, {2, 3, 6}, {3, 3, 6}, {4, 3, 6}, {9, 3, 6}};
    for (const Case& c : small) {
        int p1 = 0, p2 = 0;
        s1::SmoothingPasses(false, c.rings, 10.0f, 0.1f, p1, p2);
        EXPECT_EQ(p1, c.p1) << c.rings;
        EXPECT_EQ(p2, c.p2) << c.rings;
    }
    // Large regime: a = 0.005 diag / e, b = 0.025 diag / e.
    int p1 = 0, p2 = 0;
    s1::SmoothingPasses(true, 1, 400.0f, 1.0f, p1, p2);  // a = 2, b = 10
    // The first count comes from 0.45 a squared and the second from 0.35 b squared: 0.45 * 4 = 1.8
    // and 0.35 * 100 = 35, before the limits apply.
    EXPECT_EQ(p1, 3);                                    // round(1.8) = 2 -> at least 3
    EXPECT_EQ(p2, 18);                                   // round(35) capped at 2r + 16
    s1::SmoothingPasses(true, 0, 400.0f, 2.0f, p1, p2);  // a = 1, b = 5: round(8.75) = 9
    EXPECT_EQ(p1, 3);
    EXPECT_EQ(p2, 9);
    // A stray far vertex: the squares are far beyond any integer.
    s1::SmoothingPasses(true, 2, 1e30f, 1e-6f, p1, p2);
    EXPECT_EQ(p1, 9);
    EXPECT_EQ(p2, 20);
}

TEST(SeamStage1A, RegimeSwitch) {
    PrecomputedHighMesh pre;
    // The limit itself still belongs to the small regime; one triangle more switches.
    pre.active_tri_count = 60000;
    EXPECT_FALSE(vadura_didaru::IsLargeRegime(pre));
    pre.active_tri_count = 60001;
    EXPECT_TRUE(vadura_didaru::IsLargeRegime(pre));
}

TEST(SeamStage1A, PlaneHasNoFeatures) {
    Stage1A s(FlatGrid(12, 10));
    s.Run();
    const auto& pre = s.pre;
    EXPECT_EQ(pre.params.surface_class, 1);  // every interior edge is flat
    for (uint32_t v = 0; v < pre.num_verts; ++v) {
        EXPECT_NEAR(pre.vert_signed_field[v], 0.0f, 1e-5f);
        EXPECT_NEAR(pre.vert_normal_smooth[v].z, 1.0f, 1e-6f);
    }
    uint32_t interior = 0;
    for (uint32_t e = 0; e < pre.num_edges; ++e) {
        // The mask 0x70 selects the feature bits, which must be clear on boundary edges too.
        EXPECT_EQ(pre.edge_flags[e] & 0x70, 0);
        if (pre.edge_flags[e] != 0) {
            EXPECT_EQ(pre.edge_flags[e], ef::kOpenBoundary);
            EXPECT_EQ(pre.edge_feature_weight[e], 1e6f);
            // Cutting along an open boundary is cheap. An interior edge costs at least 2.5375 *
            // 0.05, about 0.127 per unit of length, even at the lowest scale, against 0.01 here.
            EXPECT_FLOAT_EQ(pre.edge_cut_cost[e], 0.01f * pre.edge_length[e]);
            EXPECT_EQ(pre.edge_sharpness[e], 1.0f);
            continue;
        }
        ++interior;
        EXPECT_EQ(pre.edge_feature[e], 0.0f);
        EXPECT_FLOAT_EQ(pre.edge_cut_cost[e], 2.5375f * pre.edge_length[e] * pre.edge_cost_scale[e]);
    }
    // A 12 x 10 grid has 108 + 110 = 218 interior edges, so this shows that the loop did not skip
    // them.
    EXPECT_GT(interior, 100u);
    ExpectCostsSound(pre);
    const s1::Fields f = s.Measure();
    for (uint32_t v = 0; v < pre.num_verts; ++v) {
        EXPECT_NEAR(f.displacement[v], 0.0f, 1e-6f);
        EXPECT_NEAR(f.crease[v], 0.0f, 1e-3f);
        EXPECT_EQ(f.occl[v], 0.0f);
    }
}

TEST(SeamStage1A, BoundarySlidesFeatureStays) {
    // A bumpy grid whose left column is hidden: the vertices next to it are
    // feature vertices and never move; open boundary vertices move only along
    // the boundary (here the line y = 0, away from the moving corner).
    const int nx = 30;
    Stage1A s(Grid(nx, 8, [](int i, int j) { return 0.2 * std::sin(1.3 * i) * std::cos(0.9 * j); }));
    s.sel.poly_hidden.assign(s.mesh.P, 0);
    // Polygons are numbered along x first, so j * nx is the leftmost quad of row j.
    for (int j = 0; j < 8; ++j) s.sel.poly_hidden[size_t(j) * nx] = 1;
    s.sel.hidden_poly_count = 8;
    const s1::Fields f = s.Measure();
    const auto& pre = s.pre;
    for (int j = 0; j <= 8; ++j) {
        const int32_t v = GridVertex(nx, 1, j);
        // Column 1 lies between hidden and active quads. Its two end vertices are on the open
        // boundary as well, and there the feature rule wins: they must not slide.
        EXPECT_EQ(pre.feature_vert[v], 1);
        EXPECT_EQ(f.smoothed[v], f.origPos[v]);
        EXPECT_EQ(f.smoothed[GridVertex(nx, 0, j)], f.origPos[GridVertex(nx, 0, j)]);  // inactive only
    }
    bool moved = false;
    for (int i = 2; i < 15; ++i) {
        const int32_t v = GridVertex(nx, i, 0);
        EXPECT_EQ(f.boundaryVerts[v], 1);
        // Equality is exact: sliding may change x and z, but no rounding may creep into y.
        EXPECT_EQ(f.smoothed[v].y, 0.0f) << i;
        // A single moved vertex is enough. Without this, a smoother that did nothing would pass
        // the checks above.
        moved = moved || !(f.smoothed[v] == f.origPos[v]);
    }
    EXPECT_TRUE(moved);
    EXPECT_FALSE(f.smoothed[GridVertex(nx, 4, 4)] == f.origPos[GridVertex(nx, 4, 4)]);
}

// A V-shaped fold along x = 6 of a 12 x n grid; `up` true raises the walls
// (a groove), false lowers them (a ridge).
SharedMesh Fold(int n, bool up) {
    // The walls rise or fall one unit per column, 45 degrees on each side, so they meet at a right
    // angle along column 6.
    return Grid(12, n, [up](int i, int) { return (up ? 1.0 : -1.0) * std::abs(i - 6) * 1.0; });
}

TEST(SeamStage1A, GrooveAndRidge) {
    for (bool up : {true, false}) {
        Stage1A s(Fold(10, up));
        s.Run();
        uint32_t folded = 0;
        for (int j = 1; j < 10; ++j) {
            const uint32_t e = s.Edge(GridVertex(12, 6, j), GridVertex(12, 6, j + 1));
            const uint8_t fl = s.pre.edge_flags[e];
            EXPECT_TRUE(fl & ef::kFeature);
            // Exactly one of the two directions is set, and it follows the sign of the curvature:
            // negative in a groove.
            EXPECT_EQ((fl & ef::kValleyFeature) != 0, up);
            EXPECT_EQ((fl & ef::kRidgeFeature) != 0, !up);
            EXPECT_GE(s.pre.edge_feature[e], 0.72f);
            EXPECT_EQ(s.pre.edge_signed_curvature[e] < 0, up);
            ++folded;
        }
        EXPECT_EQ(folded, 9u);
        // A flat edge away from the fold has no feature bit and costs more.
        const uint32_t flat = s.Edge(GridVertex(12, 2, 4), GridVertex(12, 2, 5));
        EXPECT_EQ(s.pre.edge_flags[flat] & 0x70, 0);
        const uint32_t fold = s.Edge(GridVertex(12, 6, 4), GridVertex(12, 6, 5));
        // This ordering is what draws seams into folds: a cut along the fold must be cheaper than
        // one across flat ground.
        EXPECT_LT(s.pre.edge_cut_cost[fold], s.pre.edge_cut_cost[flat]);
        ExpectCostsSound(s.pre);
    }
}

TEST(SeamStage1A, LargeRegimeGrooveAndPlane) {
    // 175 x 175 quads: 61,250 triangles, the multi-scale regime.
    for (int shape = 0; shape < 2; ++shape) {
        // The grooved version has its bottom at column 87 and walls that climb at atan(0.6), about
        // 31 degrees.
        Stage1A s(Grid(175, 175, [shape](int i, int) { return shape == 0 ? 0.0 : 0.6 * std::abs(i - 87); }));
        const s1::Fields f = s.Measure();
        // The regime is checked first, because the three scores below are meant for the large one.
        ASSERT_TRUE(f.large);
        float valley = 0, ridge = 0, bend = 0;
        // The rows near both ends are left out, and the best score along the groove counts, so a
        // weaker vertex does not fail the test.
        for (int j = 20; j < 150; ++j) {
            const int32_t v = GridVertex(175, 87, j);
            valley = std::max(valley, f.valleyScore[v]);
            ridge = std::max(ridge, f.ridgeScore[v]);
            bend = std::max(bend, f.bendScore[v]);
        }
        if (shape == 0) {
            for (uint32_t v = 0; v < s.pre.num_verts; ++v) {
                // Flat input must give exactly zero, not merely a small value.
                EXPECT_EQ(f.bendScore[v], 0.0f);
                EXPECT_EQ(f.valleyScore[v], 0.0f);
                EXPECT_EQ(f.ridgeScore[v], 0.0f);
            }
        } else {
            EXPECT_GT(valley, 0.3f);
            EXPECT_GT(bend, 0.3f);
            EXPECT_EQ(ridge, 0.0f);
        }
        // The measurement above has just run stage 0 on this record, so stage 1A can follow
        // directly.
        vadura_didaru::RunStage1A_TaubinAndFeatures(s.mesh, s.sel, s.cfg, s.pre);
        ExpectCostsSound(s.pre);
        if (shape == 1) {
            const uint32_t e = s.Edge(GridVertex(175, 87, 80), GridVertex(175, 87, 81));
            EXPECT_TRUE(s.pre.edge_flags[e] & ef::kValleyFeature);
        }
    }
}

TEST(SeamStage1A, CreviceIsOccluded) {
    // A plate with a deep narrow slot along y: the vertices at the slot's
    // bottom see its walls, those on the open plate see nothing.
    std::vector<float> xs, zs;
    for (int i = 0; i < 20; ++i) xs.push_back(0.25f * i), zs.push_back(0);
    // Five points go down the wall at x = 4.9 and the next five climb the one at x = 5.1: a slot
    // 0.2 wide and 3 deep.
    for (float z : {0.0f, -0.75f, -1.5f, -2.25f, -3.0f}) xs.push_back(4.9f), zs.push_back(z);
    for (float z : {-3.0f, -2.25f, -1.5f, -0.75f, 0.0f}) xs.push_back(5.1f), zs.push_back(z);
    for (int i = 0; i < 20; ++i) xs.push_back(5.25f + 0.25f * i), zs.push_back(0);
    const int nx = int(xs.size()), ny = 41;
    std::vector<float> pos;
    PolyList polys;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) pos.insert(pos.end(), {xs[i], 0.25f * j, zs[i]});
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i)
            polys.push_back({j * nx + i, j * nx + i + 1, (j + 1) * nx + i + 1, (j + 1) * nx + i});
    Stage1A s(MakeMesh(pos, polys));
    const s1::Fields f = s.Measure();
    ASSERT_FALSE(f.large);
    // Both points lie in row 20 of 41, far from the open ends. Columns 0 to 19 are plate and 20 to
    // 24 the first wall, so 24 is its lowest point.
    const int bottom = 20 * nx + 24, open = 20 * nx + 5;
    // Four of the six rays meet a wall; the two along the slot run free.
    EXPECT_GE(f.occl[bottom], 0.66f);
    EXPECT_EQ(f.occl[open], 0.0f);
    // With the setting off, the same vertex must report zero.
    s.cfg.occlusionEnabled = false;
    const s1::Fields g = s.Measure();
    EXPECT_EQ(g.occl[bottom], 0.0f);
}

TEST(SeamStage1A, SettingsAndModes) {
    Stage1A s(Sphere(32, 16));
    s.Run();
    EXPECT_EQ(s.pre.params.surface_class, 2);  // smooth, no flat edges
    EXPECT_EQ(s.pre.params.hard_surface_flag, 0);
    EXPECT_FLOAT_EQ(s.pre.params.cos_crease, std::cos(45.0f * 3.1415927f / 180.0f));
    ExpectCostsSound(s.pre);
    // The mode overrides the measured class: the same sphere was class 2 above and must now be 1.
    s.cfg.mode = AutoSeamMode::HardSurf;
    s.cfg.valleyBias = 1;
    s.cfg.ridgeBias = 1;
    s.cfg.barrierGain = 1;
    // Both angles are out of range and are limited: 5 degrees is raised to 15 and 200 is lowered
    // to 179, as the cosines below show.
    s.cfg.hardCreaseDeg = 5;
    s.cfg.coneDeg = 200;
    s.Run();
    EXPECT_EQ(s.pre.params.surface_class, 1);
    EXPECT_EQ(s.pre.params.valley_weight, 6.0f);
    EXPECT_EQ(s.pre.params.ridge_weight, 10.0f);
    EXPECT_EQ(s.pre.params.feature_weight, 5.0f);
    EXPECT_FLOAT_EQ(s.pre.params.cos_crease, std::cos(15.0f * 3.1415927f / 180.0f));
    EXPECT_FLOAT_EQ(s.pre.params.cos_cone, std::cos(179.0f * 3.1415927f / 180.0f));
    // Feature attraction beyond its range behaves like the bound.
    s.cfg.featureScale = 50;
    s.Run();
    // A copy is needed because the next run overwrites the array.
    const std::vector<float> high = s.pre.vert_feature_max;
    s.cfg.featureScale = 3;
    s.Run();
    EXPECT_EQ(high, s.pre.vert_feature_max);
    // A kept seam costs 1e-4 x length.
    Stage1A k(Fold(6, true));
    // The topology already exists at this point, but stage 0 reads the seams when it runs. Column
    // 3 lies on a flat wall away from the fold, so the low cost can come only from the seam.
    plyra::test::SetSeam(k.mesh, GridVertex(12, 3, 2), GridVertex(12, 3, 3));
    k.cfg.preserveSeams = true;
    k.Run();
    const uint32_t e = k.Edge(GridVertex(12, 3, 2), GridVertex(12, 3, 3));
    // That is a hundredth of what an open boundary edge costs per unit of length, so kept seams
    // are cheaper still.
    EXPECT_FLOAT_EQ(k.pre.edge_cut_cost[e], 1e-4f * k.pre.edge_length[e]);
    EXPECT_EQ(k.pre.edge_feature_weight[e], 1e6f);
}

TEST(SeamStage1A, SameAtEveryThreadCount) {
    Stage1A s(Sphere(96, 48));
    const int saved = omp_get_max_threads();
    PrecomputedHighMesh ref;
    // The single-threaded run comes first and becomes the reference; the others must match its
    // floats exactly, without a tolerance.
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        s.Run();
        if (threads == 1) {
            ref = s.pre;
            continue;
        }
        EXPECT_EQ(ref.edge_flags, s.pre.edge_flags);
        EXPECT_EQ(ref.edge_cut_cost, s.pre.edge_cut_cost);
        EXPECT_EQ(ref.edge_feature, s.pre.edge_feature);
        EXPECT_EQ(ref.edge_feature_weight, s.pre.edge_feature_weight);
        EXPECT_EQ(ref.vert_feature_max, s.pre.vert_feature_max);
        EXPECT_EQ(ref.poly_normal_smooth, s.pre.poly_normal_smooth);
        EXPECT_EQ(ref.poly_edge_weight_mean, s.pre.poly_edge_weight_mean);
    }
    // Puts back the thread count read at the start, so later tests do not inherit 8.
    omp_set_num_threads(saved);
}

}  // namespace
