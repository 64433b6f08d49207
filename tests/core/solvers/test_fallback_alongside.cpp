// A way that may not hold and its fallback: run at once on a team with a
// thread to spare, one after the other otherwise. The caller gets the first
// way's answer where it holds (the fallback stopped) and the fallback run
// to its end where it does not; a job's cancel reaches the fallback.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/base/spare_threads.h"
#include "core/base/width_thread.h"
#include "core/solvers/chunk_team.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/fallback_alongside.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "tests/core/solvers/mg_fixtures.h"
#include "tests/support/wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;
using vesk_uv::FirstOrFallbackAlongside;
using vesk_uv::ScopedOmpWidth;
namespace compute = vesk_uv::compute;

using plyra::test::WaitFor;

// What each way saw.
struct Seen {
    std::atomic<int> firstWidth{0}, fallbackWidth{0};
    std::atomic<bool> fallbackStarted{false}, fallbackEnded{false}, fallbackStopped{false};
    std::atomic<bool> firstSawFallback{false};
};

// A fallback that works for `work` unless its thread's cancel comes first.
std::function<void()> Fallback(Seen& seen, std::chrono::milliseconds work) {
    return [&seen, work] {
        seen.fallbackWidth = omp_get_max_threads();
        seen.fallbackStarted = true;
        const bool stopped = WaitFor([] { return compute::ComputeCancelRequested(); }, work);
        seen.fallbackStopped = stopped;
        seen.fallbackEnded = true;
    };
}

// The fallback's share of the width: half of it rounded up, none alone.
TEST(FirstOrFallbackAlongside, TheFallbackTakesHalfOfTheWidthRoundedUp) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 4}, {15, 8}};
    for (const auto& [width, fallback] : cases) EXPECT_EQ(vesk_uv::FallbackWidth(width), fallback) << width;
}

