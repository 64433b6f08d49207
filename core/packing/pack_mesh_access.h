#pragma once
// What both packers read from the mesh and the selection in the same way:
// which polygons count (hidden polygons and invisible objects do not), which
// islands belong to a locked object, and which UVs are usable at all.

#include <cmath>
#include <cstdint>
#include <vector>

class SharedMesh;
class SelectionState;

namespace vesk_uv::packing {

// UVs beyond this magnitude (or not finite) are treated as broken input: the
// island keeps its UVs and is neither packed nor an obstacle.
inline constexpr float kMaxPackableUv = 1e9f;

inline bool IsPackableUv(float u, float v) {
    return std::isfinite(u) && std::isfinite(v) && std::fabs(u) <= kMaxPackableUv &&
           std::fabs(v) <= kMaxPackableUv;
}

struct PackPolygonFilter {
    uint32_t polyCount = 0;
    std::vector<uint8_t> hidden;  // one byte per polygon; empty when nothing is hidden

    bool Usable(uint32_t p) const { return p < polyCount && (hidden.empty() || hidden[p] == 0); }
};

// Hidden polygons of the selection plus every polygon of an invisible object.
PackPolygonFilter BuildPackPolygonFilter(const SharedMesh& mesh, const SelectionState& selection);

// Loop range [first, end) of polygon p from the selection's offsets, clamped
// to the loop count; false when the polygon has no readable range.
bool PolyLoopRange(const SelectionState& selection, uint32_t loopCount, uint32_t p, uint32_t* first,
                   uint32_t* end);

// The island's first polygon lies in an object that is locked (and visible:
// invisible objects are filtered out before). Such islands stay where they
// are and keep the others away, like locked islands.
bool IslandInLockedObject(const SharedMesh& mesh, const std::vector<uint32_t>& polys);

// Every corner UV of the island's usable polygons is packable.
bool IslandUvsPackable(const SharedMesh& mesh, const SelectionState& selection,
                       const PackPolygonFilter& filter, const std::vector<uint32_t>& polys);

// Per island of the selection: 1 when IslandUvsPackable would say no. The
// islands' polygons are read in pieces side by side, so that a large island
// is not one thread's work.
std::vector<uint8_t> IslandsWithUnpackableUvs(const SharedMesh& mesh, const SelectionState& selection,
                                              const PackPolygonFilter& filter);

}  // namespace vesk_uv::packing
