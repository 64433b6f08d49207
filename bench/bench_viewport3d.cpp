// plyra_bench viewport3d: the 3D view run headless (no renderer) on a
// generated or loaded mesh, frame by frame with scripted input: its
// projection pass, occlusion grid, vertex and edge hover, seam snap and the
// box, lasso and brush gestures, each timed beside a cacheless brute-force
// reference (hover: every element projected, the winner ray-tested against
// the mesh; shapes: every vertex tested, X-Ray on). --window adds frame
// times of the real OpenGL renderer in a window.
#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/shell.h"
#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "editor/viewport3d/viewport3d.h"
#include "platform/platform_io.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/pick_meshes.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/ui_anim.h"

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

// The nearest edge within 14 px whose midpoint no other surface hides.
// Above 80,000 edges the hover looks only around the polygon under the
// cursor and never scans the whole mesh, so where the ray misses the mesh
// (just off its rim) nothing is hovered on either side.
int32_t BruteHoverEdge(const Viewport3D& view, ImVec2 mouse, bool scanAll) {
    const SharedMesh& m = *view.mesh;
    const Vec3 eye = view.camera.GetEyePos();
    if (!scanAll) {
        Vec3 o, dir;
        SelectionShapes::ScreenToRay(mouse.x, mouse.y, view.frameOrigin, view.frameWidth, view.frameHeight,
                                     view.camera, o, dir);
        float t = 0.0f;
        int poly = -1, hv = -1, a = -1, b = -1;
        if (!SelectionShapes::Raycast3D(o, dir, m, t, poly, hv, a, b, view.selection)) return -1;
    }
    std::vector<std::pair<float, uint32_t>> near;
    for (uint32_t e = 0; e < m.E; ++e) {
        const int32_t a = (*m.edges)[size_t(e) * 2], b = (*m.edges)[size_t(e) * 2 + 1];
        Vec3 pa, pb;
        ImVec2 sa, sb;
        float w = 0.0f;
        if (a < 0 || b < 0 || !view.VertexPosition(uint32_t(a), pa) || !view.VertexPosition(uint32_t(b), pb) ||
            !view.ProjectPoint(pa, sa, w) || !view.ProjectPoint(pb, sb, w))
            continue;
        const float d = SelectionShapes::DistPointToSegment2D(mouse.x, mouse.y, sa.x, sa.y, sb.x, sb.y);
        if (d <= 14.0f) near.emplace_back(d, e);
    }
    std::sort(near.begin(), near.end());
    for (const auto& [d, e] : near) {
        const uint32_t a = uint32_t((*m.edges)[size_t(e) * 2]), b = uint32_t((*m.edges)[size_t(e) * 2 + 1]);
        Vec3 pa, pb;
        view.VertexPosition(a, pa);
        view.VertexPosition(b, pb);
        const Vec3 mid = (pa + pb) * 0.5f;
        const Vec3 ev = mid - eye;
        const float L = Length(ev);
        float t = 0.0f;
        int poly = -1, hv = -1, ea = -1, eb = -1;
        if (L > 1e-6f && SelectionShapes::Raycast3D(eye, ev / L, m, t, poly, hv, ea, eb, view.selection) &&
            t < L - std::max(0.004f * L, 1e-5f)) {
            int corners = 0;
            const auto& off = view.selection->poly_loop_offsets;
            if (poly >= 0 && size_t(poly) + 1 < off.size())
                for (uint32_t l = off[size_t(poly)]; l < off[size_t(poly) + 1]; ++l)
                    corners += view.selection->loop_vert[l] == a || view.selection->loop_vert[l] == b;
            if (corners < 2) continue;
        }
        return int32_t(e);
    }
    return -1;
}

