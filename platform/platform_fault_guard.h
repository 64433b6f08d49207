#pragma once
// Turns a bus error inside a shared mapping into a failed operation.
//
// A page of a shared mapping that the object no longer backs (a peer shrank
// the object) or that cannot be given memory (its file system is full) is
// reported as SIGBUS on access, which would end the process. The guard is
// thread-local and covers one address range: a bus error inside it ends the
// guarded call early, and the call reports false; any other fault goes on to
// the crash handler (platform_fatal.h) or the default action as before.

#include <cstddef>
#include <cstdint>

namespace plyra::platform {

// Runs fn(ctx) under the guard for [region, region + region_size). fn must
// be plain memory work that owns nothing: a fault leaves it without running
// destructors. Guards do not nest; an inner call runs unguarded by the outer
// range. True when fn ran to its end.
bool RunWithBusErrorGuard(const void* region, size_t region_size, void (*fn)(void*), void* ctx);

// memcpy / memset under the guard; false when a bus error cut them short
// (the destination then holds a partial copy).
bool GuardedCopy(void* dst, const void* src, size_t bytes, const void* region, size_t region_size);
bool GuardedFill(void* dst, int value, size_t bytes, const void* region, size_t region_size);

// Bus errors the guards have caught in this process (tests, diagnostics).
uint64_t GuardedBusErrorCount();

namespace detail {
// For the crash handler: true when the calling thread's guard covers the
// faulting address; then ResumeGuardedFault() leaves the handler into the
// guarded call's failure path and does not return.
bool GuardCoversFault(int signo, const void* fault_address);
[[noreturn]] void ResumeGuardedFault();
}  // namespace detail

}  // namespace plyra::platform
