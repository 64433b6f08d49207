// The top command bar.
#include "app/top_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/top_bar_frame.h"
#include "ui/settings/app_settings.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/settings/hotkey_actions.h"
#include "ui/operators/operator_registry.h"
#include "ui/operators/operator_words.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_icons.h"

namespace plyra::app {

// The position is the section's number everywhere: in the order, visibility, expanded and
// extra-button settings, in the table of TopBarSectionButtons and in the switch of DrawTopBar.
// Moving a name means moving all of these.
const char* const kTbGroupNames[9] = {"Bridge", "Sel Mode", "Sel Tools", "Seams", "Unwrap",
                                      "Pack",   "View",     "History",   "Custom"};

namespace {

// A button that runs an operator, with the words of the operator's row.
TopBarButton OperatorButton(const char* guiId, const vesk_uv::OperatorWords& w, int icon, int hotkey = -1,
                            int diagram = 0) {
    // Empty words become null because ButtonExtras decides by null: no menu label means no context
    // menu, and no title means the plain tooltip. The button keeps bare pointers, so the words
    // must outlive the table that stores it.
    auto orNull = [](const char* s) { return *s != '\0' ? s : nullptr; };
    return {guiId, w.top_bar.label, w.id, icon, orNull(w.top_bar.menu), orNull(w.top_bar.title), hotkey,
            w.top_bar.tooltip, diagram};
}

}  // namespace

// The table is built on the first call and shared from then on, so it holds only the fixed labels.
// Whatever depends on the scene is changed on copies in TopBarVisibleButtons.
const std::vector<TopBarButton>& TopBarSectionButtons(int group) {
    using H = vesk_uv::HotkeyAction;
    using vesk_uv::TopBarWordsOf;
    // One inner list per section, in the order of kTbGroupNames. A button without a hotkey
    // argument gets -1, which ButtonExtras shows as no key. The last list is empty: the Custom
    // section has no built-in buttons.
    static const std::vector<TopBarButton> groups[9] = {
        {{"##top_auto_sync_toggle", "Auto-Sync", "auto_sync_toggle", 47},
         OperatorButton("##top_send_blender", TopBarWordsOf("send_blender"), 35),
         {"##top_send_zbrush", "Send to ZBrush", "goz_send", 35}},
        {OperatorButton("##top_el_v", TopBarWordsOf("mode_vert"), 1, H::ModeVertex),
         OperatorButton("##top_el_e", TopBarWordsOf("mode_edge"), 2, H::ModeEdge),
         OperatorButton("##top_el_f", TopBarWordsOf("mode_face"), 3, H::ModeFace),
         OperatorButton("##top_el_i", TopBarWordsOf("mode_island"), 4, H::ModeIsland),
         OperatorButton("##top_el_o", TopBarWordsOf("mode_object"), 5, H::ModeObject)},
        {OperatorButton("##top_sh_box", TopBarWordsOf("tool_box"), 6, H::ToolBox),
         OperatorButton("##top_sh_lasso", TopBarWordsOf("tool_lasso"), 7, H::ToolLasso),
         OperatorButton("##top_sh_paint", TopBarWordsOf("tool_paint"), 8, H::ToolPaint),
         OperatorButton("##top_sh_rbrush", TopBarWordsOf("tool_rbrush"), 10, H::ToolRelaxBrush, 2),
         OperatorButton("##top_sh_angle", TopBarWordsOf("tool_angle"), 3)},
        {OperatorButton("##top_cut_seam", TopBarWordsOf("cut_seam"), 13, H::CutSeam),
         OperatorButton("##top_weld_seam", TopBarWordsOf("weld_seam"), 14, H::WeldSeam),
         OperatorButton("##top_auto_seam", TopBarWordsOf("auto_seam"), 12, H::AutoSeam),
         OperatorButton("##top_complete_seams", TopBarWordsOf("complete_seams"), 12, H::CompleteSeamLoops)},
        {OperatorButton("##top_unwrap", TopBarWordsOf("unwrap"), 15, H::Unwrap),
         OperatorButton("##top_relax", TopBarWordsOf("slim_relax"), 16, H::RelaxSLIM),
         OperatorButton("##top_live_slim", TopBarWordsOf("live_slim"), 17, H::ToggleLiveSLIM),
         OperatorButton("##top_rectify", TopBarWordsOf("rectify"), 18, H::Rectify)},
        {OperatorButton("##top_pack_draft", TopBarWordsOf("pack_draft"), 43, H::PackIslands),
         OperatorButton("##top_pack_final", TopBarWordsOf("pack_final"), 43, H::PackFinal)},
        {OperatorButton("##top_isolate_toggle", TopBarWordsOf("isolate_toggle"), 33, H::IsolateToggle, 5),
         {"##top_cust_ui", "Customize", "cfg_customize", 36, nullptr, nullptr, -1,
          "Toggle UI customization mode (drag buttons, add custom buttons, or remove sections)"},
         OperatorButton("##top_cust_shelf", TopBarWordsOf("win_custom_shelf"), 39),
         OperatorButton("##top_tool_shelf", TopBarWordsOf("win_tool_shelf"), 15),
         {"##top_uv_sets", "UV Sets", "win_uv_sets", 43, nullptr, nullptr, -1,
          "Toggle dedicated UV Set Editor Window"}},
        {OperatorButton("##top_undo", TopBarWordsOf("undo"), 37),
         OperatorButton("##top_redo", TopBarWordsOf("redo"), 38)},
        {},
    };
    static const std::vector<TopBarButton> none;
    // A number outside 0 to 8 gives an empty list instead of reading past the table.
    return (group >= 0 && group < 9) ? groups[group] : none;
}

// The host kind counts only while connected. Kinds 1 and 2 have their own names, and any other
// value, 0 included, reads as Blender.
SyncButtonTexts SyncButtonTextsFor(bool connected, uint32_t host_kind) {
    if (!connected) return {"Sync to DCC", "connected DCC"};
    if (host_kind == 1) return {"Sync to Maya", "Maya"};
    if (host_kind == 2) return {"Sync to 3ds Max", "3ds Max"};
    return {"Sync to Blender", "Blender"};
}

std::vector<TopBarButton> TopBarVisibleButtons(const ShellScene& scene, int group) {
    std::vector<TopBarButton> out;
    // Only the Unwrap section (4) gets the cancel button, and it is pushed before the others so
    // that it stands first while a job runs.
    if (group == 4 && scene.ComputeBusy())
        out.push_back({"##top_cancel_compute", "Cancel (Esc)", "cancel_compute", 52, nullptr, "Cancel Active UV Compute",
                       -1, "Abort the running background UV operation cleanly without modifying existing UVs."});
    // Taken by value: the label and icon changes below must not reach the shared static table.
    for (TopBarButton b : TopBarSectionButtons(group)) {
        const std::string_view op = b.op_id;
        // Without GoZ records the ZBrush button is left out.
        if (op == "goz_send" && scene.goz.records().empty()) continue;
        if (op == "send_blender") {
            const ShmServer* bridge = scene.bridge.get();
            // A null bridge counts as not connected, with kind 0, so the button then reads "Sync
            // to DCC". The context menu label follows it, so both name the same host.
            b.label = SyncButtonTextsFor(bridge != nullptr && bridge->connected, bridge ? bridge->host_kind : 0).label;
            b.ctx_label = b.label;
        }
        // Only the label changes. The id stays pack_final, so a click sends the same command
        // whether or not a pack is running.
        if (op == "pack_final" && scene.canvas->PackRunning()) b.label = "Stop Pack";
        // The label and icon follow the count of hidden faces, so the button also reads "Isolated"
        // when faces were hidden by some other command.
        if (op == "isolate_toggle" && scene.selection.hidden_poly_count != 0) {
            b.label = "Isolated";
            b.icon = 34;
        }
        out.push_back(b);
    }
    return out;
}

// The cursor and the row bottom both start at the bar's corner, so an empty bar has a row of
// height 0.
TopBarFlow::TopBarFlow(float scale, float left_edge, float right_edge, float top_edge)
    : s(scale), left(left_edge), right(right_edge), top(top_edge), cursor_x(left_edge), row_y(top_edge),
      row_bottom(top_edge) {}

// Gives the corner for a section about to be drawn, from an estimated width. It does not move the
// cursor past the section; Finish does that with the real size, so each Place needs its Finish
// before the next Place.
void TopBarFlow::Place(float needed, float header, float& x, float& y) {
    // The first section goes to the corner without a width test, since no other row could give it
    // more room.
    if (first) {
        first = false;
        x = left;
        y = top;
        return;
    }
    // The need is capped at the bar's width, so an oversized section fits exactly at the start of
    // a row and does not wrap again. With left 8, right 1000 and the cursor at 700, a need of 250
    // stays (950) and one of 400 wraps (1100).
    const float fit = std::min(needed, std::max(right - left, 14.0f * s + header));
    if (cursor_x + fit <= right) {
        x = cursor_x;
        y = row_y;
        return;
    }
    x = left;
    y = row_bottom + 5.0f * s;
    // The new row starts with no height of its own; Finish lets it grow.
    row_y = row_bottom = y;
    cursor_x = left;
}

void TopBarFlow::Finish(float x, float y, float width, float height) {
    // The next section starts 6 scaled pixels to the right. The row is as deep as its tallest
    // card, so the row below clears expanded and collapsed cards alike.
    cursor_x = x + width + 6.0f * s;
    row_bottom = std::max(row_bottom, y + height);
}

float TopBarHeight(float row_bottom, float work_top, float s, float card_height) {
    // The second term is the least height: one card with 5 scaled pixels above and below. With s
    // 1, a work top of 20, a row bottom of 95 and a card of 50 the result is max(80, 60) = 80.
    return std::max(row_bottom - work_top + 5.0f * s, card_height + 10.0f * s);
}

float TopBarButtonWidthFor(int icon_mode, float label_width, float frame_height, float frame_pad_x, float font_size,
                           float s) {
    // Mode 1 shows the icon alone, so the label's width plays no part.
    if (icon_mode == 1) return std::max(frame_height + 4.0f, 28.0f * s);
    float w = label_width + 2.0f * frame_pad_x + 2.0f;
    // Only mode 0 adds room for an icon and its gap. With font size 16, a label of 50 and padding
    // 8 the text needs 68, the icon 14.4 and the gap 6.08, together 88.48.
    if (icon_mode == 0) w += std::clamp(0.9f * font_size, 12.0f, 28.0f) + std::clamp(0.38f * font_size, 4.0f, 10.0f);
    return w;
}

// Carries out what the menus, buttons and drops of one frame asked for, after all sections are
// drawn, so no section moves or vanishes halfway through a frame. The result says whether anything
// changed and the settings need saving.
bool ApplyTopBarRequests(vesk_uv::AppSettings& st, const TopBarRequests& r) {
    // index_of gives order.size() for a section that is not in the list, and erasing or swapping
    // there would be out of range. The order must be complete before any request is applied.
    st.EnsureTopBarOrderValid();
    std::vector<int>& order = st.tb_grp_order;
    auto index_of = [&](int g) {
        return static_cast<int>(std::find(order.begin(), order.end(), g) - order.begin());
    };
    auto valid = [](int g) { return g >= 0 && g < 9; };
    bool changed = false;
    if (valid(r.drag_source) && valid(r.drop_target) && r.drag_source != r.drop_target) {
        // A section dragged right lands after its target, one dragged left before it.
        const int target_index = index_of(r.drop_target);
        // The target's index is taken before the erase, which is what decides the side. In 0 1 2
        // 3, dragging 0 onto 2 erases to 1 2 3 and inserts at 2, giving 1 2 0 3; dragging 3 onto 1
        // gives 0 3 1 2.
        order.erase(order.begin() + index_of(r.drag_source));
        order.insert(order.begin() + std::min<int>(target_index, static_cast<int>(order.size())), r.drag_source);
        changed = true;
    }
    // A move swaps with the nearest visible section in that direction. With 1 hidden, moving 2
    // left in 0 1 2 gives 2 1 0; a swap with the hidden neighbour would show no effect. At the end
    // of the bar nothing happens and nothing counts as changed.
    for (const int dir : {-1, 1}) {
        const int g = dir < 0 ? r.move_left : r.move_right;
        if (!valid(g)) continue;
        const int i = index_of(g);
        for (int j = i + dir; j >= 0 && j < static_cast<int>(order.size()); j += dir) {
            if (!st.tb_grp_vis[order[j]]) continue;
            std::swap(order[i], order[j]);
            changed = true;
            break;
        }
    }
    if (valid(r.remove)) {
        // Removing only hides: the section keeps its place in the order and its extra buttons, and
        // the visibility menu brings it back.
        st.tb_grp_vis[r.remove] = false;
        changed = true;
    }
    // The call below is a toggle, so a tool already in the section is skipped; dropping it again
    // would take it out.
    if (valid(r.widget_group) && !r.widget_id.empty() && !st.IsInTopBarGroup(r.widget_group, r.widget_id)) {
        st.ToggleTopBarGroupItem(r.widget_group, r.widget_id);
        // This flag is what BeginSection reads as expanded, so the section opens and shows its new
        // button.
        st.tb_grp_customized[r.widget_group] = true;
        changed = true;
    }
    if (valid(r.toggle_visible)) {
        st.tb_grp_vis[r.toggle_visible] = !st.tb_grp_vis[r.toggle_visible];
        // A section that is shown again comes back expanded. Hiding leaves the flag alone.
        if (st.tb_grp_vis[r.toggle_visible]) st.tb_grp_customized[r.toggle_visible] = true;
        changed = true;
    }
    // Last, so that a reset wins over any other request of the same frame.
    if (r.reset) {
        st.ResetTopBarLayout();
        changed = true;
    }
    return changed;
}


// Drops everything in parentheses, nested ones included, and trims the ends: "Relax (SLIM)"
// becomes "Relax". An unclosed bracket drops the rest of the name.
std::string ShortOperatorLabel(std::string_view name) {
    std::string out;
    int depth = 0;
    for (const char c : name) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A stray closing bracket is dropped but must not take the depth below 0, or the text
            // after it would be lost.
            if (depth > 0) --depth;
        } else if (depth == 0) {
            out.push_back(c);
        }
    }
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!out.empty() && space(out.back())) out.pop_back();
    size_t first = 0;
    while (first < out.size() && space(out[first])) ++first;
    out.erase(0, first);
    // A name that lies wholly in parentheses would leave nothing, so it is used in full.
    return out.empty() ? std::string(name) : out;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view needle) {
    // An empty filter matches everything, so the picker lists all operators until something is
    // typed.
    if (needle.empty()) return true;
    if (text.size() < needle.size()) return false;
    // The cast is needed because std::tolower is undefined for negative values, which bytes above
    // 127, as in UTF-8 text, can be as plain char. Only single bytes are folded, so accented
    // letters match in the same case only.
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && lower(text[i + k]) == lower(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

bool PickerEntryPasses(std::string_view name, std::string_view category, std::string_view description,
                       std::string_view filter) {
    return ContainsIgnoreCase(name, filter) || ContainsIgnoreCase(category, filter) ||
           ContainsIgnoreCase(description, filter);
}

// Dropping on button i either swaps or inserts. In a b c, dropping c on the first gives c b a,
// while a new d dropped on b gives a d b c. An index past the end, as on an empty list, changes
// nothing; the result says whether the list changed.
bool DropOnCustomButton(std::vector<std::string>& list, size_t i, const std::string& id) {
    if (id.empty() || i >= list.size()) return false;
    const auto it = std::find(list.begin(), list.end(), id);
    if (it != list.end()) {
        const size_t j = static_cast<size_t>(it - list.begin());
        if (j == i) return false;
        std::swap(list[i], list[j]);
        return true;
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), id);
    return true;
}

// At most one flag is set, as each hint value leads to one step: 1 to unwrap, 2 to a pack button,
// 3 to sync. Pack mode 0 lights the draft button and any other mode the final one.
NextStepGlow NextStepGlowFor(uint8_t hint, int pack_mode, bool pack_running, bool auto_sync) {
    NextStepGlow g;
    g.unwrap = hint == 1;
    g.draft_pack = hint == 2 && pack_mode == 0;
    // While a pack runs this button reads "Stop Pack", so it must not be pointed out as the next
    // step.
    g.final_pack = hint == 2 && pack_mode != 0 && !pack_running;
    g.sync = hint == 3 && !auto_sync;
    return g;
}

bool PodWrapsBelow(float section_estimate, float bar_left, float bar_right, float s) {
    // The limit is the bar's width less the 7 scaled pixels of card padding on each side, but at
    // least 120. A bar of 600 at s 1 wraps the pod when the section needs more than 586.
    return section_estimate > std::max(bar_right - bar_left - 14.0f * s, 120.0f);
}

namespace topbar {

// What has to outlast a frame, such as measured section widths, the section being dragged and the
// picker's filter and target. A Bar is built anew for each frame and cannot hold it.
BarMemory& Memory() {
    static BarMemory m;
    return m;
}

// Alpha is blended too and t is not clamped: 0 gives a, 1 gives b, and larger values overshoot.
// BarButton therefore caps its glow at 1.
ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}
// Alpha moves towards 1 as well, so a translucent colour also becomes more opaque.
ImVec4 TowardWhite(const ImVec4& c, float t) {
    return ImVec4(c.x + t * (1 - c.x), c.y + t * (1 - c.y), c.z + t * (1 - c.z), c.w + t * (1 - c.w));
}
// Only red, green and blue are multiplied, each capped at 1; alpha is replaced by the given value.
ImVec4 Scaled(const ImVec4& c, float k, float alpha) {
    return ImVec4(std::min(c.x * k, 1.0f), std::min(c.y * k, 1.0f), std::min(c.z * k, 1.0f), alpha);
}
ImVec4 WithAlpha(ImVec4 c, float alpha) {
    c.w = alpha;
    return c;
}

namespace {

// Looked up on each use instead of being kept, so a changed palette shows with the next thing
// drawn.
const vesk_uv::ui::ThemePalette& Pal() { return vesk_uv::ui::ThemeManager::Instance().palette; }
ImU32 U32(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

// Header and card accept a dragged section (a reorder) or a dragged tool (an
// extra button); either lights the card.
void AcceptDrops(Bar& b, int g) {
    // Call only between beginning and ending a drop target. AcceptDragDropPayload gives a payload
    // only on release, so the highlight while hovering has to come from looking at the current
    // payload.
    if (const ImGuiPayload* p = ImGui::GetDragDropPayload())
        if (p->IsDataType("PLYRA_TOPBAR_GRP") || p->IsDataType("PLYRA_WIDGET_ID")) b.drop_hl = true;
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("PLYRA_TOPBAR_GRP")) {
        Memory().dragged = -1;
        // The payload is raw bytes, so its size is checked before it is read as a section number.
        // The move itself waits for ApplyTopBarRequests.
        if (p->DataSize == static_cast<int>(sizeof(int))) {
            b.req.drag_source = *static_cast<const int*>(p->Data);
            b.req.drop_target = g;
        }
    }
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("PLYRA_WIDGET_ID")) {
        const char* data = static_cast<const char*>(p->Data);
        // The data is read as a C string, so its last byte must be the terminator; anything else
        // is ignored.
        if (p->DataSize > 0 && data[p->DataSize - 1] == '\0') {
            b.req.widget_group = g;
            b.req.widget_id = vesk_uv::CustomUI::NormalizeId(data);
        }
    }
}

// A click only notes the section in the request. The flag itself flips after all sections are
// drawn, so the tick changes in the next frame.
void ShowHideSectionsMenu(Bar& b) {
    if (!ImGui::BeginMenu("Show / Hide Sections")) return;
    for (int g = 0; g < 9; ++g)
        if (ImGui::MenuItem(kTbGroupNames[g], nullptr, b.st.tb_grp_vis[g])) b.req.toggle_visible = g;
    ImGui::EndMenu();
}

// For settings changed directly during drawing. Changes made through the request are saved by
// DrawTopBar once they are applied.
void SaveNow(Bar& b) {
    if (b.scene.save_settings) b.scene.save_settings();
}

// The four small squares at the header's right end in customise mode.
void HeaderMiniButtons(Bar& b, int g, float span_right, float side) {
    const float s = b.s;
    const float cy = b.y + 3.0f * s + b.header_h * 0.5f;
    const char* ids[4] = {"##tb_mv_l", "##tb_mv_r", "##tb_add_mini", "##tb_rm_mini"};
    const char* tips[4] = {"Move '%s' left", "Move '%s' right", "Add a custom button to '%s'",
                           "Remove '%s' from Top Bar"};
    // Four squares and three gaps of 2 scaled pixels, ending at the span's right edge.
    // BeginSection reserves the same width plus 4 as E, so the two formulas must change together.
    const float x0 = span_right - 4.0f * side - 3.0f * 2.0f * s;
    for (int k = 0; k < 4; ++k) {
        const ImVec2 p0(x0 + static_cast<float>(k) * (side + 2.0f * s), cy - side * 0.5f);
        ImGui::SetCursorScreenPos(p0);
        // The button gives only the click and hover area; the square and its sign are painted by
        // the draw list below.
        const bool clicked = ImGui::InvisibleButton(ids[k], ImVec2(side, side));
        const bool hov = ImGui::IsItemHovered();
        if (clicked) {
            if (k == 0) b.req.move_left = g;
            if (k == 1) b.req.move_right = g;
            if (k == 2) OpenPickerFor(b, g);
            if (k == 3) b.req.remove = g;
        }
        const ImVec2 p1(p0.x + side, p0.y + side), c((p0.x + p1.x) * 0.5f, (p0.y + p1.y) * 0.5f);
        if (hov) {
            b.dl->AddRectFilled(p0, p1, U32(k == 3 ? WithAlpha(Pal().status_error, 0.85f)
                                                   : WithAlpha(Pal().button_hovered, 0.9f)),
                                2.5f);
            // The tip is itself the format string, so each entry of tips must contain exactly one
            // %s, for the section's name.
            ImGui::SetTooltip(tips[k], kTbGroupNames[g]);
        }
        const ImU32 col = U32(!hov ? WithAlpha(Pal().text_secondary, 0.9f)
                                   : (k == 3 ? Pal().text_on_accent : Pal().accent_primary));
        const float h = 0.24f * side;
        if (k == 0) b.dl->AddTriangleFilled(ImVec2(c.x - h, c.y), ImVec2(c.x + h, c.y - h), ImVec2(c.x + h, c.y + h), col);
        if (k == 1) b.dl->AddTriangleFilled(ImVec2(c.x + h, c.y), ImVec2(c.x - h, c.y + h), ImVec2(c.x - h, c.y - h), col);
        if (k == 2) {
            const float l = 0.25f * side;
            b.dl->AddLine(ImVec2(c.x - l, c.y), ImVec2(c.x + l, c.y), col, 1.5f);
            b.dl->AddLine(ImVec2(c.x, c.y - l), ImVec2(c.x, c.y + l), col, 1.5f);
        }
        if (k == 3) {
            const float l = 0.22f * side;
            b.dl->AddLine(ImVec2(c.x - l, c.y - l), ImVec2(c.x + l, c.y + l), col, 1.5f);
            b.dl->AddLine(ImVec2(c.x - l, c.y + l), ImVec2(c.x + l, c.y - l), col, 1.5f);
        }
    }
}

}  // namespace

