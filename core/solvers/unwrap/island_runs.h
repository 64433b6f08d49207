#pragma once
// Every island's faces in runs (face_runs.h), the runs of all islands side
// by side on one team, the largest islands' first, then each island's
// results joined over its runs in order, the islands side by side. A loop
// over the islands that walked each on one thread ended on its largest
// ones, the rest of the team idle; here an island's results are those of a
// walk over it in one pass, whatever the team.

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/face_runs.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

// Which of an island's lists the runs walk.
enum class IslandRunList : uint8_t { Faces, Wedges };

// The islands of `hem`, the larger first by the list walked (ties in island
// order), with their runs: run k walks items Run(k) of island runIsland[k]
// (RunFaces(k) where the runs walk the faces); island i's runs are
// firstRun[i] .. firstRun[i] + runsOf[i] - 1, in order.
struct IslandRuns {
    std::vector<uint32_t> order, runIsland, runIndex, firstRun, runsOf;
    explicit IslandRuns(const HalfEdgeMesh& hem, IslandRunList list = IslandRunList::Faces) : hem_(&hem), list_(list) {
        const uint32_t I = hem.islandCount;
        order.resize(I);
        for (uint32_t i = 0; i < I; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return ListOf(a).size() > ListOf(b).size(); });
        firstRun.assign(I, 0);
        runsOf.assign(I, 0);
        for (uint32_t i : order) {
            runsOf[i] = uint32_t(FaceRuns(ListOf(i).size()));
            firstRun[i] = uint32_t(runIsland.size());
            for (uint32_t r = 0; r < runsOf[i]; ++r) {
                runIsland.push_back(i);
                runIndex.push_back(r);
            }
        }
    }
    size_t Runs() const { return runIsland.size(); }
    std::span<const uint32_t> Run(size_t k) const {
        const uint32_t i = runIsland[k];
        return FaceRun(ListOf(i), runsOf[i], runIndex[k]);
    }
    std::span<const uint32_t> RunFaces(size_t k) const { return Run(k); }

private:
    const std::vector<uint32_t>& ListOf(uint32_t i) const {
        return list_ == IslandRunList::Wedges ? hem_->GetIslandWedges(i) : hem_->GetIslandFaces(i);
    }
    const HalfEdgeMesh* hem_;
    IslandRunList list_;
};

// runWork(k) for every run of `runs`, then islandWork(i) for every island,
// each loop's items claimed by the team's threads as they end (one thread
// inside another team). Each call writes only its own item's results.
template <class RunWork, class IslandWork>
void EachRunThenIsland(const IslandRuns& runs, RunWork&& runWork, IslandWork&& islandWork) {
    const int64_t R = int64_t(runs.Runs()), I = int64_t(runs.order.size());
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel if (R > 1 || I > 1)
    {
#pragma omp for schedule(dynamic, 1)
        for (int64_t k = 0; k < R; ++k) outOfMemory.Run([&] { runWork(size_t(k)); });
#pragma omp for schedule(dynamic, 1)
        for (int64_t q = 0; q < I; ++q) outOfMemory.Run([&] { islandWork(runs.order[size_t(q)]); });
    }
    outOfMemory.ThrowIfRanOut();
}

}  // namespace vesk_uv
