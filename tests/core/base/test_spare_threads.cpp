// A team's threads without work lent to the helpers its busy threads start.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "core/base/spare_threads.h"

using vesk_uv::CurrentSpareThreads;
using vesk_uv::LendingLoop;
using vesk_uv::ScopedSpareThreads;
using vesk_uv::SpareThreadLease;
using vesk_uv::SpareThreads;

// A lease is a thread taken from the calling thread's team only while one
// is free, and given back when the lease ends; with no team's budget there
// is none.
TEST(SpareThreads, ALeaseTakesOnlyWhatIsFreeAndGivesItBack) {
    EXPECT_FALSE(SpareThreadLease::FromCurrentTeam());
    SpareThreads spare(2);
    {
        const ScopedSpareThreads lend(&spare);
        EXPECT_EQ(CurrentSpareThreads(), &spare);
        SpareThreadLease a = SpareThreadLease::FromCurrentTeam();
        SpareThreadLease b = SpareThreadLease::FromCurrentTeam();
        SpareThreadLease c = SpareThreadLease::FromCurrentTeam();
        EXPECT_TRUE(a);
        EXPECT_TRUE(b);
        EXPECT_FALSE(c);
        EXPECT_EQ(spare.Free(), 0);
        b.Release();
        EXPECT_EQ(spare.Free(), 1);
        c = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(spare.Free(), 1);
    }
    EXPECT_EQ(CurrentSpareThreads(), nullptr);
    EXPECT_EQ(spare.Free(), 2);
    EXPECT_EQ(spare.Lent(), 2);
}

// Threads left by work outside the team are lent after the team's own
// spare ones, and each lease gives its thread back where it took it from,
// also when it was moved meanwhile; without that source a lease takes the
// team's own only.
TEST(SpareThreads, ALeaseTakesThreadsLeftOutsideTheTeamLastAndGivesThemBack) {
    SpareThreads spare(1);
    std::atomic<int> outside{2};
    spare.AlsoFrom(&outside);
    {
        const ScopedSpareThreads lend(&spare);
        SpareThreadLease own = SpareThreadLease::FromCurrentTeam();
        EXPECT_EQ(spare.Free(), 0);
        EXPECT_EQ(outside.load(), 2);
        SpareThreadLease a = SpareThreadLease::FromCurrentTeam();
        SpareThreadLease b = SpareThreadLease::FromCurrentTeam();
        SpareThreadLease none = SpareThreadLease::FromCurrentTeam();
        EXPECT_TRUE(own && a && b);
        EXPECT_FALSE(none);
        EXPECT_EQ(outside.load(), 0);
        own.Release();
        EXPECT_EQ(spare.Free(), 1);
        EXPECT_EQ(outside.load(), 0);
        none = std::move(a);
        a.Release();
        EXPECT_EQ(outside.load(), 0);
        none.Release();
        EXPECT_EQ(outside.load(), 1);
    }
    EXPECT_EQ(spare.Free(), 1);
    EXPECT_EQ(outside.load(), 2);
    EXPECT_EQ(spare.Lent(), 3);
}

// On a team of four with fewer items than threads, the threads without an
// item are free from the start, before any item is worked on; those that
// finish theirs are free once they leave the loop; a team of one lends
// nothing (its one thread is busy).
TEST(SpareThreads, ALoopLendsTheThreadsWithoutAnItem) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "OpenMP's own teams are not seen through by the thread checker";
#else
    struct Case {
        int threads;
        int items;
        int freeWhileWorking;  // on a thread inside an item, while every item is worked on
    };
    for (const Case c : {Case{4, 1, 3}, Case{4, 2, 2}, Case{4, 4, 0}, Case{4, 9, 0}, Case{1, 3, 0}}) {
        LendingLoop loop(c.items);
        std::atomic<int> inside{0}, team{0};
        std::vector<int> seen(size_t(c.items), -1);
#pragma omp parallel num_threads(c.threads)
        {
            LendingLoop::Member member(loop);
            team.store(omp_get_num_threads());
            const int busy = std::min(omp_get_num_threads(), c.items);
#pragma omp for schedule(dynamic, 1) nowait
            for (int k = 0; k < c.items; ++k) {
                // The first items wait for each other, each on a thread of
                // its own, so that every busy thread is inside one when the
                // count is read, and none leaves before all have read it.
                if (k < busy) {
                    inside.fetch_add(1);
                    while (inside.load() < busy) {
                    }
                }
                seen[size_t(k)] = loop.Spare().Free();
                if (k < busy) {
                    inside.fetch_add(1);
                    while (inside.load() < 2 * busy) {
                    }
                }
            }
        }
        ASSERT_EQ(team.load(), c.threads);
        for (int k = 0; k < std::min(c.items, c.threads); ++k)
            EXPECT_EQ(seen[size_t(k)], c.freeWhileWorking) << c.threads << " " << c.items << " " << k;
        // Every thread of the team is free once the loop is over.
        EXPECT_EQ(loop.Spare().Free(), c.threads) << c.threads << " " << c.items;
    }
#endif
}
