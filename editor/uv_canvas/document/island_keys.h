#pragma once
// Island locks, stack groups and bake offsets are kept by island number, but
// every rebuild of the islands (a cut, a weld, an unwrap on a worker, an undo)
// numbers them anew. Their polygons do not move, so the keyed state is also
// held by polygon, and the numbers are derived again from those polygons
// whenever the selection's revision differs from the one they were taken at.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/packing/uv_packer.h"
#include "core/selection/selection_state.h"

struct IslandKeyAnchors {
    bool valid = false;
    uint32_t poly_count = 0;
    // The selection's revision they were taken at: a process-wide counter
    // that every island rebuild moves (and every selection change), so a
    // selection rebuilt on a worker and moved in never matches.
    uint64_t revision = 0;
    // Every polygon of a locked island: a locked island split in two stays
    // locked in both parts.
    std::vector<uint32_t> locked;
    // One polygon per member island of each group, in the groups' order.
    std::vector<std::vector<uint32_t>> groups;
    std::vector<std::pair<uint32_t, std::array<int32_t, 2>>> offsets;
};

using BakedOffsets = std::unordered_map<uint32_t, std::array<int32_t, 2>>;

// The polygons behind the keyed state, taken against the current islands.
IslandKeyAnchors AnchorIslandKeys(const SelectionState& sel, uint32_t poly_count,
                                  const std::unordered_set<uint32_t>& locked,
                                  const std::vector<UVStackGroup>& groups, const BakedOffsets& offsets);

// Island numbers of the keyed state in the current islands; a keyed island
// none of whose polygons lies in an island any more is dropped. `groups`
// must be the groups the anchors were taken from; `offsets` may be null.
void DeriveIslandKeys(const SelectionState& sel, const IslandKeyAnchors& anchors,
                      std::unordered_set<uint32_t>& locked, std::vector<UVStackGroup>& groups,
                      BakedOffsets* offsets);
