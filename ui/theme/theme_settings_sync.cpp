// The theme's state in the settings record: the active template, the
// version of the theme data, the overrides on top of the template and the
// older colour settings kept in step with the palette.
#include <cmath>
#include <cstdio>

#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::ui {

namespace {

// The older colour settings: which token each is written from, and which
// tokens a settings file from before templates migrates it into.
struct LegacyColor {
    ImVec4 AppSettings::*field;
    const char* written_from;
    // Unused slots are null. A row with both null, such as col_ui_header_active, is written on
    // save but never read back.
    const char* migrates_to[2];
};

// accent_primary is written to two fields, but only col_ui_shelf_accent migrates back into it. No
// token is a target twice, so the order of the rows does not affect a migration.
const LegacyColor kLegacyColors[] = {
    {&AppSettings::col_ui_window_bg, "window_bg", {"window_bg", nullptr}},
    {&AppSettings::col_ui_child_bg, "panel_bg", {"panel_bg", nullptr}},
    {&AppSettings::col_ui_frame_bg, "frame_bg", {"frame_bg", nullptr}},
    {&AppSettings::col_ui_button, "button_bg", {"button_bg", nullptr}},
    {&AppSettings::col_ui_button_hovered, "button_hovered", {"button_hovered", nullptr}},
    {&AppSettings::col_ui_button_active, "button_active", {"button_active", "tool_active"}},
    {&AppSettings::col_ui_header, "header_bg", {"header_bg", nullptr}},
    {&AppSettings::col_ui_header_hovered, "header_hovered", {"header_hovered", nullptr}},
    {&AppSettings::col_ui_header_active, "accent_primary", {nullptr, nullptr}},
    {&AppSettings::col_ui_text, "text_primary", {"text_primary", nullptr}},
    {&AppSettings::col_ui_border, "border", {"border", nullptr}},
    {&AppSettings::col_ui_shelf_header_open, "header_active", {"header_active", nullptr}},
    {&AppSettings::col_ui_shelf_accent, "accent_primary", {"accent_primary", nullptr}},
    {&AppSettings::col_wireframe, "uv_wire_unselected", {"uv_wire_unselected", "vp3d_wireframe"}},
    {&AppSettings::col_bleed_line, "uv_bleed_band", {"uv_bleed_band", nullptr}},
    {&AppSettings::col_bleed_collision, "uv_bleed_collision", {"uv_bleed_collision", nullptr}},
    {&AppSettings::col_island_border, "uv_island_border", {"uv_island_border", nullptr}},
    {&AppSettings::col_mesh_holes, "uv_mesh_hole", {"uv_mesh_hole", nullptr}},
    {&AppSettings::col_island_face, "uv_fill_unselected", {"uv_fill_unselected", nullptr}},
    {&AppSettings::col_island_selected, "uv_fill_selected", {"uv_fill_selected", nullptr}},
    {&AppSettings::col_flipped_shell, "uv_flipped_tint", {"uv_flipped_tint", nullptr}},
    {&AppSettings::col_overlap_error, "uv_overlap_highlight", {"uv_overlap_highlight", nullptr}},
    {&AppSettings::col_seam_line, "uv_seam", {"uv_seam", "vp3d_seam"}},
    {&AppSettings::col_grid_major, "uv_grid_major", {"uv_grid_major", nullptr}},
    {&AppSettings::col_grid_minor, "uv_grid_minor", {"uv_grid_minor", nullptr}},
    {&AppSettings::col_udim_border, "uv_udim_border", {"uv_udim_border", nullptr}},
    {&AppSettings::col_checker_a, "uv_checker_a", {"uv_checker_a", nullptr}},
    {&AppSettings::col_checker_b, "uv_checker_b", {"uv_checker_b", nullptr}},
};
static_assert(sizeof(kLegacyColors) / sizeof(kLegacyColors[0]) == 28);

// Indexed like ThemeStyleMetrics::At, so the order must follow the fields of that struct. The
// strings are also the keys in saved settings.
const char* const kStyleKeys[kThemeMetricCount] = {
    "style_window_rounding", "style_child_rounding", "style_frame_rounding", "style_popup_rounding",
    "style_tab_rounding",    "style_window_border",  "style_frame_border",   "style_padding_scale"};

// The key must exist in the token table: a -1 would turn into a huge index, and At checks no
// bounds.
size_t Token(const char* key) { return static_cast<size_t>(ThemeManager::FindTokenIndex(key)); }

}  // namespace

