// plyra_bench shell-interactions: the real shell (needs a display) with a
// laid-out mesh, driven frame by frame with scripted pointer and keys on the
// paths a user takes: Select All, G drag of everything and its commit, box
// selections in the 2D and the 3D view and a G drag of each, and holding
// Space to relax; and which present the window used. For each interaction:
// the frames' time (from the frame's start to its present), the time from
// one frame to the next (what the shell does between frames included), and the UI
// thread's own share of it (less its time inside OpenGL calls and driver
// waits, measured by timing the procedure tables), max and median, the UI
// thread's CPU time outside them (what its own work costs whatever the
// machine's load) and the present's time (with the driver's wait for the
// frame's drawing); after a selection change, the seconds until each
// view's image shows the selection's highlight (pixels of the highlight's
// colour in the view's target, read between frames and not counted); after
// Space is let go, the seconds until the relax result lands, and until the
// 2D view's image stays as the run leaves it (the result shown). With --spikes
// MS, each frame whose UI CPU time passes MS is printed with its span on the
// steady clock (to find its samples in a profile of the UI thread taken with
// that clock), and each interaction's start on that clock. Before the Space
// hold: an orbit of the 3D view, its rest, and Select All after it; with
// --rest-pixels 0 the 3D renderer does not keep a resting camera's pixels
// (to compare). --layout P lays the views out as the workspace preset P
// (1..5) does before the import: 3 gives the 2D view half the window's
// width and its whole height. The views' sizes are printed. --laid-per-pixel
// X sets the 2D renderer's count a covered pixel from which its laying pass
// takes the fill (to compare in one binary). --laid-in-two 0 draws a laid
// 2D frame whose UVs moved under a dense selection (a commit, a relax step)
// in one call instead of two (1, the default), to compare in one binary;
// --laid-halves 0 lays such a frame's fill in one of those calls instead of
// in halves over two (1, the default, from the renderer's count in view);
// --laid-borders-apart 0 draws the borders of a frame laid in halves with
// its selected edges instead of in a call of their own before them (1, the
// default); --laid-show-apart 0 shows such a frame with the call that lays
// its selected edges instead of by a call of its own after it (1, the
// default); --laid-band-with-borders 0 draws the band of such a frame's
// selected edges with the rest of them instead of its lower half after its
// borders (1, the default);
// --laid-changes-in-two 0 draws a laid frame whose content changed under the
// same camera (Select All, a box's release) at once, not in two calls.
// --shift-moves 1 draws a translating move's laid fill from the words kept
// at its first frame, the moved ones shifted (0, the renderer's default,
// lays the whole fill each frame), to compare in one binary.
// --move-words-ahead 0 draws such a move's first frame in one call instead
// of laying its words in the first and drawing from them in the next (1,
// the default).
// --hold-ms MS holds Space that
// long (2000 by default; a loaded machine may need longer for iterates).
// The pointer stays off the window until the script starts, so the box in
// the 3D view (box_3d_drag's first frames) is the first pick there since
// the import. space_flips_before and space_flips_after are the flipped triangles of the
// canvas's last measure when Space goes down and after the relax landed:
// the moves of part selections before it may leave flips for it to mend.
//
//   plyra_bench shell-interactions --file F [--threads T] [--moves K] [--spikes MS] [--rest-pixels 0|1]
//                                  [--layout P] [--laid-per-pixel X] [--laid-in-two 0|1] [--laid-halves 0|1] [--laid-borders-apart 0|1] [--laid-show-apart 0|1] [--laid-band-with-borders 0|1] [--laid-changes-in-two 0|1] [--shift-moves 0|1] [--move-words-ahead 0|1] [--hold-ms MS]
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/mesh_flows.h"
#include "app/shell.h"
#include "app/shell_commands.h"
#include "app/shell_scene.h"
#include "bench/bench_registry.h"
#include "bench/bench_shell_sandbox.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "platform/platform_window.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/gl_call_timer.h"
#include "render/opengl_context.h"
#include "render/read_texture_rgba8.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"
#include "ui/settings/key_codes.h"
#include "ui/theme/ui_anim.h"

