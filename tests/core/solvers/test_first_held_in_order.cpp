// Ways tried in turn until one holds: beside one another on a team with
// threads to spare, one after the other otherwise. The answer is always
// the first way that holds; the ways after it are stopped or never start,
// the ways before it run to their end, and a job's cancel reaches them all.
#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/first_held_in_order.h"
#include "core/solvers/item_lanes.h"
#include "tests/support/wait_for.h"

namespace {

using vesk_uv::FirstHeldInOrder;
using vesk_uv::FirstWayHelpers;
using vesk_uv::ScopedOmpWidth;
namespace compute = vesk_uv::compute;

using plyra::test::WaitFor;

constexpr size_t kWays = 4;
constexpr auto kLong = std::chrono::milliseconds(20000);

// What each way saw.
struct Seen {
    std::array<std::atomic<bool>, kWays> started{}, stopped{}, ended{};
    std::array<std::atomic<int>, kWays> width{};
    std::atomic<bool> besideTheFirst{false};
};

TEST(FirstHeldInOrder, TheAnswerIsTheFirstWayThatHoldsOnAnyTeam) {
    struct Case {
        const char* name;
        std::array<bool, kWays> holds;
        size_t first;
    };
    const Case cases[] = {
        {"none holds", {false, false, false, false}, kWays},
        {"the first holds", {true, false, true, false}, 0},
        {"the third holds", {false, false, true, false}, 2},
        {"the second and the last hold", {false, true, false, true}, 1},
        {"only the last holds", {false, false, false, true}, 3},
    };
    for (const int w : {1, 2, 3, 4, 8}) {
        // The first way on what the helpers leave, the others on one thread
        // each, or, taken once the first way has ended, on the first way's
        // width.
        const int helpers = int(FirstWayHelpers(kWays, w));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << w << " threads, " << c.name);
            const ScopedOmpWidth width(w);
            Seen seen;
            const size_t got = FirstHeldInOrder(kWays, [&](size_t k, const std::atomic<bool>* stop) {
                seen.started[k] = true;
                seen.width[k] = omp_get_max_threads();
                // The way's flag is its thread's own.
                EXPECT_EQ(compute::CurrentComputeCancelFlag(), stop);
                if (k == 0 && w > 1)
                    seen.besideTheFirst = WaitFor([&] { return seen.started[1].load(); }, kLong);
                // With room for every way at once, a way after the answer
                // that holds ends first: the answer waits for it.
                const bool allAtOnce = helpers + 1 == int(kWays);
                if (allAtOnce && k == c.first && c.first + 1 < kWays && c.holds[kWays - 1]) {
                    EXPECT_TRUE(WaitFor([&] { return seen.ended[kWays - 1].load(); }, kLong));
                }
                // Another way after the answer waits to be stopped: it is
                // never read, and ends only when its flag is raised.
                if (k > c.first && !(allAtOnce && c.holds[k]))
                    seen.stopped[k] = WaitFor([&] { return stop && stop->load(); }, kLong);
                seen.ended[k] = true;
                return c.holds[k];
            });
            EXPECT_EQ(got, c.first);
            const size_t last = std::min(c.first, kWays - 1);
            for (size_t k = 0; k <= last; ++k) {
                EXPECT_TRUE(seen.ended[k].load()) << k;
                EXPECT_FALSE(seen.stopped[k].load()) << k;
            }
            for (size_t k = last + 1; k < kWays; ++k) {
                // One after the other no way after the answer starts.
                if (w == 1) {
                    EXPECT_FALSE(seen.started[k].load()) << k;
                }
                if (seen.started[k] && !(helpers + 1 == int(kWays) && c.holds[k])) {
                    EXPECT_TRUE(seen.stopped[k].load()) << k;
                }
            }
            EXPECT_EQ(seen.besideTheFirst.load(), w > 1);
            // (Which of them takes a way is the machine's timing: a helper
            // started late leaves it to the one after.)
            EXPECT_EQ(seen.width[0].load(), w - helpers);
            for (size_t k = 1; k < kWays; ++k)
                if (seen.started[k] && w > 1) {
                    const int wk = seen.width[k].load();
                    EXPECT_TRUE(wk == 1 || wk == w - helpers) << k << ": " << wk;
                }
            EXPECT_EQ(omp_get_max_threads(), w);
        }
    }
}

