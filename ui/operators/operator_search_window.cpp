// The operator search window (F3) and the quick favourites popup (Q).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "ui/operators/operator_registry.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::OperatorSearch {
namespace {

bool s_search_open = false;
bool s_need_focus = false;
char s_search_filter[128] = "";
// Forces a new match even when the text is unchanged, as after opening or a registry rebuild.
bool s_force_rebuild = true;
std::string s_cached_query;
// Holds positions in the registry, whereas s_selected_search_idx is a position in this list; a row
// needs both steps to reach its entry.
std::vector<int> s_filtered_indices;
int s_selected_search_idx = 0;
bool s_q_open = false;

ImVec4 Tok(const char* token) { return ui::ThemeManager::Instance().GetColor(token); }

bool Pressed(int code, bool repeat) { return ImGui::IsKeyPressed(keys::KeyCodeToGlfwKey(code), repeat); }

bool Runnable(const OperatorEntry& e) { return !IsComputeJobRunning() || IsSafeOperatorDuringCompute(e.id); }

// A per-operator binding wins over a built-in one, a built-in one over the
// hint; an unbound built-in action shows nothing.
std::string ShortcutText(const AppSettings& settings, const OperatorEntry& e) {
    if (e.id.empty()) return e.shortcut_hint;
    // An entry whose key is 0 counts as no binding and falls through to the built-in action, then
    // to the hint.
    const auto it = settings.op_hotkeys.find(e.id);
    if (it != settings.op_hotkeys.end() && it->second.key != 0) return it->second.ToString();
    HotkeyAction action;
    if (AppSettings::TryMapOpIdToHotkeyAction(e.id, action)) return settings.GetKeyStr(action);
    return e.shortcut_hint;
}

void Rebuild() {
    // Remembering the text is what stops RenderSearchDialog from matching again on every frame; it
    // comes back here once the filter differs from this copy.
    s_cached_query = s_search_filter;
    s_force_rebuild = false;
    s_filtered_indices = MatchOperators(s_cached_query);
}

}  // namespace

std::vector<int> MatchOperators(const std::string& text) {
    // Folds A to Z just as the registry did for its lists, so "PACK" and "pack" give the same
    // result. Bytes outside that range must match exactly.
    std::string query = text;
    for (char& c : query)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto& names = GetNamesLower();
    const auto& cats = GetCategoriesLower();
    std::vector<int> out;
    // A part of a command's name, or of its category's name, lists it: "pack"
    // lists the packing commands and the rest of "Unwrap & Pack" after them,
    // in the registry's order.
    for (size_t i = 0; i < names.size(); ++i)
        if (query.empty() || names[i].find(query) != std::string::npos || cats[i].find(query) != std::string::npos)
            out.push_back(static_cast<int>(i));
    return out;
}

void OpenSearch() {
    s_search_open = !s_search_open;
    // Closing leaves the old filter and highlight in place; they are cleared on the next opening.
    if (!s_search_open) return;
    s_selected_search_idx = 0;
    s_search_filter[0] = '\0';
    s_force_rebuild = true;
    s_need_focus = true;
}

bool IsSearchOpen() { return s_search_open; }

