// The UV view's image in the real shell window under Xvfb: a 2D renderer
// made from the shell's device renderer draws a mesh into its target, a
// GUI window shows the target as an image, and the presented pixels (back
// buffer and a screenshot of the display) match the renderer's own image.
#include <GL/glcorearb.h>
#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "io/image_decode.h"
#include "platform/platform_window.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "tests/app/shell_sandbox.h"
#include "tests/support/mesh_builders.h"

namespace app = plyra::app;
namespace pf = plyra::platform;
namespace render = vesk_uv::render;

namespace {

struct Sandbox : plyra_test::ShellSandbox {
    Sandbox() { Enter(); }
};

// The draw, the read-back and the screenshot probes share these numbers, so the image must land
// exactly here: pixels 120 to 319 across and 90 to 289 down.
constexpr int kImageX = 120, kImageY = 90, kSize = 200;

}  // namespace

TEST(UVViewWindow, TheShownImageMatchesTheRenderersTarget) {
    Sandbox sb;
    app::ShellHooks hooks;
    hooks.draw_shell_gui = false;
    SharedMesh mesh = plyra::test::MakeGrid(4, 4);
    std::unique_ptr<render::IRenderer2D> r2d;
    render::IRenderer* device = nullptr;
    // A failed ASSERT inside a hook leaves only that lambda and the shell keeps running, which is
    // why draw_gui tests r2d again.
    hooks.on_device = [&](render::IRenderer* r) {
        device = r;
        r2d = r->CreateRenderer2D();
        ASSERT_NE(r2d, nullptr);
        r2d->RebuildBuffers(mesh, nullptr, {}, {}, 0.001f, 3, nullptr, false, false);
    };
    hooks.draw_gui = [&] {
        if (!r2d) return;
        Camera2D cam;
        // A margin of 20 and a zoom of 160 put the grid at pixels 20 to 180 of the 200 wide
        // target, so each of its four cells is 40 pixels wide.
        cam.pan = ImVec2(20, 20);
        cam.zoom = 160;
        // The target has the same size as the shown image, so texels map one to one and no
        // filtering blurs the comparison.
        if (r2d->EnsureRenderTarget(kSize, kSize))
            r2d->Render2D(cam, kSize, kSize, render::kUVOverlayShaded, true, false, false, false, false, false, 0,
                          2048, 0.001f, 2.8f, 0.85f, 0.85f, 0.45f, 3, nullptr, 1);
        float u0, v0, u1, v1;
        device->GetRenderTargetImGuiUVs(u0, v0, u1, v1);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 500));
        ImGui::Begin("uv view", nullptr, ImGuiWindowFlags_NoDecoration);
        // An absolute position keeps the window's padding from shifting the image.
        ImGui::SetCursorScreenPos(ImVec2(kImageX, kImageY));
        ImGui::Image(reinterpret_cast<ImTextureID>(uintptr_t(r2d->GetRenderTargetTexture())),
                     ImVec2(kSize, kSize), ImVec2(u0, v0), ImVec2(u1, v1));
        ImGui::End();
    };
    int wx = 0, wy = 0;
    hooks.on_started = [&](GLFWwindow* w, render::IRenderer*) { pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr); };
    std::vector<uint8_t> back(size_t(kSize) * kSize * 4);
    std::vector<uint8_t> own;
    hooks.after_render = [&](render::IRenderer* r) {
        // Both read-backs happen in one callback, so they describe the same frame. If it never
        // runs, own stays empty and the size check after the run fails.
        if (app::CurrentShellStats().frames_drawn != 2) return;
        auto* gl = dynamic_cast<render::OpenGLContext*>(r);
        const int h = gl->Window().Height();
        std::vector<uint8_t> rows(back.size());
        gl->Window().Procs().glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // GL counts rows from the bottom, so the read starts at the image's lowest row: with a
        // window height of 720, at 720 - 90 - 200 = 430.
        gl->Window().Procs().glReadPixels(kImageX, h - kImageY - kSize, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE,
                                          rows.data());
        // Turns the rows top down to line up with own: row 0 of back is row 199 of the read.
        for (int y = 0; y < kSize; ++y)
            std::copy_n(&rows[size_t(kSize - 1 - y) * kSize * 4], size_t(kSize) * 4, &back[size_t(y) * kSize * 4]);
        static_cast<render::OpenGLRenderer2D*>(r2d.get())->ReadColorTarget(own);
    };
    const std::filesystem::path shot = sb.tmp / "screen.png";
    hooks.keep_running = [&](const app::ShellStats& s) {
        // The command's result is ignored, since a failed capture shows up later as an image that
        // can't be loaded.
        if (s.frames_drawn == 4)
            std::system(("import -window root '" + shot.string() + "' >/dev/null 2>&1").c_str());
        return s.frames_drawn < 6;
    };
    // The 2D renderer goes while the shell is still stopping, not at the end of the test when
    // RunShell has already returned.
    hooks.on_stopping = [&](const app::ShellStats&) { r2d.reset(); };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    ASSERT_EQ(own.size(), back.size());
    // Opaque pixels of the image (the island fill) reach the screen as they
    // are; the grid's corners and its middle are probed, and every opaque
    // pixel is compared.
    int opaque = 0, differing = 0;
    for (size_t i = 0; i < own.size(); i += 4) {
        // Translucent pixels are blended with the GUI window behind them, so they can't equal the
        // target's.
        if (own[i + 3] != 255) continue;
        ++opaque;
        for (int k = 0; k < 3; ++k)
            if (std::abs(int(own[i + k]) - int(back[i + k])) > 1) {
                ++differing;
                break;
            }
    }
    // Guards against an empty comparison: with no opaque pixels, differing would be 0 as well. The
    // bound is 12800, half the grid's square.
    EXPECT_GT(opaque, 160 * 160 / 2);
    EXPECT_EQ(differing, 0);
    render::DecodedImageRGBA8 screen;
    ASSERT_TRUE(render::LoadImageFileRGBA8Path(shot, screen)) << "no screenshot of the display";
    for (auto [x, y] : {std::pair{40, 40}, std::pair{80, 120}, std::pair{160, 160}}) {  // cell middles
        const size_t own_at = (size_t(y) * kSize + size_t(x)) * 4;
        ASSERT_EQ(own[own_at + 3], 255);
        // The screenshot covers the whole display, so the window's position is added: with wx at
        // 10, probe x 40 is read at column 170.
        const size_t at = (size_t(wy + kImageY + y) * screen.width + size_t(wx + kImageX + x)) * 4;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(screen.pixels[at + k], own[own_at + k], 2) << x << "," << y;
    }
}
