#pragma once
// What the four-triangles-at-a-time tests share: a strip of triangles over a
// row of vertices (each triangle's corners a, a+1, a+2 in alternating
// turns, wrapping over the row) and a double's bits, to compare two sums
// exactly.

#include <cstdint>
#include <cstring>

#include "core/solvers/slim/slim_internal.h"

namespace slim_strip_fixture {

inline uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Triangle `t`'s corners appended to T's corner rows.
inline void AddStripCorners(SlimOptimizer::TriangleSoA& T, size_t vertices, size_t t) {
    const uint32_t a = uint32_t(t % (vertices - 2));
    T.vert0.push_back(a);
    T.vert1.push_back(a + 1 + uint32_t(t & 1));
    T.vert2.push_back(a + 2 - uint32_t(t & 1));
}

}  // namespace slim_strip_fixture
