/*
 * Runs a child process over two pipes and talks to it in lines. Start spawns it and keeps the
 * parent's pipe ends, WriteLine feeds its input, and ReadLine collects its output in a buffer that
 * carries over between calls, since one read may bring half a line or several. Finish closes the
 * input, reaps the child and resets the state, after which Start may be called again.
 */
#include "platform/platform_child_pipe.h"
#include "platform/platform_child_env.h"
#include "platform/platform_time_slice.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>


namespace plyra::platform {

namespace {

// Monotonic, so setting the system clock cannot stretch or cut a time-out.
long long NowMs() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

LineChild::~LineChild() { Finish(2000); }

bool LineChild::Start(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& env) {
    if (pid_ > 0 || argv.empty()) return false;
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the original ends out of the child, while the copies made on 0 and 1
    // stay open there. If the child inherited the write end of its own input, it would never see
    // that input end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return false;
    }
    // It stands for another program (a host's plug-in): the user's
    // environment, with the caller's entries.
    ChildEnvironment environment(ChildEnvironment::Kind::kUser);
    for (const auto& [k, v] : env) environment.Set(k, v);
    std::vector<char*> args;
    std::vector<std::string> argv_s = argv;
    for (auto& s : argv_s) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    pid_t pid = -1;
    int rc = 0;
    {
        const SystemTimeSliceScope systemSlice;
        rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environment.Block());
    }
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop the child's ends: holding the output's write end would keep ReadLine
    // from seeing end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        return false;
    }
    pid_ = pid;
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    return true;
}

bool LineChild::WriteLine(const std::string& line) {
    if (to_child_ < 0) return false;
    const std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL does not exist for pipes: a dead reader would raise
        // SIGPIPE, which is ignored for the write's duration.
        struct sigaction ign{}, old{};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ign, &old);
        const ssize_t n = write(to_child_, data.data() + done, data.size() - done);
        sigaction(SIGPIPE, &old, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool LineChild::ReadLine(std::string* line, int timeout_ms) {
    // One deadline covers the whole line: with 100 ms, a first piece after 60 ms leaves 40 ms for
    // the next poll.
    const long long deadline = NowMs() + timeout_ms;
    for (;;) {
        // Buffered lines go out first, even with a zero time-out or after the child has closed its
        // output.
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        if (from_child_ < 0) return false;
        const long long left = deadline - NowMs();
        if (left <= 0) return false;
        struct pollfd p{from_child_, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[4096];
        const ssize_t n = read(from_child_, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error: the next pass returns false, and text without a final
        // newline is not handed out.
        if (n <= 0) {
            close(from_child_);
            from_child_ = -1;
            continue;
        }
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

int LineChild::Finish(int timeout_ms) {
    // A child that reads to the end of its input takes this as its signal to exit.
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
    int code = -1;
    if (pid_ > 0) {
        const long long deadline = NowMs() + timeout_ms;
        int status = 0;
        pid_t r = 0;
        while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && NowMs() < deadline) {
            struct timespec ts{0, 5000000};
            nanosleep(&ts, nullptr);
        }
        // Still running at the deadline. SIGKILL cannot be caught, so the blocking wait that reaps
        // it can follow, and the code stays -1.
        if (r == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        } else if (r == pid_ && WIFEXITED(status)) {
            code = WEXITSTATUS(status);
        }
        pid_ = -1;
    }
    if (from_child_ >= 0) close(from_child_);
    from_child_ = -1;
    buffer_.clear();
    return code;
}

}  // namespace plyra::platform
