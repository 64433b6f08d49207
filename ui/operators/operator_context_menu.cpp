// The right-click menu every tool button shares, and the modal that takes a
// key combination for an operator.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "diag/user_paths.h"
#include "ui/settings/app_settings.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/settings/key_codes.h"
#include "ui/operators/operator_registry.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::OperatorSearch {
namespace {

// Asks the theme manager at each use instead of keeping a colour, so the menu and the modal follow
// a change of theme.
ImVec4 Tok(const char* token) { return ui::ThemeManager::Instance().GetColor(token); }

void Save(const AppSettings& settings) { settings.SaveToFile(plyra::GetSettingsPathUtf8()); }

bool Contains(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Removes the first occurrence, else appends; then saves.
void ToggleMembership(AppSettings& settings, std::vector<std::string>& list, const std::string& id) {
    const auto it = std::find(list.begin(), list.end(), id);
    if (it != list.end()) list.erase(it);
    else list.push_back(id);
    Save(settings);
}

// A captured combination that another command holds, waiting for the user
// to replace it or to press another key.
struct PendingCapture {
    std::string op_id;  // whose capture it is
    KeyBind bind;
    std::string holder;  // display name of the present holder
};
// Kept between frames because the modal is drawn anew each frame. An empty holder means that no
// conflict is waiting.
PendingCapture s_conflict;

std::string DisplayName(const std::string& id) {
    const OperatorEntry* e = FindOperator(id);
    return e != nullptr ? e->name : id;
}

// Key 0 stands for unbound and matches nothing. The modifiers must agree exactly, so Ctrl+K and
// Ctrl+Shift+K are different combinations.
bool SameCombination(const KeyBind& a, int key, bool ctrl, bool shift, bool alt) {
    return a.key != 0 && a.key == key && a.ctrl == ctrl && a.shift == shift && a.alt == alt;
}

}  // namespace

// Searches the built-in actions first, then the per-operator entries, and returns the display name
// of the first match, or an empty string when the combination is free. The operator's own binding
// is skipped in both, so pressing its present combination again is no conflict.
std::string FindShortcutHolder(const AppSettings& settings, const std::string& op_id, int key, bool ctrl,
                               bool shift, bool alt) {
    const std::string id = CustomUI::NormalizeId(op_id);
    // Has no value until the mapping succeeds, so it is read only behind has_action.
    HotkeyAction own;
    const bool has_action = AppSettings::TryMapOpIdToHotkeyAction(id, own);
    for (int a = 0; a < kHotkeyActionCount; ++a) {
        if (has_action && a == own) continue;
        if (SameCombination(settings.hotkeys[a], key, ctrl, shift, alt))
            return GetHotkeyActionDisplayName(static_cast<HotkeyAction>(a));
    }
    for (const auto& [other, bind] : settings.op_hotkeys) {
        if (other == id) continue;
        if (SameCombination(bind, key, ctrl, shift, alt)) return DisplayName(other);
    }
    return {};
}

// Takes the combination without asking, so a caller that wants consent checks FindShortcutHolder
// first. It changes memory only; the modal saves after each call.
void AssignShortcut(AppSettings& settings, const std::string& op_id, int key, bool ctrl, bool shift, bool alt) {
    const std::string id = CustomUI::NormalizeId(op_id);
    const KeyBind bind{key, ctrl, shift, alt};
    HotkeyAction own;
    const bool has_action = AppSettings::TryMapOpIdToHotkeyAction(id, own);
    // The previous holders let go: a per-operator entry goes, a built-in
    // action becomes unbound.
    for (int a = 0; a < kHotkeyActionCount; ++a)
        if (!(has_action && a == own) && SameCombination(settings.hotkeys[a], key, ctrl, shift, alt))
            settings.hotkeys[a] = KeyBind{};
    std::erase_if(settings.op_hotkeys, [&](const auto& entry) {
        return entry.first != id && SameCombination(entry.second, key, ctrl, shift, alt);
    });
    if (has_action) {
        settings.hotkeys[own] = bind;
        // A mapped operator keeps its binding in hotkeys alone. An entry left here would be a
        // second shortcut for it.
        settings.op_hotkeys.erase(id);
    } else {
        settings.op_hotkeys[id] = bind;
    }
    // Comes last, when the old holders are released and the new binding is stored, so the cache is
    // built from the final state.
    settings.RebuildKeyStrCache();
}

// Call it directly after drawing the button, because BeginPopupContextItem attaches to the last
// item submitted.
void ShowButtonContextMenu(const char* id, const char* label, AppSettings& settings) {
    const char* n = CustomUI::NormalizeIdCStr(id);
    CustomUI::MakeItemDraggable(n, label, settings);
    // Without an id, the popup name would be the bare prefix and the menu would have nothing to
    // act on.
    if (*n == '\0') return;
    char popup[128];
    // A long id is cut in the popup name: 128 bytes less the terminator and the ten-character
    // prefix leave 117. The menu actions use the full id.
    std::snprintf(popup, sizeof popup, "##btn_ctx_%s", n);
    if (!ImGui::BeginPopupContextItem(popup, ImGuiPopupFlags_MouseButtonRight)) return;
    const std::string nid = n;
    ImGui::TextColored(Tok("accent_primary"), "%s", label != nullptr && *label ? label : n);
    ImGui::Separator();
    // Only stores the id; RenderShortcutAssignModal opens the modal when it finds it set. This
    // item is offered even for buttons that cannot be placed in a list.
    if (ImGui::MenuItem("Assign Shortcut")) settings.pending_shortcut_op_id = nid;
    // A button without a registry row or a catalogue widget would sit in a
    // list as an entry nothing can draw or run.
    const bool placeable = FindOperator(nid) != nullptr || CustomUI::FindWidget(nid) != nullptr;
    if (placeable) {
        if (ImGui::MenuItem(Contains(settings.quick_favs, nid) ? "Remove from Quick Favorites"
                                                               : "Add to Quick Favorites (Q)"))
            ToggleMembership(settings, settings.quick_favs, nid);
        if (ImGui::MenuItem(Contains(settings.top_bar_custom_items, nid) ? "Remove from Top Bar" : "Add to Top Bar"))
            ToggleMembership(settings, settings.top_bar_custom_items, nid);
        if (ImGui::MenuItem(Contains(settings.custom_shelf_items, nid) ? "Remove from Custom Shelf"
                                                                       : "Add to Custom Shelf"))
            ToggleMembership(settings, settings.custom_shelf_items, nid);
    }
    ImGui::EndPopup();
}

void RenderShortcutAssignModal(AppSettings& settings) {
    // A reference to the setting that cancel() clears, so it must not be used after cancel() has
    // run; the closed flag guards this.
    const std::string& pending = settings.pending_shortcut_op_id;
    if (pending.empty()) {
        s_conflict = {};
        return;
    }
    // Drops a conflict left from another operator, so that Replace cannot apply that one's
    // combination to this one.
    if (s_conflict.op_id != pending) s_conflict = {};
    const std::string name = DisplayName(pending);
    const char* kModal = "Assign Shortcut###ModalAssignShortcut";
    if (!ImGui::IsPopupOpen(kModal)) ImGui::OpenPopup(kModal);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(380, 140), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(kModal, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    auto cancel = [&] {
        settings.pending_shortcut_op_id.clear();
        s_conflict = {};
        ImGui::CloseCurrentPopup();
    };
    ImGui::TextColored(Tok("accent_primary"), "Assign Shortcut");
    ImGui::TextDisabled("%s", name.c_str());
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImVec4 border = Tok("border");
    border.w = 0.85f;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, Tok("panel_bg"));
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // Three text lines, or 4.5 for the warning, plus the 10 pixels of padding above and below.
    // With a line of 20 pixels that gives 80 or 110.
    ImGui::BeginChild("##assign_hk_card", ImVec2(360, line * (s_conflict.holder.empty() ? 3.0f : 4.5f) + 20.0f), true);
    if (s_conflict.holder.empty()) {
        ImGui::TextUnformatted("Press your desired key combination now...");
        ImGui::Spacing();
        ImGui::TextDisabled("Modifiers supported: Ctrl, Shift, Alt. Press Esc to cancel.");
    } else {
        ImGui::TextColored(Tok("status_warning"), "%s is already used by %s.", s_conflict.bind.ToString().c_str(),
                           s_conflict.holder.c_str());
        ImGui::TextWrapped("Replace takes it from there; or press another combination.");
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);

    bool closed = false;
    if (ImGui::IsKeyPressed(keys::KeyCodeToGlfwKey(keys::Escape), true)) {
        cancel();
        closed = true;
    } else {
        const ImGuiIO& io = ImGui::GetIO();
        for (int code = keys::Tab; code < keys::GamepadStart && !closed; ++code) {
            // Modifier keys are passed over, or pressing Ctrl on the way to Ctrl+K would be taken
            // as the whole combination.
            if (code == keys::Escape || (code >= keys::LeftCtrl && code <= keys::RightSuper)) continue;
            const int glfw = keys::KeyCodeToGlfwKey(code);
            // A negative result has no key to ask about. The false turns off key repeat, so a held
            // key counts once.
            if (glfw < 0 || !ImGui::IsKeyPressed(glfw, false)) continue;
            const std::string holder = FindShortcutHolder(settings, pending, code, io.KeyCtrl, io.KeyShift, io.KeyAlt);
            if (holder.empty()) {
                AssignShortcut(settings, pending, code, io.KeyCtrl, io.KeyShift, io.KeyAlt);
                Save(settings);
                cancel();
                closed = true;
            } else {
                // Nothing is assigned yet. Replace shows up in this same frame, the warning text
                // in the next, as the card is already drawn. Another taken combination overwrites
                // this one.
                s_conflict = {pending, KeyBind{code, io.KeyCtrl, io.KeyShift, io.KeyAlt}, holder};
            }
            break;
        }
    }

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    const float pad = ImGui::GetStyle().FramePadding.x;
    const float w = std::max(ImGui::CalcTextSize("Cancel").x + 2 * pad, 90.0f);
    if (!closed && !s_conflict.holder.empty()) {
        if (ImGui::Button("Replace", ImVec2(w, 0))) {
            AssignShortcut(settings, pending, s_conflict.bind.key, s_conflict.bind.ctrl, s_conflict.bind.shift,
                           s_conflict.bind.alt);
            Save(settings);
            cancel();
            closed = true;
        }
        AppSettings::DrawRichTooltip("Replace Shortcut", "Take this combination from its present command.", nullptr,
                                     true);
        ImGui::SameLine();
    }
    const float right = ImGui::GetWindowContentRegionMax().x - w;
    // Moves the cursor only to the right, so Cancel never lands on top of Replace in a narrow
    // window.
    if (ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
    // The button is still drawn in the frame that closes the modal; testing closed afterwards
    // keeps cancel() from running twice.
    if (ImGui::Button("Cancel", ImVec2(w, 0)) && !closed) cancel();
    AppSettings::DrawRichTooltip("Cancel Shortcut Assignment", "Close without changing the keyboard shortcut.", "Esc",
                                 true);
    ImGui::EndPopup();
}

}  // namespace vesk_uv::OperatorSearch
