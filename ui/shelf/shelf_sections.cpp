// The bodies of the tool shelf's sections. Tool buttons run their registry
// rows; settings controls edit the live settings (and save where a change
// must survive at once).
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/mesh/shared_mesh.h"
#include "core/packing/uv_packer.h"
#include "io/mesh_asset.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/operators/operator_registry.h"
#include "ui/shelf/shelf_internal.h"
#include "ui/theme/ui_anim.h"
#include "ui/theme/ui_icons.h"
#include "ui/theme/legible_slider.h"

namespace vesk_uv::ToolShelf::detail {
namespace {

using Row = std::vector<ToolButton>;

// Sizes shared by the rows of a section, in pixels: H23 and H22 are button heights, and half,
// third and quarter are button widths with the 4 px gaps already taken off. For W = 300 the widths
// are 148, 97 and 72.
struct Layout {
    float W, s, H23, H22, half, third, quarter;
};

// Reads the current window and cursor, so it must run inside the window that will hold the buttons
// and before an item narrows the line. Callers that push a smaller frame padding measure first, so
// their button heights still follow the normal padding.
Layout Measure() {
    Layout l;
    l.W = ImGui::GetContentRegionAvail().x;
    l.s = ShelfScale();
    // The frame height is the lower bound, so a label still fits when the font or the padding
    // outgrows the scaled height.
    l.H23 = std::max(ImGui::GetFrameHeight(), 23 * l.s);
    l.H22 = std::max(ImGui::GetFrameHeight(), 22 * l.s);
    // Rounding down leaves a pixel or two free at the right edge; rounding up could push the last
    // button past the window's width.
    l.half = std::floor((l.W - 4) / 2);
    l.third = std::floor((l.W - 8) / 3);
    l.quarter = std::floor((l.W - 12) / 4);
    return l;
}

// Rows of equal-width buttons, 4 px apart.
void DrawRows(const std::vector<Row>& rows, AppSettings& st, ToolTargets& t, float height) {
    // A row of n buttons has n - 1 gaps. With W = 300, three buttons get floor(292 / 3) = 97 px
    // each, and a single button takes the full width. Rows may differ in length, because the width
    // is worked out for each one.
    const float W = ImGui::GetContentRegionAvail().x;
    for (const Row& row : rows) {
        const float n = static_cast<float>(row.size());
        const float w = std::floor((W - 4 * (n - 1)) / n);
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) ImGui::SameLine(0, 4);
            DrawToolButton(row[i], st, t, w, height);
        }
    }
}

// The text goes through "%s", so a percent sign in a heading is printed and not read as a format.
void Heading(const char* text) {
    ImGui::Spacing();
    ImGui::TextColored(Tok("text_secondary"), "%s", text);
}

// The next-step glow: button colours blended toward the accent.
int PushGlow(float g) {
    // The result is the number of colours pushed, and the caller must pop exactly that many. Below
    // the threshold nothing is pushed and 0 is returned, which makes the caller's PopStyleColor do
    // nothing.
    if (g <= 0.005f) return 0;
    const float t = std::min(g, 1.0f);
    const ImVec4 acc = Tok("accent_primary");
    ImGui::PushStyleColor(ImGuiCol_Button, Mix(Tok("button_bg"), acc, t));
    // Hover blends toward an accent that is itself lightened, and the pressed colour toward a
    // darkened one, so the glowing button still reacts visibly to the mouse.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Mix(Tok("button_hovered"), Mix(acc, ImVec4(1, 1, 1, 1), 0.18f), t));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, Mix(Tok("button_active"), Scaled(acc, 0.84f), t));
    ImGui::PushStyleColor(ImGuiCol_Text, Mix(Tok("text_primary"), Tok("text_on_accent"), t));
    return 4;
}

// ImGui answers this for the last item, so the call must directly follow the control it belongs
// to. It saves once when an edit ends, where saving on each change would write the settings again
// and again during a drag.
void SaveOnRelease(const AppSettings& st) {
    if (ImGui::IsItemDeactivatedAfterEdit()) Save(st);
}

// ---- Unwrap tab --------------------------------------------------------------

void AutoSeams(AppSettings& st, ToolTargets& t) {
    // The run button takes the line up to the gear, which is one button height wide.
    const Layout l = Measure();
    DrawToolButton({ShelfOp("auto_seam"), "##btn", "##bf_auto_seams", 31},
                   st, t, std::floor(l.W - l.H23 - 4), l.H23);
    ImGui::SameLine(0, 4);
    // Read before the gear is drawn, so the tint and the outline agree within a frame even when
    // the click flips the setting. The new state shows from the next frame.
    const bool on = st.show_autoseam_window;
    // The gear gets whatever rounding left over. With W = 300 and H23 = 23 the run button is 273
    // px and the gear 300 - 273 - 4 = 23 px; it never becomes narrower than it is high.
    const float gw = std::max(l.W - std::floor(l.W - l.H23 - 4) - 4, l.H23);
    if (UIIcons::IconButton("##auto_seam_settings_btn", UIIcons::IconType(36), "", false, ImVec2(gw, l.H23),
                            ImVec4(0, 0, 0, 0), on ? Mix(Tok("button_bg"), Tok("tool_active"), 0.32f) : ImVec4(0, 0, 0, 0))) {
        st.show_autoseam_window = !st.show_autoseam_window;
        // ImGui finds the window by its title, so this string has to stay the same as the one the
        // options window is opened with.
        if (st.show_autoseam_window) ImGui::SetWindowFocus("Auto-Seam Options");
    }
    if (on) {
        ImVec4 c = Tok("tool_active");
        c.w = 217.0f / 255.0f;
        // The rectangle is that of the last item, the gear. Drawing through the draw list adds no
        // item, so the hover test that follows still refers to the gear.
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            ImGui::ColorConvertFloat4ToU32(c),
                                            std::max(ImGui::GetStyle().FrameRounding, 2.0f), 0, 1.2f);
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Toggle persistent Auto-Seam Options tool window.");
}

// A gear that opens a settings popup beside a tool button.
void GearButton(const char* id, const char* focus_id, unsigned mask, const char* popup, float size,
                const char* title, const char* body) {
    // Declared outside the block because the focus scope must end right after the button, while
    // the click is used later.
    bool clicked;
    {
        ScopedButtonFocus focus(focus_id, mask);
        clicked = UIIcons::IconButton(id, UIIcons::IconType(36), "", false, ImVec2(size, size));
    }
    // A popup's id depends on the id stack at the call, so this has to run at the same level as
    // the BeginPopup with the same name. The sections therefore call the popup's function directly
    // after this one.
    if (clicked) ImGui::OpenPopup(popup);
    AppSettings::DrawRichTooltip(title, body, nullptr, true);
}

// The Live Wire waypoint row: undo the last point, cut the chain (in the
// confirm colours while it has points), clear it; disabled without points.
struct WaypointLabels {
    // The row is drawn both in the settings popup and in the selection pod, and each needs its own
    // ids. The cut and clear texts bring their own "##" part; undo_id comes without one, because
    // the row adds it after the count.
    const char* undo_id;
    const char* cut;
    const char* clear;
};

void WaypointRow(ToolTargets& t, const WaypointLabels& labels, const ImVec2& size) {
    // Counted once, before the buttons. The undo, cut and clear clicks may change the chain
    // halfway through the row, and the disabled state and the colour push and pop must all rest on
    // the same number.
    const size_t n = t.selection.path_solver.waypoints.size();
    char undo[64];
    if (n > 0)
        std::snprintf(undo, sizeof undo, "Undo (%zu)##%s", n, labels.undo_id);
    else
        std::snprintf(undo, sizeof undo, "Undo##%s", labels.undo_id);
    ImGui::BeginDisabled(n == 0);
    if (ImGui::Button(undo, size)) {
        // Undo and clear go to both the 2D canvas and the 3D view, so that neither keeps showing
        // points the other has dropped. The cut goes through the canvas alone.
        t.canvas.UndoLastLiveWirePoint();
        t.view3d.UndoLastLiveWirePoint();
    }
    AppSettings::DrawRichTooltip("Undo Live Wire Point", "Remove the most recently placed Live Wire waypoint.",
                                 "Backspace", true);
    ImGui::SameLine(0, 4);
    if (n > 0) {
        ImGui::PushStyleColor(ImGuiCol_Button, Tok("accent_primary"));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(Tok("accent_primary"), 1.15f));
        ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
    }
    if (ImGui::Button(labels.cut, size)) t.canvas.CutAction();
    // Matches the three colours pushed above under the same condition. Popping before the clear
    // button keeps the confirm colours on the cut button only.
    if (n > 0) ImGui::PopStyleColor(3);
    AppSettings::DrawRichTooltip("Cut Live Wire Seam", "Confirm the active Live Wire chain and cut its edges as UV seams.",
                                 "C", true);
    ImGui::SameLine(0, 4);
    if (ImGui::Button(labels.clear, size)) {
        t.canvas.CancelLiveWire();
        t.view3d.CancelLiveWire();
    }
    AppSettings::DrawRichTooltip("Clear Live Wire", "Discard the current Live Wire chain without cutting seams.",
                                 "Esc / RMB", true);
    ImGui::EndDisabled();
}

