#pragma once
// Whether the canonical UV wedging built on some UVs of a mesh still holds
// on other UVs of it (same polygons, mask and seams): what a relax asks at
// its end, whose UVs moved but whose wedges normally did not come apart or
// together. The answer is exact, not a guess: when it is yes, a build on the
// new UVs gives the same wedging, bit for bit.
//
// Why this suffices: a build joins two corners of a vertex across a side
// when no seam cuts it, exactly those two corners hold it, and their UVs at
// both of its ends agree within the tolerance. A side joined before has its
// four corners in two wedges (its far end sees the same two sides, the same
// test), so every wedge's loops staying within the tolerance of each other
// keeps every join; a side refused before for its UVs, between corners now
// in two wedges, must still be refused, which the kept pairs answer; a
// refused side between corners of one wedge changes nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "core/mesh/uv_wedging.h"

namespace vesk_uv {

// `wedge_loop_offsets` / `wedge_loops`: each wedge's loops (a row a wedge);
// `apart`: the pairs the build kept apart for their UVs; `loop_count`: the
// mesh's loops. Rows or pairs naming loops past `uvs` answer no.
bool CanonicalUVWedgingStillHolds(const std::vector<float>& uvs, uint32_t loop_count, const UVWedgingApartPairs& apart,
                                  std::span<const uint32_t> wedge_loop_offsets, std::span<const uint32_t> wedge_loops);

}  // namespace vesk_uv
