#pragma once
// The last word on an island's layout: its UVs as the mesh stores them
// (floats), judged with exact predicates. A triangle with 3D area is flipped
// when it runs clockwise and collapsed when its UV area is exactly zero,
// whatever the island's other triangles do; two border sides cross when
// they meet anywhere but at an end they share. A quad whose four corner
// triangles face its way in 3D must be convex: a host may cut it along
// either diagonal. A folded island is invalid
// whatever its summed area. An island with holes also needs exactly one of
// its border loops to run counter-clockwise: a hole laid out turned over
// covers itself twice without any flip or crossing. A triangle with no 3D
// area may lie flat in UV, but not turned over with a height that covers
// its neighbours.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/mesh/border_contacts.h"

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// Exact sign of (b - a) x (c - a) for single-precision points: +1
// counter-clockwise, -1 clockwise, 0 collinear.
int StoredOrientation(float ax, float ay, float bx, float by, float cx, float cy);

struct StoredIslandVerdict {
    uint32_t triangles = 0;
    uint32_t flipped = 0;
    uint32_t collapsed = 0;
    uint32_t thin = 0;  // of `collapsed`: counter-clockwise but too low to survive a move
    // Of `thin`: laid out about as thin as in 3D and far longer than the
    // margin (a needle, not a crushed patch).
    uint32_t needles = 0;
    uint32_t crossings = 0;  // border pairs that meet
    // Triangles with no 3D area laid out clockwise (not in `flipped`, which
    // counts what an outside judge counts).
    uint32_t flippedFlat = 0;
    // Triangles with no 3D area, and of those the ones not laid out
    // counter-clockwise (flat or turned: no fault inside an island with
    // area, but an island made only of them has nothing else to hold it).
    uint32_t flat = 0;
    uint32_t flatNotOpen = 0;
    // Quads sound in 3D under both diagonals that are not convex in UV: the
    // cut this program does not take turns over (a flip in a host that cuts
    // them the other way).
    uint32_t bentQuads = 0;
    uint32_t borderLoops = 0;
    // Border loops running counter-clockwise beyond the one an island may
    // have (or 1 when none does): a hole turned over.
    uint32_t misorientedLoops = 0;
    bool nonFinite = false;
    // The job's cancel came before the walk was done: nothing was judged,
    // and the island is not known to be sound.
    bool cancelled = false;
    // The margin in UV units the verdict was given with (0: none).
    double gap = 0.0;
    // With detail: the faces holding a flipped or collapsed triangle, and
    // the half-edges of crossing border sides (each once, ascending).
    std::vector<uint32_t> badFaces;
    std::vector<uint32_t> crossingHalfEdges;
    // With detail: the crossing (or too close) pairs themselves, as their
    // two half-edges, in the order found.
    std::vector<std::pair<uint32_t, uint32_t>> crossingPairs;
    // The first crossing pair found (half-edges), when any.
    uint32_t firstCrossingA = 0xFFFFFFFFu, firstCrossingB = 0xFFFFFFFFu;
    // Judged with detail: nothing was skipped once a fault was found, and
    // of the crossing pairs those that meet without the margin are counted.
    bool detailed = false;
    uint32_t crossingsWithoutMargin = 0;
    bool Valid() const {
        return !cancelled && !nonFinite && flipped == 0 && collapsed == 0 && crossings == 0 && flippedFlat == 0 && bentQuads == 0 &&
               misorientedLoops == 0;
    }
};

// What a check without the margin would say of the layout a detailed
// verdict judged: a margin counts the flips, the exactly flat and the
// clockwise flat triangles, the bent quads and the loops alike, adds only
// the low triangles to `collapsed` (as `thin`), and finds every pair of
// sides that meet among the pairs it finds. A check of a part kept step
// after step for the cuts between its close sides asked this of a second
// walk of the whole part each time.
inline bool ValidWithoutTheMargin(const StoredIslandVerdict& v) {
    return v.detailed && !v.cancelled && !v.nonFinite && v.flipped == 0 && v.collapsed == v.thin && v.flippedFlat == 0 &&
           v.bentQuads == 0 && v.misorientedLoops == 0 && v.crossingsWithoutMargin == 0;
}

// Judges one island of `hem` on the mesh's UVs. Without `detail` the border
// search stops at the first crossing. A `margin` (a fraction of the
// island's size, MarginLength) also counts border sides that come
// that close as crossing: a layout moved, turned or scaled rounds every
// corner again, and sides a few units in the last place apart may cross
// afterwards. For the same reason a triangle lower than the margin counts as
// collapsed (`thin`) when it is a needle, squashed far thinner than in 3D or
// shrunk far below the island's scale; small triangles shaped and sized as
// the island's others are not.
// The walk looks for the calling job's cancel between its runs of faces and
// its phases; a cancelled walk gives back a verdict with only `cancelled`
// set (never valid) and no areas (`areas` emptied).
// With `areas` the walk also hands out the 3D and UV areas of the island's
// triangles, in the island's order, as IslandTriangleAreas (layout_quality.h)
// measures them: a caller that wants the verdict and the areas walks the
// island once.
// With OnSpan the walk reports on the calling thread's span
// (core/compute/compute_progress.h) as its runs of faces and its phases
// end, from whichever thread of the team: a caller that opens a part of its
// span for a large island's check sees the bar move through it.
struct TriangleAreas {
    std::vector<double> area3, areaUv;
};
enum class StoredCheckReports { None, OnSpan };
StoredIslandVerdict CheckStoredIsland(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                      bool detail = false, double margin = 0.0, TriangleAreas* areas = nullptr,
                                      StoredCheckReports reports = StoredCheckReports::None);

// The triangles of `faces` (faces of one island) that a check of their
// island counts turned over or collapsed (`flipped`, and `collapsed` less
// `thin`: laid out clockwise or flat with area in 3D), with or without a
// margin. A mend that moved only the corners of a few faces asks this of
// them before a check of the whole island: where it finds any, that check
// would refuse the mend too (a 300k-face piece's failed smoothing about two
// flipped triangles was two such checks, step after step of its cuts).
uint32_t CountTurnedStoredTriangles(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& faces);

// The border pairs of an island that meet: the `crossings` of a detailed
// check without a margin, from a walk of the island's border sides alone.
// An island laid out folded is turned over at a thousand places, which a
// check counts one by one before it reaches the border: a cut that asks
// only whether the border crosses itself looked at a 300,000-face piece's
// every triangle, step after step.
uint32_t CountBorderCrossings(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island);

// Counts the quads among `faces` that are sound in 3D under both diagonals
// but not convex in UV (StoredIslandVerdict::bentQuads), appending them to
// `bent` when given.
uint32_t FindBentQuads(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& faces,
                       std::vector<uint32_t>* bent = nullptr);

// The margin the unwrap demands of the islands it hands back, so that the
// pack and any later move keeps them valid.
constexpr double kStoredLayoutMargin = 2e-5;

// The size a margin is a fraction of: the diagonal of the island's box, but
// no more than twice the square root of its UV area. The pack gives every
// island one texel density and the tile bounds the largest, so what a
// rounding can reach is set by the area, not the length: a strip a hundred
// thousand times longer than wide is as safe as a square of its area, where
// a share of its diagonal would exceed its width. Never below its longest
// side: an island of one needle has next to no area, yet its length is what
// the pack scales, and a margin of its area let a height no float holds pass.
inline double MarginLength(double diagonal, double area, double longestSide) {
    const double byArea = area > 0.0 ? std::max(2.0 * std::sqrt(area), longestSide) : diagonal;
    return std::min(diagonal, byArea);
}

}  // namespace vesk_uv
