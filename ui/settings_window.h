#pragma once
// The "Settings & Preferences" window: a search over all pages, the save
// buttons, a sidebar of six categories, the active page (or every page
// filtered by the search) and a footer with the per-category reset. Pages
// edit the live settings record and write the settings file as each edit
// completes.

#include <functional>
#include <string_view>

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::ui {

// What the shell lends the window from objects it does not own. Any field
// may be empty; a control that needs an empty one is disabled.
struct SettingsBridgeHooks {
    // Pushes settings the editors keep copies of (undo depth, texture
    // resolution, texel-density target) and redraws both views.
    std::function<void(const AppSettings&)> apply_to_editor;
    // Redraws both views after a colour change of the canvas or the 3D view.
    std::function<void()> refresh_views;
    std::function<void(bool)> set_bridge_auto_sync;
    std::function<const char*()> renderer_name;
    std::function<void()> on_install_goz;
    std::function<void()> on_import_goz;
    std::function<void()> on_send_to_zbrush;
};

inline constexpr int kSettingsCategoryCount = 6;
extern const char* const kCatNames[kSettingsCategoryCount];

void RenderSettingsWindow(AppSettings& settings, const SettingsBridgeHooks* hooks);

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
