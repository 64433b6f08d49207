// Loops, rings, boundary loops, angle selection, the Live Wire graph, its
// searches and waypoints, and shortest-path selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace {

std::set<uint32_t> AsSet(const std::vector<uint32_t>& v) { return {v.begin(), v.end()}; }

}  // namespace

TEST(Loops, TorusLoopsAreFullRings) {
    SharedMesh m = plyra::test::MakeTorus(8, 6);
    SelectionState s;
    s.BuildTopology(m, true);
    const uint32_t around = s.FindEdge(0, 1);
    auto loop = s.GetEdgeLoopIndices(around, m, false);
    ASSERT_EQ(loop.size(), 8u);
    EXPECT_EQ(loop[0], around);
    EXPECT_EQ(AsSet(loop).size(), 8u);
    const uint32_t across = s.FindEdge(0, 8);
    EXPECT_EQ(s.GetEdgeLoopIndices(across, m, true).size(), 6u);
}

TEST(Loops, OpenGridLoopsAndBorders) {
    SharedMesh m = plyra::test::MakeGrid(4, 4, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    // Interior vertical line x = 2 from border to border, open edges excluded.
    auto loop = s.GetEdgeLoopIndices(s.FindEdge(7, 12), m, false);
    EXPECT_EQ(AsSet(loop), (std::set<uint32_t>{s.FindEdge(2, 7), s.FindEdge(7, 12), s.FindEdge(12, 17),
                                               s.FindEdge(17, 22)}));
    // A loop started on an open edge follows the open border all around.
    auto border = s.GetEdgeLoopIndices(s.FindEdge(0, 1), m, false);
    EXPECT_EQ(border.size(), 16u);
    // An edge whose corners are all hidden gives nothing; selecting it only
    // switches to Edge mode.
    s.SelectPoly(0, true);
    s.HideSelected(m);
    EXPECT_TRUE(s.GetEdgeLoopIndices(s.FindEdge(0, 1), m, false).empty());
    s.SetElementMode(SelectionElement::Face, true);
    s.SelectEdgeLoop(s.FindEdge(0, 1), m, false);
    EXPECT_EQ(s.element_mode, SelectionElement::Edge);
    EXPECT_EQ(s.selected_edge_count, 0u);
}

TEST(Loops, PolesStopLoops) {
    SharedMesh cube = plyra::test::MakeCube(plyra::test::CubeUVs::Projected);
    SelectionState s;
    s.BuildTopology(cube, false);
    EXPECT_EQ(s.GetEdgeLoopIndices(s.FindEdge(0, 1), cube, true).size(), 1u);
}

TEST(Loops, TriangleAwareContinuation) {
    // A quad grid whose middle row is split into triangles: vertices of the
    // middle row have 5 or 6 incident edges and touch triangles.
    std::vector<float> pos;
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 4; ++i) pos.insert(pos.end(), {float(i), float(j), 0.0f});
    auto vid = [](int i, int j) { return j * 5 + i; };
    plyra::test::PolyList polys;
    for (int i = 0; i < 4; ++i) polys.push_back({{vid(i, 0), vid(i + 1, 0), vid(i + 1, 1), vid(i, 1)}});
    for (int i = 0; i < 4; ++i) {
        polys.push_back({{vid(i, 1), vid(i + 1, 1), vid(i + 1, 2)}});
        polys.push_back({{vid(i, 1), vid(i + 1, 2), vid(i, 2)}});
    }
    SharedMesh m = plyra::test::MakeMesh(pos, polys);
    SelectionState s;
    s.BuildTopology(m, true);
    // Horizontal line y = 1 from vertex 6 to 7.
    const uint32_t start = s.FindEdge(6, 7);
    EXPECT_EQ(s.GetEdgeLoopIndices(start, m, false).size(), 1u);
    auto loop = s.GetEdgeLoopIndices(start, m, true);
    EXPECT_EQ(AsSet(loop), (std::set<uint32_t>{s.FindEdge(5, 6), s.FindEdge(6, 7), s.FindEdge(7, 8),
                                               s.FindEdge(8, 9)}));
}

