#pragma once
// A test's work run in a forked child, for what may end a process (memory
// limits the child sets on itself, say): the child's standard output, and
// whether it exited 0 rather than by a signal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace plyra::test {

// Runs child() in a forked process whose exit code is what it returns.
template <class Child>
::testing::AssertionResult ExitsZeroInAChild(Child&& child) {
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
    if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "exit " << WEXITSTATUS(status) << ": " << out;
    return ::testing::AssertionSuccess();
}

}  // namespace plyra::test
