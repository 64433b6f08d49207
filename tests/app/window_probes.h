#pragma once
// Probes the window tests share: a screenshot's pixel, the distance between
// two colours, a theme token as the colour it is drawn in, and the GUI's ids
// of items and the popup on top, read from the running shell's context.
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "io/image_decode.h"
#include "ui/theme/theme_manager.h"

namespace plyra_test {

using Rgb = std::array<int, 3>;

// Outside the image reads as a colour nothing matches.
inline Rgb Pixel(const vesk_uv::render::DecodedImageRGBA8& img, int x, int y) {
    if (x < 0 || y < 0 || uint32_t(x) >= img.width || uint32_t(y) >= img.height) return {-999, -999, -999};
    const size_t at = (size_t(y) * img.width + size_t(x)) * 4;
    return {img.pixels[at], img.pixels[at + 1], img.pixels[at + 2]};
}

inline int Distance(Rgb a, Rgb b) { return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]); }

inline ImVec4 TokenColor(const char* token) { return vesk_uv::ui::ThemeManager::Instance().GetColor(token); }
inline Rgb TokenRGB(const char* token) {
    const ImVec4 c = TokenColor(token);
    return {int(c.x * 255 + 0.5f), int(c.y * 255 + 0.5f), int(c.z * 255 + 0.5f)};
}

// The id an item labelled `label` has inside the window named `window`
// (0 while that window does not exist).
inline ImGuiID ItemId(const char* window, const char* label) {
    const ImGuiWindow* w = ImGui::FindWindowByName(window);
    return w == nullptr ? 0 : ImHashStr(label, 0, w->ID);
}

// The popup on top of the open-popup stack, by the id it was opened with.
inline ImGuiID TopPopup() {
    const ImGuiContext& g = *GImGui;
    return g.OpenPopupStack.empty() ? 0 : g.OpenPopupStack.back().PopupId;
}

}  // namespace plyra_test