TEST(Loops, RingsOnTriangulatedStripAndQuads) {
    SharedMesh strip = plyra::test::MakeTriStrip(4);
    SelectionState s;
    s.BuildTopology(strip, true);
    s.SelectEdgeRing(s.FindEdge(2, 3), strip, false);
    EXPECT_EQ(s.GetSelectedEdgeIndices(), std::vector<uint32_t>{s.FindEdge(2, 3)});
    s.DeselectAll();
    s.SelectEdgeRing(s.FindEdge(2, 3), strip, true);
    std::set<uint32_t> rungs;
    for (int i = 0; i <= 4; ++i) rungs.insert(s.FindEdge(2 * i, 2 * i + 1));
    EXPECT_EQ(AsSet(s.GetSelectedEdgeIndices()), rungs);

    SharedMesh grid = plyra::test::MakeGrid(4, 1, {.edgesFirstSeen = true});
    s.BuildTopology(grid, false);
    s.SelectEdgeRing(s.FindEdge(2, 7), grid, false);
    EXPECT_EQ(s.selected_edge_count, 5u);
    // A seam stops the ring.
    grid.seams[s.FindEdge(4, 9)] = 1;
    s.DeselectAll();
    s.SelectEdgeRing(s.FindEdge(2, 7), grid, false);
    EXPECT_EQ(s.selected_edge_count, 4u);
}

