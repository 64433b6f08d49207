/*
 * Sends diagnostic text to one log file and to standard output. Init chooses and opens the file,
 * records its path and writes a banner; Printf formats its text before taking the lock and then
 * hands it to WriteBoth; Shutdown closes the file. One mutex guards the file handle and the path,
 * and a null handle means there is no open file, in which case output still reaches standard
 * output.
 */
#include "diag/diag_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "diag/user_paths.h"
#include "diag/version.h"
#include "platform/platform_system.h"

namespace {

namespace fs = std::filesystem;

FILE* g_diag_file = nullptr;
std::string g_diag_path;
std::mutex g_diag_mutex;
std::once_flag g_atexit_once;

constexpr uintmax_t kRotateBytes = 1048576;  // 1 MiB

// Size is checked only here, at opening, so a log may grow past the limit while it is in use. The
// test is strict: a file of exactly 1048576 bytes is appended to, one of 1048577 is emptied. A
// missing file, or one whose size can't be read, is opened for append, which creates it if needed.
// Directory errors are ignored because fopen then fails and returns null.
FILE* OpenLogFileWithRotation(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    ec.clear();
    const fs::file_status st = fs::status(path, ec);
    bool truncate = false;
    if (!ec && fs::exists(st)) {
        std::error_code size_ec;
        const uintmax_t size = fs::file_size(path, size_ec);
        truncate = !size_ec && size > kRotateBytes;
    }
    return std::fopen(path.c_str(), truncate ? "w" : "a");
}

// Callers must hold g_diag_mutex: prefix, text and line feed are separate writes, and the lock
// keeps lines of different threads from mixing.
void WriteBoth(const char* prefix, size_t prefix_len, const char* msg, size_t len, bool add_newline) {
    for (FILE* f : {g_diag_file, stdout}) {
        if (!f) continue;
        if (prefix_len) std::fwrite(prefix, 1, prefix_len, f);
        if (len) std::fwrite(msg, 1, len, f);
        if (add_newline) std::fputc('\n', f);
        // Flushed after every message, so the text has left the stdio buffer even if the process
        // dies right afterwards.
        std::fflush(f);
    }
}

}  // namespace

void DiagLog::Init(const char* backend_name, const char* cuda_state) {
    // Registered once per process, however often Init runs. An explicit Shutdown before exit does
    // no harm, since the second one finds a null handle.
    std::call_once(g_atexit_once, [] { std::atexit(&DiagLog::Shutdown); });
    std::lock_guard<std::mutex> lock(g_diag_mutex);
    if (g_diag_file) {
        std::fflush(g_diag_file);
        std::fclose(g_diag_file);
        g_diag_file = nullptr;
    }
    fs::path candidate;
    FILE* f = nullptr;
    // Building the path can throw, for example when the current folder can't be read. An exception
    // and a failed open both leave f null and lead to the temporary folder below.
    try {
        const fs::path logs = plyra::GetUserConfigDir() / "logs";
        std::error_code ec;
        fs::create_directories(logs, ec);
        candidate = logs / "plyra_diag.log";
        f = OpenLogFileWithRotation(candidate);
    } catch (...) {
        f = nullptr;
    }
    if (!f) {
        std::error_code ec;
        const fs::path tmp = fs::temp_directory_path(ec);
        candidate = (ec || tmp.empty()) ? fs::path("/tmp/plyra_diag.log") : tmp / "plyra_diag.log";
        f = OpenLogFileWithRotation(candidate);
    }
    if (f) {
        g_diag_file = f;
        std::error_code ec;
        // Done after opening, when the file exists, so links in the whole path can be resolved. If
        // that fails, the path is kept as it was built.
        const fs::path canon = fs::weakly_canonical(candidate, ec);
        g_diag_path = plyra::PathToUtf8(ec ? candidate : canon);
    } else {
        g_diag_path.clear();
    }

    const plyra::platform::LocalTime t = plyra::platform::LocalTimeNow();
    char session[32];
    std::snprintf(session, sizeof(session), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    const char* backend = (backend_name && backend_name[0]) ? backend_name : "unknown";
    const char* cuda = (cuda_state && cuda_state[0]) ? cuda_state : "unknown";
    char banner[512];
    const int n = std::snprintf(banner, sizeof(banner), "=== Plyra v%s | built %s | Session %s | backend=%s | cuda=%s ===\n",
                                plyra::GetVersionFull(), plyra::GetBuildTimestamp(), session, backend, cuda);
    if (n > 0) {
        // snprintf returns the length the full text would have had, not what it stored. For n =
        // 600 only 511 characters are in the buffer, so the length is capped there.
        const size_t len = static_cast<size_t>(n) < sizeof(banner) ? static_cast<size_t>(n) : sizeof(banner) - 1;
        WriteBoth(nullptr, 0, banner, len, false);
    }
}

void DiagLog::Printf(const char* fmt, ...) {
    if (!fmt) return;
    char small[1024];
    std::vector<char> large;
    const char* msg = small;
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf uses up ap, so the second pass for long text needs its own copy. Every
    // way out from here must call va_end on it.
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof(small), fmt, ap);
    va_end(ap);
    if (n <= 0) {
        va_end(again);
        return;
    }
    // n doesn't count the terminator: 1023 characters just fit the stack buffer, while 1024 need a
    // second pass into a vector of 1025.
    if (static_cast<size_t>(n) >= sizeof(small)) {
        large.resize(static_cast<size_t>(n) + 1);
        const int m = std::vsnprintf(large.data(), large.size(), fmt, again);
        if (m != n) {
            va_end(again);
            return;
        }
        msg = large.data();
    }
    va_end(again);
    const size_t len = static_cast<size_t>(n);

    const plyra::platform::LocalTime t = plyra::platform::LocalTimeNow();
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "[%02d:%02d:%02d] ", t.hour, t.minute, t.second);
    // Reading the last character relies on n > 0, which the early return above ensures.
    const bool add_newline = msg[len - 1] != '\n';

    std::lock_guard<std::mutex> lock(g_diag_mutex);
    // 11 is the length of a prefix such as "[09:05:07] ", trailing space included; it must change
    // together with the format above.
    WriteBoth(prefix, 11, msg, len, add_newline);
}

std::string DiagLog::GetLogPath() {
    std::lock_guard<std::mutex> lock(g_diag_mutex);
    return g_diag_path;
}

void DiagLog::Shutdown() {
    std::lock_guard<std::mutex> lock(g_diag_mutex);
    if (g_diag_file) {
        std::fflush(g_diag_file);
        std::fclose(g_diag_file);
        g_diag_file = nullptr;
    }
}
