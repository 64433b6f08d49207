// The RizovezAdiz chart cutters, its thresholds and the whole strategy run
// through the seam front end on generated meshes.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>

#include "core/seams/auto_seamer.h"
#include "core/seams/rizovezadiz/chart_cutters.h"
#include "core/seams/rizovezadiz/feature_bisection.h"
#include "core/seams/rizovezadiz/rizovezadiz_run.h"
#include "core/seams/seam_strategies.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"

namespace vd = vadura_didaru;
using seam_test::AllFaces;
using seam_test::WorkingFromMesh;

namespace {

// Evaluates one chart with a scratch of its own, sized for the faces and edges of this mesh, so
// that nothing is carried over from an earlier call.
vd::ChartTopology Topology(const vd::WorkingMesh& w, const std::vector<uint32_t>& faces, const std::vector<uint8_t>& cut) {
    vd::IslandEvalScratch s;
    s.InitForMesh(w.num_faces, w.num_edges);
    return s.EvaluateChart(w, faces, cut);
}

// Every island of the committed seams, cut open along them, is a disk.
void ExpectAllIslandsDisks(const SharedMesh& mesh) {
    const vd::WorkingMesh w = WorkingFromMesh(mesh);
    // The seams are used directly as cuts of the working mesh, which works as long as both number
    // their edges alike. A shorter seam array is padded with 0, so the lookups below stay in
    // range.
    std::vector<uint8_t> cut(mesh.seams.begin(), mesh.seams.end());
    cut.resize(w.num_edges, 0);
    // Islands: faces joined across edges that are neither seams nor borders.
    std::vector<int32_t> island(w.num_faces, -1);
    int count = 0;
    for (uint32_t s = 0; s < w.num_faces; ++s) {
        if (island[s] >= 0) continue;
        std::vector<uint32_t> faces{s};
        island[s] = count;
        // The list of faces is also the queue of the flood and grows during the walk, so it is
        // read by index and not through iterators.
        for (size_t q = 0; q < faces.size(); ++q)
            for (uint32_t k = w.face_vert_offsets[faces[q]]; k < w.face_vert_offsets[faces[q] + 1]; ++k) {
                const uint32_t e = w.face_corner_edges[k];
                // An edge with any of the four low flag bits set stops the flood as a cut does.
                if (cut[e] || (w.edge_flags[e] & 0xF)) continue;
                const uint32_t g = w.edge_face0[e] == faces[q] ? w.edge_face1[e] : w.edge_face0[e];
                if (g < w.num_faces && island[g] < 0) {
                    island[g] = count;
                    faces.push_back(g);
                }
            }
        // The cuts are passed along with the faces because a seam can have the same island on both
        // sides, like the slit of a tube. Judged by its faces alone, such an island would still
        // have two loops.
        const vd::ChartTopology t = Topology(w, faces, cut);
        EXPECT_TRUE(vd::IsDisk(t)) << "island " << count << " of " << faces.size() << " faces: loops "
                                   << t.boundaryLoops << " twiceGenus " << t.twiceGenus;
        ++count;
    }
}

AutoSeamConfig RizovezAdiz() {
    AutoSeamConfig cfg;
    cfg.algorithm = AlgorithmMode::RizovezAdiz;
    return cfg;
}

// A flat n x n grid with square holes of one cell at the given cells.
SharedMesh HoledPlate(int n, std::initializer_list<std::pair<int, int>> holes) {
    std::vector<float> pos;
    // Vertices are laid down row by row, n + 1 to a row, and the polygons below rely on GridVertex
    // giving the same order. The corners of a hole stay in the list, since the cells around it use
    // them.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) pos.insert(pos.end(), {float(i), float(j), 0.0f});
    plyra::test::PolyList polys;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            bool hole = false;
            for (auto [hi, hj] : holes) hole = hole || (hi == i && hj == j);
            if (!hole)
                polys.push_back({seam_test::GridVertex(n, i, j), seam_test::GridVertex(n, i + 1, j),
                                 seam_test::GridVertex(n, i + 1, j + 1), seam_test::GridVertex(n, i, j + 1)});
        }
    return seam_test::MakeMesh(pos, polys);
}

}  // namespace

