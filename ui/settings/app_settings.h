#pragma once
// The user preferences record and its file "plyra_settings.ini" (a comment
// line, then key=value lines in a fixed order). The shell owns one live
// instance and hands it to every component by reference; background jobs get
// copies of what they need. Members are public and read and written directly;
// the file reader enforces the ranges noted beside them, values the UI writes
// are not re-checked.

#include <imgui.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "ui/settings/hotkey_actions.h"
#include "ui/settings/input_bindings.h"

namespace vesk_uv {

struct AppSettings {
    struct ShelfPanelConfig {
        std::string id;             // unique in the list, e.g. "auto_seams"
        std::string title;          // header text
        std::string tab = "unwrap";  // "unwrap", "packing", "metrics" or "view_tools"
        bool open = true;
        bool detached = false;
        bool operator==(const ShelfPanelConfig&) const = default;
    };

    // Which diagram a smart tooltip draws (0 none, 1..11, anything else a generic grid).
    enum TooltipDiagram : unsigned {
        TooltipDiagram_None = 0,
        TooltipDiagram_AlignBorders = 1,
        TooltipDiagram_SlimIsometric = 2,
        TooltipDiagram_AxisStraighten = 3,
        TooltipDiagram_Rectify = 4,
        TooltipDiagram_Visibility = 5,
        TooltipDiagram_Mirror = 6,
        TooltipDiagram_UdimMove = 7,
        TooltipDiagram_CornerPivot = 8,
        TooltipDiagram_UniformTD = 9,
        TooltipDiagram_MultiUV = 10,
        TooltipDiagram_BleedHalfPad = 11,
    };

    // Line widths and overlay look
    float island_border_width = 3.0f;
    float mesh_hole_width = 3.5f;
    float seam_line_width = 3.0f;
    float selected_edge_width = 3.5f;
    float live_wire_width = 4.0f;
    float bleed_line_width = 2.8f;
    float bleed_fill_opacity = 0.85f;

    // Texture size, padding and packing
    uint32_t bleed_texture_res = 2048;    // 64..16384
    uint32_t bleed_texture_res_y = 2048;  // 64..16384
    int texture_preview_max_res = 0;      // one of -1, 0, 512, 1024, 2048, 4096
    uint32_t bleed_padding_px = 16;       // 0..4096
    float pack_time_limit_sec = 5.0f;     // 0.1..3600
    int pack_rotation_mode = 0;           // 0..3
    bool pack_allow_holes = true;
    int pack_mode = 0;  // 0..1
    bool pack_pre_align_obb = false;
    bool pack_enable_squeeze = true;
    bool pack_maximize_fill = true;
    bool pack_individual_scaling = true;
    float pack_max_individual_scale = 1.3f;  // 1..2
    bool pack_normalize_td = true;
    bool pack_multi_udim = false;
    bool pack_only_active_set = false;
    bool use_custom_padding_per_res = false;
    int custom_padding[5] = {4, 8, 16, 32, 64};

    // Wireframe, stretch and texel density
    float wireframe_opacity = 0.85f;
    float wireframe_thickness = 1.6f;  // 0.5..5
    float overlap_glow_opacity = 0.45f;
    float stretch_sensitivity = 1.0f;
    float target_texel_density = 5.12f;  // texels per centimetre
    bool td_scale_individual_centers = false;
    float udim_move_step_u = 1.0f;  // 0.01..100
    float udim_move_step_v = 1.0f;  // 0.01..100
    bool show_flipped_uvs = true;
    float flipped_uv_intensity = 0.2f;  // 0..1

    // Theme
    std::string active_theme_template;  // empty: the built-in dark template
    int theme_config_version = 2;
    std::map<std::string, std::string> theme_overrides;  // token -> value text

    // Texel-density unit, 2D grid, view and application options
    int td_unit_mode = 0;  // 0..2: texels per cm, per m, per inch
    bool show_grid_2d = true;
    int grid_subdivisions = 8;   // major divisions per tile
    int grid_sub_divisions = 4;  // minor subdivisions per major cell
    bool show_udim_labels = true;
    bool grid_snap_enabled = false;
    bool show_3d_bg_gradient = true;
    bool show_3d_floor_grid = true;
    float gizmo_snap_angle_deg = 15.0f;  // 1..90
    bool show_shell_td_info = true;
    bool shell_td_selected_only = false;
    bool sync_3d_overlay = true;
    bool show_smart_tooltips = true;
    int undo_history_limit = 40;  // 4..200
    bool auto_save_settings_on_exit = true;
    bool welcome_completed = false;
    bool idle_throttle_enabled = true;
    bool show_perf_diagnostics = false;

    // Texture display and normal map
    int texture_display_mode = 0;  // 0 off, 1 colour checker, 2 UV checker, 3 image
    bool show_texture_2d = true;
    bool show_texture_3d = true;
    bool texture_on_2d_background = true;
    bool bg_texture_tile_udims = false;
    float texture_opacity_2d = 0.9f;
    float shell_opacity_2d = 0.62f;
    float shell_selection_opacity = 0.65f;  // 0.05..1
    float checker_repeat = 16.0f;
    ImVec4 col_checker_a = {0.22f, 0.23f, 0.25f, 1.0f};
    ImVec4 col_checker_b = {0.72f, 0.74f, 0.77f, 1.0f};
    int normal_map_mode = 0;  // 0 off, 1 DirectX, 2 OpenGL
    float normal_map_strength = 1.0f;
    std::string normal_map_path;

