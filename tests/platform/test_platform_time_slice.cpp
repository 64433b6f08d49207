// The program's short time slice: set once on the main thread, inherited by
// the threads it starts, never handed to the processes it starts, and the
// user's variable over the program's choice.
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform_process.h"
#include "platform/platform_time_slice.h"

namespace {

using plyra::platform::TimeSliceChoice;

std::string Line(const std::string& out, const std::string& key) {
    const size_t at = out.find("\n" + key + "=");
    if (at == std::string::npos) return "(missing)";
    const size_t from = at + key.size() + 2;
    return out.substr(from, out.find('\n', from) - from);
}

struct VariableCase {
    const char* name;
    std::optional<std::string> value;
    const char* slice;
    int slice_us;  // 0: the system's
};

}  // namespace

TEST(TimeSlice, ThreadsInheritItProcessesStartWithTheSystemsAndTheUserChooses) {
    const char* saved = std::getenv(plyra::platform::kTimeSliceVariable);
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    unsetenv(plyra::platform::kTimeSliceVariable);

    int system_us = 0;
    {
        const plyra::platform::SystemTimeSliceScope scope;
        system_us = plyra::platform::CurrentThreadTimeSliceUs();
    }
    const TimeSliceChoice own = plyra::platform::ApplyProgramTimeSlice();
    if (own.source == TimeSliceChoice::Source::kSystem) {
        EXPECT_EQ(plyra::platform::DescribeTimeSlice(own), "system");
        EXPECT_EQ(plyra::platform::CurrentThreadTimeSliceUs(), system_us);
        GTEST_SKIP() << "this kernel keeps no time slice per thread";
    }
    ASSERT_NE(system_us, plyra::platform::kProgramTimeSliceUs);
    EXPECT_EQ(own.source, TimeSliceChoice::Source::kProgram);
    EXPECT_EQ(own.slice_us, plyra::platform::kProgramTimeSliceUs);
    EXPECT_EQ(plyra::platform::DescribeTimeSlice(own), "program (300 us)");
    EXPECT_EQ(plyra::platform::CurrentThreadTimeSliceUs(), plyra::platform::kProgramTimeSliceUs);

    // A thread started afterwards runs with it.
    int inherited = -1;
    std::thread([&] { inherited = plyra::platform::CurrentThreadTimeSliceUs(); }).join();
    EXPECT_EQ(inherited, plyra::platform::kProgramTimeSliceUs);

    // The scope hands the calling thread the system's slice and gives its
    // own back.
    {
        const plyra::platform::SystemTimeSliceScope scope;
        EXPECT_EQ(plyra::platform::CurrentThreadTimeSliceUs(), system_us);
    }
    EXPECT_EQ(plyra::platform::CurrentThreadTimeSliceUs(), plyra::platform::kProgramTimeSliceUs);

    const VariableCase cases[] = {
        {"unset: the program's", std::nullopt, "program (300 us)", 300},
        {"empty counts as unset", std::string(""), "program (300 us)", 300},
        {"the user's number", std::string("1000"), "user (1000 us)", 1000},
        {"zero: the system's slice", std::string("0"), "user (system slice)", 0},
        {"below the kernel's range: ignored", std::string("50"), "program (300 us)", 300},
        {"above it: ignored", std::string("200000"), "program (300 us)", 300},
        {"not a number: ignored", std::string("fast"), "program (300 us)", 300},
        {"trailing text: ignored", std::string("500us"), "program (300 us)", 300},
    };
    for (const VariableCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value) setenv(plyra::platform::kTimeSliceVariable, c.value->c_str(), 1);
        else unsetenv(plyra::platform::kTimeSliceVariable);
        std::string out;
        const auto r = plyra::platform::RunChildCapturingOutput({PLYRA_THREAD_POLICY_PROBE, "x"}, out);
        ASSERT_TRUE(r.exited) << out;
        EXPECT_EQ(r.exit_code, 0);
        out = "\n" + out;
        // Started by a thread with a short slice, the child begins with the
        // system's.
        EXPECT_EQ(Line(out, "start_slice_us"), std::to_string(system_us)) << out;
        EXPECT_EQ(Line(out, "slice"), c.slice) << out;
        EXPECT_EQ(Line(out, "slice_us"), std::to_string(c.slice_us != 0 ? c.slice_us : system_us)) << out;
    }
    // The spawns left the parent's own slice as it was.
    EXPECT_EQ(plyra::platform::CurrentThreadTimeSliceUs(), plyra::platform::kProgramTimeSliceUs);

    if (before) setenv(plyra::platform::kTimeSliceVariable, before->c_str(), 1);
    else unsetenv(plyra::platform::kTimeSliceVariable);
}
