// The tool shelf's frame: window, filter bar and layout menu, tabs, section
// headers and cards, drag and drop, detaching and the detached windows, and
// the focus dimming that fades tools which do not fit the selection.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "diag/user_paths.h"
#include "ui/theme/draw_fill_order.h"
#include "ui/theme/window_backdrop.h"
#include "ui/operators/operator_registry.h"
#include "ui/shelf/shelf_internal.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_anim.h"

namespace vesk_uv::ToolShelf {

using Panel = AppSettings::ShelfPanelConfig;

namespace detail {

// True only while RenderTabSections draws a card. In the filtered list and the detached windows it
// stays false, so ScopedButtonFocus does nothing there and buttons show at full strength.
bool s_focus_dimming_active = false;
// The selection mask and the hover flag below belong to the section being drawn. RenderTabSections
// sets both just before each card, and ScopedButtonFocus reads them only while dimming is on.
unsigned s_cur_active_sel_mask = 1;
bool s_cur_section_hovered = false;
MeshIOBridge s_mesh_io_bridge;

ImVec4 Tok(const char* token) { return ui::ThemeManager::Instance().GetColor(token); }
// Linear blend, alpha included; t is not clamped. With a.x = 0.2, b.x = 0.6 and t = 0.25 the
// result is 0.3.
ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}
// Alpha is forced to 1 whatever c.w holds, and each channel is clamped: 0.95 scaled by 1.12 gives
// 1.064, stored as 1.
ImVec4 Scaled(const ImVec4& c, float f) {
    return ImVec4(std::clamp(c.x * f, 0.0f, 1.0f), std::clamp(c.y * f, 0.0f, 1.0f), std::clamp(c.z * f, 0.0f, 1.0f),
                  1.0f);
}
float ShelfScale() { return std::clamp(ImGui::GetFontSize() / 16.0f, 0.8f, 2.25f); }
// Writes the settings file on each call, so callers invoke it where something changed and not once
// per frame.
void Save(const AppSettings& settings) { settings.SaveToFile(plyra::GetSettingsPathUtf8()); }

namespace {
// Hover state of each button from its previous draw. The alpha must be pushed before the button is
// submitted, when this frame's hover is not known yet, so the fade works one frame behind.
std::map<ImGuiID, bool> s_btn_hovered_prev;
// The shelf's smoothing: faster rising than falling.
float SmoothFade(ImGuiID key, float target) {
    const auto& map = UiAnim::StateMap();
    const auto it = map.find(key);
    // A key with no stored value yet takes the slower rate, because there is nothing to compare
    // the target with.
    const float rate = (it != map.end() && target > it->second) ? 4.5f : 2.5f;
    return UiAnim::Smooth(key, target, rate);
}
}  // namespace

// Must wrap exactly one button: the destructor reads the last submitted item for the hover state
// and the outline. With dimming off nothing is pushed, and the destructor uses active_ to skip its
// pop.
ScopedButtonFocus::ScopedButtonFocus(const char* focus_id, unsigned relevance_mask, bool emphasize) {
    if (!s_focus_dimming_active) return;
    active_ = true;
    emphasize_ = emphasize;
    id_ = ImGui::GetID(focus_id);
    const auto it = s_btn_hovered_prev.find(id_);
    const bool hovered_before = it != s_btn_hovered_prev.end() && it->second;
    const float target = ButtonFadeTarget(relevance_mask, s_cur_active_sel_mask, hovered_before, s_cur_section_hovered);
    // The XOR keeps the fade's entry in the shared animation map apart from one stored under the
    // plain button ID.
    const float a = SmoothFade(id_ ^ 0x71B3A9u, target);
    // Multiplies the current alpha instead of replacing it, so an outer fade survives: 0.8 outside
    // and 0.5 here give 0.4.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * a);
}

ScopedButtonFocus::~ScopedButtonFocus() {
    if (!active_) return;
    // Without AllowWhenDisabled a greyed-out button would never count as hovered and could not
    // brighten under the mouse.
    s_btn_hovered_prev[id_] = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    if (emphasize_) {
        // ColorConvertFloat4ToU32 ignores the style alpha, so the outline keeps its own opacity of
        // about 0.85 even around a dimmed button.
        ImVec4 c = Tok("accent_primary");
        c.w = 217.0f / 255.0f;
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            ImGui::ColorConvertFloat4ToU32(c),
                                            std::max(ImGui::GetStyle().FrameRounding, 2.0f), 0, 1.3f);
    }
    ImGui::PopStyleVar();
}

// Draws one operator button and runs the operator on a click. The operator has already been
// executed when this returns true, so a caller must not run it again.
bool DrawToolButton(const ToolButton& b, AppSettings& settings, ToolTargets&, float width, float height,
                    bool active, bool emphasize) {
    const OperatorWords& w = *b.op;
    char composed[160];
    // Visible text first, ImGui ID suffix last. snprintf cuts at 159 characters, and the suffix is
    // what would be lost, so the two together must stay below that.
    std::snprintf(composed, sizeof composed, "%s%s", w.ShelfLabel(), b.gui_id);
    const char* label = b.label != nullptr ? b.label : composed;
    bool clicked = false;
    {
        // The braces end this scope right after the button. The destructor then still sees the
        // button as the last item, before the operator, context menu or tooltip can submit others.
        ScopedButtonFocus focus(b.focus_id != nullptr ? b.focus_id : composed, b.mask, emphasize);
        if (active) {
            ImGui::PushStyleColor(ImGuiCol_Button, Tok("tool_active"));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(Tok("tool_active"), 1.12f));
            ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
        }
        clicked = ImGui::Button(label, ImVec2(width, height));
        // The count must match the three pushes above, and it runs before the focus scope closes.
        if (active) ImGui::PopStyleColor(3);
    }
    if (clicked) OperatorSearch::ExecuteOperator(w.id);
    OperatorSearch::ShowButtonContextMenu(w.id, b.menu != nullptr ? b.menu : w.ShelfMenu(), settings);
    settings.DrawSmartTooltipOp(w.id, w.ShelfTitle(), b.hint ? w.shortcut_hint : nullptr, w.shelf.body,
                                AppSettings::TooltipDiagram_None);
    return clicked;
}

}  // namespace detail