TEST(Loops, FaceLoopsAndRings) {
    SharedMesh cyl = plyra::test::Finish(plyra::test::Tube({.around = 8, .rows = 3, .height = 1.5}));
    SelectionState s;
    s.BuildTopology(cyl, true);
    const uint32_t hint = s.loop_edge[1];  // polygon 0's side shared with polygon 1
    s.SelectFaceLoop(0, int32_t(hint), cyl);
    EXPECT_EQ(s.element_mode, SelectionElement::Face);
    EXPECT_EQ(s.GetSelectedPolyIndices(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    s.DeselectAll();
    s.SelectFaceRing(0, int32_t(hint), cyl);
    EXPECT_EQ(s.GetSelectedPolyIndices(), (std::vector<uint32_t>{0, 8, 16}));
    SharedMesh strip = plyra::test::MakeTriStrip(3);
    s.BuildTopology(strip, true);
    s.SelectFaceLoop(2, -1, strip);
    EXPECT_EQ(s.GetSelectedPolyIndices(), std::vector<uint32_t>{2});
}

TEST(Loops, BoundaryAndIslandBorderLoops) {
    SharedMesh m = plyra::test::MakeGrid(3, 3, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.SelectPoly(4, true);
    s.SelectBoundaryLoop(m);
    EXPECT_EQ(s.element_mode, SelectionElement::Edge);
    EXPECT_EQ(s.selected_edge_count, 4u);
    EXPECT_EQ(s.selected_poly_count, 0u);
    SharedMesh cube = plyra::test::MakeCube(plyra::test::CubeUVs::Projected);
    s.BuildTopology(cube, false);
    s.SelectAll(cube);
    s.SelectBoundaryLoop(cube);
    EXPECT_EQ(s.selected_edge_count, 0u);

    // Island border loop: the ring of seams around the centre quad.
    s.BuildTopology(m, false);
    for (auto [a, b] : {std::pair{5, 6}, {6, 10}, {10, 9}, {9, 5}}) m.seams[s.FindEdge(a, b)] = 1;
    s.RebuildUVIslands(m, false);
    ASSERT_EQ(s.island_polys.size(), 2u);
    s.SelectIslandBoundaryLoop(s.FindEdge(5, 6), m);
    EXPECT_EQ(AsSet(s.GetSelectedEdgeIndices()),
              (std::set<uint32_t>{s.FindEdge(5, 6), s.FindEdge(6, 10), s.FindEdge(10, 9), s.FindEdge(9, 5)}));
}

TEST(Loops, IslandBorderLoopStaysInsideAShortBorderTable) {
    // A border table shorter than the edge list (a stale cache) is read only
    // where it has entries: edges beyond it are no border edges.
    SharedMesh m = plyra::test::MakeGrid(3, 3, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    std::vector<uint32_t> ring;
    for (auto [a, b] : {std::pair{5, 6}, {6, 10}, {10, 9}, {9, 5}}) ring.push_back(s.FindEdge(a, b));
    for (uint32_t e : ring) m.seams[e] = 1;
    s.RebuildUVIslands(m, false);
    const uint32_t first = *std::min_element(ring.begin(), ring.end());
    ASSERT_EQ(s.island_border_edges.size(), size_t(m.E));
    s.island_border_edges.resize(size_t(first) + 1);  // the bytes beyond stay in the buffer
    s.SelectIslandBoundaryLoop(first, m);
    EXPECT_EQ(s.GetSelectedEdgeIndices(), std::vector<uint32_t>{first});
}

TEST(Loops, ConvertSelectionToLoopsAndRings) {
    SharedMesh m = plyra::test::MakeTorus(6, 4);
    SelectionState s;
    s.BuildTopology(m, true);
    s.SetElementMode(SelectionElement::Face, true);
    s.ConvertSelectionToLoops(m, true);  // empty selection: nothing, not even the mode
    EXPECT_EQ(s.element_mode, SelectionElement::Face);
    s.SetElementMode(SelectionElement::Edge, true);
    s.SelectEdge(s.FindEdge(0, 1), true);
    s.ConvertSelectionToLoops(m, true);
    EXPECT_EQ(s.selected_edge_count, 6u);
    s.DeselectAll();
    s.SelectEdge(s.FindEdge(0, 1), true);
    s.ConvertSelectionToRings(m, true);
    EXPECT_EQ(s.selected_edge_count, 4u);
}

TEST(Angle, CubeAndFlatGrid) {
    SharedMesh cube = plyra::test::MakeCube(plyra::test::CubeUVs::Projected);
    SelectionState s;
    s.BuildTopology(cube, false);
    EXPECT_EQ(s.GetPolysByAngle(0, 30.0f, cube, 0), std::vector<uint32_t>{0});
    auto g = s.GetPolysByAngle(0, 91.0f, cube, 0);
    EXPECT_EQ(g.size(), 5u);
    EXPECT_EQ(g[0], 0u);
    EXPECT_EQ(std::count(g.begin(), g.end(), 1u), 0);  // the opposite face fails
    EXPECT_EQ(s.GetPolysByAngle(0, 180.0f, cube, 0).size(), 5u);  // 179.9 degrees at most
    EXPECT_TRUE(s.GetPolysByAngle(99, 30.0f, cube, 0).empty());

    SharedMesh grid = plyra::test::MakeGrid(3, 3, {.edgesFirstSeen = true});
    s.BuildTopology(grid, false);
    auto all = s.GetPolysByAngle(4, 0.0f, grid, 0);
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[0], 4u);
    // Breadth first: the four edge neighbours come before the corners.
    EXPECT_EQ(AsSet({all.begin() + 1, all.begin() + 5}), (std::set<uint32_t>{1, 3, 5, 7}));
    // A seam inside the flat region stops the flood.
    for (int j = 0; j < 3; ++j) grid.seams[s.FindEdge(1 + j * 4, 1 + (j + 1) * 4)] = 1;
    s.RebuildUVIslands(grid, true);
    auto part = s.GetPolysByAngle(4, 10.0f, grid, 0);
    EXPECT_EQ(part.size(), 6u);
    // A hidden seed gives nothing.
    s.SelectPoly(4, true);
    s.HideSelected(grid);
    EXPECT_TRUE(s.GetPolysByAngle(4, 10.0f, grid, 0).empty());
}

TEST(Angle, GapFillingClosesSmallHoles) {
    SharedMesh m = plyra::test::MakeGrid(7, 7);
    // Tilt the centre vertex of polygon 24's... lift the four corners of the
    // centre quad so that it and its neighbours tilt; simpler: raise one
    // interior vertex far up so that its four quads fail the angle test.
    MeshTopology3D t = *m.topology;
    t.positions[size_t(3 * 8 + 3) * 3 + 2] = 5.0f;  // vertex (3, 3)
    plyra::test::SetRawTopology(m, t, m.V, m.L, m.P, m.E);
    SelectionState s;
    s.BuildTopology(m, false);
    auto plain = s.GetPolysByAngle(0, 10.0f, m, 0);
    EXPECT_EQ(plain.size(), 45u);
    auto filled = s.GetPolysByAngle(0, 10.0f, m, 15);
    EXPECT_EQ(filled.size(), 49u);
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SelectPlanarInteractive(10.0f, m);
    EXPECT_EQ(sel.element_mode, SelectionElement::Face);
    EXPECT_EQ(sel.selected_poly_count, 45u);
}

TEST(LiveWire, GraphWeights) {
    // Two quads folded at a right angle along edge (1, 4): the second one
    // goes down (a ridge) or up (a valley) from the first.
    for (float z : {-1.0f, 1.0f}) {
        std::vector<float> pos = {0, 0, 0, 1, 0, 0, 1, 0, z, 0, 1, 0, 1, 1, 0, 1, 1, z};
        plyra::test::PolyList polys = {{{0, 1, 4, 3}}, {{1, 2, 5, 4}}};
        SharedMesh fold_mesh = plyra::test::MakeMesh(pos, polys);
        SelectionState f;
        f.live_wire_valley_bias = 10.0f;
        f.live_wire_ridge_bias = 0.0f;
        f.BuildTopology(fold_mesh, true);
        const uint32_t fold = f.FindEdge(1, 4);
        for (const GraphArc& a : f.path_solver.arcs)
            if (a.edge == fold) {
                EXPECT_NEAR(a.weight, z > 0 ? 1.0f / 11.0f : 1.0f, 1e-6f);
            }
        // Without crease snap the fold costs its length.
        f.path_solver.BuildGraph(fold_mesh, f, false, 10.0f, 0.0f);
        for (const GraphArc& a : f.path_solver.arcs)
            if (a.edge == fold) {
                EXPECT_FLOAT_EQ(a.weight, 1.0f);
            }
    }
    SharedMesh m = plyra::test::MakeGrid(2, 1, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    // Flat edges cost their length.
    for (const GraphArc& a : s.path_solver.arcs)
        if (a.edge == s.FindEdge(0, 1)) {
                EXPECT_FLOAT_EQ(a.weight, 1.0f);
            }
    // Without edges there is no graph.
    SharedMesh none;
    s.path_solver.BuildGraph(none, s, true, 3.0f, 0.0f);
    EXPECT_TRUE(s.path_solver.arc_offsets.empty());
    s.path_solver.ComputeDijkstra(0);
    std::vector<uint32_t> out;
    EXPECT_FALSE(s.path_solver.FindShortestEdgeChain(0, 1, none, out));
}

TEST(LiveWire, WaypointModel) {
    SharedMesh m = plyra::test::MakeGrid(6, 6, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    ShortestPathSolver& w = s.path_solver;
    EXPECT_TRUE(w.AddWaypoint(0).empty());
    EXPECT_EQ(w.waypoints.size(), 1u);
    auto seg1 = w.AddWaypoint(3);  // along the bottom row
    EXPECT_EQ(seg1.size(), 3u);
    EXPECT_TRUE(w.AddWaypoint(3).empty());  // same as the active waypoint
    auto seg2 = w.AddWaypoint(3 + 7 * 3);  // up three rows
    EXPECT_EQ(seg2.size(), 3u);
    EXPECT_EQ(w.links.size(), 2u);
    EXPECT_EQ(w.confirmed_edges.size(), 6u);
    std::vector<uint32_t> pv, pe;
    ASSERT_TRUE(w.GetPathTo(6, pv, pe));  // hover from the active waypoint
    EXPECT_EQ(pv.front(), 24u);
    EXPECT_EQ(pv.back(), 6u);
    EXPECT_EQ(pe.size(), pv.size() - 1);

    // Branch from waypoint 0 back over part of the first segment.
    w.StartBranchFrom(0);
    auto branch = w.AddWaypoint(2);
    EXPECT_EQ(branch.size(), 2u);
    EXPECT_EQ(w.confirmed_edges.size(), 6u);  // overlapping edges listed once
    w.RemoveLastWaypoint();
    EXPECT_EQ(w.links.size(), 2u);
    EXPECT_EQ(w.waypoints.size(), 3u);
    EXPECT_EQ(w.active_waypoint, 0u);

    // Insert on the first of the links raises the later indices.
    w.StartBranchFrom(2);
    w.AddWaypoint(48);
    ASSERT_EQ(w.links.size(), 3u);
    w.InsertWaypointOnLink(0, 1 + 7);
    ASSERT_EQ(w.links.size(), 4u);
    EXPECT_EQ(w.waypoints.size(), 5u);
    EXPECT_EQ(w.links[0].to_waypoint, 1u);
    EXPECT_EQ(w.links[1].from_waypoint, 1u);
    EXPECT_EQ(w.links[1].to_waypoint, 2u);
    EXPECT_EQ(w.links[2].from_waypoint, 2u);
    EXPECT_EQ(w.links[3].to_waypoint, 4u);
    EXPECT_EQ(w.active_waypoint, 4u);
    EXPECT_EQ(w.links[0].path_vertices.back(), 8u);
    // Moving a waypoint recomputes its links.
    w.MoveWaypoint(1, 1);
    EXPECT_EQ(w.links[0].path_vertices, (std::vector<uint32_t>{0, 1}));
    // Step back to nothing.
    for (int i = 0; i < 10; ++i) w.RemoveLastWaypoint();
    EXPECT_TRUE(w.waypoints.empty());
    EXPECT_EQ(w.start_vertex, 0xFFFFFFFFu);
}

TEST(LiveWire, EdgeChainAndClosedLoopOnCylinder) {
    SharedMesh cyl = plyra::test::Finish(plyra::test::Tube({.around = 8, .rows = 4, .height = 8.0}));
    SelectionState s;
    s.BuildTopology(cyl, true);
    ShortestPathSolver& w = s.path_solver;
    std::vector<uint32_t> chain;
    const uint32_t a = s.FindEdge(0, 1), b = s.FindEdge(3, 4);
    ASSERT_TRUE(w.FindShortestEdgeChain(a, b, cyl, chain));
    EXPECT_EQ(chain, (std::vector<uint32_t>{a, s.FindEdge(1, 2), s.FindEdge(2, 3), b}));
    ASSERT_TRUE(w.FindShortestEdgeChain(a, a, cyl, chain));
    EXPECT_EQ(chain, std::vector<uint32_t>{a});
    const uint32_t c = s.FindEdge(1, 2);
    ASSERT_TRUE(w.FindShortestEdgeChain(a, c, cyl, chain));
    EXPECT_EQ(chain, (std::vector<uint32_t>{a, c}));

    std::vector<uint32_t> loop;
    ASSERT_TRUE(w.FindClosedLoop(16, cyl, s, loop));
    std::set<uint32_t> ring;
    for (int i = 0; i < 8; ++i) ring.insert(s.FindEdge(16 + i, 16 + (i + 1) % 8));
    EXPECT_EQ(AsSet(loop), ring);
    EXPECT_EQ(loop.size(), 8u);
    // A vertex whose edges all leave within a narrow cone has no loop.
    std::vector<float> pos = {0, 0, 0, 1, 0.1f, 0, 1, -0.1f, 0};
    SharedMesh fan = plyra::test::MakeMesh(pos, {{{0, 1, 2}}});
    s.BuildTopology(fan, true);
    EXPECT_FALSE(s.path_solver.FindClosedLoop(0, fan, s, loop));
}

TEST(LiveWire, SettleLimitOnLargeGrid) {
    SharedMesh m = plyra::test::MakeGrid(774, 774);  // 600,625 vertices
    SelectionState s;
    s.BuildTopology(m, true);
    ASSERT_EQ(s.path_graph_dirty, 1);
    s.EnsureShortestPathGraph(m);
    ShortestPathSolver& w = s.path_solver;
    w.ComputeDijkstra(0);
    uint64_t reached = 0;
    for (int32_t st : w.visit_stamp) reached += st == w.stamp;
    EXPECT_GT(reached, 150000u);
    EXPECT_LT(reached, 160000u);
    std::vector<uint32_t> pv, pe;
    EXPECT_FALSE(w.GetPathTo(m.V - 1, pv, pe));
    EXPECT_TRUE(w.GetPathTo(1, pv, pe));
}

TEST(PathSelection, EdgeAndFacePaths) {
    SharedMesh m = plyra::test::MakeGrid(5, 5, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    std::vector<uint32_t> out;
    EXPECT_FALSE(s.PreviewEdgeShortestPath(s.FindEdge(0, 1), m, out));  // no anchor
    EXPECT_TRUE(s.GrowEdgeShortestPath(s.FindEdge(0, 1), m, false, &out));
    EXPECT_EQ(s.path_anchor_edge, s.FindEdge(0, 1));
    EXPECT_TRUE(s.GrowEdgeShortestPath(s.FindEdge(4, 5), m, false, &out));
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(s.selected_edge_count, 5u);
    EXPECT_TRUE(s.GrowEdgeShortestPath(s.FindEdge(4, 5), m, false, &out));  // the anchor again
    EXPECT_EQ(s.selected_edge_count, 5u);

    EXPECT_TRUE(s.GrowFaceShortestPath(0, m, false, nullptr));
    EXPECT_TRUE(s.GrowFaceShortestPath(4, m, false, &out));
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    // Hidden polygons are gone around.
    s.DeselectAll();
    s.SelectPoly(2, true);
    s.HideSelected(m);
    s.GrowFaceShortestPath(0, m, false, nullptr);
    ASSERT_TRUE(s.PreviewFaceShortestPath(4, m, out));
    EXPECT_EQ(std::count(out.begin(), out.end(), 2u), 0);
    EXPECT_EQ(out.size(), 7u);
    // Cut off entirely: a plain click.
    for (uint32_t p : {7u, 12u, 17u, 22u}) s.poly_hidden[p] = 1;
    s.hidden_poly_count += 4;
    EXPECT_FALSE(s.GrowFaceShortestPath(4, m, false, &out));
    EXPECT_EQ(s.GetSelectedPolyIndices(), std::vector<uint32_t>{4});
    EXPECT_EQ(s.path_anchor_poly, 4u);
}

TEST(PathSelection, RebuildGraphRetracesWaypoints) {
    SharedMesh m = plyra::test::MakeGrid(4, 4, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.path_solver.AddWaypoint(0);
    for (uint32_t e : s.path_solver.AddWaypoint(4)) s.SelectEdge(e, true);
    for (uint32_t e : s.path_solver.AddWaypoint(24)) s.SelectEdge(e, true);
    const auto before = s.path_solver.confirmed_edges;
    s.live_wire_valley_bias = 7.0f;
    s.RebuildShortestPathGraph(m);
    EXPECT_EQ(s.path_solver.waypoints, (std::vector<uint32_t>{0, 4, 24}));
    EXPECT_EQ(AsSet(s.path_solver.confirmed_edges), AsSet(before));
    EXPECT_EQ(AsSet(s.GetSelectedEdgeIndices()), AsSet(before));
}
