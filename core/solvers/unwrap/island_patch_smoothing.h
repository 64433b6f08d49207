#pragma once
// Local smoothing of an island's layout where it lies: the corners about a
// few faces move, everything else keeps its bits. Used to mend layouts that
// are right but for a few triangles too low to survive a move, or quads bent
// in UV (a host may cut a quad along either diagonal, so every quad sound in
// 3D under both must be convex).

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// The faces of `island` among `faces` and those within `rings` rings of
// corners about them, ascending.
std::vector<uint32_t> IslandPatchFaces(const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                                       int rings);

// A patch as the solvers that move its corners take it: its wedges numbered
// locally in the order its triangles name them, the triangles (of the
// faces' cuts, then with IslandPatchOptions::otherCuts the two of the other
// cut of every quad sound in 3D under both diagonals), each wedge's UV and
// whether it moves: every face of its corners in the patch, and off the
// island's border unless IslandPatchOptions::moveBorder.
struct IslandPatch {
    std::vector<uint32_t> faces;  // ascending
    std::vector<uint32_t> wedges;
    std::vector<std::array<uint32_t, 3>> tris;
    std::vector<Eigen::Vector2d> uv;
    std::vector<uint8_t> movable;
};

// Writes (u, v) into every corner of the patch's wedge `i`; true when any
// corner's UV changed. The solvers that place a patch's corners anew write
// their results so.
bool PutPatchCorner(SharedMesh& mesh, const HalfEdgeMesh& hem, const IslandPatch& patch, uint32_t i, float u, float v);

// Which triangles a patch holds and which of its corners move.
struct IslandPatchOptions {
    // The island's border corners in the patch move too.
    bool moveBorder = true;
    // The triangles take in the two of the other cut of every quad sound in
    // 3D under both diagonals.
    bool otherCuts = false;
};

// `faces` and the faces within `rings` rings of corners about them as such
// a patch. False when it holds no triangle, names a wedge or corner out of
// range, or a UV is not finite.
bool GatherIslandPatch(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                       int rings, const IslandPatchOptions& options, IslandPatch& out);

// The patch is `faces` and the faces within `rings` rings of corners about
// them. Each movable corner of the patch moves towards the middle of its
// neighbours as far as leaves the worst triangle about it better shaped,
// sweep after sweep. The triangles are those of the faces' cuts plus, for a
// quad sound in 3D under both diagonals, the two of its other cut: the
// smoothing straightens bent quads and bends none. Movable are the corners
// whose every face lies in the patch, off the island's border unless
// SmoothPatchOptions::moveBorder (the caller's check then judges the
// border). Writes the moved corners into the mesh's UVs; true when any
// moved.
struct SmoothPatchOptions {
    // The island's border corners in the patch move too.
    bool moveBorder = true;
};
bool SmoothIslandPatch(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                       int rings, const SmoothPatchOptions& options = {});

// The island's bent quads (FindBentQuads) straightened where they lie by
// SmoothIslandPatch, off the border first, then with it, each try kept only
// when it leaves fewer bent quads and no new flip, collapse, crossing or
// turned hole. Returns the quads still bent.
uint32_t StraightenQuadsWhereTheyLie(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island);

}  // namespace vesk_uv
