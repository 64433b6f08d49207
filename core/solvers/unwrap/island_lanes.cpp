#include "core/solvers/unwrap/island_lanes.h"

#include <algorithm>

#include "core/compute/compute_cancel.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

bool UnwrapIslandsInLanes(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                          const std::vector<int>& widths, const std::atomic<bool>* cancel,
                          vesk_uv::compute::WorkTally* tally) {
    if (islands.empty() || widths.empty()) return false;
    std::atomic<bool> anyOk{false};
    auto stopped = [&] {
        return (cancel != nullptr && cancel->load(std::memory_order_relaxed)) ||
               vesk_uv::compute::ComputeCancelRequested();
    };
    // Each lane keeps its own scratch; every team a lane's solve opens (its
    // own, the chunk team's, the linear algebra's) follows the lane's width.
    std::vector<IslandWedgeScratch> scratch(std::min(widths.size(), islands.size()));
    vesk_uv::SolveItemsInLanes(
        islands.size(), widths, false,
        [&](size_t k, size_t lane) {
            const vesk_uv::compute::ScopedWorkSpan item(tally ? tally->Item(k) : vesk_uv::compute::WorkSpan{});
            if (UnwrapIslandFromHalfEdge(mesh, hem, islands[k], scratch[lane], nullptr, false, true))
                anyOk.store(true, std::memory_order_relaxed);
            if (tally) tally->Done(k);
        },
        stopped);
    return anyOk.load();
}
