// The rich and smart tooltips every control uses, with their own short
// hover delay (the GUI library here has no delayed hover flag).
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "ui/settings/app_settings.h"
#include "ui/theme/text_wrap.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/tooltip_hover.h"

namespace vesk_uv {

namespace ui {

namespace {
// Draws the two tooltip styles for the item submitted just before the call, a plain one and a
// larger one with a badge and a small drawing. The entry points at the end of the code reject a
// null title, then ask a shared hover timer whether the pointer has rested on the item long
// enough, and then pick a style from the show_smart_tooltips setting. That timer is a single
// static record, so the calls must run each frame right after their item; a skipped frame starts
// the wait again. Colours are looked up by name in the theme at each draw.
struct HoverTimer {
    ImGuiContext* ctx = nullptr;
    ImGuiID id = 0;
    int last_frame = -10;
    double start = 0.0;
};
HoverTimer& Timer() {
    static HoverTimer s_timer;
    return s_timer;
}
}  // namespace

// Must follow its item directly, because the hover test and the id both come from ImGui's
// last-item data. A frame in which the item is not hovered returns early and leaves the timer
// untouched; the restart is decided on the next hovered call.
bool ItemHoveredWithDelay(bool allow_when_disabled, float delay_seconds) {
    const ImGuiHoveredFlags flags = allow_when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0;
    if (!ImGui::IsItemHovered(flags)) return false;
    ImGuiContext& g = *GImGui;
    // Items without an id (text, images) are told apart by window and place.
    ImGuiID id = g.LastItemData.ID;
    // The rectangle stands in for the missing id, with the window's id as hash seed so equal
    // rectangles in two windows differ. Since the rectangle is in screen coordinates, an item
    // without an id that moves, for example by scrolling, counts as a new item and waits again.
    if (id == 0) {
        const ImRect r = g.LastItemData.Rect;
        const float key[4] = {r.Min.x, r.Min.y, r.Max.x, r.Max.y};
        id = ImHashData(key, sizeof key, g.CurrentWindow ? g.CurrentWindow->ID : 0);
    }
    HoverTimer& t = Timer();
    // Accepting both this frame and the one before lets several tooltip calls on one item share a
    // wait. With last_frame at 100, a call in frame 100 or 101 keeps the start time, while a call
    // in frame 102 resets it.
    const int frame = ImGui::GetFrameCount();
    // Restart on another item, after a frame without hover, or in another context.
    if (t.ctx != &g || t.id != id || (t.last_frame != frame && t.last_frame != frame - 1)) {
        t.ctx = &g;
        t.id = id;
        t.start = ImGui::GetTime();
    }
    t.last_frame = frame;
    // A delay of zero passes on the first hovered frame, since the elapsed time is then 0 and the
    // comparison includes equality.
    return ImGui::GetTime() - t.start >= static_cast<double>(delay_seconds);
}

}  // namespace ui

namespace {

ImVec4 Token(const char* name) { return ui::ThemeManager::Instance().GetColor(name); }

ImU32 Packed(const char* name) { return ui::PackRGBA8(Token(name)); }

// The given alpha replaces the theme colour's own alpha; it does not scale it.
ImU32 WithAlpha(const char* name, float a) {
    ImVec4 c = Token(name);
    c.w = a;
    return ui::PackRGBA8(c);
}

bool NonEmpty(const char* s) { return s != nullptr && s[0] != '\0'; }

// A tooltip's body, broken at spaces to `width`; the library's own wrap at
// the same width is left only for a word longer than a line.
void WrappedText(const char* text, float width) {
    // Breaking one pixel narrower than the wrap position keeps the library from wrapping a
    // finished line a second time when its width lands right on the limit.
    const std::string lines = ui::WrapAtSpaces(text, width - 1.0f);
    // The wrap position is measured in window coordinates, so the cursor's x is added to turn a
    // width into a position.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    // Passing the text through "%s" keeps a percent sign in a description from being read as a
    // format.
    ImGui::TextColored(Token("text_secondary"), "%s", lines.c_str());
    ImGui::PopTextWrapPos();
}

// The style values are pushed before BeginTooltip because the window takes its padding, rounding
// and background when it begins. They stay on the stack until after EndTooltip, and the two pops
// must match the two colours and two variables pushed here. Shortcut and description may be null
// or empty and are then left out, but the title goes straight to "%s" and must not be null.
void PlainTooltip(const char* title, const char* shortcut, const char* description) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(9, 7));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, Token("toast_bg"));
    ImGui::PushStyleColor(ImGuiCol_Border, Token("toast_border"));
    ImGui::BeginTooltip();
    ImGui::TextColored(Token("status_warning"), "%s", title);
    if (NonEmpty(shortcut)) {
        ImGui::SameLine(0.0f, 10.0f);
        ImGui::TextColored(Token("accent_primary"), "[%s]", shortcut);
    }
    if (NonEmpty(description)) {
        ImGui::Separator();
        WrappedText(description, 280.0f);
    }
    ImGui::EndTooltip();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
}