// Called every frame, but it draws only while the gear's popup is open. When BeginPopup returns
// false, EndPopup must not be called, hence the early return.
void WeldSettingsPopup(AppSettings& st, ToolTargets& t) {
    if (!ImGui::BeginPopup("WeldSettingsPopup", ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The weld mode, priority and threshold live in the selection state, not in the settings.
    // Changing them here therefore takes effect at once without a save; only the snap checkbox
    // below writes the settings.
    SelectionState& sel = t.selection;
    ImGui::TextColored(Tok("accent_primary"), "Weld Algorithm Mode");
    ImGui::Separator();
    // Each row joins a radio button to its enum value and its help text. The label serves both as
    // the button's id and as the tooltip's title, so labels within the popup must differ.
    const struct {
        const char* label;
        WeldMode mode;
        const char* body;
    } modes[4] = {
        {"Stitch & Move Island", WeldMode::StitchAndMove,
         "Moves and rotates the matching island into alignment before stitching seams together."},
        {"On Spot", WeldMode::OnSpot,
         "Stitches selected seams in place by relaxing/pulling border edges locally without moving whole shells."},
        {"Threshold Distance", WeldMode::Threshold,
         "Welds UV vertices and matching seam corners closer than Threshold Distance."},
        {"Magnet / Snapping", WeldMode::Magnet,
         "Automatically snaps and welds open internal seam boundaries inside target shells."},
    };
    for (const auto& m : modes) {
        // The lit button is found by comparing with the stored mode in each frame, so there is no
        // separate radio state to keep in step when the mode is changed elsewhere.
        if (ImGui::RadioButton(m.label, sel.weld_mode == m.mode)) sel.weld_mode = m.mode;
        AppSettings::DrawRichTooltip(m.label, m.body, nullptr, true);
    }
    ImGui::Separator();
    ImGui::TextColored(Tok("text_primary"), "Stitch Move Priority:");
    // These follow the same pattern as the weld modes.
    const struct {
        const char* label;
        WeldPriority priority;
        const char* body;
    } priorities[3] = {
        {"Target -> Source", WeldPriority::TargetToSource,
         "Keeps the selected island anchored and pulls the neighbor island onto it."},
        {"Source -> Target", WeldPriority::SourceToTarget, "Pulls the selected island onto its stationary neighbor."},
        {"Midpoint", WeldPriority::Midpoint, "Meets both islands halfway at their average midpoint."},
    };
    for (const auto& p : priorities) {
        if (ImGui::RadioButton(p.label, sel.weld_priority == p.priority)) sel.weld_priority = p.priority;
        AppSettings::DrawRichTooltip(p.label, p.body, nullptr, true);
    }
    ImGui::Separator();
    // A fixed width, because the popup sizes itself to its content and gives the slider no width
    // to fill. The range spans a factor of 200, from 0.0005 to 0.1, and the logarithmic flag keeps
    // the small values reachable.
    ImGui::SetNextItemWidth(170);
    vesk_uv::ui::LegibleSliderFloat("Threshold##weld_thresh", &sel.weld_threshold, 0.0005f, 0.1f, "%.4f UV",
                       ImGuiSliderFlags_Logarithmic);
    AppSettings::DrawRichTooltip("Weld Threshold Distance", "Maximum UV space distance for Threshold Weld matching.",
                                 nullptr, true);
    if (ImGui::Checkbox("Snap to Seams##weld_snap_chk", &st.snap_to_seams)) Save(st);
    AppSettings::DrawRichTooltip(
        "Snap to Seams",
        "Magnetic-snap cursor to seam vertices and seam edges during interactive selection and welding.", nullptr,
        true);
    ImGui::EndPopup();
}

// The button height is handed in by the section, so the waypoint buttons here are as high as those
// sized from the section's layout.
void LiveWireSettingsPopup(AppSettings& st, ToolTargets& t, float button_h) {
    if (!ImGui::BeginPopup("LiveWireSettingsPopup", ImGuiWindowFlags_AlwaysAutoResize)) return;
    SelectionState& sel = t.selection;
    ImGui::TextColored(Tok("accent_primary"), "Live Wire Settings");
    ImGui::Separator();
    if (ImGui::Checkbox("Snap to Seams##lw_set_snap", &st.snap_to_seams)) Save(st);
    AppSettings::DrawRichTooltip("Snap to Seams",
                                 "Magnetic-snap Live Wire cursor and waypoints to existing seam endpoints and vertices.",
                                 nullptr, true);
    // The state holds 0 or 1 in a field that is not a bool, while Checkbox needs a bool to point
    // at. The local copy is written back only when the box is clicked.
    bool edit = sel.live_wire_edit_waypoints != 0;
    if (ImGui::Checkbox("Edit Waypoints (U)##lw_set_edit", &edit)) sel.live_wire_edit_waypoints = edit ? 1 : 0;
    AppSettings::DrawRichTooltip("Edit Live Wire Waypoints",
                                 "Move existing waypoints or insert points along the path instead of adding to the end.",
                                 "U", true);
    ImGui::Separator();
    ImGui::TextColored(Tok("text_primary"), "Crease / Feature Routing");
    // The routing graph follows these weights, so a change rebuilds it.
    const auto rebuild = [&] {
        // The graph comes first, because the visuals should be refreshed from the new weights.
        // Without waypoints there is no chain to redraw and the refresh is skipped.
        sel.RebuildShortestPathGraph(t.canvas.Mesh());
        if (!sel.path_solver.waypoints.empty()) t.view3d.UpdateSelectionVisuals();
    };
    bool crease = sel.live_wire_crease_snap != 0;
    if (ImGui::Checkbox("Crease Snap##lw_set_fa", &crease)) {
        sel.live_wire_crease_snap = crease ? 1 : 0;
        rebuild();
    }
    AppSettings::DrawRichTooltip("Crease Snap", "Bias Live Wire shortest-path routing to follow sharp ridges and valleys.",
                                 nullptr, true);
    // Tests the local value, which already holds this frame's click, so the bias fields appear or
    // vanish in the same frame as the checkbox changes.
    if (crease) {
        ImGui::SetNextItemWidth(190);
        // The drag reports each change, so the graph is rebuilt while the value moves and not only
        // on release. AlwaysClamp also holds typed values within 0 to 10, which a drag field would
        // otherwise accept as they are.
        if (ImGui::DragFloat("##lw_set_valley", &sel.live_wire_valley_bias, 0.05f, 0.0f, 10.0f, "Valley: %.1f",
                             ImGuiSliderFlags_AlwaysClamp))
            rebuild();
        AppSettings::DrawRichTooltip("Valley Bias",
                                     "Preference strength for snapping Live Wire seams into concave creases and valleys.",
                                     nullptr, true);
        ImGui::SetNextItemWidth(190);
        if (ImGui::DragFloat("##lw_set_ridge", &sel.live_wire_ridge_bias, 0.05f, 0.0f, 10.0f, "Ridge: %.1f",
                             ImGuiSliderFlags_AlwaysClamp))
            rebuild();
        AppSettings::DrawRichTooltip("Ridge Bias",
                                     "Preference strength for snapping Live Wire seams along convex ridges and hard edges.",
                                     nullptr, true);
    }
    ImGui::Separator();
    // Narrow fixed widths suit a popup that sizes itself; the ids differ from those of the pod's
    // copy of this row.
    WaypointRow(t, {"lw_set_undo", "Cut##lw_set_cut", "Clear##lw_set_clear"}, ImVec2(60, button_h));
    ImGui::EndPopup();
}

void SeamOps(AppSettings& st, ToolTargets& t) {
    const Layout l = Measure();
    // Weld button, 2 px gap and gear together fill the left half. With W = 300 and H23 = 23 the
    // half is 148, so the weld button gets 148 - 23 - 2 = 123 px; in a very narrow shelf it stops
    // at 44.
    const float wW = std::max(l.half - l.H23 - 2, 44.0f);
    // The last number is the selection mask: 4 means the button stays bright only when edges are
    // part of the context. The mask affects the look through the focus scope and is tested against
    // the bits SelectionContextMask returns.
    DrawToolButton({ShelfOp("weld_seam"), "##weld_seams_btn", "##bf_weld_seams", 4},
                   st, t, wW, l.H23);
    ImGui::SameLine(0, 2);
    GearButton("##weld_settings_btn", "##bf_weld_gear", 4, "WeldSettingsPopup", l.H23, "Weld Algorithm Settings",
               "Choose Weld Algorithm Mode (Stitch & Move, On Spot, Threshold, Magnet), priority, and threshold "
               "distance.");
    // Sits directly after its gear, so both use the same id level. The popup is a window of its
    // own, and the SameLine that follows still continues the weld row.
    WeldSettingsPopup(st, t);
    ImGui::SameLine(0, 4);
    // The cut button takes the rest of the line: 300 - 123 - 23 - 2 - 4 = 148 px in the example
    // above, the same as the left half.
    DrawToolButton({ShelfOp("cut_seam"), "", "##bf_cut_seams", 4},
                   st, t, std::max(l.W - wW - l.H23 - 2 - 4, 44.0f), l.H23);
    // Mask 28 adds faces and islands to edges (4 + 8 + 16), and 31 covers every context, the empty
    // one included. Completing seams stays at 4 since it starts from edges.
    DrawRows({{{ShelfOp("weld_islands"), "", "##bf_weld_islands", 28},
               {ShelfOp("split_uv"), "", "##bf_split_uvs", 28}},
              {{ShelfOp("magnet_weld"), "", "##bf_magnet_weld", 28},
               {ShelfOp("cut_cylinders"), "", "##bf_cut_cylinders", 31}},
              {{ShelfOp("complete_seams"), "", "##bf_complete_seam", 4},
               {ShelfOp("tube_unwrap"), "", "##bf_tube_unwrap", 28}}},
             st, t, l.H23);
    const bool wire = t.selection.shape_tool == SelectionShape::Wire;
    // The seam section names the tool by its widget's label; the selection
    // tools' grid by its short one.
    constexpr const OperatorWords* kWire = ShelfOp("tool_wire");
    // The label replaces the operator's own words to show the active state, while the menu name is
    // given separately so it does not change with it. Mask 6 means vertices or edges, the two
    // modes in which the wire tool also shows its pod.
    DrawToolButton({kWire, "##seam_live_wire_btn", "##bf_live_wire", 6, false,
                    wire ? "Live Wire (Active)##seam_live_wire_btn" : "Live Wire##seam_live_wire_btn",
                    kWire->widget.label},
                   st, t, std::max(l.W - l.H23 - 2, 44.0f), l.H23, wire);
    ImGui::SameLine(0, 2);
    GearButton("##live_wire_settings_btn", "##bf_live_wire_gear", 6, "LiveWireSettingsPopup", l.H23,
               "Live Wire Settings",
               "Configure Live Wire Snap to Seams, Edit Waypoints, Crease Snap, Valley/Ridge routing bias, and waypoint "
               "actions.");
    // Handed the row height of 22 units, one less than the seam buttons around it use.
    LiveWireSettingsPopup(st, t, l.H22);
}

void UnwrapRelax(AppSettings& st, ToolTargets& t) {
    const Layout l = Measure();
    // Hint 1 names unwrapping as the next step; the packing section reacts to 2. With neither
    // value both buttons keep their normal colours.
    const int hint = t.canvas.NextStepHint();
    // The glow moves toward 1 or 0 instead of jumping. Its id is not the one used in the packing
    // section, so the two glows fade independently when the hint passes from one to the other.
    const float g = UiAnim::Smooth(ImGui::GetID("##shelf_hint_unwrap"), hint == 1 ? 1.0f : 0.0f, 2.7f);
    const int pushed = PushGlow(g);
    DrawToolButton({ShelfOp("unwrap"), "", "##bf_unwrap", 31},
                   st, t, l.W, l.H23, false, hint == 1);
    // Pops what PushGlow reported, possibly 0, before the rows below are drawn; otherwise the
    // relax buttons would glow too.
    ImGui::PopStyleColor(pushed);
    // The trailing true asks for the shortcut hint in the tooltip while the operator has no key
    // bound. The lone untangle button in the last row takes the full width.
    DrawRows({{{ShelfOp("relax_arap"), "", "##bf_relax_arap", 31, true},
               {ShelfOp("slim_relax"), "##relax_conf", "##bf_relax_slim", 31, true}},
              {{ShelfOp("relax_h"), "", "##bf_relax_h", 31},
               {ShelfOp("relax_v"), "", "##bf_relax_v", 31}},
              {{ShelfOp("untangle_relax"), "", "##bf_untangle_relax", 31}}},
             st, t, l.H23);
    ImGui::Spacing();
    // A closed header only hides the controls. The values stay in the settings and keep applying
    // to the next run.
    if (ImGui::CollapsingHeader("Unwrap & Relax Options")) {
        // These controls write straight into the live settings, so a batch started later picks up
        // the value. Of this block, only the unflip checkbox also saves at once.
        vesk_uv::ui::LegibleSliderInt("SLIM Iterations", &st.slim_batch_iterations, 1, 200, "%d");
        AppSettings::DrawRichTooltip("SLIM Batch Iterations", "Number of optimization steps executed by batch SLIM Relax.", nullptr, true);
        vesk_uv::ui::LegibleSliderInt("Rectify Iterations", &st.rectify_slim_iterations, 1, 100, "%d");
        AppSettings::DrawRichTooltip("Rectify Solver Iterations", "Relaxation steps used when rectifying quad strips or tubes.", nullptr, true);
        ImGui::Checkbox("Prevent Self-Overlaps", &st.prevent_self_overlaps);
        AppSettings::DrawRichTooltip("Prevent Self-Overlaps", "Enable bijective barrier terms during SLIM relaxation to prevent folded triangles.", nullptr, true);
        if (ImGui::Checkbox("Auto-Unflip Flipped Islands", &st.relax_auto_unflip)) Save(st);
        AppSettings::DrawRichTooltip("Auto-Unflip Flipped Islands",
                                     "OFF (Default): Keep flipped/inverted UV islands smoothly relaxed in their flipped "
                                     "orientation. ON: Automatically mirror inverted islands back to positive winding "
                                     "during Relax.",
                                     nullptr, true);
        ImGui::Checkbox("Keep Rectify Constraints", &st.rectify_keep_constraints);
        AppSettings::DrawRichTooltip("Keep Rectify Constraints", "Retain H/V line constraints on boundary loops after Rectify completes.", nullptr, true);
    }
}

// Pinning uses mask 30, any selection at all. The align and straighten buttons use 22: vertices,
// edges and islands, but not a pure face context (8).
void Constraints(AppSettings& st, ToolTargets& t) {
    const Layout l = Measure();
    DrawRows({{{ShelfOp("hard_pin"), "", "##bf_hard_pin", 30},
               {ShelfOp("soft_pin"), "", "##bf_soft_pin", 30}},
              {{ShelfOp("align_h"), "##align_h_btn", "##bf_align_h", 22},
               {ShelfOp("align_v"), "##align_v_btn", "##bf_align_v", 22}}},
             st, t, l.H23);
    // This pair is placed by hand with the same half width and 4 px gap that DrawRows gives, so it
    // lines up with the rows above and below.
    DrawToolButton({ShelfOp("constrain_hv"), "##constrain_hv_btn", "##bf_constrain_hv", 22},
                   st, t, l.half, l.H23);
    ImGui::SameLine(0, 4);
    DrawToolButton({ShelfOp("straighten_shell"), "", "##bf_straighten", 22}, st, t, l.half, l.H23);
    // Clearing all pins needs no selection, so its mask of 31 keeps it bright even when nothing is
    // selected, unlike unpin beside it with 30.
    DrawRows({{{ShelfOp("flip_constraint"), "", "##bf_flip_constraint", 22}},
              {{ShelfOp("unpin"), "", "##bf_unpin", 30},
               {ShelfOp("clear_pins"), "", "##bf_clear_pins", 31}}},
             st, t, l.H23);
}

void AlignOrient(AppSettings& st, ToolTargets& t) {
    // The heading comes before the measurement, so the widths are taken from the line the buttons
    // start on.
    Heading("Align Shells");
    const Layout l = Measure();
    // Mask 24 keeps these bright for faces and islands and lets them fade when only vertices or
    // edges are selected. Each row is divided by its own count, so the columns change from three
    // to two to one.
    DrawRows({{{ShelfOp("align_left"), "##as_l", "##bf_align_l", 24},
               {ShelfOp("align_center_u"), "##as_cu", "##bf_align_cu", 24},
               {ShelfOp("align_right"), "##as_r", "##bf_align_r", 24}},
              {{ShelfOp("align_bottom"), "##as_b", "##bf_align_b", 24},
               {ShelfOp("align_center_v"), "##as_cv", "##bf_align_cv", 24},
               {ShelfOp("align_top"), "##as_t", "##bf_align_t", 24}},
              {{ShelfOp("align_shell_edge_h"), "", "##bf_orient_h", 24},
               {ShelfOp("align_shell_edge_v"), "", "##bf_orient_v", 24}},
              {{ShelfOp("stack_islands"), "", "##bf_stack_isl", 24}}},
             st, t, l.H22);
}

void FlipFit(AppSettings& st, ToolTargets& t) {
    Layout l = Measure();
    DrawRows({{{ShelfOp("flip_u"), "", "##bf_flip_u", 24},
               {ShelfOp("flip_v"), "", "##bf_flip_v", 24},
               {ShelfOp("fit_01"), "", "##bf_fit_01", 24}},
              {{ShelfOp("rot_90_cw"), "", "##bf_rot_cw", 24},
               {ShelfOp("rot_90_ccw"), "", "##bf_rot_ccw", 24}}},
             st, t, l.H22);
    // Measured again at the line below the rows and still before the smaller padding is pushed, so
    // the move buttons further down get the normal height.
    l = Measure();
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(Tok("text_secondary"), "UDIM / Coordinate Move");
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5, 3));
    // The value pointers lead into the live settings, so the fields edit the stored steps directly
    // and the table is rebuilt in each frame.
    struct Step {
        const char* text;
        const char* id;
        float* value;
        const char* title;
        const char* body;
    } steps[2] = {{"Step U", "##udim_step_u", &st.udim_move_step_u, "UDIM Step U",
                   "Coordinate step offset along the horizontal U axis (default 1.0 = one full UDIM tile)."},
                  {"Step V", "##udim_step_v", &st.udim_move_step_v, "UDIM Step V",
                   "Coordinate step offset along the vertical V axis (default 1.0 = one full UDIM tile)."}};
    for (int i = 0; i < 2; ++i) {
        if (i > 0) ImGui::SameLine(0, 4);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(steps[i].text);
        ImGui::SameLine(0, 3);
        // The field takes its half of the line less the text and the gap. With a half of 148 and a
        // text 40 px wide it gets 104 px; the lower bound of 36 keeps a value readable in a narrow
        // shelf.
        ImGui::SetNextItemWidth(std::max(l.half - (4 + ImGui::CalcTextSize(steps[i].text).x), 36.0f));
        // Step sizes of 0 leave out the plus and minus buttons. A typed value is clamped to 0.01
        // to 100 before it is saved, so a zero or negative step does not reach the settings from
        // here; the sign belongs to the move buttons.
        if (ImGui::InputFloat(steps[i].id, steps[i].value, 0, 0, "%.2f")) {
            *steps[i].value = ClampUdimStep(*steps[i].value);
            Save(st);
        }
        AppSettings::DrawRichTooltip(steps[i].title, steps[i].body, nullptr, true);
    }
    ImGui::PopStyleVar();
    // Clamped once more because the settings may hold a value that did not come through the
    // fields. The labels and the actual moves both use these copies and so cannot disagree.
    const float u = ClampUdimStep(st.udim_move_step_u), v = ClampUdimStep(st.udim_move_step_v);
    // The sign and step build the label, and du and dv hold the signed move. The "-U" button with
    // a step of 2 reads "-2 U" and passes (-2, 0).
    struct Move {
        char sign;
        float step;
        const char* axis;
        const char* id;
        float du, dv;
        const OperatorWords* op;
        const char* focus;
    } moves[4] = {
        {'-', u, "U", "udim_mv_nu", -u, 0, ShelfOp("udim_left"), "##bf_udim_nu"},
        {'+', u, "U", "udim_mv_pu", u, 0, ShelfOp("udim_right"), "##bf_udim_pu"},
        {'-', v, "V", "udim_mv_nv", 0, -v, ShelfOp("udim_down"), "##bf_udim_nv"},
        {'+', v, "V", "udim_mv_pv", 0, v, ShelfOp("udim_up"), "##bf_udim_pv"},
    };
    for (int i = 0; i < 4; ++i) {
        if (i > 0) ImGui::SameLine(0, 4);
        const std::string label = UdimMoveLabel(moves[i].sign, moves[i].step, moves[i].axis, moves[i].id);
        // The click is carried out of the block so that the focus scope covers the button alone
        // and is over before the move runs.
        bool clicked;
        {
            ScopedButtonFocus focus(moves[i].focus, 24);
            clicked = ImGui::Button(label.c_str(), ImVec2(l.quarter, l.H22));
        }
        // The step move is the editor's own; the registry's rows move whole tiles.
        if (clicked && !t.canvas.IsComputeJobRunning()) t.canvas.MoveUDIMOffset(moves[i].du, moves[i].dv);
        // Menu and tooltip use the words of the matching registry operator, although the click
        // itself does not run it.
        const OperatorWords& w = *moves[i].op;
        OperatorSearch::ShowButtonContextMenu(w.id, w.ShelfMenu(), st);
        st.DrawSmartTooltipOp(w.id, w.ShelfTitle(), nullptr, w.shelf.body, AppSettings::TooltipDiagram_None);
    }
}

