// The legacy seamer: feature field, charts, clean-up and cuts, feature snap.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/seams/auto_seamer.h"
#include "core/seams/legacy/legacy_seamer.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;
using legacy_seamer::LegacyRun;

// Sets the algorithm on its own copy of the config, so a caller's AutoSeamConfig stays as it was.
// Tests that use it go through the public AutoSeamer entry; others call GenerateSeamsLegacy or
// single stages directly.
AutoSeamResult RunLegacy(SharedMesh& mesh, SelectionState& sel, AutoSeamConfig cfg = {}) {
    cfg.algorithm = AlgorithmMode::Legacy;
    return AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, nullptr);
}

// The stage object shows the per-edge fields that Prepare computes; the second half runs the whole
// seamer on a new cube and reads the counts.
TEST(LegacySeamer, CubeIsHardSurfaceWithSixCharts) {
    LegacyStage st(Cube());
    st.Prepare();
    EXPECT_EQ(st.run.effectiveMode, AutoSeamMode::HardSurf);
    for (uint32_t e = 0; e < st.mesh.E; ++e) {
        EXPECT_FLOAT_EQ(st.run.edgeFeature[e], 30.0f) << e;
        EXPECT_FLOAT_EQ(st.run.edgeBarrier[e], 1000000.0f) << e;
        // Path cost is proportional to length. A sharp edge costs 0.002 per unit and an edge
        // inside a flat grid 500 per unit, so a path prefers creases by a factor of 250,000.
        EXPECT_FLOAT_EQ(st.run.edgePathCost[e], 0.002f * st.run.edgeLength[e]) << e;
        EXPECT_EQ(st.run.edgeBorder[e], 0);
    }
    SharedMesh mesh = Cube();
    SelectionState sel;
    const AutoSeamResult r = RunLegacy(mesh, sel);
    EXPECT_EQ(r.initialIslands, 6u);
    EXPECT_EQ(r.seamEdges, 12u);
    EXPECT_EQ(r.finalIslands, 6u);
    EXPECT_EQ(r.mergedSmall, 0u);
    EXPECT_EQ(r.prunedDeadEnds, 0u);
    EXPECT_EQ(r.snapped, 0u);
    EXPECT_EQ(CountSeams(mesh), 12u);
}

TEST(LegacySeamer, EmptyCancelledAndHiddenRunsChangeNothing) {
    {
        SharedMesh empty;
        SelectionState sel;
        const AutoSeamResult r = RunLegacy(empty, sel);
        EXPECT_EQ(r.seamEdges + r.initialIslands, 0u);
    }
    {  // Every polygon hidden: an empty active set.
        SharedMesh mesh = FlatGrid(3, 3);
        mesh.uvs.clear();
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        // The flag array and the count are separate fields. Code that writes poly_hidden directly,
        // as here, has to set hidden_poly_count to match.
        sel.poly_hidden.assign(mesh.P, 1);
        sel.hidden_poly_count = mesh.P;
        // Copied before the run, so the last check can tell that the run left the visibility flags
        // alone.
        const std::vector<uint8_t> hidden = sel.poly_hidden;
        const AutoSeamResult r =
            legacy_seamer::GenerateSeamsLegacy(mesh, sel, AutoSeamConfig{}, nullptr, nullptr);
        EXPECT_EQ(r.initialIslands, 0u);
        EXPECT_EQ(CountSeams(mesh), 0u);
        EXPECT_EQ(sel.poly_hidden, hidden);
    }
}

TEST(LegacySeamer, ShortUvArrayGrowsAndKeepsItsValues) {
    SharedMesh mesh = FlatGrid(2, 2);
    // Three floats where the mesh needs two per loop. A 2 x 2 grid has 4 quads and 16 loops, so
    // the array must grow to 32: the first 3 keep their values and the other 29 become zero.
    mesh.uvs = {0.25f, 0.75f, 0.5f};
    SelectionState sel;
    std::atomic<float> progress{0.0f};
    legacy_seamer::GenerateSeamsLegacy(mesh, sel, AutoSeamConfig{}, nullptr, &progress);
    ASSERT_EQ(mesh.uvs.size(), 2u * mesh.L);
    EXPECT_EQ(mesh.uvs[0], 0.25f);
    EXPECT_EQ(mesh.uvs[1], 0.75f);
    EXPECT_EQ(mesh.uvs[2], 0.5f);
    for (size_t k = 3; k < mesh.uvs.size(); ++k) EXPECT_EQ(mesh.uvs[k], 0.0f);
    // This direct call leaves progress at 0.05, not at 1, so a caller can't wait for 1 from this
    // function alone.
    EXPECT_EQ(progress.load(), 0.05f);
}

