#pragma once
// Big per-polygon and per-edge tables of a seam run. At millions of polygons
// most of them land in memory new to the process, and the kernel clears each
// new page on the thread that first writes it: done by one serial fill, that
// clearing cost more than the passes that use the tables. These put every
// such block's pages first under the thread team.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/seams/analysis/seam_blocks.h"
#include "platform/platform_large_buffer.h"

namespace vadura_didaru {

// From this size a new table's pages are written by the team. A run has
// dozens of per-face and per-edge tables of one to eight megabytes at a
// million faces; faulted in on the run's thread one after another, on a
// busy machine their clearing cost that thread about as much as all the
// larger tables' passes.
inline constexpr size_t kSeamTeamTouchBytes = size_t(1) << 20;

// `n` copies of `value`; the old contents are dropped.
template <class T>
void AssignFresh(std::vector<T>& v, size_t n, const T& value) {
    plyra::platform::AssignLarge(v, n, value, plyra::platform::FirstTouch::Team, kSeamTeamTouchBytes);
}

// `n` elements, every one of which the caller writes next.
template <class T>
void ResizeFresh(std::vector<T>& v, size_t n) {
    plyra::platform::ReserveFreshLarge(v, n, plyra::platform::FirstTouch::Team, kSeamTeamTouchBytes);
    v.resize(n);
}

// A copy of `src`, made by the team.
template <class T>
void CopyFresh(std::vector<T>& dst, const std::vector<T>& src) {
    if (&dst == &src) return;
    plyra::platform::ReserveFreshLarge(dst, src.size(), plyra::platform::FirstTouch::Team, kSeamTeamTouchBytes);
    dst.resize(src.size());
    ForEachSeamBlock(src.size(), [&](int64_t, int64_t begin, int64_t end) {
        std::copy(src.begin() + begin, src.begin() + end, dst.begin() + begin);
    });
}

}  // namespace vadura_didaru
