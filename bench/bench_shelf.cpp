// plyra_bench shelf: the real shell on a generated mesh (needs a display):
// frame times with the tool shelf shown and every section open, and with
// the shelf hidden, in alternating rounds of one run; then a selection
// change, the time until the shelf's fades settle, and the frames the loop
// still draws while idle. Apart from those: the time of the shelf's own GUI
// calls per frame (shelf_widget_ms_mean) and of drawing its lists
// (shelf_draw_ms: the fastest replay of a shelf frame's draw data less the
// fastest replay without the shelf's lists; shelf_cost_ms also holds what
// the views save by being narrower). While its lists repeat the shelf is
// drawn from a kept picture of itself; shelf_lists_draw_ms is the same
// replay with the shelf drawn from its lists, the cost of a frame in which
// the shelf changes, less the composite.
//
// The rounds are short and many: the shelf's cost is the median over the
// shelf rounds of the difference between the round's mean frame time and
// that of the bare rounds beside it, printed with its quartiles, so that
// other work on a shared machine, which comes and goes over seconds, falls
// on both sides of most pairs. The pooled difference of all shelf and all
// bare frames is printed beside it.
//
//   plyra_bench shelf [--seconds S] [--polys N] [--views 0|1] [--gui-cache 0|1]
//                     [--threads T]
// --views 0 hides the 2D and 3D views in both phases (the GUI's own cost);
// --gui-cache 0 draws the shelf from its lists in every frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/frame_views.h"
#include "app/mesh_flows.h"
#include "app/shell.h"
#include "app/shell_commands.h"
#include "app/shell_frame.h"
#include "app/shell_scene.h"
#include "app/theme_colors.h"
#include "bench/bench_registry.h"
#include "bench/bench_shell_frames.h"
#include "bench/bench_shell_sandbox.h"
#include "render/renderer.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/ui_anim.h"

