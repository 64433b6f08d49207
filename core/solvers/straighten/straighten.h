#pragma once
// Straighten: lays quad strips and curved tubes of a UV layout out as an
// axis-aligned grid (trim sheets). For every island among the given polygons a
// flow backbone is found, unrolled onto a horizontal line together with the
// rails beside it, and the rest of the island is solved so that edges along
// the backbone end horizontal and edges across it vertical. Only UVs change:
// seams, pins, topology and selection are never written. Runs on the caller's
// thread (the UV editor calls it on the UI thread).

#include <cstdint>
#include <span>
#include <vector>

class SharedMesh;
class SelectionState;

namespace uv_ops {

// Options of one call; the defaults are what the UV editor's command passes.
struct TrimAlignConfig {
    std::vector<uint32_t> guides;  // corner indices or mesh edge indices (guidesAreCorners)
    uint8_t guidesAreCorners = 0;
    uint8_t sidePreference = 1;    // 0, 1 or 2
    float smoothAngleDeg = 30.0f;
    float cornerAngleDeg = 55.0f;
    int32_t arapIterations = 25;
    uint8_t axisRefinement = 1;
    uint8_t detectCutRegions = 1;
    uint8_t flipRepair = 1;
};

// Results of one call, accumulated over its islands; zeroed at the start.
struct TrimAlignStats {
    uint32_t islandsVisited = 0;
    uint32_t islandsStraightened = 0;
    uint32_t backboneVertices = 0;
    uint32_t rails = 0;
    uint32_t notches = 0;
    uint32_t holes = 0;
    uint32_t cutRegionVertices = 0;
    uint32_t flipsBefore = 0;
    uint32_t flipsAfter = 0;
    uint32_t skipped = 0;
    uint8_t nonFinite = 0;
    // Straightened islands laid as an exact grid (every row on one v, every
    // column on one u), and those that could not be: not all quads of one
    // grid, or held by pins in several places. Their rows and columns follow
    // the solve and may bend.
    uint32_t gridIslands = 0;
    uint32_t notGridIslands = 0;
    uint32_t pinnedGridIslands = 0;
};

// Straightens the islands formed by `polys` (duplicates and out-of-range
// indices ignored). Returns the number of islands straightened; `stats`, when
// not null, receives the statistics on every path. The caller pushes its own
// undo step first.
uint32_t StraightenPolysTrimSheet(SharedMesh& mesh, std::span<const uint32_t> polys, const TrimAlignConfig& config,
                                  TrimAlignStats* stats);

// Chooses the polygons (and, when config.guides is empty, the guide edges) from
// the selection and straightens them.
uint32_t StraightenSelectedTrimSheet(SharedMesh& mesh, const SelectionState& selection, const TrimAlignConfig& config,
                                     TrimAlignStats* stats);

}  // namespace uv_ops
