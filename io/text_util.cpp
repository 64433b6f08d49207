/*
 * Both helpers work on the caller's characters without allocating, and what they return, a
 * position or a view, points into those same characters.
 */
#include <charconv>

#include "io/text_util.h"

namespace vesk_uv::io {

const char* ParseFloatFast(const char* begin, const char* end, float& value) {
    const char* p = begin;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p >= end) return nullptr;
    float v = 0.0f;
    const auto r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec != std::errc()) return nullptr;
    value = v;
    return r.ptr;
}

std::string_view TrimSv(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // A view of blanks alone ends with b == e, which gives an empty view.
    size_t b = 0, e = s.size();
    while (b < e && ws(s[b])) ++b;
    while (e > b && ws(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace vesk_uv::io
