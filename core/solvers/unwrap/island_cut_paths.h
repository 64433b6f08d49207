#pragma once
// Short cuts through an island that mend what its layout gets wrong, each
// a path of welded edges between two places of its border: one that joins a
// hole to another border loop (the island's holes opened until it is a
// disc), and one that parts two border sides that meet or nearly meet (the
// narrowest way between them, so that they end up in two islands). Paths
// run through the island's inside: they touch the border only at their
// ends. Lengths are 3D edge lengths; ties go to the lower wedge, so the cuts
// do not depend on the thread count.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/solvers/unwrap/corner_angles.h"

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// The island's border loops, each as its border half-edges in order (the
// island on their left), followed around every corner's fan across welded
// sides. Loops come in the order of their first half-edge.
std::vector<std::vector<uint32_t>> IslandBorderLoops(const HalfEdgeMesh& hem, uint32_t island);

// Sets seams along shortest paths that join every border loop of the island
// to the others, leaving one loop (a disc, if the island has no handle).
// Returns the seam flags set.
uint32_t CutHolesOpen(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island);

// Sets seams along the shortest path that parts the border sides of the
// half-edges `a` and `b` (both on one border loop of the island): from a
// corner of the loop after `a` and up to `b` to one after `b` and up to `a`.
// Sides next to `a` or `b` along the loop that are in `close` (sorted
// half-edges: other sides that meet or come too close) join them, so that
// one cut parts a whole stretch. Returns the seam flags set (0 when the
// sides are on different loops or no such path runs inside the island).
uint32_t CutBetweenBorderSides(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, uint32_t a, uint32_t b,
                               const std::vector<uint32_t>& close = {});

// The places along a border loop kept clear on either side of what one cut
// of CutBetweenBorderSidePairs parts, before another pair is cut beside it.
inline constexpr size_t kBorderCutClearSides = 16;

// As CutBetweenBorderSides for the first of `pairs` (border half-edges that
// meet or come too close, in the check's order), and then for each further
// pair, in order, whose sides and the shorter stretch of border between them
// lie clear (kBorderCutClearSides) of every stretch a cut before it parts and
// of that cut's two ends, both on one side of it (a pair with a side on each
// is parted by it already), each by the path a cut between it alone takes on
// the island as it lies: up to `mostCuts` notches far apart along the border
// are parted in one go instead of one a step. A pair beside one cut here is
// left for a later look. `cuts` gets the count of pairs cut. Returns the seam
// flags set (0 when the first pair could not be cut).
uint32_t CutBetweenBorderSidePairs(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                   const std::vector<uint32_t>& close, uint32_t mostCuts, uint32_t* cuts = nullptr);

// Sets seams along the shortest path from the border to the most curved
// inner corner of `faces` (the corner whose 3D angles sum farthest from a
// full turn): a flattening crushes the ground around such a cone, and a slit
// to it lets it open. The island stays one piece. Returns the seam flags set
// (0 when the faces have no inner corner or no path reaches them).
uint32_t CutSlitToWorstCone(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                            const std::vector<uint32_t>& faces);

// For each island, the sum of its inner corners' angle defects, each taken
// without its sign: no group of its faces holds more turn than this, so an
// island below a slit's least turn needs no look at where it crowds. With
// `kept`, the corners' angles are read from it where an earlier look worked
// them out, and kept there where not (the same bits either way).
// With `stopAt`, a large island's walk stops once a run of it reaches it
// alone, and its bound is then only known to be at least `stopAt`.
std::vector<double> IslandTurnBounds(const SharedMesh& mesh, const HalfEdgeMesh& hem,
                                     const std::vector<uint32_t>& islands, CornerAnglesData* kept = nullptr,
                                     double stopAt = HUGE_VAL);

// For each island, whether IslandTurnBounds reaches `least` (1) or not (0),
// the same answer for every island. A large island's walk stops where it is
// known: a curved island of a million-triangle mesh passes a slit's least
// turn within a few hundred of its hundred thousand wedges.
std::vector<uint8_t> IslandTurnsAtLeast(const SharedMesh& mesh, const HalfEdgeMesh& hem,
                                        const std::vector<uint32_t>& islands, double least);

// Each wedge's angle defect (a full turn less its corners' 3D angles) over
// the island's wedges, indexed by wedge id (0 off the island and on its
// border).
std::vector<double> IslandWedgeDefects(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island);

// The same for several places at once (one group of faces each, in order):
// each slit runs to the nearest point of the border or of a slit before it.
// A group whose inner corners' angle defects sum to less than `leastTurn`
// (radians, either sign) gets no slit: a flat or developable piece unrolls
// without one, however a convex embedding crowds it. Returns the seam flags
// set.
// With `SlitEnd::Deepest`, each slit runs instead to the group's inner
// corner farthest from the border and the slits before it: a ground
// stretched along its length opens along the slit through it, where one to
// its most curved corner may stop at its edge.
enum class SlitEnd { MostCurved, Deepest };
uint32_t CutSlitsToWorstCones(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                              const std::vector<std::vector<uint32_t>>& groups, double leastTurn = 0.0,
                              SlitEnd end = SlitEnd::MostCurved);

// The paths CutSlitsToWorstCones would cut (half-edges each, in group order),
// without setting them: the paths read the island and never the seam flags,
// so several islands' paths are found side by side and set in turn after.
// The searches move the calling thread's work span; a cancel of its job
// ends them with the paths found so far.
std::vector<std::vector<uint32_t>> SlitPathsToWorstCones(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                                         const std::vector<std::vector<uint32_t>>& groups,
                                                         double leastTurn = 0.0, SlitEnd end = SlitEnd::MostCurved);

// Sets the seams along the paths, in order. Returns the seam flags set.
uint32_t SetPathSeams(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<std::vector<uint32_t>>& paths);

}  // namespace vesk_uv
