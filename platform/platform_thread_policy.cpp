#include "platform/platform_thread_policy.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace plyra::platform {

namespace {
// Set beside the spin count so that the restarted process, and every child
// it starts, can tell the program's own choice from the user's.
constexpr const char* kMarker = "PLYRA_THREAD_POLICY";

bool IsSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}
}  // namespace

ThreadPolicy ApplyProgramThreadPolicy(char** argv) {
    const char* marker = std::getenv(kMarker);
    if (marker != nullptr && std::strcmp(marker, "program") == 0) return ThreadPolicy::kProgramChosen;
    if (IsSet("OMP_WAIT_POLICY") || IsSet("GOMP_SPINCOUNT")) return ThreadPolicy::kUserChosen;
    if (argv == nullptr || argv[0] == nullptr) return ThreadPolicy::kRestartFailed;
    if (setenv("GOMP_SPINCOUNT", kProgramSpinCount, 1) != 0 || setenv(kMarker, "program", 1) != 0) {
        unsetenv("GOMP_SPINCOUNT");
        unsetenv(kMarker);
        return ThreadPolicy::kRestartFailed;
    }
    // The same program, the same arguments, the same process id.
    execv("/proc/self/exe", argv);
    unsetenv("GOMP_SPINCOUNT");
    unsetenv(kMarker);
    return ThreadPolicy::kRestartFailed;
}

std::string DescribeThreadPolicy(ThreadPolicy policy) {
    auto value = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(name) + "=" + (v != nullptr ? v : "");
    };
    switch (policy) {
        case ThreadPolicy::kUserChosen:
            return "user (" + (IsSet("OMP_WAIT_POLICY") ? value("OMP_WAIT_POLICY") : value("GOMP_SPINCOUNT")) + ")";
        case ThreadPolicy::kProgramChosen: return "program (" + value("GOMP_SPINCOUNT") + ")";
        case ThreadPolicy::kRestartFailed: return "runtime default (restart failed)";
    }
    return "unknown";
}

}  // namespace plyra::platform
