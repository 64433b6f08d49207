#pragma once
// Islands too large to relax on one thread, relaxed side by side in lanes
// a wave at a time: each island's relax holds its solver's tables (about a
// kilobyte a triangle) while it runs, so all of a mesh's large islands at
// once would stand above the memory the unwrap's own relax keeps to (a
// 1.66M-triangle character's five largest rests, 1.38M triangles side by
// side: a peak half a gigabyte above the run's), and one at a time each on
// the whole team left most of it waiting on its solves' serial parts.

#include <cstdint>
#include <span>
#include <vector>

namespace vesk_uv {

// The fewest waves of at most `room` triangles each (an island larger goes
// alone) that `triangles` (one island each) deal into, largest first to the
// wave with the fewest triangles so far (the largest in the first wave);
// each wave's items in the order given. The waves follow the sizes and the
// room alone.
std::vector<std::vector<size_t>> DealIslandsIntoWaves(std::span<const uint64_t> triangles, uint64_t room);

}  // namespace vesk_uv
