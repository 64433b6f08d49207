#pragma once
// A slit cut into a layout that is kept leaves its two sides on one another:
// the relax takes such a border for one that crosses itself already, lets
// it go on crossing, and the sides come out laid over each other. Parting
// them by a hair first lets the relax's border guard keep them apart as it
// opens the slit.

#include <cstdint>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// Moves each corner of `island` that lies on a border side of it laid on
// another of its border sides (the same two points, the same 3D edge) the
// `share` of the way towards the middle of its own fan, or less where a
// triangle of a face about it would keep under half its UV area (a corner
// whose fan is not laid out counter-clockwise stays). A slit's tip, whose
// fan holds both sides, stays; its neighbours move off it, which opens it.
// Returns the corners (wedges) moved.
uint32_t PartSidesLaidTogether(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double share);

}  // namespace vesk_uv
