// plyra_bench shell-ui: the real shell with a mesh (needs a display). The
// import manager alone reads the file first; then, in the running shell, the
// import flow from the file to the first frame that shows the mesh in both
// views, the shell GUI's own cost per frame with the views hidden, a UV-only
// bridge update, the frame time with both views shown, and the frame that
// applies a layout preset.
//
//   plyra_bench shell-ui (--file F | --shape grid --polys N) [--preset P] [--frames K] [--threads T]
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/bridge_flows.h"
#include "app/mesh_flows.h"
#include "app/shell.h"
#include "app/shell_commands.h"
#include "app/shell_scene.h"
#include "bench/bench_registry.h"
#include "io/mesh_io_manager.h"
#include "platform/platform_io.h"
#include "ui/app_settings.h"

namespace {

using plyra::bench::Fail;
using plyra::bench::NowMs;
using plyra::bench::Out;
namespace fs = std::filesystem;

// A square grid of about `polys` quads with one UV island per 64 x 64 cells,
// written as OBJ (the import flow reads files).
bool WriteGridObj(const fs::path& path, int64_t polys) {
    const int n = std::max(2, static_cast<int>(std::lround(std::sqrt(static_cast<double>(polys)))));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::vector<char> buf(1 << 20);
    std::setvbuf(f, buf.data(), _IOFBF, buf.size());
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) std::fprintf(f, "v %g %g 0\n", x / double(n), y / double(n));
    // UVs per cell corner, islands of 64 x 64 cells spaced apart.
    const int cells = 64;
    const int tiles = (n + cells - 1) / cells;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            const double u = (x + (x / cells) * 2.0) / double(n + 2 * tiles);
            const double v = (y + (y / cells) * 2.0) / double(n + 2 * tiles);
            std::fprintf(f, "vt %g %g\n", u, v);
        }
    auto id = [n](int x, int y) { return y * (n + 1) + x + 1; };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = id(x, y), b = id(x + 1, y), c = id(x + 1, y + 1), d = id(x, y + 1);
            std::fprintf(f, "f %d/%d %d/%d %d/%d %d/%d\n", a, a, b, b, c, c, d, d);
        }
    return std::fclose(f) == 0;
}

double Percentile95(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
}

double Mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
}

