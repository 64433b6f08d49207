#include "platform/platform_fatal.h"

#include "platform/platform_fault_guard.h"
#include "platform/platform_out_of_memory.h"

#include <dlfcn.h>
#include <cstring>
#include <errno.h>
#include <execinfo.h>
#include <omp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace plyra::platform {

namespace {

std::atomic<FatalSignalHandler> g_handler{nullptr};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};

void RegistersFromContext(const ucontext_t* uc, CpuRegisters* r) {
    const greg_t* g = uc->uc_mcontext.gregs;
    r->rip = static_cast<uint64_t>(g[REG_RIP]);
    r->rsp = static_cast<uint64_t>(g[REG_RSP]);
    r->rbp = static_cast<uint64_t>(g[REG_RBP]);
    r->eflags = static_cast<uint64_t>(g[REG_EFL]);
    r->rax = static_cast<uint64_t>(g[REG_RAX]);
    r->rbx = static_cast<uint64_t>(g[REG_RBX]);
    r->rcx = static_cast<uint64_t>(g[REG_RCX]);
    r->rdx = static_cast<uint64_t>(g[REG_RDX]);
    r->rsi = static_cast<uint64_t>(g[REG_RSI]);
    r->rdi = static_cast<uint64_t>(g[REG_RDI]);
    r->r8 = static_cast<uint64_t>(g[REG_R8]);
    r->r9 = static_cast<uint64_t>(g[REG_R9]);
    r->r10 = static_cast<uint64_t>(g[REG_R10]);
    r->r11 = static_cast<uint64_t>(g[REG_R11]);
    r->r12 = static_cast<uint64_t>(g[REG_R12]);
    r->r13 = static_cast<uint64_t>(g[REG_R13]);
    r->r14 = static_cast<uint64_t>(g[REG_R14]);
    r->r15 = static_cast<uint64_t>(g[REG_R15]);
    r->err = static_cast<uint64_t>(g[REG_ERR]);
    r->trapno = static_cast<uint64_t>(g[REG_TRAPNO]);
}

FatalKind KindOf(int signo, int code, bool user_sent) {
    if (signo == SIGABRT) return FatalKind::Abort;
    if (user_sent) return FatalKind::Other;
    switch (signo) {
        case SIGSEGV: return FatalKind::AccessViolation;
        case SIGBUS: return FatalKind::BusError;
        case SIGILL:
            return (code == ILL_PRVOPC || code == ILL_PRVREG) ? FatalKind::PrivilegedInstruction
                                                              : FatalKind::IllegalInstruction;
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV: return FatalKind::IntDivideByZero;
                case FPE_INTOVF: return FatalKind::IntOverflow;
                case FPE_FLTDIV: return FatalKind::FloatDivideByZero;
                case FPE_FLTOVF: return FatalKind::FloatOverflow;
                case FPE_FLTUND: return FatalKind::FloatUnderflow;
                case FPE_FLTRES: return FatalKind::FloatInexact;
                case FPE_FLTSUB: return FatalKind::FloatSubscript;
                default: return FatalKind::FloatInvalid;
            }
        case SIGTRAP: return code == TRAP_TRACE ? FatalKind::SingleStep : FatalKind::Breakpoint;
        default: return FatalKind::Other;
    }
}

const char* NameOf(int signo) {
    switch (signo) {
        case SIGSEGV: return "SIGSEGV";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "SIGNAL";
    }
}

void InstallOne(int sig);

void RawSignalHandler(int signo, siginfo_t* si, void* uctx) {
    // A bus error inside a guarded shared-memory access is a failed copy, not
    // a crash. The handler was reset on entry: arm it again, then leave into
    // the guarded call's failure path.
    if (si && si->si_code > 0 && detail::GuardCoversFault(signo, si->si_addr)) {
        InstallOne(signo);
        detail::ResumeGuardedFault();
    }
    const int saved_errno = errno;
    FatalSignalInfo info;
    info.signo = signo;
    info.code = si ? si->si_code : 0;
    // Codes at or below zero (SI_USER, SI_QUEUE, SI_TKILL, ...) mean that a
    // program sent the signal; the address field is then meaningless.
    info.user_sent = si == nullptr || si->si_code <= 0;
    info.fault_address = (si && !info.user_sent) ? reinterpret_cast<uint64_t>(si->si_addr) : 0;
    info.kind = KindOf(signo, info.code, info.user_sent);
    info.signal_name = NameOf(signo);
    if (uctx) {
        RegistersFromContext(static_cast<const ucontext_t*>(uctx), &info.regs);
        info.has_registers = true;
    }
    if (FatalSignalHandler h = g_handler.load(std::memory_order_acquire)) h(info);
    errno = saved_errno;
    DieBySignal(signo);
}

struct ThreadAltStack {
    void* mem = nullptr;
    size_t size = 0;
    ~ThreadAltStack() {
        if (!mem) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        stack_t cur{};
        if (sigaltstack(nullptr, &cur) == 0 && cur.ss_sp == mem) sigaltstack(&off, nullptr);
        munmap(mem, size);
    }
};

// Set once crash reporting has asked for signal stacks: from then on every
// new thread of the process gets one as it starts (see pthread_create below).
std::atomic<bool> g_stacks_for_new_threads{false};

}  // namespace

namespace {

bool InstallOneChecked(int sig) {
    struct sigaction sa{};
    sa.sa_sigaction = RawSignalHandler;
    sigemptyset(&sa.sa_mask);
    // One report per signal: the handler is reset before it runs, so a
    // fault inside the report writer ends the process by default action.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    return sigaction(sig, &sa, nullptr) == 0;
}

void InstallOne(int sig) { (void)InstallOneChecked(sig); }

}  // namespace

