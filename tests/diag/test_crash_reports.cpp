// Crash, terminate, GPU-fault and snapshot reports. The fatal cases run in a
// child process that must die by its signal after writing the report.

#include <dlfcn.h>
#include <omp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "diag/crash_logger.h"
#include "diag/version.h"
#include "platform/platform_fatal.h"
#include "tests/diag/test_support.h"

namespace fs = std::filesystem;
using plyra_test::RunChild;
using plyra_test::TempDir;
using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {

// Runs crash, fault and snapshot scenarios in child processes with private folders, then compares
// the reports, logs, output and exit state they leave with exact text. A PLYRA_CHILD_SCENARIO body
// runs in the child; a TEST starts it by name through RunChild and looks at the result after the
// child has ended. What passes between the two is the arguments, the environment, standard output
// and error, the exit code or signal, and the files in the folders set up here. Scenarios call
// CrashLogger::Initialize before they log, save or crash. The last test needs no child and looks
// at the signal handlers of the test process itself.
struct LogsDir {
    TempDir tmp;
    // The config folder named here must stay in step with logs(), which looks for the child's
    // files under the same "cfg" folder.
    plyra_test::EnvChanges env() const {
        return {{"XDG_CONFIG_HOME", tmp / "cfg"}, {"HOME", tmp / "home"}, {"TMPDIR", tmp.path()}};
    }
    std::string logs() const { return tmp / "cfg/Plyra/logs"; }
    // Matches both ends of the name, so one folder can hold logs and several kinds of report. The
    // names keep the order ListNames gives them.
    std::vector<std::string> Named(const std::string& prefix, const std::string& ext = ".txt") const {
        std::vector<std::string> v;
        for (const auto& n : plyra_test::ListNames(logs())) {
            if (n.rfind(prefix, 0) == 0 && n.ends_with(ext)) v.push_back(n);
        }
        return v;
    }
    // Reads the report only when a single .txt file has the prefix. ADD_FAILURE is used because
    // gtest's ASSERT macros need a function that returns void; the test goes on with an empty
    // string.
    std::string Only(const std::string& prefix) const {
        const auto v = Named(prefix);
        if (v.size() != 1) {
            ADD_FAILURE() << "expected one " << prefix << " file, found " << v.size();
            return {};
        }
        return plyra_test::ReadFile(logs() + "/" + v[0]);
    }
};

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Lines of the section that starts with `heading`, up to its empty line.
std::vector<std::string> Section(const std::string& report, const std::string& heading) {
    // Stays empty both when the heading is missing and when an empty line follows it directly, so
    // callers that need content check the size first.
    std::vector<std::string> lines;
    size_t p = report.find(heading + "\r\n");
    if (p == std::string::npos) return lines;
    p += heading.size() + 2;
    while (p < report.size()) {
        const size_t q = report.find("\r\n", p);
        // q == p means the next line break comes at once, which is the empty line. For
        // "[A]\r\nx\r\n\r\n" p starts at 5, "x" ends at 6, p moves to 8, and the next break is at
        // 8, so the loop stops with one line. Trailing text without a line break is dropped.
        if (q == std::string::npos || q == p) break;
        lines.push_back(report.substr(p, q - p));
        p = q + 2;
    }
    return lines;
}

// Fits only reports made before any GPU or CUDA details were set, since it expects the
// uninitialized values. The gpu_fault scenario sets such details, so its test compares its own
// text instead.
void ExpectCommonSections(const std::string& r) {
    EXPECT_TRUE(Has(r, std::string("[BUILD]\r\nVersion         : ") + plyra::GetVersionFull() + "\r\n"));
    EXPECT_TRUE(Has(r, std::string("Git SHA         : ") + plyra::GetGitHash() + "\r\n"));
    EXPECT_TRUE(Has(r, "Build Config    : Release\r\n"));
    // The empty line at the end of the pattern makes PE ImageBase the last line of its section.
    // The bases vary, so only their form is checked: sixteen upper-case hex digits.
    EXPECT_TRUE(std::regex_search(r, std::regex("Module Base     : 0x[0-9A-F]{16}\r\nPE ImageBase    : 0x[0-9A-F]{16}\r\n\r\n")));
    EXPECT_TRUE(Has(r, "[SYSTEM & GPU]\r\nOS              : Linux (Kernel "));
    EXPECT_TRUE(std::regex_search(r, std::regex(R"(System RAM      : \d+\.\d\d GiB available / \d+\.\d\d GiB total \(\d+% load\)\r\n)")));
    EXPECT_TRUE(Has(r, "Renderer Backend: Uninitialized\r\nGPU Adapter     : Unknown (Vendor=0x0000 Device=0x0000)\r\n"
                       "GPU Driver/Ver  : Unknown\r\nDX12 DRED       : Unavailable/Off\r\n"
                       "CUDA Device     : Unavailable / Not Initialized\r\n\r\n"));
}

}  // namespace

// ---------------------------------------------------------------------------
// The controlled crash

PLYRA_CHILD_SCENARIO(controlled_crash) {
    // Initialize takes true for silent mode, so no argument means silent and "loud" turns the
    // message on standard error on.
    CrashLogger::Initialize(args.empty() || args[0] != "loud");
    // Becomes the first of the four breadcrumbs the test expects; the other three come from the
    // trigger call.
    CrashLogger::Log(LogLevel::Info, "APP", "before the crash");
    vesk_uv::diag::TriggerControlledCrashForDiagnostics();
}

