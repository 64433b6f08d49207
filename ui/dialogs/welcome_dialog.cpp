/*
 * Shows a three-page setup modal that writes the user's choices straight into the settings and
 * saves them as it goes, without an apply or cancel step. Open only raises flags; a later Render
 * opens the popup, draws the header, page buttons, current page and footer, and marks the welcome
 * as completed when the user closes it. Theme changes go through the theme manager, and the bridge
 * page reaches the program through optional hooks. The open flags and the current step are
 * unsynchronised statics, so calls belong on the GUI thread.
 */
#include "ui/dialogs/welcome_dialog.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "diag/user_paths.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/font_manager.h"
#include "ui/settings/key_codes.h"
#include "ui/dialogs/plyra_logo.h"
#include "ui/settings/settings_ui_helpers.h"
#include "ui/theme/legible_slider.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::ui {

namespace {

bool s_is_open = false;
// Kept apart from s_is_open so that OpenPopup is called once per Open; repeating it on each frame
// would bring the popup back after a close.
bool s_pending_open_popup = false;
// Page index from 0 to 2; the footer shows it plus one. The Back and Next buttons are left out at
// the ends, which keeps it in range.
int s_current_step = 0;

constexpr const char* kPopupId = "Welcome & Quick Setup###PlyraWelcomeModal";
// No community pages exist for this build: the buttons stay disabled.
constexpr const char* kCommunityForumUrl = "";
constexpr const char* kDocumentationUrl = "";

// Writes the settings to the user's settings path at once, so a choice survives even if the dialog
// is never finished.
void Save(const AppSettings& s) { s.SaveToFile(plyra::GetSettingsPathUtf8()); }

// Shorthand for the preset table. The modifiers come in the order ctrl, shift, alt, so B(0, false,
// false, true) is Alt with the left button.
MouseBind B(int button, bool ctrl = false, bool shift = false, bool alt = false) {
    return MouseBind{button, ctrl, shift, alt};
}

ImVec4 Brighter(const ImVec4& c, float k) {
    return ImVec4(std::clamp(c.x * k, 0.0f, 1.0f), std::clamp(c.y * k, 0.0f, 1.0f), std::clamp(c.z * k, 0.0f, 1.0f),
                  1.0f);
}

}  // namespace

// Replaces the ten camera mouse bindings, including any the user had changed, and records the
// preset. It does not save; Render does that after the call.
void ApplyNavigationPreset(AppSettings& s, int preset) {
    // ImGui's button numbers: left 0, right 1, middle 2.
    constexpr int L = 0, R = 1, M = 2;
    const MouseBind none = B(-1);
    // One row per preset, in the order of the preset buttons in Render. Columns 0, 2 and 4 carry
    // the orbit, pan and zoom bindings that NavigationPresetHint spells out, so a change here
    // needs the same change there. A button of -1 fills the slots a preset leaves unused.
    const MouseBind rows[4][10] = {
        {B(M), B(L, false, false, true), B(M, false, true), none, B(M, true), none, B(M), B(L, false, false, true),
         B(M, true), none},
        {B(L, false, false, true), none, B(M, false, false, true), B(M), B(R, false, false, true), none,
         B(M, false, false, true), B(M), B(R, false, false, true), none},
        {B(M, false, false, true), B(L, false, false, true), B(M), none, B(M, true, false, true), none, B(M),
         B(M, false, false, true), B(M, true, false, true), none},
        {B(R), B(L, false, false, true), B(R, false, false, true), B(M), B(R, true), none, B(R, false, false, true),
         B(M), B(R, true), none},
    };
    // An unknown number falls back to the first preset, so 7 and -1 both store 0 and the table is
    // never read out of bounds.
    const int p = preset >= 0 && preset <= 3 ? preset : 0;
    s.nav_preset = p;
    for (int i = 0; i < 10; ++i) s.cam_mouse[i] = rows[p][i];
}

// The default case serves preset 0 and unknown numbers, matching the fallback in
// ApplyNavigationPreset. The text depends on the preset number alone and does not look at the
// bindings actually stored.
const char* NavigationPresetHint(int preset) {
    switch (preset) {
    case 1: return "Orbit: Alt+LMB  |  Pan: Alt+MMB  |  Zoom: Alt+RMB or Scroll Wheel";
    case 2: return "Orbit: Alt+MMB  |  Pan: MMB  |  Zoom: Ctrl+Alt+MMB or Scroll Wheel";
    case 3: return "Orbit: RMB  |  Pan: Alt+RMB (or MMB)  |  Zoom: Ctrl+RMB or Scroll Wheel";
    default: return "Orbit: MMB  |  Pan: Shift+MMB  |  Zoom: Ctrl+MMB or Scroll Wheel";
    }
}

