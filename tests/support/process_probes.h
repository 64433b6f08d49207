#pragma once
// What a test of child processes looks at afterwards: the descriptors this
// process holds, whether a child of it is left unreaped, and whether some
// process (not necessarily ours) still runs.
#include <dirent.h>
#include <errno.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace plyra::test {

inline size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// No child of this process is left unreaped.
inline bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Waits up to two seconds for the process to be gone, or a zombie waiting
// for its parent: it runs no more either way.
inline bool ProcessEnded(pid_t pid) {
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(stat_path);
        const std::string stat((std::istreambuf_iterator<char>(in)), {});
        const size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace plyra::test
