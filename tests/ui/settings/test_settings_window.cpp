// The settings window driven frame by frame with scripted mouse and key
// input on a headless GUI context: search, the staged scale and font with
// their Apply bar, the shortcut capture, and Reload.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "ui/settings/settings_window.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv {
namespace {

namespace fs = std::filesystem;

// Drives the settings window one GUI frame at a time and checks what it leaves in `s`, in the
// staged scale and font values, in the open state of its headers and in the settings file. A test
// sets the search text or a field of `s`, then calls Frame so that the window acts on it. The
// search text, the staged values and the theme manager live outside the fixture, so SetUp puts the
// search and the theme back to a known start for each test. The GUI context is a member, so it
// exists before SetUp and outlives TearDown.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("plyra_settings_win_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        // Settings saved by the window land below this directory, which is why the tests read
        // Plyra/plyra_settings.ini under `dir_`. Each SetUp replaces the value left by the test
        // before.
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ui::ThemeManager::Instance().Init((dir_ / "themes").string());
        ui::ThemeManager::Instance().ApplyTemplate("Plyra Dark");
        s.show_settings_window = true;
        ui::SetSettingsSearchForTesting("");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload reports a failed removal through `ec` instead of throwing out of
        // the teardown.
        fs::remove_all(dir_, ec);
    }
    // One frame with the window; `before` sets the input of the frame.
    void Frame(const std::function<void(ImGuiIO&)>& before = {}) {
        ImGuiIO& io = ImGui::GetIO();
        // Input has to be in place before NewFrame, which turns the raw key and mouse state into
        // presses and releases.
        if (before) before(io);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        ui::RenderSettingsWindow(s, nullptr);
        ImGui::EndFrame();
        ImGui::Render();
    }
    // Draws a frame after the keys go up, so that the next press of the same key counts as a new
    // one and not as a key still held.
    void ReleaseAll() {
        Frame([](ImGuiIO& io) {
            for (bool& k : io.KeysDown) k = false;
            io.MouseDown[0] = false;
            io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
        });
    }
    // Whether the collapsing header or tree node `label` under the ID path
    // was drawn open in the last frame.
    bool OpenAt(std::initializer_list<const char*> path) {
        ImGuiWindow* w = ImGui::FindWindowByName("Settings & Preferences");
        if (w == nullptr) return false;
        ImGuiWindow* content = nullptr;
        // ImGui builds a child's name from its parent's name, its own label and an ID, so the
        // label is searched for inside the full name.
        for (ImGuiWindow* child : w->DC.ChildWindows)
            if (std::string(child->Name).find("##SettingsContent") != std::string::npos) content = child;
        if (content == nullptr) return false;
        ImGuiID id = content->IDStack.front();
        // ImHashStr restarts from the seed at "###", so for "2D UV Canvas###th_grp_4" only the
        // part from "###" on decides the ID.
        for (const char* p : path) id = ImHashStr(p, 0, id);
        // A node with no stored state reads as 0, the same as a closed one.
        return content->StateStorage.GetInt(id, 0) != 0;
    }
    plyra_test::HeadlessGuiContext gui{1400, 1000};
    AppSettings s;
    fs::path dir_;
};

TEST_F(SettingsWindowTest, SearchOpensMatchingSectionsAndGroups) {
    ui::SetSettingsSearchForTesting("canvas");
    Frame();
    Frame();
    // The 2D canvas colour group of the theme page, by its group name.
    EXPECT_TRUE(OpenAt({"SearchCat1", "2D UV Canvas###th_grp_4"}));
    EXPECT_FALSE(OpenAt({"SearchCat1", "Window & Surfaces###th_grp_0"}));
    ui::SetSettingsSearchForTesting("hotkey");
    Frame();
    // The header text does not contain "hotkey", so the match comes from something other than the
    // visible title.
    EXPECT_TRUE(OpenAt({"SearchCat0", "Keyboard Shortcuts"}));
    EXPECT_FALSE(OpenAt({"SearchCat0", "Undo & History"}));
    ui::SetSettingsSearchForTesting("rebind");
    Frame();
    EXPECT_TRUE(OpenAt({"SearchCat0", "Keyboard Shortcuts"}));
    ui::SetSettingsSearchForTesting("");
    Frame();
    EXPECT_EQ(ui::kCatNames[1], std::string("Theme & Colors"));
    EXPECT_EQ(ui::SettingsActiveCategoryForTesting(), 0);
}