TEST(FirstOrFallbackAlongside, TheFirstWaysAnswerWhereItHoldsTheFallbacksRunToItsEndWhereNot) {
    struct Case {
        const char* name;
        int width;
        bool alongside;
        bool holds;
        bool fallbackRuns;  // at all
        bool together;      // at once, the fallback on half of the threads
    };
    const Case cases[] = {
        {"one thread, holds: no fallback", 1, true, true, false, false},
        {"one thread, fails: the fallback after", 1, true, false, true, false},
        {"two threads, holds: the fallback stopped", 2, true, true, true, true},
        {"two threads, fails: the fallback to its end", 2, true, false, true, true},
        {"three threads, holds: the fallback stopped", 3, true, true, true, true},
        {"three threads, fails: the fallback to its end", 3, true, false, true, true},
        {"eight threads, holds", 8, true, true, true, true},
        {"eight threads, fails", 8, true, false, true, true},
        {"eight threads, not alongside, holds: no fallback", 8, false, true, false, false},
        {"eight threads, not alongside, fails: the fallback after", 8, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedOmpWidth width(c.width);
        Seen seen;
        auto first = [&] {
            seen.firstWidth = omp_get_max_threads();
            // Side by side, the fallback starts while the first way works.
            seen.firstSawFallback = WaitFor([&] { return seen.fallbackStarted.load(); },
                                            std::chrono::milliseconds(c.together ? 5000 : 20));
            return c.holds;
        };
        const bool held = FirstOrFallbackAlongside(c.alongside, 0.5, first, Fallback(seen, std::chrono::milliseconds(c.holds ? 10000 : 60)));
        EXPECT_EQ(held, c.holds);
        EXPECT_EQ(seen.fallbackStarted.load(), c.fallbackRuns);
        EXPECT_EQ(seen.firstSawFallback.load(), c.together);
        EXPECT_EQ(seen.firstWidth.load(), c.together ? c.width / 2 : c.width);
        if (c.fallbackRuns) {
            EXPECT_TRUE(seen.fallbackEnded.load());
            EXPECT_EQ(seen.fallbackWidth.load(), c.together ? (c.width + 1) / 2 : c.width);
            // Stopped where the first way held, run to its end where not.
            EXPECT_EQ(seen.fallbackStopped.load(), c.holds);
        }
        EXPECT_EQ(omp_get_max_threads(), c.width);
    }
}

// The fallback's loops run on a team of its own. Where the first way does
// not hold, its threads join that team: the fallback, the way then taken,
// ends on the whole width. Where the first way holds, the fallback is
// stopped on its half and nobody joins it.
TEST(FirstOrFallbackAlongside, TheFirstWaysThreadsJoinTheFallbackWhereItFails) {
    struct Case {
        int width;
        bool holds;
    };
    for (const Case c : {Case{3, false}, Case{8, false}, Case{3, true}, Case{8, true}}) {
        SCOPED_TRACE(testing::Message() << c.width << (c.holds ? " holds" : " fails"));
        const ScopedOmpWidth width(c.width);
        std::mutex m;
        std::set<std::thread::id> before, after;
        std::atomic<bool> firstDone{false}, led{true};
        std::atomic<int> chunksRun{0};
        auto first = [&] {
            // The fallback has run loops on its own team before the first
            // way ends.
            WaitFor([&] { return chunksRun.load() >= 256; }, std::chrono::milliseconds(5000));
            firstDone = true;
            return c.holds;
        };
        auto fallback = [&] {
            led = vesk_uv::LeadingTeam() != nullptr;
            // Loops of slow chunks until a thread other than the fallback's
            // own half has run one, or the thread's cancel stops it.
            auto joined = [&] {
                const std::lock_guard<std::mutex> lock(m);
                for (const std::thread::id& id : after)
                    if (before.count(id) == 0) return true;
                return false;
            };
            const auto until = Clock::now() + std::chrono::milliseconds(c.holds ? 10000 : 5000);
            while (!compute::ComputeCancelRequested() && !joined() && Clock::now() < until) {
                vesk_uv::ChunkFor(64, [&](int) {
                    const bool late = firstDone.load();
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    const std::lock_guard<std::mutex> lock(m);
                    (late ? after : before).insert(std::this_thread::get_id());
                    ++chunksRun;
                });
            }
        };
        EXPECT_EQ(FirstOrFallbackAlongside(true, 0.5, first, fallback), c.holds);
        EXPECT_TRUE(led.load());
        // Before the first way ended only the fallback's half ran chunks.
        EXPECT_LE(int(before.size()), vesk_uv::FallbackWidth(c.width));
        size_t joiners = 0;
        for (const std::thread::id& id : after) joiners += before.count(id) == 0 ? 1 : 0;
        if (c.holds) {
            EXPECT_EQ(joiners, 0u);
        } else {
            EXPECT_GE(joiners, 1u);
        }
    }
}

// A multigrid solve in the fallback that the first way's threads join in
// the middle gives the bits it gets on one thread.
TEST(FirstOrFallbackAlongside, AFallbackSolveJoinedMidwayGivesTheBitsOfOneThread) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the hierarchy's build forks OpenMP teams, whose barriers the thread sanitizer cannot see";
#endif
    const mgtest::Csr A = mgtest::CotGrid(180, 77);  // 32400 rows: the solve's loops go on a team
    const std::vector<double> b1 = mgtest::RandomVec(A.n, 11), b2 = mgtest::RandomVec(A.n, 12);
    auto solve = [&](std::vector<double>& x1, std::vector<double>& x2, std::atomic<bool>* building) {
        SlimGalerkinMG mg;
        mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), true);
        x1.assign(size_t(A.n), 0.0);
        x2.assign(size_t(A.n), 0.0);
        if (building != nullptr) *building = false;
        return mg.SolveFCG2(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b1.data(), b2.data(),
                            x1.data(), x2.data(), 60, 1e-12, true, nullptr);
    };
    std::vector<double> r1, r2;
    {
        const ScopedOmpWidth one(1);
        ASSERT_GT(solve(r1, r2, nullptr), 0);
    }
    for (const int w : {3, 8}) {
        SCOPED_TRACE(w);
        const ScopedOmpWidth width(w);
        std::atomic<bool> building{true}, led{false};
        std::vector<double> x1, x2;
        int iterations = -1;
        // The first way fails once the fallback's solve has begun.
        auto first = [&] {
            WaitFor([&] { return !building.load(); }, std::chrono::milliseconds(10000));
            return false;
        };
        auto fallback = [&] {
            led = vesk_uv::LeadingTeam() != nullptr;
            iterations = solve(x1, x2, &building);
        };
        EXPECT_FALSE(FirstOrFallbackAlongside(true, 0.5, first, fallback));
        EXPECT_TRUE(led.load());
        EXPECT_GT(iterations, 0);
        EXPECT_EQ(x1, r1);
        EXPECT_EQ(x2, r2);
    }
}

