// Object visibility and hiding, and the seam cut and weld commands' own
// cases.

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "tests/editor/editor_fixtures.h"

using namespace plyra::test;

namespace {

// Three objects, one island each.
struct ThreeObjects : EditorRig {
    // Starts from three separate quads and gives each one its own object, named Obj1 to Obj3.
    ThreeObjects() : EditorRig({3, 1, 1}) {
        SharedMesh& m = Mesh();
        m.objects.clear();
        for (uint32_t k = 0; k < 3; ++k) {
            MeshObjectSlice o;
            o.name = "Obj" + std::to_string(k + 1);
            // No quad shares a vertex, corner or edge with another, so object k starts at 4 * k in
            // those arrays and at k among the polygons.
            o.vert_first = 4 * k, o.vert_count = 4, o.loop_first = 4 * k, o.loop_count = 4;
            o.poly_first = k, o.poly_count = 1, o.edge_first = 4 * k, o.edge_count = 4;
            m.objects.push_back(o);
        }
        m.EnsureDefaultObjectInitialized();
    }
};

}  // namespace

TEST(UVCanvasVisibility, IsolateObjectHidesTheOthers) {
    ThreeObjects rig;
    rig.selection.element_mode = SelectionElement::Face;
    // Selects a face in every object, so that the loss of selection in the hidden ones can be
    // seen.
    for (uint32_t p = 0; p < 3; ++p) rig.selection.SelectPoly(p, true);
    // Polygon 0 belongs to the first object, which is about to be hidden. A hover left on it would
    // point at something no longer shown, so it must be reset to -1.
    WinOf(*rig.canvas).pointer.hover_poly = 0;
    rig.canvas->IsolateObject(1);
    const SharedMesh& m = rig.Mesh();
    EXPECT_FALSE(m.objects[0].visible);
    EXPECT_TRUE(m.objects[1].visible);
    EXPECT_FALSE(m.objects[2].visible);
    EXPECT_EQ(m.active_object, 1u);
    EXPECT_FALSE(m.all_objects_visible);
    EXPECT_FALSE(rig.selection.IsPolySelected(0));
    EXPECT_TRUE(rig.selection.IsPolySelected(1));
    EXPECT_EQ(WinOf(*rig.canvas).pointer.hover_poly, -1);
    EXPECT_STREQ(rig.canvas->StatusText(), "Isolated Object 'Obj2'");
    WinOf(*rig.canvas).pointer.hover_poly = 1;
    rig.canvas->ShowAllObjects();
    EXPECT_EQ(WinOf(*rig.canvas).pointer.hover_poly, 1) << "show-all keeps the hover";
    EXPECT_STREQ(rig.canvas->StatusText(), "Showed All Objects (3 total)");
    rig.canvas->SetStatus("kept");
    // The objects are 0 to 2, so index 3 is out of range: the call does nothing and leaves the
    // status line alone.
    rig.canvas->SetObjectVisibility(3, false);
    EXPECT_STREQ(rig.canvas->StatusText(), "kept");
}

TEST(UVCanvasVisibility, HidingTakesNoUndoStepAndTogglesBack) {
    EditorRig rig({3, 1, 1});
    rig.selection.element_mode = SelectionElement::Island;
    rig.selection.SelectIslandById(0, true);
    // A real edit first, which gives one undo step and one write. Hiding must leave both counts as
    // they are.
    rig.canvas->RotateSelectedUV(10.0f);
    const size_t steps = DocOf(*rig.canvas).undo.undo_timeline.size();
    rig.canvas->HideSelectedAction();
    EXPECT_STREQ(rig.canvas->StatusText(), "Hidden Selected (1 polygons total hidden)");
    EXPECT_EQ(DocOf(*rig.canvas).undo.undo_timeline.size(), steps);
    EXPECT_EQ(rig.Writes(), 1u) << "only the rotation was sent";
    rig.canvas->ShowAllHiddenAction();
    rig.selection.SelectIslandById(1, true);
    rig.canvas->ToggleIsolateAction();
    // Two of the three polygons are hidden, so only island 1 counted as selected: hiding island 0
    // and showing it again did not bring back its selection.
    EXPECT_EQ(rig.selection.hidden_poly_count, 2u);
    rig.canvas->ToggleIsolateAction();
    EXPECT_EQ(rig.selection.hidden_poly_count, 0u);
    EXPECT_STREQ(rig.canvas->StatusText(), "Unhidden All Polygons");
    rig.selection.DeselectAll();
    // With nothing selected there is nothing to isolate, and the command shows everything instead
    // of hiding the whole mesh.
    rig.canvas->IsolateSelectedAction();
    EXPECT_STREQ(rig.canvas->StatusText(), "Showed All Polygons");
    // Show-all ends a stack-group isolation even with nothing hidden.
    DocOf(*rig.canvas).islands.isolated_stack_group = 5;
    rig.canvas->ShowAllHiddenAction();
    EXPECT_EQ(DocOf(*rig.canvas).islands.isolated_stack_group, -1);
}