// The small vector drawing of a smart tooltip, relative to its origin.
class Diagram {
public:
    Diagram(ImDrawList* dl, ImVec2 o) : dl_(dl), o_(o) {}
    // Shifts without scaling, so diagram coordinates are pixels from the canvas's top left corner,
    // with y growing downwards.
    ImVec2 P(float x, float y) const { return ImVec2(o_.x + x, o_.y + y); }
    void Fill(float x0, float y0, float x1, float y1, ImU32 c, float r = 0.0f) {
        dl_->AddRectFilled(P(x0, y0), P(x1, y1), c, r);
    }
    void Outline(float x0, float y0, float x1, float y1, ImU32 c, float w, float r = 0.0f) {
        dl_->AddRect(P(x0, y0), P(x1, y1), c, r, 0, w);
    }
    void Line(float x0, float y0, float x1, float y1, ImU32 c, float w) { dl_->AddLine(P(x0, y0), P(x1, y1), c, w); }
    // Takes four x, y pairs that must form a convex shape; the callers list them clockwise on
    // screen, which the library's antialiased edges expect.
    void Quad(const float (&xy)[8], ImU32 fill) {
        const ImVec2 pts[4] = {P(xy[0], xy[1]), P(xy[2], xy[3]), P(xy[4], xy[5]), P(xy[6], xy[7])};
        dl_->AddConvexPolyFilled(pts, 4, fill);
    }
    void QuadOutline(const float (&xy)[8], ImU32 c, float w) {
        const ImVec2 pts[4] = {P(xy[0], xy[1]), P(xy[2], xy[3]), P(xy[4], xy[5]), P(xy[6], xy[7])};
        dl_->AddPolyline(pts, 4, c, ImDrawFlags_Closed, w);
    }
    void Text(float x, float y, ImU32 c, const char* t) { dl_->AddText(P(x, y), c, t); }
    // Borrowed from the current window and not owned. It is reachable from outside so that
    // DrawDiagram can add triangles and circles, for which there is no wrapper.
    ImDrawList* dl_;
    ImVec2 o_;
};