    // View colours
    ImVec4 col_wireframe = {0.10f, 0.11f, 0.13f, 0.90f};
    ImVec4 col_bleed_line = {0.10f, 0.62f, 0.92f, 1.0f};
    ImVec4 col_bleed_collision = {1.0f, 0.12f, 0.25f, 1.0f};
    ImVec4 col_island_border = {0.28f, 0.88f, 0.34f, 1.0f};
    ImVec4 col_mesh_holes = {0.18f, 0.52f, 1.0f, 1.0f};
    ImVec4 col_island_face = {0.46f, 0.48f, 0.51f, 1.0f};
    ImVec4 col_island_selected = {0.92f, 0.55f, 0.12f, 1.0f};
    ImVec4 col_flipped_shell = {0.92f, 0.68f, 0.14f, 1.0f};
    ImVec4 col_overlap_error = {1.0f, 0.08f, 0.22f, 1.0f};
    ImVec4 col_seam_line = {0.28f, 0.88f, 0.34f, 1.0f};
    ImVec4 col_grid_major = {0.30f, 0.32f, 0.36f, 0.80f};
    ImVec4 col_grid_minor = {0.21f, 0.22f, 0.25f, 0.55f};
    ImVec4 col_udim_border = {0.68f, 0.62f, 0.25f, 0.92f};

    // Selection behaviour
    bool edge_loop_triangle_aware = true;
    bool edge_selection_ring_mode = false;
    bool edge_shortest_path_mode = true;
    bool snap_to_seams = true;
    float planar_angle_threshold = 30.0f;
    int angle_fill_holes_threshold = 15;  // 0..100

    // Backends and solver options
    int compute_backend_mode = 0;   // 0..2: automatic, CUDA, OpenGL compute
    int renderer_backend_mode = 0;  // 0..2: automatic, Direct3D 12, OpenGL 4.5 core
    int slim_batch_iterations = 30;    // 1..10000
    int rectify_slim_iterations = 18;  // 0..10000
    bool rectify_keep_constraints = false;
    bool prevent_self_overlaps = true;
    bool relax_auto_unflip = false;
    float similarity_tolerance = 0.05f;  // 0.001..0.5
    bool stack_and_group_pipeline = true;
    int shelve_udim_target = 1002;  // 1001..1099

    // The seam settings, copied whole into seam jobs.
    AutoSeamConfig auto_seam;

    // Windows, bridges and transient UI state
    bool show_settings_window = false;  // not stored
    // Not stored: the shortcut row and camera mouse slot waiting for input
    // in the settings window (-1 none).
    int rebinding_hotkey = -1;
    int rebinding_mouse_slot = -1;
    bool show_2d_viewport = true;
    bool show_3d_viewport = true;
    bool show_tool_shelf = true;
    bool show_autoseam_window = false;  // read from the file, never written
    bool show_uv_set_manager = false;
    bool show_outliner = false;
    bool color_by_object = false;
    bool show_top_bar = true;
    bool show_status_bar = true;
    bool bridge_auto_sync_enabled = true;
    bool goz_polygroups_to_seams = true;
    // The FBX reader's child process: the most memory it may take, in GB
    // (0: automatic, half of the machine's memory), and how long it may run.
    uint32_t fbx_reader_memory_limit_gb = 0;   // 0..1024
    uint32_t fbx_reader_time_limit_s = 300;    // 5..86400
    bool show_shortcuts_dialog = false;  // not stored
    int rebind_hotkey_index = -1;        // not stored
    int rebind_mouse_slot = -1;          // not stored

    // Navigation
    int nav_preset = 0;                 // 0..3
    float nav_zoom_sensitivity = 1.0f;  // 0.25..3
    float nav_pan_sensitivity = 1.0f;   // 0.25..3
    MouseBind cam_mouse[10];            // slots 0-5 3D view, 6-9 2D view
    bool cam_wheel_zoom_enabled = true;
    bool cam_invert_zoom = false;

    // Fonts and UI scale
    float ui_scale = 1.0f;  // 0.5..3
    int font_config_version = 1;
    int font_index = 0;       // >= 0
    float font_size = 18.0f;  // 10..30
    bool font_bold = false;
    // Not stored: asks the main loop to rebuild the font atlas once.
    bool font_rebuild_pending = false;
    std::string custom_font_path;
    std::string selected_font_name = "Lato (Default)";

