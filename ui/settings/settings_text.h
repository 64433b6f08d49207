#pragma once
// Locale-independent number and value forms of the settings file. Readers
// skip leading blanks, convert the longest valid prefix and ignore the rest;
// they fail (and change nothing) on no digits, out-of-range or non-finite
// values. Writers use the default stream format under the classic locale.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/settings/input_bindings.h"

namespace vesk_uv::settings_text {

bool ParseFloat(std::string_view s, float& out);
bool ParseInt(std::string_view s, int& out);
// No sign accepted: "-1" fails instead of wrapping to 4294967295.
bool ParseUint(std::string_view s, uint32_t& out);

// "%f,%f,%f,%f": a blank may precede each number, each comma must follow
// its number at once, anything after the fourth number is ignored. The
// colour changes only when all four convert and are finite. Returns how many
// numbers converted.
int ReadColour(std::string_view s, ImVec4& colour);
// Four integers the same way; false unless all four convert.
bool ReadFourInts(std::string_view s, int (&v)[4]);

// A float as the default stream format writes it: 6 significant digits,
// trailing zeros dropped, exponent form for very large or small values.
std::string FloatText(float f);
std::string ColourText(const ImVec4& c);
std::string KeyBindText(const KeyBind& b);
std::string MouseBindText(const MouseBind& b);

}  // namespace vesk_uv::settings_text
