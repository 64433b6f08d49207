/*
 * Lets a UI test drive real ImGui code by running frames and reading back what was asked of the
 * recorder. A test assigns `draw`, and every helper that feeds input goes through Frame, which
 * sets the input, draws and renders. Click finds an item by moving the pointer until ImGui reports
 * its ID as hovered, then presses there, so tests need IDs and not coordinates. A fixture that
 * overrides SetUp must call this one first.
 */
#pragma once
// A headless GUI context with the operator registry on a recorder, a
// settings file in a temporary folder, and mouse and key input fed between
// frames the way the GLFW backend feeds it.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "diag/user_paths.h"
#include "tests/ui/headless_gui.h"
#include "tests/ui/operator_recorder.h"
#include "ui/settings/app_settings.h"
#include "ui/operators/operator_registry.h"
#include "ui/theme/theme_manager.h"
#include "ui/operators/tool_targets.h"

namespace plyra_test {

class ShelfDriver : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("plyra_shelf_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        // The final 1 replaces a value already in the environment, so the user's own configuration
        // folder is not used.
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        vesk_uv::ui::ThemeManager::Instance().Init((dir_ / "themes").string());
        vesk_uv::ui::ThemeManager::Instance().ApplyTemplate("Plyra Dark");
        s.RebuildKeyStrCache();
        vesk_uv::OperatorSearch::Init(rec, view, rec, s);
        ImGuiIO& io = ImGui::GetIO();
        // KeyMap holds indices into KeysDown. Using GLFW codes lets Press set KeysDown by GLFW key
        // and have ImGui see its own named key.
        io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
        io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
        io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
        io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string SettingsPath() const { return plyra::GetSettingsPathUtf8(); }
    bool SavedExists() const { return std::filesystem::exists(SettingsPath()); }
    vesk_uv::AppSettings Saved() const {
        vesk_uv::AppSettings out;
        EXPECT_TRUE(out.LoadFromFile(SettingsPath()));
        return out;
    }

    // One frame: `before` sets its input, `draw` draws inside it.
    void Frame(const std::function<void(ImGuiIO&)>& before = {}) {
        ImGuiIO& io = ImGui::GetIO();
        // Input has to be in place before NewFrame, which turns it into hover, click and key
        // state.
        if (before) before(io);
        ImGui::NewFrame();
        if (draw) draw();
        ImGui::EndFrame();
        ImGui::Render();
    }
    static ImGuiWindow* Window(const char* name) { return ImGui::FindWindowByName(name); }

    // The first point of `area` where the item `id` is hovered.
    std::optional<ImVec2> Locate(ImGuiID id, const ImRect& area, float step = 4.0f) {
        // Each probe costs a frame: a 400 by 600 area takes up to 17 columns by 150 rows, 2550
        // frames. The pointer stays on the hit.
        for (float y = area.Min.y + 2; y < area.Max.y; y += step)
            for (float x = area.Min.x + 6; x < area.Max.x; x += 24) {
                Frame([&](ImGuiIO& io) { io.MousePos = ImVec2(x, y); });
                if (GImGui->HoveredId == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }
    void ClickAt(ImVec2 p, int button = 0) {
        // Press and release need separate frames, since ImGui reads the button once a frame. The
        // last frame shows the result of the click.
        Frame([&](ImGuiIO& io) { io.MousePos = p; });
        Frame([&](ImGuiIO& io) { io.MouseDown[button] = true; });
        Frame([&](ImGuiIO& io) { io.MouseDown[button] = false; });
        Frame();
    }
    bool Click(ImGuiID id, const ImRect& area, int button = 0) {
        const std::optional<ImVec2> p = Locate(id, area);
        // Nothing is pressed when the item is not found, but the search frames have run.
        if (!p) return false;
        ClickAt(*p, button);
        return true;
    }
    void Press(int glfw_key, bool ctrl = false, bool shift = false) {
        Frame([&](ImGuiIO& io) {
            io.KeysDown[glfw_key] = true;
            io.KeyCtrl = ctrl;
            io.KeyShift = shift;
        });
        Frame([&](ImGuiIO& io) {
            for (bool& k : io.KeysDown) k = false;
            io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
        });
    }

    HeadlessGuiContext gui{1400, 1000};
    vesk_uv::test::Recorder rec;
    vesk_uv::test::View3DRecorder view{rec};
    SelectionState selection;
    vesk_uv::AppSettings s;
    // Built from the members above, which must stay declared before it because members are
    // initialised in declaration order.
    vesk_uv::ToolTargets targets{rec, view, selection, {}, {}, {}};
    std::function<void()> draw;
    std::filesystem::path dir_;
};

}  // namespace plyra_test