TEST(LegacySeamer, FlatEdgesAndSmoothingPasses) {
    LegacyStage flat(FlatGrid(3, 3));
    flat.Prepare();
    // An edge inside the grid with coplanar quads on both sides: no feature, and a barrier of 1
    // against 1,000,000 on the cube's edges.
    const int32_t e = EdgeOf(flat.mesh, GridVertex(3, 1, 1), GridVertex(3, 2, 1));
    EXPECT_EQ(flat.run.edgeFeature[e], 0.0f);
    EXPECT_EQ(flat.run.edgeBarrier[e], 1.0f);
    EXPECT_FLOAT_EQ(flat.run.edgePathCost[e], 500.0f * flat.run.edgeLength[e]);

    // The ring count is clamped to 0..3: 0 gives no pass, 1 gives one, 3 gives three, and 7 also
    // gives three.
    for (int rings : {0, 1, 3, 7}) {
        LegacyStage st(Sphere(8, 6));
        st.cfg.smoothRings = rings;
        st.Prepare();
        EXPECT_EQ(st.run.smoothPasses, std::min(std::max(rings, 0), 3)) << rings;
    }
    // Checks the clamp on the normals and not just on the counter: 3 and 7 rings must give exactly
    // equal smoothed normals.
    LegacyStage three(Sphere(8, 6)), seven(Sphere(8, 6));
    three.cfg.smoothRings = 3;
    seven.cfg.smoothRings = 7;
    three.Prepare();
    seven.Prepare();
    for (uint32_t p = 0; p < three.mesh.P; ++p) EXPECT_TRUE(three.run.polySmoothNormal[p] == seven.run.polySmoothNormal[p]);
}

TEST(LegacySeamer, PreserveSeamsKeepsAndRaisesExistingSeams) {
    // A pre-existing seam across a flat grid, border to border.
    auto make = [] {
        SharedMesh m = FlatGrid(6, 6);
        // Marks the 6 edges of column 3, which split the 36 quads into two halves of 18. The run
        // writes its seams into the mesh it is given, so each case builds its own copy.
        for (int j = 0; j < 6; ++j) plyra::test::SetSeam(m, GridVertex(6, 3, j), GridVertex(6, 3, j + 1));
        return m;
    };
    {
        LegacyStage st(make());
        st.cfg.preserveSeams = true;
        st.Prepare();
        const int32_t e = EdgeOf(st.mesh, GridVertex(6, 3, 2), GridVertex(6, 3, 3));
        // The surface is flat, where the feature is otherwise 0, so the 25 can only come from the
        // seam that was already there.
        EXPECT_EQ(st.run.edgeFeature[e], 25.0f);
    }
    SharedMesh kept = make();
    SelectionState sel;
    AutoSeamConfig cfg;
    cfg.preserveSeams = true;
    const AutoSeamResult r = RunLegacy(kept, sel, cfg);
    EXPECT_EQ(r.seamEdges, 6u);
    EXPECT_EQ(r.finalIslands, 2u);
    SharedMesh dropped = make();
    SelectionState sel2;
    const AutoSeamResult r2 = RunLegacy(dropped, sel2);
    // The same mesh without the switch: the old seam is cleared and the two halves become one
    // island again.
    EXPECT_EQ(r2.seamEdges, 0u) << "without preserveSeams a flat grid needs no seam";
    EXPECT_EQ(r2.finalIslands, 1u);
}

TEST(LegacySeamer, SelectedOnlyKeepsOutsideFlags) {
    SharedMesh mesh = FlatGrid(6, 2);
    // Outside flags: a seam on the far right column, untouched by the run.
    plyra::test::SetSeam(mesh, GridVertex(6, 6, 0), GridVertex(6, 6, 1));
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    // Polygons count row by row, so j * 6 + i is the quad in column i of row j. This selects the
    // left three columns, 6 of the 12 quads.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) sel.SelectPoly(uint32_t(j * 6 + i), true);
    const auto polySel = sel.poly_selected;
    AutoSeamConfig cfg;
    cfg.selectedOnly = true;
    RunLegacy(mesh, sel, cfg);
    // This edge touches only an unselected quad, so its old flag must survive even though
    // preserveSeams is off.
    EXPECT_EQ(mesh.seams[EdgeOf(mesh, GridVertex(6, 6, 0), GridVertex(6, 6, 1))], 1);
    // The border to the unselected half becomes a seam.
    EXPECT_EQ(mesh.seams[EdgeOf(mesh, GridVertex(6, 3, 0), GridVertex(6, 3, 1))], 1);
    EXPECT_EQ(sel.poly_selected, polySel);
}