// Case numbers must match the values of TooltipDiagram, which arrive here converted to unsigned.
// Shapes are painted in call order, so fills come before their outlines and labels. Nothing clips
// to the canvas, so coordinates have to stay within its 276 by 84 pixels.
void DrawDiagram(Diagram& d, unsigned diagram) {
    const ImU32 shell = WithAlpha("uv_fill_unselected", 0.65f);
    const ImU32 wire = WithAlpha("uv_wire_unselected", 0.86f);
    const ImU32 sel = Packed("uv_wire_selected");
    const ImU32 border = Packed("uv_island_border");
    const ImU32 accent = Packed("accent_secondary");
    const ImU32 label = Packed("text_secondary");
    switch (diagram) {
    case 1: {
        // The outline has notches and is not convex, so the fill is built from three rectangles
        // that meet at y = 44.
        d.Fill(28, 44, 240, 60, shell);
        d.Fill(98, 24, 152, 44, shell);
        d.Fill(190, 18, 240, 44, shell);
        const float pts[][2] = {{28, 60}, {240, 60}, {240, 18}, {190, 18}, {190, 44},
                                {152, 44}, {152, 24}, {98, 24}, {98, 44}, {28, 44}};
        const ImU32 vert = Packed("uv_constraint_v");
        // The modulo closes the loop: i = 9 joins (28, 44) back to (28, 60). Edges whose ends
        // share the same y are horizontal and take the selection colour, the others the vertical
        // one. The 10 must follow the number of points.
        for (int i = 0; i < 10; ++i) {
            const float* a = pts[i];
            const float* b = pts[(i + 1) % 10];
            d.Line(a[0], a[1], b[0], b[1], a[1] == b[1] ? sel : vert, 2.2f);
        }
        d.Text(168, 64, label, "Align borders ON");
        break;
    }
    case 2: {
        const float q[8] = {26, 20, 98, 12, 88, 68, 18, 60};
        d.Quad(q, WithAlpha("status_error", 0.55f));
        d.QuadOutline(q, Packed("status_error"), 1.8f);
        d.Line(56, 16, 52, 64, wire, 1.2f);
        d.Line(22, 40, 93, 40, wire, 1.2f);
        // The shaft stops at x = 144, inside the arrowhead that spans 138 to 148, so its blunt end
        // stays hidden behind the tip.
        d.Line(108, 42, 144, 42, accent, 2.2f);
        d.dl_->AddTriangleFilled(d.P(148, 42), d.P(138, 36), d.P(138, 48), accent);
        d.Fill(158, 16, 252, 66, shell);
        d.Outline(158, 16, 252, 66, border, 2.0f);
        d.Line(205, 16, 205, 66, wire, 1.2f);
        d.Line(158, 41, 252, 41, wire, 1.2f);
        d.Text(166, 67, label, "SLIM Isometric");
        break;
    }
    case 3:
        d.Fill(75, 18, 195, 66, shell);
        d.Outline(75, 18, 195, 66, border, 2.0f);
        for (float x : {105.0f, 135.0f, 165.0f}) d.Line(x, 18, x, 66, wire, 1.2f);
        d.Line(25, 42, 65, 42, sel, 2.5f);
        d.Line(205, 42, 245, 42, sel, 2.5f);
        d.Text(28, 22, sel, "U / V Axis");
        break;
    case 4: {
        const float a[8] = {20, 56, 56, 20, 60, 42, 32, 70};
        // The two quads share the edge from (56, 20) to (60, 42), which makes them read as one
        // bent strip.
        const float b[8] = {56, 20, 98, 28, 94, 48, 60, 42};
        d.Quad(a, shell);
        d.Quad(b, shell);
        d.Line(20, 56, 56, 20, sel, 2.0f);
        d.Line(56, 20, 98, 28, sel, 2.0f);
        d.Line(32, 70, 60, 42, sel, 2.0f);
        d.Line(60, 42, 94, 48, sel, 2.0f);
        d.Line(108, 42, 134, 42, accent, 2.0f);
        d.Fill(142, 24, 258, 58, shell);
        d.Outline(142, 24, 258, 58, border, 2.0f);
        for (float x : {171.0f, 200.0f, 229.0f}) d.Line(x, 24, x, 58, wire, 1.2f);
        d.Text(150, 62, label, "Rectified Strip");
        break;
    }
    case 5:
        d.Fill(32, 18, 118, 66, WithAlpha("uv_fill_selected", 0.82f), 2.0f);
        d.Outline(32, 18, 118, 66, border, 2.0f, 2.0f);
        d.Outline(142, 16, 195, 44, WithAlpha("text_disabled", 0.45f), 1.2f, 2.0f);
        d.Outline(142, 50, 244, 70, WithAlpha("text_disabled", 0.45f), 1.2f, 2.0f);
        d.Text(44, 35, Packed("icon_active"), "Visible");
        d.Text(152, 23, WithAlpha("text_disabled", 0.8f), "Hidden");
        break;
    case 6:
        d.Fill(42, 20, 122, 64, shell);
        d.Outline(42, 20, 122, 64, border, 2.0f);
        d.Line(138, 10, 138, 74, sel, 2.0f);
        d.Fill(154, 20, 234, 64, WithAlpha("accent_secondary", 0.35f));
        d.Outline(154, 20, 234, 64, accent, 2.0f);
        d.Text(162, 35, label, "Mirror/Weld");
        break;
    case 7:
        d.Outline(30, 14, 98, 68, sel, 1.5f);
        d.Outline(106, 14, 174, 68, accent, 1.8f);
        d.Fill(118, 26, 162, 56, shell);
        d.Outline(118, 26, 162, 56, border, 1.6f);
        d.Line(64, 41, 114, 41, sel, 2.0f);
        d.Text(36, 52, label, "1001");
        d.Text(112, 52, accent, "1002 (+1U)");
        d.Text(182, 34, label, "UDIM Step");
        break;
    case 8:
        // Before and after shapes share the corner (36, 70), where the dot sits: 70 by 56 pixels
        // becomes 140 by 32 without moving that point.
        d.Outline(36, 14, 106, 70, WithAlpha("text_disabled", 0.72f), 1.5f);
        d.Fill(36, 38, 176, 70, shell);
        d.Outline(36, 38, 176, 70, border, 2.0f);
        d.dl_->AddCircleFilled(d.P(36, 70), 4.5f, sel);
        d.Text(184, 46, label, "Corner Pivot");
        break;
    case 9:
        d.Fill(28, 18, 108, 66, shell);
        d.Outline(28, 18, 108, 66, border, 1.8f);
        // Both shapes use a 20 pixel spacing, 80 / 4 on the left and 60 / 3 on the right, which is
        // what shows equal density at different sizes.
        for (float x : {48.0f, 68.0f, 88.0f}) d.Line(x, 18, x, 66, wire, 1.0f);
        d.Fill(124, 26, 184, 58, shell);
        d.Outline(124, 26, 184, 58, accent, 1.8f);
        for (float x : {144.0f, 164.0f}) d.Line(x, 26, x, 58, wire, 1.0f);
        d.Text(194, 34, sel, "Uniform TD");
        break;
    case 10:
        d.Fill(34, 26, 122, 68, shell, 3.0f);
        d.Outline(34, 26, 122, 68, border, 1.8f, 3.0f);
        d.Fill(96, 14, 184, 54, WithAlpha("accent_secondary", 0.35f), 3.0f);
        d.Outline(96, 14, 184, 54, accent, 1.8f, 3.0f);
        d.Text(42, 48, border, "[1] UVMap");
        d.Text(104, 26, accent, "[2] Lightmap");
        d.Text(194, 34, label, "Multi-UV");
        break;
    case 11:
        d.Fill(56, 14, 216, 70, WithAlpha("uv_bleed_band", 0.74f), 3.0f);
        d.Fill(68, 24, 204, 60, shell);
        d.Outline(68, 24, 204, 60, border, 2.0f);
        d.Text(88, 35, Packed("text_primary"), "Bleed = Pad / 2");
        break;
    // A value without a drawing of its own gets a plain divided box, so the canvas is not left
    // blank.
    default:
        d.Fill(64, 18, 212, 66, shell);
        d.Outline(64, 18, 212, 66, border, 2.0f);
        d.Line(138, 18, 138, 66, wire, 1.5f);
        d.Line(64, 42, 212, 42, wire, 1.5f);
        break;
    }
}