TEST(CrashReport, ControlledCrashInSilentMode) {
    LogsDir d;
    const auto r = RunChild("controlled_crash", {}, d.env());
    // Stops the test here if the child ended normally, because the signal number and the crash
    // file mean nothing in that case.
    ASSERT_TRUE(r.signaled) << "exit code " << r.exit_code << "\n" << r.err;
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(r.err, "") << "silent mode shows nothing";

    const auto names = d.Named("crash_");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(crash_\d{8}_\d{6}\.txt)"))) << names[0];
    EXPECT_TRUE(d.Named("crash_", ".dmp").empty()) << "no minidump writer on this platform";
    const std::string rep = d.Only("crash_");
    // "crash_" takes 6 characters and the stamp 8 digits, an underscore and 6 digits, so 15. The
    // header must repeat the stamp of the file name, which ties the two to one moment.
    const std::string ts = names[0].substr(6, 15);

    EXPECT_EQ(rep.rfind("=== PLYRA CRASH REPORT (DEBUG FORMAT) ===\r\nTimestamp       : " + ts + " (uptime +", 0), 0u);
    // The match runs from the end of the uptime to the [BUILD] heading, so a Detail line in
    // between would make it fail.
    EXPECT_TRUE(Has(rep, "ms)\r\nFatal Trigger   : SEH UnhandledException\r\n\r\n[BUILD]\r\n")) << "no detail line";
    ExpectCommonSections(rep);
    // The scenario sets no scene itself, so these figures have to come from the trigger call. A
    // change to its made-up scene must be repeated here.
    EXPECT_TRUE(Has(rep, "[SCENE SNAPSHOT]\r\nVertices        : 42000\r\nPolygons        : 41800\r\n"
                         "Loops           : 167200\r\nEdges           : 83800\r\nObjects         : 3\r\n"
                         "Materials       : 2\r\nUV Sets         : 2\r\nIslands         : 18\r\n"
                         "Active Tool     : RelaxSLIM\r\nActive Bridge   : Blender\r\n"
                         "Viewport Size   : 1920 x 1080\r\nFrame Index     : 1337\r\n"
                         "Last Operation  : TestCrashLogger\r\n\r\n"));

    const auto exc = Section(rep, "[EXCEPTION]");
    // Nine lines: thread, code, faulting address, access line and five lines of registers. The
    // indexes below rely on this order.
    ASSERT_EQ(exc.size(), 9u) << rep;
    EXPECT_TRUE(std::regex_match(exc[0], std::regex(R"(Thread ID       : \d+)")));
    EXPECT_EQ(exc[1], "Exception Code  : 0xC0000005 (EXCEPTION_ACCESS_VIOLATION)");
    EXPECT_TRUE(std::regex_match(exc[2], std::regex("Faulting Addr   : 0x[0-9A-F]{16}")));
    EXPECT_EQ(exc[3], "Access Violation: WRITE at address 0x0000000000000010");
    EXPECT_TRUE(std::regex_match(exc[4], std::regex("RIP=0x[0-9A-F]{16}  RSP=0x[0-9A-F]{16}  RBP=0x[0-9A-F]{16}  EFLAGS=0x[0-9A-F]{8}")));
    EXPECT_TRUE(std::regex_match(exc[5], std::regex("RAX=0x[0-9A-F]{16}  RBX=0x[0-9A-F]{16}  RCX=0x[0-9A-F]{16}  RDX=0x[0-9A-F]{16}")));
    EXPECT_TRUE(std::regex_match(exc[6], std::regex("RSI=0x[0-9A-F]{16}  RDI=0x[0-9A-F]{16}  R8 =0x[0-9A-F]{16}  R9 =0x[0-9A-F]{16}")));
    EXPECT_TRUE(std::regex_match(exc[7], std::regex("R10=0x[0-9A-F]{16}  R11=0x[0-9A-F]{16}  R12=0x[0-9A-F]{16}  R13=0x[0-9A-F]{16}")));
    EXPECT_TRUE(std::regex_match(exc[8], std::regex("R14=0x[0-9A-F]{16}  R15=0x[0-9A-F]{16}")));
    // The faulting address is the instruction pointer of the registers.
    EXPECT_EQ(exc[2].substr(18), exc[4].substr(4, 18));

    EXPECT_TRUE(Has(rep, "[GPU / CUDA FAULT]\r\nLast DX12 HR    : 0x00000000 (None)\r\nDevice Removed  : No\r\n"
                         "Last CUDA Error : None\r\nLast OpenGL Err : None\r\n\r\n"));

    const auto stack = Section(rep, "[STACK TRACE]");
    ASSERT_GE(stack.size(), 2u) << rep;
    EXPECT_LE(stack.size(), 64u);
    // Group 1 is the frame number and group 2 the module name, padded to at least 24 characters.
    // The symbol with its offset is optional, as a frame may have no name.
    const std::regex frame(R"(#(\d\d)  (.{24,})  base=0x[0-9A-F]{16}  RVA=0x[0-9A-F]{8,}  PC=0x[0-9A-F]{16}(  .*\+0x[0-9A-F]+)?)");
    for (size_t k = 0; k < stack.size(); ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(stack[k], m, frame)) << stack[k];
        EXPECT_EQ(std::stoi(m[1].str()), static_cast<int>(k));
    }
    // The trace starts at the faulting instruction, inside the trigger, in
    // this executable, at the instruction pointer of the registers.
    EXPECT_TRUE(Has(stack[0], "TriggerControlledCrashForDiagnostics")) << stack[0];
    // The module is the one that holds the trigger: this executable, or the
    // diagnostics library where the build links its libraries shared.
    Dl_info trigger{};
    // dladdr fills in the path of the loaded object that holds the address. Taking the expected
    // module name from it lets the same check hold for static and shared builds.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&vesk_uv::diag::TriggerControlledCrashForDiagnostics), &trigger), 0);
    const std::string module = fs::path(trigger.dli_fname).filename().string();
    EXPECT_EQ(stack[0].rfind("#00  " + module + " ", 0), 0u) << stack[0];
    EXPECT_TRUE(Has(stack[0], "PC=" + exc[4].substr(4, 18))) << stack[0] << " vs " << exc[4];
    bool scenario_seen = false;
    // The two spaces before "main+0x" keep out a longer symbol that merely ends in "main". Finding
    // it shows that the unwinding went past the trigger and the scenario down to the start of the
    // program.
    for (const auto& l : stack) scenario_seen |= Has(l, "  main+0x");
    EXPECT_TRUE(scenario_seen) << "the frames of the callers follow";

    const auto hint = Section(rep, "[SYMBOL RESOLUTION HINT]");
    ASSERT_EQ(hint.size(), 3u);
    // The pattern needs at least one address after the options, so a command line without
    // addresses fails. The debug file is named after this test executable.
    EXPECT_TRUE(std::regex_match(hint[0], std::regex(R"(addr2line -e test_crash_reports\.debug -f -C -p( 0x[0-9A-F]+)+)"))) << hint[0];
    EXPECT_TRUE(std::regex_match(hint[1], std::regex(R"(# Raw RVAs \(offset from module base\):( 0x[0-9A-F]+)+)"))) << hint[1];
    EXPECT_EQ(hint[2], "# Helper: powershell -ExecutionPolicy Bypass -File .\\scripts\\resolve_crash.ps1 -CrashReport "
                       "<this_file> -DebugSymbols core\\bin\\test_crash_reports.debug");

    const auto crumbs = Section(rep, "[BREADCRUMBS (LAST 256 EVENTS)]");
    ASSERT_EQ(crumbs.size(), 4u) << rep;
    // The tag is matched as word characters up to the bracket, so breadcrumbs carry it unpadded.
    // The session log pads the same tag to six columns, as in "[DIAG  ]" below.
    const std::regex crumb(R"(\[\+\d+ms\]\[T:\d+\]\[(\w+)\] (.*))");
    const std::pair<const char*, const char*> want[] = {
        {"APP", "before the crash"},
        {"DIAG", "Recording synthetic pre-crash breadcrumb #1 (mesh loaded)"},
        {"SLIM", "Recording synthetic pre-crash breadcrumb #2 (solver step)"},
        {"DIAG", "Triggering controlled access violation via --test-crash-logger"},
    };
    for (size_t i = 0; i < 4; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(crumbs[i], m, crumb)) << crumbs[i];
        EXPECT_EQ(m[1].str(), want[i].first);
        EXPECT_EQ(m[2].str(), want[i].second);
    }
    // The report ends with an empty line, so its last section is closed like the others and
    // Section can read it.
    EXPECT_EQ(rep.substr(rep.size() - 4), "\r\n\r\n");

    // The warning reached the session log before the process died.
    const std::string latest = plyra_test::ReadFile(d.logs() + "/latest.log");
    EXPECT_TRUE(Has(latest, "[WARN][DIAG  ] Triggering controlled access violation via --test-crash-logger\r\n"));
}

