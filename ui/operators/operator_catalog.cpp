/*
 * Binds each operator id to the function that performs it and hands the whole list to the operator
 * registry. RegisterCatalog packs the four references it receives into a Targets value, walks
 * kBindings and kOperatorWords by one shared index, and adds an entry whose callable carries its
 * own Targets and one function pointer. When an entry runs, control passes through that pointer to
 * the canvas, the 3D view, the selection or the settings, or to RunFileHandler for import and
 * export. A compile-time check holds both tables to the same ids in the same order, so an operator
 * has to be added, moved or removed in both together.
 */
#include <iterator>
#include <new>
#include <string_view>
#include <utility>

#include "diag/user_paths.h"
#include "ui/settings/app_settings.h"
#include "ui/operators/operator_registry_internal.h"
#include "ui/operators/operator_targets.h"
#include "ui/operators/operator_words.h"

// The fixed catalogue: what each of the 164 operators does, in the order of
// their words (operator_words.h), which is also the search window's
// unfiltered order. Every action reads the settings and the objects when it
// runs, never at registration.

namespace vesk_uv::OperatorSearch::detail {
namespace {

// What the actions act on: the objects given to Init, held for the run.
struct Targets {
    // References, not copies: copying a Targets copies only the references. The four objects must
    // therefore outlive every registered operator that holds them, and an action sees their state
    // as it is when it runs.
    OperatorCanvas& canvas;
    OperatorView3D& view3d;
    OperatorSelection& selection;
    AppSettings& settings;
};

// Measure, and on a positive result make it the target the next "set_td"
// applies and the reference the texel-density display uses.
void PickUpTexelDensity(OperatorCanvas& canvas, OperatorView3D& view3d, AppSettings& settings) {
    const float measured = canvas.MeasureTexelDensity();
    // Written as a negated greater-than because every ordered comparison with NaN is false; a test
    // for measured <= 0.0f would let NaN through into the target. On this return the earlier
    // target and reference stay as they were.
    if (!(measured > 0.0f)) return;  // also NaN
    // Changes the setting in memory only; nothing in this function writes the settings file.
    settings.target_texel_density = measured;
    canvas.SetTexelDensityReference(measured);
    canvas.MarkUVsOnlyDirty(false, false);
    view3d.UpdateUVMetrics(true);
}

// A failed write is not reported: the flag is in memory and the next save
// carries it.
void ToggleAndSave(AppSettings& settings, bool& flag) {
    // The flag has to be a member of the same settings object, because the save below writes that
    // object and not the flag. Flipping before saving is what puts the new value in the file.
    flag = !flag;
    settings.SaveToFile(plyra::GetSettingsPathUtf8());
}

// One selection-only undo step per command, both views told to refresh.
template <class Change>
void SelectionStep(const Targets& t, Change&& change, bool collect_loops) {
    // Taken before the change runs, because this one snapshot serves twice: as the state the undo
    // step records, and as the state to go back to when memory runs out.
    const SelectionUndoSnapshot before = t.selection.Capture();
    try {
        // The change and the recording share one try block, so running out of memory in either of
        // them takes the same way back. Recording outside it could leave a changed selection with
        // no step to undo it.
        std::forward<Change>(change)();
        t.canvas.RecordSelectionStep(before);
    } catch (const std::bad_alloc&) {
        // Memory ran out before the step was kept: the selection goes back
        // to what the step would have kept, and the frame says why.
        t.selection.Restore(before);
        // Rethrown so that the caller still learns of the failure. The refresh calls below are
        // skipped on this path.
        throw;
    }
    // Reached only once the change is made and its step recorded, so both views refresh from the
    // new selection.
    t.canvas.MarkSelectionDirty();
    t.view3d.UpdateSelectionVisuals();
    // Runs last, on the selection as changed. The loop and ring conversions ask for it; select
    // all, select none and invert pass false.
    if (collect_loops) t.canvas.CollectSelectedUVLoops();
}

// Goes straight to the selection, without the Capture and RecordSelectionStep pair that
// SelectionStep wraps around a change. The 3D view is told after the mode is set, so its refresh
// can read the new mode.
void SetMode(const Targets& t, SelectionElement mode) {
    t.selection.SetElementMode(mode, true);
    t.view3d.UpdateSelectionVisuals();
}

// Shared by the tool rows so that none of them changes the tool without also refreshing the 3D
// view's selection visuals.
void SetTool(const Targets& t, SelectionShape tool) {
    t.selection.SetShapeTool(tool);
    t.view3d.UpdateSelectionVisuals();
}

// The action is a plain function pointer, so the lambdas in the table must capture nothing and
// take what they need from the Targets argument. A lambda with a capture would not convert to it.
// The id views a string literal, which lives as long as the program, so no text is copied.
struct Binding {
    std::string_view id;
    void (*run)(const Targets&);
};

// The bare numbers are codes of the called methods and do not follow the row order: align_left,
// align_center_u and align_right pass 0, 2 and 1, and view_right passes 4 while view_left passes
// 3. Renumbering them by position would swap commands. The aspect rows come in inverse pairs:
// aspect_2_1 scales by 0.5 and 1.0, aspect_undo_2_1 by 2.0 and 1.0, and 0.5 times 2.0 gives 1.
// Where a row passes a settings value, a changed setting applies from the next run without
// registering again.
constexpr Binding kBindings[] = {
    {"pack", [](const Targets& t) { t.canvas.PackIslands(); }},
    {"pack_draft", [](const Targets& t) { t.canvas.PackDraft(); }},
    {"pack_final", [](const Targets& t) { t.canvas.PackFinal(); }},
    {"unwrap", [](const Targets& t) { t.canvas.Unwrap(); }},
    {"reset_uv", [](const Targets& t) { t.canvas.ResetUV(); }},
    {"relax_arap", [](const Targets& t) { t.canvas.RelaxARAP(0); }},
    {"untangle_relax", [](const Targets& t) { t.canvas.UntangleAndRelax(); }},
    {"planar_reset_relax", [](const Targets& t) { t.canvas.PlanarResetAndRelax(); }},
    {"slim_relax", [](const Targets& t) { t.canvas.OptimizeSLIM(t.settings.slim_batch_iterations, false); }},
    {"slim_relax_hold", [](const Targets& t) { t.canvas.OptimizeSLIM(t.settings.slim_batch_iterations, true); }},
    {"relax_u", [](const Targets& t) { t.canvas.OptimizeSLIMAxis(t.settings.slim_batch_iterations, true, false); }},
    {"relax_h", [](const Targets& t) { t.canvas.OptimizeSLIMAxis(t.settings.slim_batch_iterations, true, false); }},
    {"relax_v", [](const Targets& t) { t.canvas.OptimizeSLIMAxis(t.settings.slim_batch_iterations, false, true); }},
    {"live_slim", [](const Targets& t) { t.canvas.ToggleLiveSlim(); }},
    {"rectify", [](const Targets& t) { t.canvas.Rectify(); }},
    {"align_hv", [](const Targets& t) { t.canvas.AutoAlignIslandBordersHV(15.0f); }},
    {"auto_seam", [](const Targets& t) { t.canvas.AutoSeam(); }},
    {"complete_seams", [](const Targets& t) { t.canvas.CompleteSeamLoops(); }},
    {"cut_seam", [](const Targets& t) { t.canvas.CutAction(); }},
    {"split_uv", [](const Targets& t) { t.canvas.SplitUVSelection(); }},
    {"cut_loop", [](const Targets& t) { t.canvas.CutClosedLoopAction(); }},
    {"weld_seam", [](const Targets& t) { t.canvas.WeldAction(false); }},
    {"weld_islands", [](const Targets& t) { t.canvas.WeldAction(true); }},
    {"magnet_weld", [](const Targets& t) { t.canvas.MagnetWeldAction(); }},
    {"cut_cylinders", [](const Targets& t) { t.canvas.CutCylindersAction(false); }},
    {"tube_unwrap", [](const Targets& t) { t.canvas.CutCylindersAction(true); }},
    {"hard_pin", [](const Targets& t) { t.canvas.ApplyHardPin(); }},
    {"soft_pin", [](const Targets& t) { t.canvas.ApplySoftPin(); }},
    {"align_h", [](const Targets& t) { t.canvas.ApplyAlignHorizontal(); }},
    {"align_v", [](const Targets& t) { t.canvas.ApplyAlignVertical(); }},
    {"constrain_hv", [](const Targets& t) { t.canvas.ApplyAlignAutoHV(false); }},
    {"flip_constraint", [](const Targets& t) { t.canvas.FlipConstraintOrientation(); }},
    {"unpin", [](const Targets& t) { t.canvas.ApplyUnpinSelected(); }},
    {"clear_pins", [](const Targets& t) { t.canvas.ApplyClearAllPins(); }},
    {"align_left", [](const Targets& t) { t.canvas.AlignShells(0); }},
    {"align_center_u", [](const Targets& t) { t.canvas.AlignShells(2); }},
    {"align_right", [](const Targets& t) { t.canvas.AlignShells(1); }},
    {"align_bottom", [](const Targets& t) { t.canvas.AlignShells(3); }},
    {"align_center_v", [](const Targets& t) { t.canvas.AlignShells(5); }},
    {"align_top", [](const Targets& t) { t.canvas.AlignShells(4); }},
    {"align_shell_edge_h", [](const Targets& t) { t.canvas.AlignShellBySelectedEdges(true); }},
    {"align_shell_edge_v", [](const Targets& t) { t.canvas.AlignShellBySelectedEdges(false); }},
    {"stack_islands", [](const Targets& t) { t.canvas.StackSelectedIslands(); }},
    {"flat_min_u", [](const Targets& t) { t.canvas.AlignElements(0); }},
    {"line_avg_u", [](const Targets& t) { t.canvas.AlignElements(2); }},
    {"flat_max_u", [](const Targets& t) { t.canvas.AlignElements(1); }},
    {"flat_min_v", [](const Targets& t) { t.canvas.AlignElements(3); }},
    {"line_avg_v", [](const Targets& t) { t.canvas.AlignElements(5); }},
    {"flat_max_v", [](const Targets& t) { t.canvas.AlignElements(4); }},
    {"flip_u", [](const Targets& t) { t.canvas.FlipSelectedUV(true, false, false); }},
    {"flip_v", [](const Targets& t) { t.canvas.FlipSelectedUV(false, true, false); }},
    {"flip_sym", [](const Targets& t) { t.canvas.FlipSelectedUV(true, false, true); }},
    {"fit_01", [](const Targets& t) { t.canvas.FitSelectedUVTo01(); }},
    {"rot_90_cw", [](const Targets& t) { t.canvas.RotateSelectedUV(90.0f); }},
    {"rot_90_ccw", [](const Targets& t) { t.canvas.RotateSelectedUV(-90.0f); }},
    {"udim_left", [](const Targets& t) { t.canvas.MoveSelectedUDIM(-1, 0); }},
    {"udim_right", [](const Targets& t) { t.canvas.MoveSelectedUDIM(1, 0); }},
    {"udim_up", [](const Targets& t) { t.canvas.MoveSelectedUDIM(0, 1); }},
    {"udim_down", [](const Targets& t) { t.canvas.MoveSelectedUDIM(0, -1); }},
    {"select_similar", [](const Targets& t) { t.canvas.SelectSimilarIslands(t.settings.similarity_tolerance); }},
    {"stack_similar", [](const Targets& t) {
         // select_similar passes the same tolerance, so a change to similarity_tolerance affects
         // what that command selects as well as what is stacked here.
         t.canvas.StackSimilarIslands(t.settings.similarity_tolerance, t.settings.stack_and_group_pipeline);
     }},
    {"stack_mirrored", [](const Targets& t) {
         // Takes the same tolerance and pipeline flag as stack_similar; one change in the settings
         // steers both stacking commands.
         t.canvas.MatchAndFoldMirroredGeometry(t.settings.similarity_tolerance, t.settings.stack_and_group_pipeline);
     }},
    {"snap_topology", [](const Targets& t) { t.canvas.SnapTopologyPointEdge(); }},
    {"snap_modular", [](const Targets& t) { t.canvas.SnapSharedEdgeModularStack(); }},
    {"bake_offset_u", [](const Targets& t) { t.canvas.OffsetStackedDuplicates(1, 0); }},
    {"bake_restore", [](const Targets& t) { t.canvas.RestoreBakedOffsets(); }},
    {"shelve_udim", [](const Targets& t) { t.canvas.ShelveDuplicatesToUDIM(t.settings.shelve_udim_target); }},
    {"select_overlaps", [](const Targets& t) { t.canvas.SelectOverlappedPolygons(); }},
    {"lock_island_td", [](const Targets& t) { t.canvas.ToggleLockSelectedIslandsTransformTD(); }},
    {"unlock_all_islands", [](const Targets& t) { t.canvas.UnlockAllIslandsTransformTD(); }},
    {"create_stack_group", [](const Targets& t) { t.canvas.CreateStackGroupFromSelection(nullptr, true, false); }},
    {"get_td", [](const Targets& t) { PickUpTexelDensity(t.canvas, t.view3d, t.settings); }},
    {"set_td", [](const Targets& t) { t.canvas.ApplyTexelDensity(t.settings.target_texel_density); }},
    {"uv_new_set", [](const Targets& t) { t.canvas.AddNewEmptyUVChannel(nullptr); }},
    {"uv_dup_set", [](const Targets& t) { t.canvas.AddDuplicateUVChannel(nullptr); }},
    {"uv_remove_set", [](const Targets& t) { t.canvas.RemoveActiveUVChannel(); }},
    {"uv_move_up", [](const Targets& t) { t.canvas.MoveActiveUVChannel(-1); }},
    {"uv_move_down", [](const Targets& t) { t.canvas.MoveActiveUVChannel(1); }},
    {"uv_clear_set", [](const Targets& t) { t.canvas.ClearUVChannel(t.canvas.ActiveUVSetIndex()); }},
    {"uv_inspector", [](const Targets& t) { t.canvas.SetInspectorOpen(!t.canvas.InspectorOpen()); }},
    {"uv_set_editor", [](const Targets& t) { t.settings.show_uv_set_manager = true; }},
    {"obj_color_toggle", [](const Targets& t) { t.settings.color_by_object = !t.settings.color_by_object; }},
    {"obj_show_all", [](const Targets& t) { t.canvas.ShowAllObjects(); }},
    {"obj_isolate", [](const Targets& t) { t.canvas.IsolateObject(t.canvas.ActiveObjectIndex()); }},
    {"mode_vert", [](const Targets& t) { SetMode(t, SelectionElement::Vertex); }},
    {"mode_edge", [](const Targets& t) { SetMode(t, SelectionElement::Edge); }},
    {"mode_face", [](const Targets& t) { SetMode(t, SelectionElement::Face); }},
    {"mode_island", [](const Targets& t) { SetMode(t, SelectionElement::Island); }},
    {"mode_object", [](const Targets& t) { SetMode(t, SelectionElement::Element); }},
    {"box_mode_replace", [](const Targets& t) { t.selection.SetBoxSelectMode(BoxSelectMode::Replace); }},
    {"box_mode_add", [](const Targets& t) { t.selection.SetBoxSelectMode(BoxSelectMode::Add); }},
    {"box_mode_subtract", [](const Targets& t) { t.selection.SetBoxSelectMode(BoxSelectMode::Subtract); }},
    {"box_mode_intersect", [](const Targets& t) { t.selection.SetBoxSelectMode(BoxSelectMode::Intersect); }},
    {"tool_wire", [](const Targets& t) { SetTool(t, SelectionShape::Wire); }},
    {"tool_box", [](const Targets& t) { SetTool(t, SelectionShape::Box); }},
    {"tool_lasso", [](const Targets& t) { SetTool(t, SelectionShape::Lasso); }},
    {"tool_paint", [](const Targets& t) { SetTool(t, SelectionShape::Paint); }},
    {"tool_rbrush", [](const Targets& t) { SetTool(t, SelectionShape::RelaxBrush); }},
    {"tool_weld", [](const Targets& t) { SetTool(t, SelectionShape::TargetWeld); }},
    {"tool_angle", [](const Targets& t) { SetTool(t, SelectionShape::Angle); }},
    {"toggle_shortest_path_edge", [](const Targets& t) {
         // Written to the file at once, as is toggle_snap_to_seams. The show and grid toggles
         // further down flip their flag in memory and leave the writing to a later save, such as
         // the save_settings row.
         ToggleAndSave(t.settings, t.settings.edge_shortest_path_mode);
     }},
    {"toggle_snap_to_seams", [](const Targets& t) { ToggleAndSave(t.settings, t.settings.snap_to_seams); }},
    {"select_all", [](const Targets& t) { SelectionStep(t, [&t] { t.selection.SelectAll(); }, false); }},
    {"select_none", [](const Targets& t) { SelectionStep(t, [&t] { t.selection.DeselectAll(); }, false); }},
    {"select_invert", [](const Targets& t) { SelectionStep(t, [&t] { t.selection.InvertSelection(); }, false); }},
    {"select_to_loops", [](const Targets& t) {
         // The inner lambda may hold t by reference because SelectionStep calls it before
         // returning and keeps no copy. The final true asks for CollectSelectedUVLoops once the
         // converted selection has been recorded.
         SelectionStep(t, [&t] { t.selection.ConvertSelectionToLoops(true); }, true);
     }},
    {"select_to_rings", [](const Targets& t) {
         // Ends in the same loop collection as select_to_loops, since this conversion also
         // replaces the selection the collected loops come from.
         SelectionStep(t, [&t] { t.selection.ConvertSelectionToRings(true); }, true);
     }},
    {"isolate_toggle", [](const Targets& t) { t.canvas.ToggleIsolateAction(); }},
    {"isolate", [](const Targets& t) { t.canvas.IsolateSelectedAction(); }},
    {"hide", [](const Targets& t) { t.canvas.HideSelectedAction(); }},
    {"show_all", [](const Targets& t) { t.canvas.ShowAllHiddenAction(); }},
    {"import_mesh", [](const Targets&) { RunFileHandler(FileHandler::Import); }},
    {"export_mesh", [](const Targets&) { RunFileHandler(FileHandler::Export); }},
    {"export_mesh_as", [](const Targets&) { RunFileHandler(FileHandler::ExportAs); }},
    {"send_blender", [](const Targets& t) { t.canvas.RequestSendToHost(); }},
    {"view_iso", [](const Targets& t) { t.view3d.SetViewPreset(0); }},
    {"view_front", [](const Targets& t) { t.view3d.SetViewPreset(1); }},
    {"view_back", [](const Targets& t) { t.view3d.SetViewPreset(2); }},
    {"view_right", [](const Targets& t) { t.view3d.SetViewPreset(4); }},
    {"view_left", [](const Targets& t) { t.view3d.SetViewPreset(3); }},
    {"view_top", [](const Targets& t) { t.view3d.SetViewPreset(5); }},
    {"view_bottom", [](const Targets& t) { t.view3d.SetViewPreset(6); }},
    {"zoom_in", [](const Targets& t) {
         // The two views get inverse factors for the same direction: 0.8 for the 3D view, 1.25 for
         // the canvas.
         t.view3d.Zoom(0.8f);
         t.canvas.ZoomAtCenter(1.25f);
     }},
    {"zoom_out", [](const Targets& t) {
         // The factors of zoom_in, swapped. For each view the product of one step in and one step
         // out is 0.8 times 1.25, which is 1, so the two requests cancel. Changing one of the four
         // numbers alone would make repeated zooming drift.
         t.view3d.Zoom(1.25f);
         t.canvas.ZoomAtCenter(0.8f);
     }},
    {"reset_uv_view", [](const Targets& t) { t.canvas.ResetView(); }},
    {"undo", [](const Targets& t) {
         // An open live-wire path gives back its last point first (the 2D
         // view's, then the 3D view's); only then the last step.
         if (t.canvas.UndoLastLiveWirePoint()) return;
         if (t.view3d.UndoLastLiveWirePoint()) return;
         // Reached only when both calls above returned false, so one undo never takes back a path
         // point and a recorded step together.
         t.canvas.Undo();
     }},
    {"redo", [](const Targets& t) { t.canvas.Redo(); }},
    {"frame_selected", [](const Targets& t) {
         t.canvas.FrameSelected();
         t.view3d.FrameSelected();
     }},
    {"frame_view", [](const Targets& t) {
         // One command frames both views, as frame_selected does; center_orbit, the next row, acts
         // on the 3D view alone.
         t.canvas.FrameAll();
         t.view3d.FrameAll();
     }},
    {"center_orbit", [](const Targets& t) { t.view3d.CenterOrbitOnMesh(); }},
    {"xray", [](const Targets& t) { t.view3d.SetXRay(!t.view3d.XRay()); }},
    {"grid_2d", [](const Targets& t) { t.settings.show_grid_2d = !t.settings.show_grid_2d; }},
    {"grid_snap", [](const Targets& t) { t.settings.grid_snap_enabled = !t.settings.grid_snap_enabled; }},
    {"show_td_badges", [](const Targets& t) { t.settings.show_shell_td_info = !t.settings.show_shell_td_info; }},
    {"open_settings", [](const Targets& t) { t.settings.show_settings_window = true; }},
    {"save_settings", [](const Targets& t) { t.settings.SaveToFile(plyra::GetSettingsPathUtf8()); }},
    {"help_shortcuts", [](const Targets& t) { t.settings.show_shortcuts_dialog = true; }},
    {"aspect_2_1", [](const Targets& t) { t.canvas.ScaleNonSquareAspect(0.5f, 1.0f, 0); }},
    {"aspect_1_2", [](const Targets& t) { t.canvas.ScaleNonSquareAspect(1.0f, 0.5f, 0); }},
    {"aspect_undo_2_1", [](const Targets& t) { t.canvas.ScaleNonSquareAspect(2.0f, 1.0f, 0); }},
    {"aspect_undo_1_2", [](const Targets& t) { t.canvas.ScaleNonSquareAspect(1.0f, 2.0f, 0); }},
    {"view_overlay_std", [](const Targets& t) { t.canvas.SetUVOverlayMode(0); }},
    {"view_overlay_stretch", [](const Targets& t) { t.canvas.SetUVOverlayMode(1); }},
    {"view_overlay_td", [](const Targets& t) { t.canvas.SetUVOverlayMode(2); }},
    {"view_wireframe", [](const Targets& t) {
         // Modes 1 and 2 both count as on and go to 0; any other mode goes to 1. Starting from 2,
         // the first run gives 0 and the second gives 1, so this toggle does not bring mode 2
         // back.
         const int mode = t.canvas.WireframeMode();
         t.canvas.SetWireframeMode(mode == 1 || mode == 2 ? 0 : 1);
     }},
    {"view_borders", [](const Targets& t) { t.canvas.SetShowIslandBorders(!t.canvas.ShowIslandBorders()); }},
    {"view_udim_labels", [](const Targets& t) { t.settings.show_udim_labels = !t.settings.show_udim_labels; }},
    {"view_td_labels", [](const Targets& t) { t.settings.show_shell_td_info = !t.settings.show_shell_td_info; }},
    {"view_3d_clay", [](const Targets& t) {
         // The mode is set first so that the metrics update runs with the new overlay already in
         // place. The stretch and density rows keep the same order.
         t.view3d.SetOverlayMode(0);
         t.view3d.UpdateUVMetrics(true);
     }},
    {"view_3d_stretch", [](const Targets& t) {
         // The canvas overlay has rows of its own, view_overlay_std, view_overlay_stretch and
         // view_overlay_td, with the codes 0, 1 and 2. The row here changes only the 3D view, so
         // the two views can show different overlays.
         t.view3d.SetOverlayMode(1);
         t.view3d.UpdateUVMetrics(true);
     }},
    {"view_3d_td", [](const Targets& t) {
         t.view3d.SetOverlayMode(2);
         t.view3d.UpdateUVMetrics(true);
     }},
    {"view_3d_texture", [](const Targets& t) { t.settings.show_texture_3d = !t.settings.show_texture_3d; }},
    {"tex_off", [](const Targets& t) { t.settings.texture_display_mode = 0; }},
    {"tex_checker", [](const Targets& t) { t.settings.texture_display_mode = 1; }},
    {"tex_numbers", [](const Targets& t) { t.settings.texture_display_mode = 2; }},
    {"tex_custom", [](const Targets& t) { t.settings.texture_display_mode = 3; }},
    {"win_2d_view", [](const Targets& t) { t.settings.show_2d_viewport = !t.settings.show_2d_viewport; }},
    {"win_3d_view", [](const Targets& t) { t.settings.show_3d_viewport = !t.settings.show_3d_viewport; }},
    {"win_tool_shelf", [](const Targets& t) { t.settings.show_tool_shelf = !t.settings.show_tool_shelf; }},
    {"win_custom_shelf", [](const Targets& t) { t.settings.show_custom_shelf = !t.settings.show_custom_shelf; }},
    {"win_top_bar", [](const Targets& t) { t.settings.show_top_bar = !t.settings.show_top_bar; }},
    {"win_status_bar", [](const Targets& t) { t.settings.show_status_bar = !t.settings.show_status_bar; }},
    {"straighten_shell", [](const Targets& t) { t.canvas.StraightenSelectedShell(); }},
    {"pack_selected_to_others", [](const Targets& t) { t.canvas.PackSelectedToOthers(); }},
};

// The actions follow the words row for row, so the registration order and
// the words of each operator cannot drift apart from what it does.
consteval bool BindingsFollowTheWords() {
    // Has to come before the loop. Without it a longer kBindings would index past the end of
    // kOperatorWords, and a shorter one would pass with the last words left unbound.
    if (std::size(kBindings) != std::size(kOperatorWords)) return false;
    // Compares the text of the ids row by row; the first difference settles the answer.
    for (size_t i = 0; i < std::size(kBindings); ++i)
        if (kBindings[i].id != kOperatorWords[i].id) return false;
    // Count and order are proved at this point, not uniqueness: an id repeated at the same two
    // places in both tables also gets here.
    return true;
}
// Swapping the rows undo and redo in only one of the tables stops the build here. Without the
// check the program would compile, and each of the two would run the other's action under its own
// name and shortcut hint.
static_assert(BindingsFollowTheWords(), "kBindings must list the ids of kOperatorWords in the same order");

}  // namespace

// Runs none of the actions; it only adds the entries, in table order. The four arguments must stay
// alive for as long as a registered operator can be run, because each callable keeps references to
// them.
void RegisterCatalog(OperatorCanvas& canvas, OperatorView3D& view3d, OperatorSelection& selection,
                     AppSettings& settings) {
    // A local value is enough, since each callable below takes its own copy of it.
    const Targets targets{canvas, view3d, selection, settings};
    // One index reads both tables, which is valid only because of the static_assert above.
    for (size_t i = 0; i < std::size(kBindings); ++i) {
        const OperatorWords& w = kOperatorWords[i];
        // Both captures are by value: the set of references, and the function pointer of row i
        // rather than i itself. Nothing in the callable refers to this function's locals after it
        // returns.
        AddOperator(w.id, w.name, w.category, w.description, w.shortcut_hint,
                    [targets, run = kBindings[i].run] { run(targets); });
    }
}

}  // namespace vesk_uv::OperatorSearch::detail
