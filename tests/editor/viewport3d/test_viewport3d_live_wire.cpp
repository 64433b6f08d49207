// The live wire in the 3D view, driven through its window: waypoints and
// the shortest path between them, the rubber band, the hold that starts a
// branch against the press that picks a waypoint up, Escape, Backspace,
// Enter and the right-click cancel, and what reaches the renderer.
#include <gtest/gtest.h>

#include "ui/settings/key_codes.h"
#include "tests/editor/viewport3d_frame_rig.h"

using plyra::test::Grid4;
using plyra::test::LinkedViewportRig;

namespace {

// Starts each test on the Grid4 mesh with the live wire chosen in Vertex mode. The vertex numbers
// in the tests run five to a row, so 6, 7 and 8 are neighbours and 13 lies between 8 and 18. The
// closing Frame() lets the view see the tool before the first click.
struct WireRig : LinkedViewportRig {
    WireRig() : LinkedViewportRig(Grid4()) {
        Sel().element_mode = SelectionElement::Vertex;
        Sel().shape_tool = SelectionShape::Wire;
        Frame();
    }
    // Pass two vertices that share an edge: the result goes straight into IsEdgeSelected and into
    // the seams array as an index.
    uint32_t Edge(uint32_t a, uint32_t b) { return editor.selection.FindEdge(a, b); }
};

}  // namespace

TEST(Viewport3DLiveWire, FirstClickPlacesTheStartSecondSelectsThePath) {
    WireRig rig;
    SelectionState& s = rig.Sel();
    // Taken before the first click, so that the comparison after the second one covers both
    // placements.
    const size_t steps0 = rig.SelectionSteps();
    rig.Click(rig.Screen(6));
    ASSERT_EQ(s.path_solver.waypoints.size(), 1u);
    EXPECT_EQ(s.path_solver.waypoints[0], 6u);
    EXPECT_EQ(s.selected_edge_count, 0u);

    // The rubber band follows the cursor from the last waypoint.
    LinkedViewportRig::Input in;
    in.mouse = rig.Screen(8);
    rig.Frame(in);
    // 6 to 8 runs through 7, hence two edges, though nothing is selected until the second click.
    EXPECT_EQ(rig.view->liveWireHoverPathEdges.size(), 2u);

    rig.Click(rig.Screen(8));
    EXPECT_EQ(s.path_solver.waypoints.size(), 2u);
    EXPECT_EQ(s.selected_edge_count, 2u);
    EXPECT_TRUE(s.IsEdgeSelected(rig.Edge(6, 7)));
    EXPECT_TRUE(s.IsEdgeSelected(rig.Edge(7, 8)));
    EXPECT_EQ(rig.SelectionSteps(), steps0) << "waypoints are no undo steps";

    // A resting wire sends nothing more to the renderer.
    rig.Frame(in);
    // The baseline is read after one frame with the cursor back on 8, so uploads caused by the
    // click itself are already counted.
    const size_t uploads = rig.log.Count("UpdateLiveWireLines");
    for (int i = 0; i < 5; ++i) rig.Frame(in);
    EXPECT_EQ(rig.log.Count("UpdateLiveWireLines"), uploads);
    // A new rubber band does.
    // A new rubber band goes out with the next frame.
    in.mouse = rig.Screen(18);
    // Two frames run but one upload is expected: the changed band goes out once and is not
    // repeated while the cursor rests on 18.
    rig.Frame(in);
    rig.Frame(in);
    EXPECT_EQ(rig.log.Count("UpdateLiveWireLines"), uploads + 1);
}

TEST(Viewport3DLiveWire, HoldPicksUpBelowTheBranchTimeAndBranchesAtIt) {
    struct Case {
        float hold;
        bool branch;
    };
    // The two holds sit on either side of the limit, which itself counts as a branch: 0.34 s still
    // picks the waypoint up, 0.35 s branches. Each case gets its own rig, since a branch ends edit
    // mode.
    for (const Case c : {Case{0.34f, false}, Case{0.35f, true}}) {
        SCOPED_TRACE(c.hold);
        WireRig rig;
        SelectionState& s = rig.Sel();
        rig.Click(rig.Screen(6));
        rig.Click(rig.Screen(8));
        // The flag is set on the selection state and the view has its own copy, so a frame must
        // pass before the press. The assert stops the test if the copy did not follow.
        s.live_wire_edit_waypoints = 1;
        rig.Frame();
        ASSERT_TRUE(rig.view->liveWireEditWaypoints);
        rig.Hold(rig.Screen(6), c.hold);
        if (c.branch) {
            EXPECT_FALSE(rig.view->liveWireEditWaypoints);
            EXPECT_EQ(s.live_wire_edit_waypoints, 0);
            // Waypoint indices count in click order, so the held vertex 6 is index 0. After the
            // branch it is the active waypoint and nothing is being dragged (-1).
            EXPECT_EQ(s.path_solver.active_waypoint, 0u);
            EXPECT_EQ(rig.view->liveWireDragWaypoint, -1);
        } else {
            EXPECT_TRUE(rig.view->liveWireEditWaypoints);
            EXPECT_EQ(rig.view->liveWireDragWaypoint, 0);
        }
        // Either way the pending press is used up; a leftover index here would let the same press
        // be judged again.
        EXPECT_EQ(rig.view->liveWirePressedWaypoint, -1);
    }
}