bool InstallFatalSignalHandlers(FatalSignalHandler handler) {
    g_handler.store(handler, std::memory_order_release);
    bool ok = true;
    for (int sig : kFatalSignals)
        if (!InstallOneChecked(sig)) ok = false;
    return ok;
}

static size_t WantedAltStackSize() {
    long sys_min = -1;
#ifdef _SC_SIGSTKSZ
    sys_min = sysconf(_SC_SIGSTKSZ);
#endif
    if (sys_min < MINSIGSTKSZ) sys_min = MINSIGSTKSZ;
    // The report writer formats on this stack; 64 KiB on top of what the
    // system asks for leaves room for it and for the unwinder.
    return 65536 + static_cast<size_t>(sys_min) + 65536;
}

bool HasAlternateSignalStack() {
    stack_t cur{};
    return sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE) && cur.ss_size >= WantedAltStackSize();
}

void EnsureAlternateSignalStacksForTeam() {
    g_stacks_for_new_threads.store(true, std::memory_order_release);
    EnsureAlternateSignalStack();
#if !defined(__SANITIZE_THREAD__)
    // One region of the full team size: every thread the runtime starts for
    // this thread's regions runs it once and keeps its stack. (The thread
    // sanitizer builds run no OpenMP: its runtime is not instrumented.)
#pragma omp parallel num_threads(omp_get_max_threads())
    EnsureAlternateSignalStack();
#endif
}

bool EnsureAlternateSignalStack() {
    thread_local ThreadAltStack t_stack;
    if (t_stack.mem) return true;
    const size_t wanted = WantedAltStackSize();
    stack_t cur{};
    if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE) && cur.ss_size >= wanted) return true;
    void* mem = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return false;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = wanted;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(mem, wanted);
        return false;
    }
    t_stack.mem = mem;
    t_stack.size = wanted;
    return true;
}

void CaptureCurrentRegisters(CpuRegisters* out) {
    if (!out) return;
    ucontext_t uc;
    if (getcontext(&uc) == 0) {
        RegistersFromContext(&uc, out);
        out->err = 0;
        out->trapno = 0;
    } else {
        *out = CpuRegisters{};
    }
}

void PreloadBackTrace() {
    void* frames[4];
    (void)backtrace(frames, 4);
}

int CaptureBackTrace(void** frames, int max_frames) {
    if (!frames || max_frames <= 0) return 0;
    return backtrace(frames, max_frames);
}

bool LookupAddress(const void* address, ModuleLookup* out) {
    if (!out) return false;
    *out = ModuleLookup{};
    Dl_info info{};
    if (dladdr(address, &info) == 0) return false;
    out->module_path = info.dli_fname;
    out->module_base = reinterpret_cast<uint64_t>(info.dli_fbase);
    out->symbol = info.dli_sname;
    out->symbol_address = reinterpret_cast<uint64_t>(info.dli_saddr);
    return true;
}

void DieBy(FatalKind kind) { DieBySignal(kind == FatalKind::Abort ? SIGABRT : SIGSEGV); }

void DieBySignal(int signo) {
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
    raise(signo);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // Signals whose default action is to ignore them cannot end us; nor can
    // one that is somehow still blocked.
    _exit(128 + signo);
}

}  // namespace plyra::platform

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Threads are started by more than the program's own code: the OpenMP runtime
// starts a team for every thread that opens a parallel region (a compute
// worker, a host's thread calling in), and grows a team when a region asks
// for more threads. None of them inherits a signal stack, and a stack
// overflow on one would end the process without a report. Every thread start
// of the process passes through here, so each new thread sets up its stack
// before it runs anything else. (The sanitizer runtimes intercept thread
// starts themselves; their builds keep the explicit calls only.)
namespace {

struct ThreadStart {
    void* (*fn)(void*);
    void* arg;
};

void* StartWithSignalStack(void* p) {
    const ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    plyra::platform::EnsureAlternateSignalStack();
    return start.fn(start.arg);
}

using PthreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

PthreadCreateFn NextPthreadCreate() {
    static const PthreadCreateFn next = reinterpret_cast<PthreadCreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

// The OpenMP runtime ends the process when a team's thread cannot be made:
// it ends here instead, saying why.
int UnlessARuntimeThreadFailed(int rc, void* (*fn)(void*)) {
    if (rc != EAGAIN && rc != ENOMEM) return rc;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(fn), &info) != 0 && info.dli_fname != nullptr &&
        std::strstr(info.dli_fname, "libgomp") != nullptr)
        plyra::platform::EndForWantOfMemory("a thread of a parallel team");
    return rc;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) noexcept {
    const PthreadCreateFn next = NextPthreadCreate();
    if (!next) return EAGAIN;
    using plyra::platform::RetryThreadCreation;
    auto* start = plyra::platform::g_stacks_for_new_threads.load(std::memory_order_acquire)
                      ? new (std::nothrow) ThreadStart{fn, arg}
                      : nullptr;
    if (!start) return UnlessARuntimeThreadFailed(RetryThreadCreation(next(thread, attr, fn, arg), next, thread, attr, fn, arg), fn);
    const int rc =
        RetryThreadCreation(next(thread, attr, &StartWithSignalStack, start), next, thread, attr, &StartWithSignalStack, start);
    if (rc != 0) delete start;
    return UnlessARuntimeThreadFailed(rc, fn);
}
#endif
