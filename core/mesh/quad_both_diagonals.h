#pragma once
// A host application, a renderer or a game engine may cut a quad along
// either diagonal, whatever this program's own split. A quad whose four
// corner triangles all face its way in 3D is laid out right for every host
// only when it is convex in UV, so that both of its cuts run
// counter-clockwise. These are the pieces every layout check and solver
// that keeps such quads convex shares.

#include <cstdint>

namespace vesk_uv {

// Whether each of the four corner triangles of the quad whose corners are
// the vertices a, b, c, d (in the quad's order) has area in 3D (more than
// 1e-10 of its longest side squared) and faces the way the quad does (the
// cross product of its diagonals). False for an invalid index.
bool QuadSoundUnderBothDiagonals(const float* positions, uint64_t floatCount, int32_t a, int32_t b, int32_t c,
                                 int32_t d);

// The corners (loops, from the quad's first loop) of the two triangles of
// the cut the canonical split does not take: (0,1,2), (0,2,3) for a quad
// split along 1-3, else (0,1,3), (1,2,3).
inline void OtherDiagonalTriangles(bool split13, uint32_t first, uint32_t out[6]) {
    static constexpr uint32_t k02[6] = {0, 1, 2, 0, 2, 3}, k13[6] = {0, 1, 3, 1, 2, 3};
    const uint32_t* t = split13 ? k02 : k13;
    for (int k = 0; k < 6; ++k) out[k] = first + t[k];
}

}  // namespace vesk_uv
