#pragma once
// Small shared pieces of the chart stages: per-call visit stamps with a
// generation counter, and the compaction of chart ids.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// An element is marked in the current generation when its stamp equals
// `gen`; a counter that wraps to 0 clears the array and restarts at 1.
struct GenerationStamps {
    std::vector<uint32_t> mark;
    uint32_t gen = 0;
    void Resize(size_t n) {
        mark.assign(n, 0u);
        gen = 0;
    }
    void Next() {
        if (++gen == 0) {
            std::fill(mark.begin(), mark.end(), 0u);
            gen = 1;
        }
    }
    bool Marked(uint32_t i) const { return mark[i] == gen; }
    void Mark(uint32_t i) { mark[i] = gen; }
};

// Renumbers the chart ids 0, 1, 2, ... in order of each chart's lowest face
// (-1 stays) and returns the number of charts; 0 when no face has a chart.
inline uint32_t CompactChartIds(WorkingMesh& mesh) {
    int32_t L = -1;
    for (uint32_t f = 0; f < mesh.num_faces; ++f) L = std::max(L, mesh.face_chart[f]);
    if (L < 0) return 0;
    std::vector<int32_t> remap(size_t(L) + 1, -1);
    uint32_t n = 0;
    for (uint32_t f = 0; f < mesh.num_faces; ++f) {
        int32_t& c = mesh.face_chart[f];
        if (c < 0) continue;
        if (remap[size_t(c)] < 0) remap[size_t(c)] = int32_t(n++);
        c = remap[size_t(c)];
    }
    return n;
}

}  // namespace vadura_didaru
