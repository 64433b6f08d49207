#pragma once
// Border sides of an island that come closer than the check's margin,
// parted where they lie: the corners about them move a little off the gap
// (as the flattening parts the close sides of its own layouts), everything
// else keeps its bits. A right layout of a million faces whose border
// nearly meets itself at a few places needs no cut there: a cut between
// two close sides parts a face or two off as an island of their own, one
// pair a step, each step a new structure and checks of the whole piece.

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

// For each pair of border half-edges of `island`, how many sides apart
// they lie along their border loop, the shorter way round (UINT32_MAX for
// sides on different loops or off the border). Two sides a few apart
// enclose a notch of a few faces, which a cut between them would part off
// as an island of its own.
std::vector<uint32_t> SidesApartAlongBorder(const HalfEdgeMesh& hem, uint32_t island,
                                            const std::vector<std::pair<uint32_t, uint32_t>>& pairs);

}  // namespace vesk_uv