using namespace detail;

namespace {

// These strings are compared with panel.tab and written to it by Move to Tab, so renaming one cuts
// stored sections off from their tab. The index is shared by the arrays below and by
// s_active_shelf_tab.
constexpr const char* kTabIds[4] = {"unwrap", "packing", "metrics", "view_tools"};
constexpr const char* kTabTitles[4] = {"Unwrap & Seam Tools", "Packing & Stacking Tools", "UV Sets & Texel Density",
                                       "View & Tools"};
constexpr const char* kTabTips[4] = {
    "Seams, constraints, unwrap/relax, align, and transform sections.",
    "UV packing, similarity stacking, UDIM shelving, and island locking sections.",
    "Manage UV channels, material textures, UV sets, multi-object channels, and texel density.",
    "Viewport overlays, selection & visibility tools, and custom shelf tools."};
// A separate child ID per tab lets ImGui remember each tab's scroll position on its own.
constexpr const char* kTabScroll[4] = {"##TabScroll_Unwrap", "##TabScroll_Packing", "##TabScroll_Metrics",
                                       "##TabScroll_ViewTools"};
constexpr const char* kTabMenuNames[4] = {"Unwrap", "Packing", "UV Sets & Metrics", "View & Tools"};

// Screen rectangle of the shelf, refreshed only in frames where Begin reports it visible. While it
// is collapsed or closed the last values remain.
ImVec2 s_shelf_win_min, s_shelf_win_max;
// Edited in place by the filter box: up to 63 bytes plus the terminator. A non-empty buffer
// replaces the tabs with the filtered list.
char s_shelf_filter[64] = "";
int s_active_shelf_tab = 0;
// Screen area that a section, header and card together, covered when it was last drawn. It stays
// invalid until the first draw.
struct HoverCache {
    ImVec2 min, max;
    bool valid = false;
};
std::map<std::string, HoverCache> s_sec_hover_cache;
// ImGui ID of the header being dragged, or 0. It outlives the drag until the mouse button is up,
// which lets RenderHeader tell the release of a drag from a click.
ImGuiID s_shelf_dragged_id = 0;
// Index into shelf_panels of the carried section, or -1. A delivered drop clears it early;
// otherwise RenderToolShelf consumes it when the button is released.
int s_dragging_panel_idx = -1;
// Names the section that was just popped out. RenderDetachedPanels uses it once to place the new
// window near the mouse, then clears it.
std::string s_pending_detach_id;
ImVec2 s_pending_detach_pos;

constexpr const char* kSectionPayload = "PLYRA_SHELF_SECTION";

bool s_cheap_drawing = true;
// The shelf window's background, left unfilled under its tab's list (set
// while the window is drawn).
ui::WindowBackdrop* s_backdrop = nullptr;
// Called directly after BeginChild of a scrolling list. The pointer is null outside the shelf
// window, where there is no backdrop to tell.
void ListCoversShelf() {
    if (s_backdrop != nullptr) s_backdrop->InCoveringChild();
}

// The user's own scale, separate from the font-based ShelfScale and used here for corner rounding.
// A setting of 3.0 is taken as 2.5.
float UiScale(const AppSettings& st) { return std::clamp(st.ui_scale, 0.75f, 2.5f); }
float ChildRounding() { return ui::ThemeManager::Instance().metrics.child_rounding; }
float FrameRounding() { return ui::ThemeManager::Instance().metrics.frame_rounding; }

// Requests gathered while a header is drawn. They are applied afterwards, so the panel list is not
// reordered while its header is still in use.
struct HeaderActions {
    bool move_up = false, move_down = false, pop_out = false, move_top = false, move_bottom = false;
    std::string move_to_tab;
    // Index of the section that was carried here, not of the one dropped on, which is the header's
    // own index. -1 means no drop.
    int64_t drop_target = -1;
};

bool MouseOutsideShelf() {
    const ImVec2 p = ImGui::GetIO().MousePos;
    return ReleaseDetaches(p.x, p.y, s_shelf_win_min.x, s_shelf_win_min.y, s_shelf_win_max.x, s_shelf_win_max.y);
}

// One section header; returns the resulting open state.
bool RenderHeader(const Panel& panel, bool open, size_t index, bool can_up, bool can_down, AppSettings& st,
                  HeaderActions& act, bool recommended, bool highlight) {
    // Scopes the fixed IDs below by section; without it every header would share one click area,
    // one context menu and one tint animation.
    ImGui::PushID(panel.id.c_str());
    const float s = ShelfScale(), u = UiScale(st);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float W = ImGui::GetContentRegionAvail().x;
    const float fs = ImGui::GetFontSize();
    // Row height d. With a 16 pixel font, vertical padding 4.5 and s = 1 it is max(27, 28) = 28;
    // the buttons are then e = 20 wide with gaps g = 2.5.
    const float d = std::max(fs + 2 * ImGui::GetStyle().FramePadding.y + 2, 28 * s);
    const float e = std::max(fs + 4, 20 * s), g = 2.5f * s;
    const float by = p0.y + (d - e) / 2;
    // Left edge of the three buttons. For W = 300 with the sizes above it is 300 - 65 - 6 = 229
    // past p0.x. The floor of 36 leaves the click area its minimum width of 32 in a very narrow
    // shelf.
    const float f = std::max(p0.x + W - (3 * e + 2 * g) - 6 * s, p0.x + 36);

    ImGui::SetCursorScreenPos(p0);
    // Covers the row up to the buttons and serves as click area, drag source, drop target and
    // context menu anchor. It reports true on release, which also happens when a drag ends over
    // its own header.
    const bool released_click = ImGui::InvisibleButton("##hdr_click", ImVec2(std::max(f - p0.x - 4, 32.0f), d));
    const ImGuiID click_id = ImGui::GetItemID();
    const bool click_hovered = ImGui::IsItemHovered();
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
        s_shelf_dragged_id = click_id;
        s_dragging_panel_idx = static_cast<int>(index);
        // A fixed-width integer, so the size check on delivery compares like with like. ImGui
        // copies the payload, so this local may go out of scope.
        const uint64_t carried = index;
        ImGui::SetDragDropPayload(kSectionPayload, &carried, sizeof carried);
        // The preview follows the same test that decides the release, so its text tells the user
        // which of the two outcomes to expect.
        if (MouseOutsideShelf()) {
            ImGui::TextColored(Tok("accent_primary"), "Pop out: %s", panel.title.c_str());
            ImGui::TextDisabled("Release to detach as floating/dockable window");
        } else {
            ImGui::TextColored(Tok("accent_primary"), "Move: %s", panel.title.c_str());
            ImGui::TextDisabled("Drop on another section or drag out to detach");
        }
        ImGui::EndDragDropSource();
    }
    if (ImGui::BeginDragDropTarget()) {
        // AcceptBeforeDelivery returns the payload while it still hovers, which allows the
        // insertion line to be drawn. Only IsDelivery marks the actual release.
        if (const ImGuiPayload* pl = ImGui::AcceptDragDropPayload(kSectionPayload, ImGuiDragDropFlags_AcceptBeforeDelivery)) {
            ImGui::GetWindowDrawList()->AddLine(ImVec2(p0.x + 2, p0.y - 1), ImVec2(p0.x + W - 2, p0.y - 1),
                                                ImGui::ColorConvertFloat4ToU32(Tok("accent_primary")), 2.5f);
            if (pl->IsDelivery() && pl->DataSize == static_cast<int>(sizeof(uint64_t))) {
                uint64_t carried = 0;
                // memcpy reads the index without assuming that the payload buffer is aligned for a
                // 64-bit integer.
                std::memcpy(&carried, pl->Data, sizeof carried);
                // Ends the drag here, because RenderToolShelf checks for a drag-out later in the
                // same frame and would otherwise handle this release a second time.
                s_dragging_panel_idx = -1;
                s_shelf_dragged_id = 0;
                act.drop_target = static_cast<int64_t>(carried);
            }
        }
        ImGui::EndDragDropTarget();
    }
    if (ImGui::BeginPopupContextItem("##PanelContextMenu")) {
        ImGui::TextColored(Tok("accent_primary"), "%s", panel.title.c_str());
        ImGui::Separator();
        if (ImGui::MenuItem("Pop Out as Window")) {
            act.pop_out = true;
            // Only the window placement is recorded here. The detached flag is changed by the
            // caller, once it acts on pop_out.
            s_pending_detach_id = panel.id;
            s_pending_detach_pos = ImGui::GetIO().MousePos;
        }
        if (ImGui::BeginMenu("Move to Tab")) {
            // The entry for the section's current tab is greyed out, so a move to the same tab
            // cannot be requested.
            for (int i = 0; i < 4; ++i)
                if (ImGui::MenuItem(kTabMenuNames[i], nullptr, false, panel.tab != kTabIds[i])) act.move_to_tab = kTabIds[i];
            ImGui::EndMenu();
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Move Up", nullptr, false, can_up)) act.move_up = true;
        if (ImGui::MenuItem("Move to Top", nullptr, false, can_up)) act.move_top = true;
        if (ImGui::MenuItem("Move Down", nullptr, false, can_down)) act.move_down = true;
        if (ImGui::MenuItem("Move to Bottom", nullptr, false, can_down)) act.move_bottom = true;
        ImGui::EndPopup();
    }
    if (click_hovered && s_shelf_dragged_id != click_id)
        AppSettings::DrawRichTooltip(panel.title.c_str(), "Click to expand/collapse. Drag to reorder, or use triangles on the right.",
                                     nullptr, true);

    // The three small buttons.
    bool hot = click_hovered;
    bool btn_hovered[3] = {false, false, false};
    const char* ids[3] = {"##up_tri", "##dn_tri", "##pop_icon"};
    for (int i = 0; i < 3; ++i) {
        // Steps of e + g: with e = 20 and g = 2.5 the buttons start 0, 22.5 and 45 pixels after f.
        // The drawing code below repeats this formula, so both must change together.
        ImGui::SetCursorScreenPos(ImVec2(f + i * (e + g), by));
        const bool enabled = i == 0 ? can_up : i == 1 ? can_down : true;
        // A button at the end of the list is disabled but still submitted, so it can be hovered
        // and its tooltip can say why it does nothing.
        if (!enabled) ImGui::BeginDisabled(true);
        if (ImGui::InvisibleButton(ids[i], ImVec2(e, e))) {
            if (i == 0) act.move_up = true;
            else if (i == 1) act.move_down = true;
            else {
                act.pop_out = true;
                s_pending_detach_id = panel.id;
                s_pending_detach_pos = ImGui::GetIO().MousePos;
            }
        }
        btn_hovered[i] = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
        hot = hot || btn_hovered[i];
        if (!enabled) ImGui::EndDisabled();
        if (i == 0)
            AppSettings::DrawRichTooltip("Move Section Up", can_up ? "Swap this section with the one above." : "Already at the top.", nullptr, true);
        else if (i == 1)
            AppSettings::DrawRichTooltip("Move Section Down", can_down ? "Swap this section with the one below." : "Already at the bottom.", nullptr, true);
        else
            AppSettings::DrawRichTooltip("Pop Out Section", "Detach into a floating/dockable window. Close its tab (X) to return it here.", nullptr, true);
    }

    // Colours and drawing.
    const float alpha = ImGui::GetStyle().Alpha;
    // Colours given straight to a draw list bypass the style alpha, so the section fade is applied
    // by hand: 0.85 under a fade of 0.55 becomes about 0.47.
    auto with_alpha = [&](ImVec4 c) {
        c.w *= alpha;
        return ImGui::ColorConvertFloat4ToU32(c);
    };
    ImVec4 bg = hot ? Tok("header_hovered") : Tok("header_bg");
    // A closed header at rest is 12 percent darker than an open one; its opacity is unchanged.
    if (!hot && !open) bg = ImVec4(std::clamp(bg.x * 0.88f, 0.f, 1.f), std::clamp(bg.y * 0.88f, 0.f, 1.f), std::clamp(bg.z * 0.88f, 0.f, 1.f), bg.w);
    // Runs before the visibility test, so the animation keeps advancing for a header that is
    // scrolled out of view.
    const float tint = SmoothFade(ImGui::GetID("##hdr_bar_tint"), (hot || recommended || highlight) ? 1.0f : 0.0f);
    ImVec4 border = Tok("border");
    if (hot) {
        border = Tok("button_hovered");
        border.w = 0.35f;
    }
    // A header scrolled out of the tab's view draws nothing: its shapes would
    // still reach the rasteriser, only to be clipped there.
    if (ImGui::IsRectVisible(p0, ImVec2(p0.x + W, p0.y + d))) {
        const float r = std::max(u * ChildRounding(), 2.0f);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(p0, ImVec2(p0.x + W, p0.y + d), with_alpha(bg), r);
        if (open) {
            ImVec4 stripe = Mix(Tok("border"), Tok("accent_primary"), tint);
            // Opacity moves from 0.45 at rest to the accent's own value: with an opaque accent and
            // tint 0.5 it is 0.725.
            stripe.w = 0.45f + (Tok("accent_primary").w - 0.45f) * tint;
            dl->AddRectFilled(p0, ImVec2(p0.x + 3 * s, p0.y + d), with_alpha(stripe), r, ImDrawFlags_RoundCornersLeft);
        }
        dl->AddRect(p0, ImVec2(p0.x + W, p0.y + d), with_alpha(border), r, 0, 1.0f);
        const float cx = p0.x + std::max(0.25f * fs + 11, 15.0f), cy = p0.y + d / 2;
        const float X = std::clamp(4.2f * s, 3.8f, 8.0f);
        ImVec4 chev = hot ? Tok("text_primary") : Tok("text_secondary");
        if (open) chev = Mix(chev, Tok("accent_primary"), tint);
        // Screen y grows downwards, so the first triangle points down for an open section and the
        // second points right for a closed one.
        if (open)
            dl->AddTriangleFilled(ImVec2(cx - X, cy - 0.55f * X), ImVec2(cx + X, cy - 0.55f * X), ImVec2(cx, cy + 0.72f * X), with_alpha(chev));
        else
            dl->AddTriangleFilled(ImVec2(cx - 0.55f * X, cy - X), ImVec2(cx - 0.55f * X, cy + X), ImVec2(cx + 0.72f * X, cy), with_alpha(chev));
        // With s = 1 and a 16 pixel font this is 15 + 4.2 + 8 = 27.2 past p0.x. In the narrowest
        // header f - 4 is only 32, so the clip box below ends at tx + 8 = 35.2 and keeps a
        // positive width.
        const float tx = cx + X + 8 * s;
        // The title is clipped to the header's text box glyph by glyph (within
        // the window's clip): a clip rectangle of its own would start two more
        // draw commands for every header.
        const ImVec4 clip(tx - 2, p0.y, std::max(f - 4, tx + 8), p0.y + d);
        dl->AddText(ImGui::GetFont(), fs, ImVec2(tx, cy - fs / 2), with_alpha(open ? Tok("text_primary") : Tok("text_secondary")),
                    panel.title.c_str(), nullptr, 0.0f, &clip);
        const float m = std::clamp(3.6f * s, 3.2f, 6.5f);
        for (int i = 0; i < 2; ++i) {
            const ImVec2 bmin(f + i * (e + g), by);
            const ImVec2 c(bmin.x + e / 2, bmin.y + e / 2);
            const bool enabled = i == 0 ? can_up : can_down;
            if (btn_hovered[i] && enabled) {
                ImVec4 hb = Tok("button_hovered");
                hb.w = 0.85f;
                dl->AddRectFilled(bmin, ImVec2(bmin.x + e, bmin.y + e), with_alpha(hb), 3.0f);
            }
            ImVec4 gc = !enabled ? Tok("text_disabled") : btn_hovered[i] ? Tok("accent_primary") : Tok("text_secondary");
            // Opacity is 0.45 when disabled, the accent's own when hovered, and 0.85 otherwise.
            gc.w = !enabled ? 0.45f : btn_hovered[i] ? gc.w : 0.85f;
            if (i == 0)
                dl->AddTriangleFilled(ImVec2(c.x - m, c.y + 0.58f * m), ImVec2(c.x + m, c.y + 0.58f * m), ImVec2(c.x, c.y - 0.72f * m), with_alpha(gc));
            else
                dl->AddTriangleFilled(ImVec2(c.x - m, c.y - 0.58f * m), ImVec2(c.x + m, c.y - 0.58f * m), ImVec2(c.x, c.y + 0.72f * m), with_alpha(gc));
        }
        {
            const ImVec2 bmin(f + 2 * (e + g), by);
            const ImVec2 c(bmin.x + e / 2, bmin.y + e / 2);
            // The pop-out icon is two overlapping squares. For e = 20 each side is 8.8, the back
            // one shifted 2.2 right and up, the front one 2.2 left and down.
            const float q = 0.44f * e, o = 0.11f * e;
            if (btn_hovered[2]) {
                ImVec4 hb = Tok("button_hovered");
                hb.w = 0.85f;
                dl->AddRectFilled(bmin, ImVec2(bmin.x + e, bmin.y + e), with_alpha(hb), 3.0f);
            }
            ImVec4 back = btn_hovered[2] ? Tok("accent_primary") : Tok("text_secondary");
            ImVec4 front = btn_hovered[2] ? Tok("text_primary") : Tok("text_secondary");
            if (!btn_hovered[2]) {
                back.w = 0.7f;
                front.w = 0.9f;
            }
            const ImVec2 bk(c.x - q / 2 + o, c.y - q / 2 - o), fr(c.x - q / 2 - o, c.y - q / 2 + o);
            dl->AddRect(bk, ImVec2(bk.x + q, bk.y + q), with_alpha(back), 1.5f, 0, 1.3f);
            // Filled with the header colour between the two outlines, so the front square hides
            // the part of the back one behind it.
            dl->AddRectFilled(fr, ImVec2(fr.x + q, fr.y + q), with_alpha(bg), 1.5f);
            dl->AddRect(fr, ImVec2(fr.x + q, fr.y + q), with_alpha(front), 1.5f, 0, 1.4f);
        }
    }

    // A plain click toggles; the release that ends a drag does not.
    if (released_click && s_shelf_dragged_id != click_id) {
        open = !open;
        if (index < st.shelf_panels.size()) {
            st.shelf_panels[index].open = open;
            Save(st);
        }
    }
    // Must follow the toggle test above. Cleared any earlier, the release that ends a drag would
    // count as a click and toggle the section.
    if (!ImGui::IsMouseDown(0) && s_shelf_dragged_id == click_id) s_shelf_dragged_id = 0;
    // The icon buttons moved the cursor, so it is set to the row's lower edge. The empty Dummy
    // makes ImGui count that position in the layout.
    ImGui::SetCursorScreenPos(ImVec2(p0.x, p0.y + d));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
    return open;
}

void RenderCard(const std::string& id, AppSettings& st, ToolTargets& t) {
    const float s = ShelfScale(), u = UiScale(st);
    // Pulls the card up towards its header. With s = 1 and a spacing of 6 it moves 4 pixels,
    // leaving a gap of 2.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - std::max(ImGui::GetStyle().ItemSpacing.y - 2 * s, 0.0f));
    ImGui::PushID(id.c_str());
    ImVec4 border = Tok("border");
    border.w = 0.85f;
    // The card sits on the tab's list, filled with the same opaque panel
    // colour: filling it again changes no pixel but costs a software
    // rasteriser a card's area of fragments every frame, so it is skipped.
    const ImVec4 panel = Tok("panel_bg"), host = ImGui::GetStyle().Colors[ImGuiCol_ChildBg];
    const bool same_as_host = panel.w >= 1.0f && ImGui::GetStyle().Alpha >= 1.0f && host.x == panel.x &&
                              host.y == panel.y && host.z == panel.z && host.w == panel.w;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, same_as_host ? ImVec4(0, 0, 0, 0) : panel);
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, std::max(u * ChildRounding(), 2.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(9 * s, 9 * s));
    // The GUI library here has no auto-sizing children: the card takes the
    // height its content had last frame.
    const ImGuiID key = ImGui::GetID("##card_h");
    // This is the host window's storage, fetched before BeginChild makes the card the current
    // window. The height is therefore kept per host window and section, starting at 60.
    ImGuiStorage* store = ImGui::GetStateStorage();
    const float h = store->GetFloat(key, 60.0f);
    // NoScrollWithMouse hands the wheel on to the surrounding list, so scrolling continues when
    // the mouse is over a card.
    ImGui::BeginChild("##card_body", ImVec2(0, h), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    DispatchSectionBody(id, st, t);
    // The cursor already includes the top padding and one trailing item spacing. With s = 1, a
    // single 25 pixel button leaves it at 9 + 25 + 6 = 40, so the height is 40 - 6 + 9 = 43.
    const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 9 * s;
    ImGui::EndChild();
    // The half pixel of tolerance stops rounding differences from requesting new frames forever.
    if (std::fabs(content - h) > 0.5f) {
        store->SetFloat(key, content);
        UiAnim::AnimatingFlag() = true;  // one more frame at the right height
    }
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 6 * s));
}

