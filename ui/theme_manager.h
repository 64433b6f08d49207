#pragma once
// The process-wide theme: a live palette of named colour tokens taken from a
// template, read by every window each frame. This holds the built-in dark
// template only; user templates and per-token overrides come with the theme
// system itself.

#include <imgui.h>

#include <cstdint>
#include <map>
#include <string>

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::ui {

// Packs a colour to 8-bit RGBA, red in the lowest byte; each channel is
// clamped to 0..1, times 255 plus 0.5.
uint32_t PackRGBA8(const ImVec4& c);

class ThemeManager {
public:
    static ThemeManager& Instance();

    // The token's current colour; opaque magenta for an unknown token, so
    // a misspelt name shows at once.
    ImVec4 GetColor(const std::string& token) const;
    bool HasToken(const std::string& token) const;
    // Makes the named template current; an unknown name falls back to the
    // first template. False in that case.
    bool ApplyTemplate(const std::string& name);
    const std::string& ActiveTemplateName() const { return active_; }
    uint64_t Revision() const { return revision_; }

    // Applies the record's template (the dark one when empty); the record's
    // colours are taken over while its theme data predates version 2.
    void SyncFromAppSettings(const AppSettings& s);
    // Writes the template name, version 2, the template's colours into the
    // record's colour members and the overrides (the differences to the
    // template) back into the record.
    void SyncToAppSettings(AppSettings& s) const;
    // Pushes the palette into the GUI library's style.
    void ApplyToImGuiStyle(float ui_scale, float font_size) const;

    static constexpr const char* kDefaultTemplate = "Plyra Dark";

private:
    ThemeManager();
    std::map<std::string, ImVec4> palette_;
    std::string active_;
    uint64_t revision_ = 1;
};

}  // namespace vesk_uv::ui
