// The "Custom Shelf" window: the user's own list of catalogue widgets in a
// grid, with a searchable "+ Add Tool" list, Reset, Clear, drag and drop and
// per-button removal. Every change is written to the settings file at once.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "diag/user_paths.h"
#include "ui/settings/app_settings.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/operators/operator_registry.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::CustomUI {
namespace {

// Draws the shelf window from the id list in the settings and writes edits straight back into that
// list. RenderCustomShelf lays out the header buttons, the add popup, the card of widgets and the
// drop zone, and the last three work on one reference to the list. In the card, a swap or a
// removal is only noted while the rows are drawn and is applied once the loop has ended. The
// filter text below outlives the frame, so it is still there when the popup is opened again; it
// holds 63 bytes and a terminating zero.
char s_add_filter[64] = "";

ImVec4 Tok(const char* token) { return ui::ThemeManager::Instance().GetColor(token); }
void Save(const AppSettings& settings) { settings.SaveToFile(plyra::GetSettingsPathUtf8()); }

// Only the haystack is lowered here, so the needle must already be in lower case or it can miss.
// An empty needle matches every text.
bool ContainsLower(const std::string& hay, const std::string& needle_lower) {
    std::string h = hay;
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h.find(needle_lower) != std::string::npos;
}

// The part of the label after "##" is left out of the measurement, as it is never drawn. The
// result depends on the frame padding in force, so measure after the padding has been pushed.
float TextButtonWidth(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

}  // namespace

void RenderCustomShelf(AppSettings& st, ToolTargets& t, bool* open) {
    if (open != nullptr && !*open) return;
    // A size already set by the caller for the next window wins. Without one, 400 x 260 applies
    // only until ImGui has a remembered size for this window.
    if (!(ImGui::GetCurrentContext()->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSize))
        ImGui::SetNextWindowSize(ImVec2(400, 260), ImGuiCond_FirstUseEver);
    // Begin returns false when the window is collapsed or fully clipped, and End is still required
    // then. This exit comes before the style pushes, so there is nothing to pop.
    if (!ImGui::Begin("Custom Shelf", open)) {
        ImGui::End();
        return;
    }
    // Layout sizes follow the font: a 16 px font gives 1.0 and a 20 px font 1.25. The setting's
    // own scale, u, is used only for corner rounding.
    const float s = std::clamp(ImGui::GetFontSize() / 16.0f, 0.8f, 2.25f);
    const float u = std::clamp(st.ui_scale, 0.75f, 2.5f);
    const auto& metrics = ui::ThemeManager::Instance().metrics;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7 * s, 4.5f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6 * s, 6 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, std::max(2.0f, u * metrics.frame_rounding));
    const float W = ImGui::GetContentRegionAvail().x;
    const float sp = ImGui::GetStyle().ItemSpacing.x;
    const float w_add = TextButtonWidth("+ Add Tool##cs_add"), w_reset = TextButtonWidth("Reset##cs_reset"),
                w_clear = TextButtonWidth("Clear##cs_clear");
    if (ImGui::Button("+ Add Tool##cs_add", ImVec2(w_add, 0))) ImGui::OpenPopup("AddToolToCustomShelfPopup");
    AppSettings::DrawRichTooltip("Add Tool to Custom Shelf",
                                 "Browse all UV tools and operators to add into this floating Custom Shelf.", nullptr, true);
    // Reset and Clear are pushed to the right edge only when all three buttons fit beside each
    // other; otherwise Reset starts a new line and Clear follows it. The cursor is moved only
    // forwards, so the buttons cannot slide over "+ Add Tool".
    if (W >= w_add + w_reset + w_clear + 3 * sp) {
        ImGui::SameLine();
        const float x = ImGui::GetWindowContentRegionMax().x - (w_reset + sp + w_clear);
        if (ImGui::GetCursorPosX() < x) ImGui::SetCursorPosX(x);
    }
    if (ImGui::Button("Reset##cs_reset", ImVec2(w_reset, 0))) ResetCustomUI(st);
    AppSettings::DrawRichTooltip("Reset Custom Shelf", "Restore the default starter set of buttons on this Custom Shelf.",
                                 nullptr, true);
    ImGui::SameLine();
    if (ImGui::Button("Clear##cs_clear", ImVec2(w_clear, 0))) {
        st.custom_shelf_items.clear();
        Save(st);
    }
    AppSettings::DrawRichTooltip("Clear All Custom Buttons", "Remove all buttons from the Custom Shelf tray.", nullptr, true);

