// The settings window frame: search, save buttons, category sidebar, the
// active page or every page filtered by the search, the footer reset, and
// the staged UI scale and font with their Apply bar.
#include "ui/settings/settings_window.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/user_paths.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/font_manager.h"
#include "ui/settings/settings_pages.h"
#include "ui/settings/settings_ui_helpers.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::ui {

// The position is the category number that the sidebar, RenderSettingsPage and
// ResetCategoryDefaults share, so the names must stay in step with those. If the count grows
// without a new name, the last entry is null and the sidebar's text measuring breaks.
const char* const kCatNames[kSettingsCategoryCount] = {"General & Navigation", "Theme & Colors",
                                                       "Viewport & Display",   "Unwrap, Pack & Tools",
                                                       "Bridges & I/O",        "Performance & Advanced"};

namespace {

// Edits to the UI scale and font wait here, apart from the settings record. Pages change them
// through the two accessors below, the Apply bar copies them into the record, and
// SyncPendingScaleFont overwrites them from it.
struct PendingScaleFont {
    float ui_scale = 1.0f;
    FontManager::PendingFontSelection font{0, 18.0f, false, FontManager::kEmbeddedFontName, ""};
    // False until the first sync, so the initial values above are replaced by the record's before
    // the window shows them.
    bool synced = false;
};
PendingScaleFont s_pending_scale_font;

int s_active_cat = 0;
char s_search_buf[96] = "";
// Remembers whether the last call drew an open window, which lets RenderSettingsWindow notice the
// moment of opening.
bool s_was_settings_open = false;

void SaveSettings(const AppSettings& s) { s.SaveToFile(plyra::GetSettingsPathUtf8()); }

// Scales the three colour channels by k, each held to 0..1, and makes the result opaque whatever
// the alpha of c.
ImVec4 Brighter(const ImVec4& c, float k) {
    return ImVec4(std::clamp(c.x * k, 0.0f, 1.0f), std::clamp(c.y * k, 0.0f, 1.0f), std::clamp(c.z * k, 0.0f, 1.0f),
                  1.0f);
}

}  // namespace

// Hands out a reference to the staged state itself: a write through it shows up as pending in the
// Apply bar but does not touch the record.
FontManager::PendingFontSelection& PendingFontForPages() { return s_pending_scale_font.font; }
float& PendingUiScaleForPages() { return s_pending_scale_font.ui_scale; }

void ApplySettingsToEditor(const AppSettings& s, const SettingsBridgeHooks* hooks) {
    // The editors keep copies of these; after a reload or a reset they
    // follow the record, in this order.
    if (hooks == nullptr) return;
    // Each hook is tested on its own, since calling an empty std::function throws. The two refresh
    // calls come last, after the new resolution and density target have been handed over.
    if (hooks->set_undo_limit) hooks->set_undo_limit(s.undo_history_limit);
    if (hooks->set_texture_resolution) hooks->set_texture_resolution(s.bleed_texture_res, s.bleed_texture_res_y);
    if (hooks->set_texel_density_target) hooks->set_texel_density_target(s.target_texel_density);
    if (hooks->mark_uvs_dirty) hooks->mark_uvs_dirty();
    if (hooks->update_uv_metrics) hooks->update_uv_metrics();
}

void SaveSettingsFile(const AppSettings& s) { SaveSettings(s); }

void SyncPendingScaleFont(const AppSettings& s) {
    PendingScaleFont& p = s_pending_scale_font;
    p.ui_scale = s.ui_scale;
    p.font.font_size = s.font_size;
    p.font.font_bold = s.font_bold;
    p.font.selected_font_name = s.selected_font_name;
    p.font.custom_font_path = s.custom_font_path;
    // The index is resolved from the name and the stored index exactly as the Apply bar does it,
    // so a fresh sync does not count as a pending change even when the stored index differs from
    // the resolved one.
    p.font.font_index = FontManager::ResolveFontIndex(s.selected_font_name, s.font_index);
    p.synced = true;
}

