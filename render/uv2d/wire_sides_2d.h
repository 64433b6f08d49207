#pragma once
// What the island fill needs to draw the widened wire of its own triangles:
// per loop, the loop across the polygon side that starts there (the start
// of the twin side, which runs the other way) when that side lies exactly
// on this one in UV, and whether the loop is its polygon's first or last
// corner (so that a triangle tells its polygon's sides from the diagonals
// between them). Such a side's line is in the wire list twice, once for
// each polygon, and both cover it whole: the fill of each polygon can take
// both blends on its own pixels, as long as both lines have one colour.

#include <cstdint>
#include <span>
#include <vector>

#include "core/mesh/fresh_array.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::render {

inline constexpr uint32_t kWireSideTwinMask = 0x1FFFFFFFu;  // no twin: the mask itself
inline constexpr uint32_t kWireSideFirst = 1u << 29;        // the polygon's first corner
inline constexpr uint32_t kWireSideLast = 1u << 30;         // the polygon's last corner

// One word a loop. False (and `out` empty) without the selection's
// topology for this mesh or with too many loops. Hidden polygons and loop
// flags are not looked at: the fill draws no wire while any polygon is
// hidden, and the passes compare the two sides' flags as they draw.
bool BuildWireSides2D(const SharedMesh& mesh, const SelectionState* selection, std::span<const uint32_t> firstLoops,
                      FreshArray<uint32_t>& out);

}  // namespace vesk_uv::render
