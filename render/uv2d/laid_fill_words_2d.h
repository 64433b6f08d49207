#pragma once
// A dense fill laid down on the CPU team by the software rasteriser's own
// rules (its grid of 1/256 pixel, nearest rounding, its fill rule), into
// the two words a pixel the dense fill's resolve shades from: the highest
// number of the triangles over the pixel's centre plus one, stamped with a
// mark, and how many more cover it. The same words as the laying compute
// pass (uv_fill_whole_laid_2d.glsl), whose rules this follows step for
// step, for a fraction of the software rasteriser's cost: a triangle far
// below a pixel is a few integer tests here. Triangles with a corner beyond
// the view (the rasteriser may clip them) or not finite, or whose box holds
// more centres a side than `widestBox`, are listed for the rasteriser.

#include <cstdint>
#include <vector>

#include "core/mesh/fresh_array.h"

namespace vesk_uv::render {

// The view as the fill's vertex stage places corners (the constant block's
// offset, zoom and canvas size) and the target's size in pixels.
struct LaidView2D {
    float offsetX = 0, offsetY = 0, zoom = 1, canvasW = 1, canvasH = 1;
    int width = 0, height = 0;
    int widestBox = 8;
};

// Lays triangles [0, triangles) of `corners` (three loops each) with the
// loops' `uvs` (two floats each, `loops` of them) into `top` and `more`
// (width x height words each, written whole: the pixels no triangle covers
// get 0). A triangle whose third corner's flag value (`loopFlags`, one a
// loop; null: none) marks its polygon hidden covers nothing. `left` gets
// the numbers of those left to the rasteriser, in order. Words and list
// are the same at any thread count.
void LayFillWords2D(const LaidView2D& view, const float* uvs, uint64_t loops, const uint32_t* corners,
                    uint64_t triangles, const float* loopFlags, uint32_t mark, FreshArray<uint32_t>& top,
                    FreshArray<uint32_t>& more, std::vector<uint32_t>& left);

}  // namespace vesk_uv::render