TEST(CrashReport, NotSilentWritesTheMessageToStderr) {
    LogsDir d;
    const auto r = RunChild("controlled_crash", {"loud"}, d.env());
    ASSERT_TRUE(r.signaled);
    EXPECT_EQ(r.signal, SIGSEGV);
    const auto names = d.Named("crash_");
    ASSERT_EQ(names.size(), 1u);
    // The message has to name the very file found in the folder. Text after the last words
    // compared here may vary, since this is a search and not a full match.
    EXPECT_TRUE(Has(r.err, "Plyra encountered a fatal error and had to close.\n\nA diagnostic crash report was saved "
                           "to:\n" + d.logs() + "/" + names[0] + "\n\nOpen the logs folder now"))
        << r.err;
}

// ---------------------------------------------------------------------------
// Other fatal paths

namespace {

// Deep enough to run off the end of the stack.
__attribute__((noinline)) int Recurse(int depth) {
    // The volatile array keeps at least 512 bytes in each frame. It is read again after the inner
    // call returns, so the compiler can't turn the recursion into a loop that uses no stack.
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    // Gives the recursion an end the compiler can see. At 512 bytes or more a frame, 100000000
    // frames would need over 51 GB, so an ordinary stack runs out long before.
    if (depth > 100000000) return pad[0];
    return Recurse(depth + 1) + pad[0];
}

}  // namespace

// The first argument picks the way to die, and each name matches a row of the table in
// FatalPathsTable. A new way needs both a branch here and a row there.
PLYRA_CHILD_SCENARIO(fatal) {
    CrashLogger::Initialize(true);
    const std::string what = args.at(0);
    if (what == "runtime_error") throw std::runtime_error("mesh buffer exhausted");
    // An int isn't derived from std::exception, so there is no what() text to report; the table
    // expects the fixed text "Unknown C++ exception".
    if (what == "throw_int") throw 42;
    if (what == "terminate") std::terminate();
    // abort raises SIGABRT without passing through std::terminate. The signal is the same as in
    // the three cases above, but the expected trigger is "CRT Signal".
    if (what == "abort") abort();
    // A signal sent by raise has no faulting instruction behind it. The report must tell it from
    // the real divide fault below, which dies by the same SIGFPE but counts as an exception.
    if (what == "raise_fpe") raise(SIGFPE);
    if (what == "raise_bus") raise(SIGBUS);
    if (what == "read") {
        // The volatile variable hides the address from the compiler, so the load stays in the
        // program and really faults at 0x20, the address the table expects.
        volatile uintptr_t a = 0x20;
        return *reinterpret_cast<volatile int*>(a);
    }
    if (what == "divide") {
        // The processor's divide, not the language's (which a sanitizer
        // would catch first).
        int quotient = 0;
        const int zero = 0;
        // cltd extends the sign of eax into edx, and idivl divides that pair by the operand. A
        // zero divisor raises the processor's divide fault, which Linux delivers as SIGFPE. edx is
        // listed as clobbered because both instructions write it.
        asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(zero) : "edx");
        return quotient;
    }
    if (what == "execute") {
        // A jump to a non-executable page of data.
        alignas(4096) static unsigned char data[8192];
        using Fn = void (*)();
        // The array is aligned to 4096 and is 8192 bytes long, so this address starts its second
        // page, which lies wholly inside the array. The volatile pointer keeps the call an
        // indirect one.
        volatile Fn fn = reinterpret_cast<Fn>(reinterpret_cast<uintptr_t>(data) + 4096);
        fn();
    }
    if (what == "trap") asm volatile("int3");
    if (what == "overflow") return Recurse(1);
    // On x86 this compiles to an undefined instruction, which arrives as SIGILL.
    if (what == "ill") __builtin_trap();
    // Reached when no branch matches, as with a misspelled name. The parent then fails with "exit
    // 3" instead of waiting for a signal.
    return 3;
}

