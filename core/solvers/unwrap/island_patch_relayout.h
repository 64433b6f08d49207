#pragma once
// A patch of an island laid out anew where it lies: the corners inside a
// few rings about some faces are placed by a harmonic map onto the patch's
// rim as it lies; everything else keeps its bits. It mends a spot the
// flattening left shrunk (a few triangles thousands of times smaller in UV
// than in 3D, beside a cone), which a smoothing towards the neighbours'
// middle does not: their neighbours are shrunk with them, and their shapes
// are fine already.

#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// How the patch's corners pull on one another.
enum class PatchWeights : uint8_t {
    Cotangent,  // the 3D triangles' cotangent weights, the negative ones dropped
    Uniform,    // every side alike (a Tutte embedding of the patch)
};

// The patch is `faces` and the faces within `rings` rings of corners about
// them; its corners whose every face lies in it, off the island's border,
// move. Writes the moved corners into the mesh's UVs; true when any moved
// (the caller judges the result and puts the UVs back).
bool RelayPatchWhereItLies(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                           int rings, PatchWeights weights);

}  // namespace vesk_uv
