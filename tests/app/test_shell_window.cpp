// The shell with its window on a virtual display: placement and title, a
// GUI frame read back from the back buffer, resizes, idle throttling counted
// in frames with its wake-ups, the hand-off from a second process, and the
// shutdown order.
#include <GL/glcorearb.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <unistd.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/device_renderer.h"
#include "app/mesh_flows.h"
#include "app/shell.h"
#include "app/shell_scene.h"
#include "app/shell_state.h"
#include "app/window_chrome.h"
#include "diag/user_paths.h"
#include "io/image_decode.h"
#include "io/project_file.h"
#include "platform/platform_gl.h"
#include "platform/platform_instance.h"
#include "platform/platform_window.h"
#include "render/gl_window_context.h"
#include "render/opengl_context.h"
#include "tests/app/shell_sandbox.h"
#include "tests/support/pixels_that_differ.h"
#include "tests/support/test_window.h"
#include "ui/dialogs/welcome_dialog.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/theme_manager.h"

namespace app = plyra::app;
namespace pf = plyra::platform;
using plyra_test::TempDir;

namespace {

// Each test runs the shell with folders of its own.
struct Sandbox : plyra_test::ShellSandbox {
    Sandbox() { Enter(); }
    void WriteSettings(const std::string& text) const {
        std::filesystem::create_directories(config());
        // The first-run dialog stays away unless a test asks for it.
        plyra_test::WriteFile(config() + "/plyra_settings.ini", text + "\nwelcome_completed=1\n");
    }
};

std::string RunCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

vesk_uv::render::OpenGLContext* Gl(vesk_uv::render::IRenderer* r) {
    return dynamic_cast<vesk_uv::render::OpenGLContext*>(r);
}

// Reads one pixel of the back buffer at window coordinates (top-left origin).
void ReadPixel(vesk_uv::render::IRenderer* r, int x, int y, uint8_t out[4]) {
    auto* gl = Gl(r);
    const int h = gl->Window().Height();
    gl->Window().Procs().glReadPixels(x, h - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

// Every context reports OpenGL 4.4.
void APIENTRY Report44Integerv(GLenum pname, GLint* data) {
    *data = (pname == GL_MAJOR_VERSION || pname == GL_MINOR_VERSION) ? 4 : 0;
}
void* Report44(const char* name, void* found) {
    return std::string(name) == "glGetIntegerv" ? reinterpret_cast<void*>(&Report44Integerv) : found;
}

// Idle phases: waits until the loop has skipped a run of frames in a row,
// then pokes it once and follows it until it draws again.
struct IdleProbe {
    uint64_t quiet_skips = 0;  // consecutive skipped iterations before the poke
    uint64_t frames_at_poke = 0;
    uint64_t frames_after_poke = 0;
    uint32_t min_counter_after = UINT32_MAX;
    bool poked = false;
    bool woken = false;
};

}  // namespace

TEST(ShellWindow, PlacementTitleAndAFrameOfTheGui) {
    Sandbox sb;
    app::ShellHooks hooks;
    GLFWwindow* win = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
    pf::WorkArea area;
    bool have_area = false;
    hooks.on_started = [&](GLFWwindow* window, vesk_uv::render::IRenderer* r) {
        win = window;
        have_area = pf::PrimaryMonitorWorkArea(&area);
        pf::GetWindowPosSize(window, &x, &y, &w, &h);
        ASSERT_NE(Gl(r), nullptr);
        EXPECT_EQ(r->GetBackendKind(), vesk_uv::render::kRendererKindOpenGL);
    };
    hooks.draw_shell_gui = false;
    hooks.draw_gui = [] {
        ImGui::SetNextWindowPos(ImVec2(40, 60));
        ImGui::SetNextWindowSize(ImVec2(220, 120));
        ImGui::Begin("Known test window", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(100, 100), ImVec2(140, 140), IM_COL32(255, 0, 0, 255));
        ImGui::End();
    };
    uint8_t inside[4] = {}, outside[4] = {}, window_bg[4] = {};
    hooks.after_render = [&](vesk_uv::render::IRenderer* r) {
        if (app::CurrentShellStats().frames_drawn != 2) return;
        ReadPixel(r, 120, 120, inside);
        ReadPixel(r, 600, 600, outside);
        ReadPixel(r, 50, 70, window_bg);
    };
    std::string title;
    // What the display shows once the second frame is presented.
    const std::filesystem::path shot = std::filesystem::path(sb.tmp / "screen.png");
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (s.frames_drawn == 2) RunCommand("import -window root '" + shot.string() + "' 2>&1");
        if (s.frames_drawn == 3) title = RunCommand("xdotool search --name 'Open Beta' getwindowname 2>/dev/null | head -1");
        return s.frames_drawn < 4;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    vesk_uv::render::DecodedImageRGBA8 screen;
    ASSERT_TRUE(vesk_uv::render::LoadImageFileRGBA8Path(shot, screen)) << "no screenshot of the display";
    auto screen_px = [&](int wx, int wy) {
        const size_t at = (static_cast<size_t>(y + wy) * screen.width + static_cast<size_t>(x + wx)) * 4;
        return std::vector<int>{screen.pixels[at], screen.pixels[at + 1], screen.pixels[at + 2]};
    };

    ASSERT_TRUE(have_area);
    const app::WindowRect want = app::ComputeMainWindowRect(area.x, area.y, area.width, area.height, true);
    EXPECT_EQ(w, want.width);
    EXPECT_EQ(h, want.height);
    EXPECT_EQ(x, want.x);
    EXPECT_EQ(y, want.y);
    EXPECT_EQ(title, app::FormatAppWindowTitle("Plyra - [Standalone / Blender Bridge]"));
    EXPECT_EQ(inside[0], 255);
    EXPECT_EQ(inside[1], 0);
    EXPECT_EQ(inside[2], 0);
    // Outside every GUI window: the clear colour (the theme's window
    // background, opaque); inside the test window its background.
    const ImVec4 bg = vesk_uv::ui::ThemeManager::Instance().palette.window_bg;
    EXPECT_NEAR(outside[0], bg.x * 255.0f, 1.5f);
    EXPECT_NEAR(outside[1], bg.y * 255.0f, 1.5f);
    EXPECT_NEAR(outside[2], bg.z * 255.0f, 1.5f);
    EXPECT_EQ(outside[3], 255);
    EXPECT_NEAR(window_bg[2], bg.z * 255.0f * bg.w + outside[2] * (1.0f - bg.w), 2.0f);
    // The screenshot shows the same pixels at the window's place.
    EXPECT_EQ(screen_px(120, 120), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(screen_px(105, 135), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(screen_px(600, 600), (std::vector<int>{outside[0], outside[1], outside[2]}));
    EXPECT_EQ(screen_px(50, 70), (std::vector<int>{window_bg[0], window_bg[1], window_bg[2]}));
    EXPECT_NE(screen_px(95, 120), screen_px(120, 120)) << "the square ends where it was drawn";
}

// Both graphics APIs fail (Direct3D 12 always does here; OpenGL is made to
// report 4.4): the start ends with 1 after giving back the window and the
// instance lock.
TEST(ShellWindow, NoGraphicsDeviceEndsTheStartWithOne) {
    Sandbox sb;
    vesk_uv::render::gl::GLWindowContext::SetProcLookupHookForTesting(Report44);
    bool started = false;
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer*) { started = true; };
    const int code = app::RunShell({"Plyra", "--renderer=opengl"}, hooks);
    vesk_uv::render::gl::GLWindowContext::SetProcLookupHookForTesting(nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(started);
    EXPECT_FALSE(pf::WindowSystemReady()) << "the window is gone with its system";
    EXPECT_EQ(app::DeviceRenderer(), nullptr);
    EXPECT_EQ(pf::PublishedRenderGlContext().context, nullptr);
    pf::SingleInstance after;
    EXPECT_TRUE(after.TryAcquire(sb.run()));
}

// The GUI renderer backend does not start: the start ends with 1 after the
// GUI context, the device and the window are gone and the lock is free.
TEST(ShellWindow, AGuiBackendThatDoesNotStartEndsTheStartWithOne) {
    Sandbox sb;
    bool started = false;
    app::ShellHooks hooks;
    hooks.on_device = [](vesk_uv::render::IRenderer*) { vesk_uv::render::SetOpenGLImGuiHooks({}); };
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer*) { started = true; };
    const int code = app::RunShell({"Plyra"}, hooks);
    vesk_uv::render::RegisterOpenGLImGuiBridge();
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(started);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(app::DeviceRenderer(), nullptr);
    EXPECT_FALSE(pf::WindowSystemReady());
    EXPECT_EQ(pf::PublishedRenderGlContext().context, nullptr);
    pf::SingleInstance after;
    EXPECT_TRUE(after.TryAcquire(sb.run()));
}

// The device renderer on the real window: started and cleaned up many
// times with its GUI backend, no GL error, and nothing of a round left in
// the window's context afterwards.
TEST(ShellWindow, DeviceInitAndCleanupRepeatOnTheWindow) {
    std::string error;
    GLFWwindow* win = plyra::test::OpenTestWindow("device rounds", 320, 200, &error);
    ASSERT_NE(win, nullptr) << error;
    const pf::GlContextRecord window_ctx = pf::WindowGlContext(win);
    auto is_texture = reinterpret_cast<PFNGLISTEXTUREPROC>(pf::GetGlProcAddress("glIsTexture"));
    auto is_buffer = reinterpret_cast<PFNGLISBUFFERPROC>(pf::GetGlProcAddress("glIsBuffer"));
    auto is_sampler = reinterpret_cast<PFNGLISSAMPLERPROC>(pf::GetGlProcAddress("glIsSampler"));
    ImGui::CreateContext();
    vesk_uv::render::RegisterOpenGLImGuiBridge();
    vesk_uv::render::OpenGLContext c;
    for (int round = 0; round < 25; ++round) {
        ASSERT_TRUE(c.Init(win, 320, 200)) << c.GetLastInitError();
        EXPECT_FALSE(c.Window().IsOffscreen());
        ASSERT_TRUE(c.InitImGuiBackend(win));
        ASSERT_TRUE(c.CreateImGuiDeviceObjects());
        const GLuint font = static_cast<GLuint>(reinterpret_cast<intptr_t>(ImGui::GetIO().Fonts->TexID));
        EXPECT_NE(font, 0u);
        ASSERT_TRUE(c.BeginFrame());
        const float rgba[4] = {(round % 5) / 4.0f, 0.25f, 1.0f, 1.0f};
        ASSERT_TRUE(c.EndFrameAndPresent(nullptr, rgba, true));
        uint8_t px[4] = {};
        c.Window().Procs().glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        EXPECT_NEAR(px[0], rgba[0] * 255.0f, 1.0f) << round;
        EXPECT_EQ(px[2], 255);
        // The swap interval is set only when it changes (each start forgets it).
        const int changes = c.Window().SwapIntervalChanges();
        c.PresentSwapChainOnly(true);
        c.PresentSwapChainOnly(true);
        EXPECT_EQ(c.Window().SwapIntervalChanges(), changes + 1) << round;
        c.Window().SwapBuffers(false);
        c.Window().SwapBuffers(true);
        EXPECT_EQ(c.Window().SwapIntervalChanges(), changes + 3) << round;
        c.WaitForGpuIdle();
        GLenum err = c.Window().Procs().glGetError();
        EXPECT_EQ(err, static_cast<GLenum>(GL_NO_ERROR)) << "round " << round;
        const GLuint names[] = {c.FallbackWhiteTexture(), c.FallbackStorageBuffer(), c.SamplerLinearRepeat(),
                                c.SamplerLinearClamp(), c.SamplerNearestClamp()};
        c.InvalidateImGuiDeviceObjects();
        c.ShutdownImGuiBackend();
        c.Cleanup();
        EXPECT_EQ(pf::PublishedRenderGlContext().context, nullptr);
        EXPECT_EQ(pf::CurrentGlContextHandle(), nullptr) << "cleanup leaves nothing current";
        // The window's context outlives the device; what the round made in
        // it is gone.
        ASSERT_TRUE(pf::MakeGlContextCurrent(window_ctx));
        EXPECT_FALSE(is_texture(names[0]));
        EXPECT_FALSE(is_buffer(names[1]));
        for (int k = 2; k < 5; ++k) EXPECT_FALSE(is_sampler(names[k])) << k;
        EXPECT_FALSE(is_texture(font)) << "the GUI font texture went with the backend";
        pf::ReleaseCurrentGlContext();
    }
    ImGui::DestroyContext();
    pf::DestroyMainWindow(win);
    pf::ShutdownWindowSystem();
}

// Run alone in a process of its own: the compute context is made once per
// process, with the first window's context current.
PLYRA_CHILD_SCENARIO(share_check) {
    std::vector<std::string> argv = {"Plyra"};
    argv.insert(argv.end(), args.begin(), args.end());
    app::ShellHooks hooks;
    int shares = -1, compute = -1;
    uint32_t back = 0;
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer* r) {
        auto* gl = Gl(r);
        const pf::GlContextRecord compute_ctx = pf::PublishedComputeGlContext();
        compute = compute_ctx.context != nullptr ? 1 : 0;
        shares = gl->Window().SharesObjectsWithCompute() ? 1 : 0;
        if (compute == 0) return;
        // A buffer of the render context read in the compute context.
        const auto& p = gl->Window().Procs();
        GLuint buf = 0;
        p.glCreateBuffers(1, &buf);
        const uint32_t v = 0xC0FFEE11u;
        p.glNamedBufferData(buf, 4, &v, GL_STATIC_DRAW);
        p.glFinish();
        if (pf::MakeGlContextCurrent(compute_ctx)) p.glGetNamedBufferSubData(buf, 0, 4, &back);
        gl->Window().MakeCurrent();
        p.glDeleteBuffers(1, &buf);
    };
    hooks.keep_running = [](const app::ShellStats& s) { return s.frames_drawn < 1; };
    const int code = app::RunShell(argv, hooks);
    std::printf("compute=%d shares=%d back=%08x\n", compute, shares, back);
    return code;
}

TEST(ShellWindow, TheRenderContextKnowsWhetherComputeSharesItsObjects) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const Case cases[] = {
        // The compute context starts while the window's context is current.
        {{}, "compute=1 shares=1 back=c0ffee11"},
        // CUDA only: no OpenGL compute context, nothing to offer buffers to.
        {{"--backend=cuda"}, "compute=0 shares=0 back=00000000"},
    };
    for (const Case& c : cases) {
        Sandbox sb;
        // The automatic choice, whatever the test run pins for the others.
        const auto r = plyra_test::RunChild("share_check", c.args, {{"PLYRA_COMPUTE_BACKEND", std::nullopt}});
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << ::testing::PrintToString(c.args) << r.out;
    }
}

TEST(ShellWindow, FramesKeepComingAfterAResize) {
    Sandbox sb;
    app::ShellHooks hooks;
    GLFWwindow* win = nullptr;
    hooks.on_started = [&](GLFWwindow* window, vesk_uv::render::IRenderer*) { win = window; };
    uint64_t frames_at_resize = 0;
    int gl_width = 0;
    uint8_t px[4] = {};
    hooks.draw_shell_gui = false;
    hooks.draw_gui = [] {
        ImGui::SetNextWindowPos(ImVec2(700, 500));
        ImGui::SetNextWindowSize(ImVec2(50, 50));
        ImGui::Begin("corner", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(700, 500), ImVec2(750, 550), IM_COL32(0, 255, 0, 255));
        ImGui::End();
    };
    hooks.after_render = [&](vesk_uv::render::IRenderer* r) {
        gl_width = Gl(r)->Window().Width();
        ReadPixel(r, 720, 520, px);
    };
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (s.frames_drawn == 3 && frames_at_resize == 0) {
            pf::ResizeWindow(win, 800, 600);
            frames_at_resize = s.frames_drawn;
        }
        return s.iterations < 400 && !(s.resizes > 0 && s.frames_drawn > frames_at_resize + 10);
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    const auto& s = app::CurrentShellStats();
    EXPECT_GE(s.resizes, 1u);
    EXPECT_GT(s.frames_drawn, frames_at_resize + 10);
    EXPECT_EQ(gl_width, 800);
    EXPECT_EQ(px[1], 255) << "the new back buffer is drawn to its corner";
}

// One idle run per wake-up source: the loop stops drawing after 16 idle
// frames, and the source makes it draw again with the counter reset.
TEST(ShellWindow, IdleFramesStopAndEachSourceWakesTheLoop) {
    // Outside sources poke from another thread, as they do in use: they land
    // at any point of the loop, most often inside an idle wait.
    struct Source {
        const char* name;
        bool from_outside;
        std::function<void(GLFWwindow*)> poke;
    };
    std::string run_folder;
    const Source sources[] = {
        {"hand-off", true, [&](GLFWwindow*) { EXPECT_TRUE(pf::SendInstanceMessage(run_folder, "activate")); }},
        {"mouse move", true,
         [](GLFWwindow*) {
             std::system("xdotool mousemove 300 300 >/dev/null 2>&1; xdotool mousemove 320 310 >/dev/null 2>&1");
         }},
        {"drop", false, [](GLFWwindow*) { app::g_dropped_files.emplace_back("/tmp/dropped.obj"); }},
        {"resize", false, [](GLFWwindow* w) { pf::ResizeWindow(w, 1000, 700); }},
    };
    constexpr uint64_t kQuietSkips = 12;
    for (const Source& src : sources) {
        Sandbox sb;
        run_folder = sb.run();
        std::system("xdotool mousemove 1590 990 >/dev/null 2>&1");
        app::ShellHooks hooks;
        GLFWwindow* win = nullptr;
        hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) { win = w; };
        IdleProbe probe;
        std::thread outside;
        std::atomic<bool> outside_done{false};
        uint64_t last_frames = 0, last_skips = 0, iterations_after = 0;
        hooks.keep_running = [&](const app::ShellStats& s) {
            if (!probe.poked) {
                // A late window-system event may still wake a frame early
                // on: the quiet run then starts again.
                const bool skipped = s.idle_skips > last_skips && s.frames_drawn == last_frames;
                probe.quiet_skips = (skipped && s.idle_counter >= 16) ? probe.quiet_skips + 1 : 0;
                last_frames = s.frames_drawn;
                last_skips = s.idle_skips;
                if (probe.quiet_skips < kQuietSkips) return s.iterations < 3000;
                probe.frames_at_poke = s.frames_drawn;
                probe.poked = true;
                if (src.from_outside) {
                    outside = std::thread([&] {
                        src.poke(win);
                        outside_done = true;
                    });
                } else {
                    src.poke(win);
                    outside_done = true;
                }
                return true;
            }
            probe.min_counter_after = std::min(probe.min_counter_after, s.idle_counter);
            probe.frames_after_poke = s.frames_drawn - probe.frames_at_poke;
            probe.woken = probe.frames_after_poke >= 1 && probe.min_counter_after <= 1;
            // Until the poke has landed and woken a frame; the bound only
            // ends a run that never wakes.
            const bool landed = outside_done && (std::string(src.name) != "hand-off" || s.activations >= 1);
            return !(landed && probe.woken) && ++iterations_after < 1500;
        };
        const int code = app::RunShell({"Plyra"}, hooks);
        if (outside.joinable()) outside.join();
        ASSERT_EQ(code, 0) << src.name;
        const auto& s = app::CurrentShellStats();
        ASSERT_TRUE(probe.poked) << src.name << ": the loop never went quiet";
        EXPECT_GE(probe.frames_after_poke, 1u) << src.name << " woke no frame";
        EXPECT_LE(probe.min_counter_after, 1u) << src.name << " did not reset the idle count";
        // No frame was drawn while idle: every drawn frame after the 16th
        // idle one had a reason.
        EXPECT_EQ(s.frames_drawn_idle, 0u) << src.name;
        // Throttling on (the default): after the 4th idle frame each drawn
        // frame was followed by a wait.
        EXPECT_GE(s.end_waits, 12u) << src.name;
        if (std::string(src.name) == "hand-off") {
            EXPECT_EQ(s.activations, 1u);
        }
        if (std::string(src.name) == "drop") {
            EXPECT_EQ(s.dropped_files, 1u);
            EXPECT_TRUE(app::g_dropped_files.empty());
        }
    }
}

