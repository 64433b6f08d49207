// The application-wide keyboard shortcuts.
#define GLFW_INCLUDE_NONE
#include "app/shell_shortcuts.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/mesh_flows.h"
#include "app/shell_state.h"
#include "ui/settings/app_settings.h"

namespace plyra::app {

using vesk_uv::AppSettings;
using vesk_uv::HotkeyAction;

namespace {

// The false turns key repeat off: the answer is true only in the frame where the key goes down, so
// holding F1 or F11 flips its state once and not again and again.
bool Pressed(int glfw_key) { return ImGui::IsKeyPressed(glfw_key, false); }

// Escape reaches both views (each ends its own gesture); true when either
// had something to cancel.
bool CancelViewInteractions(ShellScene& scene) {
    // Both views are asked before the results are joined. With the two calls written straight into
    // one "or", a gesture ended in the editor would skip the 3D view and leave its gesture open.
    // The 3D view may be null here, the editor may not.
    const bool editor = scene.canvas->CancelActiveInteraction();
    const bool view = scene.view3d && scene.view3d->CancelActiveInteraction();
    return editor || view;
}

// The built-in actions handled here and the command each runs.
struct ActionCommand {
    HotkeyAction action;
    const char* op_id;
    bool editing;  // refused while a compute job runs
};
// RunGlobalShortcuts walks the rows in order and tests each one, so two actions bound to the same
// key both run, upper row first. Unwrap, Redo, SelectNone and SelectAll have no row because each
// also depends on another condition there.
constexpr ActionCommand kActionCommands[] = {
    {vesk_uv::ModeVertex, "mode_vert", true},
    {vesk_uv::ModeEdge, "mode_edge", true},
    {vesk_uv::ModeFace, "mode_face", true},
    {vesk_uv::ModeIsland, "mode_island", true},
    {vesk_uv::ModeObject, "mode_object", true},
    {vesk_uv::PackFinal, "pack_final", true},
    {vesk_uv::PackIslands, "pack_draft", true},
    {vesk_uv::ToolLiveWire, "tool_wire", true},
    {vesk_uv::ToolBox, "tool_box", true},
    {vesk_uv::ToolLasso, "tool_lasso", true},
    {vesk_uv::ToolPaint, "tool_paint", true},
    {vesk_uv::ToolRelaxBrush, "tool_rbrush", true},
    {vesk_uv::SendToBlender, "send_blender", true},
    {vesk_uv::AutoSeam, "auto_seam", true},
    {vesk_uv::Rectify, "rectify", true},
    {vesk_uv::PinHard, "hard_pin", true},
    {vesk_uv::UnpinSelected, "unpin", true},
    {vesk_uv::AlignHorizontal, "align_h", true},
    {vesk_uv::AlignVertical, "align_v", true},
    {vesk_uv::ConstrainAutoHV, "constrain_hv", true},
    {vesk_uv::FlipConstraintOrientation, "flip_constraint", true},
    {vesk_uv::SplitUVs, "split_uv", true},
    {vesk_uv::CompleteSeamLoops, "complete_seams", true},
    {vesk_uv::SelectInvert, "select_invert", true},
    {vesk_uv::ToggleLiveSLIM, "live_slim", true},
    {vesk_uv::RelaxSLIM, "slim_relax", true},
    {vesk_uv::RelaxHoldBorders, "slim_relax_hold", true},
    {vesk_uv::ResetUV, "reset_uv", true},
    {vesk_uv::WeldIslands, "weld_islands", true},
    {vesk_uv::IsolateToggle, "isolate_toggle", true},
};

}  // namespace

// The receiving end of the three ids that RunGlobalShortcuts sends for Space. An unknown id
// touches nothing and gives false, so a caller can go on to treat it as an ordinary command.
bool RunSpaceRelaxPhase(ShellScene& scene, std::string_view id) {
    UVCanvas& e = *scene.canvas;
    if (id == "relax_hold_start") e.StartSpacebarRelax();
    else if (id == "relax_hold_step") e.StepSpacebarRelax();
    else if (id == "relax_hold_end") e.EndSpacebarRelax();
    else return false;
    return true;
}

void EndOrphanedSpaceRelax(ShellScene& scene) {
    // The test is for the key being up, not for its release: a release is reported in one frame
    // only and can be missed, while "up" stays true, so a later call still ends the gesture.
    if (scene.canvas->SpacebarRelaxActive() && !ImGui::IsKeyDown(GLFW_KEY_SPACE)) scene.canvas->EndSpacebarRelax();
}

float StepBrushRadius(float radius, bool increase) {
    // A radius of 100 steps by 15 to 115 or 85. At 10 the 1.5 is raised to 2, giving 12 or 8; at
    // 300 the 45 is cut to 30, giving 270 downwards. Up and then down does not return exactly: 115
    // steps down by 17.25 to 97.75.
    const float step = std::clamp(radius * 0.15f, 2.0f, 30.0f);
    return std::clamp(increase ? radius + step : radius - step, 5.0f, 300.0f);
}

void RunGlobalShortcuts(ShellScene& scene, const ShortcutContext& ctx, bool space_relax_active) {
    // Everything below uses the settings and calls ctx.run unchecked, and calling an empty
    // std::function throws.
    if (scene.settings == nullptr || !ctx.run) return;
    AppSettings& s = *scene.settings;
    const ImGuiIO& io = ImGui::GetIO();
    // A text field has the keyboard, or a key is being captured for a binding.
    if (io.WantTextInput || s.rebind_hotkey_index >= 0 || s.rebind_mouse_slot >= 0 ||
        !s.pending_shortcut_op_id.empty())
        return;
    auto fired = [&](HotkeyAction a, bool repeat = false) { return s.hotkeys[a].IsTriggered(io, repeat); };

    // 1. Per-operator hotkeys of ids without a built-in action (those use the
    //    action's own binding below, so nothing runs twice).
    for (const auto& [id, bind] : s.op_hotkeys) {
        HotkeyAction a;
        // The mapped action is not used, only whether there is one; `a` holds nothing meaningful
        // when the call gives false.
        if (AppSettings::TryMapOpIdToHotkeyAction(id, a)) continue;
        if (bind.IsTriggered(io, false)) ctx.run(id);
    }

    // 2. Fixed keys, with Ctrl and Alt up.
    bool toggled_shortcuts = false;
    if (!io.KeyCtrl && !io.KeyAlt) {
        if ((Pressed(GLFW_KEY_F1) && !io.KeyShift) || (io.KeyShift && Pressed(GLFW_KEY_SLASH))) {
            s.show_shortcuts_dialog = !s.show_shortcuts_dialog;
            // Kept for the rest of this frame: if OpenSettings is bound to the same key, the press
            // must not open the settings window as well.
            toggled_shortcuts = true;
        }
        if (Pressed(GLFW_KEY_F3) && !io.KeyShift) ctx.run("search_ops");
        if (Pressed(GLFW_KEY_Q) && !io.KeyShift) ctx.run("quick_favorites");
        // One press does one thing, the first that applies: stop a file read, close the shortcuts
        // dialog, close the settings, end a view gesture, clear the selection. An open popup, the
        // search window or the about and welcome windows keep Escape from this chain altogether.
        if (Pressed(GLFW_KEY_ESCAPE) && !io.KeyShift && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
            !ctx.search_open && !ctx.about_or_welcome_open) {
            if (MeshReadRunning(scene)) {
                CancelMeshRead(scene, true);
            } else if (s.show_shortcuts_dialog) {
                s.show_shortcuts_dialog = false;
            } else if (s.show_settings_window) {
                s.show_settings_window = false;
            } else if (!CancelViewInteractions(scene)) {
                // Nothing of the views' to cancel: the selection goes, as
                // one selection step.
                const SelectionState& sel = scene.selection;
                // With nothing selected, no command is run.
                if (sel.selected_poly_count + sel.selected_vert_count + sel.selected_edge_count > 0)
                    ctx.run("select_none");
            }
        }
        if ((Pressed(GLFW_KEY_F11) || Pressed(GLFW_KEY_TAB)) && !io.KeyShift) ToggleFullscreenPanel();
    }

    // 3. View and window actions.
    if (fired(vesk_uv::ToggleXRay)) ctx.run("view_3d_xray");
    // The view actions stand above the ComputeBusy return, so framing and X-ray still answer while
    // a job runs.
    if (fired(vesk_uv::FrameSelected)) ctx.run("frame_selected");
    if (fired(vesk_uv::FrameView)) ctx.run("frame_view");
    if (fired(vesk_uv::OpenSettings) && !toggled_shortcuts) s.show_settings_window = !s.show_settings_window;

    // 4. Editing actions, not while a compute job runs.
    if (scene.ComputeBusy()) return;
    // Alt must be up because Windows reports AltGr as Ctrl+Alt, and typing with it must not start
    // a file command.
    if (io.KeyCtrl && !io.KeyAlt) {
        if (io.KeyShift && Pressed(GLFW_KEY_S)) ctx.run("export_mesh_as");
        else if (!io.KeyShift && Pressed(GLFW_KEY_S)) ctx.run("export_mesh");
        else if (!io.KeyShift && Pressed(GLFW_KEY_O)) ctx.run("import_mesh");
    }
    if (fired(vesk_uv::Undo)) ctx.run("undo");
    // Ctrl+Shift+Z is a second key for redo. The else keeps one press from redoing twice when the
    // Redo action is itself bound to that chord.
    if (fired(vesk_uv::Redo)) ctx.run("redo");
    else if (io.KeyCtrl && io.KeyShift && !io.KeyAlt && Pressed(GLFW_KEY_Z)) ctx.run("redo");

    SelectionState& sel = scene.selection;
    // True when the wire tool is active in vertex or edge mode and has at least one waypoint. The
    // Unwrap key then switches waypoint editing on or off instead of unwrapping.
    const bool wire_points = sel.shape_tool == SelectionShape::Wire &&
                             (sel.element_mode == SelectionElement::Vertex ||
                              sel.element_mode == SelectionElement::Edge) &&
                             !sel.path_solver.waypoints.empty();
    if (fired(vesk_uv::Unwrap)) {
        if (wire_points) sel.live_wire_edit_waypoints = sel.live_wire_edit_waypoints ? 0 : 1;
        else ctx.run("unwrap");
    }
    for (const ActionCommand& ac : kActionCommands)
        if (fired(ac.action)) ctx.run(ac.op_id);

    if (sel.shape_tool == SelectionShape::Paint || sel.shape_tool == SelectionShape::RelaxBrush) {
        // The only actions read with repeat on, so holding the key keeps resizing. Outside the two
        // brush tools the keys are not read here.
        if (fired(vesk_uv::BrushRadiusDecrease, true)) sel.brush_radius = StepBrushRadius(sel.brush_radius, false);
        if (fired(vesk_uv::BrushRadiusIncrease, true)) sel.brush_radius = StepBrushRadius(sel.brush_radius, true);
    }
    if (io.KeyShift && !io.KeyCtrl && !io.KeyAlt && Pressed(GLFW_KEY_C)) ctx.run("cut_loop");
    // Deselecting wins when both are bound to one key.
    if (fired(vesk_uv::SelectNone)) ctx.run("select_none");
    else if (fired(vesk_uv::SelectAll)) ctx.run("select_all");

    const bool no_mods = !io.KeyCtrl && !io.KeyShift && !io.KeyAlt;
    // The press is tested first because the key also counts as down in that frame. Modifiers
    // matter only for the start: Shift pressed in mid-gesture must not stop the steps or swallow
    // the end. `space_relax_active` was read before this call, so the starting frame does not step
    // too.
    if (no_mods && Pressed(GLFW_KEY_SPACE)) ctx.run("relax_hold_start");
    else if (space_relax_active && ImGui::IsKeyDown(GLFW_KEY_SPACE)) ctx.run("relax_hold_step");
    else if (space_relax_active && ImGui::IsKeyReleased(GLFW_KEY_SPACE)) ctx.run("relax_hold_end");

    if (fired(vesk_uv::SelectEdgeRing)) s.edge_selection_ring_mode = !s.edge_selection_ring_mode;

    if (io.KeyAlt && !io.KeyCtrl && !io.KeyShift) {
        if (Pressed(GLFW_KEY_L)) ctx.run("select_to_loops");
        else if (Pressed(GLFW_KEY_R)) ctx.run("select_to_rings");
    }
    // H alone hides, Shift+H isolates, Alt+H shows all, and Alt+Shift+H does nothing.
    if (!io.KeyCtrl && Pressed(GLFW_KEY_H)) {
        if (!io.KeyAlt && io.KeyShift) ctx.run("isolate");
        else if (!io.KeyAlt) ctx.run("hide");
        else if (!io.KeyShift) ctx.run("show_all");
    }
}

}  // namespace plyra::app
