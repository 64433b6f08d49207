/*
 * Chooses what opens a target and starts it detached. A replacement opener, when set, is called
 * instead and its answer returned; otherwise PATH is searched on each call and the full path found
 * goes to StartDetachedProcess, which does no lookup itself.
 */
#include "platform/platform_shell_open.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/platform_process.h"

namespace plyra::platform {

namespace {

std::function<bool(const std::string&)>& Opener() {
    static std::function<bool(const std::string&)> s_opener;
    return s_opener;
}

// The first executable "xdg-open" on PATH.
std::string FindOpener() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry, by shell convention the current directory, is skipped: "/a::/b" tries
        // /a, then /b.
        if (!dir.empty()) {
            std::string candidate = std::string(dir) + "/xdg-open";
            if (IsExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace

bool OpenWithDesktop(const std::string& target) {
    if (target.empty()) return false;
    if (Opener()) return Opener()(target);
    const std::string exe = FindOpener();
    if (exe.empty()) return false;
    int err = 0;
    return StartDetachedProcess({exe, target}, &err);
}

void SetDesktopOpenerForTesting(std::function<bool(const std::string&)> opener) { Opener() = std::move(opener); }

}  // namespace plyra::platform
