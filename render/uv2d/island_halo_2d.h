#pragma once
// The island halo's primitives: one capsule (a segment quad and a round
// corner quad) per border segment, long chains simplified to at most 768
// points, ordered by island so the collision pass can count islands.

#include <cstdint>
#include <vector>

#include "render/uv2d/border_segments_2d.h"

namespace vesk_uv::render {

struct HaloSegOut2D {
    uint32_t startLoop = 0;
    uint32_t endLoop = 0;
    int32_t prevLoop = -1;
    int32_t nextLoop = -1;
    uint32_t island = 0;
    float islandDepth = 0;
};

struct HaloVertex {
    uint32_t lA;    // the point the primitive is built around
    uint32_t lB;    // the other end of the segment
    uint32_t lAdj;  // previous loop of a corner primitive, else 0xFFFFFFFF
    float uCorner;
    float vCorner;
    float islandZ;
    uint32_t primKind;  // 0 segment quad, 1 corner or cap quad
};
static_assert(sizeof(HaloVertex) == 28);

inline constexpr size_t kHaloExactChainMax = 512;
inline constexpr size_t kHaloMaxPoints = 768;

// The simplification tolerance (squared) of a chain's points.
float HaloChainTolerance2(const std::vector<float>& pointsUV, float bleedMarginUV);

// Retained positions of a chain of n points in walk order (closed: n + 1
// positions, the start point repeated at the end). pointsUV holds 2 per
// point.
std::vector<uint32_t> SimplifyHaloChain2D(const std::vector<float>& pointsUV, bool closed, float tolerance2);

// Chains of joined segments to halo entries, sorted by island (stable).
void BuildHaloEntries2D(const std::vector<BorderSegment2D>& segs, float bleedMarginUV,
                        std::vector<HaloSegOut2D>& out);

// 12 vertices per entry, 6 more for an open end.
void EmitHaloVertices2D(const std::vector<HaloSegOut2D>& entries, std::vector<HaloVertex>& out);

}  // namespace vesk_uv::render
