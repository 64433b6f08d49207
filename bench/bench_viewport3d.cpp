// plyra_bench viewport3d: the 3D view run headless (no renderer) on a
// generated or loaded mesh, its projection pass, occlusion grid and vertex
// hover timed beside a cacheless brute-force reference (every vertex
// projected, the winner ray-tested against the mesh).
#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "editor/viewport3d.h"

namespace plyra::bench {
namespace {

// The pointer's distance in pixels to where vertex v projects.
float ScreenDistance(const Viewport3D& view, int32_t v, ImVec2 mouse) {
    Vec3 p;
    ImVec2 s;
    float w = 0.0f;
    if (!view.VertexPosition(uint32_t(v), p) || !view.ProjectPoint(p, s, w)) return 1e30f;
    return std::hypot(s.x - mouse.x, s.y - mouse.y);
}

// The nearest projected vertex within 15 px that no earlier surface hides:
// every vertex projected, the candidates ray-tested nearest first.
int32_t BruteHoverVertex(const Viewport3D& view, ImVec2 mouse) {
    const SharedMesh& m = *view.mesh;
    const Vec3 eye = view.camera.GetEyePos();
    std::vector<std::pair<float, uint32_t>> near;
    for (uint32_t v = 0; v < m.V; ++v) {
        Vec3 p;
        ImVec2 s;
        float w = 0.0f;
        if (!view.VertexPosition(v, p) || !view.ProjectPoint(p, s, w)) continue;
        const float d2 = (s.x - mouse.x) * (s.x - mouse.x) + (s.y - mouse.y) * (s.y - mouse.y);
        if (d2 <= 225.0f) near.emplace_back(d2, v);
    }
    std::sort(near.begin(), near.end());
    for (const auto& [d2, v] : near) {
        Vec3 p;
        view.VertexPosition(v, p);
        const Vec3 ev = p - eye;
        const float L = Length(ev);
        float t = 0.0f;
        int poly = -1, hv = -1, a = -1, b = -1;
        if (L > 1e-6f && SelectionShapes::Raycast3D(eye, ev / L, m, t, poly, hv, a, b, view.selection) &&
            t < L - std::max(0.004f * L, 1e-5f)) {
            bool corner = false;
            const auto& off = view.selection->poly_loop_offsets;
            if (poly >= 0 && size_t(poly) + 1 < off.size())
                for (uint32_t l = off[size_t(poly)]; l < off[size_t(poly) + 1]; ++l)
                    corner = corner || view.selection->loop_vert[l] == v;
            if (!corner) continue;
        }
        return int32_t(v);
    }
    return -1;
}

int RunViewport3D(const BenchArgs& args) {
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const int64_t K = args.GetInt("frames", 50, &ok);
    if (!ok || K < 1 || K > 100000) return Fail("--frames takes a whole number from 1 to 100000");
    SharedMesh mesh;
    std::string mesh_error;
    if (!LoadOrMakePickBenchMesh(args, false, mesh, &mesh_error)) return Fail(mesh_error);
    Out("polys", mesh.P);
    Out("verts", mesh.V);

    ImGuiContext* ctx = ImGui::CreateContext();
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    sel.element_mode = SelectionElement::Vertex;
    Viewport3D view(std::make_shared<SharedMesh>(std::move(mesh)));
    view.selection = &sel;
    view.UpdateMesh(*view.mesh, false);
    view.frameOrigin = ImVec2(0.0f, 0.0f);
    view.frameWidth = 1280;
    view.frameHeight = 720;
    view.frameViewProj = Mat4::Multiply(view.camera.GetViewMatrix(), view.camera.GetProjMatrix(1280, 720));

    // Projection pass against a serial reference.
    const uint32_t V = view.mesh->V;
    std::vector<ImVec2> s(V), ref(V);
    std::vector<uint8_t> valid(V, 0), refValid(V, 0);
    double t0 = NowMs();
    ProjectVerticesToScreen(*view.mesh->positions, V, view.frameViewProj, view.frameOrigin, 1280, 720, s, valid, 0);
    const double project = NowMs() - t0;
    t0 = NowMs();
    ProjectVerticesToScreen(*view.mesh->positions, V, view.frameViewProj, view.frameOrigin, 1280, 720, ref, refValid,
                            1);
    const double projectBrute = NowMs() - t0;
    // The threaded pass must give the serial one's result exactly: the same
    // vertices in front of the camera and, for each, the same screen point.
    uint64_t mismatches = 0;
    for (uint32_t v = 0; v < V; ++v)
        if (valid[v] != refValid[v] || (valid[v] && (s[v].x != ref[v].x || s[v].y != ref[v].y))) ++mismatches;
    Out("project_ms", project);
    Out("project_ms_brute", projectBrute);
    Out("project_speedup", projectBrute / std::max(project, 1e-6));

    // The ray hierarchy is built once per mesh, before the first pick of
    // either side; timing it inside the first hover frame would charge the
    // view alone for it.
    t0 = NowMs();
    plyra_selection_detail::BVHPickCache().EnsureValid(*view.mesh);
    Out("pick_hierarchy_build_ms", NowMs() - t0);
    t0 = NowMs();
    view.PreparePickingCaches(true);
    Out("occlusion_build_ms", NowMs() - t0);

    // Hover over a diagonal of the image, K frames.
    double hover = 0.0, brute = 0.0;
    for (int64_t k = 0; k < K; ++k) {
        const float f = (float(k) + 0.5f) / float(K);
        const ImVec2 mouse(200.0f + 880.0f * f, 100.0f + 520.0f * f);
        t0 = NowMs();
        const int32_t a = view.PickVertexAt(mouse, nullptr);
        hover += NowMs() - t0;
        t0 = NowMs();
        const int32_t b = BruteHoverVertex(view, mouse);
        brute += NowMs() - t0;
        // The view breaks near ties by depth (squared pixel distances within
        // 4 of each other), so two different vertices agree when they tie; a
        // miss on one side or a vertex farther than that is a mismatch.
        const auto d2 = [&](int32_t v) {
            const float d = ScreenDistance(view, v, mouse);
            return d * d;
        };
        if ((a < 0) != (b < 0) || (a >= 0 && a != b && d2(a) > d2(b) + 4.0f)) {
            ++mismatches;
            if (args.Has("verbose"))
                std::printf("# mismatch at %.1f,%.1f: view %d (%.2f px) brute %d (%.2f px)\n", mouse.x, mouse.y, a,
                            a >= 0 ? ScreenDistance(view, a, mouse) : -1.0f, b, b >= 0 ? ScreenDistance(view, b, mouse) : -1.0f);
        }
    }
    Out("hover_vertex_us", 1000.0 * hover / double(K));
    Out("hover_vertex_us_brute", 1000.0 * brute / double(K));
    Out("hover_vertex_speedup", brute / std::max(hover, 1e-6));
    Out("mismatches", mismatches);
    view.selection = nullptr;
    ImGui::DestroyContext(ctx);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("viewport3d", "(--shape sphere|grid --polys N | --file F) [--threads T] [--frames K]",
                    RunViewport3D);

}  // namespace plyra::bench
