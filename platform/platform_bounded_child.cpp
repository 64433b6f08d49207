#include "platform/platform_bounded_child.h"
#include "platform/platform_child_run.h"
#include "platform/platform_system.h"
#include "platform/platform_time_slice.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>


namespace plyra::platform {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerShadow = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitizerShadow = true;
#else
constexpr bool kSanitizerShadow = false;
#endif
#else
constexpr bool kSanitizerShadow = false;
#endif

// How often a wait looks at the cancel flag and the clock.
constexpr int kSliceMs = 25;

void SleepMs(int ms) {
    struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

bool ChildMemoryLimitApplies() { return !kSanitizerShadow; }

// Everything one run knows of its child. Only the running thread touches it.
struct BoundedChildRun {
    pid_t pid = -1;
    int fd = -1;
    bool own_group = true;
    const ChildBounds* bounds = nullptr;
    uint64_t deadline_ms = 0;  // 0: none
    bool exited = false;       // the child has ended (a zombie until reaped)
    bool output_ended = false;
    bool reaped = false;
    ChildOutcome outcome;
    ChildOutput output;

    BoundedChildRun() { output.run_ = this; }
    BoundedChildRun(const BoundedChildRun&) = delete;
    BoundedChildRun& operator=(const BoundedChildRun&) = delete;

    // The child and everything it started still in its group.
    void EndGroup() {
        if (pid <= 0 || reaped) return;
        (void)kill(own_group ? -pid : pid, SIGKILL);
    }

    // Looks without reaping, so that the group id stays the child's until
    // the group has been ended.
    bool HasExited() {
        if (exited) return true;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            exited = true;
            // What it started goes with it: nothing may keep the pipe open.
            if (own_group) (void)kill(-pid, SIGKILL);
        }
        return exited;
    }

    // False once the flag or the clock has ended the child.
    bool WithinBounds() {
        if (outcome.timed_out || outcome.cancelled) return false;
        if (bounds->cancel != nullptr && bounds->cancel->load(std::memory_order_relaxed)) {
            outcome.cancelled = true;
            EndGroup();
            return false;
        }
        if (deadline_ms != 0 && MonotonicMs() >= deadline_ms) {
            outcome.timed_out = true;
            EndGroup();
            return false;
        }
        return true;
    }

    int WaitSliceMs() const {
        if (deadline_ms == 0) return kSliceMs;
        const uint64_t now = MonotonicMs();
        return now >= deadline_ms ? 0 : static_cast<int>(std::min<uint64_t>(kSliceMs, deadline_ms - now));
    }

    void Stop() {
        if (outcome.stopped || output_ended) return;
        if (!HasExited()) {
            outcome.stopped = true;
            EndGroup();
        }
        output_ended = true;
    }

    int64_t Read(void* data, size_t len) {
        if (outcome.stopped) return -1;
        if (output_ended) return 0;
        if (len == 0) return 0;
        for (;;) {
            if (!WithinBounds()) return -1;
            const bool gone = HasExited();
            struct pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, gone ? 0 : WaitSliceMs());
            if (r < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (r == 0) {
                // Checked before the poll: all it wrote was in the pipe then.
                if (gone) {
                    output_ended = true;
                    return 0;
                }
                continue;
            }
            const ssize_t n = read(fd, data, len);
            if (n > 0) return n;
            if (n == 0) {
                output_ended = true;
                return 0;
            }
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
    }

    // Reads and drops the rest of the output, then waits for the child to
    // end; both within the bounds.
    void DrainAndWait() {
        char buf[1 << 12];
        while (Read(buf, sizeof(buf)) > 0) {
        }
        while (!HasExited() && WithinBounds()) SleepMs(std::min(WaitSliceMs(), 5));
    }

    // Ends the group and reaps the child; every path goes through here.
    void Finish() {
        if (reaped || pid <= 0) {
            if (fd >= 0) close(fd);
            fd = -1;
            return;
        }
        if (!HasExited()) EndGroup();
        // Stragglers of the group go before its id is given back.
        if (own_group) (void)kill(-pid, SIGKILL);
        if (fd >= 0) close(fd);
        fd = -1;
        int status = 0;
        struct rusage usage {};
        pid_t r;
        while ((r = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
        }
        reaped = true;
        if (r != pid) return;
        outcome.peak_resident_bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024u;
        if (WIFEXITED(status)) {
            outcome.exited = true;
            outcome.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            outcome.signaled = true;
            outcome.signal = WTERMSIG(status);
        }
    }
};

int64_t ChildOutput::Read(void* data, size_t len) { return run_->Read(data, len); }

void ChildOutput::Stop() { run_->Stop(); }

namespace {

struct FinishOnExit {
    BoundedChildRun& run;
    ~FinishOnExit() { run.Finish(); }
};

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& argv, const ChildRunOptions& options,
                      const std::function<void(ChildOutput&)>& consume) {
    BoundedChildRun run;
    const ChildBounds none;
    run.bounds = options.bounds != nullptr ? options.bounds : &none;
    run.own_group = options.own_group;
    if (argv.empty() || argv[0].empty()) return run.outcome;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run.outcome;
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
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (run.own_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    ChildEnvironment env(options.environment);
    pid_t pid = 0;
    int rc = 0;
    const uint64_t start_ms = MonotonicMs();
    {
        const SystemTimeSliceScope systemSlice;
        rc = options.search_path ? posix_spawnp(&pid, args[0], &fa, &attr, args.data(), env.Block())
                                 : posix_spawn(&pid, args[0], &fa, &attr, args.data(), env.Block());
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return run.outcome;
    }
    run.pid = pid;
    run.fd = fds[0];
    FinishOnExit finish{run};
    // Set at once: the child is still loading its libraries, and from here
    // on every mapping that would take it past the limit fails.
    if (run.bounds->memory_bytes != 0 && ChildMemoryLimitApplies()) {
        const struct rlimit lim{run.bounds->memory_bytes, run.bounds->memory_bytes};
        if (prlimit(pid, RLIMIT_DATA, &lim, nullptr) != 0) {
            run.EndGroup();
            return run.outcome;  // not started as asked: reaped by `finish`
        }
        run.outcome.memory_limited = true;
    }
    run.outcome.started = true;
    if (run.bounds->time_limit_ms != 0) run.deadline_ms = start_ms + run.bounds->time_limit_ms;
    consume(run.output);
    run.DrainAndWait();
    run.Finish();
    return run.outcome;
}

ChildOutcome RunBoundedChild(const std::vector<std::string>& argv, const ChildBounds& bounds,
                             const std::function<void(ChildOutput&)>& consume) {
    ChildRunOptions options;
    options.bounds = &bounds;
    options.environment = ChildEnvironment::Kind::kProgram;
    return RunChild(argv, options, consume);
}

void EndWithParent() {
    const pid_t parent = getppid();
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the request was made.
    if (getppid() != parent) _exit(127);
}

}  // namespace plyra::platform
