// The shell's commands by operator id and their states.
#include "app/shell_commands.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>
#include <map>

#include "app/mesh_flows.h"
#include "app/shell_state.h"
#include "diag/crash_logger.h"
#include "diag/diag_log.h"
#include "platform/platform_io.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/dialogs/welcome_dialog.h"
#include "ui/settings/app_settings.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/operators/operator_registry.h"

namespace plyra::app {

using vesk_uv::AppSettings;

namespace {

// A command: its action and, for check and radio items, its ticked state.
// Flags: kNotBusy refuses it while a compute job runs.
enum : uint8_t { kNotBusy = 1, kNeedsGoZ = 2 };
struct Command {
    std::function<void(ShellScene&)> run;
    std::function<bool(const ShellScene&)> ticked;
    uint8_t flags = 0;
    // A further condition of the state (undo needs something to undo).
    std::function<bool(const ShellScene&)> enabled = nullptr;
};
using CommandTable = std::map<std::string, Command, std::less<>>;

// A selection edit made by the shell: the state before it becomes one
// selection undo step, and every view redraws the selection.
template <class Edit>
void EditSelection(ShellScene& scene, Edit&& edit) {
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(scene.selection);
    edit(scene.selection, *scene.live_mesh);
    UVCanvas& e = *scene.canvas;
    e.RecordSelectionStep(before);
    e.MarkSelectionChanged();
    e.RequestRedraw();
    for (DuplicateView2D& v : scene.duplicates.views_2d)
        if (v.editor) v.editor->MarkSelectionChanged();
    ForEachView3D(scene, [](Viewport3D& v, DuplicateView3D*) { v.UpdateSelectionVisuals(); });
}

// A command of the main editor, refused while it is busy.
template <class F>
Command EditorCommand(F&& f) {
    return {[f](ShellScene& s) { f(*s.canvas); }, nullptr, kNotBusy};
}

void SetMode(ShellScene& scene, SelectionElement mode) { scene.selection.SetElementMode(mode, true); }

void SetTool(ShellScene& scene, SelectionShape tool) {
    // A later return to Vertex or Edge mode must not bring the Live Wire back.
    scene.selection.live_wire_parked = 0;
    if (tool == SelectionShape::Wire && scene.selection.element_mode != SelectionElement::Vertex &&
        scene.selection.element_mode != SelectionElement::Edge)
        scene.selection.SetElementMode(SelectionElement::Edge, true);
    scene.selection.shape_tool = tool;
}

void SaveSettings(ShellScene& scene) {
    if (scene.save_settings) scene.save_settings();
}

void AddToggle(CommandTable& t, const char* id, bool AppSettings::*field, bool save) {
    t[id] = {[field, save](ShellScene& s) {
                 if (s.settings == nullptr) return;
                 s.settings->*field = !(s.settings->*field);
                 if (save) SaveSettings(s);
             },
             [field](const ShellScene& s) { return s.settings != nullptr && s.settings->*field; }, 0};
}

void AddIntChoice(CommandTable& t, const char* id, int AppSettings::*field, int value) {
    t[id] = {[field, value](ShellScene& s) {
                 if (s.settings) s.settings->*field = value;
             },
             [field, value](const ShellScene& s) { return s.settings != nullptr && s.settings->*field == value; }, 0};
}

void AddMode(CommandTable& t, const char* id, SelectionElement mode) {
    t[id] = {[mode](ShellScene& s) { SetMode(s, mode); },
             [mode](const ShellScene& s) { return s.selection.element_mode == mode; }, kNotBusy};
}

void AddTool(CommandTable& t, const char* id, SelectionShape tool) {
    t[id] = {[tool](ShellScene& s) { SetTool(s, tool); },
             [tool](const ShellScene& s) { return s.selection.shape_tool == tool; }, kNotBusy};
}

void AddWeldMode(CommandTable& t, const char* id, WeldMode mode) {
    t[id] = {[mode](ShellScene& s) { s.selection.weld_mode = mode; },
             [mode](const ShellScene& s) { return s.selection.weld_mode == mode; }, kNotBusy};
}

void AddPreset(CommandTable& t, const char* id, int preset) {
    t[id] = {[preset](ShellScene&) { RequestLayoutPreset(preset); }, nullptr, 0};
}

const CommandTable& Commands() {
    static const CommandTable table = [] {
        CommandTable t;
        // File
        t["import_mesh"] = {[](ShellScene& s) { ImportMeshDialog(s); }, nullptr, kNotBusy};
        t["export_mesh"] = {[](ShellScene& s) { ExportMesh(s); }, nullptr, kNotBusy};
        t["export_mesh_as"] = {[](ShellScene& s) { ExportMeshWithDialog(s); }, nullptr, kNotBusy};
        t["open_project"] = {[](ShellScene& s) { OpenProjectDialog(s); }, nullptr, kNotBusy};
        t["save_project"] = {[](ShellScene& s) { SaveProjectDialog(s); }, nullptr, kNotBusy};
        t["exit"] = {[](ShellScene& s) { s.quit = true; }, nullptr, 0};
        t["goz_send"] = {[](ShellScene& s) { SendUVsToZBrush(s); }, nullptr, kNeedsGoZ};
        t["goz_import"] = {[](ShellScene& s) { ImportGoZFiles(s, {}); }, nullptr, 0};
        t["goz_install"] = {[](ShellScene& s) { InstallGoZBridge(s); }, nullptr, 0};
        t["auto_sync_toggle"] = {[](ShellScene& s) {
                                     if (!s.bridge) return;
                                     const bool on = !s.bridge->IsAutoSyncEnabled();
                                     s.bridge->SetAutoSyncEnabled(on);
                                     if (s.settings) s.settings->bridge_auto_sync_enabled = on;
                                     SaveSettings(s);
                                 },
                                 [](const ShellScene& s) { return s.bridge && s.bridge->IsAutoSyncEnabled(); }, 0};
        // An image for the views, by the image dialog (as if dropped).
        t["load_texture"] = {[](ShellScene& s) {
                                 if (!s.dialogs.open_image) return;
                                 const std::filesystem::path chosen = s.dialogs.open_image(s.last_folder);
                                 if (!chosen.empty()) LoadDroppedTexture(s, chosen);
                             },
                             nullptr, 0};
        AddToggle(t, "goz_polygroups", &AppSettings::goz_polygroups_to_seams, true);
        // Select
        t["select_all"] = {[](ShellScene& s) {
                               EditSelection(s, [](SelectionState& sel, SharedMesh& m) { sel.SelectAll(m); });
                           },
                           nullptr, kNotBusy};
        t["select_none"] = {[](ShellScene& s) {
                                EditSelection(s, [](SelectionState& sel, SharedMesh&) { sel.DeselectAll(); });
                            },
                            nullptr, kNotBusy};
        t["select_invert"] = {[](ShellScene& s) {
                                  EditSelection(s, [](SelectionState& sel, SharedMesh& m) { sel.InvertSelection(m); });
                              },
                              nullptr, kNotBusy};
        AddMode(t, "mode_vert", SelectionElement::Vertex);
        AddMode(t, "mode_edge", SelectionElement::Edge);
        AddMode(t, "mode_face", SelectionElement::Face);
        AddMode(t, "mode_island", SelectionElement::Island);
        AddMode(t, "mode_object", SelectionElement::Element);
        AddTool(t, "tool_box", SelectionShape::Box);
        AddTool(t, "tool_lasso", SelectionShape::Lasso);
        AddTool(t, "tool_paint", SelectionShape::Paint);
        AddTool(t, "tool_wire", SelectionShape::Wire);
        AddTool(t, "tool_rbrush", SelectionShape::RelaxBrush);
        AddTool(t, "tool_weld", SelectionShape::TargetWeld);
        AddTool(t, "tool_angle", SelectionShape::Angle);
        AddToggle(t, "sel_opt_tri_loops", &AppSettings::edge_loop_triangle_aware, false);
        AddToggle(t, "sel_opt_ring_mode", &AppSettings::edge_selection_ring_mode, false);
        AddToggle(t, "sel_opt_shortest_path", &AppSettings::edge_shortest_path_mode, true);
        AddToggle(t, "sel_opt_snap_seams", &AppSettings::snap_to_seams, true);
        t["select_to_loops"] = {[](ShellScene& s) {
                                    EditSelection(s, [](SelectionState& sel, SharedMesh& m) {
                                        sel.ConvertSelectionToLoops(m, true);
                                    });
                                },
                                nullptr, kNotBusy};
        t["select_to_rings"] = {[](ShellScene& s) {
                                    EditSelection(s, [](SelectionState& sel, SharedMesh& m) {
                                        sel.ConvertSelectionToRings(m, true);
                                    });
                                },
                                nullptr, kNotBusy};
        t["isolate"] = EditorCommand([](UVCanvas& e) { e.IsolateSelectedAction(); });
        t["hide"] = EditorCommand([](UVCanvas& e) { e.HideSelectedAction(); });
        t["show_all"] = EditorCommand([](UVCanvas& e) { e.ShowAllHiddenAction(); });
        t["isolate_toggle"] = {[](ShellScene& s) { s.canvas->ToggleIsolateAction(); },
                               [](const ShellScene& s) { return s.selection.hidden_poly_count != 0; }, kNotBusy};
        // Edit
        // The running job ends without touching the UVs (allowed while busy).
        t["cancel_compute"] = {[](ShellScene& s) { s.canvas->CancelAsyncCompute(); }, nullptr, 0};
        t["undo"] = {[](ShellScene& s) {
                         // An open live-wire path gives back its last point
                         // first (the 2D view, then the 3D view).
                         if (s.canvas->UndoLastLiveWirePoint()) return;
                         if (s.view3d && s.view3d->UndoLastLiveWirePoint()) return;
                         s.canvas->Undo();
                     },
                     nullptr, kNotBusy, [](const ShellScene& s) {
                         const SelectionState& sel = s.selection;
                         const bool wire_points =
                             sel.shape_tool == SelectionShape::Wire &&
                             (sel.element_mode == SelectionElement::Vertex || sel.element_mode == SelectionElement::Edge) &&
                             !sel.path_solver.waypoints.empty();
                         // Selection steps count: a click is taken back too.
                         return wire_points || !s.canvas->UndoHistory().undo_timeline.empty();
                     }};
        t["redo"] = {[](ShellScene& s) { s.canvas->Redo(); }, nullptr, kNotBusy,
                     [](const ShellScene& s) { return !s.canvas->UndoHistory().redo_timeline.empty(); }};
        t["send_blender"] = {[](ShellScene& s) {
                                 if (s.bridge) s.canvas->ApplyTransformToBlender(*s.bridge);
                             },
                             nullptr, kNotBusy};
        // Seams
        t["cut_seam"] = EditorCommand([](UVCanvas& e) { e.CutAction(); });
        t["split_uv"] = EditorCommand([](UVCanvas& e) { e.SplitUVSelection(); });
        t["cut_loop"] = EditorCommand([](UVCanvas& e) { e.CutClosedLoopAction(); });
        t["weld_seam"] = EditorCommand([](UVCanvas& e) { e.WeldAction(false); });
        t["weld_islands"] = EditorCommand([](UVCanvas& e) { e.WeldAction(true); });
        t["magnet_weld"] = EditorCommand([](UVCanvas& e) { e.MagnetWeldAction(); });
        t["clear_seams"] = EditorCommand([](UVCanvas& e) { e.ClearAllSeamsAction(); });
        t["complete_seams"] = EditorCommand([](UVCanvas& e) { e.CompleteSeamLoops(); });
        t["cut_cylinders"] = EditorCommand([](UVCanvas& e) { e.CutCylindersAction(false); });
        t["tube_unwrap"] = EditorCommand([](UVCanvas& e) { e.CutCylindersAction(true); });
        // Solver jobs (each starts a background job the frame loop lands),
        // packing and constraints
        auto iterations = [](const ShellScene& s) { return s.settings ? s.settings->slim_batch_iterations : 30; };
        t["auto_seam"] = EditorCommand([](UVCanvas& e) { e.AutoSeam(); });
        t["unwrap"] = EditorCommand([](UVCanvas& e) { e.Unwrap(); });
        t["relax_arap"] = EditorCommand([](UVCanvas& e) { e.RelaxARAP(0); });
        t["untangle_relax"] = EditorCommand([](UVCanvas& e) { e.UntangleAndRelax(); });
        t["planar_reset_relax"] = EditorCommand([](UVCanvas& e) { e.PlanarResetAndRelax(); });
        for (auto [id, hold] : {std::pair{"slim_relax", false}, {"slim_relax_hold", true}})
            t[id] = {[hold, iterations](ShellScene& s) { s.canvas->OptimizeSLIM(iterations(s), hold); }, nullptr,
                     kNotBusy};
        for (auto [id, u, v] : {std::tuple{"relax_u", true, false}, {"relax_v", false, true}})
            t[id] = {[u, v, iterations](ShellScene& s) { s.canvas->OptimizeSLIMAxis(iterations(s), u, v); }, nullptr,
                     kNotBusy};
        t["reset_uv_coords"] = EditorCommand([](UVCanvas& e) { e.ResetUV(); });
        t["live_slim"] = {[](ShellScene& s) { s.canvas->ToggleLiveSlim(); },
                          [](const ShellScene& s) { return s.canvas->LiveSlimActive(); }, kNotBusy};
        t["rectify"] = EditorCommand([](UVCanvas& e) { e.Rectify(); });
        t["pack_draft"] = EditorCommand([](UVCanvas& e) { e.PackDraft(); });
        t["pack_final"] = EditorCommand([](UVCanvas& e) { e.PackFinal(); });
        t["hard_pin"] = EditorCommand([](UVCanvas& e) { e.ApplyHardPin(); });
        t["soft_pin"] = EditorCommand([](UVCanvas& e) { e.ApplySoftPin(); });
        t["flip_constraint"] = EditorCommand([](UVCanvas& e) { e.FlipConstraintOrientation(); });
        t["unpin"] = EditorCommand([](UVCanvas& e) { e.ApplyUnpinSelected(); });
        t["clear_pins"] = EditorCommand([](UVCanvas& e) { e.ApplyClearAllPins(); });
        // Align and transform
        t["align_hv"] = EditorCommand([](UVCanvas& e) { e.AutoAlignIslandBordersHV(15.0f); });
        t["align_h"] = EditorCommand([](UVCanvas& e) { e.ApplyAlignHorizontal(); });
        t["align_v"] = EditorCommand([](UVCanvas& e) { e.ApplyAlignVertical(); });
        t["constrain_hv"] = EditorCommand([](UVCanvas& e) { e.ApplyAlignAutoHV(false); });
        for (auto [id, mode] : {std::pair{"align_left", 0}, {"align_right", 1}, {"align_center_u", 2},
                                {"align_bottom", 3}, {"align_top", 4}, {"align_center_v", 5}})
            t[id] = EditorCommand([mode](UVCanvas& e) { e.AlignShells(mode); });
        for (auto [id, mode] : {std::pair{"flat_min_u", 0}, {"flat_max_u", 1}, {"line_avg_u", 2}, {"flat_min_v", 3},
                                {"flat_max_v", 4}, {"line_avg_v", 5}})
            t[id] = EditorCommand([mode](UVCanvas& e) { e.AlignElements(mode); });
        t["align_shell_edge_h"] = EditorCommand([](UVCanvas& e) { e.AlignShellBySelectedEdges(true); });
        t["align_shell_edge_v"] = EditorCommand([](UVCanvas& e) { e.AlignShellBySelectedEdges(false); });
        t["stack_islands"] = EditorCommand([](UVCanvas& e) { e.StackSelectedIslands(); });
        t["flip_u"] = EditorCommand([](UVCanvas& e) { e.FlipSelectedUV(true, false, false); });
        t["flip_v"] = EditorCommand([](UVCanvas& e) { e.FlipSelectedUV(false, true, false); });
        t["flip_sym"] = EditorCommand([](UVCanvas& e) { e.FlipSelectedUV(true, false, true); });
        for (auto [id, su, sv] : {std::tuple{"aspect_2_1", 0.5f, 1.0f}, {"aspect_1_2", 1.0f, 0.5f},
                                  {"aspect_undo_2_1", 2.0f, 1.0f}, {"aspect_undo_1_2", 1.0f, 2.0f}})
            t[id] = EditorCommand([su, sv](UVCanvas& e) { e.ScaleNonSquareAspect(su, sv, 0); });
        t["rot_90_cw"] = EditorCommand([](UVCanvas& e) { e.RotateSelectedUV(90.0f); });
        t["rot_90_ccw"] = EditorCommand([](UVCanvas& e) { e.RotateSelectedUV(-90.0f); });
        t["fit_01"] = EditorCommand([](UVCanvas& e) { e.FitSelectedUVTo01(); });
        for (auto [id, du, dv] : {std::tuple{"udim_left", -1, 0}, {"udim_right", 1, 0}, {"udim_up", 0, 1},
                                  {"udim_down", 0, -1}})
            t[id] = {[du, dv](ShellScene& s) {
                         const float su = s.settings ? std::clamp(s.settings->udim_move_step_u, 0.01f, 100.0f) : 1.0f;
                         const float sv = s.settings ? std::clamp(s.settings->udim_move_step_v, 0.01f, 100.0f) : 1.0f;
                         s.canvas->MoveUDIMOffset(static_cast<float>(du) * su, static_cast<float>(dv) * sv);
                     },
                     nullptr, kNotBusy};
        // View: the views' own modes
        for (auto [id, mode] : {std::pair{"view_overlay_std", 0}, {"view_overlay_stretch", 1}, {"view_overlay_td", 2}})
            t[id] = {[mode](ShellScene& s) {
                         s.canvas->SetOverlayMode(mode);
                         s.canvas->RequestRedraw();
                     },
                     [mode](const ShellScene& s) { return s.canvas->OverlayMode() == mode; }, 0};
        for (auto [id, mode] : {std::pair{"view_3d_clay", 0}, {"view_3d_stretch", 1}, {"view_3d_td", 2}})
            t[id] = {[mode](ShellScene& s) {
                         s.view3d->overlayMode = mode;
                         s.view3d->UpdateUVMetrics(true);
                     },
                     [mode](const ShellScene& s) { return s.view3d->overlayMode == mode; }, 0};
        t["view_3d_xray"] = {[](ShellScene& s) { s.view3d->xRay = !s.view3d->xRay; },
                             [](const ShellScene& s) { return s.view3d->xRay; }, 0};
        t["frame_selected"] = {[](ShellScene& s) {
                                   s.canvas->FrameSelected();
                                   s.view3d->FrameSelected();
                               },
                               nullptr, 0};
        t["frame_view"] = {[](ShellScene& s) {
                               s.canvas->RequestFrameAll();
                               s.view3d->FrameAll();
                           },
                           nullptr, 0};
        t["center_orbit"] = {[](ShellScene& s) { s.view3d->CenterOrbitOnMesh(); }, nullptr, 0};
        // Seam: only the weld algorithm choice lives outside the editor.
        AddWeldMode(t, "weld_mode_stitch", WeldMode::StitchAndMove);
        AddWeldMode(t, "weld_mode_spot", WeldMode::OnSpot);
        AddWeldMode(t, "weld_mode_thresh", WeldMode::Threshold);
        AddWeldMode(t, "weld_mode_magnet", WeldMode::Magnet);
        // View: settings-backed display switches
        t["view_wireframe"] = {[](ShellScene& s) {
                                   s.canvas->SetWireframeMode(s.canvas->WireframeMode() != 0 ? 0 : 1);
                                   s.canvas->RequestRedraw();
                               },
                               [](const ShellScene& s) { return s.canvas->WireframeMode() != 0; }, 0};
        t["view_borders"] = {[](ShellScene& s) {
                                 s.canvas->SetShowBorders(!s.canvas->ShowBorders());
                                 s.canvas->RequestRedraw();
                             },
                             [](const ShellScene& s) { return s.canvas->ShowBorders(); }, 0};
        AddToggle(t, "view_grid_2d", &AppSettings::show_grid_2d, false);
        AddToggle(t, "view_udim_labels", &AppSettings::show_udim_labels, false);
        AddToggle(t, "view_td_labels", &AppSettings::show_shell_td_info, false);
        AddToggle(t, "obj_color_toggle", &AppSettings::color_by_object, false);
        t["obj_color_toggle"].flags = kNotBusy;
        AddToggle(t, "view_3d_texture", &AppSettings::show_texture_3d, false);
        AddIntChoice(t, "norm_map_off", &AppSettings::normal_map_mode, 0);
        AddIntChoice(t, "norm_map_dx", &AppSettings::normal_map_mode, 1);
        AddIntChoice(t, "norm_map_gl", &AppSettings::normal_map_mode, 2);
        AddIntChoice(t, "tex_off", &AppSettings::texture_display_mode, 0);
        AddIntChoice(t, "tex_checker", &AppSettings::texture_display_mode, 1);
        AddIntChoice(t, "tex_numbers", &AppSettings::texture_display_mode, 2);
        AddIntChoice(t, "tex_custom", &AppSettings::texture_display_mode, 3);
        AddToggle(t, "tex_bg_2d", &AppSettings::texture_on_2d_background, false);
        AddToggle(t, "tex_tile_udims", &AppSettings::bg_texture_tile_udims, false);
        // Window
        t["reset_layout"] = {[](ShellScene& s) {
                                 RequestLayoutPreset(1);
                                 if (!s.settings) return;
                                 s.settings->ResetTopBarLayout();
                                 // The default UI: the shelf's sections and the
                                 // custom shelf's starter set (saved at once).
                                 s.settings->EnsureShelfPanelsInitialized(true, "");
                                 vesk_uv::CustomUI::ResetCustomUI(*s.settings);
                             },
                             nullptr, 0};
        t["toggle_fullscreen"] = {[](ShellScene&) { ToggleFullscreenPanel(); },
                                  [](const ShellScene&) { return !s_fullscreen_window.empty(); }, 0};
        AddToggle(t, "win_2d_view", &AppSettings::show_2d_viewport, false);
        AddToggle(t, "win_3d_view", &AppSettings::show_3d_viewport, false);
        AddToggle(t, "win_tool_shelf", &AppSettings::show_tool_shelf, false);
        AddToggle(t, "win_autoseam_opts", &AppSettings::show_autoseam_window, false);
        AddToggle(t, "win_custom_shelf", &AppSettings::show_custom_shelf, false);
        AddToggle(t, "win_uv_sets", &AppSettings::show_uv_set_manager, false);
        AddToggle(t, "win_top_bar", &AppSettings::show_top_bar, false);
        AddToggle(t, "win_status_bar", &AppSettings::show_status_bar, false);
        t["uv_inspector"] = {[](ShellScene& s) { s.canvas->SetInspectorOpen(!s.canvas->InspectorOpen()); },
                             [](const ShellScene& s) { return s.canvas->InspectorOpen(); }, 0};
        AddPreset(t, "preset_studio_def", 1);
        AddPreset(t, "preset_3d_first", 2);
        AddPreset(t, "preset_classic_split", 3);
        AddPreset(t, "preset_focus_2d", 4);
        AddPreset(t, "preset_focus_3d", 5);
        t["cfg_customize"] = {[](ShellScene& s) {
                                  if (!s.settings) return;
                                  s.settings->enable_ui_customize = !s.settings->enable_ui_customize;
                                  if (s.settings->enable_ui_customize) s.settings->show_custom_shelf = true;
                              },
                              [](const ShellScene& s) { return s.settings && s.settings->enable_ui_customize; }, 0};
        t["cfg_save_ui"] = {[](ShellScene& s) {
                                if (s.settings) vesk_uv::CustomUI::SaveCustomUI(*s.settings, "plyra_custom_ui.ini");
                            },
                            nullptr, 0};
        t["cfg_load_ui"] = {[](ShellScene& s) {
                                if (s.settings) vesk_uv::CustomUI::LoadCustomUI(*s.settings, "plyra_custom_ui.ini");
                            },
                            nullptr, 0};
        // Window > Duplicate views (spawned by the next frame)
        t["win_dup_2d"] = {[](ShellScene&) { g_request_spawn_2d = true; }, nullptr, 0};
        t["win_dup_3d"] = {[](ShellScene&) { g_request_spawn_3d = true; }, nullptr, 0};
        // The operator search and the favourites popup.
        t["search_ops"] = {[](ShellScene&) { vesk_uv::OperatorSearch::OpenSearch(); }, nullptr, 0};
        t["quick_favorites"] = {[](ShellScene&) { vesk_uv::OperatorSearch::OpenQuickFavorites(); }, nullptr, 0};
        t["open_settings"] = {[](ShellScene& s) {
                                  if (s.settings) s.settings->show_settings_window = true;
                              },
                              [](const ShellScene& s) { return s.settings && s.settings->show_settings_window; }, 0};
        // Help
        t["help_welcome"] = {[](ShellScene&) { vesk_uv::ui::WelcomeDialog::Open(); }, nullptr, 0};
        t["help_about"] = {[](ShellScene&) { vesk_uv::ui::AboutDialog::Open(vesk_uv::ui::AboutTab::About); }, nullptr, 0};
        t["help_license"] = {[](ShellScene&) { vesk_uv::ui::AboutDialog::Open(vesk_uv::ui::AboutTab::License); },
                             nullptr, 0};
        t["help_notices"] = {[](ShellScene&) { vesk_uv::ui::AboutDialog::Open(vesk_uv::ui::AboutTab::ThirdParty); },
                             nullptr, 0};
        t["help_shortcuts"] = {[](ShellScene& s) {
                                   if (s.settings) s.settings->show_shortcuts_dialog = true;
                               },
                               nullptr, 0};
        // Help > Diagnostics
        t["diag_open_log"] = {[](ShellScene&) {
                                  const std::string path = DiagLog::GetLogPath();
                                  if (!path.empty()) plyra::platform::SpawnDetached({"xdg-open", path});
                              },
                              nullptr, 0};
        t["diag_snapshot"] = {[](ShellScene& s) {
                                  char path[512] = {};
                                  if (vesk_uv::diag::CrashLogger::SaveDiagnosticSnapshot(path, sizeof path))
                                      s.ShowToast(std::string("Saved diagnostic snapshot: ") + path, false, 5.0f);
                                  else
                                      s.ShowToast("Failed to save diagnostic snapshot.", true, 4.0f);
                              },
                              nullptr, 0};
        t["diag_logs_folder"] = {[](ShellScene&) { vesk_uv::diag::CrashLogger::OpenLogsFolder(); }, nullptr, 0};
        return t;
    }();
    return table;
}

const Command* Find(std::string_view id) {
    const auto it = Commands().find(id);
    return it == Commands().end() ? nullptr : &it->second;
}

}  // namespace

void RequestLayoutPreset(int preset) {
    s_active_layout_preset = preset;
    s_apply_layout_preset = preset;
}

namespace {

// A named command of the operator registry that the shell's own table does
// not hold (the registry is empty until InitShellOperators ran).
const vesk_uv::OperatorSearch::OperatorEntry* FindRegistryOperator(std::string_view op_id) {
    const auto* entry = vesk_uv::OperatorSearch::FindOperator(std::string(op_id));
    return entry != nullptr && entry->action ? entry : nullptr;
}

}  // namespace

bool IsCommandAvailable(std::string_view op_id) {
    return Find(op_id) != nullptr || FindRegistryOperator(op_id) != nullptr;
}

bool IsCommandEnabled(const ShellScene& scene, std::string_view op_id) {
    const Command* c = Find(op_id);
    if (c == nullptr) {
        const auto* entry = FindRegistryOperator(op_id);
        return entry != nullptr &&
               (!scene.ComputeBusy() || vesk_uv::OperatorSearch::IsSafeOperatorDuringCompute(entry->id));
    }
    if ((c->flags & kNotBusy) && scene.ComputeBusy()) return false;
    if ((c->flags & kNeedsGoZ) && scene.goz.records().empty()) return false;
    return !c->enabled || c->enabled(scene);
}

bool IsCommandTicked(const ShellScene& scene, std::string_view op_id) {
    const Command* c = Find(op_id);
    return c != nullptr && c->ticked && c->ticked(scene);
}

bool RunShellCommand(ShellScene& scene, std::string_view op_id) {
    const Command* c = Find(op_id);
    if (c == nullptr) {
        // Everything else the registry knows runs through it, under its
        // job rule.
        if (const auto* entry = FindRegistryOperator(op_id)) {
            if (!IsCommandEnabled(scene, op_id)) {
                scene.SetStatus("Busy: wait for the running UV compute.");
                return false;
            }
            vesk_uv::diag::CrashLogger::RecordBreadcrumb("UI", "Operator %s", entry->id.c_str());
            vesk_uv::OperatorSearch::ExecuteOperator(entry->id);
            return true;
        }
        scene.SetStatus("Not available in this build: " + CommandLabel(op_id));
        return false;
    }
    if (!IsCommandEnabled(scene, op_id)) {
        if ((c->flags & kNotBusy) && scene.ComputeBusy()) scene.SetStatus("Busy: wait for the running UV compute.");
        return false;
    }
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("UI", "Command %.*s", static_cast<int>(op_id.size()),
                                                 op_id.data());
    c->run(scene);
    return true;
}

}  // namespace plyra::app
