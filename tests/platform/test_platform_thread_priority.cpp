// A thread's step below the program's other threads: its own, kept by the
// threads it starts, never the caller's, and refused out of range.
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform_thread_priority.h"

namespace {

using plyra::platform::CallingThreadPriorityStepsBelow;
using plyra::platform::LowerCallingThreadPriority;

TEST(ThreadPriority, AStepDownIsTheThreadsOwnAndItsLaterThreadsInheritIt) {
    ASSERT_EQ(CallingThreadPriorityStepsBelow(), 0);
    struct Seen {
        bool lowered = false, refused_low = true, refused_high = true;
        int after = -1, child = -1, twice = -1;
    } seen;
    std::thread([&] {
        seen.refused_low = !LowerCallingThreadPriority(0);
        seen.refused_high = !LowerCallingThreadPriority(20);
        seen.lowered = LowerCallingThreadPriority(3);
        seen.after = CallingThreadPriorityStepsBelow();
        std::thread([&] { seen.child = CallingThreadPriorityStepsBelow(); }).join();
        LowerCallingThreadPriority(2);
        seen.twice = CallingThreadPriorityStepsBelow();
    }).join();
    EXPECT_TRUE(seen.refused_low);
    EXPECT_TRUE(seen.refused_high);
    ASSERT_TRUE(seen.lowered);
    EXPECT_EQ(seen.after, 3);
    EXPECT_EQ(seen.child, 3);
    EXPECT_EQ(seen.twice, 5);
    // The thread that started it keeps its place, and so does one it starts.
    EXPECT_EQ(CallingThreadPriorityStepsBelow(), 0);
    int sibling = -1;
    std::thread([&] { sibling = CallingThreadPriorityStepsBelow(); }).join();
    EXPECT_EQ(sibling, 0);
}

TEST(ThreadPriority, TheBottomIsAFloor) {
    // However far the steps go, a thread ends at the lowest priority there
    // is and a further step changes nothing.
    int reached = -1;
    bool further = true;
    std::thread([&] {
        LowerCallingThreadPriority(19);
        reached = CallingThreadPriorityStepsBelow();
        further = LowerCallingThreadPriority(1);
    }).join();
    EXPECT_GT(reached, 0);
    EXPECT_FALSE(further);
}

}  // namespace
