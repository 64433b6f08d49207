#pragma once
// Line breaking for wrapped texts (tooltips, notes). The GUI library's own
// wrapping also breaks right after '.', ',', ';', '!' and '?', which cuts a
// range such as "0..440", a decimal or a file name in two; texts here break at
// spaces only.

#include <string>
#include <string_view>

namespace vesk_uv::ui {

// `text` with line breaks put in place of spaces so that no line is wider
// than `width` pixels in the current font. Its own line breaks are kept; a
// word wider than `width` stands alone on its line, unbroken.
std::string WrapAtSpaces(std::string_view text, float width);

}  // namespace vesk_uv::ui
