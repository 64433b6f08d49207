// The main menu bar: ten menus drawn from tables of rows, each row a command
// id with its label and fallback shortcut hint.
#include <imgui.h>

#include <cstdio>

#include "app/shell_commands.h"
#include "diag/version.h"
#include "ui/settings/app_settings.h"
#include "ui/operators/operator_registry.h"
#include "ui/theme/theme_manager.h"

namespace plyra::app {

namespace {

using K = MenuRowKind;
constexpr MenuRow Sep{K::Separator, "", "", ""};
constexpr MenuRow End{K::EndSub, "", "", ""};
MenuRow Cmd(const char* label, const char* id, const char* hint = "") { return {K::Command, label, id, hint}; }
MenuRow Tog(const char* label, const char* id, const char* hint = "") { return {K::Toggle, label, id, hint}; }
MenuRow Plain(const char* label, const char* id) { return {K::Plain, label, id, ""}; }
MenuRow Sub(const char* label) { return {K::BeginSub, label, "", ""}; }

std::vector<MenuDef> BuildMenus() {
    std::vector<MenuDef> m;
    m.push_back({"File", false,
                 {Cmd("Import Mesh (FBX / OBJ)...", "import_mesh", "Ctrl+O"), Cmd("Export Mesh", "export_mesh", "Ctrl+S"),
                  Cmd("Export Mesh As...", "export_mesh_as", "Ctrl+Shift+S"), Sep,
                  Tog("Bridge Auto-Sync", "auto_sync_toggle"), Cmd("Sync to DCC", "send_blender"),
                  Sub("ZBrush GoZ Bridge"), Plain("Send to ZBrush", "goz_send"),
                  Plain("Import from ZBrush (GoZ)", "goz_import"), Sep,
                  {K::Plain, "PolyGroups -> UV Seams (GoZ)", "goz_polygroups", ""},
                  Plain("Install ZBrush Bridge", "goz_install"), End, Sep,
                  Cmd("Open Project (.plyra)...", "open_project"), Cmd("Save Project (.plyra)...", "save_project"), Sep,
                  Cmd("Load 2D Texture / Trim...", "load_texture"), Sep, Cmd("Exit", "exit", "Alt+F4")}});
    m.push_back({"Edit", false,
                 {Cmd("Undo", "undo"), Cmd("Redo", "redo"), Sep, Cmd("Preferences...", "open_settings"), Sep,
                  Cmd("Search Operator...", "search_ops", "F3"), Cmd("Quick Favorites...", "quick_favorites", "Q")}});
    m.push_back({"Select", true,
                 {Cmd("Select All", "select_all"), Cmd("Deselect All", "select_none"),
                  Cmd("Invert Selection", "select_invert"), Sep, Cmd("Vertex Mode", "mode_vert"),
                  Cmd("Edge Mode", "mode_edge"), Cmd("Face Mode", "mode_face"), Cmd("Island Mode", "mode_island"),
                  Cmd("Element Mode", "mode_object"), Sep, Cmd("Box Marquee Tool", "tool_box"),
                  Cmd("Lasso Tool", "tool_lasso"), Cmd("Paint Brush Tool", "tool_paint"),
                  Cmd("Live Wire Tool", "tool_wire"), Cmd("Relax Brush Tool", "tool_rbrush"),
                  Cmd("Target Weld Tool", "tool_weld"), Cmd("Interactive Angle Tool", "tool_angle"), Sep,
                  Tog("Triangle-Aware Edge Loops", "sel_opt_tri_loops"),
                  Tog("Edge Ring Selection", "sel_opt_ring_mode"),
                  Tog("Shortest Path Mode", "sel_opt_shortest_path"), Tog("Snap to Seams", "sel_opt_snap_seams"), Sep,
                  Cmd("Convert Selection to Loops", "select_to_loops", "Alt+L"),
                  Cmd("Convert Selection to Rings", "select_to_rings", "Alt+R"), Sep,
                  Cmd("Local View / Toggle Isolate", "isolate_toggle"), Cmd("Isolate Selected", "isolate", "Shift+H"),
                  Cmd("Hide Selected", "hide", "H"), Cmd("Show All Hidden", "show_all", "Alt+H")}});
    m.push_back({"Seam", true,
                 {Cmd("Auto-Seam", "auto_seam"), Sep, Cmd("Cut Cylinders", "cut_cylinders"),
                  Cmd("Cut and Unwrap Cylinders", "tube_unwrap"), Sep, Cmd("Cut Seams", "cut_seam"),
                  Cmd("Split UVs", "split_uv"), Cmd("Cut Closed Loop", "cut_loop", "Shift+C"),
                  Cmd("Complete Seam Loops", "complete_seams"), Sep, Cmd("Weld Seams", "weld_seam"),
                  Cmd("Weld Islands", "weld_islands"), Cmd("Magnet Weld", "magnet_weld"), Sep,
                  Sub("Weld Algorithm Mode"), Cmd("Stitch & Move Island", "weld_mode_stitch"),
                  Cmd("On Spot", "weld_mode_spot"), Cmd("Threshold Distance", "weld_mode_thresh"),
                  Cmd("Magnet / Snapping", "weld_mode_magnet"), End, Sep,
                  // Clears the seams under its own id; "reset_uv" stays the
                  // planar UV reset that stored hotkeys and shelves name.
                  Cmd("Clear All Seams", "clear_seams")}});
    m.push_back({"Unwrap", true,
                 {Cmd("Unwrap (LSCM)", "unwrap"), Cmd("Reset UV Coordinates", "reset_uv_coords", "Ctrl+Backspace"),
                  Sep, Cmd("Relax (ARAP)", "relax_arap", "Shift+R"), Cmd("Untangle and Relax", "untangle_relax"),
                  Cmd("Planar Unwrap & Relax", "planar_reset_relax"), Cmd("Relax SLIM", "slim_relax"),
                  Cmd("Relax SLIM (Pin Borders)", "slim_relax_hold"), Cmd("Relax U (Lock V)", "relax_u"),
                  Cmd("Relax V (Lock U)", "relax_v"), Sep, Cmd("Live SLIM Solver", "live_slim"), Sep,
                  Cmd("Straighten Strip (Rectify)", "rectify"), Cmd("Align Island Borders (H/V)", "align_hv"), Sep,
                  Cmd("Pack (Draft)", "pack_draft"), Cmd("Pack (Final)", "pack_final")}});
    m.push_back({"Constraints", true,
                 {Cmd("Hard Pin Selected", "hard_pin"), Cmd("Soft Pin Selected", "soft_pin"), Sep,
                  Cmd("Align Horizontal", "align_h"), Cmd("Align Vertical", "align_v"),
                  Cmd("Auto-Constrain Edge Chain", "constrain_hv"),
                  Cmd("Flip Constraint Orientation", "flip_constraint"), Sep, Cmd("Unpin Selected", "unpin"),
                  Cmd("Clear All Constraints", "clear_pins")}});
    m.push_back({"Transform", true,
                 {Sub("Align Islands"), Cmd("Align Left", "align_left"), Cmd("Align Center X", "align_center_u"),
                  Cmd("Align Right", "align_right"), Sep, Cmd("Align Bottom", "align_bottom"),
                  Cmd("Align Center Y", "align_center_v"), Cmd("Align Top", "align_top"), Sep,
                  Cmd("Orient Horizontal", "align_shell_edge_h"), Cmd("Orient Vertical", "align_shell_edge_v"), Sep,
                  Cmd("Stack Islands", "stack_islands"), End, Sub("Flatten Edges / Vertices"),
                  Cmd("Flatten Left", "flat_min_u"), Cmd("Flatten Vertical Line", "line_avg_u"),
                  Cmd("Flatten Right", "flat_max_u"), Sep, Cmd("Flatten Bottom", "flat_min_v"),
                  Cmd("Flatten Horizontal Line", "line_avg_v"), Cmd("Flatten Top", "flat_max_v"), End, Sep,
                  Cmd("Flip Horizontal", "flip_u"), Cmd("Flip Vertical", "flip_v"),
                  Cmd("Symmetry Flip & Weld", "flip_sym"), Sep, Sub("Move by UDIM / Coordinates"),
                  Cmd("Left", "udim_left"), Cmd("Right", "udim_right"), Cmd("Up", "udim_up"),
                  Cmd("Down", "udim_down"), End, Sub("Non-Square Aspect Ratio"),
                  Cmd("2:1 Aspect (0.5x U)", "aspect_2_1"), Cmd("1:2 Aspect (0.5x V)", "aspect_1_2"),
                  Cmd("Undo 2:1 (2.0x U)", "aspect_undo_2_1"), Cmd("Undo 1:2 (2.0x V)", "aspect_undo_1_2"), End,
                  Sep, Cmd("Rotate 90\xC2\xB0 CW", "rot_90_cw"), Cmd("Rotate 90\xC2\xB0 CCW", "rot_90_ccw"),
                  Cmd("Fit to UV Space [0..1]", "fit_01")}});
    m.push_back({"View", false,
                 {Sub("2D Overlays & Heatmaps"), Cmd("Standard Shaded", "view_overlay_std"),
                  Cmd("Stretch Distortion Heatmap", "view_overlay_stretch"),
                  Cmd("Texel Density Heatmap", "view_overlay_td"), Sep, Tog("Show Wireframe", "view_wireframe"),
                  Tog("Show Island Borders", "view_borders"), Tog("Show 2D UV Grid", "view_grid_2d"),
                  Tog("Show UDIM Labels", "view_udim_labels"), Tog("Show Texel Density Badges", "view_td_labels"),
                  Sep, Tog("Color UVs by Object", "obj_color_toggle"), End, Sub("3D Viewport"),
                  Cmd("Clay Shading", "view_3d_clay"), Cmd("Stretch Heatmap", "view_3d_stretch"),
                  Cmd("Texel Density Heatmap", "view_3d_td"), Sep, Tog("X-Ray Mode", "view_3d_xray"),
                  Tog("Show Texture on 3D", "view_3d_texture"), Sep, Sub("Normal Map Format"),
                  Cmd("Off", "norm_map_off"), Cmd("DirectX (-Y)", "norm_map_dx"), Cmd("OpenGL (+Y)", "norm_map_gl"),
                  End, End, Sub("Textures & Checkers"), Cmd("Off (Shaded Only)", "tex_off"),
                  Cmd("Procedural Checker", "tex_checker"), Cmd("Number & Symbol Checker (A1-H8)", "tex_numbers"),
                  Cmd("Loaded Image Texture", "tex_custom"), Sep, Tog("Render on 2D Background", "tex_bg_2d"),
                  Tog("Tile Across UDIMs", "tex_tile_udims"), End, Sep, Cmd("Frame Selected", "frame_selected"),
                  Cmd("Frame All", "frame_view"), Cmd("Center Orbit on Mesh", "center_orbit")}});
    m.push_back({"Window", false,
                 {Cmd("Reset Layout & Default UI", "reset_layout"), Sep,
                  Cmd("Toggle Fullscreen", "toggle_fullscreen", "TAB / F11"), Sep,
                  Tog("2D UV Viewport", "win_2d_view"), Tog("3D Viewport", "win_3d_view"),
                  Tog("Tool Shelf", "win_tool_shelf"), Tog("Auto-Seam Options", "win_autoseam_opts"),
                  Tog("Custom Shelf", "win_custom_shelf"), Sep, Cmd("Duplicate 2D UV View", "win_dup_2d"),
                  Cmd("Duplicate 3D Viewport", "win_dup_3d"), Sep, Tog("Top Toolbar", "win_top_bar"),
                  Tog("Status Bar", "win_status_bar"), Sep, Cmd("Multi-Channel UV Inspector", "uv_inspector"), Sep,
                  Sub("Layout Presets"), Cmd("Studio Default (2D Left, 3D Center, Shelf Right)", "preset_studio_def"),
                  Cmd("3D-First (3D Left, 2D Center, Shelf Right)", "preset_3d_first"),
                  Cmd("Classic 50/50 Split (2D Left, 3D Right)", "preset_classic_split"),
                  Cmd("2D Focus (Maximized 2D + Shelf)", "preset_focus_2d"),
                  Cmd("3D Focus (Maximized 3D + Shelf)", "preset_focus_3d"), End, Sub("UI Configuration"),
                  Tog("Enable UI Customization", "cfg_customize"), Sep, Cmd("Save UI Configuration", "cfg_save_ui"),
                  Cmd("Load UI Configuration", "cfg_load_ui"), End}});
    m.push_back({"Help", false,
                 {Cmd("Welcome Setup...", "help_welcome"),
                  Cmd("Keyboard Shortcuts Reference", "help_shortcuts", "F1 / ?"), Sep, Sub("Diagnostics"),
                  Plain("Open Diagnostic Log", "diag_open_log"), Plain("Save Diagnostic Snapshot", "diag_snapshot"),
                  Plain("Open Logs Folder", "diag_logs_folder"), End, Sep, Cmd("About Plyra", "help_about"),
                  Cmd("License & Legal...", "help_license"), Cmd("Third-Party Notices...", "help_notices")}});
    return m;
}

// The UDIM move rows show the clamped steps in their labels.
std::string RowLabel(const ShellScene& scene, const MenuRow& row) {
    const std::string_view id = row.op_id;
    if (id.rfind("udim_", 0) != 0 || scene.settings == nullptr) return row.label;
    auto clamp = [](float v) { return v < 0.01f ? 0.01f : (v > 100.0f ? 100.0f : v); };
    const float su = clamp(scene.settings->udim_move_step_u), sv = clamp(scene.settings->udim_move_step_v);
    char buf[64];
    if (id == "udim_left") std::snprintf(buf, sizeof buf, "Left (-%.2f U)", su);
    else if (id == "udim_right") std::snprintf(buf, sizeof buf, "Right (+%.2f U)", su);
    else if (id == "udim_up") std::snprintf(buf, sizeof buf, "Up (+%.2f V)", sv);
    else std::snprintf(buf, sizeof buf, "Down (-%.2f V)", sv);
    return buf;
}

void DrawUdimStepFields(ShellScene& scene) {
    if (scene.settings == nullptr) return;
    vesk_uv::AppSettings& s = *scene.settings;
    auto field = [&](const char* label, float& v) {
        ImGui::SetNextItemWidth(110.0f);
        if (ImGui::InputFloat(label, &v, 0.25f, 1.0f, "%.2f")) {
            v = v < 0.01f ? 0.01f : (v > 100.0f ? 100.0f : v);
            if (scene.save_settings) scene.save_settings();
        }
    };
    field("Step U##menu_udim_su", s.udim_move_step_u);
    field("Step V##menu_udim_sv", s.udim_move_step_v);
    ImGui::Separator();
}

void DrawRows(ShellScene& scene, const std::vector<MenuRow>& rows) {
    // Submenus nest; a closed one skips its rows up to its matching end.
    int skip_depth = 0;
    for (const MenuRow& row : rows) {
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
            case K::EndSub: ImGui::EndMenu(); break;
            case K::Command:
            case K::Toggle:
            case K::Plain: {
                const std::string label = RowLabel(scene, row);
                const std::string shortcut =
                    row.kind == K::Plain ? std::string() : MenuShortcutText(scene.settings, row.op_id, row.hint);
                const bool ticked = IsCommandTicked(scene, row.op_id);
                const bool enabled = IsCommandEnabled(scene, row.op_id);
                if (ImGui::MenuItem(label.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(), ticked, enabled))
                    RunShellCommand(scene, row.op_id);
                // The shared right-click menu (shortcut, favourites, top bar,
                // custom shelf) of the row's command.
                if (scene.settings != nullptr && row.kind != K::Plain)
                    vesk_uv::OperatorSearch::ShowButtonContextMenu(row.op_id, label.c_str(), *scene.settings);
                if (!IsCommandAvailable(row.op_id) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    ImGui::SetTooltip("Not available in this build");
                break;
            }
        }
    }
}

}  // namespace

const std::vector<MenuDef>& MainMenus() {
    static const std::vector<MenuDef> menus = BuildMenus();
    return menus;
}

std::string CommandLabel(std::string_view op_id) {
    for (const MenuDef& m : MainMenus())
        for (const MenuRow& r : m.rows)
            if (op_id == r.op_id && r.label[0] != '\0') return r.label;
    if (const auto* entry = vesk_uv::OperatorSearch::FindOperator(std::string(op_id))) return entry->name;
    return std::string(op_id);
}

std::string MenuShortcutText(const vesk_uv::AppSettings* settings, const char* op_id, const char* hint) {
    if (settings == nullptr) return hint != nullptr ? hint : "";
    // An unbound built-in action shows no text at all (not the hint).
    const auto it = settings->op_hotkeys.find(op_id);
    vesk_uv::HotkeyAction action;
    if ((it == settings->op_hotkeys.end() || it->second.key == 0) &&
        vesk_uv::AppSettings::TryMapOpIdToHotkeyAction(op_id, action) && settings->hotkeys[action].key == 0)
        return {};
    return settings->GetActionHotkeyStr(op_id, hint);
}

void DrawMainMenuBar(ShellScene& scene) {
    if (!ImGui::BeginMainMenuBar()) return;
    for (const MenuDef& menu : MainMenus()) {
        if (!ImGui::BeginMenu(menu.name)) continue;
        if (std::string_view(menu.name) == "Unwrap" && scene.ComputeBusy()) {
            ImGui::PushStyleColor(ImGuiCol_Text, vesk_uv::ui::ThemeManager::Instance().GetColor("status_error"));
            if (ImGui::MenuItem("Cancel Active UV Compute", "Esc")) RunShellCommand(scene, "cancel_compute");
            ImGui::PopStyleColor();
            ImGui::Separator();
        }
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