namespace {

using plyra::bench::Fail;
using plyra::bench::NowMs;
using plyra::bench::Out;
namespace fs = std::filesystem;

// Pixels of the selection highlight's orange in a view's target; with
// `dump`, the target is written there as a PPM; with `image`, a hash of all
// of its pixels is left there.
uint64_t HighlightPixels(vesk_uv::render::IRenderer* renderer, uint64_t texture, int w, int h,
                         const std::string& dump = {}, uint64_t* image = nullptr) {
    auto* gl_context = dynamic_cast<vesk_uv::render::OpenGLContext*>(renderer);
    if (gl_context == nullptr || texture == 0 || w <= 0 || h <= 0) return 0;
    const std::vector<uint8_t> px =
        vesk_uv::render::ReadTextureRGBA8(gl_context->Window().Procs(), GLuint(texture), w, h);
    if (!dump.empty()) {
        if (FILE* f = std::fopen(dump.c_str(), "wb")) {
            std::fprintf(f, "P6\n%d %d\n255\n", w, h);
            for (size_t i = 0; i + 3 < px.size(); i += 4) std::fwrite(&px[i], 1, 3, f);
            std::fclose(f);
        }
    }
    if (image != nullptr) {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (uint8_t b : px) hash = (hash ^ b) * 0x100000001b3ull;
        *image = hash;
    }
    uint64_t n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        const int r = px[i], g = px[i + 1], b = px[i + 2];
        // The highlight's orange to its yellow (a dense selected wire).
        n += (r >= 170 && g >= 60 && g <= 220 && b <= 110 && r - b >= 100 && r - g >= 30) ? 1 : 0;
    }
    return n;
}

struct FrameSample {
    double t = 0;       // ms since the interaction began, probes left out
    double ms = 0;      // the frame
    // Since the frame before's (the interaction's start for its first): from
    // one present to the next, with the work between frames, which the
    // frame's own time leaves out.
    double interval_ms = 0;
    double ui_ms = 0;   // of which outside OpenGL
    double ui_cpu_ms = 0;  // the UI thread's CPU time outside OpenGL
    double present_ms = 0;  // of the frame, its present
    // The process's CPU time since the last frame (every thread: the
    // rasteriser's, the solvers'), which a loaded machine stretches far
    // less than the frame: to compare builds under load.
    double process_cpu_ms = 0;
    uint64_t hi2d = 0;  // highlight pixels after it
    uint64_t hi3d = 0;
    uint64_t image2d = 0;  // the 2D image's hash after it (after Space's release)
    bool drew2d = false;   // the 2D view finished an image in it
};

