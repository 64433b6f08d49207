// The live bridge in the running shell: a stand-in plug-in in a second
// process posts a mesh; the frame loop takes it into the scene, the status
// bar's pill reports it, a UV-only post updates the UVs in place, and a
// plug-in switching auto-sync changes the user's setting.
#include <string>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/shell_scene.h"
#include "tests/app/shell_sandbox.h"
#include "tests/bridge/shm_peer_rig.h"
#include "ui/app_settings.h"

namespace app = plyra::app;

TEST(ShellBridge, PostsReachTheSceneAndAutoSyncFollowsThePlugin) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    plyra::platform::LineChild peer;
    ASSERT_TRUE(peer.Start({PLYRA_FAKE_PEER}, {{kPlyraBridgeSuffixVariable, sb.bridge_suffix()}}));
    auto cmd = [&](const std::string& line) {
        std::string text;
        EXPECT_TRUE(peer.WriteLine(line) && peer.ReadLine(&text, 20000)) << line;
        EXPECT_EQ(text.rfind("ok", 0), 0u) << line << ": " << text;
        return text;
    };
    int phase = 0;
    uint32_t full_vertices = 0;
    std::string pill_after_post;
    bool setting_followed = false;
    float first_uv_after = -2.0f;
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer*) {
        cmd("open");
        cmd("post quads=16 kind=1 action=6 host=1");
    };
    hooks.keep_running = [&](const app::ShellStats& stats) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (!scene || !scene->bridge) return false;
        if (phase == 0 && scene->live_mesh->V != 0) {
            full_vertices = scene->live_mesh->V;
            pill_after_post = scene->bridge->FormatBridgeStatusBarText();
            // Same counts, other UVs: an update in place.
            cmd("post quads=16 kind=3 uvs_only=1 host=1");
            phase = 1;
        } else if (phase == 1 && scene->bridge->last_sync_status == "Synced <- Maya: UV Edit" &&
                   scene->live_mesh->V == full_vertices) {
            first_uv_after = scene->live_mesh->uvs.empty() ? -1.0f : scene->live_mesh->uvs[0];
            cmd("set auto_sync 0");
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
    peer.WriteLine("quit");
    peer.Finish(5000);
}

// An update the plug-in posts while the window is minimised waits: no frame
// is drawn, the scene is untouched; the first frame after it is shown again
// takes it, once.
TEST(ShellBridge, AnUpdateTakenWhileMinimisedIsAppliedOnceWhenShown) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    plyra::platform::LineChild peer;
    ASSERT_TRUE(peer.Start({PLYRA_FAKE_PEER}, {{kPlyraBridgeSuffixVariable, sb.bridge_suffix()}}));
    auto cmd = [&](const std::string& line) {
        std::string text;
        EXPECT_TRUE(peer.WriteLine(line) && peer.ReadLine(&text, 20000)) << line;
        EXPECT_EQ(text.rfind("ok", 0), 0u) << line << ": " << text;
    };
    bool minimised = false;
    int phase = 0;
    uint64_t revision = 0, frames = 0, minimised_iterations = 0;
    bool untouched_while_minimised = true, applied_once = false;
    app::ShellHooks hooks;
    hooks.window_minimised = [&] { return minimised; };
    hooks.on_started = [&](GLFWwindow*, vesk_uv::render::IRenderer*) {
        cmd("open");
        cmd("post quads=16 kind=1 action=6 host=1");
    };
    hooks.keep_running = [&](const app::ShellStats& stats) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (!scene || !scene->bridge) return false;
        if (phase == 0 && scene->live_mesh->V != 0) {
            minimised = true;
            revision = scene->scene_revision;
            frames = stats.frames_drawn;
            cmd("post quads=16 kind=3 uvs_only=1 host=1");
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
    peer.WriteLine("quit");
    peer.Finish(5000);
}
