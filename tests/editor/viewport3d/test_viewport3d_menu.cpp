// The 3D view's quick-actions menu, driven through its window: when a
// right click opens it, its rows in order, what a click on them does, and
// what a running compute job leaves enabled (only the cancel entry and the
// camera rows), together with the keys a job refuses.
#include <vector>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "tests/editor/viewport3d_frame_rig.h"

using plyra::test::Grid4;
using plyra::test::LinkedViewportRig;

namespace {

// Rows of the menu with a canvas and a selection linked and no job.
enum Row {
    kCutSeam,
    kSplitUVs,
    kWeldSeam,
    kWeldIslands,
    kMagnetWeld,
    kAutoSeam,
    kCompleteLoops,
    kUnwrap,
    kDraftPack,
    kFinalPack,
    kRelaxARAP,
    kRelaxSLIM,
    kRectify,
    kElementModes,
    kShapeTools,
    kSelectAll,
    kDeselectAll,
    kInvert,
    kIsolate,
    kHide,
    kShowAll,
    kCenterOrbit,
    kFrameSelected,
    kFrameView,
    kXRay,
    kRowCount
};

const ImVec2 kAway(1100.0f, 850.0f);  // outside the view's window

void CloseMenu(LinkedViewportRig& rig) {
    rig.Click(kAway);
    ASSERT_FALSE(rig.MenuOpen());
}

std::vector<ImVec2> OpenMenu(LinkedViewportRig& rig, ImVec2 at) {
    rig.RightClick(at);
    EXPECT_TRUE(rig.MenuOpen());
    return rig.MenuRows();
}

}  // namespace

TEST(Viewport3DMenu, OpensOnARightClickButNotAfterARightCameraDrag) {
    LinkedViewportRig rig(Grid4());
    vesk_uv::AppSettings settings;
    rig.view->settings = &settings;
    const ImVec2 at = rig.Screen(6);
    rig.RightClick(at);
    EXPECT_TRUE(rig.MenuOpen()) << "no binding on the right button";
    CloseMenu(rig);

    // Every 3D camera binding moved to the right button without modifiers.
    for (int slot = 0; slot < 6; ++slot) settings.cam_mouse[slot] = vesk_uv::MouseBind{1, false, false, false};
    rig.RightClick(at);
    EXPECT_TRUE(rig.MenuOpen()) << "a still click on a camera button";
    CloseMenu(rig);
    rig.RightClick(at, 4.0f);
    EXPECT_FALSE(rig.MenuOpen()) << "dragged 4 px: a camera drag";
    EXPECT_FALSE(rig.view->rightButtonCameraUsed) << "cleared on the release";
}

TEST(Viewport3DMenu, RowsInOrderAndWhatAClickDoes) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Face;
    const ImVec2 at = rig.Screen(6);

    std::vector<ImVec2> rows = OpenMenu(rig, at);
    ASSERT_EQ(rows.size(), size_t(kRowCount));

    // "Show All Hidden" is disabled while nothing is hidden.
    rig.Click(rows[kShowAll]);
    EXPECT_TRUE(rig.MenuOpen());

    // Selection rows: one selection step each.
    const size_t steps0 = rig.SelectionSteps();
    rig.Click(rows[kSelectAll]);
    EXPECT_FALSE(rig.MenuOpen());
    EXPECT_EQ(uint64_t(s.selected_poly_count), uint64_t(rig.view->mesh->P));
    EXPECT_EQ(rig.SelectionSteps(), steps0 + 1);
    rows = OpenMenu(rig, at);
    rig.Click(rows[kInvert]);
    EXPECT_EQ(s.selected_poly_count, 0u);
    EXPECT_EQ(rig.SelectionSteps(), steps0 + 2);
    s.SelectPoly(0, true);
    rows = OpenMenu(rig, at);
    rig.Click(rows[kDeselectAll]);
    EXPECT_EQ(s.selected_poly_count, 0u);
    EXPECT_EQ(rig.SelectionSteps(), steps0 + 3);

    // Hide, then "Show All Hidden" is enabled and shows it again.
    s.SelectPoly(0, true);
    rows = OpenMenu(rig, at);
    rig.Click(rows[kHide]);
    EXPECT_GT(s.hidden_poly_count, 0u);
    rows = OpenMenu(rig, at);
    rig.Click(rows[kShowAll]);
    EXPECT_FALSE(rig.MenuOpen());
    EXPECT_EQ(s.hidden_poly_count, 0u);

    // A UV row reaches the editor: Cut Seam on a selected edge.
    s.element_mode = SelectionElement::Edge;
    const uint32_t e = s.FindEdge(6, 7);
    s.SelectEdge(e, true);
    rows = OpenMenu(rig, at);
    rig.Click(rows[kCutSeam]);
    EXPECT_NE(rig.view->mesh->seams[e], 0);

    // The shape-tool submenu: Live Wire chosen in Face mode turns to Edge.
    s.element_mode = SelectionElement::Face;
    s.shape_tool = SelectionShape::Box;
    rows = OpenMenu(rig, at);
    LinkedViewportRig::Input in;
    in.mouse = rows[kShapeTools];
    rig.Frame(in);
    rig.Frame(in);
    const std::vector<ImVec2> tools = rig.MenuRows(true);
    ASSERT_EQ(tools.size(), 4u);
    rig.Click(tools[0]);
    EXPECT_EQ(s.shape_tool, SelectionShape::Wire);
    EXPECT_EQ(s.element_mode, SelectionElement::Edge);

    // The element-mode submenu.
    s.shape_tool = SelectionShape::Box;
    rows = OpenMenu(rig, at);
    in.mouse = rows[kElementModes];
    rig.Frame(in);
    rig.Frame(in);
    const std::vector<ImVec2> modes = rig.MenuRows(true);
    ASSERT_EQ(modes.size(), 4u);
    rig.Click(modes[3]);
    EXPECT_EQ(s.element_mode, SelectionElement::Island);

    // X-Ray toggles both ways.
    const bool xray = rig.view->xRay;
    rows = OpenMenu(rig, at);
    rig.Click(rows[kXRay]);
    EXPECT_NE(rig.view->xRay, xray);
    rows = OpenMenu(rig, at);
    rig.Click(rows[kXRay]);
    EXPECT_EQ(rig.view->xRay, xray);
}

