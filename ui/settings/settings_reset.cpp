// Returning one category of the settings window to the factory values.
#include <algorithm>

#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv {

// Restores one group of settings in place by copying fields from a freshly constructed
// AppSettings, so the constructor's values are the single source for nearly all defaults. The
// category number picks the group, 0 to 5, and fields outside that group keep their current
// values. A new setting needs its own line under a case here, or a reset will leave the user's
// value standing.
void AppSettings::ResetCategoryDefaults(int category) {
    const AppSettings d;
// The bare name resolves to this object's member and the d. form to the default one, so
// PLYRA_COPY(font_size) becomes font_size = d.font_size. It relies on the local being called d and
// is undefined again after the switch.
#define PLYRA_COPY(member) member = d.member
    switch (category) {
    case 0:
        PLYRA_COPY(nav_zoom_sensitivity);
        PLYRA_COPY(nav_pan_sensitivity);
        PLYRA_COPY(nav_preset);
        // Copied element by element, with the bounds taken from the default's own range, so a
        // change in the number of entries needs no edit here.
        std::copy(std::begin(d.cam_mouse), std::end(d.cam_mouse), std::begin(cam_mouse));
        PLYRA_COPY(cam_wheel_zoom_enabled);
        PLYRA_COPY(cam_invert_zoom);
        // Written as a literal, not read from d: -1 cannot be an array index, so no slot stays
        // marked once the bindings above have been replaced.
        rebind_mouse_slot = -1;
        // Hotkeys are restored by their own method and not from d.
        ResetDefaultHotkeys();
        PLYRA_COPY(show_smart_tooltips);
        PLYRA_COPY(undo_history_limit);
        PLYRA_COPY(auto_save_settings_on_exit);
        PLYRA_COPY(toolbar_icon_mode);
        PLYRA_COPY(enable_ui_customize);
        PLYRA_COPY(show_custom_shelf);
        PLYRA_COPY(show_2d_toolbar);
        PLYRA_COPY(show_3d_toolbar);
        break;
    // The braces give tm its own scope. Without them the later case labels would jump past the
    // initialisation of a reference, which C++ rejects.
    case 1: {
        PLYRA_COPY(ui_scale);
        PLYRA_COPY(font_index);
        PLYRA_COPY(font_size);
        PLYRA_COPY(font_bold);
        custom_font_path.clear();
        PLYRA_COPY(selected_font_name);
        // Only raises a flag; the font fields above already hold their defaults by the time
        // anything can act on it.
        font_rebuild_pending = true;
        active_theme_template = ui::ThemeManager::kDefaultTemplate;
        theme_overrides.clear();
        ui::ThemeManager& tm = ui::ThemeManager::Instance();
        // Order matters from here: the template is applied first, then synced into this object,
        // then pushed to the ImGui style. The last call passes ui_scale and font_size, so both
        // must already be reset above, or the style would be built with the old sizes.
        tm.ApplyTemplate(ui::ThemeManager::kDefaultTemplate);
        tm.SyncToAppSettings(*this);
        tm.ApplyToImGuiStyle(ui_scale, font_size);
        break;
    }
    case 2:
        PLYRA_COPY(island_border_width);
        PLYRA_COPY(mesh_hole_width);
        PLYRA_COPY(seam_line_width);
        PLYRA_COPY(selected_edge_width);
        PLYRA_COPY(live_wire_width);
        PLYRA_COPY(bleed_line_width);
        PLYRA_COPY(bleed_fill_opacity);
        PLYRA_COPY(wireframe_opacity);
        PLYRA_COPY(wireframe_thickness);
        PLYRA_COPY(overlap_glow_opacity);
        PLYRA_COPY(stretch_sensitivity);
        PLYRA_COPY(target_texel_density);
        PLYRA_COPY(td_scale_individual_centers);
        PLYRA_COPY(show_flipped_uvs);
        PLYRA_COPY(flipped_uv_intensity);
        PLYRA_COPY(td_unit_mode);
        PLYRA_COPY(show_grid_2d);
        PLYRA_COPY(grid_subdivisions);
        // A separate member from grid_subdivisions on the previous line; the names differ by one
        // underscore, and both need restoring.
        PLYRA_COPY(grid_sub_divisions);
        PLYRA_COPY(show_udim_labels);
        PLYRA_COPY(grid_snap_enabled);
        PLYRA_COPY(show_3d_bg_gradient);
        PLYRA_COPY(show_3d_floor_grid);
        PLYRA_COPY(show_shell_td_info);
        PLYRA_COPY(shell_td_selected_only);
        PLYRA_COPY(sync_3d_overlay);
        PLYRA_COPY(texture_display_mode);
        PLYRA_COPY(show_texture_2d);
        PLYRA_COPY(show_texture_3d);
        PLYRA_COPY(texture_on_2d_background);
        PLYRA_COPY(bg_texture_tile_udims);
        PLYRA_COPY(texture_opacity_2d);
        PLYRA_COPY(shell_opacity_2d);
        PLYRA_COPY(shell_selection_opacity);
        PLYRA_COPY(checker_repeat);
        // The colours from here on come from d. Unlike case 1, this case makes no call to the
        // theme manager.
        PLYRA_COPY(col_checker_a);
        PLYRA_COPY(col_checker_b);
        PLYRA_COPY(col_wireframe);
        PLYRA_COPY(col_bleed_line);
        PLYRA_COPY(col_bleed_collision);
        PLYRA_COPY(col_island_border);
        PLYRA_COPY(col_mesh_holes);
        PLYRA_COPY(col_island_face);
        PLYRA_COPY(col_island_selected);
        PLYRA_COPY(col_flipped_shell);
        PLYRA_COPY(col_overlap_error);
        PLYRA_COPY(col_seam_line);
        PLYRA_COPY(col_grid_major);
        PLYRA_COPY(col_grid_minor);
        PLYRA_COPY(col_udim_border);
        // This field and snap_to_seams are also restored by case 3, so resetting either category
        // changes them for both.
        PLYRA_COPY(edge_shortest_path_mode);
        PLYRA_COPY(snap_to_seams);
        PLYRA_COPY(color_by_object);
        break;
    case 3:
        PLYRA_COPY(bleed_texture_res);
        PLYRA_COPY(bleed_texture_res_y);
        PLYRA_COPY(bleed_padding_px);
        PLYRA_COPY(pack_time_limit_sec);
        PLYRA_COPY(pack_rotation_mode);
        PLYRA_COPY(pack_allow_holes);
        PLYRA_COPY(pack_mode);
        PLYRA_COPY(pack_pre_align_obb);
        PLYRA_COPY(pack_enable_squeeze);
        PLYRA_COPY(pack_maximize_fill);
        PLYRA_COPY(pack_individual_scaling);
        PLYRA_COPY(pack_max_individual_scale);
        PLYRA_COPY(pack_normalize_td);
        PLYRA_COPY(pack_multi_udim);
        PLYRA_COPY(pack_only_active_set);
        PLYRA_COPY(use_custom_padding_per_res);
        std::copy(std::begin(d.custom_padding), std::end(d.custom_padding), std::begin(custom_padding));
        PLYRA_COPY(gizmo_snap_angle_deg);
        PLYRA_COPY(edge_loop_triangle_aware);
        PLYRA_COPY(edge_selection_ring_mode);
        PLYRA_COPY(edge_shortest_path_mode);
        PLYRA_COPY(snap_to_seams);
        PLYRA_COPY(planar_angle_threshold);
        PLYRA_COPY(angle_fill_holes_threshold);
        PLYRA_COPY(slim_batch_iterations);
        PLYRA_COPY(rectify_slim_iterations);
        PLYRA_COPY(rectify_keep_constraints);
        PLYRA_COPY(prevent_self_overlaps);
        PLYRA_COPY(relax_auto_unflip);
        PLYRA_COPY(similarity_tolerance);
        PLYRA_COPY(stack_and_group_pipeline);
        PLYRA_COPY(shelve_udim_target);
        PLYRA_COPY(complete_seam_max_gap);
        break;
    case 4:
        PLYRA_COPY(texture_preview_max_res);
        PLYRA_COPY(bridge_auto_sync_enabled);
        PLYRA_COPY(goz_polygroups_to_seams);
        PLYRA_COPY(fbx_reader_memory_limit_gb);
        PLYRA_COPY(fbx_reader_time_limit_s);
        break;
    case 5:
        // Only the stored modes change; nothing in this case switches a running backend.
        PLYRA_COPY(compute_backend_mode);
        PLYRA_COPY(renderer_backend_mode);
        PLYRA_COPY(idle_throttle_enabled);
        PLYRA_COPY(show_perf_diagnostics);
        break;
    // Any other number, such as -1 or 6, leaves every setting as it was.
    default:
        break;
    }
#undef PLYRA_COPY
}

}  // namespace vesk_uv