// Follows the push and pop order of PlainTooltip. A zero diagram gives a separator in place of the
// canvas.
void SmartTooltip(const char* title, const char* shortcut, const char* description, unsigned diagram) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, Token("toast_bg"));
    ImGui::PushStyleColor(ImGuiCol_Border, Token("toast_border"));
    ImGui::BeginTooltip();
    ImGui::BeginGroup();
    ImGui::TextColored(Token("text_primary"), "%s", title);
    if (NonEmpty(shortcut)) {
        ImGui::SameLine(0.0f, 16.0f);
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const ImVec2 size = ImGui::CalcTextSize(shortcut);
        ImVec4 bg = Token("badge_bg");
        const ImVec4 acc = Token("accent_secondary");
        // Moves the badge colour 35 percent of the way to the accent: 0.2 against 0.8 gives 0.2 +
        // 0.6 * 0.35 = 0.41.
        bg = ImVec4(bg.x + (acc.x - bg.x) * 0.35f, bg.y + (acc.y - bg.y) * 0.35f, bg.z + (acc.z - bg.z) * 0.35f, 0.9f);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The box goes in before the text because the draw list paints in call order. It reaches 5
        // pixels past the text on both sides, which layout does not count; the 16 pixel gap to the
        // title and the window padding leave room for it.
        dl->AddRectFilled(ImVec2(pos.x - 5, pos.y - 1), ImVec2(pos.x + size.x + 5, pos.y + size.y + 1),
                          ui::PackRGBA8(bg), 4.0f);
        dl->AddRect(ImVec2(pos.x - 5, pos.y - 1), ImVec2(pos.x + size.x + 5, pos.y + size.y + 1),
                    WithAlpha("accent_secondary", 0.94f), 4.0f, 0, 1.0f);
        ImGui::TextColored(Token("badge_text"), "%s", shortcut);
    }
    ImGui::EndGroup();
    if (diagram == 0) {
        ImGui::Separator();
    } else {
        ImGui::Spacing();
        const ImVec2 o = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(o, ImVec2(o.x + 276, o.y + 84), Packed("uv_canvas_bg"), 5.0f);
        dl->AddRect(o, ImVec2(o.x + 276, o.y + 84), WithAlpha("border", 0.86f), 5.0f, 0, 1.0f);
        Diagram d(dl, o);
        DrawDiagram(d, diagram);
        // Draw list shapes do not move the cursor, so this reserves their space: the canvas height
        // of 84 plus 4 pixels below it. Without it the description would be laid over the drawing.
        ImGui::Dummy(ImVec2(276, 88));
    }
    WrappedText(NonEmpty(description) ? description : "", 276.0f);
    ImGui::EndTooltip();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
}

}  // namespace