// ---- Packing tab ---------------------------------------------------------------

void Packing(AppSettings& st, ToolTargets& t) {
    const Layout l = Measure();
    // The same hint that UnwrapRelax reads, compared with 2 here.
    const int hint = t.canvas.NextStepHint();
    const float g = UiAnim::Smooth(ImGui::GetID("##shelf_hint_pack"), hint == 2 ? 1.0f : 0.0f, 2.7f);
    const int pushed = PushGlow(g);
    DrawToolButton({ShelfOp("pack_draft"), "", "##bf_pack_draft", 31},
                   st, t, l.half, l.H23, false, hint == 2);
    // Only the draft button glows, so the colours are popped before the final button is drawn on
    // the same line.
    ImGui::PopStyleColor(pushed);
    ImGui::SameLine(0, 4);
    DrawToolButton({ShelfOp("pack_final"), "", "##bf_pack_final", 31},
                   st, t, l.half, l.H23);
    DrawToolButton({ShelfOp("pack_selected_to_others"), "", "##bf_pack_sel_others", 31}, st, t, l.W, l.H23);
    ImGui::Spacing();
    // Returning early is fine at this point because no style, id or disabled scope is open.
    if (!ImGui::CollapsingHeader("Packing Options")) return;
    static const char* kModes[] = {"Draft", "Final"};
    // The index is stored as it is, so the order of the names matters: 0 is Draft and 1 is Final.
    ImGui::Combo("Pack Mode", &st.pack_mode, kModes, 2);
    AppSettings::DrawRichTooltip("Default Pack Quality Mode", "Select Draft (fast) or Final (high precision) quality for the Pack command.", nullptr, true);
    vesk_uv::ui::LegibleSliderFloat("Time Limit (s)", &st.pack_time_limit_sec, 0.0f, 60.0f, "%.3f");
    AppSettings::DrawRichTooltip("Packing Time Budget", "Maximum time spent refining Final pack layouts (0 = single fast pass).", nullptr, true);
    ImGui::Checkbox("Allow Holes", &st.pack_allow_holes);
    AppSettings::DrawRichTooltip("Pack Inside Island Holes", "Allow smaller islands to pack inside concave holes of larger shells.", nullptr, true);
    ImGui::Checkbox("Enable Squeeze", &st.pack_enable_squeeze);
    AppSettings::DrawRichTooltip("Enable Slight Squeeze", "Allow slight non-uniform scaling when needed to fit shells cleanly.", nullptr, true);
    ImGui::Checkbox("Maximize Fill", &st.pack_maximize_fill);
    AppSettings::DrawRichTooltip("Maximize Tile Fill", "Scale the final packed layout up to fill as much of [0, 1] as padding allows.", nullptr, true);
    ImGui::Checkbox("Individual Scaling", &st.pack_individual_scaling);
    AppSettings::DrawRichTooltip("Allow Individual Island Scaling", "Allow packer to boost island texel scale into remaining unused tile space without overlapping.", nullptr, true);
    // The settings keep a scale factor, while the slider works in percent: 1.3 shows as +30% and a
    // slider at 50 stores 1.5.
    float pct = BoostPercent(st.pack_max_individual_scale);
    // The flag decides both the begin and the matching end below. Nothing between the two may
    // change it, or ImGui's disabled stack would be left unbalanced.
    if (!st.pack_individual_scaling) ImGui::BeginDisabled(true);
    // The scale is written back only when the slider moves. A stored factor of 2.5 is shown as
    // 100% but stays 2.5 until the user touches the slider.
    if (vesk_uv::ui::LegibleSliderFloat("Shell Scale Boost", &pct, 0.0f, 100.0f, "+%.0f%%")) st.pack_max_individual_scale = BoostScale(pct);
    // Has to stay directly behind the slider, because it asks about the last item.
    SaveOnRelease(st);
    if (!st.pack_individual_scaling) ImGui::EndDisabled();
    AppSettings::DrawRichTooltip("Packing Shell Scale Boost",
                                 "Maximum texel/scale boost applied to islands that have room to grow in the packed "
                                 "layout (default +30%, range 0% - 100%).",
                                 nullptr, true);
    ImGui::Checkbox("Normalize TD", &st.pack_normalize_td);
    AppSettings::DrawRichTooltip("Normalize Texel Density Before Pack", "Equalize relative 3D-to-UV scale across islands prior to packing.", nullptr, true);
}

