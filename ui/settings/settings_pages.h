#pragma once
// The six pages of the settings window, drawn by its frame, and the small
// control helpers they share. Internal to the user-interface code.

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/theme/font_manager.h"

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::ui {

struct SettingsBridgeHooks;

// Draws page `category` (0..5). While searching, sections filter themselves
// by `filter`; `reset_category` is the category the Performance page's
// "Reset Current Category" resets.
void RenderSettingsPage(int category, AppSettings& settings, const SettingsBridgeHooks* hooks,
                        bool* texture_cap_changed, bool searching, std::string_view filter, int reset_category);

void RenderCategoryGeneral(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter);
void RenderCategoryTheme(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter);
void RenderCategoryViewport(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter);
void RenderCategoryTools(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter);
void RenderCategoryBridges(AppSettings& s, const SettingsBridgeHooks* hooks, bool* texture_cap_changed,
                           bool searching, std::string_view filter);
void RenderCategoryPerformance(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching,
                               std::string_view filter, int category);

// The frame's shared state and steps.
FontManager::PendingFontSelection& PendingFontForPages();
float& PendingUiScaleForPages();
void ApplySettingsToEditor(const AppSettings& s, const SettingsBridgeHooks* hooks);
void SaveSettingsFile(const AppSettings& s);

// Controls of the pages' tables. "Save" is when the settings file is
// written: at the change (checkboxes, combos), on release (sliders) or never.
enum class SaveOn { Change, Release, Never };
bool PageCheckbox(const char* label, bool* v, const char* tip, const AppSettings& s, SaveOn save = SaveOn::Change);
// Each returns whether the value changed in this frame.
bool PageSliderFloat(const char* label, float* v, float lo, float hi, const char* fmt, const char* tip,
                     const AppSettings& s, float width, SaveOn save = SaveOn::Release);
bool PageSliderInt(const char* label, int* v, int lo, int hi, const char* fmt, const char* tip, const AppSettings& s,
                   float width, SaveOn save = SaveOn::Release);
// The next control follows on the same line with the pages' spacing.
void PageSameLine();

// The Tools page's resolution classes: 0 up to 512 texels, 1 up to 1024, 2
// up to 2048, 3 up to 4096, 4 above; and the padding a class uses.
int ResolutionClass(uint32_t width);
uint32_t ClassDefaultPadding(int cls);
// The padding packing uses now: the class's custom padding in custom mode,
// else `bleed_padding_px`, or the class default when that is 0.
uint32_t ActivePaddingPx(const AppSettings& s);

// The mouse-slot cell's text for a camera binding ("Disabled", "Ctrl+LMB").
std::string MouseBindLabel(int button, bool ctrl, bool shift, bool alt);
// The status line after "Clean Old Logs" removed `count` files of `bytes`.
std::string CleanedLogsStatus(uint32_t count, uint64_t bytes);

}  // namespace vesk_uv::ui