// The description comes before the shortcut here, the reverse of PlainTooltip and the smart
// variants, so the arguments are swapped on the way. An empty title also suppresses the tooltip,
// whereas the smart variants reject just a null one.
void AppSettings::DrawRichTooltip(const char* title, const char* description, const char* shortcut,
                                  bool allowWhenDisabled) {
    if (!NonEmpty(title)) return;
    if (!ui::ItemHoveredWithDelay(allowWhenDisabled, ui::kTooltipHoverDelay)) return;
    PlainTooltip(title, shortcut, description);
}

void AppSettings::DrawSmartTooltip(const char* title, const char* shortcut, const char* description,
                                   TooltipDiagram diagram) const {
    if (title == nullptr) return;
    // Passing true lets the tooltip appear on disabled controls too.
    if (!ui::ItemHoveredWithDelay(true, ui::kTooltipHoverDelay)) return;
    if (!show_smart_tooltips) {
        PlainTooltip(title, shortcut, description);
        return;
    }
    SmartTooltip(title, shortcut, description, diagram);
}

void AppSettings::DrawSmartTooltipOp(const char* opId, const char* title, const char* fallbackShortcut,
                                     const char* description, TooltipDiagram diagram) const {
    if (title == nullptr) return;
    if (!ui::ItemHoveredWithDelay(true, ui::kTooltipHoverDelay)) return;
    // Looked up after the hover test, so items that are not hovered skip the work. The string must
    // stay a local of this function, because chip points into it until the tooltip is drawn.
    const std::string shortcut = GetActionHotkeyStr(opId, fallbackShortcut);
    const char* chip = shortcut.empty() ? nullptr : shortcut.c_str();
    if (!show_smart_tooltips) PlainTooltip(title, chip, description);
    else SmartTooltip(title, chip, description, diagram);
}

}  // namespace vesk_uv
