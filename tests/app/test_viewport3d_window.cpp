// The 3D view in the running shell on a virtual display. A 3D target shown
// in a GUI window: the window pixel at the image centre equals the target's
// centre. The real view on a cube, driven through xdotool: the sky gradient
// at the image edges, the floor axes through the projected origin, a middle
// drag that turns the camera, and the toolbar collapse written at once. An
// imported textured model drawn with its albedo.
#include <GL/glcorearb.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "core/selection/camera3d.h"
#include "editor/viewport3d/viewport3d.h"
#include "io/image_decode.h"
#include "io/mesh_asset.h"
#include "io/mesh_io_manager.h"
#include "mesh_builders.h"
#include "platform/platform_window.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/gl3d/premultiplied_image.h"
#include "render/opengl_context.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/window_probes.h"
#include "tests/app/shell_test_rig.h"
#include "tests/app/xdo_script.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_anim.h"

namespace app = plyra::app;
namespace render = vesk_uv::render;

TEST(Viewport3DWindow, ShowsTheTargetAsRendered) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    app::ShellHooks hooks;
    hooks.draw_shell_gui = false;
    std::unique_ptr<render::IRenderer3D> r3d;
    render::OpenGLContext* gl = nullptr;
    Camera3D cam;
    cam.SetOrbitAngles(-30.0f, 20.0f);
    cam.SetDistance(4.0f);
    // A quad over the middle of the view.
    const SharedMesh mesh = plyra::test::MakeMesh({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, {{0, 1, 2, 3}});
    hooks.on_started = [&](GLFWwindow*, render::IRenderer* r) {
        gl = dynamic_cast<render::OpenGLContext*>(r);
        ASSERT_NE(gl, nullptr);
        r3d = r->CreateRenderer3D();
        ASSERT_NE(r3d, nullptr);
        r3d->UploadMesh(mesh, false, nullptr);
    };
    hooks.draw_gui = [&] {
        if (!r3d) return;
        ImGui::SetNextWindowPos(ImVec2(40, 60));
        ImGui::SetNextWindowSize(ImVec2(200, 200));
        ImGui::Begin("3D target", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(50, 70));
        r3d->RenderScene(cam, render::ShadingMode::Shaded, 128, 128, render::SceneDrawArgs{});
        render::DrawPremultipliedImage(*gl, r3d->GetRenderTargetTexture(), ImVec2(128, 128));
        ImGui::End();
        r3d->ResetRenderedThisFrameFlag();
    };
    uint8_t window[4] = {}, target[4] = {};
    hooks.after_render = [&](render::IRenderer*) {
        if (app::CurrentShellStats().frames_drawn != 3 || gl == nullptr) return;
        const auto& p = gl->Window().Procs();
        const int h = gl->Window().Height();
        p.glReadPixels(50 + 64, h - 1 - (70 + 64), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, window);
        GLuint fbo = 0;
        p.glCreateFramebuffers(1, &fbo);
        p.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, GLuint(r3d->GetRenderTargetTexture()), 0);
        GLint prev = 0;
        p.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev);
        p.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p.glReadPixels(64, 63, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, target);
        p.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev));
        p.glDeleteFramebuffers(1, &fbo);
    };
    hooks.keep_running = [&](const app::ShellStats& s) { return s.frames_drawn < 4; };
    hooks.on_stopping = [&](const app::ShellStats&) { r3d.reset(); };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    EXPECT_GT(int(target[0]) + target[1] + target[2], 60) << "the quad is lit in the target";
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(int(window[k]), int(target[k]), 2) << "channel " << k;
}

namespace {

using plyra_test::Distance;
using plyra_test::Pixel;
using plyra_test::Rgb;
using plyra_test::TokenColor;
using plyra_test::TokenRGB;


// The real view alone in the shell's window, 800 x 600 at the top left,
// drawn every frame; `on_started` runs once its renderer exists and its mesh
// is uploaded. `wx`, `wy`: the window's place on the display.
void HostTheView(app::ShellHooks& hooks, Viewport3D& view, int& wx, int& wy, std::function<void()> on_started = {}) {
    hooks.draw_shell_gui = false;
    hooks.on_started = [&view, &wx, &wy, on_started](GLFWwindow* w, render::IRenderer* r) {
        ASSERT_TRUE(view.Init(r));
        view.UpdateMesh(*view.mesh, false);
        if (on_started) on_started();
        plyra::platform::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
    };
    hooks.draw_gui = [&view] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        view.Render(nullptr, "3D Viewport");
        UiAnim::AnimatingFlag() = true;  // keep frames coming between events
    };
    hooks.on_stopping = [&view](const app::ShellStats&) {
        view.settings = nullptr;
        view.Cleanup();
    };
}

}  // namespace

