#pragma once
// A patch of an island relaxed where it lies by the flip-free barrier
// iterations: the corners inside a few rings about some faces move, the
// island's border among them, the patch's rim inside the island and
// everything else keep their bits. It mends a spot shrunk on the island's
// border (a CAD part's sliver by a cone whose low corner is a border
// corner), which a relay holding the border as it lies cannot.

#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// The patch is `faces` and the faces within `rings` rings of corners about
// them. Islands of few wedges are left as they are. Writes the moved
// corners into the mesh's UVs; true when any moved and the island is then
// no more crushed, at its own density (the caller judges the whole island
// and puts the UVs back otherwise).
struct RelaxPatchOptions {
    // The island's border corners in the patch move too. Without it they
    // keep theirs: a spot by border sides that lie close (a slit's lips) is
    // drawn out without the border crossing them.
    bool moveBorder = true;
};
bool RelaxPatchWhereItLies(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                           int rings, const RelaxPatchOptions& options = {});

}  // namespace vesk_uv
