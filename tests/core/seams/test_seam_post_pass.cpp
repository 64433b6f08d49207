// The common post-pass: closed islands among the active polygons are opened
// with one short path along their sharpest edges.

#include <gtest/gtest.h>

#include <atomic>

#include <map>

#include "core/base/width_thread.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/half_edge_topology.h"
#include "core/seams/chart_disc_repair.h"
#include "core/seams/seam_post_pass.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/support/hard_meshes.h"

namespace {

using namespace seam_test;

struct PostPassRun {
    AutoSeamResult result;
    uint32_t set = 0;
};

PostPassRun PostPass(SharedMesh& mesh, SelectionState& sel, const AutoSeamConfig& cfg = {},
                const std::atomic<bool>* cancel = nullptr) {
    PostPassRun r;
    r.set = RunSeamPostPass(mesh, sel, cfg, cancel, r.result);
    return r;
}

TEST(SeamPostPass, ClosedCubeGetsOneThreeEdgePath) {
    SharedMesh mesh = Cube();
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    const PostPassRun r = PostPass(mesh, sel);
    EXPECT_EQ(r.set, 3u);
    EXPECT_EQ(r.result.diskCuts, 1u);
    EXPECT_EQ(r.result.seamEdges, 3u);
    EXPECT_EQ(CountSeams(mesh), 3u);
    EXPECT_EQ(mesh.seams[0], 1) << "all edges equal: the seed is the lowest edge index";
    // A simple path: four distinct vertices, two of them ends.
    std::map<int32_t, int> degree;
    for (uint32_t e = 0; e < mesh.E; ++e)
        if (mesh.seams[e]) {
            ++degree[(*mesh.edges)[2 * e]];
            ++degree[(*mesh.edges)[2 * e + 1]];
        }
    EXPECT_EQ(degree.size(), 4u);
    int ends = 0;
    for (auto& [v, d] : degree) ends += d == 1;
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(r.result.finalIslands, 1u);

    // Opened now: a second pass changes nothing.
    const PostPassRun again = PostPass(mesh, sel);
    EXPECT_EQ(again.set, 0u);
    EXPECT_EQ(again.result.diskCuts, 0u);
}

TEST(SeamPostPass, IslandsThatAreNotClosedStayAlone) {
    {  // One seam already on the cube.
        SharedMesh mesh = Cube();
        mesh.seams[4] = 1;
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        EXPECT_EQ(PostPass(mesh, sel).set, 0u);
        EXPECT_EQ(CountSeams(mesh), 1u);
    }
    {  // Part of the cube selected in a selected-only run: the island holds inactive polygons.
        SharedMesh mesh = Cube();
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        sel.SelectPoly(0, true);
        sel.SelectPoly(1, true);
        AutoSeamConfig cfg;
        cfg.selectedOnly = true;
        const auto before = sel.poly_selected;
        EXPECT_EQ(PostPass(mesh, sel, cfg).set, 0u);
        EXPECT_EQ(sel.poly_selected, before);
    }
    {  // Two tetrahedra sharing one edge: that edge has four corners. It is
       // split (a seam), which leaves each tetrahedron a disc; the closed
       // opener has nothing to do.
        std::vector<float> pos = {0, 0, 0, 1, 0, 0};
        PolyList polys;
        AddTetra(pos, polys, 0, 1, 0.5f, 0.0f);
        AddTetra(pos, polys, 0, 1, 0.5f, -1.5f);
        SharedMesh mesh = MakeMesh(pos, polys);
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        const PostPassRun r = PostPass(mesh, sel);
        EXPECT_EQ(r.set, 1u);
        EXPECT_EQ(r.result.diskCuts, 0u);
        EXPECT_EQ(r.result.nonManifoldSeams, 1u);
        EXPECT_EQ(mesh.seams[size_t(EdgeOf(mesh, 0, 1))], 1);
    }
    {  // A cancelled run touches nothing.
        SharedMesh mesh = Cube();
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        std::atomic<bool> cancel{true};
        const PostPassRun r = PostPass(mesh, sel, {}, &cancel);
        EXPECT_EQ(r.set, 0u);
        EXPECT_EQ(r.result.diskCuts, 0u);
        EXPECT_EQ(CountSeams(mesh), 0u);
    }
}

TEST(SeamPostPass, PillowStopsAtTwoEdges) {
    SharedMesh mesh = MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}, {0, 2, 1}});
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    const PostPassRun r = PostPass(mesh, sel);
    EXPECT_EQ(r.set, 2u);
    EXPECT_EQ(r.result.diskCuts, 1u);
    EXPECT_EQ(r.result.seamEdges, 2u);
}

