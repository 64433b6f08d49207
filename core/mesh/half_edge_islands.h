#pragma once
// The islands of a half-edge structure whose wedges are built: active faces
// joined through shared wedges, numbered in the order of their lowest face,
// each island's lists in the order of a breadth-first flood from that face.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/mesh/fresh_array.h"
#include "core/mesh/half_edge_mesh.h"

namespace vesk_uv {

// A large island of a structure about to make its welds, wedges and
// islands again, kept to be taken back where its welds come out as they
// were: its faces in flood order, each face's welds in its half-edges'
// order, and the seed corner of each of its wedges in flood order.
// A caller that compares the welds itself leaves `welds` empty and sets
// `weldsHold` once it found every one of them as it was.
struct KeptIsland {
    std::vector<uint32_t> faces;
    std::vector<uint32_t> welds;
    std::vector<uint32_t> wedgeSeeds;
    bool weldsHold = false;
};

// The structure's large islands (before its welds are made again), their
// face lists moved out of it. Without `withWelds` their welds are left for
// the caller to compare (KeptIsland::weldsHold).
std::vector<KeptIsland> KeepLargeIslands(HalfEdgeMesh& hem, bool withWelds = true);

// `seeds`: the active faces in increasing order. Every face's and wedge's
// island must be unset. Fills islandCount, islandFaces, islandWedges and the
// island of every face and wedge reached; the same for any thread count.
// An island of `kept` whose every weld is the one it had (as its `welds`
// list them, or as its `weldsHold` says) is taken as it was
// (its faces' flood order, its wedges as they hold its seed corners), which
// is what its flood would give: the same lists, without the flood, and
// without the joins that would find its faces one set again. `kept` lists
// whole islands of the structure as last flooded (KeepLargeIslands).
// `cornerFaces`, where given with one entry a corner: each corner's face in
// the order of `wedgeCorners` (every corner's face is active), as the
// wedges' build had it at hand; taken instead of a pass that reads every
// corner's half-edge again. `steps`, where given, hears the share of the
// work done (0..1) on the calling thread as the passes go, and inside the
// floods of large islands: on millions of faces the whole is a good part of
// a second. The reports change nothing of what is found.
void FloodHalfEdgeIslands(HalfEdgeMesh& hem, const std::vector<uint32_t>& seeds,
                          std::vector<KeptIsland>* kept = nullptr, FreshArray<uint32_t>* cornerFaces = nullptr,
                          const std::function<void(double)>& steps = {});

}  // namespace vesk_uv
