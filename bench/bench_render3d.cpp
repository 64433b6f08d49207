// plyra_bench render3d: the OpenGL 3D renderer on a headless context (upload,
// UV and selection updates, shaded, wire, overlay and culled frames, a frame
// with everything selected in edge mode (frame_select_all_ms), skipped
// frames) beside a minimal baseline renderer: the same per-corner triangles,
// one indexed draw with a Lambert shader into a target of the same size, and
// one buffer write of the UVs. Culled and unculled frames are taken in
// alternating pairs and given as medians with their ratio (frame_cull_ratio,
// frame_quarter_cull_ratio; the quarter view's drawn share of the mesh and
// its draw runs beside); --sweep repeats the pair from farther to nearer.
// The whole surface drawn by its lanes is paired the same way with the
// render context drawing it alone (frame_whole_lanes_ms against
// frame_whole_one_context_ms, and the same with the wire), and so is a new
// mesh's upload and first image (new_mesh_first_image_*: the lanes are made
// again each time, as for a session's first big mesh).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/camera3d.h"
#include "core/selection/selection_state.h"
#include "io/mesh_io_manager.h"
#include "mesh_builders.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/gl3d/mesh_streams_3d.h"
#include "render/opengl_context.h"
#include "render/shared_mesh_triangles.h"

namespace {

using plyra::bench::BenchArgs;
using plyra::bench::Fail;
using plyra::bench::NowMs;
using plyra::bench::Out;
namespace render = vesk_uv::render;

// A UV sphere of about `tris` triangles: rings x 2 rings segments of quads
// with triangle fans at the poles, UVs from longitude and latitude.
SharedMesh MakeSphere(uint64_t tris) {
    const int rings = std::max(4, int(std::sqrt(double(tris) / 4.0)));
    const int segs = 2 * rings;
    std::vector<float> pos;
    pos.insert(pos.end(), {0, 0, 1});
    for (int r = 1; r < rings; ++r)
        for (int s = 0; s < segs; ++s) {
            const double th = M_PI * r / rings, ph = 2 * M_PI * s / segs;
            pos.insert(pos.end(), {float(std::sin(th) * std::cos(ph)), float(std::sin(th) * std::sin(ph)),
                                   float(std::cos(th))});
        }
    pos.insert(pos.end(), {0, 0, -1});
    const int32_t south = int32_t(pos.size() / 3 - 1);
    auto at = [&](int r, int s) { return int32_t(1 + (r - 1) * segs + (s % segs)); };
    plyra::test::PolyList polys;
    std::vector<float> uvs;
    auto uv = [&](int r, int s) { uvs.insert(uvs.end(), {float(s) / segs, 1.0f - float(r) / rings}); };
    for (int s = 0; s < segs; ++s) {
        polys.push_back({0, at(1, s), at(1, s + 1)});
        uv(0, s), uv(1, s), uv(1, s + 1);
    }
    for (int r = 1; r + 1 < rings; ++r)
        for (int s = 0; s < segs; ++s) {
            polys.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s + 1)});
            uv(r, s), uv(r + 1, s), uv(r + 1, s + 1), uv(r, s + 1);
        }
    for (int s = 0; s < segs; ++s) {
        polys.push_back({at(rings - 1, s), south, at(rings - 1, s + 1)});
        uv(rings - 1, s), uv(rings, s), uv(rings - 1, s + 1);
    }
    return plyra::test::MakeMesh(pos, polys, uvs);
}

const char* kLambertVert = R"(#version 450 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNorm;
layout(std140, binding = 0) uniform Frame { mat4 uMVP; };
out vec3 vN;
void main() { gl_Position = uMVP * vec4(aPos, 1.0); vN = aNorm; }
)";
const char* kLambertFrag = R"(#version 450 core
in vec3 vN;
layout(location = 0) out vec4 oColor;
void main() { float d = abs(dot(normalize(vN), normalize(vec3(0.3, 0.4, 0.8)))); oColor = vec4(vec3(0.2 + 0.8 * d), 1.0); }
)";

