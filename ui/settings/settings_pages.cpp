// The General and Viewport pages of the settings window, the controls all
// pages share, and the page dispatch.
#include "ui/settings/settings_pages.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "ui/settings/app_settings.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/settings/key_codes.h"
#include "ui/settings/settings_ui_helpers.h"
#include "ui/settings/settings_window.h"
#include "ui/theme/theme_manager.h"
#include "ui/dialogs/welcome_dialog.h"

namespace vesk_uv::ui {

// Draws the General and Viewport pages and routes a category number to the function for its page.
// Widgets write directly into AppSettings; the Page helpers add the tooltip, the range check and
// the decision when to save, so a page is mostly a list of calls to them. Key and mouse rebinding
// is a small state machine: rebinding_hotkey and rebinding_mouse_slot name the entry being
// captured, with -1 for none, and the matching cell reads input while it is drawn. Changes that
// concern the editor go out through optional hooks, which are tested before use.
bool PageCheckbox(const char* label, bool* v, const char* tip, const AppSettings& s, SaveOn save) {
    const bool changed = ImGui::Checkbox(label, v);
    PlainTooltip(tip);
    // With SaveOn::Never the new value stays in memory until some other action writes the
    // settings.
    if (changed && save == SaveOn::Change) SaveSettingsFile(s);
    return changed;
}

// Returns true on each frame the value changes, so a caller can react during a drag, while
// SaveOn::Release writes the file once at the end. The caller's v usually points into s, which is
// why the range check must come before the save: a typed value is changed and committed together,
// and the file must get the corrected number.
bool PageSliderFloat(const char* label, float* v, float lo, float hi, const char* fmt, const char* tip,
                     const AppSettings& s, float width, SaveOn save) {
    ImGui::SetNextItemWidth(width);
    // Typed values (Ctrl+click) can leave the range: held inside it.
    const bool changed = ImGui::SliderFloat(label, v, lo, hi, fmt);
    // NaN needs its own test because std::clamp compares with < and would let it through.
    // Non-finite input becomes lo, even for plus infinity; a typed 7 in a 0.25 to 3.0 slider
    // becomes 3.0.
    if (changed) *v = std::isfinite(*v) ? std::clamp(*v, lo, hi) : lo;
    // Asks about the last item drawn, so it has to stay ahead of anything that could draw another
    // one.
    if (save == SaveOn::Release && ImGui::IsItemDeactivatedAfterEdit()) SaveSettingsFile(s);
    PlainTooltip(tip);
    return changed;
}

// Integer counterpart of PageSliderFloat with the same order of clamp, save and tooltip; integers
// need no test for non-finite values.
bool PageSliderInt(const char* label, int* v, int lo, int hi, const char* fmt, const char* tip, const AppSettings& s,
                   float width, SaveOn save) {
    ImGui::SetNextItemWidth(width);
    const bool changed = ImGui::SliderInt(label, v, lo, hi, fmt);
    if (changed) *v = std::clamp(*v, lo, hi);
    if (save == SaveOn::Release && ImGui::IsItemDeactivatedAfterEdit()) SaveSettingsFile(s);
    PlainTooltip(tip);
    return changed;
}

// Gives neighbouring controls on all pages the same 16 pixel gap.
void PageSameLine() { ImGui::SameLine(0.0f, 16.0f); }

// Builds the text in a fixed order, so button 2 with Ctrl and Shift reads "Ctrl+Shift+MMB". The
// index follows ImGui's numbering of left, right, middle and two extra buttons. A button outside 0
// to 4, such as the -1 of an unbound slot, gives "Disabled" whatever the modifiers say.
std::string MouseBindLabel(int button, bool ctrl, bool shift, bool alt) {
    static const char* const kNames[5] = {"LMB", "RMB", "MMB", "Mouse4", "Mouse5"};
    if (button < 0 || button > 4) return "Disabled";
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (shift) out += "Shift+";
    if (alt) out += "Alt+";
    return out + kNames[button];
}

namespace {

char s_hk_filter[64] = "";
// Set by MouseSlotCell when a capture starts, then taken and cleared by RenderCategoryGeneral at
// the start of its next run.
bool s_mouse_rebind_skip_frame = false;

// Relies on the modifier codes forming one unbroken run from LeftCtrl to RightSuper; a code added
// inside that run would count as a modifier.
bool IsModifierKey(int code) { return code >= keys::LeftCtrl && code <= keys::RightSuper; }

// Translates a stored key code to the one ImGui is asked about. A code without a counterpart comes
// back negative and counts as not pressed, so loops may run over gaps in the numbering. The false
// argument turns off key repeat: a held key reports once.
bool KeyPressed(int code) {
    const int glfw = keys::KeyCodeToGlfwKey(code);
    return glfw >= 0 && ImGui::IsKeyPressed(glfw, false);
}

// Leaves two colours on ImGui's stack; the caller must pop both after drawing its button.
void CaptureColours(const ThemePalette& pal) {
    ImGui::PushStyleColor(ImGuiCol_Button, pal.accent_primary);
    ImGui::PushStyleColor(ImGuiCol_Text, pal.text_on_accent);
}

// One shortcut cell, either a button showing the binding or, while rebinding_hotkey equals row, a
// capture prompt. The row number is at once the HotkeyAction value and the index into s.hotkeys.
// Keys are read here, so a capture makes progress only on frames in which its row is drawn.
void HotkeyRow(AppSettings& s, int row) {
    const ThemePalette& pal = ThemeManager::Instance().palette;
    const HotkeyAction action = static_cast<HotkeyAction>(row);
    ImGui::PushID(row);
    if (s.rebinding_hotkey != row) {
        const std::string label = s.GetKeyStr(action);
        if (ImGui::Button(label.empty() ? "Unbound" : label.c_str(), ImVec2(150, 0))) {
            // Starting a keyboard capture ends a mouse capture, so one key press cannot serve
            // both.
            s.rebinding_mouse_slot = -1;
            s.rebinding_hotkey = row;
        }
        PlainTooltip("Click to assign a new keyboard shortcut for this action.");
        ImGui::PopID();
        return;
    }
    CaptureColours(pal);
    // The result is ignored: in this state the button is just a prompt, of the same width as the
    // normal one so the column does not jump.
    ImGui::Button("Press Key... (Esc)", ImVec2(150, 0));
    ImGui::PopStyleColor(2);
    PlainTooltip("Press any key combination to assign, Delete to unbind, or Esc to cancel.");
    const ImGuiIO& io = ImGui::GetIO();
    // Tested first, so Escape always cancels and cannot itself be assigned in this editor. The old
    // binding stays.
    if (KeyPressed(keys::Escape)) {
        s.rebinding_hotkey = -1;
    } else if (KeyPressed(keys::Delete) && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt) {
        // Code 0 stands for no key. This branch needs Delete without Ctrl, Shift or Alt;
        // Ctrl+Delete goes on to the loop below and can be bound like other combinations.
        s.hotkeys[row] = KeyBind{0, false, false, false};
        // The button text comes from GetKeyStr, so the cached strings must be rebuilt after a
        // binding changes or the old text would stay on screen.
        s.RebuildKeyStrCache();
        s.rebinding_hotkey = -1;
        SaveSettingsFile(s);
    } else {
        // Covers the codes from Tab up to, but not including, the first mouse button. If two keys
        // go down in one frame, the lower code wins through the break.
        for (int code = keys::Tab; code < keys::MouseLeft; ++code) {
            // A modifier alone does not finish the capture. Pressing Ctrl keeps the prompt open,
            // and a following K is stored as K with the Ctrl flag set.
            if (IsModifierKey(code) || !KeyPressed(code)) continue;
            s.hotkeys[row] = KeyBind{code, io.KeyCtrl, io.KeyShift, io.KeyAlt};
            s.RebuildKeyStrCache();
            s.rebinding_hotkey = -1;
            SaveSettingsFile(s);
            break;
        }
    }
    ImGui::PopID();
}

// One camera slot's cell. `skip` is true in the frame right after the click
// that started a capture, so that click never becomes the binding.
void MouseSlotCell(AppSettings& s, int slot, bool skip) {
    const ThemePalette& pal = ThemeManager::Instance().palette;
    // A reference into the settings, so assigning to b below changes the stored binding itself.
    MouseBind& b = s.cam_mouse[slot];
    ImGui::PushID(slot + 1000);
    if (s.rebinding_mouse_slot != slot) {
        const std::string label = MouseBindLabel(b.button, b.ctrl, b.shift, b.alt);
        if (ImGui::Button(label.c_str(), ImVec2(124, 0))) {
            // Takes effect in the next frame: RenderCategoryGeneral has already read the flag for
            // this one.
            s_mouse_rebind_skip_frame = true;
            s.rebinding_mouse_slot = slot;
            // The reverse of the rule in HotkeyRow: one capture at a time, keyboard or mouse.
            s.rebinding_hotkey = -1;
        }
        PlainTooltip("Click to assign a custom mouse button (+ modifiers) for this camera action.");
        ImGui::PopID();
        return;
    }
    CaptureColours(pal);
    ImGui::Button("Click Mouse... (Esc)", ImVec2(124, 0));
    ImGui::PopStyleColor(2);
    PlainTooltip("Click any mouse button (+ Ctrl/Shift/Alt), Delete to unbind, or Esc to cancel.");
    // Popped before the early return for skip, so each path leaves the ID stack balanced.
    ImGui::PopID();
    if (skip) return;
    const ImGuiIO& io = ImGui::GetIO();
    if (KeyPressed(keys::Escape)) {
        // Cancels and leaves b as it was; nothing is saved because nothing changed.
        s.rebinding_mouse_slot = -1;
    } else if (KeyPressed(keys::Delete) || KeyPressed(keys::Backspace)) {
        // Button -1 marks the slot as unbound, and MouseBindLabel then shows "Disabled". Delete
        // and Backspace both lead here, whatever modifiers are held.
        b = MouseBind{-1, false, false, false};
        s.rebinding_mouse_slot = -1;
        SaveSettingsFile(s);
    } else {
        // The press counts wherever the pointer is, not just over the cell. The lowest button
        // number wins if several go down in the same frame, and the modifiers are those held at
        // that moment.
        for (int button = 0; button < 5; ++button) {
            if (!ImGui::IsMouseClicked(button)) continue;
            b = MouseBind{button, io.KeyCtrl, io.KeyShift, io.KeyAlt};
            s.rebinding_mouse_slot = -1;
            SaveSettingsFile(s);
            break;
        }
    }
}

// Shows ten slots as five actions with two bindings each. The order of kActions is tied to the
// layout of s.cam_mouse, so an action cannot be moved in this list alone.
void CameraMouseTable(AppSettings& s, bool skip) {
    static const char* const kActions[5] = {"3D Orbit", "3D Pan", "3D Zoom (Drag)", "2D Pan", "2D Zoom (Drag)"};
    ImGui::TextDisabled("Click a slot to rebind (Esc = cancel, Delete = unbind).");
    if (ImGui::BeginTable("CameraMouseTable", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Primary Mouse", ImGuiTableColumnFlags_WidthFixed, 130);
        ImGui::TableSetupColumn("Alt Mouse", ImGuiTableColumnFlags_WidthFixed, 130);
        ImGui::TableHeadersRow();
        for (int a = 0; a < 5; ++a) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(kActions[a]);
            ImGui::TableSetColumnIndex(1);
            // Action a owns slots 2a and 2a + 1: "2D Pan" is a = 3, so its primary binding is slot
            // 6 and its alternative slot 7.
            MouseSlotCell(s, 2 * a, skip);
            ImGui::TableSetColumnIndex(2);
            MouseSlotCell(s, 2 * a + 1, skip);
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Reset Mouse Bindings")) {
        // Preset 0 is the Blender entry of the preset list. The sensitivities, wheel and invert
        // settings are reset one by one below, and an open mouse capture is dropped so that it
        // cannot overwrite a fresh binding.
        ApplyNavigationPreset(s, 0);
        s.nav_zoom_sensitivity = 1.0f;
        s.nav_pan_sensitivity = 1.0f;
        s.cam_wheel_zoom_enabled = true;
        s.cam_invert_zoom = false;
        s.rebinding_mouse_slot = -1;
        SaveSettingsFile(s);
    }
    PlainTooltip("Restore default Blender navigation bindings and 1.00x sensitivity.");
}

}  // namespace

// Draws four collapsible sections. Each one ends with Unindent(6) inside its own branch, so a
// closed section leaves the indentation alone.
void RenderCategoryGeneral(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
    const bool skip = s_mouse_rebind_skip_frame;
    // Cleared before anything is drawn. A cell clicked later in this frame sets the flag again,
    // and it then holds for exactly the next run; cleared at the end, it would be lost before it
    // was used.
    s_mouse_rebind_skip_frame = false;
    if (BeginCollapsibleSection("Navigation & Input",
                                "mouse navigation preset blender maya 3ds max zbrush zoom pan sensitivity orbit wheel "
                                "invert camera",
                                true, searching, filter)) {
        const char* presets[] = {"Blender (MMB Orbit / Shift+MMB Pan / Ctrl+MMB Zoom)",
                                 "Maya (Alt+LMB Orbit / Alt+MMB Pan / Alt+RMB Zoom)",
                                 "3ds Max (Alt+MMB Orbit / MMB Pan / Ctrl+Alt+MMB Zoom)",
                                 "ZBrush (RMB Orbit / Alt+RMB Pan / Ctrl+RMB Zoom)"};
        ImGui::SetNextItemWidth(340);
        if (ImGui::Combo("Navigation Preset##cfg_nav_preset", &s.nav_preset, presets, 4)) {
            // The combo has already stored the index. The clamp keeps the argument within the four
            // presets listed above.
            ApplyNavigationPreset(s, std::clamp(s.nav_preset, 0, 3));
            SaveSettingsFile(s);
        }
        PlainTooltip("Applies industry-standard 2D and 3D mouse navigation bindings immediately.");
        PageSliderFloat("Zoom Sensitivity##cfg_zoom_sens", &s.nav_zoom_sensitivity, 0.25f, 3.0f, "%.2fx",
                        "Multiplier for scroll wheel and drag zoom speed in both 2D and 3D viewports.", s, 240);
        PageSliderFloat("Pan Sensitivity##cfg_pan_sens", &s.nav_pan_sensitivity, 0.25f, 3.0f, "%.2fx",
                        "Multiplier for camera panning speed in both 2D UV canvas and 3D viewport.", s, 240);
        PageCheckbox("Enable Scroll Wheel Zoom##cfg_wheel_zoom", &s.cam_wheel_zoom_enabled,
                     "Allow zooming 2D and 3D viewports with the mouse scroll wheel.", s);
        PageSameLine();
        PageCheckbox("Invert Zoom Direction##cfg_invert_zoom", &s.cam_invert_zoom,
                     "Flip scroll wheel and drag zoom direction.", s);
        ImGui::Spacing();
        if (ImGui::TreeNode("Custom Camera Mouse Bindings")) {
            CameraMouseTable(s, skip);
            // Belongs inside the branch: ImGui pushes a tree level only when the node is open.
            ImGui::TreePop();
        }
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Startup, Workspace & Files",
                                "startup auto save exit tooltips toolbar style icon text customize custom shelf 2d 3d "
                                "header layout",
                                true, searching, filter)) {
        PageCheckbox("Auto-Save Settings on Exit##cfg_autosave", &s.auto_save_settings_on_exit,
                     "Automatically save preferences, theme selection, and layout to plyra_settings.ini when closing "
                     "Plyra.",
                     s);
        PageCheckbox("Show Illustrated Smart Tooltips##cfg_smart_tips", &s.show_smart_tooltips,
                     "Display rich vector diagrams and hotkey hints when hovering UV tools.", s);
        const char* modes[] = {"Icon + Text", "Icon Only (Compact)", "Text Only"};
        ImGui::SetNextItemWidth(220);
        if (ImGui::Combo("Toolbar Button Style##cfg_tb_mode", &s.toolbar_icon_mode, modes, 3)) {
            s.toolbar_icon_mode = std::clamp(s.toolbar_icon_mode, 0, 2);
            SaveSettingsFile(s);
        }
        PlainTooltip("Choose how buttons in the Top Command Bar display icons and labels.");
        PageCheckbox("Enable UI Customization Mode (Drag & Drop)##cfg_cust", &s.enable_ui_customize,
                     "Allow dragging tool buttons onto the Custom Shelf or Top Command Bar.", s);
        // The three visibility switches use SaveOn::Never: they take effect in memory and reach
        // the file with a later save, such as the layout button below.
        PageCheckbox("Show Custom Shelf Window##cfg_show_cust", &s.show_custom_shelf,
                     "Toggle the dockable Custom Shelf for user-pinned tools.", s, SaveOn::Never);
        PageSameLine();
        PageCheckbox("Show 2D Toolbar##cfg_show_2d_tb", &s.show_2d_toolbar,
                     "Show or hide the header toolbar inside the 2D UV Viewport.", s, SaveOn::Never);
        PageSameLine();
        PageCheckbox("Show 3D Toolbar##cfg_show_3d_tb", &s.show_3d_toolbar,
                     "Show or hide the header toolbar inside the 3D Viewport.", s, SaveOn::Never);
        ImGui::Spacing();
        // The layout lives in the settings file: one write saves both.
        if (ImGui::Button("Save UI Layout##btn_save_cfg")) CustomUI::SaveCustomUI(s, "plyra_custom_ui.ini");
        PlainTooltip("Save custom shelf items, top bar pins, and UI preferences.");
        ImGui::SameLine();
        if (ImGui::Button("Load UI Layout##btn_load_cfg")) CustomUI::LoadCustomUI(s, "plyra_custom_ui.ini");
        PlainTooltip("Reload saved custom shelf buttons and UI layout configuration.");
        ImGui::SameLine();
        if (ImGui::Button("Reset Custom Shelf##btn_rst_cfg")) CustomUI::ResetCustomUI(s);
        PlainTooltip("Restore the default starter set of Custom Shelf buttons.");
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Undo & History", "undo redo history steps limit memory", false, searching, filter)) {
        ImGui::SetNextItemWidth(240);
        if (ImGui::SliderInt("Undo History Limit##cfg_undo_limit", &s.undo_history_limit, 4, 200, "%d steps"))
            s.undo_history_limit = std::clamp(s.undo_history_limit, 4, 200);
        // The hook and the save wait for the end of the edit. Dragging from 100 down to 4 and back
        // to 50 in one go passes on only 50, so the low values on the way do not reach the undo
        // history.
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            if (hooks != nullptr && hooks->set_undo_limit) hooks->set_undo_limit(s.undo_history_limit);
            SaveSettingsFile(s);
        }
        PlainTooltip("Maximum number of undo snapshots kept in memory (4 to 200). Higher values use more RAM on dense "
                     "meshes.");
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Keyboard Shortcuts", "hotkey keybind shortcut keyboard rebind editor", false,
                                searching, filter)) {
        ImGui::SetNextItemWidth(220);
        ImGui::InputTextWithHint("##hk_filter", "Filter shortcuts...", s_hk_filter, sizeof s_hk_filter);
        ImGui::SameLine();
        if (ImGui::Button("Reset All Hotkeys")) {
            s.ResetDefaultHotkeys();
            // Ends an open capture, so the next key press does not replace one of the restored
            // defaults.
            s.rebinding_hotkey = -1;
            SaveSettingsFile(s);
        }
        PlainTooltip("Restore all keyboard shortcuts back to Plyra defaults.");
        ImGui::TextDisabled("Click any shortcut to rebind (Esc = cancel, Delete = unbind).");
        // Fits the scrolling table to the space left, within limits: with 200 pixels available it
        // gets 188, with 100 it still gets 160, and with 900 it stops at 300.
        const float h = std::clamp(ImGui::GetContentRegionAvail().y - 12.0f, 160.0f, 300.0f);
        if (ImGui::BeginTable("HotkeyTable", 2,
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY,
                              ImVec2(0, h))) {
            ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("Shortcut", ImGuiTableColumnFlags_WidthFixed, 165);
            ImGui::TableHeadersRow();
            for (int row = 0; row < kHotkeyActionCount; ++row) {
                const char* name = GetHotkeyActionDisplayName(static_cast<HotkeyAction>(row));
                // Read only above the HotkeyRow call, which may rebuild the cached key strings.
                const std::string& key = s.GetKeyStr(static_cast<HotkeyAction>(row));
                // Matches the action name or the shortcut text, so "ctrl" finds rows by their
                // binding. This box and the window's search below both apply, and a row must pass
                // the two of them.
                if (s_hk_filter[0] != '\0' && !ContainsCaseInsensitive(name, s_hk_filter) &&
                    !ContainsCaseInsensitive(key, s_hk_filter))
                    continue;
                // A search that matches the section's own words, such as "hotkey", keeps all rows.
                // Otherwise the text has to occur in the row's name or shortcut.
                if (searching && !filter.empty() && !ContainsCaseInsensitive("keyboard shortcuts hotkey", filter) &&
                    !ContainsCaseInsensitive(name, filter) && !ContainsCaseInsensitive(key, filter))
                    continue;
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(name);
                ImGui::TableSetColumnIndex(1);
                HotkeyRow(s, row);
            }
            ImGui::EndTable();
        }
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
}