    // Tool shelf, quick favourites, top command bar and custom shelf
    std::vector<ShelfPanelConfig> shelf_panels;
    std::vector<std::string> quick_favs;
    std::vector<std::string> top_bar_custom_items;
    bool enable_ui_customize = false;
    bool show_custom_shelf = false;
    int toolbar_icon_mode = 0;  // 0..2
    bool show_2d_toolbar = true;
    bool show_3d_toolbar = true;
    bool tb_grp_customized[9] = {true, true, false, false, false, false, false, false, false};
    bool tb_grp_vis[9] = {true, true, true, true, true, false, true, false, false};
    std::vector<int> tb_grp_order;
    std::vector<std::string> tb_grp_extra[9];  // the ninth stays empty: group 8 is top_bar_custom_items
    int complete_seam_max_gap = 12;  // 1..32
    std::vector<std::string> custom_shelf_items;

    // Key bindings, UI colours
    std::map<std::string, KeyBind> op_hotkeys;
    std::string pending_shortcut_op_id;  // not stored
    ImVec4 col_ui_window_bg = {0.12f, 0.13f, 0.15f, 1.0f};
    ImVec4 col_ui_child_bg = {0.09f, 0.10f, 0.12f, 1.0f};
    ImVec4 col_ui_frame_bg = {0.14f, 0.15f, 0.18f, 1.0f};
    ImVec4 col_ui_button = {0.20f, 0.22f, 0.26f, 1.0f};
    ImVec4 col_ui_button_hovered = {0.26f, 0.29f, 0.35f, 1.0f};
    ImVec4 col_ui_button_active = {0.91f, 0.49f, 0.15f, 1.0f};
    ImVec4 col_ui_header = {0.17f, 0.19f, 0.23f, 1.0f};
    ImVec4 col_ui_header_hovered = {0.24f, 0.27f, 0.33f, 1.0f};
    ImVec4 col_ui_header_active = {0.91f, 0.49f, 0.15f, 0.95f};
    ImVec4 col_ui_text = {0.92f, 0.93f, 0.95f, 1.0f};
    ImVec4 col_ui_border = {0.22f, 0.24f, 0.29f, 0.95f};
    ImVec4 col_ui_shelf_header_open = {0.20f, 0.22f, 0.26f, 1.0f};
    ImVec4 col_ui_shelf_accent = {0.91f, 0.49f, 0.15f, 1.0f};
    KeyBind hotkeys[kHotkeyActionCount];
    std::string hotkey_key_strs[kHotkeyActionCount];             // not stored; see RebuildKeyStrCache
    const char* hotkey_display_names[kHotkeyActionCount] = {};  // not stored

    AppSettings();

    // ---- Settings file -------------------------------------------------------
    // Reads the file into this record (members the file does not mention keep
    // their values), migrates older contents and, for the default path only,
    // falls back to the legacy file and saves after a migration. A damaged
    // file (unusable lines, a cut-off last line) is read as far as it goes,
    // logged once and kept beside itself as "<file>.damaged". False, with the
    // record untouched, when no file could be opened.
    bool LoadFromFile(const std::string& path);
    // Writes the whole record; the old file is replaced only once the new one
    // is complete on disk. False on any error, the old file then untouched.
    bool SaveToFile(const std::string& path) const;

    // ---- Reset ---------------------------------------------------------------
    // Returns category 0..5 of the settings window to the factory values.
    void ResetCategoryDefaults(int category);

    // ---- Hotkeys -------------------------------------------------------------
    void ResetDefaultHotkeys();
    void RebuildKeyStrCache();
    const std::string& GetKeyStr(HotkeyAction action) const;
    static bool TryMapOpIdToHotkeyAction(std::string_view op_id, HotkeyAction& action);
    std::string GetActionHotkeyStr(const char* op_id, const char* fallback) const;

    // ---- Camera mouse bindings -----------------------------------------------
    MouseBind& GetCameraMouseBind(int slot);
    // A slot of the view binds this button with the current modifiers
    // (the button's own state is not looked at).
    bool IsCameraMouseButtonAnyAction(const ImGuiIO& io, bool is3D, int button) const;
    // A slot of the view binds this button with the current modifiers and it is held.
    bool IsCameraMouseButtonDown(const ImGuiIO& io, bool is3D, int button) const;
    std::string GetCamera3DHintString() const;

    // ---- Shelf and top bar ---------------------------------------------------
    void EnsureShelfPanelsInitialized(bool reset, const std::string& tab);
    void ResetTopBarLayout();
    void EnsureTopBarOrderValid();
    void ToggleTopBarGroupItem(int group, const std::string& item_id);
    bool IsInTopBarGroup(int group, const std::string& item_id) const;

    // ---- Tooltips (inside a GUI frame, right after the described widget) ------
    static void DrawRichTooltip(const char* title, const char* description, const char* shortcut,
                                bool allowWhenDisabled);
    void DrawSmartTooltip(const char* title, const char* shortcut, const char* description,
                          TooltipDiagram diagram) const;
    void DrawSmartTooltipOp(const char* opId, const char* title, const char* fallbackShortcut,
                            const char* description, TooltipDiagram diagram) const;
};

// The default tool-shelf sections, in order.
std::vector<AppSettings::ShelfPanelConfig> DefaultShelfPanels();

// The names of the settings window's six categories, index 0..5.
extern const char* const kSettingsCategoryNames[6];

}  // namespace vesk_uv