// Only raises a flag. Callers are inside a section's id scope or another popup, and an ImGui popup
// must be opened and begun under the same id stack, so DrawTopBar opens it at window level.
void OpenPickerFor(Bar& b, int g) {
    // Each opening starts with an empty filter, not the text typed last time.
    Memory().add_filter[0] = '\0';
    Memory().add_target = g;
    b.req.open_picker = true;
}

float ButtonWidth(const Bar& b, const char* label) {
    // The true leaves out whatever follows ## in the label. BarButton measures in the same way, so
    // wrap decisions and drawn widths agree unless a mode is forced.
    return TopBarButtonWidthFor(b.mode, ImGui::CalcTextSize(label, nullptr, true).x, b.fh, b.fpx, b.F, b.s);
}

void SameLineOrWrap(const Bar& b, float width) {
    // Measured from the last item drawn. Not calling SameLine is the wrap, since ImGui then puts
    // the next item on a new line. With s 1 and right 1000 the limit is 993: after an item ending
    // at 900, a width of 80 stays (984) and one of 95 wraps (999).
    if (b.flow.right - 7.0f * b.s >= ImGui::GetItemRectMax().x + 4.0f * b.s + width) ImGui::SameLine(0, 4.0f * b.s);
}

// The width estimate for the buttons DrawExtraButtons will draw, so it follows the same rules:
// sections 0 to 7 only, and ids without a known operator are skipped.
float ExtraWidth(const Bar& b, int g) {
    if (g < 0 || g >= 8) return 0.0f;
    float w = 0;
    for (const std::string& id : b.st.tb_grp_extra[g]) {
        const auto* op = vesk_uv::OperatorSearch::FindOperator(id);
        if (op == nullptr) continue;
        w += 4.0f * b.s + ButtonWidth(b, ShortOperatorLabel(op->name).c_str());
        // Room for the small x button and its gap, which are drawn only in customise mode.
        if (b.customize) w += 0.8f * b.fh + 3.0f;
    }
    return w;
}

