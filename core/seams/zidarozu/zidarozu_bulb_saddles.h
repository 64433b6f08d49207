#pragma once
// A saddle cone holds more than a full turn of angle. On the border of a
// cut knob its corners between two cut edges form one border corner, and
// a border corner of more than a full turn cannot lie flat: the flattening
// crowds the faces round it. A dead-end branch of the cut into that
// sector, at the middle of its angle, splits it in two; the branch runs
// half way along the shortest path from the cone to the cut (over the
// knob's chains), so that it ends in the open, at a slit's tip.

#include <cstdint>
#include <vector>

#include "core/seams/working_mesh/working_mesh.h"
#include "core/seams/zidarozu/zidarozu_bulb_chains.h"

namespace vadura_didaru {

// Adds the branches' edges to `cut` and their vertices to `onCut` (per
// vertex of `c`) at the `cones` on the cut whose angle sum (`angle`) is
// over a full turn. The knob's faces are flagged in `inBulb`; `border` per
// vertex of `c`. The knob stays a disc when it was one with `cut`.
void SplitWideSaddleSectors(const WorkingMesh& w, const std::vector<uint8_t>& inBulb, BulbChains& c,
                            const std::vector<uint32_t>& cones, const std::vector<double>& angle,
                            const std::vector<uint8_t>& border, std::vector<uint8_t>& onCut,
                            std::vector<uint32_t>& cut);

}  // namespace vadura_didaru
