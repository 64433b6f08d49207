// Catalogue actions on the real editor, 3D view and selection: the undo steps
// they leave, the camera presets, the element-mode switches and the job rule
// on the editor's own flag.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "editor/operators/operator_bindings.h"
#include "editor/operators/operator_canvas_targets.h"
#include "tests/editor/editor_fixtures.h"
#include "ui/settings/app_settings.h"
#include "ui/operators/operator_registry.h"

namespace plyra::test {
namespace {

using vesk_uv::AppSettings;
namespace OperatorSearch = vesk_uv::OperatorSearch;

// Member order matters here: the three targets hold references into `rig`, so `rig` must be built
// before them and destroyed after them. The constructor body runs once all the members exist, so
// Init binds finished targets. ExecuteOperator takes just an id, and that binding is what makes it
// act on this rig.
struct OperatorRig {
    EditorRig rig;
    vesk_uv::CanvasOperatorTargets canvas{*rig.canvas};
    vesk_uv::View3DOperatorTargets view{*rig.view};
    vesk_uv::SelectionOperatorTargets selection{rig.selection, *rig.view};
    AppSettings settings;
    OperatorRig() { OperatorSearch::Init(canvas, view, selection, settings); }
    // Counts the entries of `undo_timeline` now in the history. Setup commands may leave entries
    // too, so the tests take a baseline and compare differences instead of absolute counts.
    size_t UndoSteps() { return rig.canvas->UndoHistory().undo_timeline.size(); }
};

TEST(OperatorBindings, AspectScaleAndItsInverseAreTwoUndoSteps) {
    OperatorRig r;
    // A copy, because the operators rewrite the mesh's own array and the test needs the untouched
    // values to the end.
    const std::vector<float> start = r.rig.Mesh().uvs;
    const size_t steps = r.UndoSteps();
    OperatorSearch::ExecuteOperator("aspect_2_1");
    // Stops the test if the scaling did nothing; otherwise the comparison with `start` below would
    // pass without proving that the inverse works.
    ASSERT_NE(r.rig.Mesh().uvs, start);
    OperatorSearch::ExecuteOperator("aspect_undo_2_1");
    const std::vector<float>& back = r.rig.Mesh().uvs;
    ASSERT_EQ(back.size(), start.size());
    // Scaling and scaling back round in float, so the values are compared within 1e-6 and not bit
    // for bit.
    for (size_t i = 0; i < start.size(); ++i) EXPECT_NEAR(back[i], start[i], 1e-6f) << i;
    EXPECT_EQ(r.UndoSteps(), steps + 2);
    // The "undo" row is a scaling: the ordinary undo still reverts it.
    OperatorSearch::ExecuteOperator("undo");
    // Undo takes back the second scaling only, which leaves the layout of the first one, and that
    // differs from `start`. Had both rows shared one step, the UVs would equal `start` here.
    EXPECT_NE(r.rig.Mesh().uvs, start);
}

TEST(OperatorBindings, EverySelectionCommandIsOneUndoStep) {
    struct Case {
        const char* id;
        bool start_all;  // else one selected edge in Edge mode
    };
    // Each start is chosen so that its command has something to change: select_invert and
    // select_none begin with everything selected, the other three with a single edge that leaves
    // room to grow.
    const Case cases[] = {{"select_all", false}, {"select_invert", true}, {"select_none", true},
                          {"select_to_loops", false}, {"select_to_rings", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A new rig for each case, so neither the selection nor the history of one command reaches
        // the next.
        OperatorRig r;
        if (c.start_all) {
            r.rig.selection.element_mode = SelectionElement::Face;
            OperatorSearch::ExecuteOperator("select_all");
        } else {
            r.rig.selection.element_mode = SelectionElement::Edge;
            r.rig.selection.DeselectAll();
            r.rig.selection.SelectEdge(2, true);
        }
        const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(r.rig.selection);
        // Taken after the setup, so an undo step left by the select_all above is not charged to
        // the command under test.
        const size_t steps = r.UndoSteps();
        OperatorSearch::ExecuteOperator(c.id);
        // Without a change, the comparison after the undo would hold for a command that does
        // nothing.
        ASSERT_FALSE(SelectionUndoSnapshot::Capture(r.rig.selection) == before) << "the command changed nothing";
        EXPECT_EQ(r.UndoSteps(), steps + 1);
        OperatorSearch::ExecuteOperator("undo");
        EXPECT_TRUE(SelectionUndoSnapshot::Capture(r.rig.selection) == before);
    }
}

TEST(OperatorBindings, CameraPresetsOnTheRealCamera) {
    OperatorRig r;
    struct Case {
        const char* id;
        float yaw, pitch;
    };
    const Case cases[] = {{"view_front", 0, 0},   {"view_back", 180, 0},   {"view_right", 90, 0},
                          {"view_left", -90, 0},  {"view_top", 0, 90},     {"view_bottom", 0, -90},
                          {"view_iso", -45, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // No preset in the table has yaw 10 or pitch 10, so a command that leaves the camera alone
        // fails. It also gives each preset the same starting point, whatever the one before it
        // did.
        r.rig.view->camera.SetOrbitAngles(10.0f, 10.0f);
        OperatorSearch::ExecuteOperator(c.id);
        Camera3D expected;
        expected.SetOrbitAngles(c.yaw, c.pitch);  // the same clamping
        EXPECT_FLOAT_EQ(r.rig.view->camera.yaw, expected.yaw);
        EXPECT_FLOAT_EQ(r.rig.view->camera.pitch, expected.pitch);
    }
    // The flag is compared with its former value and not with a constant, so the test does not
    // depend on the view's default.
    const bool xray = r.rig.view->xRay;
    OperatorSearch::ExecuteOperator("xray");
    EXPECT_NE(r.rig.view->xRay, xray);
    OperatorSearch::ExecuteOperator("view_3d_td");
    EXPECT_EQ(r.rig.view->overlayMode, 2);
}

TEST(OperatorBindings, ModesToolsAndMarqueeOnTheSharedSelection) {
    OperatorRig r;
    OperatorSearch::ExecuteOperator("mode_face");
    EXPECT_EQ(r.rig.selection.element_mode, SelectionElement::Face);
    OperatorSearch::ExecuteOperator("select_all");
    const uint32_t all = r.rig.selection.selected_poly_count;
    // With no polygon selected, the unchanged count checked after the second switch to Face would
    // mean nothing.
    ASSERT_GT(all, 0u);
    // Face to Face changes nothing; a mode switch records no undo step.
    const size_t steps = r.UndoSteps();
    OperatorSearch::ExecuteOperator("mode_face");
    EXPECT_EQ(r.rig.selection.selected_poly_count, all);
    OperatorSearch::ExecuteOperator("mode_vertex");  // legacy id
    EXPECT_EQ(r.rig.selection.element_mode, SelectionElement::Vertex);
    EXPECT_EQ(r.UndoSteps(), steps);
    OperatorSearch::ExecuteOperator("tool_rbrush");
    EXPECT_EQ(r.rig.selection.shape_tool, SelectionShape::RelaxBrush);
    OperatorSearch::ExecuteOperator("tool_weld");
    EXPECT_EQ(r.rig.selection.shape_tool, SelectionShape::TargetWeld);
    // Back to Face first, so the Edge mode found below can only come from the wire tool's own
    // switch.
    OperatorSearch::ExecuteOperator("mode_face");
    OperatorSearch::ExecuteOperator("tool_wire");  // the wire tool needs an edge mode
    EXPECT_EQ(r.rig.selection.shape_tool, SelectionShape::Wire);
    EXPECT_EQ(r.rig.selection.element_mode, SelectionElement::Edge);
    OperatorSearch::ExecuteOperator("box_mode_add");
    EXPECT_EQ(r.rig.selection.box_select_mode, BoxSelectMode::Add);
    // The same baseline as before: the whole run of mode, tool and marquee changes since then has
    // added no step.
    EXPECT_EQ(r.UndoSteps(), steps);
}

TEST(OperatorBindings, AlignCodesAndTheJobFlagOnTheRealEditor) {
    OperatorRig r;
    r.rig.selection.element_mode = SelectionElement::Face;
    OperatorSearch::ExecuteOperator("select_all");
    const size_t steps = r.UndoSteps();
    OperatorSearch::ExecuteOperator("align_center_u");
    EXPECT_EQ(r.UndoSteps(), steps + 1);
    // Raised by hand, with no job started. The operators must see it through the canvas target
    // they were bound to.
    JobsOf(*r.rig.canvas).job.job_running = true;
    EXPECT_TRUE(OperatorSearch::IsComputeJobRunning());
    OperatorSearch::ExecuteOperator("align_left");  // ignored while the job runs
    EXPECT_EQ(r.UndoSteps(), steps + 1);
    OperatorSearch::ExecuteOperator("view_top");  // safe: runs
    // The expected pitch comes from a fresh camera given the Top preset, so the test holds
    // whatever limit the camera puts on pitch.
    EXPECT_FLOAT_EQ(r.rig.view->camera.pitch, [] {
        Camera3D c;
        c.SetViewPreset(CameraViewPreset::Top);
        return c.pitch;
    }());
    // No job ran that could lower the flag, so the test does it before the rig is torn down.
    JobsOf(*r.rig.canvas).job.job_running = false;
}

}  // namespace
}  // namespace plyra::test
