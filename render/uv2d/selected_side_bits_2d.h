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

class SharedMesh;
class SelectionState;

namespace vesk_uv::render {

// From the selection, in edge mode: loop c's bit is set where
// BuildOverlayLists2D would give the segment from c to the loop after it
// (c's edge selected and c's side too, its polygon shown), whose end the
// loop side words (render/uv2d/wire_sides_2d.h, `wireSides`) give as well.
// `bits` gets (loops + 31) / 32 words, `alone` the segments without a
// selected twin, in loop order, of `color` and width scale 1. Returns the
// segment count; false (bits and alone empty) when the state has no such
// topology for the mesh or a side's end differs from its polygon's next
// corner. Built in fixed chunks on the team: the same at any thread count.
// `twinOnEnd`, when given, holds for every loop whether its twin starts on
// its end in the mesh's UVs now (render/uv2d/twin_on_end_bits_2d.h, one
// word per 32 loops): read instead of the UVs, with the same lists.
bool BuildSelectedSideBits2D(const SharedMesh& mesh, const SelectionState& selection,
                             std::span<const uint32_t> wireSides, uint32_t color, std::vector<uint32_t>& bits,
                             OverlayEdgeList& alone, uint64_t& segments,
                             std::span<const uint32_t> twinOnEnd = {});

// The loop after l in its polygon, from the loop side words.
uint32_t NextLoopBySides2D(std::span<const uint32_t> wireSides, uint32_t l);

// The segments of `bits` as overlay records, in loop order.
void SelectedSideRecords2D(std::span<const uint32_t> bits, std::span<const uint32_t> wireSides, uint32_t color,
                           OverlayEdgeList& out);

}  // namespace vesk_uv::render