TEST(SeamPostPass, TwoSpheresEachGetTheirOwnPath) {
    SharedMesh a = Sphere(8, 6, false, 0, 0.0f);
    // Second sphere: same shape, shifted, as one mesh.
    SharedMesh b = Sphere(8, 6, false, 0, 5.0f);
    std::vector<float> pos = *a.positions;
    pos.insert(pos.end(), b.positions->begin(), b.positions->end());
    PolyList polys;
    uint64_t k = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const SharedMesh& m = pass ? b : a;
        k = 0;
        for (uint32_t p = 0; p < m.P; ++p) {
            std::vector<int32_t> poly;
            for (int32_t c = 0; c < (*m.poly_sizes)[p]; ++c, ++k) poly.push_back((*m.loop_verts)[k] + int32_t(pass * a.V));
            polys.push_back(poly);
        }
    }
    SharedMesh mesh = MakeMesh(pos, polys);
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    ASSERT_EQ(sel.island_polys.size(), 2u);
    const PostPassRun r = PostPass(mesh, sel);
    EXPECT_EQ(r.result.diskCuts, 2u);
    // target = max(3, ceil(sqrt(48))) = 7 edges each.
    EXPECT_EQ(r.set, 14u);
    EXPECT_EQ(r.result.finalIslands, 2u);
}

// Every chart the post-pass leaves flattens: charts with handles are cut,
// non-manifold edges are split (and edges whose two polygons run the same
// way along them), and discs (with or without holes) are left alone.
// Before, a holed slab and a fin were handed on as they were.
TEST(SeamPostPass, EveryChartLeftIsFlattenable) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        uint32_t nonManifold;  // seams expected on non-manifold edges
        bool cut;              // whether the disc check cuts anything
    };
    Case cases[] = {
        {"flat disc", Disc(8, 3), 0, false},
        {"flat grid", FlatGrid(4, 3), 0, false},
        {"sphere (opened by the closed-island path)", Sphere(8, 6), 0, false},
        {"open tube: two border loops, left free", Tube(8, 3), 0, false},
        {"torus", plyra::test::MakeTorus(8, 6), 0, true},
        {"holed slab: genus 1", HoledSlab(3, 3, {{1, 1}}), 0, true},
        {"holed slab: genus 2", HoledSlab(5, 3, {{1, 1}, {3, 1}}), 0, true},
        {"three triangles on one edge", plyra::test::MakeFin(), 1, false},
        {"quads wound unalike: two run the same way along four edges", plyra::test::MakeUnalikeFacesStrip(6), 4, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState sel;
        sel.BuildTopology(c.mesh, true);
        const uint32_t before = CountSeams(c.mesh);
        const PostPassRun r = PostPass(c.mesh, sel);
        EXPECT_EQ(r.result.nonManifoldSeams, c.nonManifold);
        EXPECT_EQ(r.result.discRepairs > 0, c.cut);
        EXPECT_EQ(r.result.invalidCharts, 0u);
        if (!c.cut && c.nonManifold == 0 && r.result.diskCuts == 0) {
            EXPECT_EQ(CountSeams(c.mesh), before);
        }
        const std::vector<uint8_t> active(c.mesh.P, 1);
        const auto charts = SeamCharts(c.mesh, sel, active);
        ASSERT_FALSE(charts.empty());
        size_t faces = 0;
        const std::vector<SeamChartTopology> judged = JudgeSeamCharts(c.mesh, sel, active);
        ASSERT_EQ(judged.size(), charts.size());
        for (size_t i = 0; i < charts.size(); ++i) {
            const SeamChartTopology t = EvaluateSeamChart(c.mesh, sel, active, charts[i]);
            EXPECT_TRUE(t.Flattenable()) << "loops " << t.boundaryLoops << " euler " << t.euler;
            EXPECT_EQ(judged[i].faces, t.faces);
            EXPECT_EQ(judged[i].euler, t.euler);
            EXPECT_EQ(judged[i].boundaryLoops, t.boundaryLoops);
            faces += charts[i].size();
        }
        EXPECT_EQ(faces, c.mesh.P);
        // The selection's islands follow the new seams.
        EXPECT_EQ(sel.island_polys.size(), charts.size());
    }
}

