#pragma once
// The island pass of the UV view: each triangle's island (for the
// distortion views' per-island area factor), each island's UDIM tile and
// depth key, the flipped bits and the two counts.

#include <cstdint>
#include <span>
#include <vector>

#include "render/uv2d/uv2d_types.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::render {

// The depth key of an island, 1..65000; depth = key / 65535.
uint32_t IslandDepthKey(uint32_t island);

// Tile origin of a mean coordinate: 0 within [-0.25, 1.25], else floor.
float TileOriginOf(double mean);

// State the island pass keeps between calls.
struct IslandTiles2D {
    std::vector<float> tileU, tileV;
};

struct IslandPassResult2D {
    uint32_t islandCount = 1;
    int flippedCount = 0;
    int outOfTileCount = 0;
    bool loopFlagsChanged = false;
    bool packedChanged = false;
    bool triIslandsChanged = false;
    std::vector<float> islandNorms;  // one per island
};

// The island pass over every polygon: island ids into the triangles, the
// per-island area factor (3D area / UV area, 1 when either is tiny), tile
// origins (re-sampled when refreshIslands), the flipped bit of each loop,
// the packed tile and depth attribute, and the flipped and out-of-tile
// counts (hidden polygons are flagged but not counted). Sums are formed in
// polygon order, so results do not depend on the thread count.
IslandPassResult2D RunIslandPass2D(const SharedMesh& mesh, const SelectionState* selection,
                                   std::span<const uint32_t> firstLoops, std::span<const uint32_t> firstTri,
                                   std::vector<TriGpuRestData>& tris, std::vector<float>& loopFlags,
                                   std::vector<uint32_t>& packed, IslandTiles2D& tiles, bool refreshIslands);

// The packed attribute of a loop: tile U + 128, tile V + 128, depth key.
uint32_t PackLoopAttr2D(float tileU, float tileV, uint32_t depthKey);
inline constexpr uint32_t kPackedAttrReset2D = 0x18080;  // tile 0, 0 and depth key 1

}  // namespace vesk_uv::render