bool BarButton(const Bar& b, const TopBarButton& button, bool active, float glow, ImVec4 active_tint, ImVec4 bg,
               int force_mode) {
    // A force_mode of 0 or more overrides the bar's icon mode for this button; a negative one
    // leaves the bar's.
    const int mode = force_mode >= 0 ? force_mode : b.mode;
    // An active button does not glow, as its own highlight must stay readable. Very small values
    // are dropped, so a faded-out glow pushes no colours.
    const bool glowing = !active && glow > 0.005f;
    if (glowing) {
        const float a = std::min(glow, 1.0f);
        const ImVec4 acc = Pal().accent_primary;
        ImGui::PushStyleColor(ImGuiCol_Button, Mix(bg.w > 0 ? bg : Pal().button_bg, acc, a));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Mix(Pal().button_hovered, TowardWhite(acc, 0.18f), a));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Mix(Pal().button_active, Scaled(acc, 0.84f, acc.w), a));
        // The background is already mixed into the pushed button colour, so a fully transparent
        // one is passed on.
        bg = ImVec4(0, 0, 0, 0);
    }
    const float w = TopBarButtonWidthFor(mode, ImGui::CalcTextSize(button.label, nullptr, true).x, b.fh, b.fpx, b.F, b.s);
    const bool clicked = UIIcons::IconModeButton(button.id, static_cast<UIIcons::IconType>(button.icon),
                                                 mode == 1 ? nullptr : button.label, mode, active, ImVec2(w, 0),
                                                 active_tint, bg);
    // Matches the three pushes above; both tests read the same flag, which keeps the style stack
    // level.
    if (glowing) ImGui::PopStyleColor(3);
    return clicked;
}

