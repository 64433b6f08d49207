#pragma once
// The "Settings & Preferences" window: a search over all pages, the save
// buttons, a sidebar of six categories, the active page (or every page
// filtered by the search) and a footer with the per-category reset. Pages
// edit the live settings record and write the settings file as each edit
// completes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vesk_uv {
struct AppSettings;
}
namespace vesk_uv::io {
struct ExportOptions;
}

namespace vesk_uv::ui {

// The live bridge as the Bridges page shows it.
struct BridgeLinkStatus {
    bool connected = false;
    int host_kind = 0;  // 1 Maya, 2 3ds Max, anything else Blender
};

// The GoZ folders as the Bridges page shows them.
struct GoZPageStatus {
    bool gozbrush_found = false;
    bool app_registered = false;
    std::string gozbrush_dir;  // where the ZBrush side of GoZ should be
    std::string app_dir;       // where this program registers itself
};

// What the shell lends the window from objects it does not own: the UV
// editor, the 3D view, the bridges, the device renderer and the compute
// backends live above this library. The shell builds one each frame; any
// field may be empty, and a control that needs an empty one does nothing
// (or is disabled where the page says so).
struct SettingsBridgeHooks {
    // The live bridge server; empty when none runs.
    std::function<BridgeLinkStatus()> bridge_status;
    std::function<bool()> get_bridge_auto_sync;
    std::function<void(bool)> set_bridge_auto_sync;
    // The GoZ bridge: its folders, and the SubTool records of its last import.
    std::function<GoZPageStatus()> query_goz_status;
    std::function<size_t()> goz_subtool_count;
    // The device renderer's backend name, and the backend mode the process
    // started with (null: unknown).
    std::function<const char*()> renderer_name;
    const int* startup_renderer_mode = nullptr;
    // The compute backends: the chosen mode (taken at the next use) and the
    // active engine's name.
    std::function<void(int)> set_compute_backend_mode;
    std::function<const char*()> compute_backend_name;
    // The export options of File > Export, edited in place; null: no
    // export section.
    io::ExportOptions* export_options = nullptr;

    // The UV editor and the 3D view.
    // Redraws both views after a colour change of the canvas or the 3D view.
    std::function<void()> refresh_views;
    std::function<void(int)> set_undo_limit;
    std::function<void(uint32_t w, uint32_t h)> set_texture_resolution;
    std::function<void(uint32_t px)> set_packing_padding;
    // The editor's working texel-density target (texels per centimetre).
    std::function<void(float)> set_texel_density_target;
    // The canvas redraws its UV layers (grid, overlays).
    std::function<void()> mark_uvs_dirty;
    // The 3D view recomputes its UV metrics (heatmaps).
    std::function<void()> update_uv_metrics;
    // Texels per centimetre of the selected islands; 0 or less: none.
    std::function<float()> measure_texel_density;
    std::function<void(float)> apply_texel_density;

    std::function<void()> on_install_goz;
    std::function<void()> on_import_goz;
    std::function<void()> on_send_to_zbrush;
};

inline constexpr int kSettingsCategoryCount = 6;
extern const char* const kCatNames[kSettingsCategoryCount];

// `texture_cap_changed`, when not null, is set to true when the texture
// preview cap changes (the shell then reloads the material textures).
void RenderSettingsWindow(AppSettings& settings, const SettingsBridgeHooks* hooks,
                          bool* texture_cap_changed = nullptr);

// "Reload": the settings file replaces the in-memory record, unsaved theme
// overrides included; false (and nothing changed) when it cannot be read.
bool ReloadSettingsFromDisk(AppSettings& settings, const SettingsBridgeHooks* hooks);

// The staged UI scale and font, committed by the Apply bar.
void SyncPendingScaleFont(const AppSettings& settings);
void RenderScaleFontApplyBar(AppSettings& settings, const char* id);

// Test access to the window's state.
int SettingsActiveCategoryForTesting();
void SetSettingsSearchForTesting(std::string_view text);
float PendingUiScaleForTesting();
void SetPendingUiScaleForTesting(float scale);
void SetPendingFontSizeForTesting(float size);

}  // namespace vesk_uv::ui