TEST(ShellWindow, WithoutThrottlingFramesAreStillSkippedButNotWaitedAfter) {
    Sandbox sb;
    sb.WriteSettings("# Plyra User Settings\nidle_throttle_enabled=0\n");
    std::system("xdotool mousemove 1590 990 >/dev/null 2>&1");
    app::ShellHooks hooks;
    hooks.keep_running = [](const app::ShellStats& s) { return s.idle_skips < 30 && s.iterations < 3000; };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    const auto& s = app::CurrentShellStats();
    EXPECT_GE(s.idle_skips, 30u);
    EXPECT_EQ(s.end_waits, 0u);
    EXPECT_EQ(s.frames_drawn_idle, 0u);
}

TEST(ShellWindow, AHoveredItemKeepsFramesDrawnWithWaits) {
    Sandbox sb;
    app::ShellHooks hooks;
    hooks.draw_shell_gui = false;
    hooks.draw_gui = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("hover", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(50, 50));
        ImGui::Button("Hover me", ImVec2(200, 100));
        ImGui::End();
    };
    GLFWwindow* win = nullptr;
    int wx = 0, wy = 0;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        win = w;
        pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
    };
    uint64_t frames_start = 0, waits_start = 0, skips_start = 0;
    int phase = 0, counted = 0;
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (phase == 0 && s.frames_drawn >= 3) {
            std::system(("xdotool mousemove " + std::to_string(wx + 150) + " " + std::to_string(wy + 100) +
                         " >/dev/null 2>&1")
                            .c_str());
            phase = 1;
            return true;
        }
        if (phase == 1 && ++counted == 10) {
            frames_start = s.frames_drawn;
            waits_start = s.end_waits;
            skips_start = s.idle_skips;
            phase = 2;
            counted = 0;
            return true;
        }
        if (phase == 2) return ++counted < 30;
        return s.iterations < 1000;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    const auto& s = app::CurrentShellStats();
    EXPECT_EQ(s.idle_skips, skips_start) << "no frame skipped while an item is hovered";
    EXPECT_EQ(s.frames_drawn - frames_start, 30u);
    EXPECT_GE(s.end_waits - waits_start, 20u) << "but each idle frame waits after presenting";
}

