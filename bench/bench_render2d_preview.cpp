// plyra_bench render2d-preview (--tris N | --file F) [--frames K] [--size WxH] [--png DIR] [--warm 0|1]
//                              [--full 0|1]
// The UV view's import preview against the full intake of the same mesh,
// both on a headless EGL context, in one run (the generated grid is
// render2d's: cut into 16 x 16 islands by small UV gaps):
//   framing_ms             the box the view frames the mesh to (the rest of the view's call)
//   preview_call_ms        ShowImportPreview (the lists on the team, the buffers)
//   preview_image_ms       from that call to the first Render2D's image, glFinish'd
//   (each also as _first, the first import of the process; else the median over K)
//   preview_cpu_ms         the process's CPU time over the same span (all threads),
//                          preview_call_cpu_ms over the call alone
//   full_rebuild_ms        a fresh view's RebuildBuffers, the shared entry not built
//   full_first_image_ms    its first Render2D of the whole layout, glFinish'd
//   full_total_ms          the two; full_second_image_ms the same image drawn again
//   preview_vs_full        full_total_ms over preview_image_ms_median
//   fill_pixels            pixels the full image's fill (no wire, no borders) covers
//   preview_pixels         pixels the preview covers
//   fill_diff_pixels       pixels where the two differ at all (any channel)
//   shown_diff_pixels      pixels where the preview differs from the full image as
//                          shown by default (wire and borders on)
// --warm 1 primes the preview first as an empty view does (warm_ms: the
// programs' first use in the process); --full 0 leaves the full intake out (for profiles).
// With --png DIR the three images are written there (preview.png, fill.png,
// shown.png), alpha made opaque over the canvas grey.

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/uv_view_bench_mesh.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "io/export_textures.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/uv2d/island_border_edges_2d.h"

