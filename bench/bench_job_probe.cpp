// plyra_bench job-probe --file F --job autoseam|seams|unwrap|relax|arap|untangle|planar|pack
//                       [--threads T] [--cancel-after S] [--sample-ms 5] [--pack-seconds S] [--trace]
//                       [--then-file F2]
// One of the UV editor's long jobs on the file's mesh, watched from the
// thread that stands for the UI thread (no window): the canvas' job is
// started as its command starts it (default settings; autoseam is the
// automatic seams with unwrap and draft pack, seams the seams alone; relax,
// arap, untangle, planar and pack work on the file's own UVs, so F must have
// them), then its progress bar, its title and its percent text are read
// every S milliseconds (--sample-ms) until the result lands.
//
// job_ms: launch to the worker's end; progress_max_gap_ms: the longest
// stretch in which the bar's value did not change, with the bar's value at
// its start (progress_max_gap_from) and the title then (progress_max_gap_title);
// percent_max_gap_ms the same for the percent text the panel shows;
// progress_monotonic: 1 when the bar never went back; progress_final: the
// bar's last value. Per stage of the title (the part after ": ", or the whole
// title), stage.<name>_ms, stage.<name>_gap_ms (the longest stall of the bar
// within it) and stage.<name>_from/_to (the bar's value on entering and
// leaving it).
// --cancel-after S: the cancel the panel's button and Esc send (for pack:
// Stop & Accept) S seconds after the launch: cancel_title (the panel's title
// then), cancel_return_ms (the request to the worker's end) and
// mesh_untouched (the UVs and seams are bit for bit those before the job; a
// stopped pack instead lands its best layout: pack_landed).
// progress_at_half_time, progress_at_90pct_time: the bar when half and nine
// tenths of the job's time had passed (a bar that keeps time reads about
// 0.5 and 0.9); progress_lag_max: the most the bar stood behind the share
// of the time passed, with the bar then (progress_lag_max_at).
// --trace prints every change of the bar as trace=<ms since launch> <value> <title>,
// and first trace_launch_ms, the launch on the steady clock (a profiler's
// monotonic timestamps line up with it).
// Memory: rss_start_mb (the mesh taken in, before the job), peak_rss_mb,
// per stage of the title stage.<name>_peak_rss_mb, and rss_landed_mb once
// the result has landed and the heap it left free was given back as the
// window gives it back (heap_given_back, heap_give_back_ms).
// --then-file F2 then takes F2's mesh in as an import does and prints
// rss_after_next_mb: what the window holds after the job and the next
// mesh (a fresh start that takes F2 in alone prints rss_start_mb).
// uv_hash: the layout the job handed back (runs at different thread counts
// compare it).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "bench/bench_uv_metrics.h"
#include "bench/stage_peaks.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/jobs/job_progress.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "platform/platform_heap.h"
#include "ui/settings/app_settings.h"