TEST(RizovezAdizCutters, GenusHandlesOpenToGenusZero) {
    const vd::WorkingMesh w = WorkingFromMesh(plyra::test::MakeTorus(16, 8));
    vd::IslandEvalScratch s;
    s.InitForMesh(w.num_faces, w.num_edges);
    std::vector<uint8_t> seams(w.num_edges, 0);
    // A torus has genus 1, so twice its genus is 2 before the cut and has to be 0 after it.
    ASSERT_EQ(s.EvaluateChart(w, AllFaces(w), seams).twiceGenus, 2);
    const int added = vd::OpenChartGenusHandlesClean(w, AllFaces(w), {}, AutoSeamConfig{}, s, seams);
    EXPECT_GT(added, 0);
    int set = 0;
    for (uint8_t b : seams) set += b;
    // The mask started empty, so this equality means that the returned number counts newly set
    // edges, each of them once.
    EXPECT_EQ(set, added);
    EXPECT_EQ(s.EvaluateChart(w, AllFaces(w), seams).twiceGenus, 0);
    // Identical input gives identical seams.
    std::vector<uint8_t> again(w.num_edges, 0);
    // The scratch of the first run is used again on purpose: equal seams also show that its
    // leftovers do not steer the result.
    vd::OpenChartGenusHandlesClean(w, AllFaces(w), {}, AutoSeamConfig{}, s, again);
    EXPECT_EQ(again, seams);

    // Genus 0 and tiny charts are left alone.
    const vd::WorkingMesh sphere = WorkingFromMesh(seam_test::Sphere(10, 6));
    vd::IslandEvalScratch t;
    t.InitForMesh(sphere.num_faces, sphere.num_edges);
    std::vector<uint8_t> none(sphere.num_edges, 0);
    EXPECT_EQ(vd::OpenChartGenusHandlesClean(sphere, AllFaces(sphere), {}, AutoSeamConfig{}, t, none), 0);
    EXPECT_EQ(none, std::vector<uint8_t>(sphere.num_edges, 0));
    std::vector<uint8_t> torusSeams(w.num_edges, 0);
    // Three faces of the torus make a chart too small to cut, although the mesh around them does
    // have a handle.
    EXPECT_EQ(vd::OpenChartGenusHandlesClean(w, {0, 1, 2}, {}, AutoSeamConfig{}, s, torusSeams), 0);
}

TEST(RizovezAdizCutters, TubeUnrollingJoinsLoops) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        int loopsBefore;
    };
    Case cases[] = {
        {"cylinder", seam_test::Tube(12, 4), 2},
        {"plate with two holes", HoledPlate(9, {{2, 2}, {6, 5}}), 3},
        {"disk", seam_test::FlatGrid(4, 4), 1},
        {"closed sphere", seam_test::Sphere(8, 6), 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vd::WorkingMesh w = WorkingFromMesh(c.mesh);
        vd::IslandEvalScratch s;
        s.InitForMesh(w.num_faces, w.num_edges);
        std::vector<uint8_t> seams(w.num_edges, 0);
        // The plate has its outer border and the rims of two holes, which makes 3 loops. Joining k
        // loops of a surface without handles into one takes k - 1 paths, so two here and one for
        // the cylinder.
        ASSERT_EQ(s.EvaluateChart(w, AllFaces(w), seams).boundaryLoops, c.loopsBefore);
        const int32_t added = vd::UnrollMultiBoundaryTubeClean(w, AllFaces(w), {}, AutoSeamConfig{}, s, seams);
        const vd::ChartTopology after = s.EvaluateChart(w, AllFaces(w), seams);
        // The closed sphere has no loop to join and so stays something other than a disk. That is
        // why this branch compares loop counts and does not ask for a disk.
        if (c.loopsBefore <= 1) {
            EXPECT_EQ(added, 0);
            EXPECT_EQ(after.boundaryLoops, c.loopsBefore);
        } else {
            EXPECT_GT(added, 0);
            EXPECT_TRUE(vd::IsDisk(after));
        }
    }
}

