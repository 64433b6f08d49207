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

// What the wedges' build has at hand for the islands' floods, each array
// read in place of the records it comes from: a flood that reads a face's
// half-edges and their wedges' records waits for a few lines of cache each
// (the largest island, flooded on one thread, holds the team for most of
// the floods' time). An array of the wrong size is made again from the
// records.
struct IslandFloodRows {
    // Each corner's face, in the order of `wedgeCorners` (kInvalid where
    // the face is inactive).
    FreshArray<uint32_t> cornerFaces;
    // Each half-edge's wedge.
    FreshArray<uint32_t> halfEdgeWedges;
    // Each wedge's corners: where they start in `wedgeCorners`, how many.
    struct CornerSpan {
        uint32_t first;
        uint32_t count;
    };
    FreshArray<CornerSpan> wedgeCorners;
};

// `seeds`: the active faces in increasing order. Every face's and wedge's
// island must be unset. Fills islandCount, islandFaces, islandWedges and the
// island of every face and wedge reached; the same for any thread count.
// An island of `kept` whose every weld is the one it had (as its `welds`
// list them, or as its `weldsHold` says) is taken as it was
// (its faces' flood order, its wedges as they hold its seed corners), which
// is what its flood would give: the same lists, without the flood, and
// without the joins that would find its faces one set again. `kept` lists
// whole islands of the structure as last flooded (KeepLargeIslands).
// `rows`, where given: the arrays the wedges' build had at hand, taken
// (moved out) instead of passes that read every corner's half-edge and
// every wedge's record again. `steps`, where given, hears the share of the
// work done (0..1) on the calling thread as the passes go, and inside the
// floods of large islands: on millions of faces the whole is a good part of
// a second. The reports change nothing of what is found.
void FloodHalfEdgeIslands(HalfEdgeMesh& hem, const std::vector<uint32_t>& seeds,
                          std::vector<KeptIsland>* kept = nullptr, IslandFloodRows* rows = nullptr,
                          const std::function<void(double)>& steps = {});

// The islands of a set of faces that no join leaves (every corner of a
// wedge of theirs is of a face of the set), listed in `sets` (whole old
// islands, their faces in any order), whose faces' and wedges' islands are
// unset: flooded as the flood over every face floods them, from `lowest`
// (the set's lowest face) and then from the faces left, lowest first.
// Every face and wedge reached takes `mark`; each island's lists are
// appended, in the order of their lowest faces.
void FloodClosedFaceSet(HalfEdgeMesh& hem, const std::vector<const std::vector<uint32_t>*>& sets, uint32_t lowest,
                        uint32_t mark, std::vector<std::vector<uint32_t>>& faceLists,
                        std::vector<std::vector<uint32_t>>& wedgeLists);

}  // namespace vesk_uv
