#include "platform/platform_busy_load.h"
#include "platform/platform_time_slice.h"

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plyra::platform {

int BusyLoad::Start(int count) {
    const pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            // Only async-signal-safe calls after fork in a threaded process.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            // A busy process stands for another program: the system's slice.
            UseSystemTimeSliceAfterFork();
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        children_.push_back(pid);
    }
    return Running();
}

void BusyLoad::Stop() {
    for (pid_t pid : children_) kill(pid, SIGKILL);
    for (pid_t pid : children_) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    children_.clear();
}

}  // namespace plyra::platform
