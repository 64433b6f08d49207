// A 3D target shown in a GUI window of the running shell on a virtual
// display: the window pixel at the image centre equals the target's centre.
#include <GL/glcorearb.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "core/selection/camera3d.h"
#include "mesh_builders.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/gl3d/premultiplied_image.h"
#include "render/opengl_context.h"
#include "tests/app/shell_sandbox.h"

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