TEST(Viewport3DMenu, WhileAJobRunsOnlyTheCancelAndTheCameraRowsAct) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    UVCanvas& c = *rig.editor.canvas;
    s.element_mode = SelectionElement::Edge;
    const uint32_t e = s.FindEdge(6, 7);
    s.SelectEdge(e, true);
    const ImVec2 at = rig.Screen(6);
    JobsOf(c).job.job_cancel.store(false);
    JobsOf(c).job.job_running.store(true);

    std::vector<ImVec2> rows = OpenMenu(rig, at);
    ASSERT_EQ(rows.size(), size_t(kRowCount) + 1) << "the cancel entry leads";
    const size_t undo0 = c.UndoHistory().undo_states.size();
    const size_t steps0 = rig.SelectionSteps();
    // Every UV, selection and visibility row is shown and does nothing.
    for (int r = kCutSeam; r <= kShowAll; ++r) {
        SCOPED_TRACE(r);
        rig.Click(rows[1 + r]);
        ASSERT_TRUE(rig.MenuOpen());
    }
    EXPECT_EQ(rig.view->mesh->seams[e], 0);
    EXPECT_EQ(s.selected_edge_count, 1u);
    EXPECT_EQ(s.hidden_poly_count, 0u);
    EXPECT_EQ(c.UndoHistory().undo_states.size(), undo0);
    EXPECT_EQ(rig.SelectionSteps(), steps0);
    EXPECT_FALSE(JobsOf(c).job.job_cancel.load());

    // The camera rows work.
    const bool xray = rig.view->xRay;
    rig.Click(rows[1 + kXRay]);
    EXPECT_FALSE(rig.MenuOpen());
    EXPECT_NE(rig.view->xRay, xray);
    rig.view->camera.SetViewPreset(CameraViewPreset::Front);
    const float yaw = rig.view->camera.yaw, pitch = rig.view->camera.pitch;
    rows = OpenMenu(rig, at);
    rig.Click(rows[1 + kFrameView]);
    EXPECT_FALSE(rig.MenuOpen());
    EXPECT_EQ(rig.view->camera.yaw, yaw) << "framing keeps the angles";
    EXPECT_EQ(rig.view->camera.pitch, pitch);

    // The keys: cut, weld and Shift+R are refused; Escape cancels.
    rig.Key(vesk_uv::keys::C, at);
    rig.Key(vesk_uv::keys::W, at);
    rig.Key(vesk_uv::keys::R, at, false, true, false);
    EXPECT_EQ(rig.view->mesh->seams[e], 0);
    EXPECT_EQ(c.UndoHistory().undo_states.size(), undo0);
    EXPECT_FALSE(JobsOf(c).job.job_cancel.load());
    rig.Key(vesk_uv::keys::Escape, at);
    EXPECT_TRUE(JobsOf(c).job.job_cancel.load());
    EXPECT_TRUE(rig.view->escapeConsumed);

    // The cancel entry is the first row.
    JobsOf(c).job.job_cancel.store(false);
    rows = OpenMenu(rig, at);
    rig.Click(rows[0]);
    EXPECT_FALSE(rig.MenuOpen());
    EXPECT_TRUE(JobsOf(c).job.job_cancel.load());
    JobsOf(c).job.job_running.store(false);
}
