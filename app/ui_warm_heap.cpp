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
// Growth of the main heap below this is left alone (small tables).
constexpr uint64_t kGrowthBytes = uint64_t(16) << 20;

}  // namespace

uint64_t UiWarmHeapBytes(uint64_t polys) {
    const uint64_t bytes = std::min(polys, kMostBytes / kBytesPerPoly + 1) * kBytesPerPoly;
    return bytes < kLeastBytes ? 0 : std::min(bytes, kMostBytes);
}

uint64_t UiWarmHeap::AfterFrame(uint64_t polys, bool waiting, bool gave_back_checked, uint64_t heap_end,
                                bool quiet) {
    if (polys != polys_ || gave_back_checked) due_ = true;
    polys_ = polys;
    // A trimmed heap gave its room back (the give-back check asks anew);
    // one that grew by more than a little used it up.
    if (heap_end < end_) end_ = heap_end;
    if (end_ != 0 && heap_end > end_ + kGrowthBytes && UiWarmHeapBytes(polys) != 0) grew_ = true;
    if (grew_ && quiet) due_ = true;
    if (!due_ || waiting) return 0;
    due_ = grew_ = false;
    return UiWarmHeapBytes(polys);
}

}  // namespace plyra::app
