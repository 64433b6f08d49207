/*
 * Runs memory work on a shared mapping so that a bus error inside a given address range becomes a
 * false return. RunWithBusErrorGuard records the range and a jump point in the calling thread's
 * guard, then calls the work. The SIGBUS handler checks the faulting address against that range
 * and either jumps back or passes the signal to the handler that was there before. The copy and
 * fill calls pack their arguments and go through the same path.
 */
#include "platform/platform_fault_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace plyra::platform {

namespace {

struct BusGuard {
    sigjmp_buf resume;
    uintptr_t lo = 0;
    uintptr_t hi = 0;
    volatile sig_atomic_t active = 0;
};

thread_local BusGuard t_guard;
std::atomic<uint64_t> g_caught{0};

struct sigaction g_previous{};
std::once_flag g_install_once;

void GuardSignalHandler(int signo, siginfo_t* si, void* uctx) {
    if (detail::GuardCoversFault(signo, si ? si->si_addr : nullptr)) detail::ResumeGuardedFault();
    // Not ours: hand over to whoever handled the signal before.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(signo, si, uctx);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler) {
        g_previous.sa_handler(signo);
        return;
    }
    // Reached when the earlier action was default or ignore. SIGBUS is blocked while this handler
    // runs, so the raised signal stays pending and ends the process once the handler returns.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    raise(signo);
}

// Installed once, on first use; a crash handler installed later takes the
// signal over and asks GuardCoversFault itself.
void InstallGuardHandler() {
    std::call_once(g_install_once, [] {
        struct sigaction sa{};
        sa.sa_sigaction = GuardSignalHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(SIGBUS, &sa, &g_previous);
    });
}

struct CopyArgs {
    void* dst;
    const void* src;
    size_t bytes;
    int value;
};

void DoCopy(void* p) {
    const CopyArgs* a = static_cast<const CopyArgs*>(p);
    std::memcpy(a->dst, a->src, a->bytes);
}

void DoFill(void* p) {
    const CopyArgs* a = static_cast<const CopyArgs*>(p);
    std::memset(a->dst, a->value, a->bytes);
}

}  // namespace

namespace detail {

bool GuardCoversFault(int signo, const void* fault_address) {
    if (signo != SIGBUS || !t_guard.active) return false;
    const uintptr_t a = reinterpret_cast<uintptr_t>(fault_address);
    // The range is half-open: with lo 0x10000 and hi 0x12000, 0x11fff is covered and 0x12000 is
    // not.
    return a >= t_guard.lo && a < t_guard.hi;
}

void ResumeGuardedFault() {
    // The failure path in RunWithBusErrorGuard returns without touching the flag; left set, it
    // would send the thread's next guarded call into the nested branch.
    t_guard.active = 0;
    g_caught.fetch_add(1, std::memory_order_relaxed);
    siglongjmp(t_guard.resume, 1);
}

}  // namespace detail

bool RunWithBusErrorGuard(const void* region, size_t region_size, void (*fn)(void*), void* ctx) {
    InstallGuardHandler();
    BusGuard& g = t_guard;
    if (g.active) {  // no nesting: run under the outer guard's range
        // A covered fault here lands at the outer call's jump point, so control does not come back
        // to this call.
        fn(ctx);
        return true;
    }
    g.lo = reinterpret_cast<uintptr_t>(region);
    g.hi = g.lo + region_size;
    // The mask is saved so that the signal, blocked while its handler runs,
    // is unblocked again on the way out.
    if (sigsetjmp(g.resume, 1) != 0) return false;
    // Set last, because the handler relies on the range and the jump point once this is nonzero.
    // The fences keep the compiler from moving the work outside the flagged span.
    g.active = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    fn(ctx);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g.active = 0;
    return true;
}

bool GuardedCopy(void* dst, const void* src, size_t bytes, const void* region, size_t region_size) {
    if (bytes == 0) return true;
    CopyArgs a{dst, src, bytes, 0};
    return RunWithBusErrorGuard(region, region_size, &DoCopy, &a);
}

bool GuardedFill(void* dst, int value, size_t bytes, const void* region, size_t region_size) {
    if (bytes == 0) return true;
    CopyArgs a{dst, nullptr, bytes, value};
    return RunWithBusErrorGuard(region, region_size, &DoFill, &a);
}

uint64_t GuardedBusErrorCount() { return g_caught.load(std::memory_order_relaxed); }

}  // namespace plyra::platform