// The full-screen key at the window: Tab and F11 toggle the panel before
// the GUI sees them, but not while a text field has the keyboard. The
// shell's own GUI (and with it the GUI's shortcut for the same keys) is off,
// so only the window's handling is seen.
TEST(ShellWindow, TabAndF11ToggleFullScreenOnlyOutsideTextFields) {
    Sandbox sb;
    app::s_fullscreen_window.clear();
    app::s_last_hovered_workspace.clear();
    app::s_apply_layout_preset = 0;
    app::ShellHooks hooks;
    hooks.draw_shell_gui = false;
    bool typing = false, gui_saw_tab = false;
    static char text[64] = "";
    hooks.draw_gui = [&] {
        if (!typing) return;
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::Begin("typing", nullptr, ImGuiWindowFlags_NoDecoration);
        if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", text, sizeof text);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), false)) gui_saw_tab = true;
        ImGui::End();
    };
    // Held down for some frames: the GUI of this version reads key state once
    // a frame, and the window's handling takes only the first press.
    auto key = [](const char* action, const char* name) {
        RunCommand(std::string("xdotool search --name 'Open Beta' windowfocus --sync ") + action + " " + name +
                   " >/dev/null 2>&1");
    };
    std::vector<std::string> seen;
    int step = 0;
    uint64_t wait_until = 0;
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (s.iterations < wait_until) return true;
        wait_until = s.iterations + 12;  // the key arrives in a later iteration
        switch (step++) {
            case 0: key("keydown", "Tab"); break;
            case 1:
                key("keyup", "Tab");
                seen.push_back(app::s_fullscreen_window);
                break;
            case 2: key("keydown", "F11"); break;
            case 3:
                key("keyup", "F11");
                seen.push_back(app::s_fullscreen_window + "|" + std::to_string(app::s_apply_layout_preset));
                typing = true;
                break;
            case 4: key("keydown", "Tab"); break;
            case 5:
                key("keyup", "Tab");
                seen.push_back(app::s_fullscreen_window + "|" + (gui_saw_tab ? "gui" : "-"));
                return false;
        }
        return s.iterations < 3000;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    // In the text field the key goes to the GUI and full screen stays off.
    const std::vector<std::string> want = {"2D UV Viewport", "|1", "|gui"};
    EXPECT_EQ(seen, want);
}

