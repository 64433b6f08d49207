// plyra_bench live-relax (--polys N | --file F) [--threads T] [--iters I] [--max-frames K]
//                        [--mode hold|live-slim|box|select-all]
// Hold-Space relax (or, with --mode live-slim, Live SLIM on the whole mesh
// selected) seen from the UI thread: the UV editor's 2D window runs
// headless frame by frame with the real 2D renderer on a surfaceless OpenGL
// context, Space goes down on one frame and stays down until the relax has
// made I iterations (or has nothing left to do, or K frames passed), then
// comes up (Live SLIM: toggled on, then off); the frames go on until the
// relax has landed. Every frame (the
// press, the held frames, the release and the frames until the landing) is
// timed to the end of its GPU work: frame_ms_p50, frame_ms_p95,
// frame_ms_max; press_frame_ms, release_frame_ms and land_frame_ms are the
// press, the release and the landing frame, release_to_land_ms the time
// from the release frame's start to the landing frame's end (the result and
// its measure), release_to_uvs_ms to the end of the frame whose UVs are the
// hold's (the result's wait; hold only), new_iterate_frames the frames
// that showed a new iterate, idle_frame_ms the median frame before the
// press (what the window costs without the relax).
//
// With --mode box there is no relax: the pointer drags a box over the
// layout's lower left three quarters in edge mode and lets go;
// box_drag_ms_p50 is the median frame of the drag, box_release_frame_ms the
// frame of the release (the selection, its
// overlays and gizmo), box_after_ms_max the slowest of the frames after it
// until the view's image is whole again (box_after_frames), beside
// idle_frame_ms; box_selected_edges is what the box caught.
//
// With --mode select-all, Select All in edge mode is made before a frame (as
// the shell's command makes it): select_all_frame_ms is that frame,
// select_all_after_ms_p95 and _max the frames after it until the view's
// image is whole again (select_all_after_frames), beside idle_frame_ms.
//
// The result is checked against the same iterations run straight: a solver
// of its own, given the relax's targets, constraints and options, makes the
// same number of iteration calls of the same size back to back on a copy of
// the starting mesh (straight_ms); result_max_abs_diff is the largest
// difference of a UV coordinate between the two, result_same is 1 when they
// are equal bit for bit.
//
// Without --file the mesh is one island: a bumpy grid of about N triangles
// whose UVs are its flat projection, so the relax has its distortion to
// remove.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "bridge/shm_server.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/jobs/relax_worker.h"
#include "editor/uv_canvas/jobs/uv_canvas_live_relax.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "render/opengl_context.h"
#include "tests/support/mesh_builders.h"
#include "tests/ui/headless_gui.h"

namespace plyra::bench {
namespace {

// One frame of the 2D window, as the shell draws it: the Space key's step of
// the frame contract, then the window, then the GPU's share of the frame.
class RelaxFrames {
public:
    RelaxFrames(UVCanvas& c, ShmServer& server, vesk_uv::render::OpenGLContext& ctx)
        : c_(c), server_(server), ctx_(ctx) {}
    // step: 0 press, 1 held, 2 release, -1 neither (Live SLIM: 0 and 2
    // toggle it). Returns the frame's milliseconds. Frames start at most
    // every 1/60 s, as on a display that shows 60 frames a second.
    double Frame(int step) {
        const double wait = next_ - NowMs();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(int64_t(wait * 1000.0)));
        const double t0 = NowMs();
        next_ = t0 + 1000.0 / 60.0;
        ctx_.BeginFrame();
        if (c_.Renderer2D()) c_.Renderer2D()->ResetRenderedThisFrameFlag();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse_;
        io.MouseDown[0] = mouseDown_;
        c_.PollAsyncCompute();
        if (liveSlim_) {
            if (step == 0 || step == 2) c_.ToggleLiveSlim();
        } else if (step == 0) {
            c_.StartSpacebarRelax();
        } else if (step == 1) {
            c_.StepSpacebarRelax();
        } else if (step == 2) {
            c_.EndSpacebarRelax();
        }
        const double t1 = NowMs();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 1000));
        c_.Render(server_, &open_, "2D UV Viewport");
        ImGui::Render();
        const double t2 = NowMs();
        ctx_.Window().Procs().glFinish();
        const double ms = NowMs() - t0;
        // --verbose: the frames over 20 ms with their span on the steady
        // clock in seconds (to find their samples in a profile), split into
        // the relax's own calls, the window (its preparation and GL calls)
        // and the GPU wait.
        if (verbose_ && ms > 20.0)
            std::printf("# t %.4f-%.4f frame %d (step %d, iter %d): %.1f ms = relax %.1f + window %.1f + finish %.1f\n",
                        t0 / 1000.0, (t0 + ms) / 1000.0, count_, step, Iterations(), ms, t1 - t0, t2 - t1, ms - (t2 - t0));
        ++count_;
        return ms;
    }
    bool verbose_ = false;
    bool liveSlim_ = false;
    ImVec2 mouse_{5.0f, 5.0f};
    bool mouseDown_ = false;
    int Iterations() const {
        const UVCanvas::InteractiveRelaxFigures f = c_.RelaxFigures();
        return liveSlim_ ? f.live_iterations : f.hold_iterations_done;
    }
    bool Busy() const { return liveSlim_ ? c_.LiveSlimBusy() : c_.SpacebarRelaxBusy(); }
    void Idle() { Frame(-1); }

