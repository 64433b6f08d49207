// plyra_bench shell-ui: the real shell with a mesh (needs a display). The
// import manager alone reads the file first; then, in the running shell, the
// import flow from the file to the first frame that shows the mesh in every
// view the preset shows (a view on a tab behind another is not waited for),
// then to the frame in which every shown view's image is whole (a large
// mesh's first frame may show part of a view's passes), the shell GUI's own
// cost per frame with the views hidden, a UV-only
// bridge update, the frame time with both views shown, and the frame that
// applies a layout preset.
//
//   plyra_bench shell-ui (--file F | --shape grid --polys N) [--preset P] [--frames K] [--threads T]
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/bridge_flows.h"
#include "app/layout_tree.h"
#include "app/mesh_flows.h"
#include "app/shell.h"
#include "app/shell_commands.h"
#include "app/shell_frame.h"
#include "app/shell_scene.h"
#include "bench/bench_registry.h"
#include "bench/bench_shell_frames.h"
#include "bench/bench_shell_sandbox.h"
#include "core/base/stream_hash.h"
#include "editor/viewport3d/viewport3d.h"
#include "io/mesh_io_manager.h"
#include "render/opengl_context.h"
#include "render/read_texture_rgba8.h"
#include "render/renderer.h"
#include "ui/settings/app_settings.h"