void RenderScaleFontApplyBar(AppSettings& s, const char* id) {
    const PendingScaleFont& p = s_pending_scale_font;
    const ThemePalette& pal = ThemeManager::Instance().palette;
    const int resolved = FontManager::ResolveFontIndex(s.selected_font_name, s.font_index);
    // Floats are compared with a small tolerance so that rounding noise does not count as an edit:
    // 1.00005 against 1.0 is unchanged, 1.01 is pending. The font index is compared with the
    // resolved one, not with the raw value in the record.
    const bool pending = std::fabs(p.ui_scale - s.ui_scale) > 0.0001f ||
                         std::fabs(p.font.font_size - s.font_size) > 0.0001f || p.font.font_bold != s.font_bold ||
                         p.font.font_index != resolved || p.font.selected_font_name != s.selected_font_name ||
                         p.font.custom_font_path != s.custom_font_path;
    char apply[64], revert[64];
    // The text after "##" is not displayed but is part of the ImGui id, so bars drawn with
    // different id arguments do not clash.
    std::snprintf(apply, sizeof apply, "Apply##apply_sf_%s", id);
    std::snprintf(revert, sizeof revert, "Revert##revert_sf_%s", id);
    ImGui::Spacing();
    if (!pending) {
        ImGui::BeginDisabled();
        ImGui::Button(apply);
        ImGui::EndDisabled();
        // The tooltip still appears over the disabled button, because PlainTooltip allows hovering
        // disabled items.
        PlainTooltip("No unapplied UI Scale or Typography changes.");
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Button, pal.accent_primary);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Brighter(pal.accent_primary, 1.12f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, pal.button_active);
    ImGui::PushStyleColor(ImGuiCol_Text, pal.text_on_accent);
    const bool clicked = ImGui::Button(apply);
    ImGui::PopStyleColor(4);
    PlainTooltip("Commit pending UI Scale and Typography changes, rebuild the font atlas between frames, and save "
                 "Preferences.");
    if (clicked) {
        s.font_bold = p.font.font_bold;
        s.font_index = p.font.font_index;
        // The finite test must precede the clamp: std::clamp passes NaN through, and an infinite
        // scale would end at the 2.5 limit instead of the 1.0 fallback.
        const float scale = std::isfinite(p.ui_scale) ? p.ui_scale : 1.0f;
        const float size = std::isfinite(p.font.font_size) ? p.font.font_size : 18.0f;
        s.ui_scale = std::clamp(scale, 0.75f, 2.5f);
        s.font_size = std::clamp(size, 10.0f, 28.0f);
        s.selected_font_name = p.font.selected_font_name;
        s.custom_font_path = p.font.custom_font_path;
        // Brings the staged values in line with what was really stored. A staged scale of 3.0 is
        // stored as 2.5; without this the two would still differ and the bar would go on reporting
        // unapplied changes.
        SyncPendingScaleFont(s);
        // Only raises a flag, as the current ImGui frame is still drawing with the present font
        // atlas.
        s.font_rebuild_pending = true;
        SaveSettings(s);
    }
    ImGui::SameLine();
    if (ImGui::Button(revert)) SyncPendingScaleFont(s);
    PlainTooltip("Discard pending UI Scale and Typography edits and restore the currently active values.");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(pal.status_warning, "(Unapplied changes)");
}

bool ReloadSettingsFromDisk(AppSettings& settings, const SettingsBridgeHooks* hooks) {
    // Overrides made since the last save live only in the record's override
    // map, which loading fills but never empties: start from an empty one so
    // the file alone decides.
    AppSettings fresh = settings;
    fresh.theme_overrides.clear();
    // Loading goes into the copy, so a failed load returns with the live record, the staged values
    // and the theme all unchanged.
    if (!fresh.LoadFromFile(plyra::GetSettingsPathUtf8())) return false;
    settings = fresh;
    // The record is complete by now, and everything derived from it follows: the staged values,
    // the theme, then the ImGui style, and last the editors' copies.
    SyncPendingScaleFont(settings);
    settings.font_rebuild_pending = true;
    ThemeManager& tm = ThemeManager::Instance();
    tm.SyncFromAppSettings(settings);
    tm.ApplyToImGuiStyle(settings.ui_scale, settings.font_size);
    ApplySettingsToEditor(settings, hooks);
    return true;
}