// Slow frames (a software rasteriser with a large mesh) and quick taps:
// xdotool's press and release both arrive before the next frame starts, and
// each tap must still reach the GUI once, a chord with its modifier.
TEST(ShellWindow, AQuickTapBetweenSlowFramesIsSeenOnce) {
    Sandbox sb;
    app::ShellHooks hooks;
    hooks.draw_shell_gui = false;
    int q_presses = 0, ctrl_z_presses = 0, q_down_frames = 0;
    hooks.draw_gui = [&] {
        const ImGuiIO& io = ImGui::GetIO();
        if (ImGui::IsKeyPressed(GLFW_KEY_Q, false)) ++q_presses;
        if (ImGui::IsKeyDown(GLFW_KEY_Q)) ++q_down_frames;
        if (io.KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_Z, false)) ++ctrl_z_presses;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };
    auto tap = [](const char* keys) {
        RunCommand(std::string("xdotool search --name 'Open Beta' windowfocus --sync key --delay 1 ") + keys +
                   " >/dev/null 2>&1");
    };
    int step = 0;
    uint64_t wait_until = 0;
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (s.iterations < wait_until) return true;
        wait_until = s.iterations + 8;
        switch (step++) {
            case 0: tap("q"); break;
            case 1: tap("q"); break;
            case 2: tap("ctrl+z"); break;
            case 3: return false;
        }
        return s.iterations < 3000;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    EXPECT_EQ(q_presses, 2);
    EXPECT_EQ(q_down_frames, 2) << "each tap is down for exactly one frame";
    EXPECT_EQ(ctrl_z_presses, 1);
}

PLYRA_CHILD_SCENARIO(second_start) {
    std::vector<std::string> argv = {"Plyra"};
    argv.insert(argv.end(), args.begin(), args.end());
    return app::RunShell(argv);
}