int RunShellUiBench(const plyra::bench::BenchArgs& args) {
    if (!plyra::bench::ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const int64_t preset = args.GetInt("preset", 1, &ok);
    if (!ok || preset < 1 || preset > 5) return Fail("--preset takes 1 to 5");
    const int64_t frames = args.GetInt("frames", 60, &ok);
    if (!ok || frames < 5 || frames > 100000) return Fail("--frames takes a whole number from 5 to 100000");

    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec) / ("plyra_bench_shell_ui_" + std::to_string(std::time(nullptr)));
    fs::create_directories(base / "run", ec);
    fs::permissions(base / "run", fs::perms::owner_all, ec);
    fs::path file;
    if (args.Has("file")) {
        file = args.GetString("file", "");
        if (!fs::exists(file)) return Fail("no such file: " + file.string());
    } else {
        const int64_t n = args.GetInt("polys", 0, &ok);
        if (!ok || n < 100 || n > 20000000) return Fail("--polys takes a whole number from 100 to 20000000");
        if (args.GetString("shape", "grid") != "grid") return Fail("--shape is grid");
        file = base / "grid.obj";
        if (!WriteGridObj(file, n)) return Fail("cannot write " + file.string());
    }

    // The import manager alone, in this run.
    double import_ms = 0;
    uint32_t polys = 0;
    {
        vesk_uv::io::MeshIOManager io;
        vesk_uv::io::MeshAsset asset;
        const double t0 = NowMs();
        if (!io.LoadMesh(file, vesk_uv::io::ImportOptions{}, asset)) return Fail("import failed: " + asset.error);
        import_ms = NowMs() - t0;
        polys = asset.mesh.P;
    }

    plyra::platform::SetEnv("XDG_CONFIG_HOME", (base / "cfg").c_str());
    plyra::platform::SetEnv("XDG_RUNTIME_DIR", (base / "run").c_str());
    fs::create_directories(base / "cfg" / "Plyra", ec);
    std::ofstream(base / "cfg" / "Plyra" / "plyra_settings.ini") << "welcome_completed=1\n";

    enum Phase { kSettle, kWidgets, kImport, kFrames, kBridge, kPreset, kDone } phase = kSettle;
    uint64_t phase_frame = 0;
    std::vector<double> widgets_us, frame_ms;
    double flow_t0 = 0, flow_ms = 0, bridge_ms = 0, preset_ms = 0, last_render = 0, preset_t0 = 0;
    bool seen_2d = false, seen_3d = false, bridge_taken = false;
    static char text[64] = "frames";

    plyra::app::ShellHooks hooks;
    hooks.draw_gui = [&] {
        // A focused text field keeps frames coming at full rate.
        if (phase != kFrames && phase != kWidgets) return;
        ImGui::SetNextWindowPos(ImVec2(4, 4), ImGuiCond_Always);
        ImGui::Begin("##bench_focus", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        if (phase_frame == 0) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##f", text, sizeof text);
        ImGui::End();
    };
    hooks.after_render = [&](vesk_uv::render::IRenderer*) {
        plyra::app::ShellScene& scene = *plyra::app::CurrentShellScene();
        const plyra::app::ShellStats& st = plyra::app::CurrentShellStats();
        const double now = NowMs();
        const double dt = last_render > 0 ? now - last_render : 0;
        last_render = now;
        ++phase_frame;
        switch (phase) {
            case kSettle:
                if (st.frames_drawn >= 5) {
                    scene.settings->show_2d_viewport = scene.settings->show_3d_viewport = false;
                    phase = kWidgets;
                    phase_frame = 0;
                }
                break;
            case kWidgets:
                if (phase_frame > 3) widgets_us.push_back(st.shell_gui_us);
                if (phase_frame >= static_cast<uint64_t>(frames)) {
                    scene.settings->show_2d_viewport = scene.settings->show_3d_viewport = true;
                    plyra::app::RequestLayoutPreset(static_cast<int>(preset));
                    flow_t0 = NowMs();
                    plyra::app::ImportMeshFile(scene, file);
                    phase = kImport;
                    phase_frame = 0;
                }
                break;
            case kImport:
                seen_2d = seen_2d || scene.canvas->WasViewportRenderedThisFrame() || preset == 5;
                seen_3d = seen_3d || scene.view3d->WasRenderedThisFrame() || preset >= 4;
                if ((seen_2d && seen_3d) || phase_frame > 600) {
                    flow_ms = now - flow_t0;
                    phase = kFrames;
                    phase_frame = 0;
                }
                break;
            case kFrames:
                if (phase_frame > 2) frame_ms.push_back(dt);
                if (phase_frame >= static_cast<uint64_t>(frames)) {
                    // A UV-only update of the same scene, as a host sends it.
                    plyra::app::BridgeLoopState bs;
                    bs.pending = true;
                    bs.update.mesh = *scene.live_mesh;
                    for (float& uv : bs.update.mesh.uvs) uv = uv * 0.99f + 0.001f;
                    bs.update.uvs_only = 1;
                    const uint64_t rev = scene.scene_revision;
                    const double t0 = NowMs();
                    plyra::app::ApplyPendingBridgeUpdate(scene, bs);
                    bridge_ms = NowMs() - t0;
                    bridge_taken = scene.scene_revision == rev + 1;
                    phase = kBridge;
                    phase_frame = 0;
                }
                break;
            case kBridge:
                if (phase_frame >= 3) {
                    plyra::app::RequestLayoutPreset(preset == 3 ? 1 : 3);
                    preset_t0 = now;
                    phase = kPreset;
                    phase_frame = 0;
                }
                break;
            case kPreset:
                // The frame that applied the other preset.
                preset_ms = now - preset_t0;
                phase = kDone;
                break;
            case kDone:
                break;
        }
    };
    hooks.keep_running = [&](const plyra::app::ShellStats& s) { return phase != kDone && s.iterations < 2000000; };
    const int rc = plyra::app::RunShell({"Plyra"}, hooks);
    fs::remove_all(base, ec);
    if (rc != 0) return Fail("the shell did not start (exit " + std::to_string(rc) + "; needs a display)");
    if (phase != kDone) return Fail("the run did not finish");
    Out("polys", polys);
    Out("preset", static_cast<int64_t>(preset));
    Out("import_ms", import_ms);
    Out("flow_ms", flow_ms);
    Out("flow_ratio", import_ms > 0 ? flow_ms / import_ms : 0.0);
    Out("widgets_us", Mean(widgets_us));
    Out("widgets_us_p95", Percentile95(widgets_us));
    Out("bridge_apply_ms", bridge_ms);
    Out("bridge_uv_only_taken", bridge_taken ? 1 : 0);
    Out("frame_ms_mean", Mean(frame_ms));
    Out("frame_ms_p95", Percentile95(frame_ms));
    Out("preset_ms", preset_ms);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("shell-ui",
                    "shell-ui (--file F | --shape grid --polys N) [--preset P] [--frames K] [--threads T]  "
                    "(under a display: import flow, shell GUI cost, bridge update, frames, preset)",
                    RunShellUiBench);
