// Reading the settings file: dispatch by key, then migrations and completion.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "diag/crash_logger.h"
#include "diag/user_paths.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "ui/settings/settings_file_internal.h"
#include "ui/settings/settings_text.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv {

namespace {

using namespace settings_text;
using std::string_view;

// Loads a settings file into an existing record, one "key=value" line at a time. Exact keys go
// through a map of small handlers; numbered and named families are recognised by prefix. Facts
// that matter beyond their own line, such as versions and which bindings were given, collect in a
// ReadState, and the migrations use them once all lines are read. A line that cannot be used is
// counted rather than ending the load, and a copy of the original file is then attempted before
// any save. This table pairs each colour key with its member and is also handed out through
// SettingsColourKeys.
constexpr SettingsColourKey kColourKeys[] = {
    {"col_ui_button", &AppSettings::col_ui_button},
    {"col_ui_button_hovered", &AppSettings::col_ui_button_hovered},
    {"col_ui_button_active", &AppSettings::col_ui_button_active},
    {"col_ui_window_bg", &AppSettings::col_ui_window_bg},
    {"col_ui_child_bg", &AppSettings::col_ui_child_bg},
    {"col_ui_frame_bg", &AppSettings::col_ui_frame_bg},
    {"col_ui_header", &AppSettings::col_ui_header},
    {"col_ui_header_hovered", &AppSettings::col_ui_header_hovered},
    {"col_ui_header_active", &AppSettings::col_ui_header_active},
    {"col_ui_text", &AppSettings::col_ui_text},
    {"col_ui_border", &AppSettings::col_ui_border},
    {"col_ui_shelf_header_open", &AppSettings::col_ui_shelf_header_open},
    {"col_ui_shelf_accent", &AppSettings::col_ui_shelf_accent},
    {"col_wireframe", &AppSettings::col_wireframe},
    {"col_bleed_line", &AppSettings::col_bleed_line},
    {"col_bleed_collision", &AppSettings::col_bleed_collision},
    {"col_island_border", &AppSettings::col_island_border},
    {"col_mesh_holes", &AppSettings::col_mesh_holes},
    {"col_island_face", &AppSettings::col_island_face},
    {"col_island_selected", &AppSettings::col_island_selected},
    {"col_flipped_shell", &AppSettings::col_flipped_shell},
    {"col_overlap_error", &AppSettings::col_overlap_error},
    {"col_seam_line", &AppSettings::col_seam_line},
    {"col_grid_major", &AppSettings::col_grid_major},
    {"col_grid_minor", &AppSettings::col_grid_minor},
    {"col_udim_border", &AppSettings::col_udim_border},
    {"col_checker_a", &AppSettings::col_checker_a},
    {"col_checker_b", &AppSettings::col_checker_b},
};

// What the reader remembers across lines for the migrations.
struct ReadState {
    // Stays 0 when the file has no such line, so a file without a version counts as the oldest and
    // goes through all the version-gated hotkey steps.
    int hotkey_version = 0;
    int font_config_version = 0;
    // Set by migrations whose result should be written back at once. LoadFromFile acts on it for
    // the default settings file alone.
    bool save_needed = false;
    // Marks actions set by a "hotkey_name_" line. Such a line wins over a numbered one in either
    // order: it overwrites an earlier numbered value, and a later numbered line is skipped.
    bool given_by_name[kHotkeyActionCount] = {};
    // Set by the named and the numbered form alike; Migrate takes its absence as the sign that F
    // may still belong to FrameView.
    bool frame_selected_given = false;
    // The numbered lines for slots 53 and 54 exactly as read. Migrate needs the pair together, and
    // the two lines may come in any order.
    bool legacy53_seen = false, legacy54_seen = false;
    KeyBind legacy53, legacy54;
};

// A handler returns false when the line is unusable (it then changes nothing
// further; what it changed before failing stays).
using Handler = std::function<bool(AppSettings&, string_view, ReadState&)>;

// Out-of-range numbers are pulled to the nearest limit and the line still counts as usable: a
// texture size of 0 becomes 64 and does not cause a ".damaged" copy.
template <class T>
T Clamp(T v, T lo, T hi) {
    return std::min(std::max(v, lo), hi);
}

// Returns a handler bound to one member. The value is parsed into a local first, so a line that
// fails to parse leaves the member as it was. The numeric factories below follow the same pattern,
// with limits where a pair is given.
Handler Float(float AppSettings::*m) {
    return [m](AppSettings& s, string_view v, ReadState&) {
        float f;
        if (!ParseFloat(v, f)) return false;
        s.*m = f;
        return true;
    };
}
Handler Float(float AppSettings::*m, float lo, float hi) {
    return [m, lo, hi](AppSettings& s, string_view v, ReadState&) {
        float f;
        if (!ParseFloat(v, f)) return false;
        s.*m = Clamp(f, lo, hi);
        return true;
    };
}
Handler Int(int AppSettings::*m) {
    return [m](AppSettings& s, string_view v, ReadState&) {
        int i;
        if (!ParseInt(v, i)) return false;
        s.*m = i;
        return true;
    };
}
Handler Int(int AppSettings::*m, int lo, int hi) {
    return [m, lo, hi](AppSettings& s, string_view v, ReadState&) {
        int i;
        if (!ParseInt(v, i)) return false;
        s.*m = Clamp(i, lo, hi);
        return true;
    };
}
Handler Uint(uint32_t AppSettings::*m, uint32_t lo, uint32_t hi) {
    return [m, lo, hi](AppSettings& s, string_view v, ReadState&) {
        uint32_t u;
        if (!ParseUint(v, u)) return false;
        s.*m = Clamp(u, lo, hi);
        return true;
    };
}
// Stored as an integer; any non-zero number means true.
Handler Bool(bool AppSettings::*m) {
    return [m](AppSettings& s, string_view v, ReadState&) {
        int i;
        if (!ParseInt(v, i)) return false;
        s.*m = i != 0;
        return true;
    };
}
// Takes the value verbatim and cannot fail. Lines are split at their first '=', so a font path
// that itself contains '=' arrives whole, and an empty value clears the text.
Handler Text(std::string AppSettings::*m) {
    return [m](AppSettings& s, string_view v, ReadState&) {
        s.*m = std::string(v);
        return true;
    };
}
// The seam settings live in the nested auto_seam struct, so their member pointers have a different
// type and need factories of their own.
Handler SeamFloat(float AutoSeamConfig::*m, float lo, float hi) {
    return [m, lo, hi](AppSettings& s, string_view v, ReadState&) {
        float f;
        if (!ParseFloat(v, f)) return false;
        s.auto_seam.*m = Clamp(f, lo, hi);
        return true;
    };
}
Handler SeamInt(int32_t AutoSeamConfig::*m, int lo, int hi) {
    return [m, lo, hi](AppSettings& s, string_view v, ReadState&) {
        int i;
        if (!ParseInt(v, i)) return false;
        s.auto_seam.*m = Clamp(i, lo, hi);
        return true;
    };
}
Handler SeamBool(bool AutoSeamConfig::*m) {
    return [m](AppSettings& s, string_view v, ReadState&) {
        int i;
        if (!ParseInt(v, i)) return false;
        s.auto_seam.*m = i != 0;
        return true;
    };
}

// The map is built on the first call and shared by later loads. Its keys are views of string
// literals, which outlive it. Assigning the same key twice here would silently keep the later
// handler.
const std::map<string_view, Handler>& ScalarHandlers() {
    static const std::map<string_view, Handler> h = [] {
        using S = AppSettings;
        std::map<string_view, Handler> m;
        m["island_border_width"] = Float(&S::island_border_width);
        m["mesh_hole_width"] = Float(&S::mesh_hole_width);
        m["seam_line_width"] = Float(&S::seam_line_width);
        m["selected_edge_width"] = Float(&S::selected_edge_width);
        m["live_wire_width"] = Float(&S::live_wire_width);
        m["bleed_line_width"] = Float(&S::bleed_line_width);
        m["bleed_fill_opacity"] = Float(&S::bleed_fill_opacity);
        // A zero or absurd texture size would reach the canvas and the renderer.
        m["bleed_texture_res"] = Uint(&S::bleed_texture_res, 64, 16384);
        m["bleed_texture_res_y"] = Uint(&S::bleed_texture_res_y, 64, 16384);
        // Only the listed sizes are taken. Another number, such as 3000, leaves the current value
        // in place but still counts as a usable line.
        m["texture_preview_max_res"] = [](S& s, string_view v, ReadState&) {
            int i;
            if (!ParseInt(v, i)) return false;
            if (i == -1 || i == 0 || i == 512 || i == 1024 || i == 2048 || i == 4096) s.texture_preview_max_res = i;
            return true;
        };
        m["bleed_padding_px"] = Uint(&S::bleed_padding_px, 0, 4096);
        m["pack_time_limit_sec"] = Float(&S::pack_time_limit_sec, 0.1f, 3600.0f);
        m["pack_rotation_mode"] = Int(&S::pack_rotation_mode, 0, 3);
        m["pack_allow_holes"] = Bool(&S::pack_allow_holes);
        m["pack_mode"] = Int(&S::pack_mode, 0, 1);
        m["pack_pre_align_obb"] = Bool(&S::pack_pre_align_obb);
        m["pack_enable_squeeze"] = Bool(&S::pack_enable_squeeze);
        m["pack_maximize_fill"] = Bool(&S::pack_maximize_fill);
        m["pack_individual_scaling"] = Bool(&S::pack_individual_scaling);
        m["pack_max_individual_scale"] = Float(&S::pack_max_individual_scale, 1.0f, 2.0f);
        m["pack_normalize_td"] = Bool(&S::pack_normalize_td);
        m["pack_multi_udim"] = Bool(&S::pack_multi_udim);
        m["pack_only_active_set"] = Bool(&S::pack_only_active_set);
        m["use_custom_padding_per_res"] = Bool(&S::use_custom_padding_per_res);
        m["wireframe_opacity"] = Float(&S::wireframe_opacity);
        m["wireframe_thickness"] = Float(&S::wireframe_thickness, 0.5f, 5.0f);
        m["overlap_glow_opacity"] = Float(&S::overlap_glow_opacity);
        m["stretch_sensitivity"] = Float(&S::stretch_sensitivity);
        m["target_texel_density"] = Float(&S::target_texel_density);
        m["td_scale_individual_centers"] = Bool(&S::td_scale_individual_centers);
        m["udim_move_step_u"] = Float(&S::udim_move_step_u, 0.01f, 100.0f);
        m["udim_move_step_v"] = Float(&S::udim_move_step_v, 0.01f, 100.0f);
        m["show_flipped_uvs"] = Bool(&S::show_flipped_uvs);
        m["flipped_uv_intensity"] = Float(&S::flipped_uv_intensity, 0.0f, 1.0f);
        // A name of any length would be drawn in the combo and written back
        // at every save: bounded as template files bound theirs.
        m["active_theme_template"] = [](AppSettings& s, string_view v, ReadState&) {
            s.active_theme_template = ui::ThemeManager::BoundedTemplateName(v);
            return true;
        };
        m["theme_config_version"] = Int(&S::theme_config_version);
        m["td_unit_mode"] = Int(&S::td_unit_mode, 0, 2);
        m["relax_auto_unflip"] = Bool(&S::relax_auto_unflip);
        m["show_grid_2d"] = Bool(&S::show_grid_2d);
        m["grid_subdivisions"] = Int(&S::grid_subdivisions);
        m["grid_sub_divisions"] = Int(&S::grid_sub_divisions);
        m["show_udim_labels"] = Bool(&S::show_udim_labels);
        m["grid_snap_enabled"] = Bool(&S::grid_snap_enabled);
        m["show_3d_bg_gradient"] = Bool(&S::show_3d_bg_gradient);
        m["show_3d_floor_grid"] = Bool(&S::show_3d_floor_grid);
        m["gizmo_snap_angle_deg"] = Float(&S::gizmo_snap_angle_deg, 1.0f, 90.0f);
        m["show_shell_td_info"] = Bool(&S::show_shell_td_info);
        m["shell_td_selected_only"] = Bool(&S::shell_td_selected_only);
        m["sync_3d_overlay"] = Bool(&S::sync_3d_overlay);
        m["show_smart_tooltips"] = Bool(&S::show_smart_tooltips);
        m["undo_history_limit"] = Int(&S::undo_history_limit, 4, 200);
        m["auto_save_settings_on_exit"] = Bool(&S::auto_save_settings_on_exit);
        m["welcome_completed"] = Bool(&S::welcome_completed);
        m["idle_throttle_enabled"] = Bool(&S::idle_throttle_enabled);
        m["show_perf_diagnostics"] = Bool(&S::show_perf_diagnostics);
        m["nav_preset"] = Int(&S::nav_preset, 0, 3);
        m["nav_zoom_sensitivity"] = Float(&S::nav_zoom_sensitivity, 0.25f, 3.0f);
        m["nav_pan_sensitivity"] = Float(&S::nav_pan_sensitivity, 0.25f, 3.0f);
        m["texture_display_mode"] = Int(&S::texture_display_mode);
        m["show_texture_2d"] = Bool(&S::show_texture_2d);
        m["show_texture_3d"] = Bool(&S::show_texture_3d);
        m["texture_on_2d_background"] = Bool(&S::texture_on_2d_background);
        m["bg_texture_tile_udims"] = Bool(&S::bg_texture_tile_udims);
        m["texture_opacity_2d"] = Float(&S::texture_opacity_2d);
        m["shell_opacity_2d"] = Float(&S::shell_opacity_2d);
        m["shell_selection_opacity"] = Float(&S::shell_selection_opacity, 0.05f, 1.0f);
        m["checker_repeat"] = Float(&S::checker_repeat);
        m["normal_map_mode"] = Int(&S::normal_map_mode);
        m["normal_map_strength"] = Float(&S::normal_map_strength);
        m["normal_map_path"] = Text(&S::normal_map_path);
        m["edge_loop_triangle_aware"] = Bool(&S::edge_loop_triangle_aware);
        m["edge_selection_ring_mode"] = Bool(&S::edge_selection_ring_mode);
        m["edge_shortest_path_mode"] = Bool(&S::edge_shortest_path_mode);
        m["snap_to_seams"] = Bool(&S::snap_to_seams);
        m["planar_angle_threshold"] = Float(&S::planar_angle_threshold);
        m["angle_fill_holes_threshold"] = Int(&S::angle_fill_holes_threshold, 0, 100);
        m["compute_backend_mode"] = Int(&S::compute_backend_mode, 0, 2);
        m["renderer_backend_mode"] = Int(&S::renderer_backend_mode, 0, 2);
        // A huge count would make Relax run for hours.
        m["slim_batch_iterations"] = Int(&S::slim_batch_iterations, 1, 1000);
        m["rectify_slim_iterations"] = Int(&S::rectify_slim_iterations, 0, 1000);
        m["rectify_keep_constraints"] = Bool(&S::rectify_keep_constraints);
        m["prevent_self_overlaps"] = Bool(&S::prevent_self_overlaps);
        m["similarity_tolerance"] = Float(&S::similarity_tolerance, 0.001f, 0.5f);
        m["stack_and_group_pipeline"] = Bool(&S::stack_and_group_pipeline);
        m["shelve_udim_target"] = Int(&S::shelve_udim_target, 1001, 1099);
        // Clamped before the cast, so the enum never receives a number outside 0..3: a stored 7
        // becomes 3.
        m["auto_seam_algorithm"] = [](S& s, string_view v, ReadState&) {
            int i;
            if (!ParseInt(v, i)) return false;
            s.auto_seam.algorithm = static_cast<AlgorithmMode>(Clamp(i, 0, 3));
            return true;
        };
        m["auto_seam_mode"] = [](S& s, string_view v, ReadState&) {
            int i;
            if (!ParseInt(v, i)) return false;
            s.auto_seam.mode = static_cast<AutoSeamMode>(Clamp(i, 0, 2));
            return true;
        };
        // Also derives the two biases from the placement: 0.5 gives ridge 7.5 and valley 2.5, and
        // 0 gives 5 for both. Handlers run in file order, so explicit "auto_seam_ridge_bias" and
        // "auto_seam_valley_bias" lines must come after this one to keep their own values.
        m["auto_seam_placement"] = [](S& s, string_view v, ReadState&) {
            float f;
            if (!ParseFloat(v, f)) return false;
            const float p = Clamp(f, -1.0f, 1.0f);
            s.auto_seam.placement = p;
            s.auto_seam.ridgeBias = 5.0f * (1.0f + p);
            s.auto_seam.valleyBias = 5.0f * (1.0f - p);
            return true;
        };
        m["auto_seam_distortion_tol"] = SeamFloat(&AutoSeamConfig::distortionTol, 0.05f, 0.95f);
        m["auto_seam_straightness"] = SeamFloat(&AutoSeamConfig::straightness, 0.0f, 1.0f);
        m["auto_seam_symmetry"] = SeamBool(&AutoSeamConfig::symmetry);
        m["auto_seam_cut_materials"] = SeamBool(&AutoSeamConfig::cutMaterials);
        m["auto_seam_hard_normals"] = SeamBool(&AutoSeamConfig::hardNormals);
        m["auto_seam_hard_crease"] = SeamFloat(&AutoSeamConfig::hardCreaseDeg, 15.0f, 89.0f);
        m["auto_seam_planar_tol"] = SeamFloat(&AutoSeamConfig::planarTolDeg, 0.5f, 10.0f);
        m["auto_seam_cut_cylinders"] = SeamBool(&AutoSeamConfig::cutCylinders);
        m["auto_seam_valley_bias"] = SeamFloat(&AutoSeamConfig::valleyBias, 0.0f, 20.0f);
        m["auto_seam_ridge_bias"] = SeamFloat(&AutoSeamConfig::ridgeBias, 0.0f, 20.0f);
        m["auto_seam_cone_deg"] = SeamFloat(&AutoSeamConfig::coneDeg, 45.0f, 175.0f);
        m["auto_seam_max_islands"] = SeamInt(&AutoSeamConfig::maxIslands, 0, 512);
        m["auto_seam_min_faces"] = SeamInt(&AutoSeamConfig::minFaces, 1, 256);
        m["auto_seam_snap_loops"] = SeamBool(&AutoSeamConfig::snapLoops);
        m["auto_seam_unwrap"] = SeamBool(&AutoSeamConfig::autoUnwrap);
        m["auto_seam_pack"] = SeamBool(&AutoSeamConfig::autoPack);
        m["show_2d_viewport"] = Bool(&S::show_2d_viewport);
        m["show_3d_viewport"] = Bool(&S::show_3d_viewport);
        m["show_tool_shelf"] = Bool(&S::show_tool_shelf);
        m["show_uv_set_manager"] = Bool(&S::show_uv_set_manager);
        m["show_outliner"] = Bool(&S::show_outliner);
        m["color_by_object"] = Bool(&S::color_by_object);
        m["show_top_bar"] = Bool(&S::show_top_bar);
        m["show_status_bar"] = Bool(&S::show_status_bar);
        m["bridge_auto_sync_enabled"] = Bool(&S::bridge_auto_sync_enabled);
        m["goz_polygroups_to_seams"] = Bool(&S::goz_polygroups_to_seams);
        m["fbx_reader_memory_limit_gb"] = Uint(&S::fbx_reader_memory_limit_gb, 0, 1024);
        m["fbx_reader_time_limit_s"] = Uint(&S::fbx_reader_time_limit_s, 5, 86400);
        m["show_custom_shelf"] = Bool(&S::show_custom_shelf);
        m["enable_ui_customize"] = Bool(&S::enable_ui_customize);
        m["toolbar_icon_mode"] = Int(&S::toolbar_icon_mode, 0, 2);
        m["show_2d_toolbar"] = Bool(&S::show_2d_toolbar);
        m["show_3d_toolbar"] = Bool(&S::show_3d_toolbar);
        m["complete_seam_max_gap"] = Int(&S::complete_seam_max_gap, 1, 32);
        m["ui_scale"] = Float(&S::ui_scale, 0.5f, 3.0f);
        // Goes to the ReadState, not the record. Migrate decides on it and then stores the final
        // version in the settings.
        m["font_config_version"] = [](S&, string_view v, ReadState& st) {
            int i;
            if (!ParseInt(v, i)) return false;
            st.font_config_version = i;
            return true;
        };
        // The upper limit is the largest int, so in effect this just turns negative indices into
        // 0.
        m["font_index"] = Int(&S::font_index, 0, 0x7FFFFFFF);
        m["font_size"] = Float(&S::font_size, 10.0f, 30.0f);
        m["font_bold"] = Bool(&S::font_bold);
        m["custom_font_path"] = Text(&S::custom_font_path);
        m["selected_font_name"] = Text(&S::selected_font_name);
        // Read but never written.
        m["td_unit_per_meter"] = [](S& s, string_view v, ReadState&) {
            int i;
            if (!ParseInt(v, i)) return false;
            if (i != 0 && s.td_unit_mode == 0) s.td_unit_mode = 1;
            return true;
        };
        m["show_autoseam_window"] = Bool(&S::show_autoseam_window);
        // One handler per table row, so a colour added to the table is read without further code.
        // Fewer than four components make the line unusable.
        for (const SettingsColourKey& c : kColourKeys) {
            ImVec4 AppSettings::*member = c.member;
            m[c.key] = [member](S& s, string_view v, ReadState&) { return ReadColour(v, s.*member) == 4; };
        }
        m["hotkey_version"] = [](S&, string_view v, ReadState& st) {
            int i;
            if (!ParseInt(v, i)) return false;
            st.hotkey_version = i;
            return true;
        };
        m["cam_wheel_zoom_enabled"] = Bool(&S::cam_wheel_zoom_enabled);
        m["cam_invert_zoom"] = Bool(&S::cam_invert_zoom);
        return m;
    }();
    return h;
}

// substr shortens the count to what is there, so a key shorter than the prefix compares unequal
// and does not throw.
bool StartsWith(string_view s, string_view p) { return s.substr(0, p.size()) == p; }

bool IndexOf(string_view rest, int& out) { return ParseInt(rest, out); }

bool UnsignedIndex(string_view rest, uint32_t& out) { return ParseUint(rest, out); }

// Reads key, Ctrl, Shift, Alt: "546,1,0,0" is Ctrl+A. `out` is written last, so a malformed line
// or a code that is neither 0 nor a named key leaves the old binding intact.
bool ReadKeyBind(string_view v, KeyBind& out) {
    int n[4];
    if (!ReadFourInts(v, n)) return false;
    if (!keys::IsStorableKeyCode(n[0])) return false;
    out = KeyBind{n[0], n[1] != 0, n[2] != 0, n[3] != 0};
    return true;
}

// Entries kept of one id list (shelf, favourites, top bar): more than the
// catalogue and the operators hold together. A line past them is unusable,
// so the original file is kept aside rather than cut without a trace.
constexpr size_t kMaxIdListEntries = 512;

// An empty value is accepted but adds nothing, so blank slots vanish from the list instead of
// counting as errors.
bool ReadList(string_view v, std::vector<std::string>& list) {
    if (v.empty()) return true;
    if (list.size() >= kMaxIdListEntries) return false;
    list.emplace_back(v);
    return true;
}

// One line's key and value; false when the line is unusable.
bool Dispatch(AppSettings& s, string_view key, string_view v, ReadState& st) {
    // Exact keys come first, which keeps "hotkey_version" and "font_index" away from the prefix
    // tests. Among the prefixes the longer must precede the shorter: "tb_grp_vis_" and
    // "tb_grp_extra_" before "tb_grp_", and "hotkey_name_" before "hotkey_". Swapped, the general
    // branch would take the line and reject it.
    const auto& scalars = ScalarHandlers();
    if (const auto it = scalars.find(key); it != scalars.end()) return it->second(s, v, st);
    // Five slots, 0 to 4. Index and value must both parse before the slot is written; the value is
    // then clamped to 1..512.
    if (StartsWith(key, "custom_padding_")) {
        uint32_t i;
        int value;
        if (!UnsignedIndex(key.substr(15), i) || i > 4 || !ParseInt(v, value)) return false;
        s.custom_padding[i] = Clamp(value, 1, 512);
        return true;
    }
    // The rest of the key is the entry's name. A repeated name replaces the earlier value.
    if (StartsWith(key, "theme_override_")) {
        s.theme_overrides[std::string(key.substr(15))] = std::string(v);
        return true;
    }
    if (StartsWith(key, "tb_grp_vis_")) {
        int g, b;
        if (!IndexOf(key.substr(11), g) || g < 0 || g > 8 || !ParseInt(v, b)) return false;
        s.tb_grp_vis[g] = b != 0;
        return true;
    }
    if (key == "tb_grp_order") {
        // Unconvertible pieces are skipped and the order is always repaired,
        // so the bar never loses groups.
        s.tb_grp_order.clear();
        bool all_good = true;
        size_t start = 0;
        // The <= makes the loop visit the piece after the last comma and end once start is one
        // past the size. "3,x,1" stores 3 and 1 and returns false if x does not parse, so the line
        // counts as unusable although its good pieces are kept.
        while (start <= v.size()) {
            const size_t comma = std::min(v.find(',', start), v.size());
            const string_view piece = v.substr(start, comma - start);
            if (!piece.empty()) {
                int g;
                if (ParseInt(piece, g)) s.tb_grp_order.push_back(g);
                else all_good = false;
            }
            start = comma + 1;
        }
        s.EnsureTopBarOrderValid();
        return all_good;
    }
    if (StartsWith(key, "tb_grp_extra_")) {
        int g;
        if (!IndexOf(key.substr(13), g) || g < 0 || g > 7) return false;
        std::vector<std::string>& list = s.tb_grp_extra[g];
        // The line replaces the whole list for group g. Empty pieces are dropped, so "a,,b" gives
        // two entries. Here groups run from 0 to 7, while visibility and customisation accept 0 to
        // 8.
        list.clear();
        size_t start = 0;
        while (start <= v.size()) {
            const size_t comma = std::min(v.find(',', start), v.size());
            if (comma > start) list.emplace_back(v.substr(start, comma - start));
            start = comma + 1;
        }
        return true;
    }
    if (StartsWith(key, "tb_grp_")) {
        int g, b;
        if (!IndexOf(key.substr(7), g) || g < 0 || g > 8 || !ParseInt(v, b)) return false;
        s.tb_grp_customized[g] = b != 0;
        return true;
    }
    // The number in a count line is ignored; the line's effect is to empty the list, so it has to
    // stand before the items. Item lines append in file order whatever their numeric suffix, and
    // without a count line they add to what the record already holds. The same holds for the
    // favourites and the top bar.
    if (key == "custom_shelf_count") return s.custom_shelf_items.clear(), true;
    if (StartsWith(key, "custom_item_")) return ReadList(v, s.custom_shelf_items);
    if (key == "quick_fav_count") return s.quick_favs.clear(), true;
    if (StartsWith(key, "quick_fav_")) return ReadList(v, s.quick_favs);
    if (key == "top_bar_custom_count") return s.top_bar_custom_items.clear(), true;
    if (StartsWith(key, "top_bar_custom_")) return ReadList(v, s.top_bar_custom_items);
    if (key == "shelf_panels_count") return s.shelf_panels.clear(), true;
    static const string_view kPanelKeys[] = {"panel_id_", "panel_title_", "panel_tab_", "panel_open_",
                                             "panel_detached_"};
    // A panel is spread over five lines, one per field, which may come in any order. Whichever
    // arrives first grows the list to its index: "panel_title_3" on an empty list creates four
    // panels, with default values until their own lines are read. The limit of 63 keeps a stray
    // index from allocating a huge list.
    for (int f = 0; f < 5; ++f) {
        if (!StartsWith(key, kPanelKeys[f])) continue;
        uint32_t i;
        if (!UnsignedIndex(key.substr(kPanelKeys[f].size()), i) || i > 63) return false;
        if (s.shelf_panels.size() < i + 1) s.shelf_panels.resize(i + 1);
        AppSettings::ShelfPanelConfig& p = s.shelf_panels[i];
        if (f == 0) p.id = std::string(v);
        else if (f == 1) p.title = std::string(v);
        else if (f == 2) p.tab = std::string(v);
        else {
            int b;
            if (!ParseInt(v, b)) return false;
            (f == 3 ? p.open : p.detached) = b != 0;
        }
        return true;
    }
    // Looks the name up among the enumerator names. An unknown name makes the line unusable, so a
    // file that mentions an action not in the table gets a copy kept.
    if (StartsWith(key, "hotkey_name_")) {
        const string_view name = key.substr(12);
        for (int a = 0; a < kHotkeyActionCount; ++a) {
            if (name != kHotkeyKeyNames[a]) continue;
            KeyBind b;
            if (!ReadKeyBind(v, b)) return false;
            s.hotkeys[a] = b;
            st.given_by_name[a] = true;
            if (a == FrameSelected) st.frame_selected_given = true;
            return true;
        }
        return false;
    }
    if (StartsWith(key, "hotkey_")) {
        int slot;
        KeyBind b;
        if (!IndexOf(key.substr(7), slot) || slot < 0 || slot > 54 || !ReadKeyBind(v, b)) return false;
        // Recorded before the test for a named line, so these hold the raw file values even when
        // the slot itself is not changed.
        if (slot == SplitUVs) st.legacy53_seen = true, st.legacy53 = b;
        if (slot == CompleteSeamLoops) st.legacy54_seen = true, st.legacy54 = b;
        if (st.given_by_name[slot]) return true;
        KeyBind& h = s.hotkeys[slot];
        h = b;
        // Replaces three particular combinations found in numbered lines, whatever the hotkey
        // version: Shift+H for AlignHorizontal becomes Alt+T, Shift+V for AlignVertical becomes
        // Alt+V, and plain P for ToolPaint becomes K. Named lines have their own branch and keep
        // these combinations as given.
        if (slot == AlignHorizontal && h.key == keys::H && h.shift && !h.ctrl) h = {keys::T, false, false, true};
        if (slot == AlignVertical && h.key == keys::V && h.shift && !h.ctrl) h = {keys::V, false, false, true};
        if (slot == ToolPaint && h.key == keys::P && !h.ctrl && !h.shift && !h.alt) h.key = keys::K;
        if (slot == FrameSelected) st.frame_selected_given = true;
        return true;
    }
    if (StartsWith(key, "cam_mouse_")) {
        uint32_t slot;
        int n[4];
        if (!UnsignedIndex(key.substr(10), slot) || slot > 9 || !ReadFourInts(v, n)) return false;
        // A button number outside -1..4 turns the binding off instead of failing the line: 7 is
        // stored as -1, which Enabled() reports as false.
        s.GetCameraMouseBind(static_cast<int>(slot)) =
            MouseBind{(n[0] < -1 || n[0] > 4) ? -1 : n[0], n[1] != 0, n[2] != 0, n[3] != 0};
        return true;
    }
    // The id is stored without checking that an operator of that name exists; only an empty id or
    // a bad binding is refused.
    if (StartsWith(key, "op_hk_")) {
        const string_view id = key.substr(6);
        KeyBind b;
        if (id.empty() || !ReadKeyBind(v, b)) return false;
        s.op_hotkeys[std::string(id)] = b;
        return true;
    }
    // An unknown key counts as unusable. It is not carried over into the record, so the copy made
    // by LoadFromFile is what preserves it.
    return false;
}

bool NoMods(const KeyBind& b) { return !b.ctrl && !b.shift && !b.alt; }

// Adjusts the record after the whole file is read, since the steps depend on which lines were
// present. The version tests are cumulative: version 0 or 1 passes all three hotkey steps, version
// 3 just the last. Each step also checks for the exact binding it replaces, so a different user
// choice stays as it is.
void Migrate(AppSettings& s, ReadState& st) {
    if (st.hotkey_version <= 1) {
        const KeyBind shift_alt_v{keys::V, false, true, true};
        // Applies when neither action was given by name, slot 53 was unbound and slot 54 held
        // Shift+Alt+V. The binding then moves to SplitUVs and CompleteSeamLoops becomes unbound,
        // which matches the default table. This step does not request a save.
        if (!st.given_by_name[SplitUVs] && !st.given_by_name[CompleteSeamLoops] && st.legacy53_seen &&
            st.legacy53.key == 0 && st.legacy54_seen && st.legacy54 == shift_alt_v) {
            s.hotkeys[SplitUVs] = shift_alt_v;
            s.hotkeys[CompleteSeamLoops] = KeyBind{};
        }
    }
    if (st.hotkey_version <= 2) {
        KeyBind& live = s.hotkeys[ToggleLiveSLIM];
        // Plain Space becomes Shift+Space; Space with any modifier is left alone.
        if (live.key == keys::Space && NoMods(live)) {
            live.shift = true;
            st.save_needed = true;
        }
    }
    if (st.hotkey_version <= 3) {
        KeyBind& open = s.hotkeys[OpenSettings];
        if (open.key == keys::F1 && NoMods(open)) {
            open = KeyBind{keys::Comma, true, false, false};
            st.save_needed = true;
        }
        // The same action can also be bound through its operator id. A plain F1 there is removed
        // rather than rewritten, so that it does not keep F1 after the action itself has moved to
        // Ctrl+Comma.
        const auto it = s.op_hotkeys.find("open_settings");
        if (it != s.op_hotkeys.end() && it->second.key == keys::F1 && NoMods(it->second)) {
            s.op_hotkeys.erase(it);
            st.save_needed = true;
        }
    }
    KeyBind& frame_view = s.hotkeys[FrameView];
    // Has no version test: the trigger is a plain F on FrameView in a file that says nothing about
    // FrameSelected. F then passes to FrameSelected and FrameView becomes Ctrl+F, so the two do
    // not share a key. If the file does set FrameSelected, both stay as read.
    if (!st.frame_selected_given && frame_view.key == keys::F && NoMods(frame_view)) {
        frame_view.ctrl = true;
        s.hotkeys[FrameSelected] = KeyBind{keys::F, false, false, false};
    }
    if (st.font_config_version <= 0) {
        const std::string& n = s.selected_font_name;
        // With no custom font file, an empty name or one beginning with "Arial" (so "Arial Black"
        // too) is replaced by the default font at index 0. Other choices stay, but the version
        // still rises to 1 and a save is requested, so that the step need not run again.
        if (s.custom_font_path.empty() && (n.empty() || n.rfind("Arial", 0) == 0)) {
            s.font_index = 0;
            s.selected_font_name = "Lato (Default)";
        }
        st.font_config_version = 1;
        st.save_needed = true;
    }
    s.font_config_version = st.font_config_version;
}

// Binary mode keeps the bytes as they are on disk, carriage returns included, so a copy written
// from them matches the original.
bool ReadWholeFile(const std::filesystem::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Turns an exception from the conversion into a flag, so a path that cannot be converted is
// handled like a file that cannot be read.
std::filesystem::path ToPath(const std::string& utf8, bool* ok) {
    try {
        *ok = true;
        return plyra::Utf8ToPath(utf8);
    } catch (const std::exception&) {
        *ok = false;
        return {};
    }
}

}  // namespace

std::span<const SettingsColourKey> SettingsColourKeys() { return kColourKeys; }

// Returns false only when no file could be read, with the record then unchanged. Unusable lines do
// not make the load fail. The record is not reset first, so keys missing from the file keep the
// values the caller put there.
bool AppSettings::LoadFromFile(const std::string& path) {
    bool ok = false;
    std::filesystem::path file = ToPath(path, &ok);
    std::string bytes;
    const bool is_default = path == plyra::GetSettingsPathUtf8();
    if (!ok || !ReadWholeFile(file, bytes)) {
        // The second file name is tried for the default path alone. A file the caller chose
        // explicitly must not be replaced by another one without notice.
        if (!is_default) return false;
        file = plyra::GetUserConfigDir() / "vesk_uv_settings.ini";
        if (!ReadWholeFile(file, bytes)) return false;
    }

    ReadState st;
    int unusable = 0;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t lf = bytes.find('\n', start);
        // A cut number can still parse: "font_size=18" shortened to "font_size=1" would be read as
        // 1 and clamped to 10. A file ending in a line feed never gets here, because start then
        // equals the size.
        if (lf == std::string::npos) {
            // A last line without its line feed was cut off: not trusted.
            ++unusable;
            break;
        }
        string_view line(bytes.data() + start, lf - start);
        start = lf + 1;
        // Lets files with Windows line endings load; otherwise the carriage return would become
        // part of each value, font paths included.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // Keys and values are taken without trimming, so a space before the '=' belongs to the key
        // and makes it unknown.
        const size_t eq = line.find('=');
        if (eq == string_view::npos || !Dispatch(*this, line.substr(0, eq), line.substr(eq + 1), st)) ++unusable;
    }

