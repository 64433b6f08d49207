/*
 * Draws the application logo as vector shapes at the cursor of the current window and hands the
 * release label, with the live theme palette, to the shared pill drawing; it keeps no state
 * between calls.
 */
#include "ui/dialogs/plyra_logo.h"

#include <imgui.h>

#include <algorithm>

#include "ui/settings/settings_ui_helpers.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::ui {

namespace {

ImU32 Rgba(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }

}  // namespace

void DrawPlyraAppLogo(float S) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Maps the unit square to screen pixels: with S = 56, x = 0.5 lands 28 pixels right of the
    // cursor.
    auto P = [&](float x, float y) { return ImVec2(p.x + x * S, p.y + y * S); };
    const ImU32 orange = Rgba(232, 84, 37, 255);
    dl->AddRectFilled(P(0, 0), P(1, 1), Rgba(18, 23, 32, 255), 0.22f * S);
    dl->AddRect(P(0, 0), P(1, 1), Rgba(42, 51, 68, 230), 0.22f * S, 0, std::max(0.022f * S, 1.0f));
    dl->AddRectFilled(P(0.16f, 0.17f), P(0.42f, 0.83f), Rgba(197, 195, 179, 255), 0.09f * S);
    const float t = std::max(0.032f * S, 1.2f);
    for (int i = 0; i < 4; ++i) {
        const float y = 0.18f + 0.17f * static_cast<float>(i);
        dl->AddLine(P(0.5f, y), P(0.5f, std::min(y + 0.1f, 0.82f)), orange, t);
    }
    for (int j = 0; j < 2; ++j) {
        const float x = 0.56f + 0.16f * static_cast<float>(j);
        dl->AddLine(P(x, 0.53f), P(std::min(x + 0.1f, 0.84f), 0.53f), orange, t);
    }
    const ImVec2 c = P(0.70f, 0.32f);
    const float h = 0.125f * S, sn = 0.17902958f, cs = 0.9838437f;
    // Turns an offset from c by about 10 degrees, whose sine and cosine are sn and cs, to tilt the
    // upper right square.
    auto R = [&](float u, float v) { return ImVec2(c.x + u * cs + v * sn, c.y - u * sn + v * cs); };
    const ImVec2 sq[4] = {R(-h, -h), R(h, -h), R(h, h), R(-h, h)};
    dl->AddConvexPolyFilled(sq, 4, orange);
    dl->AddTriangleFilled(R(0.18f * h, h), R(h, 0.18f * h), R(h, h), Rgba(181, 72, 35, 255));
    dl->AddRectFilled(P(0.58f, 0.61f), P(0.84f, 0.83f), orange, 0.065f * S);
    // Draw list shapes take no layout space, so this item reserves the square and lets SameLine
    // work after the logo.
    ImGui::Dummy(ImVec2(S, S));
}

void DrawPlyraPillBadge(const char* text) { DrawPillBadge(text, ThemeManager::Instance().palette); }

void ReleasePlyraAppLogo() {}

}  // namespace vesk_uv::ui
