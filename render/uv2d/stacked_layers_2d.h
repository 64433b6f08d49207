#pragma once
// Stacked layouts (islands laid exactly on one another, as a stack of
// identical parts gives) put thousands of triangles on the same pixels, and
// the software rasteriser shades every layer. The island fill draws without
// blending, the last triangle on a pixel giving its colour and depth, and
// every fragment counts one layer in the stencil, which the frame reads
// only as none, one, or two and more. So a triangle that two later shown
// triangles cover exactly (the same three corner UVs, bit for bit, in the
// same order) changes no pixel, and the fill may leave it out. Island
// borders and the wire blend over the fill: a stack of identical quads or
// lines settles on its colour, to a step or two of 8-bit blending, after a
// few hundred layers, so only the top kStackedBorderLayers of each are drawn.

#include <cstdint>
#include <span>
#include <vector>

#include "render/mesh_gpu_records.h"
#include "render/uv2d/border_segments_2d.h"
#include "render/uv2d/uv2d_types.h"

namespace vesk_uv::render {

// The fill leaves out nothing below this many triangles.
inline constexpr uint64_t kStackedFillMinTriangles = 1024;

// Whether the triangles' UV areas add up to at least four times the box of
// all their corners: only then can exact stacks be deep enough to matter.
// Sums run in fixed blocks, so the answer does not depend on the thread count.
bool LayoutMayStack2D(std::span<const TriGpuRestData> tris, const std::vector<float>& uvs);

// The runs of consecutive triangles left, in order and each with the box of
// its corners, when every triangle that at least two later shown triangles
// cover exactly is left out. A triangle with a corner whose loop flags mark
// it hidden is kept and covers nothing (the fill discards it); one with a
// corner outside the UVs or not finite is kept too. Empty when fewer than a
// quarter of the triangles would be left out, or when the runs would be more
// than kStackedFillMaxRuns: then the whole list is drawn.
inline constexpr size_t kStackedFillMaxRuns = 16384;
void BuildStackedFillRuns2D(std::span<const TriGpuRestData> tris, const std::vector<float>& uvs,
                            std::span<const float> loopFlags, std::vector<TriChunk2D>& runs);

// How many of the border quads stacked exactly on one another are drawn.
inline constexpr size_t kStackedBorderLayers = 256;

// The joined segments (in their order) left when of each group that lies
// exactly on one another (the same current UVs at both ends and at both
// neighbours' far ends, the same kind) only the last kStackedBorderLayers
// are kept. False, with kept empty, when fewer than a quarter would be left
// out: then all are drawn.
bool KeepTopStackedBorders2D(const std::vector<BorderSegment2D>& segs, const std::vector<float>& uvs,
                             std::vector<uint32_t>& kept);

// The same for the wire's lines (index pairs into the UVs, in their order):
// kept holds the index pairs left.
bool KeepTopStackedLines2D(std::span<const uint32_t> lines, const std::vector<float>& uvs,
                           std::vector<uint32_t>& kept);

}  // namespace vesk_uv::render