    // The order matters: migrations can still change bindings, so the key text cache is rebuilt
    // after them.
    Migrate(*this, st);
    EnsureShelfPanelsInitialized(false, "");
    RebuildKeyStrCache();

    if (unusable > 0) {
        // The next save rewrites the file from this record; whatever could
        // not be read would be gone without a trace, so a copy is kept first.
        std::filesystem::path copy = file;
        // Appended to the full name, so "a.ini" gives "a.ini.damaged" next to the file that was
        // actually read. An earlier copy of that name is replaced.
        copy += ".damaged";
        const bool kept = WriteSettingsBytes(plyra::PathToUtf8(copy), bytes);
        diag::CrashLogger::Log(diag::LogLevel::Warn, "CFG",
                               "Settings file %s: %d unusable line(s) skipped, defaults kept for them; %s %s",
                               plyra::PathToUtf8(file).c_str(), unusable,
                               kept ? "original kept as" : "could not keep the original as",
                               plyra::PathToUtf8(copy).c_str());
    }
    // Comes after the copy, because saving overwrites the default file. Settings read from the
    // second file name are saved under the default path. Files loaded from elsewhere are not
    // rewritten, and the outcome of the save does not affect the result of the load.
    if (st.save_needed && is_default) SaveToFile(path);
    return true;
}

}  // namespace vesk_uv
