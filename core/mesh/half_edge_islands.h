#pragma once
// The islands of a half-edge structure whose wedges are built: active faces
// joined through shared wedges, numbered in the order of their lowest face,
// each island's lists in the order of a breadth-first flood from that face.

#include <cstdint>
#include <vector>

#include "core/mesh/half_edge_mesh.h"

namespace vesk_uv {

// `seeds`: the active faces in increasing order. Every face's and wedge's
// island must be unset. Fills islandCount, islandFaces, islandWedges and the
// island of every face and wedge reached; the same for any thread count.
void FloodHalfEdgeIslands(HalfEdgeMesh& hem, const std::vector<uint32_t>& seeds);

}  // namespace vesk_uv