namespace {

using namespace plyra::bench;

enum class Kind { AutoSeam, Seams, Unwrap, Relax, Arap, Untangle, Planar, Pack };

bool ParseKind(const std::string& s, Kind* k) {
    static const std::map<std::string, Kind> names = {
        {"autoseam", Kind::AutoSeam}, {"seams", Kind::Seams},       {"unwrap", Kind::Unwrap},
        {"relax", Kind::Relax},       {"arap", Kind::Arap},         {"untangle", Kind::Untangle},
        {"planar", Kind::Planar},     {"pack", Kind::Pack}};
    const auto it = names.find(s);
    if (it == names.end()) return false;
    *k = it->second;
    return true;
}

std::string StageKey(const std::string& title) {
    const size_t colon = title.rfind(": ");
    std::string s = colon == std::string::npos ? title : title.substr(colon + 2);
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
    while (!s.empty() && s.back() == '_') s.pop_back();
    return s.empty() ? "job" : s;
}

struct StageFigures {
    double first = 0.0, last = 0.0, gap = 0.0;
    float from = 0.0f, to = 0.0f;
};

int RunJobProbe(const BenchArgs& args) {
    Kind kind;
    if (!ParseKind(args.GetString("job", "autoseam"), &kind))
        return Fail("--job takes autoseam, seams, unwrap, relax, arap, untangle, planar or pack");
    bool ok = true;
    const double cancelAfter = args.GetDouble("cancel-after", -1.0, &ok);
    const double sampleMs = args.GetDouble("sample-ms", 5.0, &ok);
    const double packSeconds = args.GetDouble("pack-seconds", 5.0, &ok);
    if (!ok || !(sampleMs >= 0.5 && sampleMs <= 1000.0) || !(packSeconds > 0.0 && packSeconds <= 600.0))
        return Fail("bad --cancel-after, --sample-ms or --pack-seconds");
    if (!ApplyThreadsOption(args)) return Fail("bad --threads");
    const bool trace = args.Has("trace");
    const std::string file = args.GetString("file", "");
    if (file.empty()) return Fail("--file F is needed");
    const bool needsUVs = kind != Kind::AutoSeam && kind != Kind::Seams && kind != Kind::Unwrap;
    SharedMesh mesh;
    std::string error;
    if (!(needsUVs ? LoadBenchMeshWithUVs(file, mesh, &error) : LoadBenchMesh(file, mesh, &error))) return Fail(error);

    vesk_uv::AppSettings settings;
    settings.auto_seam.autoUnwrap = kind != Kind::Seams;
    settings.pack_time_limit_sec = float(packSeconds);
    SelectionState selection;
    UVCanvas canvas(nullptr);
    canvas.Link({.selection = &selection, .settings = &settings});
    canvas.UpdateMesh(std::move(mesh), true);
    SharedMesh& live = canvas.Mesh();
    selection.BuildTopology(live, false);
    selection.RebuildUVIslands(live, false);
    const std::string uvsBefore = UVBitsHash(live.uvs);
    std::vector<uint8_t> seamsBefore = live.seams;
    Out("triangles", uint64_t(live.P));
    Out("islands_before", uint64_t(selection.island_polys.size()));
    // The frames after an intake give its free heap back.
    const auto settle = [] {
        bool given = false;
        while (plyra::platform::FreeHeapGiveBackAsked()) given = plyra::platform::GiveBackFreeHeapIfAsked() || given;
        return given;
    };
    settle();
    StagePeaks peaks;

    const bool pack = kind == Kind::Pack;
    const double t0 = NowMs();
    if (trace) std::printf("trace_launch_ms=%.3f\n", t0);
    switch (kind) {
    case Kind::AutoSeam:
    case Kind::Seams: canvas.AutoSeam(); break;
    case Kind::Unwrap: canvas.Unwrap(); break;
    case Kind::Relax: canvas.OptimizeSLIM(settings.slim_batch_iterations, false); break;
    case Kind::Arap: canvas.RelaxARAP(0); break;
    case Kind::Untangle: canvas.UntangleAndRelax(); break;
    case Kind::Planar: canvas.PlanarResetAndRelax(); break;
    case Kind::Pack: canvas.PackAllIslands(); break;
    }
    const auto running = [&] { return pack ? canvas.PackRunning() : canvas.JobRunning() && !canvas.JobDone(); };
    if (!running() && !(pack ? canvas.PackFinished() : canvas.JobDone()))
        return Fail(std::string("the job did not start: ") + canvas.StatusText());

    const auto bar = [&] { return pack ? canvas.PackProgress() : canvas.JobProgress(); };
    const auto title = [&] { return pack ? std::string("Packing UVs") : canvas.ComputeHudTitle(); };
    std::map<std::string, StageFigures> stages;
    std::vector<std::string> order;
    float lastBar = bar();
    std::string lastText = FormatJobPercent(lastBar), lastTitle = title();
    double barSince = t0, textSince = t0, maxBarGap = 0.0, maxTextGap = 0.0;
    float maxBarGapFrom = lastBar;
    std::string maxBarGapTitle = lastTitle;
    bool monotonic = true;
    bool cancelSent = false;
    double cancelAt = 0.0;
    std::string cancelTitle;
    double end = t0;
    const auto noteStage = [&](const std::string& t, double now, float value) {
        const std::string key = StageKey(t);
        auto [it, fresh] = stages.try_emplace(key);
        if (fresh) {
            it->second.first = now;
            it->second.from = value;
            order.push_back(key);
        }
        it->second.last = now;
        it->second.to = value;
    };
    // The stretch without a move of the bar that ends at `now`, counted for
    // the whole job and for the stage it lay in.
    const auto closeBarGap = [&](double now) {
        const double gap = now - barSince;
        if (gap > maxBarGap) {
            maxBarGap = gap;
            maxBarGapFrom = lastBar;
            maxBarGapTitle = lastTitle;
        }
        auto& s = stages[StageKey(lastTitle)];
        s.gap = std::max(s.gap, gap);
    };
    noteStage(lastTitle, t0, lastBar);
    // The bar against the time, sampled.
    std::vector<std::pair<double, float>> timeline;
    for (;;) {
        const bool live_ = running();
        const double now = NowMs();
        const float v = bar();
        if (!cancelSent) timeline.emplace_back(now - t0, v);
        const std::string t = title();
        // A cancel being honoured is not a stalled bar.
        if (!cancelSent) {
            if (v != lastBar) {
                if (trace) std::printf("trace=%.0f %.4f %s\n", now - t0, double(v), t.c_str());
                if (v < lastBar) monotonic = false;
                closeBarGap(now);
                barSince = now;
                lastBar = v;
            }
            const std::string text = FormatJobPercent(v);
            if (text != lastText) {
                maxTextGap = std::max(maxTextGap, now - textSince);
                textSince = now;
                lastText = text;
            }
            if (t != lastTitle) lastTitle = t;
            noteStage(t, now, v);
            peaks.Enter(StageKey(t));
        }
        if (!live_) {
            end = now;
            break;
        }
        if (!cancelSent && cancelAfter >= 0.0 && now - t0 >= 1000.0 * cancelAfter) {
            cancelSent = true;
            cancelTitle = t;
            cancelAt = NowMs();
            if (pack) canvas.StopBackgroundPack();
            else canvas.CancelAsyncCompute();
        }
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(sampleMs));
    }
    if (!cancelSent) {
        // The last stretch, up to the end, counts too.
        closeBarGap(end);
        maxTextGap = std::max(maxTextGap, end - textSince);
    }
    const float finalBar = bar();
    if (pack) canvas.TakeBackgroundPackResults();
    else canvas.PollAsyncCompute();
    const auto stagePeaks = peaks.Finish();
    const auto residentMb = [] {
        plyra::platform::ResidentMemory m;
        plyra::platform::QueryResidentMemory(&m);
        return double(m.current_bytes) / 1048576.0;
    };
    const double giveT0 = NowMs();
    const bool given = settle();
    const double giveMs = NowMs() - giveT0;

