#pragma once
// A pack moves, turns and scales each island and rounds every corner to a
// float again. On an island laid out very small in the tile, or with a very
// low triangle, that rounding can turn a triangle over; where border corners
// lie closer than the float steps at the island's new place, it can make
// border sides meet. The packs check each island they write against where it
// came from, and one that a move turned or crossed is written again a little
// larger about its own centre (within its padding), where the rounding is
// finer against its triangles and sides.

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

// How many pairs of the island's border sides meet (exact predicates on the
// floats in `uvs`, two per loop of the mesh) elsewhere than where they
// share a corner; at most `limit` are looked for (0: all). Sides share a
// corner where both name the same vertex at the same UV in `ends`.
size_t CountBorderContacts(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                           const std::vector<uint32_t>& polys, const float* ends, const float* uvs,
                           uint32_t loopCount, size_t limit = 0);

// How much larger than as laid out in `uvs` an island must be written (a
// power of two, at most `most`) so that no two of its border sides that do
// not meet there come closer than `fine` (in the units of `uvs`): the
// rounding where it lands, scaled back, that they must keep apart.
double GrowthForFineBorder(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                           const std::vector<uint32_t>& polys, const float* uvs, uint32_t loopCount, double fine,
                           double most);

// How an island was written: the grow kept, whether a triangle still runs
// the other way than before and whether border sides meet that did not
// (nothing mended it).
struct GuardedWrite {
    double grow = 1.0;
    bool turned = false;
    bool crossed = false;
    // Whether the write as placed was wrong, so that a mend was looked for.
    bool wrongAsPlaced = false;
};

// How many times the span of grows that mend an island is halved, and the
// span (over the grow that failed) below which it is left.
inline constexpr int kGrowHalvings = 8;
inline constexpr double kGrowSpanDone = 0.01;

// Writes an island with `write(grow, du, dv)` (grow 1 and no shift: as
// placed) and, while the move turns a triangle or makes border sides meet,
// again larger: the grow doubled up to `mostGrow` until one mends it, then
// narrowed down by halving to about the least grow that does; then as
// placed but shifted by a few float steps (`nudge` tile units each way),
// which rounds every corner anew; then as placed with the corner across the
// longest side of each turned needle raised off it by a few float steps;
// back to as placed when nothing mends it. `before` holds the island's
// corners as they were, `after` is what `write` writes.
GuardedWrite WriteWithoutTurning(const SharedMesh& mesh, const SelectionState& selection, const PackPolygonFilter& filter,
                                 const std::vector<uint32_t>& polys, const float* before, float* after,
                                 uint32_t loopCount, double mostGrow, double nudge,
                                 const std::function<void(double, double, double)>& write);

// The most an island is written above the common density for its border.
inline constexpr double kMostBorderGrowth = 64.0;

// One float step of a coordinate about 1: the shift a nudge is made of.
inline constexpr double kTileFloatStep = 1.1920928955078125e-7;

}  // namespace vesk_uv::packing
