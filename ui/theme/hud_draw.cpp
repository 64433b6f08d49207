// Tabular digits, dashed lines and text cut to a width on a draw list.
#include "ui/theme/hud_draw.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv::ui {

namespace {

// Measures one byte as a string of its own, so the result depends on the font current at the call.
float GlyphWidth(char c) {
    const char s[2] = {c, 0};
    return ImGui::CalcTextSize(s).x;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Null text gives 0. With digitWidth 8 and a '.' 3 pixels wide, "1.5" is 8 + 3 + 8 = 19.
float TabularTextWidth(const char* text, float digitWidth) {
    float w = 0.0f;
    for (const char* p = text; p && *p; ++p) w += IsDigit(*p) ? digitWidth : GlyphWidth(*p);
    return w;
}

void DrawTabularTextRightAligned(ImDrawList* dl, float rightX, float topY, unsigned colour, const char* text,
                                 float digitWidth) {
    if (!text || !*text) return;
    // Starting at the right edge minus the full width makes the last cell end at rightX. With
    // rightX 100 and digitWidth 8, "12" uses cells at 84 and 92.
    float x = rightX - TabularTextWidth(text, digitWidth);
    for (const char* p = text; *p; ++p) {
        const char s[2] = {*p, 0};
        const float g = GlyphWidth(*p);
        if (IsDigit(*p)) {
            // A digit 6 pixels wide in a cell of 8 is shifted by 1. Only the drawn position is
            // floored to a whole pixel; x keeps its fraction, so rounding does not add up along
            // the text.
            dl->AddText(ImVec2(std::floor(x + (digitWidth - g) * 0.5f), topY), colour, s);
            x += digitWidth;
        } else {
            dl->AddText(ImVec2(std::floor(x), topY), colour, s);
            x += g;
        }
    }
}

void DrawDashedLine(ImDrawList* dl, ImVec2 from, ImVec2 to, unsigned colour, float thickness, float dash, float gap) {
    const float dx = to.x - from.x, dy = to.y - from.y;
    const float l = std::sqrt(dx * dx + dy * dy);
    // The negated comparisons also reject NaN. A positive dash is essential: it keeps the step
    // above zero, without which the loop would not end.
    if (!(l >= 1.0f) || !(dash > 0.0f)) return;
    const float ux = dx / l, uy = dy / l;
    const float step = dash + std::fmax(gap, 0.0f);
    for (float t = 0.0f; t < l; t += step) {
        // The last dash is shortened to what is left: for length 9, dash 4 and gap 2 the dashes
        // run 0 to 4 and 6 to 9.
        const float e = t + std::fmin(dash, l - t);
        dl->AddLine(ImVec2(from.x + ux * t, from.y + uy * t), ImVec2(from.x + ux * e, from.y + uy * e), colour,
                    thickness);
    }
}

void FillTriangleFan(ImDrawList* dl, const ImVec2* points, int count, unsigned colour) {
    // Five points give the triangles 0-1-2, 0-2-3 and 0-3-4. The fan covers exactly the polygon
    // when the polygon is convex.
    for (int i = 1; i + 1 < count; ++i) dl->AddTriangleFilled(points[0], points[i], points[i + 1], colour);
}

std::string TextFittingWidth(std::string_view text, float width) {
    const char* begin = text.data();
    if (ImGui::CalcTextSize(begin, begin + text.size()).x <= width) return std::string(text);
    const float dots = ImGui::CalcTextSize("...").x;
    if (dots > width) return {};
    // The longest prefix, at a character start, that leaves room for "...".
    size_t lo = 0, hi = text.size();
    while (lo < hi) {
        // Rounding up is needed for progress: with lo 3 and hi 4, rounding down would give mid 3
        // and leave lo unchanged for ever.
        const size_t mid = (lo + hi + 1) / 2;
        if (ImGui::CalcTextSize(begin, begin + mid).x + dots <= width) lo = mid;
        else hi = mid - 1;
    }
    while (lo > 0 && (static_cast<unsigned char>(text[lo]) & 0xC0u) == 0x80u) --lo;
    // The step back over UTF-8 continuation bytes keeps a character whole. text[lo] is inside the
    // text there, because the whole text did not fit even without the dots.
    return std::string(text.substr(0, lo)) + "...";
}

std::vector<std::string> TextLinesFittingWidth(std::string_view text, float width, int maxLines) {
    std::vector<std::string> lines;
    ImFont* font = ImGui::GetFont();
    // The wrap call takes a scale relative to the font's own size, not a size in pixels.
    const float scale = ImGui::GetFontSize() / font->FontSize;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end && static_cast<int>(lines.size()) < maxLines) {
        while (at < end && *at == ' ') ++at;
        if (at == end) break;
        // The last permitted line is given all the remaining text, so that TextFittingWidth ends
        // it in "..." if it is too long. A maxLines of 0 or less yields no lines.
        if (static_cast<int>(lines.size()) + 1 == maxLines) {
            lines.push_back(TextFittingWidth(std::string_view(at, size_t(end - at)), width));
            break;
        }
        const char* cut = font->CalcWordWrapPositionA(scale, at, end, std::max(width, 1.0f));
        if (cut <= at) {  // not even one character: a word cut where it must be
            lines.push_back(TextFittingWidth(std::string_view(at, size_t(end - at)), width));
            break;
        }
        std::string_view line(at, size_t(cut - at));
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        // The cut goes through TextFittingWidth too, so a line that still measures wider than
        // `width` is shortened. The spaces at the break are dropped here and at the start of the
        // next round.
        lines.push_back(TextFittingWidth(line, width));
        at = cut;
    }
    return lines;
}

}  // namespace vesk_uv::ui