// Sixteen tori and sixteen flat discs in one mesh: enough polygons for the
// charts to be judged side by side. The tori need cuts, the discs none;
// the seams and the tallies are the same at any thread count.
TEST(SeamPostPass, ManyChartsAreRepairedAlikeAtAnyThreadCount) {
    std::vector<float> pos;
    PolyList polys;
    for (int i = 0; i < 32; ++i) {
        const SharedMesh m = i % 2 ? Disc(16, 8) : plyra::test::MakeTorus(32, 20);
        const int32_t base = int32_t(pos.size() / 3);
        for (uint32_t v = 0; v < m.V; ++v) {
            pos.push_back((*m.positions)[3 * v] + 10.0f * float(i));
            pos.push_back((*m.positions)[3 * v + 1]);
            pos.push_back((*m.positions)[3 * v + 2]);
        }
        uint64_t k = 0;
        for (uint32_t p = 0; p < m.P; ++p) {
            std::vector<int32_t> poly;
            for (int32_t c = 0; c < (*m.poly_sizes)[p]; ++c, ++k) poly.push_back((*m.loop_verts)[k] + base);
            polys.push_back(poly);
        }
    }
    const SharedMesh input = MakeMesh(pos, polys);
    ASSERT_GE(input.P, 8192u);
    std::vector<uint8_t> first;
    for (int t : {1, 8, 8}) {
        SCOPED_TRACE(t);
        const vesk_uv::ScopedOmpWidth width(t);
        SharedMesh mesh = input;
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        const std::vector<uint8_t> active(mesh.P, 1);
        const ChartDiscRepair r = CutChartsToDiscs(mesh, sel, active);
        EXPECT_EQ(r.chartsCut, 16u);
        EXPECT_EQ(r.invalidCharts, 0u);
        EXPECT_EQ(r.nonManifoldSeams, 0u);
        if (first.empty()) first = mesh.seams;
        else EXPECT_EQ(mesh.seams, first);
    }
}

TEST(SeamPostPass, ARaisedCancelStopsTheDiscCutsBeforeAnyCut) {
    // A torus needs a cut; cancelled, the repair cuts nothing (the run then
    // gives every seam back as it was).
    for (const bool raised : {false, true}) {
        SCOPED_TRACE(raised);
        SharedMesh mesh = plyra::test::MakeTorus(32, 20);
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        const std::vector<uint8_t> active(mesh.P, 1);
        std::atomic<bool> cancel{raised};
        const ChartDiscRepair r = CutChartsToDiscs(mesh, sel, active, &cancel);
        EXPECT_EQ(r.chartsCut, raised ? 0u : 1u);
        EXPECT_EQ(CountSeams(mesh) == 0, raised);
    }
}