double ProcessCpuMs() { return double(std::clock()) * 1000.0 / double(CLOCKS_PER_SEC); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The frames of one interaction, and what it reports.
struct Interaction {
    std::string name;
    std::vector<FrameSample> frames;
    double result_ms = -1;  // relax: release to the result landing
    int iterations = -1;    // relax: the iterations the result holds, as its status says
};

// The first time from which the 2D view's image stays as it ends (-1: no
// frames).
double ImageSettledMs(const std::vector<FrameSample>& f) {
    if (f.empty()) return -1;
    size_t first = f.size() - 1;
    while (first > 0 && f[first - 1].image2d == f.back().image2d) --first;
    return f[first].t;
}

// The first time after which a view's highlight stays at least half way
// from what it was before the change (`base`) to what it settles to, either
// way: a box that replaces a larger selection leaves fewer highlight pixels
// (-1: no change of more than 50 pixels, or never).
double HighlightShownMs(const std::vector<FrameSample>& f, bool threeD, uint64_t base) {
    if (f.empty()) return -1;
    const int64_t last = int64_t(threeD ? f.back().hi3d : f.back().hi2d);
    const int64_t change = last - int64_t(base);
    if (change <= 50 && change >= -50) return -1;
    const int64_t want = int64_t(base) + change / 2;
    double shown = -1;
    for (const FrameSample& s : f) {
        const int64_t v = int64_t(threeD ? s.hi3d : s.hi2d);
        const bool there = change > 0 ? v >= want : v <= want;
        if (there && shown < 0) shown = s.t;
        if (!there) shown = -1;
    }
    return shown;
}

void Report(const Interaction& in, bool highlight, uint64_t base2d, uint64_t base3d) {
    std::vector<double> ms, interval, ui, cpu, all, present;
    for (const FrameSample& s : in.frames) {
        ms.push_back(s.ms), ui.push_back(s.ui_ms), cpu.push_back(s.ui_cpu_ms), all.push_back(s.process_cpu_ms);
        present.push_back(s.present_ms);
        interval.push_back(s.interval_ms);
    }
    const std::string p = in.name + "_";
    Out(p + "frames", uint64_t(ms.size()));
    Out(p + "frame_ms_max", ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
    Out(p + "frame_ms_median", Median(ms));
    Out(p + "interval_ms_max", interval.empty() ? 0.0 : *std::max_element(interval.begin(), interval.end()));
    Out(p + "interval_ms_median", Median(interval));
    Out(p + "ui_ms_max", ui.empty() ? 0.0 : *std::max_element(ui.begin(), ui.end()));
    Out(p + "ui_ms_median", Median(ui));
    Out(p + "ui_cpu_ms_max", cpu.empty() ? 0.0 : *std::max_element(cpu.begin(), cpu.end()));
    Out(p + "ui_cpu_ms_median", Median(cpu));
    Out(p + "process_cpu_ms_max", all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()));
    Out(p + "process_cpu_ms_median", Median(all));
    Out(p + "present_ms_max", present.empty() ? 0.0 : *std::max_element(present.begin(), present.end()));
    Out(p + "present_ms_median", Median(present));
    if (highlight) {
        Out(p + "highlight_2d_ms", HighlightShownMs(in.frames, false, base2d));
        Out(p + "highlight_3d_ms", HighlightShownMs(in.frames, true, base3d));
    }
    // Images the 2D view finished: while Space is held, each shows a new
    // iterate, and a hold's results per second are these over its time.
    uint64_t images = 0;
    for (const FrameSample& s : in.frames) images += s.drew2d ? 1 : 0;
    Out(p + "images_2d", images);
    if (in.result_ms >= -0.5) {
        Out(p + "result_ms", in.result_ms);
        Out(p + "result_iterations", int64_t(in.iterations));
        Out(p + "result_shown_ms", ImageSettledMs(in.frames));
    }
}

// Scripted input for one frame.
struct Input {
    ImVec2 pos{0, 0};
    bool left = false;
    bool middle = false;  // the 3D view's orbit button
    int key = 0;  // one key held this frame (the project's key code), 0 none
};

int RunShellInteractions(const plyra::bench::BenchArgs& args) {
    if (!plyra::bench::ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const int moves = int(args.GetInt("moves", 20, &ok));
    const double spikes_ms = double(args.GetInt("spikes", 0, &ok));
    const bool rest_pixels = args.GetInt("rest-pixels", 1, &ok) != 0;
    const int layout = int(args.GetInt("layout", 0, &ok));
    const double laid_per_pixel = args.GetDouble("laid-per-pixel", -1.0, &ok);
    const bool laid_in_two = args.GetInt("laid-in-two", 1, &ok) != 0;
    const bool laid_halves = args.GetInt("laid-halves", 1, &ok) != 0;
    const bool laid_borders_apart = args.GetInt("laid-borders-apart", 1, &ok) != 0;
    const bool laid_show_apart = args.GetInt("laid-show-apart", 1, &ok) != 0;
    const bool laid_band_with_borders = args.GetInt("laid-band-with-borders", 1, &ok) != 0;
    const int shift_moves = int(args.GetInt("shift-moves", -1, &ok));
    const bool laid_changes_in_two = args.GetInt("laid-changes-in-two", 1, &ok) != 0;
    const bool move_words_ahead = args.GetInt("move-words-ahead", 1, &ok) != 0;
    const double hold_ms = double(args.GetInt("hold-ms", 2000, &ok));
    if (!ok || moves < 2 || moves > 1000) return Fail("--moves takes a whole number from 2 to 1000");
    if (layout < 0 || layout > 5) return Fail("--layout takes a workspace preset from 1 to 5");
    if (hold_ms < 100 || hold_ms > 60000) return Fail("--hold-ms takes a whole number from 100 to 60000");
    if (!args.Has("file")) return Fail("--file F names a mesh with UVs");
    const fs::path file = args.GetString("file", "");
    if (!fs::exists(file)) return Fail("no such file: " + file.string());
    plyra::bench::ShellSandbox sandbox("plyra_bench_shell_interactions_");
    if (!sandbox.Ok()) return Fail("cannot make a private temporary folder");
    vesk_uv::render::gl::EnableGlCallTiming();
    const bool trace = args.Has("trace");

    namespace keys = vesk_uv::keys;
    // The script: each step sets the input of the frames it runs and says
    // when it is done; a step may open a new interaction.
    struct Step {
        std::function<Input(int frame)> input;
        std::function<bool(int frame, double since_ms)> done;
        std::string opens;  // a new interaction starts with this step's first frame
        bool highlight = false;
    };
    std::vector<Step> steps;
    std::vector<Interaction> done_list;
    std::vector<std::pair<uint64_t, uint64_t>> bases;
    std::vector<bool> highlights;

    plyra::app::ShellScene* scene = nullptr;
    vesk_uv::render::IRenderer* device = nullptr;
    bool shared_present = false;
    auto canvas_at = [&](float u, float v) {
        return scene->canvas->Camera().UVToScreen(u, v, scene->canvas->CanvasOrigin());
    };
    // A point of the 2D view, moved inside it (a few pixels from its edges)
    // when a wide view shows the tile by its height.
    auto inside_2d = [&](ImVec2 p) {
        const ImVec2 o = scene->canvas->CanvasOrigin(), size = scene->canvas->CanvasSize();
        return ImVec2(std::clamp(p.x, o.x + 4.0f, std::max(o.x + 4.0f, o.x + size.x - 5.0f)),
                      std::clamp(p.y, o.y + 4.0f, std::max(o.y + 4.0f, o.y + size.y - 5.0f)));
    };
    auto view3d_at = [&](float fx, float fy) {
        const Viewport3D& v = *scene->view3d;
        return ImVec2(v.frameOrigin.x + fx * float(v.frameWidth), v.frameOrigin.y + fy * float(v.frameHeight));
    };
    auto settled = [&] {
        return !scene->canvas->ViewImageInProgress() && !scene->view3d->ImageInProgress() &&
               !scene->canvas->IsJobBusy() && !scene->canvas->SpacebarRelaxBusy();
    };
    // Frames of an interaction run until it settled and `hold_ms` passed.
    auto until = [&](double hold_ms) {
        return [&, hold_ms](int frame, double since) { return frame > 2 && since >= hold_ms && settled(); };
    };
    ImVec2 pointer{0, 0};
    // A key down for one frame, the pointer where it is.
    auto key_tap = [&](int key) {
        return [&, key](int frame) {
            Input in{pointer};
            in.key = frame == 0 ? key : 0;
            return in;
        };
    };
    auto hold = [](double ms) { return [ms](int, double since) { return since >= ms; }; };
    auto at = [&](std::function<ImVec2()> where) {
        return [&, where](int) {
            pointer = where();
            return Input{pointer};
        };
    };
    auto Highlight2D = [&] {
        const vesk_uv::render::IRenderer2D* r2 = scene->canvas->Renderer2D();
        const ImVec2 size = scene->canvas->CanvasSize();
        return HighlightPixels(device, r2 ? r2->GetRenderTargetTexture() : 0, int(size.x), int(size.y));
    };
    auto Highlight3D = [&] {
        const Viewport3D& v3 = *scene->view3d;
        return HighlightPixels(device, v3.renderer ? uint64_t(v3.renderer->GetRenderTargetTexture()) : 0,
                               v3.frameWidth, v3.frameHeight);
    };
    auto frames = [](int n) { return [n](int frame, double) { return frame + 1 >= n; }; };
    auto on_2d = [&] { return canvas_at(0.5f, 0.5f); };

    // Settle with the pointer resting on the 2D view.
    steps.push_back({at(on_2d), until(500), "", false});
    // Select All.
    steps.push_back({key_tap(keys::A), until(1500), "select_all", true});
    // G, `moves` pointer steps of (dx, dy) pixels from the 2D view's middle,
    // then the click that commits.
    auto move_and_commit = [&](const char* drag, const char* commit, float dx, float dy) {
        steps.push_back({key_tap(keys::G), frames(2), drag, false});
        steps.push_back({[&, dx, dy](int f) {
                             const ImVec2 p0 = on_2d();
                             pointer = ImVec2(p0.x + dx * float(f + 1), p0.y + dy * float(f + 1));
                             return Input{pointer};
                         },
                         frames(moves), "", false});
        steps.push_back({[&](int f) {
                             Input in{pointer};
                             in.left = f == 0;
                             return in;
                         },
                         until(1500), commit, false});
    };
    // A box dragged from `from` to `to` over 10 frames (the button down from
    // frame `press`), released, and the frames after the release.
    auto box = [&](const char* name, std::function<ImVec2()> from, std::function<ImVec2()> to, int press) {
        steps.push_back({[&, from, to, press](int f) {
                             const ImVec2 a = from(), b = to();
                             const float t = std::min(1.0f, float(f) / 10.0f);
                             pointer = ImVec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
                             Input in{pointer};
                             in.left = f >= press && f <= 11;
                             return in;
                         },
                         frames(12), std::string(name) + "_drag", false});
        steps.push_back({[&](int) { return Input{pointer}; }, until(1500), name, true});
        steps.push_back({at(on_2d), frames(2), "", false});
    };
    // Everything dragged and committed.
    move_and_commit("g_drag_all", "commit_all", 3.0f, 1.0f);
    // Nothing selected (Alt+A is the shell's; a click on empty space does it
    // here), then a box over the lower half of the tile in the 2D view,
    // dragged and committed.
    const Step deselect{[&](int f) {
                            pointer = inside_2d(canvas_at(-0.15f, -0.15f));
                            Input in{pointer};
                            in.left = f == 1;
                            return in;
                        },
                        until(800), "", false};
    steps.push_back(deselect);
    box("box_2d", [&] { return inside_2d(canvas_at(-0.05f, -0.05f)); },
        [&] { return inside_2d(canvas_at(1.05f, 0.5f)); }, 0);
    move_and_commit("g_drag_2d", "commit_2d", -3.0f, 0.0f);
    // Nothing selected again, then a box over the left half of the 3D view
    // (the back of the model there), then G in the 2D view.
    steps.push_back(deselect);
    box("box_3d", [&] { return view3d_at(0.02f, 0.02f); }, [&] { return view3d_at(0.5f, 0.98f); }, 1);
    move_and_commit("g_drag_3d_sel", "commit_3d_sel", 0.0f, 3.0f);
    // An orbit of the 3D view, the frames while it rests, then Select All:
    // the first change of the selection after the orbit.
    steps.push_back({[&](int f) {
                         const ImVec2 p0 = view3d_at(0.5f, 0.5f);
                         pointer = ImVec2(p0.x + 4.0f * float(std::min(f, 12)), p0.y);
                         Input in{pointer};
                         in.middle = f <= 12;
                         return in;
                     },
                     frames(14), "orbit", false});
    steps.push_back({at(on_2d), until(800), "orbit_rest", false});
    steps.push_back({key_tap(keys::A), until(1500), "select_all_after_orbit", true});
    // Everything selected, Space held (two seconds by default), then let go.
    steps.push_back({key_tap(keys::A), until(500), "", false});
    steps.push_back({[&](int) { Input in{pointer}; in.key = keys::Space; return in; }, hold(hold_ms), "space_hold", false});
    steps.push_back({[&](int) { return Input{pointer}; }, until(300), "space_release", false});

    enum Phase { kStart, kImport, kScript, kDone } phase = kStart;
    size_t step = 0;
    int step_frame = 0;
    double step_t0 = 0, inter_t0 = 0, release_t0 = -1;
    // The process's CPU time where the last frame's sample ended.
    double cpu_mark = 0;
    uint64_t last_frames = 0;
    bool relax_seen = false;
    // The layout's flipped triangles as the canvas last measured them, when
    // Space goes down and once the relax has landed (-1: no measure): the
    // moves of part selections before may leave flips for the relax.
    int64_t flips_before = -1, flips_after = -1;
    auto measured_flips = [&] {
        const UVCanvas::DistortionFigures f = scene->canvas->FlipFigures();
        return f.valid ? int64_t(f.flipped) : int64_t(-1);
    };
    int import_frames = 0;
    std::pair<int, int> view2d{0, 0}, view3d{0, 0};
    std::string error;

    // A step that opens an interaction: the views' highlight as it stands
    // before the step's first frame.
    auto open_step = [&] {
        const Step& s = steps[step];
        if (s.opens.empty()) return;
        // Each interaction's start on the steady clock, to cut a profile of
        // the run into interactions.
        if (spikes_ms > 0) std::printf("opens %s %.4f\n", s.opens.c_str(), NowMs() / 1000.0);
        done_list.push_back({s.opens, {}, -1});
        highlights.push_back(s.highlight);
        bases.push_back(s.highlight ? std::make_pair(Highlight2D(), Highlight3D()) : std::make_pair(uint64_t(0), uint64_t(0)));
        inter_t0 = NowMs();
        cpu_mark = ProcessCpuMs();
        if (s.opens == "space_release") release_t0 = inter_t0;
        if (s.opens == "space_hold") flips_before = measured_flips();
    };

    plyra::app::ShellHooks hooks;
    hooks.before_gui_frame = [&] {
        ImGuiIO& io = ImGui::GetIO();
        // No pointer over the window until the script runs: the display's
        // pointer would hover a view during the import and make the caches
        // of its first pick there, out of the figures (the box in the 3D
        // view is the first 3D pick, as a user's first press after an
        // import and edits in the UV view).
        if (phase != kScript) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        if (phase != kScript || step >= steps.size()) return;
        const Input in = steps[step].input(step_frame);
        io.MousePos = in.pos;
        for (bool& d : io.MouseDown) d = false;
        io.MouseDown[0] = in.left;
        io.MouseDown[2] = in.middle;
        io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
        for (bool& k : io.KeysDown) k = false;
        if (in.key) io.KeysDown[keys::KeyCodeToGlfwKey(in.key)] = true;
    };
    // Frames keep coming as they would under a moving pointer: the idle
    // wait would otherwise stand between the scripted frames.
    hooks.draw_gui = [] { UiAnim::AnimatingFlag() = true; };
    hooks.on_device = [&](vesk_uv::render::IRenderer* r) { device = r; };
    hooks.keep_running = [&](const plyra::app::ShellStats& st) {
        if (st.frames_drawn == last_frames) {
            plyra::platform::PostEmptyWindowEvent();
            return phase != kDone && st.iterations < 5000000;
        }
        last_frames = st.frames_drawn;
        scene = plyra::app::CurrentShellScene();
        if (scene == nullptr) return true;
        const double now = NowMs();
        switch (phase) {
            case kStart:
                if (layout != 0 && st.frames_drawn == 1) plyra::app::RequestLayoutPreset(layout);
                if (st.frames_drawn >= 5) {
                    plyra::app::ImportMeshFile(*scene, file);
                    phase = kImport;
                }
                break;
            case kImport:
                ++import_frames;
                if (trace && import_frames % 100 == 0)
                    std::fprintf(stderr, "import frame %d: pending %d P %u img2d %d img3d %d job %d\n", import_frames,
                                 scene->pending_import != nullptr, scene->live_mesh->P,
                                 scene->canvas->ViewImageInProgress(), scene->view3d->ImageInProgress(),
                                 scene->canvas->IsJobBusy());
                if (scene->pending_import == nullptr && scene->live_mesh->P > 0 && settled() && import_frames > 10) {
                    if (auto* r3 = dynamic_cast<vesk_uv::render::OpenGLRenderer3D*>(scene->view3d->renderer.get()))
                        r3->SetRestingImagePixels(rest_pixels);
                    if (auto* r2 = dynamic_cast<vesk_uv::render::OpenGLRenderer2D*>(scene->canvas->Renderer2D())) {
                        if (laid_per_pixel >= 0) r2->Limits().laidWholePerPixel = float(laid_per_pixel);
                        r2->Limits().laidInTwoCalls = laid_in_two;
                        if (!laid_halves) r2->Limits().laidFillHalvesFrom = 0;
                        r2->Limits().laidBordersApart = laid_borders_apart;
                        r2->Limits().laidShowApart = laid_show_apart;
                        r2->Limits().laidBandWithBorders = laid_band_with_borders;
                        if (shift_moves >= 0) r2->Limits().shiftLaidMoves = shift_moves != 0;
                        r2->Limits().laidChangesInTwoCalls = laid_changes_in_two;
                        r2->Limits().moveWordsAhead = move_words_ahead;
                    }
                    phase = kScript;
                    const ImVec2 size2d = scene->canvas->CanvasSize();
                    view2d = {int(size2d.x), int(size2d.y)};
                    view3d = {scene->view3d->frameWidth, scene->view3d->frameHeight};
                    step = 0;
                    step_frame = 0;
                    open_step();
                    step_t0 = NowMs();
                }
                if (import_frames > 20000) {
                    error = "the import did not settle";
                    phase = kDone;
                }
                break;
            case kScript: {
                // The frame just drawn belongs to `step`.
                const Step& s = steps[step];
                if (!done_list.empty()) {
                    FrameSample f;
                    f.t = now - inter_t0;
                    f.interval_ms = f.t - (done_list.back().frames.empty() ? 0.0 : done_list.back().frames.back().t);
                    f.ms = st.last_frame_ms;
                    f.ui_ms = st.last_frame_ms - st.last_frame_gl_ms;
                    f.ui_cpu_ms = st.last_frame_cpu_ms - st.last_frame_gl_cpu_ms;
                    f.present_ms = st.last_frame_swap_ms;
                    f.process_cpu_ms = ProcessCpuMs() - cpu_mark;
                    f.drew2d = scene->canvas->WasViewportRenderedThisFrame();
                    const double p0 = NowMs();
                    if (highlights.back()) {
                        f.hi2d = Highlight2D();
                        f.hi3d = Highlight3D();
                    }
                    if (done_list.back().name == "space_release") {
                        const vesk_uv::render::IRenderer2D* r2 = scene->canvas->Renderer2D();
                        const ImVec2 size = scene->canvas->CanvasSize();
                        HighlightPixels(device, r2 ? r2->GetRenderTargetTexture() : 0, int(size.x), int(size.y), {},
                                        &f.image2d);
                    }
                    // The reads are not the program's: the clocks skip them.
                    const double read_ms = NowMs() - p0;
                    // A slow frame's span on the steady clock, to find its
                    // samples in a profile of the UI thread.
                    if (spikes_ms > 0 && f.ui_cpu_ms > spikes_ms)
                        std::printf("spike %s %.4f %.4f ui_cpu_ms=%.1f\n", done_list.back().name.c_str(),
                                    (now - f.ms) / 1000.0, now / 1000.0, f.ui_cpu_ms);
                    inter_t0 += read_ms;
                    cpu_mark = ProcessCpuMs();
                    if (release_t0 >= 0) release_t0 += read_ms;
                    if (trace) {
                        // How the 2D view's last image was drawn: in parts
                        // over frames, from a move's kept words shifted,
                        // resolved from the last laid words, laid by the
                        // dense pass, or whole.
                        const auto* r2 = dynamic_cast<const vesk_uv::render::OpenGLRenderer2D*>(
                            scene->canvas->Renderer2D());
                        const bool parts = r2 != nullptr && r2->FrameInProgress();
                        const bool laid = r2 != nullptr && r2->LastFrameStats().wholeLaid;
                        const bool shifted = r2 != nullptr && r2->LastFrameStats().shiftedMove;
                        const bool kept = r2 != nullptr && r2->LastFrameStats().keptLaidWords;
                        const bool ahead = r2 != nullptr && r2->LastFrameStats().movedWordsAhead;
                        // The island borders laid per pixel or drawn as quads.
                        const bool laidBorders = r2 != nullptr && r2->LastFrameStats().laidBorders != 0;
                        // Which views drew an image in the frame: a frame that
                        // drew neither costs the GUI and the present alone
                        // (both printed, with the shell's frame around the
                        // views' drawing).
                        const bool drew2d = scene->canvas->WasViewportRenderedThisFrame();
                        const bool drew3d = scene->view3d->WasRenderedThisFrame();
                        std::fprintf(stderr,
                                     "frame %s t=%.1f ms=%.1f ui=%.1f ui_cpu=%.1f cpu=%.1f hi2d=%llu hi3d=%llu 2d=%s borders=%s "
                                     "drew=%s%s shell=%.1f gui_draw=%.1f swap=%.1f end_s=%.4f\n",
                                     done_list.back().name.c_str(), f.t, f.ms, f.ui_ms, f.ui_cpu_ms, f.process_cpu_ms,
                                     static_cast<unsigned long long>(f.hi2d), static_cast<unsigned long long>(f.hi3d),
                                     parts && ahead ? "ahead" : parts ? "parts" : shifted ? "shifted" : kept ? "kept" : laid ? "laid" : "whole",
                                     laidBorders ? "laid" : "quads", drew2d ? "2d" : "-", drew3d ? "3d" : "-",
                                     st.shell_gui_us / 1000.0, st.last_frame_gui_draw_ms, st.last_frame_swap_ms, now / 1000.0);
                    }
                    done_list.back().frames.push_back(f);
                }
                if (release_t0 >= 0 && done_list.back().name == "space_release") {
                    if (scene->canvas->SpacebarRelaxBusy()) relax_seen = true;
                    else if (done_list.back().result_ms < 0) {
                        done_list.back().result_ms = now - release_t0;
                        const char* status = scene->canvas->StatusText();
                        int n = -1;
                        if (status != nullptr && std::sscanf(status, "Relax Complete (%d", &n) == 1)
                            done_list.back().iterations = n;
                    }
                    if (!scene->canvas->SpacebarRelaxBusy()) flips_after = measured_flips();
                }
                ++step_frame;
                if (s.done(step_frame - 1, NowMs() - step_t0) || step_frame > 3000) {
                    if (trace && !s.opens.empty()) {
                        const vesk_uv::render::IRenderer2D* r2 = scene->canvas->Renderer2D();
                        const ImVec2 size = scene->canvas->CanvasSize();
                        const Viewport3D& v3 = *scene->view3d;
                        HighlightPixels(device, r2 ? r2->GetRenderTargetTexture() : 0, int(size.x), int(size.y),
                                        args.GetString("trace", "/tmp") + "/" + s.opens + "-2d.ppm");
                        HighlightPixels(device, v3.renderer ? uint64_t(v3.renderer->GetRenderTargetTexture()) : 0,
                                        v3.frameWidth, v3.frameHeight,
                                        args.GetString("trace", "/tmp") + "/" + s.opens + "-3d.ppm");
                    }
                    if (trace)
                        std::fprintf(stderr, "step %zu (%s) done after %d frames, %.0f ms\n", step, s.opens.c_str(),
                                     step_frame, NowMs() - step_t0);
                    ++step;
                    step_frame = 0;
                    if (step >= steps.size()) phase = kDone;
                    else open_step();
                    step_t0 = NowMs();
                }
                break;
            }
            case kDone:
                break;
        }
        if (auto* gl_context = dynamic_cast<vesk_uv::render::OpenGLContext*>(device))
            shared_present = gl_context->Window().UsesSharedMemoryPresent();
        plyra::platform::PostEmptyWindowEvent();
        return phase != kDone && st.iterations < 5000000;
    };
    const int rc = plyra::app::RunShell({"Plyra"}, hooks);
    if (rc != 0) return Fail("the shell did not start (exit " + std::to_string(rc) + "; needs a display)");
    if (!error.empty()) return Fail(error);
    if (phase != kDone) return Fail("the run did not finish");
    Out("relax_seen", relax_seen ? 1 : 0);
    Out("space_flips_before", flips_before);
    Out("space_flips_after", flips_after);
    Out("view_2d", std::to_string(view2d.first) + "x" + std::to_string(view2d.second));
    Out("view_3d", std::to_string(view3d.first) + "x" + std::to_string(view3d.second));
    // Whether the frames went to the screen through shared memory (the
    // whole run: a failure falls back to the driver's present for good).
    Out("window_present", shared_present ? "shared_memory" : "driver");
    for (size_t i = 0; i < done_list.size(); ++i) Report(done_list[i], highlights[i], bases[i].first, bases[i].second);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("shell-interactions",
                    "shell-interactions --file F [--threads T] [--moves K] [--rest-pixels 0|1] [--layout P] [--laid-per-pixel X] [--laid-in-two 0|1] [--laid-halves 0|1] [--laid-borders-apart 0|1] [--laid-show-apart 0|1] [--laid-band-with-borders 0|1] [--laid-changes-in-two 0|1] [--shift-moves 0|1] [--move-words-ahead 0|1] [--hold-ms MS]  (under a display: Select "
                    "All, G drag and commit, 2D and 3D box selections, hold Space, Select All after an orbit; frame "
                    "and UI-thread time, highlight delays)",
                    RunShellInteractions);
