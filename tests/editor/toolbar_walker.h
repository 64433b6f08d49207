#pragma once
// The 2D window's toolbar and popups used the way a user does: widgets found
// by moving the mouse over a window until the library reports them hovered,
// then clicked or typed into. The view is the frame-by-frame rig of
// view_rig.h; a fixture creates it and keeps it in `view_`.
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <string>

#include "view_rig.h"

namespace plyra::test {

class ToolbarWalker {
protected:
    std::unique_ptr<ViewRig> view_;

    static ImGuiWindow* Main() { return ImGui::FindWindowByName("2D UV Viewport"); }
    // The newest open popup window (combo lists included).
    static ImGuiWindow* TopPopup() {
        ImGuiContext& g = *GImGui;
        for (int i = g.OpenPopupStack.Size - 1; i >= 0; --i)
            if (g.OpenPopupStack[i].Window && g.OpenPopupStack[i].Window->WasActive) return g.OpenPopupStack[i].Window;
        return nullptr;
    }
    static std::string TopPopupName() {
        ImGuiWindow* w = TopPopup();
        return w ? w->Name : "";
    }
    // The window name the library gives a popup opened in the main window.
    static std::string PopupName(const char* popup) {
        char name[32];
        ImFormatString(name, sizeof(name), "##Popup_%08x", Main()->GetID(popup));
        return name;
    }

    // Walks the mouse over `w` (its toolbar strip for the main window) until
    // the item is hovered; the mouse stays there.
    std::optional<ImVec2> Locate(ImGuiWindow* w, const char* label, const char* table = nullptr) {
        if (!w) return std::nullopt;
        // Widgets in a table take the table's ID as their seed.
        return LocateId(w, table ? ImHashStr(label, 0, w->GetID(table)) : w->GetID(label));
    }
    // Found, but drawn disabled (the library still reports it hovered).
    bool FoundDisabled(ImGuiWindow* w, const char* label) { return Locate(w, label) && GImGui->HoveredIdDisabled; }
    bool FoundEnabled(ImGuiWindow* w, const char* label) { return Locate(w, label) && !GImGui->HoveredIdDisabled; }
    // The first field of a two-integer input in a table: each field is
    // drawn under the input's label and its index, without a label.
    bool LocatePairField(ImGuiWindow* w, const char* label, const char* table) {
        const int zero = 0;
        const ImGuiID seed = ImHashData(&zero, sizeof zero, ImHashStr(label, 0, w->GetID(table)));
        return LocateId(w, ImHashStr("", 0, seed)).has_value();
    }
    // A combo list's item: each one is drawn under its index.
    bool ClickComboItem(int index, const char* label) {
        ImGuiWindow* w = TopPopup();
        if (!w) return false;
        const std::optional<ImVec2> p = LocateId(w, ImHashStr(label, 0, ImHashData(&index, sizeof index, w->ID)));
        if (!p) return false;
        ClickAt(*p);
        return true;
    }
    void ClickAt(ImVec2 p) {
        ViewInput in;
        in.pos = p;
        in.left = true;
        view_->Frame(in);
        in.left = false;
        view_->Frame(in);
        view_->Frame(in);
    }
    std::optional<ImVec2> LocateId(ImGuiWindow* w, ImGuiID id) {
        const ImRect r = w->Rect();
        const float maxY = w == Main() ? r.Min.y + 90.0f : r.Max.y;
        for (float y = r.Min.y + 3.0f; y < maxY; y += 5.0f)
            for (float x = r.Min.x + 4.0f; x < r.Max.x; x += 14.0f) {
                ViewInput in;
                in.pos = ImVec2(x, y);
                view_->Frame(in);
                if (GImGui->HoveredId == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }
    // Clicks the item; false when it cannot be found (absent or disabled).
    bool Click(ImGuiWindow* w, const char* label, const char* table = nullptr) {
        const std::optional<ImVec2> p = Locate(w, label, table);
        if (!p) return false;
        ClickAt(*p);
        return true;
    }
    void Type(const char* text) {
        for (const char* c = text; *c; ++c) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
            view_->Frame(ViewInput{});
        }
    }
    // A click far from every popup closes them.
    void ClickAway() {
        ViewInput in;
        in.pos = ImVec2(1300, 700);
        view_->Frame(in);
        in.left = true;
        view_->Frame(in);
        in.left = false;
        view_->Frame(in);
    }
};

}  // namespace plyra::test