// The split for strategies that leave closed parts, cups and tubes whole:
// each is split or cut until its parts are discs that curve less than a
// hemisphere; a flat disc and a shallow cap are left alone.
TEST(SeamPostPass, ChartsSplitByTheirShape) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        bool cut;
    };
    Case cases[] = {
        {"flat disc", Disc(8, 3), false},
        {"shallow cap", Sphere(16, 16, false, 3), false},
        {"closed sphere", Sphere(16, 12), true},
        {"sphere opened by a small hole", Sphere(16, 12, true), true},
        {"hemisphere", Sphere(16, 12, false, 6), true},
        {"open tube", Tube(12, 6), true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState sel;
        sel.BuildTopology(c.mesh, true);
        const std::vector<uint8_t> active(c.mesh.P, 1);
        const uint32_t before = CountSeams(c.mesh);
        const ChartDiscRepair r = SplitCurvedCharts(c.mesh, sel, active);
        EXPECT_EQ(r.chartsCut > 0, c.cut);
        EXPECT_EQ(CountSeams(c.mesh) - before, r.cutEdges);
        EXPECT_EQ(r.invalidCharts, 0u);
        sel.BuildTopology(c.mesh, true);
        size_t faces = 0;
        for (const auto& chart : SeamCharts(c.mesh, sel, active)) {
            const SeamChartTopology t = EvaluateSeamChart(c.mesh, sel, active, chart);
            EXPECT_TRUE(t.Flattenable()) << "loops " << t.boundaryLoops << " euler " << t.euler;
            EXPECT_EQ(t.tubeEnds, 0u);
            EXPECT_FALSE(t.TooCurved()) << t.curvature;
            EXPECT_FALSE(t.Finger()) << t.areaOverBorder;
            faces += chart.size();
        }
        EXPECT_EQ(faces, c.mesh.P);
    }
}

// The evaluation itself on known surfaces.
TEST(SeamPostPass, ChartTopologyOfKnownSurfaces) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        uint32_t loops;
        int32_t euler;
    };
    Case cases[] = {
        {"disc", Disc(6, 2), 1, 1},
        {"tube", Tube(6, 2), 2, 0},
        {"cube", Cube(), 0, 2},
        {"torus", plyra::test::MakeTorus(6, 4), 0, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState sel;
        sel.BuildTopology(c.mesh, true);
        const std::vector<uint8_t> active(c.mesh.P, 1);
        const auto charts = SeamCharts(c.mesh, sel, active);
        ASSERT_EQ(charts.size(), 1u);
        const SeamChartTopology t = EvaluateSeamChart(c.mesh, sel, active, charts[0]);
        EXPECT_EQ(t.faces, c.mesh.P);
        EXPECT_EQ(t.boundaryLoops, c.loops);
        EXPECT_EQ(t.euler, c.euler);
    }
}

}  // namespace

// The unwrap judges its charts off the half-edges it flattens with: the same
// faces, Euler characteristic and border loops as the chart walk, chart by
// chart, on discs, holes, closed parts, handles and non-manifold edges.
// Charts of tens of thousands of polygons judged on the team: every count
// and sum is the one-thread walk's, to the bit, at any thread count.
TEST(SeamPostPass, LargeChartsJudgeAsTheWalkOnOneThread) {
    struct Case {
        const char* name;
        SharedMesh mesh;
    };
    Case cases[] = {
        {"open dome: one loop, curved", Sphere(200, 180, true)},
        {"open tube: two loops", Tube(256, 140)},
        {"torus: a handle", plyra::test::MakeTorus(200, 180)},
        {"flat disc", Disc(200, 180)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.mesh.P, 32768u);
        SelectionState sel;
        sel.BuildTopology(c.mesh, true);
        const std::vector<uint8_t> active(c.mesh.P, 1);
        const auto charts = SeamCharts(c.mesh, sel, active);
        ASSERT_EQ(charts.size(), 1u);
        const SeamChartTopology one = EvaluateSeamChart(c.mesh, sel, active, charts[0]);
        EXPECT_TRUE(one.faces == c.mesh.P);
        for (int t : {1, 3, 8}) {
            SCOPED_TRACE(t);
            const vesk_uv::ScopedOmpWidth width(t);
            const std::vector<SeamChartTopology> judged = JudgeSeamCharts(c.mesh, sel, active);
            ASSERT_EQ(judged.size(), 1u);
            const SeamChartTopology& w = judged[0];
            EXPECT_EQ(w.faces, one.faces);
            EXPECT_EQ(w.vertices, one.vertices);
            EXPECT_EQ(w.edges, one.edges);
            EXPECT_EQ(w.boundaryLoops, one.boundaryLoops);
            EXPECT_EQ(w.euler, one.euler);
            EXPECT_EQ(w.tubeEnds, one.tubeEnds);
            EXPECT_EQ(w.curvature, one.curvature);
            EXPECT_EQ(w.areaOverBorder, one.areaOverBorder);
        }
    }
}

