#pragma once
// The start-up's reading of the command line: the crash-logger switches,
// the headless modes (the first one on the line wins), the GoZ requests, and
// the backend choice from settings, environment and switches.
//
// Arguments are the program's argument vector; argument 0 (the program) is
// never examined. Switches compare whole and case-sensitively; only the
// ".goz" suffix test ignores case.

#include <string>
#include <vector>

namespace plyra::app {

struct CrashLoggerSwitches {
    bool crash_test = false;
    bool silent = false;
};
CrashLoggerSwitches ParseCrashLoggerSwitches(const std::vector<std::string>& args);

enum class HeadlessMode {
    None,
    GoZSelfTest,       // --test-goz
    ManyObjects,       // --test-unlimited
    SeamBenchmark,     // --bench-autoseam
    UvDiagnostic,      // --diag-uv [mesh [mode]]
    ComputeBenchmark,  // --bench-compute [arg] or --bench-compute=arg
};
const char* HeadlessSwitch(HeadlessMode mode);

struct StartRequest {
    HeadlessMode mode = HeadlessMode::None;
    std::string diag_mesh_path;
    std::string diag_mode = "imported";
    std::string bench_argument;
    bool goz_request = false;
    std::vector<std::string> goz_files;  // in command-line order
};
StartRequest ParseStartRequest(const std::vector<std::string>& args);

// Arguments 1.. joined by single blanks: the text the backend switches are
// searched in.
std::string JoinedCommandLine(const std::vector<std::string>& args);

struct BackendChoice {
    int compute_mode = 0;   // 0 auto, 1 CUDA, 2 OpenGL compute
    int renderer_mode = 0;  // 0 auto, 1 Direct3D 12, 2 OpenGL
    bool renderer_override = false;  // from environment or command line
};

// Settings, then environment, then command line. `env_compute` is the
// compute backend variable (non-empty: the mode the compute manager already
// read from it, `manager_mode`, is kept); `env_renderer` the renderer
// variable, compared whole after lower-casing. The command line is searched
// for the switches as substrings after lower-casing, the OpenGL forms first;
// "gl" exists only with "=".
BackendChoice ChooseBackends(int settings_compute_mode, int settings_renderer_mode, const char* env_compute,
                             int manager_mode, const char* env_renderer, const std::string& command_line);

}  // namespace plyra::app
