#pragma once
// The UV component a wedge takes from its seed loop, and that welds compare:
// finite values clamped to [-1000, 1000], NaN and infinities as 0. Every
// rebuild of the wedges reads the loops' UVs through it, so that the whole
// and the local rebuild store the same bits.

#include <algorithm>
#include <cmath>

namespace vesk_uv {

inline float SanitizedUV(float x) {
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -1000.0f, 1000.0f);
}

}  // namespace vesk_uv
