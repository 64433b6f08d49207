// The main menu bar: ten menus drawn from tables of rows, each row a command
// id with its label and fallback shortcut hint. A row of a registry operator
// takes both from the operator's words; the shell's own rows carry theirs.
#include <imgui.h>

#include <cstdio>

#include "app/shell_commands.h"
#include "diag/version.h"
#include "ui/settings/app_settings.h"
#include "ui/operators/operator_registry.h"
#include "ui/operators/operator_words.h"
#include "ui/theme/theme_manager.h"

namespace plyra::app {

namespace {

using K = MenuRowKind;
// A separator carries no command. Its empty label also keeps CommandLabel from returning it as a
// match.
constexpr MenuRow Sep{K::Separator, "", "", ""};
// Closes the nearest open Sub row. The tables are flat lists, so a Sub and its End must pair up
// within one menu: DrawRows relies on the pairing to balance ImGui's BeginMenu and EndMenu.
constexpr MenuRow End{K::EndSub, "", "", ""};
// The row keeps these pointers and copies no text. The tables live until the process ends, so pass
// string literals or other static strings.
MenuRow Cmd(const char* label, const char* id, const char* hint = "") { return {K::Command, label, id, hint}; }
// DrawRows treats a toggle like a command. The tick comes from IsCommandTicked for the id, not
// from the row kind.
MenuRow Tog(const char* label, const char* id, const char* hint = "") { return {K::Toggle, label, id, hint}; }
// A plain row gets no shortcut text and no right-click menu in DrawRows, which is why it takes no
// hint.
MenuRow Plain(const char* label, const char* id) { return {K::Plain, label, id, ""}; }
// A row of an operator: its label is the operator's menu words, and with
// kHint its fallback shortcut text is the operator's hint.
constexpr bool kHint = true;
// The words are looked up while compiling, so the id must be a constant and drawing pays for no
// search. Without kHint the fallback text is empty, and a shortcut then shows only if
// MenuShortcutText finds one in the settings.
consteval MenuRow Op(const char* id, bool hint = false) {
    const vesk_uv::OperatorWords& w = vesk_uv::WordsOf(id);
    return {K::Command, w.MenuLabel(), w.id, hint ? w.shortcut_hint : ""};
}
// Built on Op so that both kinds of row take their words the same way; only the kind differs.
consteval MenuRow OpTog(const char* id, bool hint = false) {
    MenuRow row = Op(id, hint);
    row.kind = K::Toggle;
    return row;
}
MenuRow Sub(const char* label) { return {K::BeginSub, label, "", ""}; }

// The order of the pushes is the order on the bar. The flag after the name greys the menu's rows
// while a compute runs. Three texts are also matched by spelling when drawing: the menus "Unwrap"
// and "Help" and the submenu "Move by UDIM / Coordinates". Renaming one here alone silently drops
// its extra rows.
std::vector<MenuDef> BuildMenus() {
    std::vector<MenuDef> m;
    m.push_back({"File", false,
                 {Op("import_mesh", kHint), Op("export_mesh", kHint),
                  Op("export_mesh_as", kHint), Sep,
                  Tog("Bridge Auto-Sync", "auto_sync_toggle"), Op("send_blender"),
                  Sub("ZBrush GoZ Bridge"), Plain("Send to ZBrush", "goz_send"),
                  Plain("Import from ZBrush (GoZ)", "goz_import"), Sep,
                  {K::Plain, "PolyGroups -> UV Seams (GoZ)", "goz_polygroups", ""},
                  Plain("Install ZBrush Bridge", "goz_install"), End, Sep,
                  Cmd("Open Project (.plyra)...", "open_project"), Cmd("Save Project (.plyra)...", "save_project"), Sep,
                  Cmd("Load 2D Texture / Trim...", "load_texture"), Sep, Cmd("Exit", "exit", "Alt+F4")}});
    m.push_back({"Edit", false,
                 {Op("undo"), Op("redo"), Sep, Op("open_settings"), Sep,
                  Cmd("Search Operator...", "search_ops", "F3"), Cmd("Quick Favorites...", "quick_favorites", "Q")}});
    m.push_back({"Select", true,
                 {Op("select_all"), Op("select_none"),
                  Op("select_invert"), Sep, Op("mode_vert"),
                  Op("mode_edge"), Op("mode_face"), Op("mode_island"),
                  Op("mode_object"), Sep, Op("tool_box"),
                  Op("tool_lasso"), Op("tool_paint"),
                  Op("tool_wire"), Op("tool_rbrush"),
                  Op("tool_weld"), Op("tool_angle"), Sep,
                  Tog("Triangle-Aware Edge Loops", "sel_opt_tri_loops"),
                  Tog("Edge Ring Selection", "sel_opt_ring_mode"),
                  Tog("Shortest Path Mode", "sel_opt_shortest_path"), Tog("Snap to Seams", "sel_opt_snap_seams"), Sep,
                  Op("select_to_loops", kHint),
                  Op("select_to_rings", kHint), Sep,
                  Op("isolate_toggle"), Op("isolate", kHint),
                  Op("hide", kHint), Op("show_all", kHint)}});
    m.push_back({"Seam", true,
                 {Op("auto_seam"), Sep, Op("cut_cylinders"),
                  Op("tube_unwrap"), Sep, Op("cut_seam"),
                  Op("split_uv"), Op("cut_loop", kHint),
                  Op("complete_seams"), Sep, Op("weld_seam"),
                  Op("weld_islands"), Op("magnet_weld"), Sep,
                  Sub("Weld Algorithm Mode"), Cmd("Stitch & Move Island", "weld_mode_stitch"),
                  Cmd("On Spot", "weld_mode_spot"), Cmd("Threshold Distance", "weld_mode_thresh"),
                  Cmd("Magnet / Snapping", "weld_mode_magnet"), End, Sep,
                  // Clears the seams under its own id; "reset_uv" stays the
                  // planar UV reset that stored hotkeys and shelves name.
                  Cmd("Clear All Seams", "clear_seams")}});
    // The flag covers only the rows listed here. DrawMainMenuBar puts the cancel row above them,
    // outside the disabled block, so it stays clickable during a compute.
    m.push_back({"Unwrap", true,
                 {Op("unwrap"), Cmd("Reset UV Coordinates", "reset_uv_coords", "Ctrl+Backspace"),
                  Sep, Op("relax_arap", kHint), Op("untangle_relax"),
                  Op("planar_reset_relax"), Op("slim_relax"),
                  Op("slim_relax_hold"), Op("relax_u"),
                  Op("relax_v"), Sep, Op("live_slim"), Sep,
                  Op("rectify"), Op("align_hv"), Sep,
                  Op("pack_draft"), Op("pack_final")}});
    m.push_back({"Constraints", true,
                 {Op("hard_pin"), Op("soft_pin"), Sep,
                  Op("align_h"), Op("align_v"),
                  Op("constrain_hv"),
                  Op("flip_constraint"), Sep, Op("unpin"),
                  Op("clear_pins")}});
    // The labels of the four "udim_" rows serve as a fallback and as the names CommandLabel
    // returns; with settings present, RowLabel replaces them by text that includes the step.
    m.push_back({"Transform", true,
                 {Sub("Align Islands"), Op("align_left"), Op("align_center_u"),
                  Op("align_right"), Sep, Op("align_bottom"),
                  Op("align_center_v"), Op("align_top"), Sep,
                  Op("align_shell_edge_h"), Op("align_shell_edge_v"), Sep,
                  Op("stack_islands"), End, Sub("Flatten Edges / Vertices"),
                  Op("flat_min_u"), Op("line_avg_u"),
                  Op("flat_max_u"), Sep, Op("flat_min_v"),
                  Op("line_avg_v"), Op("flat_max_v"), End, Sep,
                  Op("flip_u"), Op("flip_v"),
                  Op("flip_sym"), Sep, Sub("Move by UDIM / Coordinates"),
                  Cmd("Left", "udim_left"), Cmd("Right", "udim_right"), Cmd("Up", "udim_up"),
                  Cmd("Down", "udim_down"), End, Sub("Non-Square Aspect Ratio"),
                  Op("aspect_2_1"), Op("aspect_1_2"),
                  Op("aspect_undo_2_1"), Op("aspect_undo_1_2"), End,
                  Sep, Op("rot_90_cw"), Op("rot_90_ccw"),
                  Op("fit_01")}});
    // "Normal Map Format" lies inside "3D Viewport", hence the two End rows in a row: the first
    // closes the inner submenu, the second the outer one.
    m.push_back({"View", false,
                 {Sub("2D Overlays & Heatmaps"), Op("view_overlay_std"),
                  Op("view_overlay_stretch"),
                  Op("view_overlay_td"), Sep, OpTog("view_wireframe"),
                  OpTog("view_borders"), Tog("Show 2D UV Grid", "view_grid_2d"),
                  OpTog("view_udim_labels"), OpTog("view_td_labels"),
                  Sep, OpTog("obj_color_toggle"), End, Sub("3D Viewport"),
                  Op("view_3d_clay"), Op("view_3d_stretch"),
                  Op("view_3d_td"), Sep, Tog("X-Ray Mode", "view_3d_xray"),
                  OpTog("view_3d_texture"), Sep, Sub("Normal Map Format"),
                  Cmd("Off", "norm_map_off"), Cmd("DirectX (-Y)", "norm_map_dx"), Cmd("OpenGL (+Y)", "norm_map_gl"),
                  End, End, Sub("Textures & Checkers"), Op("tex_off"),
                  Op("tex_checker"), Op("tex_numbers"),
                  Op("tex_custom"), Sep, Tog("Render on 2D Background", "tex_bg_2d"),
                  Tog("Tile Across UDIMs", "tex_tile_udims"), End, Sep, Op("frame_selected"),
                  Op("frame_view"), Op("center_orbit")}});
    m.push_back({"Window", false,
                 {Cmd("Reset Layout & Default UI", "reset_layout"), Sep,
                  Cmd("Toggle Fullscreen", "toggle_fullscreen", "TAB / F11"), Sep,
                  OpTog("win_2d_view"), OpTog("win_3d_view"),
                  OpTog("win_tool_shelf"), Tog("Auto-Seam Options", "win_autoseam_opts"),
                  OpTog("win_custom_shelf"), Sep, Cmd("Duplicate 2D UV View", "win_dup_2d"),
                  Cmd("Duplicate 3D Viewport", "win_dup_3d"), Sep, OpTog("win_top_bar"),
                  OpTog("win_status_bar"), Sep, Op("uv_inspector"), Sep,
                  Sub("Layout Presets"), Cmd("Studio Default (2D Left, 3D Center, Shelf Right)", "preset_studio_def"),
                  Cmd("3D-First (3D Left, 2D Center, Shelf Right)", "preset_3d_first"),
                  Cmd("Classic 50/50 Split (2D Left, 3D Right)", "preset_classic_split"),
                  Cmd("2D Focus (Maximized 2D + Shelf)", "preset_focus_2d"),
                  Cmd("3D Focus (Maximized 3D + Shelf)", "preset_focus_3d"), End, Sub("UI Configuration"),
                  Tog("Enable UI Customization", "cfg_customize"), Sep, Cmd("Save UI Configuration", "cfg_save_ui"),
                  Cmd("Load UI Configuration", "cfg_load_ui"), End}});
    m.push_back({"Help", false,
                 {Cmd("Welcome Setup...", "help_welcome"),
                  Op("help_shortcuts", kHint), Sep, Sub("Diagnostics"),
                  Plain("Open Diagnostic Log", "diag_open_log"), Plain("Save Diagnostic Snapshot", "diag_snapshot"),
                  Plain("Open Logs Folder", "diag_logs_folder"), End, Sep, Cmd("About Plyra", "help_about"),
                  Cmd("License & Legal...", "help_license"), Cmd("Third-Party Notices...", "help_notices")}});
    return m;
}

// The UDIM move rows show the clamped steps in their labels.
std::string RowLabel(const ShellScene& scene, const MenuRow& row) {
    // The prefix must stand at the very start: "udim_left" passes, "view_udim_labels" does not.
    // Without settings there is no step to show, so the table's label is used.
    const std::string_view id = row.op_id;
    if (id.rfind("udim_", 0) != 0 || scene.settings == nullptr) return row.label;
    // Limits only the displayed copy and leaves the settings as they are. A stored step of 0 shows
    // as 0.01, and 250 shows as 100.
    auto clamp = [](float v) { return v < 0.01f ? 0.01f : (v > 100.0f ? 100.0f : v); };
    const float su = clamp(scene.settings->udim_move_step_u), sv = clamp(scene.settings->udim_move_step_v);
    // The longest text, "Right (+100.00 U)", has 17 characters, so the clamp also keeps the labels
    // well inside the buffer.
    char buf[64];
    // A step of 0.25 gives "Left (-0.25 U)". The last branch takes whatever else starts with
    // "udim_", so a new id with that prefix needs its own branch or it will be labelled as a move
    // down.
    if (id == "udim_left") std::snprintf(buf, sizeof buf, "Left (-%.2f U)", su);
    else if (id == "udim_right") std::snprintf(buf, sizeof buf, "Right (+%.2f U)", su);
    else if (id == "udim_up") std::snprintf(buf, sizeof buf, "Up (+%.2f V)", sv);
    else std::snprintf(buf, sizeof buf, "Down (-%.2f V)", sv);
    return buf;
}

// Called just after the submenu has opened, so the fields sit above the move rows and a changed
// step shows in their labels within the same frame.
void DrawUdimStepFields(ShellScene& scene) {
    if (scene.settings == nullptr) return;
    vesk_uv::AppSettings& s = *scene.settings;
    // The value is a reference into the settings, so an edit takes effect at once, before it is
    // saved.
    auto field = [&](const char* label, float& v) {
        ImGui::SetNextItemWidth(110.0f);
        // The buttons step by 0.25, or by 1 with Ctrl held. A typed number can be anything, so the
        // result is brought into the same 0.01 to 100 range that RowLabel uses.
        if (ImGui::InputFloat(label, &v, 0.25f, 1.0f, "%.2f")) {
            v = v < 0.01f ? 0.01f : (v > 100.0f ? 100.0f : v);
            // The save callback is optional; without it the new step still applies in memory.
            if (scene.save_settings) scene.save_settings();
        }
    };
    // ImGui hides the text after "##" but counts it in the widget's id, which keeps these fields
    // apart from others with the same visible label.
    field("Step U##menu_udim_su", s.udim_move_step_u);
    field("Step V##menu_udim_sv", s.udim_move_step_v);
    ImGui::Separator();
}

// Walks the flat list once, with ImGui holding the nesting of the open submenus. Must be called
// between a successful BeginMenu and its EndMenu.
void DrawRows(ShellScene& scene, const std::vector<MenuRow>& rows) {
    // Submenus nest; a closed one skips its rows up to its matching end.
    int skip_depth = 0;
    for (const MenuRow& row : rows) {
        // With "3D Viewport" closed the depth is 1, rises to 2 at "Normal Map Format", and the two
        // End rows bring it back to 0. The closed submenu's own End is skipped too, because ImGui
        // allows EndMenu only after a BeginMenu that returned true.
        if (skip_depth > 0) {
            if (row.kind == K::BeginSub) ++skip_depth;
            if (row.kind == K::EndSub) --skip_depth;
            continue;
        }
        switch (row.kind) {
            case K::Separator: ImGui::Separator(); break;
            case K::BeginSub:
                if (ImGui::BeginMenu(row.label)) {
                    if (std::string_view(row.label) == "Move by UDIM / Coordinates") DrawUdimStepFields(scene);
                } else {
                    skip_depth = 1;
                }
                break;
            // Reached only for a submenu that was opened, since the End of a closed one is
            // consumed by the skipping above.
            case K::EndSub: ImGui::EndMenu(); break;
            case K::Command:
            case K::Toggle:
            case K::Plain: {
                const std::string label = RowLabel(scene, row);
                const std::string shortcut =
                    row.kind == K::Plain ? std::string() : MenuShortcutText(scene.settings, row.op_id, row.hint);
                // Tick and enabled state are read before the click is handled, so a command that
                // changes them shows on its own row in the next frame.
                const bool ticked = IsCommandTicked(scene, row.op_id);
                const bool enabled = IsCommandEnabled(scene, row.op_id);
                // The shortcut is display text only; MenuItem binds no key. A click runs the
                // command right here, in the middle of drawing, so the rows below already see its
                // effects.
                if (ImGui::MenuItem(label.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(), ticked, enabled))
                    RunShellCommand(scene, row.op_id);
                // The shared right-click menu (shortcut, favourites, top bar,
                // custom shelf) of the row's command.
                if (scene.settings != nullptr && row.kind != K::Plain)
                    vesk_uv::OperatorSearch::ShowButtonContextMenu(row.op_id, label.c_str(), *scene.settings);
                // IsItemHovered asks about the item drawn last and normally answers false for a
                // disabled one; the flag lets the tooltip appear on greyed rows.
                if (!IsCommandAvailable(row.op_id) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    ImGui::SetTooltip("Not available in this build");
                break;
            }
        }
    }
}

}  // namespace

// Built on the first call and kept until the process ends, so callers may hold the reference. Text
// that changes at run time is therefore worked out while drawing, not stored in the rows.
const std::vector<MenuDef>& MainMenus() {
    static const std::vector<MenuDef> menus = BuildMenus();
    return menus;
}

// Tries the menu rows first, then the operator registry, and falls back to the id itself. The
// first match in menu order wins, and "udim_left" gives the plain "Left" without its step.
std::string CommandLabel(std::string_view op_id) {
    for (const MenuDef& m : MainMenus())
        for (const MenuRow& r : m.rows)
            if (op_id == r.op_id && r.label[0] != '\0') return r.label;
    if (const auto* entry = vesk_uv::OperatorSearch::FindOperator(std::string(op_id))) return entry->name;
    return std::string(op_id);
}

// Without settings the hint is returned as it is, with null turned into an empty text.
std::string MenuShortcutText(const vesk_uv::AppSettings* settings, const char* op_id, const char* hint) {
    if (settings == nullptr) return hint != nullptr ? hint : "";
    // An unbound built-in action shows no text at all (not the hint).
    const auto it = settings->op_hotkeys.find(op_id);
    // Filled in by TryMapOpIdToHotkeyAction, so the order of the conditions below matters: the
    // action may index the hotkeys only after the mapping has succeeded. A key set in op_hotkeys
    // skips this check, so such a binding still shows when the built-in one is cleared.
    vesk_uv::HotkeyAction action;
    if ((it == settings->op_hotkeys.end() || it->second.key == 0) &&
        vesk_uv::AppSettings::TryMapOpIdToHotkeyAction(op_id, action) && settings->hotkeys[action].key == 0)
        return {};
    return settings->GetActionHotkeyStr(op_id, hint);
}

// Runs once per frame inside an ImGui frame. EndMainMenuBar may follow only a BeginMainMenuBar
// that returned true, hence the early return.
void DrawMainMenuBar(ShellScene& scene) {
    if (!ImGui::BeginMainMenuBar()) return;
    for (const MenuDef& menu : MainMenus()) {
        // A closed menu needs no EndMenu and none of its rows are evaluated, so only an open menu
        // costs row work.
        if (!ImGui::BeginMenu(menu.name)) continue;
        if (std::string_view(menu.name) == "Unwrap" && scene.ComputeBusy()) {
            ImGui::PushStyleColor(ImGuiCol_Text, vesk_uv::ui::ThemeManager::Instance().GetColor("status_error"));
            if (ImGui::MenuItem("Cancel Active UV Compute", "Esc")) RunShellCommand(scene, "cancel_compute");
            ImGui::PopStyleColor();
            ImGui::Separator();
        }
        // Kept in a variable because a command run from DrawRows may start or stop a compute.
        // Asking again afterwards could leave BeginDisabled and EndDisabled unbalanced.
        const bool disable = menu.disabled_while_busy && scene.ComputeBusy();
        if (disable) ImGui::BeginDisabled(true);
        DrawRows(scene, menu.rows);
        if (disable) ImGui::EndDisabled();
        if (std::string_view(menu.name) == "Help") {
            ImGui::Separator();
            ImGui::TextDisabled("v%s", plyra::GetVersionFull());
        }
        ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
}

}  // namespace plyra::app
