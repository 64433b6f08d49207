// The live bridge in the running shell: a stand-in plug-in in a second
// process posts a mesh; the frame loop takes it into the scene, the status
// bar's pill reports it, a UV-only post updates the UVs in place, and a
// plug-in switching auto-sync changes the user's setting.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/shell_commands.h"
#include "app/shell_frame.h"
#include "app/shell_scene.h"
#include "app/theme_colors.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "render/renderer_2d.h"
#include "platform/platform_window.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/xdo_script.h"
#include "tests/bridge/shm_peer_rig.h"
#include "ui/settings/app_settings.h"

namespace app = plyra::app;

namespace {

// The stand-in plug-in in its own process, on the sandbox's bridge names;
// every command it is sent must be answered "ok". Told to quit at the end.
struct Peer {
    plyra::platform::LineChild child;
    bool Start(const plyra_test::ShellSandbox& sb) {
        return child.Start({PLYRA_FAKE_PEER}, {{kPlyraBridgeSuffixVariable, sb.bridge_suffix()}});
    }
    std::string Cmd(const std::string& line) {
        std::string text;
        EXPECT_TRUE(child.WriteLine(line) && child.ReadLine(&text, 20000)) << line;
        EXPECT_EQ(text.rfind("ok", 0), 0u) << line << ": " << text;
        return text;
    }
    // Opens the bridge and posts a 16-quad mesh as a manual send from Maya.
    void OpenAndPostAMesh(const std::string& extra = "") {
        Cmd("open");
        Cmd("post quads=16 kind=1 action=6 host=1" + extra);
    }
    ~Peer() {
        if (!child.running()) return;
        child.WriteLine("quit");
        child.Finish(5000);
    }
};

// How far the screenshot's pixel at (x, y) is from a theme colour (sum of
// the channel differences; 999 off the screen).
int ColourDistance(const vesk_uv::render::DecodedImageRGBA8& shot, int x, int y, const char* token) {
    const ImVec4 c = plyra::app::ThemeColorOr(token, token);
    if (x < 0 || y < 0 || x >= int(shot.width) || y >= int(shot.height)) return 999;
    const size_t at = (size_t(y) * shot.width + size_t(x)) * 4;
    return std::abs(int(shot.pixels[at]) - int(c.x * 255)) + std::abs(int(shot.pixels[at + 1]) - int(c.y * 255)) +
           std::abs(int(shot.pixels[at + 2]) - int(c.z * 255));
}

}  // namespace

TEST(ShellBridge, PostsReachTheSceneAndAutoSyncFollowsThePlugin) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    Peer peer;
    ASSERT_TRUE(peer.Start(sb));
    int phase = 0;
    uint32_t full_vertices = 0;
    std::string pill_after_post;
    bool setting_followed = false;
    float first_uv_after = -2.0f;
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer*) {
        peer.OpenAndPostAMesh();
    };
    hooks.keep_running = [&](const app::ShellStats& stats) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (!scene || !scene->bridge) return false;
        if (phase == 0 && scene->live_mesh->V != 0) {
            full_vertices = scene->live_mesh->V;
            pill_after_post = scene->bridge->FormatBridgeStatusBarText();
            // Same counts, other UVs: an update in place.
            peer.Cmd("post quads=16 kind=3 uvs_only=1 host=1");
            phase = 1;
        } else if (phase == 1 && scene->bridge->last_sync_status == "Synced <- Maya: UV Edit" &&
                   scene->live_mesh->V == full_vertices) {
            first_uv_after = scene->live_mesh->uvs.empty() ? -1.0f : scene->live_mesh->uvs[0];
            peer.Cmd("set auto_sync 0");
            phase = 2;
        } else if (phase == 2 && !scene->settings->bridge_auto_sync_enabled) {
            setting_followed = true;
            return false;
        }
        return stats.iterations < 3000;
    };
    EXPECT_EQ(app::RunShell({"plyra"}, hooks), 0);
    EXPECT_EQ(full_vertices, 25u);
    EXPECT_EQ(pill_after_post, "Synced <- Maya: Manual Send");
    EXPECT_FLOAT_EQ(first_uv_after, 0.0f);
    EXPECT_TRUE(setting_followed);
}

