// An edit the UI thread runs itself, when memory runs out inside it: the
// editor runs in a child that fills its own limited address space, leaves a
// little of it free and runs a command on the whole mesh (the reset of the
// UVs, a rotation, a weld of the seams) as the frame loop runs it (one
// refusable step). Whatever the room left, the child
// lives on; an edit that ran short says "Not enough memory to ..." in the
// status line and leaves the UVs, the seams, the constraints, the selection
// and both sides of the undo history as they were; one that fit is done.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/forked_child.h"

namespace {

using plyra::test::ChildEnding;

// The child's team has four threads, as on a small machine, so that what it
// holds does not depend on this one's cores (or `threads`); `before` is what
// the child runs ahead of the edit ("view": a frame of the 3D view).
ChildEnding RunProbe(const std::string& edit, const std::string& leaveKib, const std::string& around,
                     const std::string& what, const std::string& threads = "4", const std::string& before = "") {
    std::vector<std::string> args{PLYRA_UI_STEP_MEMORY_PROBE, edit, leaveKib, around, what};
    if (!before.empty()) args.push_back(before);
    return plyra::test::EndingOfAProgram(args, {{"OMP_NUM_THREADS", threads.c_str()}});
}

}  // namespace

TEST(UiStepMemory, AnEditThatRunsShortIsRefusedAndChangesNothing) {
    struct Edit {
        const char* arg;
        const char* message;
    };
    const Edit edits[] = {{"reset_uv", "reset the UVs"}, {"rot_90_cw", "rotate the UVs"}, {"weld_seam", "weld the seams"}};
    for (const Edit& e : edits) {
        const std::regex refusedLine(std::string("status=Not enough memory to ") + e.message +
                                     " \\(([0-9]+\\.[0-9] GB|[0-9]+ MB) free\\): nothing was changed\n");
        int refused = 0, done = 0;
        // From no room at all to room for the whole edit.
        for (const char* leaveKib : {"0", "64", "512", "2048", "8192", "65536"}) {
            SCOPED_TRACE(std::string(e.arg) + " leaving " + leaveKib + " KiB");
            const ChildEnding r = RunProbe(e.arg, leaveKib, "400", e.message);
            ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out;
            ASSERT_EQ(r.code, 0) << r.out;
            if (r.out.find("refused=1\n") != std::string::npos) {
                ++refused;
                EXPECT_TRUE(std::regex_search(r.out, refusedLine)) << r.out;
                EXPECT_NE(r.out.find("document_untouched=1\n"), std::string::npos) << r.out;
            } else {
                ++done;
                EXPECT_EQ(r.out.find("Not enough memory"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("document_untouched=0\n"), std::string::npos) << r.out;
            }
        }
        EXPECT_GT(refused, 0) << e.arg << ": with no room left the edit must run short";
        EXPECT_GT(done, 0) << e.arg << ": with room enough the edit must go through";
    }
}

// The 3D view's loops run on teams of four beside a job; the UI thread's
// own team is wider (eight here). A frame of the view, then an edit at the
// full width, with the memory nearly gone: the runtime would have ended the
// four threads the view's team left out and made them again for the edit,
// where one that cannot be made ends the process. The UI thread keeps its
// team whole instead: no thread is made, and the edit is refused or done as
// before.
TEST(UiStepMemory, AnEditAfterTheViewsSmallTeamMakesNoThread) {
    const std::regex refusedLine(
        "status=Not enough memory to rotate the UVs \\(([0-9]+\\.[0-9] GB|[0-9]+ MB) free\\): nothing was changed\n");
    for (const char* leaveKib : {"0", "512", "8192", "65536"}) {
        SCOPED_TRACE(std::string("leaving ") + leaveKib + " KiB");
        const ChildEnding r = RunProbe("rot_90_cw", leaveKib, "400", "rotate the UVs", "8", "view");
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out;
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("threads_made=0\n"), std::string::npos) << r.out;
        if (r.out.find("refused=1\n") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(r.out, refusedLine)) << r.out;
            EXPECT_NE(r.out.find("document_untouched=1\n"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("document_untouched=0\n"), std::string::npos) << r.out;
        }
    }
}
