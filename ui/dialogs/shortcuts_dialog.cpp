// The keyboard shortcut reference dialog.
#include "ui/dialogs/shortcuts_dialog.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv {

namespace {

// Joins the current key texts in the order given. The separator is added only when something is
// already in the result, so key texts "1", "2" and "3" with ", " give "1, 2, 3" with nothing in
// front.
std::string Joined(const AppSettings& s, std::initializer_list<HotkeyAction> actions, const char* sep) {
    std::string out;
    for (const HotkeyAction a : actions) {
        if (!out.empty()) out += sep;
        out += s.GetKeyStr(a);
    }
    return out;
}

// The text in the colour, wrapped at the current table cell's right edge.
void WrappedCell(const char* text, const ImVec4& colour) {
    // The colour goes through the style stack because TextUnformatted takes none. Both pushes are
    // undone here, so a cell leaves the style as it found it.
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Treats null as empty text. The lambda takes an unsigned char because tolower is undefined for
// negative values, which plain char can give for bytes above 127. It works byte by byte, so
// multi-byte characters are not case-folded as units.
std::string Lower(const char* text) {
    std::string out = text != nullptr ? text : "";
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

}  // namespace

// Builds the whole list anew on each call, which is how a rebinding shows up without any
// notification. Bindable actions read their key text from the settings, while fixed keys are
// literals: with CutSeam bound to "C", its row reads "C / Shift+C". The action and description
// pointers refer to string literals, so they stay valid in copies of a row.
std::vector<ShortcutRow> ShortcutReferenceRows(const AppSettings& s) {
    auto k = [&s](HotkeyAction a) { return s.GetKeyStr(a); };
    return {
        {Joined(s, {ModeVertex, ModeEdge, ModeFace, ModeIsland, ModeObject}, ", "), "Selection Mode",
         "Switch between Vertex, Edge, Face, UV Island, and Element mode"},
        {Joined(s, {ToolBox, ToolLasso, ToolPaint}, " / "), "Marquee / Brush",
         "Box Marquee, Lasso, and Paint Brush selection tools"},
        {k(ToolLiveWire), "Live Wire", "Shortest path Dijkstra seam tool (Backspace = undo point)"},
        {k(ToolRelaxBrush), "Relax Brush", "2D interactive smooth relax brush"},
        {k(BrushRadiusDecrease) + " / " + k(BrushRadiusIncrease), "Brush Radius",
         "Decrease / Increase Paint & Relax Brush radius"},
        {Joined(s, {SelectAll, SelectNone, SelectInvert}, " / "), "Select All / None / Invert",
         "Select all, deselect all, or invert current selection"},
        {"Alt+L / Alt+R", "Convert to Loops / Rings", "Convert selection to full edge/face loops or rings"},
        {k(CutSeam) + " / Shift+C", "Cut Seams / Loop", "Cut selected edges / Cut closed edge loop"},
        {k(SplitUVs), "Split UVs", "Split selected UV vertices, edges, or faces"},
        {k(WeldSeam) + " / " + k(WeldIslands), "Weld Seams / Islands",
         "Weld selected edges / Stitch & align connected islands"},
        {k(AutoSeam), "Auto Seam", "Curvature region-grow automatic seam cutting"},
        {k(Unwrap), "Unwrap", "Conformal LSCM + Symmetric Dirichlet unwrap"},
        {k(PackIslands) + " / " + k(PackFinal), "Draft / Final Pack",
         "Fast draft pack / High-precision optimal UDIM pack"},
        {k(RelaxSLIM) + " / " + k(RelaxHoldBorders), "Relax (SLIM)",
         "Relax UV distortion / Relax & hold boundary borders"},
        {"Shift+R", "Relax (ARAP)", "As-Rigid-As-Possible conformal relaxation in place"},
        {"Space (Hold)", "Relax (Hold)", "Smoothly relax UV distortion while holding Spacebar"},
        {k(ToggleLiveSLIM), "Live SLIM (Toggle)", "Toggle continuous real-time SLIM relaxation"},
        {k(Rectify), "Rectify", "Straighten quad strip / curved tube into grid"},
        {k(ResetUV), "Reset UV Topology", "Clear seams and planar-reset UVs (undoable)"},
        {k(PinHard) + " / " + k(UnpinSelected), "Pin / Unpin", "Hard Pin selected UVs / Unpin selected"},
        {k(AlignHorizontal) + " / " + k(AlignVertical), "Align H / V",
         "Sliding 1D constraint horizontal (V=const) / vertical (U=const)"},
        {k(ConstrainAutoHV), "Auto-Constrain Line", "Auto-constrain edge chain along dominant H or V axis"},
        {k(FlipConstraintOrientation), "Flip Constraint H <-> V",
         "Flip Horizontal <-> Vertical transform constraint and relax"},
        {"G / R / S (X / Y)", "Modal Transform (2D)", "Translate, Rotate, Scale (press X or Y to lock axis)"},
        {k(IsolateToggle), "Local View / Toggle Isolate", "Toggle isolation of active selection / restore all hidden"},
        {"H / Shift+H", "Hide / Isolate Selected", "Hide selected (H), Isolate selected (Shift+H)"},
        {"Alt+H", "Show All Hidden", "Restore all hidden faces in 2D & 3D views"},
        {k(FrameSelected) + " / " + k(FrameView), "Frame Selected / All",
         "Center view on selection (or Numpad . in 3D) / Frame entire mesh"},
        {k(CenterOrbit), "Center Orbit (3D)", "Center 3D camera orbit pivot on mesh center"},
        {k(ResetView2D), "Reset 2D View", "Reset 2D UV canvas camera to [0, 1] tile"},
        {"Tab / F11", "Fullscreen View", "Maximize / restore hovered viewport"},
        {k(ToggleXRay), "X-Ray Mode", "Toggle 3D occlusion culling"},
        {k(SendToBlender), "Send to Blender", "Push UVs & channels back to Blender"},
        {"Ctrl+O / Ctrl+S", "Import / Export Mesh", "Import FBX/OBJ (Ctrl+O), Export (Ctrl+S), Export As (Ctrl+Shift+S)"},
        {k(Undo) + " / " + k(Redo) + " / Ctrl+Shift+Z", "Undo / Redo", "Full undo/redo stack"},
        {"F3", "Search Functions", "Blender-style global operator & command search"},
        {"Q", "Quick Favorites", "Contextual quick favorites popover menu"},
        {"RMB (Right Click)", "Operator Context Menu", "Assign hotkey, add to Quick Favorites, Top Bar or Shelf"},
        {k(OpenSettings), "Preferences", "Open Settings & Preferences (Blender standard)"},
        {"F1 / ?", "Shortcuts Reference", "Open Keyboard Shortcuts Reference"},
    };
}

// Compares the filter as one piece, without splitting it into words, and against each field
// separately. "PACK" finds "Draft / Final Pack", but "lasso box" finds nothing, although both
// words occur in the Marquee row. A null filter counts as empty and lets the row through.
bool ShortcutRowMatches(const ShortcutRow& row, const char* filter) {
    if (filter == nullptr || filter[0] == '\0') return true;
    const std::string f = Lower(filter);
    return Lower(row.keys.c_str()).find(f) != std::string::npos || Lower(row.action).find(f) != std::string::npos ||
           Lower(row.description).find(f) != std::string::npos;
}

// Rebuilds and filters the rows on each frame it is open, so edits to the filter and changes to
// the bindings need no cache to be refreshed. The settings are only read.
void RenderShortcutsDialog(bool& open, const AppSettings& settings) {
    if (!open) return;
    // Edited in place by the input field, which holds up to 63 bytes and the final zero. Being
    // static, it survives closing the dialog.
    static char s_sc_filter[64] = {};
    const ui::ThemeManager& theme = ui::ThemeManager::Instance();
    // The factor is one sixteenth, so a 16-pixel font gives 1 and a 24-pixel font 1.5. A 12-pixel
    // font would give 0.75 and is raised to 0.8.
    const float k = std::clamp(ImGui::GetFontSize() * 0.0625f, 0.8f, 2.25f);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Stays 40 pixels short of the viewport in both directions. At k = 1.5 in a 1280 by 720
    // viewport, the width is 960 but the height is cut from 810 to 680.
    const ImVec2 size(std::min(640.0f * k, vp->Size.x - 40.0f), std::min(540.0f * k, vp->Size.y - 40.0f));
    // The size is a first suggestion that gives way to one ImGui has remembered, while the
    // position is set again whenever the window appears.
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + (vp->Size.x - size.x) * 0.5f, vp->Pos.y + (vp->Size.y - size.y) * 0.5f),
                            ImGuiCond_Appearing);
    // Begin returns false when the window is collapsed or fully hidden, and ImGui still requires
    // the matching End.
    if (!ImGui::Begin("Keyboard Shortcuts & Hotkey Reference", &open)) {
        ImGui::End();
        return;
    }
    ImGui::TextColored(theme.GetColor("accent_primary"), "Quick Shortcut Reference");
    // Looked up on each frame, so the hint names the present key after a rebinding.
    const std::string settings_key = settings.GetKeyStr(OpenSettings);
    ImGui::TextDisabled("Customize any shortcut in Settings (%s) -> General & Navigation -> Keyboard Shortcuts.",
                        settings_key.c_str());
    ImGui::Spacing();

