#include <utility>

#include "diag/user_paths.h"
#include "ui/settings/app_settings.h"
#include "ui/operators/operator_registry_internal.h"
#include "ui/operators/operator_targets.h"

// The fixed catalogue: 162 rows registered in this order, which is also the
// search window's unfiltered order. Every action reads the settings and the
// objects when it runs, never at registration.

namespace vesk_uv::OperatorSearch::detail {
namespace {

// Measure, and on a positive result make it the target the next "set_td"
// applies and the reference the texel-density display uses.
void PickUpTexelDensity(OperatorCanvas& canvas, OperatorView3D& view3d, AppSettings& settings) {
    const float measured = canvas.MeasureTexelDensity();
    if (!(measured > 0.0f)) return;  // also NaN
    settings.target_texel_density = measured;
    canvas.SetTexelDensityReference(measured);
    canvas.MarkUVsOnlyDirty(false, false);
    view3d.UpdateUVMetrics(true);
}

// A failed write is not reported: the flag is in memory and the next save
// carries it.
void ToggleAndSave(AppSettings& settings, bool& flag) {
    flag = !flag;
    settings.SaveToFile(plyra::GetSettingsPathUtf8());
}

// One selection-only undo step per command, both views told to refresh.
template <class Change>
void SelectionStep(OperatorCanvas& canvas, OperatorView3D& view3d, OperatorSelection& selection,
                   Change&& change, bool collect_loops) {
    const SelectionUndoSnapshot before = selection.Capture();
    std::forward<Change>(change)();
    canvas.RecordSelectionStep(before);
    canvas.MarkSelectionDirty();
    view3d.UpdateSelectionVisuals();
    if (collect_loops) canvas.CollectSelectedUVLoops();
}

}  // namespace

void RegisterCatalog(OperatorCanvas& canvas, OperatorView3D& view3d, OperatorSelection& selection,
                     AppSettings& settings) {
    OperatorCanvas* c = &canvas;
    OperatorView3D* v = &view3d;
    OperatorSelection* s = &selection;
    AppSettings* st = &settings;

    // Unwrap & Pack
    AddOperator("pack", "Pack Islands (Active Mode)", "Unwrap & Pack",
                "Pack UV islands using active Pack Mode (Draft or Final)", "", [c] {
        c->PackIslands();
    });
    AddOperator("pack_draft", "Draft Pack (Fast UDIM)", "Unwrap & Pack",
                "Fast Skyline OBB pack & scale all or selected shells into UDIM", "P", [c] {
        c->PackDraft();
    });
    AddOperator("pack_final", "Final Pack (High Precision)", "Unwrap & Pack",
                "High-precision iterative packer for maximum texel space", "Ctrl+P", [c] {
        c->PackFinal();
    });
    AddOperator("unwrap", "Conformal Unwrap (LSCM)", "Unwrap & Pack",
                "Conformal Angle-Based LSCM UV unwrap", "U", [c] {
        c->Unwrap();
    });
    AddOperator("reset_uv", "Reset UV Topology", "Unwrap & Pack",
                "Clears all seams and unwraps fresh mesh", "Ctrl+Backspace", [c] {
        c->ResetUV();
    });
    AddOperator("relax_arap", "Relax ARAP Conformal (In-Place)", "Unwrap & Pack",
                "As-Rigid-As-Possible cotangent parameterization that unfolds folded boundaries", "Shift+R", [c] {
        c->RelaxARAP(0);
    });
    AddOperator("untangle_relax", "Untangle & Relax (Bijective)", "Unwrap & Pack",
                "Unfolds folded or self-overlapping UV shells via Planar-First / Convex Tutte + Air-Mesh Scaffold SLIM", "", [c] {
        c->UntangleAndRelax();
    });
    AddOperator("planar_reset_relax", "Planar Reset & Relax", "Unwrap & Pack",
                "Resets folded or selected UV shells via Best-Fit 3D Planar Projection and relaxes while preserving seams", "", [c] {
        c->PlanarResetAndRelax();
    });
    AddOperator("slim_relax", "Relax SLIM (Free Borders)", "Unwrap & Pack",
                "Symmetric Dirichlet isometric UV relaxation", "O", [c, st] {
        c->OptimizeSLIM(st->slim_batch_iterations, false);
    });
    AddOperator("slim_relax_hold", "Relax SLIM (Hold Borders)", "Unwrap & Pack",
                "SLIM relaxation while pinning border vertices", "Shift+O", [c, st] {
        c->OptimizeSLIM(st->slim_batch_iterations, true);
    });
    AddOperator("relax_u", "Relax U Only (Lock V)", "Unwrap & Pack",
                "Horizontal-only SLIM relaxation", "", [c, st] {
        c->OptimizeSLIMAxis(st->slim_batch_iterations, true, false);
    });
    AddOperator("relax_h", "Relax H (Horizontal)", "Unwrap & Pack",
                "Horizontal-only SLIM relaxation (Lock V)", "", [c, st] {
        c->OptimizeSLIMAxis(st->slim_batch_iterations, true, false);
    });
    AddOperator("relax_v", "Relax V (Vertical)", "Unwrap & Pack",
                "Vertical-only SLIM relaxation (Lock U)", "", [c, st] {
        c->OptimizeSLIMAxis(st->slim_batch_iterations, false, true);
    });
    AddOperator("live_slim", "Live SLIM Solver (Toggle)", "Unwrap & Pack",
                "Toggles continuous real-time SLIM relaxation", "Shift+Space", [c] {
        c->ToggleLiveSlim();
    });
    AddOperator("rectify", "Rectify (Grid / Tube)", "Unwrap & Pack",
                "Straightens quad strips or curved tubes into rectangular grid", "E", [c] {
        c->Rectify();
    });
    AddOperator("align_hv", "Auto-Align Borders H/V", "Unwrap & Pack",
                "Aligns boundary borders to U/V axes and relaxes", "", [c] {
        c->AutoAlignIslandBordersHV(15.0f);
    });

    // Seam Editing
    AddOperator("auto_seam", "Auto Seam (Curvature Regions)", "Seam Editing",
                "4-phase curvature region-grow auto-seamer", "Shift+S", [c] {
        c->AutoSeam();
    });
    AddOperator("complete_seams", "Complete Seam Loops (Fill Gaps)", "Seam Editing",
                "Finds dangling seam endpoints and bridges missed edges along loops/curvature", "", [c] {
        c->CompleteSeamLoops();
    });
    AddOperator("cut_seam", "Cut Seams", "Seam Editing",
                "Marks selected edges or live wire path as seams", "C", [c] {
        c->CutAction();
    });
    AddOperator("split_uv", "Split UVs / Vertices", "Seam Editing",
                "Splits selected UV vertices, edges, or faces so corners move independently", "Alt+Shift+V", [c] {
        c->SplitUVSelection();
    });
    AddOperator("cut_loop", "Cut Closed Edge Loop", "Seam Editing",
                "Cuts entire closed edge loop across quads", "Shift+C", [c] {
        c->CutClosedLoopAction();
    });
    AddOperator("weld_seam", "Weld Seams / Stitch", "Seam Editing",
                "Welds selected or hovered seam edges together", "W", [c] {
        c->WeldAction(false);
    });
    AddOperator("weld_islands", "Weld Connected Islands", "Seam Editing",
                "Rigidly aligns and welds matching island seams", "Shift+W", [c] {
        c->WeldAction(true);
    });
    AddOperator("magnet_weld", "Magnet Weld (Internal Borders)", "Seam Editing",
                "Auto-snaps and welds all matching internal UV borders inside shell(s)", "", [c] {
        c->MagnetWeldAction();
    });
    AddOperator("cut_cylinders", "Cut Cylinders / Tubes", "Seam Editing",
                "Detects cylinder caps and cuts longitudinal seams", "", [c] {
        c->CutCylindersAction(false);
    });
    AddOperator("tube_unwrap", "Cut & Unwrap Tubes", "Seam Editing",
                "Cuts cylinder caps and seams, unwraps and rectifies into rectangular grid", "", [c] {
        c->CutCylindersAction(true);
    });

    // Constraints
    AddOperator("hard_pin", "Hard Pin Selected", "Constraints",
                "Locks selected UV vertices in place during relaxation", "Shift+P", [c] {
        c->ApplyHardPin();
    });
    AddOperator("soft_pin", "Soft Pin Selected", "Constraints",
                "Spring-pins selected UV vertices", "", [c] {
        c->ApplySoftPin();
    });
    AddOperator("align_h", "Align Horizontal (V=const)", "Constraints",
                "1D horizontal sliding alignment constraint", "Alt+T", [c] {
        c->ApplyAlignHorizontal();
    });
    AddOperator("align_v", "Align Vertical (U=const)", "Constraints",
                "1D vertical sliding alignment constraint", "Alt+V", [c] {
        c->ApplyAlignVertical();
    });
    AddOperator("constrain_hv", "Auto-Constrain Edge Chain (H/V)", "Constraints",
                "Straightens selected edge chain along its dominant Horizontal or Vertical axis", "Alt+Shift+H", [c] {
        c->ApplyAlignAutoHV(false);
    });
    AddOperator("flip_constraint", "Flip Constraint Orientation (H <-> V)", "Constraints",
                "Flips Horizontal <-> Vertical transform constraints and relaxes", "Alt+Shift+X", [c] {
        c->FlipConstraintOrientation();
    });
    AddOperator("unpin", "Unpin Selected", "Constraints",
                "Removes constraints from selected vertices", "Alt+P", [c] {
        c->ApplyUnpinSelected();
    });
    AddOperator("clear_pins", "Clear All Constraints", "Constraints",
                "Removes all pin and align constraints from mesh", "", [c] {
        c->ApplyClearAllPins();
    });

    // Transform
    AddOperator("align_left", "Align Shells Left (Min U)", "Transform",
                "Aligns selected islands to leftmost boundary", "", [c] {
        c->AlignShells(0);
    });
    AddOperator("align_center_u", "Align Shells Center U", "Transform",
                "Centers selected islands horizontally", "", [c] {
        c->AlignShells(2);
    });
    AddOperator("align_right", "Align Shells Right (Max U)", "Transform",
                "Aligns selected islands to rightmost boundary", "", [c] {
        c->AlignShells(1);
    });
    AddOperator("align_bottom", "Align Shells Bottom (Min V)", "Transform",
                "Aligns selected islands to bottom boundary", "", [c] {
        c->AlignShells(3);
    });
    AddOperator("align_center_v", "Align Shells Center V", "Transform",
                "Centers selected islands vertically", "", [c] {
        c->AlignShells(5);
    });
    AddOperator("align_top", "Align Shells Top (Max V)", "Transform",
                "Aligns selected islands to top boundary", "", [c] {
        c->AlignShells(4);
    });
    AddOperator("align_shell_edge_h", "Orient Shell Horizontal (by Edge)", "Transform",
                "Rotates UV island so selected edge(s) become horizontal", "", [c] {
        c->AlignShellBySelectedEdges(true);
    });
    AddOperator("align_shell_edge_v", "Orient Shell Vertical (by Edge)", "Transform",
                "Rotates UV island so selected edge(s) become vertical", "", [c] {
        c->AlignShellBySelectedEdges(false);
    });
    AddOperator("stack_islands", "Stack Islands (All in One Place)", "Transform",
                "Stacks all selected UV islands directly in one place (overlapping centers)", "", [c] {
        c->StackSelectedIslands();
    });
    AddOperator("flat_min_u", "Flatten to Left (Min U)", "Transform",
                "Flattens vertices/edges to min U coordinate", "", [c] {
        c->AlignElements(0);
    });
    AddOperator("line_avg_u", "Flatten Line U (Avg U)", "Transform",
                "Straightens vertices/edges to vertical line", "", [c] {
        c->AlignElements(2);
    });
    AddOperator("flat_max_u", "Flatten to Right (Max U)", "Transform",
                "Flattens vertices/edges to max U coordinate", "", [c] {
        c->AlignElements(1);
    });
    AddOperator("flat_min_v", "Flatten to Bottom (Min V)", "Transform",
                "Flattens vertices/edges to min V coordinate", "", [c] {
        c->AlignElements(3);
    });
    AddOperator("line_avg_v", "Flatten Line V (Avg V)", "Transform",
                "Straightens vertices/edges to horizontal line", "", [c] {
        c->AlignElements(5);
    });
    AddOperator("flat_max_v", "Flatten to Top (Max V)", "Transform",
                "Flattens vertices/edges to max V coordinate", "", [c] {
        c->AlignElements(4);
    });
    AddOperator("flip_u", "Flip Horizontal (U)", "Transform",
                "Flips selected UV shells horizontally", "", [c] {
        c->FlipSelectedUV(true, false, false);
    });
    AddOperator("flip_v", "Flip Vertical (V)", "Transform",
                "Flips selected UV shells vertically", "", [c] {
        c->FlipSelectedUV(false, true, false);
    });
    AddOperator("flip_sym", "Flip & Weld Symmetrical Across Seam", "Transform",
                "Mirrors shell and welds counterpart seam", "", [c] {
        c->FlipSelectedUV(true, false, true);
    });
    AddOperator("fit_01", "Fit All to [0, 1]", "Transform",
                "Normalizes and scales UVs to fit primary [0, 1] tile", "", [c] {
        c->FitSelectedUVTo01();
    });
    AddOperator("rot_90_cw", "Rotate 90 deg Clockwise", "Transform",
                "Rotates UV selection 90 degrees CW", "", [c] {
        c->RotateSelectedUV(90.0f);
    });
    AddOperator("rot_90_ccw", "Rotate 90 deg Counter-Clockwise", "Transform",
                "Rotates UV selection 90 degrees CCW", "", [c] {
        c->RotateSelectedUV(-90.0f);
    });
    AddOperator("udim_left", "Move UDIM Left (-1 U)", "Transform",
                "Shifts selection by -1 UDIM tile", "", [c] {
        c->MoveSelectedUDIM(-1, 0);
    });
    AddOperator("udim_right", "Move UDIM Right (+1 U)", "Transform",
                "Shifts selection by +1 UDIM tile", "", [c] {
        c->MoveSelectedUDIM(1, 0);
    });
    AddOperator("udim_up", "Move UDIM Up (+1 V)", "Transform",
                "Shifts selection by +1 UDIM tile", "", [c] {
        c->MoveSelectedUDIM(0, 1);
    });
    AddOperator("udim_down", "Move UDIM Down (-1 V)", "Transform",
                "Shifts selection by -1 UDIM tile", "", [c] {
        c->MoveSelectedUDIM(0, -1);
    });

    // Similar & Stack
    AddOperator("select_similar", "Select Similar Islands", "Similar & Stack",
                "Selects UV islands with matching topology and surface area within tolerance", "", [c, st] {
        c->SelectSimilarIslands(st->similarity_tolerance);
    });
    AddOperator("stack_similar", "Stack Similar Islands", "Similar & Stack",
                "Detects similar shells, aligns orientation, matches scales, and stacks into identical UVs", "", [c, st] {
        c->StackSimilarIslands(st->similarity_tolerance, st->stack_and_group_pipeline);
    });
    AddOperator("stack_mirrored", "Match & Fold Mirrored (Flip & Stack)", "Similar & Stack",
                "Detects symmetrical counterparts, flips duplicate island, and aligns onto source shell", "", [c, st] {
        c->MatchAndFoldMirroredGeometry(st->similarity_tolerance, st->stack_and_group_pipeline);
    });
    AddOperator("snap_topology", "Point / Edge Topology Snap", "Similar & Stack",
                "Translates, rotates, and scales target island to register selected vertices/edges onto reference shell", "", [c] {
        c->SnapTopologyPointEdge();
    });
    AddOperator("snap_modular", "Shared-Edge Modular Stack", "Similar & Stack",
                "Snaps distinct modular pieces along shared boundary loops or interface sections", "", [c] {
        c->SnapSharedEdgeModularStack();
    });
    AddOperator("bake_offset_u", "Offset Stacked Duplicates (+1 U)", "Similar & Stack",
                "Moves secondary stacked islands by +1 U outside primary [0,1] workspace for baking", "", [c] {
        c->OffsetStackedDuplicates(1, 0);
    });
    AddOperator("bake_restore", "Restore Bake Offsets", "Similar & Stack",
                "Snaps displaced secondary islands back to their exact original overlapping coordinates", "", [c] {
        c->RestoreBakedOffsets();
    });
    AddOperator("shelve_udim", "Shelve Duplicates to UDIM", "Similar & Stack",
                "Dispatches stacked duplicates to dedicated utility UDIM tile (e.g. 1002)", "", [c, st] {
        c->ShelveDuplicatesToUDIM(st->shelve_udim_target);
    });

    // Unwrap & Pack
    AddOperator("select_overlaps", "Select Overlapped / Inverted Polygons", "Unwrap & Pack",
                "Scans active layout and selects inverted, crushed, or self-intersecting polygons", "", [c] {
        c->SelectOverlappedPolygons();
    });

    // Similar & Stack
    AddOperator("lock_island_td", "Lock / Unlock Island Transform & TD", "Similar & Stack",
                "Freezes rotation, position, and texel scale of selected islands", "", [c] {
        c->ToggleLockSelectedIslandsTransformTD();
    });
    AddOperator("unlock_all_islands", "Unlock All Islands Transform & TD", "Similar & Stack",
                "Unlocks all transform-locked UV islands", "", [c] {
        c->UnlockAllIslandsTransformTD();
    });
    AddOperator("create_stack_group", "Create Stack Group from Selection", "Similar & Stack",
                "Bundles selected islands into a linked Stack Group entity", "", [c] {
        c->CreateStackGroupFromSelection(nullptr, true, false);
    });

    // Texel Density
    AddOperator("get_td", "Measure Texel Density (Get TD)", "Texel Density",
                "Measures average px/cm of selected faces", "", [c, v, s, st] {
        PickUpTexelDensity(*c, *v, *st);
    });
    AddOperator("set_td", "Apply Texel Density (Set TD)", "Texel Density",
                "Scales selection to match target texel density", "", [c, st] {
        c->ApplyTexelDensity(st->target_texel_density);
    });

    // UV Sets
    AddOperator("uv_new_set", "New UV Set", "UV Sets",
                "Create a new UV Set channel across all objects", "", [c] {
        c->AddNewEmptyUVChannel(nullptr);
    });
    AddOperator("uv_dup_set", "Duplicate UV Set", "UV Sets",
                "Clones active UV Set into a new channel", "", [c] {
        c->AddDuplicateUVChannel(nullptr);
    });
    AddOperator("uv_remove_set", "Remove UV Set", "UV Sets",
                "Deletes active UV Set channel", "", [c] {
        c->RemoveActiveUVChannel();
    });
    AddOperator("uv_move_up", "Move UV Set Up", "UV Sets",
                "Moves active UV Set up one slot", "", [c] {
        c->MoveActiveUVChannel(-1);
    });
    AddOperator("uv_move_down", "Move UV Set Down", "UV Sets",
                "Moves active UV Set down one slot", "", [c] {
        c->MoveActiveUVChannel(1);
    });
    AddOperator("uv_clear_set", "Clear UV Set Coordinates", "UV Sets",
                "Resets coordinates in active UV Set to zero", "", [c] {
        c->ClearUVChannel(c->ActiveUVSetIndex());
    });
    AddOperator("uv_inspector", "Multi-Channel UV Inspector", "UV Sets",
                "Opens side-by-side 2D/3D comparison inspector", "", [c] {
        c->SetInspectorOpen(!c->InspectorOpen());
    });
    AddOperator("uv_set_editor", "UV Set Editor Window", "UV Sets",
                "Opens dedicated UV Set Editor window", "", [st] {
        st->show_uv_set_manager = true;
    });

    // Multi-Object
    AddOperator("obj_color_toggle", "Color UVs by Object", "Multi-Object",
                "Toggles coloring UV shells by mesh object color", "", [st] {
        st->color_by_object = !st->color_by_object;
    });
    AddOperator("obj_show_all", "Show All Objects", "Multi-Object",
                "Unhides all objects in session", "", [c] {
        c->ShowAllObjects();
    });
    AddOperator("obj_isolate", "Isolate Active Object", "Multi-Object",
                "Hides all objects except active mesh", "", [c] {
        c->IsolateObject(c->ActiveObjectIndex());
    });

    // Selection
    AddOperator("mode_vert", "Vertex Selection Mode", "Selection",
                "Switch to vertex selection", "1", [v, s] {
        s->SetElementMode(SelectionElement::Vertex, true);
        v->UpdateSelectionVisuals();
    });
    AddOperator("mode_edge", "Edge Selection Mode", "Selection",
                "Switch to edge selection", "2", [v, s] {
        s->SetElementMode(SelectionElement::Edge, true);
        v->UpdateSelectionVisuals();
    });
    AddOperator("mode_face", "Face Selection Mode", "Selection",
                "Switch to polygon face selection", "3", [v, s] {
        s->SetElementMode(SelectionElement::Face, true);
        v->UpdateSelectionVisuals();
    });
    AddOperator("mode_island", "Island Selection Mode", "Selection",
                "Switch to UV island / shell selection", "4", [v, s] {
        s->SetElementMode(SelectionElement::Island, true);
        v->UpdateSelectionVisuals();
    });
    AddOperator("mode_object", "Element Selection Mode", "Selection",
                "Switch to 3D connected mesh element selection", "5", [v, s] {
        s->SetElementMode(SelectionElement::Element, true);
        v->UpdateSelectionVisuals();
    });
    AddOperator("box_mode_replace", "Box Select: Replace", "Selection",
                "Replace current selection with box contents", "", [s] {
        s->SetBoxSelectMode(BoxSelectMode::Replace);
    });
    AddOperator("box_mode_add", "Box Select: Add", "Selection",
                "Add box contents to current selection", "Shift", [s] {
        s->SetBoxSelectMode(BoxSelectMode::Add);
    });
    AddOperator("box_mode_subtract", "Box Select: Subtract", "Selection",
                "Subtract box contents from current selection", "Ctrl", [s] {
        s->SetBoxSelectMode(BoxSelectMode::Subtract);
    });
    AddOperator("box_mode_intersect", "Box Select: Intersect", "Selection",
                "Keep only elements both selected and inside box", "Shift+Ctrl", [s] {
        s->SetBoxSelectMode(BoxSelectMode::Intersect);
    });
    AddOperator("tool_wire", "Live Wire Seam Tool", "Selection",
                "Shortest Dijkstra path seam cutter", "D", [v, s] {
        s->SetShapeTool(SelectionShape::Wire);
        v->UpdateSelectionVisuals();
    });
    AddOperator("tool_box", "Box Marquee Selection", "Selection",
                "Rectangular box select", "B", [v, s] {
        s->SetShapeTool(SelectionShape::Box);
        v->UpdateSelectionVisuals();
    });
    AddOperator("tool_lasso", "Lasso Selection", "Selection",
                "Freehand polygon lasso select", "L", [v, s] {
        s->SetShapeTool(SelectionShape::Lasso);
        v->UpdateSelectionVisuals();
    });
    AddOperator("tool_paint", "Paint Selection Brush", "Selection",
                "Drag brush to paint-select geometry", "K", [v, s] {
        s->SetShapeTool(SelectionShape::Paint);
        v->UpdateSelectionVisuals();
    });
    AddOperator("tool_rbrush", "2D UV Relax Brush", "Selection",
                "Smooths and untangles UVs under brush", "Shift+B", [v, s] {
        s->SetShapeTool(SelectionShape::RelaxBrush);
        v->UpdateSelectionVisuals();
    });
    AddOperator("tool_weld", "Target Weld Drag Tool", "Selection",
                "Drag a seam edge onto its counterpart to weld", "", [v, s] {
        s->SetShapeTool(SelectionShape::TargetWeld);
        v->UpdateSelectionVisuals();
    });
    AddOperator("tool_angle", "Interactive Angle Selection", "Selection",
                "Hover and click to select faces grouped by angle threshold", "", [v, s] {
        s->SetShapeTool(SelectionShape::Angle);
        v->UpdateSelectionVisuals();
    });
    AddOperator("toggle_shortest_path_edge", "Toggle Shortest Path (Shift+Box)", "Selection",
                "Enable shortest-path grow when Shift-clicking in Box selection mode", "", [s, st] {
        ToggleAndSave(*st, st->edge_shortest_path_mode);
    });
    AddOperator("toggle_snap_to_seams", "Toggle Snap to Seam / Endpoints", "Selection",
                "Snap Live Wire & Box selection corners to seam endpoints and existing seams", "", [s, st] {
        ToggleAndSave(*st, st->snap_to_seams);
    });
    AddOperator("select_all", "Select All", "Selection",
                "Selects all elements in current mode", "A", [c, v, s] {
        SelectionStep(*c, *v, *s, [s] { s->SelectAll(); }, false);
    });
    AddOperator("select_none", "Deselect All", "Selection",
                "Clears current selection", "Alt+A", [c, v, s] {
        SelectionStep(*c, *v, *s, [s] { s->DeselectAll(); }, false);
    });
    AddOperator("select_invert", "Invert Selection", "Selection",
                "Inverts selection in current mode", "Ctrl+I", [c, v, s] {
        SelectionStep(*c, *v, *s, [s] { s->InvertSelection(); }, false);
    });
    AddOperator("select_to_loops", "Convert Selection to Loops", "Selection",
                "Converts current selection to edge/face loops", "Alt+L", [c, v, s] {
        SelectionStep(*c, *v, *s, [s] { s->ConvertSelectionToLoops(true); }, true);
    });
    AddOperator("select_to_rings", "Convert Selection to Rings", "Selection",
                "Converts current selection to edge/face rings", "Alt+R", [c, v, s] {
        SelectionStep(*c, *v, *s, [s] { s->ConvertSelectionToRings(true); }, true);
    });
    AddOperator("isolate_toggle", "Local View / Toggle Isolate", "Selection",
                "Toggles isolation of active selection or restores all hidden geometry", "Alt+Q", [c] {
        c->ToggleIsolateAction();
    });
    AddOperator("isolate", "Isolate Selected", "Selection",
                "Hides unselected faces", "Shift+H", [c] {
        c->IsolateSelectedAction();
    });
    AddOperator("hide", "Hide Selected", "Selection",
                "Hides selected faces", "H", [c] {
        c->HideSelectedAction();
    });
    AddOperator("show_all", "Show All Hidden", "Selection",
                "Unhides all hidden geometry", "Alt+H", [c] {
        c->ShowAllHiddenAction();
    });

    // File
    AddOperator("import_mesh", "Import Mesh (FBX / OBJ)...", "File",
                "Import an Autodesk FBX or Wavefront OBJ mesh with textures", "Ctrl+O", [] {
        detail::RunFileHandler(detail::FileHandler::Import);
    });
    AddOperator("export_mesh", "Export Mesh", "File",
                "Export current mesh and UVs to FBX or OBJ", "Ctrl+S", [] {
        detail::RunFileHandler(detail::FileHandler::Export);
    });
    AddOperator("export_mesh_as", "Export Mesh As...", "File",
                "Export current mesh and UVs with file format prompt", "Ctrl+Shift+S", [] {
        detail::RunFileHandler(detail::FileHandler::ExportAs);
    });

    // Bridge
    AddOperator("send_blender", "Send to Blender", "Bridge",
                "Pushes UV coordinates and channels back to Blender", "Ctrl+Shift+~", [c] {
        c->RequestSendToHost();
    });

    // View
    AddOperator("view_iso", "Camera View: Iso (3/4)", "View",
                "Set 3D camera to isometric 3/4 view", "Numpad 5", [v] {
        v->SetViewPreset(0);
    });
    AddOperator("view_front", "Camera View: Front", "View",
                "Set 3D camera to front orthographic direction", "Numpad 1", [v] {
        v->SetViewPreset(1);
    });
    AddOperator("view_back", "Camera View: Back", "View",
                "Set 3D camera to back direction", "Ctrl+Numpad 1", [v] {
        v->SetViewPreset(2);
    });
    AddOperator("view_right", "Camera View: Right", "View",
                "Set 3D camera to right direction", "Numpad 3", [v] {
        v->SetViewPreset(4);
    });
    AddOperator("view_left", "Camera View: Left", "View",
                "Set 3D camera to left direction", "Ctrl+Numpad 3", [v] {
        v->SetViewPreset(3);
    });
    AddOperator("view_top", "Camera View: Top", "View",
                "Set 3D camera to top-down view", "Numpad 7", [v] {
        v->SetViewPreset(5);
    });
    AddOperator("view_bottom", "Camera View: Bottom", "View",
                "Set 3D camera to bottom-up view", "Ctrl+Numpad 7", [v] {
        v->SetViewPreset(6);
    });
    AddOperator("zoom_in", "Zoom In Viewports", "View",
                "Zooms 2D and 3D viewports in", "Numpad +", [c, v] {
        v->Zoom(0.8f);
        c->ZoomAtCenter(1.25f);
    });
    AddOperator("zoom_out", "Zoom Out Viewports", "View",
                "Zooms 2D and 3D viewports out", "Numpad -", [c, v] {
        v->Zoom(1.25f);
        c->ZoomAtCenter(0.8f);
    });
    AddOperator("reset_uv_view", "Reset 2D View to [0, 1] Tile", "View",
                "Frames the standard [0, 1] unit UV tile in 2D viewport", "Home", [c] {
        c->ResetView();
    });
    AddOperator("undo", "Undo", "View",
                "Undo last UV or seam operation", "Ctrl+Z", [c, v] {
        // An open live-wire path gives back its last point first (the 2D
        // view's, then the 3D view's); only then the last step.
        if (c->UndoLastLiveWirePoint()) return;
        if (v->UndoLastLiveWirePoint()) return;
        c->Undo();
    });
    AddOperator("redo", "Redo", "View",
                "Redo last undone UV or seam operation", "Ctrl+Y", [c] {
        c->Redo();
    });
    AddOperator("frame_selected", "Frame Selected", "View",
                "Frames selected vertex, edge, face, island, or element", "F", [c, v] {
        c->FrameSelected();
        v->FrameSelected();
    });
    AddOperator("frame_view", "Frame View (Focus All)", "View",
                "Frames entire mesh and UV layout", "Ctrl+F", [c, v] {
        c->FrameAll();
        v->FrameAll();
    });
    AddOperator("center_orbit", "Center Orbit on Mesh", "View",
                "Centers 3D camera orbit target on mesh center", "Shift+F", [v] {
        v->CenterOrbitOnMesh();
    });
    AddOperator("xray", "Toggle X-Ray Mode", "View",
                "Toggles 3D occlusion culling", "Alt+Z", [v] {
        v->SetXRay(!v->XRay());
    });
    AddOperator("grid_2d", "Toggle 2D UV Grid", "View",
                "Toggles 2D UV background grid", "", [st] {
        st->show_grid_2d = !st->show_grid_2d;
    });
    AddOperator("grid_snap", "Toggle 2D Grid Snap", "View",
                "Toggles snapping UV transforms to grid subdivisions", "", [st] {
        st->grid_snap_enabled = !st->grid_snap_enabled;
    });

    // Texel Density
    AddOperator("show_td_badges", "Toggle Shell TD Badges", "Texel Density",
                "Toggles live texel density badges on UV shells", "", [st] {
        st->show_shell_td_info = !st->show_shell_td_info;
    });

    // Settings
    AddOperator("open_settings", "Open Settings & Preferences", "Settings",
                "Opens configuration window", "Ctrl+,", [st] {
        st->show_settings_window = true;
    });
    AddOperator("save_settings", "Save Settings", "Settings",
                "Saves current configuration to settings file", "", [st] {
        st->SaveToFile(plyra::GetSettingsPathUtf8());
    });

    // Help
    AddOperator("help_shortcuts", "Keyboard Shortcuts Reference", "Help",
                "Opens the interactive keyboard shortcut reference guide", "F1 / ?", [st] {
        st->show_shortcuts_dialog = true;
    });

    // Transform
    AddOperator("aspect_2_1", "Scale 2:1 Texture Aspect (0.5x U)", "Transform",
                "Scales UVs horizontally by 0.5 for 2:1 non-square aspect ratio", "", [c] {
        c->ScaleNonSquareAspect(0.5f, 1.0f, 0);
    });
    AddOperator("aspect_1_2", "Scale 1:2 Texture Aspect (0.5x V)", "Transform",
                "Scales UVs vertically by 0.5 for 1:2 non-square aspect ratio", "", [c] {
        c->ScaleNonSquareAspect(1.0f, 0.5f, 0);
    });
    AddOperator("aspect_undo_2_1", "Undo 2:1 Scale (2.0x U)", "Transform",
                "Restores horizontal scale by 2.0x", "", [c] {
        c->ScaleNonSquareAspect(2.0f, 1.0f, 0);
    });
    AddOperator("aspect_undo_1_2", "Undo 1:2 Scale (2.0x V)", "Transform",
                "Restores vertical scale by 2.0x", "", [c] {
        c->ScaleNonSquareAspect(1.0f, 2.0f, 0);
    });

    // View
    AddOperator("view_overlay_std", "Standard Shaded View", "View",
                "Standard solid shaded UV overlay", "", [c] {
        c->SetUVOverlayMode(0);
    });
    AddOperator("view_overlay_stretch", "Stretch Distortion Heatmap", "View",
                "Angle & area deformation color heatmap", "", [c] {
        c->SetUVOverlayMode(1);
    });
    AddOperator("view_overlay_td", "Texel Density Heatmap", "View",
                "Texel density distribution heatmap", "", [c] {
        c->SetUVOverlayMode(2);
    });
    AddOperator("view_wireframe", "Toggle Wireframe", "View",
                "Toggles UV wireframe overlay", "", [c] {
        const int mode = c->WireframeMode();
        c->SetWireframeMode(mode == 1 || mode == 2 ? 0 : 1);
    });
    AddOperator("view_borders", "Toggle Island Borders", "View",
                "Toggles colored boundary borders on UV islands", "", [c] {
        c->SetShowIslandBorders(!c->ShowIslandBorders());
    });
    AddOperator("view_udim_labels", "Toggle UDIM Labels", "View",
                "Toggles UDIM tile coordinate labels (1001..)", "", [st] {
        st->show_udim_labels = !st->show_udim_labels;
    });
    AddOperator("view_td_labels", "Toggle Texel Density Badges", "View",
                "Toggles live texel density badges on shells", "", [st] {
        st->show_shell_td_info = !st->show_shell_td_info;
    });
    AddOperator("view_3d_clay", "3D View: Clay Mode", "View",
                "Clay shading mode in 3D viewport", "", [v] {
        v->SetOverlayMode(0);
        v->UpdateUVMetrics(true);
    });
    AddOperator("view_3d_stretch", "3D View: Stretch Heatmap", "View",
                "Stretch distortion heatmap on 3D mesh", "", [v] {
        v->SetOverlayMode(1);
        v->UpdateUVMetrics(true);
    });
    AddOperator("view_3d_td", "3D View: Texel Density Heatmap", "View",
                "Texel density heatmap on 3D mesh", "", [v] {
        v->SetOverlayMode(2);
        v->UpdateUVMetrics(true);
    });
    AddOperator("view_3d_texture", "3D View: Toggle Texture", "View",
                "Toggles texture rendering on 3D mesh", "", [st] {
        st->show_texture_3d = !st->show_texture_3d;
    });
    AddOperator("tex_off", "Texture: Off", "View",
                "Disables texture display in viewports", "", [st] {
        st->texture_display_mode = 0;
    });
    AddOperator("tex_checker", "Texture: Procedural Checker", "View",
                "High-contrast procedural UV checker grid", "", [st] {
        st->texture_display_mode = 1;
    });
    AddOperator("tex_numbers", "Texture: Number Checker", "View",
                "A1-H8 numbered grid checker texture", "", [st] {
        st->texture_display_mode = 2;
    });
    AddOperator("tex_custom", "Texture: Loaded Image", "View",
                "Displays user-loaded texture image", "", [st] {
        st->texture_display_mode = 3;
    });

    // Window
    AddOperator("win_2d_view", "Toggle 2D UV Viewport", "Window",
                "Shows or hides the 2D UV canvas workspace", "", [st] {
        st->show_2d_viewport = !st->show_2d_viewport;
    });
    AddOperator("win_3d_view", "Toggle 3D Viewport", "Window",
                "Shows or hides the 3D viewport workspace", "", [st] {
        st->show_3d_viewport = !st->show_3d_viewport;
    });
    AddOperator("win_tool_shelf", "Toggle Tool Shelf", "Window",
                "Shows or hides the UV Tool Shelf sidebar", "", [st] {
        st->show_tool_shelf = !st->show_tool_shelf;
    });
    AddOperator("win_custom_shelf", "Toggle Custom Shelf", "Window",
                "Shows or hides the Custom Shelf", "", [st] {
        st->show_custom_shelf = !st->show_custom_shelf;
    });
    AddOperator("win_top_bar", "Toggle Top Toolbar", "Window",
                "Shows or hides the Top Command Bar", "", [st] {
        st->show_top_bar = !st->show_top_bar;
    });
    AddOperator("win_status_bar", "Toggle Status Bar", "Window",
                "Shows or hides the bottom status bar", "", [st] {
        st->show_status_bar = !st->show_status_bar;
    });
}

}  // namespace vesk_uv::OperatorSearch::detail
