#pragma once
// Island border quads: six vertices per border segment, each holding loop
// indices; the vertex shader reads the current UVs, so the quads follow UV
// changes without a rebuild and get their width from the constant block.

#include <cstdint>
#include <span>
#include <vector>

#include "render/uv2d/border_segments_2d.h"

namespace vesk_uv::render {

struct BorderQuadVertex {
    uint32_t lCurr;   // loop at this end of the segment
    uint32_t lOther;  // loop at the other end
    uint32_t lAdj;    // far loop of the neighbouring segment at this end, or kNoLoop2D
    float side;       // which side of the line
    float endSign;    // +1 at the start loop, -1 at the end loop
    float lightAndFlags;
    float islandZ;
};
static_assert(sizeof(BorderQuadVertex) == 28);

// Appends the quads of joined segments (out is cleared first).
void EmitBorderQuads2D(const std::vector<BorderSegment2D>& segs, std::vector<BorderQuadVertex>& out);
// The same for the segments named in only, in that order.
void EmitBorderQuads2D(const std::vector<BorderSegment2D>& segs, std::span<const uint32_t> only,
                       std::vector<BorderQuadVertex>& out);

// The quads' segments in groups of this many, each with the box of its
// segments' end UVs (first and count in segments), so that a frame tests
// only the groups near its view.
inline constexpr uint32_t kBorderSegmentsPerGroup2D = 256;
// A group with a segment whose end has no usable UV is invalid (always
// drawn), with the box (0, 0, 0, 0).
void BuildBorderQuadGroups2D(std::span<const BorderQuadVertex> quads, const std::vector<float>& uvs,
                             std::vector<UVGroupBounds>& groups);

}  // namespace vesk_uv::render