TEST(RizovezAdizCutters, BisectionSplitsAlongTheCheapestCrossSection) {
    // A long strip; the column of edges at x = 6 is cheap.
    vd::WorkingMesh w = WorkingFromMesh(seam_test::FlatGrid(12, 2));
    // The coordinates are whole numbers, which a float holds exactly, so comparing with 6.0 is
    // sound. The column has two edges at 0.05 each, which makes the cut across the middle the
    // cheap one.
    for (uint32_t e = 0; e < w.num_edges; ++e)
        if (w.positions[w.edge_v0[e]].x == 6.0f && w.positions[w.edge_v1[e]].x == 6.0f) w.edge_cut_cost[e] = 0.05f;
    w.face_chart.assign(w.num_faces, 0);
    vd::DinicMinCut solver;
    std::vector<uint8_t> seams = w.edge_seam;
    // The new half gets chart id 7. The limit of 1e9 on the mean border cost is so high that it
    // cannot refuse the split.
    ASSERT_TRUE(vd::BisectChartAlongFeatureMinCut(w, solver, AllFaces(w), seams, 7, 1e9f));
    for (uint32_t f = 0; f < w.num_faces; ++f) {
        const bool left = w.face_centroids[f].x < 6.0f;
        // Either half may get the new id, so the last face, which lies at the right end, decides
        // what to expect. If it has 7, the faces left of x = 6 must not have it, and otherwise
        // they must.
        EXPECT_EQ(w.face_chart[f] == 7, w.face_chart[w.num_faces - 1] == 7 ? !left : left) << f;
    }
    for (uint32_t e = 0; e < w.num_edges; ++e) {
        // The flag test comes first because an edge on the open border has no second face whose
        // chart could be read.
        const bool border = !(w.edge_flags[e] & 0xF) && w.face_chart[w.edge_face0[e]] != w.face_chart[w.edge_face1[e]];
        // `seams` began as a copy of the mesh's own seams, so an edge is set exactly when it lies
        // between the two new charts or was a seam before.
        EXPECT_EQ(seams[e] != 0, border || w.edge_seam[e]) << e;
    }
    // An expensive mean border is refused and leaves everything unchanged.
    vd::WorkingMesh smooth = WorkingFromMesh(seam_test::FlatGrid(24, 2));
    smooth.face_chart.assign(smooth.num_faces, 0);
    // With the same cost everywhere, any cut has a mean cost of 0.8, which is above the limit of
    // 0.52 whatever path the solver picks.
    for (float& c : smooth.edge_cut_cost) c = 0.8f;
    std::vector<uint8_t> untouched = smooth.edge_seam;
    EXPECT_FALSE(vd::BisectChartAlongFeatureMinCut(smooth, solver, AllFaces(smooth), untouched, 1, 0.52f));
    EXPECT_EQ(untouched, smooth.edge_seam);
    EXPECT_EQ(smooth.face_chart, std::vector<int32_t>(smooth.num_faces, 0));
    // The same strip splits once the limit is raised, so the refusal above came from the limit and
    // not from the shape of the chart.
    EXPECT_TRUE(vd::BisectChartAlongFeatureMinCut(smooth, solver, AllFaces(smooth), untouched, 1, 1e9f));
    // Five faces are never split.
    vd::WorkingMesh five = WorkingFromMesh(seam_test::FlatGrid(5, 1));
    five.face_chart.assign(five.num_faces, 0);
    std::vector<uint8_t> fs = five.edge_seam;
    // The limit is high here too, so the number of faces is what prevents the split.
    EXPECT_FALSE(vd::BisectChartAlongFeatureMinCut(five, solver, AllFaces(five), fs, 1, 1e9f));
}