TEST(Viewport3DLiveWire, DraggedWaypointFollowsAndEscapeTwiceDropsThenCancels) {
    WireRig rig;
    SelectionState& s = rig.Sel();
    rig.Click(rig.Screen(6));
    rig.Click(rig.Screen(8));
    s.live_wire_edit_waypoints = 1;
    rig.Frame();
    rig.Hold(rig.Screen(8), 0.05f);
    ASSERT_EQ(rig.view->liveWireDragWaypoint, 1);
    LinkedViewportRig::Input in;
    // Just the cursor position is set, as for hovering, and the picked-up waypoint goes along with
    // it.
    in.mouse = rig.Screen(18);
    rig.Frame(in);
    EXPECT_EQ(s.path_solver.waypoints[1], 18u);
    // From 6 to 18 is two columns and two rows, so several shortest paths tie. All of them enter
    // 18 from 13 or from 17, and the test accepts either.
    EXPECT_TRUE(s.IsEdgeSelected(rig.Edge(13, 18)) || s.IsEdgeSelected(rig.Edge(17, 18)));
    const uint64_t onPath = s.selected_edge_count;
    // Two steps across plus two down make 4. Had edges 6-7 and 7-8 stayed selected beside a path
    // that avoids them, the count would be higher.
    EXPECT_EQ(onPath, 4u) << "the selection follows the moved path";

    rig.Key(vesk_uv::keys::Escape, rig.Screen(18));
    EXPECT_EQ(rig.view->liveWireDragWaypoint, -1);
    EXPECT_EQ(s.path_solver.waypoints.size(), 2u) << "the first Escape only drops the drag";
    EXPECT_EQ(s.selected_edge_count, onPath);
    // With the drag gone, the second Escape reaches the path itself and clears waypoints,
    // selection and edit mode together.
    rig.Key(vesk_uv::keys::Escape, rig.Screen(18));
    EXPECT_TRUE(s.path_solver.waypoints.empty());
    EXPECT_EQ(s.selected_edge_count, 0u);
    EXPECT_EQ(s.live_wire_edit_waypoints, 0);
}

TEST(Viewport3DLiveWire, InsertionPointOnALinkInEditMode) {
    WireRig rig;
    SelectionState& s = rig.Sel();
    rig.Click(rig.Screen(6));
    rig.Click(rig.Screen(8));
    s.live_wire_edit_waypoints = 1;
    rig.Frame();
    LinkedViewportRig::Input in;
    in.mouse = rig.Screen(7);
    rig.Frame(in);
    // Vertex 7 lies on the path between waypoints 0 and 1, which is link 0. Hovering alone offers
    // the insertion; the click then puts 7 at index 1, between 6 and 8.
    EXPECT_EQ(rig.view->liveWireInsertVertex, 7);
    EXPECT_EQ(rig.view->liveWireInsertLink, 0);
    rig.Click(rig.Screen(7));
    EXPECT_EQ(s.path_solver.waypoints.size(), 3u) << "inserted, never appended";
    EXPECT_EQ(s.path_solver.waypoints[1], 7u);
    // Still two edges, because 7 was already on the path: 6-7 and 7-8 are now one link each.
    EXPECT_EQ(s.selected_edge_count, 2u);
}