// Applies the first requested action; true when the list changed.
bool ApplyHeaderActions(AppSettings& st, size_t index, const HeaderActions& a) {
    auto& list = st.shelf_panels;
    if (index >= list.size()) return false;
    // One request per frame is honoured, in this order. A section dropped on itself falls through
    // to the last branch, so nothing is saved and false is returned.
    if (a.pop_out) list[index].detached = !list[index].detached;
    else if (a.move_up) MoveWithinTab(st, index, -1);
    else if (a.move_down) MoveWithinTab(st, index, +1);
    else if (a.move_top) MoveToTabEdge(st, index, true);
    else if (a.move_bottom) MoveToTabEdge(st, index, false);
    else if (!a.move_to_tab.empty()) list[index].tab = a.move_to_tab;
    else if (a.drop_target >= 0 && static_cast<size_t>(a.drop_target) != index) DropSection(st, static_cast<size_t>(a.drop_target), index);
    else return false;
    Save(st);
    return true;
}

void RenderTabSections(const std::string& tab, AppSettings& st, ToolTargets& t) {
    // Collects positions in shelf_panels, not copies, in list order. They go stale as soon as the
    // list is reordered.
    auto collect = [&](std::vector<size_t>& visible, size_t& detached) {
        visible.clear();
        detached = 0;
        for (size_t i = 0; i < st.shelf_panels.size(); ++i) {
            if (st.shelf_panels[i].tab != tab) continue;
            if (st.shelf_panels[i].detached) ++detached;
            else visible.push_back(i);
        }
    };
    std::vector<size_t> visible;
    size_t detached = 0;
    collect(visible, detached);
    // Detached sections count as belonging to the tab, so popping out the last one does not
    // trigger a refill.
    if (visible.empty() && detached == 0 && RefillEmptyTab(st, tab)) {
        Save(st);
        collect(visible, detached);
    }
    ImGui::Spacing();
    if (visible.empty()) {
        ImGui::Spacing();
        if (detached > 0) {
            ImGui::TextDisabled("All %zu section%s in this tab %s popped out.", detached, detached == 1 ? "" : "s",
                                detached == 1 ? "is" : "are");
            ImGui::TextDisabled("Close a detached window (X) to dock it back here.");
            ImGui::Spacing();
            if (ImGui::Button("Re-dock Tab Sections##redock_tab_empty")) {
                for (Panel& p : st.shelf_panels)
                    if (p.tab == tab) p.detached = false;
                Save(st);
            }
        } else {
            // Every default section of this tab lives in another tab now.
            ImGui::TextDisabled("No sections in this tab.");
            ImGui::TextDisabled("Move a section here with its right-click menu (Move to Tab).");
        }
        return;
    }
    const unsigned mask = SelectionContextMask(t.selection);
    // An open popup counts as hovering every section, so the shelf does not fade while the mouse
    // is inside a menu.
    const bool popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    // The second flag keeps the hover alive while a control is held, for example during a slider
    // drag.
    const bool child_hovered =
        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const int hint = t.canvas.NextStepHint();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (size_t j = 0; j < visible.size(); ++j) {
        const size_t index = visible[j];
        // A copy, because drawing the header writes to shelf_panels and the title and ID are still
        // needed afterwards.
        const Panel panel = st.shelf_panels[index];
        const SectionFocus focus = FocusForSection(panel.id, mask, hint);
        // The lookup creates an invalid entry for a section not drawn before, which therefore
        // counts as not hovered. The rectangle is from the last draw, since the card's height is
        // only known after drawing.
        const HoverCache& hc = s_sec_hover_cache[panel.id];
        const bool hovered = popup_open || (child_hovered && hc.valid && mouse.x >= hc.min.x && mouse.y >= hc.min.y &&
                                            mouse.x <= hc.max.x && mouse.y <= hc.max.y);
        const float fade = SmoothFade(ImGui::GetID(panel.id.c_str()) ^ 0x5A3C19u,
                                      (popup_open || hovered || focus.relevant) ? 1.0f : 0.55f);
        const ImVec2 start = ImGui::GetCursorScreenPos();
        HeaderActions act;
        // This fade covers the header only. It is popped before the card, whose buttons fade one
        // by one through ScopedButtonFocus.
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * fade);
        // Whether a section can move depends on its place among the docked ones of this tab: for
        // list indices 0, 3 and 5, section 3 can go both ways although its neighbours in the full
        // list belong elsewhere.
        const bool open = RenderHeader(panel, panel.open, index, j > 0, j + 1 < visible.size(), st, act,
                                       focus.recommended, hovered);
        ImGui::PopStyleVar();
        if (open) {
            s_focus_dimming_active = true;
            s_cur_active_sel_mask = mask;
            s_cur_section_hovered = hovered;
            RenderCard(panel.id, st, t);
            // Switched off straight after the card; left on, it would also dim buttons in the
            // detached windows.
            s_focus_dimming_active = false;
        } else {
            ImGui::Dummy(ImVec2(0, 4 * ShelfScale()));
        }
        HoverCache& out = s_sec_hover_cache[panel.id];
        out.min = start;
        out.max = ImVec2(start.x + ImGui::GetContentRegionAvail().x, ImGui::GetCursorScreenPos().y);
        out.valid = out.max.x > out.min.x && out.max.y > out.min.y;
        // The remaining entries of visible may now point at other sections, so the rest of the tab
        // waits for the next frame.
        if (ApplyHeaderActions(st, index, act)) return;
    }
}

