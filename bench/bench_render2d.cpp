// plyra_bench render2d (--tris N | --file F) [--threads T] [--frames K]
// The OpenGL UV-view renderer on a headless EGL context, driven as the UV
// editor's canvas drives it:
//   triangles
//   rebuild_ms       RebuildBuffers (full UV upload, island pass, flags, chunks, wire cells,
//                    border quads and halo)
//   fresh_view_rebuild_ms  a second view's first RebuildBuffers: its buffers made, the
//                    shared entry already built (the first frame after an import)
//   fresh_view_first_frame_ms  that view's first Render2D of the whole layout, to glFinish
//                    (its programs' first draws included); fresh_view_first_total_ms
//                    the rebuild and that frame; all_frame_fnv a hash of its pixels
//   uvs_only_ms      UpdateUVsOnly after every UV moved
//   uv_fast_ms       UpdateUVCoordinatesFast of 1 % of the loops
//   selection_ms     UpdateSelection after 1 % of the polygons changed selection
//   frame_ms_all     Render2D with everything in view, wireframe and borders on, to glFinish
//                    (all_frame_laid 1 when its fill was laid by the dense pass; with
//                    --laid-per-pixel X that pass takes the fill from X triangles a
//                    covered pixel, to compare in one binary)
//   frame_ms_zoom    Render2D with 1 % of the layout shown, to glFinish
//   zoom_fill_wire   1 when that frame's fill drew the lines inside islands
//   zoom_frame_fnv   a hash of that frame's pixels (equal between builds that draw alike)
//   frame_ms_zoom_quads  the same frame with every line drawn as a quad (the
//                    fill drawing none of them)
//   frame_ms_zoom_fill, frame_ms_zoom_no_wire  the same zoomed frame with only the
//                    island fill, and with the fill and borders (the wire's share
//                    is frame_ms_zoom less the second)
//   frame_skip_us    Render2D of an unchanged frame
//   frame_ms_select_all  every edge selected (edge mode): the whole view with
//                    its highlight, to glFinish (select_all_edges_laid of them
//                    laid per pixel); frame_ms_select_all_zoom the zoomed view;
//                    frame_ms_select_all_quads the whole view with them all
//                    drawn as quads; select_all_overlays_ms the selection's
//                    and the overlays' update
//   frame_ms_move_half  a live transform (G drag) of the polygons in the left half
//                    of the tile: the whole view in a frame of each move, to
//                    glFinish (move_half_laid 1 when its fill was laid by the
//                    dense pass); frame_ms_move_all of every polygon,
//                    frame_ms_move_half_zoom the zoomed view
//   naive_frame_ms   the zoomed view drawn by a plain baseline: every triangle
//                    from one vertex buffer with one program, to glFinish (its
//                    frames stop after 3 s: a layout stacked thousands of times
//                    over costs the baseline seconds a frame)
//   naive_picture_frame_ms  the baseline drawing the zoomed frame's picture:
//                    its triangles, then every polygon side as a widened line
//                    (one instanced quad a side from one buffer, one program),
//                    blended over them; zoom_vs_naive and
//                    zoom_vs_naive_picture are frame_ms_zoom over either
//   naive_visible_frame_ms  the same baseline given only the triangles whose
//                    centre lies in the zoomed view (naive_visible_triangles of
//                    them): what the triangles on screen alone cost to set up and
//                    fill, however well the rest is culled
// A generated grid is cut into 16 x 16 islands by small UV gaps, so the
// border and halo builds have island borders to join.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/uv_view_bench_mesh.h"
#include "core/mesh/poly_first_loops.h"
#include "core/selection/selection_state.h"
#include "render/gl_shaders.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/uv2d/island_border_edges_2d.h"

