#include "platform/platform_thread_priority.h"

#include <sys/resource.h>

#include <cerrno>

namespace plyra::platform {

namespace {

// Linux keeps the nice value per thread: `who` 0 is the calling thread.
bool ReadNice(int& nice) {
    errno = 0;
    nice = getpriority(PRIO_PROCESS, 0);
    return !(nice == -1 && errno != 0);
}

// The main thread's nice as the process started, read once before any
// thread stepped down (static initialisation runs on the main thread).
const int kStartNice = [] {
    int n = 0;
    return ReadNice(n) ? n : 0;
}();

}  // namespace

bool LowerCallingThreadPriority(int steps) {
    if (steps < 1 || steps > 19) return false;
    int nice = 0;
    if (!ReadNice(nice)) return false;
    const int want = nice + steps > 19 ? 19 : nice + steps;
    if (want == nice) return false;
    return setpriority(PRIO_PROCESS, 0, want) == 0;
}

int CallingThreadPriorityStepsBelow() {
    int nice = 0;
    return ReadNice(nice) && nice > kStartNice ? nice - kStartNice : 0;
}

}  // namespace plyra::platform