void RenderFilteredList(AppSettings& st, ToolTargets& t) {
    ImGui::BeginChild("##ShelfFilterScroll", ImVec2(0, 0), false);
    ListCoversShelf();
    bool any = false;
    // Goes through the sections of all tabs, detached ones included. Matches are passed as open,
    // so their cards show whatever the stored state is.
    for (size_t i = 0; i < st.shelf_panels.size(); ++i) {
        const Panel panel = st.shelf_panels[i];
        if (!SectionMatchesFilter(panel.id, panel.title, s_shelf_filter)) continue;
        any = true;
        HeaderActions act;
        RenderHeader(panel, true, i, false, false, st, act, false, false);
        RenderCard(panel.id, st, t);
        // The toggle docks a section again if it was already detached. The list ends here for this
        // frame.
        if (act.pop_out && i < st.shelf_panels.size()) {
            st.shelf_panels[i].detached = !st.shelf_panels[i].detached;
            Save(st);
            break;
        }
    }
    if (!any) {
        ImGui::Spacing();
        ImGui::TextDisabled("No sections match \"%s\".", s_shelf_filter);
    }
    ImGui::EndChild();
}

void RenderToolShelfTabs(AppSettings& st, ToolTargets& t) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float A = ImGui::GetContentRegionAvail().x;
    const float pad = style.FramePadding.x, sp = style.ItemSpacing.x;
    const float w_clear = ImGui::CalcTextSize("Clear").x + 2 * pad + 2;
    const float w_more = std::max(ImGui::CalcTextSize("...").x + 2 * pad, ImGui::GetFrameHeight());
    // Sampled before the text box, so this row's widths agree with each other; the Clear button
    // appears one frame after the first letter. The list choice further down reads the buffer
    // again and reacts at once.
    const bool filtering = s_shelf_filter[0] != '\0';
    // The box takes what the buttons leave, but at least 80. With A = 320, sp = 6 and w_more = 30
    // it is 284; a 50 pixel Clear button reduces it to 228.
    ImGui::SetNextItemWidth(std::max(filtering ? A - (sp + w_clear + sp + w_more) : A - (w_more + sp), 80.0f));
    ImGui::InputTextWithHint("##shelf_filter", "Filter sections...", s_shelf_filter, sizeof s_shelf_filter);
    AppSettings::DrawRichTooltip("Filter Tool Shelf",
                                 "Search sections and tools across all tabs (e.g. seam, pack, relax, pin, texel).",
                                 nullptr, true);
    if (filtering) {
        ImGui::SameLine();
        if (ImGui::Button("Clear##shelf_clr", ImVec2(w_clear, 0))) s_shelf_filter[0] = '\0';
    }
    ImGui::SameLine();
    if (ImGui::Button("...##shelf_overflow", ImVec2(w_more, 0))) ImGui::OpenPopup("##ShelfLayoutMenu");
    AppSettings::DrawRichTooltip("Shelf Layout Options",
                                 "Re-dock detached sections, expand/collapse all, or reset shelf order.", nullptr, true);
    if (ImGui::BeginPopup("##ShelfLayoutMenu", ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextColored(Tok("accent_primary"), "Shelf Layout");
        ImGui::Separator();
        const size_t detached = static_cast<size_t>(std::count_if(
            st.shelf_panels.begin(), st.shelf_panels.end(), [](const Panel& p) { return p.detached; }));
        char redock[64];
        std::snprintf(redock, sizeof redock, "Re-dock All Detached (%zu)", detached);
        if (ImGui::MenuItem(redock, nullptr, false, detached > 0)) {
            for (Panel& p : st.shelf_panels) p.detached = false;
            Save(st);
        }
        if (ImGui::MenuItem("Expand All Sections")) {
            for (Panel& p : st.shelf_panels) p.open = true;
            Save(st);
        }
        if (ImGui::MenuItem("Collapse All Sections")) {
            for (Panel& p : st.shelf_panels) p.open = false;
            Save(st);
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Reset Shelf Layout")) {
            st.EnsureShelfPanelsInitialized(true, "");
            Save(st);
        }
        ImGui::EndPopup();
    }
    ImGui::Spacing();
    if (s_shelf_filter[0] != '\0') {
        RenderFilteredList(st, t);
        return;
    }
    const float width = ImGui::GetContentRegionAvail().x;
    ImVec4 tab = Tok("panel_bg");
    tab.w = 0.92f;
    ImGui::PushStyleColor(ImGuiCol_Tab, tab);
    ImGui::PushStyleColor(ImGuiCol_TabHovered, Mix(Tok("button_hovered"), Tok("accent_primary"), 0.25f));
    ImGui::PushStyleColor(ImGuiCol_TabActive, Mix(Tok("button_bg"), Tok("accent_primary"), 0.22f));
    if (ImGui::BeginTabBar("UVToolShelfTabBar", ImGuiTabBarFlags_FittingPolicyScroll)) {
        for (int i = 0; i < 4; ++i) {
            // The label colour is needed before BeginTabItem can report the selection, so it uses
            // the last known tab and follows a switch one frame later.
            ImVec4 text = i == s_active_shelf_tab ? Tok("text_primary") : Tok("text_secondary");
            if (i != s_active_shelf_tab) text.w = 0.72f;
            ImGui::PushStyleColor(ImGuiCol_Text, text);
            const bool selected = ImGui::BeginTabItem(TabLabel(i, width));
            // Popped before the branch, so the colour reaches neither the section contents nor the
            // next tab when the loop continues.
            ImGui::PopStyleColor();
            // EndTabItem may only follow a BeginTabItem that returned true, hence the early
            // continue.
            if (!selected) {
                AppSettings::DrawRichTooltip(kTabTitles[i], kTabTips[i], nullptr, true);
                continue;
            }
            s_active_shelf_tab = i;
            // Read before anything else is submitted, while the tab itself is still the last item.
            const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
            // The selected tab's accent bar, drawn by hand (no overline colour here).
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(mn.x + 1, mx.y - std::max(3 * ShelfScale(), 2.5f)),
                                                      ImVec2(mx.x - 1, mx.y),
                                                      ImGui::ColorConvertFloat4ToU32(Tok("accent_primary")));
            AppSettings::DrawRichTooltip(kTabTitles[i], kTabTips[i], nullptr, true);
            ImGui::BeginChild(kTabScroll[i], ImVec2(0, 0), false);
            ListCoversShelf();
            RenderTabSections(kTabIds[i], st, t);
            ImGui::EndChild();
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::PopStyleColor(3);
}

}  // namespace

