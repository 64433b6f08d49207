#pragma once
// Distance in 3D between two vertices of a flat xyz position array. An id
// that is missing or past the array, or a non-finite coordinate, reads as
// distance 0, so a damaged half-edge never reads outside the positions.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

inline double PositionDistance(const std::vector<float>& P, uint32_t a, uint32_t b) {
    constexpr uint32_t kMissing = 0xFFFFFFFFu;
    if (a == kMissing || b == kMissing || 3ull * std::max(a, b) + 2 >= P.size()) return 0.0;
    double d2 = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double d = double(P[3ull * a + c]) - P[3ull * b + c];
        d2 += d * d;
    }
    return std::isfinite(d2) ? std::sqrt(d2) : 0.0;
}
