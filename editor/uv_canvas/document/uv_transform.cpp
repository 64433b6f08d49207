/*
 * Mirrors, rotates or rescales a whole UV layout in place. Each transform first takes the layout's
 * bounding box from ComputeUVBounds, derives a sum or centre and a factor from it, then rewrites
 * the pairs in one loop. A pair depends only on itself and those fixed figures, so the loops can
 * be split among threads without locks. Empty vectors are left untouched.
 */
#include "editor/uv_canvas/document/uv_transform.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int64_t kSerialPairs = 4096;

}  // namespace

void UVTransform::ComputeUVBounds(const std::vector<float>& uvs, float& minU, float& maxU, float& minV,
                                  float& maxV) {
    if (uvs.empty()) {
        minU = 0.0f, maxU = 1.0f, minV = 0.0f, maxV = 1.0f;
        return;
    }
    const int64_t n = int64_t(uvs.size() / 2);
    // The limits start inverted so that the first ordinary coordinate replaces both ends; a thread
    // given no pairs merges its untouched box without effect.
    float lu = 1e9f, hu = -1e9f, lv = 1e9f, hv = -1e9f;
    // min and max are order-independent, so the per-thread boxes may be
    // combined in any order.
#pragma omp parallel if (n > kSerialPairs)
    {
        float a = 1e9f, b = -1e9f, c = 1e9f, d = -1e9f;
#pragma omp for schedule(static)
        for (int64_t i = 0; i < n; ++i) {
            const float u = uvs[2 * i], v = uvs[2 * i + 1];
            if (u < a) a = u;
            if (u > b) b = u;
            if (v < c) c = v;
            if (v > d) d = v;
        }
#pragma omp critical
        {
            if (a < lu) lu = a;
            if (b > hu) hu = b;
            if (c < lv) lv = c;
            if (d > hv) hv = d;
        }
    }
    minU = lu, maxU = hu, minV = lv, maxV = hv;
}

void UVTransform::FlipVertical(std::vector<float>& uvs) {
    if (uvs.empty()) return;
    float minU, maxU, minV, maxV;
    ComputeUVBounds(uvs, minU, maxU, minV, maxV);
    const int64_t n = int64_t(uvs.size() / 2);
    // Mirroring about the box centre is sum minus value, which keeps the box in place: for V from
    // 0.2 to 0.6 the sum is 0.8, so 0.2 becomes 0.6 and 0.6 becomes 0.2.
    const float s = minV + maxV;
#pragma omp parallel for schedule(static) if (n > kSerialPairs)
    for (int64_t i = 0; i < n; ++i) uvs[2 * i + 1] = s - uvs[2 * i + 1];
}

void UVTransform::FlipHorizontal(std::vector<float>& uvs) {
    if (uvs.empty()) return;
    float minU, maxU, minV, maxV;
    ComputeUVBounds(uvs, minU, maxU, minV, maxV);
    const int64_t n = int64_t(uvs.size() / 2);
    const float s = minU + maxU;
#pragma omp parallel for schedule(static) if (n > kSerialPairs)
    for (int64_t i = 0; i < n; ++i) uvs[2 * i] = s - uvs[2 * i];
}

void UVTransform::Rotate(std::vector<float>& uvs, float degrees) {
    if (uvs.empty()) return;
    float minU, maxU, minV, maxV;
    ComputeUVBounds(uvs, minU, maxU, minV, maxV);
    const float a = degrees * 0.017453292f, c = std::cos(a), s = std::sin(a);
    const float cu = (minU + maxU) * 0.5f, cv = (minV + maxV) * 0.5f;
    const int64_t n = int64_t(uvs.size() / 2);
#pragma omp parallel for schedule(static) if (n > kSerialPairs)
    for (int64_t i = 0; i < n; ++i) {
        // Both offsets are read before either coordinate is written, since the new V also needs
        // the old U.
        const float du = uvs[2 * i] - cu, dv = uvs[2 * i + 1] - cv;
        uvs[2 * i] = cu + du * c - dv * s;
        uvs[2 * i + 1] = cv + du * s + dv * c;
    }
}

void UVTransform::FitTo01(std::vector<float>& uvs) {
    if (uvs.empty()) return;
    float minU, maxU, minV, maxV;
    ComputeUVBounds(uvs, minU, maxU, minV, maxV);
    const float eu = maxU - minU, ev = maxV - minV;
    // A layout this thin in either axis stays as it is, even when the other axis is wide.
    if (eu <= 1e-6f || ev <= 1e-6f) return;
    // One factor for both axes keeps the proportions: a 2 by 1 box gets 0.48 and ends as 0.96 by
    // 0.48, with U from 0.02 to 0.98.
    const float s = 0.96f / (eu > ev ? eu : ev);
    const float cu = (minU + maxU) * 0.5f, cv = (minV + maxV) * 0.5f;
    const int64_t n = int64_t(uvs.size() / 2);
#pragma omp parallel for schedule(static) if (n > kSerialPairs)
    for (int64_t i = 0; i < n; ++i) {
        uvs[2 * i] = (uvs[2 * i] - cu) * s + 0.5f;
        uvs[2 * i + 1] = (uvs[2 * i + 1] - cv) * s + 0.5f;
    }
}