// The minimal renderer the figures are compared with.
struct Baseline {
    const render::gl::GlRenderProcs& gl;
    GLuint program = 0, vao = 0, pn = 0, uv = 0, index = 0, fbo = 0, color = 0, depth = 0, ubo = 0;
    GLsizei indexCount = 0;

    bool Build() {
        GLuint vs = gl.glCreateShader(GL_VERTEX_SHADER), fs = gl.glCreateShader(GL_FRAGMENT_SHADER);
        gl.glShaderSource(vs, 1, &kLambertVert, nullptr);
        gl.glShaderSource(fs, 1, &kLambertFrag, nullptr);
        gl.glCompileShader(vs);
        gl.glCompileShader(fs);
        program = gl.glCreateProgram();
        gl.glAttachShader(program, vs);
        gl.glAttachShader(program, fs);
        gl.glLinkProgram(program);
        gl.glDeleteShader(vs);
        gl.glDeleteShader(fs);
        GLint ok = 0;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
        return ok != 0;
    }
    void Upload(const SharedMesh& m) {
        std::vector<render::SharedCachedPoly> polys;
        std::vector<uint32_t> idx;
        std::vector<render::TriGpuRestData> rest;
        render::BuildSharedMeshTriangles(m, nullptr, polys, idx, rest);
        std::vector<render::PosNormVertex> corners;
        std::vector<float> sel;
        render::BuildCornerStreams(m, nullptr, m.L, corners, sel);
        for (GLuint* b : {&pn, &uv, &index}) gl.glCreateBuffers(1, b);
        gl.glNamedBufferData(pn, GLsizeiptr(corners.size() * sizeof(render::PosNormVertex)), corners.data(),
                             GL_STATIC_DRAW);
        gl.glNamedBufferData(uv, GLsizeiptr(m.uvs.size() * 4), m.uvs.data(), GL_DYNAMIC_DRAW);
        gl.glNamedBufferData(index, GLsizeiptr(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
        indexCount = GLsizei(idx.size());
        gl.glCreateVertexArrays(1, &vao);
        for (GLuint a : {0u, 1u}) {
            gl.glEnableVertexArrayAttrib(vao, a);
            gl.glVertexArrayAttribFormat(vao, a, 3, GL_FLOAT, GL_FALSE, a * 12);
            gl.glVertexArrayAttribBinding(vao, a, 0);
        }
        gl.glVertexArrayVertexBuffer(vao, 0, pn, 0, sizeof(render::PosNormVertex));
        gl.glVertexArrayElementBuffer(vao, index);
        gl.glFinish();
    }
    void Target(int w, int h) {
        gl.glCreateTextures(GL_TEXTURE_2D, 1, &color);
        gl.glTextureStorage2D(color, 1, GL_RGBA8, w, h);
        gl.glCreateTextures(GL_TEXTURE_2D, 1, &depth);
        gl.glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, w, h);
        gl.glCreateFramebuffers(1, &fbo);
        gl.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
        gl.glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, depth, 0);
    }
    void Frame(const Mat4& vp, int w, int h) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl.glViewport(0, 0, w, h);
        const float clear[4] = {0, 0, 0, 0}, one = 1.0f;
        gl.glClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear);
        gl.glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &one);
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_LEQUAL);
        gl.glDepthMask(GL_TRUE);
        gl.glDisable(GL_BLEND);
        gl.glUseProgram(program);
        // The row-vector matrix read column-major multiplies column vectors.
        if (ubo == 0) gl.glCreateBuffers(1, &ubo);
        gl.glNamedBufferData(ubo, 64, &vp.m[0][0], GL_DYNAMIC_DRAW);
        gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
        gl.glBindVertexArray(vao);
        gl.glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
        gl.glFinish();
    }
    void Release() {
        for (GLuint* b : {&pn, &uv, &index, &ubo}) gl.glDeleteBuffers(1, b);
        gl.glDeleteVertexArrays(1, &vao);
        gl.glDeleteFramebuffers(1, &fbo);
        gl.glDeleteTextures(1, &color);
        gl.glDeleteTextures(1, &depth);
        gl.glDeleteProgram(program);
    }
};