TEST(LegacySeamer, HiddenNeighbourMakesAnOpenBorderSeam) {
    SharedMesh mesh = FlatGrid(4, 1);
    SelectionState sel;
    sel.BuildTopology(mesh, true);
    // Polygon 3 is the last of four quads in a row. Hiding it turns the edge it shares with
    // polygon 2, at column 3, into a border of the active set.
    sel.poly_hidden[3] = 1;
    sel.hidden_poly_count = 1;
    const AutoSeamResult r = legacy_seamer::GenerateSeamsLegacy(mesh, sel, AutoSeamConfig{}, nullptr, nullptr);
    EXPECT_EQ(mesh.seams[EdgeOf(mesh, GridVertex(4, 3, 0), GridVertex(4, 3, 1))], 1);
    // Only the edge towards the hidden quad is marked. The real outer border of the grid has no
    // neighbour to be cut from and adds nothing to the count.
    EXPECT_EQ(r.seamEdges, 1u);
}

// A flat 8 x 8 grid with a flap of `n` quads hinged on its right border and
// turned by `fold` radians out of the plane.
SharedMesh GridWithFlap(int n, double fold) {
    SharedMesh g = FlatGrid(8, 8);
    std::vector<float> pos = *g.positions;
    PolyList polys;
    // Each polygon of the grid is a quad, so the loops of polygon p start at 4 * p. The list is
    // rebuilt because MakeMesh takes positions and polygons together.
    for (uint32_t p = 0; p < g.P; ++p)
        polys.push_back({(*g.loop_verts)[4 * p], (*g.loop_verts)[4 * p + 1], (*g.loop_verts)[4 * p + 2],
                         (*g.loop_verts)[4 * p + 3]});
    std::vector<int32_t> outer;
    // Adds the n + 1 outer vertices one unit from the hinge at x = 8. A fold of 0 continues the
    // plane to x = 9; 170 degrees gives x of about 7.02 and z of about 0.17, folded back over the
    // grid.
    for (int j = 3; j <= 3 + n; ++j) {
        pos.insert(pos.end(), {float(8.0 + std::cos(fold)), float(j), float(std::sin(fold))});
        outer.push_back(int32_t(pos.size() / 3 - 1));
    }
    // Reusing the grid's own border vertices joins the flap through real shared edges. The last
    // hinge vertex is row 3 + n and the grid ends at row 8, so n must not exceed 5.
    for (int k = 0; k < n; ++k)
        polys.push_back({GridVertex(8, 8, 3 + k), outer[k], outer[k + 1], GridVertex(8, 8, 4 + k)});
    return MakeMesh(pos, polys);
}

TEST(LegacySeamer, SmallChartsMergeUnlessFacingAway) {
    {  // Two quads turned by 60 degrees: a small chart, merged.
        SharedMesh mesh = GridWithFlap(2, 60.0 * kPi / 180.0);
        SelectionState sel;
        AutoSeamConfig cfg;
        cfg.mode = AutoSeamMode::HardSurf;
        const AutoSeamResult r = RunLegacy(mesh, sel, cfg);
        EXPECT_EQ(r.initialIslands, 2u);
        EXPECT_EQ(r.mergedSmall, 1u);
        // The merge also removes the 2 hinge edges that separated the charts, so no seam is left.
        EXPECT_EQ(r.seamEdges, 0u);
    }
    {  // Three quads folded back by 170 degrees: facing away, both sides above 2 faces.
        // The normals of the two sides have a dot product of cos 170, about -0.98, against 0.5 in
        // the 60 degree case. The chart is refused a merge and its 3 hinge edges stay seams.
        SharedMesh mesh = GridWithFlap(3, 170.0 * kPi / 180.0);
        SelectionState sel;
        AutoSeamConfig cfg;
        cfg.mode = AutoSeamMode::HardSurf;
        const AutoSeamResult r = RunLegacy(mesh, sel, cfg);
        EXPECT_EQ(r.initialIslands, 2u);
        EXPECT_EQ(r.mergedSmall, 0u);
        EXPECT_EQ(r.seamEdges, 3u);
        EXPECT_EQ(r.finalIslands, 2u);
    }
}

