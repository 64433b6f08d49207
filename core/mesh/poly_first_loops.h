#pragma once
// First loop of every polygon. Polygon sizes are summed once, when a topology
// is sealed, and every reader takes the result from here instead of summing
// them again with its own rules for damaged sizes.

#include <cstdint>
#include <span>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

// out gets sizes.size() + 1 entries: the first loop of each polygon, then the
// total. Sums are 64-bit, a negative size counts as 0 and every entry is
// capped at loop_count, so damaged sizes never point past the loop list.
void ComputePolyFirstLoops(const std::vector<int32_t>& sizes, uint64_t loop_count, std::vector<uint32_t>& out);

// The mesh's first loops for polygons 0..P (P + 1 entries): the sealed array
// when it covers the mesh's polygons, else computed into scratch (a topology
// that was assigned directly and never sealed).
std::span<const uint32_t> PolyFirstLoops(const SharedMesh& mesh, std::vector<uint32_t>& scratch);

}  // namespace vesk_uv