TEST(Viewport3DLiveWire, RightClickCancelsWithoutTheMenuThenOpensIt) {
    WireRig rig;
    SelectionState& s = rig.Sel();
    rig.Click(rig.Screen(6));
    rig.Click(rig.Screen(8));
    // The click lands on 12, away from the path, so the cancel does not depend on hitting a
    // waypoint.
    rig.RightClick(rig.Screen(12));
    EXPECT_TRUE(s.path_solver.waypoints.empty());
    EXPECT_EQ(s.selected_edge_count, 0u);
    EXPECT_FALSE(rig.MenuOpen());
    rig.RightClick(rig.Screen(12));
    EXPECT_TRUE(rig.MenuOpen()) << "no path left: the right click is the menu's";
}

TEST(Viewport3DLiveWire, EnterKeepsThePathForTheCutBackspaceTakesPointsBack) {
    WireRig rig;
    SelectionState& s = rig.Sel();
    // Replaces the Vertex mode set by WireRig, so that the C key below finds an edge selection to
    // cut.
    s.element_mode = SelectionElement::Edge;
    rig.Click(rig.Screen(6));
    rig.Click(rig.Screen(8));
    // Enter drops the waypoints but leaves their edges selected, which is what separates it from
    // Escape.
    rig.Key(vesk_uv::keys::Enter, rig.Screen(8));
    EXPECT_TRUE(s.path_solver.waypoints.empty());
    EXPECT_EQ(s.selected_edge_count, 2u);
    rig.Key(vesk_uv::keys::C, rig.Screen(20));
    EXPECT_NE(rig.view->mesh->seams[rig.Edge(6, 7)], 0);
    EXPECT_NE(rig.view->mesh->seams[rig.Edge(7, 8)], 0);
    // Edge 8-9 continues the same row past the last waypoint and shows that the cut stops at the
    // path's end.
    EXPECT_EQ(rig.view->mesh->seams[rig.Edge(8, 9)], 0);

    rig.Click(rig.Screen(11));
    rig.Click(rig.Screen(13));
    // 2 and not 4: the edges of the finished path 6-7-8 do not stay selected beside the new one,
    // 11-12-13.
    EXPECT_EQ(s.selected_edge_count, 2u);
    // One waypoint spans no path, so taking 13 back also empties the edge selection while 11 stays
    // as the start.
    rig.Key(vesk_uv::keys::Backspace, rig.Screen(13));
    EXPECT_EQ(s.path_solver.waypoints.size(), 1u);
    EXPECT_EQ(s.selected_edge_count, 0u);
    s.live_wire_edit_waypoints = 1;
    rig.Frame();
    rig.Key(vesk_uv::keys::Backspace, rig.Screen(13));
    EXPECT_TRUE(s.path_solver.waypoints.empty());
    EXPECT_EQ(s.live_wire_edit_waypoints, 0) << "no waypoint left: edit mode ends";
    // With no waypoint left the call returns false, so a caller can tell that nothing was taken
    // back.
    EXPECT_FALSE(rig.view->UndoLastLiveWirePoint());
}

TEST(Viewport3DLiveWire, MainLoopEscapeCancelsAPathOnce) {
    WireRig rig;
    SelectionState& s = rig.Sel();
    // The return value says whether something was cancelled: false on an idle view, true once for
    // the path, then false again.
    EXPECT_FALSE(rig.view->CancelActiveInteraction());
    rig.Click(rig.Screen(6));
    rig.Click(rig.Screen(8));
    EXPECT_TRUE(rig.view->CancelActiveInteraction());
    EXPECT_TRUE(s.path_solver.waypoints.empty());
    EXPECT_EQ(s.selected_edge_count, 0u);
    EXPECT_FALSE(rig.view->CancelActiveInteraction());
    // Another tool: only a marquee in progress is the view's to cancel.
    s.shape_tool = SelectionShape::Box;
    // The marquee flag is set by hand; no mouse drag is needed to reach this branch.
    rig.view->boxSelecting = true;
    EXPECT_TRUE(rig.view->CancelActiveInteraction());
    EXPECT_FALSE(rig.view->boxSelecting);
}

TEST(Viewport3DLiveWire, WaypointsAreDrawnOverTheImage) {
    WireRig rig;
    rig.Click(rig.Screen(6));
    // The cursor is put at the same point before both counts. Otherwise drawing that depends on
    // the hover position could differ and hide or fake the growth from the second waypoint.
    ImGui::GetIO().MousePos = ImVec2(700.0f, 560.0f);
    rig.Frame();
    const int before = ImGui::GetDrawData()->TotalVtxCount;
    rig.Click(rig.Screen(8));
    ImGui::GetIO().MousePos = ImVec2(700.0f, 560.0f);
    rig.Frame();
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, before) << "a second waypoint adds its disc and ring";
}