TEST(UVCanvasSeams, CutNeedsATarget) {
    EditorRig rig;
    rig.selection.element_mode = SelectionElement::Face;
    // Face mode with no face selected gives the command no target, so it only explains itself and
    // records no undo step.
    rig.canvas->CutAction();
    EXPECT_STREQ(rig.canvas->StatusText(), "Cut: Select edge(s)/faces or hover edge in Edge mode");
    EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_timeline.empty());
    // The hovered edge on a short seam array: grown with zeros, one seam set.
    rig.selection.element_mode = SelectionElement::Edge;
    rig.Mesh().seams.resize(3);
    // Edge 7 lies past the 3 entries left in the seam array, so the array must grow to the edge
    // count before the seam is written.
    WinOf(*rig.canvas).pointer.hover_edge = 7;
    rig.canvas->CutAction();
    ASSERT_EQ(rig.Mesh().seams.size(), rig.Mesh().E);
    // The entries added by the growth must be 0, or edges that nobody cut would turn into seams.
    for (uint32_t e = 0; e < rig.Mesh().E; ++e) EXPECT_EQ(rig.Mesh().seams[e], e == 7 ? 1 : 0) << e;
    EXPECT_STREQ(rig.canvas->StatusText(), "Cut seam on selection");
    EXPECT_EQ(rig.LastAction(), 1u);
    // The view has to be told about the new seam through the call for seams.
    EXPECT_NE(std::find(rig.view->call_log.begin(), rig.view->call_log.end(), "UpdateSeamsOnly"),
              rig.view->call_log.end());
}

TEST(UVCanvasSeams, WeldWithNothingToWeld) {
    EditorRig rig;
    // The mouse position is moved far from the islands, so that no target can be picked up from
    // under it.
    WinOf(*rig.canvas).view.mouse_uv = {5.0f, 5.0f};  // over nothing
    // A marker text: if the command stayed silent, this would still be in the status line.
    rig.canvas->SetStatus("kept");
    rig.canvas->WeldAction(false);
    EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_timeline.empty());
    EXPECT_STREQ(rig.canvas->StatusText(), "Nothing to weld");
    EXPECT_EQ(rig.Writes(), 0u);
    // A magnet weld that finds nothing says so and leaves no step either.
    rig.selection.weld_mode = WeldMode::Magnet;
    rig.canvas->WeldAction(false);
    EXPECT_STREQ(rig.canvas->StatusText(), "Magnet Weld: No internal open UV seam pairs found in target shell(s)");
    EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_timeline.empty());
    EXPECT_EQ(rig.Writes(), 0u);
}

// Each case does have a target, unlike the test before, but the weld finds no partner for it. The
// command must then leave the UVs, the seams, the undo history and the view untouched.
TEST(UVCanvasSeams, AWeldThatChangesNothingSaysSoAndLeavesNoStep) {
    // Two islands apart in 3D: a border edge has nothing to weld to, and
    // neither has either island.
    struct Case {
        const char* name;
        // Passed on to WeldAction, while the mode decides whether an edge or an island is selected
        // as the target.
        bool islands;
        SelectionElement mode;
    };
    for (const Case& k : {Case{"a mesh-border edge", false, SelectionElement::Edge},
                          Case{"a border edge, islands mode", true, SelectionElement::Edge},
                          Case{"an island with no neighbour", true, SelectionElement::Island}}) {
        SCOPED_TRACE(k.name);
        // A new rig for each case, so that the undo and write counts start from zero.
        EditorRig rig;
        // Copies of the state before the weld, since a change could otherwise go unnoticed behind
        // the right message.
        const std::vector<float> uvs = rig.Mesh().uvs;
        const std::vector<uint8_t> seams = rig.Mesh().seams;
        rig.selection.element_mode = k.mode;
        rig.selection.DeselectAll();
        if (k.mode == SelectionElement::Edge)
            rig.selection.SelectEdge(0, true);
        else
            rig.selection.SelectIslandById(0, true);
        rig.canvas->WeldAction(k.islands);
        EXPECT_STREQ(rig.canvas->StatusText(), "Nothing to weld");
        EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_timeline.empty());
        EXPECT_EQ(rig.Mesh().uvs, uvs);
        EXPECT_EQ(rig.Mesh().seams, seams);
        EXPECT_EQ(rig.Writes(), 0u);
    }
}