// The nearest seam vertex within 16.25 px, every vertex projected.
int32_t BruteSeamVertex(const Viewport3D& view, ImVec2 mouse) {
    const SelectionState& s = *view.selection;
    float best = 16.25f * 16.25f;
    int32_t out = -1;
    for (uint32_t v = 0; v < view.mesh->V && v < s.seam_vertex_degree.size(); ++v) {
        if (s.seam_vertex_degree[v] == 0) continue;
        Vec3 p;
        ImVec2 sp;
        float w = 0.0f;
        if (!view.VertexPosition(v, p) || !view.ProjectPoint(p, sp, w)) continue;
        const float d2 = (sp.x - mouse.x) * (sp.x - mouse.x) + (sp.y - mouse.y) * (sp.y - mouse.y);
        if (d2 < best) {
            best = d2;
            out = int32_t(v);
        }
    }
    return out;
}

// Screen positions of every vertex, from scratch (the shapes' reference).
void ProjectAll(const Viewport3D& view, std::vector<ImVec2>& s, std::vector<uint8_t>& ok) {
    const uint32_t V = view.mesh->V;
    s.assign(V, ImVec2(0.0f, 0.0f));
    ok.assign(V, 0);
    for (uint32_t v = 0; v < V; ++v) {
        Vec3 p;
        float w = 0.0f;
        ok[v] = view.VertexPosition(v, p) && view.ProjectPoint(p, s[v], w);
    }
}

// The view drawn frame by frame with scripted mouse input, as the shell
// would drive it.
struct FrameDriver {
    Viewport3D& view;
    void Frame(ImVec2 mouse, bool left) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(1296.0f, 820.0f));
        view.Render(nullptr, "3D Viewport");
        ImGui::Render();
    }
    // A press at the first point, a drag through the rest and a release at
    // the last; returns the release frame's time in milliseconds.
    double Gesture(const std::vector<ImVec2>& path, double* dragMs = nullptr) {
        Frame(path.front(), false);
        Frame(path.front(), true);
        double drag = 0.0;
        for (size_t i = 1; i < path.size(); ++i) {
            const double t0 = NowMs();
            Frame(path[i], true);
            drag += NowMs() - t0;
        }
        if (dragMs) *dragMs = drag / double(std::max<size_t>(path.size() - 1, 1));
        const double t0 = NowMs();
        Frame(path.back(), false);
        const double release = NowMs() - t0;
        ImGui::GetIO().DeltaTime = 1.0f;  // no double click with the next gesture
        Frame(path.back(), false);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        return release;
    }
};

// Frame times of the view with the real OpenGL renderer in the shell's
// window (needs a display), the camera turning a little every frame so
// that every frame draws the scene.
int RunWindowFrames(const std::shared_ptr<SharedMesh>& mesh, SelectionState& sel, int64_t K) {
    std::error_code ec;
    const auto base =
        std::filesystem::temp_directory_path(ec) / ("plyra_bench_vp3d_" + std::to_string(std::time(nullptr)));
    std::filesystem::create_directories(base / "run", ec);
    std::filesystem::permissions(base / "run", std::filesystem::perms::owner_all, ec);
    std::filesystem::create_directories(base / "cfg" / "Plyra", ec);
    std::ofstream(base / "cfg" / "Plyra" / "plyra_settings.ini") << "welcome_completed=1\n";
    plyra::platform::SetEnv("XDG_CONFIG_HOME", (base / "cfg").c_str());
    plyra::platform::SetEnv("XDG_RUNTIME_DIR", (base / "run").c_str());
    Viewport3D view(mesh);
    view.selection = &sel;
    std::vector<double> frames;
    double last = 0.0;
    bool ready = false;
    plyra::app::ShellHooks hooks;
    hooks.draw_shell_gui = false;
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer* r) {
        ready = view.Init(r);
        view.UpdateMesh(*view.mesh, false);
    };
    hooks.draw_gui = [&] {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(1296.0f, 820.0f));
        view.camera.yaw += 0.5f;
        view.Render(nullptr, "3D Viewport");
        UiAnim::AnimatingFlag() = true;  // no idle throttling between frames
    };
    hooks.after_render = [&](vesk_uv::render::IRenderer*) {
        const double now = NowMs();
        if (last > 0.0) frames.push_back(now - last);
        last = now;
    };
    // A few frames to settle (framing, first uploads) before the count.
    hooks.keep_running = [&](const plyra::app::ShellStats&) { return int64_t(frames.size()) < K + 5; };
    hooks.on_stopping = [&](const plyra::app::ShellStats&) { view.Cleanup(); };
    const int rc = plyra::app::RunShell({"Plyra"}, hooks);
    view.selection = nullptr;
    std::filesystem::remove_all(base, ec);
    if (rc != 0 || !ready) return Fail("the window did not start (needs a display)");
    frames.erase(frames.begin(), frames.begin() + std::min<size_t>(5, frames.size()));
    if (frames.empty()) return Fail("no frames drawn");
    double sum = 0.0;
    for (double f : frames) sum += f;
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    Out("window_frames", uint64_t(frames.size()));
    Out("frame_ms_mean", sum / double(frames.size()));
    Out("frame_ms_p95", sorted[std::min(sorted.size() - 1, size_t(0.95 * double(sorted.size())))]);
    return 0;
}