TEST(RizovezAdizRun, ThresholdsAndWorkingMeshChoice) {
    struct Case {
        float tol;
        int minFaces;
        float limit, coherence;
        uint32_t minCutFaces;
    };
    // The smallest cut follows twice `minFaces` but not below 12: 7 gives 14, 1 gives 12. The
    // other two limits are not linear in the tolerance: a straight line between the rows for 0 and
    // 1 would give about 0.801 at 0.65, not 0.813.
    const Case cases[] = {{0.0f, 6, 0.321f, 0.154f, 12}, {1.0f, 7, 1.059f, 0.046f, 14}, {0.65f, 1, 0.813f, 0.082f, 12}};
    for (const Case& c : cases) {
        AutoSeamConfig cfg;
        cfg.distortionTol = c.tol;
        cfg.minFaces = c.minFaces;
        const vd::RizovezAdizThresholds t = vd::ComputeRizovezAdizThresholds(cfg, 10.0);
        EXPECT_NEAR(t.distortionLimit, c.limit, 1e-5f);
        EXPECT_NEAR(t.coherenceFloor, c.coherence, 1e-5f);
        EXPECT_EQ(t.minCutFaces, c.minCutFaces);
        // This value stays at 0.075 while the tolerance and the face count change from row to row;
        // the second argument is 10 in each of them.
        EXPECT_NEAR(t.minCutArea, 0.075, 1e-7);
    }
    // Both bounds are strict. Up to 180000 the second number does not matter, above it that number
    // must exceed 90000, and above 450000 the first number is enough by itself.
    EXPECT_FALSE(vd::RizovezAdizWantsProxy(180000, 1000000));
    EXPECT_FALSE(vd::RizovezAdizWantsProxy(180001, 90000));
    EXPECT_TRUE(vd::RizovezAdizWantsProxy(180001, 90001));
    EXPECT_FALSE(vd::RizovezAdizWantsProxy(450000, 0));
    EXPECT_TRUE(vd::RizovezAdizWantsProxy(450001, 0));
}

