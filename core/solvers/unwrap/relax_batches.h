#pragma once
// How the unwrap's relax of a large mesh deals its islands into batches
// (relax_in_turn.h): as few as the room takes, the large islands side by
// side in lanes where a batch holds several.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vesk_uv {

struct RelaxBatch {
    std::vector<uint32_t> islands;  // in the order dealt
    uint64_t triangles = 0;
};

// The batches of islands `sizes` (each one's triangles and id, largest
// first; the first `large` of them the relax solves with threads inside)
// for a room of `room` triangles: as few as the room takes, at most one a
// island. The large islands go in runs of like size, the largest together,
// the others each to the batch with the fewest triangles so far. Where the
// runs leave a batch over the room, the large islands too go each to the
// batch with the fewest triangles so far, before a batch more is taken.
// A batch over the room holds one island only.
std::vector<RelaxBatch> DealRelaxBatches(std::span<const std::pair<uint64_t, uint32_t>> sizes, size_t large,
                                         uint64_t room);

}  // namespace vesk_uv
