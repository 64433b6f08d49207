// Work handed to other threads works for the caller's job: a cancel flag the
// caller raised as its scope is the flag of every thread that runs part of
// the work (the chunk team's servers, lane threads, helper threads, OpenMP
// teams opened through JobParallel), without a scope of their own, and
// raising it stops them at their next look.

#include "core/base/carried_job.h"
#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/solvers/chunk_team.h"
#include "core/solvers/item_lanes.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using vesk_uv::compute::ComputeCancelRequested;
using vesk_uv::compute::CurrentComputeCancelFlag;
using vesk_uv::compute::ScopedComputeCancel;

// Waits for pred(), yielding; false when it has not come within a bound far
// beyond any wait here (so a fault fails the test instead of hanging it).
template <class Pred>
bool WaitFor(Pred&& pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}

// The work items of one run: the caller's item raises the cancel once
// `want` items have begun; every item then waits to see it through its own
// thread's job.
struct Probe {
    std::atomic<bool> cancel{false};
    const std::thread::id caller = std::this_thread::get_id();
    int want = 2;
    std::atomic<int> items{0}, elsewhere{0}, flagSeen{0}, stopped{0};

    void Item() {
        items.fetch_add(1);
        if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
        if (CurrentComputeCancelFlag() == &cancel) flagSeen.fetch_add(1);
        if (std::this_thread::get_id() == caller) {
            WaitFor([&] { return items.load() >= want; });
            cancel.store(true);
        }
        if (WaitFor([] { return ComputeCancelRequested(); })) stopped.fetch_add(1);
    }
};

struct TeamCase {
    const char* name;
    int want;  // items that begin before the caller's raises the cancel
    void (*run)(Probe& probe);
    bool openmp;  // runs an OpenMP team (not instrumented for the thread sanitizer)
};

const TeamCase kTeams[] = {
    {"chunk team", 2,
     [](Probe& p) {
         vesk_uv::WithChunkTeam(4, [&] { vesk_uv::ChunkFor(4, [&](int) { p.Item(); }); });
     },
     false},
    {"lanes", 3,
     [](Probe& p) {
         vesk_uv::SolveItemsInLanes(
             3, {1, 1, 1}, false, [&](size_t, size_t) { p.Item(); }, [] { return false; });
     },
     false},
    {"lanes leading teams", 3,
     [](Probe& p) {
         // Each lane's item runs on its lane's chunk team: the team's
         // servers work for the job too.
         vesk_uv::SolveItemsInLanes(
             3, {2, 2, 2}, true, [&](size_t, size_t) { vesk_uv::ChunkFor(2, [&](int) { p.Item(); }); },
             [] { return false; });
     },
     true},
    {"lending lanes", 3,
     [](Probe& p) {
         vesk_uv::SolveItemsInLendingLanes(
             3, {2, 2, 2}, [&](size_t, size_t) { vesk_uv::ChunkFor(2, [&](int) { p.Item(); }); },
             [] { return false; });
     },
     true},
    {"helper thread", 2,
     [](Probe& p) {
         vesk_uv::WidthThread helper;
         ASSERT_TRUE(helper.Start(1, [&] { p.Item(); }));
         p.Item();
         helper.Join();
     },
     false},
    {"OpenMP team", 2, [](Probe& p) { vesk_uv::JobParallel(4, true, [&] { p.Item(); }); }, true},
};

TEST(CarriedJob, HelperThreadsHoldTheCallersFlagAndStopWhenItIsRaised) {
    for (const TeamCase& tc : kTeams) {
#if defined(__SANITIZE_THREAD__)
        if (tc.openmp) continue;  // the OpenMP runtime is not instrumented
#endif
        Probe probe;
        probe.want = tc.want;
        {
            const ScopedComputeCancel scope(&probe.cancel);
            tc.run(probe);
        }
        const int items = probe.items.load();
        EXPECT_GE(items, tc.want) << tc.name;
        EXPECT_GE(probe.elsewhere.load(), 1) << tc.name << ": no item ran on another thread";
        EXPECT_EQ(probe.flagSeen.load(), items) << tc.name << ": an item's thread did not hold the job's flag";
        EXPECT_EQ(probe.stopped.load(), items) << tc.name << ": an item's thread never saw the cancel";
        // The scope ended: the calling thread works for no job again.
        EXPECT_EQ(CurrentComputeCancelFlag(), nullptr) << tc.name;
    }
}