    auto& items = st.custom_shelf_items;
    if (ImGui::BeginPopup("AddToolToCustomShelfPopup")) {
        ImGui::TextColored(Tok("accent_primary"), "Add Tool to Custom Shelf");
        ImGui::Spacing();
        ImGui::SetNextItemWidth(220 * s);
        ImGui::InputTextWithHint("##cs_add_filter", "Filter tools...", s_add_filter, sizeof s_add_filter);
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::BeginChild("##cs_add_list", ImVec2(260 * s, 300 * s), false);
        std::string filter = s_add_filter;
        for (char& c : filter) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string* last = nullptr;
        bool first_heading = true;
        for (const CustomWidget& w : GetAllCustomWidgets()) {
            // A row stays if the filter occurs in its label, category or catalogue tooltip. Typing
            // "bridge" finds auto_sync_toggle by its category. Tooltips left empty in the
            // catalogue add nothing to the search.
            if (!filter.empty() && !ContainsLower(w.label, filter) && !ContainsLower(w.category, filter) &&
                !ContainsLower(w.tooltip, filter))
                continue;
            // The heading compares with the last row shown, not the last row visited, so a
            // category whose rows are all filtered out gets no heading. A category that returns
            // later in the catalogue gets its heading again.
            if (last == nullptr || *last != w.category) {
                if (!first_heading) ImGui::Separator();
                ImGui::TextDisabled("%s", w.category.c_str());
                first_heading = false;
            }
            last = &w.category;
            const bool present = std::find(items.begin(), items.end(), w.id) != items.end();
            const std::string shortcut = st.GetActionHotkeyStr(w.id.c_str(), "");
            // The "##add_" suffix keeps the ImGui ids apart even if two widgets share a label.
            if (ImGui::MenuItem((w.label + "##add_" + w.id).c_str(), shortcut.empty() ? nullptr : shortcut.c_str(),
                                present)) {
                // A click toggles membership: a checked entry is taken off the shelf, an unchecked
                // one is appended at the end.
                if (present) items.erase(std::find(items.begin(), items.end(), w.id));
                else items.push_back(w.id);
                Save(st);
            }
            if (ImGui::IsItemHovered() && !w.tooltip.empty()) ImGui::SetTooltip("%s", w.tooltip.c_str());
        }
        ImGui::EndChild();
        ImGui::EndPopup();
    }

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    // Room for the drop zone below the card is held back only while customizing, when that zone is
    // drawn. The card keeps at least 72 px, since ImGui reads a zero or negative child height as
    // "fill the rest".
    const float reserve = st.enable_ui_customize ? ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().ItemSpacing.y + 8 : 0.0f;
    const float card_h = std::max(ImGui::GetContentRegionAvail().y - reserve, 72.0f);
    ImVec4 border = Tok("border");
    border.w = 0.85f;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, Tok("panel_bg"));
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, std::max(2.0f, u * metrics.child_rounding));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * s, 8 * s));
    ImGui::BeginChild("##custom_shelf_card", ImVec2(0, card_h), true);
    if (items.empty()) {
        // The drawn count is set in both branches, so an empty shelf does not keep the number of
        // an earlier frame.
        LastShelfWidgetsDrawn() = 0;
        ImGui::Spacing();
        ImGui::TextDisabled("Custom Shelf is currently empty.");
        ImGui::TextDisabled("Click '+ Add Tool', drag buttons when Customize UI is ON,");
        ImGui::TextDisabled("or right-click any button and choose 'Add to Custom Shelf'.");
    } else {
        const float C = ImGui::GetContentRegionAvail().x;
        const float cell_target = st.toolbar_icon_mode == 1 ? 46 * s : 120 * s;
        // At least two columns, however narrow the card. With s = 1 and C = 384 in a mode with
        // text, 384 / 120 gives n = 3, and w = floor((384 - 12) / 3) = 124. The 6 * s gap must
        // match the SameLine spacing between cells below.
        const int n = std::max(2, static_cast<int>(C / cell_target));
        const float w = std::floor((C - (n - 1) * 6 * s) / n);
        const float row_h = std::max(ImGui::GetFrameHeight(), 24 * s);
        WidgetSwap swap;
        int remove = -1;
        // Only the rows in view are drawn: a long list costs what fits in
        // the card, and the card keeps the whole list's scroll height.
        // Each row starts a whole row pitch below the last (the widgets are
        // at most row_h high), so the list's height does not depend on
        // where it is scrolled.
        const size_t cols = static_cast<size_t>(n);
        const float pitch = std::ceil(row_h + ImGui::GetStyle().ItemSpacing.y);
        ImGuiListClipper clipper;
        // The row count is rounded up: 7 items in 3 columns make (7 + 2) / 3 = 3 rows, the last
        // holding only item 6.
        clipper.Begin(static_cast<int>((items.size() + cols - 1) / cols), pitch);
        int drawn = 0;
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, clipper.StartPosY + float(row) * pitch));
                for (size_t i = size_t(row) * cols; i < std::min(items.size(), size_t(row + 1) * cols); ++i) {
                    // A copy, not a reference: an accepted drop can insert into the list and move
                    // its strings, and the id is still needed for the context menu afterwards.
                    const std::string id = items[i];
                    const WidgetLookupEntry* e = FindWidget(id);
                    const OperatorSearch::OperatorEntry* op = OperatorSearch::FindOperator(id);
                    const std::string label = e ? e->widget->label : op ? op->name : id;
                    // The index keeps equal ids apart, and the "x" buttons too, which all carry
                    // the same label.
                    ImGui::PushID(static_cast<int>(i));
                    // The group turns whatever the widget submits into one item, so the drop
                    // target below covers the whole of it.
                    ImGui::BeginGroup();
                    // While customizing, the cell also holds the square remove button and a 3 px
                    // gap: with w = 124 and row_h = 24 the widget gets 97, and 97 + 3 + 24 is 124
                    // again.
                    RenderWidgetById(id, st, t, st.enable_ui_customize ? std::max(w - row_h - 3, 36.0f) : w);
                    ImGui::EndGroup();
                    ++drawn;
                    // True means that a new id was inserted. Dropping an id already on the shelf
                    // only fills swap, which is applied after the loop.
                    if (AcceptWidgetDrop(items, i, swap)) Save(st);
                    OperatorSearch::ShowButtonContextMenu(id.c_str(), label.c_str(), st);
                    if (st.enable_ui_customize) {
                        ImGui::SameLine(0, 3);
                        ImVec4 red = Tok("status_error");
                        red = ImVec4(std::min(red.x * 0.72f, 1.0f), std::min(red.y * 0.72f, 1.0f),
                                     std::min(red.z * 0.72f, 1.0f), 0.92f);
                        ImGui::PushStyleColor(ImGuiCol_Button, red);
                        // Erasing here would shift the items that the loop has yet to draw, so
                        // only the index is kept.
                        if (ImGui::Button("x", ImVec2(row_h, row_h))) remove = static_cast<int>(i);
                        ImGui::PopStyleColor();
                        AppSettings::DrawRichTooltip("Remove Button", "Remove this button from the Custom Shelf.",
                                                     nullptr, true);
                    }
                    // With 3 columns, item 2 ends its row because (2 + 1) % 3 is 0. The very last
                    // item does not ask for a neighbour either.
                    if ((i + 1) % cols != 0 && i + 1 < items.size()) ImGui::SameLine(0, 6 * s);
                    ImGui::PopID();
                }
            }
        }
        LastShelfWidgetsDrawn() = drawn;
        if (ApplyWidgetSwap(items, swap)) Save(st);
        if (remove >= 0 && static_cast<size_t>(remove) < items.size()) {
            items.erase(items.begin() + remove);
            Save(st);
        }
    }
    // EndChild is due whatever BeginChild returned. The pops after it match the three style
    // variables and two colours pushed for the card; the three pushed at the top stay until the
    // end of the window.
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    if (st.enable_ui_customize) {
        ImGui::Spacing();
        // Only a surface to drop on; its click result is not used.
        ImGui::Button("+ Drop Tool Here to Add to Custom Shelf##drop_zone",
                      ImVec2(W, std::max(ImGui::GetFrameHeight(), 26 * s)));
        AppSettings::DrawRichTooltip("Drop Target",
                                     "Drag any tool button onto this zone while UI Customize is enabled to add it to the "
                                     "Custom Shelf.",
                                     nullptr, true);
        WidgetSwap none;
        // A target equal to the list's size means append. That path never records a swap, so none
        // is just a required argument, and an id already on the shelf is left where it is.
        if (AcceptWidgetDrop(items, items.size(), none)) Save(st);
    }
    ImGui::PopStyleVar(3);
    ImGui::End();
}

}  // namespace vesk_uv::CustomUI
