// Frustum planes and dispatch sizes of the 3D scene.
#include "render/gl3d/frame_constants_3d.h"

#include <algorithm>
#include <cmath>

#include "render/material_buckets.h"

namespace vesk_uv::render {

// Each plane is a sum or difference of clip components, so a point is inside where its dot product
// with (x, y, z, 1) is not negative: c3 + c0 stands for w + x >= 0.
void ComputeFrustumPlanes(const float m[16], float planes[6][4]) {
    auto col = [&](int j, int i) { return m[4 * i + j]; };  // column j, row i
    for (int i = 0; i < 4; ++i) {
        const float c0 = col(0, i), c1 = col(1, i), c2 = col(2, i), c3 = col(3, i);
        planes[0][i] = c3 + c0;
        planes[1][i] = c3 - c0;
        planes[2][i] = c3 + c1;
        planes[3][i] = c3 - c1;
        // Clip depth runs from 0 to w here, so z alone bounds the near side.
        planes[4][i] = c2;
        planes[5][i] = c3 - c2;
    }
    for (int k = 0; k < 6; ++k) {
        const float len = std::sqrt(planes[k][0] * planes[k][0] + planes[k][1] * planes[k][1] +
                                    planes[k][2] * planes[k][2]);
        // The offset is scaled with the normal, making results distances; a near-zero normal stays
        // as it is rather than be divided by.
        if (len > 1e-8f)
            for (int i = 0; i < 4; ++i) planes[k][i] /= len;
    }
}

bool BoxOutsideFrustum(const float planes[6][4], const float mn[3], const float mx[3]) {
    for (int k = 0; k < 6; ++k) {
        float d = planes[k][3];
        // Takes the corner farthest along the normal: if even that lies behind one plane, the
        // whole box does. False may still be returned for a box outside near a frustum edge.
        for (int a = 0; a < 3; ++a) d += planes[k][a] * (planes[k][a] >= 0.0f ? mx[a] : mn[a]);
        if (d < 0.0f) return true;
    }
    return false;
}

MeshletCentreBox CentreBoxOfMeshlets(const MeshletCullBounds* meshlets, uint64_t count) {
    MeshletCentreBox box;
    for (uint64_t i = 0; meshlets != nullptr && i < count; ++i) {
        const MeshletCullBounds& m = meshlets[i];
        if (m.index_count < 3) continue;
        const double c[3] = {m.cx, m.cy, m.cz};
        for (int a = 0; a < 3; ++a) {
            box.mn[a] = box.any ? std::min(box.mn[a], c[a]) : c[a];
            box.mx[a] = box.any ? std::max(box.mx[a], c[a]) : c[a];
        }
        box.any = true;
    }
    return box;
}

bool CentreBoxSurelyInside(const float planes[6][4], const MeshletCentreBox& box) {
    if (!box.any) return false;
    for (int k = 0; k < 6; ++k) {
        // The box corner least far along the normal, and the size of the
        // terms the shader sums: its rounding stays far below 1e-5 of them.
        double d = planes[k][3], scale = std::abs(double(planes[k][3]));
        for (int a = 0; a < 3; ++a) {
            const double n = planes[k][a];
            d += n * (n >= 0.0 ? box.mn[a] : box.mx[a]);
            scale += std::abs(n) * std::max(std::abs(box.mn[a]), std::abs(box.mx[a]));
        }
        // Written so that a NaN fails the test and counts as not surely inside.
        if (!std::isfinite(d) || !(d > 0.0 && d >= 1e-5 * scale)) return false;
    }
    return true;
}

// Past 1024 groups whole rows are dispatched, so more lanes than n may run: 100000 items need 1563
// groups and get 1024 x 2. Zero items give x = 0.
void DispatchGroups(uint64_t n, uint32_t& x, uint32_t& y) {
    const uint64_t groups = (n + 63) / 64;
    x = uint32_t(groups < 1024 ? groups : 1024);
    y = groups > 1024 ? uint32_t((groups + 1023) / 1024) : 1u;
}

}  // namespace vesk_uv::render