TEST(Viewport3DWindow, ACubeAsTheUserMeetsIt) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    plyra_test::Xdo("mousemove 5 5");
    vesk_uv::AppSettings settings;
    Viewport3D view(std::make_shared<SharedMesh>(plyra::test::MakeCube()));
    view.settings = &settings;
    app::ShellHooks hooks;
    int wx = 0, wy = 0;
    HostTheView(hooks, view, wx, wy);
    auto shoot = [&](vesk_uv::render::DecodedImageRGBA8& img) {
        ASSERT_TRUE(plyra_test::Screenshot(sb.tmp / "screen3d.png", img)) << "no screenshot";
    };
    // Screen position (root window) of a world point, as the view projects it.
    auto project = [&](float x, float y, float z, int& sx, int& sy) {
        ImVec2 s;
        float d = 0.0f;
        if (!view.ProjectPoint(Vec3{x, y, z}, s, d)) return false;
        sx = int(s.x) + wx;
        sy = int(s.y) + wy;
        return s.x > view.frameOrigin.x + 4 && s.y > view.frameOrigin.y + 4 &&
               s.x < view.frameOrigin.x + view.frameWidth - 4 && s.y < view.frameOrigin.y + view.frameHeight - 4;
    };
    // Points of a floor axis whose pixel is the axis colour over the local
    // background, the way the draw list blends it.
    auto axisHits = [&](const vesk_uv::render::DecodedImageRGBA8& img, const char* token, bool alongX) {
        const float a = std::min(TokenColor("vp3d_floor_grid").w + 0.18f, 0.65f);
        const Rgb c = TokenRGB(token);
        int hits = 0;
        for (float t : {-3.0f, -2.5f, -2.0f, -1.6f, -1.3f, 2.3f, 2.6f, 3.0f}) {
            int x = 0, y = 0;
            if (!(alongX ? project(t, 0, 0, x, y) : project(0, t, 0, x, y))) continue;
            const Rgb bg = Pixel(img, x, y - 7);
            const Rgb want{int(a * c[0] + (1 - a) * bg[0]), int(a * c[1] + (1 - a) * bg[1]),
                           int(a * c[2] + (1 - a) * bg[2])};
            int best = 1 << 30;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) best = std::min(best, Distance(Pixel(img, x + dx, y + dy), want));
            if (best < 30) ++hits;
        }
        return hits;
    };
    vesk_uv::render::DecodedImageRGBA8 first, turned;
    float yaw0 = 0.0f;
    plyra_test::FrameSteps run;
    run.steps = {
        // From above and far enough that both floor axes have their ends in
        // front of the camera (lines with an end behind it are left out).
        {"camera", [&] {
             view.camera.SetOrbitAngles(-30.0f, 50.0f);
             view.camera.SetDistance(8.0f);
         }},
        {"first image",
         [&] {
             shoot(first);
             if (first.pixels.empty()) return;
             const int x0 = int(view.frameOrigin.x) + wx, y0 = int(view.frameOrigin.y) + wy;
             const int x1 = x0 + view.frameWidth - 1, y1 = y0 + view.frameHeight - 1;
             // The sky: the first and last rows of the image, away from the
             // floor lines, are the two gradient tokens.
             int top = 1 << 30, bottom = 1 << 30;
             for (int x = x0 + 2; x < x1 - 2; x += 9) {
                 top = std::min(top, Distance(Pixel(first, x, y0), TokenRGB("vp3d_bg_top")));
                 bottom = std::min(bottom, Distance(Pixel(first, x, y1), TokenRGB("vp3d_bg_bottom")));
             }
             EXPECT_LE(top, 6) << "top edge";
             EXPECT_LE(bottom, 6) << "bottom edge";
             // The cube is drawn: its centre is neither sky nor floor.
             int cx = 0, cy = 0;
             ASSERT_TRUE(project(0.5f, 0.5f, 0.5f, cx, cy));
             const Rgb c = Pixel(first, cx, cy);
             EXPECT_GT(Distance(c, Pixel(first, cx, y0)), 40) << "cube at " << cx << "," << cy;
             EXPECT_GE(axisHits(first, "gizmo_x", true), 3) << "X axis";
             EXPECT_GE(axisHits(first, "gizmo_y", false), 3) << "Y axis";
             yaw0 = view.camera.yaw;
             const int mx = x0 + view.frameWidth / 2, my = y0 + view.frameHeight / 2;
             plyra_test::Xdo("mousemove " + std::to_string(mx) + " " + std::to_string(my));
             plyra_test::Xdo("mousedown 2");
         }},
        {"middle drag",
         [&] {
             const int mx = int(view.frameOrigin.x) + wx + view.frameWidth / 2 + 90;
             const int my = int(view.frameOrigin.y) + wy + view.frameHeight / 2 + 10;
             plyra_test::Xdo("mousemove " + std::to_string(mx) + " " + std::to_string(my));
         }},
        {"release", [&] { plyra_test::Xdo("mouseup 2"); }},
        {"the camera turned",
         [&] {
             EXPECT_NE(view.camera.yaw, yaw0);
             shoot(turned);
             if (turned.pixels.empty() || first.pixels.empty()) return;
             int changed = 0;
             for (int y = 0; y < view.frameHeight; y += 4)
                 for (int x = 0; x < view.frameWidth; x += 4) {
                     const int px = int(view.frameOrigin.x) + wx + x, py = int(view.frameOrigin.y) + wy + y;
                     if (Distance(Pixel(first, px, py), Pixel(turned, px, py)) > 30) ++changed;
                 }
             EXPECT_GT(changed, 200) << "the image changed";
             // The collapse button opens the toolbar row.
             const int bx = int(view.toolbarMin.x) + wx + 8, by = int(view.toolbarMin.y) + wy + 10;
             plyra_test::Xdo("mousemove " + std::to_string(bx) + " " + std::to_string(by));
         }},
        {"press collapse", [&] { plyra_test::Xdo("mousedown 1"); }},
        {"release collapse", [&] { plyra_test::Xdo("mouseup 1"); }},
        {"written at once",
         [&] {
             EXPECT_FALSE(settings.show_3d_toolbar);
             std::ifstream in(std::filesystem::path(sb.config()) / "plyra_settings.ini");
             std::stringstream text;
             text << in.rdbuf();
             EXPECT_NE(text.str().find("show_3d_toolbar=0"), std::string::npos);
         }},
    };
    hooks.keep_running = run.KeepRunning(40);  // the framing fly-to has ended
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    EXPECT_TRUE(run.AllRan());
}

