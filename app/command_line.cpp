// Command-line rules of the start-up.
#include "app/command_line.h"

#include <algorithm>

namespace plyra::app {

namespace {

// Works on its own copy and changes only the bytes A to Z, so the result does not depend on the
// locale and UTF-8 bytes in a path pass through unchanged. "D3D12" becomes "d3d12".
std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool EndsWithGozIgnoringCase(const std::string& a) {
    // Without this test a.size() - 4 would wrap for a shorter argument and substr would throw. A
    // bare ".goz", exactly four characters, passes.
    if (a.size() < 4) return false;
    return AsciiLower(a.substr(a.size() - 4)) == ".goz";
}

// A form counts wherever it stands in the line, and the search is case-sensitive, so the caller
// has to pass the line already lower-cased.
bool HasAny(const std::string& line, std::initializer_list<const char*> forms) {
    return std::any_of(forms.begin(), forms.end(),
                       [&](const char* f) { return line.find(f) != std::string::npos; });
}

}  // namespace

// Walks the whole line apart from ParseStartRequest, so these switches count even behind a
// headless switch that ends the other scan.
CrashLoggerSwitches ParseCrashLoggerSwitches(const std::vector<std::string>& args) {
    CrashLoggerSwitches s;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--test-crash-logger") {
            s.crash_test = true;
        } else if (args[i] == "--test-crash-logger-silent") {
            // The silent form implies the crash test itself; once set, neither flag is cleared by
            // a later argument.
            s.crash_test = true;
            s.silent = true;
        }
    }
    return s;
}

const char* HeadlessSwitch(HeadlessMode mode) {
    switch (mode) {
        case HeadlessMode::GoZSelfTest: return "--test-goz";
        case HeadlessMode::ManyObjects: return "--test-unlimited";
        case HeadlessMode::SeamBenchmark: return "--bench-autoseam";
        case HeadlessMode::UvDiagnostic: return "--diag-uv";
        case HeadlessMode::ComputeBenchmark: return "--bench-compute";
        case HeadlessMode::None: break;
    }
    // Reached for None: callers get an empty string, never null.
    return "";
}

// One pass from left to right. A headless switch ends it, so GoZ arguments before the switch are
// kept and later ones are not looked at: "a.goz --diag-uv b.goz" gives goz_files {a.goz}, mode
// UvDiagnostic and diag_mesh_path "b.goz".
StartRequest ParseStartRequest(const std::vector<std::string>& args) {
    StartRequest r;
    const size_t n = args.size();
    // Tells whether argument i exists and can serve as a switch's value. The range test comes
    // first, so i + 1 and i + 2 may run past the end. An empty argument counts as a value; one
    // that starts with '-' does not.
    auto plain = [&](size_t i) { return i < n && (args[i].empty() || args[i][0] != '-'); };
    for (size_t i = 1; i < n; ++i) {
        const std::string& a = args[i];
        if (a == "--test-goz") {
            r.mode = HeadlessMode::GoZSelfTest;
            break;
        }
        if (a == "--test-unlimited") {
            r.mode = HeadlessMode::ManyObjects;
            break;
        }
        if (a == "--goz" || a == "-goz") {
            r.goz_request = true;
            continue;
        }
        if (a == "--bench-autoseam") {
            r.mode = HeadlessMode::SeamBenchmark;
            break;
        }
        if (a == "--diag-uv") {
            r.mode = HeadlessMode::UvDiagnostic;
            // The mode is looked for only behind a mesh path. With "--diag-uv" alone, or with
            // another switch right behind it, the path stays empty and the mode stays "imported".
            if (plain(i + 1)) {
                r.diag_mesh_path = args[i + 1];
                if (plain(i + 2)) r.diag_mode = args[i + 2];
            }
            break;
        }
        if (a == "--bench-compute") {
            r.mode = HeadlessMode::ComputeBenchmark;
            if (plain(i + 1)) r.bench_argument = args[i + 1];
            break;
        }
        // 16 is the length of the prefix including '='. "--bench-compute=abc" yields "abc", and
        // nothing after the '=' yields an empty argument. The form without '=' was already handled
        // above by whole comparison.
        if (a.size() >= 16 && a.compare(0, 16, "--bench-compute=") == 0) {
            r.mode = HeadlessMode::ComputeBenchmark;
            r.bench_argument = a.substr(16);
            break;
        }
        // A file name alone is a GoZ request, with no need for --goz; the --goz switch alone sets
        // the request and leaves the list empty.
        if (EndsWithGozIgnoringCase(a)) {
            r.goz_files.push_back(a);
            r.goz_request = true;
        }
    }
    return r;
}

std::string JoinedCommandLine(const std::vector<std::string>& args) {
    std::string s;
    for (size_t i = 1; i < args.size(); ++i) {
        // The single blank is what lets "--backend" and "cuda", given as two arguments, match the
        // form "--backend cuda" in ChooseBackends. Nothing is quoted, so blanks inside an argument
        // look the same as separators.
        if (i > 1) s += ' ';
        s += args[i];
    }
    return s;
}

// Each later source overwrites the earlier one. With renderer setting 0, environment "DX12" and
// "--renderer=gl" on the line, renderer_mode goes 0, 1, 2 and renderer_override ends true.
BackendChoice ChooseBackends(int settings_compute_mode, int settings_renderer_mode, const char* env_compute,
                             int manager_mode, const char* env_renderer, const std::string& command_line) {
    BackendChoice c;
    // The variable's text is not parsed here: any non-empty value puts manager_mode in place,
    // unclamped, and the compute setting is ignored.
    if (env_compute != nullptr && env_compute[0] != '\0')
        c.compute_mode = manager_mode;
    else
        c.compute_mode = std::clamp(settings_compute_mode, 0, 2);
    // Settings values outside the range are pulled to its nearest end: 7 becomes 2, -1 becomes 0.
    c.renderer_mode = std::clamp(settings_renderer_mode, 0, 2);
    // Any other value, the empty one included, keeps the mode from the settings and leaves
    // renderer_override false.
    if (env_renderer != nullptr) {
        const std::string v = AsciiLower(env_renderer);
        if (v == "opengl" || v == "gl") {
            c.renderer_mode = 2;
            c.renderer_override = true;
        } else if (v == "d3d12" || v == "dx12") {
            c.renderer_mode = 1;
            c.renderer_override = true;
        } else if (v == "auto") {
            c.renderer_mode = 0;
            c.renderer_override = true;
        }
    }
    if (!command_line.empty()) {
        const std::string line = AsciiLower(command_line);
        // The order of the tests decides, not the order on the line: "--backend=cuda --backend=gl"
        // gives 2.
        if (HasAny(line, {"--backend=opengl", "--backend=gl", "--backend opengl"}))
            c.compute_mode = 2;
        else if (HasAny(line, {"--backend=cuda", "--backend cuda"}))
            c.compute_mode = 1;
        else if (HasAny(line, {"--backend=auto", "--backend auto"}))
            c.compute_mode = 0;
        if (HasAny(line, {"--renderer=opengl", "--renderer=gl", "--renderer opengl"})) {
            c.renderer_mode = 2;
            c.renderer_override = true;
        } else if (HasAny(line, {"--renderer=d3d12", "--renderer=dx12", "--renderer d3d12", "--renderer dx12"})) {
            c.renderer_mode = 1;
            c.renderer_override = true;
        } else if (HasAny(line, {"--renderer=auto", "--renderer auto"})) {
            // Auto is an override too: it puts 0 over a mode named by the settings or the
            // environment.
            c.renderer_mode = 0;
            c.renderer_override = true;
        }
    }
    return c;
}

}  // namespace plyra::app
