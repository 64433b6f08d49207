#pragma once
// Small text helpers shared by the OBJ and MTL readers.

#include <string_view>

namespace vesk_uv::io {

// Locale-independent float: skips blanks and tabs, then reads the longest
// number (optional minus, digits, fraction, exponent, inf/infinity/nan).
// Returns the position after it, or null (value untouched) when none reads
// or it lies outside the float range.
const char* ParseFloatFast(const char* begin, const char* end, float& value);

// The view without leading and trailing blanks, tabs, CR and LF.
std::string_view TrimSv(std::string_view s);

}  // namespace vesk_uv::io
