#pragma once
// Two cheap measures of the UV layout's scale that the shaders use to fade
// wire edges and size markers: the extent of the UV box and the mean length
// of a bounded sample of UV edges.

#include <cstdint>
#include <span>
#include <vector>

class SharedMesh;

namespace vesk_uv::render {

struct UVScaleMetrics2D {
    float extent = 1.0f;
    float meanEdgeLength = 0.02f;
    std::vector<uint32_t> sampleEdges;  // loop pairs

    UVScaleMetrics2D() { sampleEdges.reserve(8192); }
};

// Rebuilds the sample edges from about 2,048 polygons, then refreshes.
void UpdateUVScaleMetrics2D(const SharedMesh& mesh, std::span<const uint32_t> firstLoops, UVScaleMetrics2D& m);
// Recomputes extent and mean edge length from the UVs with the current
// sample list (extent 1 and length 0.02 on missing or short input).
void RefreshUVScaleMetricsFromUVs2D(const std::vector<float>& uvs, uint32_t loopCount, UVScaleMetrics2D& m);

}  // namespace vesk_uv::render
