/*
 * Builds a throwaway configuration and runtime folder tree, points the process's XDG variables at
 * it and deletes it on destruction, so the object has to outlive the shell run.
 */
#include "bench/bench_shell_sandbox.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/platform_file_info.h"
#include "platform/platform_io.h"

namespace plyra::bench {

ShellSandbox::ShellSandbox(const std::string& prefix) {
    base_ = plyra::platform::MakePrivateTempFolder(prefix);
    if (base_.empty()) return;
    const std::filesystem::path base(base_);
    std::error_code ec;
    std::filesystem::create_directories(base / "run", ec);
    std::filesystem::create_directories(base / "cfg" / "Plyra", ec);
    if (ec) {
        std::filesystem::remove_all(base, ec);
        // An empty base_ makes Ok() false and leaves the destructor nothing to remove.
        base_.clear();
        return;
    }
    plyra::platform::SetEnv("XDG_CONFIG_HOME", (base / "cfg").c_str());
    plyra::platform::SetEnv("XDG_RUNTIME_DIR", (base / "run").c_str());
    // The temporary stream closes when this statement ends, flushing the file before the
    // constructor returns.
    std::ofstream(base / "cfg" / "Plyra" / "plyra_settings.ini") << "welcome_completed=1\n";
}

ShellSandbox::~ShellSandbox() {
    if (base_.empty()) return;
    std::error_code ec;
    // With ec, a failed removal is not thrown; an exception leaving a destructor would end the
    // process.
    std::filesystem::remove_all(base_, ec);
}

}  // namespace plyra::bench
