#pragma once
// Generated inputs for the bridge core tests: quad grids with per-corner UVs
// from a fixed linear congruential sequence (no random source).

#include <cstdint>
#include <vector>

namespace plyra::bridge_core::testing {

struct QuadGrid {
    std::vector<int32_t> sizes;
    std::vector<int32_t> corners;
    std::vector<float> uvs;  // two per corner
    uint32_t vertexCount = 0;
};

inline uint32_t NextLcg(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// A w x h grid of quads; UVs are the grid position with a seam every
// `seamEvery` columns (corners right of a seam are shifted) and, every few
// corners, a small jitter within or beyond the weld tolerance.
inline QuadGrid MakeQuadGrid(uint32_t w, uint32_t h, uint32_t seamEvery = 7) {
    QuadGrid g;
    g.vertexCount = (w + 1) * (h + 1);
    uint32_t seed = 12345u;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            g.sizes.push_back(4);
            const uint32_t v0 = y * (w + 1) + x;
            const uint32_t vs[4] = {v0, v0 + 1, v0 + w + 2, v0 + w + 1};
            const uint32_t cx[4] = {x, x + 1, x + 1, x};
            const uint32_t cy[4] = {y, y, y + 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                g.corners.push_back(static_cast<int32_t>(vs[k]));
                float u = static_cast<float>(cx[k]) / static_cast<float>(w);
                const float v = static_cast<float>(cy[k]) / static_cast<float>(h);
                if (seamEvery && x % seamEvery == 0 && k != 1 && k != 2) u += 0.25f;
                const uint32_t r = NextLcg(seed) % 16;
                if (r == 0) u += 2e-7f;
                if (r == 1) u += 3e-5f;
                g.uvs.push_back(u);
                g.uvs.push_back(v);
            }
        }
    }
    return g;
}

}  // namespace plyra::bridge_core::testing