    Out("job_ms", end - t0);
    Out("progress_max_gap_ms", maxBarGap);
    Out("progress_max_gap_from", double(maxBarGapFrom));
    Out("progress_max_gap_title", maxBarGapTitle);
    Out("percent_max_gap_ms", maxTextGap);
    Out("progress_monotonic", int64_t(monotonic));
    Out("progress_final", double(finalBar));
    if (!cancelSent && end > t0) {
        const double total = end - t0;
        float atHalf = 0.0f, at90 = 0.0f, lagAt = 0.0f;
        double lag = 0.0;
        for (const auto& [t, v] : timeline) {
            if (t <= 0.5 * total) atHalf = v;
            if (t <= 0.9 * total) at90 = v;
            if (t / total - double(v) > lag) {
                lag = t / total - double(v);
                lagAt = v;
            }
        }
        Out("progress_at_half_time", double(atHalf));
        Out("progress_at_90pct_time", double(at90));
        Out("progress_lag_max", lag);
        Out("progress_lag_max_at", double(lagAt));
    }
    // The samples are the bench's, not the window's: they go before the
    // memory is read (a few hundred kilobytes for a minute's job).
    std::vector<std::pair<double, float>>().swap(timeline);
    for (const std::string& k : order) {
        const StageFigures& s = stages[k];
        Out("stage." + k + "_ms", s.last - s.first);
        Out("stage." + k + "_gap_ms", s.gap);
        Out("stage." + k + "_from", double(s.from));
        Out("stage." + k + "_to", double(s.to));
    }
    if (cancelSent) {
        Out("cancel_after_ms", cancelAt - t0);
        Out("cancel_title", cancelTitle);
        Out("cancel_return_ms", end - cancelAt);
        if (pack) Out("pack_landed", int64_t(UVBitsHash(live.uvs) != uvsBefore));
        else Out("mesh_untouched", int64_t(UVBitsHash(live.uvs) == uvsBefore && live.seams == seamsBefore));
    } else if (cancelAfter >= 0.0) {
        Out("cancel_after_ms", -1.0);
    }
    // The seams kept to compare are the bench's too (5 MB at 4M triangles).
    std::vector<uint8_t>().swap(seamsBefore);
    Out("islands_after", uint64_t(selection.island_polys.size()));
    Out("uv_hash", UVBitsHash(live.uvs));
    Out("status", std::string(canvas.StatusText()));
    Out("rss_start_mb", double(peaks.StartBytes()) / 1048576.0);
    Out("peak_rss_mb", double(peaks.PeakBytes()) / 1048576.0);
    for (const auto& [stage, bytes] : stagePeaks) Out("stage." + stage + "_peak_rss_mb", double(bytes) / 1048576.0);
    Out("rss_landed_mb", residentMb());
    Out("heap_given_back", int64_t(given));
    Out("heap_give_back_ms", giveMs);
    const std::string next = args.GetString("then-file", "");
    if (!next.empty()) {
        SharedMesh second;
        if (!LoadBenchMesh(next, second, &error)) return Fail(error);
        canvas.UpdateMesh(std::move(second), true);
        selection.BuildTopology(canvas.Mesh(), false);
        selection.RebuildUVIslands(canvas.Mesh(), false);
        settle();
        Out("rss_after_next_mb", residentMb());
        const plyra::platform::HeapFigures heap = plyra::platform::QueryHeap();
        Out("heap_in_use_after_next_mb", double(heap.in_use_bytes) / 1048576.0);
        Out("heap_free_after_next_mb", double(heap.free_bytes) / 1048576.0);
    }
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("job-probe",
                    "--file F --job autoseam|seams|unwrap|relax|arap|untangle|planar|pack [--threads T] "
                    "[--cancel-after S] [--sample-ms 5] [--pack-seconds S] [--trace] [--then-file F2]",
                    RunJobProbe);
