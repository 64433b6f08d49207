#include "platform/platform_process.h"
#include "platform/platform_time_slice.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plyra::platform {

namespace {

ChildOutcome RunReading(const std::vector<std::string>& argv, const std::function<void(int)>& consume,
                        bool search_path) {
    ChildOutcome r;
    if (argv.empty() || argv[0].empty()) return r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    // A wider pipe: the child blocks less often on a large record.
    (void)fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = 0;
    int rc = 0;
    {
        const SystemTimeSliceScope systemSlice;
        rc = search_path ? posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ)
                         : posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    r.started = true;
    consume(fds[0]);
    // Drain what the consumer left, so the child never blocks on a full pipe.
    char buf[1 << 12];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return r;
    }
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signaled = true;
        r.signal = WTERMSIG(status);
    }
    return r;
}

ChildOutcome RunCapturing(const std::vector<std::string>& argv, std::string& output, bool search_path) {
    return RunReading(
        argv,
        [&output](int fd) {
            char buf[1 << 16];
            for (;;) {
                const ssize_t n = read(fd, buf, sizeof(buf));
                if (n > 0) {
                    output.append(buf, static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                break;
            }
        },
        search_path);
}

}  // namespace

ChildOutcome RunChildCapturingOutput(const std::vector<std::string>& argv, std::string& output) {
    return RunCapturing(argv, output, false);
}

ChildOutcome RunChildReadingOutput(const std::vector<std::string>& argv, const std::function<void(int fd)>& consume) {
    return RunReading(argv, consume, false);
}

ChildOutcome RunProgramCapturingOutput(const std::vector<std::string>& argv, std::string& output) {
    return RunCapturing(argv, output, true);
}

int TakeStandardOutputForRecord() {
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
            if (null_fd > 2) close(null_fd);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(args[0], args.data());
        const int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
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
    if (got == static_cast<ssize_t>(sizeof e)) {
        if (error_code) *error_code = e;
        return false;
    }
    return true;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace plyra::platform
