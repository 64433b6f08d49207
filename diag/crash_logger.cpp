// The crash logger's session log: start-up and shutdown, log lines with
// repeat suppression and the size cap, the logs folder with its rotation and
// its age and size budget.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "diag/crash_logger.h"
#include "diag/crash_logger_internal.h"
#include "diag/user_paths.h"
#include "diag/version.h"
#include "platform/platform_fatal.h"
#include "platform/platform_io.h"
#include "platform/platform_system.h"

namespace vesk_uv::diag {

namespace detail {

namespace {

// Start-up fills one shared state with names, paths and the logs folder, then prunes old files and
// opens two logs, a session log and latest.log. Log lines pass through a single writer, which
// applies the size cap and copies them to both files. A mutex guards the use and closing of the
// descriptors, while flags and counters are atomics. Initialize must come before OpenSessionLogs,
// and Shutdown allows a new start. The state is initialised at compile time, so it is usable
// before any dynamic initialiser runs.
constinit LoggerState g_state;

constexpr uint64_t kSessionCapBytes = 4194304;  // 4 MiB
constexpr char kCapNotice[] =
    "[LOG] Session log reached 4 MiB cap; suppressing further disk writes (RAM breadcrumbs remain active)\r\n";
static_assert(sizeof(kCapNotice) - 1 == 102, "the cap notice is 102 bytes");

// The ll suffix matters: the product is 2592000000000000, far beyond 32 bits.
constexpr int64_t kThirtyDaysNs = 30ll * 24 * 3600 * 1000000000ll;
constexpr uint64_t kLogsBudgetBytes = 104857600;  // 100 MiB

// Folds ASCII letters only and ignores the locale. A text shorter than the prefix does not match;
// an empty prefix matches everything.
bool StartsWithNoCase(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix) {
        if (*s == '\0') return false;
        char a = *s, b = *prefix;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && StartsWithNoCase(a.c_str(), b);
}

// The result is always terminated and is cut to cap - 1 characters; a null src gives an empty
// text.
void CopyText(char* dst, size_t cap, const char* src) {
    if (!dst || cap == 0) return;
    std::snprintf(dst, cap, "%s", src ? src : "");
}

// Returns a pointer into path, not a copy, so it lives only as long as path does. "logs/a.log"
// gives "a.log", and a path without separators is returned whole. path must not be null.
const char* FileNamePart(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

// Callers check first that the logs folder is set; with an empty folder the result would be a path
// in the file-system root.
std::string JoinLogs(const std::string& name) { return std::string(g_state.logs_dir) + "/" + name; }

// Entries are sorted newest first; equal times keep their listing order.
struct ManagedEntry {
    std::string name;
    int64_t mtime_ns = 0;
    uint64_t size = 0;
    bool is_crash = false;
    // Set once the file is gone, so that the size pass does not subtract it a second time.
    bool deleted = false;
};

template <typename E>
void SortNewestFirst(std::vector<E>& v) {
    std::stable_sort(v.begin(), v.end(), [](const E& a, const E& b) { return a.mtime_ns > b.mtime_ns; });
}

// True means hands off. It shields latest.log, the session log of this process and every file
// without one of the managed prefixes. The session log is tested only once its path is set, which
// happens after the start-up pruning.
bool IsSkippedForBudget(const std::string& name) {
    if (EqualsNoCase(name, "latest.log")) return true;
    if (g_state.session_log[0] != '\0' && EqualsNoCase(name, FileNamePart(g_state.session_log))) return true;
    return !IsManagedLogFileName(name.c_str());
}

// A result of zero or one that fills the buffer counts as no usable path. The load base is still
// recorded then, but the names are left as they were.
void ComputeExecutableNames() {
    LoggerState& s = g_state;
    char path[kPathCap] = {};
    const size_t n = plyra::platform::ReadExecutablePath(path, sizeof(path));
    s.exe_base = plyra::platform::ExecutableLoadBase();
    s.image_base = plyra::platform::ExecutableImageBase(n > 0 && n < sizeof(path) ? path : nullptr);
    if (n == 0 || n >= sizeof(path)) return;
    CopyText(s.exe_path, sizeof(s.exe_path), path);
    const char* name = FileNamePart(path);
    CopyText(s.exe_name, sizeof(s.exe_name), name);
    char dbg[128];
    CopyText(dbg, sizeof(dbg), name);
    size_t len = std::strlen(dbg);
    // Removes a final ".exe" in any letter case, so "Plyra.exe" leads to "Plyra.debug" and a plain
    // "plyra" to "plyra.debug".
    if (len >= 4 && dbg[len - 4] == '.' && StartsWithNoCase(dbg + len - 3, "exe")) {
        len -= 4;
        dbg[len] = '\0';
    }
    // The seven bytes include the terminator, so 121 characters plus 7 exactly fill the 128-byte
    // buffer. A longer name is kept without the suffix.
    if (len <= 121) std::memcpy(dbg + len, ".debug", 7);
    CopyText(s.debug_name, sizeof(s.debug_name), dbg);
}

// Prefers "logs" in the user's configuration folder and falls back to the temporary folder when
// that path cannot be built or is too long. If neither fits, logs_dir stays empty, which the rest
// of the code reads as "no log files".
void SetUpLogsFolder() {
    namespace fs = std::filesystem;
    LoggerState& s = g_state;
    s.logs_dir[0] = '\0';
    std::string dir;
    try {
        const fs::path logs = plyra::GetUserConfigDir() / "logs";
        std::error_code ec;
        fs::create_directories(logs, ec);
        dir = logs.native();
    } catch (...) {
        dir.clear();
    }
    // The length limit leaves room for the file names that are appended later into fixed buffers.
    if (!dir.empty() && dir.size() < kMaxLogsDirLen) {
        CopyText(s.logs_dir, sizeof(s.logs_dir), dir.c_str());
        return;
    }
    std::error_code ec;
    std::string tmp = fs::temp_directory_path(ec).native();
    if (ec) tmp.clear();
    // The empty check must come first, because back() on an empty string is undefined.
    if (!tmp.empty() && tmp.back() != '/') tmp.push_back('/');
    // Ten is the length of "Plyra_logs": "/tmp/" with 5 characters gives a folder path of 15.
    if (tmp.size() >= 1 && tmp.size() + 10 < kMaxLogsDirLen) {
        const std::string fallback = tmp + "Plyra_logs";
        CopyText(s.logs_dir, sizeof(s.logs_dir), fallback.c_str());
        fs::create_directory(fallback, ec);
    }
}

}  // namespace

LoggerState& State() { return g_state; }

uint64_t MsSinceStart() {
    const uint64_t now = plyra::platform::MonotonicMs();
    const uint64_t start = g_state.start_tick_ms.load(std::memory_order_relaxed);
    // The subtraction is unsigned, so a start later than now would otherwise wrap to a huge value.
    return now >= start ? now - start : 0;
}

// Keeps len_ at most cap_ - 1 and the buffer terminated. Text that does not fit is cut silently,
// and once there is no room for one character and a terminator, calls do nothing.
void StaticWriter::AppendV(const char* fmt, va_list ap) {
    if (!buf_ || cap_ < 2 || cap_ - len_ < 2 || !fmt) return;
    const int n = std::vsnprintf(buf_ + len_, static_cast<size_t>(cap_ - len_), fmt, ap);
    // Restores the terminator at the old end, which discards anything a failed format has left
    // behind it.
    if (n <= 0) {
        buf_[len_] = '\0';
        return;
    }
    uint64_t grow = static_cast<uint64_t>(n);
    // vsnprintf returns the length of the uncut text. With cap_ 16, len_ 10 and 9 new characters,
    // only 5 fit, and len_ becomes 15.
    if (len_ + grow > cap_ - 1) grow = cap_ - 1 - len_;
    len_ += grow;
    buf_[len_] = '\0';
}

void StaticWriter::AppendFmt(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    AppendV(fmt, ap);
    va_end(ap);
}

void StaticWriter::Append(const char* text) {
    if (!text) return;
    AppendBytes(text, std::strlen(text));
}

// Takes a length, so data needs no terminator and may contain zero bytes. Cutting follows the same
// rule as formatted text.
void StaticWriter::AppendBytes(const char* data, uint64_t n) {
    if (!buf_ || cap_ < 2 || cap_ - len_ < 2 || !data) return;
    const uint64_t room = cap_ - 1 - len_;
    if (n > room) n = room;
    std::memcpy(buf_ + len_, data, static_cast<size_t>(n));
    len_ += n;
    buf_[len_] = '\0';
}

// Gives 15 characters, eight digits, an underscore and six digits. The fixed width makes file
// names with the same prefix sort by time. Code running in a signal handler must pass true for
// signal_safe.
void FormatLocalTimestamp(char out[32], bool signal_safe) {
    const plyra::platform::LocalTime t =
        signal_safe ? plyra::platform::LocalTimeNowSignalSafe() : plyra::platform::LocalTimeNow();
    std::snprintf(out, 32, "%04u%02u%02u_%02u%02u%02u", static_cast<unsigned>(t.year), static_cast<unsigned>(t.month),
                  static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                  static_cast<unsigned>(t.second));
    out[31] = '\0';
}

// Decides by prefix alone, whatever the extension. The age and size budget and CleanOldLogs delete
// nothing that fails this test, so a new kind of report file needs its prefix added here.
bool IsManagedLogFileName(const char* name) {
    if (!name) return false;
    static const char* const kPrefixes[] = {"plyra_session_", "crash_", "gpu_fault_", "snapshot_", "bridge_"};
    for (const char* p : kPrefixes) {
        if (StartsWithNoCase(name, p)) return true;
    }
    return false;
}

void WriteLineToSessionLog(const char* data, uint64_t len, bool flush) {
    LoggerState& s = g_state;
    // A cheap exit without the lock when no file is open or the cap was reached. Bytes are not
    // counted in that case.
    if ((s.session_fd.load(std::memory_order_relaxed) < 0 && s.latest_fd.load(std::memory_order_relaxed) < 0) ||
        s.session_log_capped.load(std::memory_order_relaxed)) {
        return;
    }
    // Counts a line once although it goes to two files, so the cap applies to each file. The line
    // that crosses the limit is still written whole: at 4194300 bytes a line of 100 passes, and
    // the next one finds 4194400 and triggers the notice.
    const uint64_t before = s.session_bytes_written.fetch_add(len, std::memory_order_relaxed);
    if (before > kSessionCapBytes - 1) {
        // Several threads can pass the limit together; the exchange lets just one of them write
        // the notice. The line that triggered it is dropped.
        if (s.session_log_capped.exchange(true)) return;
        std::lock_guard<std::mutex> lock(s.file_lock);
        for (const std::atomic<int>* h : {&s.session_fd, &s.latest_fd}) {
            const int fd = h->load(std::memory_order_relaxed);
            if (fd < 0) continue;
            plyra::platform::WriteAll(fd, kCapNotice, sizeof(kCapNotice) - 1);
            plyra::platform::FlushFile(fd);
        }
        return;
    }
    // One lock around both writes keeps lines whole and in the same order in both files. The
    // descriptors are read again under it, because Shutdown closes them while holding the same
    // lock.
    std::lock_guard<std::mutex> lock(s.file_lock);
    for (const std::atomic<int>* h : {&s.session_fd, &s.latest_fd}) {
        const int fd = h->load(std::memory_order_relaxed);
        if (fd < 0) continue;
        if (data && len != 0) plyra::platform::WriteAll(fd, data, static_cast<size_t>(len));
        if (flush) plyra::platform::FlushFile(fd);
    }
}

// Deletes all but the newest keep matches: with 12 matches and keep 9, the entries at index 9, 10
// and 11 go. At most 128 matches are collected.
void RotateMatchingFiles(const char* pattern, uint32_t keep, bool delete_paired_dump) {
    if (g_state.logs_dir[0] == '\0') return;
    struct Entry {
        std::string name;
        int64_t mtime_ns;
    };
    std::vector<Entry> entries;
    const bool listed = plyra::platform::ListDirectory(g_state.logs_dir, [&](const plyra::platform::DirEntryInfo& e) {
        // Windows wildcards ignore letter case; so do these.
        if (e.is_directory || !plyra::platform::MatchesPattern(pattern, e.name.c_str(), true)) return true;
        if (entries.size() >= 128) return false;
        entries.push_back({e.name, e.mtime_ns});
        return true;
    });
    if (!listed || entries.size() <= keep) return;
    SortNewestFirst(entries);
    for (size_t i = keep; i < entries.size(); ++i) {
        const std::string path = JoinLogs(entries[i].name);
        plyra::platform::DeleteFile(path);
        // For a report "crash_x.txt" the dump "crash_x.dmp" is deleted along with it, so that no
        // dump is left without its report.
        if (delete_paired_dump && path.size() >= 4 && path.compare(path.size() - 4, 4, ".txt") == 0) {
            plyra::platform::DeleteFile(path.substr(0, path.size() - 4) + ".dmp");
        }
    }
}

// Works in two passes: the first deletes by age and adds up what remains, the second deletes the
// oldest files until the sum fits the budget.
void EnforceAgeAndSizeBudget() {
    if (g_state.logs_dir[0] == '\0') return;
    std::vector<ManagedEntry> entries;
    const bool listed = plyra::platform::ListDirectory(g_state.logs_dir, [&](const plyra::platform::DirEntryInfo& e) {
        if (e.is_directory || IsSkippedForBudget(e.name)) return true;
        if (entries.size() >= 192) return false;
        ManagedEntry m;
        m.name = e.name;
        m.mtime_ns = e.mtime_ns;
        m.size = e.size;
        m.is_crash = StartsWithNoCase(e.name.c_str(), "crash_");
        entries.push_back(std::move(m));
        return true;
    });
    if (!listed) return;
    SortNewestFirst(entries);

    const int64_t now = plyra::platform::RealtimeNs();
    // A clock that reads less than thirty days after the epoch gives a cutoff of 0, which turns
    // the age rule off instead of judging files by an implausible time.
    const int64_t cutoff = now > kThirtyDaysNs ? now - kThirtyDaysNs : 0;
    uint64_t total = 0;
    uint32_t protected_crash = 0;
    for (ManagedEntry& e : entries) {
        if (cutoff == 0) {
            total += e.size;
        } else if (e.is_crash && protected_crash <= 5) {
            ++protected_crash;
            total += e.size;
        } else if (e.mtime_ns < cutoff) {
            if (plyra::platform::DeleteFile(JoinLogs(e.name))) {
                e.deleted = true;
            } else {
                // A file that could not be deleted still takes up space, so it stays in the sum.
                total += e.size;
            }
        } else {
            total += e.size;
        }
    }
    // Walks from the oldest entry. With 130 MiB in total and oldest files of 20 and 15 MiB, the
    // sum drops to 110 and then 95, and the loop ends.
    for (size_t i = entries.size(); i-- > 0 && total > kLogsBudgetBytes;) {
        ManagedEntry& e = entries[i];
        if (e.deleted) continue;
        if (!plyra::platform::DeleteFile(JoinLogs(e.name))) continue;
        e.deleted = true;
        // Stops before the unsigned subtraction could wrap or reach zero.
        if (e.size >= total) break;
        total -= e.size;
    }
}

}  // namespace detail

using namespace detail;

// May be called again: the silent flag is stored every time and the logs can be opened later, but
// the setup below runs once until Shutdown.
void CrashLogger::Initialize(bool silent, bool open_logs) {
    LoggerState& s = State();
    s.silent_mode.store(silent, std::memory_order_relaxed);
    if (s.initialized.exchange(true)) {
        if (open_logs) OpenSessionLogs();
        return;
    }

    // Set before anything else, since every log line and breadcrumb takes its time relative to it.
    s.start_tick_ms.store(plyra::platform::MonotonicMs(), std::memory_order_relaxed);
    // A stack overflow on any thread (this one, its OpenMP team) must still
    // find a stack to write its report on.
    plyra::platform::EnsureAlternateSignalStacksForTeam();
    s.cpu_cores = plyra::platform::LogicalProcessorCount();
    plyra::platform::FormatOsVersion(s.os_version, sizeof(s.os_version));
    ComputeExecutableNames();
    SetUpLogsFolder();

    plyra::platform::PreloadBackTrace();
    plyra::platform::CacheLocalTimeOffset();
    // Installed after the names, folder and backtrace support are ready, so a fault right
    // afterwards finds them filled, and before the logs open, so a crash during that step is
    // handled.
    InstallFatalHandlers();
    if (open_logs) OpenSessionLogs();
}

// Does nothing before Initialize or when the logs are already open. With beside_running_instance
// set, the process writes only its own session log and leaves latest.log alone.
void CrashLogger::OpenSessionLogs(bool beside_running_instance) {
    LoggerState& s = State();
    if (!s.initialized.load() || s.logs_opened.exchange(true)) return;

    // Pruning is skipped beside another instance, because this process does not know which session
    // log the other one has open and could delete it.
    if (!beside_running_instance) {
        // Runs before the new file is created, so nine old session logs plus the new one make ten.
        RotateMatchingFiles("plyra_session_*.log", 9, false);
        RotateMatchingFiles("crash_*.txt", 20, true);
        // Catches dumps that have no matching report, which the call above does not reach.
        RotateMatchingFiles("crash_*.dmp", 20, false);
        RotateMatchingFiles("gpu_fault_*.txt", 20, false);
        RotateMatchingFiles("snapshot_*.txt", 20, false);
        EnforceAgeAndSizeBudget();
    }

    char ts[32];
    FormatLocalTimestamp(ts, false);
    // Without a logs folder there is nowhere sensible to put the session log:
    // the files are not created at all (a bare "/latest.log" would land at
    // the file-system root), and only breadcrumbs are kept.
    if (s.logs_dir[0] != '\0') {
        // The folder's length was limited when it was chosen, so neither is cut.
        // Two starts within one second must not share a session log.
        StaticWriter(s.session_log, sizeof(s.session_log))
            .AppendFmt("%s/plyra_session_%s_%u.log", s.logs_dir, ts, plyra::platform::CurrentProcessId());
        if (beside_running_instance) s.latest_log[0] = '\0';
        else StaticWriter(s.latest_log, sizeof(s.latest_log)).AppendFmt("%s/latest.log", s.logs_dir);
        const int sfd = plyra::platform::CreateFileForWrite(s.session_log);
        const int lfd = beside_running_instance ? -1 : plyra::platform::CreateFileForWrite(s.latest_log);
        // The files are created without the lock, and only the hand-over of the descriptors is
        // guarded. A negative descriptor is skipped by the writer, so one file can work without
        // the other.
        std::lock_guard<std::mutex> lock(s.file_lock);
        s.session_fd.store(sfd, std::memory_order_relaxed);
        s.latest_fd.store(lfd, std::memory_order_relaxed);
    } else {
        s.session_log[0] = '\0';
        s.latest_log[0] = '\0';
    }

    char header[1024];
    StaticWriter w(header, sizeof(header));
    w.AppendFmt("=== PLYRA SESSION LOG (%s) ===\r\n", ts);
    w.AppendFmt("Build: v%s | sha=%s | built=%s | config=%s | OS=%s | cores=%u\r\n", plyra::GetVersionFull(),
                plyra::GetGitHash(), plyra::GetBuildTimestamp(), "Release", s.os_version, s.cpu_cores);
    w.AppendFmt("Exe  : %s (base=0x%016llX, pe_image_base=0x%016llX)\r\n", s.exe_path,
                static_cast<unsigned long long>(s.exe_base), static_cast<unsigned long long>(s.image_base));
    // Holds 72 dashes, the two line-end characters and the terminator, which makes 75.
    char rule[75];
    std::memset(rule, '-', 72);
    rule[72] = '\r';
    rule[73] = '\n';
    rule[74] = '\0';
    w.Append(rule);
    // Flushed at once, so that the build details are on disk even if the process dies early.
    // Without open files the call returns immediately.
    WriteLineToSessionLog(w.data(), w.size(), true);
}

// Each level leaves a breadcrumb, except for suppressed repeats. Warnings and errors are also
// checked for repeats and flushed to disk. The message is cut to 511 characters.
void CrashLogger::Log(LogLevel level, const char* category, const char* fmt, ...) {
    char msg[512] = {};
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, sizeof(msg), fmt, ap);
        va_end(ap);
    }
    const char* cat = category ? category : "GEN";
    LoggerState& s = State();
    const uint8_t lv = static_cast<uint8_t>(level);

