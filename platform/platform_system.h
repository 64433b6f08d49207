#pragma once
// Clocks, thread ids, processor and memory figures, the operating-system
// text and what the running executable looks like in memory. Every function
// marked "signal-safe" may be called from a fatal-signal handler: it takes no
// lock, uses no heap and no stdio.

#include <cstddef>
#include <cstdint>

#include "platform/platform_cpu.h"

namespace plyra::platform {

// Milliseconds of a monotonic clock that counts from an arbitrary fixed
// point (boot). Signal-safe.
uint64_t MonotonicMs();

// Wall-clock time in nanoseconds since 1970-01-01 UTC. Signal-safe.
int64_t RealtimeNs();

// Kernel id of the calling thread. Signal-safe.
uint32_t CurrentThreadId();

// CurrentProcessId() (signal-safe) comes from platform_cpu.h.

// Number of online logical processors (at least 1).
uint32_t LogicalProcessorCount();

// "Linux (Kernel <release>)", or "Linux x64" when the kernel cannot be asked.
void FormatOsVersion(char* out, size_t cap);

struct LocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The local time now, through the C library's time-zone rules.
LocalTime LocalTimeNow();

// Remembers the current offset of local time from UTC so that
// LocalTimeNowSignalSafe can convert without the C library's locks.
void CacheLocalTimeOffset();

// The local time now from the cached offset (UTC before any
// CacheLocalTimeOffset call). Signal-safe.
LocalTime LocalTimeNowSignalSafe();

struct MemoryStatus {
    uint64_t total_bytes = 0;
    uint64_t available_bytes = 0;
    uint32_t load_percent = 0;  // 100 * (total - available) / total
};

// Physical memory figures from the kernel. Signal-safe.
bool QueryMemoryStatus(MemoryStatus* out);

// What this process can still take, from every bound the system puts on it.
enum class MemoryBound : uint8_t {
    kAvailable,     // the machine's available memory (MemAvailable)
    kAddressSpace,  // the process's address-space limit (RLIMIT_AS)
    kData,          // the process's data limit (RLIMIT_DATA)
    kGroup,         // the memory limit of its control group
};
struct MemoryRoom {
    uint64_t physical_bytes = 0;   // memory installed
    uint64_t available_bytes = 0;  // the machine's available memory
    // The least room among the bounds: what a new allocation of this
    // process can take before one of them refuses it, or the machine runs
    // out. Room under the process's limits counts the free heap it already
    // holds (`heap_free_bytes`), which counts against them already.
    uint64_t free_bytes = 0;
    MemoryBound bound = MemoryBound::kAvailable;  // the bound that gives `free_bytes`
    uint64_t limit_bytes = 0;  // that bound's size (physical memory for kAvailable)
};

// Reads every bound now (the limits as the process's own soft limits; the
// group's usage less the file cache it could drop). `heap_free_bytes` is
// what the allocator holds free (platform_heap.h). False only when not even
// the machine's memory could be read.
bool QueryMemoryRoom(uint64_t heap_free_bytes, MemoryRoom* out);

// Whether `bytes` more fit under the process's address-space and data
// limits (true where neither is set or the kernel does not say).
bool LimitsLeaveRoom(uint64_t bytes);

// Whether `threads` new threads' stacks fit under the process's
// address-space and data limits, with a little room to spare. The OpenMP
// runtime ends the process when it cannot make a team's thread.
bool ThreadStacksFit(int threads);

// Resident memory of this process: now and its peak since start or since the
// last ResetPeakResident (0 when the kernel does not say).
struct ResidentMemory {
    uint64_t current_bytes = 0;
    uint64_t peak_bytes = 0;
};
bool QueryResidentMemory(ResidentMemory* out);

// The largest peak resident size among the child processes this process
// has waited for (0 when none, or the kernel does not say).
uint64_t ChildrenPeakResidentBytes();

// Starts a new peak-resident measurement from the current size, so that
// each stage of a benchmark gets a peak of its own. False when the kernel
// does not offer it.
bool ResetPeakResident();

// Full path of the running executable (from the process's own procfs link),
// zero-terminated. Returns the length, or 0 on failure; returns `cap` when
// the buffer was too small (the text is then cut).
size_t ReadExecutablePath(char* out, size_t cap);

// Where the executable's first loaded segment lies in memory (the value the
// module lookup reports as the executable's base).
uint64_t ExecutableLoadBase();

// The lowest segment address recorded in the executable file itself (0 for
// position-independent executables), read from the file at `path` when it is
// non-null and readable, else from the program headers in memory.
uint64_t ExecutableImageBase(const char* path);

}  // namespace plyra::platform