// An update the plug-in posts while the window is minimised waits: no frame
// is drawn, the scene is untouched; the first frame after it is shown again
// takes it, once.
TEST(ShellBridge, AnUpdateTakenWhileMinimisedIsAppliedOnceWhenShown) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    Peer peer;
    ASSERT_TRUE(peer.Start(sb));
    bool minimised = false;
    int phase = 0;
    uint64_t revision = 0, frames = 0, minimised_iterations = 0;
    bool untouched_while_minimised = true, applied_once = false;
    app::ShellHooks hooks;
    hooks.window_minimised = [&] { return minimised; };
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer*) {
        peer.OpenAndPostAMesh();
    };
    hooks.keep_running = [&](const app::ShellStats& stats) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (!scene || !scene->bridge) return false;
        if (phase == 0 && scene->live_mesh->V != 0) {
            minimised = true;
            revision = scene->scene_revision;
            frames = stats.frames_drawn;
            peer.Cmd("post quads=16 kind=3 uvs_only=1 host=1");
            phase = 1;
        } else if (phase == 1) {
            if (scene->scene_revision != revision || stats.frames_drawn != frames) untouched_while_minimised = false;
            if (++minimised_iterations >= 40) {
                minimised = false;
                phase = 2;
            }
        } else if (phase == 2 && stats.frames_drawn >= frames + 3) {
            applied_once = scene->scene_revision == revision + 1 &&
                           scene->bridge->last_sync_status == "Synced <- Maya: UV Edit";
            return false;
        }
        return stats.iterations < 3000;
    };
    EXPECT_EQ(app::RunShell({"plyra"}, hooks), 0);
    EXPECT_EQ(phase, 2);
    EXPECT_TRUE(untouched_while_minimised);
    EXPECT_TRUE(applied_once);
}

// On screen: an outdated plug-in's warning (the bridge toast, error stripe)
// and the UVs sent back (the delivery toast, accent stripe) stand at the
// bottom right with the delivery toast below; the screenshot shows each
// card's stripe where its window is.
TEST(ShellBridge, TheDeliveryToastStandsBelowTheBridgeToastOnScreen) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    Peer peer;
    ASSERT_TRUE(peer.Start(sb));
    int wx = 0, wy = 0;
    int phase = 0;
    uint64_t sent_at = 0;
    ImRect bridge_toast, delivery_toast;
    std::string bridge_text;
    vesk_uv::render::DecodedImageRGBA8 shot;
    bool took_shot = false;
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        plyra::platform::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
        peer.OpenAndPostAMesh(" version=4");
    };
    hooks.keep_running = [&](const app::ShellStats& stats) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (!scene || !scene->bridge) return false;
        if (phase == 0 && scene->live_mesh->V != 0 && scene->toast.remaining > 0.0f) {
            bridge_text = scene->toast.text;
            EXPECT_TRUE(app::RunShellCommand(*scene, "send_blender"));
            sent_at = stats.frames_drawn;
            phase = 1;
        } else if (phase == 1 && stats.frames_drawn >= sent_at + 3) {
            const ImGuiWindow* b = ImGui::FindWindowByName("##GoZBridgeToast");
            const ImGuiWindow* d = ImGui::FindWindowByName("##DeliverConfirmToast");
            if (b && b->Active) bridge_toast = ImRect(b->Pos, ImVec2(b->Pos.x + b->Size.x, b->Pos.y + b->Size.y));
            if (d && d->Active) delivery_toast = ImRect(d->Pos, ImVec2(d->Pos.x + d->Size.x, d->Pos.y + d->Size.y));
            took_shot = plyra_test::Screenshot(sb.tmp / "screen.png", shot);
            return false;
        }
        return stats.iterations < 3000;
    };
    EXPECT_EQ(app::RunShell({"plyra"}, hooks), 0);
    ASSERT_EQ(phase, 1);
    EXPECT_EQ(bridge_text.rfind("Outdated SHM v4 Maya bridge connected", 0), 0u) << bridge_text;
    ASSERT_GT(bridge_toast.GetHeight(), 0.0f) << "the bridge toast is shown";
    ASSERT_GT(delivery_toast.GetHeight(), 0.0f) << "the delivery toast is shown";
    EXPECT_LE(bridge_toast.Max.y, delivery_toast.Min.y) << "the delivery toast below";
    ASSERT_TRUE(took_shot);
    // Each card's stripe colour at its left edge, on screen.
    auto stripe_distance = [&](const ImRect& r, const char* token) {
        return ColourDistance(shot, int(r.Min.x) + 1 + wx, int(r.GetCenter().y) + wy, token);
    };
    EXPECT_LT(stripe_distance(bridge_toast, "status_error"), 60) << "the upper card is the warning";
    EXPECT_LT(stripe_distance(delivery_toast, "accent_primary"), 60) << "the lower card is the delivery";
}