    char line[704] = {};
    int n = 0;
    bool flush = false;
    if (level == LogLevel::Warn || level == LogLevel::Error) {
        const uint64_t t = MsSinceStart();
        // Hashes level, category and text so that a repeat is recognised without storing the last
        // message. The thread is left out: the same error from two threads counts as a repeat.
        uint64_t h = 0xCBF29CE484222325ull;
        auto mix = [&h](unsigned char b) {
            h ^= b;
            h *= 0x100000001B3ull;
        };
        mix(lv);
        for (const char* p = cat; *p; ++p) mix(static_cast<unsigned char>(*p));
        for (const char* p = msg; *p; ++p) mix(static_cast<unsigned char>(*p));
        const uint64_t last_ms = s.last_err_ms.load(std::memory_order_relaxed);
        // The stored time is not renewed by a suppressed repeat, so a steady stream still yields a
        // line about every half second. Written at 1000 ms, repeats at 1200 and 1400 are counted,
        // and one at 1500 is written with "prev repeated 2x". The test t >= last_ms keeps the
        // subtraction from wrapping when another thread has stored a later time.
        if (h == s.last_err_hash.load(std::memory_order_relaxed) && t >= last_ms && t - last_ms < 500) {
            s.last_err_suppressed.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Takes the count and resets it in one step. It is reported with the next warning or error
        // written, which may be a different message; info lines do not carry it.
        const uint32_t k = s.last_err_suppressed.exchange(0, std::memory_order_relaxed);
        s.last_err_hash.store(h, std::memory_order_relaxed);
        s.last_err_ms.store(t, std::memory_order_relaxed);
        RecordBreadcrumbInternal(cat, msg);
        const char* tag = level == LogLevel::Warn ? "WARN" : "ERR ";
        flush = true;
        if (k != 0) {
            n = std::snprintf(line, sizeof(line), "[+%08llums][T:%05u][%s][%-6s] (prev repeated %ux) %s\r\n",
                              static_cast<unsigned long long>(MsSinceStart()), plyra::platform::CurrentThreadId(), tag,
                              cat, k, msg);
        } else {
            n = std::snprintf(line, sizeof(line), "[+%08llums][T:%05u][%s][%-6s] %s\r\n",
                              static_cast<unsigned long long>(MsSinceStart()), plyra::platform::CurrentThreadId(), tag,
                              cat, msg);
        }
    } else {
        RecordBreadcrumbInternal(cat, msg);
        // This level exists for the ring only and does not reach the files.
        if (level == LogLevel::Breadcrumb) return;
        const char* tag = lv == 0 ? "INFO" : "BC  ";
        n = std::snprintf(line, sizeof(line), "[+%08llums][T:%05u][%s][%-6s] %s\r\n",
                          static_cast<unsigned long long>(MsSinceStart()), plyra::platform::CurrentThreadId(), tag, cat,
                          msg);
    }
    if (n <= 0) return;
    // snprintf reports the uncut length, so without this limit a long line would make the writer
    // read past the buffer.
    const uint64_t len = std::min<uint64_t>(static_cast<uint64_t>(n), sizeof(line) - 1);
    WriteLineToSessionLog(line, len, flush);
}

// The exchange makes a second call harmless. The closing line must be logged before the
// descriptors go.
void CrashLogger::Shutdown() {
    LoggerState& s = State();
    if (!s.initialized.exchange(false)) return;
    Log(LogLevel::Info, "APP", "Clean shutdown complete.");
    std::lock_guard<std::mutex> lock(s.file_lock);
    // Swapping in -1 under the lock means that a waiting writer finds no file, rather than a
    // closed number the system may already have reused.
    plyra::platform::CloseFile(s.session_fd.exchange(-1));
    plyra::platform::CloseFile(s.latest_fd.exchange(-1));
    // Lets a later Initialize open new logs.
    s.logs_opened.store(false);
}

bool CrashLogger::IsSilentMode() { return State().silent_mode.load(std::memory_order_relaxed); }

void CrashLogger::SetSilentMode(bool silent) { State().silent_mode.store(silent, std::memory_order_relaxed); }

const char* CrashLogger::GetLogsDirectoryUtf8() { return State().logs_dir; }

// Points into the shared state, so it must not be freed. The text is empty until the session log
// has been set up, and it stays empty without a logs folder.
const char* CrashLogger::GetSessionLogPathUtf8() { return State().session_log; }

bool CrashLogger::OpenLogsFolder() {
    if (State().logs_dir[0] == '\0') return false;
    // An argument vector, not a shell command: the folder name reaches the
    // opener unchanged whatever characters it holds.
    return plyra::platform::SpawnDetached({"xdg-open", State().logs_dir});
}

// Deletes managed files regardless of age, sparing the current session log and latest.log. It
// returns true once the folder could be listed, even if some deletions failed; the counts cover
// only files really removed. On false both outputs are zero.
bool CrashLogger::CleanOldLogs(uint32_t* out_files_deleted, uint64_t* out_bytes_freed) {
    if (out_files_deleted) *out_files_deleted = 0;
    if (out_bytes_freed) *out_bytes_freed = 0;
    if (State().logs_dir[0] == '\0') return false;
    // Names are collected first and deleted afterwards, so the folder does not change while it is
    // being listed.
    std::vector<plyra::platform::DirEntryInfo> victims;
    const bool listed = plyra::platform::ListDirectory(State().logs_dir, [&](const plyra::platform::DirEntryInfo& e) {
        if (!e.is_directory && !IsSkippedForBudget(e.name)) victims.push_back(e);
        return true;
    });
    if (!listed) return false;
    uint32_t files = 0;
    uint64_t bytes = 0;
    for (const auto& e : victims) {
        if (plyra::platform::DeleteFile(JoinLogs(e.name))) {
            ++files;
            bytes += e.size;
        }
    }
    if (out_files_deleted) *out_files_deleted = files;
    if (out_bytes_freed) *out_bytes_freed = bytes;
    Log(LogLevel::Info, "DIAG", "Cleaned old logs: %u files removed (%.2f MiB freed)", files,
        static_cast<double>(bytes) / 1048576.0);
    return true;
}

}  // namespace vesk_uv::diag
