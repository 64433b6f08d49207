#pragma once
// Islands packed as one piece: those of a stack group with linked transforms
// and (when asked) islands lying almost exactly on top of each other.

#include <cstdint>
#include <vector>

#include "core/packing/pack_mesh_access.h"
#include "core/packing/uv_packer.h"

namespace vesk_uv::packing {

class IslandOutlineCache;
struct ExtractionStop;

struct StackGrouping {
    std::vector<uint32_t> root;                  // per island; the smallest index of its group
    std::vector<uint8_t> merged;                 // per island: belongs to another root
    std::vector<std::vector<uint32_t>> members;  // per root: merged islands, increasing
    // Pairs of overlapping boxes the sweep looked at (exact copies are
    // joined before it and never reach it).
    uint64_t sweptPairs = 0;
    // The sweep ended early because `stop` said so; the grouping is partial.
    bool stopped = false;
};

// `stop` (may be null) is polled during the overlap sweep.
StackGrouping GroupStackedIslands(const SharedMesh& mesh, const SelectionState& selection,
                                  const PackPolygonFilter& filter, const std::vector<uint8_t>& present,
                                  const std::vector<UVStackGroup>& stackGroups, bool stackOverlapping,
                                  IslandOutlineCache& cache, const ExtractionStop* stop = nullptr);

}  // namespace vesk_uv::packing
