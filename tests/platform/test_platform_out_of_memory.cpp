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

using namespace plyra::platform;

namespace {

uint64_t MappedBytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "VmSize:", 7) == 0) kb = std::strtoull(line + 7, nullptr, 10);
    std::fclose(f);
    return uint64_t(kb) << 10;
}

// In the child: 0 when the team was made and the job's stop flag raised.
int TeamUnderTheLimit() {
    InstallAllocationFailureHandler();
    std::atomic<bool> stop{false};
    StopOnAllocationFailure guard(&stop, nullptr);
    std::atomic<int> members{0};
    std::thread opener([&] {
        struct rlimit lim {};
        // Less than one more thread's stack.
        lim.rlim_cur = lim.rlim_max = MappedBytes() + (uint64_t(1) << 20);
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
        lim.rlim_cur = lim.rlim_max = MappedBytes() + (uint64_t(64) << 20);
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

// Runs `child` in a forked process; its output, and whether it exited 0.
::testing::AssertionResult InAChild(int (*child)()) {
    int fds[2];
    if (pipe(fds) != 0) return ::testing::AssertionFailure() << "no pipe";
    const pid_t pid = fork();
    if (pid < 0) return ::testing::AssertionFailure() << "no fork";
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        _exit(child());
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "no wait";
    if (!WIFEXITED(status)) return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(status) << ": " << out;
    if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << out;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(PlatformOutOfMemory, ATeamsItemsThatRunOutOfMemoryEndThemselvesAndStopTheJob) {
    EXPECT_TRUE(InAChild(&TeamItemsUnderTheLimit));
}

TEST(PlatformOutOfMemory, ATeamWithoutRoomForItsThreadsStopsTheJobsAndIsMade) {
    EXPECT_TRUE(InAChild(&TeamUnderTheLimit));
}
