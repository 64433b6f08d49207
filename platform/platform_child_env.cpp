/*
 * Keeps a child's environment as owned NAME=value strings and turns them into the null-ended
 * pointer array that spawn calls take, built on first request and dropped by a change.
 */
#include "platform/platform_child_env.h"

#include "platform/platform_thread_policy.h"

extern char** environ;

namespace plyra::platform {

ChildEnvironment::ChildEnvironment(Kind kind) {
    if (kind == Kind::kUser) {
        entries_ = UserEnvironment();
        return;
    }
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries_.emplace_back(*e);
}

void ChildEnvironment::Set(const std::string& name, const std::string& value) {
    // The old pointers may dangle once an entry is rewritten or the vector grows.
    block_.clear();
    // With the "=", setting AB leaves ABC=1 alone.
    const std::string prefix = name + "=";
    for (std::string& e : entries_)
        if (e.compare(0, prefix.size(), prefix) == 0) {
            e = prefix + value;
            return;
        }
    entries_.push_back(prefix + value);
}

char** ChildEnvironment::Block() {
    if (block_.empty()) {
        block_.reserve(entries_.size() + 1);
        for (std::string& e : entries_) block_.push_back(e.data());
        block_.push_back(nullptr);
    }
    return block_.data();
}

}  // namespace plyra::platform
