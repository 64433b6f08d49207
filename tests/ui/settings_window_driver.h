#pragma once
// Drives the settings window on a headless GUI context the way a user does:
// finds a widget by moving the mouse over the window until the library
// reports it hovered, clicks it, types into it. Widgets are named by their
// label and the ID path the pages draw them under.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>

#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_window.h"
#include "ui/theme/theme_manager.h"

namespace plyra_test {

namespace fs = std::filesystem;

class SettingsWindowDriver : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("plyra_settings_drv_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        vesk_uv::ui::ThemeManager::Instance().Init((dir_ / "themes").string());
        vesk_uv::ui::ThemeManager::Instance().ApplyTemplate("Plyra Dark");
        s.show_settings_window = true;
        s.RebuildKeyStrCache();
        vesk_uv::ui::SetSettingsSearchForTesting("");
        ImGuiIO& io = ImGui::GetIO();
        // Text fields read their editing keys through the key map.
        io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
        io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
        io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
        io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
        io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
        Frame();
        // The window keeps its category from test to test, as it does from
        // one opening to the next.
        if (vesk_uv::ui::SettingsActiveCategoryForTesting() != 0) {
            EXPECT_TRUE(ShowCategory(0));
        }
    }
    void TearDown() override {
        s.show_settings_window = false;
        Frame();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string SettingsPath() const { return (dir_ / "Plyra" / "plyra_settings.ini").string(); }
    vesk_uv::AppSettings Saved() const {
        vesk_uv::AppSettings out;
        EXPECT_TRUE(out.LoadFromFile(SettingsPath()));
        return out;
    }

    // One frame with the window; `before` sets the input of the frame.
    void Frame(const std::function<void(ImGuiIO&)>& before = {}) {
        ImGuiIO& io = ImGui::GetIO();
        if (before) before(io);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        // Tall enough that no page needs scrolling (the window sizes itself
        // on first use only).
        if (Window("Settings & Preferences") != nullptr)
            ImGui::SetWindowSize("Settings & Preferences", ImVec2(1100, 2960), ImGuiCond_Always);
        vesk_uv::ui::RenderSettingsWindow(s, hooks_ptr, &texture_cap_changed);
        ImGui::EndFrame();
        ImGui::Render();
    }
    void ReleaseAll() {
        Frame([](ImGuiIO& io) {
            for (bool& k : io.KeysDown) k = false;
            for (bool& b : io.MouseDown) b = false;
            io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
        });
    }

    static ImGuiWindow* Window(const char* name) { return ImGui::FindWindowByName(name); }
    static ImGuiWindow* ChildOf(const char* parent, const char* child_suffix) {
        ImGuiWindow* w = Window(parent);
        if (w == nullptr) return nullptr;
        for (ImGuiWindow* c : w->DC.ChildWindows)
            if (std::string(c->Name).find(child_suffix) != std::string::npos) return c;
        return nullptr;
    }
    static ImGuiWindow* Content() { return ChildOf("Settings & Preferences", "##SettingsContent"); }
    static ImGuiWindow* Sidebar() { return ChildOf("Settings & Preferences", "##SettingsSidebar"); }

    // The ID of a path of labels (strings) below `seed`.
    static ImGuiID IdOf(ImGuiID seed, std::initializer_list<const char*> path) {
        for (const char* p : path) seed = ImHashStr(p, 0, seed);
        return seed;
    }
    static ImGuiID IntId(ImGuiID seed, int n) { return ImHashData(&n, sizeof n, seed); }

    // Where the item `id` is drawn inside `area`: the mouse walks the area
    // in rows and the first point where the item is hovered is returned.
    std::optional<ImVec2> Locate(ImGuiID id, const ImRect& area, float step = 4.0f) {
        for (float x = area.Min.x + 24; x < area.Max.x; x += 48) {
            for (float y = area.Min.y + 2; y < area.Max.y; y += step) {
                Frame([&](ImGuiIO& io) { io.MousePos = ImVec2(x, y); });
                if (GImGui->HoveredId == id) return ImVec2(x, y);
            }
        }
        return std::nullopt;
    }
    std::optional<ImVec2> Locate(ImGuiID id, ImGuiWindow* w) {
        if (w == nullptr) return std::nullopt;
        return Locate(id, w->InnerClipRect);
    }

    void ClickAt(ImVec2 p, int button = 0, bool ctrl = false) {
        Frame([&](ImGuiIO& io) {
            io.MousePos = p;
            io.KeyCtrl = ctrl;
        });
        Frame([&](ImGuiIO& io) { io.MouseDown[button] = true; });
        Frame([&](ImGuiIO& io) { io.MouseDown[button] = false; });
        Frame([&](ImGuiIO& io) { io.KeyCtrl = false; });
    }
    // Finds and clicks; false when the item is nowhere in the area.
    bool Click(ImGuiID id, ImGuiWindow* w) {
        const std::optional<ImVec2> p = Locate(id, w);
        if (!p) return false;
        ClickAt(*p);
        return true;
    }
    void Press(int glfw_key, bool ctrl = false) {
        Frame([&](ImGuiIO& io) {
            io.KeysDown[glfw_key] = true;
            io.KeyCtrl = ctrl;
        });
        ReleaseAll();
    }
    // Replaces the text of the field being edited and confirms it.
    void TypeAndEnter(const std::string& text) {
        Press(GLFW_KEY_A, true);
        Frame([&](ImGuiIO& io) {
            for (char c : text) io.AddInputCharacter(static_cast<unsigned>(c));
        });
        Press(GLFW_KEY_ENTER);
    }
    // Types into a field (or a slider opened for typing with Ctrl+click).
    bool TypeInto(ImGuiID id, ImGuiWindow* w, const std::string& text, bool ctrl_click) {
        const std::optional<ImVec2> p = Locate(id, w);
        if (!p) return false;
        ClickAt(*p, 0, ctrl_click);
        TypeAndEnter(text);
        return true;
    }
    // Picks entry `index` (labelled `label`) of the combo `combo_id` in `w`;
    // `index_ids`: the entries sit under their index in the ID stack, as
    // the library's list combo puts them.
    bool PickComboItem(ImGuiID combo_id, ImGuiWindow* w, int index, const char* label, bool index_ids = true) {
        if (!Click(combo_id, w)) return false;
        ImGuiWindow* popup = Window("##Combo_00");
        if (popup == nullptr || !popup->Active) return false;
        return Click(ImHashStr(label, 0, index_ids ? IntId(popup->ID, index) : popup->ID), popup);
    }
    // Shows category `cat` by its sidebar button.
    bool ShowCategory(int cat) {
        ImGuiWindow* side = Sidebar();
        return side != nullptr && Click(ImHashStr(vesk_uv::ui::kCatNames[cat], 0, side->ID), side);
    }

    HeadlessGuiContext gui{1200, 3000};
    vesk_uv::AppSettings s;
    vesk_uv::ui::SettingsBridgeHooks hooks;
    const vesk_uv::ui::SettingsBridgeHooks* hooks_ptr = &hooks;
    bool texture_cap_changed = false;
    fs::path dir_;
};

}  // namespace plyra_test
