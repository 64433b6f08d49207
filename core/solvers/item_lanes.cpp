#include "core/solvers/item_lanes.h"

#include <omp.h>

#include <algorithm>
#include <atomic>

#include "core/base/width_thread.h"
#include "core/solvers/chunk_team.h"

namespace vesk_uv {

namespace {

// The lane the calling thread leads: the threads its ended neighbours left,
// and its width now.
struct LaneOfThread {
    std::atomic<int>* ended = nullptr;
    int width = 0;
};
thread_local LaneOfThread t_lane;

}  // namespace

void WidenLaneByEndedLanes() {
    LaneOfThread& lane = t_lane;
    if (lane.ended == nullptr || omp_in_parallel() || omp_get_max_threads() != lane.width) return;
    const int more = lane.ended->exchange(0, std::memory_order_acq_rel);
    if (more <= 0) return;
    lane.width += more;
    omp_set_num_threads(lane.width);
}

void SolveItemsInLanes(size_t count, const std::vector<int>& widths, bool leadTeam,
                       const std::function<void(size_t item, size_t lane)>& solve,
                       const std::function<bool()>& stopped) {
    if (count == 0 || widths.empty()) return;
    const size_t lanes = std::min(widths.size(), count);
    std::atomic<size_t> next{lanes};
    // Threads of lanes out of items, for the lanes still at work.
    std::atomic<int> ended{0};
    std::atomic<size_t> working{0};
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
        if (leadTeam) {
            WithChunkTeam(width, items);
            return;
        }
        // Out of items (or failed): its threads go to a lane still at work
        // (the last one to end lends to none).
        struct Lent {
            std::atomic<int>& ended;
            std::atomic<size_t>& working;
            LaneOfThread outer;
            ~Lent() {
                if (working.fetch_sub(1, std::memory_order_acq_rel) > 1)
                    ended.fetch_add(t_lane.width, std::memory_order_acq_rel);
                t_lane = outer;
            }
        } lent{ended, working, t_lane};
        t_lane = {&ended, width};
        items();
    };
    working.store(lanes, std::memory_order_relaxed);
    std::vector<WidthThread> others(lanes);
    int othersWidth = 0;
    size_t started = 1;
    for (size_t i = 1; i < lanes; ++i) {
        const int width = widths[i];
        // The lane's thread works for the calling thread's job (without its
        // observer, which hears of the calling thread's points only).
        const bool ok = others[i].Start(width, [&, i, width] { runLane(i, width, 0, 0); });
        if (!ok) {
            // No more threads to be had: the first lane takes the rest.
            working.fetch_sub(lanes - i, std::memory_order_acq_rel);
            break;
        }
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
