#pragma once
// The font catalogue (the embedded face, six named fonts, the installed
// TrueType families) and the one interface font of the GUI atlas built from
// the font settings. The library version in use has no dynamic font sizes,
// so the font is baked at font size times interface scale, with a larger
// title font beside it. UI thread only.

#include <imgui.h>

#include <string>
#include <vector>

namespace vesk_uv {
struct AppSettings;
}

namespace FontManager {

struct SystemFontInfo {
    std::string display_name;
    std::string regular_path;
    std::string bold_path;
    bool is_embedded = false;
};

// Staged font choices of the settings window, committed by its Apply bar.
struct PendingFontSelection {
    int font_index = 0;
    float font_size = 18.0f;
    bool font_bold = false;
    std::string selected_font_name;
    std::string custom_font_path;
};

inline constexpr const char* kEmbeddedFontName = "Lato (Default)";

// Registers the seven fixed entries once.
void Init();
// Appends the installed families once per run.
void ScanSystemFonts();
const std::vector<SystemFontInfo>& GetAvailableFonts();
// The lower-case display names, in catalogue order.
const std::vector<std::string>& GetLowerNames();
// Index of a stored choice: the lowest entry whose name contains `name`
// (scanning the system fonts when none does), else `index` when the name is
// empty and the index is valid, else 0.
int ResolveFontIndex(const std::string& name, int index);

// Adds the chosen font (custom file, catalogue entry, its regular file, the
// embedded face, the library's own font, in that order of fallback) to the
// atlas at size x scale, builds the atlas and makes the font the default.
// The atlas is only added to; the caller clears it before a rebuild.
void BuildActiveFont(const vesk_uv::AppSettings& settings);
// The title font of the last build (null before one).
ImFont* TitleFont();
// What the last build could not use, for the status line; empty when the
// chosen font was built.
const std::string& LastBuildStatus();
// The pixel size the last build baked the interface font at.
float LastBuildPixelSize();

// The open-file dialog for a font file; true with `path` set when one was
// chosen.
bool BrowseCustomFont(std::string& path);

std::string ToLowerCopy(const std::string& s);

void RenderFontSettingsTab(vesk_uv::AppSettings& settings, PendingFontSelection* pending);

// Starts the catalogue afresh (tests: a new fontconfig fixture).
void ResetForTesting();

}  // namespace FontManager
