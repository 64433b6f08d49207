#include "core/solvers/unwrap/island_lanes.h"

#include <omp.h>

#include <algorithm>

#include "core/base/carried_job.h"
#include "core/compute/compute_cancel.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "platform/platform_out_of_memory.h"

bool UnwrapIslandsInLanes(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                          const std::vector<int>& widths, const std::atomic<bool>* cancel,
                          vesk_uv::compute::WorkTally* tally, size_t oneAThreadFrom,
                          std::vector<uint8_t>* noSoundStart) {
    if (islands.empty() || widths.empty()) return false;
    std::atomic<bool> anyOk{false};
    auto stopped = [&] {
        return (cancel != nullptr && cancel->load(std::memory_order_relaxed)) ||
               vesk_uv::compute::ComputeCancelRequested();
    };
    auto solve = [&](size_t k, IslandWedgeScratch& scratch) {
        const vesk_uv::compute::ScopedWorkSpan item(tally ? tally->Item(k) : vesk_uv::compute::WorkSpan{});
        bool unsound = false;
        const bool flags = noSoundStart != nullptr && islands[k] < noSoundStart->size();
        if (UnwrapIslandFromHalfEdge(mesh, hem, islands[k], scratch, nullptr, false, true,
                                     {.noSoundStart = flags ? &unsound : nullptr}))
            anyOk.store(true, std::memory_order_relaxed);
        // Each island's flag is its own byte.
        if (unsound) (*noSoundStart)[islands[k]] = 1;
        if (tally) tally->Done(k);
    };
    // The lanes' items: the islands before the tail, then one item a lane
    // for the tail, which puts all of the lane's threads on its islands.
    const size_t lead = std::min(oneAThreadFrom, islands.size());
    const size_t tailItems = lead < islands.size() ? widths.size() : 0;
    std::atomic<size_t> nextInTail{lead};
    // Each lane keeps its own scratch; every team a lane's solve opens (its
    // own, the chunk team's, the linear algebra's) follows the lane's width.
    std::vector<IslandWedgeScratch> scratch(std::min(widths.size(), lead + tailItems));
    vesk_uv::SolveItemsInLanes(
        lead + tailItems, widths, false,
        [&](size_t k, size_t lane) {
            if (k < lead) {
                solve(k, scratch[lane]);
                return;
            }
            const int threads = std::max(1, omp_get_max_threads());
            plyra::platform::TeamAllocationFailure outOfMemory;
            vesk_uv::JobParallel(threads, threads > 1, [&] {
                IslandWedgeScratch own;
                for (;;) {
                    if (stopped() || outOfMemory.RanOut()) return;
                    const size_t j = nextInTail.fetch_add(1, std::memory_order_relaxed);
                    if (j >= islands.size()) return;
                    outOfMemory.Run([&] { solve(j, own); });
                }
            });
            outOfMemory.ThrowIfRanOut();
        },
        stopped);
    return anyOk.load();
}
