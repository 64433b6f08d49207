#pragma once
// Canonical UV wedging: groups the corners of the active polygons into UV
// wedges (corners at one vertex joined across non-seam edges used by exactly
// two of its corners, along which the UVs agree). Ids are dense and depend
// only on the input: numbered by vertex, and within a vertex by the smallest
// loop of each wedge, whatever the thread count.

#include <cmath>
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

// The corner pairs a build kept in different wedges for their UVs alone:
// across a side no seam cuts and no third corner shares, so that UVs closer
// together would have joined them. Four loops a pair: the two corners at the
// vertex, then the two at the side's other end. See uv_wedging_recheck.h.
struct UVWedgingApartPairs {
    double tolerance = 0.0;  // the join tolerance the build used
    bool had_uvs = false;    // whether the UVs took part at all
    std::vector<uint32_t> loops;
};

// Whether two loops' UVs are too far apart to join at `tolerance` (a
// component that is not finite counts as 0).
inline bool WedgingUVsApart(const std::vector<float>& uvs, uint32_t a, uint32_t b, double tolerance) {
    const auto c = [](float x) { return std::isfinite(x) ? static_cast<double>(x) : 0.0; };
    const double du = c(uvs[2 * static_cast<size_t>(a)]) - c(uvs[2 * static_cast<size_t>(b)]);
    const double dv = c(uvs[2 * static_cast<size_t>(a) + 1]) - c(uvs[2 * static_cast<size_t>(b) + 1]);
    return std::fabs(du) > tolerance || std::fabs(dv) > tolerance;
}

// poly_offsets: first loop of each polygon (at least P entries).
// poly_mask: one byte per polygon, non-zero = active; null = all active.
// Returns true when at least three wedges were built; otherwise `out` holds
// the reset result (all loops -1, no wedges). With `apart`, the pairs kept
// apart for their UVs alone, in vertex order (empty when the build fails).
bool BuildCanonicalUVWedging(const SharedMesh& mesh, std::span<const uint32_t> poly_offsets,
                             const uint8_t* poly_mask, CanonicalUVWedgingResult& out,
                             const WedgingProgress& progress = {}, UVWedgingApartPairs* apart = nullptr);

}  // namespace vesk_uv