namespace {

using plyra::bench::Fail;
using plyra::bench::NowMs;
using plyra::bench::MeanOf;
using plyra::bench::Out;
using plyra::bench::Percentile95;
namespace fs = std::filesystem;

// Whether the layout shows the main panel `name`: its leaf's shown tab.
bool PanelShown(const plyra::app::LayoutTree& tree, const char* name) {
    const int leaf = plyra::app::FindPanelLeaf(tree, name);
    if (leaf < 0) return false;
    const plyra::app::LayoutNode& n = tree.nodes[static_cast<size_t>(leaf)];
    return n.active >= 0 && static_cast<size_t>(n.active) < n.panels.size() &&
           n.panels[static_cast<size_t>(n.active)] == name;
}

// A hash of the 3D view's image (its target's RGBA8 pixels), 0 when there is
// none: builds and designs compare the pictures their flows end with.
uint64_t Hash3DImage(vesk_uv::render::IRenderer* renderer, const Viewport3D& view) {
    auto* gl_context = dynamic_cast<vesk_uv::render::OpenGLContext*>(renderer);
    if (gl_context == nullptr || !view.renderer) return 0;
    const GLuint tex = GLuint(view.renderer->GetRenderTargetTexture());
    const int w = view.frameWidth, h = view.frameHeight;
    if (tex == 0 || w <= 0 || h <= 0) return 0;
    const auto& gl = gl_context->Window().Procs();
    const std::vector<uint8_t> px = vesk_uv::render::ReadTextureRGBA8(gl, tex, w, h);
    return vesk_uv::HashBytes(px.data(), px.size());
}

int RunShellUiBench(const plyra::bench::BenchArgs& args) {
    if (!plyra::bench::ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const int64_t preset = args.GetInt("preset", 1, &ok);
    if (!ok || preset < 1 || preset > 5) return Fail("--preset takes 1 to 5");
    const int64_t frames = args.GetInt("frames", 60, &ok);
    if (!ok || frames < 5 || frames > 100000) return Fail("--frames takes a whole number from 5 to 100000");

    plyra::bench::ShellSandbox sandbox("plyra_bench_shell_ui_");
    if (!sandbox.Ok()) return Fail("cannot make a private temporary folder");
    const fs::path base(sandbox.Path());
    fs::path file;
    if (args.Has("file")) {
        file = args.GetString("file", "");
        if (!fs::exists(file)) return Fail("no such file: " + file.string());
    } else {
        const int64_t n = args.GetInt("polys", 0, &ok);
        if (!ok || n < 100 || n > 20000000) return Fail("--polys takes a whole number from 100 to 20000000");
        if (args.GetString("shape", "grid") != "grid") return Fail("--shape is grid");
        file = base / "grid.obj";
        if (!plyra::bench::WriteGridObj(file.string(), n)) return Fail("cannot write " + file.string());
    }

    // The import manager alone, in this run, twice. The program keeps the
    // memory of a read for the next one: the first read of the process
    // clears new pages (import_ms, the flow's reference), the second reuses
    // them as the flow's read after it does (import_again_ms, beside it for
    // a reference without that difference).
    double import_ms = 0, import_again_ms = 0;
    uint32_t polys = 0;
    for (double* ms : {&import_ms, &import_again_ms}) {
        vesk_uv::io::MeshIOManager io;
        vesk_uv::io::MeshAsset asset;
        const double t0 = NowMs();
        if (!io.LoadMesh(file, vesk_uv::io::ImportOptions{}, asset)) return Fail("import failed: " + asset.error);
        *ms = NowMs() - t0;
        polys = asset.mesh.P;
    }


    enum Phase { kSettle, kWidgets, kImport, kFrames, kBridge, kPreset, kDone } phase = kSettle;
    uint64_t phase_frame = 0;
    std::vector<double> widgets_us, frame_ms;
    // The flow in parts: the import call (file, topology, view uploads), the
    // frames up to the one showing every shown view, and the main views'
    // drawing in those frames: the 2D view's buffer rebuilds and uploads,
    // and the rest (the draw calls of both views).
    double import_call_ms = 0, import_read_ms = 0, flow_views_ms = 0, flow_gl_finish_ms = 0, flow_rebuild_2d_ms = 0;
    double feed_us_at_import = 0;
    bool shows_2d = false, shows_3d = false;
    // The views showed the read mesh as a preview; the scene took it in a
    // later frame (its intake, flow_intake_ms).
    bool previewed = false;
    double flow_intake_ms = 0;
    // The first frame showing the mesh in every shown view may show part of
    // a view's passes (the rest follows in the next frames): flow_ms counts
    // to it, flow_complete_ms to the frame in which every image is whole.
    double flow_complete_ms = 0, flow_views_ms_at_seen = 0;
    bool flow_partial = false;
    uint64_t flow_image_3d_hash = 0;
    double flow_t0 = 0, flow_ms = 0, bridge_ms = 0, preset_ms = 0, last_render = 0, preset_t0 = 0;
    bool seen_2d = false, seen_3d = false, bridge_taken = false;
    static char text[64] = "frames";

    plyra::app::ShellHooks hooks;
    hooks.draw_gui = [&] {
        // A focused text field keeps frames coming at full rate.
        if (phase != kFrames && phase != kWidgets) return;
        plyra::bench::DrawFocusField(text, sizeof text, phase_frame == 0);
    };
    hooks.after_render = [&](vesk_uv::render::IRenderer* renderer) {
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
                    feed_us_at_import = scene.canvas->RendererFeedUsTotal();
                    flow_t0 = NowMs();
                    plyra::app::ImportMeshFile(scene, file);
                    import_call_ms = NowMs() - flow_t0;
                    import_read_ms = scene.last_import_read_ms;
                    previewed = scene.pending_import != nullptr;
                    phase = kImport;
                    phase_frame = 0;
                }
                break;
            case kImport: {
                // The preset applies in the first frame of the flow.
                const plyra::app::LayoutTree& tree = plyra::app::CurrentLayout().tree;
                shows_2d = PanelShown(tree, plyra::app::kPanel2D);
                shows_3d = PanelShown(tree, plyra::app::kPanel3D);
                seen_2d = seen_2d || scene.canvas->WasViewportRenderedThisFrame();
                seen_3d = seen_3d || scene.view3d->WasRenderedThisFrame();
                flow_views_ms += plyra::app::LastMainViewsUs() / 1000.0;
                const bool all_seen = (seen_2d || !shows_2d) && (seen_3d || !shows_3d) && (shows_2d || shows_3d);
                // A shown view whose image still has passes to come.
                const bool partial = (shows_2d && scene.canvas->ViewImageInProgress()) ||
                                     (shows_3d && scene.view3d->ImageInProgress());
                if ((all_seen || phase_frame > 600) && flow_ms == 0) {
                    flow_ms = now - flow_t0;
                    flow_partial = partial;
                    flow_views_ms_at_seen = flow_views_ms;
                    flow_rebuild_2d_ms = (scene.canvas->RendererFeedUsTotal() - feed_us_at_import) / 1000.0;
                }
                if (flow_ms > 0 && (!partial || phase_frame > 600)) {
                    flow_complete_ms = now - flow_t0;
                    if (previewed) flow_intake_ms = scene.last_import_intake_ms;
                    // What the rasteriser still had queued when the frame ended.
                    renderer->WaitForGpuIdle();
                    flow_gl_finish_ms = NowMs() - now;
                    if (shows_3d) flow_image_3d_hash = Hash3DImage(renderer, *scene.view3d);
                    phase = kFrames;
                    phase_frame = 0;
                }
                break;
            }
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
    if (rc != 0) return Fail("the shell did not start (exit " + std::to_string(rc) + "; needs a display)");
    if (phase != kDone) return Fail("the run did not finish");
    Out("polys", polys);
    Out("preset", static_cast<int64_t>(preset));
    Out("import_ms", import_ms);
    Out("import_again_ms", import_again_ms);
    Out("flow_ms", flow_ms);
    Out("flow_ratio", import_ms > 0 ? flow_ms / import_ms : 0.0);
    Out("flow_ratio_again", import_again_ms > 0 ? flow_ms / import_again_ms : 0.0);
    Out("flow_first_image_partial", flow_partial ? 1 : 0);
    Out("flow_complete_ms", flow_complete_ms);
    Out("flow_complete_ratio", import_ms > 0 ? flow_complete_ms / import_ms : 0.0);
    Out("flow_import_call_ms", import_call_ms);
    // The call's file reading (the import manager's, as import_ms) and the
    // scene's intake after it (topology, the views' uploads and caches), or,
    // when the views show a preview first, the previews' set-up (the
    // intake follows in a later frame: flow_intake_ms).
    Out("flow_import_read_ms", import_read_ms);
    Out("flow_import_intake_ms", import_call_ms - import_read_ms);
    Out("flow_frames_ms", flow_ms - import_call_ms);
    Out("flow_first_image_preview", previewed ? 1 : 0);
    Out("flow_intake_ms", flow_intake_ms);
    Out("flow_views_shown", std::string(shows_2d && shows_3d ? "2d+3d" : shows_2d ? "2d" : shows_3d ? "3d" : "none"));
    Out("flow_views_seen", std::string(seen_2d && seen_3d ? "2d+3d" : seen_2d ? "2d" : seen_3d ? "3d" : "none"));
    Out("flow_views_draw_ms", flow_views_ms_at_seen);
    Out("flow_views_rebuild_2d_ms", flow_rebuild_2d_ms);
    Out("flow_views_draw_calls_ms", flow_views_ms_at_seen - flow_rebuild_2d_ms);
    Out("flow_without_views_draw_ms", flow_ms - flow_views_ms_at_seen);
    Out("flow_gl_finish_after_ms", flow_gl_finish_ms);
    char hash_text[24];
    std::snprintf(hash_text, sizeof hash_text, "%016llx", static_cast<unsigned long long>(flow_image_3d_hash));
    Out("flow_image_3d_hash", std::string(hash_text));
    Out("widgets_us", MeanOf(widgets_us));
    Out("widgets_us_p95", Percentile95(widgets_us));
    Out("bridge_apply_ms", bridge_ms);
    Out("bridge_uv_only_taken", bridge_taken ? 1 : 0);
    Out("frame_ms_mean", MeanOf(frame_ms));
    Out("frame_ms_p95", Percentile95(frame_ms));
    Out("preset_ms", preset_ms);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("shell-ui",
                    "shell-ui (--file F | --shape grid --polys N) [--preset P] [--frames K] [--threads T]  "
                    "(under a display: import flow, shell GUI cost, bridge update, frames, preset)",
                    RunShellUiBench);
