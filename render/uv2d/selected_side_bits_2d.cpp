#include "render/uv2d/selected_side_bits_2d.h"

#include <algorithm>
#include <atomic>

#include "render/uv2d/wire_sides_2d.h"

namespace vesk_uv::render {

void BuildSelectedSideBits2D(std::span<const OverlayEdgeRecord> run, std::span<const uint32_t> wireSides,
                             std::span<const float> uvs, std::vector<uint32_t>& bits, OverlayEdgeList& alone) {
    const uint64_t loops = std::min<uint64_t>(wireSides.size(), uvs.size() / 2);
    bits.assign(size_t((loops + 31) / 32), 0u);
    alone.clear();
    const int64_t n = int64_t(run.size());
    // Two segments of one edge may set bits of one word on two threads.
#pragma omp parallel for schedule(static) if (n >= 65536)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t a = run[size_t(i)].a;
        if (a >= loops) continue;
        std::atomic_ref<uint32_t>(bits[a >> 5]).fetch_or(1u << (a & 31u), std::memory_order_relaxed);
    }
    auto selected = [&](uint32_t l) { return l < loops && ((bits[l >> 5] >> (l & 31u)) & 1u) != 0u; };
    // The twin across a segment starts on its end: the fill draws the
    // segment where that loop's side is selected and lies on it.
    auto twinned = [&](const OverlayEdgeRecord& r) {
        if (r.a >= loops || r.b >= loops) return false;
        const uint32_t m = wireSides[r.a] & kWireSideTwinMask;
        return selected(m) && uvs[2 * size_t(m)] == uvs[2 * size_t(r.b)] &&
               uvs[2 * size_t(m) + 1] == uvs[2 * size_t(r.b) + 1];
    };
    std::vector<uint8_t> lone(run.size());
#pragma omp parallel for schedule(static) if (n >= 65536)
    for (int64_t i = 0; i < n; ++i) lone[size_t(i)] = twinned(run[size_t(i)]) ? 0 : 1;
    for (size_t i = 0; i < run.size(); ++i)
        if (lone[i] != 0) {
            alone.resize(alone.size() + 1);
            alone.data()[alone.size() - 1] = run[i];
        }
}

}  // namespace vesk_uv::render