TEST(ShellWindow, SecondProcessHandsOverAndTheFirstReacts) {
    Sandbox sb;
    app::ShellHooks hooks;
    std::thread second;
    int codes[3] = {-1, -1, -1};
    bool launched = false;
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (!launched && s.frames_drawn >= 2) {
            launched = true;
            second = std::thread([&] {
                // A headless run beside the instance (it fails at once on a
                // missing file, after opening its logs).
                codes[2] = plyra_test::RunChild("second_start", {"--diag-uv", "/nonexistent/mesh.obj"}).exit_code;
                codes[0] = plyra_test::RunChild("second_start", {}).exit_code;
                codes[1] = plyra_test::RunChild("second_start", {"--goz"}).exit_code;
            });
        }
        return s.iterations < 3000 && !(s.activations >= 1 && s.goz_requests >= 1);
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    second.join();
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(app::CurrentShellStats().activations, 1u);
    EXPECT_EQ(app::CurrentShellStats().goz_requests, 1u);
    EXPECT_NE(codes[2], -1);
    // The hand-offs and the headless run left the running instance's logs
    // alone: latest.log is its own from the first byte, and besides its own
    // session log, named after its process, only the headless run's own one
    // exists.
    const std::string latest = plyra_test::ReadFile(sb.config() + "/logs/latest.log");
    EXPECT_EQ(latest.rfind("=== PLYRA SESSION LOG (", 0), 0u) << latest.substr(0, 80);
    EXPECT_EQ(latest.find('\0'), std::string::npos) << "another start truncated the log";
    std::vector<std::string> sessions;
    for (const auto& e : std::filesystem::directory_iterator(sb.config() + "/logs"))
        if (e.path().filename().string().rfind("plyra_session_", 0) == 0) sessions.push_back(e.path().filename());
    ASSERT_EQ(sessions.size(), 2u);
    const std::string own = "_" + std::to_string(getpid()) + ".log";
    auto mine = [&](const std::string& n) { return n.size() > own.size() && n.substr(n.size() - own.size()) == own; };
    EXPECT_EQ(std::count_if(sessions.begin(), sessions.end(), mine), 1) << sessions[0] << " " << sessions[1];
}

TEST(ShellWindow, ShutdownRunsInOrderAndEndsTheLogs) {
    Sandbox sb;
    std::filesystem::remove(sb.config() + "/plyra_settings.ini");  // a first start
    app::ShellHooks hooks;
    hooks.keep_running = [](const app::ShellStats& s) { return s.frames_drawn < 3; };
    ASSERT_EQ(app::RunShell({"Plyra", "--renderer=opengl"}, hooks), 0);
    const std::vector<std::string> want = {"watcher joined",          "view work stopped",
                                           "settings saved",          "instance released",
                                           "gpu idle",                "duplicates cleaned up",
                                           "main views cleaned up",   "gui backend shut down",
                                           "gui context destroyed",   "device renderer destroyed",
                                           "window destroyed",        "logs closed"};
    EXPECT_EQ(app::CurrentShellStats().shutdown_steps, want);
    EXPECT_TRUE(std::filesystem::exists(sb.config() + "/imgui.ini"));
    const std::string settings = plyra_test::ReadFile(sb.config() + "/plyra_settings.ini");
    EXPECT_NE(settings.find("renderer_backend_mode=2\n"), std::string::npos) << "the override is kept for the run";
    const std::string log = plyra_test::ReadFile(sb.config() + "/logs/latest.log");
    ASSERT_FALSE(log.empty());
    std::string last = log.substr(0, log.find_last_not_of("\r\n") + 1);
    last = last.substr(last.find_last_of('\n') + 1);
    EXPECT_NE(last.find("Clean shutdown complete."), std::string::npos) << last;
    EXPECT_NE(log.find("Settings loaded=0 | renderer=OpenGL 4.5 Core ("), std::string::npos);
    // The lock is free again.
    pf::SingleInstance after;
    EXPECT_TRUE(after.TryAcquire(sb.run()));
}

TEST(ShellWindow, NoSavingOnExitWhenSwitchedOff) {
    Sandbox sb;
    sb.WriteSettings("# Plyra User Settings\nauto_save_settings_on_exit=0\nrenderer_backend_mode=1\n");
    app::ShellHooks hooks;
    hooks.keep_running = [](const app::ShellStats& s) { return s.frames_drawn < 2; };
    ASSERT_EQ(app::RunShell({"Plyra", "--renderer=gl"}, hooks), 0) << "mode 1 falls back to OpenGL";
    const std::string settings = plyra_test::ReadFile(sb.config() + "/plyra_settings.ini");
    EXPECT_NE(settings.find("renderer_backend_mode=1\n"), std::string::npos) << "file untouched";
    const auto& steps = app::CurrentShellStats().shutdown_steps;
    EXPECT_EQ(std::find(steps.begin(), steps.end(), "settings saved"), steps.end());
}

