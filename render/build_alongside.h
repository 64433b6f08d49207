#pragma once
// CPU work on a helper thread while this thread makes driver calls. The
// driver clears a fresh buffer's storage on the thread creating it, so large
// uploads create their buffers while their contents are still being built.

#include <cstdint>
#include <functional>

namespace vesk_uv::render {

// From this many corners on, a mesh upload builds beside its buffer creation.
inline constexpr uint64_t kBuildAlongsideCorners = 1u << 20;

// Runs `work` on a helper thread, on a team as large as this thread's, while
// this thread runs `here`; returns after both. A failure raised by `work` is
// raised again here. False, with neither run, when no thread can be started.
bool BuildAlongside(const std::function<void()>& work, const std::function<void()>& here);

}  // namespace vesk_uv::render
