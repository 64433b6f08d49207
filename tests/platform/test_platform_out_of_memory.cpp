// A thread that cannot be made near a memory limit: the OpenMP runtime ends
// the process when it cannot make a team's thread, so the process's thread
// start handles it as a failed allocation (the jobs stop, the reserve is
// given back, the creation is tried again). A child opens a team on a fresh
// thread, whose team is new, under an address-space limit with no room left
// for one more stack.

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform_out_of_memory.h"
#include "platform/platform_system.h"
#include "tests/support/forked_child.h"
#include "tests/support/proc_status.h"

using namespace plyra::platform;

namespace {

// In the child: 0 when the team was made and the job's stop flag raised.
int TeamUnderTheLimit() {
    InstallAllocationFailureHandler();
    std::atomic<bool> stop{false};
    StopOnAllocationFailure guard(&stop, nullptr);
    std::atomic<int> members{0};
    std::thread opener([&] {
        struct rlimit lim {};
        // Less than one more thread's stack.
        lim.rlim_cur = lim.rlim_max = plyra::test::ProcStatusBytes("VmSize:") + (uint64_t(1) << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0) return;
#pragma omp parallel num_threads(4)
        members.fetch_add(1);
    });
    opener.join();
    std::printf("members=%d stop=%d failures=%llu\n", members.load(), int(stop.load()),
                static_cast<unsigned long long>(AllocationFailureCount()));
    std::fflush(stdout);
    return members.load() == 4 && stop.load() && AllocationFailureCount() > 0 ? 0 : 1;
}

// In the child: 0 when every member of a team, each asking for far more
// than the limit leaves inside RunUnlessOutOfMemory, has its item ended
// with the job stopped, at once. Without the catch a team's thread waits
// for memory that its own team holds and then ends the process.
int TeamItemsUnderTheLimit() {
    InstallAllocationFailureHandler();
    std::atomic<bool> stop{false};
    StopOnAllocationFailure guard(&stop, nullptr);
    std::atomic<int> ended{0}, members{0};
    double seconds = 0.0;
    std::thread opener([&] {
        // The team is made first, its stacks inside the limit.
#pragma omp parallel num_threads(4)
        members.fetch_add(1);
        struct rlimit lim {};
        lim.rlim_cur = lim.rlim_max = plyra::test::ProcStatusBytes("VmSize:") + (uint64_t(64) << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0) return;
        const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(4)
        {
            const bool done = RunUnlessOutOfMemory([] {
                std::vector<char> block(size_t(1) << 30);
                block[block.size() / 2] = 1;
                std::printf("served %d\n", int(block[block.size() / 2]));
            });
            if (!done) ended.fetch_add(1);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    opener.join();
    std::printf("members=%d ended=%d stop=%d seconds=%.2f\n", members.load(), ended.load(), int(stop.load()), seconds);
    std::fflush(stdout);
    return members.load() == 4 && ended.load() == 4 && stop.load() && seconds < 2.0 ? 0 : 1;
}

}  // namespace

TEST(PlatformOutOfMemory, ATeamsItemsThatRunOutOfMemoryEndThemselvesAndStopTheJob) {
    EXPECT_TRUE(plyra::test::ExitsZeroInAChild(&TeamItemsUnderTheLimit));
}

TEST(PlatformOutOfMemory, ATeamWithoutRoomForItsThreadsStopsTheJobsAndIsMade) {
    EXPECT_TRUE(plyra::test::ExitsZeroInAChild(&TeamUnderTheLimit));
}
