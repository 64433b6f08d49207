#pragma once
// Processor and memory figures for code that must not pull in the rest of
// the platform layer (the bridge core shared library links only this): how
// many logical processors the calling thread may run on, which process is
// asking, the page-size hints for big fresh arrays, and how much processor
// time the calling thread has used.

#include <cstddef>
#include <cstdint>

namespace plyra::platform {

// Logical processors in the calling thread's affinity mask (at least 1).
// Falls back to the online processor count when the mask cannot be read.
uint32_t AffinityProcessorCount();

// Id of this process (signal-safe): a forked child tells its own threads
// from its parent's by it.
uint32_t CurrentProcessId();

// Processor time the calling thread has used so far (user and system, page
// faults included), in seconds; 0 when it cannot be read. Unlike a clock it
// does not run while the thread waits for a processor, so it measures the
// work of a call on a busy machine.
double ThreadCpuSeconds();

// Asks for large pages behind [ptr, ptr + bytes) before it is first written:
// big freshly allocated arrays then fault in far fewer, larger pages. A hint
// only; nothing changes when the system declines.
void AdviseLargePages(void* ptr, size_t bytes);
// Asks for small pages behind the whole pages of [ptr, ptr + bytes), for new
// memory a team is about to write first: on this machine large pages faulted
// from several threads at once clear several times slower than small ones.
// A hint only, like the above; the later of the two asked for a range holds.
void AdviseSmallPages(void* ptr, size_t bytes);

}  // namespace plyra::platform
