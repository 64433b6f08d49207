// plyra_bench render3d-preview: the 3D view's import preview of a big mesh
// beside the full path, headless, in one run. For each round, alternating
// which goes first: the preview (ShowImportPreview, then the next frame's
// RenderScene, glFinish'd) and the full path (UploadMesh and the first
// RenderScene, glFinish'd), both from the camera FrameAll gives. The first
// round starts each on a renderer of its own with no lanes yet, as a
// session's first big mesh does; the rest are medians of warm rounds. The
// images are compared: pixels each covers, and pixels that differ by more
// than a small tolerance (the preview's reduced detail shows there).
//
//   plyra_bench render3d-preview (--shape grid --tris N | --file F) [--size WxH] [--rounds K] [--cell PX]
//                                [--cluster-min T] [--on-context] [--prepared] [--png-prefix P]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/camera3d.h"
#include "editor/viewport3d/viewport3d.h"
#include "io/mesh_io_manager.h"
#include "mesh_builders.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/opengl_context.h"
#include "render/read_texture_rgba8.h"

namespace {

using plyra::bench::BenchArgs;
using plyra::bench::Fail;
using plyra::bench::NowMs;
using plyra::bench::Out;
namespace render = vesk_uv::render;

// A binary PPM of the image over white (premultiplied colour).
void WritePpm(const std::string& path, const std::vector<uint8_t>& px, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            for (int c = 0; c < 3; ++c) std::fputc(std::min(255, p[c] + (255 - p[3])), f);
        }
    std::fclose(f);
}

