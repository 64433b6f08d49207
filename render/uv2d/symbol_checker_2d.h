#pragma once
// The labelled UV checker: 1024 x 1024 RGBA8, 8 x 8 cells of 128 pixels,
// rows A..H from the top, columns 1..8, each cell with a ring, its label,
// an arrow pointing to +V and four crosses, so the view shows where each
// part of the UV square lands and whether it is mirrored or rotated.

#include <cstdint>
#include <vector>

namespace vesk_uv::render {

inline constexpr uint32_t kSymbolCheckerSize = 1024;

// Tightly packed rows, top row first.
void GenerateSymbolCheckerRGBA8(std::vector<uint8_t>& rgba);

// 5 x 7 glyphs, one byte a row from the top, bit 4 the leftmost column:
// digits 0-9 then letters A-H.
extern const uint8_t kSymbolCheckerGlyphs[18][7];

}  // namespace vesk_uv::render
