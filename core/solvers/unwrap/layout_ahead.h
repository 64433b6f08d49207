#pragma once
// A cut's part laid out anew on a copy of its mesh on a helper thread,
// while the cuts after its step go on as if the new layout came out sound,
// which it mostly does. The layout reads nothing of the mesh but the
// part's corners and gives the same bits on any team, so what the helper
// finds is what the part would get in turn; the caller reads it once the
// helper has ended and, where the layout came out unsound, takes the cuts
// back to the part's step.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/solvers/unwrap/part_work_beside.h"

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

class LayoutAhead {
public:
    // Starts LayOutIslandAnew on part `j` of `sub` (a relax it would take
    // left to the caller) on a helper of `width` threads.
    LayoutAhead(const SharedMesh& mesh, std::shared_ptr<const HalfEdgeMesh> sub, uint32_t j, double density,
                uint32_t largeIslandWedges, bool cutFromGiveUp, int width);

    bool Started() const { return beside_.Started(); }
    uint32_t Part() const { return part_; }
    const std::vector<uint32_t>& Loops() const { return loops_; }
    // True once the helper has ended; with `wait`, waits for it (or the
    // job's cancel, which stops it).
    bool Ended(bool wait) { return beside_.Ended(wait); }
    // After the end: whether the layout ran through, and then whether it
    // came out sound, whether it left the part for the caller's relax, and
    // the part's corners as it left them.
    bool Ran() const { return ran_; }
    bool Sound() const { return sound_; }
    bool RelaxLeft() const { return relaxLeft_; }
    const std::vector<float>& Laid() const { return laid_; }

private:
    std::shared_ptr<const HalfEdgeMesh> sub_;
    uint32_t part_;
    std::vector<uint32_t> loops_;
    // Written by the helper before it ends.
    bool ran_ = false, sound_ = false, relaxLeft_ = false;
    std::vector<float> laid_;
    // Last: joined before anything the helper uses is destroyed.
    PartWorkBeside beside_;
};

}  // namespace vesk_uv