TEST(FirstOrFallbackAlongside, InsideAnOpenTeamTheWaysRunOneAfterTheOther) {
    const ScopedOmpWidth width(4);
    std::atomic<int> together{0}, fallbacks{0};
#pragma omp parallel num_threads(2)
    {
        Seen seen;
        auto first = [&] {
            if (WaitFor([&] { return seen.fallbackStarted.load(); }, std::chrono::milliseconds(20))) ++together;
            return false;
        };
        EXPECT_FALSE(FirstOrFallbackAlongside(true, 0.5, first, Fallback(seen, std::chrono::milliseconds(5))));
        if (seen.fallbackEnded) ++fallbacks;
    }
    EXPECT_EQ(together.load(), 0);
    EXPECT_EQ(fallbacks.load(), 2);
}

TEST(FirstOrFallbackAlongside, TheJobsCancelReachesTheFallbackItWaitsFor) {
    for (const int w : {1, 3, 8}) {
        SCOPED_TRACE(w);
        const ScopedOmpWidth width(w);
        std::atomic<bool> job{false};
        const compute::ScopedComputeCancel scope(&job);
        Seen seen;
        // The job is cancelled while the fallback works, after the first
        // way failed; the fallback would otherwise work for ten seconds.
        std::thread canceller([&] {
            WaitFor([&] { return seen.fallbackStarted.load(); }, std::chrono::milliseconds(5000));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            job = true;
        });
        const auto t0 = Clock::now();
        auto first = [] { return false; };
        EXPECT_FALSE(FirstOrFallbackAlongside(true, 0.5, first, Fallback(seen, std::chrono::milliseconds(10000))));
        canceller.join();
        EXPECT_TRUE(seen.fallbackStopped.load());
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(5000));
    }
    // Cancelled during the first way: no fallback after it.
    const ScopedOmpWidth width(1);
    std::atomic<bool> job{false};
    const compute::ScopedComputeCancel scope(&job);
    Seen seen;
    auto first = [&] {
        job = true;
        return false;
    };
    EXPECT_FALSE(FirstOrFallbackAlongside(true, 0.5, first, Fallback(seen, std::chrono::milliseconds(10000))));
    EXPECT_FALSE(seen.fallbackStarted.load());
}

TEST(FirstOrFallbackAlongside, TheFallbackReportsIntoItsPartOfTheCallersSpan) {
    for (const int w : {1, 3}) {
        SCOPED_TRACE(w);
        const ScopedOmpWidth width(w);
        std::atomic<float> bar{0.0f};
        const compute::ScopedWorkSpan span(&bar, 0.2, 0.4);  // the bar's 0.2..0.6
        float firstEnd = -1.0f;
        auto first = [&] {
            compute::ReportWorkDone(0.25);
            firstEnd = bar.load();
            return false;
        };
        auto fallback = [] { compute::ReportWorkDone(0.5); };
        EXPECT_FALSE(FirstOrFallbackAlongside(true, 0.75, first, fallback));
        // The first way's 0.25 is the bar's 0.3 (unless the fallback stood
        // further already); the fallback's half of 0.75..1 is the bar's 0.55.
        EXPECT_GE(firstEnd, 0.3f - 1e-6f);
        EXPECT_NEAR(bar.load(), 0.55f, 1e-6f);
    }
}