TEST(RizovezAdizStrategy, CutsEveryShapeIntoDisks) {
    struct Case {
        const char* name;
        SharedMesh mesh;
    };
    Case cases[] = {
        {"closed sphere", seam_test::Sphere(16, 10)},
        {"torus", plyra::test::MakeTorus(16, 8)},
        {"open cylinder", seam_test::Tube(16, 6)},
        {"plate with holes", HoledPlate(10, {{3, 3}, {6, 6}})},
        {"cube", seam_test::Cube()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionState sel;
        sel.BuildTopology(c.mesh, true);
        std::atomic<float> progress{0.0f};
        const AutoSeamResult r = AutoSeamer::GenerateSeams(c.mesh, sel, RizovezAdiz(), nullptr, &progress);
        // None of these shapes is a disk to begin with, so a result without seams would be wrong
        // for each of them.
        EXPECT_GT(r.seamEdges, 0u);
        // One working face for each polygon, together with the unset proxy flag below, shows that
        // the cuts were made on the mesh itself.
        EXPECT_EQ(r.workingFaces, c.mesh.P);
        EXPECT_EQ(r.usedProxy, 0);
        EXPECT_TRUE(std::isfinite(r.maxChartDistortion));
        EXPECT_EQ(progress.load(), 0.5f);
        // The islands are built anew from the committed seams and not taken from the selection, so
        // the check does not depend on what the run left there.
        ExpectAllIslandsDisks(c.mesh);
    }
}

TEST(RizovezAdizStrategy, FrontEndContract) {
    // Progress ends at 1.0 without the unwrap; a short UV array grows and
    // keeps its entries.
    {
        SharedMesh mesh = seam_test::Sphere(12, 8);
        // Three values are one full UV pair and half of the next, so the array has to grow from
        // the middle of a pair.
        mesh.uvs = {0.25f, 0.75f, 0.5f};
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        AutoSeamConfig cfg = RizovezAdiz();
        cfg.autoUnwrap = false;
        std::atomic<float> progress{0.0f};
        AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, &progress);
        EXPECT_EQ(progress.load(), 1.0f);
        // The array needs two values for each corner. This has to be an ASSERT, because entry 3
        // does not exist at the old length; that entry is new and must be 0.
        ASSERT_EQ(mesh.uvs.size(), 2u * mesh.L);
        EXPECT_EQ(mesh.uvs[0], 0.25f);
        EXPECT_EQ(mesh.uvs[1], 0.75f);
        EXPECT_EQ(mesh.uvs[2], 0.5f);
        EXPECT_EQ(mesh.uvs[3], 0.0f);
    }
    // Identical seams for 1 and 8 threads and for two runs.
    {
        std::vector<uint8_t> first;
        // The first pass supplies the reference. The second compares eight threads with one, and
        // the third repeats eight to catch results that differ from run to run.
        for (int threads : {1, 8, 8}) {
            omp_set_num_threads(threads);
            SharedMesh mesh = seam_test::Sphere(20, 12);
            SelectionState sel;
            sel.BuildTopology(mesh, true);
            AutoSeamer::GenerateSeams(mesh, sel, RizovezAdiz(), nullptr, nullptr);
            if (first.empty()) first = mesh.seams;
            else EXPECT_EQ(mesh.seams, first) << threads;
        }
        // Puts the thread count at the number of processors, so that the tests that run later are
        // not left with 8.
        omp_set_num_threads(omp_get_num_procs());
    }
    // Selected only: seams outside the selection stay, the masks come back.
    {
        SharedMesh mesh = seam_test::Grid(8, 8, [](int i, int j) { return 0.3 * std::sin(i) * std::cos(j); });
        // With 8 polygons in a row, the first 20 cover rows 0 and 1 and half of row 2. This edge
        // borders rows 6 and 7 in the last column, well away from them.
        const int32_t outside = seam_test::EdgeOf(mesh, seam_test::GridVertex(8, 7, 7), seam_test::GridVertex(8, 8, 7));
        mesh.seams[size_t(outside)] = 1;
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        for (uint32_t p = 0; p < 20; ++p) sel.SelectPoly(p, true);
        // The masks are copied before the run because it may change the selection while it works
        // and has to restore all three.
        const std::vector<uint8_t> polys = sel.poly_selected, edges = sel.edge_selected, verts = sel.vert_selected;
        AutoSeamConfig cfg = RizovezAdiz();
        cfg.selectedOnly = true;
        AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, nullptr);
        EXPECT_EQ(mesh.seams[size_t(outside)], 1);
        EXPECT_EQ(sel.poly_selected, polys);
        EXPECT_EQ(sel.edge_selected, edges);
        EXPECT_EQ(sel.vert_selected, verts);
    }
    // Bad input: nothing to cut gives the zero result without a crash.
    {
        SharedMesh empty = seam_test::MakeMesh({}, {});
        SelectionState sel;
        sel.BuildTopology(empty, true);
        // The strategy is called directly here, so it has to cope with an empty mesh without any
        // checks that the front end makes first.
        const AutoSeamResult r = vd::GenerateSeamsRizovezAdiz(empty, sel, RizovezAdiz(), nullptr, nullptr);
        EXPECT_EQ(r.seamEdges + r.workingFaces + r.finalIslands, 0u);
        SharedMesh grid = seam_test::FlatGrid(3, 3);
        SelectionState none;
        none.BuildTopology(grid, true);
        AutoSeamConfig cfg = RizovezAdiz();
        cfg.selectedOnly = true;  // nothing selected: stage 0 decides by itself
        // The result is not compared with anything, since just coming back from the call is what
        // counts here.
        vd::GenerateSeamsRizovezAdiz(grid, none, cfg, nullptr, nullptr);
    }
}