    const ImGuiStyle& style = ImGui::GetStyle();
    // Width kept free for the Clear button, which exists only while there is filter text. A
    // 35-pixel label with padding 8 and spacing 8 needs 35 + 16 + 8 = 59.
    const float reserve = s_sc_filter[0] == '\0'
                              ? 0.0f
                              : ImGui::CalcTextSize("Clear").x + 2.0f * style.FramePadding.x + style.ItemSpacing.x;
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - reserve, 180.0f));
    ImGui::InputTextWithHint("##sc_filter", "Filter shortcuts...", s_sc_filter, sizeof s_sc_filter);
    // Tested again after the input field, so the button appears on the same frame as the first
    // typed character.
    if (s_sc_filter[0] != '\0') {
        ImGui::SameLine();
        // A zero in the first byte is enough, since the buffer is read as a zero-terminated
        // string.
        if (ImGui::Button("Clear##sc_clr")) s_sc_filter[0] = '\0';
    }
    ImGui::Spacing();

    // Leaves the rest of the window for the separator, its spacing and the Close button. With 400
    // pixels available, a frame height of 22 and a vertical spacing of 4, the card gets 400 - 38 =
    // 362; below 140 it stops shrinking.
    const float card_h =
        std::max(ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 2.0f * style.ItemSpacing.y + 8.0f), 140.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme.GetColor("panel_bg"));
    if (ImGui::BeginChild("##sc_card", ImVec2(0, card_h), true)) {
        // The table scrolls inside the card, so the filter above and the Close button below stay
        // in view. EndTable is called only after a successful BeginTable, unlike EndChild, which
        // is always needed.
        if (ImGui::BeginTable("##sc_table", 3,
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY)) {
            // The two fixed columns grow with the font, to 187.5 and 262.5 pixels at k = 1.5, and
            // the description takes what remains.
            ImGui::TableSetupColumn("Key", ImGuiTableColumnFlags_WidthFixed, 125.0f * k);
            ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 175.0f * k);
            ImGui::TableSetupColumn("Description", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableHeadersRow();
            const ImVec4 key_colour = theme.GetColor("accent_secondary");
            // The loop keeps the returned vector alive until it ends, so the key pointers handed
            // to the cells stay valid while they are drawn.
            for (const ShortcutRow& row : ShortcutReferenceRows(settings)) {
                if (!ShortcutRowMatches(row, s_sc_filter)) continue;
                // Every cell wraps at its column's edge: a long key list or
                // description takes more lines, never cut.
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                WrappedCell(row.keys.c_str(), key_colour);
                ImGui::TableSetColumnIndex(1);
                WrappedCell(row.action, ImGui::GetStyleColorVec4(ImGuiCol_Text));
                ImGui::TableSetColumnIndex(2);
                WrappedCell(row.description, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
            }
            ImGui::EndTable();
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    // Label, padding and 24 scaled pixels of extra width: 35 + 16 + 24 = 75 for a 35-pixel label,
    // padding 8 and k = 1.
    const float w = ImGui::CalcTextSize("Close").x + 2.0f * style.FramePadding.x + 24.0f * k;
    const float right = ImGui::GetWindowContentRegionMax().x - w;
    // Aligns the button to the right edge, but never moves the cursor back to the left in a narrow
    // window.
    if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
    // Only clears the caller's flag. The rest of the frame still runs, so End is reached, and the
    // next call returns at once.
    if (ImGui::Button("Close##sc_close", ImVec2(w, 0))) open = false;
    AppSettings::DrawRichTooltip("Close Shortcuts", "Dismiss the keyboard and mouse shortcuts reference dialog.", "Esc",
                                 true);
    ImGui::End();
}

}  // namespace vesk_uv