// Side by side, the bar follows the first way: the fallback's reports,
// which stand above the first way's part, reach it only once the first way
// has failed, its furthest one first. Before, a fallback that reported
// early stood the bar above the first way's reports for as long as the
// first way worked.
TEST(FirstOrFallbackAlongside, BesideTheFirstWayTheFallbacksReportsWaitForItToFail) {
    for (const bool holds : {true, false}) {
        SCOPED_TRACE(holds ? "the first way holds" : "the first way fails");
        const ScopedOmpWidth width(3);
        std::atomic<float> bar{0.0f};
        const compute::ScopedWorkSpan span(&bar, 0.0, 1.0);
        std::atomic<bool> fallbackReported{false};
        float atFirstsReport = -1.0f;
        auto first = [&] {
            EXPECT_TRUE(WaitFor([&] { return fallbackReported.load(); }, std::chrono::milliseconds(20000)));
            compute::ReportWorkDone(0.25);
            atFirstsReport = bar.load();
            return holds;
        };
        auto fallback = [&] {
            compute::ReportWorkDone(0.5);  // the bar's 0.75
            fallbackReported = true;
            // Works on until stopped where the first way holds.
            if (holds) WaitFor([] { return compute::ComputeCancelRequested(); }, std::chrono::milliseconds(20000));
        };
        EXPECT_EQ(FirstOrFallbackAlongside(true, 0.5, first, fallback), holds);
        EXPECT_NEAR(atFirstsReport, 0.25f, 1e-6f) << "the first way's report moved the bar";
        EXPECT_NEAR(bar.load(), holds ? 0.25f : 0.75f, 1e-6f);
    }
}

