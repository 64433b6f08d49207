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

// How an island was written: the grow kept, and whether a triangle still
// runs the other way than before (nothing mended it).
struct GuardedWrite {
    double grow = 1.0;
    bool turned = false;
};

// Writes an island with `write(grow, du, dv)` (grow 1 and no shift: as
// placed) and, while the move turns a triangle, again with grow doubled, up
// to `mostGrow`; then as placed but shifted by a few float steps (`nudge`
// tile units each way), which rounds every corner anew; then as placed with
// the corner across the longest side of each turned needle raised off it by
// a few float steps; back to as placed when nothing mends it. `before` holds
// the island's corners as they were, `after` is what `write` writes.
GuardedWrite WriteWithoutTurning(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                                 const std::vector<uint32_t>& polys, const float* before, float* after,
                                 uint32_t loopCount, double mostGrow, double nudge,
                                 const std::function<void(double, double, double)>& write);

// One float step of a coordinate about 1: the shift a nudge is made of.
inline constexpr double kTileFloatStep = 1.1920928955078125e-7;

}  // namespace vesk_uv::packing
