// The commit profiler: the switch, the line, nesting, frame ends and stage
// timers (including timers on other threads, which must leave the record
// alone). The switch is read once per process, so each case runs in a child.

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "diag/commit_profiler.h"
#include "tests/diag/test_support.h"

using plyra_test::RunChild;
using vesk_uv::CommitProfiler;

namespace {

// Child scenarios drive the process-wide profiler and print its state, and the parent tests start
// them with a chosen PLYRA_COMMIT_PROF and check the text that comes back. The five parts of
// prof_flow share one profiler, so each starts from what the previous part left. LinesAndTotals
// reads the output by line index, so any print added, removed or moved in the scenario has to be
// matched there. Times come from sleeps, so most checks on them are lower bounds.
void Busy(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Returns the newline-terminated lines without their terminators. Text after the last newline is
// dropped: "a\nb" yields only "a".
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> v;
    size_t p = 0, q;
    while ((q = s.find('\n', p)) != std::string::npos) {
        v.push_back(s.substr(p, q - p));
        p = q + 1;
    }
    return v;
}

// One profiler line taken apart. The stage slots follow the printed order, which is also the index
// order of stage_ms: undo is 0, islands 1, gpu_uv 2, chunks 5, slim_inv 7.
struct Parsed {
    std::string op;
    double total = 0;
    double stage[9] = {};
};

bool Parse(const std::string& line, Parsed* out) {
    static const std::regex re(
        R"(\[COMMIT-PROF\] op=(\S+) total=(\d+\.\d)ms \| undo=(\d+\.\d)ms \| islands=(\d+\.\d)ms \| gpu_uv=(\d+\.\d)ms \| tri_rest=(\d+\.\d)ms \| borders_seams=(\d+\.\d)ms \| chunks=(\d+\.\d)ms \| badges_cov=(\d+\.\d)ms \| slim_inv=(\d+\.\d)ms \| shm_write=(\d+\.\d)ms)");
    std::smatch m;
    // The whole line has to match, so extra text or a missing stage fails. In that case *out keeps
    // its old contents.
    if (!std::regex_match(line, m, re)) return false;
    out->op = m[1];
    out->total = std::stod(m[2]);
    // Groups 1 and 2 are the name and the total, so stages 0 to 8 come from groups 3 to 11.
    for (int i = 0; i < 9; ++i) out->stage[i] = std::stod(m[3 + i]);
    return true;
}

}  // namespace

PLYRA_CHILD_SCENARIO(prof_enabled) {
    // This first call has to come before setenv, since it fixes the value that the second call
    // must still return.
    const bool before = CommitProfiler::IsEnabled();
    setenv("PLYRA_COMMIT_PROF", before ? "0" : "1", 1);  // changing it later has no effect
    std::printf("%d %d\n", before, CommitProfiler::IsEnabled());
    return 0;
}

TEST(CommitProfiler, SwitchIsExactlyOne) {
    // Only the exact text "1" switches the profiler on. An empty value and an unset variable are
    // separate cases, and both mean off.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::string("1"), "1 1\n"}, {std::string("0"), "0 0\n"},   {std::string("01"), "0 0\n"},
        {std::string("1 "), "0 0\n"}, {std::string("true"), "0 0\n"}, {std::string(""), "0 0\n"},
        {std::nullopt, "0 0\n"},
    };
    for (const auto& [value, want] : cases) {
        SCOPED_TRACE(value ? "'" + *value + "'" : "unset");
        const auto r = RunChild("prof_enabled", {}, {{"PLYRA_COMMIT_PROF", value}});
        ASSERT_TRUE(r.exited && r.exit_code == 0);
        EXPECT_EQ(r.out, want);
    }
}

PLYRA_CHILD_SCENARIO(prof_flow) {
    CommitProfiler& p = CommitProfiler::Instance();
    // 1. An action whose follow-up stages outlast it: total = sum of stages.
    CommitProfiler::BeginAction("Cut");
    // The action ends before its stages run. They still belong to its record, which stays armed
    // until it is printed, but their time counts as untracked.
    CommitProfiler::EndAction();
    {
        CommitProfiler::ScopedStage s(CommitProfiler::kStageIslands);
        Busy(30);
    }
    {
        CommitProfiler::ScopedStage s(CommitProfiler::kStageGpuUv);
        // Both timers cover the same 20 ms, and each adds it to its own slot.
        CommitProfiler::ScopedStage nested(CommitProfiler::kStageChunks);
        Busy(20);
    }
    std::printf("untracked=%.1f action=%.1f\n", p.untracked_ms, p.action_ms);
    CommitProfiler::OnFrameEnd(true);  // work pending: not yet
    std::printf("after frame 1\n");
    CommitProfiler::OnFrameEnd(true);  // second frame: printed anyway
    std::printf("after frame 2\n");

    // 2. Nested actions: renamed by a non-empty name, not by an empty one.
    CommitProfiler::BeginAction("");
    CommitProfiler::BeginAction("Weld");
    CommitProfiler::BeginAction("");
    {
        CommitProfiler::ScopedStage s(CommitProfiler::kStageUndo);
        Busy(5);
    }
    CommitProfiler::EndAction();
    CommitProfiler::EndAction();
    // Three begins and two ends leave depth 1, so the action is still open; only the last end
    // closes it.
    std::printf("open=%d depth=%d\n", p.action_open, p.action_depth);
    CommitProfiler::EndAction();
    std::printf("open=%d depth=%d armed=%d\n", p.action_open, p.action_depth, p.armed);
    // 3. A second action in the same frame prints the first one first.
    CommitProfiler::BeginAction("Move");
    std::printf("after begin\n");
    Busy(10);
    CommitProfiler::EndAction();
    {
        // Index 9 is one past the last slot. The depth must still rise to 1, and none of the nine
        // slots of "Move" may change.
        CommitProfiler::ScopedStage s(9);  // beyond the table: counted in depth only
        std::printf("depth=%d\n", p.stage_depth);
    }
    // With no work pending the line is printed at once, without the extra frame that "Cut" waited
    // for.
    CommitProfiler::OnFrameEnd(false);
    // 4. A stage with nothing armed adds nothing anywhere.
    {
        CommitProfiler::ScopedStage s(CommitProfiler::kStageSlimInv);
        Busy(5);
    }
    std::printf("idle slim_inv=%.1f armed=%d\n", p.stage_ms[7], p.armed);
    // 5. Stage timers on another thread leave the record alone.
    CommitProfiler::BeginAction("Relax");
    CommitProfiler::EndAction();
    // "Relax" is armed at this point, so a worker's time would reach its islands slot if threads
    // were not told apart.
    std::thread worker([] {
        for (int i = 0; i < 1000; ++i) {
            CommitProfiler::ScopedStage s(CommitProfiler::kStageIslands);
        }
        CommitProfiler::ScopedStage s(CommitProfiler::kStageIslands);
        Busy(20);
    });
    // Joining first means the worker has finished before the fields are read.
    worker.join();
    std::printf("worker islands=%.1f depth=%d\n", p.stage_ms[1], p.stage_depth);
    CommitProfiler::OnFrameEnd(false);
    return 0;
}