// Inside a team, the fallback takes one of the team's spare threads beside
// the first way: stopped where the first way holds, run to its end where
// not. A team that lends no threads runs the two one after the other.
TEST(FirstOrFallbackOnSpareThread, InATeamTheFallbackRunsBesideOnASpareThreadOrAfterTheFirstWay) {
    struct Case {
        const char* name;
        bool lending;  // a team of three, one call, two threads spare; else two calls, nothing lent
        bool holds;
    };
    const Case cases[] = {
        {"a spare thread, holds: the fallback stopped", true, true},
        {"a spare thread, fails: the fallback to its end", true, false},
        {"nothing lent, holds: no fallback", false, true},
        {"nothing lent, fails: the fallback after", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int threads = c.lending ? 3 : 2;
        const int calls = c.lending ? 1 : 2;
        const ScopedOmpWidth width(1);
        std::vector<Seen> seen(static_cast<size_t>(calls));
        std::vector<int> held(static_cast<size_t>(calls), -1);
        auto call = [&](int k) {
            Seen& s = seen[size_t(k)];
            auto first = [&] {
                s.firstSawFallback = WaitFor([&] { return s.fallbackStarted.load(); },
                                             std::chrono::milliseconds(c.lending ? 20000 : 20));
                return c.holds;
            };
            held[size_t(k)] = vesk_uv::FirstOrFallbackOnSpareThread(
                0.5, first, Fallback(s, std::chrono::milliseconds(c.holds ? 10000 : 60)));
        };
        vesk_uv::LendingLoop lending(calls);
#pragma omp parallel num_threads(threads)
        {
            if (c.lending) {
                // The first thread in lends the two without a call.
                vesk_uv::LendingLoop::Member member(lending);
#pragma omp for schedule(dynamic, 1) nowait
                for (int k = 0; k < calls; ++k) call(k);
            } else if (omp_get_thread_num() < calls) {
                call(omp_get_thread_num());
            }
        }
        for (int k = 0; k < calls; ++k) {
            const Seen& s = seen[size_t(k)];
            EXPECT_EQ(held[size_t(k)], int(c.holds));
            EXPECT_EQ(s.firstSawFallback.load(), c.lending);
            EXPECT_EQ(s.fallbackStarted.load(), c.lending || !c.holds);
            if (s.fallbackStarted) {
                EXPECT_TRUE(s.fallbackEnded.load());
                EXPECT_EQ(s.fallbackWidth.load(), 1);
                EXPECT_EQ(s.fallbackStopped.load(), c.holds);
            }
        }
        // The lent thread came back.
        if (c.lending) {
            EXPECT_EQ(lending.Spare().Free(), threads);
        }
    }
}

// Outside a team it is the fallback alongside, on half of the width.
TEST(FirstOrFallbackOnSpareThread, OutsideATeamTheFallbackTakesHalfOfTheWidth) {
    const ScopedOmpWidth width(4);
    Seen seen;
    auto first = [&] {
        seen.firstWidth = omp_get_max_threads();
        seen.firstSawFallback = WaitFor([&] { return seen.fallbackStarted.load(); }, std::chrono::milliseconds(5000));
        return false;
    };
    EXPECT_FALSE(vesk_uv::FirstOrFallbackOnSpareThread(0.5, first, Fallback(seen, std::chrono::milliseconds(60))));
    EXPECT_TRUE(seen.firstSawFallback.load());
    EXPECT_EQ(seen.firstWidth.load(), 2);
    EXPECT_EQ(seen.fallbackWidth.load(), 2);
    EXPECT_TRUE(seen.fallbackEnded.load());
    EXPECT_FALSE(seen.fallbackStopped.load());
}

// A helper of one thread that one of a team's threads started beside
// itself, drawing on the team's spare threads, runs the fallback on one of
// them (and gives it back); one that draws on none runs the two in turn.
TEST(FirstOrFallbackOnSpareThread, AHelperDrawingOnATeamsSpareThreadsRunsTheFallbackBeside) {
    for (const bool drawing : {true, false}) {
        SCOPED_TRACE(drawing);
        const ScopedOmpWidth width(1);
        Seen seen;
        int held = -1;
        vesk_uv::LendingLoop lending(1);
#pragma omp parallel num_threads(3)
        {
            vesk_uv::LendingLoop::Member member(lending);
#pragma omp for schedule(dynamic, 1) nowait
            for (int k = 0; k < 1; ++k) {
                vesk_uv::SpareThreads* const spare = drawing ? vesk_uv::CurrentSpareThreads() : nullptr;
                vesk_uv::WidthThread helper;
                EXPECT_TRUE(helper.Start(1, [&] {
                    const vesk_uv::ScopedSpareThreads lent(spare);
                    auto first = [&] {
                        seen.firstWidth = omp_get_max_threads();
                        seen.firstSawFallback = WaitFor([&] { return seen.fallbackStarted.load(); },
                                                        std::chrono::milliseconds(drawing ? 20000 : 20));
                        return false;
                    };
                    held = vesk_uv::FirstOrFallbackOnSpareThread(0.5, first,
                                                                 Fallback(seen, std::chrono::milliseconds(60)));
                }));
                helper.Join();
            }
        }
        EXPECT_EQ(held, 0);
        EXPECT_EQ(seen.firstWidth.load(), 1);
        EXPECT_EQ(seen.firstSawFallback.load(), drawing);
        EXPECT_TRUE(seen.fallbackEnded.load());
        EXPECT_FALSE(seen.fallbackStopped.load());
        EXPECT_EQ(seen.fallbackWidth.load(), 1);
        EXPECT_EQ(lending.Spare().Free(), 3);
    }
}

// The job's cancel reaches a fallback on a spare thread that the caller
// waits for once the first way has failed.
TEST(FirstOrFallbackOnSpareThread, TheJobsCancelReachesTheFallbackOnASpareThread) {
    const ScopedOmpWidth width(1);
    std::atomic<bool> job{false};
    Seen seen;
    int held = -1;
    vesk_uv::LendingLoop lending(1);
#pragma omp parallel num_threads(2)
    {
        vesk_uv::LendingLoop::Member member(lending);
#pragma omp for schedule(dynamic, 1) nowait
        for (int k = 0; k < 1; ++k) {
            const compute::ScopedComputeCancel scope(&job);
            std::thread canceller([&] {
                WaitFor([&] { return seen.fallbackStarted.load(); }, std::chrono::milliseconds(5000));
                job = true;
            });
            held = vesk_uv::FirstOrFallbackOnSpareThread(0.5, [] { return false; },
                                                         Fallback(seen, std::chrono::milliseconds(20000)));
            canceller.join();
        }
    }
    EXPECT_EQ(held, 0);
    EXPECT_TRUE(seen.fallbackStarted.load());
    EXPECT_TRUE(seen.fallbackStopped.load());
}

}  // namespace
