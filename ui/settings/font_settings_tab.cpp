// The typography controls of the settings window: they edit a staged
// selection that the window's Apply bar commits.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/settings/app_settings.h"
#include "ui/theme/font_manager.h"
#include "ui/settings/settings_ui_helpers.h"
#include "ui/theme/theme_manager.h"

namespace FontManager {

namespace {

// Draws the font controls and writes the user's choices into the caller's staged selection; the
// settings record itself is not touched. A custom font path takes precedence over the list pick:
// while it is set, no list row is highlighted and the index is not re-resolved from the name. The
// filter text and the list of matching indices live in file-level state that outlasts a frame, so
// matching reruns after a change of text or font count, not on each draw. Indices in that list
// point into the available fonts, not into the visible rows.
char s_font_filter[64] = "";
std::string s_cached_font_filter(1, '\x01');  // matches no typed filter
size_t s_cached_font_count = 0;
std::vector<int> s_filtered_font_indices;

}  // namespace

void RenderFontSettingsTab(vesk_uv::AppSettings& settings, PendingFontSelection* pending) {
    (void)settings;
    using vesk_uv::ui::RichTooltip;
    PendingFontSelection& t = *pending;
    const vesk_uv::ui::ThemePalette& pal = vesk_uv::ui::ThemeManager::Instance().palette;
    ScanSystemFonts();
    const std::vector<SystemFontInfo>& fonts = GetAvailableFonts();
    const int count = static_cast<int>(fonts.size());
    if (t.custom_font_path.empty()) {
        // The name is staged along with the index and the index is looked up again on each draw,
        // so a pick can follow its font when positions in the list change. The line below fills in
        // a missing name from the index.
        t.font_index = ResolveFontIndex(t.selected_font_name, t.font_index);
        if (t.selected_font_name.empty()) t.selected_font_name = fonts[static_cast<size_t>(t.font_index)].display_name;
    }

    ImGui::Spacing();
    ImGui::TextColored(pal.accent_primary, "Typography & System Font Selection");
    ImGui::Separator();
    ImGui::TextUnformatted("Active Font:");
    ImGui::SameLine();
    if (!t.custom_font_path.empty()) {
        ImGui::TextColored(pal.accent_secondary, "Custom: %s", t.custom_font_path.c_str());
        ImGui::SameLine();
        if (ImGui::SmallButton("Clear Custom##clr_fnt")) t.custom_font_path.clear();
        RichTooltip("Clear Custom Font", "Revert from the custom font file back to the selected interface font.");
    } else if (t.font_index >= 0 && t.font_index < count) {
        ImGui::TextColored(pal.accent_secondary, "%s", fonts[static_cast<size_t>(t.font_index)].display_name.c_str());
    } else {
        ImGui::TextDisabled("ImGui Default Font");
    }

    if (ImGui::Button("Browse Custom Font File (.ttf / .otf)...", ImVec2(280, 26))) {
        std::string path;
        if (BrowseCustomFont(path)) t.custom_font_path = path;
    }
    RichTooltip("Browse Custom Font File", "Choose any .ttf or .otf font file from disk to use throughout Plyra.");

    ImGui::Spacing();
    ImGui::TextUnformatted("Search & Pick from Built-in & Installed Fonts:");
    ImGui::SetNextItemWidth(280);
    ImGui::InputTextWithHint("##font_filter", "Filter fonts (e.g. Lato, Segoe, Arial)...", s_font_filter,
                             sizeof s_font_filter);
    // The initial cached text cannot equal an empty filter, so the first draw builds the list even
    // before anything is typed. A new font count also forces a rebuild, because stored indices
    // would otherwise refer to the previous list.
    if (s_cached_font_filter != s_font_filter || s_cached_font_count != fonts.size()) {
        s_cached_font_filter = s_font_filter;
        s_cached_font_count = fonts.size();
        const std::string needle = ToLowerCopy(s_font_filter);
        // Must run parallel to the font list: lower[i] is the searchable form of fonts[i].
        const std::vector<std::string>& lower = GetLowerNames();
        s_filtered_font_indices.clear();
        s_filtered_font_indices.reserve(fonts.size());
        for (size_t i = 0; i < fonts.size(); ++i)
            if (needle.empty() || lower[i].find(needle) != std::string::npos)
                s_filtered_font_indices.push_back(static_cast<int>(i));
    }
    if (ImGui::BeginChild("FontListChild", ImVec2(ImGui::GetContentRegionAvail().x, 160), true)) {
        // Submits just the rows scrolled into view, so a long font list costs little per frame.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(s_filtered_font_indices.size()));
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                const int i = s_filtered_font_indices[static_cast<size_t>(row)];
                const SystemFontInfo& e = fonts[static_cast<size_t>(i)];
                const bool selected = t.custom_font_path.empty() && i == t.font_index;
                // The font index serves as the widget id, which keeps two fonts with the same
                // display name separately clickable.
                ImGui::PushID(i);
                if (ImGui::Selectable(e.display_name.c_str(), selected)) {
                    t.font_index = i;
                    t.custom_font_path.clear();
                    t.selected_font_name = e.display_name;
                }
                ImGui::PopID();
            }
        }
    }
    // Dear ImGui requires this call even when BeginChild returned false, hence its place outside
    // the if.
    ImGui::EndChild();

    ImGui::Spacing();
    ImGui::TextUnformatted("Font Weight / Style:");
    ImGui::SameLine();
    if (ImGui::RadioButton("Regular##fnt_reg", !t.font_bold)) t.font_bold = false;
    RichTooltip("Regular Font Weight", "Render UI text with normal/regular typeface weight.");
    ImGui::SameLine();
    if (ImGui::RadioButton("Bold##fnt_bld", t.font_bold)) t.font_bold = true;
    RichTooltip("Bold Font Weight", "Render UI text using bold typeface glyphs where available.");

    ImGui::SetNextItemWidth(220);
    // Typing a number into the slider with Ctrl+click can go past its limits, so the result is
    // clamped again. A NaN passes through std::clamp unchanged, which is why the finite check
    // follows.
    if (ImGui::SliderFloat("Font Size (px)##cfg_font_size", &t.font_size, 10.0f, 28.0f, "%.0f px"))
        t.font_size = std::clamp(t.font_size, 10.0f, 28.0f);
    if (!std::isfinite(t.font_size)) t.font_size = 18.0f;
    vesk_uv::ui::PlainTooltip("Choose the base UI font size in pixels. Click Apply to rebuild the font atlas and commit.");

    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("Quick Font Sizes:");
    static const struct {
        float px;
        const char* label;
    } kPresets[] = {{12, "12 px##fs12"}, {14, "14 px##fs14"}, {16, "16 px##fs16"}, {18, "18 px##fs18"},
                    {22, "22 px##fs22"}};
    for (const auto& p : kPresets) {
        ImGui::SameLine();
        // Decided before the button is drawn: a click changes font_size, and testing again
        // afterwards could leave the two colour pushes and the pop unbalanced. With the tolerance,
        // 17.8 still lights the 18 px preset.
        const bool hi = std::fabs(t.font_size - p.px) < 0.25f;
        if (hi) {
            ImGui::PushStyleColor(ImGuiCol_Button, pal.header_active);
            ImGui::PushStyleColor(ImGuiCol_Text, pal.text_on_accent);
        }
        if (ImGui::SmallButton(p.label)) t.font_size = p.px;
        if (hi) ImGui::PopStyleColor(2);
        RichTooltip("Stage Quick Font Size", "Stage this interface font size preset. Click Apply to commit.");
    }
}

}  // namespace FontManager
