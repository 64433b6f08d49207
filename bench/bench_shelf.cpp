// plyra_bench shelf: the real shell on a generated mesh (needs a display):
// frame times with the tool shelf shown and every section open, then with
// the shelf hidden, in one run; then a selection change, the time until the
// shelf's fades settle, and the frames the loop still draws while idle.
//
//   plyra_bench shelf [--seconds S] [--polys N] [--views 0|1] [--threads T]
// --views 0 hides the 2D and 3D views in both phases (the GUI's own cost).
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/mesh_flows.h"
#include "app/shell.h"
#include "app/shell_commands.h"
#include "app/shell_scene.h"
#include "bench/bench_registry.h"
#include "platform/platform_io.h"
#include "ui/app_settings.h"
#include "ui/ui_anim.h"

namespace {

using plyra::bench::Fail;
using plyra::bench::NowMs;
using plyra::bench::Out;
namespace fs = std::filesystem;

// An n x n quad grid with one UV island per 64 x 64 cells.
bool WriteGrid(const fs::path& path, int64_t polys) {
    const int n = std::max(2, static_cast<int>(std::lround(std::sqrt(static_cast<double>(polys)))));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) std::fprintf(f, "v %g %g 0\n", x / double(n), y / double(n));
    const int tiles = (n + 63) / 64;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            std::fprintf(f, "vt %g %g\n", (x + (x / 64) * 2.0) / double(n + 2 * tiles),
                         (y + (y / 64) * 2.0) / double(n + 2 * tiles));
    auto id = [n](int x, int y) { return y * (n + 1) + x + 1; };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = id(x, y), b = id(x + 1, y), c = id(x + 1, y + 1), d = id(x, y + 1);
            std::fprintf(f, "f %d/%d %d/%d %d/%d %d/%d\n", a, a, b, b, c, c, d, d);
        }
    return std::fclose(f) == 0;
}

double Mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
}

double P95(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
}

int RunShelfBench(const plyra::bench::BenchArgs& args) {
    if (!plyra::bench::ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const double seconds = args.GetDouble("seconds", 3.0, &ok);
    if (!ok || !(seconds >= 0.5 && seconds <= 600)) return Fail("--seconds takes 0.5 to 600");
    const int64_t polys = args.GetInt("polys", 100000, &ok);
    if (!ok || polys < 100 || polys > 20000000) return Fail("--polys takes 100 to 20000000");
    const int64_t views = args.GetInt("views", 1, &ok);
    if (!ok || (views != 0 && views != 1)) return Fail("--views takes 0 or 1");

    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec) / ("plyra_bench_shelf_" + std::to_string(std::time(nullptr)));
    fs::create_directories(base / "run", ec);
    fs::permissions(base / "run", fs::perms::owner_all, ec);
    const fs::path file = base / "grid.obj";
    if (!WriteGrid(file, polys)) return Fail("cannot write " + file.string());
    plyra::platform::SetEnv("XDG_CONFIG_HOME", (base / "cfg").c_str());
    plyra::platform::SetEnv("XDG_RUNTIME_DIR", (base / "run").c_str());
    fs::create_directories(base / "cfg" / "Plyra", ec);
    std::ofstream(base / "cfg" / "Plyra" / "plyra_settings.ini") << "welcome_completed=1\n";

    enum Phase { kImport, kShelf, kBare, kSettle, kIdle, kDone } phase = kImport;
    std::vector<double> shelf_ms, bare_ms;
    double phase_t0 = 0, last = 0, settle_ms = -1;
    uint64_t idle_frames_at = 0, idle_frames = 0, idle_iters = 0;
    uint32_t mesh_polys = 0;
    static char text[16] = "";
    bool focus = true;

    plyra::app::ShellHooks hooks;
    hooks.draw_gui = [&] {
        // A focused text field keeps frames coming at full rate while timing.
        if (phase != kShelf && phase != kBare) return;
        ImGui::SetNextWindowPos(ImVec2(4, 4), ImGuiCond_Always);
        ImGui::Begin("##bench_focus", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##f", text, sizeof text);
        ImGui::End();
    };
    hooks.after_render = [&](vesk_uv::render::IRenderer*) {
        plyra::app::ShellScene& scene = *plyra::app::CurrentShellScene();
        vesk_uv::AppSettings& st = *scene.settings;
        const double now = NowMs();
        const double dt = last > 0 ? now - last : 0;
        last = now;
        switch (phase) {
            case kImport:
                if (plyra::app::CurrentShellStats().frames_drawn == 3) {
                    plyra::app::ImportMeshFile(scene, file);
                    mesh_polys = scene.live_mesh->P;
                    st.show_tool_shelf = true;
                    for (auto& p : st.shelf_panels) p.open = true;
                    if (views == 0) st.show_2d_viewport = st.show_3d_viewport = false;
                    phase = kShelf;
                    phase_t0 = now;
                    focus = true;
                }
                break;
            case kShelf:
                if (now - phase_t0 > 300) shelf_ms.push_back(dt);
                if (now - phase_t0 > 300 + seconds * 1000) {
                    st.show_tool_shelf = false;
                    phase = kBare;
                    phase_t0 = now;
                }
                break;
            case kBare:
                if (now - phase_t0 > 300) bare_ms.push_back(dt);
                if (now - phase_t0 > 300 + seconds * 1000) {
                    st.show_tool_shelf = true;
                    ImGui::ClearActiveID();
                    plyra::app::RunShellCommand(scene, "select_all");
                    phase = kSettle;
                    phase_t0 = now;
                }
                break;
            case kSettle:
                if (!UiAnim::AnimatingFlag() && now - phase_t0 > 50) {
                    settle_ms = now - phase_t0;
                    phase = kIdle;
                    idle_frames_at = plyra::app::CurrentShellStats().frames_drawn_idle;
                    idle_iters = 0;
                }
                if (now - phase_t0 > 20000) phase = kDone;
                break;
            case kIdle:
            case kDone:
                break;
        }
    };
    hooks.keep_running = [&](const plyra::app::ShellStats& s) {
        if (phase == kIdle) {
            idle_frames = s.frames_drawn_idle - idle_frames_at;
            if (++idle_iters > 120) phase = kDone;  // about 4 s of idle waits
        }
        return phase != kDone && s.iterations < 5000000;
    };
    const int rc = plyra::app::RunShell({"Plyra"}, hooks);
    fs::remove_all(base, ec);
    if (rc != 0) return Fail("the shell did not start (exit " + std::to_string(rc) + "; needs a display)");
    if (settle_ms < 0) return Fail("the shelf never settled after the selection change");
    Out("polys", static_cast<int64_t>(mesh_polys));
    Out("seconds", seconds);
    Out("views", views);
    Out("frame_ms_mean", Mean(shelf_ms));
    Out("frame_ms_p95", P95(shelf_ms));
    Out("bare_frame_ms_mean", Mean(bare_ms));
    Out("shelf_cost_ms", Mean(shelf_ms) - Mean(bare_ms));
    Out("settle_ms", settle_ms);
    Out("idle_frames", static_cast<int64_t>(idle_frames));
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("shelf", "shelf [--seconds S] [--polys N] [--views 0|1] [--threads T]  "
                             "(under a display: frames with and without the tool shelf, settle time, idle frames)",
                    RunShelfBench);