// A UV-only post whose counts no longer fit the scene is read again whole
// and taken as a new mesh; a texture the plug-in posts reaches the 2D
// renderer and switches the 2D view to the loaded image.
TEST(ShellBridge, AUvOnlyPostThatNoLongerFitsIsReadWholeAndAPostedTextureIsShown) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    Peer peer;
    ASSERT_TRUE(peer.Start(sb));
    int phase = 0;
    uint32_t reread_vertices = 0, texture_width = 0;
    int mode = -1;
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer*) { peer.OpenAndPostAMesh(); };
    hooks.keep_running = [&](const app::ShellStats& stats) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (!scene || !scene->bridge) return false;
        if (phase == 0 && scene->live_mesh->V == 25) {
            scene->settings->texture_display_mode = 1;
            peer.Cmd("post quads=25 kind=3 uvs_only=1 host=1");
            phase = 1;
        } else if (phase == 1 && scene->live_mesh->V != 25) {
            reread_vertices = scene->live_mesh->V;
            peer.Cmd("post quads=25 kind=3 uvs_only=1 host=1 texture=3 tex_w=8 tex_h=4");
            phase = 2;
        } else if (phase == 2 && scene->canvas->Renderer2D() &&
                   scene->canvas->Renderer2D()->GetCustomTextureWidth() == 8) {
            texture_width = 8;
            mode = scene->settings->texture_display_mode;
            return false;
        }
        return stats.iterations < 3000;
    };
    EXPECT_EQ(app::RunShell({"plyra"}, hooks), 0);
    EXPECT_EQ(reread_vertices, 36u) << "the 5 x 5 grid was read whole";
    EXPECT_EQ(texture_width, 8u) << "the posted texture reached the 2D renderer";
    EXPECT_EQ(mode, 3) << "the 2D view shows the loaded image";
}

// A post the shell must refuse: the status line says why at once, and with
// the pointer on the status bar's pill the pill's dot turns to the error
// colour and its tooltip opens (the reason is in it; see the problem text).
TEST(ShellBridge, ARefusedPostShowsItsReasonInTheStatusLineAndThePillTooltip) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    Peer peer;
    ASSERT_TRUE(peer.Start(sb));
    int wx = 0, wy = 0;
    int phase = 0;
    uint64_t hovered_at = 0;
    std::string status, problem;
    ImVec2 dot;
    bool tooltip = false, took_shot = false;
    vesk_uv::render::DecodedImageRGBA8 shot;
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        plyra::platform::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
        peer.OpenAndPostAMesh();
    };
    hooks.keep_running = [&](const app::ShellStats& stats) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (!scene || !scene->bridge) return false;
        if (phase == 0 && scene->live_mesh->V != 0) {
            peer.Cmd("post quads=16 kind=1 action=6 host=1 bad=loop_index");
            phase = 1;
        } else if (phase == 1 && !scene->bridge->intake_problem.empty()) {
            status = scene->canvas->StatusText();
            problem = scene->bridge->FormatBridgeProblemText();
            // The pill where the bar drew it, after the hints that fitted.
            const app::Rect& pill = app::LastStatusBarLayout().pill;
            if (pill.w <= 0.0f) return false;
            const float k = app::BarScale(ImGui::GetFontSize());
            const float p = 8.0f * k;
            const float mid = pill.y + pill.h * 0.5f;
            dot = ImVec2(pill.x + p + 3.2f * k, mid);
            plyra_test::Xdo("mousemove " + plyra_test::XdoAt(pill.x + p + 40.0f * k, mid, wx, wy));
            hovered_at = stats.frames_drawn;
            phase = 2;
        } else if (phase == 2 && stats.frames_drawn >= hovered_at + 3) {
            const ImGuiWindow* t = ImGui::FindWindowByName("##Tooltip_00");
            tooltip = t && t->Active;
            if (tooltip || stats.frames_drawn >= hovered_at + 120) {
                took_shot = plyra_test::Screenshot(sb.tmp / "refused.png", shot);
                return false;
            }
        }
        return stats.iterations < 3000;
    };
    EXPECT_EQ(app::RunShell({"plyra"}, hooks), 0);
    ASSERT_EQ(phase, 2);
    const std::string reason = "Post from Maya refused: Invalid mesh: loop 32 has vertex index 32 outside 0..24.";
    EXPECT_EQ(status, reason);
    EXPECT_EQ(problem, reason);
    EXPECT_TRUE(tooltip) << "the pill's tooltip opens on hover";
    ASSERT_TRUE(took_shot);
    EXPECT_LT(ColourDistance(shot, int(dot.x) + wx, int(dot.y) + wy, "status_error"), 80)
        << "the pill's dot shows the error colour";
}
