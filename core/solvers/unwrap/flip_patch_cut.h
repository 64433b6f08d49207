#pragma once
// A large island laid out right but for a few turned-over triangles that no
// mend where they lie can turn back: a patch a few rings about them is cut
// off as an island of its own, to be laid out alone, while the rest keeps
// its layout. Laying the whole island out anew for a pair of triangles
// costs a flattening of it and loses its relax.

#include <cstddef>
#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// Sets the seams between the faces within `rings` welded steps of `about`
// (faces of `island`) and the rest of the island. Faces of the rest whose
// every welded neighbour lies in the patch join it, so no part of one face
// is left between. `patchFaces`, when given, gets the patch's face count.
// Returns the seam flags set (0 when the patch would take the whole island
// or `about` holds none of its faces).
uint32_t CutPatchAboutFaces(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                            const std::vector<uint32_t>& about, uint32_t rings, size_t* patchFaces = nullptr);

}  // namespace vesk_uv