void RenderSearchDialog(AppSettings& settings) {
    if (!s_search_open) return;
    // Tested before Begin, so the window is not drawn at all in the frame that closes it.
    if (Pressed(keys::Escape, true)) {
        s_search_open = false;
        return;
    }
    // Scales the fixed sizes with the font: 16 px gives 1.0, 20 px gives 1.25 and so a 725 by 525
    // window, while 40 px would give 2.5 and is held at 2.25.
    const float s = std::clamp(ImGui::GetFontSize() / 16.0f, 0.8f, 2.25f);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The 0.5 pivot puts the window's centre, not its corner, at this point: in a 1920 by 1080
    // work area starting at 0,0 that is 960,378. With the Appearing condition, a window the user
    // has moved stays put while it is open.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.35f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(580 * s, 420 * s), ImGuiCond_Appearing);
    if (!ImGui::Begin("Operator Search (F3)###OpSearchWindow", &s_search_open, ImGuiWindowFlags_NoCollapse)) {
        // ImGui wants End after Begin even when Begin returns false, unlike the table and popup
        // calls below, which are closed only after returning true.
        ImGui::End();
        return;
    }
    const bool popup_at_start = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    if (s_need_focus) {
        // Gives focus to the next widget submitted, so it must stay directly ahead of the filter
        // field.
        ImGui::SetKeyboardFocusHere();
        s_need_focus = false;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    // Room for the Clear button is kept only while there is text. This reads the filter before the
    // field handles this frame's typing, so the width follows one frame later.
    const float clear_room =
        s_search_filter[0] ? ImGui::CalcTextSize("Clear").x + 2 * style.FramePadding.x + style.ItemSpacing.x : 0.0f;
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - clear_room, 160.0f));
    // With EnterReturnsTrue the result reports the Enter key, not an edit; typing is noticed by
    // comparing the buffer with s_cached_query.
    const bool enter = ImGui::InputTextWithHint("##op_search_input", "Search tools & operators...", s_search_filter,
                                                sizeof s_search_filter, ImGuiInputTextFlags_EnterReturnsTrue);
    if (s_search_filter[0]) {
        ImGui::SameLine();
        if (ImGui::Button("Clear##clr_op_search")) {
            s_search_filter[0] = '\0';
            s_force_rebuild = true;
        }
    }
    // Must run before the indices are used below, because after a registry rebuild the old ones
    // may point at other entries or past the end.
    if (ConsumeFilterDirty()) s_force_rebuild = true;
    if (s_force_rebuild || s_cached_query != s_search_filter) Rebuild();

    const int n = static_cast<int>(s_filtered_indices.size());
    bool navigated = false;
    if (Pressed(keys::DownArrow, true)) {
        // Stops at the last row: with 5 rows, 4 stays 4. With no rows, min(1, -1) gives -1 and the
        // outer max brings it back to 0.
        s_selected_search_idx = std::max(std::min(s_selected_search_idx + 1, n - 1), 0);
        navigated = true;
    }
    if (Pressed(keys::UpArrow, true)) {
        s_selected_search_idx = std::max(s_selected_search_idx - 1, 0);
        navigated = true;
    }
    // A narrower filter can leave the highlight beyond the list: index 7 with 3 rows left becomes
    // 2, and with none it becomes 0.
    if (s_selected_search_idx >= n) s_selected_search_idx = std::max(n - 1, 0);
    const auto& ops = GetOperators();
    if (n > 0 && enter && s_selected_search_idx >= 0 && s_selected_search_idx < n) {
        const OperatorEntry& e = ops[static_cast<size_t>(s_filtered_indices[static_cast<size_t>(s_selected_search_idx)])];
        // A command barred by the running job leaves the window open, so Enter does not look as if
        // it had worked.
        if (Runnable(e)) {
            ExecuteOperator(e.id);
            s_search_open = false;
        }
    }

    ImGui::Spacing();
    // Leaves room for the footer: with 500 available, a frame height of 24 and a spacing of 4, the
    // card gets 500 - (24 + 8 + 8) = 460. It never drops below 120.
    const float card_h =
        std::max(ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 2 * style.ItemSpacing.y + 8), 120.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, Tok("panel_bg"));
    ImGui::BeginChild("##OpResultsCard", ImVec2(0, card_h), true);
    if (ImGui::BeginTable("OpResults", 3,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY)) {
        ImGui::TableSetupColumn("Function", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Category", ImGuiTableColumnFlags_WidthFixed, 130 * s);
        ImGui::TableSetupColumn("Shortcut", ImGuiTableColumnFlags_WidthFixed, 95 * s);
        ImGui::TableHeadersRow();
        ImGuiListClipper clipper;
        clipper.Begin(n);
        // The clipper submits only rows in view, so a highlight moved off screen would never reach
        // SetScrollHereY. Forcing its range has to happen between Begin and the first Step.
        if (navigated && s_selected_search_idx < n) clipper.ForceDisplayRangeByIndices(s_selected_search_idx, s_selected_search_idx + 1);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                // Copied: an action may rebuild the registry.
                const OperatorEntry e = ops[static_cast<size_t>(s_filtered_indices[static_cast<size_t>(i)])];
                const bool disabled = !Runnable(e);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                char label[192];
                // ImGui shows the text before ## and hashes the whole label, so two commands with
                // the same name still get separate rows. A label over 191 bytes is cut.
                std::snprintf(label, sizeof label, "%s##row_%s", e.name.c_str(), e.id.c_str());
                ImGuiSelectableFlags flags = ImGuiSelectableFlags_SpanAllColumns;
                if (disabled) flags |= ImGuiSelectableFlags_Disabled;
                if (ImGui::Selectable(label, i == s_selected_search_idx, flags)) {
                    ExecuteOperator(e.id);
                    s_search_open = false;
                }
                // Scrolls only after an arrow key; doing it on every frame would fight the mouse
                // wheel.
                if (navigated && i == s_selected_search_idx) ImGui::SetScrollHereY(0.5f);
                if (ImGui::IsItemHovered()) {
                    // The mouse and the arrow keys share one highlight, so Enter runs the row last
                    // pointed at or stepped to.
                    s_selected_search_idx = i;
                    if (!e.description.empty()) ImGui::SetTooltip("%s", e.description.c_str());
                }
                // Belongs to the item just drawn, so it has to come before the next column's text
                // is submitted.
                ShowButtonContextMenu(e.id.c_str(), e.name.c_str(), settings);
                ImGui::TableSetColumnIndex(1);
                ImGui::TextDisabled("%s", e.category.c_str());
                ImGui::TableSetColumnIndex(2);
                const std::string sc = ShortcutText(settings, e);
                if (!sc.empty() && sc != "Unbound") ImGui::TextColored(Tok("accent_secondary"), "%s", sc.c_str());
            }
        }
        ImGui::EndTable();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextDisabled("Enter: Run  |  Up/Down: Navigate  |  RMB: Options");
    ImGui::SameLine();
    const float w = ImGui::CalcTextSize("Close").x + 2 * style.FramePadding.x + 16 * s;
    const float x = ImGui::GetWindowContentRegionMax().x - w;
    // Moves the button to the right edge only if that clears the hint text by more than 8 pixels;
    // in a narrow window it simply follows the text.
    if (x > ImGui::GetCursorPosX() + 8) ImGui::SetCursorPosX(x);
    if (ImGui::Button("Close##op_search_close", ImVec2(w, 0))) s_search_open = false;
    AppSettings::DrawRichTooltip("Close Search", "Dismiss the operator search popup.", "Esc", true);

    // A click outside closes the window, except while one of its menus (a
    // row's right-click menu) was open when the frame began: that click
    // belongs to the menu, also when choosing an item closed it just now.
    const bool own_popup = popup_at_start || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    const ImGuiIO& io = ImGui::GetIO();
    if (!own_popup && (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right))) {
        // Asks for the current window's rectangle, so this test must stay ahead of End.
        const ImVec2 p = ImGui::GetWindowPos(), sz = ImGui::GetWindowSize();
        if (io.MousePos.x < p.x || io.MousePos.y < p.y || io.MousePos.x > p.x + sz.x || io.MousePos.y > p.y + sz.y)
            s_search_open = false;
    }
    ImGui::End();
}

