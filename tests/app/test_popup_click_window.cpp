// The whole shell under a virtual display, driven through xdotool: with the
// 2D view's "Shading" popup open, one click on its "Overlays" button opens
// that popup, one click on the menu bar's "File" opens the menu, one click
// on the 3D view's "Shading" beside the menu opens that popup, and one more
// click on the same button closes it. Screenshots are
// kept beside the test's sandbox for a look; the popups' pixels are probed
// and no GL error may be reported.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/shell_scene.h"
#include "io/image_decode.h"
#include "platform/platform_window.h"
#include "render/opengl_context.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/window_probes.h"
#include "tests/app/xdo_script.h"

namespace app = plyra::app;
namespace pf = plyra::platform;

namespace {

using plyra_test::ItemId;
using plyra_test::TopPopup;


}  // namespace

TEST(PopupClickWindow, TheClickThatClosesAPopupReachesTheButtonUnderIt) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    std::atomic<int> gl_errors{0};
    vesk_uv::render::SetGlDebugRecordSinkForTesting(
        [&](uint32_t, const char*, const char*, const char*) { gl_errors.fetch_add(1); });
    const std::filesystem::path shots = std::filesystem::path(std::getenv("PLYRA_SHOT_DIR") ? std::getenv("PLYRA_SHOT_DIR")
                                                                                           : sb.tmp.path());
    int wx = 0, wy = 0;
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        int ww = 0, wh = 0;
        pf::GetWindowPosSize(w, &wx, &wy, &ww, &wh);
    };
    // Found by moving the pointer along the 2D toolbar and the menu bar.
    using Target = plyra_test::ItemScan;
    Target shading{"2D UV Viewport", "##shading_btn"}, overlays{"2D UV Viewport", "##ovl_btn"},
        file{"##MainMenuBar", "", "File"}, shading3d{"3D Viewport", "##shading_btn3d"};
    std::vector<std::string> seen;  // the top popup's name after each click
    auto popup_name = [&]() -> std::string {
        const ImGuiID top = TopPopup();
        if (top == 0) return "none";
        if (top == ItemId("2D UV Viewport", "UVShadingPopup")) return "shading";
        if (top == ItemId("2D UV Viewport", "UVOverlaysPopup")) return "overlays";
        if (top == ItemId("3D Viewport", "UVShading3DPopup")) return "3d shading";
        const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
        if (bar != nullptr && top == ImHashStr("File", 0, ImHashStr("##menubar", 0, bar->ID))) return "file menu";
        return "other";
    };
    vesk_uv::render::DecodedImageRGBA8 shot_open, shot_overlays, shot_menu, shot_3d, shot_closed;
    auto click = [&](const Target& t) {
        const std::string at = plyra_test::XdoAt(t.at.x, t.at.y, wx, wy);
        plyra_test::Xdo("mousemove " + at);
        plyra_test::Xdo("mousedown 1");
    };
    int phase = 0;
    uint64_t next = 8;
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (s.frames_drawn < next) return s.iterations < 20000;
        next = s.frames_drawn + 3;
        switch (phase) {
            case 0:
            case 1:
            case 2:
            case 3: {
                Target& t = phase == 0 ? shading : phase == 1 ? overlays : phase == 2 ? file : shading3d;
                if (t.Step(wx, wy, 1500)) ++phase;
                else if (t.x > 1500) return false;
                next = s.frames_drawn + 2;
                break;
            }
            case 4: click(shading); ++phase; break;  // opens the Shading popup
            case 5: plyra_test::Xdo("mouseup 1"); ++phase; next = s.frames_drawn + 6; break;
            case 6:
                seen.push_back(popup_name());
                plyra_test::Screenshot(shots / "popup-shading-open.png", shot_open);
                click(overlays);
                ++phase;
                break;
            case 7: plyra_test::Xdo("mouseup 1"); ++phase; next = s.frames_drawn + 6; break;
            case 8:
                seen.push_back(popup_name());
                plyra_test::Screenshot(shots / "popup-overlays-after-one-click.png", shot_overlays);
                click(file);
                ++phase;
                break;
            case 9: plyra_test::Xdo("mouseup 1"); ++phase; next = s.frames_drawn + 6; break;
            case 10:
                seen.push_back(popup_name());
                plyra_test::Screenshot(shots / "popup-file-menu-open.png", shot_menu);
                click(shading3d);  // the menu closes, the 3D Shading popup opens
                ++phase;
                break;
            case 11: plyra_test::Xdo("mouseup 1"); ++phase; next = s.frames_drawn + 6; break;
            case 12:
                seen.push_back(popup_name());
                plyra_test::Screenshot(shots / "popup-3d-shading-after-one-click.png", shot_3d);
                click(shading3d);  // its own button: closes it
                ++phase;
                break;
            case 13: plyra_test::Xdo("mouseup 1"); ++phase; next = s.frames_drawn + 6; break;
            case 14:
                seen.push_back(popup_name());
                plyra_test::Screenshot(shots / "popup-3d-shading-closed-by-its-button.png", shot_closed);
                return false;
        }
        return s.iterations < 20000;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    vesk_uv::render::SetGlDebugRecordSinkForTesting(nullptr);
    ASSERT_GE(phase, 4) << "the toolbar buttons and the File menu were found";
    const std::vector<std::string> want = {"shading", "overlays", "file menu", "3d shading", "none"};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(gl_errors.load(), 0);
    // On screen: below the Overlays button its popup replaced the Shading
    // one, which hung below the Shading button.
    ASSERT_GT(shot_open.width, 0u);
    ASSERT_GT(shot_overlays.width, 0u);
    EXPECT_GT(plyra_test::ChangedShare(shot_open, shot_overlays, wx + overlays.at.x + 10, wy + overlays.at.y + 24,
                                       wx + overlays.at.x + 200, wy + overlays.at.y + 90),
              0.2f)
        << "the Overlays popup is drawn";
    ASSERT_GT(shot_3d.width, 0u);
    ASSERT_GT(shot_closed.width, 0u);
    EXPECT_GT(plyra_test::ChangedShare(shot_menu, shot_3d, wx + shading3d.at.x + 10, wy + shading3d.at.y + 24,
                                       wx + shading3d.at.x + 200, wy + shading3d.at.y + 90),
              0.2f)
        << "the 3D Shading popup is drawn";
    EXPECT_GT(plyra_test::ChangedShare(shot_3d, shot_closed, wx + shading3d.at.x + 10, wy + shading3d.at.y + 24,
                                       wx + shading3d.at.x + 200, wy + shading3d.at.y + 90),
              0.2f)
        << "the 3D Shading popup is gone";
}
