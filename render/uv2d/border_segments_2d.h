#pragma once
// Island border segments: one per accepted border edge of the UV editor's
// list, with its island, kind, end UVs and links to the neighbouring
// segments of its chain. The border quads and the halo both start here.

#include <cstdint>
#include <span>
#include <vector>

#include "render/uv2d/uv2d_types.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::render {

struct BorderSegment2D {
    uint32_t startLoop = 0;
    uint32_t endLoop = 0;
    uint32_t island = 0;
    uint8_t hole = 0;
    float startUV[2] = {0, 0};
    float endUV[2] = {0, 0};
    float lightAndFlags = 4.9f;  // 4.9 island border, 8.9 mesh hole
    float islandDepth = 0;
    int32_t prev = -1;
    int32_t next = -1;
};

inline constexpr uint32_t kNoLoop2D = 0xFFFFFFFFu;

// Joins at most this many segments; above it every segment keeps square ends.
inline constexpr size_t kBorderJoinLimitGL = 524288;
inline constexpr size_t kHaloJoinLimit = 1048576;

// The depth of an island's primitives: (key of the island) / 65535, in (0, 1].
float IslandDepth2D(uint32_t island);

// The join cell of a UV point: round(u * 2000), round(v * 2000) packed into
// 64 bits. No key for a non-finite point, nor for one beyond 1e6 where the
// scaled value would not fit an int.
bool BorderJoinKey2D(float u, float v, uint64_t& key);

// Accepts edge i when both loops are inside the mesh and have UVs and, with
// the hidden mask in use, its polygon is shown; keeps the accepted ones in
// edge order. hiddenMask empty means nothing hidden. Parallel from 4,096
// edges; each edge writes only its own slot.
void BuildBorderSegments2D(const SharedMesh& mesh, const SelectionState* selection,
                           std::span<const BorderLoopEdge> edges, const std::vector<uint8_t>& hiddenMask,
                           std::vector<BorderSegment2D>& out);

// At most this many starts are compared for one segment's end: beyond it
// the nearest among them is taken.
inline constexpr uint32_t kBorderJoinWalkLimit = 64;

// The join's working arrays. A caller that joins on every rebuild keeps one,
// so that each join reuses their memory instead of faulting in fresh pages.
struct BorderJoinGroup2D {
    uint64_t key;  // the join cell
    uint32_t island;
    uint32_t hole;
    bool operator==(const BorderJoinGroup2D&) const = default;
};
struct BorderJoinStart2D {
    float u, v;
    uint32_t index;
};
struct BorderJoinScratch2D {
    std::vector<int32_t> table, startGroup, candidate;
    std::vector<uint32_t> groupBegin, fill;
    std::vector<BorderJoinGroup2D> groups;
    std::vector<BorderJoinStart2D> starts;
};

// Links each segment's end to the nearest start in the same join cell, on
// the same island and of the same kind, strictly within 0.003 UV; each
// segment takes at most one predecessor, the lowest-index one that chose it.
// Equal distances go to the lowest index. Nothing is joined above `limit`
// segments. Returns how many starts were compared, which stays within
// kBorderJoinWalkLimit per segment however many islands share a cell; the
// rest of the work is linear in the segments.
size_t JoinBorderSegments2D(std::vector<BorderSegment2D>& segs, size_t limit,
                            BorderJoinScratch2D* scratch = nullptr);

}  // namespace vesk_uv::render
