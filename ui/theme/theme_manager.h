#pragma once
// The process-wide theme: the live palette of 85 colour tokens and the eight
// style metrics every window reads each frame, the list of templates (four
// built-in ones, then the user's template files) and the active template's
// own values, against which edits are detected and reset.

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/theme_palette.h"

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::ui {

class ThemeManager {
public:
    static ThemeManager& Instance();

    // Sets the themes folder (the default one when empty), creates it and
    // loads the user templates after the built-ins. Applies no template.
    void Init(const std::string& themes_dir_utf8);
    static std::string GetDefaultThemesDirectory();

    static const ThemeTokenInfo* GetTokenTable(size_t& count);
    static const char* GetGroupName(ThemeGroup group);
    // Index of a token key (exact, case-sensitive); -1 when unknown.
    static int FindTokenIndex(std::string_view key);

    // The token's live colour; opaque magenta for an unknown token, so a
    // misspelt name shows at once.
    ImVec4 GetColor(std::string_view token) const;
    bool HasToken(std::string_view token) const { return FindTokenIndex(token) >= 0; }

    // Makes the named template current (palette, metrics and their template
    // copies); an unknown name falls back to the first template and gives
    // false. The version grows either way.
    bool ApplyTemplate(std::string_view name);
    const ThemeTemplate* FindTemplate(std::string_view name) const;
    const std::string& ActiveTemplateName() const { return active_template; }
    uint64_t Revision() const { return version; }

    static bool ColorsNearlyEqual(const ImVec4& a, const ImVec4& b);
    bool IsTokenModified(size_t token) const;
    bool HasUnsavedChanges() const;
    bool IsActiveTemplateBuiltin() const;
    void ResetTokenToTemplateDefault(size_t token);
    void ResetActiveToTemplateDefault();
    void ResetMetricsToTemplateDefault();

    // Writes the live palette and metrics into the GUI library's style.
    void ApplyToImGuiStyle(float ui_scale, float font_size) const;
    void BuildBuiltinTemplates();

    // Template files and the user library.
    static bool ReadThemeFile(const std::string& path, ThemeTemplate& out, std::string* error = nullptr);
    static bool ReadThemeText(std::string_view text, const std::string& path, ThemeTemplate& out,
                              std::string* error = nullptr);
    static bool WriteThemeFile(const std::string& path, const ThemeTemplate& t, std::string* error = nullptr);
    static std::string FormatThemeText(const ThemeTemplate& t);
    static bool ParseColorString(std::string_view text, ImVec4& out);
    static std::string FormatHexRGBA(const ImVec4& c);
    static std::string SanitizeFilename(std::string_view name);
    // A template name as read from a file or the settings: up to the first
    // NUL and at most kMaxTemplateNameBytes, cut at a UTF-8 character start.
    static constexpr size_t kMaxTemplateNameBytes = 128;
    static std::string BoundedTemplateName(std::string_view name);

    void RefreshUserTemplates();
    bool SaveAsNewTemplate(std::string_view name, std::string* error = nullptr);
    bool DuplicateTemplate(std::string_view source, std::string_view new_name, std::string* error = nullptr);
    bool SaveActiveTemplate(std::string* error = nullptr);
    bool DeleteUserTemplate(std::string_view name, std::string* error = nullptr);
    bool ImportTemplateFromFile(const std::string& path, std::string* imported_name = nullptr,
                                std::string* error = nullptr);
    bool ExportTemplateToFile(const std::string& path, std::string_view name, std::string* error = nullptr) const;
    bool OpenThemesFolder() const;

    // Settings record synchronisation.
    void SyncFromAppSettings(const AppSettings& s);
    void SyncToAppSettings(AppSettings& s) const;
    bool ApplyOverrideKeyValue(std::string_view key, std::string_view value);

    static constexpr const char* kDefaultTemplate = "Plyra Dark";

    // Live state. Code that writes palette or metrics directly adds 1 to
    // version, so caches of derived colours know to rebuild.
    std::string themes_dir;
    std::vector<ThemeTemplate> templates;
    std::string active_template = kDefaultTemplate;
    ThemePalette palette;
    ThemeStyleMetrics metrics;
    ThemePalette template_palette;
    ThemeStyleMetrics template_metrics;
    uint64_t version = 1;
    bool initialized = false;

private:
    ThemeManager();
    std::string ThemesDir();
};

// Reads a decimal number from the start of the text (leading white space
// skipped, trailing text ignored), in the C locale whatever the process
// locale is. Not-a-number, infinities and values out of the float range do
// not read.
bool ReadLeadingFloat(std::string_view text, float& out, size_t* consumed = nullptr);

}  // namespace vesk_uv::ui