void SimilarStack(AppSettings& st, ToolTargets& t) {
    Heading("Similar & Symmetry Stacking");
    const Layout l = Measure();
    // Selecting and stacking share one row; the mirrored stack gets a full row of its own. All
    // three are meant for faces or islands, mask 24.
    DrawRows({{{ShelfOp("select_similar"), "", "##bf_sel_sim", 24},
               {ShelfOp("stack_similar"), "", "##bf_stk_sim", 24}},
              {{ShelfOp("stack_mirrored"), "##fold_mir", "##bf_fold_mir", 24}}},
             st, t, l.H23);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5, 3));
    // A width of -1 stretches the slider to the right edge. Its name is part of the value format,
    // since the "##" label shows no text.
    ImGui::SetNextItemWidth(-1);
    vesk_uv::ui::LegibleSliderFloat("##sim_tol", &st.similarity_tolerance, 0.001f, 0.5f, "Similarity Tolerance: %.3f");
    // A drag is saved once, on release, whereas the checkbox below is saved on its click.
    SaveOnRelease(st);
    ImGui::PopStyleVar();
    AppSettings::DrawRichTooltip("Similarity Tolerance",
                                 "Sensitivity threshold when evaluating mesh similarities (allows minor geometric "
                                 "differences or bevels).",
                                 nullptr, true);
    if (ImGui::Checkbox("Stack & Group Pipeline (Auto-Link Stack)", &st.stack_and_group_pipeline)) Save(st);
    AppSettings::DrawRichTooltip("Auto-Link Stack Group",
                                 "Automatically bundles stacked instances into a linked Stack Group so they transform "
                                 "as a single unit.",
                                 nullptr, true);
}

void ManualSnapBake(AppSettings& st, ToolTargets& t) {
    Heading("Manual Topology Snapping");
    Layout l = Measure();
    // Mask 22 brightens snapping for vertices, edges and islands, but not when only the face bit
    // is set.
    DrawRows({{{ShelfOp("snap_topology"), "##snap_topo", "##bf_snap_topo", 22},
               {ShelfOp("snap_modular"), "##snap_mod", "##bf_snap_mod", 22}}},
             st, t, l.H22);
    ImGui::Spacing();
    ImGui::Separator();
    Heading("Bake Offset & UDIM Shelving");
    // +1 U is the registry's operator; the other three directions are the
    // shelf's own moves of the same duplicates.
    constexpr const OperatorWords* kOffset = ShelfOp("bake_offset_u");
    char offset_label[32];
    // Adds an id suffix to the operator's label, so this button cannot clash with another one
    // showing the same text in this window.
    std::snprintf(offset_label, sizeof offset_label, "%s##bo_pu", kOffset->ShelfLabel());
    // Runs the operator directly and not through DrawToolButton, so the offset buttons have no
    // focus fade and keep the same brightness as their three neighbours.
    if (ImGui::Button(offset_label, ImVec2(l.quarter, l.H22))) OperatorSearch::ExecuteOperator(kOffset->id);
    OperatorSearch::ShowButtonContextMenu(kOffset->id, kOffset->ShelfMenu(), st);
    st.DrawSmartTooltipOp(kOffset->id, kOffset->ShelfTitle(), nullptr, kOffset->shelf.body,
                          AppSettings::TooltipDiagram_None);
    // The offsets count whole tiles, so (0, -1) moves the duplicates one tile down in V.
    const struct {
        const char* label;
        int du, dv;
        const char* title;
        const char* body;
    } offsets[3] = {
        {"-1 U##bo_nu", -1, 0, "Offset Duplicates (-1 U)", "Shift secondary stacked islands by -1 U along U axis."},
        {"+1 V##bo_pv", 0, 1, "Offset Duplicates (+1 V)", "Shift secondary stacked islands by +1 V along V axis."},
        {"-1 V##bo_nv", 0, -1, "Offset Duplicates (-1 V)", "Shift secondary stacked islands by -1 V along V axis."},
    };
    for (const auto& o : offsets) {
        // The line was started by the +1 U button, so each of these three continues it and the
        // four quarter-width buttons end up side by side.
        ImGui::SameLine(0, 4);
        // The section is disabled during a job, but that was decided before its body was drawn.
        // The extra test covers a job that an earlier button of this same frame has started.
        if (ImGui::Button(o.label, ImVec2(l.quarter, l.H22)) && !t.canvas.IsComputeJobRunning())
            t.canvas.OffsetStackedDuplicates(o.du, o.dv);
        AppSettings::DrawRichTooltip(o.title, o.body, nullptr, true);
    }
    constexpr const OperatorWords* kRestore = ShelfOp("bake_restore");
    // Read once, because running the restore may change the count between the colour push and the
    // pop. Label, colours and pop all use this number.
    const size_t stored = t.canvas.BakeOffsetCount();
    char restore[64];
    std::snprintf(restore, sizeof restore, "%s (%zu)", kRestore->ShelfLabel(), stored);
    if (stored > 0) {
        ImGui::PushStyleColor(ImGuiCol_Button, Tok("tool_active"));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(Tok("tool_active"), 1.12f));
        ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
    }
    // The colours above mark that there is something to restore; with a count of 0 the button is
    // drawn in the plain style.
    if (ImGui::Button(restore, ImVec2(l.W, l.H22))) OperatorSearch::ExecuteOperator(kRestore->id);
    if (stored > 0) ImGui::PopStyleColor(3);
    OperatorSearch::ShowButtonContextMenu(kRestore->id, kRestore->ShelfMenu(), st);
    AppSettings::DrawRichTooltip(kRestore->ShelfTitle(), kRestore->shelf.body, nullptr, true);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5, 3));
    ImGui::SetNextItemWidth(l.half);
    // The arrows step by 1, or by 10 with Ctrl held. The result is clamped to 1002 to 1099 before
    // the save, so typing 5 stores 1002.
    if (ImGui::InputInt("##udim_target", &st.shelve_udim_target, 1, 10)) {
        st.shelve_udim_target = ClampShelveTile(st.shelve_udim_target);
        Save(st);
    }
    // Popped before the shelve button, so the smaller padding applies only to the number field.
    ImGui::PopStyleVar();
    AppSettings::DrawRichTooltip("Target Utility UDIM",
                                 "Destination UDIM tile (e.g. 1002 or 1011) for shelving stacked duplicates.", nullptr,
                                 true);
    ImGui::SameLine(0, 4);
    constexpr const OperatorWords* kShelve = ShelfOp("shelve_udim");
    if (ImGui::Button(kShelve->ShelfLabel(), ImVec2(l.half, l.H22))) OperatorSearch::ExecuteOperator(kShelve->id);
    OperatorSearch::ShowButtonContextMenu(kShelve->id, kShelve->ShelfMenu(), st);
    st.DrawSmartTooltipOp(kShelve->id, kShelve->ShelfTitle(), nullptr, kShelve->shelf.body,
                          AppSettings::TooltipDiagram_None);
}

void IslandLocking(AppSettings& st, ToolTargets& t) {
    Heading("Island Locking & Stack Groups");
    const Layout l = Measure();
    DrawToolButton({ShelfOp("lock_island_td"), "", "##bf_lock_td", 24},
                   st, t, l.half, l.H22);
    ImGui::SameLine(0, 4);
    constexpr const OperatorWords* kUnlock = ShelfOp("unlock_all_islands");
    char unlock[64];
    // The count is written into a label that replaces the operator's words on the button, while
    // its menu and tooltip still use the operator's own.
    std::snprintf(unlock, sizeof unlock, "%s (%zu)##unlock_all", kUnlock->ShelfLabel(), t.canvas.LockedIslandCount());
    DrawToolButton({kUnlock, "", "##bf_unlock_all", 31, false, unlock},
                   st, t, l.half, l.H22);
    DrawToolButton({ShelfOp("create_stack_group"), "", "##bf_create_stk_grp", 24},
                   st, t, l.W, l.H22);
    const std::vector<UVStackGroup>& groups = t.canvas.StackGroups();
    // Without groups the section ends after its three buttons, and the row widths below are not
    // needed.
    if (groups.empty()) return;
    ImGui::Spacing();
    // A scale of its own with a lower limit of 0.85, used for the small toggle columns; the row
    // height follows the shelf's scale.
    const float s85 = std::clamp(ImGui::GetFontSize() / 16.0f, 0.85f, 2.25f);
    const float H21 = std::max(ImGui::GetFrameHeight(), 21 * l.s);
    const float Wstk = std::max(ImGui::CalcTextSize("Stk").x, 32 * s85);
    const float Wlock = std::max(ImGui::CalcTextSize("Lock").x, 36 * s85);
    const float Wiso = std::max(ImGui::CalcTextSize("Iso").x, 32 * s85);
    // The name gets what the toggles and the delete button leave. With W = 300 and a scale of 1,
    // where the minimum widths hold and H21 is 21, that is 300 - (36 + 32 + 32 + 21 + 10) = 169
    // px. The 10 covers the four 2 px gaps.
    const float Wname = std::max(l.W - (Wlock + Wstk + Wiso + H21 + 10), 60.0f);
    // Taken before the rows, so they all compare with the same group even if a click in one of
    // them changes the isolation.
    const int32_t isolated = t.canvas.IsolatedStackGroup();
    // The state is passed by value, so the push and the pop inside always see the same flag. While
    // it is off the button keeps the normal style.
    auto coloured = [](const char* label, bool on, const ImVec4& colour, const ImVec2& size) {
        if (on) {
            ImGui::PushStyleColor(ImGuiCol_Button, colour);
            ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
        }
        const bool clicked = ImGui::Button(label, size);
        if (on) ImGui::PopStyleColor(2);
        return clicked;
    };
    for (const UVStackGroup& g : groups) {
        // The id is copied: a request may change the list under the row.
        const int32_t id = g.id;
        // "Stk", "Lock", "Iso" and "X" repeat in each row; the group's id on the stack keeps them
        // apart, and it must be popped before the loop can return.
        ImGui::PushID(id);
        char name[160];
        // The number in brackets is how many islands the group holds. Names too long for the
        // buffer are cut off.
        std::snprintf(name, sizeof name, "%s (%zu)", g.name.c_str(), g.island_ids.size());
        const bool select = ImGui::Button(name, ImVec2(Wname, H21));
        // A group without a name gets no tooltip, since the name would be its title.
        if (!g.name.empty())
            AppSettings::DrawRichTooltip(g.name.c_str(), "Click to select all UV shells belonging to this Stack Group.",
                                         nullptr, true);
        ImGui::SameLine(0, 2);
        const bool stack = coloured("Stk", g.lock_stack, Tok("tool_active"), ImVec2(Wstk, H21));
        AppSettings::DrawRichTooltip("Lock Stack Propagation",
                                     "When enabled, moving/rotating one island propagates identically across every "
                                     "member of this Stack Group.",
                                     nullptr, true);
        ImGui::SameLine(0, 2);
        // Uses the error colour, slightly darkened, so a frozen group stands out from the ordinary
        // active toggles.
        const bool lock = coloured("Lock", g.lock_transform_td, Scaled(Tok("status_error"), 0.85f), ImVec2(Wlock, H21));
        AppSettings::DrawRichTooltip("Lock Stack Transform & TD",
                                     "Freeze position, rotation, and scale of all islands in this Stack Group.", nullptr,
                                     true);
        ImGui::SameLine(0, 2);
        const bool iso = coloured("Iso", isolated == id, Tok("tool_active"), ImVec2(Wiso, H21));
        AppSettings::DrawRichTooltip("Isolate Stack Group", "Isolate this Stack Group in both 2D and 3D viewports.",
                                     nullptr, true);
        ImGui::SameLine(0, 2);
        const bool remove = ImGui::Button("X", ImVec2(H21, H21));
        AppSettings::DrawRichTooltip("Delete Stack Group",
                                     "Remove this Stack Group definition while keeping UV coordinates intact.", nullptr,
                                     true);
        ImGui::PopID();
        // Clicks are only noted while the row is drawn and carried out here, after the last read
        // of the group and after PopID. A request that changes the list can then neither pull the
        // data from under the row nor leave the id stack unbalanced.
        if (select) t.canvas.SelectStackGroup(id);
        if (stack) t.canvas.ToggleGroupLockStack(id);
        if (lock) t.canvas.ToggleGroupLockTransformTD(id);
        if (iso) t.canvas.IsolateStackGroup(id);
        if (remove) {
            // The list changed: no further row reads it this frame.
            t.canvas.RemoveStackGroup(id);
            return;
        }
    }
}

