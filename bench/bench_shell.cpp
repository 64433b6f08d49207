// plyra_bench shell: start-up time, the cost of an idle window and the frame
// time of a busy GUI, measured in-process on the real shell (needs a
// display; run under xvfb-run).
//
//   plyra_bench shell [--seconds S]   (idle S seconds, then busy S seconds)
#include <imgui.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "app/shell.h"
#include "bench/bench_registry.h"
#include "bench/bench_shell_sandbox.h"
#include "platform/platform_io.h"
#include "platform/platform_window.h"

namespace {

using plyra::bench::NowMs;
using plyra::bench::Out;

int RunShellBench(const plyra::bench::BenchArgs& args) {
    bool ok = true;
    const double seconds = args.GetDouble("seconds", 2.0, &ok);
    if (!ok || !(seconds > 0.0)) return plyra::bench::Fail("--seconds must be a positive number");
    if (!plyra::bench::ApplyThreadsOption(args)) return plyra::bench::Fail("bad --threads");

    // A private configuration and runtime folder: no settings of the user,
    // and no hand-off to a running instance.
    const plyra::bench::ShellSandbox sandbox("plyra_bench_shell_");
    if (!sandbox.Ok()) return plyra::bench::Fail("cannot create a private temporary folder");

    enum Phase { kStarting, kSettling, kIdle, kBusy, kDone } phase = kStarting;
    const double t0 = NowMs();
    double startup_ms = 0, phase_start = 0;
    std::clock_t cpu_start = 0;
    uint64_t it_start = 0, idle_frames_start = 0;
    double idle_cpu_pct = 0, idle_wakeups = 0;
    uint64_t idle_frames = 0;
    std::vector<double> frame_ms;
    double last_frame = 0;

    plyra::app::ShellHooks hooks;
    GLFWwindow* window = nullptr;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        window = w;
        startup_ms = NowMs() - t0;
        phase = kSettling;
    };
    static char text[256] = "busy";
    hooks.draw_gui = [&] {
        if (phase != kBusy) return;
        // A focused text field keeps every frame drawn at full rate.
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(600, 700));
        ImGui::Begin("Benchmark load");
        if (frame_ms.empty()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##focus", text, sizeof text);
        for (int i = 0; i < 200; ++i) ImGui::Text("Line %d of the benchmark load: %.3f", i, i * 0.5);
        ImGui::End();
    };
    hooks.after_render = [&](vesk_uv::render::IRenderer*) {
        if (phase != kBusy) return;
        const double now = NowMs();
        if (last_frame > 0) frame_ms.push_back(now - last_frame);
        last_frame = now;
    };
    hooks.keep_running = [&](const plyra::app::ShellStats& s) {
        const double now = NowMs();
        // The idle measurement starts once the loop has reached its idle
        // state (16 idle frames), so the first frames do not count.
        if (phase == kSettling && s.idle_counter >= 16) {
            phase = kIdle;
            phase_start = now;
            cpu_start = std::clock();
            it_start = s.iterations;
            idle_frames_start = s.frames_drawn_idle;
        } else if (phase == kSettling && now - t0 > 30000.0) {
            phase = kDone;  // never became idle: figures stay 0
        } else if (phase == kIdle) {
            if (now - phase_start >= seconds * 1000.0) {
                const double wall = (now - phase_start) / 1000.0;
                idle_cpu_pct = 100.0 * (double(std::clock() - cpu_start) / CLOCKS_PER_SEC) / wall;
                idle_wakeups = double(s.iterations - it_start) / wall;
                idle_frames = s.frames_drawn_idle - idle_frames_start;
                phase = kBusy;
                phase_start = now;
                // Wake the idle loop the way a user would: the window changes size.
                int x = 0, y = 0, w = 0, h = 0;
                plyra::platform::GetWindowPosSize(window, &x, &y, &w, &h);
                plyra::platform::ResizeWindow(window, w - 16, h - 16);
            }
        } else if (phase == kBusy && now - phase_start >= seconds * 1000.0) {
            phase = kDone;
        }
        return phase != kDone;
    };
    const int rc = plyra::app::RunShell({"Plyra"}, hooks);
    if (rc != 0) return plyra::bench::Fail("the shell did not start (exit " + std::to_string(rc) + "; needs a display)");
    double mean = 0, p95 = 0;
    if (!frame_ms.empty()) {
        for (double f : frame_ms) mean += f;
        mean /= double(frame_ms.size());
        std::sort(frame_ms.begin(), frame_ms.end());
        p95 = frame_ms[std::min(frame_ms.size() - 1, size_t(0.95 * double(frame_ms.size())))];
    }
    Out("startup_ms", startup_ms);
    Out("idle_cpu_pct", idle_cpu_pct);
    Out("idle_wakeups_per_s", idle_wakeups);
    Out("idle_frames", idle_frames);
    Out("busy_frames", uint64_t(frame_ms.size()));
    Out("frame_ms_mean", mean);
    Out("frame_ms_p95", p95);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("shell", "shell [--seconds S]  (under a display: start-up, idle cost, busy frame time)",
                    RunShellBench);
