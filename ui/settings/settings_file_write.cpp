// Writing the settings file: the whole record in a fixed key order.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "diag/user_paths.h"
#include "platform/platform_atomic_file.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_file_internal.h"
#include "ui/settings/settings_text.h"

namespace vesk_uv {

namespace {

using settings_text::ColourText;
using settings_text::FloatText;

// Text values run to the end of their line: a line break inside one would
// split it and inject keys on the next load.
std::string OneLine(const std::string& s) {
    // Line breaks are removed, not replaced with a space, so "a\r\nb" becomes "ab" and a string
    // made only of breaks becomes empty. Other characters, '=' included, pass through untouched.
    std::string out;
    // The result can never be longer than the input, so one reservation covers the whole loop.
    out.reserve(s.size());
    for (char c : s) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

// A key part the reader gives back as it was written: no line break, no '='
// and no NUL (which no token or operator name holds, and a text file should
// not).
bool SafeKeyPart(const std::string& s) {
    // An empty part is refused too: it would leave a bare prefix such as "op_hk_" as the key. The
    // length 4 has to be given because the set itself contains a NUL; built from the pointer
    // alone, the view would end after '=' and NUL would not be looked for.
    return !s.empty() && s.find_first_of(std::string_view("\r\n=\0", 4)) == std::string::npos;
}

// Collects the file text in memory. The typed methods turn a value into text and hand it to Line,
// so the "key=value" layout is decided in one place; only Raw goes around it.
class Writer {
public:
    // Appends key and value exactly as given, without checking either. A caller that passes free
    // text must run it through OneLine first, and one that builds a key from stored names must
    // test them with SafeKeyPart.
    void Line(std::string_view key, const std::string& value) {
        out_ += key;
        out_ += '=';
        out_ += value;
        out_ += '\n';
    }
    // Floats go through FloatText and not std::to_string, which always prints six decimals and
    // follows the C locale for the decimal separator.
    void F(const char* key, float v) { Line(key, FloatText(v)); }
    void I(const char* key, int v) { Line(key, std::to_string(v)); }
    void U(const char* key, uint32_t v) { Line(key, std::to_string(v)); }
    void B(const char* key, bool v) { Line(key, v ? "1" : "0"); }
    void T(const char* key, const std::string& v) { Line(key, OneLine(v)); }
    void C(const char* key, const ImVec4& v) { Line(key, ColourText(v)); }
    // The text has to bring its own '\n'; without it the next key would be glued onto the same
    // line.
    void Raw(const char* text) { out_ += text; }
    // Hands out a mutable reference so that the finished buffer can be moved out, not copied.
    std::string& text() { return out_; }

private:
    std::string out_;
};

}  // namespace

// Builds the complete text without touching the disk. The key strings are the file format: a
// renamed key no longer matches the one in files already saved. A new setting needs its own line
// here, or it is not saved.
std::string SettingsFileText(const AppSettings& s) {
    Writer w;
    w.Raw("# Plyra User Settings\n");
    w.F("island_border_width", s.island_border_width);
    w.F("mesh_hole_width", s.mesh_hole_width);
    w.F("seam_line_width", s.seam_line_width);
    w.F("selected_edge_width", s.selected_edge_width);
    w.F("live_wire_width", s.live_wire_width);
    w.F("bleed_line_width", s.bleed_line_width);
    w.F("bleed_fill_opacity", s.bleed_fill_opacity);
    w.U("bleed_texture_res", s.bleed_texture_res);
    w.U("bleed_texture_res_y", s.bleed_texture_res_y);
    w.I("texture_preview_max_res", s.texture_preview_max_res);
    w.U("bleed_padding_px", s.bleed_padding_px);
    w.F("pack_time_limit_sec", s.pack_time_limit_sec);
    w.I("pack_rotation_mode", s.pack_rotation_mode);
    w.B("pack_allow_holes", s.pack_allow_holes);
    w.B("pack_pre_align_obb", s.pack_pre_align_obb);
    w.B("pack_enable_squeeze", s.pack_enable_squeeze);
    w.B("pack_maximize_fill", s.pack_maximize_fill);
    w.B("pack_individual_scaling", s.pack_individual_scaling);
    w.F("pack_max_individual_scale", s.pack_max_individual_scale);
    w.B("pack_normalize_td", s.pack_normalize_td);
    w.B("pack_multi_udim", s.pack_multi_udim);
    w.B("pack_only_active_set", s.pack_only_active_set);
    w.B("use_custom_padding_per_res", s.use_custom_padding_per_res);
    // Writes custom_padding_0 to custom_padding_4; the array must hold at least five entries.
    for (int i = 0; i < 5; ++i) w.Line("custom_padding_" + std::to_string(i), std::to_string(s.custom_padding[i]));
    w.F("wireframe_opacity", s.wireframe_opacity);
    w.F("wireframe_thickness", s.wireframe_thickness);
    w.F("overlap_glow_opacity", s.overlap_glow_opacity);
    w.F("stretch_sensitivity", s.stretch_sensitivity);
    w.F("target_texel_density", s.target_texel_density);
    w.B("td_scale_individual_centers", s.td_scale_individual_centers);
    w.F("udim_move_step_u", s.udim_move_step_u);
    w.F("udim_move_step_v", s.udim_move_step_v);
    w.B("show_flipped_uvs", s.show_flipped_uvs);
    w.F("flipped_uv_intensity", s.flipped_uv_intensity);
    w.T("active_theme_template", s.active_theme_template);
    w.I("theme_config_version", s.theme_config_version);
    // The token becomes part of the key, so an unusable one drops its whole entry. A token "a=b"
    // would give "theme_override_a=b=...", where the end of the key can no longer be told. The
    // value only needs its line breaks removed, since it runs to the end of the line.
    for (const auto& [token, value] : s.theme_overrides) {
        if (SafeKeyPart(token)) w.Line("theme_override_" + token, OneLine(value));
    }
    w.I("td_unit_mode", s.td_unit_mode);
    w.B("relax_auto_unflip", s.relax_auto_unflip);
    w.B("show_grid_2d", s.show_grid_2d);
    w.I("grid_subdivisions", s.grid_subdivisions);
    // A separate key and field from the one above, differing only by an underscore; the two
    // spellings must not be merged.
    w.I("grid_sub_divisions", s.grid_sub_divisions);
    w.B("show_udim_labels", s.show_udim_labels);
    w.B("grid_snap_enabled", s.grid_snap_enabled);
    w.B("show_3d_bg_gradient", s.show_3d_bg_gradient);
    w.B("show_3d_floor_grid", s.show_3d_floor_grid);
    w.F("gizmo_snap_angle_deg", s.gizmo_snap_angle_deg);
    w.B("show_shell_td_info", s.show_shell_td_info);
    w.B("shell_td_selected_only", s.shell_td_selected_only);
    w.B("sync_3d_overlay", s.sync_3d_overlay);
    w.B("show_smart_tooltips", s.show_smart_tooltips);
    w.I("undo_history_limit", s.undo_history_limit);
    w.B("auto_save_settings_on_exit", s.auto_save_settings_on_exit);
    w.B("welcome_completed", s.welcome_completed);
    w.B("idle_throttle_enabled", s.idle_throttle_enabled);
    w.B("show_perf_diagnostics", s.show_perf_diagnostics);
    w.I("nav_preset", s.nav_preset);
    w.F("nav_zoom_sensitivity", s.nav_zoom_sensitivity);
    w.F("nav_pan_sensitivity", s.nav_pan_sensitivity);
    w.I("texture_display_mode", s.texture_display_mode);
    w.B("show_texture_2d", s.show_texture_2d);
    w.B("show_texture_3d", s.show_texture_3d);
    w.B("texture_on_2d_background", s.texture_on_2d_background);
    w.B("bg_texture_tile_udims", s.bg_texture_tile_udims);
    w.F("texture_opacity_2d", s.texture_opacity_2d);
    w.F("shell_opacity_2d", s.shell_opacity_2d);
    w.F("shell_selection_opacity", s.shell_selection_opacity);
    w.F("checker_repeat", s.checker_repeat);
    w.I("normal_map_mode", s.normal_map_mode);
    w.F("normal_map_strength", s.normal_map_strength);
    w.T("normal_map_path", s.normal_map_path);
    w.B("edge_loop_triangle_aware", s.edge_loop_triangle_aware);
    w.B("edge_selection_ring_mode", s.edge_selection_ring_mode);
    w.B("edge_shortest_path_mode", s.edge_shortest_path_mode);
    w.B("snap_to_seams", s.snap_to_seams);
    w.F("planar_angle_threshold", s.planar_angle_threshold);
    w.I("angle_fill_holes_threshold", s.angle_fill_holes_threshold);
    w.I("compute_backend_mode", s.compute_backend_mode);
    w.I("renderer_backend_mode", s.renderer_backend_mode);
    w.I("slim_batch_iterations", s.slim_batch_iterations);
    w.I("rectify_slim_iterations", s.rectify_slim_iterations);
    w.B("rectify_keep_constraints", s.rectify_keep_constraints);
    w.B("prevent_self_overlaps", s.prevent_self_overlaps);
    w.F("similarity_tolerance", s.similarity_tolerance);
    w.B("stack_and_group_pipeline", s.stack_and_group_pipeline);
    w.I("shelve_udim_target", s.shelve_udim_target);
    const AutoSeamConfig& a = s.auto_seam;
    // Enums are stored as their numbers, so renumbering or reordering the enumerators changes what
    // existing files mean.
    w.I("auto_seam_algorithm", static_cast<int>(a.algorithm));
    w.I("auto_seam_mode", static_cast<int>(a.mode));
    w.F("auto_seam_placement", a.placement);
    w.F("auto_seam_distortion_tol", a.distortionTol);
    w.F("auto_seam_straightness", a.straightness);
    w.B("auto_seam_symmetry", a.symmetry);
    w.B("auto_seam_cut_materials", a.cutMaterials);
    w.B("auto_seam_hard_normals", a.hardNormals);
    w.F("auto_seam_hard_crease", a.hardCreaseDeg);
    w.F("auto_seam_planar_tol", a.planarTolDeg);
    w.B("auto_seam_cut_cylinders", a.cutCylinders);
    w.F("auto_seam_valley_bias", a.valleyBias);
    w.F("auto_seam_ridge_bias", a.ridgeBias);
    w.F("auto_seam_cone_deg", a.coneDeg);
    w.I("auto_seam_max_islands", a.maxIslands);
    w.I("auto_seam_min_faces", a.minFaces);
    w.B("auto_seam_snap_loops", a.snapLoops);
    w.B("auto_seam_unwrap", a.autoUnwrap);
    w.B("auto_seam_pack", a.autoPack);
    w.I("pack_mode", s.pack_mode);
    w.B("show_2d_viewport", s.show_2d_viewport);
    w.B("show_3d_viewport", s.show_3d_viewport);
    w.B("show_tool_shelf", s.show_tool_shelf);
    w.B("show_uv_set_manager", s.show_uv_set_manager);
    w.B("show_outliner", s.show_outliner);
    w.B("color_by_object", s.color_by_object);
    w.B("show_top_bar", s.show_top_bar);
    w.B("show_status_bar", s.show_status_bar);
    w.B("bridge_auto_sync_enabled", s.bridge_auto_sync_enabled);
    w.B("goz_polygroups_to_seams", s.goz_polygroups_to_seams);
    w.U("fbx_reader_memory_limit_gb", s.fbx_reader_memory_limit_gb);
    w.U("fbx_reader_time_limit_s", s.fbx_reader_time_limit_s);
    w.B("show_custom_shelf", s.show_custom_shelf);
    w.B("enable_ui_customize", s.enable_ui_customize);
    w.I("toolbar_icon_mode", s.toolbar_icon_mode);
    w.B("show_2d_toolbar", s.show_2d_toolbar);
    w.B("show_3d_toolbar", s.show_3d_toolbar);
    w.I("complete_seam_max_gap", s.complete_seam_max_gap);
    for (int g = 0; g < 9; ++g) {
        w.Line("tb_grp_" + std::to_string(g), s.tb_grp_customized[g] ? "1" : "0");
        w.Line("tb_grp_vis_" + std::to_string(g), s.tb_grp_vis[g] ? "1" : "0");
    }
    {
        std::string order;
        // The stored order is used only when it has exactly nine entries, which also keeps the
        // indexing below in range. With any other size, say 7, the line falls back to
        // "0,1,2,3,4,5,6,7,8".
        const bool nine = s.tb_grp_order.size() == 9;
        for (int i = 0; i < 9; ++i) {
            if (i > 0) order += ',';
            order += std::to_string(nine ? s.tb_grp_order[i] : i);
        }
        w.Line("tb_grp_order", order);
    }
    for (int g = 0; g < 8; ++g) {
        // An id holding a comma would split into two on reading: left out.
        std::string list;
        for (const std::string& id : s.tb_grp_extra[g]) {
            // Cleaned before it is tested, so an id consisting only of line breaks counts as empty
            // and is skipped.
            const std::string one = OneLine(id);
            if (one.empty() || one.find(',') != std::string::npos) continue;
            // The comma depends on what has been kept so far, not on the loop position, so a
            // skipped id leaves no gap: "a", "b,c", "d" gives "a,d".
            if (!list.empty()) list += ',';
            list += one;
        }
        // A group with no usable id gets no line at all, not an empty value.
        if (!list.empty()) w.Line("tb_grp_extra_" + std::to_string(g), list);
    }
    w.F("ui_scale", s.ui_scale);
    w.I("font_config_version", s.font_config_version);
    w.I("font_index", s.font_index);
    w.F("font_size", s.font_size);
    w.B("font_bold", s.font_bold);
    w.T("custom_font_path", s.custom_font_path);
    w.T("selected_font_name", s.selected_font_name);
    // Writes the count first, then one numbered line per entry. Empty entries are written as well,
    // so the count always equals the number of item lines: {"a", ""} under quick_fav_ gives a
    // count of 2, then "quick_fav_0=a" and "quick_fav_1=".
    auto items = [&w](const char* count_key, const char* item_prefix, const std::vector<std::string>& list) {
        w.Line(count_key, std::to_string(list.size()));
        for (size_t i = 0; i < list.size(); ++i) w.Line(item_prefix + std::to_string(i), OneLine(list[i]));
    };
    items("custom_shelf_count", "custom_item_", s.custom_shelf_items);
    items("quick_fav_count", "quick_fav_", s.quick_favs);
    items("top_bar_custom_count", "top_bar_custom_", s.top_bar_custom_items);
    // The same count-then-items layout, but with five keys per panel that share the index as
    // suffix: the second panel uses panel_id_1, panel_title_1 and so on.
    w.Line("shelf_panels_count", std::to_string(s.shelf_panels.size()));
    for (size_t i = 0; i < s.shelf_panels.size(); ++i) {
        const AppSettings::ShelfPanelConfig& p = s.shelf_panels[i];
        const std::string n = std::to_string(i);
        w.Line("panel_id_" + n, OneLine(p.id));
        w.Line("panel_title_" + n, OneLine(p.title));
        w.Line("panel_tab_" + n, OneLine(p.tab));
        w.Line("panel_open_" + n, p.open ? "1" : "0");
        w.Line("panel_detached_" + n, p.detached ? "1" : "0");
    }
    // Each table entry pairs a key with a pointer to an ImVec4 member, so a colour added to that
    // table is saved without a change here.
    for (const SettingsColourKey& c : SettingsColourKeys()) w.C(c.key, s.*(c.member));
    // The number is a constant and not a field of s, so each save stamps 4 whatever the settings
    // were loaded from.
    w.Raw("hotkey_version=4\n");
    for (int i = 0; i < kHotkeyActionCount; ++i) {
        // Names and bindings are matched by index: kHotkeyKeyNames must follow the order of the
        // hotkeys array and cover kHotkeyActionCount entries.
        w.Line(std::string("hotkey_name_") + kHotkeyKeyNames[i], settings_text::KeyBindText(s.hotkeys[i]));
    }
    for (int i = 0; i < 10; ++i) {
        w.Line("cam_mouse_" + std::to_string(i), settings_text::MouseBindText(s.cam_mouse[i]));
    }
    w.B("cam_wheel_zoom_enabled", s.cam_wheel_zoom_enabled);
    w.B("cam_invert_zoom", s.cam_invert_zoom);
    for (const auto& [id, bind] : s.op_hotkeys) {
        // An operator without a key is left out, so clearing a binding removes its line from the
        // next saved file.
        if (!SafeKeyPart(id) || bind.key == 0) continue;
        w.Line("op_hk_" + id, settings_text::KeyBindText(bind));
    }
    // text() returns an lvalue reference, so without the move the whole buffer would be copied.
    // The writer is not used again after this.
    return std::move(w.text());
}

// Returns false when the path cannot be converted or the write fails; a std::exception from the
// conversion does not reach the caller.
bool WriteSettingsBytes(const std::string& path_utf8, const std::string& bytes) {
    std::filesystem::path path;
    try {
        path = plyra::Utf8ToPath(path_utf8);
    } catch (const std::exception&) {
        return false;
    }
    std::error_code ec;
    // A bare file name has no parent, so there is nothing to create. The error_code overload
    // reports file system errors through ec instead of throwing; ec is not examined, and the
    // result returned is that of the write below.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // The old file is replaced only by a complete, synced new one: a full
    // disk or a crash mid-write leaves it as it was.
    std::string error;
    // The size is passed explicitly, so the content does not depend on a terminating NUL. The
    // message in error stays local; callers learn only success or failure.
    return plyra::platform::WriteFileAtomically(plyra::PathToUtf8(path), bytes.data(), bytes.size(), &error);
}

// The text is complete before WriteSettingsBytes starts, so no file work begins until every
// setting has been formatted.
bool AppSettings::SaveToFile(const std::string& path) const { return WriteSettingsBytes(path, SettingsFileText(*this)); }

}  // namespace vesk_uv
