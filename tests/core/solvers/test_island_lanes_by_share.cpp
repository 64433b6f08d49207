// Islands worked on in lanes by their share of the team's faces: an island
// far above its share gets most of the team, the small ones share a lane,
// for few islands as for many.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

struct Seen {
    std::mutex mutex;
    std::vector<int> width, times;
};

// One 40 x 40 grid beside four grids of 2 x 2 to 5 x 5 cells.
SharedMesh LargeBesideSmall() {
    Builder b;
    AddGrid(b, {.nx = 40, .ny = 40, .ox = 0, .oy = 0, .cell = 1.0, .uvScale = 0.02, .uvOffU = 0.0, .uvOffV = 0.0});
    for (int k = 0; k < 4; ++k)
        AddGrid(b, {.nx = 2 + k, .ny = 2 + k, .ox = 50.0 + 10.0 * k, .oy = 0, .cell = 1.0, .uvScale = 0.02,
                    .uvOffU = 0.1 * (k + 1), .uvOffV = 0.5});
    return Finish(b);
}

void Work(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands, bool fewToo, Seen& seen) {
    seen.width.assign(islands.size(), 0);
    seen.times.assign(islands.size(), 0);
    vesk_uv::WorkOnIslandsInLanesByShare(
        hem, islands, nullptr,
        [&](size_t k) {
            const std::lock_guard<std::mutex> lock(seen.mutex);
            seen.width[k] = omp_get_max_threads();
            ++seen.times[k];
        },
        fewToo);
}

}  // namespace

TEST(IslandLanesByShare, AnIslandFarAboveItsShareTakesAllButOneThreadBesideFewSmallOnes) {
    const SharedMesh mesh = LargeBesideSmall();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(mesh, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 5u);
    // The largest last in the list: the lanes go by faces, not by order.
    std::vector<uint32_t> islands;
    uint32_t large = 0;
    for (uint32_t i = 0; i < hem.islandCount; ++i)
        if (hem.GetIslandFaces(i).size() > hem.GetIslandFaces(large).size()) large = i;
    for (uint32_t i = 0; i < hem.islandCount; ++i)
        if (i != large) islands.push_back(i);
    islands.push_back(large);
    ASSERT_EQ(hem.GetIslandFaces(large).size(), 1600u);

    const int threads = omp_get_max_threads();
    omp_set_num_threads(8);
    Seen by, plain;
    Work(hem, islands, true, by);
    Work(hem, islands, false, plain);
    omp_set_num_threads(threads);
    for (size_t k = 0; k < islands.size(); ++k) {
        EXPECT_EQ(by.times[k], 1) << "island " << islands[k];
        EXPECT_EQ(plain.times[k], 1) << "island " << islands[k];
    }
    // 1,600 faces against 54 for the four small ones together: seven
    // threads and one.
    EXPECT_EQ(by.width.back(), 7);
    for (size_t k = 0; k + 1 < islands.size(); ++k) EXPECT_EQ(by.width[k], 1) << "island " << islands[k];
    // Without it, as by size: one thread each for the small ones, the
    // largest the four left.
    EXPECT_EQ(plain.width.back(), 4);
}

TEST(IslandLanesByShare, IslandsAllAboveTheirShareTakeALaneEachAsBySize) {
    Builder b;
    for (int k = 0; k < 3; ++k)
        AddGrid(b, {.nx = 10, .ny = 10, .ox = 20.0 * k, .oy = 0, .cell = 1.0, .uvScale = 0.02, .uvOffU = 0.3 * k,
                    .uvOffV = 0.0});
    const SharedMesh mesh = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(mesh, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 3u);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(6);
    Seen seen;
    Work(hem, {0, 1, 2}, true, seen);
    omp_set_num_threads(threads);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(seen.times[k], 1);
        EXPECT_EQ(seen.width[k], 2);
    }
}

namespace {

// The order the islands' work starts in on a lane of one thread.
std::vector<uint32_t> StartOrder(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands, int threads,
                                 std::span<const double> cost, bool byShare) {
    std::mutex mutex;
    std::vector<uint32_t> started;
    const auto work = [&](size_t k) {
        const std::lock_guard<std::mutex> lock(mutex);
        started.push_back(islands[k]);
    };
    const int had = omp_get_max_threads();
    omp_set_num_threads(threads);
    if (byShare)
        vesk_uv::WorkOnIslandsInLanesByShare(hem, islands, nullptr, work, true, cost);
    else
        vesk_uv::WorkOnIslandsSideBySide(hem, islands, nullptr, work, cost);
    omp_set_num_threads(had);
    return started;
}

}  // namespace

TEST(IslandLanesByShare, TheIslandsSharingALaneStartByTheirCostNotTheirFaces) {
    const SharedMesh mesh = LargeBesideSmall();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(mesh, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 5u);
    std::vector<uint32_t> islands(hem.islandCount);
    for (uint32_t i = 0; i < hem.islandCount; ++i) islands[i] = i;
    std::vector<uint32_t> small;
    for (uint32_t i : islands)
        if (hem.GetIslandFaces(i).size() < 1600) small.push_back(i);
    ASSERT_EQ(small.size(), 4u);
    // The small ones by their faces, largest first, and a cost that turns
    // that order over: the smallest costs most.
    std::vector<uint32_t> byFaces = small;
    std::stable_sort(byFaces.begin(), byFaces.end(),
                     [&](uint32_t a, uint32_t b) { return hem.GetIslandFaces(a).size() > hem.GetIslandFaces(b).size(); });
    const std::vector<uint32_t> byCost(byFaces.rbegin(), byFaces.rend());
    std::vector<double> cost(islands.size(), 0.0);
    for (size_t r = 0; r < byCost.size(); ++r) cost[byCost[r]] = double(100 - r);
    cost[byFaces.front()] = 1.0;
    std::vector<double> smallCost;
    for (uint32_t i : small) smallCost.push_back(cost[i]);

    // Side by side on one thread: the order is the start order.
    EXPECT_EQ(StartOrder(hem, small, 1, smallCost, false), byCost);
    EXPECT_EQ(StartOrder(hem, small, 1, {}, false), byFaces);
    // A cost list of another length is not read.
    EXPECT_EQ(StartOrder(hem, small, 1, std::span<const double>(smallCost).first(3), false), byFaces);

    // By share at eight threads: the 1,600-face grid has seven threads, the
    // four small ones share the eighth, started by their cost.
    std::vector<uint32_t> shared = StartOrder(hem, islands, 8, cost, true);
    ASSERT_EQ(shared.size(), islands.size());
    shared.erase(std::remove_if(shared.begin(), shared.end(),
                                [&](uint32_t i) { return hem.GetIslandFaces(i).size() >= 1600; }),
                 shared.end());
    EXPECT_EQ(shared, byCost);
    std::vector<uint32_t> plain = StartOrder(hem, islands, 8, {}, true);
    plain.erase(std::remove_if(plain.begin(), plain.end(),
                               [&](uint32_t i) { return hem.GetIslandFaces(i).size() >= 1600; }),
                plain.end());
    EXPECT_EQ(plain, byFaces);
}