namespace {

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = double(a.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// The texel colour around (u, v), averaged over a few texels.
std::array<double, 3> TexelAround(const vesk_uv::io::DecodedTexture& t, float u, float v, bool flipV) {
    const float fv = flipV ? 1.0f - v : v;
    const int cx = int(std::floor((u - std::floor(u)) * float(t.width)));
    const int cy = int(std::floor((fv - std::floor(fv)) * float(t.height)));
    std::array<double, 3> sum{0, 0, 0};
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int x = std::clamp(cx + dx, 0, int(t.width) - 1), y = std::clamp(cy + dy, 0, int(t.height) - 1);
            const uint8_t* p = &t.rgba8[(size_t(y) * t.width + size_t(x)) * 4];
            for (int k = 0; k < 3; ++k) sum[k] += p[k];
            ++n;
        }
    for (double& s : sum) s /= n;
    return sum;
}

}  // namespace

// A textured model as imported: the albedo of its preview material is what
// the view draws. Probes at the centres of large front triangles, found by
// the view's own picking ray, follow the texture's colour at the triangle's
// centre UV; with the texture display off they do not.
TEST(Viewport3DWindow, ATexturedModelShowsItsAlbedo) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    const std::filesystem::path& obj = plyra_test::SpiderObj();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    plyra_test::Xdo("mousemove 5 5");
    vesk_uv::io::MeshIOManager io;
    vesk_uv::io::MeshAsset asset;
    ASSERT_TRUE(io.LoadMesh(obj, vesk_uv::io::ImportOptions{}, asset)) << asset.error;
    asset.mesh.SealTopology();
    // The preview material: the first with a decoded albedo.
    const vesk_uv::io::DecodedTexture* albedo = nullptr;
    for (const auto& m : asset.materials)
        if (m.albedo.width > 0 && m.albedo.height > 0 &&
            m.albedo.rgba8.size() >= size_t(4) * m.albedo.width * m.albedo.height) {
            albedo = &m.albedo;
            break;
        }
    ASSERT_NE(albedo, nullptr) << "no texture decoded";
    vesk_uv::AppSettings settings;
    Viewport3D view(std::make_shared<SharedMesh>(std::move(asset.mesh)));
    view.settings = &settings;
    app::ShellHooks hooks;
    int wx = 0, wy = 0;
    HostTheView(hooks, view, wx, wy, [&] {
        view.ApplyMaterialAssets(asset.materials, nullptr);
        view.FrameAll();
    });
    auto shoot = [&](vesk_uv::render::DecodedImageRGBA8& img) {
        ASSERT_TRUE(plyra_test::Screenshot(sb.tmp / "albedo3d.png", img)) << "no screenshot";
    };
    // Probes: triangle centres at least 12 px from the image edge, whose
    // triangle covers 40 px² or more and is the one the picking ray hits.
    struct Probe {
        int x, y;
        float u, v;
    };
    std::vector<Probe> probes;
    auto findProbes = [&] {
        const SharedMesh& m = *view.mesh;
        const auto& loops = *m.loop_verts;
        uint32_t first = 0;
        for (uint32_t p = 0; p < m.P; ++p) {
            const uint32_t n = uint32_t((*m.poly_sizes)[p]);
            const uint32_t l0 = first;
            first += n;
            if (n != 3) continue;
            Vec3 c{0, 0, 0};
            ImVec2 s[3];
            bool ok = true;
            float u = 0, v = 0;
            for (uint32_t k = 0; k < 3; ++k) {
                Vec3 q;
                float d = 0;
                ok = ok && view.VertexPosition(uint32_t(loops[l0 + k]), q) && view.ProjectPoint(q, s[k], d);
                c = c + q * (1.0f / 3.0f);
                u += m.uvs[size_t(l0 + k) * 2] / 3.0f;
                v += m.uvs[size_t(l0 + k) * 2 + 1] / 3.0f;
            }
            if (!ok) continue;
            const float area =
                0.5f * std::fabs((s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y));
            if (area < 40.0f) continue;
            ImVec2 sc;
            float d = 0;
            if (!view.ProjectPoint(c, sc, d)) continue;
            if (sc.x < view.frameOrigin.x + 12 || sc.y < view.frameOrigin.y + 12 ||
                sc.x > view.frameOrigin.x + view.frameWidth - 12 || sc.y > view.frameOrigin.y + view.frameHeight - 12)
                continue;
            const Viewport3DPickRay ray = view.CastPickRay(sc);
            if (!ray.hit || ray.poly != int(p)) continue;
            probes.push_back({int(sc.x) + wx, int(sc.y) + wy, u, v});
        }
    };
    vesk_uv::render::DecodedImageRGBA8 textured, plain;
    plyra_test::FrameSteps run;
    run.steps = {
        {"textured", [&] {
             EXPECT_TRUE(settings.show_texture_3d);
             EXPECT_EQ(settings.texture_display_mode, 3);
             findProbes();
             shoot(textured);
             settings.show_texture_3d = false;
         }},
        {"plain", [&] { shoot(plain); }},
    };
    hooks.keep_running = run.KeepRunning(40);  // the framing fly-to has ended
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    ASSERT_TRUE(run.AllRan());
    ASSERT_GE(probes.size(), 30u) << "too few large front triangles";
    // Per channel: the drawn colour against the texel colour at the probe
    // (the image's top row is v = 1). Lighting varies from probe to probe,
    // so the colours follow the texture rather than equal it; the same
    // probes against the texture read upside down, or the untextured
    // image, follow nothing.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        std::vector<double> tex, wrong, on, off;
        for (const Probe& p : probes) {
            tex.push_back(TexelAround(*albedo, p.u, p.v, true)[size_t(k)]);
            wrong.push_back(TexelAround(*albedo, p.u, p.v, false)[size_t(k)]);
            on.push_back(Pixel(textured, p.x, p.y)[size_t(k)]);
            off.push_back(Pixel(plain, p.x, p.y)[size_t(k)]);
        }
        EXPECT_GT(Correlation(tex, on), 0.4);
        EXPECT_LT(Correlation(wrong, on), 0.2);
        EXPECT_LT(Correlation(tex, off), 0.2);
    }
}