// Call straight after the button, with no item in between: ImGui::IsItemHovered asks about the
// last item drawn.
void ButtonExtras(Bar& b, const TopBarButton& button) {
    if (button.ctx_label != nullptr) vesk_uv::OperatorSearch::ShowButtonContextMenu(button.op_id, button.ctx_label, b.st);
    if (button.tip_title != nullptr) {
        // The key text is looked up at drawing time, so a rebound key shows at once.
        const char* key = button.hotkey >= 0 ? b.st.GetKeyStr(static_cast<vesk_uv::HotkeyAction>(button.hotkey)).c_str() : "";
        b.st.DrawSmartTooltip(button.tip_title, key, button.body,
                              static_cast<vesk_uv::AppSettings::TooltipDiagram>(button.diagram));
    } else if (button.body[0] != '\0' && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", button.body);
    }
}

// Places the card, draws its header and handles clicks, drags and menus. True means a group is
// open for the section's buttons. EndSection must follow in both cases, because it merges the draw
// channels opened here and reports the size to the flow.
bool BeginSection(Bar& b, int g, float estimate) {
    const float s = b.s, P = 7.0f * s;
    BarMemory& mem = Memory();
    b.g = g;
    b.estimate = estimate;
    b.expanded = b.st.tb_grp_customized[g];
    b.drop_hl = false;
    b.pods.clear();
    const float C = 0.75f * b.hF;
    const float side = std::max(4.0f + b.hF, 15.0f * s);
    // Room for the four customise squares: with side 16 and s 1 it is 64 + 6 + 4 = 74. It is part
    // of the header's width, so the title never runs under them.
    const float E = b.customize ? 4.0f * side + 3.0f * 2.0f * s + 4.0f : 0.0f;
    const char* title = kTbGroupNames[g];
    const float title_w = ImGui::GetFont()->CalcTextSizeA(b.hF, FLT_MAX, 0.0f, title).x;
    b.header_w = 6.0f * s + C + title_w + 6.0f + E;
    b.header_h = b.customize ? std::max(side, 4.0f + b.hF) : 4.0f + b.hF;
    const float L = b.header_w;
    // An expanded section asks for its estimated buttons or its header, whichever is wider, plus
    // padding on both sides; a collapsed one needs only the header.
    const float needed = 2.0f * P + (b.expanded ? std::max(estimate, L) : L);
    b.flow.Place(needed, L, b.x, b.y);

    // The card lies behind its content, but its size is known only once the content is drawn.
    // Content therefore goes to channel 1 and EndSection paints the card into channel 0.
    b.dl->ChannelsSplit(2);
    b.dl->ChannelsSetCurrent(1);
    // Keeps the header's ids, which are the same text in each section, apart. It is popped before
    // the group opens, so the section's own buttons are not under it.
    ImGui::PushID(1000 + g);
    float span = L;
    if (b.expanded) {
        // The header stretches over the width measured in the last frame, since this frame's is
        // not known yet, but not past the bar's edge. With s 1, a stored 300 gives 286; if only
        // 200 are left on the right, the span is 200.
        const float D = std::max({mem.grp_w[g] - 2.0f * P, estimate, L});
        const float R = b.flow.right - (b.x + P);
        span = L < R ? std::min(R, D) : L;
    }
    // The click area stops short of the customise squares, which need their own clicks.
    const float click_w = std::max(span - E, 28.0f);
    // Collapsed, nearly the whole card can be clicked, not just the title line.
    const float click_h = b.expanded ? b.header_h : std::max(b.card_h - 6.0f * s, b.header_h);
    ImGui::SetCursorScreenPos(ImVec2(b.x + P, b.y + 3.0f * s));
    const bool clicked = ImGui::InvisibleButton("##tb_grp_hdr", ImVec2(click_w, click_h));
    b.hovered = ImGui::IsItemHovered();
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        mem.dragged = g;
        ImGui::SetDragDropPayload("PLYRA_TOPBAR_GRP", &g, sizeof(int));
        ImGui::TextColored(Pal().accent_primary, "Move Section: %s", title);
        ImGui::TextDisabled("Drop onto another section to reorder");
        ImGui::EndDragDropSource();
    }
    if (ImGui::BeginDragDropTarget()) {
        AcceptDrops(b, g);
        ImGui::EndDragDropTarget();
    }
    // Releasing the mouse over the header after a drag also counts as a click. The remembered drag
    // tells the two apart, so dropping a section back on itself does not fold it.
    if (clicked && mem.dragged != g) {
        // Only the setting flips. b.expanded keeps its value until the next frame, so BeginSection
        // and EndSection agree on whether a group is open.
        b.st.tb_grp_customized[g] = !b.expanded;
        SaveNow(b);
    }
    // Must stay below the click test: in the frame of the release the button is already up, and
    // clearing first would turn the end of a drag into a click.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && mem.dragged == g) mem.dragged = -1;
    if (ImGui::BeginPopupContextItem("##tb_grp_ctx")) {
        ImGui::TextColored(Pal().accent_primary, "%s Section", title);
        ImGui::Separator();
        if (ImGui::MenuItem(b.expanded ? "Collapse Section" : "Expand Section")) {
            b.st.tb_grp_customized[g] = !b.expanded;
            SaveNow(b);
        }
        if (ImGui::MenuItem("Move Left")) b.req.move_left = g;
        if (ImGui::MenuItem("Move Right")) b.req.move_right = g;
        ImGui::Separator();
        char text[64];
        std::snprintf(text, sizeof text, "+ Add Button to %s...", title);
        if (ImGui::MenuItem(text)) OpenPickerFor(b, g);
        std::snprintf(text, sizeof text, "Remove '%s' from Top Bar", title);
        if (ImGui::MenuItem(text)) b.req.remove = g;
        ImGui::Separator();
        ShowHideSectionsMenu(b);
        if (ImGui::MenuItem("Reset Top Bar Layout")) b.req.reset = true;
        ImGui::EndPopup();
    }
    // No tooltip during a drag, where it would cover the drag preview.
    if (b.hovered && !ImGui::IsMouseDragging(ImGuiMouseButton_Left) && ImGui::GetDragDropPayload() == nullptr)
        ImGui::SetTooltip("%s: Click to %s | Drag to move | Right-click to add buttons or remove", title,
                          b.expanded ? "collapse" : "expand");
    if (b.customize) HeaderMiniButtons(b, g, b.x + P + span, side);

    // Chevron and title.
    const float hc = b.y + 3.0f * s + b.header_h * 0.5f;
    const ImVec2 c(b.x + P + 0.45f * C, hc);
    const float t = 0.34f * C;
    const ImU32 chev = U32(b.hovered ? Pal().accent_primary
                                     : (b.expanded ? WithAlpha(Pal().icon_normal, 0.92f)
                                                   : WithAlpha(Pal().text_secondary, 0.82f)));
    const ImU32 text_col = U32(b.hovered ? Pal().icon_active
                                         : (b.expanded ? WithAlpha(Pal().text_primary, 0.95f)
                                                       : WithAlpha(Pal().text_secondary, 0.86f)));
    // The triangle points down when the section is open and right when it is collapsed.
    if (b.expanded)
        b.dl->AddTriangleFilled(ImVec2(c.x - t, c.y - t * 0.6f), ImVec2(c.x + t, c.y - t * 0.6f),
                                ImVec2(c.x, c.y + t * 0.8f), chev);
    else
        b.dl->AddTriangleFilled(ImVec2(c.x - t * 0.6f, c.y - t), ImVec2(c.x + t * 0.8f, c.y),
                                ImVec2(c.x - t * 0.6f, c.y + t), chev);
    b.dl->AddText(ImGui::GetFont(), b.hF, ImVec2(b.x + P + C + 5.0f * s, b.y + 3.0f * s + 1.0f), text_col, title);
    ImGui::PopID();
    // No group is opened for a collapsed section, and EndSection closes one only when b.expanded
    // is set.
    if (!b.expanded) return false;
    ImGui::SetCursorScreenPos(ImVec2(b.x + P, b.y + 3.0f * s + b.header_h + 4.0f * s));
    ImGui::BeginGroup();
    return true;
}