TEST(LegacySeamer, PruningRetreatsToJunctionButKeepsCones) {
    {  // A closed seam loop with a two-edge tail into the inner chart.
        LegacyStage st(FlatGrid(8, 8));
        st.Prepare();
        auto V = [](int i, int j) { return GridVertex(8, i, j); };
        // Together the two loops draw a square from (2, 2) to (6, 6): four sides of 4 edges, 16 in
        // all.
        for (int i = 2; i < 6; ++i) {
            st.Seam(V(i, 2), V(i + 1, 2));
            st.Seam(V(i, 6), V(i + 1, 6));
        }
        for (int j = 2; j < 6; ++j) {
            st.Seam(V(2, j), V(2, j + 1));
            st.Seam(V(6, j), V(6, j + 1));
        }
        // The tail leaves the loop at (4, 2) and ends loose at (4, 4). Once its last edge is gone,
        // (4, 3) is the loose end, so both edges go, and pruning stops at the loop.
        st.Seam(V(4, 2), V(4, 3));
        st.Seam(V(4, 3), V(4, 4));
        legacy_seamer::CleanAndCutSeams(st.run);
        EXPECT_EQ(st.run.result.prunedDeadEnds, 2u);
        EXPECT_FALSE(st.IsSeam(V(4, 2), V(4, 3)));
        EXPECT_FALSE(st.IsSeam(V(4, 3), V(4, 4)));
        // The full count matters as well: the loop was not dissolved and no further cut was added.
        EXPECT_EQ(st.SeamCount(), 16u);
    }
    {  // A pyramid: the dangling seam up to the apex (a cone) stays.
        // Vertex 4 is the apex, one unit above a unit square. Four angles of about 48 degrees meet
        // there, some 193 in total instead of 360, so it can't lie flat without a cut reaching it.
        SharedMesh mesh = MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 0.5f, 1.0f},
                                   {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}});
        LegacyStage st(std::move(mesh));
        st.Prepare();
        st.Seam(0, 1);
        st.Seam(1, 2);
        st.Seam(2, 3);
        st.Seam(3, 0);
        st.Seam(0, 4);
        legacy_seamer::CleanAndCutSeams(st.run);
        // The kept vertex makes the difference to the tail above: a loose end there is not a dead
        // end.
        EXPECT_TRUE(st.run.vertexKeep[4]);
        EXPECT_EQ(st.run.result.prunedDeadEnds, 0u);
        EXPECT_TRUE(st.IsSeam(0, 4));
    }
}

TEST(LegacySeamer, SmoothRingBetweenTubeHalvesIsDissolved) {
    for (bool preserve : {false, true}) {
        SharedMesh mesh = Tube(16, 8);
        if (preserve)
            for (int i = 0; i < 16; ++i) plyra::test::SetSeam(mesh, 4 * 16 + i, 4 * 16 + (i + 1) % 16);
        // The flags must be on the mesh before Prepare, which reads them when preserveSeams is
        // set. The ring put in by st.Seam further down is only the run's own seam state and is the
        // same in both cases.
        LegacyStage st(std::move(mesh));
        st.cfg.preserveSeams = preserve;
        st.Prepare();
        for (int i = 0; i < 16; ++i) st.Seam(4 * 16 + i, 4 * 16 + (i + 1) % 16);
        legacy_seamer::CleanAndCutSeams(st.run);
        uint32_t ring = 0;
        // Row 4 starts at vertex 64, and the modulo closes the ring from 79 back to 64. Only ring
        // edges are counted, because the clean-up may also cut the tube elsewhere.
        for (int i = 0; i < 16; ++i) ring += st.IsSeam(4 * 16 + i, 4 * 16 + (i + 1) % 16);
        EXPECT_EQ(ring, preserve ? 16u : 0u) << preserve;
    }
}

TEST(LegacySeamer, ClosedSphereGetsAClosedLoop) {
    LegacyStage st(Sphere(12, 8));
    st.Prepare();
    legacy_seamer::CleanAndCutSeams(st.run);
    // The sphere has no border where a cut could end. A single open path would leave two ends of
    // degree 1, which the parity check below rejects.
    EXPECT_EQ(st.run.result.diskCuts, 2u);
    // A closed loop: every seam vertex has even degree.
    std::map<int32_t, int> degree;
    for (uint32_t e = 0; e < st.mesh.E; ++e)
        if (st.run.edgeSeam[e]) {
            ++degree[(*st.mesh.edges)[2 * e]];
            ++degree[(*st.mesh.edges)[2 * e + 1]];
        }
    // Without a seam the loop below would have nothing to check and would pass.
    ASSERT_FALSE(degree.empty());
    for (auto& [v, d] : degree) EXPECT_EQ(d % 2, 0) << v;
}

