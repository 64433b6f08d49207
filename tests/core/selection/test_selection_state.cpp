// Selection record, element modes, primitive selection and whole-selection
// commands.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace {

uint64_t CountSet(const std::vector<uint8_t>& m) {
    uint64_t n = 0;
    for (uint8_t b : m) n += b != 0;
    return n;
}

void ExpectCountsConsistent(const SelectionState& s) {
    EXPECT_EQ(s.selected_poly_count, CountSet(s.poly_selected));
    EXPECT_EQ(s.selected_vert_count, CountSet(s.vert_selected));
    EXPECT_EQ(s.selected_edge_count, CountSet(s.edge_selected));
    EXPECT_EQ(s.selected_loop_count, CountSet(s.loop_selected));
}

// Two records that selected the same edges and edge sides, by whatever calls.
void ExpectSameEdgeSelection(const SelectionState& a, const SelectionState& b) {
    EXPECT_EQ(a.loop_edge_selected, b.loop_edge_selected);
    EXPECT_EQ(a.edge_selected, b.edge_selected);
    EXPECT_EQ(a.selected_edge_count, b.selected_edge_count);
    EXPECT_EQ(a.GetSelectedEdgeIndices(), b.GetSelectedEdgeIndices());
}

}  // namespace

TEST(SelectionRecord, Defaults) {
    SelectionState s;
    EXPECT_EQ(s.element_mode, SelectionElement::Edge);
    EXPECT_EQ(s.shape_tool, SelectionShape::Box);
    EXPECT_EQ(s.brush_radius, 25.0f);
    EXPECT_EQ(s.live_wire_crease_snap, 1);
    EXPECT_EQ(s.live_wire_valley_bias, 3.0f);
    EXPECT_EQ(s.weld_threshold, 0.005f);
    EXPECT_EQ(s.visibility_revision, 1u);
    EXPECT_EQ(s.path_solver.start_vertex, 0xFFFFFFFFu);
    EXPECT_EQ(s.poly_indices_dirty, 1);
    EXPECT_STREQ(SelectionElementLabel(SelectionElement::Island), "Island Mode");
    EXPECT_STREQ(SelectionShapeLabel(SelectionShape::Angle), "Interactive Angle Tool");
    EXPECT_STREQ(WeldModeLabel(WeldMode::StitchAndMove), "Stitch & Move Island");
    EXPECT_STREQ(WeldPriorityLabel(WeldPriority::TargetToSource), "Target -> Source");
    // Queries before any mesh answer nothing.
    EXPECT_FALSE(s.IsPolySelected(0));
    EXPECT_EQ(s.GetPolyIsland(5), 0u);
    EXPECT_TRUE(s.GetIslandPolys(3).empty());
    EXPECT_TRUE(s.GetEdgeLoops(0).empty());
    EXPECT_EQ(s.FindEdge(0, 1), 0xFFFFFFFFu);
    s.SelectPoly(0, true);
    s.DeselectAll();
}

