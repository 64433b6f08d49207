#include "platform/platform_thread_policy.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

extern char** environ;

namespace plyra::platform {

namespace {
// Set by the restart so that the restarted process, and every child it
// starts, can tell the program's own choices from the user's and never
// starts again: "program" when the program chose the wait setting, "user"
// when the user had (the restart was then for the allocator alone).
constexpr const char* kMarker = "PLYRA_THREAD_POLICY";
// Likewise for the allocator: "program" when the program chose it.
constexpr const char* kMemoryMarker = "PLYRA_MEMORY_POLICY";
constexpr const char* kTunables = "GLIBC_TUNABLES";

bool IsSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

bool Is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, value) == 0;
}

void UndoRestartSettings(bool spin, bool tunables) {
    if (spin) unsetenv("GOMP_SPINCOUNT");
    if (tunables) {
        unsetenv(kTunables);
        unsetenv(kMemoryMarker);
    }
    unsetenv(kMarker);
}
}  // namespace

ThreadPolicy ApplyProgramThreadPolicy(char** argv) {
    if (Is(kMarker, "program")) return ThreadPolicy::kProgramChosen;
    if (Is(kMarker, "user")) return ThreadPolicy::kUserChosen;
    const bool userThreads = IsSet("OMP_WAIT_POLICY") || IsSet("GOMP_SPINCOUNT");
    const bool userTunables = IsSet(kTunables);
    const ThreadPolicy unchanged = userThreads ? ThreadPolicy::kUserChosen : ThreadPolicy::kRestartFailed;
    if (userThreads && userTunables) return ThreadPolicy::kUserChosen;
    if (argv == nullptr || argv[0] == nullptr) return unchanged;
    const bool setSpin = !userThreads, setTunables = !userTunables;
    bool ok = setenv(kMarker, userThreads ? "user" : "program", 1) == 0;
    if (ok && setSpin) ok = setenv("GOMP_SPINCOUNT", kProgramSpinCount, 1) == 0;
    if (ok && setTunables)
        ok = setenv(kTunables, kProgramAllocatorTunables, 1) == 0 && setenv(kMemoryMarker, "program", 1) == 0;
    if (!ok) {
        UndoRestartSettings(setSpin, setTunables);
        return unchanged;
    }
    // The same program, the same arguments, the same process id.
    execv("/proc/self/exe", argv);
    UndoRestartSettings(setSpin, setTunables);
    return unchanged;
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

std::vector<std::string> UserEnvironment() {
    // The markers say which settings are the program's: they are read from
    // this process before anything is left out.
    const bool ownSpin = Is(kMarker, "program");
    const bool ownTunables = Is(kMemoryMarker, "program");
    const auto named = [](std::string_view entry, const char* name) {
        const size_t n = std::strlen(name);
        return entry.size() > n && entry.compare(0, n, name) == 0 && entry[n] == '=';
    };
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (named(entry, kMarker) || named(entry, kMemoryMarker)) continue;
        if (ownSpin && named(entry, "GOMP_SPINCOUNT")) continue;
        if (ownTunables && named(entry, kTunables)) continue;
        out.emplace_back(entry);
    }
    return out;
}

std::string DescribeMemoryPolicy() {
    const char* v = std::getenv(kTunables);
    if (v == nullptr || *v == '\0') return "default";
    return std::string(Is(kMemoryMarker, "program") ? "program (" : "user (") + v + ")";
}

}  // namespace plyra::platform