// A thread that already works for a job of its own gets that one back once
// the work it ran for another job ends, and a loop led without a job leaves
// the servers without one.
TEST(CarriedJob, ServersTakeEachLoopsJobAndNoOther) {
    std::atomic<bool> first{false}, second{false};
    std::atomic<int> wrong{0};
    vesk_uv::WithChunkTeam(4, [&] {
        for (int loop = 0; loop < 50; ++loop) {
            const std::atomic<bool>* want = loop % 3 == 0 ? &first : loop % 3 == 1 ? &second : nullptr;
            std::optional<ScopedComputeCancel> scope;
            if (want != nullptr) scope.emplace(want);
            vesk_uv::ChunkFor(16, [&](int) {
                if (CurrentComputeCancelFlag() != want) wrong.fetch_add(1);
            });
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

// A lane out of items lends its threads to a lane still at work, which takes
// them where it asks; outside a lane, and inside a width its work narrowed,
// the ask changes nothing, and the caller's width is its own again after.
TEST(ItemLanes, ALaneOutOfItemsLendsItsThreadsToOneStillAtWork) {
    const vesk_uv::ScopedOmpWidth outside(5);
    vesk_uv::WidenLaneByEndedLanes();
    EXPECT_EQ(omp_get_max_threads(), 5);
    std::atomic<bool> shortDone{false};
    int before = 0, narrowed = 0, after = 0;
    vesk_uv::SolveItemsInLanes(
        2, {3, 2}, false,
        [&](size_t item, size_t) {
            if (item == 1) {
                shortDone = true;
                return;
            }
            before = omp_get_max_threads();
            while (!shortDone) std::this_thread::yield();
            {
                const vesk_uv::ScopedOmpWidth narrower(1);
                vesk_uv::WidenLaneByEndedLanes();
                narrowed = omp_get_max_threads();
            }
            // The short lane's thread lends once its loop hands it nothing.
            for (int tries = 0; tries < 100000 && omp_get_max_threads() == before; ++tries) {
                vesk_uv::WidenLaneByEndedLanes();
                std::this_thread::yield();
            }
            after = omp_get_max_threads();
        },
        [] { return false; });
    EXPECT_EQ(before, 3);
    EXPECT_EQ(narrowed, 1);
    EXPECT_EQ(after, 5);
    EXPECT_EQ(omp_get_max_threads(), 5);
}

// The threads of the lanes that ran out of items serve the team of the lane
// still at work: its loops end up run by more threads than its own two.
TEST(ItemLanes, ThreadsOfEndedLanesJoinTheTeamOfALaneStillAtWork) {
    std::atomic<int> solved{0};
    std::mutex m;
    std::set<std::thread::id> ran;
    bool ledTeam = false, joined = false;
    vesk_uv::SolveItemsInLendingLanes(
        3, {2, 1, 1},
        [&](size_t item, size_t) {
            solved.fetch_add(1);
            if (item != 0) return;
            ledTeam = vesk_uv::LeadingTeam() != nullptr;
            // Loops until two threads beside the lane's own have run chunks
            // of its loops (a bound far beyond the wait, so that a fault
            // fails instead of hanging).
            joined = WaitFor([&] {
                vesk_uv::ChunkFor(8, [&](int) {
                    {
                        const std::lock_guard<std::mutex> lock(m);
                        ran.insert(std::this_thread::get_id());
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                });
                const std::lock_guard<std::mutex> lock(m);
                return ran.size() >= 4;
            });
        },
        [] { return false; });
    EXPECT_TRUE(ledTeam);
    EXPECT_TRUE(joined) << ran.size() << " threads ran the lane's chunks";
    EXPECT_EQ(solved.load(), 3);
}

// A solve that fails in one lane ends nothing early: the other lanes take
// every item left, the threads that joined teams come back, and the
// failure is raised to the caller.
TEST(ItemLanes, AFailureInALendingLaneComesBackOnceEveryLaneHasEnded) {
    std::atomic<int> solved{0}, looped{0};
    EXPECT_THROW(vesk_uv::SolveItemsInLendingLanes(
                     6, {2, 2, 1},
                     [&](size_t item, size_t) {
                         solved.fetch_add(1);
                         if (item == 1) throw std::runtime_error("solve failed");
                         for (int k = 0; k < 20; ++k) vesk_uv::ChunkFor(4, [&](int) { looped.fetch_add(1); });
                     },
                     [] { return false; }),
                 std::runtime_error);
    EXPECT_EQ(solved.load(), 6);
    EXPECT_EQ(looped.load(), 5 * 20 * 4);
}
