#pragma once
// A patch of one island's faces grown ring by ring across the island's
// welds from a few seed faces, with the faces it leaves enclosed taken in,
// and the seams set between it and the rest: how a cut parts a region off
// an island. The welds are copied when the growth starts, so the structure
// may be rebuilt from the seams it set and the patch still grown again over
// the island as it was.

#include <cstddef>
#include <cstdint>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

class IslandPatchGrowth {
public:
    // `hem` must outlive the growth; its faces and half-edges keep their
    // numbers when it is rebuilt.
    IslandPatchGrowth(const HalfEdgeMesh& hem, uint32_t island);

    // The island's faces as they were when the growth started.
    const std::vector<uint32_t>& IslandFaces() const { return islandFaces_; }

    // Takes `f` into the patch and the front the next ring grows from (a
    // face of another island, or taken already, is left).
    void Seed(uint32_t f);
    // The next `rings` rings about the front.
    void Grow(uint32_t rings);
    // Takes in every face whose welded neighbours all lie in the patch: a
    // face left alone between parts of the patch would be a part of one face.
    void Enclose();
    // Drops the front (the patch stays).
    void ClearFront() { front_.clear(); }

    bool In(uint32_t f) const { return f < in_.size() && in_[f] != 0; }
    // Faces in the patch.
    size_t Taken() const { return taken_; }

    // The patch's membership, to grow it again from a former state.
    const std::vector<uint8_t>& Membership() const { return in_; }
    void RestoreMembership(std::vector<uint8_t> in);

    // Sets the seams between the patch and the rest of the island, appending
    // the edges newly set to `setEdges`; `patchFaces`, when given, gets the
    // patch's faces, sorted.
    void SetBorderSeams(SharedMesh& mesh, std::vector<uint32_t>& setEdges,
                        std::vector<uint32_t>* patchFaces = nullptr) const;

private:
    template <typename Fn>
    void ForWelded(uint32_t f, Fn&& fn) const;

    const HalfEdgeMesh& hem_;
    std::vector<uint32_t> islandFaces_;
    std::vector<uint8_t> in_, ofIsland_;
    // The twin of each of the island's half-edges as the growth found it, at
    // twinAt_[face] + k.
    std::vector<uint32_t> twins_, twinAt_;
    std::vector<uint32_t> front_, next_;
    size_t taken_ = 0;
};

}  // namespace vesk_uv
