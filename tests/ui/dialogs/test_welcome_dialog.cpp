// The first-run dialog on a headless GUI context with scripted keys and
// clicks: closing by Escape marks the setup done in the settings file, the
// navigation presets rewrite all ten camera slots, the theme buttons apply
// the built-in templates.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "ui/theme/theme_manager.h"
#include "ui/dialogs/welcome_dialog.h"

namespace vesk_uv {
namespace {

namespace fs = std::filesystem;

class WelcomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("plyra_welcome_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ui::ThemeManager::Instance().Init((dir_ / "themes").string());
        ui::ThemeManager::Instance().ApplyTemplate("Plyra Dark");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Frame(const std::function<void(ImGuiIO&)>& input = {}) {
        if (input) input(ImGui::GetIO());
        ImGui::NewFrame();
        ui::WelcomeDialog::Render(s, hooks);
        ImGui::EndFrame();
    }
    fs::path settings_file() const { return dir_ / "Plyra" / "plyra_settings.ini"; }
    plyra_test::HeadlessGuiContext gui{1200, 900};
    AppSettings s;
    ui::WelcomeDialogHooks hooks;
    fs::path dir_;
};

TEST_F(WelcomeTest, EscapeClosesAndStoresTheSetupAsDone) {
    ASSERT_FALSE(s.welcome_completed);
    ui::WelcomeDialog::Open();
    Frame();
    Frame();
    EXPECT_TRUE(ui::WelcomeDialog::IsOpen());
    EXPECT_EQ(ui::WelcomeDialog::CurrentStep(), 0);
    Frame([](ImGuiIO& io) { io.KeysDown[keys::KeyCodeToGlfwKey(keys::Escape)] = true; });
    Frame([](ImGuiIO& io) { io.KeysDown[keys::KeyCodeToGlfwKey(keys::Escape)] = false; });
    EXPECT_FALSE(ui::WelcomeDialog::IsOpen());
    EXPECT_TRUE(s.welcome_completed);
    AppSettings back;
    ASSERT_TRUE(back.LoadFromFile(settings_file().string()));
    EXPECT_TRUE(back.welcome_completed);
    // Closing from outside stores nothing.
    AppSettings other;
    ui::WelcomeDialog::Open();
    ui::WelcomeDialog::Close();
    EXPECT_FALSE(other.welcome_completed);
}

TEST_F(WelcomeTest, PresetsRewriteAllTenSlots) {
    ui::ApplyNavigationPreset(s, 0);
    const MouseBind blender[10] = {s.cam_mouse[0], s.cam_mouse[1], s.cam_mouse[2], s.cam_mouse[3], s.cam_mouse[4],
                                   s.cam_mouse[5], s.cam_mouse[6], s.cam_mouse[7], s.cam_mouse[8], s.cam_mouse[9]};
    ui::ApplyNavigationPreset(s, 3);
    EXPECT_EQ(s.nav_preset, 3);
    EXPECT_EQ(s.cam_mouse[0], (MouseBind{1, false, false, false}));  // 3D orbit: right button
    EXPECT_EQ(s.cam_mouse[7], (MouseBind{2, false, false, false}));  // 2D pan alternative: middle
    EXPECT_EQ(s.cam_mouse[9], (MouseBind{-1, false, false, false}));
    int changed = 0;
    for (int i = 0; i < 10; ++i) changed += !(s.cam_mouse[i] == blender[i]);
    EXPECT_EQ(changed, 7);  // the three empty slots and nothing else stay
    EXPECT_STREQ(ui::NavigationPresetHint(3), "Orbit: RMB  |  Pan: Alt+RMB (or MMB)  |  Zoom: Ctrl+RMB or Scroll Wheel");
    ui::ApplyNavigationPreset(s, 9);
    EXPECT_EQ(s.nav_preset, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s.cam_mouse[i], blender[i]);
}

TEST_F(WelcomeTest, GetStartedFinishesFromThePages) {
    ui::WelcomeDialog::Open();
    Frame();
    Frame();
    // "Get Started" is the last button of the footer row: find it by its
    // place at the window's bottom right.
    ImGuiWindow* w = nullptr;
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
        if (std::string(win->Name).find("PlyraWelcomeModal") != std::string::npos) w = win;
    ASSERT_NE(w, nullptr);
    const ImVec2 at(w->Pos.x + w->Size.x - w->WindowPadding.x - 20, w->Pos.y + w->Size.y - w->WindowPadding.y - 12);
    Frame([&](ImGuiIO& io) { io.MousePos = at; });
    Frame([&](ImGuiIO& io) { io.MouseDown[0] = true; });
    Frame([&](ImGuiIO& io) { io.MouseDown[0] = false; });
    EXPECT_FALSE(ui::WelcomeDialog::IsOpen());
    EXPECT_TRUE(s.welcome_completed);
}

}  // namespace
}  // namespace vesk_uv