// Starts again at the first page, even if the dialog was last left on another one.
void WelcomeDialog::Open() {
    s_is_open = s_pending_open_popup = true;
    s_current_step = 0;
}

// Hides the dialog without setting welcome_completed or saving, unlike the user's own ways of
// closing it in Render.
void WelcomeDialog::Close() { s_is_open = s_pending_open_popup = false; }
bool WelcomeDialog::IsOpen() { return s_is_open; }
int WelcomeDialog::CurrentStep() { return s_current_step; }

// Edits the settings in place, so changes count from the moment of the click. The six colours and
// two style variables pushed before the modal are popped on both ways out: the early one when it
// is not shown, and the normal end.
void WelcomeDialog::Render(AppSettings& settings, const WelcomeDialogHooks& hooks) {
    if (!s_is_open) return;
    if (s_pending_open_popup) {
        ImGui::OpenPopup(kPopupId);
        s_pending_open_popup = false;
    }
    ThemeManager& tm = ThemeManager::Instance();
    // References into the theme manager, not copies, so a theme applied on the first page can
    // already colour the items drawn after it in the same frame.
    const ThemePalette& pal = tm.palette;
    const ThemeStyleMetrics& met = tm.metrics;
    const float s = std::clamp(ImGui::GetFontSize() / 16.0f, 0.85f, 1.85f);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // Whole pixels at the font's scale: a 20-pixel font gives s = 1.25 and a window of 775 by 588.
    ImGui::SetNextWindowSize(ImVec2(std::round(620 * s), std::round(470 * s)), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, pal.window_bg);
    ImGui::PushStyleColor(ImGuiCol_TitleBg, pal.title_bar_bg);
    ImGui::PushStyleColor(ImGuiCol_TitleBgActive, pal.title_bar_active);
    ImGui::PushStyleColor(ImGuiCol_Border, pal.border);
    ImGui::PushStyleColor(ImGuiCol_Text, pal.text_primary);
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg,
                          ImVec4(pal.title_bar_bg.x, pal.title_bar_bg.y, pal.title_bar_bg.z, 0.68f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22 * s, 18 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, std::max(met.popup_rounding, 4.0f));
    bool open = true;
    // Scrolling is switched off, so a page has to fit the fixed size together with the footer;
    // anything taller would be cut.
    const bool shown = ImGui::BeginPopupModal(kPopupId, &open,
                                              ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                                                  ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                                  ImGuiWindowFlags_NoSavedSettings);
    if (!shown) {
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(6);
        // A hidden modal with the flag still set needs no more work. A cleared flag means the
        // title bar's close button was used, which counts as finishing the setup just like the end
        // of the method.
        if (open) return;
        s_is_open = false;
        settings.welcome_completed = true;
        Save(settings);
        return;
    }
    const int esc = keys::KeyCodeToGlfwKey(keys::Escape);
    // The key number is passed on only when the translation gave one, since a negative index must
    // not reach ImGui.
    if (esc >= 0 && ImGui::IsKeyPressed(esc, true)) {
        open = false;
        ImGui::CloseCurrentPopup();
    }
    const float W = ImGui::GetContentRegionAvail().x;
    DrawPlyraAppLogo(std::round(48 * s));
    ImGui::SameLine(0, 14 * s);
    ImGui::BeginGroup();
    ImGui::TextColored(pal.text_primary, "Welcome to Plyra");
    ImGui::SameLine(0, 10 * s);
    DrawPlyraPillBadge("Open Beta");
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(pal.text_secondary,
                       "Fast UV unwrapping, seam generation & packing - set up your workspace in seconds.");
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0, 8 * s));

    // Page tabs.
    const char* tabs[3] = {"1. Controls & Theme", "2. Font & Workspace", "3. Bridges & Community"};
    // Three buttons share the width with two gaps of 8. With W = 576 and s = 1 that is 560 / 3,
    // rounded down to 186, so the row cannot exceed the width.
    const float tab_w = std::floor((W - 2 * 8 * s) / 3);
    // Fixed for the frame, so the highlighted button and the page below agree even when a click
    // changes the step halfway; the new page appears on the next frame.
    const int step_at_start = s_current_step;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, std::max(met.frame_rounding, 3.0f));
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine(0, 8 * s);
        const bool current = i == step_at_start;
        // The number ranges starting at 50, 100, 200 and 300 keep the IDs of the button rows in
        // this window apart.
        ImGui::PushID(50 + i);
        ImGui::PushStyleColor(ImGuiCol_Button, current ? pal.header_active : pal.panel_bg);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, current ? pal.header_active : pal.header_hovered);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, pal.header_active);
        ImGui::PushStyleColor(ImGuiCol_Text, current ? pal.accent_primary : pal.text_secondary);
        if (ImGui::Button(tabs[i], ImVec2(tab_w, std::round(26 * s)))) s_current_step = i;
        ImGui::PopStyleColor(4);
        if (current) {
            // These give the rectangle of the last item, so they must be read before anything else
            // is drawn. The underline is the bottom 2.5 pixels of the current button.
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(a.x + 6 * s, b.y - 2.5f), ImVec2(b.x - 6 * s, b.y),
                                                      PackRGBA8(pal.accent_primary), 1.0f);
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0, 10 * s));

    // Four options with three gaps: 552 / 4 = 138 for W = 576 and s = 1.
    const float opt_w = std::floor((W - 3 * 8 * s) / 4);
    if (step_at_start == 0) {
        ImGui::TextColored(pal.accent_secondary, "Viewport Navigation Preset");
        ImGui::Dummy(ImVec2(0, 4 * s));
        const char* presets[4] = {"Blender", "Maya", "3ds Max", "ZBrush"};
        for (int i = 0; i < 4; ++i) {
            if (i > 0) ImGui::SameLine(0, 8 * s);
            ImGui::PushID(100 + i);
            if (DrawSelectableOptionButton(presets[i], settings.nav_preset == i, ImVec2(opt_w, std::round(34 * s)), pal,
                                           met)) {
                ApplyNavigationPreset(settings, i);
                Save(settings);
            }
            ImGui::PopID();
        }
        ImGui::Dummy(ImVec2(0, 4 * s));
        // Read after the buttons, so a preset clicked in this frame already shows its own hint.
        ImGui::TextColored(pal.text_secondary, "%s", NavigationPresetHint(settings.nav_preset));
        ImGui::Dummy(ImVec2(0, 16 * s));
        ImGui::TextColored(pal.accent_secondary, "Interface Theme");
        ImGui::Dummy(ImVec2(0, 4 * s));
        const char* themes[4] = {"Plyra Dark", "Blender", "Maya", "3ds Max"};
        for (int i = 0; i < 4; ++i) {
            if (i > 0) ImGui::SameLine(0, 8 * s);
            ImGui::PushID(200 + i);
            // ApplyTemplate runs only on a click, and if it fails nothing is synced or saved.
            if (DrawSelectableOptionButton(themes[i], tm.active_template == themes[i],
                                           ImVec2(opt_w, std::round(34 * s)), pal, met) &&
                tm.ApplyTemplate(themes[i])) {
                tm.ApplyToImGuiStyle(settings.ui_scale, settings.font_size);
                // The new theme has to be copied into the settings before Save, or the file would
                // keep the previous one.
                tm.SyncToAppSettings(settings);
                if (hooks.on_theme_applied) hooks.on_theme_applied();
                Save(settings);
            }
            ImGui::PopID();
        }
        ImGui::Dummy(ImVec2(0, 4 * s));
        ImGui::TextColored(pal.text_secondary, "Themes apply live to all viewports and the window title bar.");
    } else if (step_at_start == 1) {
        ImGui::TextColored(pal.accent_secondary, "Interface Font");
        ImGui::Dummy(ImVec2(0, 4 * s));
        // Runs on each frame this page is shown, before the font list is read, so it has to
        // tolerate repeated calls.
        FontManager::Init();
        const auto& fonts = FontManager::GetAvailableFonts();
        // At most the first six fonts are offered, which makes two rows of three.
        const int n = std::min<int>(static_cast<int>(fonts.size()), 6);
        for (int i = 0; i < n; ++i) {
            if (i % 3 != 0) ImGui::SameLine(0, 8 * s);
            const std::string& full = fonts[static_cast<size_t>(i)].display_name;
            // Drops a bracketed ending to fit the button: "Sample Sans (Variable)" becomes "Sample
            // Sans". A name that starts with " (" is kept whole, as cutting there would leave an
            // empty label. The tooltip shows the full name.
            const size_t cut = full.find(" (");
            const std::string label = cut == std::string::npos || cut == 0 ? full : full.substr(0, cut);
            ImGui::PushID(300 + i);
            // A custom font file takes precedence over the index, so no button is marked while one
            // is set. Choosing a listed font clears that path.
            const bool selected = settings.custom_font_path.empty() && settings.font_index == i;
            if (DrawSelectableOptionButton(label.c_str(), selected, ImVec2(tab_w, std::round(30 * s)), pal, met)) {
                settings.custom_font_path.clear();
                settings.font_index = i;
                settings.selected_font_name = full;
                // Only flagged here, because text already queued in this frame still refers to the
                // current font atlas.
                settings.font_rebuild_pending = true;
                Save(settings);
            }
            PlainTooltip(full.c_str());
            ImGui::PopID();
        }
        ImGui::Dummy(ImVec2(0, 6 * s));
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(pal.text_secondary, "Weight:");
        ImGui::SameLine(0, 10 * s);
        if (ImGui::RadioButton("Regular##w_fnt_reg", !settings.font_bold)) {
            settings.font_bold = false;
            settings.font_rebuild_pending = true;
            Save(settings);
        }
        ImGui::SameLine(0, 12 * s);
        if (ImGui::RadioButton("Bold##w_fnt_bld", settings.font_bold)) {
            settings.font_bold = true;
            settings.font_rebuild_pending = true;
            Save(settings);
        }
        ImGui::Dummy(ImVec2(0, 10 * s));
        ImGui::TextColored(pal.accent_secondary, "Display & Units");
        ImGui::Dummy(ImVec2(0, 4 * s));
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(pal.text_secondary, "UI Scale:");
        ImGui::SameLine(0, 8 * s);
        ImGui::SetNextItemWidth(std::round(170 * s));
        if (vesk_uv::ui::LegibleSliderFloat("##welcome_ui_scale", &settings.ui_scale, 0.75f, 2.0f, "%.2fx")) {
            // Keeps the scale between 0.75 and 2 whatever value the slider hands back, before the
            // style is computed from it.
            settings.ui_scale = std::clamp(settings.ui_scale, 0.75f, 2.0f);
            tm.ApplyToImGuiStyle(settings.ui_scale, settings.font_size);
        }
        // Asks about the slider, the last item drawn. Saving waits until it is released, so a drag
        // restyles the interface live but writes the file once.
        if (ImGui::IsItemDeactivatedAfterEdit()) Save(settings);
        PlainTooltip("Scale the entire interface for 1080p, 1440p, or 4K displays.");
        ImGui::SameLine(0, 18 * s);
        ImGui::TextColored(pal.text_secondary, "TD Units:");
        const char* units[3] = {"tx/cm##w_cm", "tx/m##w_m", "tx/in##w_in"};
        // The index is stored as td_unit_mode, so the order cm, m, inch is part of the saved
        // settings and must not be rearranged.
        for (int i = 0; i < 3; ++i) {
            ImGui::SameLine(0, i == 0 ? 6 * s : 8 * s);
            if (ImGui::RadioButton(units[i], settings.td_unit_mode == i)) {
                settings.td_unit_mode = i;
                Save(settings);
            }
        }
        ImGui::Dummy(ImVec2(0, 4 * s));
        if (ImGui::Checkbox("Illustrated Smart Tooltips##welcome_tooltips", &settings.show_smart_tooltips))
            Save(settings);
        PlainTooltip("Show visual mini-diagrams and hotkey hints when hovering UV tools.");
    } else {
        ImGui::TextColored(pal.accent_primary, "ZBrush GoZ");
        // An absent hook counts as not found. The hook is asked again on each frame this page is
        // shown, so it should answer quickly.
        const bool found = hooks.goz_found && hooks.goz_found();
        ImGui::TextColored(found ? pal.status_success : pal.status_warning,
                           found ? "ZBrush GoZ Detected" : "ZBrush GoZ: Not found");
        ImGui::BeginDisabled(!hooks.on_install_goz_bridge);
        // The second test keeps an absent hook from being called, independently of the disabled
        // state.
        if (ImGui::Button("Install ZBrush Bridge") && hooks.on_install_goz_bridge) hooks.on_install_goz_bridge();
        ImGui::EndDisabled();
        if (ImGui::Checkbox("PolyGroups -> UV Seams##w_goz_pg", &settings.goz_polygroups_to_seams)) Save(settings);
        ImGui::Dummy(ImVec2(0, 10 * s));
        ImGui::TextColored(pal.accent_primary, "Live DCC Bridge");
        // Shows the live state when a hook supplies it and the stored setting otherwise. A change
        // is written to both, so the two agree after a click.
        bool sync = hooks.auto_sync_enabled ? hooks.auto_sync_enabled() : settings.bridge_auto_sync_enabled;
        if (ImGui::Checkbox("Global Auto-Sync with Connected DCC##w_sync", &sync)) {
            settings.bridge_auto_sync_enabled = sync;
            if (hooks.set_auto_sync_enabled) hooks.set_auto_sync_enabled(sync);
            Save(settings);
        }
        ImGui::Dummy(ImVec2(0, 10 * s));
        ImGui::BeginDisabled(kCommunityForumUrl[0] == '\0');
        ImGui::Button("Community Forum");
        ImGui::EndDisabled();
        ImGui::SameLine(0, 8 * s);
        ImGui::BeginDisabled(kDocumentationUrl[0] == '\0');
        ImGui::Button("Documentation");
        ImGui::EndDisabled();
    }

    // Footer.
    const ImGuiStyle& st = ImGui::GetStyle();
    const float h = std::max(std::round(30 * s), ImGui::GetFrameHeight());
    // Empty height that pushes the footer to the bottom: with 200 pixels left, h = 30 and s = 1 it
    // is 200 - 48 = 152. On a full page it is zero or less, and the footer follows directly.
    const float room = ImGui::GetContentRegionAvail().y - (h + 18 * s);
    if (room > 0) ImGui::Dummy(ImVec2(0, room));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 8 * s));
    const float back_w = std::max(ImGui::CalcTextSize("Back").x + 2.5f * st.FramePadding.x, 72 * s);
    const float next_w = std::max(ImGui::CalcTextSize("Next").x + 2.5f * st.FramePadding.x, 76 * s);
    const float go_w = std::max(ImGui::CalcTextSize("Get Started").x + 3.5f * st.FramePadding.x, 126 * s);
    // Read after the page buttons, so a click up there already changes the step shown here. Back
    // and Next both work from this one value.
    const int p = s_current_step;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(pal.text_secondary, "Step %d of %d  |  Help -> Welcome Setup", p + 1, 3);
    ImGui::SameLine();
    // Adds up only the buttons this step shows, for right alignment. At their minimum widths and s
    // = 1 that is 126 + 84 = 210 on the first page, 290 on the second with Back, and 206 on the
    // last without Next.
    float total = go_w + (p >= 1 ? back_w + 8 * s : 0) + (p <= 1 ? next_w + 8 * s : 0);
    const float x = ImGui::GetWindowContentRegionMax().x - total;
    if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
    if (p >= 1) {
        if (ImGui::Button("Back", ImVec2(back_w, h))) s_current_step = p - 1;
        ImGui::SameLine(0, 8 * s);
    }
    if (p <= 1) {
        if (ImGui::Button("Next", ImVec2(next_w, h))) s_current_step = p + 1;
        ImGui::SameLine(0, 8 * s);
    }
    ImGui::PushStyleColor(ImGuiCol_Button, pal.accent_primary);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Brighter(pal.accent_primary, 1.12f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, pal.button_active);
    ImGui::PushStyleColor(ImGuiCol_Text, pal.text_on_accent);
    // Offered on all three pages, so the user can finish without visiting the others.
    if (ImGui::Button("Get Started", ImVec2(go_w, h))) {
        open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::PopStyleColor(4);
    ImGui::EndPopup();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(6);
    // Reached with open cleared by Escape or Get Started. Completion is recorded and saved only
    // now, after the popup has ended and the style stack is restored.
    if (!open) {
        s_is_open = false;
        settings.welcome_completed = true;
        Save(settings);
    }
}

}  // namespace vesk_uv::ui
