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
#include "io/project_file.h"
#include "tests/support/mesh_builders.h"
#include "platform/platform_instance.h"
#include "tests/app/shell_sandbox.h"

namespace pf = plyra::platform;
using plyra_test::RunChild;
using plyra_test::TempDir;

namespace {

using Sandbox = plyra_test::ShellSandbox;

}  // namespace

// The body of the child process that RunChild("shell", ...) starts. The caller's args follow the
// program name, and the tests read the value returned by RunShell as the child's exit code.
PLYRA_CHILD_SCENARIO(shell) {
    std::vector<std::string> argv = {"Plyra"};
    argv.insert(argv.end(), args.begin(), args.end());
    return plyra::app::RunShell(argv);
}

// Each case gets its own sandbox and its own child, so the directory check at the end of the loop
// sees only what that one run left behind.
TEST(ShellProcess, HeadlessModesRunAloneAndReportTheirResult) {
    // Inputs of the modes, written into each sandbox: a small project, an
    // OBJ with UVs, a file that is no project and a path that is missing.
    auto fixtures = [](const Sandbox& s) {
        // 6 by 4 cells give 7 * 5 = 35 vertices and 24 faces, the "V=35 P=24" that the --diag-uv
        // case on grid.plyra expects. Changing the size here means changing that text too.
        SharedMesh grid = plyra::test::MakeGrid(6, 4, [] {
            plyra::test::GridOptions o;
            o.uvs = true;
            return o;
        }());
        grid.EnsureDefaultObjectInitialized();
        EXPECT_TRUE(vesk_uv::io::SaveUVProjectFile(grid, s.tmp / "grid.plyra"));
        std::string obj;
        // 5 by 5 points, each written as a v and vt pair, so a position and its UV share one
        // index. With the 16 quads below this gives V=25, P=16, L=16*4=64, E=20+20=40 and 32
        // triangles, the numbers in the sheet.obj case.
        for (int y = 0; y <= 4; ++y)
            for (int x = 0; x <= 4; ++x)
                obj += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * y) % 3 * 0.1) +
                       "\nvt " + std::to_string(x * 0.2) + " " + std::to_string(y * 0.2) + "\n";
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // OBJ indices start at 1 and a row holds 5 points, so the next row is 5 further
                // on. The first cell (x=0, y=0) has a=1 and corners 1, 2, 7, 6; the last (x=3,
                // y=3) has a=19 and corners 19, 20, 25, 24.
                const int a = y * 5 + x + 1;
                obj += "f " + std::to_string(a) + "/" + std::to_string(a) + " " + std::to_string(a + 1) + "/" +
                       std::to_string(a + 1) + " " + std::to_string(a + 6) + "/" + std::to_string(a + 6) + " " +
                       std::to_string(a + 5) + "/" + std::to_string(a + 5) + "\n";
            }
        plyra_test::WriteFile(s.tmp / "sheet.obj", obj);
        // The zero bytes are built with a count because a plain literal would end at its first
        // null. The file is 44 bytes long and exists, so its cases reach the format check, not the
        // missing-file path.
        plyra_test::WriteFile(s.tmp / "bad.plyra", std::string("NOPE") + std::string(40, '\0'));
    };
    struct Case {
        std::vector<std::string> args;  // "@" starts a path inside the sandbox
        int code;
        std::vector<std::string> out;   // each must appear in the output, in order
        std::string err{};              // must appear on standard error
    };
    const std::string header = "Plyra Headless Compute Benchmark & Invariant Harness (--bench-compute)\n";
    const Case cases[] = {
        {{"--bench-compute", "@grid.plyra"}, 0,
         {header, "custom_project", "VRAM 10-Cycle Leak Check: SKIPPED (CUDA unavailable)", "JSON_BEGIN",
          "\"name\": \"custom_project\"", "\"all_passed\": true", "JSON_END"}},
        {{"--bench-compute=@missing.plyra"}, 2, {header}, "[BENCH] ERROR: Failed to load project file"},
        {{"--bench-compute=@bad.plyra"}, 2, {header}, "unknown magic"},
        {{"--diag-uv"}, 1, {}, "[DIAG-UV] Usage: --diag-uv <mesh_path>"},
        {{"--diag-uv", "-v", "unwrap"}, 1, {}, "[DIAG-UV] Usage"},
        {{"--diag-uv", "@missing.obj"}, 1, {}, "[DIAG-UV] Failed to load mesh: "},
        {{"--diag-uv", "@bad.plyra"}, 1, {}, "[DIAG-UV] Failed to load .plyra cache: "},
        {{"--diag-uv", "@sheet.obj", "unwrap"}, 0,
         {"[DIAG-UV] Imported in", "=== [DIAG-UV] POST-IMPORT | V=25 P=16 L=64 E=40 | tris=32 islands=1",
          "=== [DIAG-UV] POST-UNWRAP", "HOLD 1/4 START (30 frames x 2 iters = 60 attempted iters)",
          "--- [Hold 4 Frame 29] ---", "=== [DIAG-UV] POST-HOLD-4", "flips=0"}},
        {{"--diag-uv", "@grid.plyra"}, 0, {"POST-IMPORT | V=35 P=24", "POST-HOLD-1", "POST-HOLD-4"}},
        // The seam suite runs for many minutes; its own tests drive it (tests/bench/headless).
        {{"--test-goz", "--test-unlimited"}, 0, {"[GoZ Test] PASS"}},
        {{"--test-unlimited"}, 0, {"[PASS] --test-unlimited: 128 objects, 16 materials, 16 UV sets"}},
        {{"--goz", "a.goz", "--test-unlimited", "--bench-autoseam"}, 0, {"[PASS] --test-unlimited"}},
    };
    for (const Case& c : cases) {
        Sandbox s;
        fixtures(s);
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            // Text before the '@' is kept, so a switch and its path can share one argument: in
            // "--bench-compute=@bad.plyra" the '@' is at 16, the first 16 characters stay and the
            // sandbox path of bad.plyra follows.
            const size_t at = a.find('@');
            args.push_back(at == std::string::npos ? a : a.substr(0, at) + std::string(s.tmp / a.substr(at + 1)));
        }
        auto env = s.env();
        env.push_back({"DISPLAY", ":12345"});  // a display that does not exist is never opened
        const auto r = RunChild("shell", args, env);
        const std::string what = ::testing::PrintToString(c.args);
        // A child ended by a signal has no exit code to compare, so this stops the whole test and
        // the remaining cases do not run.
        ASSERT_TRUE(r.exited) << what << r.err;
        EXPECT_EQ(r.exit_code, c.code) << what << ": " << r.out << r.err;
        // The search resumes after each match, which is what enforces the order. A piece that is
        // not found leaves the position alone, so later pieces are still checked from the last
        // match.
        size_t from = 0;
        for (const std::string& piece : c.out) {
            const size_t at = r.out.find(piece, from);
            EXPECT_NE(at, std::string::npos) << what << " lacks \"" << piece << "\" in:\n" << r.out;
            if (at != std::string::npos) from = at + piece.size();
        }
        if (!c.err.empty()) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
        }
        // Only the first headless switch ran.
        if (c.args[0] == "--test-goz") {
            // The PASS line of --test-unlimited contains its own switch name, so the absence of
            // that name shows the second mode did not run.
            EXPECT_EQ(r.out.find("--test-unlimited"), std::string::npos);
        }
        if (c.args[0] == "--goz") {
            EXPECT_EQ(r.out.find("AutoSeam"), std::string::npos);
        }
        // No instance lock, no socket: the headless run leaves the instance alone.
        EXPECT_TRUE(plyra_test::ListNames(s.run()).empty()) << what;
    }
}

