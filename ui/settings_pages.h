#pragma once
// The six pages of the settings window, drawn by its frame. Internal to the
// user-interface code.

#include <string_view>

#include "ui/font_manager.h"

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::ui {

struct SettingsBridgeHooks;

// Draws page `category` (0..5). While searching, sections filter themselves
// by `filter`; `reset_category` is the category the Performance page's
// "Reset Current Category" resets.
void RenderSettingsPage(int category, AppSettings& settings, const SettingsBridgeHooks* hooks, bool searching,
                        std::string_view filter, int reset_category);

void RenderCategoryGeneral(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter);
void RenderCategoryTheme(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter);
void RenderCategoryViewport(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter);
void RenderCategoryTools(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter);
void RenderCategoryBridges(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter);
void RenderCategoryPerformance(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching,
                               std::string_view filter, int category);

// The frame's shared state and steps.
FontManager::PendingFontSelection& PendingFontForPages();
float& PendingUiScaleForPages();
void ApplySettingsToEditor(const AppSettings& s, const SettingsBridgeHooks* hooks);
void SaveSettingsFile(const AppSettings& s);

}  // namespace vesk_uv::ui