TEST(CommitProfiler, LinesAndTotals) {
    const auto r = RunChild("prof_flow", {}, {{"PLYRA_COMMIT_PROF", "1"}});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    const auto l = Lines(r.out);
    // Nine lines come from the scenario's own prints and four from the profiler (Cut, Weld, Move,
    // Relax). A record printed twice or not at all changes the count.
    ASSERT_EQ(l.size(), 13u) << r.out;
    Parsed a;
    // 1.
    double untracked = 0, action = 0;
    ASSERT_EQ(std::sscanf(l[0].c_str(), "untracked=%lf action=%lf", &untracked, &action), 2) << l[0];
    EXPECT_GE(untracked, 50.0) << "both outer stages ran with no action open";
    EXPECT_EQ(l[1], "after frame 1");
    ASSERT_TRUE(Parse(l[2], &a)) << l[2];
    EXPECT_EQ(a.op, "Cut");
    EXPECT_GE(a.stage[1], 30.0);
    EXPECT_GE(a.stage[2], 20.0);
    EXPECT_GE(a.stage[5], 20.0) << "a nested stage adds to its own slot";
    double sum = 0;
    for (double s : a.stage) sum += s;
    // The stages add up to about 30 + 20 + 20 = 70 ms against about 50 ms untracked, so the total
    // is their sum. Four non-zero figures rounded to 0.1 ms can differ by at most 4 * 0.05 = 0.2.
    EXPECT_NEAR(a.total, sum, 0.35) << "the stages together outlast action and untracked work";
    EXPECT_EQ(l[3], "after frame 2");
    // 2.
    EXPECT_EQ(l[4], "open=1 depth=1");
    EXPECT_EQ(l[5], "open=0 depth=0 armed=1");
    // 3.
    ASSERT_TRUE(Parse(l[6], &a)) << l[6];
    EXPECT_EQ(a.op, "Weld");
    EXPECT_GE(a.stage[0], 5.0);
    EXPECT_EQ(l[7], "after begin");
    EXPECT_EQ(l[8], "depth=1");
    ASSERT_TRUE(Parse(l[9], &a)) << l[9];
    EXPECT_EQ(a.op, "Move");
    // The opposite case to "Cut": no stage has any time, so the total comes from the action
    // itself.
    EXPECT_GE(a.total, 10.0) << "the action's own time";
    for (double s : a.stage) EXPECT_EQ(s, 0.0);
    // 4.
    EXPECT_EQ(l[10], "idle slim_inv=0.0 armed=0");
    // 5.
    EXPECT_EQ(l[11], "worker islands=0.0 depth=0");
    ASSERT_TRUE(Parse(l[12], &a)) << l[12];
    EXPECT_EQ(a.op, "Relax");
    EXPECT_EQ(a.stage[1], 0.0);
}

// Runs a full action, stage and frame end with the switch unset, then prints the fields that would
// have moved.
PLYRA_CHILD_SCENARIO(prof_off) {
    CommitProfiler::BeginAction("Cut");
    {
        CommitProfiler::ScopedStage s(CommitProfiler::kStageUndo);
    }
    CommitProfiler::EndAction();
    CommitProfiler::OnFrameEnd(false);
    const CommitProfiler& p = CommitProfiler::Instance();
    std::printf("%d %d %d\n", p.armed, p.action_depth, p.stage_depth);
    return 0;
}

TEST(CommitProfiler, OffDoesNothing) {
    const auto r = RunChild("prof_off", {}, {{"PLYRA_COMMIT_PROF", std::nullopt}});
    ASSERT_TRUE(r.exited && r.exit_code == 0);
    // Comparing the whole output also proves that no profiler line was printed.
    EXPECT_EQ(r.out, "0 0 0\n");
}