namespace {

// The extra operator buttons the user added to section g (0..7).
void DrawExtraButtons(Bar& b, int g) {
    std::vector<std::string>& extra = b.st.tb_grp_extra[g];
    // Removal waits until the loop is over: erasing inside it would shift the later entries under
    // the running index.
    int remove = -1;
    for (size_t i = 0; i < extra.size(); ++i) {
        const auto* op = vesk_uv::OperatorSearch::FindOperator(extra[i]);
        if (op == nullptr) continue;
        const std::string label = ShortOperatorLabel(op->name);
        SameLineOrWrap(b, ButtonWidth(b, label.c_str()));
        // Ids by section and position: the fourth extra button of section 2 gets 4203. The steps
        // of 100 keep sections apart for up to 100 buttons each.
        ImGui::PushID(4000 + 100 * g + static_cast<int>(i));
        char id[96];
        std::snprintf(id, sizeof id, "##tb_ext_%d_%s", g, op->id.c_str());
        const TopBarButton button{id, label.c_str(), op->id.c_str(), vesk_uv::CustomUI::GetIconForId(op->id)};
        ImGui::BeginDisabled(b.busy);
        if (BarButton(b, button, false)) vesk_uv::OperatorSearch::ExecuteOperator(op->id);
        ImGui::EndDisabled();
        if (ImGui::BeginPopupContextItem("##ext_btn_ctx")) {
            ImGui::TextColored(Pal().accent_primary, "%s", op->name.c_str());
            ImGui::Separator();
            if (ImGui::MenuItem("Remove from Section")) remove = static_cast<int>(i);
            ImGui::EndPopup();
        }
        b.st.DrawSmartTooltipOp(op->id.c_str(), op->name.c_str(), nullptr, op->description.c_str(),
                                vesk_uv::AppSettings::TooltipDiagram_None);
        // The x becomes the last item, so SameLineOrWrap measures the next button from the x's
        // right edge and not from the tool's.
        if (b.customize) {
            ImGui::SameLine(0, 2.0f);
            ImGui::PushStyleColor(ImGuiCol_Button, Scaled(Pal().status_error, 0.72f, 0.85f));
            if (ImGui::Button("x##rm_ext", ImVec2(0.78f * b.fh, b.fh))) remove = static_cast<int>(i);
            ImGui::PopStyleColor();
        }
        ImGui::PopID();
    }
    if (remove >= 0) {
        extra.erase(extra.begin() + remove);
        SaveNow(b);
    }
}

}  // namespace

