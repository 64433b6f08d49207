// The 3D view in the running shell on a virtual display. A 3D target shown
// in a GUI window: the window pixel at the image centre equals the target's
// centre. The real view on a cube, driven through xdotool: the sky gradient
// at the image edges, the floor axes through the projected origin, a middle
// drag that turns the camera, and the toolbar collapse written at once.
#include <GL/glcorearb.h>
#include <imgui.h>

#include <array>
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
#include "editor/viewport3d.h"
#include "io/image_decode.h"
#include "mesh_builders.h"
#include "platform/platform_window.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/gl3d/premultiplied_image.h"
#include "render/opengl_context.h"
#include "tests/app/shell_sandbox.h"
#include "ui/app_settings.h"
#include "ui/theme_manager.h"
#include "ui/ui_anim.h"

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

using Rgb = std::array<int, 3>;

Rgb Pixel(const vesk_uv::render::DecodedImageRGBA8& img, int x, int y) {
    if (x < 0 || y < 0 || uint32_t(x) >= img.width || uint32_t(y) >= img.height) return {-999, -999, -999};
    const size_t at = (size_t(y) * img.width + size_t(x)) * 4;
    return {img.pixels[at], img.pixels[at + 1], img.pixels[at + 2]};
}

int Distance(Rgb a, Rgb b) { return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]); }

ImVec4 TokenColor(const char* token) { return vesk_uv::ui::ThemeManager::Instance().GetColor(token); }
Rgb TokenRGB(const char* token) {
    const ImVec4 c = TokenColor(token);
    return {int(c.x * 255 + 0.5f), int(c.y * 255 + 0.5f), int(c.z * 255 + 0.5f)};
}

void Xdo(const std::string& args) { std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }

}  // namespace

TEST(Viewport3DWindow, ACubeAsTheUserMeetsIt) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    Xdo("mousemove 5 5");
    vesk_uv::AppSettings settings;
    Viewport3D view(std::make_shared<SharedMesh>(plyra::test::MakeCube()));
    view.settings = &settings;
    app::ShellHooks hooks;
    hooks.draw_shell_gui = false;
    int wx = 0, wy = 0;
    hooks.on_started = [&](GLFWwindow* w, render::IRenderer* r) {
        ASSERT_TRUE(view.Init(r));
        view.UpdateMesh(*view.mesh, false);
        plyra::platform::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
    };
    hooks.draw_gui = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        view.Render(nullptr, "3D Viewport");
        UiAnim::AnimatingFlag() = true;  // keep frames coming between events
    };
    auto shoot = [&](vesk_uv::render::DecodedImageRGBA8& img) {
        const std::filesystem::path file = sb.tmp / "screen3d.png";
        std::filesystem::remove(file);
        std::system(("import -window root '" + file.string() + "' >/dev/null 2>&1").c_str());
                ASSERT_TRUE(vesk_uv::render::LoadImageFileRGBA8Path(file, img)) << "no screenshot";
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
    std::vector<std::pair<std::string, std::function<void()>>> steps = {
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
             Xdo("mousemove " + std::to_string(mx) + " " + std::to_string(my));
             Xdo("mousedown 2");
         }},
        {"middle drag",
         [&] {
             const int mx = int(view.frameOrigin.x) + wx + view.frameWidth / 2 + 90;
             const int my = int(view.frameOrigin.y) + wy + view.frameHeight / 2 + 10;
             Xdo("mousemove " + std::to_string(mx) + " " + std::to_string(my));
         }},
        {"release", [&] { Xdo("mouseup 2"); }},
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
             Xdo("mousemove " + std::to_string(bx) + " " + std::to_string(by));
         }},
        {"press collapse", [&] { Xdo("mousedown 1"); }},
        {"release collapse", [&] { Xdo("mouseup 1"); }},
        {"written at once",
         [&] {
             EXPECT_FALSE(settings.show_3d_toolbar);
             std::ifstream in(std::filesystem::path(sb.config()) / "plyra_settings.ini");
             std::stringstream text;
             text << in.rdbuf();
             EXPECT_NE(text.str().find("show_3d_toolbar=0"), std::string::npos);
         }},
    };
    size_t step = 0;
    uint64_t next = 40;  // the framing fly-to has ended
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (step >= steps.size()) return false;
        if (s.frames_drawn >= next) {
            SCOPED_TRACE(steps[step].first);
            steps[step].second();
            ++step;
            next = s.frames_drawn + 4;
        }
        return s.iterations < 20000;
    };
    hooks.on_stopping = [&](const app::ShellStats&) {
        view.settings = nullptr;
        view.Cleanup();
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    EXPECT_EQ(step, steps.size());
}
