// UV extent and mean UV edge length.
#include "render/uv2d/uv_scale_metrics_2d.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv::render {

// Measures how large a layout is in UV and how long its edges are on average, from samples.
// UpdateUVScaleMetrics2D picks the edges as pairs of loop indices and then calls
// RefreshUVScaleMetricsFromUVs2D, which does the measuring. The pairs stay in the metrics, so
// after a change of UVs alone the refresh is enough; new polygons need the update again.
void UpdateUVScaleMetrics2D(const SharedMesh& mesh, std::span<const uint32_t> firstLoops, UVScaleMetrics2D& m) {
    m.sampleEdges.clear();
    const uint64_t L = mesh.L;
    if (firstLoops.empty() || mesh.P == 0 || mesh.uvs.size() < 2 * L || mesh.poly_sizes == nullptr) {
        m.extent = 1.0f;
        m.meanEdgeLength = 0.02f;
        return;
    }
    const uint32_t P = uint32_t(std::min<uint64_t>(mesh.P, firstLoops.size()));
    const uint32_t step = P < 4096 ? 1u : P / 4096u;
    for (uint32_t p = 0; p < P && p < mesh.poly_sizes->size(); p += step) {
        // The limit counts indices, two an edge, and is tested before a polygon adds up to four
        // more, so the list ends at 8,194 at most.
        if (m.sampleEdges.size() > 8191) break;
        const int32_t n = (*mesh.poly_sizes)[p];
        if (n <= 1) continue;
        const uint64_t c = firstLoops[p];
        if (c + 1 < L) {
            m.sampleEdges.push_back(uint32_t(c));
            m.sampleEdges.push_back(uint32_t(c + 1));
        }
        // A polygon of two corners has no third, and c + 2 would lie outside it.
        if (n != 2 && c + 2 < L) {
            m.sampleEdges.push_back(uint32_t(c + 1));
            m.sampleEdges.push_back(uint32_t(c + 2));
        }
    }
    RefreshUVScaleMetricsFromUVs2D(mesh.uvs, uint32_t(std::min<uint64_t>(L, 0xFFFFFFFFu)), m);
}

void RefreshUVScaleMetricsFromUVs2D(const std::vector<float>& uvs, uint32_t loopCount, UVScaleMetrics2D& m) {
    if (loopCount == 0 || uvs.size() < 2 * uint64_t(loopCount)) {
        m.extent = 1.0f;
        m.meanEdgeLength = 0.02f;
        return;
    }
    // 200,000 loops give a step of 3 and 66,667 samples.
    const uint32_t step = loopCount < 65536 ? 1u : loopCount / 65536u;
    float minU = INFINITY, maxU = -INFINITY, minV = INFINITY, maxV = -INFINITY;
    int any = 0;
    // Every UV upload of a live edit comes here, and above 65,536 loops each
    // sample is a cache miss of its own: the samples are split over the
    // threads. The box is the same in any order.
    const int64_t samples = int64_t((uint64_t(loopCount) + step - 1) / step);
    const float* p = uvs.data();
#pragma omp parallel for schedule(static) reduction(min : minU, minV) reduction(max : maxU, maxV, any) \
    if (samples >= 16384)
    for (int64_t i = 0; i < samples; ++i) {
        const uint64_t l = uint64_t(i) * step;
        const float u = p[2 * l], v = p[2 * l + 1];
        if (!std::isfinite(u) || !std::isfinite(v)) continue;
        // Reduced by maximum, so one usable sample on any thread is enough.
        any = 1;
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, v);
        maxV = std::max(maxV, v);
    }
    float extent = 1.0f;
    if (any) {
        const float e = std::max(maxV - minV, maxU - minU);
        // A layout shrunk to a point, or one whose span overflows, keeps the extent of 1.
        if (std::isfinite(e) && e > 1e-4f) extent = e;
    }
    m.extent = extent;
    if (m.sampleEdges.size() < 2) {
        m.meanEdgeLength = extent * 0.02f;
        return;
    }
    double sum = 0;
    uint64_t n = 0;
    for (size_t i = 0; i + 1 < m.sampleEdges.size(); i += 2) {
        const uint32_t a = m.sampleEdges[i], b = m.sampleEdges[i + 1];
        // The stored pairs may come from an earlier call, so they are checked against the present
        // loop count.
        if (a >= loopCount || b >= loopCount) continue;
        const float du = uvs[2 * size_t(b)] - uvs[2 * size_t(a)];
        const float dv = uvs[2 * size_t(b) + 1] - uvs[2 * size_t(a) + 1];
        const float len = std::sqrt(du * du + dv * dv);
        // Collapsed edges are left out of both sum and count, so they do not pull the mean towards
        // zero.
        if (std::isfinite(len) && len > 1e-7f) {
            sum += len;
            ++n;
        }
    }
    m.meanEdgeLength = n > 0 ? float(sum / double(n)) : extent * 0.02f;
}

}  // namespace vesk_uv::render
