// The settings window in the running program on a virtual display: opened
// through the shell's command, driven with real pointer and keyboard events
// (xdotool), and checked on the rendered pixels: the sidebar's accent bar
// follows the category, the danger button of the Performance page, the
// Apply button of a staged UI scale and the font rebuilt after it, the
// search drawing every category inactive, the close button dropping a
// staged value.
#include <GL/glcorearb.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/shell_commands.h"
#include "app/shell_scene.h"
#include "io/image_decode.h"
#include "platform/platform_window.h"
#include "render/gl_window_context.h"
#include "render/opengl_context.h"
#include "tests/app/shell_sandbox.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_window.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_anim.h"

namespace app = plyra::app;
namespace pf = plyra::platform;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb ToRgb(const ImVec4& c) {
    return {static_cast<int>(c.x * 255.0f + 0.5f), static_cast<int>(c.y * 255.0f + 0.5f),
            static_cast<int>(c.z * 255.0f + 0.5f)};
}

ImVec4 Scaled(const ImVec4& c, float k) {
    return ImVec4(std::clamp(c.x * k, 0.0f, 1.0f), std::clamp(c.y * k, 0.0f, 1.0f), std::clamp(c.z * k, 0.0f, 1.0f),
                  1.0f);
}

// The back buffer of one frame, top row first.
struct Capture {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Rgb At(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return {-1, -1, -1};
        const size_t i = (static_cast<size_t>(h - 1 - y) * w + x) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
};

bool Near(const Rgb& a, const Rgb& b, int tol = 2) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

int CountNear(const Capture& c, const ImRect& r, const Rgb& colour) {
    int n = 0;
    for (int y = static_cast<int>(r.Min.y); y < static_cast<int>(r.Max.y); ++y)
        for (int x = static_cast<int>(r.Min.x); x < static_cast<int>(r.Max.x); ++x)
            if (Near(c.At(x, y), colour)) ++n;
    return n;
}

// The first horizontal run of at least `len` pixels of `colour` in `r`:
// a filled button, never glyphs of text.
bool FindRun(const Capture& c, const ImRect& r, const Rgb& colour, int len, ImVec2* centre) {
    for (int y = static_cast<int>(r.Min.y); y < static_cast<int>(r.Max.y); ++y) {
        int run = 0;
        for (int x = static_cast<int>(r.Min.x); x < static_cast<int>(r.Max.x); ++x) {
            run = Near(c.At(x, y), colour) ? run + 1 : 0;
            if (run == len) {
                *centre = ImVec2(static_cast<float>(x - len / 2), static_cast<float>(y + 3));
                return true;
            }
        }
    }
    return false;
}

void Xdo(const std::string& args) { std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }

// Where the window's parts are, as the last frame drew them.
struct Geometry {
    bool open = false;
    ImRect window, title, content, sidebar;
    float s = 1.0f;  // the window's own layout factor
    float font_size = 0.0f;
    ImVec2 frame_padding, content_start;
    float frame_height = 0.0f;
};

Geometry ReadGeometry() {
    Geometry g;
    g.font_size = ImGui::GetFontSize();
    ImGuiWindow* w = ImGui::FindWindowByName("Settings & Preferences");
    if (w == nullptr || !w->WasActive) return g;
    g.open = true;
    g.window = w->Rect();
    g.title = w->TitleBarRect();
    g.content_start = w->DC.CursorStartPos;
    for (ImGuiWindow* c : w->DC.ChildWindows) {
        const std::string name = c->Name;
        if (name.find("##SettingsSidebar") != std::string::npos) g.sidebar = c->Rect();
        if (name.find("##SettingsContent") != std::string::npos) g.content = c->Rect();
    }
    g.s = std::clamp(g.font_size / 16.0f, 0.8f, 2.25f);
    g.frame_padding = ImGui::GetStyle().FramePadding;
    g.frame_height = ImGui::GetFrameHeight();
    return g;
}

// The sidebar button of category i: its centre, and a point on its accent bar.
ImVec2 CategoryCentre(const Geometry& g, int i) {
    return ImVec2(g.sidebar.GetCenter().x, g.sidebar.Min.y + 8 * g.s + i * (32 * g.s + 4 * g.s) + 16 * g.s);
}
ImVec2 AccentBarPoint(const Geometry& g, int i) {
    return ImVec2(g.sidebar.Min.x + 6 * g.s + 1.5f * g.s, CategoryCentre(g, i).y);
}

}  // namespace

