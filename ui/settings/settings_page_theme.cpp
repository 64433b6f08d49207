// The "Theme & Colors" page: templates and their files, the staged UI
// scale, fonts and style metrics, and the 85 colour tokens by group.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "io/file_dialogs.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_pages.h"
#include "ui/settings/settings_ui_helpers.h"
#include "ui/settings/settings_window.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::ui {

namespace {

// Draws the theme page as an immediate-mode ImGui view over the ThemeManager singleton, so its
// widgets edit the live palette and metrics in place. A change goes from the manager to the ImGui
// style, then into AppSettings, and from there to the settings file when a handler saves.
// RenderCategoryTheme is the entry point: it ages the status message, then draws the template,
// typography and colour parts in that order. The template part opens popups that Modals draws
// later in the same frame. Name buffers, filter text and status sit at file level because they
// must survive from frame to frame.
std::string s_status_msg;
// Seconds left for the status line. Report sets it to 5, RenderCategoryTheme counts it down by the
// frame time, and the line disappears at 0.
float s_status_timer = 0.0f;
bool s_status_is_err = false;
// Both name buffers hold 95 characters and a terminator. The buttons that open the dialogs refill
// them from the active template's name, so these starting texts are replaced before a dialog shows
// them.
char s_new_name_buf[96] = "My Custom Theme";
char s_dup_name_buf[96] = "Custom Copy";
char s_color_filter[64] = "";
// Asked before a template replaces unsaved colour tweaks.
std::string s_pending_template;

// A new message replaces the one on screen and restarts the five seconds; nothing is queued.
void Report(const std::string& text, bool error) {
    s_status_msg = text;
    s_status_is_err = error;
    s_status_timer = 5.0f;
}

// Pushes edits that already sit in the manager out to the ImGui style and to AppSettings. It does
// not write the settings file: a caller that wants the change on disk calls SaveSettingsFile
// afterwards, which lets a colour drag run this on many frames and save once at the end. Callers
// pass false for refresh_views when style metrics or colours of groups 0 to 3 change.
void ApplyAndSync(AppSettings& s, const SettingsBridgeHooks* hooks, bool refresh_views) {
    ThemeManager& tm = ThemeManager::Instance();
    // Sliders and colour swatches write straight into the manager's fields, so the counter has to
    // be moved on by hand here.
    ++tm.version;
    tm.ApplyToImGuiStyle(s.ui_scale, s.font_size);
    // Has to come before a save, because SaveSettingsFile is handed AppSettings and not the
    // manager.
    tm.SyncToAppSettings(s);
    if (refresh_views && hooks != nullptr && hooks->refresh_views) hooks->refresh_views();
}

std::string Labelled(const ThemeTemplate& t) { return t.name + (t.builtin ? "  [Built-in]" : "  [User]"); }

// Switches to a named template and saves at once. If the manager refuses the name, it returns
// before touching the style, the settings file or the status line. It asks no question about
// unsaved tweaks, so callers must have settled that first.
void ChooseTemplate(AppSettings& s, const SettingsBridgeHooks* hooks, const std::string& name) {
    ThemeManager& tm = ThemeManager::Instance();
    if (!tm.ApplyTemplate(name)) return;
    tm.ApplyToImGuiStyle(s.ui_scale, s.font_size);
    tm.SyncToAppSettings(s);
    if (hooks != nullptr && hooks->refresh_views) hooks->refresh_views();
    SaveSettingsFile(s);
    Report("Applied template: " + name, false);
}

// Draws whichever dialog is open. ImGui pairs OpenPopup with BeginPopupModal through an id made
// from the title string and the current ID stack, so the titles here must stay identical to those
// in TemplatesSection, and both calls must happen at the same ID level. For a closed dialog
// BeginPopupModal returns false, and EndPopup must then not be called.
void Modals(AppSettings& s, const SettingsBridgeHooks* hooks) {
    ThemeManager& tm = ThemeManager::Instance();
    const ThemePalette& pal = tm.palette;
    if (ImGui::BeginPopupModal("Save As New Theme Template##th_saveas_modal", nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Enter a name for the new theme template:");
        ImGui::SetNextItemWidth(280);
        ImGui::InputText("##new_th_name", s_new_name_buf, sizeof s_new_name_buf);
        ImGui::Spacing();
        if (ImGui::Button("Save", ImVec2(100, 0))) {
            std::string err;
            // On failure the dialog stays open with the typed name intact, so it can be corrected
            // and tried again. The general message is used when the manager gives no reason of its
            // own.
            if (tm.SaveAsNewTemplate(s_new_name_buf, &err)) {
                tm.SyncToAppSettings(s);
                SaveSettingsFile(s);
                Report(std::string("Created template: ") + s_new_name_buf, false);
                ImGui::CloseCurrentPopup();
            } else {
                Report(err.empty() ? "Could not save template." : err, true);
            }
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopupModal("Duplicate Theme Template##th_dup_modal", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Duplicate \"%s\" as:", tm.active_template.c_str());
        ImGui::SetNextItemWidth(280);
        ImGui::InputText("##dup_th_name", s_dup_name_buf, sizeof s_dup_name_buf);
        ImGui::Spacing();
        if (ImGui::Button("Duplicate", ImVec2(100, 0))) {
            std::string err;
            // A copy, so that the argument does not alias a manager field that may change during
            // the call.
            const std::string source = tm.active_template;
            if (tm.DuplicateTemplate(source, s_dup_name_buf, &err)) {
                // Blanks around the typed name take no part in the lookup: " Night " is applied as
                // "Night". The new template becomes the active one before ApplyAndSync pushes it
                // out.
                tm.ApplyTemplate(TrimAscii(s_dup_name_buf));
                ApplyAndSync(s, hooks, true);
                SaveSettingsFile(s);
                Report(std::string("Duplicated template: ") + s_dup_name_buf, false);
                ImGui::CloseCurrentPopup();
            } else {
                Report(err.empty() ? "Duplicate failed." : err, true);
            }
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopupModal("Confirm Delete Theme##th_del_modal", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Delete custom template \"%s\" from disk?", tm.active_template.c_str());
        ImGui::TextDisabled("This removes its .ini file from the themes/ folder.");
        ImGui::Spacing();
        const ImVec4 e = pal.status_error;
        // The resting button is the error colour at 78% brightness, and hovering shows it in full:
        // a red of 0.90 rests at about 0.70. Alpha is forced to 1, so a translucent error colour
        // still gives a solid resting button.
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(std::clamp(e.x * 0.78f, 0.0f, 1.0f),
                                                      std::clamp(e.y * 0.78f, 0.0f, 1.0f),
                                                      std::clamp(e.z * 0.78f, 0.0f, 1.0f), 1.0f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, e);
        // The click is kept in a bool so that both pushed colours are popped before the handler
        // runs, whichever way it goes.
        const bool del = ImGui::Button("Delete", ImVec2(100, 0));
        ImGui::PopStyleColor(2);
        if (del) {
            std::string err;
            // Copied because the message below needs the deleted name, and active_template may
            // hold another one by then.
            const std::string name = tm.active_template;
            if (tm.DeleteUserTemplate(name, &err)) {
                ApplyAndSync(s, hooks, true);
                SaveSettingsFile(s);
                Report("Deleted template: " + name, false);
            } else {
                Report(err.empty() ? "Delete failed." : err, true);
            }
            // Closes after a failure too, unlike the save and duplicate dialogs, as there is no
            // typed text to correct.
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // Choosing a template drops unsaved tweaks: asked first.
    if (ImGui::BeginPopupModal("Discard Theme Changes?##th_discard_modal", nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("The current colors differ from \"%s\".", tm.active_template.c_str());
        ImGui::Text("Switch to \"%s\" and discard those changes?", s_pending_template.c_str());
        ImGui::Spacing();
        if (ImGui::Button("Discard & Switch", ImVec2(140, 0))) {
            ChooseTemplate(s, hooks, s_pending_template);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

// Template picker, file actions, status line and staged UI scale. When the section is closed it
// returns at once, so Unindent(6) at the end runs only for an open section. The order inside
// matters: popups are requested first, Modals draws them, and the status line comes after both so
// that a message reported by either shows in the same frame.
void TemplatesSection(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
    ThemeManager& tm = ThemeManager::Instance();
    const ThemePalette& pal = tm.palette;
    if (!BeginCollapsibleSection("Templates & Appearance",
                                 "theme template preset dark light blender maya charcoal save duplicate delete import "
                                 "export folder ui scale",
                                 true, searching, filter))
        return;
    // The combo marks its current entry by comparing addresses with this pointer. If the lookup
    // finds nothing, no entry is marked.
    const ThemeTemplate* active = tm.FindTemplate(tm.active_template);
    const std::string preview = tm.active_template + (tm.IsActiveTemplateBuiltin() ? "  [Built-in]" : "  [User]");
    ImGui::SetNextItemWidth(270);
    bool open_discard = false;
    if (ImGui::BeginCombo("Active Theme Template##cfg_theme_combo", preview.c_str())) {
        for (size_t i = 0; i < tm.templates.size(); ++i) {
            const ThemeTemplate& t = tm.templates[i];
            const bool selected = active == &t;
            // The index serves as id, so two entries with the same label text would still be
            // separate items.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(Labelled(t).c_str(), selected)) {
                if (tm.HasUnsavedChanges()) {
                    // Stored by name in a file-level variable, since the answer to the question
                    // arrives some frames later.
                    s_pending_template = t.name;
                    open_discard = true;
                } else {
                    ChooseTemplate(s, hooks, t.name);
                }
            }
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    PlainTooltip("Switch between built-in starter templates and your custom templates stored in themes/. Updates all "
                 "UI and 2D/3D viewports immediately.");
    // Waits until the combo is closed. Called inside the loop, OpenPopup would work out its id
    // under the combo's popup and the pushed index, and the BeginPopupModal call in Modals would
    // not match it.
    if (open_discard) ImGui::OpenPopup("Discard Theme Changes?##th_discard_modal");
    if (tm.HasUnsavedChanges()) {
        ImGui::SameLine();
        ImGui::TextColored(pal.status_warning, "(Modified)");
        PlainTooltip("Current colors differ from the template baseline. Save or Save As New to create a reusable "
                     "template.");
    }

    // Read after the combo, so a switch made this frame already counts. The save button, both
    // tooltips and the disabled state of Delete share this one value.
    const bool builtin = tm.IsActiveTemplateBuiltin();
    if (ImGui::Button("Save Template##th_save")) {
        if (builtin) {
            // Suggests a name from the active one: "Slate" becomes "Slate Custom". snprintf cuts a
            // long result to fit the buffer and still terminates it.
            std::snprintf(s_new_name_buf, sizeof s_new_name_buf, "%s Custom", tm.active_template.c_str());
            ImGui::OpenPopup("Save As New Theme Template##th_saveas_modal");
        } else {
            std::string err;
            if (tm.SaveActiveTemplate(&err)) {
                tm.SyncToAppSettings(s);
                SaveSettingsFile(s);
                Report("Saved template: " + tm.active_template, false);
            } else {
                Report(err.empty() ? "Failed to save template." : err, true);
            }
        }
    }
    PlainTooltip(builtin ? "Built-in templates are read-only; clicking opens Save As New to clone into a custom user "
                           "template."
                         : "Overwrite the active user template .ini file on disk with your current colors and style "
                           "metrics.");
    ImGui::SameLine();
    if (ImGui::Button("Save As New...##th_saveas")) {
        std::snprintf(s_new_name_buf, sizeof s_new_name_buf, "%s Custom", tm.active_template.c_str());
        ImGui::OpenPopup("Save As New Theme Template##th_saveas_modal");
    }
    PlainTooltip("Save the current palette and style metrics as a new reusable .ini template in themes/.");
    ImGui::SameLine();
    if (ImGui::Button("Duplicate...##th_dup")) {
        std::snprintf(s_dup_name_buf, sizeof s_dup_name_buf, "%s Copy", tm.active_template.c_str());
        ImGui::OpenPopup("Duplicate Theme Template##th_dup_modal");
    }
    PlainTooltip("Create a new editable user template cloned from the active template.");
    ImGui::SameLine();
    // BeginDisabled and EndDisabled run in both cases and the flag decides the effect, which keeps
    // the pair balanced.
    ImGui::BeginDisabled(builtin);
    if (ImGui::Button("Delete##th_del")) ImGui::OpenPopup("Confirm Delete Theme##th_del_modal");
    ImGui::EndDisabled();
    PlainTooltip(builtin ? "Built-in starter templates cannot be deleted." : "Delete the active user template file "
                                                                             "from disk.");
    ImGui::SameLine();
    if (ImGui::Button("Reset to Default##th_rst")) {
        tm.ResetActiveToTemplateDefault();
        ApplyAndSync(s, hooks, true);
        SaveSettingsFile(s);
        Report("Reset colors to template default.", false);
    }
    PlainTooltip("Discard unsaved tweaks and restore the active template's baseline colors and metrics.");

    // The button is tested first, so the folder is opened only on a click and the message follows
    // only a failed attempt.
    if (ImGui::Button("Open Themes Folder##th_open_dir") && !tm.OpenThemesFolder())
        Report("Could not open themes folder.", true);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Open %s in the file manager to back up, edit, or share .ini theme files.",
                          tm.themes_dir.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Import...##th_import")) {
        std::string err;
        const std::filesystem::path p = io::FileDialogs::OpenThemeDialog(tm.themes_dir, &err);
        // An empty path means there is no file to import, as after a cancelled dialog; the theme
        // and the status line then stay as they are.
        if (!p.empty()) {
            std::string name;
            if (tm.ImportTemplateFromFile(p.string(), &name, &err)) {
                // The name comes from the import call rather than from the file name, and is used
                // both to apply the template and to report it.
                tm.ApplyTemplate(name);
                ApplyAndSync(s, hooks, true);
                SaveSettingsFile(s);
                Report("Imported and applied: " + name, false);
            } else {
                Report(err.empty() ? "Import failed." : err, true);
            }
        }
    }
    PlainTooltip("Import a shared .ini theme template file into your themes/ library.");
    ImGui::SameLine();
    if (ImGui::Button("Export...##th_export")) {
        std::string err;
        const auto p = io::FileDialogs::SaveThemeDialog(tm.themes_dir, tm.active_template + ".ini", &err);
        if (p) {
            if (tm.ExportTemplateToFile(p->string(), tm.active_template, &err))
                Report("Exported theme to: " + p->filename().string(), false);
            else
                Report(err.empty() ? "Export failed." : err, true);
        }
    }
    PlainTooltip("Export the active palette (including live tweaks) to a standalone .ini file.");
    ImGui::SameLine();
    if (ImGui::Button("Refresh##th_refresh")) {
        // Only the template list is rescanned here; no style update, sync or save follows.
        tm.RefreshUserTemplates();
        Report("Rescanned themes folder.", false);
    }
    PlainTooltip("Rescan the themes/ folder for newly added or externally edited .ini files.");
    // Must run in each frame a dialog is to stay open, and at the ID level where the buttons above
    // called OpenPopup.
    Modals(s, hooks);
    // The message is passed as an argument to "%s", so a percent sign in a file or template name
    // is printed and not read as a format.
    if (s_status_timer > 0.0f && !s_status_msg.empty())
        ImGui::TextColored(s_status_is_err ? pal.status_error : pal.status_success, "%s", s_status_msg.c_str());

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    // A reference to the shared staged value, not to s.ui_scale. Slider and presets change this
    // one, so the page keeps its size during a drag until the apply bar commits it.
    float& scale = PendingUiScaleForPages();
    ImGui::SetNextItemWidth(220);
    // A value typed with Ctrl+click can leave the slider's range, so it is pulled back: 9 becomes
    // 2.5.
    if (ImGui::SliderFloat("Global UI Scale##cfg_ui_scale", &scale, 0.75f, 2.5f, "%.2fx"))
        scale = std::clamp(scale, 0.75f, 2.5f);
    PlainTooltip("Scales the entire Dear ImGui interface smoothly for 1080p, 1440p, and 4K displays. Click Apply to "
                 "commit.");
    ImGui::TextDisabled("Scale Presets:");
    const struct {
        float v;
        const char* label;
    } presets[] = {{1.0f, "100%##s100"}, {1.25f, "125%##s125"}, {1.5f, "150%##s150"}, {2.0f, "200%##s200"}};
    for (const auto& p : presets) {
        ImGui::SameLine();
        // Worked out before the button, so that push and pop agree even when the click changes the
        // scale in between. The tolerance absorbs float noise: 1.2504 still lights the 125%
        // preset, 1.26 does not.
        const bool hi = std::fabs(scale - p.v) < 0.001f;
        if (hi) {
            ImGui::PushStyleColor(ImGuiCol_Button, pal.header_active);
            ImGui::PushStyleColor(ImGuiCol_Text, pal.text_on_accent);
        }
        if (ImGui::Button(p.label)) scale = p.v;
        if (hi) ImGui::PopStyleColor(2);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Stage global UI scale to %.0f%% (click Apply to commit).", p.v * 100.0f);
    }
    RenderScaleFontApplyBar(s, "ui_scale");
    ImGui::Spacing();
    ImGui::Unindent(6);
}

// Font choice is staged through PendingFontForPages and committed by the apply bar, while the
// metrics below it act on the live theme at once. Two ways of applying therefore sit in one
// section.
void TypographySection(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
    ThemeManager& tm = ThemeManager::Instance();
    if (!BeginCollapsibleSection("Typography & Style Metrics",
                                 "font size bold custom ttf rounding border padding style metrics", false, searching,
                                 filter))
        return;
    FontManager::RenderFontSettingsTab(s, &PendingFontForPages());
    RenderScaleFontApplyBar(s, "font_size");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(tm.palette.accent_secondary, "Rounding, Borders & Density");
    ImGui::Spacing();
    struct Row {
        const char* label;
        // Points into the manager's live metrics, so the slider loop edits them without a copy
        // back.
        float* v;
        float lo, hi;
        const char* fmt;
        const char* tip;
    };
    ThemeStyleMetrics& m = tm.metrics;
    const Row rows[] = {
        {"Window Rounding##th_m_wr", &m.window_rounding, 0, 14, "%.1f px", "Corner rounding for floating windows and dialogs."},
        {"Panel / Child Rounding##th_m_cr", &m.child_rounding, 0, 12, "%.1f px", "Corner rounding for inner cards and child panes."},
        {"Control / Frame Rounding##th_m_fr", &m.frame_rounding, 0, 12, "%.1f px", "Corner rounding for buttons, sliders, and inputs."},
        {"Popup Rounding##th_m_pr", &m.popup_rounding, 0, 12, "%.1f px", "Corner rounding for context menus and tooltips."},
        {"Tab Rounding##th_m_tr", &m.tab_rounding, 0, 10, "%.1f px", "Corner rounding for docked and tabbed headers."},
        {"Window Border##th_m_wb", &m.window_border, 0, 3, "%.1f px", "Border outline thickness around windows."},
        {"Frame Border##th_m_fb", &m.frame_border, 0, 2, "%.1f px", "Border outline thickness around buttons and inputs."},
        {"Padding Scale##th_m_ps", &m.padding_scale, 0.7f, 1.5f, "%.2fx", "Controls compact vs spacious spacing across panels and controls."},
    };
    bool changed = false;
    for (const Row& r : rows) {
        ImGui::SetNextItemWidth(200);
        // Uses |= because the slider must be drawn whatever the earlier ones returned. With a
        // short-circuit || the rows after a dragged one would vanish for that frame.
        changed |= ImGui::SliderFloat(r.label, r.v, r.lo, r.hi, r.fmt);
        PlainTooltip(r.tip);
    }
    // One update for the whole table, after the loop. The values reach AppSettings here, but this
    // section does not write the file itself.
    if (changed) ApplyAndSync(s, hooks, false);
    ImGui::Spacing();
    if (ImGui::Button("Reset Style Metrics##th_m_rst")) {
        tm.ResetMetricsToTemplateDefault();
        ApplyAndSync(s, hooks, false);
    }
    PlainTooltip("Restore rounding, border thickness, and padding scale to the active template's defaults.");
    ImGui::Spacing();
    ImGui::Unindent(6);
}

// Lists the tokens in six groups and takes two passes over the table for each: one to count, one
// to draw. The token index is the shared key: rows[i], palette.At(i), IsTokenModified(i) and
// ResetTokenToTemplateDefault(i) must all mean the same colour, so the table and the palette have
// to keep the same order.
void ColorGroups(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
    ThemeManager& tm = ThemeManager::Instance();
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::SetNextItemWidth(260);
    ImGui::InputTextWithHint("##theme_color_filter", "Filter colors (e.g. seam, gizmo, grid)...", s_color_filter,
                             sizeof s_color_filter);
    if (s_color_filter[0] != '\0') {
        ImGui::SameLine();
        if (ImGui::Button("Clear##clr_cfilt")) s_color_filter[0] = '\0';
    }
    // The box on this page wins over the window's search. With "grid" here and "theme" there,
    // "grid" is used; with an empty box the window's text counts, but only while searching. An
    // empty result shows all tokens.
    const std::string_view f = s_color_filter[0] != '\0' ? std::string_view(s_color_filter)
                                                         : (searching ? filter : std::string_view());
    const bool filtering = !f.empty();
    size_t count = 0;
    const ThemeTokenInfo* rows = ThemeManager::GetTokenTable(count);
    // The group name counts as well, so typing it brings up all tokens of that group.
    const auto matches = [&](const ThemeTokenInfo& t) {
        return ContainsCaseInsensitive(t.label, f) || ContainsCaseInsensitive(t.key, f) ||
               ContainsCaseInsensitive(t.description, f) ||
               ContainsCaseInsensitive(ThemeManager::GetGroupName(t.group), f);
    };
    // The bound is fixed and g is compared with the numeric value of ThemeGroup, so a group
    // numbered 6 or higher would not be drawn until this is raised.
    for (unsigned g = 0; g < 6; ++g) {
        int modified = 0, matching = 0;
        for (size_t i = 0; i < count; ++i) {
            if (static_cast<unsigned>(rows[i].group) != g) continue;
            // Counts all changed tokens of the group, including those the filter hides, so the
            // number in the header does not depend on the search.
            modified += tm.IsTokenModified(i);
            matching += filtering && matches(rows[i]);
        }
        if (filtering && matching == 0) continue;
        const char* group_name = ThemeManager::GetGroupName(static_cast<ThemeGroup>(g));
        // ImGui takes the id from the part starting at "###". The visible text can go from no
        // count to "(1 modified)" and back without the header losing its open state.
        char header[128];
        if (modified > 0)
            std::snprintf(header, sizeof header, "%s  (%d modified)###th_grp_%u", group_name, modified, g);
        else
            std::snprintf(header, sizeof header, "%s###th_grp_%u", group_name, g);
        // Must come before CollapsingHeader, as it applies to the next item. Matches are thus
        // visible even in a group the user had closed.
        if (filtering) ImGui::SetNextItemOpen(true, ImGuiCond_Always);
        if (!ImGui::CollapsingHeader(header, g == 0 ? ImGuiTreeNodeFlags_DefaultOpen : 0)) continue;
        ImGui::Indent(6);
        char table_id[16];
        std::snprintf(table_id, sizeof table_id, "##col_tbl_%u", g);
        if (ImGui::BeginTable(table_id, 4,
                              ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
            ImGui::TableSetupColumn("Swatch", ImGuiTableColumnFlags_WidthFixed, 32);
            ImGui::TableSetupColumn("Token", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("Hex", ImGuiTableColumnFlags_WidthFixed, 92);
            ImGui::TableSetupColumn("Reset", ImGuiTableColumnFlags_WidthFixed, 44);
            // Groups 4 and 5 also refresh the 2D and 3D views when edited; groups 0 to 3 skip
            // that.
            const bool views = g >= 4;
            for (size_t i = 0; i < count; ++i) {
                const ThemeTokenInfo& t = rows[i];
                // The same test as in the counting pass, so a group shown under a filter has at
                // least one row.
                if (static_cast<unsigned>(t.group) != g || (filtering && !matches(t))) continue;
                // The swatch and reset labels repeat on each row; the token index keeps their ids
                // apart.
                ImGui::PushID(static_cast<int>(i));
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                // A reference into the live palette. ColorEdit4 writes four floats starting at
                // c.x, which covers x, y, z and w as red, green, blue and alpha.
                ImVec4& c = tm.palette.At(i);
                if (ImGui::ColorEdit4("##swatch", &c.x,
                                      ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                          ImGuiColorEditFlags_AlphaPreviewHalf | ImGuiColorEditFlags_AlphaBar))
                    ApplyAndSync(s, hooks, views);
                // ColorEdit4 reports a change on many frames of a drag, and the theme follows it
                // live; the file is written once, when the edit ends. The query concerns the last
                // item, so no widget may be placed between the two.
                if (ImGui::IsItemDeactivatedAfterEdit()) SaveSettingsFile(s);
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", t.label, t.description);
                ImGui::TableSetColumnIndex(1);
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(t.label);
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", t.description);
                ImGui::TableSetColumnIndex(2);
                ImGui::TextColored(tm.palette.text_secondary, "%s", ThemeManager::FormatHexRGBA(c).c_str());
                ImGui::TableSetColumnIndex(3);
                if (tm.IsTokenModified(i)) {
                    if (ImGui::SmallButton("R##rst_tok")) {
                        tm.ResetTokenToTemplateDefault(i);
                        ApplyAndSync(s, hooks, views);
                        SaveSettingsFile(s);
                    }
                    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Reset \"%s\" to template default.", t.label);
                }
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        // Matches the Indent above the table and sits outside the BeginTable branch, so it also
        // runs when the table is clipped. A collapsed header leaves the loop body before the
        // Indent.
        ImGui::Unindent(6);
    }
}

}  // namespace

// The countdown comes first and stops at 0, so the sections see this frame's remaining time. It
// runs only when this page is drawn, so a message pauses while another page is shown. ColorGroups
// has no collapsible section around it and is drawn even when the two above are closed.
void RenderCategoryTheme(AppSettings& s, const SettingsBridgeHooks* hooks, bool searching, std::string_view filter) {
    if (s_status_timer > 0.0f) s_status_timer = std::max(0.0f, s_status_timer - ImGui::GetIO().DeltaTime);
    TemplatesSection(s, hooks, searching, filter);
    TypographySection(s, hooks, searching, filter);
    ColorGroups(s, hooks, searching, filter);
}

}  // namespace vesk_uv::ui
