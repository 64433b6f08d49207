/*
 * Starts child processes in two ways. The capturing calls share one path into RunChild, differing
 * in PATH lookup and environment, and gather output until reading ends. StartDetachedProcess
 * instead forks twice and learns through a close-on-exec pipe whether the exec worked, so it
 * returns after the launch, not after the program. Small helpers set up a child's output channel,
 * name signals and check program files.
 */
#include "platform/platform_process.h"
#include "platform/platform_child_env.h"
#include "platform/platform_child_run.h"
#include "platform/platform_time_slice.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plyra::platform {

namespace {

ChildOutcome RunCapturing(const std::vector<std::string>& argv, std::string& output, bool search_path) {
    ChildRunOptions options;
    options.search_path = search_path;
    // A program named by path is one of ours; one found on PATH is not.
    options.environment = search_path ? ChildEnvironment::Kind::kUser : ChildEnvironment::Kind::kProgram;
    // Desktop helpers stay in our process group, as programs started from a
    // terminal do.
    options.own_group = false;
    return RunChild(argv, options, [&output](ChildOutput& out) {
        char buf[1 << 16];
        for (int64_t n; (n = out.Read(buf, sizeof(buf))) > 0;) output.append(buf, static_cast<size_t>(n));
    });
}

}  // namespace

ChildOutcome RunChildCapturingOutput(const std::vector<std::string>& argv, std::string& output) {
    return RunCapturing(argv, output, false);
}

ChildOutcome RunProgramCapturingOutput(const std::vector<std::string>& argv, std::string& output) {
    return RunCapturing(argv, output, true);
}

int TakeStandardOutputForRecord() {
    // Asking for 3 or higher keeps the copy off the standard streams even when one of them is
    // closed; close-on-exec keeps it out of programs executed later.
    const int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return -1;
    if (dup2(2, 1) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string DescribeSignal(int signo) {
    const char* abbrev = sigabbrev_np(signo);
    const char* desc = sigdescr_np(signo);
    if (!abbrev) return "signal " + std::to_string(signo);
    std::string s = std::string("SIG") + abbrev;
    if (desc) s += std::string(" (") + desc + ")";
    return s;
}

bool StartDetachedProcess(const std::vector<std::string>& argv, int* error_code) {
    if (error_code) *error_code = 0;
    if (argv.empty() || argv[0].empty()) {
        if (error_code) *error_code = ENOENT;
        return false;
    }
    // Everything the children need is made before the fork: after it they
    // only make async-signal-safe calls.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ChildEnvironment env(ChildEnvironment::Kind::kUser);
    char** const envp = env.Block();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (error_code) *error_code = errno;
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        close(report[0]);
        close(report[1]);
        if (error_code) *error_code = e;
        return false;
    }
    if (child == 0) {
        setsid();
        UseSystemTimeSliceAfterFork();
        // Only the middle process is the caller's child. It exits at once, so the caller's wait is
        // short and the program itself is never left for the caller to reap.
        const pid_t grandchild = fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int e = errno;
                (void)!write(report[1], &e, sizeof e);
            }
            _exit(0);
        }
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            // If the caller had a standard stream closed, open can return 0, 1 or 2; closing that
            // would take the stream away again.
            if (null_fd > 2) close(null_fd);
        }
        // The blocked-signal mask survives fork and exec, so the program would otherwise start
        // with the caller's.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(args[0], args.data(), envp);
        const int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    // While the caller holds its own write end, the read below would never see the end of the
    // pipe.
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec (close-on-exec) or carries the
    // errno of the failure.
    int e = 0;
    ssize_t got;
    do {
        got = read(report[0], &e, sizeof e);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // A missing program makes execve fail with ENOENT, and that int arrives here whole; after a
    // successful exec the read returns 0.
    if (got == static_cast<ssize_t>(sizeof e)) {
        if (error_code) *error_code = e;
        return false;
    }
    return true;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // Directories can pass the execute check too, hence the regular-file test; stat follows
    // symbolic links, so a link to a program counts.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace plyra::platform