int RunViewport3D(const BenchArgs& args) {
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const int64_t K = args.GetInt("frames", 50, &ok);
    if (!ok || K < 1 || K > 100000) return Fail("--frames takes a whole number from 1 to 100000");
    SharedMesh mesh;
    std::string mesh_error;
    if (!LoadOrMakePickBenchMesh(args, false, mesh, &mesh_error)) return Fail(mesh_error);
    if (mesh.E == 0 && mesh.topology) {
        // The edge hover and the seams need the edge table.
        auto t = std::make_shared<MeshTopology3D>(*mesh.topology);
        t->edges = plyra::test::UniqueEdges(t->poly_sizes, t->loop_verts);
        mesh.E = uint32_t(t->edges.size() / 2);
        mesh.SetTopology(std::move(t));
        mesh.seams.assign(mesh.E, 0);
    }
    Out("polys", mesh.P);
    Out("verts", mesh.V);

    // Headless until the window part, which runs in the shell's own context.
    auto gui = std::make_unique<plyra_test::HeadlessGuiContext>(1400.0f, 900.0f);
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
                            a >= 0 ? ScreenDistance(view, a, mouse) : -1.0f, b,
                            b >= 0 ? ScreenDistance(view, b, mouse) : -1.0f);
        }
    }
    Out("hover_vertex_us", 1000.0 * hover / double(K));
    Out("hover_vertex_us_brute", 1000.0 * brute / double(K));
    Out("hover_vertex_speedup", brute / std::max(hover, 1e-6));

    // Edge hover.
    sel.element_mode = SelectionElement::Edge;
    hover = brute = 0.0;
    for (int64_t k = 0; k < K; ++k) {
        const float f = (float(k) + 0.5f) / float(K);
        const ImVec2 mouse(200.0f + 880.0f * f, 100.0f + 520.0f * f);
        t0 = NowMs();
        const bool scanAll = view.mesh->E <= 80000u;
        const int32_t a = view.PickEdgeAt(mouse, nullptr, scanAll);
        hover += NowMs() - t0;
        t0 = NowMs();
        const int32_t b = BruteHoverEdge(view, mouse, scanAll);
        brute += NowMs() - t0;
        if ((a < 0) != (b < 0)) {
            ++mismatches;
            if (args.Has("verbose"))
                std::printf("# edge mismatch at %.1f,%.1f: view %d brute %d\n", mouse.x, mouse.y, a, b);
        }
    }
    Out("hover_edge_us", 1000.0 * hover / double(K));
    Out("hover_edge_us_brute", 1000.0 * brute / double(K));
    Out("hover_edge_speedup", brute / std::max(hover, 1e-6));

    // Seam snap, on a scatter of seam edges (timing only: the view prefers
    // open seam ends, the reference takes the nearest seam vertex).
    for (uint32_t e = 0; e < view.mesh->E; e += 37) view.mesh->seams[e] = 1;
    sel.RebuildSeamSnapCache(*view.mesh);
    vesk_uv::AppSettings settings;
    settings.snap_to_seams = true;
    view.settings = &settings;
    hover = brute = 0.0;
    for (int64_t k = 0; k < K; ++k) {
        const float f = (float(k) + 0.5f) / float(K);
        const ImVec2 mouse(200.0f + 880.0f * f, 620.0f - 520.0f * f);
        uint32_t v = 0;
        Vec3 wp;
        ImVec2 sp;
        bool end = false;
        t0 = NowMs();
        view.PickSeamSnap(mouse, true, v, wp, sp, end);
        hover += NowMs() - t0;
        t0 = NowMs();
        (void)BruteSeamVertex(view, mouse);
        brute += NowMs() - t0;
    }
    Out("seam_snap_us", 1000.0 * hover / double(K));
    Out("seam_snap_us_brute", 1000.0 * brute / double(K));
    Out("seam_snap_speedup", brute / std::max(hover, 1e-6));
    view.settings = nullptr;

    // Box, lasso and brush through the window, X-Ray on against the
    // reference, then X-Ray off (timed only).
    FrameDriver drive{view};
    sel.element_mode = SelectionElement::Vertex;
    drive.Frame(ImVec2(640.0f, 400.0f), false);
    std::vector<ImVec2> scr;
    std::vector<uint8_t> scrOk;
    const ImVec2 o = view.frameOrigin;
    const float W = float(view.frameWidth), H = float(view.frameHeight);
    // Whole pixels, as the GUI rounds the mouse position.
    auto at = [&](float fx, float fy) { return ImVec2(std::floor(o.x + W * fx), std::floor(o.y + H * fy)); };
    // want: 1 inside, 2 within half a pixel of the shape's outline, where
    // the view's 3D frustum and the reference's 2D test may round apart.
    auto compare = [&](const std::vector<uint8_t>& want, const char* what) {
        uint64_t bad = 0;
        for (uint32_t v = 0; v < V; ++v)
            if (want[v] != 2) bad += (want[v] != 0) != sel.IsVertSelected(v);
        if (bad && args.Has("verbose")) {
            uint64_t extra = 0;
            for (uint32_t v = 0; v < V; ++v) extra += want[v] == 0 && sel.IsVertSelected(v);
            std::printf("# %s: %llu vertices differ, %llu selected by the view only\n", what, (unsigned long long)bad,
                        (unsigned long long)extra);
        }
        mismatches += bad;
    };
    struct Shape {
        const char* key;
        SelectionShape tool;
        std::vector<ImVec2> path;
    };
    std::vector<ImVec2> boxPath;
    for (int i = 0; i <= 6; ++i) boxPath.push_back(at(0.3f + 0.05f * float(i), 0.25f + 0.07f * float(i)));
    std::vector<ImVec2> lassoPath;
    for (int i = 0; i <= 24; ++i) {
        const float a = 6.2831853f * float(i) / 24.0f;
        const float r = 0.18f + 0.06f * std::sin(3.0f * a);
        lassoPath.push_back(at(0.5f + r * std::cos(a) * H / W, 0.5f + r * std::sin(a)));
    }
    std::vector<ImVec2> brushPath;
    for (int i = 0; i <= 10; ++i) brushPath.push_back(at(0.35f + 0.03f * float(i), 0.45f + 0.01f * float(i)));
    const std::vector<Shape> shapes = {{"box_ms", SelectionShape::Box, boxPath},
                                       {"lasso_ms", SelectionShape::Lasso, lassoPath},
                                       {"brush_ms", SelectionShape::Paint, brushPath}};
    for (const Shape& sh : shapes) {
        sel.shape_tool = sh.tool;
        sel.brush_radius = 40.0f;
        for (int pass = 0; pass < 2; ++pass) {
            view.xRay = pass == 0;
            sel.DeselectAll();
            double drag = 0.0;
            const double release = drive.Gesture(sh.path, &drag);
            const double ms = sh.tool == SelectionShape::Paint ? drag : release;
            const std::string key = std::string(sh.key) + (pass == 0 ? "" : "_xray_off");
            Out(key.c_str(), ms);
            if (pass != 0) continue;
            if (sh.tool == SelectionShape::Box && view.mesh->V > Viewport3D::kLargeMeshVerts) {
                // The box's candidate query alone, what the reference scan
                // stands for (the release frame also applies the selection).
                std::vector<SelectionShapes::FrustumPlane> planes;
                t0 = NowMs();
                SelectionShapes::BuildScreenBoxFrustum(sh.path.front(), sh.path.back(), view.frameOrigin,
                                                       view.frameWidth, view.frameHeight, view.camera, planes);
                const size_t found = SelectionShapes::FrustumSelectVertices3D(planes, *view.mesh, &sel).size();
                Out("box_query_ms", NowMs() - t0);
                Out("box_selected", uint64_t(found));
            }
            // The reference, from scratch: every vertex projected and tested.
            t0 = NowMs();
            ProjectAll(view, scr, scrOk);
            std::vector<uint8_t> want(V, 0);
            auto near = [](float d) { return std::fabs(d) <= 0.5f; };
            if (sh.tool == SelectionShape::Box) {
                const ImVec2 a = sh.path.front(), b = sh.path.back();
                const ImVec2 lo(std::min(a.x, b.x), std::min(a.y, b.y)), hi(std::max(a.x, b.x), std::max(a.y, b.y));
                for (uint32_t v = 0; v < V; ++v) {
                    if (!scrOk[v]) continue;
                    const ImVec2 q = scr[v];
                    const bool in = q.x >= lo.x && q.x <= hi.x && q.y >= lo.y && q.y <= hi.y;
                    const bool edge = (near(q.x - lo.x) || near(q.x - hi.x)) && q.y >= lo.y - 0.5f && q.y <= hi.y + 0.5f;
                    const bool edge2 = (near(q.y - lo.y) || near(q.y - hi.y)) && q.x >= lo.x - 0.5f && q.x <= hi.x + 0.5f;
                    want[v] = (edge || edge2) ? 2 : in;
                }
            } else if (sh.tool == SelectionShape::Lasso) {
                // The outline the view kept (it drops points under 6 px apart).
                const std::vector<ImVec2>& outline = view.lassoPoints.size() >= 3 ? view.lassoPoints : sh.path;
                for (uint32_t v = 0; v < V; ++v) {
                    if (!scrOk[v]) continue;
                    float dmin = 1e30f;
                    for (size_t i = 0; i < outline.size(); ++i) {
                        const ImVec2 a = outline[i], b = outline[(i + 1) % outline.size()];
                        dmin = std::min(dmin, SelectionShapes::DistPointToSegment2D(scr[v].x, scr[v].y, a.x, a.y, b.x, b.y));
                    }
                    want[v] = dmin <= 0.5f ? 2 : SelectionShapes::PointInPolygon2D(scr[v].x, scr[v].y, outline);
                }
            } else {
                // Every frame of the stroke after the press paints its disc.
                const float r = sel.brush_radius;
                for (size_t i = 1; i < sh.path.size(); ++i) {
                    const ImVec2 c = sh.path[i];
                    for (uint32_t v = 0; v < V; ++v) {
                        if (!scrOk[v] || want[v] == 1) continue;
                        const float d = std::hypot(scr[v].x - c.x, scr[v].y - c.y) - r;
                        if (d <= -0.5f) want[v] = 1;
                        else if (d <= 0.5f) want[v] = 2;
                    }
                }
            }
            double ref = NowMs() - t0;
            if (sh.tool == SelectionShape::Paint) ref /= double(sh.path.size());
            Out((std::string(sh.key) + "_brute").c_str(), ref);
            Out((std::string(sh.key).substr(0, std::string(sh.key).size() - 3) + "_speedup").c_str(),
                ref / std::max(ms, 1e-6));
            compare(want, sh.key);
        }
    }
    view.xRay = false;
    Out("mismatches", mismatches);
    view.selection = nullptr;
    gui.reset();
    if (args.Has("window")) return RunWindowFrames(view.mesh, sel, K);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("viewport3d",
                    "(--shape sphere|grid --polys N | --file F) [--threads T] [--frames K] [--window] [--verbose]",
                    RunViewport3D);

}  // namespace plyra::bench
