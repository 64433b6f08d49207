// The staged seam pipeline end to end, and the commit rule of its last stage.

#include <gtest/gtest.h>
#include <omp.h>

#include <set>

#include "core/seams/auto_seamer.h"
#include "core/seams/stages/high_island_eval.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/stages/stage5_project_commit.h"
#include "tests/core/seams/seam_fixtures.h"

namespace vd = vadura_didaru;

namespace {

AutoSeamResult RunStaged(SharedMesh& mesh, SelectionState& sel, int threads = 0) {
    AutoSeamConfig cfg;
    cfg.algorithm = AlgorithmMode::DeveRadade;
    // The thread count is a setting of the whole process, so it is saved here and put back after
    // the run; otherwise later tests would inherit it. With `threads` = 0 the current count is
    // used.
    const int before = omp_get_max_threads();
    if (threads > 0) omp_set_num_threads(threads);
    std::atomic<float> progress{0.0f};
    const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, &progress);
    omp_set_num_threads(before);
    // With the default settings the seams end at half of the progress range, and the rest is left
    // for the unwrap that follows.
    EXPECT_EQ(progress.load(), 0.5f);
    return r;
}

// Every polygon in exactly one island of the rebuilt selection.
void ExpectPartition(const SharedMesh& mesh, const SelectionState& sel) {
    // Counts how many islands hold each polygon, so a polygon left out shows up as 0 and one that
    // lies in two islands as 2.
    std::vector<int> seen(mesh.P, 0);
    for (const auto& island : sel.island_polys)
        for (uint32_t p : island) ++seen[p];
    for (uint32_t p = 0; p < mesh.P; ++p) EXPECT_EQ(seen[p], 1) << p;
}

}  // namespace

TEST(StagedPipeline, RunsEndToEnd) {
    struct Case {
        const char* name;
        SharedMesh mesh;
    };
    std::vector<Case> cases;
    cases.push_back({"sphere", seam_test::Sphere(24, 16)});
    cases.push_back({"torus", plyra::test::MakeTorus(32, 16)});
    cases.push_back({"cube", seam_test::Cube()});
    cases.push_back({"tube", seam_test::Tube(16, 20)});
    cases.push_back({"flat grid", seam_test::FlatGrid(12, 12)});
    for (Case& c : cases) {
        // Each run writes seams into its mesh and islands into its selection, so the two thread
        // counts need copies of both.
        SharedMesh a = c.mesh, b = c.mesh;
        SelectionState sa, sb;
        sa.BuildTopology(a, true);
        sb.BuildTopology(b, true);
        const AutoSeamResult r = RunStaged(a, sa, 1);
        RunStaged(b, sb, 8);
        EXPECT_EQ(a.seams, b.seams) << c.name;  // one thread or eight: the same seams
        EXPECT_EQ(a.seams.size(), size_t(a.E)) << c.name;
        // The reported number is compared with a fresh count over the mesh, which would catch
        // edges counted twice or changed after the count.
        EXPECT_EQ(r.seamEdges, seam_test::CountSeams(a)) << c.name;
        EXPECT_GE(r.finalIslands, 1u) << c.name;
        ExpectPartition(a, sa);
        // After the post-pass every island is a disk.
        vd::PrecomputedHighMesh pre;
        vd::RunStage0_Precompute(a, sa, AutoSeamConfig{}, pre, nullptr, nullptr);
        vd::HighIslandEval eval;
        eval.Init(a.P, a.E);
        for (const auto& island : sa.island_polys) {
            // The final seams serve as the cut mask, so an edge with the same island on both sides
            // still opens it. A sphere with one slit therefore has one loop and passes.
            const auto t = eval.Evaluate(a, sa, pre, island, a.seams);
            EXPECT_EQ(t.num_boundary_loops, 1u) << c.name;
            EXPECT_EQ(t.twice_genus, 0) << c.name;
        }
    }
}