void SetMeshIOBridge(const MeshIOBridge& bridge) { s_mesh_io_bridge = bridge; }

void SetCheapDrawing(bool on) { s_cheap_drawing = on; }

// Screen coordinates from the section's last draw, which may be some time ago if its tab is not
// showing. The outputs are untouched when this returns false.
bool LastSectionRect(const std::string& id, float& min_x, float& min_y, float& max_x, float& max_y) {
    const auto it = s_sec_hover_cache.find(id);
    if (it == s_sec_hover_cache.end() || !it->second.valid) return false;
    min_x = it->second.min.x;
    min_y = it->second.min.y;
    max_x = it->second.max.x;
    max_y = it->second.max.y;
    return true;
}

bool LastShelfWindowRect(float& min_x, float& min_y, float& max_x, float& max_y) {
    // Both corners start at zero, so this is true until the shelf has been visible once.
    if (s_shelf_win_max.x <= s_shelf_win_min.x) return false;
    min_x = s_shelf_win_min.x;
    min_y = s_shelf_win_min.y;
    max_x = s_shelf_win_max.x;
    max_y = s_shelf_win_max.y;
    return true;
}

namespace {

// The window's draw list and those of its child windows, each once: their
// filled shapes get triangles that are cheaper to rasterise, the same pixels.
void CompactWindowFills(ImGuiWindow* w) {
    if (!s_cheap_drawing || w == nullptr || w->DrawList == nullptr) return;
    ui::CompactConvexFills(*w->DrawList);
    // A child that shares its parent's draw list is skipped, because that list has just been
    // processed.
    for (ImGuiWindow* c : w->DC.ChildWindows)
        if (c != nullptr && c->DrawList != w->DrawList) CompactWindowFills(c);
}

}  // namespace

