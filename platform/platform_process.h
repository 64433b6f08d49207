#pragma once
// Short-lived child processes of our own helpers, started from an argument
// vector (never through a shell), whose standard output is collected.

#include <cstdint>
#include <string>
#include <vector>

namespace plyra::platform {

struct ChildOutcome {
    bool started = false;   // the child could be created
    bool exited = false;    // it returned from main or called exit
    int exit_code = 0;
    bool signaled = false;  // it was ended by a signal (abort, a crash)
    int signal = 0;
    // Set by bounded runs (platform_bounded_child.h): the parent ended it at
    // its time limit, on request, or when the reader of its output gave up;
    // its memory limit was in force.
    bool timed_out = false;
    bool cancelled = false;
    bool stopped = false;
    bool memory_limited = false;
    uint64_t peak_resident_bytes = 0;  // the child's own, as the kernel reports it
};

// Runs argv[0] (a path, not searched on PATH: a helper of this program,
// with the program's environment) with argv, standard input from /dev/null,
// standard error inherited, and appends everything it writes to its
// standard output to `output`; returns when the child has ended.
ChildOutcome RunChildCapturingOutput(const std::vector<std::string>& argv, std::string& output);

// The same for another program, looked up on PATH (argv[0] is its name), as
// the desktop's programs are; it gets the user's environment
// (platform_thread_policy.h).
ChildOutcome RunProgramCapturingOutput(const std::vector<std::string>& argv, std::string& output);

// For the child side: returns a private descriptor of the standard output
// (the channel back to the parent) and points descriptor 1 at standard
// error, so that stray prints of libraries cannot corrupt the record. -1 on
// failure.
int TakeStandardOutputForRecord();

// "SIGABRT (Aborted)" and the like; "signal N" for an unknown number.
std::string DescribeSignal(int signo);

// Starts argv[0] (a path, not searched on PATH: another program, with the
// user's environment) with argv as a process of its own session, standard
// streams on the null device, and does not wait for it: it is handed to init, which reaps it. True once the program has
// been executed; false with the errno value in *error_code when it could
// not be started.
bool StartDetachedProcess(const std::vector<std::string>& argv, int* error_code);

// True when `path` names an existing regular file the process may execute.
bool IsExecutableFile(const std::string& path);

}  // namespace plyra::platform
