#pragma once
// The island border list the 2D view draws its border quads and halo from:
// every side of a shown polygon that lies on a UV-island border edge (a hole
// when no polygon is across), every side without an edge (a hole), and, with
// hidden polygons or several objects, every side whose neighbour across is
// not shown. The UV editor's border cache is this list.

#include <vector>

#include "render/uv2d/uv2d_types.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::render {

// In polygon order, and the same for any thread count: contiguous polygon
// blocks in thread order. Empty when the selection has no island borders.
std::vector<BorderLoopEdge> BuildIslandBorderEdges2D(const SharedMesh& mesh, const SelectionState& sel);

}  // namespace vesk_uv::render