TEST(LegacySeamer, OpenTubeGetsOneStraightSeamTheSnapKeeps) {
    const int n = 16, h = 6;
    LegacyStage st(Tube(n, h));
    st.Prepare();
    legacy_seamer::CleanAndCutSeams(st.run);
    EXPECT_EQ(st.run.result.diskCuts, 1u);
    // Six edges is the shortest way from rim to rim, so the cut can't wander sideways.
    ASSERT_EQ(st.SeamCount(), uint32_t(h));
    int column = -1;
    // Vertex i of the bottom row and n + i above it form a vertical edge. The column found here
    // must then hold the seam in each of the 6 rows.
    for (int i = 0; i < n; ++i)
        if (st.IsSeam(i, n + i)) column = i;
    ASSERT_GE(column, 0);
    for (int j = 0; j < h; ++j) EXPECT_TRUE(st.IsSeam(j * n + column, (j + 1) * n + column)) << j;
    const std::vector<uint8_t> before = st.run.edgeSeam;
    legacy_seamer::SnapSeamChains(st.run);
    EXPECT_EQ(st.run.edgeSeam, before);
    EXPECT_EQ(st.run.result.snapped, 0u);
}

TEST(LegacySeamer, DomeCutsNeedMoreThanSevenRimVertices) {
    struct Case {
        int nu;
        int keepBands;
        uint32_t cuts;
    };
    // Open-top spheres (a small opening) with 8 and 7 rim vertices, and a hemisphere.
    const Case cases[] = {{8, 0, 1}, {7, 0, 0}, {12, 4, 0}};
    for (const Case& c : cases) {
        // A keepBands of 0 also serves as the switch for the open top; the hemisphere passes false
        // and keeps 4 of the 8 bands.
        LegacyStage st(Sphere(c.nu, 8, c.keepBands == 0, c.keepBands));
        st.Prepare();
        legacy_seamer::CleanAndCutSeams(st.run);
        EXPECT_EQ(st.run.result.diskCuts, c.cuts) << c.nu << " " << c.keepBands;
        EXPECT_EQ(st.SeamCount() > 0, c.cuts > 0);
    }
}

TEST(LegacySeamer, SnapMovesAChainOntoACrease) {
    // A grid bent up by about 72 degrees along column 4: the crease edges are sharp.
    const int nx = 8, ny = 6;
    LegacyStage st(Grid(nx, ny, [](int i, int) { return i > 4 ? 3.0 * (i - 4) : 0.0; }));
    st.Prepare();
    auto V = [&](int i, int j) { return GridVertex(nx, i, j); };
    // The snap tests that don't run CleanAndCutSeams first build the vertex tables themselves.
    legacy_seamer::BuildVertexTables(st.run);
    // The chain starts and ends on the crease but runs one column beside it from row 1 to row 5, 8
    // edges in all. Snapped, it is the straight crease of 6 edges.
    st.Seam(V(4, 0), V(4, 1));
    st.Seam(V(4, 1), V(5, 1));
    for (int j = 1; j < 5; ++j) st.Seam(V(5, j), V(5, j + 1));
    st.Seam(V(5, 5), V(4, 5));
    st.Seam(V(4, 5), V(4, 6));
    legacy_seamer::SnapSeamChains(st.run);
    EXPECT_EQ(st.run.result.snapped, 1u);
    for (int j = 0; j < ny; ++j) EXPECT_TRUE(st.IsSeam(V(4, j), V(4, j + 1))) << j;
    // Also shows that the edges of the detour were cleared and not merely joined by new ones.
    EXPECT_EQ(st.SeamCount(), uint32_t(ny));
}

TEST(LegacySeamer, ClosedLoopsSplitIntoThreeChains) {
    struct Case {
        int k;
        uint32_t snapped;
    };
    for (const Case c : {Case{9, 3}, Case{5, 0}}) {
        LegacyStage st(Disc(c.k, 4));
        st.Prepare();
        legacy_seamer::BuildVertexTables(st.run);
        // Vertex 0 is the centre and each ring has k vertices, so ring 2 starts at 1 + k. The
        // 9-edge loop gives three chains of 3 edges, all snapped; 5 edges can't fill three such
        // chains, and nothing is snapped.
        for (int i = 0; i < c.k; ++i) st.Seam(1 + c.k + i, 1 + c.k + (i + 1) % c.k);  // ring 2
        legacy_seamer::SnapSeamChains(st.run);
        EXPECT_EQ(st.run.result.snapped, c.snapped) << c.k;
        EXPECT_EQ(st.run.result.prunedDeadEnds, 0u);
    }
    // With featureSnap off the full run reports nothing snapped.
    SharedMesh mesh = Sphere(12, 8);
    SelectionState sel;
    AutoSeamConfig cfg;
    cfg.featureSnap = false;
    EXPECT_EQ(RunLegacy(mesh, sel, cfg).snapped, 0u);
}

}  // namespace