// A null open draws the window without a close button. Otherwise ImGui clears the flag when the
// user closes it, and later calls return at once.
void RenderToolShelf(AppSettings& st, ToolTargets& t, bool* open) {
    if (open != nullptr && !*open) return;
    // The shell may have placed the window for a layout preset this frame.
    if (!(ImGui::GetCurrentContext()->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSize))
        ImGui::SetNextWindowSize(ImVec2(340, 700), ImGuiCond_FirstUseEver);
    ui::WindowBackdrop backdrop;
    if (s_cheap_drawing) backdrop.BeforeBegin();
    const bool visible = ImGui::Begin("UV Tool Shelf", open);
    backdrop.AfterBegin();
    // Published only while the contents are drawn. The object is local to this call, so the
    // pointer is reset below before it would dangle.
    s_backdrop = &backdrop;
    if (visible) {
        // Taken before the tabs are drawn, because the headers' drag preview tests the mouse
        // against this rectangle.
        s_shelf_win_min = ImGui::GetWindowPos();
        s_shelf_win_max = ImVec2(s_shelf_win_min.x + ImGui::GetWindowWidth(), s_shelf_win_min.y + ImGui::GetWindowHeight());
        const float s = ShelfScale(), u = UiScale(st);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7 * s, 4.5f * s));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6 * s, 6 * s));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, std::max(u * FrameRounding(), 2.0f));
        st.EnsureShelfPanelsInitialized(false, "");
        RenderToolShelfTabs(st, t);
        // Drag-out: a header released far enough outside the window detaches.
        if (s_dragging_panel_idx >= 0 && !ImGui::IsMouseDown(0)) {
            const ImVec2 p = ImGui::GetIO().MousePos;
            const size_t index = static_cast<size_t>(s_dragging_panel_idx);
            // The index was recorded when the drag began, so it is checked against the list's
            // present size before use.
            if (MouseOutsideShelf() && index < st.shelf_panels.size()) {
                st.shelf_panels[index].detached = true;
                s_pending_detach_id = st.shelf_panels[index].id;
                s_pending_detach_pos = p;
                Save(st);
            }
            // Runs for any release, so a drag dropped on empty space inside the shelf simply ends.
            s_dragging_panel_idx = -1;
        }
        ImGui::PopStyleVar(3);
    }
    s_backdrop = nullptr;
    // Fetched before End, which makes another window current. End itself is needed even when Begin
    // returned false.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::End();
    backdrop.AfterEnd(window);
    if (visible) CompactWindowFills(window);
}

