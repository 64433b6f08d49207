// The 3D view's cut and weld keys: targets, the undo step, the batched
// refresh and who hears of the edit (the editor and the bridge only when
// the editor shows the very same mesh object), and the commit profiler's
// line of each command.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "tests/editor/job_test_helpers.h"
#include "tests/editor/viewport3d_frame_rig.h"

using plyra::test::Grid4;
using plyra::test::LinkedViewportRig;

namespace {

ImVec2 Mid(ImVec2 a, ImVec2 b) { return ImVec2(0.5f * (a.x + b.x), 0.5f * (a.y + b.y)); }

}  // namespace

TEST(Viewport3DCommands, CutTheHoveredEdgeInEdgeModeOnly) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    const uint32_t e = s.FindEdge(6, 7);
    const ImVec2 at = Mid(rig.Screen(6), rig.Screen(7));
    const size_t undo0 = rig.editor.canvas->UndoHistory().undo_states.size();
    const size_t writes0 = rig.editor.Writes();

    s.element_mode = SelectionElement::Face;
    rig.Key(vesk_uv::keys::C, at);
    EXPECT_EQ(rig.editor.canvas->UndoHistory().undo_states.size(), undo0) << "Face mode with nothing selected";
    EXPECT_EQ(rig.view->mesh->seams[e], 0);

    s.element_mode = SelectionElement::Edge;
    rig.log.calls.clear();
    rig.Key(vesk_uv::keys::C, at);
    EXPECT_NE(rig.view->mesh->seams[e], 0);
    EXPECT_EQ(rig.editor.canvas->UndoHistory().undo_states.size(), undo0 + 1);
    EXPECT_EQ(s.selected_edge_count, 0u);
    EXPECT_EQ(s.path_anchor_edge, SelectionState::kNone);
    EXPECT_EQ(rig.log.batchDepth, 0);
    EXPECT_GT(rig.editor.Writes(), writes0);
    EXPECT_EQ(rig.editor.LastAction(), 1u) << "cut seams";
}

TEST(Viewport3DCommands, AnotherMeshOfEqualSizeStaysOutOfTheEditor) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Edge;
    // The view holds its own copy: same vertex count, another object.
    rig.view->mesh = std::make_shared<SharedMesh>(*rig.view->mesh);
    ASSERT_EQ(rig.view->mesh->V, rig.editor.canvas->MeshPtr()->V);
    const uint32_t e = s.FindEdge(6, 7);
    const size_t writes0 = rig.editor.Writes();
    rig.log.calls.clear();
    rig.Key(vesk_uv::keys::C, Mid(rig.Screen(6), rig.Screen(7)));
    EXPECT_NE(rig.view->mesh->seams[e], 0);
    EXPECT_EQ(rig.editor.canvas->MeshPtr()->seams[e], 0);
    EXPECT_EQ(rig.editor.Writes(), writes0) << "the bridge hears nothing";
    EXPECT_GE(rig.log.Count("UpdateSelection"), 1u) << "the 3D visuals are refreshed";
    EXPECT_EQ(rig.log.batchDepth, 0);
}

TEST(Viewport3DCommands, WeldTheSelectedSeam) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Edge;
    const ImVec2 at = Mid(rig.Screen(6), rig.Screen(7));
    rig.Key(vesk_uv::keys::C, at);
    const uint32_t e = s.FindEdge(6, 7);
    ASSERT_NE(rig.view->mesh->seams[e], 0);
    s.SelectEdge(e, true);
    const size_t undo0 = rig.editor.canvas->UndoHistory().undo_states.size();
    const size_t writes0 = rig.editor.Writes();
    rig.Key(vesk_uv::keys::W, ImVec2(700.0f, 560.0f));
    EXPECT_EQ(rig.editor.canvas->UndoHistory().undo_states.size(), undo0 + 1);
    EXPECT_EQ(rig.view->mesh->seams[e], 0) << "welded";
    EXPECT_TRUE(s.IsEdgeSelected(e)) << "a weld keeps the selection";
    EXPECT_EQ(rig.log.batchDepth, 0);
    EXPECT_EQ(rig.editor.Writes(), writes0 + 1) << "one write-back";
    EXPECT_EQ(rig.editor.LastAction(), 2u) << "weld";

    // On a copy of equal size the weld stays in the view.
    rig.Key(vesk_uv::keys::C, ImVec2(700.0f, 560.0f));
    ASSERT_NE(rig.view->mesh->seams[e], 0);
    s.SelectEdge(e, true);
    rig.view->mesh = std::make_shared<SharedMesh>(*rig.view->mesh);
    const size_t writes1 = rig.editor.Writes();
    rig.Key(vesk_uv::keys::W, ImVec2(700.0f, 560.0f));
    EXPECT_EQ(rig.view->mesh->seams[e], 0);
    EXPECT_NE(rig.editor.canvas->MeshPtr()->seams[e], 0) << "the editor's mesh keeps its seam";
    EXPECT_EQ(rig.editor.Writes(), writes1);
}

