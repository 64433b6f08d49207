#pragma once
// The outline of an island held where it lies for the scope: the corners
// of its border loop of the largest UV area, pinned through the mesh's pins,
// which the relax reads as it is prepared; the pins the mesh had come back
// after. With its outline kept the island keeps its shape for the pack; its
// holes (where stretched grounds were parted off) move with the relax, and
// the stretch about them with it (a 460k-triangle rest whose every border
// corner was held: p99 7.64 -> 7.15; its outline alone: -> 6.79).
// Only the island's own corners are written, so islands relaxed side by
// side may each hold theirs, where the pins already reach every corner
// (a hold that has to lengthen them is one at a time).

#include <cstddef>
#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// Which border loops are held: the outline alone, or every loop, holes
// too (the island's shape and its UV area then stay as they are: only
// the corners inside move).
enum class HeldLoops { Outline, Every };

class OutlineHeld {
public:
    OutlineHeld(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, HeldLoops which = HeldLoops::Outline);
    ~OutlineHeld();
    OutlineHeld(const OutlineHeld&) = delete;
    OutlineHeld& operator=(const OutlineHeld&) = delete;

private:
    SharedMesh& mesh_;
    size_t size_ = 0;               // the pins' length before
    std::vector<uint32_t> pinned_;  // corners this hold pinned
};

}  // namespace vesk_uv