// A helper for each way after the first while threads last; where that
// would leave the first way alone on one thread of four or more, it keeps
// two, and the last way waits for a thread to come free.
TEST(FirstHeldInOrder, TheFirstWayKeepsTwoThreadsOfALaneOfFourWithAWayEach) {
    struct Case {
        size_t ways;
        int threads;
        size_t helpers;
    };
    const Case cases[] = {
        {4, 1, 0}, {1, 8, 0}, {4, 2, 1}, {4, 3, 2}, {4, 4, 2}, {5, 5, 3},
        {6, 4, 2}, {4, 5, 3}, {4, 8, 3}, {2, 4, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstWayHelpers(c.ways, c.threads), c.helpers) << c.ways << " ways, " << c.threads << " threads";
}

TEST(FirstHeldInOrder, InTurnInsideAnOpenTeamOrWhenNotAlongside) {
    const ScopedOmpWidth width(4);
    std::atomic<int> overlaps{0}, answers{0};
    auto run = [&](bool alongside) {
        std::atomic<int> running{0};
        const size_t got = FirstHeldInOrder(
            kWays,
            [&](size_t k, const std::atomic<bool>*) {
                if (++running > 1) ++overlaps;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --running;
                return k == 2;
            },
            alongside);
        if (got == 2) ++answers;
    };
#pragma omp parallel num_threads(2)
    run(true);
    run(false);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(answers.load(), 3);
}

TEST(FirstHeldInOrder, TheJobsCancelReachesEveryWayBesideTheFirst) {
    for (const int w : {3, 8}) {
        SCOPED_TRACE(w);
        const ScopedOmpWidth width(w);
        std::atomic<bool> job{false};
        const compute::ScopedComputeCancel scope(&job);
        Seen seen;
        // The first way fails at once; the job is cancelled while the
        // others wait on their own flags.
        std::thread canceller([&] {
            WaitFor([&] { return seen.started[1].load(); }, kLong);
            job = true;
        });
        const size_t got = FirstHeldInOrder(kWays, [&](size_t k, const std::atomic<bool>*) {
            seen.started[k] = true;
            if (k > 0) seen.stopped[k] = WaitFor([] { return compute::ComputeCancelRequested(); }, kLong);
            seen.ended[k] = true;
            return false;
        });
        canceller.join();
        EXPECT_EQ(got, kWays);
        for (size_t k = 1; k < kWays; ++k)
            if (seen.started[k]) {
                EXPECT_TRUE(seen.stopped[k].load()) << k;
            }
    }
}

// Once the first way ends, the ways no helper has taken start beside the
// helpers' on the first way's threads: on two threads, a way that works
// until a later one has started no longer holds the rest back. The answer
// is still the first way that holds, and the job's cancel still reaches a
// way that waits for it.
TEST(FirstHeldInOrder, WaysLeftStartOnTheFirstWaysThreadsOnceItEnds) {
    const ScopedOmpWidth width(2);
    struct Case {
        const char* name;
        std::array<bool, kWays> holds;
        size_t first;
    };
    const Case cases[] = {
        {"none holds", {false, false, false, false}, kWays},
        {"the second holds", {false, true, true, false}, 1},
        {"the third holds", {false, false, true, true}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const size_t got = FirstHeldInOrder(kWays, [&](size_t k, const std::atomic<bool>* stop) {
            seen.started[k] = true;
            // The second way (on the one helper) waits for the third, which
            // only a thread other than the helper can start.
            if (k == 1) seen.besideTheFirst = WaitFor([&] { return seen.started[2].load(); }, kLong);
            if (k == 2) WaitFor([&] { return seen.ended[1].load() || (stop && stop->load()); }, kLong);
            seen.ended[k] = true;
            return c.holds[k];
        });
        EXPECT_EQ(got, c.first);
        EXPECT_TRUE(seen.besideTheFirst.load());
    }
    // The job's cancel reaches a way the further helper took.
    std::atomic<bool> job{false};
    const compute::ScopedComputeCancel scope(&job);
    Seen seen;
    std::thread canceller([&] {
        WaitFor([&] { return seen.started[2].load(); }, kLong);
        job = true;
    });
    const size_t got = FirstHeldInOrder(3, [&](size_t k, const std::atomic<bool>*) {
        seen.started[k] = true;
        if (k > 0) seen.stopped[k] = WaitFor([] { return compute::ComputeCancelRequested(); }, kLong);
        return false;
    });
    canceller.join();
    EXPECT_EQ(got, 3u);
    EXPECT_TRUE(seen.stopped[1].load());
    EXPECT_TRUE(seen.stopped[2].load());
}

// On a tally the ways beside one another each move the bar by their own
// work: a later way that ended first no longer holds the bar above the
// reports of the ones before it. In turn, every way's item fills as it
// ends. The bar never goes back.
TEST(FirstHeldInOrder, WaysOnATallyMoveTheBarByTheirOwnWork) {
    for (const int w : {1, 4}) {
        SCOPED_TRACE(testing::Message() << w << " threads");
        const ScopedOmpWidth width(w);
        std::atomic<float> bar{0.0f};
        const compute::ScopedWorkSpan job(&bar, 0.0, 1.0);
        std::atomic<bool> lastEnded{false}, firstReported{false};
        float atFirstsReport = -1.0f, atFirstsStart = -1.0f;
        const size_t got = FirstHeldInOrder(3, [&](size_t k, const std::atomic<bool>*) {
            if (k == 2) {
                // Done at once, and put back.
                compute::ReportWorkDone(1.0);
                lastEnded = true;
                return false;
            }
            if (k == 1) {
                // Beside the first: works until the first has reported.
                if (w > 1) WaitFor([&] { return firstReported.load(); }, kLong);
                compute::ReportWorkDone(0.5);
                return false;
            }
            if (w > 1) WaitFor([&] { return lastEnded.load(); }, kLong);
            atFirstsStart = bar.load();
            compute::ReportWorkDone(0.5);
            atFirstsReport = bar.load();
            firstReported = true;
            return false;
        }, true, true);
        EXPECT_EQ(got, 3u);
        if (w > 1) {
            // The last way's item full, the first's half: (1 + 0.5) / 3.
            EXPECT_NEAR(atFirstsStart, 1.0f / 3.0f, 1e-6f);
            EXPECT_NEAR(atFirstsReport, 0.5f, 1e-6f) << "the first way's report moved the bar";
        } else {
            EXPECT_NEAR(atFirstsStart, 0.0f, 1e-6f);
            EXPECT_NEAR(atFirstsReport, 0.5f / 3.0f, 1e-6f);
        }
        EXPECT_NEAR(bar.load(), 1.0f, 1e-6f) << "every way ended: the ways' share is done";
    }
    // Without a tally a helper's way reports nowhere.
    const ScopedOmpWidth width(4);
    std::atomic<float> bar{0.0f};
    const compute::ScopedWorkSpan job(&bar, 0.0, 1.0);
    (void)FirstHeldInOrder(2, [&](size_t k, const std::atomic<bool>*) {
        if (k == 1) compute::ReportWorkDone(1.0);
        return false;
    });
    EXPECT_LT(bar.load(), 1.0f);
}

// A way that ends with no way left to take gives its threads to the ways
// still at work, which widen to them where they ask: a helper's way to the
// first way's threads once that failed, the first way to the helpers' once
// theirs failed. A way that does not ask keeps its width, and the caller's
// width is its own again after.
TEST(FirstHeldInOrder, TheThreadsOfWaysEndedGoToTheWaysAtWork) {
    // Asks until its width is `want` (a bound far beyond the wait, so that a
    // fault fails instead of hanging).
    const auto widenTo = [](int want) {
        WaitFor([&] {
            vesk_uv::WidenLaneByEndedLanes();
            return omp_get_max_threads() >= want;
        }, kLong);
        return omp_get_max_threads();
    };
    struct Case {
        const char* name;
        int threads;
        size_t ways;
        size_t widening;  // the way that asks; the others fail at once
        int width;        // its width at the end
    };
    const Case cases[] = {
        {"a helper's way takes the first way's threads", 4, 2, 1, 4},
        {"the first way takes the helpers' threads", 3, 3, 0, 3},
        {"the last helper's way takes every other's", 8, 4, 3, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedOmpWidth width(c.threads);
        std::atomic<int> got{0}, unasked{0};
        const size_t first = FirstHeldInOrder(c.ways, [&](size_t k, const std::atomic<bool>*) {
            if (k == c.widening) {
                got = widenTo(c.width);
                return true;
            }
            unasked = std::max(unasked.load(), omp_get_max_threads());
            return false;
        });
        EXPECT_EQ(first, c.widening);
        EXPECT_EQ(got.load(), c.width);
        EXPECT_LT(unasked.load(), c.threads);
        EXPECT_EQ(omp_get_max_threads(), c.threads);
    }
}

}  // namespace