namespace {

// Both the hook table and a single hook may be absent; the call then does nothing, so pages can
// use it without a test.
void MarkUVsDirty(const SettingsBridgeHooks* hooks) {
    if (hooks != nullptr && hooks->mark_uvs_dirty) hooks->mark_uvs_dirty();
}
void UpdateUVMetrics(const SettingsBridgeHooks* hooks) {
    if (hooks != nullptr && hooks->update_uv_metrics) hooks->update_uv_metrics();
}
// The target changed: the editor works with it, both views show it.
void PushTexelDensityTarget(const AppSettings& s, const SettingsBridgeHooks* hooks) {
    // The new target goes out before the two refresh calls, so what they set off can already work
    // with it.
    if (hooks != nullptr && hooks->set_texel_density_target) hooks->set_texel_density_target(s.target_texel_density);
    MarkUVsDirty(hooks);
    UpdateUVMetrics(hooks);
}

// Edits the target density in the unit chosen, while s.target_texel_density stays in texels per
// centimetre. Typed and measured targets both end in PushTexelDensityTarget, which keeps the
// editor and the views in step with the settings. Neither path saves the file itself.
void TexelDensityControls(AppSettings& s, const SettingsBridgeHooks* hooks) {
    ImGui::TextUnformatted("Texel Density Unit:");
    struct Unit {
        const char* label;
        const char* tip;
    };
    // The position in the table is the value stored in td_unit_mode: 0 for centimetre, 1 for
    // metre, 2 for inch. The factor and format choices below rely on the same numbers.
    static const Unit kUnits[3] = {{"tx / cm##cfg_cm", "Measure texel density in texels per centimeter."},
                                   {"tx / m##cfg_m", "Measure texel density in texels per meter."},
                                   {"tx / in##cfg_in", "Measure texel density in texels per inch."}};
    for (int u = 0; u < 3; ++u) {
        ImGui::SameLine();
        if (ImGui::RadioButton(kUnits[u].label, s.td_unit_mode == u)) {
            // Only the unit changes. The stored target is left alone and is shown converted
            // further down in the same frame.
            s.td_unit_mode = u;
            SaveSettingsFile(s);
        }
        PlainTooltip(kUnits[u].tip);
    }
    // Stored in texels per centimetre whatever the unit shown.
    const float f = s.td_unit_mode == 1 ? 100.0f : s.td_unit_mode == 2 ? 2.54f : 1.0f;
    const char* fmt = s.td_unit_mode == 1 ? "%.1f tx/m" : s.td_unit_mode == 2 ? "%.2f tx/in" : "%.2f tx/cm";
    // A stored 10.24 appears as 10.24 tx/cm, 1024.0 tx/m or 26.01 tx/in. The edit works on this
    // copy, which is converted back only when it changes.
    float shown = s.target_texel_density * f;
    ImGui::SetNextItemWidth(180);
    // The steps are scaled with the unit, so a click on plus always adds 0.5 texels per
    // centimetre: 50 in tx/m, 1.27 in tx/in.
    if (ImGui::InputFloat("Target Texel Density##cfg_td_val", &shown, 0.5f * f, 2.0f * f, fmt)) {
        // Input that is not a finite number falls back to the lower limit. The clamp comes after
        // the division because its limits are in texels per centimetre; in tx/m they correspond to
        // 5 and 409600.
        const float v = std::isfinite(shown) ? shown / f : 0.05f;
        s.target_texel_density = std::clamp(v, 0.05f, 4096.0f);
        PushTexelDensityTarget(s, hooks);
    }
    PlainTooltip("Reference texel density used by Get/Apply TD and the Texel Density heatmap.");
    // The button stands first in the condition, so it is drawn even when no hook is there; then a
    // click has no effect.
    if (ImGui::Button("Get TD from Selection##cfg_get_td") && hooks != nullptr && hooks->measure_texel_density) {
        const float td = hooks->measure_texel_density();
        // A result that is zero, negative or not finite is dropped and the old target stays. A
        // usable one is taken as texels per centimetre, without the unit factor.
        if (std::isfinite(td) && td > 0.0f) {
            s.target_texel_density = td;
            PushTexelDensityTarget(s, hooks);
        }
    }
    PlainTooltip("Sample average texel density of currently selected UV islands.");
    ImGui::SameLine();
    // Hands over the stored value, not the converted one, so the result does not depend on the
    // unit shown.
    if (ImGui::Button("Apply TD to Selection##cfg_app_td") && hooks != nullptr && hooks->apply_texel_density)
        hooks->apply_texel_density(s.target_texel_density);
    PlainTooltip("Scale selected UV islands uniformly to match Target Texel Density.");
    PageCheckbox("Scale Around Individual Island Centers##cfg_td_ind", &s.td_scale_individual_centers,
                 "When applying TD, scale each island around its own centroid rather than the combined bounding box.",
                 s, SaveOn::Never);
    PageCheckbox("Show Texel Density Badges on Shells##cfg_td_bdg", &s.show_shell_td_info,
                 "Draw live texel density labels directly over UV islands in 2D.", s, SaveOn::Never);
    PageSameLine();
    PageCheckbox("Selected Only##cfg_td_sel", &s.shell_td_selected_only,
                 "Only show texel density badges on currently selected shells.", s, SaveOn::Never);
    // Refreshes on each frame the slider moves, so the heatmap can follow the drag; the value
    // itself is not saved here.
    if (PageSliderFloat("Stretch Heatmap Sensitivity##cfg_str_sens", &s.stretch_sensitivity, 0.25f, 3.0f, "%.2fx",
                        "Adjusts how strongly UV area/angle distortion maps onto the blue-green-red stretch heatmap.",
                        s, 220, SaveOn::Never))
        UpdateUVMetrics(hooks);
    PageCheckbox("Sync 2D & 3D Heatmap Overlay##cfg_sync_hm", &s.sync_3d_overlay,
                 "Keep Stretch and Texel Density visualization modes synchronized between 2D and 3D viewports.", s,
                 SaveOn::Never);
}

}  // namespace

