#pragma once
// Large islands curved too far to lie on a plane whole without crushing
// part of them. A conformal map's log area scale solves a Poisson problem
// whose source is the surface's curvature: the more the inner corners turn
// in all, the wider the area scale spreads over the island, and past a
// bound no flattening or relax of it keeps every triangle open (a CAD
// part's islands of 406 and 703 rad came out crushed from every start, and
// the check after the relax halved and laid them out again: a tenth of the
// unwrap's time). Such an island is parted before it is flattened, into
// pieces that each hold about as much turn as the islands that lay out
// sound (the charts of characters and animals hold up to about 115 rad).
// A piece's new border may pass a few rings from a sharp cone, whose
// defect the flattening then spreads about it as stretch: each such cone
// gets a slit from the border, which lays its defect along the slit.

#include <cstdint>
#include <vector>

#include "core/solvers/unwrap/corner_angles.h"

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// Islands whose inner corners' angle defects, each without its sign, sum
// to more than this (radians) are looked at more closely (below): the
// patched count costs a sort, and is never above this sum.
constexpr double kCurvedIslandTurn = 300.0;
// Of those, only islands whose turn counted by patches (each patch's
// defects summed with their signs) is above this are parted: noise of a
// scan's positions adds to the per-corner sum, not to a patch's.
// Curved parts' islands of 48k-300k faces come to 86-171 rad by patches,
// and the islands of characters and animals to at most 56 (also with
// their positions moved by a tenth of their edges at random, which drives
// their per-corner sums past 1,700 rad).
constexpr double kCurvedPatchTurn = 70.0;
// The patches are cubes of this share of the island's extent.
constexpr int kTurnPatchCells = 16;
// The turn that sets the pieces' count: the per-corner sum, but at most
// this many times the patched one. Where the curvature is real the first
// is 4.1-4.8 times the second (cones of either sign in one patch cancel
// there); noise grows the first without bound.
constexpr double kPatchedTurnShare = 5.0;
// Nor is an island parted whose per-corner sum is more than this many times
// its patched one: its turn is then mostly fine crumpling, creases or noise
// of either sign, which a flattening lays out open (a chiseled 222k-face
// rock's islands come to 13-18 times, and lay out at a distortion of 4.03
// whole; parted, they left slivers of islands and jagged seams).
constexpr double kCoherentTurnShare = 8.0;
// The turn each piece holds about at most: the island is parted into as
// many pieces as it holds this turn, rounded up.
constexpr double kCurvedPieceTurn = 60.0;
// Each piece holds at least this many faces by default (but an island
// parted is parted in two at least): the borders of pieces of a few thousand faces
// run only some tens of faces long, and the check after the relax parted
// the notches of their lips off one step at a time (21 steps, the
// guarantee's time doubled on a 160k-face part at 6-9k faces a piece).
// An island too small for two such pieces is not parted (an animal's 16k-
// face island of 73 rad by patches came out worse in fill and p99 parted).
constexpr uint32_t kLeastPieceFaces = 16384;
// Cones of at least this defect (radians, either sign) near a piece's
// border get a slit.
constexpr double kBorderConeDefect = 1.2;
// A cone is near the border within this share of the square root of its
// piece's faces, in rings of faces (a tenth: 20 rings across a piece of
// 40,000 faces, the same 3D reach on a mesh four times finer or coarser).
constexpr double kBorderConeReach = 0.1;

// An island of more than this many wedges is parted at a lower turn: at
// that size its conformal map holding some hundred radians comes out
// crushed over much of its surface, and a coarse start does not hold (its
// carried-back layout keeps folds the unfold cannot take apart), so it is
// laid out from its own crushed solve, and neither the relax nor the
// crushed relax after the check brings its area back. An animal's back
// subdivided three times, one island of 391k faces and 198k wedges holding
// 97 rad (46 by patches), left the crushed relax at a mean of 4.15 and a
// p99 of 7.8; its rest after the cuts for fill held a third of the
// layout's worst percent. The same surface at a quarter of the triangles
// is parted by the check, whose pieces lay out sound.
constexpr uint32_t kHugeCurvedIslandWedges = 1u << 17;
// Such an island is parted where its per-corner turn is above this and its
// patched turn above kHugeCurvedPatchTurn (and coherent as above). The
// largest islands of the bodies and animals of hundreds of thousands to
// millions of faces hold 20-82 rad per corner and at most 54 by patches
// (one of 114 rad holds 38 by patches, and one of 82 rad 54): those keep
// their seams.
constexpr double kHugeCurvedIslandTurn = 90.0;
constexpr double kHugeCurvedPatchTurn = 40.0;
// Each of its pieces holds about this much turn at most: the back above in
// four pieces came out with the layout's mean 4.100 -> 4.066, its fill
// 0.665 -> 0.661 and its seams shorter; in three (40 rad) its fill fell to
// 0.625, in five (20 rad) to 0.638 with seams a twentieth longer.
constexpr double kHugeCurvedPieceTurn = 30.0;

struct CurvedIslandParts {
    uint32_t islands = 0;  // islands parted or slit
    uint32_t edges = 0;    // seam flags set
    // Per face of `hem`: 1 where the face lay in an island parted.
    std::vector<uint8_t> partedFace;
};

// The island's turn counted by patches: its inner wedges binned into cubes
// of 1/kTurnPatchCells of its largest extent, each cube's defects summed
// with their signs, and the sums' sizes added (radians).
double IslandPatchedTurn(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island);

// How many pieces an island holding `countedTurn` radians is parted into:
// one per `pieceTurn`, rounded up, but no piece under `leastPieceFaces` of
// its `faces`, and two at least.
uint32_t PiecesByTurn(double countedTurn, double pieceTurn, double faces, uint32_t leastPieceFaces);

// Parts every island of `hem` of more than `minWedges` wedges whose turn is
// above kCurvedIslandTurn and whose patched turn is above kCurvedPatchTurn
// and at least 1/kCoherentTurnShare of the per-corner one, and that hold
// at least two pieces of `leastPieceFaces`,
// into pieces of about kCurvedPieceTurn each (of the smaller of its
// per-corner turn and kPatchedTurnShare times its patched turn), of at
// least `leastPieceFaces`, in island order. An island of more than
// `hugeWedges` wedges is parted from kHugeCurvedIslandTurn and
// kHugeCurvedPatchTurn on, into pieces of about kHugeCurvedPieceTurn, where
// the bounds above leave it. The caller builds the islands
// again when any seam was set. `angles` keeps the corners' angles of the
// unwrap's looks (island_cut_paths.h).
CurvedIslandParts PartCurvedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t minWedges,
                                    uint32_t leastPieceFaces = kLeastPieceFaces, CornerAnglesData* angles = nullptr,
                                    uint32_t hugeWedges = kHugeCurvedIslandWedges);

// Slits, in every island of `hem` whose faces were parted (`partedFace`),
// each inner corner of at least kBorderConeDefect near its border, from the
// border. The island stays one piece; the caller builds the islands again
// when any seam was set.
CurvedIslandParts SlitConesBesideBorders(SharedMesh& mesh, const HalfEdgeMesh& hem,
                                         const std::vector<uint8_t>& partedFace);

}  // namespace vesk_uv
