#include "core/solvers/item_lanes.h"

#include <algorithm>

#include "core/base/width_thread.h"
#include "core/solvers/chunk_team.h"

namespace vesk_uv {

void SolveItemsInLanes(size_t count, const std::vector<int>& widths, bool leadTeam,
                       const std::function<void(size_t item, size_t lane)>& solve,
                       const std::function<bool()>& stopped) {
    if (count == 0 || widths.empty()) return;
    const size_t lanes = std::min(widths.size(), count);
    std::atomic<size_t> next{lanes};
    // Lane `lane` solves its first item and those of [from, to) (the first
    // items of lanes that never started), then whatever is left.
    auto runLane = [&](size_t lane, int width, size_t from, size_t to) {
        auto items = [&] {
            if (stopped()) return;
            solve(lane, lane);
            for (size_t k = from; k < to && !stopped(); ++k) solve(k, lane);
            for (;;) {
                const size_t k = next.fetch_add(1, std::memory_order_relaxed);
                if (k >= count || stopped()) return;
                solve(k, lane);
            }
        };
        if (leadTeam)
            WithChunkTeam(width, items);
        else
            items();
    };
    std::vector<WidthThread> others(lanes);
    int othersWidth = 0;
    size_t started = 1;
    for (size_t i = 1; i < lanes; ++i) {
        const int width = widths[i];
        // The lane's thread works for the calling thread's job (without its
        // observer, which hears of the calling thread's points only).
        const bool ok = others[i].Start(width, [&, i, width] { runLane(i, width, 0, 0); });
        if (!ok) break;  // no more threads to be had: the first lane takes the rest
        othersWidth += width;
        ++started;
    }
    int total = 0;
    for (int w : widths) total += w;
    {
        const int own = std::max(1, total - othersWidth);
        const ScopedOmpWidth width(own);
        runLane(0, own, started, lanes);
    }
    for (WidthThread& t : others) t.Join();
}

}  // namespace vesk_uv