// Charts of many corners have their topology counted on the whole team
// when the repair decides which need a cut: the same decisions as for
// small charts, at any thread count.
TEST(SeamPostPass, LargeChartsAreCutByTheirTopologyAlone) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        bool cut;
    };
    Case cases[] = {
        {"open dome: one loop", Sphere(200, 180, true), false},
        {"open tube: two loops, left free", Tube(256, 140), false},
        {"flat disc", Disc(200, 180), false},
        {"closed sphere: no loop", Sphere(200, 180), true},
        {"torus: a handle", plyra::test::MakeTorus(200, 180), true},
        {"holed slab: genus 2", HoledSlab(200, 90, {{50, 45}, {150, 45}}), true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.mesh.L, 65536u);
        std::vector<uint8_t> first;
        for (int t : {1, 3, 8}) {
            SCOPED_TRACE(t);
            const vesk_uv::ScopedOmpWidth width(t);
            SharedMesh mesh = c.mesh;
            SelectionState sel;
            sel.BuildTopology(mesh, true);
            const std::vector<uint8_t> active(mesh.P, 1);
            const ChartDiscRepair r = CutChartsToDiscs(mesh, sel, active);
            EXPECT_EQ(r.chartsCut, c.cut ? 1u : 0u);
            EXPECT_EQ(r.invalidCharts, 0u);
            EXPECT_EQ(r.nonManifoldSeams, 0u);
            sel.BuildTopology(mesh, true);
            for (const std::vector<uint32_t>& chart : SeamCharts(mesh, sel, active))
                EXPECT_TRUE(EvaluateSeamChart(mesh, sel, active, chart).Flattenable());
            if (first.empty()) first = mesh.seams;
            else EXPECT_EQ(mesh.seams, first);
        }
    }
}

TEST(SeamPostPass, HalfEdgeIslandsJudgeAsTheChartWalk) {
    struct Case {
        const char* name;
        SharedMesh mesh;
    };
    Case cases[] = {
        {"flat disc", Disc(8, 3)},
        {"flat grid", FlatGrid(4, 3)},
        {"closed cube", Cube()},
        {"sphere", Sphere(8, 6)},
        {"open tube", Tube(8, 3)},
        {"torus", plyra::test::MakeTorus(8, 6)},
        {"holed slab: genus 2", HoledSlab(5, 3, {{1, 1}, {3, 1}})},
        {"three triangles on one edge", plyra::test::MakeFin()},
        {"quads wound unalike", plyra::test::MakeUnalikeFacesStrip(6)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState sel;
        sel.BuildTopology(c.mesh, true);
        const std::vector<uint8_t> active(c.mesh.P, 1);
        const std::vector<SeamChartTopology> walked = JudgeSeamCharts(c.mesh, sel, active);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(c.mesh, {}, false, 0.001f));
        const std::vector<vesk_uv::HalfEdgeIslandTopology> read = vesk_uv::HalfEdgeIslandTopologies(hem);
        ASSERT_EQ(read.size(), walked.size());
        for (size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].faces, walked[i].faces);
            EXPECT_EQ(read[i].Euler(), walked[i].euler);
            EXPECT_EQ(read[i].borderLoops, walked[i].boundaryLoops);
            EXPECT_EQ(read[i].Flattenable(), walked[i].Flattenable());
        }
    }
}
