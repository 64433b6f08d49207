// plyra_bench jobs (--tris N | --file F) [--threads T] [--seconds S] [--cancel-sweep N] [--packs 0|1]
//                  [--pack-seconds S]
// The UV editor's background job seen from the UI thread, in-process on the
// real shell (needs a display; run under xvfb-run). A benchmark window polls
// the canvas' job at the start of every frame, as the 2D view does; the loop
// draws S seconds without work, then the whole mesh (one connected grid of
// about N triangles, or the file's mesh) is unwrapped as a job and the loop
// draws until the result lands; a second unwrap is cancelled at half
// progress.
//
// prepare_ms: the Unwrap command on the UI thread (snapshot and launch);
// prepare_cpu_ms: the processor time it used (what it costs without the
// waits for a processor on a busy machine);
// start_latency_ms: launch to the first progress report; frame_ms_idle_*
// and frame_ms_job_*: frame intervals without and with the job running;
// ui_block_ms: the longest editor call made on the UI thread; handback_ms:
// the poll that lands the result; unwrap_ms: launch to landing;
// cancel_latency_ms: the cancel request to the worker's end;
// cancel_join_ms: a cancel-and-join at half progress (what an import or the
// exit waits for). Either is -1 when the job finished before its cancel took
// effect, so there was no cancel to measure.
// poll_gap_max_ms: the longest stretch of the landed unwrap between two
// points where the worker looked for a cancel and said so (its named points,
// the compute session's named points ("compute: ...") and progress reports;
// the solvers' own silent polls can only shorten it), with the points at
// either end (poll_gap_from, poll_gap_to).
// --cancel-sweep N: N more unwraps, run frame by frame while the window
// draws, the i-th cancelled i/(N+1) of the way through the landed unwrap's
// time: cancel_sweep_max_ms is the longest wait from the request to the
// worker's end, cancel_sweep_max_after the last point the worker had named
// before that request.
//
// The canvas is linked as the shell links it: the 2D view drawn in the
// benchmark window every frame, a 3D view on the same renderer. After the
// cancelled run (--packs 1, the default) the landed layout is packed twice:
// a draft pack (draft_pack_ms: the command on the UI thread, its pack and
// its hand-back together) and a final pack of --pack-seconds (default 2)
// on its thread, polled every frame before the 2D view draws:
// final_preview_max_ms is the longest poll that showed a best-so-far
// layout, final_handover_ms the poll that landed the result. Every
// *handback* figure is the UI-thread call alone; *_frame_ms is the whole
// frame that made it (the 2D view's redraw of the new layout included).
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "bench/bench_shell_sandbox.h"
#include "bridge/shm_server.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/jobs/job_checkpoints.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "editor_meshes.h"
#include "platform/platform_cpu.h"
#include "render/renderer.h"
#include "ui/settings/app_settings.h"

