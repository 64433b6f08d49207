#pragma once
// Processor and memory figures for code that must not pull in the rest of
// the platform layer (the bridge core shared library links only this): how
// many logical processors the calling thread may run on, which process is
// asking, and the large-page hint for big fresh arrays.

#include <cstddef>
#include <cstdint>

namespace plyra::platform {

// Logical processors in the calling thread's affinity mask (at least 1).
// Falls back to the online processor count when the mask cannot be read.
uint32_t AffinityProcessorCount();

// Id of this process (signal-safe): a forked child tells its own threads
// from its parent's by it.
uint32_t CurrentProcessId();

// Asks for large pages behind [ptr, ptr + bytes) before it is first written:
// big freshly allocated arrays then fault in far fewer, larger pages. A hint
// only; nothing changes when the system declines.
void AdviseLargePages(void* ptr, size_t bytes);

}  // namespace plyra::platform
