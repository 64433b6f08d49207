#pragma once
// Small helpers the settings window and the dialogs share: a collapsible
// section that takes part in the settings search, text tests, hexadecimal
// bytes, an option button and a pill badge in theme colours, and documents
// shipped beside the executable.

#include <imgui.h>

#include <string>
#include <string_view>

#include "ui/theme/theme_palette.h"

namespace vesk_uv::ui {

// Opens one section of a settings page. While searching, a section whose
// title and keywords both lack the filter draws nothing; a matching one is
// forced open. When true the caller draws the body, then ImGui::Spacing()
// and ImGui::Unindent(6).
bool BeginCollapsibleSection(const char* title, const char* keywords, bool default_open, bool searching,
                             std::string_view filter);

bool ContainsCaseInsensitive(std::string_view text, std::string_view needle);
std::string TrimAscii(std::string_view text);
// Exactly two hexadecimal digits; out is untouched on failure.
bool ParseHexByte(const char* two_chars, unsigned char& out);

bool DrawSelectableOptionButton(const char* label, bool selected, const ImVec2& size, const ThemePalette& palette,
                                const ThemeStyleMetrics& metrics);
void DrawPillBadge(const char* text, const ThemePalette& palette);

// The first regular file of that name beside the executable, one or two
// folders above it, or in the working folder; empty when none.
std::string FindDocNearExecutable(const char* file_name);
bool ReadTextFile(const std::string& path, std::string& out);

}  // namespace vesk_uv::ui

namespace vesk_uv::ui {

// The settings window's tooltip for the item just drawn (also when it is
// disabled): a title in `status_warning` and, when given, a body wrapped at
// 280 pixels in `text_secondary`, on the toast colours.
void RichTooltip(const char* title, const char* body);
// A one-line tooltip for the item just drawn.
void PlainTooltip(const char* text);

}  // namespace vesk_uv::ui
