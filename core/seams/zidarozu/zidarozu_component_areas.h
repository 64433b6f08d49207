#pragma once
// Each component's area over the labelled active faces, a face counted in
// its region's component: one chain of adds per component in face order,
// the sums a single pass over the faces makes. The erosion and the global
// absorption judge every region against its component's area, and that
// pass over all faces ran on one thread for each of their rounds. Here the
// blocks of faces count and place their areas side by side, and each
// component adds its own list in face order on its own.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/base/chunk_gather.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

// Whether every active face holds a label whose region lies in the face's
// own component: each component's sum is then over its own active faces,
// whatever the regions, and the same from round to round. A pass side by
// side, where the sums are a chain per component.
template <class RegionComponent>
bool EveryFaceInItsComponent(const ZidarState& s, RegionComponent&& componentOf) {
    const PrecomputedHighMesh& pre = *s.pre;
    std::atomic<bool> whole{true};
    ForEachSeamBlock(s.F, [&](int64_t, int64_t begin, int64_t end) {
        if (!whole.load(std::memory_order_relaxed)) return;
        for (int64_t i = begin; i < end; ++i) {
            const uint32_t f = uint32_t(i);
            if (!pre.active_poly[f]) continue;
            const int32_t L = s.labels[f];
            if (L < 0 || componentOf(L) != s.ComponentOf(f)) {
                whole.store(false, std::memory_order_relaxed);
                return;
            }
        }
    });
    return whole.load();
}

// componentOf(label) gives the component of a region (outside [0, K): the
// region's faces count nowhere). The sums found when every face lay in its
// component are kept in s.wholeComponentAreas for the calls that find it so
// again.
template <class RegionComponent>
std::vector<double> ComponentAreasInFaceOrder(ZidarState& s, int32_t K, RegionComponent&& componentOf) {
    std::vector<double> area(size_t(std::max(K, 0)), 0.0);
    if (K <= 0) return area;
    const PrecomputedHighMesh& pre = *s.pre;
    const bool whole = EveryFaceInItsComponent(s, componentOf);
    if (whole && s.wholeComponentAreas.size() == size_t(K)) return s.wholeComponentAreas;
    auto keep = [&] {
        if (whole) s.wholeComponentAreas = area;
        return area;
    };
    auto componentOfFace = [&](uint32_t f) -> int32_t {
        const int32_t L = s.labels[f];
        if (!pre.active_poly[f] || L < 0) return -1;
        const int32_t k = componentOf(L);
        return k >= 0 && k < K ? k : -1;
    };
    const size_t blocks = size_t(SeamBlockCount(s.F));
    const size_t C = size_t(K);
    // One component is one chain anyway; past a few million cells of the
    // block table one pass is cheaper.
    if (C == 1 || blocks <= 1 || blocks * C > (size_t(1) << 22)) {
        for (uint32_t f = 0; f < s.F; ++f) {
            const int32_t k = componentOfFace(f);
            if (k >= 0) area[size_t(k)] += s.faceArea[f];
        }
        return keep();
    }
    // Each block's count per component, then its first place in the
    // component's stretch of one list of areas.
    std::vector<uint32_t> at(blocks * C, 0u);
    ForEachSeamBlock(s.F, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t* c = at.data() + size_t(b) * C;
        for (int64_t i = begin; i < end; ++i) {
            const int32_t k = componentOfFace(uint32_t(i));
            if (k >= 0) ++c[k];
        }
    });
    std::vector<uint64_t> start(C + 1, 0);
    for (size_t k = 0; k < C; ++k) {
        uint64_t sum = start[k];
        for (size_t b = 0; b < blocks; ++b) {
            const uint32_t c = at[b * C + k];
            at[b * C + k] = uint32_t(sum - start[k]);
            sum += c;
        }
        start[k + 1] = sum;
    }
    std::vector<float> areas;
    ResizeFresh(areas, size_t(start[C]));
    ForEachSeamBlock(s.F, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t* c = at.data() + size_t(b) * C;
        for (int64_t i = begin; i < end; ++i) {
            const int32_t k = componentOfFace(uint32_t(i));
            if (k >= 0) areas[size_t(start[size_t(k)]) + c[k]++] = s.faceArea[size_t(i)];
        }
    });
    ForEachLargestFirst(C, [&](size_t k) { return start[k + 1] - start[k]; }, [&](size_t k) {
        double sum = 0.0;
        for (uint64_t i = start[k]; i < start[k + 1]; ++i) sum += areas[size_t(i)];
        area[k] = sum;
    });
    return keep();
}

}  // namespace vadura_didaru
