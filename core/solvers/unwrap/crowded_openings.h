#pragma once
// Large islands that a flattening cannot lay out without crushing part of
// them: a closed tube's tip, a finger or a horn with no border on it. Their
// convex embedding shrinks such a part far below its share of the island's
// area (the shrink grows with its length against its girth), every
// flattening started from it or from a conformal map crowds the same way,
// and no relax of a few iterations opens it again. A slit from the border
// to the crowded place lays that part along the border instead.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/solvers/unwrap/corner_angles.h"

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// The island's convex embedding's crowded triangles: the faces whose UV area
// over 3D area falls below `crowded` times the island's own ratio, sorted;
// empty when none does.
std::vector<uint32_t> CrowdedFaces(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double crowded);

// The crowded faces of one island (sorted) as grounds joined across welded
// sides, the largest first, at most `most` of them; grounds of less than a
// hundredth of the largest one's faces are left out.
std::vector<std::vector<uint32_t>> CrowdedGrounds(const HalfEdgeMesh& hem, const std::vector<uint32_t>& crowded,
                                                  size_t most);

struct CrowdedOpenings {
    uint32_t islands = 0;  // islands slit
    uint32_t edges = 0;    // seam flags set
    // A face of each island that crowded in more grounds than one round
    // slits, for a further look once the half-edges know the slits (a slit
    // island stays one island).
    std::vector<uint32_t> slitFaces;
};

// Slits every island of `hem` with more than `minWedges` wedges whose
// embedding crowds (below `crowded`), from its border to the most curved
// corner of each crowded ground (the largest few). With `onlyFaces`, only
// the islands holding those faces are looked at. The embeddings are made
// side by side; the slits are set in island order, so the seams do not
// depend on the thread count. `angles` keeps the corners' angles for the
// unwrap's later looks (island_cut_paths.h).
CrowdedOpenings OpenCrowdedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t minWedges, double crowded,
                                   const std::vector<uint32_t>& onlyFaces = {}, CornerAnglesData* angles = nullptr);

// Parts every island of more than `minWedges` wedges that has no border (a
// closed surface: mirrored halves sharing their UVs weld into one, which
// no flattening lays on a plane) in two between its two faces farthest
// apart, each part then a disc when the island had no handle.
CrowdedOpenings OpenClosedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t minWedges);

// Opens every curved island of more than `minWedges` wedges that has holes
// (more than one border loop) to a disc along short paths between its
// loops. No flattening of this size lays such an island out (a convex start
// needs a disc, the untangler stops short of it), and the check after it
// made the same cuts, each part then laid out a second time. A flat or
// developable one is laid out as it lies, holes and all. `angles` as above.
CrowdedOpenings OpenHoledIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t minWedges,
                                 CornerAnglesData* angles = nullptr);

}  // namespace vesk_uv
