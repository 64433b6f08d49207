// plyra_bench viewport2d: the UV editor's 2D window run headless on a
// generated or loaded mesh, frame by frame with scripted input on a 1600 x
// 1000 display, with the real 2D renderer on a surfaceless OpenGL context
// (--renderer none leaves it out): idle frames, the pointer step with hover
// picks, box and lasso selections, a modal move of half the islands on the
// path a user meets (the renderer's transform preview) and on the CPU path
// that rewrites the mesh each frame (beside a plain affine loop from a copy
// on the same threads), its commit, framing (beside a plain finite min/max)
// and the per-island display tables. Every frame with a renderer runs to the
// end of its GPU work; the image's share is reported on its own.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "bridge/shm_server.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "bench/timed_renderer_2d.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "render/opengl_context.h"
#include "tests/support/pick_meshes.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/key_codes.h"

namespace plyra::bench {
namespace {

struct Input {
    ImVec2 pos{-1e9f, -1e9f};
    bool left = false;
    bool shift = false;
    int key = 0;
};

class Driver {
public:
    Driver(UVCanvas& c, ShmServer& server, vesk_uv::render::IRenderer* device)
        : c_(c), server_(server), device_(device) {}
    void Frame(const Input& in) {
        if (device_) device_->BeginFrame();
        if (c_.Renderer2D()) c_.Renderer2D()->ResetRenderedThisFrameFlag();
        ImGuiIO& io = ImGui::GetIO();
        if (in.pos.x > -1e8f) mouse_ = in.pos;
        io.MousePos = mouse_;
        io.MouseDown[0] = in.left;
        io.KeyShift = in.shift;
        io.KeyCtrl = io.KeyAlt = false;
        io.MouseWheel = 0.0f;
        for (bool& k : io.KeysDown) k = false;
        if (in.key) io.KeysDown[vesk_uv::keys::KeyCodeToGlfwKey(in.key)] = true;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 1000));
        c_.Render(server_, &open_, "2D UV Viewport");
        ImGui::Render();
    }
    // Mean milliseconds of `frames` frames of `in`.
    double Timed(const Input& in, int frames) {
        const double t0 = NowMs();
        for (int i = 0; i < frames; ++i) Frame(in);
        return (NowMs() - t0) / double(std::max(frames, 1));
    }
    ImVec2 At(float u, float v) const {
        return c_.Camera().UVToScreen(u, v, c_.CanvasOrigin());
    }

private:
    UVCanvas& c_;
    ShmServer& server_;
    vesk_uv::render::IRenderer* device_;
    bool open_ = true;
    ImVec2 mouse_{800, 500};
};

