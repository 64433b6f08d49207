#pragma once
// Theme colours for the shell's hand-drawn parts, by token of the live
// palette. A token the current palette lacks takes a near relative, so
// nothing is drawn in the unknown-token colour.
#include <imgui.h>

#include "ui/theme/theme_manager.h"

namespace plyra::app {

inline ImVec4 ThemeColorOr(const char* token, const char* fallback) {
    const auto& tm = vesk_uv::ui::ThemeManager::Instance();
    return tm.GetColor(tm.HasToken(token) ? token : fallback);
}

}  // namespace plyra::app
