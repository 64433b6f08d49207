#pragma once
// Border sides of an island that come closer than the check's margin,
// parted where they lie: the corners about them move a little off the gap
// (as the flattening parts the close sides of its own layouts), everything
// else keeps its bits. A right layout of a million faces whose border
// nearly meets itself at a few places needs no cut there: a cut between
// two close sides parts a face or two off as an island of their own, one
// pair a step, each step a new structure and checks of the whole piece.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// `close`: border half-edges of `island` that come too close to another
// side (StoredIslandVerdict::crossingHalfEdges of a check with the margin);
// `gap`: the margin in UV units (StoredIslandVerdict::gap). The corners of
// the faces within a few rings of those sides move as PartCloseSides moves
// them, each move keeping every triangle about the corner turned as it was;
// sides are parted to a little more than `gap`. Writes the moved corners
// into the mesh's UVs; true when the patch's close sides were all parted
// (the caller's check judges the whole island).
bool PartCloseSidesWhereTheyLie(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                const std::vector<uint32_t>& close, double gap);

// Every island of `hem` the check with the margin refuses only for border
// sides that come that close, none meeting, has them parted where they lie
// as above, at any size and however many border loops it has (the holes a
// part-off leaves in the rest of an island, which a relax brings close).
// True when every island is then right; false at the first island refused
// for anything else or left wrong by the parting, the UVs as the parting
// left them (the caller puts them back).
bool PartCloseSidesOfEveryIsland(SharedMesh& mesh, const HalfEdgeMesh& hem);

// Islands of more corners than this whose border sides come too close but
// meet nowhere have every close pair parted where it lies, however far
// apart the two sides lie along the border: the cut between a far pair of
// such a layout keeps it (both parts are right as they lie), so the parts
// come out as distorted as parted where they lie, with a seam and an
// island more, and each cut is a step of a new structure and checks of
// the whole piece. The two largest islands of a 3.8M-triangle body (1.08M
// and 884k faces, 8 and 7 close pairs, 10-17 and up to 133 sides apart)
// took four such steps, 0.75 and 1.28 s, each parting 1 to 4,000 faces off.
// Below this the cuts stand: with a smoother body's 561k-face island (283k
// corners, 8 far pairs) parted so, its layout after the draft stage came
// out a little more distorted (p99 5.219 -> 5.232).
inline constexpr size_t kPartedAtAnyDistanceCorners = size_t(3) << 17;

// For each pair of border half-edges of `island`, how many sides apart
// they lie along their border loop, the shorter way round (UINT32_MAX for
// sides on different loops or off the border). Two sides a few apart
// enclose a notch of a few faces, which a cut between them would part off
// as an island of its own.
std::vector<uint32_t> SidesApartAlongBorder(const HalfEdgeMesh& hem, uint32_t island,
                                            const std::vector<std::pair<uint32_t, uint32_t>>& pairs);

}  // namespace vesk_uv