// Draws four sections, mostly through the Page helpers. Controls whose return value is used also
// notify the editor through a hook; the others just change AppSettings.
void RenderCategoryViewport(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
    if (BeginCollapsibleSection("2D Grid, UDIM & Checker",
                                "grid 2d udim labels snap subdivisions checker texture display scale opacity shell "
                                "flipped uv",
                                true, searching, filter)) {
        PageCheckbox("Show 2D UV Grid##cfg_grid2d", &s.show_grid_2d,
                     "Display major and minor coordinate grid lines in the 2D UV canvas.", s);
        PageSameLine();
        PageCheckbox("Show UDIM Labels (1001...)##cfg_udim_lbl", &s.show_udim_labels,
                     "Render UDIM tile indices (1001, 1002...) in tile corners.", s);
        PageCheckbox("Snap 2D Transforms to Grid##cfg_grid_snap", &s.grid_snap_enabled,
                     "Snap 2D gizmo and modal translations to UV grid intersections.", s);
        // The changed count also goes out as a hook call, because writing it to AppSettings does
        // not by itself mark the UV data for an update.
        if (PageSliderInt("Grid Major Divisions##cfg_g_maj", &s.grid_subdivisions, 1, 32, "%d",
                          "Number of major grid divisions per UDIM tile (default: 8).", s, 220))
            MarkUVsDirty(hooks);
        if (PageSliderInt("Grid Minor Sub-Divisions##cfg_g_min", &s.grid_sub_divisions, 1, 16, "%d",
                          "Number of minor subdivisions inside each major grid cell.", s, 220))
            MarkUVsDirty(hooks);
        ImGui::Spacing();
        const char* modes[] = {"Off (Shaded / Heatmap Only)", "Procedural Color Checker",
                               "Number & Symbol UV Checker (A1..H8)", "Loaded Image Texture (DCC / Custom)"};
        ImGui::SetNextItemWidth(280);
        if (ImGui::Combo("Texture Display Mode##cfg_tex_mode", &s.texture_display_mode, modes, 4)) {
            s.texture_display_mode = std::clamp(s.texture_display_mode, 0, 3);
            SaveSettingsFile(s);
        }
        PlainTooltip("Choose whether to preview a procedural checker, UV orientation map, or loaded material image.");
        // The value shown twice ("8 x 8"): the text is made before the slider.
        char checker[48];
        // The finished text serves as the slider's format. It contains no percent conversion, so
        // ImGui prints it as it stands, and during a drag it shows the value from before this
        // frame's change. Digits are rounded for display only: 8.4 reads "8 x 8" and stays 8.4.
        std::snprintf(checker, sizeof checker, "%.0f x %.0f", s.checker_repeat, s.checker_repeat);
        PageSliderFloat("Checker Scale##cfg_chk_rep", &s.checker_repeat, 1.0f, 128.0f, checker,
                        "Number of checker tiles per [0, 1] UDIM square.", s, 220);
        PageSliderFloat("2D Texture Opacity##cfg_tex_op", &s.texture_opacity_2d, 0.05f, 1.0f, "%.2f",
                        "Brightness / opacity of the checker or image texture in the 2D UV view.", s, 220);
        PageSliderFloat("2D UV Shell Opacity##cfg_sh_op", &s.shell_opacity_2d, 0.05f, 0.95f, "%.2f",
                        "Fill opacity of UV shells when a background texture or checker is displayed.", s, 220);
        PageCheckbox("Show Texture in 2D##cfg_t2d", &s.show_texture_2d,
                     "Render active checker or loaded texture in the 2D UV canvas.", s, SaveOn::Never);
        PageSameLine();
        PageCheckbox("Show Texture in 3D##cfg_t3d", &s.show_texture_3d,
                     "Render active checker or loaded texture on the 3D mesh.", s, SaveOn::Never);
        PageCheckbox("Render Texture on 2D Background##cfg_tbg", &s.texture_on_2d_background,
                     "Draw texture across the 2D [0,1] tile background behind semi-transparent shells.", s,
                     SaveOn::Never);
        PageSameLine();
        PageCheckbox("Tile Across UDIMs##cfg_tudim", &s.bg_texture_tile_udims,
                     "Repeat the 2D background texture across adjacent UDIM tiles.", s, SaveOn::Never);
        PageCheckbox("Highlight Flipped UVs##cfg_flip_uv", &s.show_flipped_uvs,
                     "Tint UV triangles with inverted (negative-area) winding.", s);
        // Tested after the checkbox, so the intensity slider appears or goes in the same frame as
        // the click. Its label is all id, and the format text names the value instead.
        if (s.show_flipped_uvs) {
            ImGui::SameLine();
            PageSliderFloat("##cfg_flip_int", &s.flipped_uv_intensity, 0.0f, 1.0f, "Intensity: %.2f",
                            "Strength of the flipped-face tint in the 2D UV canvas.", s, 160);
        }
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Line Widths & 3D Backdrop",
                                "3d gradient background floor grid wireframe opacity thickness seam island border hole "
                                "selected edge live wire",
                                true, searching, filter)) {
        PageCheckbox("3D Vertical Gradient Backdrop##cfg_3d_grad", &s.show_3d_bg_gradient,
                     "Draw a smooth vertical gradient (Top -> Bottom theme colors) behind the 3D viewport.", s);
        PageSameLine();
        PageCheckbox("3D Perspective Floor Grid##cfg_3d_grid", &s.show_3d_floor_grid,
                     "Draw a reference perspective ground grid in the 3D viewport.", s);
        ImGui::Spacing();
        struct Row {
            const char* label;
            // Points at a field of s, so the shared loop below edits the settings directly. A new
            // line width needs just another row here.
            float* v;
            float lo, hi;
            const char* fmt;
            const char* tip;
        };
        const Row rows[] = {
            {"Wireframe Opacity##cfg_wf_op", &s.wireframe_opacity, 0.05f, 0.9f, "%.2f",
             "Opacity of UV wireframe edges in 2D and 3D views."},
            {"Wireframe Thickness##cfg_wf_thk", &s.wireframe_thickness, 0.5f, 4.0f, "%.1f px",
             "Pixel thickness of wireframe lines."},
            {"Seam Line Width (3D)##cfg_sm_w", &s.seam_line_width, 1.0f, 10.0f, "%.1f px",
             "Pixel width of cut UV seams rendered in the 3D viewport."},
            {"Island Border Width##cfg_ib_w", &s.island_border_width, 1.0f, 10.0f, "%.1f px",
             "Pixel width of outer UV island boundary contours."},
            {"Mesh Hole Border Width##cfg_mh_w", &s.mesh_hole_width, 1.0f, 10.0f, "%.1f px",
             "Pixel width of open topological mesh holes."},
            {"Selected Edge Width##cfg_se_w", &s.selected_edge_width, 1.0f, 10.0f, "%.1f px",
             "Pixel width of highlighted selected edges."},
            {"Live Wire Path Width##cfg_lw_w", &s.live_wire_width, 1.0f, 10.0f, "%.1f px",
             "Pixel width of the interactive shortest-path seam wire."},
            {"Shell Selection Opacity##cfg_ssel_op", &s.shell_selection_opacity, 0.0f, 1.0f, "%.2f",
             "Fill intensity of selected UV shells in 2D and 3D viewports."},
        };
        // All eight sliders share width and save rule: the change is kept in memory and written
        // with a later save.
        for (const Row& r : rows) PageSliderFloat(r.label, r.v, r.lo, r.hi, r.fmt, r.tip, s, 220, SaveOn::Never);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Texel Density & Heatmaps",
                                "texel density td unit cm m in target badges stretch heatmap sensitivity sync 2d 3d",
                                false, searching, filter)) {
        TexelDensityControls(s, hooks);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Advanced Overlays & Diagnostics",
                                "bleed contour band opacity overlap glow color by object diagnostic", false, searching,
                                filter)) {
        // The overlay controls in this section use SaveOn::Never, so trying out values does not
        // write the file.
        PageSliderFloat("Bleed Contour Width##cfg_bld_w", &s.bleed_line_width, 1.0f, 8.0f, "%.1f px",
                        "Pixel width of the bleed margin contour outline around islands.", s, 220, SaveOn::Never);
        PageSliderFloat("Bleed Band Opacity##cfg_bld_op", &s.bleed_fill_opacity, 0.0f, 1.0f, "%.2f",
                        "Fill opacity of the pixel padding band preview around islands.", s, 220, SaveOn::Never);
        PageSliderFloat("Overlap Glow Opacity##cfg_ovl_op", &s.overlap_glow_opacity, 0.0f, 1.0f, "%.2f",
                        "Intensity of the overlap highlight where UV faces intersect.", s, 220, SaveOn::Never);
        PageCheckbox("Color UV Islands by Object##cfg_col_obj", &s.color_by_object,
                     "Assign a distinct deterministic tint per scene object in multi-object workflows.", s,
                     SaveOn::Never);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
}

// Maps the category index to its page. Two arguments concern one page each: texture_cap_changed
// goes to category 4 and reset_category to category 5. An index outside 0 to 5 draws nothing.
void RenderSettingsPage(int category, AppSettings& s, const SettingsBridgeHooks* hooks, bool* texture_cap_changed,
                        bool searching, std::string_view filter, int reset_category) {
    switch (category) {
    case 0: RenderCategoryGeneral(s, hooks, searching, filter); break;
    case 1: RenderCategoryTheme(s, hooks, searching, filter); break;
    case 2: RenderCategoryViewport(s, hooks, searching, filter); break;
    case 3: RenderCategoryTools(s, hooks, searching, filter); break;
    case 4: RenderCategoryBridges(s, hooks, texture_cap_changed, searching, filter); break;
    case 5: RenderCategoryPerformance(s, hooks, searching, filter, reset_category); break;
    default: break;
    }
}

}  // namespace vesk_uv::ui