int RunRender3DPreview(const BenchArgs& args) {
    bool ok = true;
    const int64_t tris = args.GetInt("tris", 2000000, &ok);
    const int64_t rounds = args.GetInt("rounds", 5, &ok);
    const double cellPx = args.GetDouble("cell", double(render::kPreviewCellPixels), &ok);
    const int64_t clusterMin = args.GetInt("cluster-min", int64_t(render::kSurfaceLaneMinTriangles), &ok);
    if (!ok || tris < 2 || tris > 20000000 || rounds < 2 || rounds > 100 || cellPx < 0) return Fail("bad arguments");
    int w = 1280, h = 720;
    if (!plyra::bench::ApplySizeOption(args, &w, &h)) return Fail("--size takes WxH");
    SharedMesh mesh;
    const std::string file = args.GetString("file", "");
    if (!file.empty()) {
        vesk_uv::io::MeshIOManager mgr;
        vesk_uv::io::MeshAsset asset;
        if (!mgr.LoadMesh(file, vesk_uv::io::ImportOptions{}, asset)) return Fail("cannot load " + file);
        mesh = std::move(asset.mesh);
    } else {
        const uint32_t side = std::max<uint32_t>(1, uint32_t(std::sqrt(double(tris) / 2.0)));
        plyra::test::GridOptions opt;
        // A gentle swell, so that the lighting shows the shape.
        opt.height = [side](int x, int y) {
            return 0.05 * double(side) * std::sin(6.0 * x / side) * std::cos(4.0 * y / side);
        };
        mesh = plyra::test::MakeGrid(side, side, opt);
    }
    mesh.SealTopology();
    Out("verts", uint64_t(mesh.V));
    Out("polys", uint64_t(mesh.P));
    Out("corner_normals", mesh.loop_normals && mesh.loop_normals->size() >= 3ull * mesh.L ? 1 : 0);

    render::OpenGLContext ctx;
    if (!ctx.Init(nullptr, 1, 1)) return Fail("no headless OpenGL context");
    const auto& gl = ctx.Window().Procs();
    Camera3D cam;
    if (!Viewport3D::FramingFor(mesh, cam)) return Fail("no finite position");
    render::SceneDrawArgs sargs;

    std::vector<double> callMs, imageMs, fullUploadMs, fullImageMs;
    double coldCall = 0, coldImage = 0, coldUpload = 0, coldFull = 0;
    uint64_t previewTris = 0;
    int clustered = 0;
    std::vector<uint8_t> previewPx, fullPx;
    auto previewRenderer = ctx.CreateRenderer3D();
    auto fullRenderer = ctx.CreateRenderer3D();
    if (!previewRenderer || !fullRenderer) return Fail("3D renderer did not initialise");
    auto* pr = static_cast<render::OpenGLRenderer3D*>(previewRenderer.get());
    auto* fr = static_cast<render::OpenGLRenderer3D*>(fullRenderer.get());
    pr->SetPreviewClustering(uint64_t(clusterMin), float(cellPx));
    if (args.Has("on-context")) pr->SetPreviewLaneMinTriangles(~uint64_t(0));
    // --prepared: the lane made ahead, as a caller does before reading a file.
    if (args.Has("prepared")) {
        pr->PrepareForBigSurface(uint64_t(mesh.L) - 2ull * mesh.P);
        // This thread stays busy meanwhile, as the reading thread is.
        const double until = NowMs() + 300.0;
        while (NowMs() < until) {
        }
    }
    for (int64_t k = 0; k < rounds; ++k) {
        for (int side = 0; side < 2; ++side) {
            const bool preview = (side == 0) == (k % 2 == 0);
            gl.glFinish();
            if (preview) {
                const double t0 = NowMs();
                if (!pr->ShowImportPreview(mesh, cam, w, h, sargs)) return Fail("the preview was refused");
                const double t1 = NowMs();
                pr->RenderScene(cam, render::ShadingMode::Shaded, w, h, sargs);
                gl.glFinish();
                const double t2 = NowMs();
                (k == 0 ? coldCall : callMs.emplace_back()) = t1 - t0;
                (k == 0 ? coldImage : imageMs.emplace_back()) = t2 - t0;
                previewTris = pr->PreviewTriangleCount();
                clustered = pr->PreviewClustered() ? 1 : 0;
                if (k + 1 == rounds || (k + 2 == rounds && side == 0))
                    previewPx = render::ReadTextureRGBA8(gl, GLuint(pr->GetRenderTargetTexture()), w, h);
                pr->ClearImportPreview();
            } else {
                const double t0 = NowMs();
                fr->UploadMesh(mesh, false, nullptr);
                gl.glFinish();
                const double t1 = NowMs();
                fr->RenderScene(cam, render::ShadingMode::Shaded, w, h, sargs);
                gl.glFinish();
                const double t2 = NowMs();
                (k == 0 ? coldUpload : fullUploadMs.emplace_back()) = t1 - t0;
                (k == 0 ? coldFull : fullImageMs.emplace_back()) = t2 - t0;
                fullPx = render::ReadTextureRGBA8(gl, GLuint(fr->GetRenderTargetTexture()), w, h);
            }
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    Out("size", std::to_string(w) + "x" + std::to_string(h));
    Out("preview_triangles", previewTris);
    Out("preview_clustered", int64_t(clustered));
    Out("preview_cell_px", cellPx);
    Out("preview_first_call_ms", coldCall);
    Out("preview_first_image_ms", coldImage);
    Out("full_first_upload_ms", coldUpload);
    Out("full_first_image_ms", coldFull);
    Out("preview_call_ms", median(callMs));
    Out("preview_image_ms", median(imageMs));
    Out("full_upload_ms", median(fullUploadMs));
    Out("full_image_ms", median(fullImageMs));
    Out("preview_to_full_ratio", median(imageMs) / std::max(median(fullImageMs), 1e-6));
    // Pixels covered (alpha) by each, and those where the colours differ.
    uint64_t coverP = 0, coverF = 0, coverBoth = 0, differ = 0, differ16 = 0, holes = 0, extra = 0;
    // The clear colour: the first pixel's (a corner the mesh does not reach).
    auto isClear = [](const std::vector<uint8_t>& px, size_t i) {
        return px[i] == px[0] && px[i + 1] == px[1] && px[i + 2] == px[2] && px[i + 3] == px[3];
    };
    for (size_t i = 0; i + 3 < previewPx.size() && i + 3 < fullPx.size(); i += 4) {
        holes += isClear(previewPx, i) && !isClear(fullPx, i);
        extra += !isClear(previewPx, i) && isClear(fullPx, i);
        const bool a = previewPx[i + 3] != 0, b = fullPx[i + 3] != 0;
        coverP += a, coverF += b, coverBoth += a && b;
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(previewPx[i + c]) - int(fullPx[i + c])));
        differ += d > 3;
        differ16 += d > 16;
    }
    Out("preview_covered_px", coverP);
    Out("full_covered_px", coverF);
    Out("both_covered_px", coverBoth);
    Out("differ_px", differ);
    Out("differ16_px", differ16);
    // Surface pixels of the full image the preview leaves clear, and the reverse.
    Out("preview_missing_px", holes);
    // Of those, single pixels the preview surrounds: holes in its surface.
    uint64_t pinholes = 0;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
            if (!isClear(previewPx, i) || isClear(fullPx, i)) continue;
            const size_t n[4] = {i - 4, i + 4, i - size_t(w) * 4, i + size_t(w) * 4};
            int covered = 0;
            for (size_t j : n) covered += !isClear(previewPx, j);
            pinholes += covered == 4;
        }
    Out("preview_pinholes_px", pinholes);
    Out("preview_extra_px", extra);
    if (const std::string prefix = args.GetString("png-prefix", ""); !prefix.empty()) {
        WritePpm(prefix + "_preview.ppm", previewPx, w, h);
        WritePpm(prefix + "_full.ppm", fullPx, w, h);
    }
    previewRenderer.reset();
    fullRenderer.reset();
    Out("peak_rss_mb", plyra::bench::PeakRssMb());
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("render3d-preview",
                    "(--shape grid --tris N | --file F) [--size WxH] [--rounds K] [--cell PX] [--cluster-min T] "
                    "[--png-prefix P]: the 3D import preview beside the full upload and first image",
                    RunRender3DPreview);
