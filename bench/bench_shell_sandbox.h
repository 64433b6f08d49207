#pragma once
// The private folders a benchmark that runs the real shell in-process gives
// it: a configuration folder with the first-run setup marked done (its modal
// would keep the loop busy) and a runtime folder of its own, so the user's
// settings are never read and no hand-off reaches a running instance.

#include <string>

namespace plyra::bench {

class ShellSandbox {
public:
    // Creates "<temp dir>/<prefix>XXXXXX" (mode 0700, a name no other user
    // can guess or plant) and points XDG_CONFIG_HOME and XDG_RUNTIME_DIR
    // into it. Ok() is false when the folder could not be made.
    explicit ShellSandbox(const std::string& prefix);
    // Removes the folder and everything the shell wrote into it.
    ~ShellSandbox();
    ShellSandbox(const ShellSandbox&) = delete;
    ShellSandbox& operator=(const ShellSandbox&) = delete;

    bool Ok() const { return !base_.empty(); }
    const std::string& Path() const { return base_; }

private:
    std::string base_;
};

}  // namespace plyra::bench