// ---- UV sets, metrics and view --------------------------------------------------

// The active channel: one button per channel up to eight, a combo beyond.
void ChannelChoice(ToolTargets& t, const Layout& l, float H20) {
    // The buttons are labelled from the mesh's channels, but switching goes by name through the
    // canvas.
    const SharedMesh& m = t.canvas.Mesh();
    const size_t C = m.uv_channels.size();
    const size_t a = m.active_uv_channel;
    // A channel is the i-th name of the editor's list of unique sets.
    auto choose = [&](size_t i) {
        // The list is fetched when the click happens. It holds unique names and may be shorter
        // than the mesh's channel list, so an index beyond its end is ignored.
        const std::vector<std::string>& names = t.canvas.GetCachedUniqueUVSetNames();
        if (i < names.size()) t.canvas.SwitchUVSetByName(names[i]);
    };
    auto name_of = [&](size_t i) -> const char* {
        // A channel without a name, or an index past the end, is shown as "UV". The range test
        // comes first, since the name is read only if it passes.
        return i < C && !m.uv_channels[i].name.empty() ? m.uv_channels[i].name.c_str() : "UV";
    };
    // A mesh without channels is counted as having one, which gives the line a number and the row
    // below a single UV0 button.
    ImGui::TextColored(Tok("text_secondary"), "Active UV Channel (%zu)", std::max<size_t>(C, 1));
    if (C <= 8) {
        // At most four buttons stand in a line, and p is the number of columns. Two channels at W
        // = 300 get 148 px each; six get 72 px each and wrap to a second line with UV4 and UV5.
        const size_t n = std::max<size_t>(C, 1), p = n <= 4 ? n : 4;
        const float w = std::floor((l.W - 4.0f * static_cast<float>(p - 1)) / static_cast<float>(p));
        for (size_t i = 0; i < n; ++i) {
            if (i % 4 != 0) ImGui::SameLine(0, 4);
            char label[64];
            std::snprintf(label, sizeof label, "UV%zu##mio_uv_%zu", i, i);
            // Fixed before the button is drawn, so the three colours pushed for the active channel
            // are popped again even if the click switches the channel.
            const bool on = i == a;
            if (on) {
                ImGui::PushStyleColor(ImGuiCol_Button, Tok("tool_active"));
                ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(Tok("tool_active"), 1.12f));
                ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
            }
            if (ImGui::Button(label, ImVec2(w, H20))) choose(i);
            if (on) ImGui::PopStyleColor(3);
            AppSettings::DrawRichTooltip("Select Active UV Channel", name_of(i), nullptr, true);
        }
        return;
    }
    char preview[160];
    // An active index outside the list falls back to channel 0, so the closed combo still shows a
    // valid entry.
    const size_t shown = a < C ? a : 0;
    std::snprintf(preview, sizeof preview, "UV%zu: %s", a < C ? a : 0, name_of(shown));
    ImGui::SetNextItemWidth(l.W);
    // A closed combo returns false and must not reach EndCombo.
    if (!ImGui::BeginCombo("##mio_uv_combo", preview)) return;
    // Only the visible rows are built, which keeps long channel lists cheap. The clipper relies on
    // all rows having the same height, so each must stay a single line.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(C));
    while (clipper.Step())
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const size_t i = static_cast<size_t>(row);
            char label[192];
            std::snprintf(label, sizeof label, "UV%zu: %s##mio_uv_c_%zu", i, name_of(i), i);
            if (ImGui::Selectable(label, i == a)) choose(i);
            // When the list opens, the active channel gets the focus and is scrolled into view.
            if (i == a) ImGui::SetItemDefaultFocus();
        }
    ImGui::EndCombo();
}

// The imported materials, one row each, when there are two or more: a click
// previews that material in both views.
void TextureSets(ToolTargets& t, const io::MeshAsset& asset, float W) {
    const std::vector<io::MaterialAsset>& mats = asset.materials;
    // The caller passes only assets with two or more materials.
    const size_t M = mats.size();
    const size_t unique = t.view3d.UniqueMaterialTextureCount();
    const uint32_t cap = t.view3d.EffectiveMaterialMaxRes();
    // A limit of 0 means none, and the text then leaves it out. The second number counts distinct
    // textures on the GPU and can differ from the number of materials.
    if (cap != 0)
        ImGui::TextDisabled("Texture Sets: %zu (%u unique GPU, %upx cap)", M, static_cast<unsigned>(unique), cap);
    else
        ImGui::TextDisabled("Texture Sets: %zu (%u unique GPU)", M, static_cast<unsigned>(unique));
    const float row_h = ImGui::GetTextLineHeightWithSpacing() + 2;
    // The list grows with its rows up to 150 px and then scrolls. With rows of 22 px, three
    // materials need 74 px, while ten would need 228 and are held at 150.
    const float h = std::min(static_cast<float>(M) * row_h + 8, 150.0f);
    if (ImGui::BeginChild("##mat_sets_scroll", ImVec2(W, h), true)) {
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(M));
        while (clipper.Step())
            for (int m = clipper.DisplayStart; m < clipper.DisplayEnd; ++m) {
                const io::MaterialAsset& mat = mats[static_cast<size_t>(m)];
                // The colour swatch has the same "##mcol" id in each row, so the row index must be
                // on the id stack.
                ImGui::PushID(m);
                const ImVec4 col(mat.base_color[0], mat.base_color[1], mat.base_color[2], 1.0f);
                ImGui::ColorButton("##mcol", col, ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoDragDrop,
                                   ImVec2(11, 14));
                ImGui::SameLine(0, 4);
                const io::DecodedTexture& a = mat.albedo;
                // The size is shown only if the pixels are really there: 512 x 512 needs 1,048,576
                // bytes at four per pixel. The cast to size_t comes before the products, so large
                // sizes do not overflow 32 bits.
                const bool decoded = a.width != 0 && a.height != 0 &&
                                     a.rgba8.size() >= static_cast<size_t>(a.width) * a.height * 4;
                // A very long material name can cut the label short, including the id at its end;
                // the pushed row index still keeps the rows apart.
                char label[320];
                if (decoded)
                    std::snprintf(label, sizeof label, "[%d] %s (%ux%u)##msel_%d", m, mat.name.c_str(), a.width,
                                  a.height, m);
                else
                    std::snprintf(label, sizeof label, "[%d] %s##msel_%d", m, mat.name.c_str(), m);
                // The pointer leads into the asset's material list and is good only as long as
                // that list is left unchanged.
                if (ImGui::Selectable(label)) t.view3d.ApplyMaterialAsset(&mat);
                AppSettings::DrawRichTooltip(
                    "Preview Texture Set",
                    "Click to preview this material's Albedo/Normal map in the 2D UV canvas & thumbnail.", nullptr,
                    true);
                ImGui::PopID();
            }
    }
    // EndChild belongs to BeginChild whatever that returned, so it stands outside the if, unlike
    // the popup and combo endings.
    ImGui::EndChild();
}

// One loaded texture: a 48 px thumbnail with its name and size, or a line
// saying there is none.
void TextureLine(const OperatorView3D::RendererTexture& tex, const char* title, const char* none) {
    // A texture handle of 0 stands for nothing loaded; the caller supplies the text for that case.
    if (tex.texture == 0) {
        ImGui::TextDisabled("%s", none);
        return;
    }
    // The integer handle is widened to pointer size first, because ImTextureID can be a pointer
    // type and a direct cast would change the width.
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex.texture)), ImVec2(48, 48), ImVec2(0, 0),
                 ImVec2(1, 1));
    ImGui::SameLine();
    // The group keeps both text lines to the right of the thumbnail. Without it the second line
    // would start at the left edge below the image.
    ImGui::BeginGroup();
    ImGui::TextUnformatted(title);
    ImGui::TextDisabled("%s (%ux%u)", tex.name.c_str(), tex.width, tex.height);
    ImGui::EndGroup();
}

void MeshIO(AppSettings& st, ToolTargets& t) {
    const Layout l = Measure();
    const float H20 = std::max(20 * l.s, ImGui::GetFrameHeight());
    const MeshIOBridge& b = s_mesh_io_bridge;
    // The bridge's callbacks may be unset. Calling an empty std::function throws, so each click
    // goes through this test and does nothing when no handler is present.
    auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    ChannelChoice(t, l, H20);
    // The rest of the section asks the 3D view for its textures, so it is drawn only once there is
    // a renderer. The channel buttons above work without one.
    if (!t.view3d.HasRenderer()) return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(Tok("text_secondary"), "Material Textures");
    // The list is for choosing between materials, so a single one does not get it. The null test
    // must come first, as no asset may be loaded.
    if (b.asset != nullptr && b.asset->materials.size() >= 2) TextureSets(t, *b.asset, l.W);
    TextureLine(t.view3d.AlbedoThumbnail(), "Albedo (sRGB)", "Albedo (sRGB): <none>");
    if (ImGui::Button("Load Albedo...##mio_load_alb", ImVec2(l.half, H20))) call(b.on_load_albedo);
    ImGui::SameLine(0, 4);
    if (ImGui::Button("Clear##mio_clr_alb", ImVec2(l.half, H20))) call(b.on_clear_albedo);
    ImGui::Spacing();
    TextureLine(t.view3d.NormalMap(), "Normal (Linear UNORM)", "Normal (Linear): <none>");
    if (ImGui::Button("Load Normal...##mio_load_nrm", ImVec2(l.half, H20))) call(b.on_load_normal_map);
    ImGui::SameLine(0, 4);
    if (ImGui::Button("Clear##mio_clr_nrm", ImVec2(l.half, H20))) call(b.on_clear_normal_map);
    static const char* kNormal[] = {"Normal: Off", "DirectX (-Y)", "OpenGL (+Y)"};
    // The combo works on a clamped copy, so a stored mode outside 0 to 2 cannot index past the
    // three names. The setting changes only when the user picks an entry.
    int nm = std::clamp(st.normal_map_mode, 0, 2);
    ImGui::SetNextItemWidth(l.half);
    if (ImGui::Combo("##mio_nm_mode", &nm, kNormal, 3)) {
        st.normal_map_mode = nm;
        // Tangents matter only when a normal map is applied, so switching to Off skips the work.
        if (nm != 0) call(b.on_recompute_tangents);
    }
    ImGui::SameLine(0, 4);
    ImGui::SetNextItemWidth(l.half);
    vesk_uv::ui::LegibleSliderFloat("##mio_nm_str", &st.normal_map_strength, 0.0f, 3.0f, "Str: %.2f");
    if (ImGui::Button("Recompute Tangents (TBN)", ImVec2(l.W, H20))) {
        // The bridge's handler has priority; without one the 3D view recomputes and uploads the
        // tangents itself.
        if (b.on_recompute_tangents) b.on_recompute_tangents();
        else t.view3d.RecomputeAndUploadTangents();
    }
    AppSettings::DrawRichTooltip("Recalculate Tangents",
                                 "Recompute seam-aware per-loop TBN tangents from the current UVs.", nullptr, true);
}

