// The job bar of U at the job's start, in the whole shell under a virtual
// display, driven through xdotool: from the first frame whose text shows a
// figure above zero, the strip along the bar's bottom is filled as far as
// that figure says (not the sliding block of a job that has reported
// nothing). The mesh is a generated bumpy grid of quads without UVs, large
// enough that its unwrap reports over many frames. The strip is measured on
// a screenshot of the frame whose figure was read.
// Screenshots are kept beside the sandbox (or in PLYRA_SHOT_DIR).
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "app/shell.h"
#include "app/shell_scene.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "io/image_decode.h"
#include "platform/platform_window.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/window_probes.h"
#include "tests/app/xdo_script.h"
#include "ui/theme/ui_anim.h"

namespace app = plyra::app;
namespace pf = plyra::platform;

namespace {

using plyra_test::Distance;
using plyra_test::Pixel;
using Image = vesk_uv::render::DecodedImageRGBA8;

// A bumpy n x n grid of quads, without UVs.
void WriteGrid(const std::filesystem::path& file, int n) {
    std::ofstream o(file);
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            o << "v " << x << ' ' << y << ' ' << 3.0 * std::sin(x * 0.07) * std::cos(y * 0.05) << '\n';
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x + 1;
            o << "f " << a << ' ' << a + 1 << ' ' << a + n + 2 << ' ' << a + n + 1 << '\n';
        }
}

}  // namespace

TEST(JobProgressWindow, UsBarAtItsStartIsFilledAsFarAsItsFigure) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    const std::filesystem::path grid = sb.tmp / "grid.obj";
    WriteGrid(grid, 260);
    const char* shot_env = std::getenv("PLYRA_SHOT_DIR");
    const std::filesystem::path shots = shot_env ? std::filesystem::path(shot_env) : std::filesystem::path(sb.tmp.path());

    plyra_test::XdoScript run;
    run.gap = 4;
    int wx = 0, wy = 0;
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
    };
    // Frames keep coming between input events.
    hooks.draw_gui = [] { UiAnim::AnimatingFlag() = true; };
    hooks.keep_running = [&](const app::ShellStats& s) { return s.iterations < 40000 && run.Advance(s.frames_drawn); };
    auto wait = [&](std::function<bool()> f, uint64_t frames) {
        run.WaitFor(std::move(f), app::CurrentShellStats().frames_drawn, frames);
    };
    auto canvas = [&]() -> UVCanvas& { return *app::CurrentShellScene()->canvas; };
    auto centre = [&] {
        const UVCanvas& c = canvas();
        return plyra_test::XdoAt(c.CanvasOrigin().x + c.CanvasSize().x * 0.5f,
                                 c.CanvasOrigin().y + c.CanvasSize().y * 0.5f, wx, wy);
    };

    // What the frame drawn last showed: the bar's rectangle, its figure's
    // text, and a screenshot of it.
    Image bar_shot;
    std::string figure_text;
    std::array<float, 4> bar{};
    bool seen = false, shot_ok = false, ran_on = false;
    auto first_figure = [&] {
        const ImGuiWindow* w = ImGui::FindWindowByName("##AsyncComputeHUD");
        if (!canvas().JobRunning() || w == nullptr || !w->Active) return false;
        const std::string text = WinOf(canvas()).view.hud_compute_percent;
        if (text.empty() || std::strtod(text.c_str(), nullptr) <= 0.0) return false;
        figure_text = text;
        bar = {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
        shot_ok = plyra_test::Screenshot(shots / "job-progress-start.png", bar_shot);
        seen = true;
        return true;
    };

    run.steps = {
        {"the grid is in", [&] { plyra_test::Xdo("search --name Plyra windowfocus --sync %1"); },
         [&] { ASSERT_GT(app::CurrentShellScene()->live_mesh->P, 60000u); }},
        {"U", [&] { run.Input("mousemove " + centre() + "|" + plyra_test::XdoKey("u")); },
         [&] { wait(first_figure, 6000); }},
        {"the job goes on, then ends", [] {},
         [&] {
             ran_on = true;
             wait([&] { return !canvas().JobRunning(); }, 20000);
         }},
    };
    ASSERT_EQ(app::RunShell({"Plyra", grid.string()}, hooks), 0);
    ASSERT_EQ(run.step, run.steps.size()) << "every step ran";
    EXPECT_TRUE(ran_on);
    ASSERT_TRUE(seen) << "the bar showed a figure above zero while U ran";
    ASSERT_TRUE(shot_ok);

    // The strip: the bar's two bottom rows above its last, from one pixel in
    // from either side. Its filled part is the accent colour; the rest is
    // what the strip's right end shows at a figure this small.
    const double figure = std::strtod(figure_text.c_str(), nullptr);
    const int x0 = wx + int(bar[0]) + 1, x1 = wx + int(bar[2]) - 1, y = wy + int(bar[3]) - 2;
    const plyra_test::Rgb accent = plyra_test::TokenRGB("accent_primary");
    const plyra_test::Rgb empty = Pixel(bar_shot, x1 - 3, y);
    ASSERT_GT(Distance(accent, empty), 60) << "the strip's empty part differs from its fill";
    int filled = 0;
    for (int x = x0; x < x1; ++x) {
        const plyra_test::Rgb p = Pixel(bar_shot, x, y);
        filled += Distance(p, accent) < Distance(p, empty);
    }
    const double width = double(x1 - x0);
    const double want = std::max(width * figure / 100.0, 3.0);
    // The figure is shown to a tenth of a percent; the fill's rounded left
    // corner and its edge blend take a few pixels.
    EXPECT_NEAR(double(filled), want, 4.0 + width * 0.001)
        << "the text said " << figure_text << " over a strip of " << width << " pixels";
}
