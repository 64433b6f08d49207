/*
 * Derives the per-user configuration folder from the environment, creates it if missing and
 * succeeds only when a directory is there.
 */
#include "platform/platform_paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace plyra::platform {

bool GetRoamingConfigDir(std::string* out) {
    if (!out) return false;
    out->clear();
    namespace fs = std::filesystem;
    fs::path dir;
    // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        dir = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return false;
        dir = fs::path(home) / ".config";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The creation error is dropped because the check below decides: a folder that exists by now
    // passes.
    ec.clear();
    if (!fs::is_directory(dir, ec) || ec) return false;
    *out = dir.string();
    return true;
}

}  // namespace plyra::platform