void ThemeManager::SyncToAppSettings(AppSettings& s) const {
    s.active_theme_template = active_template;
    // From version 2 on, SyncFromAppSettings reads the overrides and ignores the older colour
    // fields.
    s.theme_config_version = 2;
    for (const LegacyColor& l : kLegacyColors) s.*(l.field) = palette.At(Token(l.written_from));
    // Emptied first, so that a token reset to its template value leaves no stale override behind.
    s.theme_overrides.clear();
    size_t count = 0;
    const ThemeTokenInfo* rows = GetTokenTable(count);
    for (size_t i = 0; i < count; ++i)
        if (IsTokenModified(i)) s.theme_overrides[rows[i].key] = FormatHexRGBA(palette.At(i));
    for (size_t i = 0; i < kThemeMetricCount; ++i) {
        // A metric within 0.01 of the template is not stored: with a template value of 6, 6.005 is
        // dropped and 6.5 is saved as "6.500". The negated test also skips a NaN.
        if (!(std::fabs(metrics.At(i) - template_metrics.At(i)) > 0.01f)) continue;
        char buf[64];
        // Only '.' is a decimal point here whatever the locale: the reader
        // parses in the C locale.
        std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(metrics.At(i)));
        // With a comma locale snprintf gives "6,500", which the reader would cut off at 6.
        for (char* c = buf; *c; ++c)
            if (*c == ',') *c = '.';
        s.theme_overrides[kStyleKeys[i]] = buf;
    }
}

// Tries the metric keys first, then the colour tokens. Writes straight into the live state without
// raising the version, which is left to the caller.
bool ThemeManager::ApplyOverrideKeyValue(std::string_view key, std::string_view value) {
    // Upper limits in metric order; the last one belongs to padding_scale.
    static const float kUpper[kThemeMetricCount] = {16, 16, 12, 16, 12, 3, 3, 1.8f};
    for (size_t i = 0; i < kThemeMetricCount; ++i) {
        if (key != kStyleKeys[i]) continue;
        float v = 0.0f;
        if (!ReadLeadingFloat(value, v)) return false;
        v = std::fmin(v, kUpper[i]);
        // Only the padding scale has a lower limit here: "0.2" becomes 0.6 and "2.5" becomes 1.8.
        if (i == kThemeMetricCount - 1) v = std::fmax(v, 0.6f);
        metrics.At(i) = v;
        return true;
    }
    const int t = FindTokenIndex(key);
    if (t < 0) return false;
    return ParseColorString(value, palette.At(static_cast<size_t>(t)));
}

void ThemeManager::SyncFromAppSettings(const AppSettings& s) {
    if (!initialized) Init(std::string());
    // Must come before the values below, because it replaces the whole palette and all metrics.
    ApplyTemplate(s.active_theme_template.empty() ? std::string_view(kDefaultTemplate)
                                                  : std::string_view(s.active_theme_template));
    // Older settings change only the live palette, not the template copy, so colours that differ
    // count as edits and the next save stores them as overrides. The metrics stay those of the
    // template.
    if (s.theme_config_version < 2) {
        for (const LegacyColor& l : kLegacyColors)
            for (const char* to : l.migrates_to)
                if (to != nullptr) palette.At(Token(to)) = s.*(l.field);
    } else {
        // The result is ignored, so an unknown key or unreadable number does not stop the
        // remaining entries.
        for (const auto& [key, value] : s.theme_overrides) ApplyOverrideKeyValue(key, value);
    }
    // ApplyTemplate raised the version before these direct writes, so it grows again for caches of
    // derived colours.
    ++version;
}

}  // namespace vesk_uv::ui
