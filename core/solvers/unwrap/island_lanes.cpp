#include "core/solvers/unwrap/island_lanes.h"

#include <algorithm>

#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

bool UnwrapIslandsInLanes(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                          const std::vector<int>& widths, const std::atomic<bool>* cancel,
                          vesk_uv::compute::WorkTally* tally) {
    if (islands.empty() || widths.empty()) return false;
    std::atomic<size_t> next{0};
    std::atomic<bool> anyOk{false};
    const std::atomic<bool>* jobCancel = vesk_uv::compute::CurrentComputeCancelFlag();
    auto stopped = [&] {
        return (cancel != nullptr && cancel->load(std::memory_order_relaxed)) ||
               vesk_uv::compute::ComputeCancelRequested();
    };
    const size_t lanes = std::min(widths.size(), islands.size());
    // Lane i starts on island i, so the largest islands go to the widest
    // lanes whichever thread starts first; the rest go to whichever lane
    // comes free.
    next.store(lanes, std::memory_order_relaxed);
    auto solve = [&](size_t k, IslandWedgeScratch& scratch) {
        const vesk_uv::compute::ScopedWorkSpan item(tally ? tally->Item(k) : vesk_uv::compute::WorkSpan{});
        if (UnwrapIslandFromHalfEdge(mesh, hem, islands[k], scratch, nullptr, false, true))
            anyOk.store(true, std::memory_order_relaxed);
        if (tally) tally->Done(k);
    };
    // Lane `lane` solves its first island and those of [from, to) (the
    // first islands of lanes that never started), then whatever is left.
    auto runLane = [&](size_t lane, size_t from, size_t to) {
        IslandWedgeScratch scratch;
        if (stopped()) return;
        solve(lane, scratch);
        for (size_t k = from; k < to && !stopped(); ++k) solve(k, scratch);
        for (;;) {
            const size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= islands.size() || stopped()) return;
            solve(k, scratch);
        }
    };
    // Every team a lane's solve opens (its own, the chunk team's, the linear
    // algebra's) follows the lane's width.
    std::vector<vesk_uv::WidthThread> others(lanes);
    int othersWidth = 0;
    size_t started = 1;
    for (size_t i = 1; i < lanes; ++i) {
        const int width = widths[i];
        const bool ok = others[i].Start(width, [&, i] {
            // The job's flag, without its observer: that one hears of the
            // calling thread's points only.
            const vesk_uv::compute::ScopedComputeCancel scope(jobCancel);
            runLane(i, 0, 0);
        });
        if (!ok) break;  // no more threads to be had: the first lane takes the rest
        othersWidth += width;
        ++started;
    }
    {
        int total = 0;
        for (int w : widths) total += w;
        const vesk_uv::ScopedOmpWidth own(total - othersWidth);
        runLane(0, started, lanes);
    }
    for (vesk_uv::WidthThread& t : others) t.Join();
    return anyOk.load();
}