namespace {

using namespace plyra::bench;
namespace render = vesk_uv::render;

const char kNaiveVert[] =
    "#version 450 core\n"
    "layout(location = 0) in vec2 aUV;\n"
    "uniform vec4 uView;  // pan x, pan y, zoom, unused\n"
    "uniform vec2 uSize;\n"
    "void main() {\n"
    "    vec2 px = vec2(uView.x + aUV.x * uView.z, uView.y + (1.0 - aUV.y) * uView.z);\n"
    "    gl_Position = vec4(px.x / uSize.x * 2.0 - 1.0, 1.0 - px.y / uSize.y * 2.0, 0.5, 1.0);\n"
    "}\n";
const char kNaiveFrag[] =
    "#version 450 core\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() { outColor = vec4(0.46, 0.48, 0.51, 1.0); }\n";
// Every side as the renderer widens its lines: a quad of four corners
// from one instance (the side's two UVs), its coverage in the fragment.
const char kNaiveWireVert[] =
    "#version 450 core\n"
    "layout(location = 0) in vec4 aEnds;\n"
    "uniform vec4 uView;\n"
    "uniform vec2 uSize;\n"
    "out vec4 vLine;\n"
    "void main() {\n"
    "    vec2 a = vec2(uView.x + aEnds.x * uView.z, uView.y + (1.0 - aEnds.y) * uView.z);\n"
    "    vec2 b = vec2(uView.x + aEnds.z * uView.z, uView.y + (1.0 - aEnds.w) * uView.z);\n"
    "    vec2 d = b - a;\n"
    "    float len = length(d);\n"
    "    vec2 dir = len > 1e-4 ? d / len : vec2(1.0, 0.0);\n"
    "    vec2 perp = vec2(-dir.y, dir.x);\n"
    "    float half_ = 0.5 * max(0.55, mix(0.35, 1.0, smoothstep(4.0, 24.0, len)));\n"
    "    float outer = half_ + min(0.65, max(0.40, half_ * 0.70 + 0.15));\n"
    "    float cap = min(outer * 0.45, max(0.15, len * 0.25));\n"
    "    int end = gl_VertexID / 2;\n"
    "    float side = (gl_VertexID % 2 == 0) ? 1.0 : -1.0;\n"
    "    vec2 px = (end == 0 ? a - dir * cap : b + dir * cap) + perp * side * outer;\n"
    "    vLine = vec4(end == 0 ? -cap : len + cap, side * outer, len, half_);\n"
    "    gl_Position = vec4(px.x / uSize.x * 2.0 - 1.0, 1.0 - px.y / uSize.y * 2.0, 0.5, 1.0);\n"
    "    if (smoothstep(2.5, 11.0, len) <= 0.004) gl_Position = vec4(2.0, 2.0, 2.0, 1.0);\n"
    "}\n";
const char kNaiveWireFrag[] =
    "#version 450 core\n"
    "in vec4 vLine;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() {\n"
    "    float along = clamp(vLine.x, 0.0, vLine.z);\n"
    "    float aaEdge = min(0.5, max(0.30, vLine.w * 0.70));\n"
    "    float cov = 1.0 - smoothstep(max(0.0, vLine.w - aaEdge), vLine.w + aaEdge,\n"
    "                                 length(vec2(vLine.x - along, vLine.y)));\n"
    "    if (cov <= 0.002) discard;\n"
    "    outColor = vec4(0.1, 0.11, 0.13, 0.85 * cov * smoothstep(2.5, 11.0, vLine.z));\n"
    "}\n";
const render::EmbeddedShader kNaiveTable[] = {
    {"naive_2d.frag", kNaiveFrag, sizeof(kNaiveFrag) - 1},
    {"naive_2d.vert", kNaiveVert, sizeof(kNaiveVert) - 1},
    {"naive_wire_2d.frag", kNaiveWireFrag, sizeof(kNaiveWireFrag) - 1},
    {"naive_wire_2d.vert", kNaiveWireVert, sizeof(kNaiveWireVert) - 1},
};

template <typename F>
double MeanMs(int reps, F&& f) {
    const double t0 = NowMs();
    for (int i = 0; i < reps; ++i) f(i);
    return (NowMs() - t0) / reps;
}

// The mean of at most `reps` runs, stopping after the first run that ends
// past `budgetMs`.
template <typename F>
double MeanMsWithin(int reps, double budgetMs, F&& f) {
    const double t0 = NowMs();
    int done = 0;
    while (done < reps) {
        f(done++);
        if (NowMs() - t0 > budgetMs) break;
    }
    return (NowMs() - t0) / done;
}

int RunRender2D(const BenchArgs& args) {
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const int64_t frames = args.GetInt("frames", 10, &ok);
    if (!ok || frames < 1 || frames > 10000) return Fail("--frames takes a whole number from 1 to 10000");
    SharedMesh mesh;
    if (std::string err; !LoadOrMakeUVViewBenchMesh(args, mesh, &err)) return Fail(err);
    mesh.mesh_id = 1;

    render::OpenGLContext ctx;
    if (!ctx.Init(nullptr, 8, 8)) return Fail("no OpenGL context: " + ctx.GetLastInitError());
    ctx.BeginFrame();
    auto base = ctx.CreateRenderer2D();
    if (!base) return Fail("the 2D renderer did not start");
    auto* r = static_cast<render::OpenGLRenderer2D*>(base.get());
    const auto& gl = ctx.Window().Procs();

    SelectionState sel;
    sel.BuildTopology(mesh, false);
    const std::vector<float> light;
    const std::vector<render::BorderLoopEdge> edges = render::BuildIslandBorderEdges2D(mesh, sel);
    Out("border_edges", uint64_t(edges.size()));
    const double laidPerPixel = args.GetDouble("laid-per-pixel", -1.0, &ok);
    if (!ok) return Fail("--laid-per-pixel takes a number");
    if (laidPerPixel >= 0) r->Limits().laidWholePerPixel = float(laidPerPixel);
    int W = 1024, H = 1024;
    if (!plyra::bench::ApplySizeOption(args, &W, &H)) return Fail("--size takes WxH");

    // Rebuild, each in its own frame so the full UV upload happens.
    const int reps = int(std::min<int64_t>(frames, 5));
    const double rebuild = MeanMs(reps, [&](int) {
        ctx.BeginFrame();
        r->RebuildBuffers(mesh, &sel, light, edges, 0.001f, 3.0f, nullptr, true, true);
    });
    Out("triangles", uint64_t(r->TriangleIndexCount() / 3));
    Out("rebuild_ms", rebuild);
    // A view's first rebuild on a shared entry that is already built, as the
    // first frame after an import meets it: its own buffers are made too.
    // Then that view's first frame of the whole layout, to glFinish, and a
    // hash of its pixels (equal between builds that draw alike).
    Camera2D all;
    all.FrameBounds(0, 1, 0, 1, ImVec2(float(W), float(H)));
    {
        auto fresh = ctx.CreateRenderer2D();
        if (!fresh) return Fail("the second 2D renderer did not start");
        ctx.BeginFrame();
        const double t0 = NowMs();
        fresh->RebuildBuffers(mesh, &sel, light, edges, 0.001f, 3.0f, nullptr, true, true);
        const double t1 = NowMs();
        Out("fresh_view_rebuild_ms", t1 - t0);
        fresh->EnsureRenderTarget(W, H);
        fresh->Render2D(all, W, H, render::kUVOverlayShaded, true, true, false, false, false, false, 10.24f,
                        2048.0f, 0.001f, 2.8f, 0.85f, 0.85f, 0.45f, 3.0f, nullptr, 1.0f);
        gl.glFinish();
        const double t2 = NowMs();
        Out("fresh_view_first_frame_ms", t2 - t1);
        Out("fresh_view_first_total_ms", t2 - t0);
        std::vector<uint8_t> rgba;
        uint64_t h = 1469598103934665603ull;
        if (static_cast<render::OpenGLRenderer2D*>(fresh.get())->ReadColorTarget(rgba))
            for (uint8_t b : rgba) h = (h ^ b) * 1099511628211ull;
        Out("all_frame_fnv", h);
    }

    double uvsOnly = 0;
    for (int i = 0; i < reps; ++i) {
        for (size_t l = 0; l < mesh.uvs.size(); l += 2) mesh.uvs[l] += (i % 2 ? -1e-4f : 1e-4f);
        ctx.BeginFrame();
        const double t0 = NowMs();
        r->UpdateUVsOnly(mesh, &sel, edges, 0.001f, 3.0f, false, true, true, false, false, false, 0, 0xFFFFFFFFu);
        uvsOnly += NowMs() - t0;
    }
    Out("uvs_only_ms", uvsOnly / reps);

    const uint32_t fastCount = std::max(1u, mesh.L / 100);
    const double fast = MeanMs(int(frames), [&](int i) {
        const uint32_t first = uint32_t((uint64_t(i) * 7919u * fastCount) % std::max(1u, mesh.L - fastCount));
        r->UpdateUVCoordinatesFast(mesh.uvs, mesh.L, first, fastCount);
    });
    gl.glFinish();
    Out("uv_fast_ms", fast);
    r->UpdateUVsOnly(mesh, &sel, edges, 0.001f, 3.0f, false, true, true, true, true, false, 0, 0xFFFFFFFFu);

    const uint32_t selCount = std::max(1u, mesh.P / 100);
    const double selection = MeanMs(int(frames), [&](int i) {
        for (uint32_t k = 0; k < selCount; ++k) sel.SelectPoly((uint32_t(i) * selCount + k) % mesh.P, i % 2 == 0);
        r->UpdateSelection(&sel, mesh, light, nullptr);
    });
    Out("selection_ms", selection);

    Camera2D zoom = all;
    zoom.ZoomAtCenter(10.0f, ImVec2(float(W), float(H)));  // a tenth of each side: 1 % of the layout
    r->EnsureRenderTarget(W, H);
    const bool wire = args.GetInt("wire", 1, &ok) != 0;
    auto frameWith = [&](const Camera2D& cam, bool withWire, bool withBorders) {
        r->MarkRenderTargetDirty();
        r->Render2D(cam, W, H, render::kUVOverlayShaded, withWire, withBorders, false, false, false, false, 10.24f,
                    2048.0f, 0.001f, 2.8f, 0.85f, 0.85f, 0.45f, 3.0f, nullptr, 1.0f);
        gl.glFinish();
    };
    auto frame = [&](const Camera2D& cam) { frameWith(cam, wire, true); };
    frame(all);
    Out("frame_ms_all", MeanMs(int(frames), [&](int) { frame(all); }));
    Out("all_frame_laid", uint64_t(r->LastFrameStats().wholeLaid));
    frame(zoom);
    const double zoomMs = MeanMs(int(frames), [&](int) { frame(zoom); });
    Out("frame_ms_zoom", zoomMs);
    Out("zoom_triangles_drawn", r->LastFrameStats().trianglesDrawn);
    Out("zoom_wire_indices_drawn", r->LastFrameStats().wireIndicesDrawn);
    Out("zoom_fill_wire", uint64_t(r->LastFrameStats().fillWire));
    Out("zoom_fill_laid", uint64_t(r->LastFrameStats().fillLaid));
    {
        // The zoomed frame's pixels, as one number: two builds that draw it
        // alike print the same.
        std::vector<uint8_t> rgba;
        uint64_t h = 1469598103934665603ull;
        if (r->ReadColorTarget(rgba))
            for (uint8_t b : rgba) h = (h ^ b) * 1099511628211ull;

        Out("zoom_frame_fnv", h);
    }
    {
        const uint64_t keep = r->Limits().fillWireTriangles;
        r->Limits().fillWireTriangles = 0;
        frame(zoom);
        Out("frame_ms_zoom_quads", MeanMs(int(frames), [&](int) { frame(zoom); }));
        r->Limits().fillWireTriangles = keep;
    }
    frameWith(zoom, false, false);
    Out("frame_ms_zoom_fill", MeanMs(int(frames), [&](int) { frameWith(zoom, false, false); }));
    frameWith(zoom, false, true);
    Out("frame_ms_zoom_no_wire", MeanMs(int(frames), [&](int) { frameWith(zoom, false, true); }));
    const int skipReps = 1000;
    const double skipMs = MeanMs(skipReps, [&](int) {
        r->Render2D(zoom, W, H, render::kUVOverlayShaded, true, true, false, false, false, false, 10.24f, 2048.0f,
                    0.001f, 2.8f, 0.85f, 0.85f, 0.45f, 3.0f, nullptr, 1.0f);
    });
    if (r->WasRenderedThisFrame()) return Fail("an unchanged frame was drawn again");
    Out("frame_skip_us", skipMs * 1000.0);
    Camera2D away = zoom;
    away.pan = ImVec2(-1e6f, -1e6f);
    Out("frame_ms_empty_view", MeanMs(int(frames), [&](int) { frame(away); }));

    // Every edge selected (Select All in edge mode): the whole view with its
    // selected edges' highlight, laid per pixel where the renderer does, and
    // drawn as quads (runs stop after 3 s); then nothing selected again.
    sel.SetElementMode(SelectionElement::Edge, true);
    sel.SelectAll(mesh);
    ctx.BeginFrame();
    const double overlaysT0 = NowMs();
    r->UpdateSelection(&sel, mesh, light, nullptr);
    r->Update2DOverlayBuffers(mesh, &sel, nullptr, false, nullptr);
    Out("select_all_overlays_ms", NowMs() - overlaysT0);
    frame(all);
    Out("frame_ms_select_all", MeanMs(int(frames), [&](int) { frame(all); }));
    Out("select_all_edges_laid", r->LastFrameStats().splatEdges);
    frame(zoom);
    Out("frame_ms_select_all_zoom", MeanMs(int(frames), [&](int) { frame(zoom); }));
    {
        const uint64_t keep = r->Limits().splatSelectedEdges;
        r->Limits().splatSelectedEdges = 0;
        Out("frame_ms_select_all_quads", MeanMsWithin(int(frames), 3000.0, [&](int) { frame(all); }));
        r->Limits().splatSelectedEdges = keep;
    }
    sel.DeselectAll();
    r->UpdateSelection(&sel, mesh, light, nullptr);
    r->Update2DOverlayBuffers(mesh, &sel, nullptr, false, nullptr);

    // A live transform (G drag) of the polygons whose first corner lies in
    // the left half of the tile: each moved frame draws the whole view anew
    // with the moved corners shifted; and of every polygon.
    {
        std::vector<uint32_t> scratch, half, every(mesh.L);
        const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(mesh, scratch);
        for (uint32_t p = 0; p + 1 < first.size(); ++p)
            if (first[p] < first[p + 1] && mesh.uvs[2ull * first[p]] < 0.5f)
                for (uint32_t l = first[p]; l < first[p + 1]; ++l) half.push_back(l);
        for (uint32_t l = 0; l < mesh.L; ++l) every[l] = l;
        auto moving = [&](const std::vector<uint32_t>& loops, const Camera2D& cam) {
            r->SetTransformMaskLoops(loops, false);
            frame(cam);
            const double ms = MeanMs(int(frames), [&](int i) {
                r->SetTransformPreview(true, 0.01f * float(i + 1), 0.003f * float(i + 1), 0, 0, 0, 1, 1);
                frame(cam);
            });
            r->SetTransformPreview(false, 0, 0, 0, 0, 0, 1, 1);
            r->ClearTransformMask();
            return ms;
        };
        Out("frame_ms_move_half", moving(half, all));
        Out("move_half_laid", uint64_t(r->LastFrameStats().wholeLaid));
        Out("frame_ms_move_all", moving(every, all));
        Out("frame_ms_move_half_zoom", moving(half, zoom));
    }

    // The baseline: one plain buffer of three UVs per triangle, one program.
    GLuint prog = 0;
    std::string err;
    if (!render::LinkProgramStagesFrom(kNaiveTable, gl, "naive_2d", "naive_2d.vert", nullptr, "naive_2d.frag", prog,
                                       &err))
        return Fail("baseline program: " + err);
    std::vector<uint32_t> scratch;
    auto first = vesk_uv::PolyFirstLoops(mesh, scratch);
    std::vector<float> flat;
    flat.reserve(size_t(r->TriangleIndexCount()) * 2);
    for (uint32_t p = 0; p < mesh.P; ++p) {
        const int32_t n = (*mesh.poly_sizes)[p];
        for (int32_t k = 1; k + 1 < n; ++k)
            for (uint32_t l : {first[p], first[p] + uint32_t(k), first[p] + uint32_t(k) + 1})
                flat.insert(flat.end(), {mesh.uvs[2 * size_t(l)], mesh.uvs[2 * size_t(l) + 1]});
    }
    GLuint vbo = 0, vao = 0, tex = 0, fbo = 0;
    gl.glCreateBuffers(1, &vbo);
    gl.glNamedBufferData(vbo, GLsizeiptr(flat.size() * 4), flat.data(), GL_STATIC_DRAW);
    gl.glCreateVertexArrays(1, &vao);
    gl.glEnableVertexArrayAttrib(vao, 0);
    gl.glVertexArrayAttribFormat(vao, 0, 2, GL_FLOAT, GL_FALSE, 0);
    gl.glVertexArrayAttribBinding(vao, 0, 0);
    gl.glVertexArrayVertexBuffer(vao, 0, vbo, 0, 8);
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    gl.glTextureStorage2D(tex, 1, GL_RGBA8, W, H);
    gl.glCreateFramebuffers(1, &fbo);
    gl.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, tex, 0);
    const GLint viewLoc = gl.glGetUniformLocation(prog, "uView");
    const GLint sizeLoc = gl.glGetUniformLocation(prog, "uSize");
    auto drawTriangles = [&]() {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl.glViewport(0, 0, W, H);
        const float clear[4] = {0, 0, 0, 0};
        gl.glClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear);
        gl.glUseProgram(prog);
        gl.glBindVertexArray(vao);
        gl.glDrawArrays(GL_TRIANGLES, 0, GLsizei(flat.size() / 2));
    };
    auto naive = [&]() {
        drawTriangles();
        gl.glFinish();
    };
    // The render table has no vec4 uniform setter; the driver has.
    using Uniform4f = void (*)(GLuint, GLint, GLfloat, GLfloat, GLfloat, GLfloat);
    using Uniform2f = void (*)(GLuint, GLint, GLfloat, GLfloat);
    auto u4 = reinterpret_cast<Uniform4f>(ctx.Window().LookupProc("glProgramUniform4f"));
    auto u2 = reinterpret_cast<Uniform2f>(ctx.Window().LookupProc("glProgramUniform2f"));
    if (u4 == nullptr || u2 == nullptr) return Fail("glProgramUniform4f missing");
    u4(prog, viewLoc, zoom.pan.x, zoom.pan.y, zoom.zoom, 0);
    u2(prog, sizeLoc, float(W), float(H));
    naive();
    const double naiveMs = MeanMsWithin(int(frames), 3000.0, [&](int) { naive(); });
    Out("naive_frame_ms", naiveMs);
    {
        // The same picture: the triangles, then every side's line over them.
        GLuint wireProg = 0;
        if (!render::LinkProgramStagesFrom(kNaiveTable, gl, "naive_wire_2d", "naive_wire_2d.vert", nullptr,
                                           "naive_wire_2d.frag", wireProg, &err))
            return Fail("baseline wire program: " + err);
        std::vector<float> ends;
        ends.reserve(size_t(mesh.L) * 4);
        for (uint32_t p = 0; p < mesh.P; ++p) {
            const uint32_t n = uint32_t(std::max(0, (*mesh.poly_sizes)[p]));
            for (uint32_t k = 0; k < n && n >= 2; ++k) {
                const uint32_t a = first[p] + k, b = first[p] + (k + 1) % n;
                ends.insert(ends.end(), {mesh.uvs[2 * size_t(a)], mesh.uvs[2 * size_t(a) + 1], mesh.uvs[2 * size_t(b)],
                                         mesh.uvs[2 * size_t(b) + 1]});
            }
        }
        GLuint ebo = 0, evao = 0;
        gl.glCreateBuffers(1, &ebo);
        gl.glNamedBufferData(ebo, GLsizeiptr(ends.size() * 4), ends.data(), GL_STATIC_DRAW);
        gl.glCreateVertexArrays(1, &evao);
        gl.glEnableVertexArrayAttrib(evao, 0);
        gl.glVertexArrayAttribFormat(evao, 0, 4, GL_FLOAT, GL_FALSE, 0);
        gl.glVertexArrayAttribBinding(evao, 0, 0);
        gl.glVertexArrayVertexBuffer(evao, 0, ebo, 0, 16);
        using Divisor = void (*)(GLuint, GLuint, GLuint);
        using DrawInstanced = void (*)(GLenum, GLint, GLsizei, GLsizei);
        auto divisor = reinterpret_cast<Divisor>(ctx.Window().LookupProc("glVertexArrayBindingDivisor"));
        auto drawInstanced = reinterpret_cast<DrawInstanced>(ctx.Window().LookupProc("glDrawArraysInstanced"));
        if (divisor == nullptr || drawInstanced == nullptr) return Fail("glDrawArraysInstanced missing");
        divisor(evao, 0, 1);
        u4(wireProg, gl.glGetUniformLocation(wireProg, "uView"), zoom.pan.x, zoom.pan.y, zoom.zoom, 0);
        u2(wireProg, gl.glGetUniformLocation(wireProg, "uSize"), float(W), float(H));
        const GLsizei sides = GLsizei(ends.size() / 4);
        auto picture = [&]() {
            drawTriangles();
            gl.glEnable(GL_BLEND);
            gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            gl.glUseProgram(wireProg);
            gl.glBindVertexArray(evao);
            drawInstanced(GL_TRIANGLE_STRIP, 0, 4, sides);
            gl.glDisable(GL_BLEND);
            gl.glFinish();
        };
        picture();
        const double pictureMs = MeanMsWithin(int(frames), 3000.0, [&](int) { picture(); });
        Out("naive_picture_frame_ms", pictureMs);
        Out("zoom_vs_naive", zoomMs / naiveMs);
        Out("zoom_vs_naive_picture", zoomMs / pictureMs);
        gl.glBindVertexArray(0);
        gl.glDeleteProgram(wireProg);
        ctx.DeleteBufferSafe(ebo);
        ctx.DeleteVertexArraySafe(evao);
    }
    {
        // The triangles whose centre lies in the zoomed view, alone.
        const float u0 = -zoom.pan.x / zoom.zoom, u1 = (float(W) - zoom.pan.x) / zoom.zoom;
        const float v0 = 1.0f - (float(H) - zoom.pan.y) / zoom.zoom, v1 = 1.0f + zoom.pan.y / zoom.zoom;
        std::vector<float> inView;
        for (size_t t = 0; t + 6 <= flat.size(); t += 6) {
            const float cu = (flat[t] + flat[t + 2] + flat[t + 4]) / 3.0f;
            const float cv = (flat[t + 1] + flat[t + 3] + flat[t + 5]) / 3.0f;
            if (cu >= u0 && cu <= u1 && cv >= v0 && cv <= v1) inView.insert(inView.end(), flat.begin() + t, flat.begin() + t + 6);
        }
        Out("naive_visible_triangles", uint64_t(inView.size() / 6));
        gl.glNamedBufferData(vbo, GLsizeiptr(inView.size() * 4), inView.data(), GL_STATIC_DRAW);
        flat.resize(inView.size());
        naive();
        Out("naive_visible_frame_ms", MeanMsWithin(int(frames), 3000.0, [&](int) { naive(); }));
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteProgram(prog);
    ctx.DeleteBufferSafe(vbo);
    ctx.DeleteVertexArraySafe(vao);
    ctx.DeleteFramebufferSafe(fbo);
    ctx.DeleteTextureSafe(tex);
    Out("peak_rss_mb", PeakRssMb());
    base.reset();
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("render2d", "(--tris N | --file F) [--threads T] [--frames K] [--wire 0|1]", RunRender2D);