namespace {

using plyra::bench::Fail;
using plyra::bench::NowMs;
using plyra::bench::MeanOf;
using plyra::bench::Out;
using plyra::bench::Percentile95;

// The shelf window and its child windows draw into lists named after the
// shelf's window.
bool OwnedByShelf(const ImDrawList* list) {
    constexpr const char kShelf[] = "UV Tool Shelf";
    return list->_OwnerName != nullptr && std::strncmp(list->_OwnerName, kShelf, sizeof kShelf - 1) == 0;
}

// Replays this frame's GUI draw data onto the back buffer, alternately
// without and with the shelf's lists, each time waiting for the software
// rasteriser: what drawing the shelf itself costs, apart from what the views
// save by being narrower. The last replay is the whole frame, so the frame
// presented is the one drawn.
void ReplayWithAndWithoutShelf(vesk_uv::render::IRenderer* renderer, int reps, bool gui_cache,
                               std::vector<double>& with_ms, std::vector<double>& without_ms,
                               std::vector<double>& lists_ms) {
    ImDrawData* full = ImGui::GetDrawData();
    if (full == nullptr || renderer == nullptr) return;
    ImDrawData bare = *full;
    std::vector<ImDrawList*> lists;
    bare.TotalVtxCount = bare.TotalIdxCount = 0;
    for (int i = 0; i < full->CmdListsCount; ++i) {
        ImDrawList* list = full->CmdLists[i];
        if (OwnedByShelf(list)) continue;
        lists.push_back(list);
        bare.TotalVtxCount += list->VtxBuffer.Size;
        bare.TotalIdxCount += list->IdxBuffer.Size;
    }
    bare.CmdLists = lists.data();
    bare.CmdListsCount = static_cast<int>(lists.size());
    const ImVec4 bg = plyra::app::ThemeColorOr("window_bg", "panel_bg");
    const float clear[4] = {bg.x, bg.y, bg.z, 1.0f};
    renderer->WaitForGpuIdle();
    // Pass 2 draws the shelf from its lists, as every frame in which the
    // shelf changes does (a hover, a fade, a scroll): its kept picture is
    // then redrawn from them and composited.
    for (int k = 0; k < reps; ++k) {
        for (int pass = 0; pass < 3; ++pass) {
            if (pass == 2) renderer->SetCachedGuiWindow("");
            const double t0 = NowMs();
            renderer->EndFrameAndPresent(pass == 0 ? &bare : full, clear, true);
            renderer->WaitForGpuIdle();
            (pass == 0 ? without_ms : pass == 1 ? with_ms : lists_ms).push_back(NowMs() - t0);
            if (pass == 2 && gui_cache) renderer->SetCachedGuiWindow(plyra::app::kPanelShelf);
        }
    }
}

double MinOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

int RunShelfBench(const plyra::bench::BenchArgs& args) {
    if (!plyra::bench::ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const double seconds = args.GetDouble("seconds", 3.0, &ok);
    if (!ok || !(seconds >= 0.5 && seconds <= 600)) return Fail("--seconds takes 0.5 to 600");
    const int64_t polys = args.GetInt("polys", 100000, &ok);
    if (!ok || polys < 100 || polys > 20000000) return Fail("--polys takes 100 to 20000000");
    const int64_t views = args.GetInt("views", 1, &ok);
    if (!ok || (views != 0 && views != 1)) return Fail("--views takes 0 or 1");
    const int64_t gui_cache = args.GetInt("gui-cache", 1, &ok);
    if (!ok || (gui_cache != 0 && gui_cache != 1)) return Fail("--gui-cache takes 0 or 1");

    plyra::bench::ShellSandbox sandbox("plyra_bench_shelf_");
    if (!sandbox.Ok()) return Fail("cannot make a private temporary folder");
    const std::string file = sandbox.Path() + "/grid.obj";
    if (!plyra::bench::WriteGridObj(file, polys)) return Fail("cannot write " + file);

    // After the import the views upload and draw the new mesh, and each
    // time the shelf is shown or hidden they are resized and draw again:
    // frames are timed only once the views have drawn nothing for a few
    // frames. The two cases alternate in rounds so that both see the same
    // machine (other work on a shared machine comes and goes).
    enum Phase { kImport, kSwitch, kTime, kSettle, kIdle, kDone } phase = kImport;
    // Shelf, bare, shelf, bare, ...: pairs of rounds of about 0.4 s each.
    const int pairs = std::clamp(static_cast<int>(seconds / 0.8 + 0.5), 3, 40);
    const int rounds = 2 * pairs;
    constexpr int kQuietFrames = 5;
    const double round_ms = seconds * 1000.0 / pairs / 2;
    // The replays at the end of each shelf round, about 36 of each in all.
    const int replays = std::max(2, 36 / pairs);
    int round = 0, quiet = 0;
    size_t round_first = 0;
    std::vector<double> round_mean_ms;  // per round, in order
    // The GUI renderer's kept-window counters over the timed shelf frames.
    vesk_uv::render::IRenderer::GuiCacheCounters cache_at{}, cache_sum{};
    std::vector<double> shelf_ms, bare_ms, shelf_gui_ms, bare_gui_ms, shelf_cpu_ms, bare_cpu_ms;
    // The shelf's own GUI calls per frame, and the replays of the last frame
    // of each shelf round with and without the shelf's lists.
    std::vector<double> shelf_widget_ms, replay_with_ms, replay_without_ms, replay_lists_ms;
    // The process's CPU time per frame, the software rasteriser's threads
    // included: on a shared machine it says what a frame costs, where the
    // wall time also says how long the frame waited for a core.
    double last_cpu = 0;
    int64_t shelf_view_frames = 0, bare_view_frames = 0;
    // The GUI's own draw data (first timed frame of each round): what the
    // software rasteriser has to fill.
    struct DrawLoad {
        int64_t vertices = 0, indices = 0, lists = 0, commands = 0;
        double fill_px = 0;  // triangle area inside the clip rectangles: fragments to shade
    } shelf_load, bare_load;
    auto draw_load = [] {
        DrawLoad l;
        const ImDrawData* d = ImGui::GetDrawData();
        if (d == nullptr) return l;
        l.vertices = d->TotalVtxCount;
        l.indices = d->TotalIdxCount;
        l.lists = d->CmdListsCount;
        for (int i = 0; i < d->CmdListsCount; ++i) {
            const ImDrawList* list = d->CmdLists[i];
            l.commands += list->CmdBuffer.Size;
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                if (cmd.UserCallback != nullptr) continue;
                for (unsigned k = 0; k + 2 < cmd.ElemCount; k += 3) {
                    const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + k;
                    const ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset;
                    l.fill_px += plyra::bench::ClippedTriangleArea(v[idx[0]].pos, v[idx[1]].pos, v[idx[2]].pos,
                                                                   cmd.ClipRect);
                }
            }
        }
        return l;
    };
    double phase_t0 = 0, last = 0, settle_ms = -1, switch_t0 = 0;
    // The frames until the fades settle: the fades advance by at most 50 ms
    // a frame, so slower frames stretch the settling time.
    std::vector<double> settle_frame_ms;
    double select_command_ms = 0;  // the selection command itself, inside settle_ms
    // The longest GUI pass and the longest shelf pass of those frames.
    double settle_gui_max = 0, settle_shelf_max = 0;
    bool load_taken = false;
    uint64_t idle_frames_at = 0, idle_frames = 0, idle_iters = 0;
    uint32_t mesh_polys = 0;
    static char text[16] = "";
    bool focus = true;

    plyra::app::ShellHooks hooks;
    // Without the kept picture every frame draws the shelf from its lists,
    // as each frame in which the shelf changes does.
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer* renderer) {
        if (gui_cache == 0 && renderer != nullptr) renderer->SetCachedGuiWindow("");
    };
    hooks.draw_gui = [&] {
        // A focused text field keeps frames coming at full rate while timing.
        if (phase != kSwitch && phase != kTime) return;
        plyra::bench::DrawFocusField(text, sizeof text, focus);
        focus = false;
    };
    auto start_round = [&](vesk_uv::AppSettings& st, double now) {
        st.show_tool_shelf = round % 2 == 0;
        phase = kSwitch;
        switch_t0 = now;
        quiet = 0;
        focus = true;
    };
    auto add_counters = [&](vesk_uv::render::IRenderer* renderer) {
        const auto c = renderer->CachedGuiWindowCounters();
        cache_sum.hits += c.hits - cache_at.hits;
        cache_sum.rebuilds += c.rebuilds - cache_at.rebuilds;
        cache_sum.uncached += c.uncached - cache_at.uncached;
    };
    hooks.after_render = [&](vesk_uv::render::IRenderer* renderer) {
        plyra::app::ShellScene& scene = *plyra::app::CurrentShellScene();
        vesk_uv::AppSettings& st = *scene.settings;
        double now = NowMs();
        const double dt = last > 0 ? now - last : 0;
        last = now;
        const double cpu = 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
        const double dcpu = last_cpu > 0 ? cpu - last_cpu : 0;
        last_cpu = cpu;
        switch (phase) {
            case kImport:
                if (plyra::app::CurrentShellStats().frames_drawn == 3) {
                    plyra::app::ImportMeshFile(scene, std::filesystem::path(file));
                    mesh_polys = scene.live_mesh->P;
                    for (auto& p : st.shelf_panels) p.open = true;
                    if (views == 0) st.show_2d_viewport = st.show_3d_viewport = false;
                    // The import took this frame's time: the next frame's
                    // interval starts now.
                    last = now = NowMs();
                    start_round(st, now);
                }
                break;
            case kSwitch:
                quiet = plyra::app::ViewsRendered(scene) ? 0 : quiet + 1;
                // Views that never settle are timed after 20 s anyway.
                if ((quiet >= kQuietFrames && now - switch_t0 > 200) || now - switch_t0 > 20000) {
                    phase = kTime;
                    phase_t0 = now;
                    load_taken = false;
                    round_first = (round % 2 == 0 ? shelf_ms : bare_ms).size();
                    cache_at = renderer->CachedGuiWindowCounters();
                }
                break;
            case kTime: {
                const bool shelf = round % 2 == 0;
                (shelf ? shelf_ms : bare_ms).push_back(dt);
                (shelf ? shelf_view_frames : bare_view_frames) += plyra::app::ViewsRendered(scene) ? 1 : 0;
                (shelf ? shelf_cpu_ms : bare_cpu_ms).push_back(dcpu);
                (shelf ? shelf_gui_ms : bare_gui_ms).push_back(plyra::app::CurrentShellStats().shell_gui_us / 1000.0);
                if (shelf) shelf_widget_ms.push_back(plyra::app::LastShelfGuiUs() / 1000.0);
                if (!load_taken) {
                    (shelf ? shelf_load : bare_load) = draw_load();
                    load_taken = true;
                }
                if (now - phase_t0 < round_ms) break;
                const std::vector<double>& times = shelf ? shelf_ms : bare_ms;
                round_mean_ms.push_back(
                    MeanOf(std::vector<double>(times.begin() + static_cast<std::ptrdiff_t>(round_first), times.end())));
                // The round's timing is over and the next round begins with
                // untimed switching frames: room for the replays.
                if (shelf) {
                    add_counters(renderer);
                    ReplayWithAndWithoutShelf(renderer, replays, gui_cache != 0, replay_with_ms, replay_without_ms, replay_lists_ms);
                }
                if (++round < rounds) {
                    start_round(st, now);
                    break;
                }
                st.show_tool_shelf = true;
                ImGui::ClearActiveID();
                {
                    const double t0 = NowMs();
                    plyra::app::RunShellCommand(scene, "select_all");
                    select_command_ms = NowMs() - t0;
                }
                phase = kSettle;
                phase_t0 = now;
                break;
            }
            case kSettle:
                settle_frame_ms.push_back(dt);
                settle_gui_max = std::max(settle_gui_max, plyra::app::CurrentShellStats().shell_gui_us / 1000.0);
                settle_shelf_max = std::max(settle_shelf_max, plyra::app::LastShelfGuiUs() / 1000.0);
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
    if (rc != 0) return Fail("the shell did not start (exit " + std::to_string(rc) + "; needs a display)");
    if (settle_ms < 0) return Fail("the shelf never settled after the selection change");
    Out("polys", static_cast<int64_t>(mesh_polys));
    Out("seconds", seconds);
    Out("views", views);
    Out("frame_ms_mean", MeanOf(shelf_ms));
    Out("frame_ms_p95", Percentile95(shelf_ms));
    Out("cpu_ms_mean", MeanOf(shelf_cpu_ms));
    Out("gui_ms_mean", MeanOf(shelf_gui_ms));
    Out("frames", static_cast<int64_t>(shelf_ms.size()));
    Out("view_redraw_frames", shelf_view_frames);
    Out("draw_vertices", shelf_load.vertices);
    Out("draw_indices", shelf_load.indices);
    Out("draw_lists", shelf_load.lists);
    Out("draw_commands", shelf_load.commands);
    Out("draw_fill_px", shelf_load.fill_px);
    Out("bare_frame_ms_mean", MeanOf(bare_ms));
    Out("bare_cpu_ms_mean", MeanOf(bare_cpu_ms));
    Out("bare_gui_ms_mean", MeanOf(bare_gui_ms));
    Out("bare_frames", static_cast<int64_t>(bare_ms.size()));
    Out("bare_view_redraw_frames", bare_view_frames);
    Out("bare_draw_vertices", bare_load.vertices);
    Out("bare_draw_indices", bare_load.indices);
    Out("bare_draw_lists", bare_load.lists);
    Out("bare_draw_commands", bare_load.commands);
    Out("bare_draw_fill_px", bare_load.fill_px);
    std::vector<double> diffs;
    // Each shelf round against the mean of the bare rounds on either side
    // of it: a load that rises or falls steadily cancels out.
    for (size_t k = 0; k + 1 < round_mean_ms.size(); k += 2) {
        const double bare = k >= 1 ? (round_mean_ms[k - 1] + round_mean_ms[k + 1]) / 2 : round_mean_ms[k + 1];
        diffs.push_back(round_mean_ms[k] - bare);
    }
    std::sort(diffs.begin(), diffs.end());
    auto quantile = [&](double q) {
        if (diffs.empty()) return 0.0;
        const double at = q * static_cast<double>(diffs.size() - 1);
        const size_t lo = static_cast<size_t>(at);
        const size_t hi = std::min(lo + 1, diffs.size() - 1);
        return diffs[lo] + (diffs[hi] - diffs[lo]) * (at - static_cast<double>(lo));
    };
    Out("shelf_cost_ms", quantile(0.5));
    Out("shelf_cost_ms_q1", quantile(0.25));
    Out("shelf_cost_ms_q3", quantile(0.75));
    Out("shelf_cost_pairs", static_cast<int64_t>(diffs.size()));
    Out("shelf_cost_ms_pooled", MeanOf(shelf_ms) - MeanOf(bare_ms));
    Out("shelf_cpu_cost_ms", MeanOf(shelf_cpu_ms) - MeanOf(bare_cpu_ms));
    Out("shelf_widget_ms_mean", MeanOf(shelf_widget_ms));
    Out("replay_ms_min", MinOf(replay_with_ms));
    Out("replay_no_shelf_ms_min", MinOf(replay_without_ms));
    Out("shelf_draw_ms", MinOf(replay_with_ms) - MinOf(replay_without_ms));
    Out("replay_lists_ms_min", MinOf(replay_lists_ms));
    Out("shelf_lists_draw_ms", MinOf(replay_lists_ms) - MinOf(replay_without_ms));
    Out("shelf_cache_hits", cache_sum.hits);
    Out("shelf_cache_rebuilds", cache_sum.rebuilds);
    Out("shelf_cache_uncached", cache_sum.uncached);
    Out("settle_ms", settle_ms);
    Out("settle_select_ms", select_command_ms);
    Out("settle_frames", static_cast<int64_t>(settle_frame_ms.size()));
    Out("settle_frame_ms_mean", MeanOf(settle_frame_ms));
    double settle_frame_max = 0, settle_fade_ms = 0;
    for (double ms : settle_frame_ms) {
        settle_frame_max = std::max(settle_frame_max, ms);
        settle_fade_ms += std::min(ms, 50.0);
    }
    Out("settle_frame_ms_max", settle_frame_max);
    Out("settle_gui_ms_max", settle_gui_max);
    Out("settle_shelf_gui_ms_max", settle_shelf_max);
    // The time the fades saw pass: what the settling takes at frames of
    // 50 ms or less.
    Out("settle_fade_ms", settle_fade_ms);
    Out("idle_frames", static_cast<int64_t>(idle_frames));
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("shelf", "shelf [--seconds S] [--polys N] [--views 0|1] [--threads T]  "
                             "(under a display: frames with and without the tool shelf, settle time, idle frames)",
                    RunShelfBench);
