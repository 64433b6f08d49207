#include "core/solvers/unwrap/island_work_side_by_side.h"

#include <algorithm>
#include <cmath>
#include <omp.h>
#include <optional>

#include "core/base/carried_job.h"
#include "core/base/spare_threads.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/island_team_split.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

namespace {

// The islands' faces, as the weights of their tally.
std::vector<double> FaceWeights(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands) {
    std::vector<double> w;
    w.reserve(islands.size());
    for (uint32_t i : islands) w.push_back(double(hem.GetIslandFaces(i).size()));
    return w;
}

// work(k) with island k's part of the tally raised as the working thread's
// span: what it reports lands on the caller's bar whichever thread runs it,
// and its end moves the bar by the island's share.
void WorkTallied(compute::WorkTally& tally, size_t k, const std::function<void(size_t)>& work) {
    {
        const compute::ScopedWorkSpan item(tally.Item(k));
        work(k);
    }
    tally.Done(k);
}

}  // namespace

uint32_t OneThreadRelaxWedges() { return SlimHyperparameters{}.multigridVertexThreshold; }

void WorkOnIslandsSideBySide(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                             const std::atomic<bool>* cancel, const std::function<void(size_t)>& work,
                             std::span<const double> cost) {
    const size_t N = islands.size();
    const uint32_t most = OneThreadRelaxWedges();
    std::vector<size_t> side, alone;
    for (size_t k = 0; k < N; ++k) (hem.GetIslandWedges(islands[k]).size() <= most ? side : alone).push_back(k);
    std::stable_sort(side.begin(), side.end(), [&](size_t a, size_t b) {
        return hem.GetIslandFaces(islands[a]).size() > hem.GetIslandFaces(islands[b]).size();
    });
    if (cost.size() == N)
        std::stable_sort(side.begin(), side.end(), [&](size_t a, size_t b) { return cost[a] > cost[b]; });
    // A flag handed in is the work's, here and on the threads it goes to.
    const ScopedJob forWork(CarriedJob{cancel ? cancel : compute::CurrentComputeCancelFlag()});
    compute::WorkTally tally(FaceWeights(hem, islands));
    if (side.size() > 1) {
        // Threads without an island lend themselves to the helpers the
        // islands' work starts beside itself (a part's layout beside its
        // flattening).
        LendingLoop lending(int64_t(side.size()));
        JobParallel(0, true, [&] {
            LendingLoop::Member member(lending);
#pragma omp for schedule(dynamic, 1) nowait
            for (int64_t s = 0; s < int64_t(side.size()); ++s)
                (void)plyra::platform::RunUnlessOutOfMemory([&] { WorkTallied(tally, side[size_t(s)], work); });
        });
    } else {
        for (size_t k : side) alone.push_back(k);
        std::sort(alone.begin(), alone.end());
    }
    for (size_t k : alone) WorkTallied(tally, k, work);
}

void WorkOnIslandsInLanesBySize(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                                const std::atomic<bool>* cancel, const std::function<void(size_t)>& work,
                                int mostBesideLargest, bool rootSpeedUp, bool lendThreads) {
    const size_t N = islands.size();
    const int team = std::max(1, omp_get_max_threads());
    if (N < 2 || N > size_t(team) || omp_in_parallel()) {
        WorkOnIslandsSideBySide(hem, islands, cancel, work);
        return;
    }
    // Largest first: lane k starts on island order[k].
    std::vector<size_t> order(N);
    for (size_t k = 0; k < N; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return hem.GetIslandFaces(islands[a]).size() > hem.GetIslandFaces(islands[b]).size();
    });
    // One thread each, the rest shared by faces, what rounding leaves to
    // the largest.
    std::vector<double> faces;
    faces.reserve(N);
    for (size_t k : order) faces.push_back(double(hem.GetIslandFaces(islands[k]).size()));
    std::vector<int> widths = rootSpeedUp ? LaneWidthsByRootSpeedUp(faces, team) : LaneWidthsByWeight(faces, team);
    if (mostBesideLargest > 0)
        for (size_t k = 1; k < widths.size(); ++k)
            if (widths[k] > mostBesideLargest) {
                widths[0] += widths[k] - mostBesideLargest;
                widths[k] = mostBesideLargest;
            }
    const std::atomic<bool>* jobCancel = cancel ? cancel : compute::CurrentComputeCancelFlag();
    compute::WorkTally tally(FaceWeights(hem, islands));
    const auto solve = [&](size_t k, size_t) {
        (void)plyra::platform::RunUnlessOutOfMemory([&] { WorkTallied(tally, order[k], work); });
    };
    const auto stopped = [&] {
        return (jobCancel && jobCancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested();
    };
    if (lendThreads)
        SolveItemsInLendingLanes(N, widths, solve, stopped);
    else
        SolveItemsInLanes(N, widths, false, solve, stopped);
}

void WorkOnIslandsInLanesByShare(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                                 const std::atomic<bool>* cancel, const std::function<void(size_t)>& work,
                                 bool fewToo, std::span<const double> cost) {
    const size_t N = islands.size();
    const int team = std::max(1, omp_get_max_threads());
    if ((N <= size_t(team) && !(fewToo && N >= 2)) || team < 3 || omp_in_parallel()) {
        WorkOnIslandsInLanesBySize(hem, islands, cancel, work);
        return;
    }
    std::vector<size_t> order(N);
    for (size_t k = 0; k < N; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return hem.GetIslandFaces(islands[a]).size() > hem.GetIslandFaces(islands[b]).size();
    });
    double all = 0.0;
    for (uint32_t i : islands) all += double(hem.GetIslandFaces(i).size());
    const double share = all / double(team);
    // The islands of lanes of their own, largest first; at least one lane is
    // left for the others.
    size_t own = 0;
    while (own < N && own + 1 < size_t(team) && double(hem.GetIslandFaces(islands[order[own]]).size()) > share)
        ++own;
    if (own == 0) {
        WorkOnIslandsSideBySide(hem, islands, cancel, work, cost);
        return;
    }
    // Every island above the share: a lane each, as by size.
    if (own == N) {
        WorkOnIslandsInLanesBySize(hem, islands, cancel, work);
        return;
    }
    std::vector<double> weights;
    double rest = all;
    for (size_t k = 0; k < own; ++k) {
        weights.push_back(double(hem.GetIslandFaces(islands[order[k]]).size()));
        rest -= weights.back();
    }
    weights.push_back(rest);
    const std::vector<int> widths = LaneWidthsByWeight(weights, team);
    std::vector<uint32_t> others;
    std::vector<size_t> otherK;
    std::vector<double> otherCost;
    for (size_t k = own; k < N; ++k) {
        others.push_back(islands[order[k]]);
        otherK.push_back(order[k]);
        if (cost.size() == N) otherCost.push_back(cost[order[k]]);
    }
    const std::atomic<bool>* jobCancel = cancel ? cancel : compute::CurrentComputeCancelFlag();
    compute::WorkTally tally(weights);
    SolveItemsInLanes(
        own + 1, widths, false,
        [&](size_t lane, size_t) {
            {
                const compute::ScopedWorkSpan item(tally.Item(lane));
                (void)plyra::platform::RunUnlessOutOfMemory([&] {
                    if (lane < own)
                        work(order[lane]);
                    else
                        WorkOnIslandsSideBySide(
                            hem, others, jobCancel, [&](size_t j) { work(otherK[j]); }, otherCost);
                });
            }
            tally.Done(lane);
        },
        [&] { return (jobCancel && jobCancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested(); });
}

}  // namespace vesk_uv
