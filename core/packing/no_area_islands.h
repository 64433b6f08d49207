#pragma once
// An island with no 3D area (triangles on one line) holds no texels and has
// no density of its own to take in a pack. Kept at its own UV size it can be
// as long as its 3D length, and one such sliver then sets the scale of the
// whole tile; so the packs keep it no larger than a tenth of the mean island
// that has area.

#include <cmath>
#include <cstddef>

namespace vesk_uv::packing {

// The longest box side an island with no 3D area is given, from the islands
// with area (records with `surfaceArea` and `uvArea`); 0: nothing to go by.
template <class Islands>
double NoAreaIslandSide(const Islands& islands) {
    double uv = 0.0;
    size_t count = 0;
    for (const auto& island : islands)
        if (island.surfaceArea > 1e-12f) {
            uv += island.uvArea;
            ++count;
        }
    if (count == 0 || !(uv > 0.0)) return 0.0;
    return 0.1 * std::sqrt(uv / double(count));
}

}  // namespace vesk_uv::packing