TEST(CrashReport, FatalPathsTable) {
    // One way to die and what its report must say. The strings are compared with the report's
    // text, so their spacing counts.
    struct Case {
        const char* what;
        int signal;
        const char* trigger;
        const char* detail;     // nullptr: no detail line
        const char* exception;  // the line after "Thread ID"
        const char* access;     // the access line, or nullptr
    };
    // The access strings are compared as a prefix. The "execute" row stops after "0x" because the
    // address of the data page isn't known beforehand, while "read" can give its address in full.
    const Case cases[] = {
        {"runtime_error", SIGABRT, "C++ std::terminate", "mesh buffer exhausted", "Exception Code  : N/A (C++ std::terminate)", nullptr},
        {"throw_int", SIGABRT, "C++ std::terminate", "Unknown C++ exception", "Exception Code  : N/A (C++ std::terminate)", nullptr},
        {"terminate", SIGABRT, "C++ std::terminate", "std::terminate called", "Exception Code  : N/A (C++ std::terminate)", nullptr},
        {"abort", SIGABRT, "CRT Signal", "SIGABRT", "Exception Code  : N/A (CRT Signal)", nullptr},
        {"raise_fpe", SIGFPE, "CRT Signal", "SIGFPE", "Exception Code  : N/A (CRT Signal)", nullptr},
        {"raise_bus", SIGBUS, "CRT Signal", "SIGNAL", "Exception Code  : N/A (CRT Signal)", nullptr},
        {"read", SIGSEGV, "SEH UnhandledException", nullptr, "Exception Code  : 0xC0000005 (EXCEPTION_ACCESS_VIOLATION)",
         "Access Violation: READ at address 0x0000000000000020"},
        {"divide", SIGFPE, "SEH UnhandledException", nullptr, "Exception Code  : 0xC0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO)", nullptr},
        {"execute", SIGSEGV, "SEH UnhandledException", nullptr, "Exception Code  : 0xC0000005 (EXCEPTION_ACCESS_VIOLATION)", "Access Violation: DEP_EXECUTE at address 0x"},
        {"ill", SIGILL, "SEH UnhandledException", nullptr, "Exception Code  : 0xC000001D (EXCEPTION_ILLEGAL_INSTRUCTION)", nullptr},
        {"overflow", SIGSEGV, "SEH UnhandledException", nullptr, "Exception Code  : 0xC00000FD (EXCEPTION_STACK_OVERFLOW)", nullptr},
        {"trap", SIGTRAP, "SEH UnhandledException", nullptr, "Exception Code  : 0x80000003 (EXCEPTION_BREAKPOINT)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's own stack layout hides where the overflow hit.
        if (std::string(c.what) == "overflow") continue;
#endif
        // A new folder for each row, so that Only finds the one report of this child and not those
        // of earlier rows.
        LogsDir d;
        const auto r = RunChild("fatal", {c.what}, d.env());
        ASSERT_TRUE(r.signaled) << "exit " << r.exit_code << " " << r.err;
        EXPECT_EQ(r.signal, c.signal);
        const std::string rep = d.Only("crash_");
        EXPECT_TRUE(Has(rep, std::string("Fatal Trigger   : ") + c.trigger + "\r\n")) << rep.substr(0, 300);
        // With a detail, its line must follow the trigger directly and end the header with an
        // empty line. Without one, the label must not occur anywhere in the report.
        if (c.detail) {
            EXPECT_TRUE(Has(rep, std::string("Fatal Trigger   : ") + c.trigger + "\r\nDetail          : " + c.detail + "\r\n\r\n"));
        } else {
            EXPECT_FALSE(Has(rep, "Detail          :"));
        }
        const auto exc = Section(rep, "[EXCEPTION]");
        ASSERT_GE(exc.size(), 2u);
        EXPECT_EQ(exc[1], c.exception);
        if (c.access) {
            // The access line is the fourth, after thread, code and faulting address, so the
            // section must reach that far before index 3 is read.
            ASSERT_GE(exc.size(), 4u);
            EXPECT_EQ(exc[3].rfind(c.access, 0), 0u) << exc[3];
        }
        // Registers are always there, captured in the handler when the
        // signal brought none.
        bool rip = false;
        // Searches the whole section because the register lines move: an access line, for example,
        // pushes them down by one.
        for (const auto& l : exc) rip |= l.rfind("RIP=0x", 0) == 0;
        EXPECT_TRUE(rip);
        EXPECT_FALSE(Section(rep, "[STACK TRACE]").empty());
    }
}

// Both threads write to unmapped low addresses at nearly the same time, and either may be first.
// The handler has to let one of them report and keep the other from starting a second file.
PLYRA_CHILD_SCENARIO(two_threads_fault) {
    CrashLogger::Initialize(true);
    std::thread other([] {
        volatile uintptr_t a = 0x30;
        *reinterpret_cast<volatile int*>(a) = 1;
    });
    volatile uintptr_t a = 0x40;
    *reinterpret_cast<volatile int*>(a) = 1;
    other.join();
    return 0;
}

PLYRA_CHILD_SCENARIO(overflow_on_team_thread) {
    // Set before Initialize so that start-up already sees a team of four. The late scenarios below
    // set two here and then use more threads.
    omp_set_num_threads(4);
    CrashLogger::Initialize(true);
    int result = 0;
#pragma omp parallel num_threads(4)
    {
        // Thread 0 is the one that entered the region, so number 2 is a thread the OpenMP runtime
        // started, with a stack of its own.
        if (omp_get_thread_num() == 2) {
            result += Recurse(1);
        } else {
            // Keeps the other threads alive and idle while thread 2 overflows. If the overflow
            // didn't end the process, the region would finish after the sleep and the child would
            // exit normally, which the test rejects.
            std::this_thread::sleep_for(std::chrono::seconds(20));
        }
    }
    return result;
}

// The exit code is the number of threads found without an alternate signal stack. A handler for
// stack overflow needs one, as the thread's normal stack has no room left to run it.
PLYRA_CHILD_SCENARIO(team_stacks) {
    omp_set_num_threads(4);
    CrashLogger::Initialize(true);
    int missing = 0;
#pragma omp parallel num_threads(4) reduction(+ : missing)
    // Each thread adds 0 or 1 to its own copy and the reduction sums them, so the count needs no
    // lock.
    missing += plyra::platform::HasAlternateSignalStack() ? 0 : 1;
    std::thread worker([&] {
        // A thread the program starts prepares itself and its own team.
        plyra::platform::EnsureAlternateSignalStacksForTeam();
#pragma omp parallel num_threads(4) reduction(+ : missing)
        missing += plyra::platform::HasAlternateSignalStack() ? 0 : 1;
    });
    worker.join();
    return missing;
}

// Unlike team_stacks, the worker here makes no call to prepare itself. At worst 1 + 4 + 6 = 11
// threads are counted, which fits in an exit status, so a failure can't wrap round to 0.
PLYRA_CHILD_SCENARIO(late_team_stacks) {
    omp_set_num_threads(2);
    CrashLogger::Initialize(true);
    int missing = 0;
    std::thread worker([&] {
        // A thread started later that prepares nothing itself, and its team.
        missing += plyra::platform::HasAlternateSignalStack() ? 0 : 1;
#pragma omp parallel num_threads(4) reduction(+ : missing)
        missing += plyra::platform::HasAlternateSignalStack() ? 0 : 1;
    });
    worker.join();
    // The first thread's team grown past the size it had at start-up.
#pragma omp parallel num_threads(6) reduction(+ : missing)
    missing += plyra::platform::HasAlternateSignalStack() ? 0 : 1;
    return missing;
}

PLYRA_CHILD_SCENARIO(overflow_on_late_team_thread) {
    omp_set_num_threads(2);
    CrashLogger::Initialize(true);
    int result = 0;
    std::thread worker([&] {
#pragma omp parallel num_threads(4)
        {
            // Number 3 is beyond the team size of two set before Initialize, and its team belongs
            // to a thread started after it, so nothing done at start-up for the first team covers
            // it.
            if (omp_get_thread_num() == 3) {
                result += Recurse(1);
            } else {
                std::this_thread::sleep_for(std::chrono::seconds(20));
            }
        }
    });
    worker.join();
    return result;
}

TEST(CrashReport, ThreadsAndTeamsStartedLaterHaveSignalStacks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // GTEST_SKIP returns from the test, so in such a build no child is started.
    GTEST_SKIP() << "the sanitizer runtime starts the threads of its builds";
#endif
    LogsDir d;
    const auto r = RunChild("late_team_stacks", {}, d.env());
    ASSERT_FALSE(r.signaled) << r.err;
    EXPECT_EQ(r.exit_code, 0) << "threads without an alternate signal stack";
}

TEST(CrashReport, StackOverflowOnALaterTeamThreadIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtime starts the threads of its builds";
#endif
    LogsDir d;
    const auto r = RunChild("overflow_on_late_team_thread", {}, d.env());
    ASSERT_TRUE(r.signaled) << "exit " << r.exit_code << " " << r.err;
    EXPECT_EQ(r.signal, SIGSEGV);
    const std::string rep = d.Only("crash_");
    EXPECT_TRUE(Has(rep, "Exception Code  : 0xC00000FD (EXCEPTION_STACK_OVERFLOW)")) << rep.substr(0, 400);
}

TEST(CrashReport, EveryTeamThreadHasASignalStack) {
    LogsDir d;
    const auto r = RunChild("team_stacks", {}, d.env());
    ASSERT_FALSE(r.signaled) << r.err;
    EXPECT_EQ(r.exit_code, 0) << "threads without an alternate signal stack";
}

TEST(CrashReport, StackOverflowOnAnOpenMPThreadIsReported) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own stack layout hides where the overflow hit";
#endif
    LogsDir d;
    const auto r = RunChild("overflow_on_team_thread", {}, d.env());
    ASSERT_TRUE(r.signaled) << "exit " << r.exit_code << " " << r.err;
    EXPECT_EQ(r.signal, SIGSEGV);
    const std::string rep = d.Only("crash_");
    EXPECT_TRUE(Has(rep, "Exception Code  : 0xC00000FD (EXCEPTION_STACK_OVERFLOW)")) << rep.substr(0, 400);
}

