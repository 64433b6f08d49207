#pragma once
// A cut's part worked on (relaxed, laid out anew) on a copy of its mesh on a
// helper thread while the cuts after its step go on as if the work came out
// one way; the caller reads the outcome once the helper has ended and takes
// the cuts back to the part's step where it came out the other way. The
// work reads nothing of the mesh but the part's corners and gives the same
// bits on any team, so its outcome is the one the part would get in turn.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/solvers/unwrap/part_work_beside.h"

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

class PartBeside {
public:
    struct Outcome {
        bool sound = false;
        bool relaxLeft = false;  // left as flattened for the caller's relax
        bool fromItself = false;  // laid out from itself, its coarse start refused
    };
    using Work = std::function<Outcome(SharedMesh& copy, const HalfEdgeMesh& sub, uint32_t j)>;

    // Starts work on part `j` of `sub` on a helper of `width` threads.
    PartBeside(const SharedMesh& mesh, std::shared_ptr<const HalfEdgeMesh> sub, uint32_t j, int width, Work work);

    bool Started() const { return beside_.Started(); }
    uint32_t Part() const { return part_; }
    const std::vector<uint32_t>& Loops() const { return loops_; }
    // True once the helper has ended; with `wait`, waits for it (or the
    // job's cancel, which stops it).
    bool Ended(bool wait) { return beside_.Ended(wait); }
    // After the end: whether the work ran through, and then its outcome and
    // the part's corners as it left them.
    bool Ran() const { return ran_; }
    bool Sound() const { return outcome_.sound; }
    bool RelaxLeft() const { return outcome_.relaxLeft; }
    bool FromItself() const { return outcome_.fromItself; }
    const std::vector<float>& Corners() const { return corners_; }

private:
    std::shared_ptr<const HalfEdgeMesh> sub_;
    uint32_t part_;
    std::vector<uint32_t> loops_;
    // Written by the helper before it ends.
    bool ran_ = false;
    Outcome outcome_;
    std::vector<float> corners_;
    // Last: joined before anything the helper uses is destroyed.
    PartWorkBeside beside_;
};

}  // namespace vesk_uv