TEST(SelectionRecord, FirstEntryRuleAndLazyRebuild) {
    SharedMesh m = plyra::test::MakeGrid(4, 4, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.SelectPoly(7, true);
    EXPECT_EQ(s.poly_indices_dirty, 0);
    EXPECT_EQ(s.GetSelectedPolyIndices(), std::vector<uint32_t>{7});
    s.SelectPoly(3, true);
    EXPECT_EQ(s.poly_indices_dirty, 1);
    EXPECT_EQ(s.GetSelectedPolyIndices(), (std::vector<uint32_t>{3, 7}));
    // Selecting again changes nothing.
    s.SelectPoly(3, true);
    EXPECT_EQ(s.selected_poly_count, 2u);
    EXPECT_EQ(s.poly_indices_dirty, 0);
    ExpectCountsConsistent(s);
    // Deselecting below zero never happens.
    s.SelectPoly(3, false);
    s.SelectPoly(3, false);
    EXPECT_EQ(s.selected_poly_count, 1u);
    ExpectCountsConsistent(s);
}

TEST(SelectionRecord, ABigMasksListIsTheWalksAtAnyThreadCount) {
    // 400 x 400 quads: the edge mask (320,800 bytes) is listed on the team.
    // Every third edge selected, then a count below the set bytes (the list
    // takes the first ones, as the walk does), at 1 and 4 threads.
    SharedMesh m = plyra::test::MakeGrid(400, 400);
    SelectionState s;
    s.BuildTopology(m, false);
    s.SetElementMode(SelectionElement::Edge, true);
    ASSERT_GT(s.edge_selected.size(), size_t(300000));
    std::vector<uint32_t> want;
    for (uint32_t e = 0; e < s.edge_selected.size(); e += 3) want.push_back(e);
    const int threads = omp_get_max_threads();
    for (int t : {1, 4}) {
        omp_set_num_threads(t);
        std::fill(s.edge_selected.begin(), s.edge_selected.end(), uint8_t(0));
        for (uint32_t e : want) s.edge_selected[e] = 1;
        s.selected_edge_count = want.size();
        s.edge_indices_dirty = 1;
        EXPECT_EQ(s.GetSelectedEdgeIndices(), want) << t;
        EXPECT_EQ(s.edge_indices_dirty, 0);
        s.selected_edge_count = 70000;
        s.edge_indices_dirty = 1;
        EXPECT_EQ(s.GetSelectedEdgeIndices(), std::vector<uint32_t>(want.begin(), want.begin() + 70000)) << t;
        // A list shorter, then longer, than the last: no entry of an earlier
        // list is left in it.
        std::fill(s.edge_selected.begin(), s.edge_selected.end(), uint8_t(0));
        std::vector<uint32_t> few;
        for (uint32_t e = 1; e < s.edge_selected.size(); e += 7) few.push_back(e), s.edge_selected[e] = 1;
        s.selected_edge_count = few.size();
        s.edge_indices_dirty = 1;
        EXPECT_EQ(s.GetSelectedEdgeIndices(), few) << t;
    }
    omp_set_num_threads(threads);
}

// Select All with nothing hidden sets every byte of every mask, those of a
// big mesh written in blocks on the team, at 1 and 4 threads.
TEST(SelectionRecord, SelectAllSetsEveryMaskWholeAtAnyThreadCount) {
    SharedMesh m = plyra::test::MakeGrid(400, 400);  // 640,000 corners
    SelectionState s;
    s.BuildTopology(m, false);
    ASSERT_GT(s.loop_selected.size(), size_t(8) << 16) << "more than eight blocks of the team's fill";
    const int threads = omp_get_max_threads();
    for (int t : {1, 4}) {
        omp_set_num_threads(t);
        s.DeselectAll();
        s.SelectAll(m);
        for (const std::vector<uint8_t>* mask : {&s.poly_selected, &s.loop_selected, &s.vert_selected,
                                                 &s.edge_selected, &s.loop_edge_selected})
            EXPECT_EQ(std::count(mask->begin(), mask->end(), uint8_t(1)), ptrdiff_t(mask->size())) << t;
        EXPECT_EQ(s.selected_loop_count, s.loop_selected.size());
        EXPECT_EQ(s.selected_edge_count, s.edge_selected.size());
        ExpectCountsConsistent(s);
    }
    omp_set_num_threads(threads);
}

// Clearing a whole selection of a big mesh takes every byte of every mask
// back to 0, the masks written in blocks on the team, at 1 and 4 threads.
TEST(SelectionRecord, DeselectAllClearsEveryMaskWholeAtAnyThreadCount) {
    SharedMesh m = plyra::test::MakeGrid(400, 400);  // 640,000 corners
    SelectionState s;
    s.BuildTopology(m, false);
    ASSERT_GT(s.loop_selected.size(), size_t(8) << 16) << "more than eight blocks of the team's clear";
    ASSERT_NE(s.loop_selected.size() % (size_t(1) << 16), 0u) << "a last block shorter than the others";
    const int threads = omp_get_max_threads();
    for (int t : {1, 4}) {
        omp_set_num_threads(t);
        // Every byte set (as Select All leaves them), without Select All's
        // own fill.
        for (std::vector<uint8_t>* mask : {&s.poly_selected, &s.loop_selected, &s.vert_selected, &s.edge_selected,
                                           &s.loop_edge_selected, &s.island_selected, &s.element_selected})
            std::fill(mask->begin(), mask->end(), uint8_t(1));
        s.selected_poly_count = s.poly_selected.size();
        s.selected_vert_count = s.vert_selected.size();
        s.selected_edge_count = s.edge_selected.size();
        s.selected_loop_count = s.loop_selected.size();
        s.poly_indices_dirty = s.edge_indices_dirty = s.vert_indices_dirty = 1;
        s.DeselectAll();
        for (const std::vector<uint8_t>* mask :
             {&s.poly_selected, &s.loop_selected, &s.vert_selected, &s.edge_selected, &s.loop_edge_selected,
              &s.island_selected, &s.element_selected})
            EXPECT_EQ(std::count(mask->begin(), mask->end(), uint8_t(0)), ptrdiff_t(mask->size())) << t;
        EXPECT_EQ(s.selected_loop_count + s.selected_edge_count + s.selected_vert_count + s.selected_poly_count, 0u);
        EXPECT_TRUE(s.GetSelectedEdgeIndices().empty());
        ExpectCountsConsistent(s);
    }
    omp_set_num_threads(threads);
}

TEST(SelectionRecord, VertexCornersAndLoops) {
    SharedMesh m = plyra::test::MakeGrid(2, 2, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    // Vertex 4 is the centre with 4 corners.
    s.SelectPoly(0, true);
    s.SelectVert(4, true);
    EXPECT_EQ(s.selected_loop_count, 4u + 3u);
    s.SelectVert(4, true);  // already selected: corners still set
    EXPECT_EQ(s.selected_vert_count, 1u);
    s.SelectVert(4, false);  // clears all its corners, even in polygon 0
    const uint32_t corner_in_0 = s.GetVertLoops(4)[0];
    EXPECT_FALSE(s.IsLoopSelected(corner_in_0));
    EXPECT_TRUE(s.IsPolySelected(0));
    ExpectCountsConsistent(s);

    s.DeselectAll();
    auto c = s.GetVertLoops(4);
    s.SelectLoop(c[0], true);
    s.SelectLoop(c[1], true);
    EXPECT_TRUE(s.IsVertSelected(4));
    s.SelectLoop(c[0], false);
    EXPECT_TRUE(s.IsVertSelected(4));
    s.SelectLoop(c[1], false);
    EXPECT_FALSE(s.IsVertSelected(4));
    ExpectCountsConsistent(s);
}

TEST(SelectionRecord, LoopEdgeAcrossUVSplit) {
    SharedMesh m = plyra::test::MakeGrid(2, 1, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    const uint32_t e = s.FindEdge(1, 4);
    auto ls = s.GetEdgeLoops(e);
    s.SelectLoopEdge(ls[0], true);
    EXPECT_TRUE(s.IsLoopEdgeSelected(ls[1]));  // same island, not split
    EXPECT_TRUE(s.IsEdgeSelected(e));
    s.SelectLoopEdge(ls[0], false);
    EXPECT_FALSE(s.IsEdgeSelected(e));
    // Split the UVs of the second quad away.
    for (uint32_t l = 4; l < 8; ++l) m.uvs[l * 2] += 5.0f;
    s.RebuildUVIslands(m, false);
    ASSERT_EQ(s.uv_split_edges[e], 1);
    s.SelectLoopEdge(ls[0], true);
    EXPECT_FALSE(s.IsLoopEdgeSelected(ls[1]));
    EXPECT_TRUE(s.IsEdgeSelected(e));
    ExpectCountsConsistent(s);
}

TEST(SelectionRecord, DeselectAllWholeAndPerEntryAgree) {
    SharedMesh m = plyra::test::MakeGrid(100, 100);
    for (uint32_t n : {9999u, 10000u}) {
        SelectionState s;
        s.BuildTopology(m, false);
        for (uint32_t p = 0; p < n; ++p) s.SelectPoly(p, true);
        s.SelectEdge(3, true);
        s.SelectVert(5, true);
        s.DeselectAll();
        EXPECT_EQ(CountSet(s.poly_selected), 0u);
        EXPECT_EQ(CountSet(s.loop_selected), 0u);
        EXPECT_EQ(CountSet(s.loop_edge_selected), 0u);
        EXPECT_EQ(CountSet(s.island_selected), 0u);
        EXPECT_EQ(CountSet(s.element_selected), 0u);
        EXPECT_EQ(s.selected_vert_count, 0u);
        EXPECT_EQ(s.poly_indices_dirty, 0);
        EXPECT_TRUE(s.GetSelectedPolyIndices().empty());
    }
    // Nothing selected and no flags: dirty lists stay dirty.
    SelectionState fresh;
    fresh.DeselectAll();
    EXPECT_EQ(fresh.poly_indices_dirty, 1);
    // A stale island flag alone is cleared and the lists become clean.
    SelectionState s;
    SharedMesh g = plyra::test::MakeGrid(2, 2, {.edgesFirstSeen = true});
    s.BuildTopology(g, false);
    s.poly_indices_dirty = 1;
    s.island_selected[0] = 1;
    s.DeselectAll();
    EXPECT_EQ(s.island_selected[0], 0);
    EXPECT_EQ(s.poly_indices_dirty, 0);
    // Corners only: the whole masks are cleared.
    s.SelectLoop(2, true);
    s.vert_selected.assign(s.vert_selected.size(), 0);
    s.selected_vert_count = 0;
    s.DeselectAll();
    EXPECT_EQ(CountSet(s.loop_selected), 0u);
}

TEST(SelectionRecord, CopiesAreIndependentAndMovesReplace) {
    SharedMesh m = plyra::test::MakeGrid(3, 3, {.edgesFirstSeen = true});
    SelectionState live;
    live.BuildTopology(m, false);
    live.SelectPoly(1, true);
    SelectionState job = live;
    job.SelectPoly(4, true);
    job.path_solver.AddWaypoint(0);
    EXPECT_EQ(live.selected_poly_count, 1u);
    EXPECT_TRUE(live.path_solver.waypoints.empty());
    EXPECT_EQ(live.GetSelectedPolyIndices(), std::vector<uint32_t>{1});
    live = std::move(job);
    EXPECT_EQ(live.GetSelectedPolyIndices(), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(live.path_solver.waypoints.size(), 1u);
}

TEST(SelectionRecord, CopiesShareTheTopologyTablesUntilOneRebuildsThem) {
    // A background job's copy costs references, not tables; a rebuild of
    // either side (another mesh taken in) leaves the other's tables whole.
    SharedMesh a = plyra::test::MakeGrid(3, 3, {.edgesFirstSeen = true});
    SharedMesh b = plyra::test::MakeGrid(4, 2, {.edgesFirstSeen = true});
    SelectionState live;
    live.BuildTopology(a, false);
    const std::vector<uint32_t> loopEdge = live.loop_edge;
    const std::vector<uint32_t> edgeLoopOffsets = live.edge_loop_offsets;
    const std::vector<Vec3> normals = live.poly_normals;
    SelectionState job = live;
    EXPECT_EQ(job.loop_edge.data(), live.loop_edge.data());
    EXPECT_EQ(job.vert_edge_entries.data(), live.vert_edge_entries.data());
    EXPECT_TRUE(live.loop_edge.IsShared());
    // The selection masks stay the copy's own.
    EXPECT_NE(job.poly_selected.data(), live.poly_selected.data());

    live.BuildTopology(b, false);
    EXPECT_EQ(live.loop_edge.size(), b.L);
    EXPECT_EQ(job.loop_edge, loopEdge);
    EXPECT_EQ(job.edge_loop_offsets, edgeLoopOffsets);
    EXPECT_EQ(job.poly_normals.size(), normals.size());
    EXPECT_FALSE(job.loop_edge.IsShared());
    EXPECT_EQ(job.GetEdgeLoops(0).data(), job.edge_loops.data());

    // One written element unshares that table only.
    SelectionState other = job;
    other.loop_edge.MutableData()[1] = SelectionState::kNone;
    EXPECT_EQ(job.loop_edge, loopEdge);
    EXPECT_EQ(other.loop_edge[1], SelectionState::kNone);
    EXPECT_EQ(other.loop_vert.data(), job.loop_vert.data());
    // Rebuilding the sole owner reuses its storage and gives the same tables
    // as a fresh build.
    const uint32_t* before = other.loop_edge.data();
    other.BuildTopology(a, false);
    SelectionState fresh;
    fresh.BuildTopology(a, false);
    EXPECT_EQ(other.loop_edge, fresh.loop_edge);
    EXPECT_EQ(other.loop_poly, fresh.loop_poly);
    EXPECT_EQ(other.vert_loops, fresh.vert_loops);
    EXPECT_EQ(other.loop_edge.data(), before);
}

TEST(SelectionRecord, RevisionMovesWithEveryChangeAndTravelsWithCopies) {
    SharedMesh m = plyra::test::MakeGrid(4, 4, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.RebuildUVIslands(m, false);
    std::set<uint64_t> seen{s.selection_revision};
    struct Change {
        const char* name;
        std::function<void(SelectionState&)> apply;
    };
    const std::vector<Change> changes = {
        {"SelectPoly", [](SelectionState& t) { t.SelectPoly(5, true); }},
        {"SelectLoop", [](SelectionState& t) { t.SelectLoop(2, true); }},
        {"SelectEdge", [](SelectionState& t) { t.SelectEdge(3, true); }},
        {"SelectIsland", [](SelectionState& t) { t.SelectIsland(0, false); }},
        {"SetElementMode", [](SelectionState& t) { t.SetElementMode(SelectionElement::Face, false); }},
        {"SelectAll", [&](SelectionState& t) { t.SelectAll(m); }},
        {"HideSelected", [&](SelectionState& t) { t.HideSelected(m); }},
        {"ShowAllHidden", [](SelectionState& t) { t.ShowAllHidden(); }},
        {"InvertSelection", [&](SelectionState& t) { t.InvertSelection(m); }},
        {"RestoreSelection", [&](SelectionState& t) { t.RestoreSelection({}, {}, {}, m); }},
        {"RebuildUVIslands", [&](SelectionState& t) { t.RebuildUVIslands(m, false); }},
        {"DeselectAll", [](SelectionState& t) { t.DeselectAll(); }},
    };
    for (const Change& c : changes) {
        c.apply(s);
        EXPECT_TRUE(seen.insert(s.selection_revision).second) << c.name << ": a fresh value";
    }
    // Queries and a repeated mode leave it.
    const uint64_t now = s.selection_revision;
    (void)s.GetSelectedPolyIndices();
    (void)s.IsPolySelected(3);
    s.SetElementMode(SelectionElement::Face, false);
    EXPECT_EQ(s.selection_revision, now);
    // A copy carries the value until it is changed; then both differ from
    // every value handed out before, also for copies changed on other
    // threads.
    SelectionState copy = s;
    EXPECT_EQ(copy.selection_revision, now);
    std::vector<uint64_t> a, b;
    SelectionState other = s;
    std::thread ta([&] {
        for (uint32_t i = 0; i < 300; ++i) {
            copy.SelectPoly(i % 16, true);
            a.push_back(copy.selection_revision);
        }
    });
    std::thread tb([&] {
        for (uint32_t i = 0; i < 300; ++i) {
            other.SelectPoly(i % 16, false);
            b.push_back(other.selection_revision);
        }
    });
    ta.join();
    tb.join();
    for (uint64_t r : a) EXPECT_TRUE(seen.insert(r).second);
    for (uint64_t r : b) EXPECT_TRUE(seen.insert(r).second);
    EXPECT_EQ(s.selection_revision, now);
}

TEST(SelectionRecord, ObjectVisibility) {
    SharedMesh m = plyra::test::MakeGrid(4, 1, {.edgesFirstSeen = true});
    MeshObjectSlice a, b;
    a.poly_first = 0;
    a.poly_count = 2;
    b.poly_first = 2;
    b.poly_count = 2;
    b.visible = 0;
    m.objects = {a, b};
    m.RefreshObjectCache();
    SelectionState s;
    s.BuildTopology(m, false);
    EXPECT_EQ(s.any_object_hidden, 1);
    EXPECT_EQ(s.poly_object_hidden, (std::vector<uint8_t>{0, 0, 1, 1}));
    m.objects[1].visible = 1;
    m.RefreshObjectCache();
    const uint64_t rev = s.visibility_revision;
    s.SyncObjectVisibility(m);
    EXPECT_TRUE(s.poly_object_hidden.empty());
    EXPECT_EQ(s.visibility_revision, rev + 1);
}

TEST(ElementModes, IslandSelectionWithHiddenPolygons) {
    SharedMesh m = plyra::test::MakeCube(plyra::test::CubeUVs::PerFace);
    SelectionState s;
    s.BuildTopology(m, false);
    // Weld nothing: 6 islands of one face. Use UVs ignored for one island.
    s.BuildTopology(m, true);
    ASSERT_EQ(s.island_polys.size(), 1u);
    s.SelectPoly(2, true);
    s.HideSelected(m);
    s.SelectIslandById(0, true);
    EXPECT_EQ(s.selected_poly_count, 5u);
    EXPECT_FALSE(s.IsPolySelected(2));
    EXPECT_EQ(s.island_selected[0], 1);
    s.SelectIslandById(7, true);  // past the table: nothing
    s.SelectIslandById(0, false);
    EXPECT_EQ(s.island_selected[0], 0);
    // All of an island hidden and none selected: its flag ends cleared.
    s.BuildTopology(m, false);
    s.SelectPoly(3, true);
    s.HideSelected(m);
    s.SelectIslandById(3, true);
    EXPECT_EQ(s.island_selected[3], 0);
    EXPECT_EQ(s.selected_poly_count, 0u);
    ExpectCountsConsistent(s);
}

TEST(ElementModes, ElementByPolyRebuildsStaleTable) {
    SharedMesh m = plyra::test::MakeGrid(2, 2, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.poly_element.clear();
    s.SelectElementByPoly(3, true, m);
    EXPECT_EQ(s.selected_poly_count, 4u);
    EXPECT_EQ(s.element_selected[0], 1);
    EXPECT_EQ(s.island_selected[0], 1);
}

TEST(ElementModes, LiveWireParkingAndIslandMemory) {
    SharedMesh m = plyra::test::MakeGrid(4, 4, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.SetShapeTool(SelectionShape::Wire);
    EXPECT_EQ(s.element_mode, SelectionElement::Edge);
    s.path_solver.AddWaypoint(0);
    auto seg = s.path_solver.AddWaypoint(12);
    ASSERT_FALSE(seg.empty());
    for (uint32_t e : seg) s.SelectEdge(e, true);
    const uint32_t other = s.FindEdge(20, 21);
    s.SelectEdge(other, true);
    s.SetElementMode(SelectionElement::Face, true);
    EXPECT_EQ(s.shape_tool, SelectionShape::Box);
    EXPECT_EQ(s.live_wire_parked, 1);
    EXPECT_EQ(s.selected_edge_count, 1u);
    EXPECT_TRUE(s.IsEdgeSelected(other));
    s.SetElementMode(SelectionElement::Edge, true);
    EXPECT_EQ(s.shape_tool, SelectionShape::Wire);
    EXPECT_EQ(s.selected_edge_count, 1u + seg.size());
    // Same mode: nothing changes, not even the anchors.
    s.path_anchor_edge = 3;
    s.SetElementMode(SelectionElement::Edge, true);
    EXPECT_EQ(s.path_anchor_edge, 3u);

    // Island memory: make 4 islands by cutting the grid into quarters.
    s.SetShapeTool(SelectionShape::Box);
    for (uint32_t i = 0; i < 4; ++i) {
        m.seams[s.FindEdge(2 + i * 5, 2 + (i + 1) * 5)] = 1;
        m.seams[s.FindEdge(10 + i, 11 + i)] = 1;
    }
    s.RebuildUVIslands(m, false);
    ASSERT_EQ(s.island_polys.size(), 4u);
    s.SetElementMode(SelectionElement::Island, true);  // nothing remembered: clears
    EXPECT_EQ(s.selected_edge_count, 0u);
    s.SelectIslandById(0, true);
    s.SelectIslandById(3, true);
    s.SetElementMode(SelectionElement::Face, true);
    EXPECT_EQ(s.selected_poly_count, 0u);
    s.SelectPoly(5, true);
    s.SetElementMode(SelectionElement::Island, true);
    EXPECT_EQ(s.selected_poly_count, 8u);
    EXPECT_TRUE(s.IsIslandSelected(0));
    EXPECT_TRUE(s.IsIslandSelected(3));
    EXPECT_FALSE(s.IsIslandSelected(1));
    // Without deselect the current selection stays.
    s.SetElementMode(SelectionElement::Face, false);
    s.SelectPoly(2, true);
    s.SetElementMode(SelectionElement::Island, false);
    EXPECT_EQ(s.selected_poly_count, 9u);
    ExpectCountsConsistent(s);
}

TEST(Commands, GrowShrinkInFaceMode) {
    SharedMesh m = plyra::test::MakeGrid(5, 5, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.SetElementMode(SelectionElement::Face, true);
    s.SelectPoly(12, true);  // centre
    s.GrowSelection(m);
    EXPECT_EQ(s.selected_poly_count, 9u);
    s.ShrinkSelection(m);
    EXPECT_EQ(s.GetSelectedPolyIndices(), std::vector<uint32_t>{12});
    // A polygon on the open border is always removed.
    s.SelectAll(m);
    s.ShrinkSelection(m);
    EXPECT_EQ(s.selected_poly_count, 9u);
    EXPECT_FALSE(s.IsPolySelected(0));
    ExpectCountsConsistent(s);
}

TEST(Commands, GrowShrinkInVertexAndEdgeMode) {
    SharedMesh m = plyra::test::MakeGrid(3, 3, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.SetElementMode(SelectionElement::Vertex, true);
    s.SelectVert(5, true);
    s.GrowSelection(m);
    EXPECT_EQ(s.GetSelectedVertIndices(), (std::vector<uint32_t>{1, 4, 5, 6, 9}));
    s.ShrinkSelection(m);
    // Only the centre had no unselected neighbour.
    EXPECT_EQ(s.GetSelectedVertIndices(), std::vector<uint32_t>{5});
    s.SelectAll(m);
    s.ShrinkSelection(m);
    EXPECT_EQ(s.selected_vert_count, 16u);

    s.DeselectAll();
    s.SetElementMode(SelectionElement::Edge, true);
    const uint32_t e = s.FindEdge(5, 6);
    s.SelectEdge(e, true);
    s.GrowSelection(m);
    // Edges sharing vertex 5 or 6: 4 + 4 - 1.
    EXPECT_EQ(s.selected_edge_count, 7u);
    ExpectCountsConsistent(s);
}

TEST(Commands, InvertLocalToOneIslandOrGlobal) {
    SharedMesh m = plyra::test::MakeCube(plyra::test::CubeUVs::PerFace);  // 6 islands
    SelectionState s;
    s.BuildTopology(m, true);
    for (uint32_t e : {s.FindEdge(4, 5), s.FindEdge(5, 7), s.FindEdge(7, 6), s.FindEdge(6, 4)})
        m.seams[e] = 1;
    s.RebuildUVIslands(m, true);  // two islands: top face alone, rest
    s.SetElementMode(SelectionElement::Face, true);
    s.SelectPoly(0, true);
    s.SelectPoly(2, true);
    s.InvertSelection(m);
    EXPECT_EQ(s.GetSelectedPolyIndices(), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(s.island_selected[0], 1);
    // Selecting every face of the island then inverting clears its flag.
    s.SelectIslandById(0, true);
    s.InvertSelection(m);
    EXPECT_EQ(s.selected_poly_count, 0u);
    EXPECT_EQ(s.island_selected[0], 0);
    // Two islands selected: global.
    s.SelectPoly(0, true);
    s.SelectPoly(1, true);
    s.InvertSelection(m);
    EXPECT_EQ(s.GetSelectedPolyIndices(), (std::vector<uint32_t>{2, 3, 4, 5}));
    // Island mode always inverts globally and leaves hidden polygons unselected.
    s.DeselectAll();
    s.SelectPoly(5, true);
    s.HideSelected(m);
    s.SetElementMode(SelectionElement::Island, true);
    s.InvertSelection(m);
    EXPECT_EQ(s.selected_poly_count, 5u);
    EXPECT_FALSE(s.IsPolySelected(5));
    // Vertex mode with nothing selected selects every visible vertex.
    s.ShowAllHidden();
    s.SetElementMode(SelectionElement::Vertex, true);
    s.DeselectAll();
    s.InvertSelection(m);
    EXPECT_EQ(s.selected_vert_count, 8u);
    EXPECT_EQ(s.selected_loop_count, 24u);
    ExpectCountsConsistent(s);
}

TEST(Commands, SelectAllHideIsolate) {
    SharedMesh m = plyra::test::MakeGrid(3, 1, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.SelectAll(m);
    EXPECT_EQ(s.selected_poly_count, 3u);
    EXPECT_EQ(s.selected_edge_count, m.E);
    EXPECT_EQ(s.island_selected[0], 1);
    s.DeselectAll();
    s.SelectPoly(2, true);
    const uint64_t rev = s.visibility_revision;
    s.HideSelected(m);
    EXPECT_EQ(s.visibility_revision, rev + 1);
    EXPECT_EQ(s.selected_poly_count, 0u);
    s.SelectAll(m);
    EXPECT_EQ(s.selected_poly_count, 2u);
    EXPECT_FALSE(s.IsPolySelected(2));
    EXPECT_FALSE(s.IsVertSelected(3));  // used only by polygon 2
    EXPECT_FALSE(s.IsEdgeSelected(s.FindEdge(3, 7)));
    EXPECT_TRUE(s.IsEdgeSelected(s.FindEdge(2, 6)));
    ExpectCountsConsistent(s);

    s.DeselectAll();
    s.SelectPoly(0, true);
    s.IsolateSelected(m);
    EXPECT_EQ(s.poly_hidden, (std::vector<uint8_t>{0, 1, 1}));
    EXPECT_EQ(s.hidden_poly_count, 2u);
    s.DeselectAll();
    s.IsolateSelected(m);  // nothing selected, something hidden: show all
    EXPECT_EQ(s.hidden_poly_count, 0u);
    const uint64_t r2 = s.visibility_revision;
    s.IsolateSelected(m);  // nothing selected, nothing hidden: no change
    EXPECT_EQ(s.visibility_revision, r2);
    SharedMesh empty;
    SelectionState e;
    const uint64_t r3 = e.visibility_revision;
    e.HideSelected(empty);
    EXPECT_EQ(e.visibility_revision, r3);
}

TEST(Commands, DeselectHiddenAndRestore) {
    SharedMesh m = plyra::test::MakeGrid(2, 1, {.edgesFirstSeen = true});
    MeshObjectSlice a, b;
    a.poly_first = 0;
    a.poly_count = 1;
    b.poly_first = 1;
    b.poly_count = 1;
    m.objects = {a, b};
    m.RefreshObjectCache();
    SelectionState s;
    s.BuildTopology(m, false);
    s.SelectAll(m);
    m.objects[1].visible = 0;
    m.RefreshObjectCache();
    s.DeselectHiddenElements(m);
    EXPECT_EQ(s.GetSelectedPolyIndices(), std::vector<uint32_t>{0});
    EXPECT_EQ(s.selected_vert_count, 4u);
    EXPECT_EQ(s.selected_edge_count, 4u);
    EXPECT_EQ(s.selected_loop_count, 4u);

    std::vector<uint8_t> pm = {0, 1, 1, 1}, em = {1}, vm;
    s.RestoreSelection(pm, em, vm, m);
    EXPECT_EQ(s.poly_selected, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(s.selected_edge_count, 1u);
    EXPECT_EQ(s.vert_selected.size(), m.V);
    EXPECT_EQ(s.selected_loop_count, 4u);
    EXPECT_EQ(s.island_selected[0], 1);
    ExpectCountsConsistent(s);
    std::vector<uint8_t> hm;
    EXPECT_TRUE(s.FillHiddenPolyMask(m, hm));
    EXPECT_EQ(hm, (std::vector<uint8_t>{0, 1}));
}

TEST(Commands, GrowRespectsHiddenPolygons) {
    SharedMesh m = plyra::test::MakeGrid(3, 1, {.edgesFirstSeen = true});
    SelectionState s;
    s.BuildTopology(m, false);
    s.SelectPoly(2, true);
    s.HideSelected(m);
    s.SetElementMode(SelectionElement::Face, true);
    s.SelectPoly(0, true);
    s.GrowSelection(m);
    s.GrowSelection(m);
    EXPECT_EQ(s.GetSelectedPolyIndices(), (std::vector<uint32_t>{0, 1}));
    // Vertex mode: vertices of the hidden polygon only are not reached.
    s.DeselectAll();
    s.SetElementMode(SelectionElement::Vertex, true);
    s.SelectVert(2, true);
    s.GrowSelection(m);
    EXPECT_FALSE(s.IsVertSelected(3));
    EXPECT_TRUE(s.IsVertSelected(1));
    EXPECT_TRUE(s.IsVertSelected(6));
    ExpectCountsConsistent(s);
}

// Selecting many edge sides at once ends where one SelectLoopEdge per corner
// ends, at one and at four threads: a grid cut in two islands (the sides
// along the cut are split in UV and take only their own corner), corners
// listed twice, both sides of one edge, ids past the end, sides selected
// before, then a deselection of part of them.
TEST(SelectionRecord, SelectLoopEdgesEndsWhereOneCallPerCornerEnds) {
    SharedMesh m = plyra::test::MakeGrid(120, 120);
    for (uint32_t p = 0; p < m.P; ++p)
        if (p % 120 >= 60)
            for (uint32_t k = 0; k < 4; ++k) m.uvs[2 * (4 * size_t(p) + k)] += 0.25f;
    std::vector<uint32_t> ids;
    for (uint32_t l = 0; l < m.L; ++l)
        if (l % 3 != 0) ids.push_back(l);
    for (uint32_t l = 0; l < m.L; l += 11) ids.push_back(l);  // repeats
    ids.push_back(m.L + 3);                                   // past the end
    std::vector<uint32_t> off;
    for (uint32_t l = 0; l < m.L; l += 4) off.push_back(l);
    ASSERT_GT(ids.size(), 4096u);
    ASSERT_GT(off.size(), 4096u);
    const int threads = omp_get_max_threads();
    for (int t : {1, 4}) {
        SCOPED_TRACE(t);
        omp_set_num_threads(t);
        SelectionState a, b;
        for (SelectionState* s : {&a, &b}) {
            s->BuildTopology(m, false);
            s->RebuildUVIslands(m, false);
            s->SetElementMode(SelectionElement::Edge, true);
            s->SelectLoopEdge(5, true);
        }
        ASSERT_GT(a.island_polys.size(), 1u);
        ASSERT_NE(std::count(a.uv_split_edges.begin(), a.uv_split_edges.end(), 1), 0);
        for (uint32_t l : ids) a.SelectLoopEdge(l, true);
        b.SelectLoopEdges(ids, true);
        ExpectSameEdgeSelection(a, b);
        for (uint32_t l : off) a.SelectLoopEdge(l, false);
        b.SelectLoopEdges(off, false);
        ExpectSameEdgeSelection(a, b);
        EXPECT_GT(b.selected_edge_count, 0u);
    }
    omp_set_num_threads(threads);
}

// Selecting many edges at once ends where one SelectEdge per edge ends, at
// one and at four threads: edges listed twice, ids past the end, edges and
// sides selected before, then a deselection of part of them.
TEST(SelectionRecord, SelectEdgesEndsWhereOneCallPerEdgeEnds) {
    SharedMesh m = plyra::test::MakeGrid(120, 120);
    std::vector<uint32_t> ids;
    for (uint32_t e = 0; e < m.E; ++e)
        if (e % 3 != 0) ids.push_back(e);
    for (uint32_t e = 0; e < m.E; e += 13) ids.push_back(e);  // repeats
    ids.push_back(m.E + 7);                                   // past the end
    std::vector<uint32_t> off;
    for (uint32_t e = 0; e < m.E; e += 4) off.push_back(e);
    ASSERT_GT(off.size(), 4096u);
    const int threads = omp_get_max_threads();
    for (int t : {1, 4}) {
        SCOPED_TRACE(t);
        omp_set_num_threads(t);
        SelectionState a, b;
        for (SelectionState* s : {&a, &b}) {
            s->BuildTopology(m, false);
            s->SetElementMode(SelectionElement::Edge, true);
            s->SelectEdge(3, true);
            s->SelectLoopEdge(100, true);
        }
        for (uint32_t e : ids) a.SelectEdge(e, true);
        b.SelectEdges(ids, true);
        ExpectSameEdgeSelection(a, b);
        for (uint32_t e : off) a.SelectEdge(e, false);
        b.SelectEdges(off, false);
        ExpectSameEdgeSelection(a, b);
        EXPECT_GT(b.selected_edge_count, 0u);
    }
    omp_set_num_threads(threads);
}

// Selecting many vertices at once ends where one SelectVert per vertex ends:
// lists above the threaded size with repeats, ids past the end, vertices
// selected before, then a deselection of part of them.
TEST(SelectionRecord, SelectVertsEndsWhereOneCallPerVertexEnds) {
    SharedMesh m = plyra::test::MakeGrid(200, 200);
    ASSERT_GT(m.V, 40000u);
    std::vector<uint32_t> ids;
    for (uint32_t v = 0; v < m.V; v += 2) ids.push_back(v);
    for (uint32_t v = 0; v < m.V; v += 7) ids.push_back(v);  // repeats
    ids.push_back(m.V + 5);                                  // past the end
    std::vector<uint32_t> off;
    for (uint32_t v = 0; v < m.V; v += 3) off.push_back(v);
    struct Start {
        const char* name;
        std::function<void(SelectionState&)> before;
    };
    const std::vector<Start> starts = {
        {"empty", [](SelectionState&) {}},
        {"one vertex", [](SelectionState& s) { s.SelectVert(1, true); }},
        {"a corner", [](SelectionState& s) { s.SelectLoop(11, true); }},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        SelectionState a, b;
        a.BuildTopology(m, false);
        b.BuildTopology(m, false);
        start.before(a);
        start.before(b);
        for (uint32_t v : ids) a.SelectVert(v, true);
        b.SelectVerts(ids, true);
        EXPECT_EQ(a.vert_selected, b.vert_selected);
        EXPECT_EQ(a.loop_selected, b.loop_selected);
        EXPECT_EQ(a.selected_vert_count, b.selected_vert_count);
        EXPECT_EQ(a.selected_loop_count, b.selected_loop_count);
        EXPECT_EQ(a.GetSelectedVertIndices(), b.GetSelectedVertIndices());
        ExpectCountsConsistent(b);
        for (uint32_t v : off) a.SelectVert(v, false);
        b.SelectVerts(off, false);
        EXPECT_EQ(a.vert_selected, b.vert_selected);
        EXPECT_EQ(a.loop_selected, b.loop_selected);
        EXPECT_EQ(a.GetSelectedVertIndices(), b.GetSelectedVertIndices());
        ExpectCountsConsistent(b);
    }
    // A single new vertex on an empty selection keeps the clean one-entry list.
    SelectionState one;
    one.BuildTopology(m, false);
    std::vector<uint32_t> same(20000, 42u);
    one.SelectVerts(same, true);
    EXPECT_EQ(one.selected_vert_count, 1u);
    EXPECT_EQ(one.vert_indices_dirty, 0);
    EXPECT_EQ(one.selected_vert_indices, std::vector<uint32_t>{42u});
}