// Direct3D 12 asked for by the command line or the settings file: the start
// falls back to OpenGL and says why at Warn, and the unavailable mode is not
// what the settings file keeps afterwards.
TEST(ShellWindow, AnUnavailableRendererIsLoggedAndNotKept) {
    const struct {
        const char* name;
        const char* stored;  // renderer_backend_mode in the file, or none
        std::vector<std::string> args;
        const char* saved;
    } cases[] = {
        {"command line", nullptr, {"--renderer=d3d12"}, "renderer_backend_mode=0\n"},
        {"settings file", "1", {}, "renderer_backend_mode=0\n"},
        {"command line over a stored OpenGL", "2", {"--renderer=dx12"}, "renderer_backend_mode=2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        sb.WriteSettings(std::string("# Plyra User Settings\n") +
                         (c.stored ? std::string("renderer_backend_mode=") + c.stored + "\n" : std::string()));
        app::ShellHooks hooks;
        int startup_mode = -1;
        hooks.keep_running = [&](const app::ShellStats& s) {
            startup_mode = app::g_startup_renderer_mode;
            return s.frames_drawn < 2;
        };
        std::vector<std::string> argv = {"Plyra"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(app::RunShell(argv, hooks), 0);
        const std::string settings = plyra_test::ReadFile(sb.config() + "/plyra_settings.ini");
        EXPECT_NE(settings.find(c.saved), std::string::npos) << settings.substr(0, 400);
        EXPECT_EQ(startup_mode, std::stoi(std::string(c.saved).substr(std::string("renderer_backend_mode=").size())))
            << "no restart notice for a mode that cannot start";
        const std::string log = plyra_test::ReadFile(sb.config() + "/logs/latest.log");
        const size_t warn = log.find("Renderer Direct3D 12 (asked for) could not start "
                                     "(Direct3D 12 is not available on this platform); trying OpenGL");
        ASSERT_NE(warn, std::string::npos) << log.substr(0, 2000);
        const size_t line = log.rfind('\n', warn);
        EXPECT_NE(log.substr(line + 1, warn - line).find("WARN"), std::string::npos) << log.substr(line + 1, 200);
        EXPECT_NE(log.find("Renderer mode 1 is not available here"), std::string::npos);
    }
}

// The shell's own GUI on a real window: a mesh named on the command line is
// the first content, the menu bar and the workspace panels are drawn, and a
// project dropped on the window replaces the scene.
TEST(ShellWindow, StartMeshMenuPanelsAndAProjectDrop) {
    Sandbox sb;
    const std::string obj = sb.tmp / "crate.obj";
    plyra_test::WriteFile(obj, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\nf 1 2 3 4\nf 2 5 6 3\n");
    const std::string project = sb.tmp / "tri.plyra";
    plyra_test::WriteFile(sb.tmp / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    app::ShellHooks hooks;
    uint32_t polys_at_start = 0, polys_after_drop = 0;
    bool menu = false, panel = false;
    std::string title_at_start, title_after_drop;
    hooks.keep_running = [&](const app::ShellStats& s) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr) return false;
        if (s.frames_drawn == 2) {
            polys_at_start = scene->live_mesh->P;
            title_at_start = app::LastAppWindowTitle();
            menu = ImGui::FindWindowByName("##MainMenuBar") != nullptr;
            panel = ImGui::FindWindowByName("2D UV Viewport") != nullptr;
            // A project of another mesh, dropped on the window.
            app::ImportMeshFile(*scene, sb.tmp / "tri.obj");
            EXPECT_TRUE(vesk_uv::io::SaveUVProjectFile(*scene->live_mesh, project));
            app::ImportMeshFile(*scene, obj);
            app::g_dropped_files.emplace_back(project);
        }
        if (s.frames_drawn == 5) {
            polys_after_drop = scene->live_mesh->P;
            title_after_drop = app::LastAppWindowTitle();
        }
        return s.frames_drawn < 6 && s.iterations < 600;
    };
    ASSERT_EQ(app::RunShell({"Plyra", obj}, hooks), 0);
    EXPECT_EQ(polys_at_start, 2u);
    EXPECT_EQ(title_at_start, app::FormatAppWindowTitle("Plyra - crate.obj"));
    EXPECT_TRUE(menu);
    EXPECT_TRUE(panel);
    EXPECT_EQ(polys_after_drop, 1u);
    EXPECT_EQ(title_after_drop, app::FormatAppWindowTitle("Plyra - tri.plyra"));
    EXPECT_EQ(app::CurrentShellStats().dropped_files, 1u);
}

// A big import on a real window: the views show the read mesh in the frame
// after the call while the scene (and every panel) is still the old one;
// the frame after that takes it, and a project dropped meanwhile is taken
// after it, in the order the two came.
TEST(ShellWindow, ABigImportIsShownFirstAndTakenInTheFrameAfter) {
    Sandbox sb;
    sb.WriteSettings("# Plyra User Settings\n");
    const std::string crate = sb.tmp / "crate.obj";
    plyra_test::WriteFile(crate, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\nf 1 2 3 4\nf 2 5 6 3\n");
    // A 12 x 12 quad sheet with UVs.
    std::string grid;
    const int n = 12;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            grid += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
            grid += "vt " + std::to_string(x / double(n)) + " " + std::to_string(y / double(n)) + "\n";
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
            grid += "f " + std::to_string(a) + "/" + std::to_string(a) + " " + std::to_string(b) + "/" +
                    std::to_string(b) + " " + std::to_string(c) + "/" + std::to_string(c) + " " + std::to_string(d) +
                    "/" + std::to_string(d) + "\n";
        }
    const std::string sheet = sb.tmp / "sheet.obj";
    plyra_test::WriteFile(sheet, grid);
    const std::string project = sb.tmp / "tri.plyra";
    plyra_test::WriteFile(sb.tmp / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");

    struct Seen {
        bool waiting = false, drew_3d = false, drew_2d = false, in_progress_3d = false, in_progress_2d = false;
        uint32_t polys = 0;
        uint64_t revision = 0;
        std::string status;
    };
    std::vector<Seen> seen;
    uint64_t renders = 0;
    bool waiting_after_call = false;
    uint32_t polys_after_call = 0;
    uint64_t revision_after_call = 0;
    app::ShellHooks hooks;
    hooks.after_render = [&](vesk_uv::render::IRenderer*) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr) return;
        ++renders;
        if (renders == 3) {
            // The project of another mesh, written before the import.
            app::ShellScene& s = *scene;
            app::ImportMeshFile(s, sb.tmp / "tri.obj");
            EXPECT_TRUE(vesk_uv::io::SaveUVProjectFile(*s.live_mesh, project));
            app::ImportMeshFile(s, crate);
            s.import_preview_min_loops = 1;
            app::ImportMeshFile(s, sheet);
            waiting_after_call = s.pending_import != nullptr;
            polys_after_call = s.live_mesh->P;
            revision_after_call = s.scene_revision;
            app::g_dropped_files.emplace_back(project);
        } else if (renders > 3 && seen.size() < 4) {
            Seen f;
            f.waiting = scene->pending_import != nullptr;
            f.drew_3d = scene->view3d->WasRenderedThisFrame();
            f.drew_2d = scene->canvas->WasViewportRenderedThisFrame();
            f.in_progress_3d = scene->view3d->ImageInProgress();
            f.in_progress_2d = scene->canvas->ViewImageInProgress();
            f.polys = scene->live_mesh->P;
            f.revision = scene->scene_revision;
            f.status = scene->Status();
            seen.push_back(f);
        }
    };
    hooks.keep_running = [&](const app::ShellStats& s) { return seen.size() < 4 && s.iterations < 2000; };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    EXPECT_TRUE(waiting_after_call);
    EXPECT_EQ(polys_after_call, 2u) << "the scene takes the sheet only after a frame has shown it";
    ASSERT_EQ(seen.size(), 4u);
    // The frame after the call: both views drew the preview, the scene is the crate's.
    EXPECT_TRUE(seen[0].waiting);
    EXPECT_TRUE(seen[0].drew_3d);
    EXPECT_TRUE(seen[0].drew_2d);
    EXPECT_TRUE(seen[0].in_progress_3d);
    EXPECT_TRUE(seen[0].in_progress_2d);
    EXPECT_EQ(seen[0].polys, 2u);
    EXPECT_EQ(seen[0].revision, revision_after_call);
    EXPECT_EQ(seen[0].status, "Importing 'sheet.obj'...");
    // The next: the sheet taken, then the dropped project over it.
    EXPECT_FALSE(seen[1].waiting);
    EXPECT_EQ(seen[1].revision, revision_after_call + 2) << "the sheet, then the project";
    EXPECT_EQ(seen[1].polys, 1u) << "the project dropped after the import comes after it";
    EXPECT_EQ(app::LastAppWindowTitle(), app::FormatAppWindowTitle("Plyra - tri.plyra"));
    EXPECT_FALSE(seen[3].in_progress_3d);
    EXPECT_FALSE(seen[3].in_progress_2d);
}

