#pragma once
// Per loop, whether the side across from it (the twin from the loop side
// words, render/uv2d/wire_sides_2d.h) starts on the loop's end in UV: what
// the dense selection's edge pass (selected_side_bits_2d.h) asks of every
// selected side. Those reads of the twin's UVs are scattered over the whole
// UV array, the slowest part of that pass at a million triangles, and their
// answers depend on the UVs alone, not on the selection. So the bits are
// made ahead, a slice a frame in frames with nothing else to do, from a copy
// of the UVs taken when they start; they stand for the mesh's UVs exactly
// while that copy equals them, which a selection change checks (a plain
// comparison of the two arrays, sequential and cheap) before it reads them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class SharedMesh;

namespace vesk_uv::render {

class TwinOnEndBits2D {
public:
    // Forgets the copy and the bits (a new mesh or new side words).
    void Clear();
    // Starts again from the mesh's UVs now (copied on the team); false when
    // the side words are not one a loop of the mesh.
    bool Start(const SharedMesh& mesh, std::span<const uint32_t> wireSides);
    // Makes the bits of up to `loops` more loops from the copy, in fixed
    // chunks on the team; true once every loop has its bit. The side words
    // are those given to Start.
    bool Advance(std::span<const uint32_t> wireSides, uint64_t loops);
    bool Started() const { return loops_ != 0; }
    bool Complete() const { return loops_ != 0 && done_ == loops_; }
    // The bits ((loops + 31) / 32 words; bit l of word l / 32 for loop l)
    // when they are complete for `wireSides` and the copy equals the mesh's
    // UVs now, else empty.
    std::span<const uint32_t> BitsFor(const SharedMesh& mesh, std::span<const uint32_t> wireSides) const;

    // The bit as Advance makes it, from the UVs `uv` (two floats a loop).
    static bool TwinOnEnd(const float* uv, std::span<const uint32_t> wireSides, uint64_t l);

    // The room its copy and bits hold, in bytes.
    size_t HeldBytesForTesting() const { return uvs_.capacity() * sizeof(float) + bits_.capacity() * sizeof(uint32_t); }

private:
    std::vector<float> uvs_;
    std::vector<uint32_t> bits_;
    uint64_t loops_ = 0, done_ = 0;
};

}  // namespace vesk_uv::render
