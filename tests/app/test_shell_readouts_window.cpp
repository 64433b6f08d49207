// What the running program tells a user, on the textured spider under a
// virtual display, driven through xdotool and read from screenshots:
// - the bridge pill with no host reads "Bridge: DCC [Auto-Sync ON]" beside
//   the Auto-Sync dot, and has its tooltip;
// - after Shift+S the bottom bar keeps its figures (the distortion, then
//   Fill, UV set, Verts, Polys) by leaving out key hints, the status panel
//   shows the whole result on two lines or more, and the result stands in
//   the session log;
// - vertex mode marks the corners with points that leave the islands seen;
// - the final pack's progress bar leaves the tile's "1001" label in sight,
//   and its long result is shown whole;
// - Esc closes an open menu and the 2D Texture popup, and the next click
//   reaches the button under the pointer;
// - a new mesh closes an open popup and is framed whole, whatever the zoom
//   before it.
// Screenshots are kept beside the sandbox (or in PLYRA_SHOT_DIR).
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/shell_frame.h"
#include "app/shell_scene.h"
#include "bridge/shm_server.h"
#include "core/selection/camera2d.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "io/image_decode.h"
#include "platform/platform_window.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/shell_test_rig.h"
#include "tests/app/window_probes.h"
#include "tests/app/xdo_script.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/ui_anim.h"

namespace app = plyra::app;
namespace pf = plyra::platform;

namespace {

using plyra_test::Distance;
using plyra_test::Pixel;
using plyra_test::TokenRGB;
using plyra_test::XdoKey;
using Image = vesk_uv::render::DecodedImageRGBA8;

// Pixels of the screen rectangle that are near-white in `shot` and not in `ref`.
int TurnedWhite(const Image& shot, const Image& ref, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = Pixel(shot, x, y), q = Pixel(ref, x, y);
            n += p[0] > 200 && p[1] > 200 && p[2] > 200 && !(q[0] > 200 && q[1] > 200 && q[2] > 200);
        }
    return n;
}

// Pixels of the screen rectangle within `tol` of `rgb`.
int Near(const Image& img, int x0, int y0, int x1, int y1, plyra_test::Rgb rgb, int tol) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += Distance(Pixel(img, x, y), rgb) < tol;
    return n;
}

// Pixels within `tol` of `rgb` in `shot` that were not in `ref`: what a panel
// laid over a view added.
int NewlyNear(const Image& shot, const Image& ref, int x0, int y0, int x1, int y1, plyra_test::Rgb rgb, int tol) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += Distance(Pixel(shot, x, y), rgb) < tol && !(Distance(Pixel(ref, x, y), rgb) < tol);
    return n;
}

std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Chord(const char* keys, const char* release) {
    return plyra_test::XdoKeys("keydown", keys) + "|" + plyra_test::XdoKeys("keyup", release);
}

}  // namespace

