#pragma once
// A coarser version of one island, for a start of its flattening that does
// not depend on how finely the surface is cut into triangles. A relax starts
// where the flattening leaves it and needs about as many iterations as the
// distortion it has to remove takes at its own size: a large island laid out
// by a conformal map or a convex embedding alone started at a distortion of
// hundreds and took three times the iterations of the same surface at a
// sixteenth of the triangles. Its coarser version is laid out and relaxed
// cheaply, and each corner it left out is put back where it lay among the
// corners that stayed.
//
// The coarsening folds corners into a neighbour, shortest sides first: inner
// corners, and border corners into a border neighbour where the border runs
// about straight (so the coarse border keeps the island's outline). A fold
// is made only where the surface stays a manifold and no triangle about it
// turns over in 3D. Each folded corner's place is recorded in the triangle
// of the coarser fan that holds it, found in a flattening of its old fan.
// A large island folds compact blocks of itself side by side first (a
// corner only where its fan lies in its block), then blocks of four of
// those, then the whole; the blocks follow the island alone, so the coarse
// island does not depend on the threads.

#include <array>
#include <cstdint>
#include <vector>

#include "core/solvers/unwrap/conformal_unwrapper.h"

struct CoarseIsland {
    uint32_t n = 0;                               // corners kept
    std::vector<uint32_t> fine;                   // coarse corner -> corner of the island
    std::vector<double> points;                   // 3 per coarse corner
    std::vector<std::array<uint32_t, 3>> tris;    // coarse corners, the island's turn
    BoundaryEdgeList border;                      // directed, coarse corners
    // A folded corner's place: a * wa + b * wb + c * (1 - wa - wb), in
    // corners of the island, each placed after the ones its triangle uses.
    struct Placement {
        uint32_t corner, a, b, c;
        double wa, wb;
    };
    std::vector<Placement> placements;  // in the order the corners were folded
};

// The border corners of triangles `tris` over `n` corners (1 each): the ends
// of a side that no triangle runs the other way. `stars[v]` lists the
// triangles at corner v; each corner is looked at in its own fan, which
// holds every side at it and any that runs the other way, corners side by
// side (a sorted list of every side and a search a side took a tenth of a
// large island's coarsening, on one thread).
std::vector<uint8_t> BorderCorners(uint32_t n, const std::vector<std::array<uint32_t, 3>>& tris,
                                   const std::vector<std::vector<uint32_t>>& stars);

// Coarsens the island of `n` corners (3 doubles each in `points`, triangles
// `tris`) towards `target` corners. Where the triangles' shapes stop the
// folds above `most` (when not 0), the corners left fold again under a
// looser bound on shape, down to `most`. False when it cannot come below
// half of the island's corners (nothing gained) or the island is not a
// manifold where it matters.
bool CoarsenIsland(uint32_t n, const std::vector<double>& points, const std::vector<LocalRefTri>& tris,
                   uint32_t target, CoarseIsland& out, uint32_t most = 0);

// Carries a layout of the coarse island (one point per coarse corner) back
// to all `n` corners of the island.
void CarryLayoutBack(const CoarseIsland& coarse, uint32_t n, const std::vector<double>& cu,
                     const std::vector<double>& cv, std::vector<double>& u, std::vector<double>& v);

// Moves corners of turned-over or collapsed triangles towards the middle of
// their neighbours, a move only where it leaves the worst triangle about the
// corner better, sweeps over the places that are still wrong (and their
// neighbours) up to a bound; border corners only once the inner ones could
// not mend it; what is still wrong then, a patch about it laid out again
// as a convex combination. True when no triangle is left turned over or
// collapsed.
bool UnfoldInPlace(uint32_t n, const std::vector<LocalRefTri>& tris, const std::vector<uint8_t>& onBorder,
                   std::vector<double>& u, std::vector<double>& v);

// Moves the corners of border sides that come closer than `margin` (as
// BoundaryComesClose measures it) towards the middle of their neighbours,
// which takes them off the gap, each move only where every triangle about
// the corner keeps its turn and no worse than half its shape; rounds over
// the sides still too close, with a ring more of corners every few rounds.
// True when no two sides are left that close.
// With `gapLength` the sides are measured against that length in UV units
// instead (a patch of an island, whose own sides do not give the island's
// size).
bool PartCloseSides(uint32_t n, const std::vector<LocalRefTri>& tris, const BoundaryEdgeList& border,
                    std::vector<double>& u, std::vector<double>& v, double margin, double gapLength = 0.0);
