#pragma once
// A byte mask (a selection's per-edge or per-vertex flags) packed into one
// bit an item, so that a pass that looks items up at random in it reads an
// eighth of the memory: at a million triangles the edge flags are larger
// than a core's cache and their bits are not.

#include <cstdint>
#include <span>
#include <vector>

namespace vesk_uv::render {

// Bit i of word i / 64 is set where mask[i] != 0; the words past the mask's
// end are zero. Taken in fixed runs on the team above a few runs: the same
// at any thread count.
void PackMaskBits(std::span<const uint8_t> mask, std::vector<uint64_t>& words);

inline bool MaskBit(std::span<const uint64_t> words, uint64_t i) {
    return (i >> 6) < words.size() && ((words[size_t(i >> 6)] >> (i & 63u)) & 1u) != 0;
}

}  // namespace vesk_uv::render
