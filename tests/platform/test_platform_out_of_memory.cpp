// A thread that cannot be made near a memory limit: the OpenMP runtime ends
// the process when it cannot make a team's thread, so the process's thread
// start handles it as a failed allocation (the jobs stop, the reserve is
// given back, the creation is tried again). A child opens a team on a fresh
// thread, whose team is new, under an address-space limit with no room left
// for one more stack.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_out_of_memory.h"
#include "platform/platform_system.h"
#include "tests/support/forked_child.h"
#include "tests/support/own_memory_limit.h"

using namespace plyra::platform;

namespace {

// In the child: how many members a team of four opened on a fresh thread
// (whose team is new) has, under an address-space limit that leaves less
// than one more thread's stack.
int MembersOfATeamWithoutRoom() {
    std::atomic<int> members{0};
    std::thread opener([&] {
        if (plyra::test::LimitOwnMemory(uint64_t(1) << 20) == 0) return;
#pragma omp parallel num_threads(4)
        members.fetch_add(1);
    });
    opener.join();
    return members.load();
}

// In the child: 0 when the team was made and the job's stop flag raised.
int TeamUnderTheLimit() {
    InstallAllocationFailureHandler();
    std::atomic<bool> stop{false};
    StopOnAllocationFailure guard(&stop, nullptr);
    const int members = MembersOfATeamWithoutRoom();
    std::printf("members=%d stop=%d failures=%llu\n", members, int(stop.load()),
                static_cast<unsigned long long>(AllocationFailureCount()));
    std::fflush(stdout);
    return members == 4 && stop.load() && AllocationFailureCount() > 0 ? 0 : 1;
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
        if (plyra::test::LimitOwnMemory(uint64_t(64) << 20) == 0) return;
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

// Gives back the handler's reserve, as a failure earlier in the session
// does, so that the next failure finds none.
void SpendTheReserve() {
    try {
        std::vector<char> huge(size_t(1) << 46);
        huge[0] = 1;
    } catch (const std::bad_alloc&) {
    }
}

// In the child: a team's thread whose loop does not catch asks for far more
// than the limit leaves, with no job running that could free memory. Ends
// the process (it does not return).
int UncaughtTeamAllocation() {
    InstallAllocationFailureHandler();
    SpendTheReserve();
#pragma omp parallel num_threads(4)
    {
    }
    if (plyra::test::LimitOwnMemory(uint64_t(64) << 20) == 0) return 3;
#pragma omp parallel num_threads(4)
    {
        std::vector<char> block(size_t(1) << 30);
        block[block.size() / 2] = 1;
        std::printf("served %d\n", int(block[block.size() / 2]));
    }
    return 0;
}

// In the child: a team opened on a fresh thread with no room for its
// threads' stacks, the reserve spent and no job running. Ends the process.
int TeamWithoutRoomAndNoReserve() {
    InstallAllocationFailureHandler();
    SpendTheReserve();
    return MembersOfATeamWithoutRoom() == 4 ? 0 : 1;
}

}  // namespace

// What nothing can catch ends the process with a word on what ran out,
// through the terminate path (a crash report in the program), instead of a
// wait for memory that no stopping job will free or the runtime's own exit.
TEST(PlatformOutOfMemory, WhatNothingCatchesEndsSayingWhatRanOut) {
    struct Case {
        const char* what;
        int (*child)();
        const char* said;
    };
    const Case cases[] = {
        {"an allocation of a team's thread", &UncaughtTeamAllocation,
         "Not enough memory for an allocation of a parallel loop that cannot stop part-way: the program ends\n"},
        {"a team's thread that cannot be made", &TeamWithoutRoomAndNoReserve,
         "Not enough memory for a thread of a parallel team: the program ends\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const plyra::test::ChildEnding e = plyra::test::EndingOfAChild(c.child, 2);
        EXPECT_EQ(e.signal, SIGABRT) << "exit " << e.code << ": " << e.out;
        EXPECT_NE(e.out.find(c.said), std::string::npos) << e.out;
        EXPECT_EQ(e.out.find("libgomp"), std::string::npos) << e.out;
    }
}

TEST(PlatformOutOfMemory, ATeamsItemsThatRunOutOfMemoryEndThemselvesAndStopTheJob) {
    EXPECT_TRUE(plyra::test::ExitsZeroInAChild(&TeamItemsUnderTheLimit));
}

TEST(PlatformOutOfMemory, ATeamWithoutRoomForItsThreadsStopsTheJobsAndIsMade) {
    EXPECT_TRUE(plyra::test::ExitsZeroInAChild(&TeamUnderTheLimit));
}