// Closes what BeginSection opened, measures the content, paints the card behind it and hands the
// final size to the flow.
void EndSection(Bar& b, int g) {
    const float s = b.s, P = 7.0f * s;
    float width = 0, height = 0;
    if (b.expanded) {
        // Section 8 is left out because the shared loop serves only sections 0 to 7.
        if (g < 8) DrawExtraButtons(b, g);
        ImGui::EndGroup();
        // After EndGroup the whole group counts as one item, so its corner covers all the buttons,
        // wrapped rows included.
        const ImVec2 gmax = ImGui::GetItemRectMax();
        // Never narrower than the header with its padding, and cut at the bar's right edge.
        width = std::min(b.flow.right - b.x,
                         std::max(std::max(gmax.x, b.x + P + b.header_w) - b.x + P, 2.0f * P + b.header_w));
        height = std::max(gmax.y, b.y + 3.0f * s + b.header_h) - b.y + 5.0f * s;
        // The next frame's header stretches to this width. The stretched header is drawn outside
        // the group, so it is not measured again and the card can shrink when buttons go.
        Memory().grp_w[g] = width;
    } else {
        width = std::min(b.flow.right - b.x, 2.0f * P + b.header_w);
        height = b.card_h;
    }
    const ImVec2 p0(b.x, b.y), p1(b.x + width, b.y + height);
    // Makes the whole card a drop area, not just the header. It comes before the painting because
    // a drop in reach sets the highlight used below.
    if (ImGui::BeginDragDropTargetCustom(ImRect(p0, p1), ImGui::GetCurrentWindow()->GetID(2000 + g))) {
        AcceptDrops(b, g);
        ImGui::EndDragDropTarget();
    }

    // From here on everything is painted behind the buttons already drawn, and within this channel
    // later shapes cover earlier ones: card, border, separator, then pods.
    b.dl->ChannelsSetCurrent(0);
    const ImVec4 card = Pal().toolbar_card_bg;
    b.dl->AddRectFilled(p0, p1,
                        U32(b.expanded ? WithAlpha(card, 250.0f / 255.0f)
                                       : ImVec4(card.x * 0.84f, card.y * 0.84f, card.z * 0.84f, 235.0f / 255.0f)),
                        5.0f * s);
    const bool lit = b.hovered || b.drop_hl;
    b.dl->AddRect(p0, p1,
                  U32(lit ? WithAlpha(Pal().accent_primary, 242.0f / 255.0f)
                          : WithAlpha(Pal().border, b.expanded ? 0.92f : 0.78f)),
                  5.0f * s, 0, b.drop_hl ? 1.8f : 1.0f);
    const float sep_y = b.y + 3.0f * s + b.header_h + 1.5f;
    b.dl->AddLine(ImVec2(b.x + 5, sep_y), ImVec2(b.x + width - 5, sep_y),
                  U32(WithAlpha(Pal().separator, (b.expanded ? 184.0f : 133.0f) / 255.0f)));
    if (!b.expanded) {
        // Three dots in the middle of a collapsed card stand for the hidden buttons, 5.5 scaled
        // pixels apart.
        const float cy = (sep_y + p1.y) * 0.5f, cx = b.x + width * 0.5f;
        const ImU32 dot = U32(b.hovered ? WithAlpha(Pal().accent_primary, 0.88f) : WithAlpha(Pal().text_disabled, 0.6f));
        for (int k = -1; k <= 1; ++k) b.dl->AddCircleFilled(ImVec2(cx + 5.5f * s * static_cast<float>(k), cy), 1.6f * s, dot);
    }
    if (b.drop_hl)
        b.dl->AddLine(ImVec2(b.x - 2, b.y + 3), ImVec2(b.x - 2, p1.y - 3), U32(Pal().accent_primary), 3.0f);
    // Options pods sit on the card, behind their own controls.
    for (const PodFrame& pod : b.pods) {
        const ImVec4 fill = WithAlpha(Mix(Pal().window_bg, Pal().tool_active, 0.10f), 0.94f);
        const ImU32 line = U32(WithAlpha(Pal().tool_active, 0.85f));
        b.dl->AddRectFilled(pod.min, pod.max, U32(fill), 5.0f * s);
        b.dl->AddRect(pod.min, pod.max, line, 5.0f * s, 0, 1.2f);
        // Joins the pod to the button it belongs to: from just right of that button to the pod's
        // left edge, at the given height.
        b.dl->AddLine(ImVec2(pod.button_right + 1, pod.connector_y), ImVec2(pod.min.x, pod.connector_y), line, 1.6f);
    }
    b.pods.clear();
    // The channels must be merged before the next section splits them again; ImGui does not allow
    // a nested split on one draw list.
    b.dl->ChannelsMerge();
    b.flow.Finish(b.x, b.y, width, height);
}