void TexelDensity(AppSettings& st, ToolTargets& t) {
    // Measured before the padding below is pushed, so the heights taken from it follow the normal
    // frame padding.
    Layout l = Measure();
    const float H20 = std::max(20 * l.s, ImGui::GetFrameHeight());
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5, 3));
    // "Custom" stays chosen even when the typed size equals a preset.
    static bool s_ts_custom_res = false;
    static const char* kRes[] = {"512 x 512", "1024 x 1024", "2048 x 2048", "4096 x 4096", "8192 x 8192", "Custom"};
    // The combo's item is derived from the stored size in each frame: a non-square size such as
    // 2048 x 1024 always shows Custom. The first five names must stay in the order of
    // kResolutionPresets, because the item is used as its index.
    int res = ResolutionComboItem(st.bleed_texture_res, st.bleed_texture_res_y, s_ts_custom_res);
    ImGui::SetNextItemWidth(l.W);
    if (ImGui::Combo("##ts_td_res", &res, kRes, 6)) {
        // Choosing Custom changes no resolution yet. It only reveals the two number fields, which
        // start from the current size.
        if (res == 5) {
            s_ts_custom_res = true;
        } else {
            s_ts_custom_res = false;
            t.canvas.SetUVSetTextureResolution(kResolutionPresets[res], kResolutionPresets[res]);
            Save(st);
        }
    }
    AppSettings::DrawRichTooltip(
        "Target Texture Resolution",
        "Select reference texture size or choose Custom to enter an arbitrary W x H pixel resolution.", nullptr, true);
    // Tests the item after the combo may have changed it, so the fields appear in the same frame
    // as the choice.
    if (res == 5) {
        int wh[2] = {static_cast<int>(st.bleed_texture_res), static_cast<int>(st.bleed_texture_res_y)};
        ImGui::SetNextItemWidth(l.W);
        if (ImGui::InputInt2("##ts_td_custom_wh", wh)) {
            // Clamped while still signed: a typed -5 becomes 64, whereas converting first would
            // turn it into a huge unsigned number that ends at the upper limit.
            const auto w = static_cast<uint32_t>(std::clamp(wh[0], 64, 16384));
            const auto h = static_cast<uint32_t>(std::clamp(wh[1], 64, 16384));
            t.canvas.SetUVSetTextureResolution(w, h);
            Save(st);
        }
        AppSettings::DrawRichTooltip("Custom Texture Resolution (W x H px)",
                                     "Set custom width and height in pixels (64 to 16384 px) for texel density and "
                                     "bleed calculations.",
                                     nullptr, true);
    }
    const float bw = std::floor((l.W - 8) / 3);
    // The buttons run from meters to inches, which is not the order of the stored numbers: 1, 0
    // and 2. The table ties each label to its mode, so the screen order can change without
    // touching saved settings.
    const struct {
        const char* label;
        int unit;
        const char* body;
    } units[3] = {
        {"tx/m", 1, "Texels per meter (tx/m): display and edit texel density relative to 1 meter."},
        {"tx/cm", 0, "Texels per centimeter (tx/cm): display and edit texel density relative to 1 centimeter."},
        {"tx/in", 2, "Texels per inch (tx/in): display and edit texel density relative to 1 inch (2.54 cm)."},
    };
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine(0, 4);
        // Kept in a local because the click changes the mode before the colours are popped.
        const bool on = st.td_unit_mode == units[i].unit;
        if (on) {
            ImGui::PushStyleColor(ImGuiCol_Button, Tok("tool_active"));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(Tok("tool_active"), 1.12f));
            ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
        }
        if (ImGui::Button(units[i].label, ImVec2(bw, H20))) {
            st.td_unit_mode = units[i].unit;
            Save(st);
        }
        if (on) ImGui::PopStyleColor(3);
        AppSettings::DrawRichTooltip("Texel Density Unit", units[i].body, nullptr, true);
    }
    const TexelDensityUnit unit = TexelDensityUnitFor(st.td_unit_mode);
    // The stored density is always per centimeter and only this copy is converted. Switching the
    // unit therefore alters the number on display, such as 10 to 25.40 for inches, but not the
    // density itself.
    float shown = st.target_texel_density * unit.factor;
    ImGui::SetNextItemWidth(l.W);
    // The steps are scaled by the same factor, so one click changes the density equally in each
    // unit: 0.5 in tx/cm is 50 in tx/m. Ctrl uses the larger step.
    if (ImGui::InputFloat("##td_input", &shown, unit.factor * 0.5f, unit.factor * 2.0f, unit.format)) {
        // The conversion also rejects NaN and clamps, so the stored value is settled first. The
        // canvas then receives that value, and the metrics are refreshed last to follow the new
        // target.
        st.target_texel_density = StoredTexelDensity(shown, st.td_unit_mode, st.target_texel_density);
        t.canvas.SetTexelDensityReference(st.target_texel_density);
        t.canvas.MarkUVsOnlyDirty(false, false);
        t.view3d.UpdateUVMetrics(true);
    }
    AppSettings::DrawRichTooltip("Target Texel Density",
                                 "Target texel resolution per world unit used by Set TD and the Texel heatmap.",
                                 nullptr, true);
    // The smaller padding ends here, ahead of the larger tool buttons.
    ImGui::PopStyleVar();
    // The two density buttons share what the gear and two 4 px gaps leave. With W = 300 and H23 =
    // 23 each gets floor(269 / 2) = 134 px, and the gear takes the remaining 24.
    const float H23 = l.H23, A = std::floor((l.W - H23 - 8) / 2);
    DrawToolButton({ShelfOp("get_td"), "", "##bf_get_td", 24},
                   st, t, A, H23);
    ImGui::SameLine(0, 4);
    DrawToolButton({ShelfOp("set_td"), "", "##bf_set_td", 24},
                   st, t, A, H23);
    ImGui::SameLine(0, 4);
    if (UIIcons::IconButton("##td_pivot_gear", UIIcons::IconType(36), "", false,
                            ImVec2(std::max(l.W - 2 * A - 8, H23), H23)))
        ImGui::OpenPopup("TDPivotSettingsPopup");
    AppSettings::DrawRichTooltip("Texel Density Pivot Options",
                                 st.td_scale_individual_centers
                                     ? "Current Pivot: Individual Island Centers (click to configure)."
                                     : "Current Pivot: Selection Bounding Box Center (preserves packed island "
                                       "spacing). Click to configure.",
                                 nullptr, true);
    // Opened and begun at the same id level, as with the other gears, but the body is written out
    // here and needs no early return.
    if (ImGui::BeginPopup("TDPivotSettingsPopup")) {
        ImGui::TextColored(Tok("accent_primary"), "Texel Density Scaling Pivot");
        ImGui::Separator();
        if (ImGui::Checkbox("Scale Around Individual Island Centers", &st.td_scale_individual_centers)) Save(st);
        // The popup sizes itself to its content, so without a wrap position the long explanation
        // would stretch it into one very wide line.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 260);
        ImGui::TextDisabled(
            "Off (Default): Scales all selected shells uniformly around their combined Selection Bounding Box "
            "center (preserves packed spacing).\nOn: Scales each selected island independently around its own "
            "center.");
        ImGui::PopTextWrapPos();
        ImGui::EndPopup();
    }
    if (ImGui::Checkbox("Show TD Badges on Shells", &st.show_shell_td_info)) Save(st);
    AppSettings::DrawRichTooltip("Shell TD Badges",
                                 "Display per-island texel density numbers over shells in the 2D UV Viewport.", nullptr,
                                 true);
}

void View(AppSettings& st, ToolTargets&) {
    // A table that is not visible returns false and must not reach EndTable.
    if (!ImGui::BeginTable("view_checks", 2)) return;
    // The pointers lead into the live settings, so a click takes effect directly and this body
    // itself does not save. Five entries in two columns give rows of two, two and one.
    struct Check {
        const char* label;
        bool* value;
        const char* title;
        const char* body;
    } checks[5] = {
        {"Show 2D Grid", &st.show_grid_2d, "Show 2D UV Grid", "Display UV background grid subdivisions in the 2D UV Viewport."},
        {"Show UDIM Labels", &st.show_udim_labels, "Show UDIM Tile Labels", "Display UDIM tile numbers (1001, 1002, ...) in the 2D UV Viewport."},
        {"Grid Snap", &st.grid_snap_enabled, "Grid Snap", "Snap UV vertex and shell transforms to 2D grid increments."},
        {"Sync 3D Overlay", &st.sync_3d_overlay, "Sync 2D & 3D Overlays", "Keep Stretch / Texel / Winding overlay modes synchronized between 2D and 3D viewports."},
        {"Show Smart Tooltips", &st.show_smart_tooltips, "Smart Vector Diagram Tooltips", "Display rich tooltips with interactive mini diagrams where available."},
    };
    for (const Check& c : checks) {
        // Moves to the next cell and starts a new row by itself after the second column, so adding
        // a check needs no layout code.
        ImGui::TableNextColumn();
        ImGui::Checkbox(c.label, c.value);
        AppSettings::DrawRichTooltip(c.title, c.body, nullptr, true);
    }
    ImGui::EndTable();
}

