#include "app/ui_warm_heap.h"

#include <algorithm>

namespace plyra::app {

namespace {

// About what the selection, target and pick tables of one polygon take
// when they are first made (lists of its corners and edges, marks, the
// grid's entries).
constexpr uint64_t kBytesPerPoly = 160;
constexpr uint64_t kLeastBytes = uint64_t(16) << 20;
// Half the trim threshold (kProgramAllocatorTunables).
constexpr uint64_t kMostBytes = uint64_t(128) << 20;

}  // namespace

uint64_t UiWarmHeapBytes(uint64_t polys) {
    const uint64_t bytes = std::min(polys, kMostBytes / kBytesPerPoly + 1) * kBytesPerPoly;
    return bytes < kLeastBytes ? 0 : std::min(bytes, kMostBytes);
}

uint64_t UiWarmHeap::AfterFrame(uint64_t polys, bool waiting, bool gave_back_checked) {
    if (polys != polys_ || gave_back_checked) due_ = true;
    polys_ = polys;
    if (!due_ || waiting) return 0;
    due_ = false;
    return UiWarmHeapBytes(polys);
}

}  // namespace plyra::app
