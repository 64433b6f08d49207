#pragma once
// An island with no 3D area (triangles on one line) holds no texels and has
// no density of its own to take in a pack. Kept at its own UV size it can be
// as long as its 3D length, and one such sliver then sets the scale of the
// whole tile; so the packs keep it no larger than a tenth of the mean island
// that has area.

#include <cmath>
#include <cstddef>

namespace vesk_uv::packing {

// The longest box side an island with no 3D area is given, from the UV area
// of the islands with area and their count (0: nothing to go by).
inline double NoAreaIslandSide(double uvAreaOfIslandsWithArea, size_t islandsWithArea) {
    if (islandsWithArea == 0 || !(uvAreaOfIslandsWithArea > 0.0)) return 0.0;
    return 0.1 * std::sqrt(uvAreaOfIslandsWithArea / double(islandsWithArea));
}

}  // namespace vesk_uv::packing