void RenderDetachedPanels(AppSettings& st, ToolTargets& t) {
    for (size_t i = 0; i < st.shelf_panels.size(); ++i) {
        if (!st.shelf_panels[i].detached) continue;
        const Panel panel = st.shelf_panels[i];
        char title[128];
        // ImGui builds the window ID only from the part after ###, so a changed title keeps the
        // window's position and docking.
        std::snprintf(title, sizeof title, "%s###DetachedShelf_%s", panel.title.c_str(), panel.id.c_str());
        if (s_pending_detach_id == panel.id) {
            ImGui::SetNextWindowPos(ImVec2(s_pending_detach_pos.x + kDetachOffsetX, s_pending_detach_pos.y + kDetachOffsetY),
                                    ImGuiCond_Always);
            // Clearing the ID applies the position once; otherwise the window would be forced back
            // every frame and could not be moved.
            s_pending_detach_id.clear();
        }
        const float s = ShelfScale(), u = UiScale(st);
        ImGui::SetNextWindowSize(ImVec2(320, 360), ImGuiCond_FirstUseEver);
        // Begin reads the window padding, so it is pushed beforehand and popped after End, whether
        // or not the contents are shown.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 10 * s));
        // Turns false through the window's close button or the menu entry below; both lead to
        // docking at the end of the loop.
        bool keep = true;
        const bool shown = ImGui::Begin(title, &keep);
        if (shown) {
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7 * s, 4.5f * s));
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6 * s, 6 * s));
            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, std::max(u * FrameRounding(), 2.0f));
            ImGui::PushID(panel.id.c_str());
            DispatchSectionBody(panel.id, st, t);
            ImGui::PopID();
            // Opens only over empty background, so a right click on a button still reaches that
            // button's own menu.
            if (ImGui::IsWindowHovered() && !ImGui::IsAnyItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
                ImGui::OpenPopup("##detached_bg_ctx");
            if (ImGui::BeginPopup("##detached_bg_ctx")) {
                if (ImGui::MenuItem("Return to UV Tool Shelf")) keep = false;
                ImGui::EndPopup();
            }
            ImGui::PopStyleVar(3);
        }
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        ImGui::End();
        if (shown) CompactWindowFills(window);
        ImGui::PopStyleVar();
        // Drawing the body receives the settings and could alter the list, so the slot must still
        // hold the same section before it is marked as docked.
        if (!keep && i < st.shelf_panels.size() && st.shelf_panels[i].id == panel.id) {
            st.shelf_panels[i].detached = false;
            Save(st);
        }
    }
}

}  // namespace vesk_uv::ToolShelf
