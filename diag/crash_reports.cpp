// Crash, GPU-fault and snapshot reports, and the fatal-error handlers.
//
// The crash path runs inside a signal handler (or the terminate handler) on
// whatever state the program was in: it uses only the static buffers below
// and the stack, takes no lock, never touches the heap or stdio, and reads
// the context records with the bounded readers only.


#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include "diag/crash_logger.h"
#include "diag/crash_logger_internal.h"
#include "diag/version.h"
#include "platform/platform_fatal.h"
#include "platform/platform_io.h"
#include "platform/platform_out_of_memory.h"
#include "platform/platform_system.h"

namespace vesk_uv::diag {

namespace detail {

namespace {

// Both report buffers are this large so that the longest sections fit together: 256 breadcrumbs at
// roughly 200 bytes come to about 51 KB, and a snapshot adds up to 64 KiB of session log. What
// still does not fit is cut by StaticWriter instead of overrunning the array.
constexpr uint64_t kReportBufBytes = 262144;
// Kept apart from g_snapshot_buf, so a crash that strikes while a snapshot or GPU-fault report is
// being formatted does not write over that half-built text.
char g_crash_report_buf[kReportBufBytes];
char g_snapshot_buf[kReportBufBytes];
// Goes from 0 to 1 at the first fatal error and is not set back, so a process writes at most one
// crash report.
std::atomic<int32_t> g_crash_in_progress{0};

// What the report calls the exception: the code of the table below and up to
// three parameters (access kind, address, status).
struct ExceptionRecord {
    uint32_t code = 0;
    // The instruction pointer at the fault, or 0 without registers. The data address that was
    // touched is kept in params[1] instead.
    uint64_t address = 0;
    uint32_t num_params = 0;
    // For an access violation: access kind, then data address. An in-page error adds a third
    // value, the signal's code. The other exceptions leave num_params at 0, which is why readers
    // check the count before using an entry.
    uint64_t params[3] = {};
};

constexpr uint32_t kAccessViolation = 0xC0000005u;
constexpr uint32_t kInPageError = 0xC0000006u;

// Returns string literals, so nothing has to be built or freed on the crash path. OnFatalSignal
// produces a subset of these codes; the 0 it uses for a signal kind it does not map ends in the
// default branch.
const char* ExceptionName(uint32_t code) {
    switch (code) {
        case 0xC0000005u: return "EXCEPTION_ACCESS_VIOLATION";
        case 0xC0000006u: return "EXCEPTION_IN_PAGE_ERROR";
        case 0xC000001Du: return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case 0xC0000025u: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
        case 0xC0000026u: return "EXCEPTION_INVALID_DISPOSITION";
        case 0xC000008Cu: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        case 0xC000008Du: return "EXCEPTION_FLT_DENORMAL_OPERAND";
        case 0xC000008Eu: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case 0xC000008Fu: return "EXCEPTION_FLT_INEXACT_RESULT";
        case 0xC0000090u: return "EXCEPTION_FLT_INVALID_OPERATION";
        case 0xC0000091u: return "EXCEPTION_FLT_OVERFLOW";
        case 0xC0000092u: return "EXCEPTION_FLT_STACK_CHECK";
        case 0xC0000093u: return "EXCEPTION_FLT_UNDERFLOW";
        case 0xC0000094u: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case 0xC0000095u: return "EXCEPTION_INT_OVERFLOW";
        case 0xC0000096u: return "EXCEPTION_PRIV_INSTRUCTION";
        case 0xC00000FDu: return "EXCEPTION_STACK_OVERFLOW";
        case 0x80000002u: return "EXCEPTION_DATATYPE_MISALIGNMENT";
        case 0x80000003u: return "EXCEPTION_BREAKPOINT";
        case 0x80000004u: return "EXCEPTION_SINGLE_STEP";
        case 0xE06D7363u: return "MSVC_CXX_EXCEPTION";
        case 0x20474343u: return "MINGW_GCC_CXX_EXCEPTION";
        default: return "UNKNOWN_EXCEPTION";
    }
}

// Takes the numbers that AccessKindFromTrap returns: 0, 1 or 8. The two switches must stay in
// step, or the report names the wrong kind of access.
const char* AccessKindName(uint64_t kind) {
    switch (kind) {
        case 0: return "READ";
        case 1: return "WRITE";
        case 8: return "DEP_EXECUTE";
        default: return "UNKNOWN";
    }
}

// Treats null and empty text alike, because an unset field in the context records is an empty
// string and would otherwise leave a blank in the report. The result may point into the argument,
// so it lives no longer than that record.
const char* OrText(const char* s, const char* fallback) { return (s && s[0] != '\0') ? s : fallback; }

// Returns a pointer into `path`, which must not be null. Both slash styles count as separators. A
// path that ends in one gives an empty string, which the stack trace replaces with "<unknown>".
const char* FileNamePart(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

double Mib(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }
double Gib(uint64_t bytes) { return static_cast<double>(bytes) / 1073741824.0; }

// Reads LoggerState without a lock, since the crash path shares this function and may have
// interrupted a lock holder. Without a full executable path the bare name is printed, so the line
// is not left blank.
void FormatBuildSection(StaticWriter& w) {
    const LoggerState& s = State();
    w.Append("[BUILD]\r\n");
    w.AppendFmt("Version         : %s\r\n", plyra::GetVersionFull());
    w.AppendFmt("Git SHA         : %s\r\n", plyra::GetGitHash());
    w.AppendFmt("Build Timestamp : %s\r\n", plyra::GetBuildTimestamp());
    w.AppendFmt("Build Config    : %s\r\n", "Release");
    w.AppendFmt("Executable Path : %s\r\n", s.exe_path[0] ? s.exe_path : s.exe_name);
    w.AppendFmt("Module Base     : 0x%016llX\r\n", static_cast<unsigned long long>(s.exe_base));
    w.AppendFmt("PE ImageBase    : 0x%016llX\r\n", static_cast<unsigned long long>(s.image_base));
    w.Append("\r\n");
}

void FormatSystemAndGpuSection(StaticWriter& w) {
    const LoggerState& s = State();
    w.Append("[SYSTEM & GPU]\r\n");
    w.AppendFmt("OS              : %s\r\n", s.os_version);
    w.AppendFmt("CPU Cores       : %u logical\r\n", s.cpu_cores);
    plyra::platform::MemoryStatus mem;
    // When the query fails the RAM line is left out altogether, so uninitialised or zero figures
    // are not printed as if they had been measured.
    if (plyra::platform::QueryMemoryStatus(&mem)) {
        w.AppendFmt("System RAM      : %.2f GiB available / %.2f GiB total (%lu%% load)\r\n", Gib(mem.available_bytes),
                    Gib(mem.total_bytes), static_cast<unsigned long>(mem.load_percent));
    }
    // Works on a local copy, so the lines below all come from one read even if another thread
    // updates the record meanwhile.
    const GpuDiagnosticInfo g = ReadGpu();
    w.AppendFmt("Renderer Backend: %s\r\n", OrText(g.backend_name, "Uninitialized"));
    w.AppendFmt("GPU Adapter     : %s (Vendor=0x%04X Device=0x%04X)\r\n", OrText(g.adapter_name, "Unknown"), g.vendor_id,
                g.device_id);
    w.AppendFmt("GPU Driver/Ver  : %s\r\n", OrText(g.driver_version, "Unknown"));
    w.AppendFmt("DX12 DRED       : %s\r\n", g.dred_enabled ? "FORCED_ON" : "Unavailable/Off");
    // Either a dedicated size or a budget is enough to print the line. A usage figure with both of
    // these at zero is not shown.
    if (g.dedicated_vram_bytes != 0 || g.vram_budget_bytes != 0) {
        w.AppendFmt("DXGI VRAM       : %.1f MiB used / %.1f MiB budget (Dedicated: %.1f MiB)\r\n", Mib(g.vram_usage_bytes),
                    Mib(g.vram_budget_bytes), Mib(g.dedicated_vram_bytes));
    }
    const CudaDiagnosticInfo c = ReadCuda();
    if (c.available) {
        w.AppendFmt("CUDA Device     : %s (SM %d.%d)\r\n", OrText(c.device_name, "NVIDIA GPU"), c.sm_major, c.sm_minor);
        // Undoes the encoding 1000 * major + 10 * minor: 12040 gives 12040 / 1000 = 12 and (12040
        // % 1000) / 10 = 4, printed as 12.4.
        w.AppendFmt("CUDA Versions   : Driver %d.%d / Runtime %d.%d\r\n", c.driver_version / 1000,
                    (c.driver_version % 1000) / 10, c.runtime_version / 1000, (c.runtime_version % 1000) / 10);
        w.AppendFmt("CUDA VRAM       : %.1f MiB free / %.1f MiB total\r\n", Mib(c.free_vram_bytes),
                    Mib(c.total_vram_bytes));
    } else {
        w.Append("CUDA Device     : Unavailable / Not Initialized\r\n");
    }
    w.Append("\r\n");
}

void FormatSceneSection(StaticWriter& w) {
    // One copy is taken up front, so a scene update during formatting cannot put the counts of two
    // different scenes into separate lines.
    const DiagnosticSceneSnapshot sc = ReadScene();
    w.Append("[SCENE SNAPSHOT]\r\n");
    w.AppendFmt("Vertices        : %u\r\n", sc.vertices);
    w.AppendFmt("Polygons        : %u\r\n", sc.polygons);
    w.AppendFmt("Loops           : %u\r\n", sc.loops);
    w.AppendFmt("Edges           : %u\r\n", sc.edges);
    w.AppendFmt("Objects         : %u\r\n", sc.objects);
    w.AppendFmt("Materials       : %u\r\n", sc.materials);
    w.AppendFmt("UV Sets         : %u\r\n", sc.uv_sets);
    w.AppendFmt("Islands         : %u\r\n", sc.islands);
    w.AppendFmt("Active Tool     : %s\r\n", OrText(sc.active_tool, "None"));
    w.AppendFmt("Active Bridge   : %s\r\n", OrText(sc.active_bridge, "Standalone"));
    w.AppendFmt("Viewport Size   : %u x %u\r\n", sc.viewport_width, sc.viewport_height);
    w.AppendFmt("Frame Index     : %llu\r\n", static_cast<unsigned long long>(sc.frame_index));
    w.AppendFmt("Last Operation  : %s\r\n", OrText(sc.last_operation, "None"));
    w.Append("\r\n");
}

void FormatGpuCudaFaultSection(StaticWriter& w) {
    // FaultState holds several KB, including 4096 bytes of DRED text, and this copy sits on the
    // stack. That counts in the crash path, where the function runs on the stack of the handler.
    FaultState f;
    ReadFault(&f);
    w.Append("[GPU / CUDA FAULT]\r\n");
    // The value goes through uint32_t before it is widened. A negative int32_t turned straight
    // into a 64-bit unsigned long would be sign-extended, and 0x887A0005 would print as
    // 0xFFFFFFFF887A0005.
    w.AppendFmt("Last DX12 HR    : 0x%08lX (%s)\r\n", static_cast<unsigned long>(static_cast<uint32_t>(f.last_dx12_hr)),
                OrText(f.last_dx12_context, "None"));
    if (f.device_removed) {
        w.AppendFmt("Device Removed  : YES (Trigger=0x%08lX, Reason=0x%08lX, Context=%s)\r\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(f.removed_hr)),
                    static_cast<unsigned long>(static_cast<uint32_t>(f.removed_reason)),
                    OrText(f.removed_where, "Unknown"));
        if (f.dred_text[0] != '\0') {
            w.Append("DRED Output     :\r\n");
            // Appended as plain text and not through a format string, so percent signs in the DRED
            // output are copied as they are.
            w.Append(f.dred_text);
            w.Append("\r\n");
        }
    } else {
        w.Append("Device Removed  : No\r\n");
    }
    // Zero stands for no CUDA error, so the code itself decides whether the details are printed.
    if (f.cuda_error != 0) {
        w.AppendFmt("Last CUDA Error : %d (%s)\r\n", f.cuda_error, f.cuda_error_name);
        w.AppendFmt("CUDA Location   : %s\r\n", OrText(f.cuda_location, "Unknown"));
        w.AppendFmt("CUDA Kernel/Op  : %s\r\n", OrText(f.cuda_op, "Unknown"));
        w.AppendFmt("CUDA VRAM @Err  : %.1f MiB free / %.1f MiB total\r\n", Mib(f.cuda_vram_free_bytes),
                    Mib(f.cuda_vram_total_bytes));
    } else {
        w.Append("Last CUDA Error : None\r\n");
    }
    // OpenGL needs a flag of its own, because an id of 0 can belong to a recorded message and so
    // cannot mean "none".
    if (f.gl_error_recorded) {
        w.AppendFmt("Last OpenGL Err : id=0x%X [%s/%s] %s\r\n", f.gl_error_id, OrText(f.gl_source, "GL"),
                    OrText(f.gl_kind, "ERR"), f.gl_message);
    } else {
        w.Append("Last OpenGL Err : None\r\n");
    }
    w.Append("\r\n");
}

void FormatBreadcrumbsSection(StaticWriter& w) {
    w.Append("[BREADCRUMBS (LAST 256 EVENTS)]\r\n");
    const uint64_t c = BreadcrumbCursor();
    if (c == 0) {
        w.Append("  (none recorded)\r\n\r\n");
        return;
    }
    // The cursor counts all breadcrumbs recorded so far, while the ring keeps the last 256. With a
    // cursor of 300 the loop covers 44 to 299; with 10 it covers 0 to 9. The output therefore runs
    // from oldest to newest.
    const uint64_t first = c > kBreadcrumbSlots ? c - kBreadcrumbSlots : 0;
    for (uint64_t n = first; n < c; ++n) {
        BreadcrumbData b;
        ReadBreadcrumb(n, &b);
        // The copy may be torn when a writer was active, so both texts are terminated by force.
        // Without this, %s could read beyond the end of the array.
        b.category[sizeof(b.category) - 1] = '\0';
        b.message[sizeof(b.message) - 1] = '\0';
        // A slot with neither category nor message carries nothing to show, for example one that
        // was counted but not yet filled when the report was made.
        if (b.category[0] == '\0' && b.message[0] == '\0') continue;
        w.AppendFmt("[+%llums][T:%u][%s] %s\r\n", static_cast<unsigned long long>(b.ms), b.thread_id,
                    OrText(b.category, "GEN"), b.message);
    }
    w.Append("\r\n");
}

// Opens "<dir>/<prefix><ts>.txt" (or relative to the current folder when
// there is no logs folder) as a new file; when that name is taken (a second
// report in the same second) "_2", "_3", ... go before the extension, so no
// report overwrites another. The chosen stem (timestamp and suffix) goes to
// `stem`. Signal-safe.
int CreateUniqueReport(const char* prefix, const char* ts, char* path, size_t path_cap, char* stem, size_t stem_cap) {
    const char* dir = State().logs_dir;
    // The first try uses the bare timestamp, the following ones the suffixes _2 to _99. After 99
    // taken names the function gives up, so it cannot loop for ever on the crash path.
    for (int k = 1; k <= 99; ++k) {
        if (k == 1) {
            std::snprintf(stem, stem_cap, "%s", ts);
        } else {
            std::snprintf(stem, stem_cap, "%s_%d", ts, k);
        }
        if (dir[0] != '\0') {
            std::snprintf(path, path_cap, "%s/%s%s.txt", dir, prefix, stem);
        } else {
            std::snprintf(path, path_cap, "%s%s.txt", prefix, stem);
        }
        bool exists = false;
        // Creation and the check for an existing file have to be one operation. With a separate
        // check, two threads reporting in the same second could both find the name free and write
        // to the same file.
        const int fd = plyra::platform::CreateNewFileForWrite(path, &exists);
        if (fd != plyra::platform::kInvalidFile) return fd;
        // A failure other than a taken name, such as a missing folder or a lack of rights, would
        // meet the next suffix as well, so the search stops here.
        if (!exists) return plyra::platform::kInvalidFile;
    }
    return plyra::platform::kInvalidFile;
}

void CopyOutPath(const char* path, char* out, uint64_t cap) {
    // A null pointer or zero capacity means the caller does not want the path. Otherwise the text
    // is cut to `cap` - 1 bytes and terminated, so a short buffer receives a shortened path
    // without an error.
    if (!out || cap == 0) return;
    std::snprintf(out, static_cast<size_t>(cap), "%s", path);
}

void FormatRegisters(StaticWriter& w, const plyra::platform::CpuRegisters& r) {
    using ull = unsigned long long;
    w.AppendFmt("RIP=0x%016llX  RSP=0x%016llX  RBP=0x%016llX  EFLAGS=0x%08lX\r\n", ull(r.rip), ull(r.rsp), ull(r.rbp),
                static_cast<unsigned long>(r.eflags & 0xFFFFFFFFu));
    w.AppendFmt("RAX=0x%016llX  RBX=0x%016llX  RCX=0x%016llX  RDX=0x%016llX\r\n", ull(r.rax), ull(r.rbx), ull(r.rcx),
                ull(r.rdx));
    w.AppendFmt("RSI=0x%016llX  RDI=0x%016llX  R8 =0x%016llX  R9 =0x%016llX\r\n", ull(r.rsi), ull(r.rdi), ull(r.r8),
                ull(r.r9));
    w.AppendFmt("R10=0x%016llX  R11=0x%016llX  R12=0x%016llX  R13=0x%016llX\r\n", ull(r.r10), ull(r.r11), ull(r.r12),
                ull(r.r13));
    w.AppendFmt("R14=0x%016llX  R15=0x%016llX\r\n", ull(r.r14), ull(r.r15));
    w.Append("\r\n");
}

void FormatStackAndHint(StaticWriter& w, const plyra::platform::CpuRegisters* fault_regs) {
    const LoggerState& s = State();
    w.Append("[STACK TRACE]\r\n");
    // The capture starts inside this handler; when it passes through the
    // interrupted frame (the faulting instruction), the trace starts there.
    void* raw[96];
    // Captures more than the 64 frames that are printed. The 32 spare entries make up for handler
    // frames, which lie in front of the faulting frame and are dropped below.
    int count = plyra::platform::CaptureBackTrace(raw, 96);
    int start = 0;
    // Looks for an exact match with the interrupted instruction pointer. If none turns up, `start`
    // stays 0 and the trace keeps the handler's own frames, so nothing is lost.
    if (fault_regs) {
        for (int i = 0; i < count; ++i) {
            if (reinterpret_cast<uint64_t>(raw[i]) == fault_regs->rip) {
                start = i;
                break;
            }
        }
    }
    // Caps the trace at 64 frames counted from `start`: with 90 captured and `start` at 5, `count`
    // becomes 69 and frames 5 to 68 are printed as #00 to #63.
    if (count - start > 64) count = start + 64;
    uint64_t noted[64];
    size_t num_noted = 0;
    for (int i = start; i < count; ++i) {
        const size_t k = static_cast<size_t>(i - start);
        const uint64_t pc = reinterpret_cast<uint64_t>(raw[i]);
        plyra::platform::ModuleLookup m;
        const bool found = plyra::platform::LookupAddress(raw[i], &m) && m.module_path;
        const char* module = found ? FileNamePart(m.module_path) : "<unknown>";
        // FileNamePart gives an empty name for an empty path or one that ends in a separator; the
        // column should still show something.
        if (found && module[0] == '\0') module = "<unknown>";
        const uint64_t base = found ? m.module_base : 0;
        // For an unknown module the base is 0, so the RVA column repeats the full address. The
        // comparison keeps the unsigned subtraction from wrapping.
        const uint64_t rva = pc >= base ? pc - base : 0;
        // Addresses from shared libraries are left out, since the addr2line command below names
        // just the program's own debug file and would resolve them to unrelated lines.
        if (found && base == s.exe_base && num_noted < 64) {
            // A return address points after its call; one byte back lands
            // inside the call for the line lookup.
            noted[num_noted++] = (k == 0 || rva == 0) ? rva : rva - 1;
        }
        using ull = unsigned long long;
        // The symbol is optional. When there is one, the offset is counted from the start of the
        // symbol and not from the module base, as in "name+0x1C".
        if (found && m.symbol && m.symbol[0] != '\0') {
            char sym[300];
            std::snprintf(sym, sizeof(sym), "%s+0x%llX", m.symbol, ull(pc - m.symbol_address));
            w.AppendFmt("#%02zu  %-24s  base=0x%016llX  RVA=0x%08llX  PC=0x%016llX  %s\r\n", k, module, ull(base),
                        ull(rva), ull(pc), sym);
        } else {
            w.AppendFmt("#%02zu  %-24s  base=0x%016llX  RVA=0x%08llX  PC=0x%016llX\r\n", k, module, ull(base), ull(rva),
                        ull(pc));
        }
    }
    w.Append("\r\n");
    w.Append("[SYMBOL RESOLUTION HINT]\r\n");
    w.AppendFmt("addr2line -e %s -f -C -p", s.debug_name);
    // addr2line expects addresses as the debug file was linked, not as it was loaded. So the load
    // base, already subtracted, is replaced by the linked one: an offset of 0x1234 with an image
    // base of 0x400000 is passed as 0x401234.
    for (size_t i = 0; i < num_noted; ++i) w.AppendFmt(" 0x%llX", static_cast<unsigned long long>(s.image_base + noted[i]));
    w.Append("\r\n");
    w.Append("# Raw RVAs (offset from module base):");
    for (size_t i = 0; i < num_noted; ++i) w.AppendFmt(" 0x%llX", static_cast<unsigned long long>(noted[i]));
    w.Append("\r\n");
    w.AppendFmt(
        "# Helper: powershell -ExecutionPolicy Bypass -File .\\scripts\\resolve_crash.ps1 -CrashReport <this_file> "
        "-DebugSymbols core\\bin\\%s\r\n\r\n",
        s.debug_name);
}

// The whole crash path. `exc` and `regs` come from the signal (both null for
// the terminate handler and for signals a program raised).
void WriteCrashArtifacts(const ExceptionRecord* exc, const plyra::platform::CpuRegisters* regs, const char* trigger,
                         const char* detail) {
    int32_t expected = 0;
    // The exchange lets the first caller through and sends the rest back at once. This covers a
    // second thread that fails at the same time and a fault raised while the report is being
    // built, which would otherwise start over in the same static buffer.
    if (!g_crash_in_progress.compare_exchange_strong(expected, 1)) return;
    LoggerState& s = State();

    char ts[32];
    FormatLocalTimestamp(ts, true);
    char path[kPathCap + 64];
    char stem[48];
    // A failure here does not end the crash path. The report is still formatted, the session logs
    // are still flushed, and the message at the end says that no report could be written.
    const int fd = CreateUniqueReport("crash_", ts, path, sizeof(path), stem, sizeof(stem));

    StaticWriter w(g_crash_report_buf, sizeof(g_crash_report_buf));
    w.Append("=== PLYRA CRASH REPORT (DEBUG FORMAT) ===\r\n");
    w.AppendFmt("Timestamp       : %s (uptime +%llums)\r\n", ts, static_cast<unsigned long long>(MsSinceStart()));
    w.AppendFmt("Fatal Trigger   : %s\r\n", trigger);
    if (detail && detail[0] != '\0') w.AppendFmt("Detail          : %s\r\n", detail);
    w.Append("\r\n");
    FormatBuildSection(w);
    FormatSystemAndGpuSection(w);
    FormatSceneSection(w);

    w.Append("[EXCEPTION]\r\n");
    w.AppendFmt("Thread ID       : %u\r\n", plyra::platform::CurrentThreadId());
    if (exc) {
        using ull = unsigned long long;
        w.AppendFmt("Exception Code  : 0x%08lX (%s)\r\n", static_cast<unsigned long>(exc->code), ExceptionName(exc->code));
        w.AppendFmt("Faulting Addr   : 0x%016llX\r\n", ull(exc->address));
        // The parameter count is checked together with the code, so the line appears only when
        // both the kind and the address were filled in.
        if (exc->code == kAccessViolation && exc->num_params >= 2) {
            w.AppendFmt("Access Violation: %s at address 0x%016llX\r\n", AccessKindName(exc->params[0]),
                        ull(exc->params[1]));
        } else if (exc->code == kInPageError && exc->num_params >= 3) {
            w.AppendFmt("In-Page Error   : %s at address 0x%016llX (NTSTATUS=0x%08lX)\r\n",
                        AccessKindName(exc->params[0]), ull(exc->params[1]),
                        static_cast<unsigned long>(exc->params[2] & 0xFFFFFFFFu));
        }
    } else {
        w.AppendFmt("Exception Code  : N/A (%s)\r\n", trigger);
    }
    plyra::platform::CpuRegisters here;
    // The terminate handler and raised signals bring no registers, so those of this function are
    // captured. They show where the report was made, not where the trouble began.
    if (!regs) {
        plyra::platform::CaptureCurrentRegisters(&here);
        regs = &here;
    }
    FormatRegisters(w, *regs);
    FormatGpuCudaFaultSection(w);
    // Without an exception there is no faulting instruction to look for, so null is passed and the
    // trace begins with the first captured frame.
    FormatStackAndHint(w, exc ? regs : nullptr);
    FormatBreadcrumbsSection(w);

    // The text is formatted completely in memory and written in one go, then flushed and closed
    // before anything else, because the process is about to end.
    if (fd != plyra::platform::kInvalidFile) {
        plyra::platform::WriteAll(fd, w.data(), w.size());
        plyra::platform::FlushFile(fd);
        plyra::platform::CloseFile(fd);
    }
    // No minidump writer exists here; the text report is the whole record.

    plyra::platform::FlushFile(s.session_fd.load(std::memory_order_relaxed));
    plyra::platform::FlushFile(s.latest_fd.load(std::memory_order_relaxed));

    if (!s.silent_mode.load(std::memory_order_relaxed)) {
        // No dialog can be shown from a fatal-signal handler: the message
        // goes to the standard error stream instead.
        char box[kPathCap + 512];
        std::snprintf(box, sizeof(box),
                      "Plyra Crash Report\n"
                      "Plyra encountered a fatal error and had to close.\n\nA diagnostic crash report was saved "
                      "to:\n%s\n\nOpen the logs folder now so you can share the crash report in our Community "
                      "Discord?\n",
                      fd != plyra::platform::kInvalidFile ? path : "(the report could not be written)");
        plyra::platform::WriteStderr(box);
    }
}

// Compares the fault address with the stack pointer. With rsp at 0x7FFF0000 and a fault at
// 0x7FFEFFF8 the distance is 8, which is taken as an overflow. A null-like address such as 0x10
// lies far more than 65536 bytes below and stays an access violation.
bool LooksLikeStackOverflow(const plyra::platform::FatalSignalInfo& info) {
    if (!info.has_registers) return false;
    const uint64_t sp = info.regs.rsp;
    const uint64_t a = info.fault_address;
    // A fault just below (or at) the stack pointer is a hit on the guard page.
    return a <= sp + 4096 && sp - a <= 65536;
}

// Decodes the x86 page-fault error code. The fetch bit is tested first: 0x14 gives 8, 0x06 gives 1
// and 0x04 gives 0. For other traps these bits have a different meaning, so the result is 0, which
// the report shows as READ.
uint64_t AccessKindFromTrap(const plyra::platform::CpuRegisters& r) {
    constexpr uint64_t kPageFaultTrap = 14;
    if (r.trapno != kPageFaultTrap) return 0;
    if (r.err & 0x10u) return 8;  // instruction fetch from a no-execute page
    if (r.err & 0x02u) return 1;  // write
    return 0;
}

void OnFatalSignal(const plyra::platform::FatalSignalInfo& info) {
    // A signal sent by a program (abort, raise, kill) is the runtime's signal
    // path; one raised by the processor is the unhandled-exception path, with
    // the signal mapped onto the exception the report names.
    using plyra::platform::FatalKind;
    // Has to come before the switch: a signal such as SIGSEGV sent with kill has no faulting
    // instruction or address, and must not be reported as an access violation.
    if (info.user_sent || info.kind == FatalKind::Abort) {
        WriteCrashArtifacts(nullptr, nullptr, "CRT Signal", info.signal_name);
        return;
    }
    ExceptionRecord e;
    e.address = info.has_registers ? info.regs.rip : 0;
    switch (info.kind) {
        case FatalKind::AccessViolation:
            // Linux signals an exhausted stack with the same SIGSEGV as a bad pointer, so the two
            // are told apart by address. The parameters are filled in either way, but the extra
            // report line is printed for plain access violations alone.
            e.code = LooksLikeStackOverflow(info) ? 0xC00000FDu : kAccessViolation;
            e.num_params = 2;
            e.params[0] = AccessKindFromTrap(info.regs);
            e.params[1] = info.fault_address;
            break;
        case FatalKind::BusError:
            e.code = kInPageError;
            e.num_params = 3;
            e.params[0] = AccessKindFromTrap(info.regs);
            e.params[1] = info.fault_address;
            // Passing through uint32_t keeps a negative code to 32 bits: -1 is stored as
            // 0xFFFFFFFF and not as sixteen F digits.
            e.params[2] = static_cast<uint64_t>(static_cast<uint32_t>(info.code));
            break;
        case FatalKind::PrivilegedInstruction: e.code = 0xC0000096u; break;
        case FatalKind::IllegalInstruction: e.code = 0xC000001Du; break;
        case FatalKind::IntDivideByZero: e.code = 0xC0000094u; break;
        case FatalKind::IntOverflow: e.code = 0xC0000095u; break;
        case FatalKind::FloatDivideByZero: e.code = 0xC000008Eu; break;
        case FatalKind::FloatOverflow: e.code = 0xC0000091u; break;
        case FatalKind::FloatUnderflow: e.code = 0xC0000093u; break;
        case FatalKind::FloatInexact: e.code = 0xC000008Fu; break;
        case FatalKind::FloatInvalid: e.code = 0xC0000090u; break;
        case FatalKind::FloatSubscript: e.code = 0xC000008Cu; break;
        case FatalKind::SingleStep: e.code = 0x80000004u; break;
        case FatalKind::Breakpoint: e.code = 0x80000003u; break;
        // Code 0 is printed as UNKNOWN_EXCEPTION, so an unmapped kind still gets a full report.
        default: e.code = 0; break;
    }
    WriteCrashArtifacts(&e, info.has_registers ? &info.regs : nullptr, "SEH UnhandledException", nullptr);
}

void TerminateHandlerFn() {
    const char* detail = "std::terminate called";
    // Static because it must outlive the catch block and because the heap may be exhausted at this
    // point. Longer texts are cut to 511 characters.
    static char what_buf[512];
    // Asked first, since a program that ends itself for lack of memory may have no current
    // exception, and the generic text would then hide the reason.
    if (const char* what = plyra::platform::OutOfMemoryEndReason()) {
        // The program ended itself: an allocation or a thread it could not
        // go on without.
        std::snprintf(what_buf, sizeof(what_buf), "Not enough memory for %s", what);
        detail = what_buf;
    } else if (std::exception_ptr ep = std::current_exception()) {
        try {
            // Rethrowing is the standard way to get at the type behind an exception_ptr. Both
            // catch clauses are needed: an exception that left this handler would end the process
            // before the report is written.
            std::rethrow_exception(ep);
        } catch (const std::exception& ex) {
            std::snprintf(what_buf, sizeof(what_buf), "%s", ex.what());
            detail = what_buf;
        } catch (...) {
            detail = "Unknown C++ exception";
        }
    }
    WriteCrashArtifacts(nullptr, nullptr, "C++ std::terminate", detail);
    // A terminate handler must not return. Should this abort arrive at OnFatalSignal,
    // g_crash_in_progress is already set and no second report is made.
    plyra::platform::DieBy(plyra::platform::FatalKind::Abort);
}

uint64_t WriteReportFile(int fd, const StaticWriter& w, bool* complete) {
    *complete = plyra::platform::WriteAll(fd, w.data(), w.size());
    // Flushed and closed even after an incomplete write, so the part that did arrive is kept and
    // the descriptor is not leaked.
    plyra::platform::FlushFile(fd);
    plyra::platform::CloseFile(fd);
    return w.size();
}

}  // namespace

void InstallFatalHandlers() {
    plyra::platform::InstallFatalSignalHandlers(OnFatalSignal);
    // Without this handler an uncaught exception would be seen only as the abort signal that
    // follows, and its what() text would be missing from the report.
    std::set_terminate(TerminateHandlerFn);
}

}  // namespace detail

using namespace detail;

bool CrashLogger::WriteGpuFaultReport(int32_t hr, int32_t reason, const char* where, const char* dred_text,
                                      char* out_path, uint64_t out_path_capacity) {
    // Stored before the report is formatted, because FormatGpuCudaFaultSection takes its values
    // from the fault record and not from these arguments. The log line comes next so that it
    // appears among the breadcrumbs of the same report.
    StoreDeviceRemoved(hr, reason, where, dred_text);
    Log(LogLevel::Error, "DX12", "GPU Device Removed in %s (hr=0x%08lX, reason=0x%08lX)", where ? where : "Unknown",
        static_cast<unsigned long>(static_cast<uint32_t>(hr)), static_cast<unsigned long>(static_cast<uint32_t>(reason)));

    char ts[32];
    FormatLocalTimestamp(ts, false);
    char path[kPathCap + 64];
    char stem[48];
    const int fd = CreateUniqueReport("gpu_fault_", ts, path, sizeof(path), stem, sizeof(stem));
    // An empty string tells the caller that no file was created. A path can still be returned
    // together with false when the file was opened but not written whole.
    CopyOutPath(fd != plyra::platform::kInvalidFile ? path : "", out_path, out_path_capacity);

    StaticWriter w(g_snapshot_buf, sizeof(g_snapshot_buf));
    w.Append("=== PLYRA GPU DEVICE REMOVED / DRED FAULT REPORT (DEBUG FORMAT) ===\r\n");
    w.AppendFmt("Timestamp       : %s (uptime +%llums)\r\n\r\n", ts, static_cast<unsigned long long>(MsSinceStart()));
    FormatBuildSection(w);
    FormatSystemAndGpuSection(w);
    FormatSceneSection(w);
    FormatGpuCudaFaultSection(w);
    FormatBreadcrumbsSection(w);

    bool complete = false;
    // `complete` starts as false and is set by the write, so a report that could not be opened
    // also counts as incomplete.
    if (fd != plyra::platform::kInvalidFile) WriteReportFile(fd, w, &complete);

    if (!IsSilentMode()) {
        char box[kPathCap + 512];
        std::snprintf(box, sizeof(box),
                      "Plyra GPU Fault Detected\n"
                      "Plyra detected a DirectX 12 GPU device reset/removal (Reason: 0x%08lX).\n\nA GPU/DRED "
                      "diagnostic report was saved to:\n%s\n\nOpen the logs folder now so you can share this report "
                      "in our Community Discord?\n",
                      static_cast<unsigned long>(static_cast<uint32_t>(reason)),
                      fd != plyra::platform::kInvalidFile ? path : "(the report could not be written)");
        plyra::platform::WriteStderr(box);
    }
    // A report that did not reach the file whole is not reported as written.
    return fd != plyra::platform::kInvalidFile && complete;
}

bool CrashLogger::SaveDiagnosticSnapshot(char* out_path, uint64_t out_path_capacity) {
    LoggerState& s = State();
    char ts[32];
    FormatLocalTimestamp(ts, false);
    char path[kPathCap + 64];
    char stem[48];
    const int fd = CreateUniqueReport("snapshot_", ts, path, sizeof(path), stem, sizeof(stem));
    CopyOutPath(fd != plyra::platform::kInvalidFile ? path : "", out_path, out_path_capacity);

    {
        // Flushes what the log holds before it is read back below. The inner scope releases the
        // mutex early: Log writes its line under the same lock, and std::mutex cannot be locked
        // twice by one thread.
        std::lock_guard<std::mutex> lock(s.file_lock);
        plyra::platform::FlushFile(s.session_fd.load(std::memory_order_relaxed));
    }

    StaticWriter w(g_snapshot_buf, sizeof(g_snapshot_buf));
    w.Append("=== PLYRA DIAGNOSTIC SNAPSHOT (NON-CRASH BUG REPORT) ===\r\n");
    w.AppendFmt("Timestamp       : %s (uptime +%llums)\r\n\r\n", ts, static_cast<unsigned long long>(MsSinceStart()));
    FormatBuildSection(w);
    FormatSystemAndGpuSection(w);
    FormatSceneSection(w);
    FormatGpuCudaFaultSection(w);
    FormatBreadcrumbsSection(w);
    w.Append("[ACTIVE SESSION LOG]\r\n");
    if (s.session_log[0] != '\0') {
        const int in = plyra::platform::OpenFileForRead(s.session_log);
        if (in != plyra::platform::kInvalidFile) {
            const int64_t size = plyra::platform::FileSizeOf(in);
            if (size > 0) {
                bool ok = true;
                // Keeps the last 64 KiB, where the latest events are: a log of 100000 bytes is
                // read from offset 34464. The cut may fall in the middle of a line. If the seek
                // fails, the log text is left out.
                if (size > 65536) {
                    ok = plyra::platform::SeekTo(in, size - 65536);
                    if (ok) w.Append("... (truncated earlier session output) ...\r\n");
                }
                char chunk[4096];
                while (ok) {
                    const int64_t n = plyra::platform::ReadSome(in, chunk, sizeof(chunk));
                    // Ends at the end of the file and on a read error alike; what was read until
                    // then stays in the report.
                    if (n <= 0) break;
                    w.AppendBytes(chunk, static_cast<uint64_t>(n));
                }
            }
            plyra::platform::CloseFile(in);
        }
    }
    w.Append("\r\n");

    if (fd == plyra::platform::kInvalidFile) return false;
    bool complete = false;
    WriteReportFile(fd, w, &complete);
    if (!complete) return false;
    // Logged after the report file is closed, so a snapshot does not contain its own success
    // message. `stem` includes any _2 suffix, so the line names the file that was really created.
    Log(LogLevel::Info, "DIAG", "Saved diagnostic snapshot to snapshot_%s.txt", stem);
    return true;
}

void CrashLogger::EnablePosixDebugSignalHandlers(bool) {}

void TriggerControlledCrashForDiagnostics() {
    CrashLogger::RecordBreadcrumb("DIAG", "Recording synthetic pre-crash breadcrumb #1 (mesh loaded)");
    CrashLogger::RecordBreadcrumb("SLIM", "Recording synthetic pre-crash breadcrumb #2 (solver step)");
    CrashLogger::Log(LogLevel::Warn, "DIAG", "Triggering controlled access violation via --test-crash-logger");
    // Stored before the faulting write, so that the handler finds these values in the scene record
    // and the report can be checked against them. The counts agree with a mesh of quads: 41800
    // polygons * 4 = 167200 loops.
    DiagnosticSceneSnapshot s;
    s.vertices = 42000;
    s.polygons = 41800;
    s.loops = 167200;
    s.edges = 83800;
    s.objects = 3;
    s.materials = 2;
    s.uv_sets = 2;
    s.islands = 18;
    std::snprintf(s.active_tool, sizeof(s.active_tool), "%s", "RelaxSLIM");
    std::snprintf(s.active_bridge, sizeof(s.active_bridge), "%s", "Blender");
    s.viewport_width = 1920;
    s.viewport_height = 1080;
    s.frame_index = 1337;
    std::snprintf(s.last_operation, sizeof(s.last_operation), "%s", "TestCrashLogger");
    CrashLogger::UpdateSceneSnapshot(s);
    // Through a volatile so that the compiler keeps the store as written.
    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile uint32_t*>(address) = 0xDEADBEEFu;
    // Only reached when the store somehow did not fault.
    plyra::platform::DieBy(plyra::platform::FatalKind::AccessViolation);
}

}  // namespace vesk_uv::diag
