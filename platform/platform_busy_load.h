#pragma once
// Competing load for benchmarks: K child processes that each spin on a core
// until they are stopped, so a run can be measured beside other busy
// programs as artists' machines are.

#include <sys/types.h>

#include <vector>

namespace plyra::platform {

class BusyLoad {
public:
    BusyLoad() = default;
    ~BusyLoad() { Stop(); }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    // Starts `count` spinning children (they also end if this process dies).
    // Returns how many started.
    int Start(int count);
    // Ends and reaps every child.
    void Stop();
    int Running() const { return static_cast<int>(children_.size()); }

private:
    std::vector<pid_t> children_;
};

}  // namespace plyra::platform