// Which thread faults first depends on timing, so the race is run three times, with a new folder
// each time to keep the counts apart.
TEST(CrashReport, OnlyTheFirstFatalErrorIsReported) {
    for (int round = 0; round < 3; ++round) {
        LogsDir d;
        const auto r = RunChild("two_threads_fault", {}, d.env());
        ASSERT_TRUE(r.signaled);
        EXPECT_EQ(r.signal, SIGSEGV);
        EXPECT_LE(d.Named("crash_").size(), 1u);
    }
}

// ---------------------------------------------------------------------------
// Snapshot and GPU-fault reports

PLYRA_CHILD_SCENARIO(snapshot) {
    CrashLogger::Initialize(true);
    const std::string filler(200, 's');
    // Each message is 4 + 1 + 200 = 205 characters, so 500 of them make 102500 even without their
    // prefixes. That is more than the 65536 bytes a snapshot keeps, which forces the truncation
    // the test looks for.
    for (int i = 0; i < 500; ++i) CrashLogger::Log(LogLevel::Info, "FILL", "%04d %s", i, filler.c_str());
    // The starting text would show up in the output if a call returned without storing a path.
    char path1[1024] = "untouched";
    char path2[1024] = "untouched";
    const bool ok1 = CrashLogger::SaveDiagnosticSnapshot(path1, sizeof(path1));
    // Report names are stamped to the second and this call follows at once, so both can get the
    // same stamp. The second must still go to a file of its own.
    const bool ok2 = CrashLogger::SaveDiagnosticSnapshot(path2, sizeof(path2));
    std::printf("%d %d\n%s\n%s\n", ok1, ok2, path1, path2);
    return 0;
}

