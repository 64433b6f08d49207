// Bounded child processes: a child that never ends is ended at its time
// limit or on request, one that exits while something it started holds its
// output still gives the reader its end at once, one that asks for more
// memory than its limit is refused the allocation, and every path reaps the
// child and ends its group, an exception of the reader included.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_bounded_child.h"
#include "tests/diag/test_support.h"
#include "tests/support/process_probes.h"

namespace pf = plyra::platform;
using plyra_test::TempDir;
using plyra::test::NoChildLeft;
using plyra::test::OpenDescriptors;
using plyra::test::ProcessEnded;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Everything the child wrote, read as the reader of a bounded run reads it.
std::string ReadAll(pf::ChildOutput& out) {
    std::string text;
    char buf[256];
    for (int64_t n; (n = out.Read(buf, sizeof(buf))) > 0;) text.append(buf, size_t(n));
    return text;
}

}  // namespace

// Allocates `mb` megabytes in 8 MB steps, touching each; prints how far it
// got. Exit 3 when an allocation was refused.
PLYRA_CHILD_SCENARIO(allocate) {
    const long mb = args.empty() ? 0 : std::strtol(args[0].c_str(), nullptr, 10);
    long got = 0;
    std::vector<void*> kept;
    for (; got < mb; got += 8) {
        void* p = std::malloc(size_t(8) << 20);
        if (p == nullptr) break;
        std::memset(p, 1, size_t(8) << 20);
        kept.push_back(p);
    }
    std::printf("%ld\n", got);
    for (void* p : kept) std::free(p);
    return got < mb ? 3 : 0;
}

TEST(BoundedChild, AChildThatNeverEndsIsEndedAtItsTimeLimit) {
    const auto t0 = std::chrono::steady_clock::now();
    pf::ChildBounds bounds;
    bounds.time_limit_ms = 600;
    std::string text;
    const pf::ChildOutcome r = pf::RunBoundedChild({"/bin/sh", "-c", "echo started; exec sleep 60"}, bounds,
                                                   [&](pf::ChildOutput& out) { text = ReadAll(out); });
    const double took = SecondsSince(t0);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(text, "started\n") << "what came before the limit was read";
    EXPECT_GE(took, 0.55);
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(NoChildLeft());
}

// The child exits at once; a process it started keeps the pipe open for a
// minute. The output ends with the child, and the process goes with it.
TEST(BoundedChild, AnExitedChildsDescendantCannotHoldTheOutput) {
    TempDir dir;
    const std::string pid_file = dir / "descendant.pid";
    const auto t0 = std::chrono::steady_clock::now();
    std::string text;
    const pf::ChildOutcome r = pf::RunBoundedChild(
        {"/bin/sh", "-c", "sleep 60 & echo $! > '" + pid_file + "'; echo done; exit 0"}, pf::ChildBounds{},
        [&](pf::ChildOutput& out) { text = ReadAll(out); });
    EXPECT_LT(SecondsSince(t0), 5.0);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(text, "done\n");
    const pid_t descendant = static_cast<pid_t>(std::atol(plyra_test::ReadFile(pid_file).c_str()));
    ASSERT_GT(descendant, 0);
    EXPECT_TRUE(ProcessEnded(descendant)) << "the process the child started is ended with its group";
    EXPECT_TRUE(NoChildLeft());
}

TEST(BoundedChild, TheCancelFlagEndsTheChildAndWhatItStarted) {
    TempDir dir;
    const std::string pid_file = dir / "descendant.pid";
    std::atomic<bool> cancel{false};
    pf::ChildBounds bounds;
    bounds.cancel = &cancel;
    bounds.time_limit_ms = 60000;
    std::thread flag([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.store(true);
    });
    const auto t0 = std::chrono::steady_clock::now();
    const pf::ChildOutcome r =
        pf::RunBoundedChild({"/bin/sh", "-c", "sleep 60 & echo $! > '" + pid_file + "'; wait"}, bounds,
                            [&](pf::ChildOutput& out) { ReadAll(out); });
    flag.join();
    EXPECT_LT(SecondsSince(t0), 3.0);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timed_out);
    const pid_t descendant = static_cast<pid_t>(std::atol(plyra_test::ReadFile(pid_file).c_str()));
    ASSERT_GT(descendant, 0);
    EXPECT_TRUE(ProcessEnded(descendant));
    EXPECT_TRUE(NoChildLeft());
}

// A reader that gives up on endless output, and one that throws: the child
// is ended and reaped either way, and no descriptor is left open.
TEST(BoundedChild, AReaderThatStopsOrThrowsLeavesNothingBehind) {
    const size_t fds_before = OpenDescriptors();
    const auto t0 = std::chrono::steady_clock::now();
    const pf::ChildOutcome stopped = pf::RunBoundedChild({"/usr/bin/yes"}, pf::ChildBounds{}, [](pf::ChildOutput& out) {
        char buf[16];
        EXPECT_GT(out.Read(buf, sizeof(buf)), 0);
        out.Stop();
        EXPECT_LT(out.Read(buf, sizeof(buf)), 0);
    });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_TRUE(stopped.signaled);
    EXPECT_LT(SecondsSince(t0), 3.0);
    EXPECT_THROW(pf::RunBoundedChild({"/usr/bin/yes"}, pf::ChildBounds{},
                                     [](pf::ChildOutput& out) {
                                         char buf[16];
                                         out.Read(buf, sizeof(buf));
                                         throw std::length_error("a reader's fault");
                                     }),
                 std::length_error);
    EXPECT_EQ(OpenDescriptors(), fds_before);
    EXPECT_TRUE(NoChildLeft());
}

TEST(BoundedChild, AnAllocationPastTheMemoryLimitIsRefused) {
    const std::string self = plyra_test::SelfExePath();
    std::string text;
    const pf::ChildOutcome free_run = pf::RunBoundedChild({self, "--plyra-child", "allocate", "64"}, pf::ChildBounds{},
                                                          [&](pf::ChildOutput& out) { text = ReadAll(out); });
    EXPECT_TRUE(free_run.exited);
    EXPECT_EQ(free_run.exit_code, 0);
    EXPECT_EQ(text, "64\n");
    EXPECT_FALSE(free_run.memory_limited);
    if (!pf::ChildMemoryLimitApplies()) GTEST_SKIP() << "a sanitizer's shadow memory counts against the limit";
    pf::ChildBounds bounds;
    bounds.memory_bytes = uint64_t(256) << 20;
    const pf::ChildOutcome limited = pf::RunBoundedChild({self, "--plyra-child", "allocate", "2048"}, bounds,
                                                         [&](pf::ChildOutput& out) { text = ReadAll(out); });
    EXPECT_TRUE(limited.memory_limited);
    EXPECT_TRUE(limited.exited);
    EXPECT_EQ(limited.exit_code, 3) << "the allocation was refused";
    const long reached = std::atol(text.c_str());
    EXPECT_GT(reached, 64);
    EXPECT_LE(reached, 256);
    EXPECT_LE(limited.peak_resident_bytes, uint64_t(256) << 20);
    EXPECT_TRUE(NoChildLeft());
}
