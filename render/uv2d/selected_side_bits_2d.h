#pragma once
// The selected edges of a dense selection as the UV view's fill draws them:
// a bit a loop (the polygon side that starts there is selected), and the
// segments the fill cannot draw in its own triangles, those without a
// selected twin lying on them (island borders, seams, a side whose other
// polygon is hidden). See render/shaders/overlay_edge_band_2d.frag.

#include <cstdint>
#include <span>
#include <vector>

#include "render/uv2d/overlay_buffers_2d.h"

namespace vesk_uv::render {

// `run`: the selected edges' segments (the overlay list's first records);
// `wireSides`: the loop side words (render/uv2d/wire_sides_2d.h) of these
// loops; `uvs`: two floats a loop. `bits` gets (loops + 31) / 32 words,
// `alone` the run's records without a selected twin, in the run's order.
void BuildSelectedSideBits2D(std::span<const OverlayEdgeRecord> run, std::span<const uint32_t> wireSides,
                             std::span<const float> uvs, std::vector<uint32_t>& bits, OverlayEdgeList& alone);

}  // namespace vesk_uv::render