TEST(Viewport3DCommands, CommitProfileLineOfACutPrintsWhenTheWeldBegins) {
    // The profiler reads its switch once per process: this test runs again
    // with the variable set (see the CMake file).
    const char* env = std::getenv("PLYRA_COMMIT_PROF");
    const bool enabled = env && std::string(env) == "1";
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Edge;
    const ImVec2 at = Mid(rig.Screen(6), rig.Screen(7));
    testing::internal::CaptureStdout();
    rig.Key(vesk_uv::keys::C, at);
    const std::string afterCut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(afterCut.find("[COMMIT-PROF]"), std::string::npos) << "the cut's line waits for the next begin";
    testing::internal::CaptureStdout();
    rig.Key(vesk_uv::keys::W, at);
    const std::string afterWeld = testing::internal::GetCapturedStdout();
    EXPECT_EQ(afterWeld.find("[COMMIT-PROF] op=Cut3D total=") != std::string::npos, enabled) << afterWeld;
    EXPECT_EQ(afterWeld.find("op=Weld3D"), std::string::npos) << "the weld's own line waits too";
}

TEST(Viewport3DCommands, CutAndWeldWaitWhileTheEditorIsBusy) {
    // The editor is busy while a 2D drag holds its starting UVs and while a
    // final pack runs or waits to land: the 3D keys then change nothing and
    // leave no step, and the pack lands instead of being discarded.
    LinkedViewportRig rig(Grid4());
    UVCanvas& c = *rig.editor.canvas;
    vesk_uv::AppSettings settings;
    settings.pack_time_limit_sec = 0.3f;
    DocOf(c).links.settings = &settings;
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Edge;
    const uint32_t e = s.FindEdge(6, 7);
    const ImVec2 at = Mid(rig.Screen(6), rig.Screen(7));
    auto steps = [&] { return c.UndoHistory().undo_states.size(); };
    const size_t undo0 = steps();

    WinOf(c).transform.modal_transform_mode = 1;  // a G drag under way in the 2D view
    rig.Key(vesk_uv::keys::C, at);
    EXPECT_EQ(rig.view->mesh->seams[e], 0) << "cut during a 2D drag";
    EXPECT_EQ(steps(), undo0);
    WinOf(c).transform.modal_transform_mode = 0;

    // A seam to weld, then the pack.
    rig.Key(vesk_uv::keys::C, at);
    ASSERT_NE(rig.view->mesh->seams[e], 0);
    const size_t undo1 = steps();
    const uint32_t other = s.FindEdge(7, 8);
    c.PackFinal();
    ASSERT_TRUE(JobsOf(c).pack.pack_running.load() || JobsOf(c).pack.pack_finished.load());
    rig.Key(vesk_uv::keys::C, Mid(rig.Screen(7), rig.Screen(8)));
    EXPECT_EQ(rig.view->mesh->seams[other], 0) << "cut during the pack";
    s.SelectEdge(e, true);
    rig.Key(vesk_uv::keys::W, ImVec2(700.0f, 560.0f));
    EXPECT_NE(rig.view->mesh->seams[e], 0) << "weld during the pack";
    EXPECT_EQ(steps(), undo1);
    plyra::test::RunPackFrames(c);
    EXPECT_EQ(std::string(c.StatusText()).find("discarded"), std::string::npos) << c.StatusText();
    EXPECT_EQ(steps(), undo1 + 1) << "the pack's own step";

    // Free again: the weld goes through.
    s.SelectEdge(e, true);
    rig.Key(vesk_uv::keys::W, ImVec2(700.0f, 560.0f));
    EXPECT_EQ(rig.view->mesh->seams[e], 0);
    EXPECT_EQ(steps(), undo1 + 2);
}

TEST(Viewport3DCommands, AWeldThatFindsNothingLeavesNoStep) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Edge;
    const size_t undo0 = rig.editor.canvas->UndoHistory().undo_states.size();
    const size_t writes0 = rig.editor.Writes();
    s.SelectEdge(s.FindEdge(6, 7), true);  // an inner edge with no seam
    rig.Key(vesk_uv::keys::W, ImVec2(700.0f, 560.0f));
    EXPECT_EQ(rig.editor.canvas->UndoHistory().undo_states.size(), undo0);
    EXPECT_EQ(rig.editor.Writes(), writes0);
    EXPECT_STREQ(rig.editor.canvas->StatusText(), "Nothing to weld");
}
