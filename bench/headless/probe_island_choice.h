#pragma once
// Which island the UV probe's profile stages study when none is named: the
// highest distortion percentage, with a large bonus for islands of the size
// that reports are about (400,000 to 900,000 triangles) and a smaller one
// for any island above 99,999 triangles; the first one on ties.

#include <cstdint>
#include <vector>

namespace vesk_uv {

struct ProbeIslandFigures {
    uint64_t tris = 0;
    double distortion_pct = 0.0;
};

uint32_t ChooseProfileIsland(const std::vector<ProbeIslandFigures>& islands);

}  // namespace vesk_uv
