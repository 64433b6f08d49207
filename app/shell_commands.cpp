// The shell's commands by operator id and their states.
#include "app/shell_commands.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>
#include <map>

#include "app/mesh_flows.h"
#include "app/shell_state.h"
#include "app/ui_step_memory.h"
#include "diag/crash_logger.h"
#include "diag/diag_log.h"
#include "platform/platform_io.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/dialogs/welcome_dialog.h"
#include "ui/settings/app_settings.h"
#include "ui/operators/operator_registry.h"

namespace plyra::app {

using vesk_uv::AppSettings;

namespace {

// A command: its action and, for check and radio items, its ticked state.
// Flags: kNotBusy refuses it while a compute job runs.
enum : uint8_t { kNotBusy = 1, kNeedsGoZ = 2 };
// RunShellCommand calls `run` without testing it, so every row must set it. `ticked` may stay
// empty: IsCommandTicked tests it first and then reports the row as not ticked.
struct Command {
    std::function<void(ShellScene&)> run;
    std::function<bool(const ShellScene&)> ticked;
    // Bits, tested one by one in IsCommandEnabled, so a row may combine them. With 0 the command
    // is enabled whatever the scene's state.
    uint8_t flags = 0;
};
using CommandTable = std::map<std::string, Command, std::less<>>;

// A command of the main editor, refused while it is busy.
template <class F>
Command EditorCommand(F&& f) {
    // The callable is captured by copy because the table is static and outlives the call that
    // builds the row.
    return {[f](ShellScene& s) { f(*s.canvas); }, nullptr, kNotBusy};
}

// The save callback is optional. Without it a changed setting still holds in memory, it is just
// not written by this call.
void SaveSettings(ShellScene& scene) {
    if (scene.save_settings) scene.save_settings();
}

// Builds a check item from a pointer to member, so the action and the tick read the same field and
// cannot drift apart. With no settings the action does nothing and the item shows unticked. `save`
// decides whether the flip is stored at once through SaveSettings or just changed in memory.
void AddToggle(CommandTable& t, const char* id, bool AppSettings::*field, bool save) {
    t[id] = {[field, save](ShellScene& s) {
                 if (s.settings == nullptr) return;
                 // The flip comes before the save, so that what is stored is the new value.
                 s.settings->*field = !(s.settings->*field);
                 if (save) SaveSettings(s);
             },
             [field](const ShellScene& s) { return s.settings != nullptr && s.settings->*field; }, 0};
}

// Rows that share a field act as a radio group with no code to untick the others, since each
// compares the field with its own value. After "norm_map_dx" sets the field to 1, "norm_map_off"
// (0) and "norm_map_gl" (2) read as unticked. Choosing the ticked row again changes nothing, and
// no row saves the settings.
void AddIntChoice(CommandTable& t, const char* id, int AppSettings::*field, int value) {
    t[id] = {[field, value](ShellScene& s) {
                 if (s.settings) s.settings->*field = value;
             },
             [field, value](const ShellScene& s) { return s.settings != nullptr && s.settings->*field == value; }, 0};
}

// The mode lives in the scene's selection state, not in the settings, so no null test is needed.
// While a job runs the choice is refused, but the tick still shows, because IsCommandTicked does
// not look at the flags.
void AddWeldMode(CommandTable& t, const char* id, WeldMode mode) {
    t[id] = {[mode](ShellScene& s) { s.selection.weld_mode = mode; },
             [mode](const ShellScene& s) { return s.selection.weld_mode == mode; }, kNotBusy};
}

// The action leaves a request and lays nothing out itself, so it needs neither the scene nor the
// settings.
void AddPreset(CommandTable& t, const char* id, int preset) {
    t[id] = {[preset](ShellScene&) { RequestLayoutPreset(preset); }, nullptr, 0};
}

// The shell's own commands: files, the host bridges, the menu-only
// selection and display switches, layouts, windows, dialogs and
// diagnostics. Every other id is an operator of the registry, which alone
// binds its action; the shell only runs it (RunShellCommand).
const CommandTable& Commands() {
    // Built once, on the first call, and constant from then on, which is why Find may hand out
    // pointers into it. No closure holds a scene: each gets the current one as its argument, so
    // the table stays valid from one scene to the next.
    static const CommandTable table = [] {
        CommandTable t;
        // File
        t["open_project"] = {[](ShellScene& s) { OpenProjectDialog(s); }, nullptr, kNotBusy};
        t["save_project"] = {[](ShellScene& s) { SaveProjectDialog(s); }, nullptr, kNotBusy};
        // Raises a flag and returns, so the rest of the current step still runs with the scene
        // intact.
        t["exit"] = {[](ShellScene& s) { s.quit = true; }, nullptr, 0};
        // Disabled until the scene holds at least one GoZ record. Its flags lack kNotBusy, so a
        // running compute job does not block it.
        t["goz_send"] = {[](ShellScene& s) { SendUVsToZBrush(s); }, nullptr, kNeedsGoZ};
        t["goz_import"] = {[](ShellScene& s) { ImportGoZFiles(s, {}); }, nullptr, 0};
        t["goz_install"] = {[](ShellScene& s) { InstallGoZBridge(s); }, nullptr, 0};
        // The bridge holds the state that counts: the new value is derived from it and the tick
        // reads it, while the setting is a copy to be saved. With no bridge the row does nothing,
        // so the saved setting keeps its value.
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
                                 // The image dialog is an optional callback that starts in the
                                 // last used folder. An empty path means nothing was chosen, and
                                 // the views keep what they show.
                                 if (!s.dialogs.open_image) return;
                                 const std::filesystem::path chosen = s.dialogs.open_image(s.last_folder);
                                 if (!chosen.empty()) LoadDroppedTexture(s, chosen);
                             },
                             nullptr, 0};
        AddToggle(t, "goz_polygroups", &AppSettings::goz_polygroups_to_seams, true);
        // Select
        AddToggle(t, "sel_opt_tri_loops", &AppSettings::edge_loop_triangle_aware, false);
        AddToggle(t, "sel_opt_ring_mode", &AppSettings::edge_selection_ring_mode, false);
        AddToggle(t, "sel_opt_shortest_path", &AppSettings::edge_shortest_path_mode, true);
        AddToggle(t, "sel_opt_snap_seams", &AppSettings::snap_to_seams, true);
        // Edit
        // The running job ends without touching the UVs (allowed while busy).
        t["cancel_compute"] = {[](ShellScene& s) { s.canvas->CancelAsyncCompute(); }, nullptr, 0};
        // Seam: the seams alone, beside the registry's "reset_uv" (seams and
        // UVs), and the weld algorithm choice.
        t["clear_seams"] = EditorCommand([](UVCanvas& e) { e.ClearAllSeamsAction(); });
        // The four rows form one radio group over `weld_mode`. They pick the algorithm and weld
        // nothing.
        AddWeldMode(t, "weld_mode_stitch", WeldMode::StitchAndMove);
        AddWeldMode(t, "weld_mode_spot", WeldMode::OnSpot);
        AddWeldMode(t, "weld_mode_thresh", WeldMode::Threshold);
        AddWeldMode(t, "weld_mode_magnet", WeldMode::Magnet);
        // Unwrap
        t["reset_uv_coords"] = EditorCommand([](UVCanvas& e) { e.ResetUV(); });
        // Transform: the menu's UDIM rows move by the steps their labels
        // show (the registry's rows of the same ids move whole tiles), as
        // the tool shelf's step buttons do.
        for (auto [id, du, dv] : {std::tuple{"udim_left", -1, 0}, {"udim_right", 1, 0}, {"udim_up", 0, 1},
                                  {"udim_down", 0, -1}})
            t[id] = {[du = du, dv = dv](ShellScene& s) {
                         // The steps are limited to 0.01 to 100, so a stored 0 still moves the UVs
                         // a little instead of making the row look dead. Without settings the step
                         // is one whole tile.
                         const float su = s.settings ? std::clamp(s.settings->udim_move_step_u, 0.01f, 100.0f) : 1.0f;
                         const float sv = s.settings ? std::clamp(s.settings->udim_move_step_v, 0.01f, 100.0f) : 1.0f;
                         // The direction is -1, 0 or 1 for each axis and scales that axis's step.
                         // With a U step of 0.25, "udim_left" (-1, 0) moves by -0.25 in U and by 0
                         // in V, whatever the V step is.
                         s.canvas->MoveUDIMOffset(static_cast<float>(du) * su, static_cast<float>(dv) * sv);
                     },
                     nullptr, kNotBusy};
        // View: the menu's own switches (the registry's "xray" and "grid_2d"
        // are the same settings under other ids).
        t["view_3d_xray"] = {[](ShellScene& s) { s.view3d->xRay = !s.view3d->xRay; },
                             [](const ShellScene& s) { return s.view3d->xRay; }, 0};
        AddToggle(t, "view_grid_2d", &AppSettings::show_grid_2d, false);
        AddIntChoice(t, "norm_map_off", &AppSettings::normal_map_mode, 0);
        AddIntChoice(t, "norm_map_dx", &AppSettings::normal_map_mode, 1);
        AddIntChoice(t, "norm_map_gl", &AppSettings::normal_map_mode, 2);
        AddToggle(t, "tex_bg_2d", &AppSettings::texture_on_2d_background, false);
        AddToggle(t, "tex_tile_udims", &AppSettings::bg_texture_tile_udims, false);
        // Window
        t["reset_layout"] = {[](ShellScene& s) {
                                 // Requested before the settings test, so the layout is reset even
                                 // when there are no settings. It is the same preset as
                                 // "preset_studio_def".
                                 RequestLayoutPreset(1);
                                 if (!s.settings) return;
                                 s.settings->ResetTopBarLayout();
                                 // The default UI: the shelf's sections and the
                                 // custom shelf's starter set (saved at once).
                                 s.settings->EnsureShelfPanelsInitialized(true, "");
                                 vesk_uv::CustomUI::ResetCustomUI(*s.settings);
                             },
                             nullptr, 0};
        // The tick is derived from the name of the fullscreen window: an empty name means that no
        // panel is fullscreen.
        t["toggle_fullscreen"] = {[](ShellScene&) { ToggleFullscreenPanel(); },
                                  [](const ShellScene&) { return !s_fullscreen_window.empty(); }, 0};
        AddToggle(t, "win_autoseam_opts", &AppSettings::show_autoseam_window, false);
        AddToggle(t, "win_uv_sets", &AppSettings::show_uv_set_manager, false);
        AddPreset(t, "preset_studio_def", 1);
        AddPreset(t, "preset_3d_first", 2);
        AddPreset(t, "preset_classic_split", 3);
        AddPreset(t, "preset_focus_2d", 4);
        AddPreset(t, "preset_focus_3d", 5);
        // Turning customising on also shows the custom shelf, so that there is something to edit.
        // Turning it off leaves the shelf as it is.
        t["cfg_customize"] = {[](ShellScene& s) {
                                  if (!s.settings) return;
                                  s.settings->enable_ui_customize = !s.settings->enable_ui_customize;
                                  if (s.settings->enable_ui_customize) s.settings->show_custom_shelf = true;
                              },
                              [](const ShellScene& s) { return s.settings && s.settings->enable_ui_customize; }, 0};
        // Saving and loading must name the same file, or "cfg_load_ui" would not find what this
        // row wrote.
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
        // Help
        t["help_welcome"] = {[](ShellScene&) { vesk_uv::ui::WelcomeDialog::Open(); }, nullptr, 0};
        t["help_about"] = {[](ShellScene&) { vesk_uv::ui::AboutDialog::Open(vesk_uv::ui::AboutTab::About); }, nullptr, 0};
        t["help_license"] = {[](ShellScene&) { vesk_uv::ui::AboutDialog::Open(vesk_uv::ui::AboutTab::License); },
                             nullptr, 0};
        t["help_notices"] = {[](ShellScene&) { vesk_uv::ui::AboutDialog::Open(vesk_uv::ui::AboutTab::ThirdParty); },
                             nullptr, 0};
        // Help > Diagnostics
        t["diag_open_log"] = {[](ShellScene&) {
                                  // An empty path means there is no log to open, and the row then
                                  // does nothing. The path is passed as a list element of its own,
                                  // so a space in it needs no quoting here.
                                  const std::string path = DiagLog::GetLogPath();
                                  if (!path.empty()) plyra::platform::SpawnDetached({"xdg-open", path});
                              },
                              nullptr, 0};
        t["diag_snapshot"] = {[](ShellScene& s) {
                                  // Filled in by the snapshot call, which is told the buffer's
                                  // size. It starts zeroed, so it is a valid empty string until
                                  // then, and it is shown just on success.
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

// What a menu row of a registry operator shows: its ticked state, and a
// condition beyond the registry's job rule (undo needs something to take
// back). The action stays the registry's.
struct RowState {
    // Empty for rows that are plain actions, such as undo and redo; they show no tick.
    std::function<bool(const ShellScene&)> ticked;
    // Empty means no further condition: the job rule alone then decides.
    std::function<bool(const ShellScene&)> enabled = nullptr;
};
using RowStateTable = std::map<std::string, RowState, std::less<>>;

// Supplies the tick alone. Unlike AddToggle it changes nothing, because the flip belongs to the
// registry's action.
void AddSettingTick(RowStateTable& t, const char* id, bool AppSettings::*field) {
    t[id] = {[field](const ShellScene& s) { return s.settings != nullptr && s.settings->*field; }};
}

const RowStateTable& RowStates() {
    static const RowStateTable table = [] {
        RowStateTable t;
        // The first row names std::pair and the braced rows after it take its type. The loop's
        // closures copy the mode by `mode = mode`, since C++17 does not let a lambda capture a
        // structured binding by its plain name. Comparing with one shared field makes the rows a
        // radio group.
        for (auto [id, mode] : {std::pair{"mode_vert", SelectionElement::Vertex}, {"mode_edge", SelectionElement::Edge},
                                {"mode_face", SelectionElement::Face}, {"mode_island", SelectionElement::Island},
                                {"mode_object", SelectionElement::Element}})
            t[id] = {[mode = mode](const ShellScene& s) { return s.selection.element_mode == mode; }};
        for (auto [id, tool] :
             {std::pair{"tool_box", SelectionShape::Box}, {"tool_lasso", SelectionShape::Lasso},
              {"tool_paint", SelectionShape::Paint}, {"tool_wire", SelectionShape::Wire},
              {"tool_rbrush", SelectionShape::RelaxBrush}, {"tool_weld", SelectionShape::TargetWeld},
              {"tool_angle", SelectionShape::Angle}})
            t[id] = {[tool = tool](const ShellScene& s) { return s.selection.shape_tool == tool; }};
        // Ticked as soon as one polygon is hidden, since the count is the state here and there is
        // no separate switch.
        t["isolate_toggle"] = {[](const ShellScene& s) { return s.selection.hidden_poly_count != 0; }};
        t["live_slim"] = {[](const ShellScene& s) { return s.canvas->LiveSlimActive(); }};
        t["undo"] = {nullptr, [](const ShellScene& s) {
                         const SelectionState& sel = s.selection;
                         // Points placed with the wire tool can be taken back before they reach
                         // the undo timeline. With two waypoints and an empty timeline, undo is
                         // enabled in vertex or edge mode; in face mode the same waypoints do not
                         // count and the row is disabled.
                         const bool wire_points =
                             sel.shape_tool == SelectionShape::Wire &&
                             (sel.element_mode == SelectionElement::Vertex || sel.element_mode == SelectionElement::Edge) &&
                             !sel.path_solver.waypoints.empty();
                         // Selection steps count: a click is taken back too.
                         return wire_points || !s.canvas->UndoHistory().undo_timeline.empty();
                     }};
        // Looks at the timeline alone: wire points enable undo but not redo.
        t["redo"] = {nullptr, [](const ShellScene& s) { return !s.canvas->UndoHistory().redo_timeline.empty(); }};
        for (auto [id, mode] : {std::pair{"view_overlay_std", 0}, {"view_overlay_stretch", 1}, {"view_overlay_td", 2}})
            t[id] = {[mode = mode](const ShellScene& s) { return s.canvas->OverlayMode() == mode; }};
        // The 3D view has an overlay mode of its own, read from `view3d`, so its ticks are
        // independent of the canvas group above although both use the values 0 to 2.
        for (auto [id, mode] : {std::pair{"view_3d_clay", 0}, {"view_3d_stretch", 1}, {"view_3d_td", 2}})
            t[id] = {[mode = mode](const ShellScene& s) { return s.view3d->overlayMode == mode; }};
        // The mode is a number, not a flag: every value other than 0 ticks the row.
        t["view_wireframe"] = {[](const ShellScene& s) { return s.canvas->WireframeMode() != 0; }};
        t["view_borders"] = {[](const ShellScene& s) { return s.canvas->ShowBorders(); }};
        t["uv_inspector"] = {[](const ShellScene& s) { return s.canvas->InspectorOpen(); }};
        AddSettingTick(t, "view_udim_labels", &AppSettings::show_udim_labels);
        AddSettingTick(t, "view_td_labels", &AppSettings::show_shell_td_info);
        AddSettingTick(t, "obj_color_toggle", &AppSettings::color_by_object);
        AddSettingTick(t, "view_3d_texture", &AppSettings::show_texture_3d);
        for (auto [id, mode] : {std::pair{"tex_off", 0}, {"tex_checker", 1}, {"tex_numbers", 2}, {"tex_custom", 3}})
            t[id] = {[mode = mode](const ShellScene& s) {
                return s.settings != nullptr && s.settings->texture_display_mode == mode;
            }};
        AddSettingTick(t, "win_2d_view", &AppSettings::show_2d_viewport);
        AddSettingTick(t, "win_3d_view", &AppSettings::show_3d_viewport);
        AddSettingTick(t, "win_tool_shelf", &AppSettings::show_tool_shelf);
        AddSettingTick(t, "win_custom_shelf", &AppSettings::show_custom_shelf);
        AddSettingTick(t, "win_top_bar", &AppSettings::show_top_bar);
        AddSettingTick(t, "win_status_bar", &AppSettings::show_status_bar);
        AddSettingTick(t, "open_settings", &AppSettings::show_settings_window);
        return t;
    }();
    return table;
}

// Null is a normal answer and means that the operator has no tick and no condition of its own. The
// pointer stays valid because the table is static and constant.
const RowState* FindRowState(std::string_view id) {
    const auto it = RowStates().find(id);
    return it == RowStates().end() ? nullptr : &it->second;
}

// The map's transparent comparison lets a string_view be looked up without building a std::string.
// Menus may ask for many ids in each frame, so the lookup is kept free of that copy.
const Command* Find(std::string_view id) {
    const auto it = Commands().find(id);
    return it == Commands().end() ? nullptr : &it->second;
}

}  // namespace

// Records the number twice: as the preset now in force and as the one still to be applied. The
// layout itself is not touched here. The function stands outside the unnamed namespace because
// AddPreset, above, already calls it through its declaration in a header.
void RequestLayoutPreset(int preset) {
    s_active_layout_preset = preset;
    s_apply_layout_preset = preset;
}

namespace {

// A named command of the operator registry that the shell's own table does
// not hold (the registry is empty until InitShellOperators ran).
const vesk_uv::OperatorSearch::OperatorEntry* FindRegistryOperator(std::string_view op_id) {
    const auto* entry = vesk_uv::OperatorSearch::FindOperator(std::string(op_id));
    // An entry without an action counts as unknown, so it is reported as not available instead of
    // being run to no effect.
    return entry != nullptr && entry->action ? entry : nullptr;
}

}  // namespace

// Tells whether the id is known at all, not whether it may run now; IsCommandEnabled answers that.
bool IsCommandAvailable(std::string_view op_id) {
    return Find(op_id) != nullptr || FindRegistryOperator(op_id) != nullptr;
}

bool IsShellOwnedCommand(std::string_view op_id) { return Find(op_id) != nullptr; }

namespace {

// The registry's job rule for an operator the shell runs through it.
bool RegistryAllows(const ShellScene& scene, const vesk_uv::OperatorSearch::OperatorEntry& entry) {
    // With no job running everything passes. During a job the registry's own list of ids decides,
    // not the flags of the shell's table.
    return !scene.ComputeBusy() || vesk_uv::OperatorSearch::IsSafeOperatorDuringCompute(entry.id);
}

}  // namespace

// The shell's table is asked first, so an id held by both, such as "udim_left", follows the
// shell's flags and not the registry's rule. An unknown id is disabled.
bool IsCommandEnabled(const ShellScene& scene, std::string_view op_id) {
    const Command* c = Find(op_id);
    if (c == nullptr) {
        const auto* entry = FindRegistryOperator(op_id);
        if (entry == nullptr || !RegistryAllows(scene, *entry)) return false;
        // Looked up by the entry's own id, the same key that IsCommandTicked and RunShellCommand
        // use once the entry is found.
        const RowState* row = FindRowState(entry->id);
        return row == nullptr || !row->enabled || row->enabled(scene);
    }
    // Each flag is tested alone. "goz_send" has flags 2, so 2 & 1 is 0 and a running job does not
    // matter, while 2 & 2 makes an empty record list refuse it.
    if ((c->flags & kNotBusy) && scene.ComputeBusy()) return false;
    if ((c->flags & kNeedsGoZ) && scene.goz.records().empty()) return false;
    return true;
}

// Ticks show state, not permission, so a row that is disabled during a job keeps its tick. The
// order of lookup matches RunShellCommand, so the tick belongs to the command that would run.
bool IsCommandTicked(const ShellScene& scene, std::string_view op_id) {
    if (const Command* c = Find(op_id)) return c->ticked && c->ticked(scene);
    const auto* entry = FindRegistryOperator(op_id);
    const RowState* row = entry != nullptr ? FindRowState(entry->id) : nullptr;
    return row != nullptr && row->ticked && row->ticked(scene);
}

// Returns true when the action was started and false when it was refused or unknown. True does not
// say that the action succeeded: a row that finds no settings returns early and still counts as
// run.
bool RunShellCommand(ShellScene& scene, std::string_view op_id) {
    const Command* c = Find(op_id);
    if (c == nullptr) {
        // Everything else the registry knows runs through it, under its
        // job rule.
        if (const auto* entry = FindRegistryOperator(op_id)) {
            // IsCommandEnabled would refuse this too. It is tested here first so that a running
            // job gets a message.
            if (!RegistryAllows(scene, *entry)) {
                scene.SetStatus("Busy: wait for the running UV compute.");
                return false;
            }
            // The job rule has passed, so what can still refuse is the row's own condition, such
            // as undo with nothing to take back. That is refused without a message.
            if (!IsCommandEnabled(scene, op_id)) return false;
            // Recorded before the action runs, so that a crash inside it leaves the operator's id
            // in the trail.
            vesk_uv::diag::CrashLogger::RecordBreadcrumb("UI", "Operator %s", entry->id.c_str());
            NameUiStep(entry->name);
            vesk_uv::OperatorSearch::ExecuteOperator(entry->id);
            return true;
        }
        scene.SetStatus("Not available in this build: " + CommandLabel(op_id));
        return false;
    }
    if (!IsCommandEnabled(scene, op_id)) {
        // The message is limited to the busy case. "goz_send" without records is refused with the
        // status left as it was.
        if ((c->flags & kNotBusy) && scene.ComputeBusy()) scene.SetStatus("Busy: wait for the running UV compute.");
        return false;
    }
    // A string_view need not end in a zero byte, so its length is passed with it; a plain %s could
    // read past the end.
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("UI", "Command %.*s", static_cast<int>(op_id.size()),
                                                 op_id.data());
    NameUiStep(CommandLabel(op_id));
    c->run(scene);
    return true;
}

}  // namespace plyra::app
