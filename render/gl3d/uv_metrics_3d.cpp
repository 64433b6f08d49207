// Per-triangle UV distortion measures (single precision, as on the GPU).
#include "render/gl3d/uv_metrics_3d.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv::render {

TriUVMeasures ComputeTriUVMeasures(const TriGpuRestData& r, const float uv0[2], const float uv1[2],
                                   const float uv2[2], float islandNorm) {
    TriUVMeasures m;
    const float d1x = uv1[0] - uv0[0], d1y = uv1[1] - uv0[1];
    const float d2x = uv2[0] - uv0[0], d2y = uv2[1] - uv0[1];
    const float s = d1x * d1x + d1y * d1y + d2x * d2x + d2y * d2y;
    const float det = d1x * d2y - d1y * d2x;
    const float areaUV = std::fabs(det) * 0.5f;
    // Thresholds scale with the squared edge lengths, so the UV scale does not matter. Collapsed
    // triangles count as flipped too.
    m.flipped = s <= 1e-18f || det <= -1e-7f * s || std::fabs(det) <= 1e-10f * s;
    const float j00 = d1x * r.inv_detX_y2;
    const float j01 = d1x * r.inv_detX_nx2 + d2x * r.inv_detX_x1;
    const float j10 = d1y * r.inv_detX_y2;
    const float j11 = d1y * r.inv_detX_nx2 + d2y * r.inv_detX_x1;
    // Closed form of the 2x2 Jacobian's singular values, Q + P and |Q - P|. A diagonal of 2 and 1
    // gives Q 1.5 and P 0.5, so 2 and 1, and a shear of 1.
    const float E = 0.5f * (j00 + j11), F = 0.5f * (j00 - j11);
    const float G = 0.5f * (j10 + j01), H = 0.5f * (j10 - j01);
    const float Q = std::sqrt(E * E + H * H), P = std::sqrt(F * F + G * G);
    const float s1 = Q + P, s2 = std::fabs(Q - P);
    m.shear = s1 <= 1e-8f ? 2.0f : std::clamp(std::log2(s1 / std::max(s2, 1e-4f * s1)), 0.0f, 2.0f);
    const float area3 = std::max(r.area_3d, 1e-12f);
    m.texelRatio = std::sqrt(areaUV / area3);
    // Half the log2 of an area ratio is the log2 of a length ratio: four times the island's
    // average area gives 1. Triangles with no UV area get the minimum.
    m.stretch = areaUV <= 1e-12f
                    ? -2.0f
                    : std::clamp(0.5f * std::log2(std::max(1e-4f, (areaUV / area3) * std::max(1e-6f, islandNorm))),
                                 -2.0f, 2.0f);
    m.combined = m.stretch;
    // A dominant shear takes the stretch's sign: shear 2 with stretch -0.5 gives -1.7.
    if (std::fabs(m.shear) > std::fabs(m.stretch))
        m.combined = m.stretch >= 0.0f ? std::max(m.stretch, 0.85f * m.shear) : std::min(m.stretch, -0.85f * m.shear);
    return m;
}

}  // namespace vesk_uv::render