TEST(StagedPipeline, CancelAndBadInputChangeNothing) {
    SharedMesh mesh = seam_test::Sphere(12, 8);
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    const std::vector<uint8_t> seams = mesh.seams;
    AutoSeamConfig cfg;
    cfg.algorithm = AlgorithmMode::DeveRadade;
    // The flag is set before the call, so the run has to stop without having written any seams.
    std::atomic<bool> cancel{true};
    const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, sel, cfg, &cancel, nullptr);
    // Both counters are unsigned, so the sum is 0 when neither has counted anything.
    EXPECT_EQ(r.seamEdges + r.finalIslands, 0u);
    EXPECT_EQ(mesh.seams, seams);
    SharedMesh empty;
    // This selection has had no topology built, to go with a mesh without polygons.
    SelectionState es;
    EXPECT_EQ(AutoSeamer::GenerateSeams(empty, es, cfg, nullptr, nullptr).seamEdges, 0u);
}

TEST(StagedPipeline, CommitKeepsSeamsOutsideTheActivePart) {
    // Two quads; only the first has an active polygon on edge 0's side.
    SharedMesh mesh = seam_test::FlatGrid(2, 1);
    vd::PrecomputedHighMesh pre;
    pre.num_edges = mesh.E;
    pre.num_polys = mesh.P;
    // The record is filled by hand with just what this test needs. An edge without a first polygon
    // counts as outside the active part, and that is how edges 3 and up stay.
    pre.edge_poly0.assign(mesh.E, vd::kNoId);
    pre.edge_flags.assign(mesh.E, 0);
    pre.edge_poly0[0] = 0;                          // active, mask off
    pre.edge_poly0[1] = 0;                          // active, mask on
    pre.edge_poly0[2] = 0;                          // active, next to an inactive polygon
    pre.edge_flags[2] = vd::edge_flags::kBorder;
    std::vector<uint8_t> mask(mesh.E, 0);
    mask[1] = 1;
    struct Case {
        bool keep;
        size_t seamLength;
    };
    // Two quads have 7 edges. With a seam array of length 4 and `keep` set, edge 3 keeps its old 1
    // and edges 4 to 6, which had no entry, become 0. An array of length 0 must grow to 7 as well.
    for (const Case& c : {Case{true, mesh.E}, Case{false, mesh.E}, Case{true, 4}, Case{false, 0}}) {
        mesh.seams.assign(c.seamLength, 1);
        vd::CommitSeamMask(mesh, pre, mask, c.keep);
        ASSERT_EQ(mesh.seams.size(), size_t(mesh.E));
        // Old seams start as 1, so edge 0 shows that an active edge loses its seam when the mask
        // is off. Edge 2 is a seam although its mask is 0, even when there were no old seams to
        // keep.
        EXPECT_EQ(mesh.seams[0], 0);
        EXPECT_EQ(mesh.seams[1], 1);
        EXPECT_EQ(mesh.seams[2], 1);
        for (uint32_t e = 3; e < mesh.E; ++e)
            EXPECT_EQ(mesh.seams[e], c.keep && e < c.seamLength ? 1 : 0) << e << " keep " << c.keep;
    }
}

TEST(StagedPipeline, ProxyPathGivesDisksAtAnyThreadCount) {
    // Above the direct limit of active triangles: a decimated proxy whose
    // charts are projected, straightened, cut and repaired on the full mesh.
    SharedMesh a = seam_test::Sphere(200, 160);
    SharedMesh b = a;
    SelectionState sa, sb;
    sa.BuildTopology(a, true);
    sb.BuildTopology(b, true);
    const AutoSeamResult r = RunStaged(a, sa, 1);
    RunStaged(b, sb, 8);
    // This makes sure that the sphere is large enough for the proxy path; without it the test
    // could pass on the direct path and check nothing new.
    EXPECT_EQ(r.usedProxy, 1);
    EXPECT_GT(r.workingFaces, 0u);
    EXPECT_EQ(a.seams, b.seams);
    EXPECT_EQ(r.seamEdges, seam_test::CountSeams(a));
    ExpectPartition(a, sa);
    vd::PrecomputedHighMesh pre;
    vd::RunStage0_Precompute(a, sa, AutoSeamConfig{}, pre, nullptr, nullptr);
    vd::HighIslandEval eval;
    eval.Init(a.P, a.E);
    for (const auto& island : sa.island_polys) {
        const auto t = eval.Evaluate(a, sa, pre, island, a.seams);
        EXPECT_EQ(t.num_boundary_loops, 1u);
        EXPECT_EQ(t.twice_genus, 0);
    }
}
