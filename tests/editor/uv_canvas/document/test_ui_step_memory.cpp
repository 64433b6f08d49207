// An edit the UI thread runs itself, when memory runs out inside it: the
// editor runs in a child that fills its own limited address space, leaves a
// little of it free and runs a command on the whole mesh (the reset of the
// UVs, a rotation, a weld of the seams) as the frame loop runs it (one
// refusable step). Whatever the room left, the child
// lives on; an edit that ran short says "Not enough memory to ..." in the
// status line and leaves the UVs, the seams, the constraints, the selection
// and both sides of the undo history as they were; one that fit is done.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {

struct ChildRun {
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::string out;
};

// The child's team has four threads, as on a small machine, so that what it
// holds does not depend on this one's cores (or `threads`); `before` is what
// the child runs ahead of the edit ("view": a frame of the 3D view).
ChildRun RunProbe(const std::string& edit, const std::string& leaveKib, const std::string& around,
                  const std::string& what, const std::string& threads = "4", const std::string& before = "") {
    ChildRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        setenv("OMP_NUM_THREADS", threads.c_str(), 1);
        const char* args[] = {PLYRA_UI_STEP_MEMORY_PROBE, edit.c_str(), leaveKib.c_str(), around.c_str(), what.c_str(),
                              before.empty() ? nullptr : before.c_str(), nullptr};
        execv(args[0], const_cast<char* const*>(args));
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exited = WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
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
            const ChildRun r = RunProbe(e.arg, leaveKib, "400", e.message);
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
        const ChildRun r = RunProbe("rot_90_cw", leaveKib, "400", "rotate the UVs", "8", "view");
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
