#pragma once
// Small draw-list helpers of the progress displays, the gizmo and the views'
// overlays: text whose digits keep fixed columns, dashed lines, polygon fans.

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace vesk_uv::ui {

// Draws `text` ending at rightX: every digit in a cell digitWidth wide
// (centred), every other byte at its own width. Nothing for empty text.
void DrawTabularTextRightAligned(ImDrawList* dl, float rightX, float topY, unsigned colour, const char* text,
                                 float digitWidth);
// Width DrawTabularTextRightAligned gives the text.
float TabularTextWidth(const char* text, float digitWidth);

// Dashes from `from` with phase 0, each `dash` long and `gap` apart; the last
// one is cut at `to`. Nothing under 1 pixel of length.
void DrawDashedLine(ImDrawList* dl, ImVec2 from, ImVec2 to, unsigned colour, float thickness, float dash, float gap);

// `text` as it fits in `width` pixels of the current font: whole when it
// fits, else cut at a character start and ended with "..."; empty when not
// even "..." fits.
std::string TextFittingWidth(std::string_view text, float width);
// `text` broken at spaces into lines of at most `width` pixels of the
// current font (a word wider than a line is cut at a character start), at
// most `maxLines` of them: the last one that does not fit ends in "...".
std::vector<std::string> TextLinesFittingWidth(std::string_view text, float width, int maxLines);

// Fills the polygon of `count` points as a fan of triangles from the first
// one (polygon fills of the views). Nothing under 3 points.
void FillTriangleFan(ImDrawList* dl, const ImVec2* points, int count, unsigned colour);

}  // namespace vesk_uv::ui
