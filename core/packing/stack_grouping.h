#pragma once
// Islands packed as one piece: those of a stack group with linked transforms
// and (when asked) islands lying almost exactly on top of each other.

#include <cstdint>
#include <vector>

#include "core/packing/pack_mesh_access.h"
#include "core/packing/uv_packer.h"

namespace vesk_uv::packing {

class IslandOutlineCache;

struct StackGrouping {
    std::vector<uint32_t> root;                  // per island; the smallest index of its group
    std::vector<uint8_t> merged;                 // per island: belongs to another root
    std::vector<std::vector<uint32_t>> members;  // per root: merged islands, increasing
};

StackGrouping GroupStackedIslands(const SharedMesh& mesh, const SelectionState& selection,
                                  const PackPolygonFilter& filter, const std::vector<uint8_t>& present,
                                  const std::vector<UVStackGroup>& stackGroups, bool stackOverlapping,
                                  IslandOutlineCache& cache);

}  // namespace vesk_uv::packing
