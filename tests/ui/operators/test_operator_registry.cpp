// The operator registry and its catalogue, on a recorder standing in for the
// editor, the 3D view and the selection: every row's texts and the calls its
// action makes, the lookup aliases, the job rule and the settings lists.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diag/user_paths.h"
#include "ui/settings/app_settings.h"
#include "ui/operators/operator_registry.h"
#include "ui/operators/operator_words.h"
#include "tests/ui/operator_recorder.h"

namespace vesk_uv {
namespace {

using test::Recorder;
using test::View3DRecorder;

namespace fs = std::filesystem;

// One expected entry of the catalogue. The strings are literals, so the pointers stay valid for
// the whole run; the form of target selects which check the catalogue test applies.
struct Row {
    // Counted from 1, so the entry sits at index no - 1 of the registry's table.
    int no;
    const char* id;
    const char* name;
    const char* category;
    // Empty when the operator has no key; the test counts the filled ones.
    const char* hint;
    // The calls the action makes, joined by "; ", on a fresh recorder and
    // default settings; or "toggle:<field>", "set:<field>=<value>",
    // "file:<handler>", "save" for actions on the settings and the shell.
    const char* target;
};

// The order is part of the expectation: a row is compared with the registry entry at the same
// place. A new operator needs its row at the matching position, the numbers after it moved up, and
// the totals in the tests below raised. Categories need not be contiguous: row 68 is "Unwrap &
// Pack" between rows of "Similar & Stack". Numbers in the targets are written as the recorder
// prints them, so 15.0f appears as 15.
const Row kRows[] = {
    {1, "pack", "Pack Islands (Active Mode)", "Unwrap & Pack", "", "c.PackIslands()"},
    {2, "pack_draft", "Draft Pack (Fast UDIM)", "Unwrap & Pack", "P", "c.PackDraft()"},
    {3, "pack_final", "Final Pack (High Precision)", "Unwrap & Pack", "Ctrl+P", "c.PackFinal()"},
    {4, "unwrap", "Conformal Unwrap (LSCM)", "Unwrap & Pack", "U", "c.Unwrap()"},
    {5, "reset_uv", "Reset UV Topology", "Unwrap & Pack", "Ctrl+Backspace", "c.ResetUV()"},
    {6, "relax_arap", "Relax ARAP Conformal (In-Place)", "Unwrap & Pack", "Shift+R", "c.RelaxARAP(0)"},
    {7, "untangle_relax", "Untangle & Relax (Bijective)", "Unwrap & Pack", "", "c.UntangleAndRelax()"},
    {8, "planar_reset_relax", "Planar Reset & Relax", "Unwrap & Pack", "", "c.PlanarResetAndRelax()"},
    {9, "slim_relax", "Relax SLIM (Free Borders)", "Unwrap & Pack", "O", "c.OptimizeSLIM(30, false)"},
    {10, "slim_relax_hold", "Relax SLIM (Hold Borders)", "Unwrap & Pack", "Shift+O", "c.OptimizeSLIM(30, true)"},
    {11, "relax_u", "Relax U Only (Lock V)", "Unwrap & Pack", "", "c.OptimizeSLIMAxis(30, true, false)"},
    {12, "relax_h", "Relax H (Horizontal)", "Unwrap & Pack", "", "c.OptimizeSLIMAxis(30, true, false)"},
    {13, "relax_v", "Relax V (Vertical)", "Unwrap & Pack", "", "c.OptimizeSLIMAxis(30, false, true)"},
    {14, "live_slim", "Live SLIM Solver (Toggle)", "Unwrap & Pack", "Shift+Space", "c.ToggleLiveSlim()"},
    {15, "rectify", "Rectify (Grid / Tube)", "Unwrap & Pack", "E", "c.Rectify()"},
    {16, "align_hv", "Auto-Align Borders H/V", "Unwrap & Pack", "", "c.AutoAlignIslandBordersHV(15)"},
    {17, "auto_seam", "Auto Seam (Curvature Regions)", "Seam Editing", "Shift+S", "c.AutoSeam()"},
    {18, "complete_seams", "Complete Seam Loops (Fill Gaps)", "Seam Editing", "", "c.CompleteSeamLoops()"},
    {19, "cut_seam", "Cut Seams", "Seam Editing", "C", "c.CutAction()"},
    {20, "split_uv", "Split UVs / Vertices", "Seam Editing", "Alt+Shift+V", "c.SplitUVSelection()"},
    {21, "cut_loop", "Cut Closed Edge Loop", "Seam Editing", "Shift+C", "c.CutClosedLoopAction()"},
    {22, "weld_seam", "Weld Seams / Stitch", "Seam Editing", "W", "c.WeldAction(false)"},
    {23, "weld_islands", "Weld Connected Islands", "Seam Editing", "Shift+W", "c.WeldAction(true)"},
    {24, "magnet_weld", "Magnet Weld (Internal Borders)", "Seam Editing", "", "c.MagnetWeldAction()"},
    {25, "cut_cylinders", "Cut Cylinders / Tubes", "Seam Editing", "", "c.CutCylindersAction(false)"},
    {26, "tube_unwrap", "Cut & Unwrap Tubes", "Seam Editing", "", "c.CutCylindersAction(true)"},
    {27, "hard_pin", "Hard Pin Selected", "Constraints", "Shift+P", "c.ApplyHardPin()"},
    {28, "soft_pin", "Soft Pin Selected", "Constraints", "", "c.ApplySoftPin()"},
    {29, "align_h", "Align Horizontal (V=const)", "Constraints", "Alt+T", "c.ApplyAlignHorizontal()"},
    {30, "align_v", "Align Vertical (U=const)", "Constraints", "Alt+V", "c.ApplyAlignVertical()"},
    {31, "constrain_hv", "Auto-Constrain Edge Chain (H/V)", "Constraints", "Alt+Shift+H", "c.ApplyAlignAutoHV(false)"},
    {32, "flip_constraint", "Flip Constraint Orientation (H <-> V)", "Constraints", "Alt+Shift+X", "c.FlipConstraintOrientation()"},
    {33, "unpin", "Unpin Selected", "Constraints", "Alt+P", "c.ApplyUnpinSelected()"},
    {34, "clear_pins", "Clear All Constraints", "Constraints", "", "c.ApplyClearAllPins()"},
    {35, "align_left", "Align Shells Left (Min U)", "Transform", "", "c.AlignShells(0)"},
    {36, "align_center_u", "Align Shells Center U", "Transform", "", "c.AlignShells(2)"},
    {37, "align_right", "Align Shells Right (Max U)", "Transform", "", "c.AlignShells(1)"},
    {38, "align_bottom", "Align Shells Bottom (Min V)", "Transform", "", "c.AlignShells(3)"},
    {39, "align_center_v", "Align Shells Center V", "Transform", "", "c.AlignShells(5)"},
    {40, "align_top", "Align Shells Top (Max V)", "Transform", "", "c.AlignShells(4)"},
    {41, "align_shell_edge_h", "Orient Shell Horizontal (by Edge)", "Transform", "", "c.AlignShellBySelectedEdges(true)"},
    {42, "align_shell_edge_v", "Orient Shell Vertical (by Edge)", "Transform", "", "c.AlignShellBySelectedEdges(false)"},
    {43, "stack_islands", "Stack Islands (All in One Place)", "Transform", "", "c.StackSelectedIslands()"},
    {44, "flat_min_u", "Flatten to Left (Min U)", "Transform", "", "c.AlignElements(0)"},
    {45, "line_avg_u", "Flatten Line U (Avg U)", "Transform", "", "c.AlignElements(2)"},
    {46, "flat_max_u", "Flatten to Right (Max U)", "Transform", "", "c.AlignElements(1)"},
    {47, "flat_min_v", "Flatten to Bottom (Min V)", "Transform", "", "c.AlignElements(3)"},
    {48, "line_avg_v", "Flatten Line V (Avg V)", "Transform", "", "c.AlignElements(5)"},
    {49, "flat_max_v", "Flatten to Top (Max V)", "Transform", "", "c.AlignElements(4)"},
    {50, "flip_u", "Flip Horizontal (U)", "Transform", "", "c.FlipSelectedUV(true, false, false)"},
    {51, "flip_v", "Flip Vertical (V)", "Transform", "", "c.FlipSelectedUV(false, true, false)"},
    {52, "flip_sym", "Flip & Weld Symmetrical Across Seam", "Transform", "", "c.FlipSelectedUV(true, false, true)"},
    {53, "fit_01", "Fit All to [0, 1]", "Transform", "", "c.FitSelectedUVTo01()"},
    {54, "rot_90_cw", "Rotate 90 deg Clockwise", "Transform", "", "c.RotateSelectedUV(90)"},
    {55, "rot_90_ccw", "Rotate 90 deg Counter-Clockwise", "Transform", "", "c.RotateSelectedUV(-90)"},
    {56, "udim_left", "Move UDIM Left (-1 U)", "Transform", "", "c.MoveSelectedUDIM(-1, 0)"},
    {57, "udim_right", "Move UDIM Right (+1 U)", "Transform", "", "c.MoveSelectedUDIM(1, 0)"},
    {58, "udim_up", "Move UDIM Up (+1 V)", "Transform", "", "c.MoveSelectedUDIM(0, 1)"},
    {59, "udim_down", "Move UDIM Down (-1 V)", "Transform", "", "c.MoveSelectedUDIM(0, -1)"},
    {60, "select_similar", "Select Similar Islands", "Similar & Stack", "", "c.SelectSimilarIslands(0.05)"},
    {61, "stack_similar", "Stack Similar Islands", "Similar & Stack", "", "c.StackSimilarIslands(0.05, true)"},
    {62, "stack_mirrored", "Match & Fold Mirrored (Flip & Stack)", "Similar & Stack", "", "c.MatchAndFoldMirroredGeometry(0.05, true)"},
    {63, "snap_topology", "Point / Edge Topology Snap", "Similar & Stack", "", "c.SnapTopologyPointEdge()"},
    {64, "snap_modular", "Shared-Edge Modular Stack", "Similar & Stack", "", "c.SnapSharedEdgeModularStack()"},
    {65, "bake_offset_u", "Offset Stacked Duplicates (+1 U)", "Similar & Stack", "", "c.OffsetStackedDuplicates(1, 0)"},
    {66, "bake_restore", "Restore Bake Offsets", "Similar & Stack", "", "c.RestoreBakedOffsets()"},
    {67, "shelve_udim", "Shelve Duplicates to UDIM", "Similar & Stack", "", "c.ShelveDuplicatesToUDIM(1002)"},
    {68, "select_overlaps", "Select Overlapped / Inverted Polygons", "Unwrap & Pack", "", "c.SelectOverlappedPolygons()"},
    {69, "lock_island_td", "Lock / Unlock Island Transform & TD", "Similar & Stack", "", "c.ToggleLockSelectedIslandsTransformTD()"},
    {70, "unlock_all_islands", "Unlock All Islands Transform & TD", "Similar & Stack", "", "c.UnlockAllIslandsTransformTD()"},
    {71, "create_stack_group", "Create Stack Group from Selection", "Similar & Stack", "", "c.CreateStackGroupFromSelection(null, true, false)"},
    {72, "get_td", "Measure Texel Density (Get TD)", "Texel Density", "", "c.MeasureTexelDensity()"},
    {73, "set_td", "Apply Texel Density (Set TD)", "Texel Density", "", "c.ApplyTexelDensity(5.12)"},
    {74, "uv_new_set", "New UV Set", "UV Sets", "", "c.AddNewEmptyUVChannel(null)"},
    {75, "uv_dup_set", "Duplicate UV Set", "UV Sets", "", "c.AddDuplicateUVChannel(null)"},
    {76, "uv_remove_set", "Remove UV Set", "UV Sets", "", "c.RemoveActiveUVChannel()"},
    {77, "uv_move_up", "Move UV Set Up", "UV Sets", "", "c.MoveActiveUVChannel(-1)"},
    {78, "uv_move_down", "Move UV Set Down", "UV Sets", "", "c.MoveActiveUVChannel(1)"},
    {79, "uv_clear_set", "Clear UV Set Coordinates", "UV Sets", "", "c.ClearUVChannel(0)"},
    {80, "uv_inspector", "Multi-Channel UV Inspector", "UV Sets", "", "c.SetInspectorOpen(true)"},
    {81, "uv_set_editor", "UV Set Editor Window", "UV Sets", "", "set:show_uv_set_manager=true"},
    {82, "obj_color_toggle", "Color UVs by Object", "Multi-Object", "", "toggle:color_by_object"},
    {83, "obj_show_all", "Show All Objects", "Multi-Object", "", "c.ShowAllObjects()"},
    {84, "obj_isolate", "Isolate Active Object", "Multi-Object", "", "c.IsolateObject(0)"},
    {85, "mode_vert", "Vertex Selection Mode", "Selection", "1", "s.SetElementMode(1, true); v.UpdateSelectionVisuals()"},
    {86, "mode_edge", "Edge Selection Mode", "Selection", "2", "s.SetElementMode(2, true); v.UpdateSelectionVisuals()"},
    {87, "mode_face", "Face Selection Mode", "Selection", "3", "s.SetElementMode(3, true); v.UpdateSelectionVisuals()"},
    {88, "mode_island", "Island Selection Mode", "Selection", "4", "s.SetElementMode(4, true); v.UpdateSelectionVisuals()"},
    {89, "mode_object", "Element Selection Mode", "Selection", "5", "s.SetElementMode(5, true); v.UpdateSelectionVisuals()"},
    {90, "box_mode_replace", "Box Select: Replace", "Selection", "", "s.SetBoxSelectMode(0)"},
    {91, "box_mode_add", "Box Select: Add", "Selection", "Shift", "s.SetBoxSelectMode(1)"},
    {92, "box_mode_subtract", "Box Select: Subtract", "Selection", "Ctrl", "s.SetBoxSelectMode(2)"},
    {93, "box_mode_intersect", "Box Select: Intersect", "Selection", "Shift+Ctrl", "s.SetBoxSelectMode(3)"},
    {94, "tool_wire", "Live Wire Seam Tool", "Selection", "D", "s.SetShapeTool(0); v.UpdateSelectionVisuals()"},
    {95, "tool_box", "Box Marquee Selection", "Selection", "B", "s.SetShapeTool(1); v.UpdateSelectionVisuals()"},
    {96, "tool_lasso", "Lasso Selection", "Selection", "L", "s.SetShapeTool(2); v.UpdateSelectionVisuals()"},
    {97, "tool_paint", "Paint Selection Brush", "Selection", "K", "s.SetShapeTool(3); v.UpdateSelectionVisuals()"},
    {98, "tool_rbrush", "2D UV Relax Brush", "Selection", "Shift+B", "s.SetShapeTool(5); v.UpdateSelectionVisuals()"},
    {99, "tool_weld", "Target Weld Drag Tool", "Selection", "", "s.SetShapeTool(4); v.UpdateSelectionVisuals()"},
    {100, "tool_angle", "Interactive Angle Selection", "Selection", "", "s.SetShapeTool(6); v.UpdateSelectionVisuals()"},
    {101, "toggle_shortest_path_edge", "Toggle Shortest Path (Shift+Box)", "Selection", "", "toggle:edge_shortest_path_mode"},
    {102, "toggle_snap_to_seams", "Toggle Snap to Seam / Endpoints", "Selection", "", "toggle:snap_to_seams"},
    {103, "select_all", "Select All", "Selection", "A", "s.Capture(); s.SelectAll(); c.RecordSelectionStep(); c.MarkSelectionDirty(); v.UpdateSelectionVisuals()"},
    {104, "select_none", "Deselect All", "Selection", "Alt+A", "s.Capture(); s.DeselectAll(); c.RecordSelectionStep(); c.MarkSelectionDirty(); v.UpdateSelectionVisuals()"},
    {105, "select_invert", "Invert Selection", "Selection", "Ctrl+I", "s.Capture(); s.InvertSelection(); c.RecordSelectionStep(); c.MarkSelectionDirty(); v.UpdateSelectionVisuals()"},
    {106, "select_to_loops", "Convert Selection to Loops", "Selection", "Alt+L", "s.Capture(); s.ConvertSelectionToLoops(true); c.RecordSelectionStep(); c.MarkSelectionDirty(); v.UpdateSelectionVisuals(); c.CollectSelectedUVLoops()"},
    {107, "select_to_rings", "Convert Selection to Rings", "Selection", "Alt+R", "s.Capture(); s.ConvertSelectionToRings(true); c.RecordSelectionStep(); c.MarkSelectionDirty(); v.UpdateSelectionVisuals(); c.CollectSelectedUVLoops()"},
    {108, "isolate_toggle", "Local View / Toggle Isolate", "Selection", "Alt+Q", "c.ToggleIsolateAction()"},
    {109, "isolate", "Isolate Selected", "Selection", "Shift+H", "c.IsolateSelectedAction()"},
    {110, "hide", "Hide Selected", "Selection", "H", "c.HideSelectedAction()"},
    {111, "show_all", "Show All Hidden", "Selection", "Alt+H", "c.ShowAllHiddenAction()"},
    {112, "import_mesh", "Import Mesh (FBX / OBJ)...", "File", "Ctrl+O", "file:import"},
    {113, "export_mesh", "Export Mesh", "File", "Ctrl+S", "file:export"},
    {114, "export_mesh_as", "Export Mesh As...", "File", "Ctrl+Shift+S", "file:export_as"},
    {115, "send_blender", "Send to Blender", "Bridge", "Ctrl+Shift+~", "c.RequestSendToHost()"},
    {116, "view_iso", "Camera View: Iso (3/4)", "View", "Numpad 5", "v.SetViewPreset(0)"},
    {117, "view_front", "Camera View: Front", "View", "Numpad 1", "v.SetViewPreset(1)"},
    {118, "view_back", "Camera View: Back", "View", "Ctrl+Numpad 1", "v.SetViewPreset(2)"},
    {119, "view_right", "Camera View: Right", "View", "Numpad 3", "v.SetViewPreset(4)"},
    {120, "view_left", "Camera View: Left", "View", "Ctrl+Numpad 3", "v.SetViewPreset(3)"},
    {121, "view_top", "Camera View: Top", "View", "Numpad 7", "v.SetViewPreset(5)"},
    {122, "view_bottom", "Camera View: Bottom", "View", "Ctrl+Numpad 7", "v.SetViewPreset(6)"},
    {123, "zoom_in", "Zoom In Viewports", "View", "Numpad +", "v.Zoom(0.8); c.ZoomAtCenter(1.25)"},
    {124, "zoom_out", "Zoom Out Viewports", "View", "Numpad -", "v.Zoom(1.25); c.ZoomAtCenter(0.8)"},
    {125, "reset_uv_view", "Reset 2D View to [0, 1] Tile", "View", "Home", "c.ResetView()"},
    {126, "undo", "Undo", "View", "Ctrl+Z", "c.UndoLastLiveWirePoint(); v.UndoLastLiveWirePoint(); c.Undo()"},
    {127, "redo", "Redo", "View", "Ctrl+Y", "c.Redo()"},
    {128, "frame_selected", "Frame Selected", "View", "F", "c.FrameSelected(); v.FrameSelected()"},
    {129, "frame_view", "Frame View (Focus All)", "View", "Ctrl+F", "c.FrameAll(); v.FrameAll()"},
    {130, "center_orbit", "Center Orbit on Mesh", "View", "Shift+F", "v.CenterOrbitOnMesh()"},
    {131, "xray", "Toggle X-Ray Mode", "View", "Alt+Z", "v.SetXRay(true)"},
    {132, "grid_2d", "Toggle 2D UV Grid", "View", "", "toggle:show_grid_2d"},
    {133, "grid_snap", "Toggle 2D Grid Snap", "View", "", "toggle:grid_snap_enabled"},
    {134, "show_td_badges", "Toggle Shell TD Badges", "Texel Density", "", "toggle:show_shell_td_info"},
    {135, "open_settings", "Open Settings & Preferences", "Settings", "Ctrl+,", "set:show_settings_window=true"},
    {136, "save_settings", "Save Settings", "Settings", "", "save"},
    {137, "help_shortcuts", "Keyboard Shortcuts Reference", "Help", "F1 / ?", "set:show_shortcuts_dialog=true"},
    {138, "aspect_2_1", "Scale 2:1 Texture Aspect (0.5x U)", "Transform", "", "c.ScaleNonSquareAspect(0.5, 1, 0)"},
    {139, "aspect_1_2", "Scale 1:2 Texture Aspect (0.5x V)", "Transform", "", "c.ScaleNonSquareAspect(1, 0.5, 0)"},
    {140, "aspect_undo_2_1", "Undo 2:1 Scale (2.0x U)", "Transform", "", "c.ScaleNonSquareAspect(2, 1, 0)"},
    {141, "aspect_undo_1_2", "Undo 1:2 Scale (2.0x V)", "Transform", "", "c.ScaleNonSquareAspect(1, 2, 0)"},
    {142, "view_overlay_std", "Standard Shaded View", "View", "", "c.SetUVOverlayMode(0)"},
    {143, "view_overlay_stretch", "Stretch Distortion Heatmap", "View", "", "c.SetUVOverlayMode(1)"},
    {144, "view_overlay_td", "Texel Density Heatmap", "View", "", "c.SetUVOverlayMode(2)"},
    {145, "view_wireframe", "Toggle Wireframe", "View", "", "c.SetWireframeMode(0)"},
    {146, "view_borders", "Toggle Island Borders", "View", "", "c.SetShowIslandBorders(false)"},
    {147, "view_udim_labels", "Toggle UDIM Labels", "View", "", "toggle:show_udim_labels"},
    {148, "view_td_labels", "Toggle Texel Density Badges", "View", "", "toggle:show_shell_td_info"},
    {149, "view_3d_clay", "3D View: Clay Mode", "View", "", "v.SetOverlayMode(0); v.UpdateUVMetrics(true)"},
    {150, "view_3d_stretch", "3D View: Stretch Heatmap", "View", "", "v.SetOverlayMode(1); v.UpdateUVMetrics(true)"},
    {151, "view_3d_td", "3D View: Texel Density Heatmap", "View", "", "v.SetOverlayMode(2); v.UpdateUVMetrics(true)"},
    {152, "view_3d_texture", "3D View: Toggle Texture", "View", "", "toggle:show_texture_3d"},
    {153, "tex_off", "Texture: Off", "View", "", "set:texture_display_mode=0"},
    {154, "tex_checker", "Texture: Procedural Checker", "View", "", "set:texture_display_mode=1"},
    {155, "tex_numbers", "Texture: Number Checker", "View", "", "set:texture_display_mode=2"},
    {156, "tex_custom", "Texture: Loaded Image", "View", "", "set:texture_display_mode=3"},
    {157, "win_2d_view", "Toggle 2D UV Viewport", "Window", "", "toggle:show_2d_viewport"},
    {158, "win_3d_view", "Toggle 3D Viewport", "Window", "", "toggle:show_3d_viewport"},
    {159, "win_tool_shelf", "Toggle Tool Shelf", "Window", "", "toggle:show_tool_shelf"},
    {160, "win_custom_shelf", "Toggle Custom Shelf", "Window", "", "toggle:show_custom_shelf"},
    {161, "win_top_bar", "Toggle Top Toolbar", "Window", "", "toggle:show_top_bar"},
    {162, "win_status_bar", "Toggle Status Bar", "Window", "", "toggle:show_status_bar"},
    {163, "straighten_shell", "Straighten Selected Shell", "Constraints", "", "c.StraightenSelectedShell()"},
    {164, "pack_selected_to_others", "Pack Selected Around Others", "Unwrap & Pack", "", "c.PackSelectedToOthers()"},
};

// The words rows: one per id, complete for every surface that shows them
// (a shelf button has its label, menu name and tooltip), and the registry
// registers exactly them, in their order.
TEST(OperatorWords, OneCompleteRowPerOperator) {
    // insert reports through .second whether the id was new, so a duplicate fails at its own row
    // and not only in the total at the end.
    std::set<std::string> ids;
    int shelf = 0, widgets = 0;
    for (const OperatorWords& w : kOperatorWords) {
        // Adds the id to the message of any failure in this round of the loop, since the checks
        // themselves do not name the row.
        SCOPED_TRACE(w.id);
        EXPECT_TRUE(ids.insert(w.id).second) << "one row per id";
        // Looks at the first character, so it tells an empty text from a filled one; the pointer
        // itself must not be null.
        EXPECT_NE(*w.name, '\0');
        EXPECT_NE(*w.category, '\0');
        EXPECT_NE(*w.description, '\0');
        EXPECT_NE(*w.MenuLabel(), '\0');
        // A widget label is optional, so it is counted and not required. The total below notices
        // when one is lost or added.
        if (*w.widget.label != '\0') ++widgets;
        // An empty shelf body marks an operator without a shelf button. The three shelf checks
        // then do not apply, and the row is not counted.
        if (*w.shelf.body == '\0') continue;
        ++shelf;
        EXPECT_NE(*w.ShelfLabel(), '\0');
        EXPECT_NE(*w.ShelfTitle(), '\0');
        EXPECT_NE(*w.ShelfMenu(), '\0');
    }
    // The set holds each id once, so 164 here also means 164 different ids. The next two totals
    // work the same way for the optional texts, which the loop cannot demand row by row.
    EXPECT_EQ(ids.size(), 164u);
    EXPECT_EQ(widgets, 106);
    EXPECT_EQ(shelf, 78);
    // Compares addresses: both lookups must lead to the same row. They also take the id as
    // written, so "relax_h" finds its own words here, while OperatorSearch::FindOperator turns it
    // into "relax_u".
    EXPECT_EQ(FindOperatorWords("relax_h"), &WordsOf("relax_h"));
    EXPECT_EQ(FindOperatorWords("no_such_operator"), nullptr);
    // This row has a menu label of its own that differs from its full name, "Conformal Unwrap
    // (LSCM)"; the next line covers the fallback.
    EXPECT_STREQ(WordsOf("unwrap").MenuLabel(), "Unwrap (LSCM)");
    EXPECT_STREQ(WordsOf("redo").MenuLabel(), "Redo") << "an empty menu label is the name";
    // Together with the two lines below this covers the fallbacks of the shelf: the label falls
    // back on the widget's, the menu name on the title.
    EXPECT_STREQ(ShelfWordsOf("cut_seam").ShelfLabel(), "Cut Seams");
    EXPECT_STREQ(ShelfWordsOf("weld_seam").ShelfLabel(), "Weld") << "an empty shelf label is the widget's";
    EXPECT_STREQ(ShelfWordsOf("weld_seam").ShelfMenu(), "Weld Seams") << "an empty menu name is the title";
}

// Runs first (before any test calls Init): an empty registry answers nothing
// and runs nothing.
TEST(OperatorRegistryBeforeInit, EmptyAndInert) {
    // The registry is shared by the whole process, so this only holds while no Init has run.
    // GoogleTest runs the tests of a file in the order they are defined unless told to shuffle,
    // which is why this one stands above the fixture's tests.
    EXPECT_TRUE(OperatorSearch::GetOperators().empty());
    EXPECT_EQ(OperatorSearch::FindOperator("pack"), nullptr);
    // No canvas is known yet, so the question has to be answered with false and without asking
    // one.
    EXPECT_FALSE(OperatorSearch::IsComputeJobRunning());
    OperatorSearch::ExecuteOperator("pack");
    // Adding works without Init. The probe stays in the shared table until the first fixture's
    // Init builds it anew; otherwise the counts of 164 below would be off by one.
    OperatorSearch::AddOperator("probe", "Probe", "Test", "", "", {});
    ASSERT_NE(OperatorSearch::FindOperator("probe"), nullptr);
    OperatorSearch::ExecuteOperator("probe");  // an empty action is skipped
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty log, default
// settings and a folder of its own. The registry outlives the fixture and works on its members, so
// InitRegistry has to run again for each test before any operator does.
class OperatorRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random numbers in the name keep test processes that run at the same time out of each
        // other's folder.
        dir_ = fs::temp_directory_path() / ("plyra_opreg_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        // Has to come before the settings path is asked for, so that the path lies in the
        // temporary folder and the tests do not write to the user's own settings. The last
        // argument, 1, replaces a value that is already set.
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        settings_path_ = plyra::GetSettingsPathUtf8();
        // Creates only the folder. The settings file must not exist yet, because tests take its
        // presence as proof that an action saved.
        fs::create_directories(fs::path(settings_path_).parent_path());
        InitRegistry();
    }
    void TearDown() override {
        // The handlers capture local variables of the test by reference. Those are gone once the
        // test body returns, so the handlers are removed before anything could call them again.
        OperatorSearch::SetFileIOHandlers({}, {}, {});
        // With an error code remove_all reports failure without throwing, so a folder that cannot
        // be deleted does not fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // rec is passed twice because it plays both the canvas and the selection. Tests call this
    // again to rebuild the table or to have changed settings lists normalised.
    void InitRegistry() { OperatorSearch::Init(rec, view, rec, settings); }
    // Brings the log into the form of Row::target: the entries "c.FrameAll" and "v.FrameAll" with
    // their brackets become "c.FrameAll(); v.FrameAll()", and an empty log gives an empty string.
    std::string Joined() const {
        std::string out;
        for (const std::string& call : rec.log) out += (out.empty() ? "" : "; ") + call;
        return out;
    }
    // Turns the field name in a "toggle:" or "set:" target into the address of that flag. An
    // unlisted name gives null, which callers assert against, so a new row of that kind needs its
    // line here. The address points into the fixture's settings and stays good when settings is
    // assigned anew; it then reads the new value.
    bool* BoolField(const std::string& name) {
        if (name == "show_shell_td_info") return &settings.show_shell_td_info;
        if (name == "show_uv_set_manager") return &settings.show_uv_set_manager;
        if (name == "color_by_object") return &settings.color_by_object;
        if (name == "edge_shortest_path_mode") return &settings.edge_shortest_path_mode;
        if (name == "snap_to_seams") return &settings.snap_to_seams;
        if (name == "show_grid_2d") return &settings.show_grid_2d;
        if (name == "grid_snap_enabled") return &settings.grid_snap_enabled;
        if (name == "show_udim_labels") return &settings.show_udim_labels;
        if (name == "show_texture_3d") return &settings.show_texture_3d;
        if (name == "show_settings_window") return &settings.show_settings_window;
        if (name == "show_shortcuts_dialog") return &settings.show_shortcuts_dialog;
        if (name == "show_2d_viewport") return &settings.show_2d_viewport;
        if (name == "show_3d_viewport") return &settings.show_3d_viewport;
        if (name == "show_tool_shelf") return &settings.show_tool_shelf;
        if (name == "show_custom_shelf") return &settings.show_custom_shelf;
        if (name == "show_top_bar") return &settings.show_top_bar;
        if (name == "show_status_bar") return &settings.show_status_bar;
        return nullptr;
    }

    fs::path dir_;
    std::string settings_path_;
    // Declared before view, because members are built in order of declaration and view binds to
    // rec.
    Recorder rec;
    View3DRecorder view{rec};
    // Handed to Init by reference, so what a test writes here is what the actions read when they
    // run.
    AppSettings settings;
};

// Every row: its place, texts and what its action does.
TEST_F(OperatorRegistryTest, CatalogueRowsInOrderWithTheirActions) {
    const auto& ops = OperatorSearch::GetOperators();
    // Both sizes are asserted before the loop, since it indexes ops by the row number and would
    // otherwise read past the end of a shorter table.
    ASSERT_EQ(ops.size(), 164u);
    ASSERT_EQ(std::size(kRows), 164u);
    std::set<std::string> ids, names;
    int hints = 0;
    std::string last_file;
    // Each handler leaves its own word in last_file, so a file row can tell not only that a
    // handler ran but which one. They are set once for the loop and remain in place while recorder
    // and settings are replaced.
    OperatorSearch::SetFileIOHandlers([&] { last_file = "import"; }, [&] { last_file = "export"; },
                                      [&] { last_file = "export_as"; });
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.id);
        // The distance of the row from the start of the array is its index: for "pack_final" it is
        // 2, plus 1 gives 3, its number. The loop variable has to stay a reference; the address of
        // a copy would lie outside kRows.
        ASSERT_EQ(row.no, static_cast<int>(&row - kRows) + 1);
        const OperatorSearch::OperatorEntry& e = ops[row.no - 1];
        EXPECT_EQ(e.id, row.id);
        EXPECT_EQ(e.name, row.name);
        EXPECT_EQ(e.category, row.category);
        EXPECT_EQ(e.shortcut_hint, row.hint);
        EXPECT_FALSE(e.description.empty());
        // Asserted and not merely expected, because the action is called a few lines further down.
        ASSERT_TRUE(static_cast<bool>(e.action));
        ids.insert(e.id);
        names.insert(e.name);
        // Counts the entries with a key hint, for the total after the loop.
        hints += e.shortcut_hint.empty() ? 0 : 1;

        // A fresh recorder and default settings for each row.
        rec = Recorder{};
        // Assigned in place and not built as new objects: the registry and the view hold on to
        // these very objects. Without the reset, a flag flipped by one row would be the starting
        // value of the next.
        settings = AppSettings{};
        last_file.clear();
        // Removes what an earlier row may have saved, so that an existing file afterwards can only
        // come from this action.
        fs::remove(settings_path_);
        // Called directly and not through ExecuteOperator. The lookup there would turn "relax_h"
        // into "relax_u", so row 12 would never run its own action.
        e.action();
        const std::string target = row.target;
        // rfind with position 0 can only match at the start, so this tests for the prefix.
        // "toggle:" has 7 characters, which is where the field name begins.
        if (target.rfind("toggle:", 0) == 0) {
            const std::string name = target.substr(7);
            ASSERT_NE(BoolField(name), nullptr);
            // The value is copied before settings goes back to its defaults; the same field then
            // gives the default to compare with. A flag that is off by default must have been read
            // as on here.
            const bool now = *BoolField(name);
            settings = AppSettings{};
            EXPECT_EQ(now, !*BoolField(name));
            EXPECT_TRUE(rec.log.empty());
            // Of the toggles only these two save at once. For the others the file must be absent,
            // which also catches a save added by accident.
            EXPECT_EQ(fs::exists(settings_path_), target == "toggle:edge_shortest_path_mode" ||
                                                      target == "toggle:snap_to_seams");
        } else if (target.rfind("set:", 0) == 0) {
            // Cuts the name out between prefix and equals sign: in "set:show_settings_window=true"
            // the sign is at index 24, so 24 - 4 = 20 characters are taken from index 4.
            const std::string field = target.substr(4, target.find('=') - 4);
            const std::string value = target.substr(target.find('=') + 1);
            // The one "set:" field that is a number and no flag, so BoolField does not know it;
            // "=2" is read back as the integer 2.
            if (field == "texture_display_mode") {
                EXPECT_EQ(settings.texture_display_mode, std::stoi(value));
            } else {
                // The remaining "set:" rows all switch a flag on, so the flag is checked for true
                // and the text after the equals sign is not used.
                ASSERT_NE(BoolField(field), nullptr);
                EXPECT_TRUE(*BoolField(field));
            }
            EXPECT_TRUE(rec.log.empty());
        } else if (target.rfind("file:", 0) == 0) {
            // "file:" has 5 characters; the rest is the word the matching handler stored. An
            // action that called no handler would leave last_file empty and fail here.
            EXPECT_EQ(last_file, target.substr(5));
            EXPECT_TRUE(rec.log.empty());
        } else if (target == "save") {
            // The file was removed just before the action, so its presence shows that the action
            // wrote it.
            EXPECT_TRUE(fs::exists(settings_path_));
            EXPECT_TRUE(rec.log.empty());
        } else {
            // Compares the whole log, so a missing call, an extra one or a changed order fails,
            // for example a selection captured after it was changed.
            EXPECT_EQ(Joined(), target);
        }
    }
    // Sets drop duplicates, so full size means that no id and no name occurs twice.
    EXPECT_EQ(ids.size(), 164u);
    EXPECT_EQ(names.size(), 164u);
    EXPECT_EQ(hints, 65);
    EXPECT_EQ(ops.front().id, "pack");
    // Index 67 is row 68. Its neighbours on both sides belong to "Similar & Stack", so sorting or
    // grouping the table by category would show up here.
    EXPECT_EQ(ops[67].id, "select_overlaps");
    EXPECT_EQ(ops[67].category, "Unwrap & Pack");
    EXPECT_EQ(ops[66].category, "Similar & Stack");
    EXPECT_EQ(ops[68].category, "Similar & Stack");
    EXPECT_EQ(ops.back().id, "pack_selected_to_others");
    // Two pairs share a description; their names and actions differ.
    auto desc = [&](const char* id) { return OperatorSearch::FindOperator(id)->description; };
    // The text gives the size of the step but not its axis: one id moves by -1 in U, the other by
    // -1 in V.
    EXPECT_EQ(desc("udim_left"), desc("udim_down"));
    EXPECT_EQ(desc("udim_right"), desc("udim_up"));
    EXPECT_EQ(desc("udim_left"), "Shifts selection by -1 UDIM tile");
    EXPECT_EQ(desc("pack"), "Pack UV islands using active Pack Mode (Draft or Final)");
    std::set<std::string> descriptions;
    for (const auto& e : ops) descriptions.insert(e.description);
    // 164 entries with two pairs that share a text leave 162 different ones, so a third shared
    // text would lower the number.
    EXPECT_EQ(descriptions.size(), 162u);
}

TEST_F(OperatorRegistryTest, LowerCaseCachesAreIndexAligned) {
    const auto& ops = OperatorSearch::GetOperators();
    // The lower-case texts are separate lists that belong to the entries by index alone. A list of
    // another length would pair a name with the wrong operator.
    ASSERT_EQ(OperatorSearch::GetNamesLower().size(), ops.size());
    ASSERT_EQ(OperatorSearch::GetCategoriesLower().size(), ops.size());
    EXPECT_EQ(OperatorSearch::GetNamesLower()[0], "pack islands (active mode)");
    EXPECT_EQ(OperatorSearch::GetCategoriesLower()[0], "unwrap & pack");
    // Only A to Z change: other bytes, UTF-8 included, pass unchanged.
    OperatorSearch::AddOperator("x", "\xC3\x84pfel ABC", "Cat\xC3\x9F", "", "", [] {});
    // The entry was appended last, so back() is its cached text. The two bytes before "pfel" are
    // the UTF-8 form of a capital A with umlaut: they stay as they are, while "ABC" becomes "abc".
    // A conversion that depends on the locale could damage such bytes.
    EXPECT_EQ(OperatorSearch::GetNamesLower().back(), "\xC3\x84pfel abc");
    EXPECT_EQ(OperatorSearch::GetCategoriesLower().back(), "cat\xC3\x9F");
    // Builds the table and both caches anew. The entry added above has to vanish from all of them,
    // which leaves 164 each and not 165 or twice the number.
    InitRegistry();
    EXPECT_EQ(OperatorSearch::GetOperators().size(), 164u);
    EXPECT_EQ(OperatorSearch::GetNamesLower().size(), 164u);
}

TEST_F(OperatorRegistryTest, LookupByCurrentAndLegacyIds) {
    struct Case {
        // The id as a caller or a stored list may write it, either current or legacy.
        const char* asked;
        const char* found;  // null: no entry
    };
    // Aliases are resolved before the table is searched. That only matters where an alias is also
    // a registered id, as with "relax_h"; searching first would find that row.
    const Case cases[] = {
        {"relax_h", "relax_u"},  // the alias wins over its own later row
        {"mode_vertex", "mode_vert"},
        {"tool_live_wire", "tool_wire"},
        {"tool_box_select", "tool_box"},
        {"send_to_blender", "send_blender"},
        {"relax_hold_borders", "slim_relax_hold"},
        {"tool_target_weld", "tool_weld"},
        {"unwrap", "unwrap"},
        {"Unwrap", nullptr},  // case-sensitive
        {"", nullptr},
        {"no_such_op", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const OperatorSearch::OperatorEntry* e = OperatorSearch::FindOperator(c.asked);
        // Ids without an entry must give null, and not the nearest match or the first row.
        if (c.found == nullptr) {
            EXPECT_EQ(e, nullptr);
        } else {
            // Stops the test on null before the entry's id is read in the next line.
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->id, c.found);
        }
    }
    // The "relax_h" row is still in the table, reached only by walking it.
    EXPECT_EQ(OperatorSearch::GetOperators()[11].id, "relax_h");
}

// Exactly the 43 view, overlay, texture, window and settings ids.
TEST_F(OperatorRegistryTest, SafeIdsDuringCompute) {
    // Written out in full and not derived from a category, since the ids cut across them:
    // "uv_inspector" is listed but "uv_new_set" is not, although both belong to "UV Sets".
    const std::set<std::string> safe = {
        "zoom_in", "zoom_out", "view_iso", "view_top", "view_bottom", "view_front", "view_back",
        "view_left", "view_right", "frame_view", "frame_selected", "center_orbit", "reset_uv_view",
        "xray", "grid_2d", "grid_snap", "show_td_badges", "open_settings", "save_settings",
        "help_shortcuts", "view_overlay_std", "view_overlay_stretch", "view_overlay_td",
        "view_wireframe", "view_borders", "view_udim_labels", "view_td_labels", "view_3d_clay",
        "view_3d_stretch", "view_3d_td", "view_3d_texture", "tex_off", "tex_checker", "tex_numbers",
        "tex_custom", "win_2d_view", "win_3d_view", "win_tool_shelf", "win_custom_shelf",
        "win_top_bar", "win_status_bar", "uv_inspector", "uv_set_editor"};
    // A set swallows repeated entries, so this catches an id typed twice in the list above.
    ASSERT_EQ(safe.size(), 43u);
    // The loop walks the registered operators only, so a misspelt id in the list would never be
    // looked at. Counting the hits shows that each of the 43 exists in the table.
    int registered_safe = 0;
    for (const auto& e : OperatorSearch::GetOperators()) {
        // Checks both directions at once: a listed id must be allowed and an unlisted one refused.
        EXPECT_EQ(OperatorSearch::IsSafeOperatorDuringCompute(e.id), safe.count(e.id) == 1) << e.id;
        registered_safe += safe.count(e.id) == 1 ? 1 : 0;
    }
    EXPECT_EQ(registered_safe, 43);
    // The comparison is by exact spelling, and an unknown id counts as not allowed.
    EXPECT_FALSE(OperatorSearch::IsSafeOperatorDuringCompute("Zoom_in"));
    EXPECT_FALSE(OperatorSearch::IsSafeOperatorDuringCompute("not_registered"));
}

TEST_F(OperatorRegistryTest, JobRuleByResolvedId) {
    struct Case {
        const char* id;
        // Whether the operator may still run while a job is active; without a job all of these
        // run.
        bool runs_during_job;
    };
    const Case cases[] = {
        {"frame_selected", true}, {"win_top_bar", true},  {"zoom_in", true},
        {"unwrap", false},        {"relax_h", false},     {"undo", false},
        {"redo", false},          {"mode_vertex", false}, {"pack_final", false},
    };
    for (const Case& c : cases) {
        // The same operator is tried in both states, so a refusal is known to come from the job
        // and not from an id that does nothing anyway.
        for (bool job : {false, true}) {
            SCOPED_TRACE(std::string(c.id) + (job ? " with a job" : " without a job"));
            rec.log.clear();
            // "win_top_bar" flips this flag and logs nothing, so the flag is its only trace.
            // Starting from true each time makes false mean that it ran.
            settings.show_top_bar = true;
            rec.job_running = job;
            EXPECT_EQ(OperatorSearch::IsComputeJobRunning(), job);
            OperatorSearch::ExecuteOperator(c.id);
            // An action counts as run if it left either trace, a log entry or the flipped flag.
            const bool ran = !rec.log.empty() || !settings.show_top_bar;
            // For "unwrap" the expected value is true without a job and false with one; for
            // "zoom_in" it is true both times.
            EXPECT_EQ(ran, !job || c.runs_during_job);
        }
    }
    // Without a job again, so that the empty log below is due to the unknown ids and not to the
    // job rule.
    rec.job_running = false;
    rec.log.clear();
    OperatorSearch::ExecuteOperator("not_registered");
    OperatorSearch::ExecuteOperator("");
    EXPECT_TRUE(rec.log.empty());
}

TEST_F(OperatorRegistryTest, InitNormalisesTheThreeStoredLists) {
    // The lists are filled before Init runs a second time, because Init is what replaces legacy
    // ids in them. They mix legacy and current ids to show that only the former change.
    settings.quick_favs = {"tool_box_select", "unwrap", "relax_h"};
    settings.top_bar_custom_items = {"mode_vertex", "send_to_blender"};
    settings.custom_shelf_items = {"tool_relax_brush", "pack", "unknown_id"};
    InitRegistry();
    // "relax_h" is replaced although it is a registered id, in line with the lookup; the order of
    // the list is kept.
    EXPECT_EQ(settings.quick_favs, (std::vector<std::string>{"tool_box", "unwrap", "relax_u"}));
    EXPECT_EQ(settings.top_bar_custom_items, (std::vector<std::string>{"mode_vert", "send_blender"}));
    // An id that nobody knows is kept and not dropped, so the user's entry is not lost from the
    // list.
    EXPECT_EQ(settings.custom_shelf_items, (std::vector<std::string>{"tool_rbrush", "pack", "unknown_id"}));
    // In memory only: nothing was written.
    EXPECT_FALSE(fs::exists(settings_path_));
    // Reading the flag also clears it, so it reports a change once; the second call must give
    // false.
    EXPECT_TRUE(OperatorSearch::ConsumeFilterDirty());
    EXPECT_FALSE(OperatorSearch::ConsumeFilterDirty());
}

TEST_F(OperatorRegistryTest, FileHandlersAreReplacedAndOptional) {
    // Nothing has set handlers at this point: SetUp does not, and the teardown of earlier tests
    // emptied them.
    OperatorSearch::ExecuteOperator("import_mesh");  // no handler: nothing
    int first = 0, second = 0, exports = 0;
    OperatorSearch::SetFileIOHandlers([&] { ++first; }, [&] { ++exports; }, {});
    // The second set replaces the first as a whole. If handlers were added up, first would count
    // the import as well and exports would reach 2.
    OperatorSearch::SetFileIOHandlers([&] { ++second; }, [&] { ++exports; }, {});
    OperatorSearch::ExecuteOperator("import_mesh");
    OperatorSearch::ExecuteOperator("export_mesh");
    OperatorSearch::ExecuteOperator("export_mesh_as");  // empty handler: nothing
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(exports, 1);
}


// Actions read the settings and the objects when they run.
TEST_F(OperatorRegistryTest, ActionsReadStateWhenTheyRun) {
    // Clears the log before the call, so the returned text is that of this one operator; without
    // it the comparisons below would see earlier calls too.
    auto run = [&](const char* id) {
        rec.log.clear();
        OperatorSearch::ExecuteOperator(id);
        return Joined();
    };
    // Changed after Init on purpose. An action that had copied the value when it was registered
    // would still log the default of 30.
    settings.slim_batch_iterations = 7;
    // "(7, " is the start of the arguments in both forms, OptimizeSLIM and OptimizeSLIMAxis, so
    // one search covers all five operators.
    for (const char* id : {"slim_relax", "slim_relax_hold", "relax_u", "relax_h", "relax_v"})
        EXPECT_NE(run(id).find("(7, "), std::string::npos) << id;
    // By id both lead to the "relax_u" entry, so the texts are equal.
    EXPECT_EQ(run("relax_h"), run("relax_u"));
    // 0.25 is exact in binary and is logged as "0.25"; the second setting arrives as the flag
    // after it.
    settings.similarity_tolerance = 0.25f;
    settings.stack_and_group_pipeline = false;
    EXPECT_EQ(run("stack_similar"), "c.StackSimilarIslands(0.25, false)");
    // Differs from active_object, so that an action reading the wrong one of the two would be
    // noticed.
    rec.active_set = 3;
    rec.active_object = 2;
    EXPECT_EQ(run("uv_clear_set"), "c.ClearUVChannel(3)");
    EXPECT_EQ(run("obj_isolate"), "c.IsolateObject(2)");
}

TEST_F(OperatorRegistryTest, TexelDensityPickUp) {
    // A measurement of 0 is no usable density: the call is made, but nothing may follow it and the
    // target has to keep its value.
    rec.measured_td = 0.0f;
    settings.target_texel_density = 5.12f;
    OperatorSearch::ExecuteOperator("get_td");
    EXPECT_EQ(Joined(), "c.MeasureTexelDensity()");
    EXPECT_FLOAT_EQ(settings.target_texel_density, 5.12f);
    rec.log.clear();
    // NaN needs its own case because ordered comparisons with it are false: a check that only
    // rejects values less than or equal to 0 would let it through.
    rec.measured_td = std::nanf("");
    OperatorSearch::ExecuteOperator("get_td");
    EXPECT_EQ(Joined(), "c.MeasureTexelDensity()");
    rec.log.clear();
    // A positive measurement is adopted. The canvas gets it as its reference, the UVs are marked
    // for redrawing, the 3D view refreshes its metrics, and the target in the settings follows.
    rec.measured_td = 10.24f;
    OperatorSearch::ExecuteOperator("get_td");
    EXPECT_EQ(Joined(),
              "c.MeasureTexelDensity(); c.SetTexelDensityReference(10.24); "
              "c.MarkUVsOnlyDirty(false, false); v.UpdateUVMetrics(true)");
    EXPECT_FLOAT_EQ(settings.target_texel_density, 10.24f);
    rec.log.clear();
    // Applies the value picked up just now and not the default of 5.12, which shows that the two
    // operators work together through the settings.
    OperatorSearch::ExecuteOperator("set_td");
    EXPECT_EQ(Joined(), "c.ApplyTexelDensity(10.24)");
    EXPECT_FALSE(fs::exists(settings_path_));  // the pick-up is not saved
}

TEST_F(OperatorRegistryTest, TogglesAndCycles) {
    // Wireframe: a shown mode (1 or 2) turns off, anything else turns on as 1.
    const int cycle[][2] = {{2, 0}, {0, 1}, {1, 0}, {5, 1}};
    for (const auto& step : cycle) {
        // Sets the starting mode by hand for each pair, so the steps do not depend on each other.
        // Mode 5 is outside the shown modes and must lead to 1, not to 0.
        rec.wireframe = step[0];
        OperatorSearch::ExecuteOperator("view_wireframe");
        EXPECT_EQ(rec.wireframe, step[1]) << step[0];
    }
    // The start value is kept and not assumed, because only the change matters: two different ids
    // flip the same flag, so one after the other leads back to it.
    const bool badges = settings.show_shell_td_info;
    OperatorSearch::ExecuteOperator("show_td_badges");
    EXPECT_NE(settings.show_shell_td_info, badges);
    OperatorSearch::ExecuteOperator("view_td_labels");
    EXPECT_EQ(settings.show_shell_td_info, badges);
    // Opens and closes again. This works because the recorder stores the state the action reads
    // back; running it once would leave the inspector open.
    OperatorSearch::ExecuteOperator("uv_inspector");
    OperatorSearch::ExecuteOperator("uv_inspector");
    EXPECT_FALSE(rec.inspector);
    // Openers only open.
    for (int i = 0; i < 2; ++i) {
        // Each is run twice, since one run cannot tell an opener from a toggle: a toggle would be
        // back at false after the second.
        OperatorSearch::ExecuteOperator("uv_set_editor");
        OperatorSearch::ExecuteOperator("open_settings");
        OperatorSearch::ExecuteOperator("help_shortcuts");
    }
    EXPECT_TRUE(settings.show_uv_set_manager);
    EXPECT_TRUE(settings.show_settings_window);
    EXPECT_TRUE(settings.show_shortcuts_dialog);
    // Toggle and save: twice leaves the flag, the file holds it both times.
    const bool snap = settings.snap_to_seams;
    // The action flips the flag and writes the file in the same run, with no separate save needed.
    OperatorSearch::ExecuteOperator("toggle_snap_to_seams");
    AppSettings read;
    // Read into a second settings object, so the check sees what is in the file and not what is in
    // memory.
    ASSERT_TRUE(read.LoadFromFile(settings_path_));
    EXPECT_EQ(read.snap_to_seams, !snap);
    OperatorSearch::ExecuteOperator("toggle_snap_to_seams");
    // Loaded again after the second run: the file has to follow back to the first value, which
    // shows that switching off saves just as switching on does.
    ASSERT_TRUE(read.LoadFromFile(settings_path_));
    EXPECT_EQ(read.snap_to_seams, snap);
    EXPECT_EQ(settings.snap_to_seams, snap);
}

}  // namespace
}  // namespace vesk_uv