TEST(SettingsWindowDisplay, DrivenByPointerAndKeysCheckedOnPixels) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    std::filesystem::create_directories(sb.config());
    // Frames keep coming without throttling, and the first-run dialog stays away.
    plyra_test::WriteFile(sb.config() + "/plyra_settings.ini",
                          "# Plyra User Settings\nidle_throttle_enabled=0\nwelcome_completed=1\n");
    Xdo("mousemove 1590 990");

    app::ShellHooks hooks;
    int wx = 0, wy = 0;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
    };
    Geometry geo;
    vesk_uv::AppSettings* settings = nullptr;
    uint64_t frame = 0;
    // What the test does in the GUI frame of a given frame number.
    std::function<void()> in_frame;
    hooks.draw_gui = [&] {
        UiAnim::AnimatingFlag() = true;  // no idle skipping: every iteration draws
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr) return;
        settings = scene->settings;
        if (frame == 3) app::RunShellCommand(*scene, "open_settings");
        if (in_frame) {
            in_frame();
            in_frame = nullptr;
        }
        geo = ReadGeometry();
    };
    bool want_capture = false;
    Capture cap;
    hooks.after_render = [&](vesk_uv::render::IRenderer* r) {
        ++frame;
        if (!want_capture) return;
        auto* gl = dynamic_cast<vesk_uv::render::OpenGLContext*>(r);
        if (gl == nullptr) return;
        cap.w = gl->Window().Width();
        cap.h = gl->Window().Height();
        cap.px.assign(static_cast<size_t>(cap.w) * cap.h * 4, 0);
        gl->Window().Procs().glReadPixels(0, 0, cap.w, cap.h, GL_RGBA, GL_UNSIGNED_BYTE, cap.px.data());
        want_capture = false;
    };

    const vesk_uv::ui::ThemePalette& pal = vesk_uv::ui::ThemeManager::Instance().palette;
    auto click = [&](ImVec2 p) {
        Xdo("mousemove " + std::to_string(wx + static_cast<int>(p.x)) + " " + std::to_string(wy + static_cast<int>(p.y)) +
            " click 1");
    };
    auto away = [&] { Xdo("mousemove " + std::to_string(wx + 5) + " " + std::to_string(wy + 990)); };
    auto bar_is_accent = [&](int i) { return Near(cap.At(AccentBarPoint(geo, i).x, AccentBarPoint(geo, i).y), ToRgb(pal.accent_primary)); };

    // The steps, each some frames after the one before.
    int step = 0;
    uint64_t next = 8;
    const std::filesystem::path shot = sb.tmp / "screen.png";
    float font_before = 0.0f;
    hooks.keep_running = [&](const app::ShellStats& st) {
        if (st.iterations > 4000) return false;  // a hung step ends the run
        if (frame < next) return true;
        next = frame + 8;
        switch (step++) {
        case 0: want_capture = true; break;
        case 1: {
            // Opened on "General & Navigation": its bar in the accent colour.
            EXPECT_TRUE(geo.open);
            EXPECT_TRUE(bar_is_accent(0));
            EXPECT_FALSE(bar_is_accent(2));
            // The display shows the same.
            std::system(("import -window root '" + shot.string() + "' 2>/dev/null").c_str());
            vesk_uv::render::DecodedImageRGBA8 screen;
            if (vesk_uv::render::LoadImageFileRGBA8Path(shot, screen)) {
                const ImVec2 p = AccentBarPoint(geo, 0);
                const size_t at = (static_cast<size_t>(wy + p.y) * screen.width + static_cast<size_t>(wx + p.x)) * 4;
                EXPECT_TRUE(Near({screen.pixels[at], screen.pixels[at + 1], screen.pixels[at + 2]},
                                 ToRgb(pal.accent_primary)));
            } else {
                ADD_FAILURE() << "no screenshot of the display";
            }
            click(CategoryCentre(geo, 2));
            break;
        }
        case 2: away(); break;
        case 3: want_capture = true; break;
        case 4:
            EXPECT_EQ(vesk_uv::ui::SettingsActiveCategoryForTesting(), 2);
            EXPECT_TRUE(bar_is_accent(2));
            EXPECT_FALSE(bar_is_accent(0));
            EXPECT_EQ(CountNear(cap, geo.content, ToRgb(Scaled(pal.status_error, 0.72f))), 0);
            click(CategoryCentre(geo, 5));
            break;
        case 5: away(); break;
        case 6: want_capture = true; break;
        case 7:
            // "Reset All Settings..." in its danger colour.
            EXPECT_EQ(vesk_uv::ui::SettingsActiveCategoryForTesting(), 5);
            EXPECT_GT(CountNear(cap, geo.content, ToRgb(Scaled(pal.status_error, 0.72f))), 400);
            click(CategoryCentre(geo, 1));
            break;
        case 8:
            away();
            // A staged UI scale, as the scale slider leaves it.
            in_frame = [] { vesk_uv::ui::SetPendingUiScaleForTesting(1.5f); };
            break;
        case 9: want_capture = true; break;
        case 10: {
            // The Apply button, filled with the accent colour, is clicked.
            ImVec2 apply;
            if (!FindRun(cap, geo.content, ToRgb(pal.accent_primary), 30, &apply)) {
                ADD_FAILURE() << "no Apply button in the accent colour";
                return false;
            }
            font_before = geo.font_size;
            click(apply);
            break;
        }
        case 11: away(); break;
        case 12: want_capture = true; break;
        case 13: {
            if (settings == nullptr) return false;
            EXPECT_FLOAT_EQ(settings->ui_scale, 1.5f);
            // The shell rebuilt the font at the new scale.
            EXPECT_NEAR(geo.font_size, font_before * 1.5f, 1.0f);
            vesk_uv::AppSettings saved;
            EXPECT_TRUE(saved.LoadFromFile(sb.config() + "/plyra_settings.ini"));
            EXPECT_FLOAT_EQ(saved.ui_scale, 1.5f);
            ImVec2 unused;
            EXPECT_FALSE(FindRun(cap, geo.content, ToRgb(pal.accent_primary), 30, &unused)) << "nothing left to apply";
            // Search: every category is drawn inactive.
            click(ImVec2(geo.content_start.x + 40, geo.content_start.y + geo.frame_height * 0.5f));
            break;
        }
        case 14: Xdo("type --delay 20 canvas"); break;
        case 15: away(); break;
        case 16: want_capture = true; break;
        case 17:
            for (int i = 0; i < 6; ++i) EXPECT_FALSE(bar_is_accent(i)) << "category " << i;
            // Staged, then closed with the title bar's button.
            in_frame = [] { vesk_uv::ui::SetPendingUiScaleForTesting(2.0f); };
            break;
        case 18:
            click(ImVec2(geo.title.Max.x - geo.frame_padding.x - geo.font_size * 0.5f,
                         geo.title.Min.y + geo.frame_padding.y + geo.font_size * 0.5f));
            break;
        case 19:
            if (settings == nullptr) return false;
            EXPECT_FALSE(settings->show_settings_window);
            EXPECT_FALSE(geo.open);
            in_frame = [] { app::RunShellCommand(*app::CurrentShellScene(), "open_settings"); };
            break;
        case 20:
            EXPECT_TRUE(geo.open);
            EXPECT_FLOAT_EQ(vesk_uv::ui::PendingUiScaleForTesting(), 1.5f) << "the staged scale was dropped";
            return false;
        default: return false;
        }
        return true;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    EXPECT_EQ(step, 21) << "the run ended early";
}