namespace {

// How far text of the 2D view's status line reaches to the right of the
// line's start, read from the back buffer: the last column of the line's
// band whose pixels differ from the view's background.
float StatusTextExtent(vesk_uv::render::IRenderer* r, const ImGuiWindow* view) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const int x0 = int(view->Pos.x + style.WindowPadding.x);
    const int x1 = int(view->Pos.x + view->Size.x - style.WindowPadding.x);
    const float line = ImGui::GetTextLineHeightWithSpacing();
    const int y0 = int(view->Pos.y + view->Size.y - style.WindowPadding.y - line);
    const int y1 = y0 + int(ImGui::GetTextLineHeight());
    uint8_t bg[4];
    ReadPixel(r, x1 - 2, y0 + 2, bg);
    int last = x0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t px[4];
            ReadPixel(r, x, y, px);
            if (std::abs(px[0] - bg[0]) + std::abs(px[1] - bg[1]) + std::abs(px[2] - bg[2]) > 60) last = std::max(last, x);
        }
    return float(last - x0 + 1);
}

}  // namespace

TEST(ShellWindow, FailedImportExportAndSaveShowTheirMessage) {
    Sandbox sb;
    const std::string obj = sb.tmp / "quad.obj";
    plyra_test::WriteFile(obj, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    // A "folder" that is a plain file: nothing can be read or written in it.
    const std::filesystem::path nowhere = std::filesystem::path(obj);
    // Each failure in turn, two frames apart; the frame after it is read.
    struct Step {
        const char* name;
        std::function<void(app::ShellScene&)> fail;
        std::string prefix;
        std::string status;
        float extent = 0.0f, expected = 0.0f;
        bool toast = false;
    };
    std::vector<Step> steps = {
        {"import", [&](app::ShellScene& s) { app::ImportMeshFile(s, nowhere / "gone.obj"); }, "Import failed: ", {}},
        {"export",
         [&](app::ShellScene& s) {
             app::ExportMeshToPath(s, nowhere / "out.obj", vesk_uv::io::MeshExportFormat::Obj);
         },
         "Export failed: ", {}},
        {"project save",
         [&](app::ShellScene& s) {
             s.dialogs.save_project = [&](const std::filesystem::path&, const std::string&) {
                 return std::optional<std::filesystem::path>(nowhere / "scene.plyra");
             };
             app::SaveProjectDialog(s);
         },
         "Failed to save project file", {}},
    };
    float ready_extent = 0.0f;
    size_t next = 0;
    int pending = -1;
    uint64_t renders = 0, failed_at = 0;
    app::ShellHooks hooks;
    hooks.after_render = [&](vesk_uv::render::IRenderer* r) {
        ++renders;
        app::ShellScene* scene = app::CurrentShellScene();
        const ImGuiWindow* view = ImGui::FindWindowByName("2D UV Viewport");
        if (scene == nullptr || view == nullptr) return;
        if (renders == 3) ready_extent = StatusTextExtent(r, view);
        if (pending < 0 || renders < failed_at + 2) return;
        Step& st = steps[size_t(pending)];
        st.status = scene->Status();
        st.extent = StatusTextExtent(r, view);
        st.expected = std::min(ImGui::CalcTextSize(scene->Status().c_str()).x,
                               view->Size.x - 2.0f * ImGui::GetStyle().WindowPadding.x);
        const ImGuiWindow* toast = ImGui::FindWindowByName("##GoZBridgeToast");
        st.toast = toast != nullptr && toast->Active && scene->toast.error && scene->toast.text == scene->Status();
        pending = -1;
    };
    hooks.keep_running = [&](const app::ShellStats& s) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr) return false;
        if (pending < 0 && renders >= 4 && next < steps.size()) {
            failed_at = renders;
            pending = int(next);
            steps[next++].fail(*scene);
        }
        return (next < steps.size() || pending >= 0) && s.iterations < 3000;
    };
    ASSERT_EQ(app::RunShell({"Plyra", obj}, hooks), 0);
    // The 2D window draws the status in its info panel over the canvas, so
    // the foot of the panel holds canvas pixels, not the line: the extents
    // are read but only the message and the toast are checked here.
    (void)ready_extent;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        EXPECT_EQ(st.status.rfind(st.prefix, 0), 0u) << st.status;
        EXPECT_TRUE(st.toast);
    }
}

