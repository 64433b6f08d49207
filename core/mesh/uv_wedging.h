#pragma once
// Canonical UV wedging: groups the corners of the active polygons into UV
// wedges (corners at one vertex joined across non-seam edges used by exactly
// two of its corners, along which the UVs agree). Ids are dense and depend
// only on the input: numbered by vertex, and within a vertex by the smallest
// loop of each wedge, whatever the thread count.

#include <cstdint>
#include <span>
#include <vector>

class SharedMesh;

namespace vesk_uv {

struct CanonicalUVWedgingResult {
    std::vector<int32_t> loop_wedge;     // per loop: wedge id, or -1
    std::vector<uint32_t> wedge_vertex;  // per wedge: its vertex
    uint32_t wedge_count = 0;
};

// Told of the build's progress between its passes (done: 0..1, ascending);
// a false answer stops it (then `out` is reset and the build fails). On four
// million triangles the build runs a good part of a second.
struct WedgingProgress {
    bool (*fn)(void* context, double done) = nullptr;
    void* context = nullptr;
};

// poly_offsets: first loop of each polygon (at least P entries).
// poly_mask: one byte per polygon, non-zero = active; null = all active.
// Returns true when at least three wedges were built; otherwise `out` holds
// the reset result (all loops -1, no wedges).
bool BuildCanonicalUVWedging(const SharedMesh& mesh, std::span<const uint32_t> poly_offsets,
                             const uint8_t* poly_mask, CanonicalUVWedgingResult& out,
                             const WedgingProgress& progress = {});

}  // namespace vesk_uv