TEST(ShellReadoutsWindow, ResultsPopupsAndTheBridgePillAsAUserReadsThem) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    // The open dialog answers with a small grid of quads without UVs.
    const std::filesystem::path grid = sb.tmp / "grid.obj";
    {
        std::ofstream o(grid);
        for (int y = 0; y <= 4; ++y)
            for (int x = 0; x <= 4; ++x) o << "v " << x << ' ' << y << " 0\n";
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int a = y * 5 + x + 1;
                o << "f " << a << ' ' << a + 1 << ' ' << a + 6 << ' ' << a + 5 << '\n';
            }
    }
    const std::filesystem::path bin = sb.tmp / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << grid.string() << "'\n";
    chmod((bin / "zenity").c_str(), 0755);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const char* shot_env = std::getenv("PLYRA_SHOT_DIR");
    const std::filesystem::path shots = shot_env ? std::filesystem::path(shot_env) : std::filesystem::path(sb.tmp.path());

    plyra_test::XdoScript run;
    run.gap = 4;
    int wx = 0, wy = 0;
    // A scan in progress (one pointer move every other frame), and a
    // condition the next step waits for: the script stands still meanwhile.
    plyra_test::ItemScan* scanning = nullptr;
    std::function<bool()> wait_for;
    uint64_t scan_due = 0, wait_until = ~uint64_t(0);
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
    };
    // Frames keep coming between input events.
    hooks.draw_gui = [] { UiAnim::AnimatingFlag() = true; };
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (s.iterations >= 40000) return false;
        if (scanning != nullptr) {
            if (s.frames_drawn >= scan_due) {
                scan_due = s.frames_drawn + 2;
                if (scanning->Step(wx, wy) || scanning->x > 1600) scanning = nullptr;
            }
            return true;
        }
        if (wait_for) {
            if (!wait_for() && s.frames_drawn < wait_until) return true;
            wait_for = nullptr;
        }
        return run.Advance(s.frames_drawn);
    };
    // The next step waits until `f` holds, at most `frames` frames.
    auto wait = [&](std::function<bool()> f, uint64_t frames) {
        wait_for = std::move(f);
        wait_until = app::CurrentShellStats().frames_drawn + frames;
    };
    auto scene = [] { return app::CurrentShellScene(); };
    auto canvas = [&]() -> UVCanvas& { return *scene()->canvas; };
    auto at = [&](float x, float y) { return plyra_test::XdoAt(x, y, wx, wy); };
    auto shot = [&](const char* name, Image& img) { ASSERT_TRUE(plyra_test::Screenshot(shots / name, img)); };
    // The canvas: its centre for xdotool, its screen rectangle.
    auto centre = [&] {
        const UVCanvas& c = canvas();
        return at(c.CanvasOrigin().x + c.CanvasSize().x * 0.5f, c.CanvasOrigin().y + c.CanvasSize().y * 0.5f);
    };
    std::array<int, 4> canvas_px{};
    auto measure_canvas = [&] {
        const UVCanvas& c = canvas();
        canvas_px = {wx + int(c.CanvasOrigin().x), wy + int(c.CanvasOrigin().y),
                     wx + int(c.CanvasOrigin().x + c.CanvasSize().x), wy + int(c.CanvasOrigin().y + c.CanvasSize().y)};
    };
    auto popup = [] {
        const ImGuiID top = plyra_test::TopPopup();
        return top == 0 ? "none" : top == plyra_test::ItemId(app::kPanel2D, "UVTexturePopup") ? "texture" : "other";
    };
    auto job_idle = [&] { return !canvas().JobRunning() && !canvas().PackRunning(); };
    // The tile's "1001" label as the canvas draws it (screen coordinates).
    auto label_rect = [&] {
        const UVCanvas& c = canvas();
        const ImVec2 o(c.CanvasOrigin().x, c.CanvasOrigin().y);
        const ImVec2 p = c.Camera().UVToScreen(0.0f, 0.0f, o);
        return std::array<int, 4>{wx + int(p.x + 6), wy + int(p.y - 19), wx + int(p.x + 6 + ImGui::CalcTextSize("1001").x),
                                  wy + int(p.y - 2)};
    };
    plyra_test::ItemScan tex{app::kPanel2D, "##tex_btn"}, window_menu{"##MainMenuBar", "", "Window"};

    Image loaded, seamed, edges, verts, framed, packing, packed;
    std::string pill_text, seam_status, packed_status, popup_after_esc, menu_after_esc, popup_after_click,
        popup_after_import;
    bool connected = true, tooltip_shown = false, hud_seen = false, packing_shot = false;
    app::StatusBarLayout before, after;
    float line_h = 0, zoom_before_import = 0, zoom_after_import = 0, zoom_framed = 0;
    std::array<float, 4> panel{}, packed_panel{};
    std::array<float, 4> hud{};
    std::array<int, 4> label{};
    ImGuiID menu_id = 0;

    run.steps = {
        {"the spider is in",
         [&] {
             plyra_test::Xdo("search --name Plyra windowfocus --sync %1");
             scene()->settings->pack_time_limit_sec = 3.0f;
         },
         [&] {
             ASSERT_GT(scene()->live_mesh->P, 0u);
             line_h = ImGui::GetTextLineHeight();
         }},
        {"the bridge pill with no host", [&] { run.Input("mousemove " + centre()); },
         [&] {
             connected = scene()->bridge->connected;
             pill_text = scene()->bridge->FormatBridgeStatusBarText();
             before = app::LastStatusBarLayout();
             measure_canvas();
             shot("readouts-loaded.png", loaded);
         }},
        {"its tooltip",
         [&] {
             const app::Rect& p = app::LastStatusBarLayout().pill;
             run.Input("mousemove " + at(p.x + p.w * 0.6f, p.y + p.h * 0.5f) + "|mousemove " +
                       at(p.x + p.w * 0.6f + 1, p.y + p.h * 0.5f));
         },
         [&] {
             // The tooltip comes after the hover delay.
             wait([&] {
                 const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
                 return tooltip_shown = tip != nullptr && tip->Active;
             }, 120);
         }},
        {"Shift+S", [&] { run.Input("mousemove " + centre() + "|" + Chord("shift+s", "s+shift")); },
         [&] { wait(job_idle, 3000); }},
        {"its result",
         [] {},
         [&] {
             seam_status = canvas().StatusText();
             panel = canvas().InfoPanelRect();
             after = app::LastStatusBarLayout();
             shot("readouts-autoseam.png", seamed);
         }},
        {"edge mode, zoomed in", [&] { run.Input(XdoKey("2") + "|click 4|click 4"); },
         [&] { shot("readouts-edges.png", edges); }},
        {"vertex mode", [&] { run.Input(XdoKey("1")); }, [&] { shot("readouts-vertices.png", verts); }},
        // The islands' density chips share the panel's colour, and the pack's
        // live preview may lay one over the label: they go off here, so what
        // covers the label can only be the bar.
        {"back to edges, framed",
         [&] {
             scene()->settings->show_shell_td_info = false;
             run.Input(XdoKey("2") + "|" + XdoKey("Home"));
         },
         [&] {
             label = label_rect();
             shot("readouts-framed.png", framed);
         }},
        // The bar is read in the first frame that drew it with a figure, and
        // the screenshot is of that frame: a few frames later a loaded
        // machine may have finished the pack and taken the bar down.
        {"Ctrl+P", [&] { run.Input(Chord("ctrl+p", "p+ctrl")); },
         [&] {
             wait([&] {
                 const ImGuiWindow* w = ImGui::FindWindowByName("##PackHUD");
                 if (!canvas().PackRunning() || canvas().PackProgress() <= 0.0f || w == nullptr || !w->Active)
                     return false;
                 hud_seen = true;
                 hud = {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
                 packing_shot = plyra_test::Screenshot(shots / "readouts-packing.png", packing);
                 return true;
             }, 3000);
         }},
        {"while it packs", [] {}, [&] { wait(job_idle, 3000); }},
        {"its result", [] {},
         [&] {
             packed_status = canvas().StatusText();
             packed_panel = canvas().InfoPanelRect();
             shot("readouts-packed.png", packed);
         }},
        {"Window menu: found", [&] { scanning = &window_menu; }, [] {}},
        {"Window menu: open", [&] { run.Input(plyra_test::XdoClick(at(window_menu.at.x, window_menu.at.y))); },
         [&] { menu_id = plyra_test::TopPopup(); }},
        {"Esc closes it", [&] { run.Input(XdoKey("Escape")); }, [&] { menu_after_esc = popup(); }},
        {"the Texture button: found", [&] { scanning = &tex; }, [] {}},
        {"one click opens its popup", [&] { run.Input(plyra_test::XdoClick(at(tex.at.x, tex.at.y))); },
         [&] { popup_after_click = popup(); }},
        {"Esc closes it", [&] { run.Input(XdoKey("Escape")); }, [&] { popup_after_esc = popup(); }},
        {"zoomed in, the popup open again",
         [&] {
             run.Input("mousemove " + centre() + "|click 4|click 4|click 4|" +
                       plyra_test::XdoClick(at(tex.at.x, tex.at.y)));
         },
         [&] {
             zoom_before_import = canvas().Camera().zoom;
             EXPECT_STREQ(popup(), "texture");
         }},
        {"a new mesh through the open dialog", [&] { run.Input(Chord("ctrl+o", "o+ctrl")); },
         [&] {
             ASSERT_EQ(scene()->live_mesh->P, 16u) << "the grid is in";
             popup_after_import = popup();
             UVCanvas& c = canvas();
             zoom_after_import = c.Camera().zoom;
             const std::array<float, 4> b = UVCanvas::FramingBoundsOf(*scene()->live_mesh, c.Links().selection);
             ImVec2 pan;
             Camera2D::ComputeFrameBounds(b[0], b[1], b[2], b[3], c.CanvasSize(), pan, zoom_framed);
         }},
    };
    ASSERT_EQ(app::RunShell({"Plyra", plyra_test::SpiderObj().string()}, hooks), 0);
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_EQ(run.step, run.steps.size()) << "every step ran";

    // The pill: its words and the Auto-Sync dot (on: the success colour).
    EXPECT_FALSE(connected);
    EXPECT_EQ(pill_text, "Bridge: DCC [Auto-Sync ON]");
    EXPECT_TRUE(tooltip_shown);
    {
        const float k = before.pill.h / 22.0f;
        const int dx = wx + int(before.pill.x + 8 * k + 3.2f * k), dy = wy + int(before.pill.y + before.pill.h * 0.5f);
        EXPECT_GT(Near(loaded, dx - 1, dy - 1, dx + 2, dy + 2, TokenRGB("status_success"), 90), 0);
    }

    // The bottom bar's figures stay, right of the pill, after Shift+S too:
    // the hints make room for the distortion.
    EXPECT_GT(before.figures.w, 0.0f);
    ASSERT_GT(after.figures.w, 0.0f) << "Fill, UV set, Verts and Polys after Shift+S";
    EXPECT_GE(after.figures.x, after.pill.x + after.pill.w);
    EXPECT_LE(after.hints, before.hints);
    {
        const plyra_test::Rgb bar = TokenRGB("toolbar_bg");
        int ink = 0;
        for (int y = wy + int(after.figures.y); y < wy + int(after.figures.y + after.figures.h); ++y)
            for (int x = wx + int(after.figures.x); x < wx + int(after.figures.x + after.figures.w); ++x)
                ink += Distance(Pixel(seamed, x, y), bar) > 150;
        EXPECT_GT(ink, 200) << "the figures' text is on screen";
    }

    // The result: whole in the panel, over two lines or more, inside the
    // canvas, and in the session log.
    EXPECT_EQ(seam_status.rfind("Auto-Seam: ", 0), 0u) << seam_status;
    EXPECT_NE(seam_status.find("dead-ends, snapped "), std::string::npos) << seam_status;
    EXPECT_GE(panel[3] - panel[1], 2.0f * line_h) << "the result takes two lines";
    EXPECT_GE(panel[0] + float(wx), float(canvas_px[0]));
    EXPECT_LE(panel[2] + float(wx), float(canvas_px[2]));
    const std::string log = ReadText(std::filesystem::path(sb.config()) / "logs" / "latest.log");
    EXPECT_NE(log.find("[Status] " + seam_status), std::string::npos) << "the result is in the session log";

    // Vertex mode: the corner points take a small share of the canvas.
    {
        const int area = (canvas_px[2] - canvas_px[0]) * (canvas_px[3] - canvas_px[1]);
        const int white = TurnedWhite(verts, edges, canvas_px[0], canvas_px[1], canvas_px[2], canvas_px[3]);
        EXPECT_GT(white, 50) << "the corners are marked";
        EXPECT_LT(white, area / 40) << white << " of " << area << " pixels turned white";
    }

    // The pack's bar leaves the "1001" label in sight: it is drawn where it
    // says, and none of its fill lies over the label.
    EXPECT_TRUE(hud_seen);
    EXPECT_TRUE(packing_shot);
    {
        const plyra_test::Rgb fill = TokenRGB("panel_bg");
        const int hx0 = wx + int(hud[0]) + 4, hy0 = wy + int(hud[1]) + 4, hx1 = wx + int(hud[2]) - 4,
                  hy1 = wy + int(hud[3]) - 6;
        EXPECT_GT(Near(packing, hx0, hy0, hx1, hy1, fill, 30), (hx1 - hx0) * (hy1 - hy0) / 3) << "the bar is drawn";
        // The bar's fill is opaque: laid over the label it would turn most of
        // the label's box to its colour. The pack's live preview moves dark
        // islands and their seams under the label, up to an eighth of the box
        // in runs on a loaded machine, so only a box turned mostly to the
        // panel's colour counts as covered.
        const int area = (label[2] - label[0]) * (label[3] - label[1]);
        EXPECT_LT(NewlyNear(packing, framed, label[0], label[1], label[2], label[3], fill, 30), area / 3);
        const bool overlaps = hud[0] + float(wx) < float(label[2]) && hud[2] + float(wx) > float(label[0]) &&
                              hud[1] + float(wy) < float(label[3]) && hud[3] + float(wy) > float(label[1]);
        EXPECT_FALSE(overlaps);
    }
    // A pack's result runs past 127 characters and is kept whole.
    EXPECT_GT(packed_status.size(), 127u) << packed_status;
    EXPECT_GE(packed_panel[3] - packed_panel[1], 2.0f * line_h);

    // Esc closes the menu and the popup; one click opens a popup after it.
    EXPECT_NE(menu_id, 0u) << "the Window menu opened";
    EXPECT_STREQ(menu_after_esc.c_str(), "none");
    EXPECT_STREQ(popup_after_click.c_str(), "texture");
    EXPECT_STREQ(popup_after_esc.c_str(), "none");

    // A new mesh: the popup gone, the view framed as its own.
    EXPECT_STREQ(popup_after_import.c_str(), "none");
    EXPECT_GT(zoom_before_import, zoom_framed * 1.5f) << "the view was zoomed in before the import";
    EXPECT_NEAR(zoom_after_import, zoom_framed, zoom_framed * 1e-3f) << "the new mesh is framed whole";
}