// A tinted pod under the selection tools. Children do not size to their
// content here, so a pod takes the height its content had last frame.
bool BeginPod(const char* id, const ImVec4& tint, float border_alpha) {
    ImGui::Spacing();
    // The background takes only a slight tint of the pod's colour, while the border uses that
    // colour itself with the alpha the caller chose.
    ImVec4 bg = Mix(Tok("panel_bg"), tint, 0.08f);
    bg.w = 0.92f;
    ImVec4 border = tint;
    border.w = border_alpha;
    // Two colours and three style variables are pushed here and popped in EndPod. EndPod must
    // therefore be called whether or not this function returns true.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, bg);
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
    // Read from the parent window's storage, so it has to happen before BeginChild makes the child
    // current. On the very first frame nothing is stored and 60 px is used.
    const float h = ImGui::GetStateStorage()->GetFloat(ImGui::GetID(id), 60.0f);
    return ImGui::BeginChild(id, ImVec2(0, h), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

void EndPod(const char* id) {
    // The cursor stands one item spacing below the last item. That spacing is taken off and 6 px,
    // the pod's padding, is added: a cursor at 104 with a spacing of 4 gives 106. It must be read
    // before EndChild, while the child is still current.
    const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 6;
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    // Computed after EndChild, in the parent's id scope, so that it is the same key BeginPod reads
    // in the next frame.
    const ImGuiID key = ImGui::GetID(id);
    ImGuiStorage* store = ImGui::GetStateStorage();
    // The half-pixel tolerance stops rounding differences from asking for another frame forever.
    if (std::fabs(store->GetFloat(key, 60.0f) - content) > 0.5f) {
        store->SetFloat(key, content);
        UiAnim::AnimatingFlag() = true;  // one more frame at the right height
    }
}

// Active-coloured while `on`; returns the click.
bool ToggleColoured(const char* label, bool on, const ImVec2& size) {
    // Both branches push exactly three colours, so one fixed pop below serves either state.
    if (on) {
        ImGui::PushStyleColor(ImGuiCol_Button, Tok("tool_active"));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(Tok("tool_active"), 1.12f));
        ImGui::PushStyleColor(ImGuiCol_Text, Tok("text_on_accent"));
    } else {
        // The off state lowers the alpha of the normal colours a little, so inactive toggles step
        // back behind the active one.
        ImVec4 b = Tok("button_bg"), h = Tok("button_hovered"), x = Tok("text_secondary");
        b.w = 0.85f;
        h.w = 0.95f;
        x.w = 0.9f;
        ImGui::PushStyleColor(ImGuiCol_Button, b);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, h);
        ImGui::PushStyleColor(ImGuiCol_Text, x);
    }
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor(3);
    return clicked;
}

void AnglePod(AppSettings& st, ToolTargets& t) {
    // The four colours and the border size apply to both sliders and are popped together at the
    // end. The border colour would not show without a border size above 0.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, Mix(Tok("frame_bg"), Tok("tool_active"), 0.16f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Mix(Tok("frame_hovered"), Tok("tool_active"), 0.24f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Mix(Tok("frame_hovered"), Tok("tool_active"), 0.34f));
    ImVec4 border = Tok("tool_active");
    border.w = 0.85f;
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    // The slider edits a copy, so an invalid typed value can be dropped before it reaches the
    // settings.
    float angle = st.planar_angle_threshold;
    ImGui::SetNextItemWidth(-1);
    if (vesk_uv::ui::LegibleSliderFloat("##shelf_angle", &angle, 0.5f, 90.0f, "Angle: %.1f deg") && std::isfinite(angle)) {
        // A value typed into the slider can lie outside its range, so it is clamped again; NaN and
        // infinity were already refused by the condition above.
        st.planar_angle_threshold = std::clamp(angle, 0.5f, 90.0f);
        // The selection state keeps its own copy of the angle. Both must be set together, or angle
        // selection would go on with the old limit.
        t.selection.angle_threshold_deg = st.planar_angle_threshold;
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) Save(st);
    AppSettings::DrawRichTooltip("Planar Angle Threshold",
                                 "Maximum dihedral angle between adjacent polygons included in Angle Select.", nullptr,
                                 true);
    ImGui::SetNextItemWidth(-1);
    vesk_uv::ui::LegibleSliderInt("##shelf_fill_holes", &st.angle_fill_holes_threshold, 0, 50, "Fill Gaps: %d faces");
    // Both sliders save only when the edit ends, not on each step of a drag.
    if (ImGui::IsItemDeactivatedAfterEdit()) Save(st);
    AppSettings::DrawRichTooltip("Fill Small Holes",
                                 "Automatically include small enclosed islands/holes up to N faces inside Angle Select.",
                                 nullptr, true);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
}

void WirePod(AppSettings& st, ToolTargets& t) {
    if (BeginPod("##shelf_wire_pod", Tok("accent_primary"), 0.7f)) {
        SelectionState& sel = t.selection;
        // Measured inside the pod, whose padding makes it narrower than the section, so the
        // section's own layout values would be too wide here.
        const float pw = ImGui::GetContentRegionAvail().x;
        const float H21 = std::max(ImGui::GetFrameHeight(), 21 * ShelfScale());
        ImGui::TextColored(Tok("accent_primary"), "Live Wire Options");
        const float half = std::floor((pw - 4) / 2), third = std::floor((pw - 8) / 3);
        // This is the same setting as the snap checkboxes in the weld popup, the wire popup and
        // the edge options, so a change in one shows in all of them.
        if (ToggleColoured(st.snap_to_seams ? "Snap: ON##shelf_snap" : "Snap: OFF##shelf_snap", st.snap_to_seams,
                           ImVec2(half, H21))) {
            st.snap_to_seams = !st.snap_to_seams;
            Save(st);
        }
        AppSettings::DrawRichTooltip("Snap to Seams",
                                     "Magnetic-snap Live Wire cursor and waypoints to seam vertices and borders.",
                                     nullptr, true);
        ImGui::SameLine(0, 4);
        // The label, the colour and the value stored on a click all derive from this one reading.
        const bool edit = sel.live_wire_edit_waypoints != 0;
        if (ToggleColoured(edit ? "Edit Pts: ON##shelf_edit" : "Edit Pts: OFF##shelf_edit", edit, ImVec2(half, H21)))
            sel.live_wire_edit_waypoints = edit ? 0 : 1;
        AppSettings::DrawRichTooltip("Edit Live Wire Waypoints",
                                     "Move existing waypoints or insert points along the path instead of adding to "
                                     "the end.",
                                     "U", true);
        // Three buttons fit the pod's width here, in place of the popup's fixed 60 px. The ids
        // differ from the popup's because both rows can be open at once.
        WaypointRow(t, {"shelf_wire_undo", "Cut Seam##shelf_wire_cut", "Clear##shelf_wire_cancel"},
                    ImVec2(third, H21));
        ImGui::Spacing();
        bool crease = sel.live_wire_crease_snap != 0;
        if (ImGui::Checkbox("Crease Snap##lw_fa_selpod", &crease)) {
            sel.live_wire_crease_snap = crease ? 1 : 0;
            // The routing weights are part of the graph, so toggling the crease bias has no effect
            // on new paths until it is rebuilt.
            sel.RebuildShortestPathGraph(t.canvas.Mesh());
        }
        AppSettings::DrawRichTooltip("Crease Snap",
                                     "Bias Live Wire shortest-path routing to follow sharp ridges and valleys.", nullptr,
                                     true);
        if (crease) {
            // The wider of the two labels sets the column, so both sliders start at the same x. A
            // widest label of 38 px puts them 48 px from the label's start.
            const float col = std::max(ImGui::CalcTextSize("Ridge").x, ImGui::CalcTextSize("Valley").x) + 10;
            const struct {
                const char* label;
                const char* id;
                float* value;
                const char* title;
                const char* body;
            } biases[2] = {
                {"Valley", "##lw_valley_selpod", &sel.live_wire_valley_bias, "Valley Bias",
                 "Preference strength for snapping Live Wire seams into concave creases and valleys."},
                {"Ridge", "##lw_ridge_selpod", &sel.live_wire_ridge_bias, "Ridge Bias",
                 "Preference strength for snapping Live Wire seams along convex ridges and hard edges."},
            };
            for (const auto& b : biases) {
                // Taken before the label is drawn, since SameLine needs a position measured from
                // the window's left edge and not from the end of the text.
                const float x0 = ImGui::GetCursorPosX();
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(b.label);
                ImGui::SameLine(x0 + col);
                ImGui::SetNextItemWidth(std::max(pw - col, 80.0f));
                if (vesk_uv::ui::LegibleSliderFloat(b.id, b.value, 0.0f, 10.0f, "%.1f", ImGuiSliderFlags_AlwaysClamp))
                    sel.RebuildShortestPathGraph(t.canvas.Mesh());
                AppSettings::DrawRichTooltip(b.title, b.body, nullptr, true);
            }
        }
    }
    // Called outside the if, because it closes the child and pops the styles even when the pod's
    // content is skipped.
    EndPod("##shelf_wire_pod");
}

void BoxPod(ToolTargets& t) {
    if (BeginPod("##shelf_box_pod", Tok("tool_active"), 0.65f)) {
        ImGui::TextColored(Tok("text_secondary"), "Box Selection Mode");
        // Four buttons leave three gaps of 3 px, hence the 9. A pod 280 px wide gives floor(271 /
        // 4) = 67 px for each, and 30 is the least.
        const float w = std::max(std::floor((ImGui::GetContentRegionAvail().x - 9) / 4), 30.0f);
        const float h = std::max(ImGui::GetFrameHeight(), 21 * ShelfScale());
        const struct {
            const char* label;
            BoxSelectMode mode;
            const char* title;
            const char* body;
        } modes[4] = {
            {"New##shelf_bm_rep", BoxSelectMode::Replace, "Replace Selection",
             "Box marquee replaces the previous selection."},
            {"+Add##shelf_bm_add", BoxSelectMode::Add, "Add to Selection (Shift)",
             "Box marquee adds enclosed items to the current selection."},
            {"-Sub##shelf_bm_sub", BoxSelectMode::Subtract, "Subtract from Selection (Ctrl)",
             "Box marquee removes enclosed items from the current selection."},
            {"Int##shelf_bm_int", BoxSelectMode::Intersect, "Intersect Selection (Shift+Ctrl)",
             "Keeps only previously selected elements inside the box."},
        };
        for (int i = 0; i < 4; ++i) {
            if (i > 0) ImGui::SameLine(0, 3);
            // The lit button is the one that equals the stored mode, so a mode set elsewhere shows
            // here without further work.
            if (ToggleColoured(modes[i].label, t.selection.box_select_mode == modes[i].mode, ImVec2(w, h)))
                t.selection.box_select_mode = modes[i].mode;
            AppSettings::DrawRichTooltip(modes[i].title, modes[i].body, nullptr, true);
        }
    }
    EndPod("##shelf_box_pod");
}

// The save column marks the options written to disk at once; the other two change only the live
// settings here.
void EdgeSelectionOptions(AppSettings& st) {
    const struct {
        const char* label;
        bool* value;
        bool save;
        const char* title;
        const char* body;
    } rows[4] = {
        {"Shortest Path (Shift+Box)", &st.edge_shortest_path_mode, true, "Shortest Path Grow",
         "Hold Shift while clicking in Edge or Face mode to select the shortest path from the previous anchor."},
        {"Triangle Aware Edge Loops", &st.edge_loop_triangle_aware, false, "Triangle-Aware Edge Loops",
         "Continue edge loop selection cleanly across poles and triangle fans."},
        {"Edge Ring Selection Mode", &st.edge_selection_ring_mode, false, "Edge Ring Mode",
         "Double-click / Alt+Click selects parallel edge rings instead of continuous edge loops."},
        {"Snap to Seams", &st.snap_to_seams, true, "Snap to Seams",
         "Snap cursor to seam endpoints and existing seam edges in Live Wire and Box modes."},
    };
    for (const auto& r : rows) {
        // The checkbox has to stand first in the condition. With the save flag in front, the rows
        // that do not save would not be drawn at all.
        if (ImGui::Checkbox(r.label, r.value) && r.save) Save(st);
        AppSettings::DrawRichTooltip(r.title, r.body, nullptr, true);
    }
}

