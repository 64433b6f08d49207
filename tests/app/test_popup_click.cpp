// The click that closes a popup, on a GUI context without a window: it also
// reaches the button or menu under the pointer, except on the popup's own
// button (which toggles it closed), on a view's drawing surface, inside a
// menu bar's own open menu set and outside a modal.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/popup_click.h"
#include "tests/ui/headless_gui.h"

namespace app = plyra::app;

namespace {

// A toolbar of two popup buttons, a drawing surface below it, a main menu
// bar with two menus and a button that opens a modal.
class PopupClickGui : public ::testing::Test {
protected:
    void SetUp() override {
        Frame(ImVec2(-1, -1), false);
        Frame(ImVec2(-1, -1), false);
        // Where each menu of the bar is hovered.
        const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
        ASSERT_NE(bar, nullptr);
        const ImGuiID menubar = ImHashStr("##menubar", 0, bar->ID);
        for (const char* m : {"File", "Edit"}) {
            const ImGuiID id = ImHashStr(m, 0, menubar);
            for (float x = 2; x < 400 && menu_at.count(m) == 0; x += 3) {
                Frame(ImVec2(x, bar->Pos.y + bar->Size.y * 0.5f), false);
                if (GImGui->HoveredId == id) menu_at[m] = ImVec2(x + 2, bar->Pos.y + bar->Size.y * 0.5f);
            }
            ASSERT_EQ(menu_at.count(m), 1u) << m;
        }
        Frame(ImVec2(-1, -1), false);
    }
    void Frame(ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        if (forward) app::ForwardPopupClosingClick(state, surfaces);
        surfaces.clear();
        if (ImGui::BeginMainMenuBar()) {
            for (const char* m : {"File", "Edit"})
                if (ImGui::BeginMenu(m)) {
                    open_menu = m;
                    ImGui::MenuItem("Row");
                    ImGui::EndMenu();
                }
            ImGui::EndMainMenuBar();
        }
        ImGui::SetNextWindowPos(ImVec2(0, 40));
        ImGui::SetNextWindowSize(ImVec2(600, 500));
        ImGui::Begin("View", nullptr, ImGuiWindowFlags_NoDecoration);
        for (const char* b : {"Shading", "Overlays", "Modal"}) {
            if (b[0] != 'S') ImGui::SameLine();
            if (ImGui::Button(b)) {
                if (b[0] == 'M')
                    ImGui::OpenPopup("modal");
                else
                    ImGui::OpenPopup(b);
            }
            button_at[b] = ImGui::GetItemRectMin() + ImVec2(6, 6);
            // Below its button, as the view toolbars place theirs.
            popup_at[b] = ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + 4);
        }
        for (const char* p : {"Shading", "Overlays"}) {
            if (!ImGui::IsPopupOpen(p)) continue;
            ImGui::SetNextWindowPos(popup_at[p], ImGuiCond_Appearing);
            if (ImGui::BeginPopup(p)) {
                shown_popup = p;
                ImGui::TextUnformatted("popup body");
                ImGui::EndPopup();
            }
        }
        modal_id = ImGui::GetID("modal");
        if (ImGui::BeginPopupModal("modal", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            shown_popup = "modal";
            ImGui::TextUnformatted("modal body");
            ImGui::EndPopup();
        }
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("surface", ImVec2(500, 300));
        if (ImGui::IsItemClicked(0)) ++surface_clicks;
        surfaces.push_back({ImGui::GetCurrentWindow(), ImVec4(origin.x, origin.y, origin.x + 500, origin.y + 300)});
        surface_at = origin + ImVec2(250, 150);
        ImGui::End();
        if (forward) app::FinishPopupClickFrame(state);
        ImGui::Render();
    }
    // One click, then two still frames; what is shown after it.
    std::string Click(ImVec2 at) {
        Frame(at, false);
        Frame(at, true);
        Frame(at, false);
        return Shown();
    }
    std::string Shown() {
        shown_popup.clear();
        open_menu.clear();
        Frame(ImGui::GetIO().MousePos, false);
        return !shown_popup.empty() ? shown_popup : open_menu.empty() ? std::string() : "menu " + open_menu;
    }
    ImVec2 MenuAt(const char* name) { return menu_at[name]; }

    plyra_test::HeadlessGuiContext gui_{1000, 700};
    app::PopupClickState state;
    std::vector<app::ClickSurface> surfaces;
    std::map<std::string, ImVec2> button_at, popup_at, menu_at;
    ImVec2 surface_at;
    std::string shown_popup, open_menu;
    int surface_clicks = 0;
    ImGuiID modal_id = 0;
    bool forward = true;
};

}  // namespace

TEST_F(PopupClickGui, TheClosingClickReachesTheItemUnderThePointer) {
    struct Case {
        const char* name;
        std::function<void()> open;     // what is open first
        std::function<ImVec2()> click;  // where the next click lands
        std::string shown;              // what is open after it
        int surface_clicks;
    };
    const Case cases[] = {
        {"another popup button", [&] { ASSERT_EQ(Click(button_at["Shading"]), "Shading"); },
         [&] { return button_at["Overlays"]; }, "Overlays", 0},
        {"the popup's own button toggles it", [&] { ASSERT_EQ(Click(button_at["Shading"]), "Shading"); },
         [&] { return button_at["Shading"]; }, "", 0},
        {"a menu of the menu bar", [&] { ASSERT_EQ(Click(button_at["Overlays"]), "Overlays"); },
         [&] { return MenuAt("File"); }, "menu File", 0},
        {"a popup button while a menu is open", [&] { ASSERT_EQ(Click(MenuAt("Edit")), "menu Edit"); },
         [&] { return button_at["Overlays"]; }, "Overlays", 0},
        {"the next menu of the bar's own set", [&] { ASSERT_EQ(Click(MenuAt("File")), "menu File"); },
         [&] { return MenuAt("Edit"); }, "menu Edit", 0},
        {"the drawing surface only closes", [&] { ASSERT_EQ(Click(button_at["Shading"]), "Shading"); },
         [&] { return surface_at; }, "", 0},
        {"a modal keeps its clicks", [&] { ASSERT_EQ(Click(button_at["Modal"]), "modal"); },
         [&] { return ImVec2(990, 690); }, "modal", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        surface_clicks = 0;
        c.open();
        EXPECT_EQ(Click(c.click()), c.shown);
        EXPECT_EQ(surface_clicks, c.surface_clicks);
        // Close whatever is left: a modal by hand, the rest by the void.
        if (ImGui::IsPopupOpen(modal_id, ImGuiPopupFlags_None)) {
            ImGui::NewFrame();
            ImGui::ClosePopupToLevel(0, false);
            ImGui::Render();
        }
        Click(ImVec2(990, 690));
        ASSERT_EQ(Shown(), "");
    }
    // With nothing open the surface takes its clicks as ever.
    Click(surface_at);
    EXPECT_EQ(surface_clicks, 1);
}

// The library's own rule, for comparison: the closing click is lost.
TEST_F(PopupClickGui, WithoutForwardingTheClosingClickIsLost) {
    forward = false;
    ASSERT_EQ(Click(button_at["Shading"]), "Shading");
    EXPECT_EQ(Click(button_at["Overlays"]), "");
    ASSERT_EQ(Click(button_at["Shading"]), "Shading");
    EXPECT_EQ(Click(MenuAt("File")), "");
}
