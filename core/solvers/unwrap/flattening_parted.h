#pragma once
// Large islands whose flattening already lies crushed over a good share of
// their area, or folded, are parted into pieces before the unwrap's relax,
// the same parting the guarantee gives them once the relax has left them
// failing (crushed_island_parted.h). Their spot is the flattening's: the
// relax cannot open it, and relaxed whole first, every such island of a
// subdivided slab with tunnels failed the check, was parted there and had
// its pieces laid out and relaxed a second time (900k of its 1.14M faces,
// a fifth of the run). Parted here, each piece is laid out once and the
// relax runs over the pieces with the rest of the mesh.

#include <atomic>
#include <cstdint>

#include "core/solvers/unwrap/crushed_cuts.h"

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// Parts every island of `hem` of at least two crushed pieces' faces whose
// layout as it lies now (the flattening, placed) fails the check with its
// margin and is crushed as a slab's tunnels crush it (low triangles with
// needles among them, over an island of four pieces or more:
// PartCrushedIslandBeforeItsCuts), or has a triangle turned over, more than
// `largeIslandWedges` wedges and either an eighth of its triangles turned
// over or a fifth of its area crushed (PartFoldedIslandBeforeItsCuts). The
// islands are tried in lanes, each on its own corners, and their reports
// joined in island order: the seams do not depend on the thread count.
// Islands not parted keep their UVs and seams bit for bit. `hem` no longer
// matches the seams when any try was kept.
CrushedCutReport PartCrushedFlattenings(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t largeIslandWedges,
                                        const std::atomic<bool>* cancel);

}  // namespace vesk_uv
