// The 2D view's toolbar as a user meets it, in the running program under a
// virtual display with the textured spider, the window narrowed step by
// step through xdotool: at every width each button of the toolbar is whole
// or on the next row, never cut at the panel's edge. Read from the frame
// just drawn: the strip between the panel's content edge and its clip edge,
// over the toolbar's rows, holds nothing but the panel's background (a cut
// button's frame or label would reach into it), while the toolbar itself
// has its labels.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/shell_frame.h"
#include "app/shell_scene.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/shell_test_rig.h"
#include "tests/app/xdo_script.h"
#include "ui/theme/ui_anim.h"

namespace app = plyra::app;

namespace {

struct ToolbarProbe {
    int width = 0;         // the window's
    int rows_px = 0;       // the toolbar band's height
    int strip_px = 0;      // the strip's width
    int strip_off = 0;     // strip pixels unlike the background beside the row's start
    int ink = 0;           // band pixels unlike that background (the labels and buttons)
};

int Distance(const uint8_t* a, const uint8_t* b) {
    return std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) + std::abs(int(a[2]) - int(b[2]));
}

// The toolbar of the 2D panel in the frame just drawn.
ToolbarProbe ProbeToolbar(vesk_uv::render::IRenderer* r, int window_width) {
    ToolbarProbe p;
    p.width = window_width;
    const ImGuiWindow* w = ImGui::FindWindowByName(app::kPanel2D);
    const app::ShellScene* scene = app::CurrentShellScene();
    if (w == nullptr || scene == nullptr) return p;
    const int y0 = int(w->InnerRect.Min.y) + 1, y1 = int(scene->canvas->CanvasOrigin().y) - 1;
    const int x0 = int(w->InnerRect.Min.x), x1 = int(w->InnerClipRect.Max.x);
    const int content = int(std::ceil(w->ContentRegionRect.Max.x)) + 1;
    if (y1 <= y0 || x1 <= x0 + 8) return p;
    p.rows_px = y1 - y0;
    p.strip_px = std::max(0, x1 - content);
    const std::vector<uint8_t> px = plyra_test::ReadBackRect(r, x0, y0, x1, y1);
    const int W = x1 - x0;
    // PLYRA_SHOT_DIR: the band is kept there as a PPM to look at.
    if (const char* dir = std::getenv("PLYRA_SHOT_DIR")) {
        const std::string file = std::string(dir) + "/uv-toolbar-" + std::to_string(window_width) + ".ppm";
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            std::fprintf(f, "P6\n%d %d\n255\n", W, y1 - y0);
            std::fwrite(px.data(), 1, px.size(), f);
            std::fclose(f);
        }
    }
    for (int j = 0; j < y1 - y0; ++j) {
        // The background: the left padding, where no button starts.
        const uint8_t* bg = &px[(size_t(j) * size_t(W) + 2) * 3];
        for (int i = 0; i < W; ++i) {
            const int d = Distance(&px[(size_t(j) * size_t(W) + size_t(i)) * 3], bg);
            if (d <= 24) continue;
            if (x0 + i >= content) ++p.strip_off;
            else ++p.ink;
        }
    }
    return p;
}

}  // namespace

TEST(UVToolbarWindow, EveryButtonIsWholeOrOnTheNextRow) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    const std::vector<int> widths = {1600, 1320, 1100, 900, 760};
    std::vector<ToolbarProbe> probes;
    size_t next = 0;
    uint64_t due = 40;
    bool probe_now = false, focused = false;
    app::ShellHooks hooks;
    hooks.draw_gui = [] { UiAnim::AnimatingFlag() = true; };
    hooks.after_render = [&](vesk_uv::render::IRenderer* r) {
        if (!probe_now) return;
        probe_now = false;
        probes.push_back(ProbeToolbar(r, int(ImGui::GetIO().DisplaySize.x)));
    };
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (s.iterations >= 30000) return false;
        if (s.frames_drawn < due) return true;
        if (!focused) {
            plyra_test::Xdo("search --name Plyra windowfocus --sync %1");
            focused = true;
        }
        if (next > 0 && probes.size() < next) {
            // The width asked for has been drawn for a while: probe it.
            probe_now = true;
            due = s.frames_drawn + 1;
            return true;
        }
        if (next >= widths.size()) return false;
        plyra_test::Xdo("search --name Plyra windowsize %1 " + std::to_string(widths[next]) + " 900");
        ++next;
        due = s.frames_drawn + 25;
        return true;
    };
    ASSERT_EQ(app::RunShell({"Plyra", plyra_test::SpiderObj().string()}, hooks), 0);
    ASSERT_EQ(probes.size(), widths.size()) << "every width was probed";
    int narrowest = 1 << 30, widest = 0, rows_narrow = 0, rows_wide = 0;
    for (const ToolbarProbe& p : probes) {
        SCOPED_TRACE("window width " + std::to_string(p.width));
        ASSERT_GT(p.rows_px, 0) << "the toolbar was drawn";
        EXPECT_GT(p.ink, 200) << "its labels are drawn";
        EXPECT_GE(p.strip_px, 2) << "the panel keeps a strip between its content and its clip edge";
        EXPECT_EQ(p.strip_off, 0) << "no button reaches past the content edge";
        if (p.width < narrowest) narrowest = p.width, rows_narrow = p.rows_px;
        if (p.width > widest) widest = p.width, rows_wide = p.rows_px;
    }
    // The window did narrow, and the narrow toolbar took more rows for the
    // buttons that no longer fit beside the others.
    EXPECT_LT(narrowest, widest);
    EXPECT_GT(rows_narrow, rows_wide);
}
