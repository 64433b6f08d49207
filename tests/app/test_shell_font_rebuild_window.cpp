// A live change of font or interface scale on the whole shell window: the
// GUI keeps drawing (a known widget's pixels and the menu bar's text stay
// on screen) and the driver reports no OpenGL error, shrinking and growing.
#include <GL/glcorearb.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/shell_scene.h"
#include "render/opengl_context.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/shell_test_rig.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/font_manager.h"

namespace app = plyra::app;

// Smaller and larger than the start, in another face and back: after each
// rebuild the test's own red square and the menu names are drawn, the
// default font has the new size, and no GL error was reported from the
// first frame to the last.
TEST(ShellFontRebuildWindow, FontAndScaleChangesKeepTheWholeWindowDrawn) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    std::atomic<int> gl_errors{0};
    std::mutex texts_mutex;
    std::vector<std::string> error_texts;
    vesk_uv::render::SetGlDebugRecordSinkForTesting([&](uint32_t, const char*, const char*, const char* msg) {
        if (gl_errors.fetch_add(1) >= 3) return;
        std::lock_guard<std::mutex> lock(texts_mutex);
        error_texts.emplace_back(msg);
    });
    struct Change {
        const char* name;
        const char* font;
        float scale;
        float size;
    };
    const Change changes[] = {
        {"smaller, monospace", "Consolas", 0.75f, 16.0f},
        {"larger, default face", FontManager::kEmbeddedFontName, 1.25f, 18.0f},
        {"back to the start", FontManager::kEmbeddedFontName, 1.0f, 18.0f},
    };
    struct Seen {
        float font_px = 0;
        size_t menu_text = 0;
        uint8_t square[3] = {};
        int errors = 0;
        bool read = false;
    };
    Seen start, seen[3];
    int step = -1;  // -1: the start, then each change
    uint64_t due = 6;
    bool read_now = false;
    app::ShellHooks hooks;
    hooks.draw_gui = [] {
        ImGui::SetNextWindowPos(ImVec2(620, 4), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(30, 14), ImGuiCond_Always);
        ImGui::Begin("##known_widget", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs);
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(620, 4), ImVec2(650, 18), IM_COL32(255, 0, 0, 255));
        ImGui::End();
    };
    hooks.after_render = [&](vesk_uv::render::IRenderer* r) {
        if (!read_now) return;
        read_now = false;
        Seen& s = step < 0 ? start : seen[step];
        s.font_px = ImGui::GetIO().FontDefault != nullptr ? ImGui::GetIO().FontDefault->FontSize : 0.0f;
        s.menu_text = plyra_test::MenuTextPixels(r);
        const std::vector<uint8_t> px = plyra_test::ReadBackRect(r, 635, 10, 636, 11);
        for (int c = 0; c < 3; ++c) s.square[c] = px[size_t(c)];
        s.errors = gl_errors.load();
        s.read = true;
    };
    hooks.keep_running = [&](const app::ShellStats& st) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr) return false;
        if (st.frames_drawn + 1 == due) read_now = true;
        if (st.frames_drawn >= due && !read_now) {
            ++step;
            if (step >= 3) return false;
            vesk_uv::AppSettings& s = *scene->settings;
            s.selected_font_name = changes[step].font;
            s.font_index = FontManager::ResolveFontIndex(s.selected_font_name, 0);
            s.ui_scale = changes[step].scale;
            s.font_size = changes[step].size;
            s.font_rebuild_pending = true;
            due = st.frames_drawn + 6;
        }
        return st.iterations < 4000;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    vesk_uv::render::SetGlDebugRecordSinkForTesting(nullptr);

    ASSERT_TRUE(start.read);
    EXPECT_EQ(start.errors, 0);
    EXPECT_GT(start.menu_text, 40u) << "the menu names are drawn at the start";
    EXPECT_EQ(start.square[0], 255);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(changes[i].name);
        ASSERT_TRUE(seen[i].read);
        EXPECT_FLOAT_EQ(seen[i].font_px, changes[i].size * changes[i].scale);
        EXPECT_EQ(seen[i].square[0], 255) << "the known widget is drawn";
        EXPECT_EQ(seen[i].square[1], 0);
        EXPECT_GT(seen[i].menu_text, 40u) << "the menu names are drawn";
        std::lock_guard<std::mutex> lock(texts_mutex);
        EXPECT_EQ(seen[i].errors, 0) << (error_texts.empty() ? std::string() : error_texts.front());
    }
}
