// Rows of the main menu bar clicked as a user clicks them, on a GUI context
// without a window: the pointer is moved over the bar until the menu's item
// is hovered, pressed and released frame by frame.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include "tests/editor/canvas_probe.h"
#include "app/shell_commands.h"
#include "app/shell_scene.h"
#include "tests/app/shell_fixtures.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"

namespace app = plyra::app;

namespace {

class MenuBarGui : public ::testing::Test {
protected:
    void SetUp() override {
        scene.settings = &settings;
        scene.ReplaceLiveMesh(plyra_test::StripMesh(), false);
        Frame(ImVec2(-1, -1), false);
        Frame(ImVec2(-1, -1), false);
    }
    void Frame(ImVec2 mouse, bool down) {
        plyra_test::PointerFrame(mouse, down, [&] { app::DrawMainMenuBar(scene); });
    }
    // A press and a release at `at`, a frame each, then a still frame.
    void Click(ImVec2 at) {
        Frame(at, true);
        Frame(at, false);
        Frame(at, false);
    }
    // Where the item `id` of `window` is hovered, scanning it row by row.
    std::optional<ImVec2> Find(const char* window, ImGuiID id) {
        for (int pass = 0; pass < 2; ++pass) {
            ImGuiWindow* w = ImGui::FindWindowByName(window);
            if (w == nullptr) return std::nullopt;
            for (float y = w->Pos.y + 3; y < w->Pos.y + w->Size.y; y += 4)
                for (float x = w->Pos.x + 4; x < w->Pos.x + std::min(w->Size.x, 900.0f); x += 6) {
                    Frame(ImVec2(x, y), false);
                    if (GImGui->HoveredId == id) return ImVec2(x, y);
                }
        }
        return std::nullopt;
    }
    // The id of menu `name` in the main menu bar.
    static ImGuiID MenuId(const char* name) {
        const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
        return bar == nullptr ? 0 : ImHashStr(name, 0, ImHashStr("##menubar", 0, bar->ID));
    }
    // The open menu's popup window and the id of its row `label`.
    static ImGuiWindow* OpenMenuWindow() {
        ImGuiContext& g = *GImGui;
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }

    plyra_test::HeadlessGuiContext gui_{1200, 800};
    vesk_uv::AppSettings settings;
    app::ShellScene scene;
};

}  // namespace

// While a job runs the Unwrap menu starts with "Cancel Active UV Compute";
// clicking that row asks the job to stop, as Escape does.
TEST_F(MenuBarGui, TheCancelRowOfTheUnwrapMenuCancelsTheRunningJob) {
    JobsOf(*scene.canvas).job.job_running = true;
    JobsOf(*scene.canvas).job.job_cancel = false;  // taking the mesh in joined "earlier jobs" and left it set
    const std::optional<ImVec2> unwrap = Find("##MainMenuBar", MenuId("Unwrap"));
    ASSERT_TRUE(unwrap.has_value());
    Click(*unwrap);
    ImGuiWindow* menu = OpenMenuWindow();
    ASSERT_NE(menu, nullptr) << "the Unwrap menu opened";
    const std::string menu_name = menu->Name;
    const ImGuiID row = ImHashStr("Cancel Active UV Compute", 0, menu->ID);
    const std::optional<ImVec2> at = Find(menu_name.c_str(), row);
    ASSERT_TRUE(at.has_value()) << "the cancel row is drawn while the job runs";
    EXPECT_FALSE(JobsOf(*scene.canvas).job.job_cancel.load());
    Click(*at);
    EXPECT_TRUE(JobsOf(*scene.canvas).job.job_cancel.load()) << "the click reached the cancel command";
    EXPECT_EQ(scene.Status().rfind("Cancelling", 0), 0u) << scene.Status();
    EXPECT_EQ(OpenMenuWindow(), nullptr) << "the menu closed with the click";
    JobsOf(*scene.canvas).job.job_running = false;
    JobsOf(*scene.canvas).job.job_cancel = false;

    // Without a job the row is not there.
    Click(*unwrap);
    menu = OpenMenuWindow();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(Find(menu->Name, ImHashStr("Cancel Active UV Compute", 0, menu->ID)).has_value());
}
