// The General, Viewport, Tools, Bridges and Performance pages of the
// settings window, and the page dispatch.
#include "ui/settings_pages.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ui/app_settings.h"
#include "ui/key_codes.h"
#include "ui/settings_ui_helpers.h"
#include "ui/settings_window.h"
#include "ui/theme_manager.h"
#include "ui/welcome_dialog.h"

namespace vesk_uv::ui {

namespace {

// Draws the settings window's pages as immediate-mode ImGui code: RenderSettingsPage picks a page,
// and the pages here lay out collapsible sections whose controls write straight into the
// AppSettings they are given. Check and SliderF join a control to its tooltip and its save, so a
// checkbox normally saves on the click and a slider on release. Settings the editors hold copies
// of go through ApplySettingsToEditor before the save. The shortcut filter text below is the only
// state kept here between frames; the row waiting for a key is AppSettings::rebinding_hotkey, with
// -1 for none.
char s_hk_filter[64] = "";

// Returns true only on the frame the box is toggled, so a caller can chain a follow-up on it, as
// the auto-sync box does. With save set to false the new value is live at once, but this click
// does not write the file. The save is handed s and not v, so v has to point into s for the edit
// to be written.
bool Check(const char* label, bool* v, const char* tip, const AppSettings& s, bool save = true) {
    const bool changed = ImGui::Checkbox(label, v);
    PlainTooltip(tip);
    if (changed && save) SaveSettingsFile(s);
    return changed;
}

// A slider whose value is written to the file once, on release.
void SliderF(const char* label, float* v, float lo, float hi, const char* fmt, const char* tip, const AppSettings& s,
             float width = 240) {
    ImGui::SetNextItemWidth(width);
    // ImGui lets a number be typed into a slider, even one outside its range, so the value is
    // clamped on each change: 5 typed into a 0.25 to 3 slider ends as 3.
    if (ImGui::SliderFloat(label, v, lo, hi, fmt)) *v = std::clamp(*v, lo, hi);
    // This test reads the last submitted item, so it has to stay behind the slider with no other
    // widget between them. Grabbing and releasing the slider without a change writes nothing.
    if (ImGui::IsItemDeactivatedAfterEdit()) SaveSettingsFile(s);
    PlainTooltip(tip);
}

// Relies on the codes from LeftCtrl to RightSuper being one unbroken run of modifiers. Another key
// placed inside that run could no longer be assigned, because HotkeyRow skips the whole range.
bool IsModifierKey(int code) { return code >= keys::LeftCtrl && code <= keys::RightSuper; }

// Translates the settings' own key code to the GLFW number that ImGui is asked about. A negative
// number means the key has no counterpart and counts as not pressed. The false turns key repeat
// off, so a key held down reports once.
bool KeyPressed(int code) {
    const int glfw = keys::KeyCodeToGlfwKey(code);
    return glfw >= 0 && ImGui::IsKeyPressed(glfw, false);
}

// A control with two states, chosen by s.rebinding_hotkey. A row whose number is not stored there
// shows its shortcut as a button, and a click stores the number. From the next frame the row takes
// the capturing branch, which polls the keyboard each time it is drawn until a key ends the
// capture. One integer holds the state, so starting on a second row ends the first row's capture.
void HotkeyRow(AppSettings& s, int row) {
    const ThemePalette& pal = ThemeManager::Instance().palette;
    const HotkeyAction action = static_cast<HotkeyAction>(row);
    // Several rows can carry the same button text, such as Unbound, so the row number goes into
    // the ImGui ID to tell them apart. Both ways out of the function have to pop it.
    ImGui::PushID(row);
    if (s.rebinding_hotkey != row) {
        const std::string label = s.GetKeyStr(action);
        if (ImGui::Button(label.empty() ? "Unbound" : label.c_str(), ImVec2(150, 0))) {
            // A pending mouse-slot rebind is called off first, so that the two kinds of capture do
            // not wait for input together.
            s.rebinding_mouse_slot = -1;
            s.rebinding_hotkey = row;
        }
        PlainTooltip("Click to assign a new keyboard shortcut for this action.");
        ImGui::PopID();
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Button, pal.accent_primary);
    ImGui::PushStyleColor(ImGuiCol_Text, pal.text_on_accent);
    // The result is ignored on purpose: during a capture the button is only a prompt, and clicking
    // it changes nothing.
    ImGui::Button("Press Key... (Esc)", ImVec2(150, 0));
    ImGui::PopStyleColor(2);
    PlainTooltip("Press any key combination to assign, Delete to unbind, or Esc to cancel.");
    const ImGuiIO& io = ImGui::GetIO();
    // Escape is tested before the scan below, so it ends the capture and leaves the old binding as
    // it was.
    if (KeyPressed(keys::Escape)) {
        s.rebinding_hotkey = -1;
    } else if (KeyPressed(keys::Delete) && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt) {
        // Only a bare Delete clears the binding, stored as key code 0 with no modifiers. With
        // Ctrl, Shift or Alt held, Delete is left to the scan below like other keys.
        s.hotkeys[row] = KeyBind{0, false, false, false};
        // The button label comes from cached text, so a change to hotkeys has to be followed by a
        // rebuild, or the row would go on showing the old shortcut.
        s.RebuildKeyStrCache();
        s.rebinding_hotkey = -1;
        SaveSettingsFile(s);
    } else {
        // Takes the first key found pressed in this frame, so if two go down together the lower
        // code wins; mouse codes lie past the end of the scan. Modifiers are skipped so that they
        // can be held first: Ctrl and Shift held, then K, stores K with both flags set. A modifier
        // on its own leaves the row waiting.
        for (int code = keys::Tab; code < keys::MouseLeft; ++code) {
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

}  // namespace

// A section's body runs only when BeginCollapsibleSection returns true. Its second argument is a
// string of search words, so a control added to a section should have its words added there too.
// Each body ends with Unindent(6), and a new section needs the same ending to keep the sections
// after it lined up.
void RenderCategoryGeneral(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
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
            // The combo has already stored the chosen index in nav_preset; this call then applies
            // the preset to the record. The save comes last so that the file receives the index
            // and its effects together. The clamp holds the index to the four entries of the list.
            ApplyNavigationPreset(s, std::clamp(s.nav_preset, 0, 3));
            SaveSettingsFile(s);
        }
        PlainTooltip("Applies industry-standard 2D and 3D mouse navigation bindings immediately.");
        SliderF("Zoom Sensitivity##cfg_zoom_sens", &s.nav_zoom_sensitivity, 0.25f, 3.0f, "%.2fx",
                "Multiplier for scroll wheel and drag zoom speed in both 2D and 3D viewports.", s);
        SliderF("Pan Sensitivity##cfg_pan_sens", &s.nav_pan_sensitivity, 0.25f, 3.0f, "%.2fx",
                "Multiplier for camera panning speed in both 2D UV canvas and 3D viewport.", s);
        Check("Enable Scroll Wheel Zoom##cfg_wheel_zoom", &s.cam_wheel_zoom_enabled,
              "Allow zooming 2D and 3D viewports with the mouse scroll wheel.", s);
        ImGui::SameLine();
        Check("Invert Zoom Direction##cfg_invert_zoom", &s.cam_invert_zoom,
              "Flip scroll wheel and drag zoom direction.", s);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Startup, Workspace & Files",
                                "startup auto save exit tooltips toolbar style icon text customize custom shelf 2d 3d "
                                "header layout",
                                true, searching, filter)) {
        Check("Auto-Save Settings on Exit##cfg_autosave", &s.auto_save_settings_on_exit,
              "Automatically save preferences, theme selection, and layout to plyra_settings.ini when closing Plyra.",
              s);
        Check("Show Illustrated Smart Tooltips##cfg_smart_tips", &s.show_smart_tooltips,
              "Display rich vector diagrams and hotkey hints when hovering UV tools.", s);
        const char* modes[] = {"Icon + Text", "Icon Only (Compact)", "Text Only"};
        ImGui::SetNextItemWidth(220);
        if (ImGui::Combo("Toolbar Button Style##cfg_tb_mode", &s.toolbar_icon_mode, modes, 3)) {
            s.toolbar_icon_mode = std::clamp(s.toolbar_icon_mode, 0, 2);
            SaveSettingsFile(s);
        }
        PlainTooltip("Choose how buttons in the Top Command Bar display icons and labels.");
        Check("Enable UI Customization Mode (Drag & Drop)##cfg_cust", &s.enable_ui_customize,
              "Allow dragging tool buttons onto the Custom Shelf or Top Command Bar.", s);
        // The final false skips the save for the three visibility boxes on this line. Their flags
        // change at once, but wait for a later save to reach the file.
        Check("Show Custom Shelf Window##cfg_show_cust", &s.show_custom_shelf,
              "Toggle the dockable Custom Shelf for user-pinned tools.", s, false);
        ImGui::SameLine();
        Check("Show 2D Toolbar##cfg_show_2d_tb", &s.show_2d_toolbar,
              "Show or hide the header toolbar inside the 2D UV Viewport.", s, false);
        ImGui::SameLine();
        Check("Show 3D Toolbar##cfg_show_3d_tb", &s.show_3d_toolbar,
              "Show or hide the header toolbar inside the 3D Viewport.", s, false);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Undo & History", "undo redo history steps limit memory", false, searching, filter)) {
        ImGui::SetNextItemWidth(240);
        if (ImGui::SliderInt("Undo History Limit##cfg_undo_limit", &s.undo_history_limit, 4, 200, "%d steps"))
            s.undo_history_limit = std::clamp(s.undo_history_limit, 4, 200);
        // Applying the limit waits for the release just as the save does. A drag from 100 to 50
        // that dips to 4 on the way hands the editors 50 and not the 4, so a passing value does
        // not become their undo depth.
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            ApplySettingsToEditor(s, hooks);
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
        // This text is separate from the window-wide search and survives closing the section,
        // because the buffer is static. ImGui edits it in place, with room for 63 bytes and the
        // terminator.
        ImGui::InputTextWithHint("##hk_filter", "Filter shortcuts...", s_hk_filter, sizeof s_hk_filter);
        ImGui::SameLine();
        if (ImGui::Button("Reset All Hotkeys")) {
            s.ResetDefaultHotkeys();
            // Ends a capture in progress, which would otherwise take the next key press and
            // overwrite one of the defaults just restored.
            s.rebinding_hotkey = -1;
            SaveSettingsFile(s);
        }
        PlainTooltip("Restore all keyboard shortcuts back to Plyra defaults.");
        ImGui::TextDisabled("Click any shortcut to rebind (Esc = cancel, Delete = unbind).");
        // Uses the height that is left less 12, held between 160 and 300: 250 left gives 238, 100
        // gives 160 and 600 gives 300. The table scrolls its rows inside this height instead of
        // growing with the number of actions.
        const float h = std::clamp(ImGui::GetContentRegionAvail().y - 12.0f, 160.0f, 300.0f);
        if (ImGui::BeginTable("HotkeyTable", 2,
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY,
                              ImVec2(0, h))) {
            ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("Shortcut", ImGuiTableColumnFlags_WidthFixed, 165);
            ImGui::TableHeadersRow();
            // The loop number serves both as the HotkeyAction value and, inside HotkeyRow, as the
            // index into s.hotkeys, so the enum and that array must stay in the same order.
            for (int row = 0; row < kHotkeyActionCount; ++row) {
                const char* name = GetHotkeyActionDisplayName(static_cast<HotkeyAction>(row));
                const std::string& key = s.GetKeyStr(static_cast<HotkeyAction>(row));
                // This filter and the window search below are independent, and a row has to pass
                // both. A match in either the action name or the shortcut text is enough, so a key
                // can be looked up as well as an action.
                if (s_hk_filter[0] != '\0' && !ContainsCaseInsensitive(name, s_hk_filter) &&
                    !ContainsCaseInsensitive(key, s_hk_filter))
                    continue;
                // Searching for the section itself keeps the full list: hotkey occurs in the fixed
                // phrase, so no row is dropped. Undo does not occur there, so just the rows whose
                // name or shortcut contains it remain.
                if (searching && !filter.empty() && !ContainsCaseInsensitive("keyboard shortcuts hotkey", filter) &&
                    !ContainsCaseInsensitive(name, filter) && !ContainsCaseInsensitive(key, filter))
                    continue;
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(name);
                ImGui::TableSetColumnIndex(1);
                // HotkeyRow may rebuild the cached shortcut text, so key should not be read after
                // this call.
                HotkeyRow(s, row);
            }
            ImGui::EndTable();
        }
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
}

void RenderCategoryViewport(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
    (void)hooks;
    if (BeginCollapsibleSection("2D Grid, UDIM & Checker",
                                "grid 2d udim labels snap subdivisions checker texture display scale opacity shell "
                                "flipped uv",
                                true, searching, filter)) {
        Check("Show 2D Grid##cfg_grid_2d", &s.show_grid_2d, "Show the UV grid behind the islands.", s);
        Check("Snap 2D Transforms to Grid##cfg_grid_snap", &s.grid_snap_enabled,
              "Snap 2D gizmo and modal translations to UV grid intersections.", s);
        Check("Show UDIM Labels##cfg_udim_labels", &s.show_udim_labels, "Show UDIM tile numbers in tile corners.", s);
        // Unlike the three boxes above, this one passes false and leaves the file alone when
        // clicked; the tint flag itself changes at once.
        Check("Color UV Islands by Object##cfg_col_obj", &s.color_by_object,
              "Assign a distinct deterministic tint per scene object in multi-object workflows.", s, false);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Line Widths & 3D Backdrop",
                                "3d gradient background floor grid wireframe opacity thickness seam island border hole "
                                "selected edge live wire",
                                true, searching, filter)) {
        SliderF("Wireframe Opacity##cfg_wire_op", &s.wireframe_opacity, 0.0f, 1.0f, "%.2f",
                "Opacity of the wireframe overlay.", s);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
}

void RenderCategoryTools(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
    (void)hooks;
    if (BeginCollapsibleSection("Packing & Padding Defaults",
                                "texture resolution padding bleed pack mode draft final rotation holes maximize fill "
                                "normalize td multi udim",
                                true, searching, filter)) {
        // InputInt2 edits two adjacent ints, while the record holds two separate uint32_t fields,
        // so the pair is copied out on each frame and written back on a change. Clamping before
        // the cast matters: -1 becomes 64 instead of wrapping to a huge unsigned number, and 20000
        // becomes 16384.
        int res[2] = {static_cast<int>(s.bleed_texture_res), static_cast<int>(s.bleed_texture_res_y)};
        ImGui::SetNextItemWidth(240);
        if (ImGui::InputInt2("Texture Resolution##cfg_tex_res", res)) {
            s.bleed_texture_res = static_cast<uint32_t>(std::clamp(res[0], 64, 16384));
            s.bleed_texture_res_y = static_cast<uint32_t>(std::clamp(res[1], 64, 16384));
        }
        // The record follows the typing, but the editors and the file get the size only when the
        // edit is finished, so half-typed numbers do not reach them.
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            ApplySettingsToEditor(s, hooks);
            SaveSettingsFile(s);
        }
        PlainTooltip("Texture size the padding and bleed are measured in (64 to 16384 texels).");
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
}

void RenderCategoryBridges(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
    const ThemePalette& pal = ThemeManager::Instance().palette;
    if (BeginCollapsibleSection("DCC Bridges & Sync",
                                "blender maya 3ds max zbrush goz bridge shm auto sync install import send polygroups "
                                "seams",
                                true, searching, filter)) {
        ImGui::TextColored(pal.accent_primary, "Blender / Maya / 3ds Max (Shared-Memory v5 Bridge)");
        // The order of the conditions matters. Check comes first so that the box is drawn even
        // without hooks; the pointer is then tested before the std::function inside it. When the
        // hook runs, the new value is already stored and saved, and it runs on a toggle, not on
        // each frame.
        if (Check("Global Auto-Sync with Connected DCC##cfg_auto_sync", &s.bridge_auto_sync_enabled,
                  "Automatically push UV changes back to connected DCC apps.", s) &&
            hooks != nullptr && hooks->set_bridge_auto_sync)
            hooks->set_bridge_auto_sync(s.bridge_auto_sync_enabled);
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        ImGui::TextColored(pal.accent_primary, "ZBrush GoZ Native Bridge");
        ImGui::TextColored(pal.status_warning, "ZBrush GoZ: Not found");
        // hooks may be null, and each std::function in it may be empty. One flag per button covers
        // both cases: it greys the button out and also guards the call, because calling an empty
        // std::function throws.
        const bool install = hooks != nullptr && hooks->on_install_goz;
        const bool import = hooks != nullptr && hooks->on_import_goz;
        const bool send = hooks != nullptr && hooks->on_send_to_zbrush;
        ImGui::BeginDisabled(!install);
        if (ImGui::Button("Install GoZ Target##cfg_goz_install") && install) hooks->on_install_goz();
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::BeginDisabled(!import);
        if (ImGui::Button("Import from ZBrush##cfg_goz_import") && import) hooks->on_import_goz();
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::BeginDisabled(!send);
        if (ImGui::Button("Send to ZBrush##cfg_goz_send") && send) hooks->on_send_to_zbrush();
        ImGui::EndDisabled();
        Check("GoZ Polygroups to Seams##cfg_goz_pg", &s.goz_polygroups_to_seams,
              "Turn ZBrush polygroup borders into UV seams on import.", s);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
}

void RenderCategoryPerformance(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching,
                               std::string_view filter, int category) {
    const ThemePalette& pal = ThemeManager::Instance().palette;
    if (BeginCollapsibleSection("GPU Backends & Throttling",
                                "gpu compute cuda opengl directx 12 dx12 renderer backend idle throttle fps power", true,
                                searching, filter)) {
        const char* compute[] = {"Auto (CUDA -> OpenGL)", "Force NVIDIA CUDA", "Force OpenGL Compute"};
        ImGui::SetNextItemWidth(260);
        if (ImGui::Combo("Compute Backend##cfg_compute_backend", &s.compute_backend_mode, compute, 3)) {
            s.compute_backend_mode = std::clamp(s.compute_backend_mode, 0, 2);
            SaveSettingsFile(s);
        }
        ImGui::SetNextItemWidth(260);
        const char* renderers[] = {"Auto (Match Compute)", "Force DirectX 12", "Force OpenGL 4.5 Core"};
        // The clamp goes into a copy, so an out-of-range stored mode still selects a valid label
        // without being rewritten. The stored value changes only when an entry is picked.
        const int current = std::clamp(s.renderer_backend_mode, 0, 2);
        if (ImGui::BeginCombo("Renderer Backend##cfg_renderer_backend", renderers[current])) {
            for (int i = 0; i < 3; ++i) {
                // Direct3D 12 does not exist on this platform.
                const bool unavailable = i == 1;
                // The suffix belongs to the open list. The closed combo reads renderers[current],
                // so a stored 1 appears there as plain Force DirectX 12. The disabled flag keeps
                // the entry visible while preventing it from being picked.
                const std::string label =
                    unavailable ? std::string(renderers[i]) + " (not available on this platform)" : renderers[i];
                if (ImGui::Selectable(label.c_str(), i == current,
                                      unavailable ? ImGuiSelectableFlags_Disabled : ImGuiSelectableFlags_None)) {
                    s.renderer_backend_mode = i;
                    SaveSettingsFile(s);
                }
            }
            ImGui::EndCombo();
        }
        PlainTooltip("Select graphics renderer for UI and 2D/3D viewports. Takes effect on next launch.");
        // Null hooks, an unset callback, a null result and an empty string all end as Unknown, so
        // the %s below is not given a null pointer.
        const char* name = hooks != nullptr && hooks->renderer_name ? hooks->renderer_name() : nullptr;
        ImGui::TextDisabled("Active Renderer: %s", name != nullptr && name[0] != '\0' ? name : "Unknown");
        Check("Enable Idle Frame Throttling (Save GPU Power)##cfg_idle_thr", &s.idle_throttle_enabled,
              "Sleep on OS events when viewports and input are idle to keep GPU usage near 0%.", s);
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
    if (BeginCollapsibleSection("Diagnostics & Reset",
                                "fps frame time diagnostics telemetry status bar reset current category reset all "
                                "factory defaults",
                                true, searching, filter)) {
        Check("Show FPS & Frame Time in Status Bar##cfg_perf_diag", &s.show_perf_diagnostics,
              "Append live frame rate and frame-time telemetry to the bottom status bar.", s);
        // ImGui's Framerate is a rolling average, so the figure lags a sudden change a little. At
        // 60 FPS the line shows 1000 / 60 = 16.67 ms; the threshold avoids dividing by zero and
        // shows 0.00 instead.
        const float fps = ImGui::GetIO().Framerate;
        ImGui::TextColored(pal.text_secondary, "Current UI Loop: %.1f FPS (%.2f ms/frame)", fps,
                           fps > 0.001f ? 1000.0f / fps : 0.0f);
        ImGui::Spacing();
        if (ImGui::Button("Reset Current Category##cfg_rst_cat_adv")) {
            // The record is reset first because the steps after it read from it. The staged scale
            // and font are then refreshed, or the Apply bar would still hold the values from
            // before the reset. The editors and the ImGui style follow, and the file is written
            // last.
            s.ResetCategoryDefaults(category);
            SyncPendingScaleFont(s);
            ApplySettingsToEditor(s, hooks);
            ThemeManager::Instance().ApplyToImGuiStyle(s.ui_scale, s.font_size);
            SaveSettingsFile(s);
        }
        ImGui::SameLine();
        const ImVec4 e = pal.status_error;
        // Scales the error colour's channels and forces full opacity: a red of 0.9 at 0.72 gives
        // 0.648. The button rests at 0.72, brightens to the plain colour under the pointer and
        // drops to 0.6 when pressed.
        auto times = [&](float k) {
            return ImVec4(std::clamp(e.x * k, 0.0f, 1.0f), std::clamp(e.y * k, 0.0f, 1.0f),
                          std::clamp(e.z * k, 0.0f, 1.0f), 1.0f);
        };
        ImGui::PushStyleColor(ImGuiCol_Button, times(0.72f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, e);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, times(0.6f));
        // The click only marks the popup as open; BeginPopupModal below draws it on each frame
        // until CloseCurrentPopup. The two strings must be identical and used in the same ID
        // scope, or the dialog would not appear.
        if (ImGui::Button("Reset All Settings...##cfg_rst_all"))
            ImGui::OpenPopup("Confirm Reset All Settings##cfg_rst_all_modal");
        // The colours are popped before the dialog is drawn, or its own buttons would take on the
        // error colour too.
        ImGui::PopStyleColor(3);
        if (ImGui::BeginPopupModal("Confirm Reset All Settings##cfg_rst_all_modal", nullptr,
                                   ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextColored(pal.status_warning, "Reset ALL Plyra Settings to Factory Defaults?");
            ImGui::TextDisabled("This resets navigation, hotkeys, theme (Plyra Dark), viewport display, tools, "
                                "bridges, and performance options.");
            ImGui::TextDisabled("Your saved custom .ini files in themes/ will NOT be deleted.");
            ImGui::Spacing();
            if (ImGui::Button("Reset Everything", ImVec2(160, 0))) {
                // Hotkeys get a reset call of their own after the loop over the categories. The
                // steps that follow keep the order of the single-category reset, with one save
                // once the whole record is in place.
                for (int c = 0; c < kSettingsCategoryCount; ++c) s.ResetCategoryDefaults(c);
                s.ResetDefaultHotkeys();
                SyncPendingScaleFont(s);
                ApplySettingsToEditor(s, hooks);
                ThemeManager::Instance().ApplyToImGuiStyle(s.ui_scale, s.font_size);
                SaveSettingsFile(s);
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancel", ImVec2(100, 0))) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        ImGui::Spacing();
        ImGui::Unindent(6);
    }
}

// The page to draw and the category to reset are separate because a search can draw pages other
// than the active one. A number outside 0 to 5 draws nothing. A new page needs a case here and a
// higher kSettingsCategoryCount, since Reset Everything loops up to that count.
void RenderSettingsPage(int category, AppSettings& s, const SettingsBridgeHooks* hooks, bool searching,
                        std::string_view filter, int reset_category) {
    switch (category) {
    case 0: RenderCategoryGeneral(s, hooks, searching, filter); break;
    case 1: RenderCategoryTheme(s, hooks, searching, filter); break;
    case 2: RenderCategoryViewport(s, hooks, searching, filter); break;
    case 3: RenderCategoryTools(s, hooks, searching, filter); break;
    case 4: RenderCategoryBridges(s, hooks, searching, filter); break;
    case 5: RenderCategoryPerformance(s, hooks, searching, filter, reset_category); break;
    default: break;
    }
}

}  // namespace vesk_uv::ui
