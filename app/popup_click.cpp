// The click that closes a popup reaches the item under the pointer.
#include "app/popup_click.h"

#include <imgui_internal.h>

#include <algorithm>

namespace plyra::app {

namespace {

bool Inside(const ImVec4& r, ImVec2 p) { return p.x >= r.x && p.y >= r.y && p.x < r.z && p.y < r.w; }

// The window lies in an open popup (or one of its child windows or menus).
bool InsideOpenPopup(const ImGuiContext& g, ImGuiWindow* window) {
    for (const ImGuiPopupData& p : g.OpenPopupStack)
        if (p.Window != nullptr && ImGui::IsWindowChildOf(window, p.Window, true)) return true;
    return false;
}

}  // namespace

bool ForwardPopupClosingClick(PopupClickState& state, const std::vector<ClickSurface>& surfaces) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty()) return false;
    const ImGuiIO& io = g.IO;
    int button = -1;
    for (int b : {ImGuiMouseButton_Left, ImGuiMouseButton_Right, ImGuiMouseButton_Middle})
        if (io.MouseClicked[b]) {
            button = b;
            break;
        }
    if (button < 0) return false;
    ImGuiWindow* hovered = g.HoveredWindow;
    if (hovered == nullptr || g.MovingWindow != nullptr) return false;
    // A modal keeps every click outside it.
    if (ImGui::GetTopMostPopupModal() != nullptr) return false;
    if (InsideOpenPopup(g, hovered)) return false;
    // The menus of a menu bar switch and toggle among themselves: the bar
    // that owns the open menu set handles its own clicks.
    if ((hovered->Flags & ImGuiWindowFlags_MenuBar) != 0 &&
        g.OpenPopupStack.front().OpenParentId == ImHashStr("##menubar", 0, hovered->ID))
        return false;
    for (const ClickSurface& s : surfaces)
        if (s.window != nullptr && s.window == hovered->RootWindow && Inside(s.rect, io.MousePos)) return false;
    state.closed.clear();
    for (const ImGuiPopupData& p : g.OpenPopupStack) state.closed.push_back(p.PopupId);
    state.button = button;
    ImGui::ClosePopupsOverWindow(hovered, false);
    ImGui::FocusWindow(hovered);
    return true;
}

bool CloseTopPopupOnEscape() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty() || ImGui::GetTopMostPopupModal() != nullptr) return false;
    ImGuiIO& io = g.IO;
    const int key = io.KeyMap[ImGuiKey_Escape];
    if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown) || !ImGui::IsKeyPressed(key, false)) return false;
    ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
    // Seen as held since before this frame: no one else reads the press.
    io.KeysDownDuration[key] = 1e-6f;
    return true;
}

void ClosePopupsOfAReplacedScene() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty() || ImGui::GetTopMostPopupModal() != nullptr) return;
    ImGui::ClosePopupToLevel(0, true);
}

void FinishPopupClickFrame(PopupClickState& state) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (state.button < 0) return;
    for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
        const ImGuiPopupData& p = g.OpenPopupStack[i];
        if (p.OpenFrameCount != g.FrameCount) continue;
        if (std::find(state.closed.begin(), state.closed.end(), p.PopupId) == state.closed.end()) continue;
        // Opened again by the click that closed it: its own button.
        for (int k = i; k < g.OpenPopupStack.Size; ++k)
            if (ImGuiWindow* w = g.OpenPopupStack[k].Window; w != nullptr && w->Active) w->Hidden = true;
        ImGui::ClosePopupToLevel(i, true);
        break;
    }
    // The release frame was the last one that could open it again.
    if (!g.IO.MouseDown[state.button]) {
        state.closed.clear();
        state.button = -1;
    }
}

}  // namespace plyra::app
