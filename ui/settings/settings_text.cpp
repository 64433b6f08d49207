// Number forms of the settings file, independent of the process locale.
#include "ui/settings/settings_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace vesk_uv::settings_text {

namespace {

// The six characters std::isspace accepts in the "C" locale, spelled out so that no setlocale call
// changes what counts as a blank.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

size_t SkipBlanks(std::string_view s, size_t pos) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    return pos;
}

// One float at `pos` (after blanks, an optional '+'); advances `pos`.
bool FloatAt(std::string_view s, size_t& pos, float& out) {
    size_t p = SkipBlanks(s, pos);
    // std::from_chars takes a minus but no plus, so one plus is stepped over here. In "+-5" or a
    // lone "+" it stays in place and the conversion fails on it.
    if (p < s.size() && s[p] == '+' && p + 1 < s.size() && s[p + 1] != '-') ++p;
    float v = 0.0f;
    const auto r = std::from_chars(s.data() + p, s.data() + s.size(), v, std::chars_format::general);
    // The general format also accepts "inf" and "nan"; the finite test turns them down before pos
    // or out is written.
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    pos = static_cast<size_t>(r.ptr - s.data());
    out = v;
    return true;
}

bool IntAt(std::string_view s, size_t& pos, int& out) {
    size_t p = SkipBlanks(s, pos);
    if (p < s.size() && s[p] == '+' && p + 1 < s.size() && s[p + 1] != '-') ++p;
    int v = 0;
    const auto r = std::from_chars(s.data() + p, s.data() + s.size(), v, 10);
    if (r.ec != std::errc()) return false;
    // For "12,3" pos now rests on the comma, where ReadFourInts looks for it.
    pos = static_cast<size_t>(r.ptr - s.data());
    out = v;
    return true;
}

}  // namespace

bool ParseFloat(std::string_view s, float& out) {
    size_t pos = 0;
    return FloatAt(s, pos, out);
}

bool ParseInt(std::string_view s, int& out) {
    size_t pos = 0;
    return IntAt(s, pos, out);
}

bool ParseUint(std::string_view s, uint32_t& out) {
    size_t p = SkipBlanks(s, 0);
    // No look at the next character is needed here: from_chars refuses a minus for unsigned types,
    // so "+-1" fails too.
    if (p < s.size() && s[p] == '+') ++p;
    uint32_t v = 0;
    const auto r = std::from_chars(s.data() + p, s.data() + s.size(), v, 10);
    if (r.ec != std::errc()) return false;
    out = v;
    return true;
}

int ReadColour(std::string_view s, ImVec4& colour) {
    float c[4] = {};
    size_t pos = 0;
    int n = 0;
    for (; n < 4; ++n) {
        if (n > 0) {
            if (pos >= s.size() || s[pos] != ',') break;
            ++pos;
        }
        // Values gather in c first: for "1,0.5,x" the third conversion fails, 2 is returned and
        // colour keeps its old value.
        if (!FloatAt(s, pos, c[n])) break;
    }
    if (n == 4) colour = ImVec4(c[0], c[1], c[2], c[3]);
    return n;
}

bool ReadFourInts(std::string_view s, int (&v)[4]) {
    size_t pos = 0;
    for (int n = 0; n < 4; ++n) {
        if (n > 0) {
            if (pos >= s.size() || s[pos] != ',') return false;
            ++pos;
        }
        // Each value lands in v as it converts, so "1,2,x,4" returns false with v[0] and v[1]
        // already written.
        if (!IntAt(s, pos, v[n])) return false;
    }
    return true;
}

std::string FloatText(float f) {
    std::ostringstream o;
    // Fixes the decimal point as '.'; a decimal comma would look like a separator to ReadColour.
    o.imbue(std::locale::classic());
    o << static_cast<double>(f);
    return o.str();
}

std::string ColourText(const ImVec4& c) {
    return FloatText(c.x) + "," + FloatText(c.y) + "," + FloatText(c.z) + "," + FloatText(c.w);
}

namespace {
// Flags become 1 or 0 so that ReadFourInts can take the text back: key 65 with only ctrl gives
// "65,1,0,0".
std::string FourInts(int a, bool b, bool c, bool d) {
    return std::to_string(a) + "," + (b ? "1" : "0") + "," + (c ? "1" : "0") + "," + (d ? "1" : "0");
}
}  // namespace

std::string KeyBindText(const KeyBind& b) { return FourInts(b.key, b.ctrl, b.shift, b.alt); }
std::string MouseBindText(const MouseBind& b) { return FourInts(b.button, b.ctrl, b.shift, b.alt); }

}  // namespace vesk_uv::settings_text
