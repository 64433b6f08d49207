#pragma once
// Processor figures for code that must not pull in the rest of the platform
// layer (the bridge core shared library links only this): how many logical
// processors the calling thread may run on, and which process is asking.

#include <cstdint>

namespace plyra::platform {

// Logical processors in the calling thread's affinity mask (at least 1).
// Falls back to the online processor count when the mask cannot be read.
uint32_t AffinityProcessorCount();

// Id of this process (signal-safe): a forked child tells its own threads
// from its parent's by it.
uint32_t CurrentProcessId();

}  // namespace plyra::platform