TEST_F(SettingsWindowTest, ApplyClampsAndClosingDropsStagedValues) {
    // The apply bar alone in a window, clicked with the mouse.
    s.ui_scale = 1.0f;
    s.font_size = 18.0f;
    // Syncing comes before the two setters, so the staged values end up apart from `s`: 3.0
    // against 1.0 and 8.0 against 18.0.
    ui::SyncPendingScaleFont(s);
    ui::SetPendingUiScaleForTesting(3.0f);
    ui::SetPendingFontSizeForTesting(8.0f);
    ImVec2 apply_at;
    auto bar = [&](const std::function<void(ImGuiIO&)>& before) {
        if (before) before(ImGui::GetIO());
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("bar");
        const ImVec2 c = ImGui::GetCursorScreenPos();
        // Aims 10 pixels in from the left and at the middle of a widget row that starts one item
        // spacing below the cursor.
        apply_at = ImVec2(c.x + 10, c.y + ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeight() * 0.5f);
        ui::RenderScaleFontApplyBar(s, "t");
        ImGui::End();
        ImGui::EndFrame();
    };
    // The first frame only measures `apply_at`. Hover, press and release then take a frame each,
    // because an ImGui button fires on the release.
    bar({});
    bar([&](ImGuiIO& io) { io.MousePos = apply_at; });
    bar([&](ImGuiIO& io) { io.MouseDown[0] = true; });
    bar([&](ImGuiIO& io) { io.MouseDown[0] = false; });
    // Both staged values are out of range and are clamped on Apply: 3.0 to 2.5 and 8.0 to 10.0.
    EXPECT_FLOAT_EQ(s.ui_scale, 2.5f);
    EXPECT_FLOAT_EQ(s.font_size, 10.0f);
    EXPECT_TRUE(s.font_rebuild_pending);
    EXPECT_FLOAT_EQ(ui::PendingUiScaleForTesting(), 2.5f);
    AppSettings saved;
    ASSERT_TRUE(saved.LoadFromFile((dir_ / "Plyra" / "plyra_settings.ini").string()));
    EXPECT_FLOAT_EQ(saved.ui_scale, 2.5f);

    // Staged but not applied, then the window closes and opens again.
    Frame();
    ui::SetPendingUiScaleForTesting(1.75f);
    s.show_settings_window = false;
    // The window must be run once with the flag off to notice that it was closed; the staged 1.75
    // then gives way to the applied 2.5.
    Frame();
    s.show_settings_window = true;
    Frame();
    EXPECT_FLOAT_EQ(ui::PendingUiScaleForTesting(), s.ui_scale);
}

TEST_F(SettingsWindowTest, ShortcutCaptureEscapeDeleteAndKeys) {
    s.RebuildKeyStrCache();
    ui::SetSettingsSearchForTesting("hotkey");
    Frame();
    const int row = 0;
    const KeyBind before = s.hotkeys[row];
    // Arms the capture anew for each key, since a finished capture sets `rebinding_hotkey` back to
    // -1. KeysDown is indexed by GLFW codes, hence the conversion.
    auto press = [&](int code, bool ctrl) {
        s.rebinding_hotkey = row;
        Frame();
        Frame([&](ImGuiIO& io) {
            io.KeysDown[keys::KeyCodeToGlfwKey(code)] = true;
            io.KeyCtrl = ctrl;
        });
        ReleaseAll();
    };
    press(keys::Escape, false);
    EXPECT_EQ(s.rebinding_hotkey, -1);
    EXPECT_EQ(s.hotkeys[row].key, before.key);
    // Delete with Ctrl is bound like any other key, while plain Delete clears the binding to 0.
    press(keys::Delete, true);
    EXPECT_EQ(s.hotkeys[row].key, keys::Delete);
    EXPECT_TRUE(s.hotkeys[row].ctrl);
    press(keys::Delete, false);
    EXPECT_EQ(s.hotkeys[row].key, 0);
    press(keys::K, true);
    EXPECT_EQ(s.hotkeys[row].key, keys::K);
    EXPECT_TRUE(s.hotkeys[row].ctrl);
    // A modifier alone binds nothing: the capture waits.
    s.rebinding_hotkey = row;
    Frame();
    Frame([](ImGuiIO& io) { io.KeysDown[GLFW_KEY_LEFT_SHIFT] = true; });
    EXPECT_EQ(s.rebinding_hotkey, row);
    ReleaseAll();
    // Shift alone left the capture armed, so it is ended by hand.
    s.rebinding_hotkey = -1;
}

TEST_F(SettingsWindowTest, ReloadDropsUnsavedOverrides) {
    // The file is written before the palette changes, so it holds no override and the reload has a
    // clean state to return to.
    ASSERT_TRUE(s.SaveToFile((dir_ / "Plyra" / "plyra_settings.ini").string()));
    auto& tm = ui::ThemeManager::Instance();
    tm.palette.uv_canvas_bg = ImVec4(1, 0, 0, 1);
    tm.SyncToAppSettings(s);
    ASSERT_EQ(s.theme_overrides.count("uv_canvas_bg"), 1u);
    ASSERT_TRUE(ui::ReloadSettingsFromDisk(s, nullptr));
    EXPECT_TRUE(s.theme_overrides.empty());
    EXPECT_FALSE(tm.HasUnsavedChanges());
    EXPECT_TRUE(s.font_rebuild_pending);
    // With the file gone the reload returns false and must leave `s` alone, so the 1.5 set here
    // survives.
    fs::remove(dir_ / "Plyra" / "plyra_settings.ini");
    s.ui_scale = 1.5f;
    EXPECT_FALSE(ui::ReloadSettingsFromDisk(s, nullptr));
    EXPECT_FLOAT_EQ(s.ui_scale, 1.5f);
}

}  // namespace
}  // namespace vesk_uv