int RunViewport2D(const BenchArgs& args) {
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const int64_t K = args.GetInt("frames", 30, &ok);
    if (!ok || K < 1 || K > 100000) return Fail("--frames takes a whole number from 1 to 100000");
    auto mesh = std::make_shared<SharedMesh>();
    if (args.Has("file")) {
        std::string err;
        if (!LoadBenchMeshWithUVs(args.GetString("file", ""), *mesh, &err)) return Fail(err);
    } else {
        const int64_t n = args.GetInt("polys", 0, &ok);
        if (!ok || n < 100 || n > 50000000) return Fail("--polys takes a whole number from 100 to 50000000");
        if (args.GetString("shape", "grid") != "grid") return Fail("--shape is grid");
        plyra::test::PickMeshOptions opt;
        opt.island_cells = 64;
        opt.overlapping = false;
        // The same layout at every size: without it, meshes of more than 200
        // islands get one far away and are framed 15 times smaller.
        opt.outlier = false;
        *mesh = plyra::test::MakePickMesh(uint32_t(n), opt);
    }
    if (mesh->P == 0 || mesh->uvs.empty()) return Fail("empty mesh or no UVs");
    Out("polys", mesh->P);
    const int frames = int(K);

    const std::string rendererArg = args.GetString("renderer", "gl");
    if (rendererArg != "gl" && rendererArg != "none") return Fail("--renderer is gl or none");
    plyra_test::HeadlessGuiContext gui(1600.0f, 1000.0f, 1.0f / 60.0f);
    ShmServer server("bench_viewport2d");
    SelectionState sel;
    UVCanvas canvas(mesh);
    canvas.Link({.selection = &sel});
    canvas.SyncFromSharedMesh(true);
    sel.BuildTopology(*mesh, false);
    sel.RebuildUVIslands(*mesh, false);
    sel.SetElementMode(SelectionElement::Face, true);
    vesk_uv::render::OpenGLContext ctx;
    TimedRenderer2D* timed = nullptr;
    if (rendererArg == "gl") {
        if (!ctx.Init(nullptr, 8, 8)) return Fail("no OpenGL context: " + ctx.GetLastInitError());
        if (!canvas.Init(&ctx)) return Fail("the 2D renderer did not start");
        auto wrapped = std::make_unique<TimedRenderer2D>(canvas.ReleaseRenderer2D(),
                                                         [&ctx] { ctx.Window().Procs().glFinish(); });
        timed = wrapped.get();
        canvas.AdoptRenderer2D(std::move(wrapped));
        Out("renderer", ctx.GetBackendName());
    } else {
        Out("renderer", "none");
    }
    Driver d(canvas, server, timed ? &ctx : nullptr);
    d.Frame(Input{});
    d.Frame(Input{});

    Out("frame_idle_ms", d.Timed(Input{.pos = ImVec2(5, 5)}, frames));

    // Hover: the pointer moves over the layout every frame (pick caches
    // warm after the first pass).
    for (int i = 0; i < 4; ++i) d.Frame(Input{.pos = d.At(0.3f + 0.01f * float(i), 0.4f)});
    double hover = 0.0;
    uint64_t hits = 0;
    for (int i = 0; i < frames; ++i) {
        const float t = float(i) / float(frames);
        const Input in{.pos = d.At(0.1f + 0.8f * t, 0.2f + 0.6f * t)};
        const double t0 = NowMs();
        d.Frame(in);
        hover += NowMs() - t0;
        hits += canvas.ViewHovered() ? 1 : 0;
    }
    Out("hover_us", 1000.0 * hover / double(frames));
    Out("hover_frames_on_canvas", hits);

    // A box over the lower half of the layout, released in one timed frame.
    auto gesture = [&](std::vector<ImVec2> path, bool lasso) {
        sel.shape_tool = lasso ? SelectionShape::Lasso : SelectionShape::Box;
        d.Frame(Input{.pos = path.front()});
        d.Frame(Input{.pos = path.front(), .left = true});
        for (const ImVec2& p : path) d.Frame(Input{.pos = p, .left = true});
        const double t0 = NowMs();
        d.Frame(Input{.pos = path.back()});
        return NowMs() - t0;
    };
    Out("box_select_ms", gesture({d.At(0.02f, 0.02f), d.At(0.5f, 0.25f), d.At(0.98f, 0.5f)}, false));
    Out("box_selected_polys", uint64_t(sel.selected_poly_count));
    // Told to the editor as every command does, or its gizmo would still
    // stand round the box's polygons and the lasso's first press could grab
    // one of its handles.
    sel.DeselectAll();
    canvas.MarkSelectionChanged();
    std::vector<ImVec2> loop;
    for (int i = 0; i <= 24; ++i) {
        const float a = 6.2831853f * float(i) / 24.0f;
        loop.push_back(d.At(0.5f + 0.45f * std::cos(a), 0.5f + 0.45f * std::sin(a)));
    }
    Out("lasso_select_ms", gesture(loop, true));
    Out("lasso_selected_polys", uint64_t(sel.selected_poly_count));
    sel.shape_tool = SelectionShape::Box;

    // Half of the islands selected, then a modal move over `frames` frames:
    // on the path G takes (with a renderer, its transform preview), then on
    // the CPU path that G takes while a full upload is pending.
    auto selectHalf = [&] {
        sel.DeselectAll();
        for (uint32_t i = 0; i < sel.island_polys.size(); i += 2) sel.SelectIslandById(i, true);
        canvas.MarkSelectionChanged();
        canvas.UpdateGizmoPivot();
    };
    const ImVec2 start = d.At(0.5f, 0.5f);
    struct MoveFigures {
        double frame = 0, render = 0, commit = 0, base = 0;
        bool preview = false;
        size_t loops = 0;
    };
    std::vector<uint32_t> movedLoops;
    std::vector<float> movedFrom;
    auto modalMove = [&](bool cpuPath) {
        MoveFigures f;
        selectHalf();
        d.Frame(Input{.pos = start});
        if (cpuPath) canvas.MarkRendererReplaced();
        d.Frame(Input{.pos = start, .key = vesk_uv::keys::G});
        d.Frame(Input{.pos = start});
        f.preview = canvas.TransformPreviewActive();
        f.loops = canvas.ModalTransform().loops.size();
        movedLoops = canvas.ModalTransform().loops;
        movedFrom.resize(2 * movedLoops.size());
        for (size_t i = 0; i < movedLoops.size(); ++i) {
            movedFrom[2 * i] = mesh->uvs[2ull * movedLoops[i]];
            movedFrom[2 * i + 1] = mesh->uvs[2ull * movedLoops[i] + 1];
        }
        if (!canvas.ModalTransform().initial.empty()) movedFrom = canvas.ModalTransform().initial;
        // The plain loop: the same corners moved from a copy, same threads,
        // one run after every frame so that both meet the same load.
        std::vector<float> out = mesh->uvs;
        const int64_t n = int64_t(movedLoops.size());
        auto plainStep = [&](int frame) {
            const float du = 0.001f * float(frame + 1);
            const uint32_t* ids = movedLoops.data();
            const float* from = movedFrom.data();
            float* to = out.data();
            const double t0 = NowMs();
#pragma omp parallel for schedule(static) if (n >= 4096)
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t k = ids[i];
                to[2ull * k] = from[2 * i] + du;
                to[2ull * k + 1] = from[2 * i + 1];
            }
            return NowMs() - t0;
        };
        if (timed) timed->TakeRenderMs();
        for (int i = 0; i < frames; ++i) {
            const Input in{.pos = ImVec2(start.x + 1.0f + float(i), start.y)};
            const double t0 = NowMs();
            d.Frame(in);
            f.frame += NowMs() - t0;
            f.base += plainStep(i);
        }
        f.base /= double(frames);
        f.frame /= double(frames);
        f.render = timed ? timed->TakeRenderMs() / double(frames) : 0.0;
        const double t0 = NowMs();
        d.Frame(Input{.pos = ImVec2(start.x + float(frames), start.y), .left = true});
        f.commit = NowMs() - t0;
        d.Frame(Input{.pos = ImVec2(start.x + float(frames), start.y)});
        return f;
    };
    // Each path's frame: the editor's own work (range upload included), the
    // image the renderer draws to the end of its GPU work, and both.
    auto report = [&](const char* pre, const MoveFigures& f) {
        const std::string p = pre;
        Out(p + "transform_loops", uint64_t(f.loops));
        Out(p + "transform_frame_ms", f.frame - f.render);
        if (timed) {
            Out(p + "transform_image_ms", f.render);
            Out(p + "transform_total_ms", f.frame);
        }
        Out(p + "transform_baseline_ms", f.base);
        Out(p + "transform_commit_ms", f.commit);
    };
    if (timed) {
        const MoveFigures g = modalMove(false);
        Out("transform_path", g.preview ? "gpu_preview" : "cpu");
        report("", g);
        // The same view redrawn with nothing moving but the camera (1 px a
        // frame): what any changed frame costs with this renderer.
        double redraw = 0.0;
        timed->TakeRenderMs();
        for (int i = 0; i < frames; ++i) {
            canvas.Camera().pan.x += (i % 2) ? -1.0f : 1.0f;
            const double t0 = NowMs();
            d.Frame(Input{.pos = ImVec2(5, 5)});
            redraw += NowMs() - t0;
        }
        Out("redraw_image_ms", timed->TakeRenderMs() / double(frames));
        Out("redraw_total_ms", redraw / double(frames));
        d.Frame(Input{.pos = ImVec2(5, 5)});
    } else {
        Out("transform_path", "cpu");
    }
    {
        const MoveFigures c = modalMove(true);
        if (c.preview) return Fail("the CPU path was not taken");
        report("cpu_", c);
    }
    {
        const int reps = std::max(3, frames / 5);
        double t0 = NowMs();
        for (int i = 0; i < reps; ++i) canvas.FrameAll();
        Out("frame_all_ms", (NowMs() - t0) / reps);
        t0 = NowMs();
        float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
        for (int i = 0; i < reps; ++i) {
            const size_t pairs = mesh->uvs.size() / 2;
            float a = 1e30f, b = 1e30f, c = -1e30f, e = -1e30f;
            for (size_t l = 0; l < pairs; ++l) {
                const float u = mesh->uvs[2 * l], v = mesh->uvs[2 * l + 1];
                if (!std::isfinite(u) || !std::isfinite(v)) continue;
                a = std::min(a, u), b = std::min(b, v), c = std::max(c, u), e = std::max(e, v);
            }
            lo[0] = a, lo[1] = b, hi[0] = c, hi[1] = e;
        }
        Out("frame_all_baseline_ms", (NowMs() - t0) / reps);
        if (!(lo[0] <= hi[0] && lo[1] <= hi[1])) return Fail("no finite UVs to frame");
    }
    {
        double t0 = NowMs();
        canvas.RebuildShellTDCache();
        Out("shell_td_ms", NowMs() - t0);
        t0 = NowMs();
        canvas.UpdateIslandBorderCache();
        Out("border_cache_ms", NowMs() - t0);
        t0 = NowMs();
        canvas.UpdatePolyLightingCache();
        Out("lighting_ms", NowMs() - t0);
    }
    canvas.Cleanup();
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("viewport2d",
                    "(--shape grid --polys N | --file F) [--threads T] [--frames K] [--renderer gl|none]", RunViewport2D);

}  // namespace plyra::bench