// An FBX file whose reader never ends (a stand-in for the helper that
// sleeps): the window goes on drawing, the status line counts the read's
// seconds (two screenshots of the display differ), Esc cancels the read,
// and the scene is the one before it.
TEST(ShellWindow, ASlowFbxReadKeepsTheWindowDrawingAndEscCancelsIt) {
    Sandbox sb;
    const std::string obj = sb.tmp / "crate.obj";
    plyra_test::WriteFile(obj, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\nf 1 2 3 4\nf 2 5 6 3\n");
    const std::string fbx = sb.tmp / "stuck.fbx";
    plyra_test::WriteFile(fbx, "read by a stand-in that never ends");
    const std::string helper = sb.tmp / "stuck_fbx_child";
    plyra_test::WriteFile(helper, "#!/bin/sh\nexec sleep 60\n");
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    const std::string shot_a = sb.tmp / "a.png", shot_b = sb.tmp / "b.png";

    using Clock = std::chrono::steady_clock;
    Clock::time_point started{}, last_frame{};
    double longest_gap = 0;
    bool count_gap = false;  // false across the test's own screenshots
    uint64_t frames_while_reading = 0, revision_before = 0, revision_after = 0, esc_at = 0;
    uint32_t polys_after = 0;
    std::string status_reading, status_after, title_after;
    bool shot_a_taken = false, shot_b_taken = false, cancelled = false;
    int step = 0;
    auto key = [](const char* action) {
        RunCommand(std::string("xdotool search --name 'Open Beta' windowfocus --sync ") + action +
                   " Escape >/dev/null 2>&1");
    };
    auto shot = [&](const std::string& file) {
        RunCommand("import -window root '" + file + "' 2>&1");
        count_gap = false;
    };
    app::ShellHooks hooks;
    hooks.after_render = [&](vesk_uv::render::IRenderer*) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr || !app::MeshReadRunning(*scene)) return;
        const Clock::time_point now = Clock::now();
        if (count_gap) longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last_frame).count());
        count_gap = true;
        last_frame = now;
        ++frames_while_reading;
        status_reading = scene->Status();
    };
    hooks.keep_running = [&](const app::ShellStats& s) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr) return false;
        const double reading =
            started == Clock::time_point{} ? 0 : std::chrono::duration<double>(Clock::now() - started).count();
        switch (step) {
            case 0:
                if (s.frames_drawn < 3) break;
                // Esc belongs to a first-run dialog an earlier run in this
                // process may have left open.
                vesk_uv::ui::WelcomeDialog::Close();
                revision_before = scene->scene_revision;
                scene->fbx_reader_helper = helper;
                app::ImportMeshFile(*scene, fbx);
                started = Clock::now();
                ++step;
                break;
            case 1:
                if (reading < 0.8) break;
                shot(shot_a);
                shot_a_taken = true;
                ++step;
                break;
            case 2:
                // On a loaded machine the screenshots themselves take most of
                // the first seconds: wait for the frames, not for a fixed time
                // (a window that waited for the reader draws none, and the gap
                // check below catches one that stalls).
                if (reading < 1.8 || (frames_while_reading < 12 && reading < 20)) break;
                shot(shot_b);
                shot_b_taken = true;
                // Held down until a frame has seen it, as a user holds a key.
                key("keydown");
                esc_at = s.iterations;
                ++step;
                break;
            case 3:
                if (app::MeshReadRunning(*scene) && s.iterations < esc_at + 400) break;
                key("keyup");
                ++step;
                break;
            default:
                cancelled = !app::MeshReadRunning(*scene);
                status_after = scene->Status();
                polys_after = scene->live_mesh->P;
                revision_after = scene->scene_revision;
                title_after = app::LastAppWindowTitle();
                return false;
        }
        return s.iterations < 20000 && reading < 30;
    };
    ASSERT_EQ(app::RunShell({"Plyra", obj}, hooks), 0);
    ASSERT_TRUE(shot_a_taken && shot_b_taken);
    EXPECT_GE(frames_while_reading, 10u) << "the window goes on drawing while the file is read";
    // The reader never ends: a window that waited for it would show no
    // frame at all until the test gave up.
    EXPECT_LT(longest_gap, 1.5) << "no frame waits for the reader";
    EXPECT_EQ(status_reading.rfind("Reading 'stuck.fbx'... ", 0), 0u) << status_reading;
    vesk_uv::render::DecodedImageRGBA8 a, b;
    ASSERT_TRUE(vesk_uv::render::LoadImageFileRGBA8Path(shot_a, a));
    ASSERT_TRUE(vesk_uv::render::LoadImageFileRGBA8Path(shot_b, b));
    EXPECT_GT(plyra::test::PixelsThatDiffer(a.pixels, b.pixels), 0) << "the read's seconds went on in the status line";
    EXPECT_TRUE(cancelled) << "Esc cancels the read";
    EXPECT_EQ(status_after, "Import of 'stuck.fbx' cancelled");
    EXPECT_EQ(polys_after, 2u);
    EXPECT_EQ(revision_after, revision_before);
    EXPECT_EQ(title_after, app::FormatAppWindowTitle("Plyra - crate.obj"));
}

// A big FBX file read in the background lands like a big file read at once:
// the frame after the read shows it in both views with the old scene still
// in place, and the frame after that takes it.
TEST(ShellWindow, ABigFbxReadInTheBackgroundIsShownFirstAndTakenInTheFrameAfter) {
    const std::filesystem::path box = "/usr/share/assimp/models/FBX/box.fbx";
    if (!std::filesystem::exists(box)) GTEST_SKIP() << "assimp-testmodels is not installed";
    Sandbox sb;
    const std::string obj = sb.tmp / "tri.obj";
    plyra_test::WriteFile(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string helper = sb.tmp / "slow_fbx_child";
    plyra_test::WriteFile(helper, "#!/bin/sh\nsleep 0.3\nexec '" +
                                      (plyra::GetExecutableDir() / "plyra_fbx_child").string() + "' \"$@\"\n");
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    struct Seen {
        bool reading = false, waiting = false, drew_3d = false;
        uint32_t polys = 0;
    };
    std::vector<Seen> seen;
    bool started = false;
    app::ShellHooks hooks;
    hooks.after_render = [&](vesk_uv::render::IRenderer*) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr || !started) return;
        seen.push_back({app::MeshReadRunning(*scene), scene->pending_import != nullptr,
                        scene->view3d->WasRenderedThisFrame(), scene->live_mesh->P});
    };
    hooks.keep_running = [&](const app::ShellStats& s) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr) return false;
        if (!started && s.frames_drawn >= 3) {
            scene->fbx_reader_helper = helper;
            scene->import_preview_min_loops = 1;
            app::ImportMeshFile(*scene, box);
            started = true;
        }
        const bool taken = !seen.empty() && !seen.back().reading && !seen.back().waiting;
        return !taken && s.iterations < 20000;
    };
    ASSERT_EQ(app::RunShell({"Plyra", obj}, hooks), 0);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(seen.front().reading);
    EXPECT_EQ(seen.front().polys, 1u);
    // The frames after the read: one shows the preview over the old scene,
    // then the scene has the box.
    size_t preview = 0;
    while (preview < seen.size() && !seen[preview].waiting) ++preview;
    ASSERT_LT(preview + 1, seen.size()) << "a frame showed the read mesh first";
    EXPECT_TRUE(seen[preview].drew_3d);
    EXPECT_EQ(seen[preview].polys, 1u) << "the old scene is still in place while the preview shows";
    EXPECT_FALSE(seen.back().waiting);
    EXPECT_GT(seen.back().polys, 1u);
    EXPECT_EQ(app::LastAppWindowTitle(), app::FormatAppWindowTitle("Plyra - box.fbx"));
}

namespace {

// A font rebuild asked for between frames bakes the interface font at the
// new size times scale, and the title font beside it.
TEST(ShellWindow, AFontRebuildAtANewScale) {
    Sandbox sb;
    sb.WriteSettings("# Plyra User Settings\nfont_size=16\nui_scale=1\n");
    app::ShellHooks hooks;
    float before = 0.0f, after = 0.0f, title = 0.0f;
    hooks.keep_running = [&](const app::ShellStats& s) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (s.frames_drawn == 2) {
            before = ImGui::GetIO().FontDefault->FontSize;
            scene->settings->ui_scale = 2.0f;
            scene->settings->font_size = 22.0f;
            scene->settings->font_rebuild_pending = true;
        }
        if (s.frames_drawn == 4) {
            after = ImGui::GetIO().FontDefault->FontSize;
            title = FontManager::TitleFont() != nullptr ? FontManager::TitleFont()->FontSize : 0.0f;
        }
        return s.frames_drawn < 5;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    EXPECT_FLOAT_EQ(before, 16.0f);
    EXPECT_FLOAT_EQ(after, 44.0f);
    EXPECT_FLOAT_EQ(title, std::round(44.0f * 1.33f));
}

}  // namespace
