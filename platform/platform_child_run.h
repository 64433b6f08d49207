#pragma once
// Inside platform/: the one way our child processes are started and read,
// bounded or not (platform_bounded_child.h, platform_process.h).

#include <functional>
#include <string>
#include <vector>

#include "platform/platform_bounded_child.h"
#include "platform/platform_child_env.h"

namespace plyra::platform {

struct ChildRunOptions {
    const ChildBounds* bounds = nullptr;  // null: none
    bool search_path = false;             // argv[0] is looked up on PATH
    bool own_group = true;                // the child leads a process group of its own
    // Another program (the user's environment) or a helper of ours.
    ChildEnvironment::Kind environment = ChildEnvironment::Kind::kUser;
};

ChildOutcome RunChild(const std::vector<std::string>& argv, const ChildRunOptions& options,
                      const std::function<void(ChildOutput&)>& consume);

}  // namespace plyra::platform