private:
    UVCanvas& c_;
    ShmServer& server_;
    vesk_uv::render::OpenGLContext& ctx_;
    bool open_ = true;
    double next_ = 0.0;
    int count_ = 0;
};

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

int RunLiveRelax(const BenchArgs& args) {
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const int64_t iters = args.GetInt("iters", 10, &ok);
    const int64_t maxFrames = args.GetInt("max-frames", 5000, &ok);
    if (!ok || iters < 1 || iters > 100000 || maxFrames < 2 || maxFrames > 1000000)
        return Fail("--iters takes 1..100000 and --max-frames 2..1000000");
    const std::string mode = args.GetString("mode", "hold");
    if (mode != "hold" && mode != "live-slim" && mode != "box" && mode != "select-all")
        return Fail("--mode takes hold, live-slim, box or select-all");
    const bool liveSlim = mode == "live-slim";
    auto mesh = std::make_shared<SharedMesh>();
    if (args.Has("file")) {
        std::string err;
        if (!LoadBenchMeshWithUVs(args.GetString("file", ""), *mesh, &err)) return Fail(err);
    } else {
        const int64_t n = args.GetInt("polys", 0, &ok);
        if (!ok || n < 100 || n > 20000000) return Fail("--polys takes a whole number from 100 to 20000000");
        const uint32_t side = uint32_t(std::max(2.0, std::ceil(std::sqrt(double(n) / 2.0))));
        plyra::test::GridOptions opt;
        const double f = 6.2831853 / double(side);
        opt.height = [f, side](int x, int y) {
            return 0.08 * double(side) * std::sin(2.0 * f * x) * std::cos(3.0 * f * y);
        };
        *mesh = plyra::test::MakeGrid(side, side, opt);
    }
    if (mesh->P == 0 || mesh->uvs.empty()) return Fail("empty mesh or no UVs");
    Out("polys", mesh->P);
    uint64_t tris = 0;
    for (int32_t s : *mesh->poly_sizes) tris += s >= 3 ? uint64_t(s - 2) : 0;
    Out("tris", tris);
    const SharedMesh start = *mesh;

    plyra_test::HeadlessGuiContext gui(1600.0f, 1000.0f, 1.0f / 60.0f);
    ShmServer server("bench_live_relax");
    SelectionState sel;
    UVCanvas canvas(mesh);
    canvas.Link({.selection = &sel});
    canvas.SyncFromSharedMesh(true);
    sel.BuildTopology(*mesh, false);
    sel.RebuildUVIslands(*mesh, false);
    vesk_uv::render::OpenGLContext ctx;
    if (!ctx.Init(nullptr, 8, 8)) return Fail("no OpenGL context: " + ctx.GetLastInitError());
    if (!canvas.Init(&ctx)) return Fail("the 2D renderer did not start");
    Out("renderer", ctx.GetBackendName());
    RelaxFrames frames(canvas, server, ctx);
    frames.verbose_ = args.Has("verbose");
    frames.liveSlim_ = liveSlim;
    Out("mode", mode);
    // Live SLIM relaxes the selection: every face of the mesh.
    if (liveSlim) {
        sel.SetElementMode(SelectionElement::Face, true);
        sel.SelectAll(*mesh);
    }
    std::vector<double> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(frames.Frame(-1));
    if (mode == "box") {
        sel.SetElementMode(SelectionElement::Edge, true);
        sel.shape_tool = SelectionShape::Box;
        float u0 = 1e30f, v0 = 1e30f, u1 = -1e30f, v1 = -1e30f;
        for (size_t i = 0; i + 1 < mesh->uvs.size(); i += 2) {
            u0 = std::min(u0, mesh->uvs[i]), u1 = std::max(u1, mesh->uvs[i]);
            v0 = std::min(v0, mesh->uvs[i + 1]), v1 = std::max(v1, mesh->uvs[i + 1]);
        }
        const ImVec2 origin = canvas.CanvasOrigin();
        const ImVec2 a = canvas.Camera().UVToScreen(u0 - 0.01f * (u1 - u0), v0 - 0.01f * (v1 - v0), origin);
        const ImVec2 b = canvas.Camera().UVToScreen(u0 + 0.75f * (u1 - u0), v0 + 0.75f * (v1 - v0), origin);
        frames.mouse_ = a;
        frames.Frame(-1);
        frames.mouseDown_ = true;
        frames.Frame(-1);
        std::vector<double> drag;
        for (int k = 1; k <= 8; ++k) {
            frames.mouse_ = ImVec2(a.x + (b.x - a.x) * float(k) / 8.0f, a.y + (b.y - a.y) * float(k) / 8.0f);
            drag.push_back(frames.Frame(-1));
        }
        frames.mouseDown_ = false;
        const double release = frames.Frame(-1);
        std::vector<double> after;
        while (canvas.ViewImageInProgress() && after.size() < 10000) after.push_back(frames.Frame(-1));
        for (int i = 0; i < 3; ++i) after.push_back(frames.Frame(-1));
        uint64_t caught = 0;
        for (uint32_t e = 0; e < mesh->E; ++e) caught += sel.IsEdgeSelected(e) ? 1 : 0;
        canvas.Cleanup();
        Out("idle_frame_ms", Percentile(idle, 0.5));
        Out("box_selected_edges", caught);
        Out("box_drag_ms_p50", Percentile(drag, 0.5));
        Out("box_release_frame_ms", release);
        Out("box_after_frames", uint64_t(after.size()));
        Out("box_after_ms_p50", Percentile(after, 0.5));
        Out("box_after_ms_p95", Percentile(after, 0.95));
        Out("box_after_ms_max", *std::max_element(after.begin(), after.end()));
        return caught > 0 ? 0 : Fail("the box caught nothing");
    }

    if (mode == "select-all") {
        sel.SetElementMode(SelectionElement::Edge, true);
        frames.mouse_ = ImVec2(800.0f, 500.0f);
        for (int i = 0; i < 3; ++i) idle.push_back(frames.Frame(-1));
        sel.SelectAll(*mesh);
        canvas.MarkSelectionChanged();
        const double change = frames.Frame(-1);
        std::vector<double> after;
        while (canvas.ViewImageInProgress() && after.size() < 10000) after.push_back(frames.Frame(-1));
        for (int i = 0; i < 3; ++i) after.push_back(frames.Frame(-1));
        const bool all = sel.selected_edge_count == mesh->E;
        canvas.Cleanup();
        Out("idle_frame_ms", Percentile(idle, 0.5));
        Out("select_all_edges", uint64_t(sel.selected_edge_count));
        Out("select_all_frame_ms", change);
        Out("select_all_after_frames", uint64_t(after.size()));
        Out("select_all_after_ms_p95", Percentile(after, 0.95));
        Out("select_all_after_ms_max", *std::max_element(after.begin(), after.end()));
        return all ? 0 : Fail("Select All left edges out");
    }

    // Space down, held, up, then the frames until the hold has landed.
    std::vector<double> times;
    const double hold0 = NowMs();
    // Live SLIM relaxes what GetPolysToOptimize gives, against the live
    // constraints, from the mesh as it is now.
    const std::vector<uint32_t> liveTargets = liveSlim ? canvas.GetPolysToOptimize() : std::vector<uint32_t>{};
    const UVConstraintManager liveConstraints = canvas.Constraints();
    times.push_back(frames.Frame(0));
    const bool started = liveSlim ? canvas.LiveSlimActive() : canvas.SpacebarRelaxActive();
    if (!started) return Fail(std::string("the relax did not start: ") + canvas.StatusText());
    // What the relax set up, for the straight run (the UI thread's own
    // records; the worker only reads the options).
    const std::vector<uint32_t> targets = liveSlim ? liveTargets : canvas.SpacebarTargets();
    const UVConstraintManager constraints = liveSlim ? liveConstraints : canvas.SpacebarConstraints();
    uint64_t newIterates = 0;
    int shown = 0;
    // Live SLIM runs until its solver stops; the hold until the worker says so.
    const auto settled = [&] {
        const UVCanvas::InteractiveRelaxFigures f = canvas.RelaxFigures();
        return liveSlim ? f.live_worker_idle : f.hold_converged;
    };
    while (int64_t(times.size()) + 1 < maxFrames && frames.Iterations() < iters && !settled()) {
        times.push_back(frames.Frame(1));
        if (frames.Iterations() != shown) ++newIterates;
        shown = frames.Iterations();
    }
    const double release0 = NowMs();
    times.push_back(frames.Frame(2));
    const size_t release = times.size() - 1;
    // The hold's UVs land before their measure ends.
    double uvsMs = -1.0;
    const auto noteLanded = [&] {
        if (uvsMs < 0.0 && !liveSlim && (canvas.RelaxFigures().hold_landed || !frames.Busy()))
            uvsMs = NowMs() - release0;
    };
    noteLanded();
    while (frames.Busy() && int64_t(times.size()) < maxFrames + 100000) {
        times.push_back(frames.Frame(-1));
        noteLanded();
    }
    const double holdMs = NowMs() - hold0, landMs = NowMs() - release0;
    if (frames.Busy()) return Fail("the relax did not land");
    const SlimHyperparameters params = canvas.Slim().params;
    const UVCanvas::InteractiveRelaxFigures figures = canvas.RelaxFigures();
    const int perCall = liveSlim ? std::max(1, figures.live_calls_per) : SpacebarRelaxIterationsPerCall(mesh->P);
    const int requested = liveSlim ? figures.live_calls * perCall : figures.hold_iterations_requested;
    const int done = frames.Iterations();
    for (int i = 0; i < 3; ++i) frames.Idle();
    const std::vector<float> relaxed = mesh->uvs;
    canvas.Cleanup();

    Out("idle_frame_ms", Percentile(idle, 0.5));
    Out("frames", uint64_t(times.size()));
    Out("new_iterate_frames", newIterates);
    Out("iters_done", int64_t(done));
    Out("iters_requested", int64_t(requested));
    Out("hold_ms", holdMs);
    Out("press_frame_ms", times.front());
    Out("release_frame_ms", times[release]);
    Out("land_frame_ms", times.back());
    Out("release_to_land_ms", landMs);
    if (!liveSlim) Out("release_to_uvs_ms", uvsMs);
    Out("frame_ms_p50", Percentile(times, 0.5));
    Out("frame_ms_p95", Percentile(times, 0.95));
    Out("frame_ms_max", *std::max_element(times.begin(), times.end()));

    // The same iteration calls, straight.
    SharedMesh straight = start;
    SlimOptimizer slim;
    slim.params = params;
    slim.SetConstraintManager(&constraints);
    const double s0 = NowMs();
    slim.Initialize(straight, targets);
    int straightDone = 0;
    for (int called = 0; called < requested && slim.initialized; called += perCall) {
        slim.Iterate(straight, perCall, {}, SlimAxisMode(0), !liveSlim);
        straightDone += std::max(0, int(slim.lastAcceptedSteps));
    }
    slim.SyncCudaUVsToMesh(straight);
    Out("straight_ms", NowMs() - s0);
    Out("straight_iters_done", int64_t(straightDone));
    double diff = relaxed.size() == straight.uvs.size() ? 0.0 : 1e30;
    bool same = relaxed.size() == straight.uvs.size();
    for (size_t i = 0; i < relaxed.size() && i < straight.uvs.size(); ++i) {
        diff = std::max(diff, double(std::fabs(relaxed[i] - straight.uvs[i])));
        same = same && std::memcmp(&relaxed[i], &straight.uvs[i], sizeof(float)) == 0;
    }
    Out("result_max_abs_diff", diff);
    Out("result_same", same ? 1 : 0);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("live-relax",
                    "(--polys N | --file F) [--threads T] [--iters I] [--max-frames K] [--mode hold|live-slim|box|select-all]: "
                    "hold-Space relax (or Live SLIM) frame by frame in the 2D window, beside the same iterations run "
                    "straight; box: the release frame of an edge box selection",
                    RunLiveRelax);

}  // namespace plyra::bench
