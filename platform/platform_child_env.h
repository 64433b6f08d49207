#pragma once
// Inside platform/: the environment a child process starts with. Other
// programs get the user's (platform_thread_policy.h: the program's own
// wait and allocator choices left out); the program's own helpers get the
// program's whole environment, its choices and their markers included.

#include <string>
#include <vector>

namespace plyra::platform {

class ChildEnvironment {
public:
    enum class Kind {
        kUser,     // another program, run on the user's behalf
        kProgram,  // a helper of this program, doing its work in its place
    };
    explicit ChildEnvironment(Kind kind);

    // Adds NAME=value, or replaces the entry of that name.
    void Set(const std::string& name, const std::string& value);
    // The block for execve and posix_spawn: valid while this object lives
    // unchanged. Built before a fork, so that the child only reads it.
    char** Block();

private:
    std::vector<std::string> entries_;
    std::vector<char*> block_;
};

}  // namespace plyra::platform
