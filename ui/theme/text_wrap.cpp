/*
 * Breaks text into lines by measuring it in the current ImGui font, so a font must be current at
 * the call. WrapAtSpaces splits the text at its own line breaks and passes one output string to
 * WrapParagraph, which appends words to it. At an inserted break the spaces are replaced;
 * elsewhere they are kept.
 */
#include "ui/theme/text_wrap.h"

#include <imgui.h>

namespace vesk_uv::ui {

namespace {

float Width(std::string_view s) {
    return s.empty() ? 0.0f : ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
}

// One paragraph (no line breaks of its own), greedily filled line by line.
void WrapParagraph(std::string_view para, float width, std::string& out) {
    size_t line_start = out.size();
    size_t at = 0;
    while (at < para.size()) {
        // The next word and the spaces before it.
        size_t word = para.find_first_not_of(' ', at);
        if (word == std::string_view::npos) {
            out.append(para.substr(at));
            return;
        }
        size_t end = para.find(' ', word);
        if (end == std::string_view::npos) end = para.size();
        const std::string_view gap = para.substr(at, word - at), token = para.substr(word, end - word);
        // This view points into `out` and is invalid after an append, so it is made afresh for
        // each word.
        const std::string_view line(out.data() + line_start, out.size() - line_start);
        // The line is measured whole with the next word. An empty line skips the test, so a word
        // wider than `width` still gets placed and the loop moves on.
        if (!line.empty() && Width(std::string(line).append(gap).append(token)) > width) {
            out.push_back('\n');
            line_start = out.size();
        } else {
            out.append(gap);
        }
        out.append(token);
        at = end;
    }
}

}  // namespace

std::string WrapAtSpaces(std::string_view text, float width) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (;;) {
        const size_t nl = text.find('\n', at);
        WrapParagraph(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at), width, out);
        if (nl == std::string_view::npos) break;
        out.push_back('\n');
        // After a final line break `at` equals the text's size, which substr accepts; the empty
        // last paragraph keeps that break.
        at = nl + 1;
    }
    return out;
}

}  // namespace vesk_uv::ui
