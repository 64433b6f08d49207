#pragma once
// A pack moves, turns and scales each island and rounds every corner to a
// float again. On an island laid out very small in the tile, or with a very
// low triangle, that rounding can turn a triangle over. The packs check
// each island they write against where it came from, and one that a move
// turned is written again a little larger about its own centre (within
// its padding), where the rounding is finer against its triangles.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/packing/pack_mesh_access.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::packing {

// Whether a triangle of the polygons (split as the solvers split them, and a
// quad's other cut too) that runs counter-clockwise in `before` does not in
// `after` (both two floats per loop of the mesh).
bool MoveTurnsATriangle(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                        const std::vector<uint32_t>& polys, const float* before, const float* after, uint32_t loopCount);

// Writes an island with `write(grow)` (grow 1: as placed) and, while the
// move turns a triangle, again with grow doubled, up to `mostGrow`; back to
// grow 1 when nothing mends it. `before` holds the island's corners as
// they were. Returns the grow kept.
double WriteWithoutTurning(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                           const std::vector<uint32_t>& polys, const float* before, const float* after,
                           uint32_t loopCount, double mostGrow, const std::function<void(double)>& write);

}  // namespace vesk_uv::packing
