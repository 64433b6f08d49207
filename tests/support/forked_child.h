#pragma once
// A test's work run in a forked child, for what may end a process (memory
// limits the child sets on itself, say): how the child ended, and what it
// wrote on the stream the test reads back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace plyra::test {

struct ChildEnding {
    bool exited = false;           // by its own exit, not by a signal
    int code = -1;                 // its exit code when it exited
    int signal = 0;                // the signal that ended it, if one did
    std::string out;               // what it wrote on the stream read back
    const char* failed = nullptr;  // what could not be done to run it
};

// Runs child() in a forked process whose exit code is what it returns;
// `stream` (1, standard output, or 2, error output) is read back.
template <class Child>
ChildEnding EndingOfAChild(Child&& child, int stream = 1) {
    ChildEnding e;
    int fds[2];
    if (pipe(fds) != 0) {
        e.failed = "no pipe";
        return e;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        e.failed = "no fork";
        return e;
    }
    if (pid == 0) {
        dup2(fds[1], stream);
        close(fds[0]);
        close(fds[1]);
        _exit(child());
    }
    close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) e.out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        e.failed = "no wait";
        return e;
    }
    e.exited = WIFEXITED(status);
    e.code = e.exited ? WEXITSTATUS(status) : -1;
    e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return e;
}

// Runs the program args[0] with the rest of `args` in a child, with the
// environment's `settings` (name, value) made first; its standard output is
// read back.
inline ChildEnding EndingOfAProgram(const std::vector<std::string>& args,
                                    const std::vector<std::pair<const char*, const char*>>& settings = {}) {
    return EndingOfAChild([&] {
        for (const auto& [name, value] : settings) setenv(name, value, 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        return 127;
    });
}

// Runs child() in a forked process whose exit code is what it returns.
template <class Child>
::testing::AssertionResult ExitsZeroInAChild(Child&& child) {
    const ChildEnding e = EndingOfAChild(std::forward<Child>(child));
    if (e.failed) return ::testing::AssertionFailure() << e.failed;
    if (!e.exited) return ::testing::AssertionFailure() << "ended by signal " << e.signal << ": " << e.out;
    if (e.code != 0) return ::testing::AssertionFailure() << "exit " << e.code << ": " << e.out;
    return ::testing::AssertionSuccess();
}

}  // namespace plyra::test