int RunRender3D(const BenchArgs& args) {
    bool ok = true;
    const std::string shape = args.GetString("shape", "sphere");
    const std::string file = args.GetString("file", "");
    const int64_t tris = args.GetInt("tris", 100000, &ok);
    const int64_t frames = args.GetInt("frames", 5, &ok);
    const int64_t budget = args.GetInt("budget", 250000, &ok);
    if (!ok || budget < 1 || tris < 1 || tris > 20000000 || frames < 1 || frames > 1000) return Fail("bad --tris or --frames");
    int w = 1280, h = 720;
    if (!plyra::bench::ApplySizeOption(args, &w, &h)) return Fail("--size takes WxH");
    SharedMesh mesh;
    if (!file.empty()) {
        vesk_uv::io::ImportOptions opt;
        opt.convert_to_z_up = 1;
        opt.keep_polygons = 1;
        vesk_uv::io::MeshIOManager mgr;
        vesk_uv::io::MeshAsset asset;
        if (!mgr.LoadMesh(file, opt, asset)) return Fail("cannot load " + file);
        mesh = std::move(asset.mesh);
    } else if (shape == "sphere") {
        mesh = MakeSphere(uint64_t(tris));
    } else if (shape == "grid") {
        const uint32_t side = std::max<uint32_t>(1, uint32_t(std::sqrt(double(tris) / 2.0)));
        mesh = plyra::test::MakeGrid(side, side);
    } else {
        return Fail("--shape takes sphere or grid");
    }

    render::OpenGLContext ctx;
    if (!ctx.Init(nullptr, 1, 1)) return Fail("no headless OpenGL context");
    auto base = ctx.CreateRenderer3D();
    if (!base) return Fail("3D renderer did not initialise");
    auto* r = static_cast<render::OpenGLRenderer3D*>(base.get());
    const auto& gl = ctx.Window().Procs();

    double t0 = NowMs();
    r->UploadMesh(mesh, false, nullptr);
    gl.glFinish();
    const double uploadMs = NowMs() - t0;
    t0 = NowMs();
    r->UploadMesh(mesh, false, nullptr);
    gl.glFinish();
    const double reuploadMs = NowMs() - t0;
    Out("tris", uint64_t(r->GetCounts().triangles));
    Out("meshlets", uint64_t(r->GetCounts().meshlets));
    Out("upload_ms", uploadMs);
    Out("reupload_ms", reuploadMs);

    t0 = NowMs();
    r->UpdateUVCoordinatesFast(mesh.uvs, mesh.L, 0, 0xFFFFFFFFu);
    gl.glFinish();
    Out("uv_fast_ms", NowMs() - t0);
    std::vector<uint8_t> half(mesh.P, 0);
    for (uint32_t p = 0; p < mesh.P; p += 2) half[p] = 1;
    t0 = NowMs();
    r->UpdateSelection(half);
    gl.glFinish();
    Out("selection_ms", NowMs() - t0);
    r->UpdateSelection(std::vector<uint8_t>(mesh.P, 0));

    const render::MeshBounds3D b = render::ComputeMeshBounds(mesh);
    Camera3D cam;
    cam.FocusOnBounds(b.min[0], b.max[0], b.min[1], b.max[1], b.min[2], b.max[2]);
    render::SceneDrawArgs sargs;
    auto frame = [&](render::ShadingMode mode) {
        double sum = 0;
        for (int64_t k = 0; k < frames; ++k) {
            r->MarkRenderTargetDirty();
            const double s = NowMs();
            r->RenderScene(cam, mode, w, h, sargs);
            gl.glFinish();
            sum += NowMs() - s;
        }
        return sum / double(frames);
    };
    frame(render::ShadingMode::Shaded);  // warm-up: programs, first target
    // Culled against unculled, frame for frame: the two alternate (each
    // round the other goes first) so that a busy machine slows both alike;
    // medians of each.
    struct Pair {
        double culled = 0, whole = 0;
        bool tookCull = false;
        double share = 0;  // triangles of the culled frame's draw / all
        size_t runs = 0;
        double ratio = 1;  // median over the rounds of culled / whole
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    auto paired = [&]() {
        std::vector<double> c, u, ratios;
        Pair out;
        const int64_t rounds = std::max<int64_t>(frames, 3);
        for (int64_t k = 0; k < rounds; ++k) {
            for (int side = 0; side < 2; ++side) {
                const bool cull = (side == 0) == (k % 2 == 0);
                r->SetCullingEnabled(cull);
                r->MarkRenderTargetDirty();
                const double s0 = NowMs();
                r->RenderScene(cam, render::ShadingMode::Shaded, w, h, sargs);
                gl.glFinish();
                (cull ? c : u).push_back(NowMs() - s0);
                if (cull) {
                    out.tookCull = r->LastFrameCulled();
                    uint64_t drawn = 0;
                    for (const auto& run : r->LastDrawRuns()) drawn += run.count / 3;
                    const uint64_t all = std::max<uint64_t>(1, r->GetCounts().triangles);
                    out.share = out.tookCull ? double(drawn) / double(all) : 1.0;
                    out.runs = out.tookCull ? r->LastDrawRuns().size() : 0;
                }
            }
            const size_t n = c.size();
            ratios.push_back(c[n - 1] / std::max(u[n - 1], 1e-6));
        }
        r->SetCullingEnabled(true);
        out.culled = median(c);
        out.whole = median(u);
        out.ratio = median(ratios);
        return out;
    };
    const Pair all = paired();
    Out("frame_ms", all.culled);
    Out("frame_culled", all.tookCull ? 1 : 0);
    Out("frame_nocull_ms", all.whole);
    Out("frame_cull_ratio", all.ratio);
    Out("frame_wire_ms", frame(render::ShadingMode::ShadedWireframe));
    sargs.overlayMode = 1;
    Out("frame_overlay_ms", frame(render::ShadingMode::Shaded));
    sargs.overlayMode = 0;
    // Everything selected in edge mode: every edge's line and every
    // vertex's dot over the surface (what Select All leaves the view to
    // draw; beside frame_ms, the overlays' own cost).
    {
        SelectionState all;
        all.BuildTopology(mesh, false);
        all.element_mode = SelectionElement::Edge;
        for (uint32_t e = 0; e < uint32_t(all.edge_selected.size()); ++e) all.SelectEdge(e, true);
        for (uint32_t v = 0; v < mesh.V; ++v) all.SelectVert(v, true);
        // As the 3D view hands it (its lines made only for an image without
        // the surface), then as a renderer that makes them with it.
        r->SetSelectionLinesOnRequest(true);
        t0 = NowMs();
        r->UpdateSelection(all, mesh);
        Out("select_all_update_on_request_ms", NowMs() - t0);
        r->SetSelectionLinesOnRequest(false);
        t0 = NowMs();
        r->UpdateSelection(all, mesh);
        Out("select_all_update_ms", NowMs() - t0);
        const render::SceneDrawArgs plain = sargs;
        sargs.showSelectedVertexDots = true;
        Out("select_all_lines", uint64_t(r->GetCounts().selEdgePoints / 2));
        Out("select_all_dots", uint64_t(r->GetCounts().selectedDots));
        Out("frame_select_all_ms", frame(render::ShadingMode::Shaded));
        sargs = plain;
        r->UpdateSelection(std::vector<uint8_t>(mesh.P, 0));
        SelectionState none;
        none.BuildTopology(mesh, false);
        r->UpdateSelection(none, mesh);
    }
    // The surface drawn whole by its lanes against the render context
    // alone, frame for frame (alternating which goes first), with and
    // without the wire; medians.
    {
        const int lanes = ctx.Paths().surfaceLanes;
        std::vector<double> withLanes[2], alone[2];
        int used = 0;
        r->SetCullingEnabled(false);
        for (int64_t k = 0; k < std::max<int64_t>(frames, 3); ++k)
            for (int side = 0; side < 2; ++side) {
                const bool on = (side == 0) == (k % 2 == 0);
                r->SetSurfaceLanes(on ? lanes : 0, render::kSurfaceLaneMinTriangles);
                for (int wire = 0; wire < 2; ++wire) {
                    r->MarkRenderTargetDirty();
                    const double s0 = NowMs();
                    r->RenderScene(cam, wire ? render::ShadingMode::ShadedWireframe : render::ShadingMode::Shaded, w,
                                   h, sargs);
                    gl.glFinish();
                    (on ? withLanes : alone)[wire].push_back(NowMs() - s0);
                    if (on && wire == 0) used = r->LastSurfaceLanes();
                }
            }
        // A new mesh to its first image: the upload and the first frame,
        // lanes (made anew: switching them off ends them) against the render
        // context alone, alternating.
        std::vector<double> newLanes, newAlone;
        for (int64_t k = 0; k < 3; ++k)
            for (int side = 0; side < 2; ++side) {
                const bool on = (side == 0) == (k % 2 == 0);
                r->SetSurfaceLanes(on ? lanes : 0, render::kSurfaceLaneMinTriangles);
                const double s0 = NowMs();
                r->UploadMesh(mesh, false, nullptr);
                r->RenderScene(cam, render::ShadingMode::Shaded, w, h, sargs);
                gl.glFinish();
                (on ? newLanes : newAlone).push_back(NowMs() - s0);
            }
        r->SetSurfaceLanes(lanes, render::kSurfaceLaneMinTriangles);
        r->SetCullingEnabled(true);
        Out("surface_lanes", int64_t(used));
        Out("new_mesh_first_image_lanes_ms", median(newLanes));
        Out("new_mesh_first_image_one_context_ms", median(newAlone));
        Out("frame_whole_lanes_ms", median(withLanes[0]));
        Out("frame_whole_one_context_ms", median(alone[0]));
        Out("frame_wire_lanes_ms", median(withLanes[1]));
        Out("frame_wire_one_context_ms", median(alone[1]));
    }
    // A change seen from the same camera (half the polygons selected, then
    // none again), with the wire: drawn at once, then with a frame budget over
    // several calls (each timed to the end of its GPU work).
    {
        std::vector<double> whole, calls;
        double callsMax = 0;
        for (int64_t k = 0; k < frames; ++k) {
            r->SetFrameTriangleBudget(0);
            r->UpdateSelection(half);
            double s = NowMs();
            r->RenderScene(cam, render::ShadingMode::ShadedWireframe, w, h, sargs);
            gl.glFinish();
            whole.push_back(NowMs() - s);
            r->SetFrameTriangleBudget(uint64_t(budget));
            r->UpdateSelection(std::vector<uint8_t>(mesh.P, 0));
            int n = 0;
            do {
                s = NowMs();
                r->RenderScene(cam, render::ShadingMode::ShadedWireframe, w, h, sargs);
                gl.glFinish();
                const double ms = NowMs() - s;
                calls.push_back(ms);
                callsMax = std::max(callsMax, ms);
                ++n;
            } while (r->FrameInProgress() && n < 1000);
            Out("change_budget_calls", int64_t(n));
        }
        r->SetFrameTriangleBudget(0);
        Out("change_whole_ms", median(whole));
        Out("change_budget", budget);
        Out("change_budget_call_ms", median(calls));
        Out("change_budget_call_ms_max", callsMax);
    }
    // A quarter of the mesh in view: closer, aimed at one quadrant.
    Camera3D quarter = cam;
    quarter.SetTarget(b.min[0] + 0.25f * (b.max[0] - b.min[0]), b.min[1] + 0.25f * (b.max[1] - b.min[1]),
                      0.5f * (b.min[2] + b.max[2]));
    quarter.SetDistance(cam.distance * 0.5f);
    std::swap(cam, quarter);
    const Pair q = paired();
    Out("frame_quarter_ms", q.culled);
    Out("frame_quarter_nocull_ms", q.whole);
    Out("frame_quarter_cull_ratio", q.ratio);
    Out("quarter_drawn_share", q.share);
    Out("quarter_runs", uint64_t(q.runs));
    std::swap(cam, quarter);
    // --sweep: the same aim from farther to nearer, so that the share of
    // the mesh in view falls step by step (where culling starts to pay).
    // Each step pairs the renderer's own choice (culled_ms, ratio) and, when
    // the view drops a meshlet, a cull forced at any share (forced_ms,
    // forced_ratio) with the whole draw: the forced ratio by drawn share is
    // where the whole-draw share is set. cull_sweep_worst_ratio is the largest
    // ratio over the steps where the renderer itself chose to cull (the
    // others draw the same way on both sides).
    if (args.Has("sweep")) {
        const Camera3D saved = cam;
        const double share = r->WholeDrawShare();
        double worst = 0;
        int i = 0;
        for (float f : {1.0f, 0.8f, 0.7f, 0.65f, 0.6f, 0.55f, 0.5f, 0.45f, 0.4f, 0.35f, 0.3f, 0.25f, 0.2f, 0.1f}) {
            cam = quarter;
            cam.SetDistance(saved.distance * f);
            const Pair sp = paired();
            r->SetWholeDrawShare(2.0);
            const Pair forced = paired();
            r->SetWholeDrawShare(share);
            if (sp.tookCull) worst = std::max(worst, sp.ratio);
            std::printf("cull_sweep_%d distance=%.2f drawn_share=%.3f runs=%zu culled=%d culled_ms=%.3f whole_ms=%.3f "
                        "ratio=%.3f forced_share=%.3f forced_ms=%.3f forced_whole_ms=%.3f forced_ratio=%.3f\n",
                        i++, double(f), sp.share, sp.runs, sp.tookCull ? 1 : 0, sp.culled, sp.whole,
                        sp.ratio, forced.share, forced.culled, forced.whole, forced.ratio);
        }
        Out("whole_draw_share", share);
        Out("cull_sweep_worst_ratio", worst);
        cam = saved;
    }
    r->RenderScene(cam, render::ShadingMode::Shaded, w, h, sargs);
    gl.glFinish();
    const int skips = 200;
    t0 = NowMs();
    for (int k = 0; k < skips; ++k) r->RenderScene(cam, render::ShadingMode::Shaded, w, h, sargs);
    Out("frame_skip_us", (NowMs() - t0) * 1000.0 / skips);
    Out("skip_drew", r->WasRenderedThisFrame() ? 1 : 0);
    base.reset();

    // Baseline.
    Baseline bl{gl};
    if (!bl.Build()) return Fail("baseline shader did not link");
    t0 = NowMs();
    bl.Upload(mesh);
    Out("baseline_upload_ms", NowMs() - t0);
    bl.Target(w, h);
    const Mat4 vp = Mat4::Multiply(cam.GetViewMatrix(), cam.GetProjMatrix(w, h));
    bl.Frame(vp, w, h);
    double sum = 0;
    for (int64_t k = 0; k < frames; ++k) {
        const double s = NowMs();
        bl.Frame(vp, w, h);
        sum += NowMs() - s;
    }
    Out("baseline_frame_ms", sum / double(frames));
    t0 = NowMs();
    gl.glNamedBufferSubData(bl.uv, 0, GLsizeiptr(mesh.uvs.size() * 4), mesh.uvs.data());
    gl.glFinish();
    Out("baseline_uv_ms", NowMs() - t0);
    bl.Release();
    Out("peak_rss_mb", plyra::bench::PeakRssMb());
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("render3d",
                    "(--shape sphere|grid --tris N | --file F) [--size WxH] [--frames K] [--threads T] [--sweep]: the "
                    "OpenGL 3D renderer headless beside a one-draw baseline",
                    RunRender3D);
