#pragma once
// The process environment: the one place that reads it. Header-only, so the
// GPU library, which links none of the project's libraries, reads its
// switches through it as well.

#include <cstdlib>

namespace plyra::platform {

// The value of an environment variable, or nullptr when unset.
inline const char* GetEnv(const char* name) { return name != nullptr ? std::getenv(name) : nullptr; }

}  // namespace plyra::platform