void RenderSettingsWindow(AppSettings& settings, const SettingsBridgeHooks* hooks, bool* texture_cap_changed) {
    if (!settings.show_settings_window) {
        // Closing the window only clears its flag in the record; the next call ends up here, so
        // the following opening syncs again and drops staged edits that were not applied.
        s_was_settings_open = false;
        return;
    }
    if (!s_was_settings_open || !s_pending_scale_font.synced) {
        SyncPendingScaleFont(settings);
        s_was_settings_open = true;
    }
    ThemeManager& tm = ThemeManager::Instance();
    const ThemePalette& pal = tm.palette;
    // Layout scale relative to a 16 pixel font: 24 pixels give 1.5, and 40 pixels would give 2.5
    // but are held at 2.25. Fixed sizes below are multiplied by it.
    const float s = std::clamp(ImGui::GetFontSize() / 16.0f, 0.8f, 2.25f);
    const ImVec2 work = ImGui::GetMainViewport()->WorkSize;
    // The lower bounds keep the maximum from falling under the 540 by 380 minimum: a work area 500
    // wide would give 476, and 540 is used.
    const ImVec2 max_size(std::max(540.0f, work.x - 24.0f), std::max(400.0f, work.y - 24.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(540, 380), max_size);
    // Applies only while ImGui has no stored size for this window, so a size the user chose is
    // kept.
    ImGui::SetNextWindowSize(ImVec2(std::min(880 * s, max_size.x), std::min(660 * s, max_size.y)),
                             ImGuiCond_FirstUseEver);
    if (!ImGui::Begin("Settings & Preferences", &settings.show_settings_window, 0)) {
        // ImGui requires End after Begin even when Begin returns false, as it does for a collapsed
        // window.
        ImGui::End();
        return;
    }
    const ImGuiStyle& style = ImGui::GetStyle();

    // Top row: search, then the save buttons at the right edge.
    const float m = ImGui::CalcTextSize("Save Now").x + ImGui::CalcTextSize("Reload").x + 4 * style.FramePadding.x +
                    style.ItemSpacing.x;
    // Room for the Clear button is set aside only while there is text to clear, matching the test
    // that draws it.
    const float c = s_search_buf[0] != '\0' ? ImGui::CalcTextSize("Clear").x + 2 * style.FramePadding.x +
                                                  style.ItemSpacing.x
                                            : 0.0f;
    // The search field takes what the buttons leave, between 160 and 360 * s pixels. With 840
    // available, m = 150, c = 0 and s = 1 the rest is 674, so it stops at 360.
    ImGui::SetNextItemWidth(std::min(std::max(ImGui::GetContentRegionAvail().x - m - c - 16 * s, 160.0f), 360 * s));
    ImGui::InputTextWithHint("##global_settings_search", "Search settings & colors...", s_search_buf,
                             sizeof s_search_buf);
    PlainTooltip("Search across all 6 settings categories and 85 theme color tokens. Matching sections expand "
                 "automatically.");
    if (s_search_buf[0] != '\0') {
        ImGui::SameLine();
        if (ImGui::Button("Clear##clr_global_search")) s_search_buf[0] = '\0';
    }
    const float x = ImGui::GetWindowContentRegionMax().x - m;
    ImGui::SameLine();
    // Moves the save buttons to the right edge only when that lies more than 8 pixels ahead; in a
    // narrow window they simply follow the search field and do not overlap it.
    if (x > ImGui::GetCursorPosX() + 8) ImGui::SetCursorPosX(x);
    if (ImGui::Button("Save Now##cfg_save_now")) SaveSettings(settings);
    PlainTooltip("Save all preferences, theme selection, and hotkeys to plyra_settings.ini.");
    ImGui::SameLine();
    if (ImGui::Button("Reload##cfg_reload")) ReloadSettingsFromDisk(settings, hooks);
    PlainTooltip("Discard unsaved in-memory edits and reload plyra_settings.ini from disk.");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();

    const bool searching = s_search_buf[0] != '\0';
    // Sidebar.
    float w = 0.0f;
    for (const char* n : kCatNames) w = std::max(w, ImGui::CalcTextSize(n).x);
    // Wide enough for the longest name, but at least 215 * s. The style reference shows the live
    // style, so its padding and spacing are read here, before the pushes below change them.
    const float side_w = std::max(215 * s, 34 * s + w + 2 * style.WindowPadding.x);
    // Leaves height under the two panes for the separator and the footer row, but never less than
    // 140 pixels for the panes.
    const float side_h =
        std::max(140.0f, ImGui::GetContentRegionAvail().y - (2 * style.ItemSpacing.y + ImGui::GetFrameHeight() + 8));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, pal.panel_bg);
    // A child window takes its background and padding when it begins, so these two are pushed
    // before BeginChild and popped after EndChild, while the four button styles live entirely
    // inside it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6 * s, 8 * s));
    ImGui::BeginChild("##SettingsSidebar", ImVec2(side_w, side_h), true);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12 * s, 6 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.0f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 4 * s));
    for (int i = 0; i < kSettingsCategoryCount; ++i) {
        // During a search no category is highlighted, because the results come from all of them.
        const bool active = !searching && i == s_active_cat;
        ImGui::PushStyleColor(ImGuiCol_Button, active ? pal.header_hovered : ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, pal.header_hovered);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, pal.header_active);
        ImGui::PushStyleColor(ImGuiCol_Text, active ? pal.text_primary : pal.text_secondary);
        if (ImGui::Button(kCatNames[i], ImVec2(-FLT_MIN, 32 * s))) {
            // Choosing a category also ends the search; otherwise the content pane would keep
            // showing results instead of the chosen page.
            s_active_cat = i;
            s_search_buf[0] = '\0';
        }
        ImGui::PopStyleColor(4);
        if (active) {
            // The item rectangle is that of the button just drawn, so no other item may come
            // between the two. The accent strip lies along its left edge.
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddRectFilled(a, ImVec2(a.x + 3.5f * s, b.y), PackRGBA8(pal.accent_primary),
                                                      2.0f);
        }
    }
    ImGui::PopStyleVar(4);
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();

    // Content.
    ImGui::SameLine(0.0f, 12 * s);
    ImGui::BeginChild("##SettingsContent", ImVec2(0, side_h), false);
    // Read again because a sidebar click may just have cleared the text; the content and footer
    // then show the chosen page in this same frame.
    const bool still_searching = s_search_buf[0] != '\0';
    if (still_searching) {
        const std::string_view filter(s_search_buf);
        ImGui::TextColored(pal.accent_secondary, "Search results for \"%s\":", s_search_buf);
        ImGui::Spacing();
        ImGui::Separator();
        for (int i = 0; i < kSettingsCategoryCount; ++i) {
            char id[24];
            std::snprintf(id, sizeof id, "SearchCat%d", i);
            // All pages are drawn into one child window here, so each gets its own id scope. Equal
            // labels on two pages stay separate, and headers forced open by the search do not
            // share their open state with the normal page.
            ImGui::PushID(id);
            RenderSettingsPage(i, settings, hooks, texture_cap_changed, true, filter, s_active_cat);
            ImGui::PopID();
        }
    } else {
        ImGui::TextColored(pal.accent_primary, "%s", kCatNames[s_active_cat]);
        ImGui::Spacing();
        ImGui::Separator();
        RenderSettingsPage(s_active_cat, settings, hooks, texture_cap_changed, false, std::string_view(), 5);
    }
    ImGui::EndChild();
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    // The reset acts on the active category, which is not what the user sees during a search, so
    // the button is left out then.
    if (!still_searching) {
        if (ImGui::Button("Reset Category Defaults##cfg_footer_rst")) {
            settings.ResetCategoryDefaults(s_active_cat);
            // Staged scale and font edits are dropped whichever category is reset, so that they do
            // not linger over the restored values.
            SyncPendingScaleFont(settings);
            // Category 4 is "Bridges & I/O". ApplySettingsToEditor does not cover the auto-sync
            // switch, so the running bridge is told separately.
            if (s_active_cat == 4 && hooks != nullptr && hooks->set_bridge_auto_sync)
                hooks->set_bridge_auto_sync(settings.bridge_auto_sync_enabled);
            ApplySettingsToEditor(settings, hooks);
            tm.ApplyToImGuiStyle(settings.ui_scale, settings.font_size);
            SaveSettings(settings);
        }
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Restore only the \"%s\" category back to factory defaults.", kCatNames[s_active_cat]);
        ImGui::SameLine(0.0f, 12 * s);
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled(settings.auto_save_settings_on_exit ? "Auto-saved to plyra_settings.ini"
                                                            : "Manual save mode (Auto-Save on Exit is OFF)");
    ImGui::End();
}

int SettingsActiveCategoryForTesting() { return s_active_cat; }
void SetSettingsSearchForTesting(std::string_view text) {
    // Keeps one byte for the terminator: the buffer has 96, so a text of 120 bytes is cut to its
    // first 95.
    const size_t n = std::min(text.size(), sizeof s_search_buf - 1);
    std::memcpy(s_search_buf, text.data(), n);
    s_search_buf[n] = '\0';
}
float PendingUiScaleForTesting() { return s_pending_scale_font.ui_scale; }
// The value is staged as given, with no range check, and meets the finite test and the clamp only
// when Apply is pressed.
void SetPendingUiScaleForTesting(float scale) { s_pending_scale_font.ui_scale = scale; }
void SetPendingFontSizeForTesting(float size) { s_pending_scale_font.font.font_size = size; }

}  // namespace vesk_uv::ui