TEST(ShellProcess, WithoutADisplayTheWindowStartSaysSoAndExitsOne) {
    // The commit profiler's notice comes first, when its switch is exactly "1".
    for (const char* prof : {"", "1", "yes"}) {
        Sandbox s;
        auto env = s.env();
        env.push_back({"PLYRA_COMMIT_PROF", std::string(prof)});
        const auto r = RunChild("shell", {}, env);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("needs a display"), std::string::npos) << r.err;
        // The whole standard output is compared, so any extra line fails as well; "yes" must print
        // nothing.
        EXPECT_EQ(r.out, std::string(prof) == "1" ? "[COMMIT-PROF] Enabled (PLYRA_COMMIT_PROF=1)\n" : "") << prof;
        // The lock was given back.
        pf::SingleInstance after;
        // Taken in the test's own process on the child's run directory, after the child has ended.
        EXPECT_TRUE(after.TryAcquire(s.run()));
    }
}

// The test process plays the running instance: it holds the lock, the child finds it taken, posts
// one word and leaves with 0.
TEST(ShellProcess, SecondStartHandsOverAndExitsZero) {
    struct Case {
        std::vector<std::string> args;
        std::string word;
    };
    // A model path on the command line still yields only "activate", while a .GoZ path in mixed
    // case counts as "goz".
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
        // Must come before the child starts, or the child would find the lock free and go on as
        // the first instance.
        ASSERT_TRUE(first.TryAcquire(s.run()));
        const auto r = RunChild("shell", c.args, s.env());
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> got;
        // Waits up to about a second, 100 polls 10 ms apart, and ends with the first poll that
        // returns something.
        for (int i = 0; i < 100 && got.empty(); ++i) {
            got = first.PollMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(got, std::vector<std::string>{c.word}) << ::testing::PrintToString(c.args);
    }
}

TEST(ShellProcess, CrashLoggerSelfTestWritesItsReport) {
    Sandbox s;
    // --bench-compute prints a header when it runs, so following the crash switch with it makes
    // the empty output below meaningful.
    const auto r = RunChild("shell", {"--test-crash-logger-silent", "--bench-compute"}, s.env());
    ASSERT_TRUE(r.signaled) << r.exit_code << r.out;
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(r.out, "") << "nothing after the crash test runs";
    bool report = false, started = false;
    for (const auto& n : plyra_test::ListNames(s.tmp / "cfg/Plyra/logs")) {
        // rfind with position 0 can match only at the start of the name, so this is a prefix test.
        if (n.rfind("crash_", 0) == 0) report = true;
        // The log is read only if it is listed; without it, started stays false and the last check
        // fails.
        if (n == "latest.log")
            started = plyra_test::ReadFile(s.tmp / "cfg/Plyra/logs/latest.log").find("WinMain startup (version=") !=
                      std::string::npos;
    }
    EXPECT_TRUE(report);
    EXPECT_TRUE(started);
}