namespace {

using plyra::bench::NowMs;
using plyra::bench::Out;

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// A finished job record that ended on its cancel: neither a result nor an
// error. Read only once the worker's done flag is seen.
bool StoppedOnCancel(const UVCanvas::AsyncComputeJob& job) { return !job.success && job.error.empty(); }

// Watches the worker from a side thread: the moment its done flag rises.
class DoneWatcher {
public:
    void Start(UVCanvas& c) {
        Stop();
        done_ms_ = 0.0;
        thread_ = std::thread([this, &c] {
            while (!c.JobDone() && c.JobRunning())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            done_ms_ = NowMs();
        });
    }
    double Stop() {
        if (thread_.joinable()) thread_.join();
        return done_ms_;
    }
    ~DoneWatcher() { Stop(); }

private:
    std::thread thread_;
    double done_ms_ = 0.0;
};

// Follows the worker's named cancel points from its own thread: the last
// one seen, and the longest stretch between two of them.
class PointWatcher {
public:
    PointWatcher() {
        JobCheckpointHookSlot() = [this](UVCanvas& c, const char* where) {
            const double now = NowMs();
            std::string name = where;
            if (name == "progress") {
                char v[32];
                std::snprintf(v, sizeof v, " %.3f", double(c.JobProgress()));
                name += v;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (last_ms_ > 0 && now - last_ms_ > gap_ms_) {
                gap_ms_ = now - last_ms_;
                gap_from_ = last_;
                gap_to_ = name;
            }
            last_ms_ = now;
            last_ = std::move(name);
        };
    }
    ~PointWatcher() { JobCheckpointHookSlot() = nullptr; }
    PointWatcher(const PointWatcher&) = delete;
    PointWatcher& operator=(const PointWatcher&) = delete;
    // Starts a run: the first point's stretch is measured from `start_ms`.
    void Restart(double start_ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ms_ = start_ms;
        last_ = "command";
        gap_ms_ = 0;
        gap_from_.clear();
        gap_to_.clear();
    }
    // Closes the run at the worker's end.
    void Finish(double end_ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (last_ms_ > 0 && end_ms - last_ms_ > gap_ms_) {
            gap_ms_ = end_ms - last_ms_;
            gap_from_ = last_;
            gap_to_ = "end";
        }
    }
    std::string Last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }
    double gap_ms() const { return gap_ms_; }
    const std::string& gap_from() const { return gap_from_; }
    const std::string& gap_to() const { return gap_to_; }

private:
    std::mutex mutex_;
    double last_ms_ = 0, gap_ms_ = 0;
    std::string last_, gap_from_, gap_to_;
};

int RunJobsBench(const plyra::bench::BenchArgs& args) {
    bool ok = true;
    const int64_t tris = args.GetInt("tris", 200000, &ok);
    const double seconds = args.GetDouble("seconds", 2.0, &ok);
    const int64_t sweep = args.GetInt("cancel-sweep", 0, &ok);
    const bool packs = args.GetInt("packs", 1, &ok) != 0;
    const double packSeconds = args.GetDouble("pack-seconds", 2.0, &ok);
    if (!ok || tris < 8 || tris > 64000000 || !(seconds > 0.0) || sweep < 0 || sweep > 100 ||
        !(packSeconds >= 0.1 && packSeconds <= 3600.0))
        return plyra::bench::Fail(
            "--tris must be 8..64000000, --seconds positive, --cancel-sweep 0..100 and --pack-seconds 0.1..3600");
    if (!plyra::bench::ApplyThreadsOption(args)) return plyra::bench::Fail("bad --threads");

    auto mesh = std::make_shared<SharedMesh>();
    if (args.Has("file")) {
        std::string error;
        if (!plyra::bench::LoadBenchMesh(args.GetString("file", ""), *mesh, &error)) return plyra::bench::Fail(error);
    } else {
        // One connected grid of quads, two triangles each.
        plyra::test::IslandGridOptions o;
        o.islands_x = o.islands_y = 1;
        o.cells = uint32_t(std::max(2.0, std::ceil(std::sqrt(double(tris) / 2.0))));
        o.size = 1.0f;
        *mesh = plyra::test::MakeIslandGrid(o);
    }
    SelectionState selection;
    selection.BuildTopology(*mesh, false);
    vesk_uv::AppSettings settings;
    settings.pack_time_limit_sec = float(packSeconds);
    auto canvas = std::make_unique<UVCanvas>(mesh);
    canvas->Link({.selection = &selection, .settings = &settings});
    ShmServer server("bench_jobs");
    std::unique_ptr<Viewport3D> view;

    // A private configuration and runtime folder, as for `plyra_bench shell`.
    const plyra::bench::ShellSandbox sandbox("plyra_bench_jobs_");
    if (!sandbox.Ok()) return plyra::bench::Fail("cannot create a private temporary folder");

    enum Phase { kStarting, kIdle, kJob, kCancelRun, kDraftPack, kFinalPack, kSweep, kDone } phase = kStarting;
    double phase_start = 0, last_frame = 0, launch_ms = 0, first_progress_ms = 0;
    double prepare_ms = 0, prepare_cpu_ms = 0, handback_ms = 0, unwrap_ms = 0, ui_block_ms = 0;
    // The frame that landed the unwrap, and the two packs' figures.
    double handback_frame_ms = 0, draft_pack_ms = -1, draft_pack_cpu_ms = 0, draft_frame_ms = 0;
    double final_preview_max_ms = 0, final_handover_ms = -1, final_handover_frame_ms = 0, final_pack_ms = 0;
    double final_launch_ms = 0, frame_start_ms = 0;
    int final_previews = 0;
    bool final_landed = false, measure_next_frame = false;
    double* next_frame_out = nullptr;
    double cancel_request_ms = 0, cancel_latency_ms = 0, cancel_join_ms = 0;
    bool cancel_requested = false, cancel_run_stopped = false, landed = false;
    std::vector<double> idle_frames, job_frames;
    DoneWatcher watcher;
    PointWatcher points;
    double landed_gap_ms = 0;
    std::string landed_gap_from, landed_gap_to;
    const auto timed = [&](auto&& call) {
        const double t = NowMs();
        call();
        const double ms = NowMs() - t;
        ui_block_ms = std::max(ui_block_ms, ms);
        return ms;
    };

    // Filled by the cancel tail below.
    bool join_stopped = false;
    double sweep_max_ms = -1, sweep_max_at_ms = 0;
    std::string sweep_max_after;
    int sweep_measured = 0;
    // The sweep's run in flight: its number, start, cancel point and request.
    int64_t sweep_i = 0;
    bool sweep_running = false, sweep_cancelled = false;
    double sweep_start = 0, sweep_at = 0, sweep_cancel_ms = 0;
    std::string sweep_after;
    // Ends a sweep run once its worker is done, before the poll hands it back.
    const auto endSweepRun = [&] {
        const bool stopped = sweep_cancelled && StoppedOnCancel(canvas->JobRecord());
        const double waited = sweep_cancelled ? watcher.Stop() - sweep_cancel_ms : 0.0;
        std::printf("cancel_sweep_%lld_at_ms=%.0f after=\"%s\" waited_ms=%.3f%s\n", (long long)sweep_i, sweep_at,
                    sweep_after.c_str(), waited, stopped ? "" : " (finished first)");
        sweep_running = false;
        if (!stopped) return;
        ++sweep_measured;
        if (waited > sweep_max_ms) {
            sweep_max_ms = waited;
            sweep_max_at_ms = sweep_at;
            sweep_max_after = sweep_after;
        }
    };
    // The cancel-and-join and the sweep run while the shell still runs: the
    // OpenGL compute context lives on the shell's display, so after the
    // shell is gone every unwrap would take the processor's road. The sweep
    // runs frame by frame like the landed unwrap (on a software driver the
    // frames share its threads with the compute session).
    bool tail_done = false;
    double done_ms = 0;
    const auto cancelTail = [&] {
        // The cancelled run's end, before another job can start.
        done_ms = watcher.Stop();
        // What an import or the exit waits for: cancel-and-join at half progress.
        // The cancel is raised first and the worker's end awaited, so its record
        // tells whether it stopped on the cancel before the join resets it.
        canvas->PollAsyncCompute();
        canvas->Unwrap();
        if (canvas->JobRunning()) {
            while (canvas->JobProgress() < 0.5f && !canvas->JobDone())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const bool finished_first = canvas->JobDone();
            const double t = NowMs();
            canvas->CancelAsyncCompute();
            while (!canvas->JobDone())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            join_stopped = !finished_first && StoppedOnCancel(canvas->JobRecord());
            canvas->CancelAndJoinAsyncCompute();
            if (join_stopped) cancel_join_ms = NowMs() - t;
        }
    };
    plyra::app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer* renderer) {
        // Linked as the shell links its editor and 3D view.
        {
            vesk_uv::render::ScopedUploadBatch batch(renderer);
            view = std::make_unique<Viewport3D>(mesh);
            view->selection = &selection;
            view->settings = &settings;
            view->SetUVCanvas(canvas.get());
            view->Init(renderer);
            canvas->Init(renderer);
            CanvasLinks links = canvas->Links();
            links.viewport3d = view.get();
            canvas->Link(links);
            view->UpdateMesh(*mesh, false);
            canvas->SyncFromSharedMesh(true);
        }
        phase = kIdle;
        phase_start = NowMs();
    };
    static char text[64] = "jobs";
    hooks.draw_gui = [&] {
        // The 2D view's order: the job is polled before anything is drawn.
        // The cancelled run's record is read here, on the UI thread, after the
        // worker is done and before the poll hands it back.
        if (phase == kCancelRun && cancel_requested && canvas->JobDone())
            cancel_run_stopped = StoppedOnCancel(canvas->JobRecord());
        if (phase == kSweep && sweep_running && canvas->JobDone()) endSweepRun();
        frame_start_ms = NowMs();
        const bool wasRunning = canvas->JobRunning();
        const double pollMs = timed([&] { canvas->PollAsyncCompute(); });
        if (phase == kJob && wasRunning && !canvas->JobRunning()) {
            handback_ms = pollMs;
            unwrap_ms = NowMs() - launch_ms;
            landed = true;
            measure_next_frame = true;
            next_frame_out = &handback_frame_ms;
        }
        if (phase == kFinalPack && !final_landed) {
            // The 2D view's own poll of the pack, made here first so that
            // it can be timed alone.
            const bool finishing = canvas->PackFinished();
            const bool preview = canvas->PackPreviewReady();
            const double t = NowMs();
            canvas->TakeBackgroundPackResults();
            const double ms = NowMs() - t;
            if (finishing) {
                final_handover_ms = ms;
                final_pack_ms = NowMs() - final_launch_ms;
                final_landed = true;
                measure_next_frame = true;
                next_frame_out = &final_handover_frame_ms;
            } else if (preview) {
                final_preview_max_ms = std::max(final_preview_max_ms, ms);
                ++final_previews;
            }
        }
        ImGui::SetNextWindowPos(ImVec2(460, 20));
        ImGui::SetNextWindowSize(ImVec2(1100, 900));
        static bool open2d = true;
        canvas->Render(server, &open2d, "2D UV Viewport");
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(420, 160));
        ImGui::Begin("Jobs benchmark");
        // A focused text field keeps every frame drawn at full rate.
        ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##focus", text, sizeof text);
        ImGui::Text("%s", canvas->GetComputeLabel());
        ImGui::ProgressBar(canvas->JobProgress());
        ImGui::Text("%s", canvas->StatusText());
        ImGui::End();
    };
    hooks.after_render = [&](vesk_uv::render::IRenderer*) {
        const double now = NowMs();
        if (measure_next_frame && next_frame_out != nullptr) {
            *next_frame_out = now - frame_start_ms;
            measure_next_frame = false;
            next_frame_out = nullptr;
        }
        if (last_frame > 0) {
            if (phase == kIdle) idle_frames.push_back(now - last_frame);
            if (phase == kJob && canvas->JobRunning()) job_frames.push_back(now - last_frame);
        }
        last_frame = now;
    };
    hooks.keep_running = [&](const plyra::app::ShellStats&) {
        const double now = NowMs();
        if (phase == kIdle && now - phase_start >= seconds * 1000.0) {
            phase = kJob;
            points.Restart(NowMs());
            const double cpu0 = plyra::platform::ThreadCpuSeconds();
            prepare_ms = timed([&] { canvas->Unwrap(); });
            prepare_cpu_ms = 1000.0 * (plyra::platform::ThreadCpuSeconds() - cpu0);
            launch_ms = NowMs();
            watcher.Start(*canvas);
            if (!canvas->JobRunning()) phase = kDone;
        } else if (phase == kJob) {
            if (first_progress_ms == 0 && canvas->JobProgress() > 0.0101f)
                first_progress_ms = NowMs();
            if (landed) {
                points.Finish(watcher.Stop());
                landed_gap_ms = points.gap_ms();
                landed_gap_from = points.gap_from();
                landed_gap_to = points.gap_to();
                phase = kCancelRun;
                timed([&] { canvas->Unwrap(); });
                if (!canvas->JobRunning()) phase = kDone;
            } else if (now - launch_ms > 600000.0) {
                phase = kDone;
            }
        } else if (phase == kCancelRun) {
            if (!cancel_requested && canvas->JobProgress() >= 0.5f) {
                cancel_requested = true;
                watcher.Start(*canvas);
                cancel_request_ms = NowMs();
                timed([&] { canvas->CancelAsyncCompute(); });
            }
            if (cancel_requested && !canvas->JobRunning()) phase = packs ? kDraftPack : kDone;
            if (canvas->JobDone() && !cancel_requested) phase = kDone;  // finished before half way
        } else if (phase == kDraftPack && !canvas->JobRunning()) {
            // The draft pack runs whole on the UI thread; the next frame
            // draws its layout.
            const double cpu0 = plyra::platform::ThreadCpuSeconds();
            const double t = NowMs();
            canvas->PackDraft();
            draft_pack_ms = NowMs() - t;
            draft_pack_cpu_ms = 1000.0 * (plyra::platform::ThreadCpuSeconds() - cpu0);
            measure_next_frame = true;
            next_frame_out = &draft_frame_ms;
            canvas->PackFinal();
            final_launch_ms = NowMs();
            phase = canvas->PackRunning() ? kFinalPack : kDone;
        } else if (phase == kFinalPack) {
            if (final_landed && !measure_next_frame) phase = kDone;
            if (now - final_launch_ms > 600000.0) phase = kDone;
        } else if (phase == kSweep && !sweep_running) {
            // The sweep: cancels spread over the whole run, each waited for.
            if (++sweep_i > sweep) {
                phase = kDone;
            } else {
                canvas->Unwrap();
                sweep_start = NowMs();
                sweep_at = unwrap_ms * double(sweep_i) / double(sweep + 1);
                sweep_running = canvas->JobRunning();
                sweep_cancelled = false;
                if (!sweep_running) phase = kDone;
            }
        } else if (phase == kSweep && !sweep_cancelled && !canvas->JobDone() &&
                   now - sweep_start >= sweep_at) {
            sweep_after = points.Last();
            watcher.Start(*canvas);
            sweep_cancel_ms = NowMs();
            canvas->CancelAsyncCompute();
            sweep_cancelled = true;
        }
        if (phase == kDone && landed && !tail_done) {
            tail_done = true;
            cancelTail();
            if (sweep > 0) phase = kSweep;
        }
        return phase != kDone;
    };
    hooks.on_stopping = [&](const plyra::app::ShellStats&) {
        // The views' GPU objects go while the renderer still exists.
        canvas->Cleanup();
        CanvasLinks links = canvas->Links();
        links.viewport3d = nullptr;
        canvas->Link(links);
        if (view) view->Cleanup();
        view.reset();
    };
    const int rc = plyra::app::RunShell({"Plyra"}, hooks);
    if (!tail_done) done_ms = watcher.Stop();
    // A cancel is measured only when the worker stopped on it; a job that
    // finished first (a small mesh, or the last step already running) gives
    // no cancel figure.
    if (cancel_requested && cancel_run_stopped && done_ms > 0) cancel_latency_ms = done_ms - cancel_request_ms;
    if (rc != 0) return plyra::bench::Fail("the shell did not start (exit " + std::to_string(rc) + "; needs a display)");
    Out("tris", uint64_t(mesh->P) * 2);
    Out("prepare_ms", prepare_ms);
    Out("prepare_cpu_ms", prepare_cpu_ms);
    Out("start_latency_ms", first_progress_ms > 0 ? first_progress_ms - launch_ms : 0.0);
    Out("frame_ms_idle_p50", Percentile(idle_frames, 0.5));
    Out("frame_ms_idle_p95", Percentile(idle_frames, 0.95));
    Out("frame_ms_job_p50", Percentile(job_frames, 0.5));
    Out("frame_ms_job_p95", Percentile(job_frames, 0.95));
    Out("frame_ms_job_max", job_frames.empty() ? 0.0 : *std::max_element(job_frames.begin(), job_frames.end()));
    Out("ui_block_ms", ui_block_ms);
    Out("handback_ms", handback_ms);
    Out("handback_frame_ms", handback_frame_ms);
    Out("unwrap_ms", unwrap_ms);
    if (packs) {
        Out("draft_pack_ms", draft_pack_ms);
        Out("draft_pack_cpu_ms", draft_pack_cpu_ms);
        Out("draft_frame_ms", draft_frame_ms);
        Out("final_pack_ms", final_pack_ms);
        Out("final_previews", final_previews);
        Out("final_preview_max_ms", final_preview_max_ms);
        Out("final_handover_ms", final_handover_ms);
        Out("final_handover_frame_ms", final_handover_frame_ms);
    }
    // -1: not measured, the job finished before its cancel took effect.
    Out("cancel_latency_ms", cancel_requested && cancel_run_stopped ? cancel_latency_ms : -1.0);
    Out("cancel_join_ms", join_stopped ? cancel_join_ms : -1.0);
    Out("poll_gap_max_ms", landed_gap_ms);
    Out("poll_gap_from", landed_gap_from);
    Out("poll_gap_to", landed_gap_to);
    if (sweep > 0) {
        Out("cancel_sweep_runs", sweep_measured);
        Out("cancel_sweep_max_ms", sweep_max_ms);
        Out("cancel_sweep_max_at_ms", sweep_max_at_ms);
        Out("cancel_sweep_max_after", sweep_max_after);
    }
    if (!landed) return plyra::bench::Fail("the unwrap did not land: " + std::string(canvas->StatusText()));
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("jobs",
                    "jobs (--tris N | --file F) [--threads T] [--seconds S] [--cancel-sweep N] [--packs 0|1] "
                    "[--pack-seconds S]  (under a display: UI-thread cost of a background unwrap, its hand-back and "
                    "its cancel, then of a draft and a final pack's hand-backs)",
                    RunJobsBench);
