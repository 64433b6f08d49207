// The program's start-up in child processes without a display: headless
// modes and their exit codes, the display message, the hand-off of a second
// start to a running instance, the crash-logger self-test.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "platform/platform_instance.h"
#include "tests/app/shell_sandbox.h"

namespace pf = plyra::platform;
using plyra_test::RunChild;
using plyra_test::TempDir;

namespace {

using Sandbox = plyra_test::ShellSandbox;

}  // namespace

PLYRA_CHILD_SCENARIO(shell) {
    std::vector<std::string> argv = {"Plyra"};
    argv.insert(argv.end(), args.begin(), args.end());
    return plyra::app::RunShell(argv);
}

TEST(ShellProcess, HeadlessModesRunAloneAndReportTheirResult) {
    struct Case {
        std::vector<std::string> args;
        std::string out;  // exact, or the start of the output when `prefix`
        int code = 1;
        bool prefix = false;
    };
    const Case cases[] = {
        {{"--bench-compute"}, "--bench-compute: not available in this build\n"},
        {{"--bench-compute=x.plyra"}, "--bench-compute: not available in this build\n"},
        {{"--diag-uv", "m.obj", "unwrap"}, "--diag-uv: not available in this build\n"},
        {{"--bench-autoseam"}, "--bench-autoseam: not available in this build\n"},
        {{"--test-goz", "--test-unlimited"}, "[GoZ Test] PASS", 0, true},
        {{"--test-unlimited"}, "--test-unlimited: not available in this build\n"},
        {{"--goz", "a.goz", "--bench-autoseam"}, "--bench-autoseam: not available in this build\n"},
    };
    for (const Case& c : cases) {
        Sandbox s;
        auto env = s.env();
        env.push_back({"DISPLAY", ":12345"});  // a display that does not exist is never opened
        const auto r = RunChild("shell", c.args, env);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exit_code, c.code) << c.args[0] << ": " << r.out << r.err;
        if (c.prefix) {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        // No instance lock, no socket: the headless run leaves the instance alone.
        EXPECT_TRUE(plyra_test::ListNames(s.run()).empty());
    }
}

TEST(ShellProcess, WithoutADisplayTheWindowStartSaysSoAndExitsOne) {
    Sandbox s;
    const auto r = RunChild("shell", {}, s.env());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("needs a display"), std::string::npos) << r.err;
    // The lock was given back.
    pf::SingleInstance after;
    EXPECT_TRUE(after.TryAcquire(s.run()));
}

TEST(ShellProcess, SecondStartHandsOverAndExitsZero) {
    struct Case {
        std::vector<std::string> args;
        std::string word;
    };
    const Case cases[] = {
        {{}, "activate"},
        {{"model.obj"}, "activate"},
        {{"--goz"}, "goz"},
        {{"-goz"}, "goz"},
        {{"C:/posts/Tool.GoZ"}, "goz"},
    };
    for (const Case& c : cases) {
        Sandbox s;
        pf::SingleInstance first;
        ASSERT_TRUE(first.TryAcquire(s.run()));
        const auto r = RunChild("shell", c.args, s.env());
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> got;
        for (int i = 0; i < 100 && got.empty(); ++i) {
            got = first.PollMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(got, std::vector<std::string>{c.word}) << ::testing::PrintToString(c.args);
    }
}

TEST(ShellProcess, CrashLoggerSelfTestWritesItsReport) {
    Sandbox s;
    const auto r = RunChild("shell", {"--test-crash-logger-silent", "--bench-compute"}, s.env());
    ASSERT_TRUE(r.signaled) << r.exit_code << r.out;
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(r.out, "") << "nothing after the crash test runs";
    bool report = false, started = false;
    for (const auto& n : plyra_test::ListNames(s.tmp / "cfg/Plyra/logs")) {
        if (n.rfind("crash_", 0) == 0) report = true;
        if (n == "latest.log")
            started = plyra_test::ReadFile(s.tmp / "cfg/Plyra/logs/latest.log").find("WinMain startup (version=") !=
                      std::string::npos;
    }
    EXPECT_TRUE(report);
    EXPECT_TRUE(started);
}