void Selection(AppSettings& st, ToolTargets& t) {
    const Layout l = Measure();
    const float H = l.H22;
    // Five mode buttons with four gaps of 3 px: floor(288 / 5) = 57 px each at W = 300.
    const float fifth = std::floor((l.W - 12) / 5);
    const struct {
        SelectionElement e;
        const OperatorWords* op;
        const char* gui_id;
    } modes[5] = {
        {SelectionElement::Vertex, ShelfOp("mode_vert"), "##el_v"},
        {SelectionElement::Edge, ShelfOp("mode_edge"), "##el_e"},
        {SelectionElement::Face, ShelfOp("mode_face"), "##el_f"},
        {SelectionElement::Island, ShelfOp("mode_island"), "##el_i"},
        {SelectionElement::Element, ShelfOp("mode_object"), "##el_o"},
    };
    for (int i = 0; i < 5; ++i) {
        if (i > 0) ImGui::SameLine(0, 3);
        // With no mask given the default of 31 applies, so the mode buttons do not fade with the
        // selection. The matching mode is drawn as active.
        DrawToolButton({modes[i].op, modes[i].gui_id}, st, t, fifth, H, t.selection.element_mode == modes[i].e);
    }
    const struct {
        SelectionShape s;
        const OperatorWords* op;
    } tools[7] = {
        {SelectionShape::Box, ShelfOp("tool_box")},
        {SelectionShape::Lasso, ShelfOp("tool_lasso")},
        {SelectionShape::Paint, ShelfOp("tool_paint")},
        {SelectionShape::Wire, ShelfOp("tool_wire")},
        {SelectionShape::RelaxBrush, ShelfOp("tool_rbrush")},
        {SelectionShape::TargetWeld, ShelfOp("tool_weld")},
        {SelectionShape::Angle, ShelfOp("tool_angle")},
    };
    for (int i = 0; i < 7; ++i) {
        // Breaks the line after each third tool, so the seven tools form rows of three, three and
        // one.
        if (i % 3 != 0) ImGui::SameLine(0, 4);
        DrawToolButton({tools[i].op}, st, t, l.third, H, t.selection.shape_tool == tools[i].s);
    }
    // The option pod of the current tool; a Live Wire in a face-like mode has none.
    const SelectionElement em = t.selection.element_mode;
    // Paint, lasso, the relax brush and target weld have no options here and fall through to the
    // default.
    switch (t.selection.shape_tool) {
        case SelectionShape::Angle:
            AnglePod(st, t);
            break;
        case SelectionShape::Wire:
            if (em == SelectionElement::Vertex || em == SelectionElement::Edge) WirePod(st, t);
            break;
        case SelectionShape::Box:
            BoxPod(t);
            break;
        default:
            break;
    }
    EdgeSelectionOptions(st);
    ImGui::Spacing();
    // Read before the buttons below can hide or show anything, so the label and the active look of
    // the isolate button agree within the frame.
    const bool hidden = t.canvas.HasHiddenGeometry();
    DrawRows({{{ShelfOp("select_all"), "", "##bf_sel_all", 31},
               {ShelfOp("select_none"), "", "##bf_sel_none", 31},
               {ShelfOp("select_invert"), "", "##bf_sel_inv", 31}},
              {{ShelfOp("select_to_loops"), "", "##bf_to_loops", 31, true},
               {ShelfOp("select_to_rings"), "", "##bf_to_rings", 31, true}}},
             st, t, H);
    // While geometry is hidden the label changes to "Isolated"; a null label makes the button use
    // the operator's own words.
    DrawToolButton({ShelfOp("isolate_toggle"), "##iso", "##bf_isolate", 31, false, hidden ? "Isolated##iso" : nullptr},
                   st, t, l.third, H, hidden);
    ImGui::SameLine(0, 4);
    DrawToolButton({ShelfOp("hide"), "", "##bf_hide", 31, true},
                   st, t, l.third, H);
    ImGui::SameLine(0, 4);
    DrawToolButton({ShelfOp("show_all"), "", "##bf_show_all", 31, true},
                   st, t, l.third, H);
}

// The custom tools tray: the custom shelf list as a grid.
void CustomTools(AppSettings& st, ToolTargets& t) {
    const float s85 = std::clamp(ImGui::GetFontSize() / 16.0f, 0.85f, 2.25f);
    const float s = ShelfScale();
    const float H22 = std::max(22 * s, ImGui::GetFrameHeight());
    const char* add = "+ Add Tool v";
    // The button is at least as wide as its text plus the frame padding on both sides, so a large
    // font cannot cut the label off.
    if (ImGui::Button(add, ImVec2(std::max(ImGui::CalcTextSize(add).x + 2 * ImGui::GetStyle().FramePadding.x + 4, 105 * s85), H22)))
        ImGui::OpenPopup("AddToolToTrayPopup");
    AppSettings::DrawRichTooltip("Add Tool to Shelf", "Choose any engine command to pin into this custom tool tray.", nullptr, true);
    if (ImGui::BeginPopup("AddToolToTrayPopup")) {
        ImGui::TextColored(Tok("accent_primary"), "Add Tool to Custom Shelf");
        ImGui::Separator();
        // A category line is printed whenever the category differs from the previous entry's.
        // Operators must therefore come grouped by category, or a heading would appear more than
        // once.
        std::string last;
        for (const OperatorSearch::OperatorEntry& e : OperatorSearch::GetOperators()) {
            if (e.category != last) {
                ImGui::TextDisabled("%s", e.category.c_str());
                last = e.category;
            }
            const bool present = std::find(st.custom_shelf_items.begin(), st.custom_shelf_items.end(), e.id) != st.custom_shelf_items.end();
            // The id is appended to the name so two operators with equal names remain separate
            // items. The tick shows that the tool is already in the tray, and clicking it again
            // removes it.
            if (ImGui::MenuItem((e.name + "##tray_" + e.id).c_str(), nullptr, present)) {
                if (present) st.custom_shelf_items.erase(std::find(st.custom_shelf_items.begin(), st.custom_shelf_items.end(), e.id));
                else st.custom_shelf_items.push_back(e.id);
                Save(st);
            }
        }
        ImGui::EndPopup();
    }
    auto& items = st.custom_shelf_items;
    const float W = ImGui::GetContentRegionAvail().x;
    if (items.empty()) {
        ImGui::Spacing();
        ImGui::TextDisabled("No custom buttons in tray.");
        ImGui::TextDisabled("Click '+ Add Tool v' above or right-click any button.");
        // An empty grid offers no cells to drop on, so customizing needs this stand-alone target.
        // The list is empty, so the index passed is 0 and there is nothing to swap with; the swap
        // result is not used.
        if (st.enable_ui_customize) {
            ImGui::Button("Drop Tool Here to Add to Tray", ImVec2(W, std::max(26 * s, ImGui::GetFrameHeight())));
            CustomUI::WidgetSwap none;
            if (CustomUI::AcceptWidgetDrop(items, items.size(), none)) Save(st);
        }
        return;
    }
    // One column per 105 px, but at least two. A width of 330 gives three columns of floor((330 -
    // 8) / 3) = 107 px, and 200 still gives two.
    const int cols = std::max(2, static_cast<int>(W / 105));
    const float cell = std::floor((W - 4 * (cols - 1)) / cols);
    // While customizing, each cell gives up 22 px for the 20 px remove button and its 2 px gap.
    const float width = st.enable_ui_customize ? std::max(cell - 22, 36.0f) : cell;
    // A swap and a removal are only noted inside the loop and applied after it, because changing
    // the order or length there would make later cells draw the wrong entry.
    CustomUI::WidgetSwap swap;
    int remove = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        // The position goes on the id stack, so a tool that is in the tray twice still has
        // separate ids.
        ImGui::PushID(static_cast<int>(i));
        // Copied, since a drop or the context menu may change the list while this cell still needs
        // its id.
        const std::string id = items[i];
        const CustomUI::WidgetLookupEntry* w = CustomUI::FindWidget(id);
        const OperatorSearch::OperatorEntry* op = OperatorSearch::FindOperator(id);
        // The name for the menu comes from the widget, then from the operator, and in the end from
        // the raw id, so an entry that neither table knows still gets a menu.
        const std::string label = w ? w->widget->label : op ? op->name : id;
        // A widget may consist of several items. The group turns them into one, so the drop target
        // and the context menu cover the whole cell.
        ImGui::BeginGroup();
        CustomUI::RenderWidgetById(id, st, t, width);
        ImGui::EndGroup();
        if (CustomUI::AcceptWidgetDrop(items, i, swap)) Save(st);
        OperatorSearch::ShowButtonContextMenu(id.c_str(), label.c_str(), st);
        if (st.enable_ui_customize) {
            ImGui::SameLine(0, 2);
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(Scaled(Tok("status_error"), 0.72f).x, Scaled(Tok("status_error"), 0.72f).y, Scaled(Tok("status_error"), 0.72f).z, 0.92f));
            if (ImGui::Button("x", ImVec2(20, std::max(ImGui::GetFrameHeight(), 22 * s)))) remove = static_cast<int>(i);
            ImGui::PopStyleColor();
        }
        // No SameLine after the last column or the last entry. With three columns the line breaks
        // after entries 2 and 5, and what follows the grid starts on a new line.
        if ((i + 1) % static_cast<size_t>(cols) != 0 && i + 1 < items.size()) ImGui::SameLine(0, 4);
        ImGui::PopID();
    }
    if (CustomUI::ApplyWidgetSwap(items, swap)) Save(st);
    // Checked against the current size, because a drop or a menu action in the loop may have
    // shortened the list since the index was noted.
    if (remove >= 0 && static_cast<size_t>(remove) < items.size()) {
        items.erase(items.begin() + remove);
        Save(st);
    }
}

}  // namespace

// Draws one section by id and blocks its controls while a compute job runs. An id that matches
// nothing draws nothing.
void DispatchSectionBody(const std::string& id, AppSettings& st, ToolTargets& t) {
    const bool view = id == "view_overlays" || id == "view";
    // Read once and reused at the end. A button in the body may start a job, and testing again
    // there would end a disabled scope that was never begun. The view section stays usable, as it
    // only switches display options.
    const bool busy = !view && t.canvas.IsComputeJobRunning();
    if (busy) ImGui::BeginDisabled(true);
    // Several ids lead to the same body, and "transform" and "seams" draw two bodies one after the
    // other, so layouts that use either form of the ids work.
    if (id == "auto_seams") AutoSeams(st, t);
    else if (id == "seam_ops") SeamOps(st, t);
    else if (id == "unwrap_relax" || id == "relax_axis" || id == "unwrap") UnwrapRelax(st, t);
    else if (id == "constraints") Constraints(st, t);
    else if (id == "align_orient") AlignOrient(st, t);
    else if (id == "flip_fit") FlipFit(st, t);
    else if (id == "transform") {
        AlignOrient(st, t);
        FlipFit(st, t);
    } else if (id == "seams") {
        AutoSeams(st, t);
        SeamOps(st, t);
    } else if (id == "packing") Packing(st, t);
    else if (id == "similar_stack") SimilarStack(st, t);
    else if (id == "manual_snap_bake") ManualSnapBake(st, t);
    else if (id == "island_locking") IslandLocking(st, t);
    else if (id == "mesh_io") MeshIO(st, t);
    else if (id == "uv_sets") RenderUVSetsSimpleUI(st, t);
    else if (id == "texel_density") TexelDensity(st, t);
    else if (view) View(st, t);
    else if (id == "selection_vis" || id == "selection") Selection(st, t);
    else if (id == "custom_shelf" || id == "custom_tools") CustomTools(st, t);
    // Placed here and not in the bodies, so a body that returns early cannot leave the disabled
    // scope open.
    if (busy) ImGui::EndDisabled();
}

}  // namespace vesk_uv::ToolShelf::detail
