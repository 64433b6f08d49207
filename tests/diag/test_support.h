#pragma once
// Helpers for tests that need a fresh process: the crash logger keeps
// process-wide state (start time, byte count, installed handlers), and the
// crash tests must watch a process die. A scenario is a function registered
// by name; RunChild re-executes the test binary, which then runs only that
// scenario (see the main() in test_support.cpp).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plyra_test {

using Scenario = std::function<int(const std::vector<std::string>& args)>;

bool RegisterScenario(const std::string& name, Scenario fn);

#define PLYRA_CHILD_SCENARIO(name)                                                   \
    static int ChildScenario_##name(const std::vector<std::string>& args);           \
    [[maybe_unused]] static const bool s_registered_##name =                         \
        ::plyra_test::RegisterScenario(#name, ChildScenario_##name);                 \
    static int ChildScenario_##name([[maybe_unused]] const std::vector<std::string>& args)

struct ChildResult {
    bool exited = false;
    int exit_code = -1;
    bool signaled = false;
    int signal = 0;
    std::string out;
    std::string err;
};

// Environment changes for the child: a value sets the variable, nullopt
// removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs scenario `name` of this test binary in a child process (or, with
// `exe`, of another copy of it) and waits for it.
ChildResult RunChild(const std::string& name, const std::vector<std::string>& args = {}, const EnvChanges& env = {},
                     const std::string& exe = "");

// A fresh folder under the temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
// The lines of `text` that begin with `prefix`, in order.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);
bool WriteFile(const std::string& path, const std::string& data);
std::vector<std::string> ListNames(const std::string& dir);  // sorted, files and folders
// Sets the last-write (and access) time of a file to `seconds_ago` before now.
bool SetAgeSeconds(const std::string& path, long long seconds_ago);
std::string SelfExePath();

}  // namespace plyra_test
