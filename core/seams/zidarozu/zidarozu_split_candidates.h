#pragma once
// The neighbours a split growth's region pushes from a face: those still
// waiting for a half of the split region (label -2), each with its bucket,
// over whichever rows the run built. Inline: the growth calls it for every
// face it takes.

#include <cstdint>
#include <vector>

#include "core/seams/zidarozu/zidarozu_slice.h"
#include "core/seams/zidarozu/zidarozu_vsa.h"

namespace vadura_didaru {

// visit(g, bucket) for each neighbour g of f labelled -2 when it looks, in
// row order, for region `region` (f lies in it).
template <class Visit>
inline void ForSplitCandidates(const ZidarSlice& s, const std::vector<Vec3f>& fn, const std::vector<float>& w,
                               uint32_t f, int region, Visit&& visit) {
    if (s.HasFloodNormalRows(fn, w)) {
        const Vec3f rn = s.regionNormals[size_t(region)];
        PrefetchFloodAhead(s.floodAhead, s.floodNormalRows, f);
        for (const FloodNormalSlot& slot : s.floodNormalRows[f].slot) {
            const uint32_t g = slot.face;
            if (g == kNoId || s.labels[g] != -2) continue;
            const int b = ZidarFloodBucket(slot.normal, rn, slot.cost);
            __builtin_prefetch(&s.floodNormalRows[g]);
            visit(g, b);
        }
        return;
    }
    if (s.HasFloodSlots(w)) {
        // A face labelled -2 lies in f's own component: the rows leave out
        // only faces that could not be waiting.
        const Vec3f rn = s.regionNormals[size_t(region)];
        for (const FloodSlot& slot : s.floodRows[f].slot) {
            const uint32_t g = slot.face;
            if (g == kNoId || s.labels[g] != -2) continue;
            const int b = ZidarFloodBucket(fn[g], rn, slot.cost);
            __builtin_prefetch(&s.floodRows[g]);
            visit(g, b);
        }
        return;
    }
    // Only the split region's faces wait (-2); another component's faces
    // may be partitioned meanwhile (on another thread), and are not read.
    for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k) {
        const uint32_t g = s.adjFaces[k];
        if (s.ComponentOf(g) != s.currentComponent || s.labels[g] != -2) continue;
        visit(g, ZidarFloodBucket(fn[g], s.regionNormals[size_t(region)], w[s.adjEdges[k]]));
    }
}

}  // namespace vadura_didaru