namespace {

using namespace plyra::bench;
namespace render = vesk_uv::render;

void DrawWhole(render::IRenderer2D& r, const Camera2D& cam, int W, int H, bool wire, bool borders) {
    r.MarkRenderTargetDirty();
    r.Render2D(cam, W, H, render::kUVOverlayShaded, wire, borders, false, true, false, true, 10.24f, 2048.0f, 0.001f,
               2.8f, 0.85f, 0.25f, 0.9f, 2.0f, nullptr, 1.0f);
}

// CPU time of the whole process (every thread, the driver's included).
double ProcessCpuMs() { return double(std::clock()) * 1000.0 / double(CLOCKS_PER_SEC); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void SavePng(const std::string& dir, const char* name, const std::vector<uint8_t>& rgba, int W, int H) {
    vesk_uv::io::DecodedTexture image;
    image.width = uint32_t(W);
    image.height = uint32_t(H);
    std::vector<uint8_t> px = rgba;
    // Over the canvas' grey, as the window shows the image.
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        const float a = px[i + 3] / 255.0f;
        for (int c = 0; c < 3; ++c) px[i + size_t(c)] = uint8_t(std::lround(px[i + size_t(c)] * a + 40.0f * (1.0f - a)));
        px[i + 3] = 255;
    }
    image.rgba8 = std::move(px);
    vesk_uv::io::SaveRGBA8ToPng(std::filesystem::path(dir) / name, image);
}

int RunRender2DPreview(const BenchArgs& args) {
    bool ok = true;
    const int64_t frames = args.GetInt("frames", 5, &ok);
    if (!ok || frames < 1 || frames > 1000) return Fail("--frames takes a whole number from 1 to 1000");
    SharedMesh mesh;
    if (std::string err; !LoadOrMakeUVViewBenchMesh(args, mesh, &err)) return Fail(err);
    mesh.mesh_id = 1;
    mesh.SealTopology();
    int W = 1024, H = 1024;
    if (!plyra::bench::ApplySizeOption(args, &W, &H)) return Fail("--size takes WxH");
    Out("polygons", uint64_t(mesh.P));
    Out("corners", uint64_t(mesh.L));

    render::OpenGLContext ctx;
    if (!ctx.Init(nullptr, 8, 8)) return Fail("no OpenGL context: " + ctx.GetLastInitError());
    ctx.BeginFrame();
    const auto& gl = ctx.Window().Procs();

    // Framed as the view frames a new mesh (the editor's part of its call).
    const double b0 = NowMs();
    const std::array<float, 4> box = UVCanvas::FramingBoundsOf(mesh, nullptr);
    Out("framing_ms", NowMs() - b0);
    Camera2D cam;
    cam.FrameBounds(box[0], box[1], box[2], box[3], ImVec2(float(W), float(H)));

    // The preview: each import a ShowImportPreview, the next frame's image.
    auto previewBase = ctx.CreateRenderer2D();
    if (!previewBase) return Fail("the 2D renderer did not start");
    auto* preview = static_cast<render::OpenGLRenderer2D*>(previewBase.get());
    preview->EnsureRenderTarget(W, H);
    preview->Limits().previewOnTeam = args.GetInt("team", 1, &ok) != 0;
    render::ImportPreviewLook2D look;
    if (args.GetInt("warm", 0, &ok) != 0) {
        // As an empty view does it before the first import.
        ctx.BeginFrame();
        const double w0 = NowMs();
        preview->PrimeImportPreview();
        gl.glFinish();
        Out("warm_ms", NowMs() - w0);
        if (!preview->ImportPreviewPrimed()) return Fail("the preview was not primed");
    }
    std::vector<double> calls, images, cpu, callCpu;
    std::vector<uint8_t> previewPixels;
    for (int64_t i = 0; i < frames; ++i) {
        ctx.BeginFrame();
        const double c0 = ProcessCpuMs();
        const double t0 = NowMs();
        if (!preview->ShowImportPreview(mesh, look)) return Fail("the preview was refused");
        const double t1 = NowMs();
        callCpu.push_back(ProcessCpuMs() - c0);
        ctx.BeginFrame();
        DrawWhole(*preview, cam, W, H, true, true);
        gl.glFinish();
        const double t2 = NowMs();
        cpu.push_back(ProcessCpuMs() - c0);
        if (!preview->WasRenderedThisFrame() || !preview->FrameInProgress()) return Fail("the preview was not drawn");
        calls.push_back(t1 - t0);
        images.push_back(t2 - t0);
        if (i + 1 == frames) preview->ReadColorTarget(previewPixels);
        preview->ClearImportPreview();
    }
    Out("preview_triangles", preview->LastFrameStats().trianglesDrawn);
    Out("preview_call_ms_first", calls.front());
    Out("preview_image_ms_first", images.front());
    Out("preview_call_ms", Median(calls));
    Out("preview_image_ms", Median(images));
    Out("preview_cpu_ms", Median(cpu));
    Out("preview_call_cpu_ms", Median(callCpu));
    previewBase.reset();
    if (args.GetInt("full", 1, &ok) == 0) return 0;

    // The full intake's 2D part on a fresh view: the selection topology and
    // border edges are the scene's (not timed), the rebuild builds the
    // shared entry.
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    const std::vector<render::BorderLoopEdge> edges = render::BuildIslandBorderEdges2D(mesh, sel);
    std::vector<float> light;
    {
        // The shaded display's light, as the view computes it from the normals.
        light.resize(mesh.P);
        for (uint32_t p = 0; p < mesh.P; ++p) {
            const auto& nrm = sel.poly_normals[p];
            light[p] = render::ShadedPolygonLight2D(nrm.x, nrm.y, nrm.z);
        }
    }
    auto fullBase = ctx.CreateRenderer2D();
    if (!fullBase) return Fail("the 2D renderer did not start");
    auto* full = static_cast<render::OpenGLRenderer2D*>(fullBase.get());
    full->EnsureRenderTarget(W, H);
    ctx.BeginFrame();
    const double f0 = NowMs();
    full->RebuildBuffers(mesh, &sel, light, edges, 0.001f, 2.0f, nullptr, true, false);
    const double f1 = NowMs();
    DrawWhole(*full, cam, W, H, true, true);
    gl.glFinish();
    const double f2 = NowMs();
    Out("full_rebuild_ms", f1 - f0);
    Out("full_first_image_ms", f2 - f1);
    Out("full_total_ms", f2 - f0);
    Out("preview_vs_full", (f2 - f0) / std::max(Median(images), 1e-6));
    std::vector<uint8_t> shown, fill;
    full->ReadColorTarget(shown);
    // The same image again: what the first one spent on its programs' first use.
    const double f3 = NowMs();
    DrawWhole(*full, cam, W, H, true, true);
    gl.glFinish();
    Out("full_second_image_ms", NowMs() - f3);
    DrawWhole(*full, cam, W, H, false, false);
    full->ReadColorTarget(fill);
    uint64_t fillCovered = 0, previewCovered = 0, fillDiff = 0, shownDiff = 0;
    const size_t n = std::min({fill.size(), shown.size(), previewPixels.size()});
    for (size_t i = 0; i + 3 < n; i += 4) {
        fillCovered += fill[i + 3] != 0;
        previewCovered += previewPixels[i + 3] != 0;
        bool d = false, e = false;
        for (int c = 0; c < 4; ++c) {
            d = d || fill[i + size_t(c)] != previewPixels[i + size_t(c)];
            e = e || shown[i + size_t(c)] != previewPixels[i + size_t(c)];
        }
        fillDiff += d;
        shownDiff += e;
    }
    Out("fill_pixels", fillCovered);
    Out("preview_pixels", previewCovered);
    Out("fill_diff_pixels", fillDiff);
    Out("shown_diff_pixels", shownDiff);
    if (const auto dir = args.Get("png"); dir) {
        SavePng(*dir, "preview.png", previewPixels, W, H);
        SavePng(*dir, "fill.png", fill, W, H);
        SavePng(*dir, "shown.png", shown, W, H);
    }
    Out("peak_rss_mb", PeakRssMb());
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("render2d-preview",
                    "(--tris N | --file F) [--frames K] [--size WxH] [--png DIR] [--warm 0|1] [--full 0|1]",
                    RunRender2DPreview);
