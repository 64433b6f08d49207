#pragma once
// What the settings window gets from the shell's scene each frame: the
// bridges, the device renderer, the compute backends, the export options
// and the views.

#include "ui/settings/settings_window.h"

namespace plyra::app {

struct ShellScene;

vesk_uv::ui::SettingsBridgeHooks MakeSettingsHooks(ShellScene& scene);

}  // namespace plyra::app