void OpenQuickFavorites() { s_q_open = true; }

void RenderQuickFavorites(AppSettings& settings) {
    // OpenPopup and BeginPopup must run under the same ImGui id stack, so the request is kept as a
    // flag and carried out here instead of at the caller.
    if (s_q_open) {
        ImGui::OpenPopup("QuickFavoritesPopup");
        s_q_open = false;
    }
    if (!ImGui::BeginPopup("QuickFavoritesPopup")) return;
    ImGui::TextColored(Tok("accent_primary"), "Quick Favorites (Q)");
    ImGui::Separator();
    if (settings.quick_favs.empty()) {
        ImGui::TextDisabled("No Quick Favorites added yet.");
        ImGui::TextDisabled("Right-click ANY button or tool and click");
        ImGui::TextDisabled("'Add to Quick Favorites'!");
    }
    std::string remove;
    for (const std::string& id : settings.quick_favs) {
        const OperatorEntry* found = FindOperator(id);
        // An id with no registered command is not shown, but stays in the stored list.
        if (found == nullptr) continue;
        // Copied because the entry is still read while its action may change the registry, which
        // would leave the pointer dangling.
        const OperatorEntry e = *found;
        // Scopes the widgets to this favourite; the popup id "##fav_ctx" is the same text for each
        // row and would otherwise collide.
        ImGui::PushID(id.c_str());
        const bool disabled = !Runnable(e);
        if (ImGui::MenuItem(e.name.c_str(), e.shortcut_hint.empty() ? nullptr : e.shortcut_hint.c_str(), false,
                            !disabled)) {
            ExecuteOperator(e.id);
            ImGui::CloseCurrentPopup();
        }
        if (ImGui::BeginPopupContextItem("##fav_ctx")) {
            // Only noted here: erasing now would invalidate the iterator of the running loop. The
            // id is copied, so it outlives the element.
            if (ImGui::MenuItem("Remove from Quick Favorites")) remove = id;
            if (ImGui::MenuItem("Assign Shortcut")) settings.pending_shortcut_op_id = id;
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    if (!remove.empty()) {
        // Looks the id up again and erases the first match only; a duplicate further down would
        // remain.
        const auto it = std::find(settings.quick_favs.begin(), settings.quick_favs.end(), remove);
        if (it != settings.quick_favs.end()) settings.quick_favs.erase(it);
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Search All Functions (F3)...")) {
        OpenSearch();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace vesk_uv::OperatorSearch
