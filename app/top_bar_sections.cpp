// The contents of the top bar's sections: the bridge's sync buttons, the
// selection modes and tools with their options pods and angle sliders, the
// operation buttons with the next-step glow, and the user's Custom section.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/mesh_flows.h"
#include "app/operator_wiring.h"
#include "app/shell_commands.h"
#include "app/top_bar_frame.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/settings/hotkey_actions.h"
#include "ui/operators/operator_registry.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_anim.h"
#include "ui/theme/ui_icons.h"
#include "ui/theme/legible_slider.h"

namespace plyra::app::topbar {

namespace {

// Returns a reference into the theme singleton, so callers read the live palette each time they
// ask for it.
const vesk_uv::ui::ThemePalette& Pal() { return vesk_uv::ui::ThemeManager::Instance().palette; }

// Does nothing when the scene has no save callback, so callers can use it after any edit without
// checking first.
void SaveNow(Bar& b) {
    if (b.scene.save_settings) b.scene.save_settings();
}

// Eases towards 1 or 0 under an id hashed with the current ID stack. Callers run it on each drawn
// frame, also when the hint is off, so that the glow can fade out as well as in.
float Glow(const char* id, bool on) { return UiAnim::Smooth(ImGui::GetID(id), on ? 1.0f : 0.0f, 2.7f); }

// Estimates a pill before it is drawn: the visible text without its ## suffix, the 7 * s side
// padding that Pod pushes, and 4 * s for the gap. At scale 1, a 40 px label counts as 40 + 14 + 4
// = 58.
float PillWidth(const Bar& b, const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * 7.0f * b.s + 4.0f * b.s;
}

// A mode pill of the options pods: accent when on.
bool Pill(const char* label, bool on, float height, const ImVec4& off_text) {
    // Both branches push exactly four colours, which the single PopStyleColor(4) below relies on.
    const ImVec4 acc = Pal().tool_active, hb = Pal().header_bg;
    if (on) {
        ImGui::PushStyleColor(ImGuiCol_Button, acc);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(acc, 1.15f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Scaled(acc, 0.85f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, Pal().text_on_accent);
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, Scaled(hb, 0.9f, 0.85f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(hb, 1.25f, 0.95f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Scaled(hb, 1.1f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, off_text);
    }
    // Width 0 lets ImGui fit the label plus the frame padding in force, which inside a pod is the
    // one Pod pushed. The height is passed in so that the pills fill the pod's row.
    const bool clicked = ImGui::Button(label, ImVec2(0, height));
    ImGui::PopStyleColor(4);
    return clicked;
}

// Plain text has no frame padding, so it is aligned first. Without that it would sit higher than
// the text of the pills on the same line.
void PodLabel(const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(Scaled(Pal().tool_active, 1.15f, 1.0f), "%s", text);
}

// An options pod right of the tool button [bmin, bmax]: the content is
// centred on the button, its frame painted behind it with the card; the next
// tool button goes below the pod when the section cannot fit on the bar.
template <class Content>
void Pod(Bar& b, ImVec2 bmin, ImVec2 bmax, Content&& content) {
    // The pod's row height comes from its own reduced padding, never below 2 px. With a 16 px font
    // and a frame padding of 4, py is 2.48 and ph rounds to 21. The row is then centred on the
    // button: for a button from y 10 to 34, y0 is (44 - 21) / 2 = 11.5, rounded to 12.
    const float s = b.s;
    const float py = std::max(0.62f * ImGui::GetStyle().FramePadding.y, 2.0f);
    const float ph = std::round(ImGui::GetTextLineHeight() + 2.0f * py);
    const float sp = std::round(5.0f * s);
    const float x0 = std::round(bmax.x + std::round(14.0f * s));
    const float y0 = std::round((bmin.y + bmax.y - ph) * 0.5f);
    // These stay pushed while the content runs, so that framed items which take their height from
    // the padding, such as the Relax drag field, match the pills' explicit height.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7.0f * s, py));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(sp, 0.0f));
    ImGui::SetCursorScreenPos(ImVec2(x0, y0));
    content(ph, sp);
    // The right edge is that of the last item the content submitted. A content function must
    // therefore end with its rightmost item, or the frame comes out too narrow.
    const float right = ImGui::GetItemRectMax().x;
    ImGui::PopStyleVar(2);
    PodFrame f;
    // The frame reaches 6 * s beyond the content at the sides and 3 * s above and below. It is
    // only recorded here; button_right and connector_y keep where the tool button ends and its
    // middle height.
    f.min = ImVec2(x0 - std::round(6.0f * s), y0 - std::round(3.0f * s));
    f.max = ImVec2(right + std::round(6.0f * s), y0 + ph + std::round(3.0f * s));
    f.button_right = bmax.x;
    f.connector_y = std::round((bmin.y + bmax.y) * 0.5f);
    b.pods.push_back(f);
    // The test takes the estimate of the whole section, not the room left on the line. The cursor
    // is then set by hand, either under the pod at the card's content edge or right of it at the
    // button's top. The caller must place the next tool button there without another same-line
    // call.
    if (PodWrapsBelow(b.estimate, b.flow.left, b.flow.right, s))
        ImGui::SetCursorScreenPos(ImVec2(b.x + 7.0f * s, f.max.y + 5.0f * s));
    else
        ImGui::SetCursorScreenPos(ImVec2(f.max.x + 4.0f * s, bmin.y));
}

// Runs as Pod's content with its row height ph and spacing sp. The Path pill comes last because
// Pod takes the frame's right edge from the last item.
void BoxPod(Bar& b, float ph, float sp) {
    PodLabel("Mode:");
    struct ModePill {
        const char* label;
        BoxSelectMode mode;
        const char* tip;
    };
    // The pills are drawn in table order. Their visible labels are listed again in the width
    // estimate of DrawSelToolsSection, so a new or renamed pill has to be changed there too.
    static const ModePill pills[] = {
        {"New##bmode_rep", BoxSelectMode::Replace,
         "New (Replace Mode): Box marquee clears previous selection and selects enclosed elements."},
        {"+Add##bmode_add", BoxSelectMode::Add, "Add Mode (Shift): Adds enclosed elements to current selection."},
        {"-Sub##bmode_sub", BoxSelectMode::Subtract,
         "Subtract Mode (Ctrl): Removes enclosed elements from current selection."},
        {"Inter##bmode_int", BoxSelectMode::Intersect,
         "Intersect Mode (Shift+Ctrl): Keeps only elements that are both already selected and inside the box."}};
    const ImVec4 text = WithAlpha(Pal().text_primary, 0.9f);
    for (const ModePill& p : pills) {
        ImGui::SameLine(0, sp);
        // The pills act as a radio group by comparing themselves with the one stored mode, so
        // clicking the lit pill changes nothing. The mode lives in the scene's selection, not in
        // the settings, and no save follows.
        if (Pill(p.label, b.scene.selection.box_select_mode == p.mode, ph, text)) b.scene.selection.box_select_mode = p.mode;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p.tip);
    }
    // Read before the next item is submitted, while the last item is still the final mode pill.
    // The divider stands sp to its right.
    const ImVec2 last_min = ImGui::GetItemRectMin(), last_max = ImGui::GetItemRectMax();
    const float div_x = last_max.x + sp;
    b.dl->AddLine(ImVec2(div_x, last_min.y + 2.0f), ImVec2(div_x, last_max.y - 2.0f),
                  ImGui::ColorConvertFloat4ToU32(WithAlpha(Pal().border, 0.85f)));
    // The gap leaves about sp on both sides of the 1 px divider. With sp = 5 it is 11 px, and the
    // line starts 5 px into it.
    ImGui::SameLine(0, 2.0f * sp + 1.0f);
    // A reference into the settings, so a click changes the stored flag directly. The label and
    // colours were chosen before the click and follow on the next frame.
    bool& path = b.st.edge_shortest_path_mode;
    if (Pill(path ? "Path: ON##box_sp" : "Path##box_sp", path, ph, WithAlpha(Pal().text_secondary, 0.9f))) {
        path = !path;
        SaveNow(b);
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Shortest Path (Shift+Box): When Shift is held while dragging, selects the shortest edge/face path "
            "between clicks.");
}

// Runs as Pod's content. The strength and the border switch belong to the canvas: both are read
// afresh each frame and written back through its setters, with no settings save.
void RelaxPod(Bar& b, float ph, float sp) {
    PodLabel("Relax:");
    ImGui::SameLine(0, sp);
    const ImVec4 hb = Pal().header_bg, acc = Pal().tool_active;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, Scaled(hb, 0.85f, 0.9f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Scaled(hb, 1.18f, 0.96f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Mix(hb, acc, 0.28f));
    ImGui::PushStyleColor(ImGuiCol_Border, WithAlpha(Mix(Pal().border, acc, 0.45f), 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, WithAlpha(Pal().text_primary, 0.95f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::SetNextItemWidth(std::round(82.0f * b.s));
    float strength = b.scene.canvas->RelaxBrushStrength();
    ImGui::DragFloat("##relax_str", &strength, 0.01f, 0.05f, 1.0f, "Str: %.2f", ImGuiSliderFlags_AlwaysClamp);
    // Written back on every frame, not just after an edit. The drag field limits only values it
    // edits, so this clamp also catches a stored one out of range: a strength of 1.5 becomes 1.0
    // the first time the pod is drawn.
    b.scene.canvas->SetRelaxBrushStrength(std::clamp(strength, 0.05f, 1.0f));
    // The style is popped before the Hold Borders pill, which would otherwise inherit the 1 px
    // frame border. Popping leaves the last item alone, so the hover test below still means the
    // drag field.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(5);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Relax Brush Strength (0.05 - 1.00): Controls how aggressively the Relax Brush equalizes UV distortion "
            "per dab.\nDrag horizontally or double-click to type a value.");
    ImGui::SameLine(0, sp);
    const bool hold = b.scene.canvas->HoldBorders();
    if (Pill(hold ? "Hold Borders: ON##relax_hb" : "Hold Borders##relax_hb", hold, ph,
             WithAlpha(Pal().text_primary, 0.9f)))
        b.scene.canvas->SetHoldBorders(!hold);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Hold Borders (Ctrl): Pin island boundary loops in place while relaxing interior UVs.");
}

// Draws two sliders of 132 * s and 120 * s with a fixed 4 px gap. DrawSelToolsSection repeats
// these widths in its estimate and its wrap test, so the three places must change together.
void AngleSliders(Bar& b) {
    const ImVec4 hb = Pal().header_bg, acc = Pal().tool_active;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, Mix(hb, acc, 0.14f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Mix(hb, acc, 0.22f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Mix(hb, acc, 0.32f));
    ImGui::PushStyleColor(ImGuiCol_Border, Mix(Pal().border, acc, 0.75f));
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, WithAlpha(acc, 0.9f));
    ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, WithAlpha(acc, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::SetNextItemWidth(132.0f * b.s);
    // The slider edits the saved setting, and the selection works from its own copy. Copying on
    // each reported change makes a drag take effect while the mouse is still down.
    if (vesk_uv::ui::LegibleSliderFloat("##top_angle_slider", &b.st.planar_angle_threshold, 0.5f, 90.0f, "Angle: %.1f deg"))
        b.scene.selection.angle_threshold_deg = b.st.planar_angle_threshold;
    // Saves once when the slider is let go after an edit, instead of on each frame of a drag.
    if (ImGui::IsItemDeactivatedAfterEdit()) SaveNow(b);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Angle Grouping Threshold: Dynamically controls which adjacent faces are grouped together");
    ImGui::SameLine(0, 4.0f);
    ImGui::SetNextItemWidth(120.0f * b.s);
    // Unlike the angle, this threshold is not copied to the selection here; the settings field is
    // the one place it is written.
    vesk_uv::ui::LegibleSliderInt("##top_blank_spaces_slider", &b.st.angle_fill_holes_threshold, 0, 50, "Fill Gaps: %d");
    if (ImGui::IsItemDeactivatedAfterEdit()) SaveNow(b);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Threshold to avoid blank spaces / holes in angle selection");
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(6);
}

void SelectionOptionsPopup(Bar& b) {
    // BeginPopup returns false while the popup is closed, and EndPopup may only be called when it
    // returned true. The name must match the one the Options button opens, under the same ID
    // stack.
    if (!ImGui::BeginPopup("SelectionOptionsPopup", ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextColored(Pal().accent_primary, "Selection Options");
    ImGui::Separator();
    ImGui::TextDisabled("Loop: Alt+Click  |  Ring: Ctrl+Alt+Click");
    ImGui::Checkbox("Triangle-Aware Propagation", &b.st.edge_loop_triangle_aware);
    // The same flag as the Path pill of the box pod, so a change in one shows in the other.
    if (ImGui::Checkbox("Shortest Path (Shift+Box)", &b.st.edge_shortest_path_mode)) SaveNow(b);
    if (ImGui::Checkbox("Snap to Seam / Endpoints", &b.st.snap_to_seams)) SaveNow(b);
    ImGui::Separator();
    // Both rows go through the shell's selection edit: one selection undo
    // step, every view redrawn.
    if (ImGui::MenuItem("Select All")) RunShellCommand(b.scene, "select_all");
    if (ImGui::MenuItem("Deselect All")) RunShellCommand(b.scene, "select_none");
    ImGui::EndPopup();
}

bool TickedOrActive(const Bar& b, const TopBarButton& button) {
    const std::string_view op = button.op_id;
    if (op == "pack_final") return b.scene.canvas->PackRunning();
    return IsCommandTicked(b.scene, op);
}

}  // namespace

// Relies on the order of the visible buttons: the toggle first, sync second, and an optional third
// for ZBrush. The first two are indexed without a size check, and the references point into the
// local list, which must outlive them.
void DrawBridgeSection(Bar& b) {
    ShellScene& scene = b.scene;
    const std::vector<TopBarButton> buttons = TopBarVisibleButtons(scene, 0);
    const TopBarButton& toggle = buttons[0];
    const TopBarButton& sync = buttons[1];
    const float p = std::max(0.7f * b.fpx, 5.0f);
    // Icon mode 1 is replaced by 0 for this button alone, and other modes pass unchanged. The
    // width below must use the same substituted mode, or the button would be measured in one
    // layout and drawn in another.
    const int toggle_mode = b.mode == 1 ? 0 : b.mode;
    const float toggle_w = TopBarButtonWidthFor(toggle_mode, ImGui::CalcTextSize("Auto-Sync").x, b.fh, p, b.F, b.s);
    if (!BeginSection(b, 0, toggle_w + ButtonWidth(b, sync.label) + 4.0f * b.s)) {
        EndSection(b, 0);
        return;
    }
    ShmServer* bridge = scene.bridge.get();
    UVCanvas& c = *scene.canvas;
    // A bridge, when there is one, has the say over the state; the saved setting only stands in
    // when there is none.
    const bool auto_sync = bridge != nullptr ? bridge->IsAutoSyncEnabled() : b.st.bridge_auto_sync_enabled;
    // Done before the glow is worked out further down, so hint 3 has already gone from a frame
    // that starts with auto-sync on.
    if (auto_sync && c.WorkflowHint() == 3) c.SetWorkflowHint(0);

    // The Auto-Sync toggle, green while on; always with its label.
    const ImVec4 ok = Pal().status_success;
    const ImVec4 on_bg = Mix(Pal().button_bg, ok, 0.48f);
    ImGui::PushStyleColor(ImGuiCol_Button, auto_sync ? on_bg : Pal().button_bg);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, auto_sync ? Mix(Pal().button_hovered, ok, 0.60f) : Pal().button_hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, auto_sync ? Scaled(on_bg, 0.84f, 1.0f) : Pal().button_active);
    ImGui::PushStyleColor(ImGuiCol_Text, auto_sync ? Mix(Pal().text_primary, ok, 0.35f) : Pal().text_secondary);
    // Pushes the same p that went into toggle_w, so the button drawn has the padding it was
    // measured with.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(p, ImGui::GetStyle().FramePadding.y));
    const bool flip = UIIcons::IconModeButton(toggle.id, static_cast<UIIcons::IconType>(toggle.icon), toggle.label,
                                              toggle_mode, false, ImVec2(toggle_w, 0), Pal().tool_active);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    // The new state goes to the bridge and to the settings, so the choice still holds when no
    // bridge exists. The local auto_sync keeps the value from the start of the frame, so the
    // tooltip and the glow show the change one frame later.
    if (flip) {
        const bool on = !auto_sync;
        if (bridge != nullptr) bridge->SetAutoSyncEnabled(on);
        b.st.bridge_auto_sync_enabled = on;
        if (on && c.WorkflowHint() == 3) c.SetWorkflowHint(0);
        SaveNow(b);
    }
    b.st.DrawSmartTooltip(auto_sync ? "Auto-Sync: ON (Click to Turn OFF)" : "Auto-Sync: OFF (Click to Turn ON)", "",
                          "Atomically toggles automatic bidirectional syncing in BOTH Plyra and the connected DCC "
                          "(Blender, Maya, 3ds Max). Turn OFF for heavy multi-million polygon meshes and push changes "
                          "manually.",
                          vesk_uv::AppSettings::TooltipDiagram_None);

    SameLineOrWrap(b, ButtonWidth(b, sync.label));
    // Opened after the toggle, which therefore still reacts while a job runs. Sync and the ZBrush
    // button both sit inside the block.
    ImGui::BeginDisabled(b.busy);
    const bool waiting = NextStepGlowFor(c.WorkflowHint(), b.st.pack_mode, false, auto_sync).sync;
    // The frame loop serves the request at a frame with no job running.
    if (BarButton(b, sync, false, Glow("##tb_hint_sync", waiting), Pal().tool_active))
        scene.manual_sync_requested = true;
    vesk_uv::OperatorSearch::ShowButtonContextMenu("send_blender", sync.label, b.st);
    // A missing bridge counts as not connected with host kind 0, so the texts can be built without
    // one.
    const SyncButtonTexts texts =
        SyncButtonTextsFor(bridge != nullptr && bridge->connected, bridge != nullptr ? bridge->host_kind : 0);
    const std::string body = std::string("Manually pushes UV coordinates, UV channels, and seam flags back to ") +
                             texts.host + " immediately (always active even when Auto-Sync is OFF).";
    b.st.DrawSmartTooltip(sync.label, b.st.GetKeyStr(vesk_uv::HotkeyAction::SendToBlender).c_str(), body.c_str(),
                          vesk_uv::AppSettings::TooltipDiagram_None);
    if (buttons.size() > 2) {
        const TopBarButton& zb = buttons[2];
        SameLineOrWrap(b, ButtonWidth(b, zb.label));
        if (BarButton(b, zb, false, 0.0f, Pal().tool_active, Mix(Pal().button_bg, Pal().accent_primary, 0.65f)))
            SendUVsToZBrush(scene);
        b.st.DrawSmartTooltip("Send to ZBrush (GoZ)", "",
                              "Losslessly patches ONLY the UV chunk in each active ZBrush .GoZ SubTool (preserving "
                              "SubDivs, PolyGroups, PolyPaint, and Masks) and updates ZBrush immediately.",
                              vesk_uv::AppSettings::TooltipDiagram_None);
    }
    ImGui::EndDisabled();
    EndSection(b, 0);
}

// The estimate adds every button's width and a gap of 4 * s before each one but the first: three
// buttons of 30 px at scale 1 give 98. ExtraWidth then adds the room for the section's extra
// buttons.
void DrawSelModeSection(Bar& b) {
    const std::vector<TopBarButton>& buttons = TopBarSectionButtons(1);
    float w = 0;
    for (size_t i = 0; i < buttons.size(); ++i) w += ButtonWidth(b, buttons[i].label) + (i ? 4.0f * b.s : 0.0f);
    if (BeginSection(b, 1, w + ExtraWidth(b, 1))) {
        ImGui::BeginDisabled(b.busy);
        for (size_t i = 0; i < buttons.size(); ++i) {
            const TopBarButton& button = buttons[i];
            if (i > 0) SameLineOrWrap(b, ButtonWidth(b, button.label));
            // The tick is asked for button by button. If a click changes the mode, buttons later
            // in the loop can already show it, while earlier ones follow on the next frame.
            if (BarButton(b, button, IsCommandTicked(b.scene, button.op_id))) {
                RunShellCommand(b.scene, button.op_id);
                b.scene.view3d->UpdateSelectionVisuals();
            }
            ButtonExtras(b, button);
        }
        ImGui::EndDisabled();
    }
    EndSection(b, 1);
}

void DrawSelToolsSection(Bar& b) {
    const std::vector<TopBarButton>& buttons = TopBarSectionButtons(2);
    // Taken before any button is drawn, since the estimate has to be ready for BeginSection. When
    // a click switches the tool, the estimate catches up on the next frame.
    const SelectionShape tool = b.scene.selection.shape_tool;
    const float s = b.s;
    float w = 0;
    for (const TopBarButton& button : buttons) w += ButtonWidth(b, button.label) + 4.0f * s;
    const float options_w = ImGui::CalcTextSize("Options").x + 2.0f * b.fpx + 2.0f;
    w += 4.0f * s + options_w;
    const bool path = b.st.edge_shortest_path_mode;
    const bool hold = b.scene.canvas->HoldBorders();
    if (tool == SelectionShape::Box) {
        // The estimate has to mirror what BoxPod draws. If it falls short, both the card and the
        // wrap decision in Pod work with too small a width.
        w += ImGui::CalcTextSize("Mode:").x + 24.0f * s + 8.0f * s;
        for (const char* l : {"New", "+Add", "-Sub", "Inter"}) w += PillWidth(b, l);
        w += 10.0f * s + PillWidth(b, path ? "Path: ON" : "Path") + 16.0f * s;
    } else if (tool == SelectionShape::RelaxBrush) {
        // The rounded 82 * s is the drag field's width from RelaxPod, and the pill is measured
        // with the label of its present state.
        w += ImGui::CalcTextSize("Relax:").x + 24.0f * s + 8.0f * s + std::round(82.0f * s) + 4.0f * s +
             PillWidth(b, hold ? "Hold Borders: ON" : "Hold Borders") + 16.0f * s;
    } else if (tool == SelectionShape::Angle) {
        // 252 is the sum of the two slider widths, 132 and 120. At scale 1 the whole addition is
        // 262.
        w += 252.0f * s + 4.0f * s + 6.0f;
    }
    if (BeginSection(b, 2, w + ExtraWidth(b, 2))) {
        ImGui::BeginDisabled(b.busy);
        bool placed = true;  // the first button, or one placed after a pod
        for (const TopBarButton& button : buttons) {
            // After a pod the cursor already stands where this button belongs. A same-line call
            // here would pull it back beside the pod's last item.
            if (!placed) SameLineOrWrap(b, ButtonWidth(b, button.label));
            placed = false;
            if (BarButton(b, button, IsCommandTicked(b.scene, button.op_id))) {
                RunShellCommand(b.scene, button.op_id);
                b.scene.view3d->UpdateSelectionVisuals();
            }
            ButtonExtras(b, button);
            const std::string_view op = button.op_id;
            // Read before a pod submits its content, since from then on the last item would be a
            // pill instead of the tool button.
            const ImVec2 bmin = ImGui::GetItemRectMin(), bmax = ImGui::GetItemRectMax();
            // Read again after the click was handled, so a newly chosen tool can open its pod in
            // the same frame.
            const SelectionShape now = b.scene.selection.shape_tool;
            if (op == "tool_box" && now == SelectionShape::Box) {
                Pod(b, bmin, bmax, [&](float ph, float sp) { BoxPod(b, ph, sp); });
                placed = true;
            } else if (op == "tool_rbrush" && now == SelectionShape::RelaxBrush) {
                Pod(b, bmin, bmax, [&](float ph, float sp) { RelaxPod(b, ph, sp); });
                placed = true;
            } else if (op == "tool_angle" && now == SelectionShape::Angle) {
                // The angle sliders are no pod: they follow the ordinary wrap test as one block,
                // 260 px wide at scale 1. The flag placed stays false, so the next button goes
                // through the same test.
                SameLineOrWrap(b, 132.0f * s + 120.0f * s + 8.0f);
                AngleSliders(b);
            }
        }
        SameLineOrWrap(b, options_w);
        if (ImGui::Button("Options##sel_opts")) ImGui::OpenPopup("SelectionOptionsPopup");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Selection Options: Loop/Ring, Triangles-Aware & Quick Selection");
        SelectionOptionsPopup(b);
        ImGui::EndDisabled();
    }
    EndSection(b, 2);
}

void DrawOperationSection(Bar& b, int g) {
    ShellScene& scene = b.scene;
    const std::vector<TopBarButton> buttons = TopBarVisibleButtons(scene, g);
    float w = 0;
    int counted = 0;
    for (const TopBarButton& button : buttons) {
        // Cancel is left out so that the estimate stays the same when it joins the list. The gap
        // uses its own counter instead of the loop index: with Cancel first and two 50 px buttons
        // after it, the sum at scale 1 is 50 + 54 = 104.
        if (std::string_view(button.op_id) == "cancel_compute") continue;
        w += ButtonWidth(b, button.label) + (counted++ ? 4.0f * b.s : 0.0f);
    }
    if (!BeginSection(b, g, w + ExtraWidth(b, g))) {
        EndSection(b, g);
        return;
    }
    UVCanvas& c = *scene.canvas;
    // Taken once, so that the glow, the tint and the meaning of a click all agree within the
    // frame.
    const bool pack_running = c.PackRunning();
    const bool auto_sync = scene.bridge != nullptr ? scene.bridge->IsAutoSyncEnabled() : b.st.bridge_auto_sync_enabled;
    const NextStepGlow hint = NextStepGlowFor(c.WorkflowHint(), b.st.pack_mode, pack_running, auto_sync);
    for (size_t i = 0; i < buttons.size(); ++i) {
        const TopBarButton& button = buttons[i];
        const std::string_view op = button.op_id;
        const bool cancel = op == "cancel_compute";
        if (i > 0) SameLineOrWrap(b, ButtonWidth(b, button.label));
        // While a job runs only Cancel and the View section's window
        // toggles react.
        const bool disabled = (b.busy && !cancel && !(g == 6 && op != "isolate_toggle")) ||
                              (op == "undo" || op == "redo" ? !IsCommandEnabled(scene, op) : false);
        // Undo and redo also depend on their commands when no job runs, so they are greyed while
        // there is nothing enabled to run. In section 6 a job greys isolate_toggle but not the
        // window toggles beside it.
        ImGui::BeginDisabled(disabled);
        float glow = 0.0f;
        // Each hinted button has its own animation id, so one can fade out while another fades in.
        if (op == "unwrap") glow = Glow("##tb_hint_unwrap", hint.unwrap);
        if (op == "pack_draft") glow = Glow("##tb_hint_pack_draft", hint.draft_pack);
        if (op == "pack_final") glow = Glow("##tb_hint_pack_final", hint.final_pack);
        bool clicked = false;
        if (cancel) {
            const ImVec4 err = Pal().status_error, bg = Pal().button_bg;
            ImGui::PushStyleColor(ImGuiCol_Button, Mix(bg, err, 0.22f));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Mix(bg, err, 0.34f));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, Mix(bg, err, 0.45f));
            ImGui::PushStyleColor(ImGuiCol_Border, Mix(Pal().border, err, 0.6f));
            ImGui::PushStyleColor(ImGuiCol_Text, Pal().text_primary);
            // Forces mode 0 in place of 1, as for the Auto-Sync toggle. The five colours pushed
            // above must be popped straight after, before the next button is drawn.
            clicked = BarButton(b, button, false, 0.0f, ImVec4(0, 0, 0, 0), ImVec4(0, 0, 0, 0), b.mode == 1 ? 0 : b.mode);
            ImGui::PopStyleColor(5);
            vesk_uv::AppSettings::DrawRichTooltip(button.tip_title, button.body, "Esc", false);
        } else if (op == "pack_final") {
            const ImVec4 err = Pal().status_error;
            // One button both starts and stops the final pack. While the pack runs it takes the
            // error colour as its background.
            clicked = BarButton(b, button, pack_running, glow, err, pack_running ? err : ImVec4(0, 0, 0, 0));
        } else {
            clicked = BarButton(b, button, TickedOrActive(b, button), glow);
        }
        ImGui::EndDisabled();
        if (clicked) {
            // Uses the state from the start of the section, the same one the button was painted
            // with, so a click on the red button stops the pack and never starts another.
            if (op == "pack_final" && pack_running) {
                c.StopBackgroundPack();
            } else {
                RunShellCommand(scene, op);
                // The flag is read after the command has run, so the window is focused only when
                // it is left showing. The string must equal that window's ImGui title, as focus is
                // looked up by name.
                if (op == "win_uv_sets" && b.st.show_uv_set_manager) ImGui::SetWindowFocus("UV Set Editor");
            }
        }
        if (op == "undo" || op == "redo") {
            vesk_uv::OperatorSearch::ShowButtonContextMenu(button.op_id, button.ctx_label, b.st);
            // Plain hover tests fail on disabled items. The flag keeps the tooltip and its
            // shortcut available on a greyed button.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
                const auto action = op == "undo" ? vesk_uv::HotkeyAction::Undo : vesk_uv::HotkeyAction::Redo;
                ImGui::SetTooltip(op == "undo" ? "Undo last operation (%s)" : "Redo last undone operation (%s)",
                                  b.st.GetKeyStr(action).c_str());
            }
        } else if (!cancel) {
            ButtonExtras(b, button);
        }
    }
    EndSection(b, g);
}

void DrawCustomSection(Bar& b) {
    vesk_uv::AppSettings& st = b.st;
    // A reference to the saved list, so changes made through it need only SaveNow to persist.
    std::vector<std::string>& list = st.top_bar_custom_items;
    // An empty Custom section shows only in customise mode (with "+ Add").
    if (list.empty() && !b.customize) return;
    // Holds its own id and label strings, so the drawing loop works on a snapshot. Edits to the
    // saved list wait until the loop is over.
    struct Item {
        std::string id, label;
        const vesk_uv::OperatorSearch::OperatorEntry* op;
    };
    std::vector<Item> items;
    for (const std::string& raw : list) {
        // Ids that match neither an operator nor a widget are skipped for drawing but stay in the
        // saved list, so positions in items and in list can differ.
        const std::string id = vesk_uv::CustomUI::NormalizeId(raw);
        const auto* op = vesk_uv::OperatorSearch::FindOperator(id);
        const auto* widget = vesk_uv::CustomUI::FindWidget(id);
        if (op == nullptr && widget == nullptr) continue;  // nothing could draw or run it
        items.push_back({id, op != nullptr ? op->name : std::string(widget->widget->label), op});
    }
    const float s = b.s;
    const float add_w = ImGui::CalcTextSize("+ Add").x + 2.0f * b.fpx + 2.0f + 4.0f;
    float w = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        w += ButtonWidth(b, items[i].label.c_str()) + (i ? 4.0f * s : 0.0f);
        // Room for the remove button, which is 0.78 of the frame height wide, and its gap. With fh
        // = 20 this adds 18.6 px per item.
        if (b.customize) w += 0.78f * b.fh + 3.0f;
    }
    if (b.customize) w += (items.empty() ? 0.0f : 4.0f * s) + add_w;
    if (!BeginSection(b, 8, w)) {
        EndSection(b, 8);
        return;
    }
    // The loop only notes what was asked for, by index into items; the saved list is changed once
    // drawing is done.
    int drop_at = -1, remove = -1;
    std::string dropped;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        // Scopes the ids by position. Without it, the remove buttons, which all share one label,
        // would collide.
        ImGui::PushID(static_cast<int>(i));
        const float bw = ButtonWidth(b, it.label.c_str());
        if (i > 0) SameLineOrWrap(b, bw);
        if (it.op == nullptr) {
            // A catalogue widget without a command (a slider, a switch)
            // draws its own control.
            if (b.scene.operators) vesk_uv::CustomUI::RenderWidgetById(it.id, st, b.scene.operators->tools, bw);
        } else {
            // Holds an id of up to 82 characters after the prefix; a longer one is cut off, and
            // the pushed index still keeps the buttons apart. The button struct is given pointers
            // to this buffer and the item's strings, so it must not outlive the iteration.
            char gui_id[96];
            std::snprintf(gui_id, sizeof gui_id, "##top_custom_%s", it.id.c_str());
            const TopBarButton button{gui_id, it.label.c_str(), it.id.c_str(),
                                        vesk_uv::CustomUI::GetIconForId(it.id)};
            ImGui::BeginDisabled(b.busy);
            if (BarButton(b, button, false)) vesk_uv::OperatorSearch::ExecuteOperator(it.id);
            ImGui::EndDisabled();
        }
        vesk_uv::OperatorSearch::ShowButtonContextMenu(it.id.c_str(), it.label.c_str(), st);
        if (it.op != nullptr)
            st.DrawSmartTooltipOp(it.id.c_str(), it.op->name.c_str(), nullptr, it.op->description.c_str(),
                                  vesk_uv::AppSettings::TooltipDiagram_None);
        // A drop target attaches to the last item, so this has to come before the remove button is
        // submitted.
        if (ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("PLYRA_WIDGET_ID")) {
                const char* data = static_cast<const char*>(p->Data);
                // The payload is read as a C string only if its last byte is a terminator, and the
                // size test keeps the index from going to -1. "undo" sent as 5 bytes is accepted;
                // sent as 4, without the terminator, it is ignored.
                if (p->DataSize > 0 && data[p->DataSize - 1] == '\0') {
                    drop_at = static_cast<int>(i);
                    dropped = vesk_uv::CustomUI::NormalizeId(data);
                }
            }
            ImGui::EndDragDropTarget();
        }
        if (b.customize) {
            ImGui::SameLine(0, 2.0f);
            ImGui::PushStyleColor(ImGuiCol_Button, Scaled(Pal().status_error, 0.72f, 0.85f));
            if (ImGui::Button("x##rm_tb", ImVec2(0.78f * b.fh, b.fh))) remove = static_cast<int>(i);
            ImGui::PopStyleColor();
            vesk_uv::AppSettings::DrawRichTooltip("Remove Custom Tool",
                                                  "Remove this custom operator button from the Top Bar.", nullptr,
                                                  false);
        }
        ImGui::PopID();
    }
    // Positions in the settings list (unknown ids stay where they are).
    auto list_index = [&](int i) {
        // Looks the id up again because the indices differ once an id was skipped. With an unknown
        // id first and undo second, undo is items[0] but sits at position 1 of the list. A missing
        // id gives list.size().
        const auto at = std::find(list.begin(), list.end(), items[static_cast<size_t>(i)].id);
        return at == list.end() ? list.size() : static_cast<size_t>(at - list.begin());
    };
    // A drop takes precedence over a removal in the same frame. The settings are saved only when
    // DropOnCustomButton returns true.
    if (drop_at >= 0) {
        if (DropOnCustomButton(list, list_index(drop_at), dropped)) SaveNow(b);
    } else if (remove >= 0) {
        const size_t k = list_index(remove);
        // Guards against the not-found result, since erasing at end() is undefined behaviour.
        if (k < list.size()) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
            SaveNow(b);
        }
    }
    if (b.customize) {
        // With no items, the button is the first thing in the card and starts at the content's
        // start, so there is nothing to share a line with.
        if (!items.empty()) SameLineOrWrap(b, add_w);
        if (ImGui::Button("+ Add##top_drop")) OpenPickerFor(b, 8);
        vesk_uv::AppSettings::DrawRichTooltip(
            "Add or Drop Tool", "Click to pick any operator to pin here, or drag any button onto this slot.", nullptr,
            false);
        if (ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("PLYRA_WIDGET_ID")) {
                const char* data = static_cast<const char*>(p->Data);
                if (p->DataSize > 0 && data[p->DataSize - 1] == '\0') {
                    const std::string id = vesk_uv::CustomUI::NormalizeId(data);
                    // Appends at the end, and only an id that is not yet in the list. Dropping a
                    // button that is already pinned changes nothing and saves nothing.
                    if (!id.empty() && std::find(list.begin(), list.end(), id) == list.end()) {
                        list.push_back(id);
                        SaveNow(b);
                    }
                }
            }
            ImGui::EndDragDropTarget();
        }
    }
    EndSection(b, 8);
}

}  // namespace plyra::app::topbar
