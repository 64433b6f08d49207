#pragma once
// The plain developer debug log "plyra_diag.log" in the logs folder, shared
// by all runs and emptied at start once it has grown past 1 MiB. Every line
// starts with the local time of day and is echoed to standard output.
// Independent of the crash logger: its own file, lock and lifetime. All
// functions may be called from any thread, before Init and after Shutdown
// too (lines then go to standard output only).
//
//   DiagLog::Printf("[SLIM] iter=%d | energy=%.6f | flips=%d", it, e, flips);

#include <string>

class DiagLog {
public:
    DiagLog() = delete;

    // Opens (or re-opens) the log and writes the session banner. Null or
    // empty texts are written as "unknown".
    static void Init(const char* backend_name, const char* cuda_state);
    // One printf-style line; a line feed is added unless the text ends in one.
    static void Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    // UTF-8 path of the open (or last opened) log; empty when none could be opened.
    static std::string GetLogPath();
    static void Shutdown();
};