// Comes after the last section: it takes the place the flow has reached and does not move the
// cursor on.
void DrawManageButton(Bar& b) {
    const float s = b.s;
    const ImVec2 size(std::max(28.0f * s, b.fh), b.card_h);
    float x = b.flow.cursor_x, y = b.flow.row_y;
    // The same choice as in TopBarFlow::Place, done by hand with the button's exact width: the
    // corner when no section was drawn, a new row when it would cross the right edge, else the
    // current row.
    if (b.flow.first) {
        x = b.flow.left;
        y = b.flow.top;
    } else if (x + size.x > b.flow.right) {
        x = b.flow.left;
        y = b.flow.row_bottom + 5.0f * s;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Button, WithAlpha(Pal().toolbar_card_bg, 0.9f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Pal().button_hovered);
    ImGui::PushStyleColor(ImGuiCol_Text, Pal().text_secondary);
    if (ImGui::Button("+##tb_manage_btn", size)) ImGui::OpenPopup("##TopBarManagePopup");
    ImGui::PopStyleColor(3);
    vesk_uv::AppSettings::DrawRichTooltip(
        "Customize Top Bar", "Add your own buttons, show/hide Top Bar sections, or reset layout.", nullptr, false);
    // The button may have started a new row, and the bar's height is computed from this value.
    b.flow.row_bottom = std::max(b.flow.row_bottom, y + size.y);
    if (ImGui::BeginPopup("##TopBarManagePopup")) {
        ImGui::TextColored(Pal().accent_primary, "Top Bar Customization");
        ImGui::Separator();
        if (ImGui::MenuItem("+ Add Button to Custom Section...")) {
            // The Custom section is shown and expanded first, so a button picked for it can be
            // seen.
            b.st.tb_grp_vis[8] = b.st.tb_grp_customized[8] = true;
            OpenPickerFor(b, 8);
        }
        if (ImGui::MenuItem("Customize Mode", nullptr, b.st.enable_ui_customize)) {
            b.st.enable_ui_customize = !b.st.enable_ui_customize;
            SaveNow(b);
        }
        ImGui::Separator();
        ImGui::TextDisabled("Visible Sections (drag headers to reorder):");
        for (int g = 0; g < 9; ++g)
            if (ImGui::MenuItem(kTbGroupNames[g], nullptr, b.st.tb_grp_vis[g])) b.req.toggle_visible = g;
        ImGui::Separator();
        if (ImGui::MenuItem("Reset Top Bar Layout")) b.req.reset = true;
        ImGui::EndPopup();
    }
    // The bar's background menu: a right click where no control is.
    if (ImGui::IsWindowHovered() && !ImGui::IsAnyItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        ImGui::OpenPopup("##tb_bg_ctx");
    if (ImGui::BeginPopup("##tb_bg_ctx")) {
        ImGui::TextColored(Pal().accent_primary, "Top Command Bar");
        ImGui::Separator();
        if (ImGui::MenuItem("+ Add Button to Custom Section...")) {
            b.st.tb_grp_vis[8] = b.st.tb_grp_customized[8] = true;
            OpenPickerFor(b, 8);
        }
        ShowHideSectionsMenu(b);
        if (ImGui::MenuItem("Reset Top Bar Layout")) b.req.reset = true;
        ImGui::EndPopup();
    }
}

void DrawAddButtonPicker(Bar& b) {
    const float s = b.s;
    BarMemory& mem = Memory();
    if (!ImGui::BeginPopup("##TopBarAddButtonPopup", ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The target is used as an index into the names and the settings arrays, so it is held within
    // 0 to 8.
    const int t = std::clamp(mem.add_target, 0, 8);
    ImGui::TextColored(Pal().accent_primary, "Add Button to '%s'", kTbGroupNames[t]);
    ImGui::Spacing();
    ImGui::SetNextItemWidth(240.0f * s);
    ImGui::InputTextWithHint("##tb_add_flt", "Filter tools...", mem.add_filter, sizeof mem.add_filter);
    ImGui::Spacing();
    ImGui::Separator();
    if (ImGui::BeginChild("##tb_add_list", ImVec2(280.0f * s, 310.0f * s))) {
        const std::string_view filter = mem.add_filter;
        const std::string* last_category = nullptr;
        for (const auto& op : vesk_uv::OperatorSearch::GetOperators()) {
            // Filtered before the heading is printed, so a category without a match gets none.
            if (!PickerEntryPasses(op.name, op.category, op.description, filter)) continue;
            // A heading appears whenever the category differs from that of the last listed row.
            // Operators must therefore come grouped by category, or a heading would be repeated.
            if (last_category == nullptr || *last_category != op.category) {
                if (last_category != nullptr) ImGui::Separator();
                ImGui::TextDisabled("%s", op.category.c_str());
                last_category = &op.category;
            }
            ImGui::PushID(op.id.c_str());
            const bool in = b.st.IsInTopBarGroup(t, op.id);
            // The tick shows that the tool is already in the section. Clicking toggles, so a
            // ticked entry is taken out again.
            if (ImGui::MenuItem(op.name.c_str(), op.shortcut_hint.empty() ? nullptr : op.shortcut_hint.c_str(), in)) {
                b.st.ToggleTopBarGroupItem(t, op.id);
                b.st.tb_grp_vis[t] = b.st.tb_grp_customized[t] = true;
                SaveNow(b);
            }
            if (!op.description.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", op.description.c_str());
            ImGui::PopID();
        }
    }
    // ImGui wants EndChild even when BeginChild gave false, whereas EndPopup belongs only to a
    // BeginPopup that gave true.
    ImGui::EndChild();
    ImGui::EndPopup();
}

}  // namespace topbar

// Draws the bar at the height passed in and returns the height its rows turned out to need, meant
// for the next call. A change in wrapping thus reaches the window size one frame later. The
// scene's settings must not be null.
float DrawTopBar(ShellScene& scene, float height) {
    using namespace topbar;
    vesk_uv::AppSettings& st = *scene.settings;
    if (!st.show_top_bar) return height;
    const float F = ImGui::GetFontSize();
    // The scale follows the font size, with 16 as 1: a font of 20 gives 1.25. The limits keep
    // extreme fonts from crushing or bloating the layout.
    const float s = std::clamp(F / 16.0f, 0.78f, 2.25f);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f * s, 5.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f * s, 4.0f * s));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, Pal().toolbar_bg);
    // Stays as passed in when the window draws no content, so the height is not lost.
    float new_height = height;
    if (ImGui::Begin("##UnifiedTopCommandBar", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings)) {
        st.EnsureTopBarOrderValid();
        const ImVec2 wp = ImGui::GetWindowPos();
        const ImGuiStyle& style = ImGui::GetStyle();
        Bar b(scene, st, s, wp.x + style.WindowPadding.x, wp.x + ImGui::GetWindowContentRegionMax().x,
              wp.y + style.WindowPadding.y);
        b.F = F;
        b.fh = ImGui::GetFrameHeight();
        b.hF = std::max(0.78f * F, 10.5f);
        // The height of a collapsed card: header line, gaps of 3 and 4, one row of buttons, 5
        // below. With font 16, s 1 and a frame height of 22 it is 16.48 + 3 + 4 + 22 + 5 = 50.48.
        // The gaps are those BeginSection and EndSection use.
        b.card_h = (4.0f + b.hF) + 3.0f * s + 4.0f * s + b.fh + 5.0f * s;
        b.fpx = style.FramePadding.x;
        b.mode = std::clamp(st.toolbar_icon_mode, 0, 2);
        b.customize = st.enable_ui_customize;
        b.busy = scene.ComputeBusy();
        b.dl = ImGui::GetWindowDrawList();
        BarMemory& mem = Memory();
        // Stored widths were measured with other button sizes. Zeroing them makes BeginSection
        // fall back on this frame's estimate instead of stretching a header too far.
        if (mem.prev_mode != b.mode || std::fabs(mem.prev_scale - s) > 0.01f) {
            std::fill(std::begin(mem.grp_w), std::end(mem.grp_w), 0.0f);
            mem.prev_mode = b.mode;
            mem.prev_scale = s;
        }
        const std::vector<int> order = st.tb_grp_order;  // changes apply next frame
        for (const int g : order) {
            // Hidden sections are skipped before they take a place in the flow, so they leave no
            // gap.
            if (g < 0 || g >= 9 || !st.tb_grp_vis[g]) continue;
            switch (g) {
                case 0: DrawBridgeSection(b); break;
                case 1: DrawSelModeSection(b); break;
                case 2: DrawSelToolsSection(b); break;
                case 8: DrawCustomSection(b); break;
                // Sections 3 to 7 share one function that gets the section's number.
                default: DrawOperationSection(b, g); break;
            }
        }
        DrawManageButton(b);
        // The requests stand left of the &&, so they are applied even when there is no save
        // function.
        if (ApplyTopBarRequests(st, b.req) && scene.save_settings) scene.save_settings();
        // Opened here, at the window's own id level, the same one under which DrawAddButtonPicker
        // begins the popup.
        if (b.req.open_picker) ImGui::OpenPopup("##TopBarAddButtonPopup");
        DrawAddButtonPicker(b);
        ImGui::SetCursorScreenPos(ImVec2(b.flow.left, b.flow.row_bottom));
        // ImGui takes an item, not a moved cursor, as the extent of the content; this tiny one
        // marks the lower end of the last row.
        ImGui::Dummy(ImVec2(1, 1));
        new_height = TopBarHeight(b.flow.row_bottom, vp->WorkPos.y, s, b.card_h);
        b.dl->AddLine(ImVec2(vp->WorkPos.x, vp->WorkPos.y + new_height - 1),
                      ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + new_height - 1), U32(Pal().separator));
    }
    // End is called whether or not Begin gave true, as ImGui requires. The pops after it match one
    // colour and four style variables pushed above.
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
    return new_height;
}

}  // namespace plyra::app
