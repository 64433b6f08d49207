// Frustum planes and dispatch sizes of the 3D scene.
#include "render/frame_constants_3d.h"

#include <cmath>

namespace vesk_uv::render {

// A point enters as a row vector, so its clip x is its dot product with column 0, and x >= -w
// becomes the plane c3 + c0 >= 0. Depth runs from 0, so the near plane is c2 alone.
void ComputeFrustumPlanes(const float m[16], float planes[6][4]) {
    auto col = [&](int j, int i) { return m[4 * i + j]; };  // column j, row i
    for (int i = 0; i < 4; ++i) {
        const float c0 = col(0, i), c1 = col(1, i), c2 = col(2, i), c3 = col(3, i);
        planes[0][i] = c3 + c0;
        planes[1][i] = c3 - c0;
        planes[2][i] = c3 + c1;
        planes[3][i] = c3 - c1;
        planes[4][i] = c2;
        planes[5][i] = c3 - c2;
    }
    for (int k = 0; k < 6; ++k) {
        const float len = std::sqrt(planes[k][0] * planes[k][0] + planes[k][1] * planes[k][1] +
                                    planes[k][2] * planes[k][2]);
        if (len > 1e-8f)
            for (int i = 0; i < 4; ++i) planes[k][i] /= len;
    }
}

bool BoxOutsideFrustum(const float planes[6][4], const float mn[3], const float mx[3]) {
    for (int k = 0; k < 6; ++k) {
        float d = planes[k][3];
        // Takes the box corner farthest along the plane's normal: when even that one is behind,
        // the whole box is. A box outside near a frustum corner may still pass.
        for (int a = 0; a < 3; ++a) d += planes[k][a] * (planes[k][a] >= 0.0f ? mx[a] : mn[a]);
        if (d < 0.0f) return true;
    }
    return false;
}

void DispatchGroups(uint64_t n, uint32_t& x, uint32_t& y) {
    // Groups of 64, at most 1024 in x: 70000 items make 1094 groups, so x = 1024 and y = 2. No
    // items give x = 0.
    const uint64_t groups = (n + 63) / 64;
    x = uint32_t(groups < 1024 ? groups : 1024);
    y = groups > 1024 ? uint32_t((groups + 1023) / 1024) : 1u;
}

}  // namespace vesk_uv::render
