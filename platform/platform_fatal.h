#pragma once
// Fatal-error hooks: signal handlers on an alternate stack, register capture,
// back-traces and module lookup for crash reports. Everything the handler
// path calls is signal-safe unless stated otherwise.

#include <cstddef>
#include <cstdint>

namespace plyra::platform {

struct CpuRegisters {
    uint64_t rip = 0, rsp = 0, rbp = 0, eflags = 0;
    uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0;
    uint64_t rsi = 0, rdi = 0, r8 = 0, r9 = 0;
    uint64_t r10 = 0, r11 = 0, r12 = 0, r13 = 0;
    uint64_t r14 = 0, r15 = 0;
    uint64_t err = 0;     // page-fault error code of the trap, when there was one
    uint64_t trapno = 0;
};

// What the processor or the program reported, in the platform's own terms,
// so that reports need no signal numbers or codes of their own.
enum class FatalKind : uint8_t {
    Other,
    AccessViolation,        // invalid memory access
    BusError,               // a mapped page that could not be read in
    IllegalInstruction,
    PrivilegedInstruction,
    IntDivideByZero,
    IntOverflow,
    FloatDivideByZero,
    FloatOverflow,
    FloatUnderflow,
    FloatInexact,
    FloatInvalid,
    FloatSubscript,
    Breakpoint,
    SingleStep,
    Abort,                  // the program aborted itself
};

struct FatalSignalInfo {
    int signo = 0;
    FatalKind kind = FatalKind::Other;
    const char* signal_name = "SIGNAL";  // "SIGSEGV", "SIGILL", "SIGFPE", "SIGABRT", else "SIGNAL"
    int code = 0;              // si_code
    bool user_sent = false;    // raised by a program (kill, raise, abort), not by the CPU
    uint64_t fault_address = 0;
    bool has_registers = false;
    CpuRegisters regs;
};

// Called on the alternate signal stack with the signal's description. When it
// returns, the default action is restored and the signal raised again, so the
// process ends by that signal.
using FatalSignalHandler = void (*)(const FatalSignalInfo& info);

// The signals that count as fatal errors: SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP and SIGABRT.
bool InstallFatalSignalHandlers(FatalSignalHandler handler);

// Gives the calling thread an alternate signal stack (at least 64 KiB beyond
// the system minimum) so that a fatal-error report can still be written after
// a stack overflow on it. Not signal-safe; call once per thread.
bool EnsureAlternateSignalStack();

// True when the calling thread has an alternate signal stack of the size
// EnsureAlternateSignalStack gives.
bool HasAlternateSignalStack();

// Gives the calling thread and every thread of its OpenMP team (as many as a
// parallel region of the calling thread would start) an alternate signal
// stack. The runtime keeps a thread's team for its later parallel regions, so
// a thread that starts parallel work calls this once before it. Not
// signal-safe.
void EnsureAlternateSignalStacksForTeam();

// The registers of the caller at this point.
void CaptureCurrentRegisters(CpuRegisters* out);

// Loads whatever the back-trace needs (the unwinder library) so that the
// first capture inside a fatal-error handler does not have to. Not
// signal-safe; call at start-up.
void PreloadBackTrace();

// Program counters of the calling thread's stack, innermost first.
int CaptureBackTrace(void** frames, int max_frames);

struct ModuleLookup {
    const char* module_path = nullptr;  // full file name, or nullptr
    uint64_t module_base = 0;
    const char* symbol = nullptr;       // exported symbol name, or nullptr
    uint64_t symbol_address = 0;
};

// The loaded module (and, where exported, the symbol) holding `address`.
bool LookupAddress(const void* address, ModuleLookup* out);

// Restores the default action of `signo`, unblocks and raises it; falls back
// to _exit(128 + signo) when the process somehow survives.
[[noreturn]] void DieBySignal(int signo);

// Ends the process by the signal the platform reports for `kind`
// (AccessViolation: an invalid access; Abort: an abort).
[[noreturn]] void DieBy(FatalKind kind);

}  // namespace plyra::platform
