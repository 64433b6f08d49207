// Helper threads at a chosen OpenMP width beside the calling thread.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <stdexcept>
#include <thread>

#include "core/base/width_thread.h"

using vesk_uv::RunAlongside;
using vesk_uv::ScopedOmpWidth;
using vesk_uv::WidthThread;

// The helper's team is the asked width (at least 1) whatever the caller
// set for itself, and the caller's own width is left alone.
TEST(WidthThread, TheHelperRunsAtTheAskedWidth) {
    const ScopedOmpWidth caller(5);
    for (int asked : {-3, 0, 1, 2, 7}) {
        int seen = 0;
        WidthThread t;
        ASSERT_TRUE(t.Start(asked, [&seen] { seen = omp_get_max_threads(); }));
        t.Join();
        EXPECT_EQ(seen, asked < 1 ? 1 : asked) << asked;
        EXPECT_EQ(omp_get_max_threads(), 5);
    }
}

namespace {

// The process's thread ids: those of earlier tests' teams may still be
// ending, so a test counts the ids that are new, not how many there are.
std::set<std::string> ProcessThreads() {
    std::set<std::string> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
    return ids;
}

}  // namespace

// The helper's team exists when Start returns, while the room Start judged
// is still there: a team made only by the job's first parallel region could
// find that room taken by the other lanes' allocations, and the runtime
// ends the process when it cannot make a team's thread.
TEST(WidthThread, TheTeamIsMadeBeforeStartReturns) {
    const std::set<std::string> before = ProcessThreads();
    std::atomic<bool> release{false};
    WidthThread t;
    const auto job = [&release] {
        while (!release.load()) std::this_thread::yield();
    };
    ASSERT_TRUE(t.Start(4, job));
    // The helper and the three others of its team of four.
    size_t added = 0;
    for (const std::string& id : ProcessThreads()) added += before.count(id) == 0 ? 1 : 0;
    EXPECT_GE(added, 4u);
    release.store(true);
    t.Join();
}

TEST(WidthThread, ScopedWidthIsRestored) {
    const int before = omp_get_max_threads();
    {
        const ScopedOmpWidth w(3);
        EXPECT_EQ(omp_get_max_threads(), 3);
        {
            const ScopedOmpWidth none(0);
            EXPECT_EQ(omp_get_max_threads(), 1);
        }
        EXPECT_EQ(omp_get_max_threads(), 3);
    }
    EXPECT_EQ(omp_get_max_threads(), before);
}

// Both parts run, at the same time: each waits to see the other started.
TEST(WidthThread, RunAlongsideRunsBothAtOnce) {
    std::atomic<int> started{0};
    std::atomic<bool> bothSeen{true};
    auto meet = [&] {
        started.fetch_add(1);
        for (int i = 0; i < 20000 && started.load() < 2; ++i) std::this_thread::yield();
        if (started.load() < 2) bothSeen = false;
    };
    int width = 0;
    EXPECT_TRUE(RunAlongside(
        2,
        [&] {
            width = omp_get_max_threads();
            meet();
        },
        meet));
    EXPECT_EQ(started.load(), 2);
    EXPECT_TRUE(bothSeen.load());
    EXPECT_EQ(width, 2);
}

// A failure of the helper's job comes back on the calling thread, after
// the calling thread's part ran; the thread can then start another job.
TEST(WidthThread, AFailureIsRaisedAgainOnJoin) {
    bool here = false;
    EXPECT_THROW(RunAlongside(
                     1, [] { throw std::runtime_error("job failed"); }, [&here] { here = true; }),
                 std::runtime_error);
    EXPECT_TRUE(here);
    WidthThread t;
    ASSERT_TRUE(t.Start(1, [] { throw std::runtime_error("again"); }));
    EXPECT_THROW(t.Join(), std::runtime_error);
    EXPECT_NO_THROW(t.Join());
    bool ran = false;
    ASSERT_TRUE(t.Start(1, [&ran] { ran = true; }));
    EXPECT_NO_THROW(t.Join());
    EXPECT_TRUE(ran);
    // An unjoined thread is joined by the destructor, its failure dropped.
    WidthThread dropped;
    EXPECT_TRUE(dropped.Start(1, [] { throw std::runtime_error("dropped"); }));
}
