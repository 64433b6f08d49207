#pragma once
// The first-run setup dialog "Welcome & Quick Setup": navigation preset,
// theme, font and weight, UI scale, texel-density unit, tooltips, and the
// bridges. Every control writes the live settings and saves at once;
// closing it in any way marks the setup as done and saves again.

#include <functional>

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::ui {

struct WelcomeDialogHooks {
    std::function<void()> on_theme_applied;
    std::function<void()> on_install_goz_bridge;
    std::function<bool()> auto_sync_enabled;        // empty: the setting alone
    std::function<void(bool)> set_auto_sync_enabled;
    std::function<bool()> goz_found;                // empty: not found
};

// The ten camera mouse slots of a navigation preset (0 Blender, 1 Maya,
// 2 3ds Max, 3 ZBrush); out-of-range presets count as 0.
void ApplyNavigationPreset(AppSettings& s, int preset);
const char* NavigationPresetHint(int preset);

class WelcomeDialog {
public:
    static void Open();
    static void Close();
    static bool IsOpen();
    static int CurrentStep();
    static void Render(AppSettings& settings, const WelcomeDialogHooks& hooks);
};

}  // namespace vesk_uv::ui