TEST(SnapshotReport, KeepsTheLogTailAndNeverOverwrites) {
    LogsDir d;
    const auto r = RunChild("snapshot", {}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    std::vector<std::string> out;
    // Splits the child's output at line breaks into the flags and the two paths. Text after the
    // last break would be dropped.
    for (size_t p = 0, q; (q = r.out.find('\n', p)) != std::string::npos; p = q + 1) out.push_back(r.out.substr(p, q - p));
    ASSERT_EQ(out.size(), 3u) << r.out;
    EXPECT_EQ(out[0], "1 1");
    const auto names = d.Named("snapshot_");
    ASSERT_EQ(names.size(), 2u) << "two snapshots in one run give two files";
    EXPECT_TRUE(out[1] != out[2]);
    EXPECT_TRUE(fs::exists(out[1]) && fs::exists(out[2]));
    EXPECT_EQ(fs::path(out[1]).parent_path().string(), d.logs());

    const std::string first = plyra_test::ReadFile(out[1]);
    EXPECT_EQ(first.rfind("=== PLYRA DIAGNOSTIC SNAPSHOT (NON-CRASH BUG REPORT) ===\r\nTimestamp       : ", 0), 0u);
    EXPECT_TRUE(std::regex_search(first, std::regex(R"(Timestamp       : \d{8}_\d{6} \(uptime \+\d+ms\)\r\n\r\n\[BUILD\]\r\n)")));
    ExpectCommonSections(first);
    EXPECT_TRUE(Has(first, "Active Tool     : None\r\nActive Bridge   : Standalone\r\n"));

    // The tail: the truncation line, then exactly the last 64 KiB the session
    // log held when the snapshot was taken, then an empty line.
    const std::string session = plyra_test::ReadFile(d.logs() + "/" + d.Named("plyra_session_", ".log").at(0));
    const std::string marker = "[ACTIVE SESSION LOG]\r\n... (truncated earlier session output) ...\r\n";
    const size_t at = first.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::string tail = first.substr(at + marker.size());
    ASSERT_GE(tail.size(), 65536u + 2);
    // The log tail and one final line break are all that may follow the marker, so the log is the
    // last section of the report.
    EXPECT_EQ(tail.size(), 65536u + 2);
    EXPECT_EQ(tail.substr(65536), "\r\n");
    const size_t saved_line = session.find("Saved diagnostic snapshot to ");
    ASSERT_NE(saved_line, std::string::npos);
    // The first "Saved" line was logged after the first snapshot had read the log. Searching back
    // from it finds the end of the line before, and adding 2 steps over the break, which gives the
    // length the log had at that moment.
    const size_t end_of_log_then = session.rfind("\r\n", saved_line) + 2;
    EXPECT_EQ(tail.substr(0, 65536), session.substr(end_of_log_then - 65536, 65536));

    // The log names the file each snapshot really went to.
    for (const auto& p : {out[1], out[2]}) {
        EXPECT_TRUE(Has(session, "[INFO][DIAG  ] Saved diagnostic snapshot to " + fs::path(p).filename().string() + "\r\n"))
            << p;
    }
}

PLYRA_CHILD_SCENARIO(gpu_fault) {
    CrashLogger::Initialize(args.empty() || args[0] != "loud");
    vesk_uv::diag::GpuDiagnosticInfo g;
    std::snprintf(g.adapter_name, sizeof(g.adapter_name), "Test Adapter");
    std::snprintf(g.backend_name, sizeof(g.backend_name), "OpenGL 4.5 Core");
    std::snprintf(g.driver_version, sizeof(g.driver_version), "1.2.3.4");
    g.vendor_id = 0x10DE;
    g.device_id = 0x2204;
    // The shifts give round figures in the report, which prints MiB: 8 << 30 becomes 8192.0, 512
    // << 20 becomes 512.0 and 6 << 30 becomes 6144.0.
    g.dedicated_vram_bytes = 8ull << 30;
    g.vram_usage_bytes = 512ull << 20;
    g.vram_budget_bytes = 6ull << 30;
    g.dred_enabled = true;
    CrashLogger::SetGpuInfo(g);
    vesk_uv::diag::CudaDiagnosticInfo c;
    c.available = true;
    c.sm_major = 8;
    c.sm_minor = 6;
    // CUDA packs a version as major * 1000 + minor * 10. So 12040 must be printed as 12.4 and
    // 11080 as 11.8.
    c.driver_version = 12040;
    c.runtime_version = 11080;
    // These amounts don't reach the report. The test expects 1.0 and 2.0 MiB on the CUDA VRAM
    // line, the figures handed to RecordCudaError below, so a recorded error replaces the memory
    // figures set earlier and the order of the calls matters.
    c.free_vram_bytes = 1ull << 30;
    c.total_vram_bytes = 2ull << 30;
    CrashLogger::SetCudaInfo(c);
    // The report is expected to pair this context with 0x887A0006, the reason given to
    // WriteGpuFaultReport later. The newer code replaces this one while the name of the operation
    // stays.
    CrashLogger::SetLastDx12Error(static_cast<int32_t>(0x80004005u), "CreateCommittedResource");
    // The path mixes both kinds of separator, and the report and the log must show just
    // "slim_kernels.cu:88".
    CrashLogger::RecordCudaError(2, "cudaErrorMemoryAllocation", "C:\\src\\cuda/slim_kernels.cu", 88, "slim_step",
                                 1048576, 2097152);
    // With null for both names, the expected text falls back to "[GL/ERROR]".
    CrashLogger::RecordOpenGLError(0x502, nullptr, nullptr, "invalid operation");
    const std::string dred(5000, 'D');
    char path[1024] = "untouched";
    const bool ok = CrashLogger::WriteGpuFaultReport(static_cast<int32_t>(0x887A0005u), static_cast<int32_t>(0x887A0006u),
                                                     "Present", dred.c_str(), path, sizeof(path));
    std::printf("%d\n%s\n", ok, path);
    return 0;
}

TEST(GpuFaultReport, SectionsAndDredCut) {
    LogsDir d;
    const auto r = RunChild("gpu_fault", {}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto names = d.Named("gpu_fault_");
    ASSERT_EQ(names.size(), 1u);
    // Compares the whole output, so the call must return true and hand back the full path of the
    // file that is really in the folder.
    EXPECT_EQ(r.out, "1\n" + d.logs() + "/" + names[0] + "\n");
    const std::string rep = d.Only("gpu_fault_");
    EXPECT_EQ(rep.rfind("=== PLYRA GPU DEVICE REMOVED / DRED FAULT REPORT (DEBUG FORMAT) ===\r\nTimestamp       : ", 0), 0u);
    EXPECT_TRUE(Has(rep, "Renderer Backend: OpenGL 4.5 Core\r\nGPU Adapter     : Test Adapter (Vendor=0x10DE Device=0x2204)\r\n"
                         "GPU Driver/Ver  : 1.2.3.4\r\nDX12 DRED       : FORCED_ON\r\n"
                         "DXGI VRAM       : 512.0 MiB used / 6144.0 MiB budget (Dedicated: 8192.0 MiB)\r\n"
                         "CUDA Device     : NVIDIA GPU (SM 8.6)\r\nCUDA Versions   : Driver 12.4 / Runtime 11.8\r\n"
                         "CUDA VRAM       : 1.0 MiB free / 2.0 MiB total\r\n\r\n"))
        << rep;
    const std::string dred4095(4095, 'D');
    EXPECT_TRUE(Has(rep, "[GPU / CUDA FAULT]\r\nLast DX12 HR    : 0x887A0006 (CreateCommittedResource)\r\n"
                         "Device Removed  : YES (Trigger=0x887A0005, Reason=0x887A0006, Context=Present)\r\n"
                         "DRED Output     :\r\n" + dred4095 + "\r\n"
                         "Last CUDA Error : 2 (cudaErrorMemoryAllocation)\r\nCUDA Location   : slim_kernels.cu:88\r\n"
                         "CUDA Kernel/Op  : slim_step\r\nCUDA VRAM @Err  : 1.0 MiB free / 2.0 MiB total\r\n"
                         "Last OpenGL Err : id=0x502 [GL/ERROR] invalid operation\r\n\r\n"))
        << rep;
    // Together with the match above this fixes the cut at exactly 4095 characters of the 5000
    // passed in: one more "D" anywhere would be found here.
    EXPECT_FALSE(Has(rep, dred4095 + "D"));
    EXPECT_FALSE(Has(rep, "[EXCEPTION]"));
    const std::string latest = plyra_test::ReadFile(d.logs() + "/latest.log");
    EXPECT_TRUE(Has(latest, "[ERR ][DX12  ] GPU Device Removed in Present (hr=0x887A0005, reason=0x887A0006)\r\n"));
    EXPECT_TRUE(Has(latest, "[ERR ][CUDA  ] err=2 (cudaErrorMemoryAllocation) at slim_kernels.cu:88 [slim_step] | VRAM=1.0/2.0 MiB\r\n"));
    EXPECT_TRUE(Has(latest, "[ERR ][GL    ] [GL/ERROR] id=0x502: invalid operation\r\n"));
    // The report's breadcrumbs hold the three error lines, oldest first.
    const auto crumbs = Section(rep, "[BREADCRUMBS (LAST 256 EVENTS)]");
    // Three entries, although the scenario also called SetLastDx12Error: that call leaves no
    // breadcrumb. The device removal is recorded before the report is written, so it shows up as
    // the last one.
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_TRUE(Has(crumbs[0], "[CUDA] err=2"));
    EXPECT_TRUE(Has(crumbs[1], "[GL] [GL/ERROR]"));
    EXPECT_TRUE(Has(crumbs[2], "[DX12] GPU Device Removed in Present"));
}

TEST(GpuFaultReport, NotSilentWritesTheMessageToStderr) {
    LogsDir d;
    const auto r = RunChild("gpu_fault", {"loud"}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0);
    // The reason shown is the second code passed to WriteGpuFaultReport, not the first, which is
    // the trigger.
    EXPECT_TRUE(Has(r.err, "Plyra detected a DirectX 12 GPU device reset/removal (Reason: 0x887A0006).\n\nA GPU/DRED "
                           "diagnostic report was saved to:\n" + d.logs() + "/"))
        << r.err;
}

PLYRA_CHILD_SCENARIO(short_writes) {
    CrashLogger::Initialize(true);
    // Files may grow to 1 KiB only; a longer write fails part-way.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the child,
    // so the logger gets to see the failure. The limit is set after Initialize, so start-up runs
    // without it.
    struct rlimit lim{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    char p1[1024] = "", p2[1024] = "";
    const bool snap = CrashLogger::SaveDiagnosticSnapshot(p1, sizeof(p1));
    const bool gpu = CrashLogger::WriteGpuFaultReport(1, 2, "here", "", p2, sizeof(p2));
    std::printf("%d %d\n", snap, gpu);
    return 0;
}

TEST(Reports, AFailedWriteIsNotReportedAsSuccess) {
    LogsDir d;
    const auto r = RunChild("short_writes", {}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "0 0\n");
    // The files exist, cut at the limit.
    ASSERT_EQ(d.Named("snapshot_").size(), 1u);
    // The partial file stays on disk, filled up to the limit, even though the call returned false.
    EXPECT_EQ(fs::file_size(d.logs() + "/" + d.Named("snapshot_")[0]), 1024u);
}

PLYRA_CHILD_SCENARIO(reports_without_logs_folder) {
    // Reports without a folder get relative names, so the current folder decides where they land.
    // Exit code 9 tells a failed change of folder from other endings.
    if (chdir(args.at(0).c_str()) != 0) return 9;
    CrashLogger::Initialize(true);
    char p[1024] = "untouched";
    const bool ok = CrashLogger::SaveDiagnosticSnapshot(p, sizeof(p));
    std::printf("%d %s\n", ok, p);
    // Death by a signal skips the normal flush at exit, so without this the line would be lost
    // whenever standard output is buffered, and the parent would read nothing.
    std::fflush(stdout);
    vesk_uv::diag::TriggerControlledCrashForDiagnostics();
}

TEST(Reports, WithoutLogsFolderTheyGoToTheCurrentFolder) {
    TempDir t;
    // Each step adds 101 characters until the path has at least 1100. Single names stay at 100,
    // within the 255 Linux allows, so the folder can be created and is unusual only in its total
    // length.
    std::string deep = t.path();
    while (deep.size() < 1100) deep += "/" + std::string(100, 'd');
    fs::create_directories(deep);
    fs::create_directories(t / "cwd");
    // The temporary folder gets the same long path, so it is no shorter way out for the logger.
    // The child's current folder goes in as an argument.
    const auto r = RunChild("reports_without_logs_folder", {t / "cwd"}, {{"XDG_CONFIG_HOME", deep}, {"TMPDIR", deep}});
    ASSERT_TRUE(r.signaled);
    EXPECT_EQ(r.signal, SIGSEGV);
    // The printed path is a bare file name, which shows that no folder was put in front of it.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(1 snapshot_\d{8}_\d{6}\.txt\n)"))) << r.out << r.err;
    const auto names = plyra_test::ListNames(t / "cwd");
    // Exactly the two reports and no log file. The indexes below rely on ListNames returning names
    // in alphabetical order.
    ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
    EXPECT_EQ(names[0].rfind("crash_", 0), 0u);
    EXPECT_EQ(names[1].rfind("snapshot_", 0), 0u);
}

PLYRA_CHILD_SCENARIO(no_breadcrumbs) {
    CrashLogger::Initialize(true);
    // Start-up itself records nothing; the snapshot is the first report.
    char p[1024];
    CrashLogger::SaveDiagnosticSnapshot(p, sizeof(p));
    return 0;
}

TEST(Reports, EmptyBreadcrumbSection) {
    LogsDir d;
    const auto r = RunChild("no_breadcrumbs", {}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0);
    // The match runs on into the next heading, so the placeholder must be the only line of the
    // section.
    EXPECT_TRUE(Has(d.Only("snapshot_"), "[BREADCRUMBS (LAST 256 EVENTS)]\r\n  (none recorded)\r\n\r\n[ACTIVE SESSION LOG]\r\n"));
}

PLYRA_CHILD_SCENARIO(many_breadcrumbs) {
    CrashLogger::Initialize(true);
    // Goes 44 past the 256 entries a report lists, so numbers 1 to 44 must have been pushed out
    // when the snapshot is written.
    for (int i = 1; i <= 300; ++i) CrashLogger::RecordBreadcrumb("N", "crumb %d", i);
    char p[1024];
    CrashLogger::SaveDiagnosticSnapshot(p, sizeof(p));
    return 0;
}

TEST(Reports, BreadcrumbSectionListsTheLast256OldestFirst) {
    LogsDir d;
    const auto r = RunChild("many_breadcrumbs", {}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0);
    const auto crumbs = Section(d.Only("snapshot_"), "[BREADCRUMBS (LAST 256 EVENTS)]");
    ASSERT_EQ(crumbs.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        // The oldest one left is 300 - 256 + 1 = 45, so entry 0 ends in 45 and entry 255 in 300.
        // Comparing the end of the line leaves out the time and thread, which vary.
        EXPECT_TRUE(crumbs[static_cast<size_t>(i)].ends_with("][N] crumb " + std::to_string(45 + i))) << crumbs[static_cast<size_t>(i)];
    }
}

TEST(Reports, EnablePosixDebugSignalHandlersDoesNothing) {
    struct sigaction before{}, after{};
    // With a null second argument sigaction changes nothing and just reads the current handler.
    // Reading it before and after both calls shows that neither true nor false installs one.
    sigaction(SIGSEGV, nullptr, &before);
    CrashLogger::EnablePosixDebugSignalHandlers(true);
    CrashLogger::EnablePosixDebugSignalHandlers(false);
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
}
