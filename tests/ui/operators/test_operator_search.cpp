// The operator search window, the quick favourites, the button menu and the
// shortcut modal, driven by scripted input on a headless GUI context; the
// settings file is the oracle for every list change and binding.
#include "tests/ui/shelf_driver.h"

#include <algorithm>
#include <cctype>

#include "ui/settings/key_codes.h"

namespace {

namespace OS = vesk_uv::OperatorSearch;
namespace keys = vesk_uv::keys;
using vesk_uv::KeyBind;

class SearchDriver : public plyra_test::ShelfDriver {
protected:
    void SetUp() override {
        ShelfDriver::SetUp();
        if (OS::IsSearchOpen()) OS::OpenSearch();  // closed at the start
        draw = [this] {
            // A tool button with its menu, then the shell's three calls.
            ImGui::SetNextWindowPos(ImVec2(900, 20), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_Always);
            ImGui::Begin("Tools");
            ImGui::Button("Box##tool", ImVec2(120, 30));
            OS::ShowButtonContextMenu(button_id.c_str(), "Box Select", s);
            ImGui::End();
            OS::RenderSearchDialog(s);
            OS::RenderQuickFavorites(s);
            OS::RenderShortcutAssignModal(s);
        };
        Frame();
        Frame();
    }
    void TearDown() override {
        if (OS::IsSearchOpen()) OS::OpenSearch();
        s.pending_shortcut_op_id.clear();
        Frame();
        ShelfDriver::TearDown();
    }
    // Right-clicks the tool button and picks a menu item by its label.
    bool PickMenuItem(const char* label) {
        ImGuiWindow* tools = Window("Tools");
        if (!Click(ImHashStr("Box##tool", 0, tools->ID), tools->InnerClipRect, 1)) return false;
        ImGuiWindow* popup = OpenPopup();
        if (popup == nullptr) return false;
        return Click(ImHashStr(label, 0, popup->ID), popup->InnerClipRect);
    }
    std::vector<std::string> MenuLabels() {
        ImGuiWindow* tools = Window("Tools");
        Click(ImHashStr("Box##tool", 0, tools->ID), tools->InnerClipRect, 1);
        std::vector<std::string> out;
        if (ImGuiWindow* w = OpenPopup())
                for (const char* l : {"Assign Shortcut", "Add to Quick Favorites (Q)", "Remove from Quick Favorites",
                                      "Add to Top Bar", "Add to Custom Shelf"})
                    if (Locate(ImHashStr(l, 0, w->ID), w->InnerClipRect, 6)) out.push_back(l);
        Press(GLFW_KEY_ESCAPE);
        return out;
    }
    // The popup opened last (popup windows are named by their ID).
    static ImGuiWindow* OpenPopup() {
        return GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    }
    void Type(const std::string& text) {
        Frame([&](ImGuiIO& io) {
            for (char c : text) io.AddInputCharacter(static_cast<unsigned>(c));
        });
    }
    std::string button_id = "tool_box_select";
};

TEST_F(SearchDriver, ButtonMenuStoresNormalisedIdsAndSavesEachChange) {
    s.quick_favs.clear();
    s.top_bar_custom_items.clear();
    ASSERT_TRUE(PickMenuItem("Add to Quick Favorites (Q)"));
    EXPECT_EQ(s.quick_favs, std::vector<std::string>{"tool_box"}) << "the legacy id is stored as its current form";
    EXPECT_EQ(Saved().quick_favs, std::vector<std::string>{"tool_box"});
    ASSERT_TRUE(PickMenuItem("Remove from Quick Favorites"));
    EXPECT_TRUE(s.quick_favs.empty());
    EXPECT_TRUE(Saved().quick_favs.empty());
    ASSERT_TRUE(PickMenuItem("Add to Top Bar"));
    EXPECT_EQ(Saved().top_bar_custom_items, std::vector<std::string>{"tool_box"});
    ASSERT_TRUE(PickMenuItem("Add to Custom Shelf"));
    EXPECT_EQ(Saved().custom_shelf_items.back(), "tool_box");
    // "Assign Shortcut" alone writes nothing.
    const auto stamp = std::filesystem::last_write_time(SettingsPath());
    ASSERT_TRUE(PickMenuItem("Assign Shortcut"));
    EXPECT_EQ(s.pending_shortcut_op_id, "tool_box");
    EXPECT_EQ(std::filesystem::last_write_time(SettingsPath()), stamp);
}

TEST_F(SearchDriver, IdsNeitherRegisteredNorInTheCatalogueOfferNoPlacements) {
    button_id = "no_such_command";
    EXPECT_EQ(MenuLabels(), std::vector<std::string>{"Assign Shortcut"});
}

TEST_F(SearchDriver, ModalBindsCtrlKAndNeverEscape) {
    s.pending_shortcut_op_id = "view_wireframe";
    Frame();
    // Ctrl alone first: nothing is captured.
    Frame([](ImGuiIO& io) {
        io.KeysDown[GLFW_KEY_LEFT_CONTROL] = true;
        io.KeyCtrl = true;
    });
    EXPECT_EQ(s.pending_shortcut_op_id, "view_wireframe");
    Frame([](ImGuiIO& io) { io.KeysDown[GLFW_KEY_K] = true; });
    Frame([](ImGuiIO& io) {
        for (bool& k : io.KeysDown) k = false;
        io.KeyCtrl = false;
    });
    EXPECT_TRUE(s.pending_shortcut_op_id.empty());
    EXPECT_EQ(Saved().op_hotkeys.at("view_wireframe"), (KeyBind{keys::K, true, false, false}));
    // Escape cancels and writes nothing.
    s.pending_shortcut_op_id = "view_borders";
    Frame();
    Press(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(s.pending_shortcut_op_id.empty());
    EXPECT_EQ(Saved().op_hotkeys.count("view_borders"), 0u);
    // A built-in action's operator takes the action's binding.
    s.pending_shortcut_op_id = "pack_final";
    Frame();
    Press(GLFW_KEY_F7);
    EXPECT_EQ(Saved().hotkeys[vesk_uv::PackFinal], (KeyBind{keys::F7, false, false, false}));
    EXPECT_EQ(Saved().op_hotkeys.count("pack_final"), 0u);
}

TEST_F(SearchDriver, ATakenCombinationNamesItsHolderAndReplaceMovesIt) {
    s.op_hotkeys["view_wireframe"] = KeyBind{keys::K, true, false, false};
    s.pending_shortcut_op_id = "view_borders";
    Frame();
    Press(GLFW_KEY_K, true);
    EXPECT_EQ(s.pending_shortcut_op_id, "view_borders") << "not assigned while another command holds it";
    EXPECT_EQ(s.op_hotkeys.count("view_borders"), 0u);
    EXPECT_EQ(OS::FindShortcutHolder(s, "view_borders", keys::K, true, false, false), "Toggle Wireframe");
    ImGuiWindow* modal = Window("Assign Shortcut###ModalAssignShortcut");
    ASSERT_NE(modal, nullptr);
    ASSERT_TRUE(Click(ImHashStr("Replace", 0, modal->ID), modal->InnerClipRect));
    EXPECT_TRUE(s.pending_shortcut_op_id.empty());
    const vesk_uv::AppSettings saved = Saved();
    EXPECT_EQ(saved.op_hotkeys.at("view_borders"), (KeyBind{keys::K, true, false, false}));
    EXPECT_EQ(saved.op_hotkeys.count("view_wireframe"), 0u) << "one key runs one command";
    // Taking a built-in action's key leaves that action unbound.
    s.hotkeys[vesk_uv::PackFinal] = KeyBind{keys::J, false, false, false};
    OS::AssignShortcut(s, "view_udim_labels", keys::J, false, false, false);
    EXPECT_EQ(s.hotkeys[vesk_uv::PackFinal].key, 0);
    EXPECT_EQ(s.op_hotkeys.at("view_udim_labels").key, keys::J);
}

// What a query lists: the commands whose name or whose category's name holds
// it, in the registry's order. Every button of the tool shelf is found by its
// words.
TEST_F(SearchDriver, AQueryListsTheCommandsWhoseNameHoldsIt) {
    const auto& ops = OS::GetOperators();
    auto ids = [&](const char* query) {
        std::vector<std::string> out;
        for (int i : OS::MatchOperators(query)) out.push_back(ops[size_t(i)].id);
        return out;
    };
    EXPECT_EQ(OS::MatchOperators("").size(), ops.size());
    const std::vector<std::string> pack = ids("pack");
    ASSERT_FALSE(pack.empty());
    EXPECT_EQ(ids("PACK"), pack);
    auto lower = [](std::string t) {
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    std::vector<std::string> holding;  // in the registry's order
    for (const OS::OperatorEntry& e : ops)
        if (lower(e.name).find("pack") != std::string::npos || lower(e.category).find("pack") != std::string::npos)
            holding.push_back(e.id);
    EXPECT_EQ(pack, holding);
    for (const char* id : {"pack", "pack_draft", "pack_final", "pack_selected_to_others"})
        EXPECT_NE(std::find(pack.begin(), pack.end(), id), pack.end()) << id;
    // The rest of "Unwrap & Pack" too, by its category's name.
    EXPECT_NE(std::find(pack.begin(), pack.end(), "unwrap"), pack.end());
    EXPECT_EQ(ids("& pack"), ids("unwrap & pack"));
    // A category's name lists the category, its start too.
    const std::vector<std::string> constraints = ids("constraints");
    EXPECT_EQ(constraints.size(), 9u);
    EXPECT_EQ(ids("Constr"), constraints);
    EXPECT_EQ(ids("unwrap & pack").size(), 18u);
    EXPECT_NE(std::find(constraints.begin(), constraints.end(), "straighten_shell"), constraints.end());
    EXPECT_EQ(ids("straigh"), std::vector<std::string>{"straighten_shell"});
    EXPECT_TRUE(ids("no such words").empty());
    // The shelf's straighten button runs the same command as the search's row.
    OS::OpenSearch();
    Frame();
    Frame();
    Type("straighten");
    Frame();
    rec.log.clear();
    Press(GLFW_KEY_ENTER);
    EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "c.StraightenSelectedShell()"), rec.log.end());
}

TEST_F(SearchDriver, SearchFiltersRunsByEnterAndObeysTheJobRule) {
    OS::OpenSearch();
    Frame();
    Frame();
    Type("PACK");
    Frame();
    rec.log.clear();
    Press(GLFW_KEY_ENTER);
    EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "c.PackIslands()"), rec.log.end()) << "first row: pack";
    EXPECT_FALSE(OS::IsSearchOpen());
    // While a job runs an unsafe first row keeps the window open.
    rec.job_running = true;
    OS::OpenSearch();
    Frame();
    Frame();
    Type("unwrap");
    Frame();
    rec.log.clear();
    Press(GLFW_KEY_ENTER);
    EXPECT_TRUE(rec.log.empty());
    EXPECT_TRUE(OS::IsSearchOpen());
    // Escape closes it even with the filter focused.
    Press(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(OS::IsSearchOpen());
}

TEST_F(SearchDriver, AClickAwayClosesTheSearchButNotWhileARowMenuIsOpen) {
    OS::OpenSearch();
    Frame();
    Frame();
    ImGuiWindow* search = Window("Operator Search (F3)###OpSearchWindow");
    ASSERT_NE(search, nullptr);
    // Right-click a row: its menu opens.
    ImGuiWindow* card = nullptr;
    for (ImGuiWindow* w : search->DC.ChildWindows)
        if (std::string(w->Name).find("##OpResultsCard") != std::string::npos) card = w;
    ASSERT_NE(card, nullptr);
    const ImVec2 row(card->InnerClipRect.Min.x + 40, card->InnerClipRect.Min.y + 60);
    ClickAt(row, 1);
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    // A click outside the window closes the menu only.
    ClickAt(ImVec2(5, 990));
    EXPECT_TRUE(OS::IsSearchOpen());
    // The next one closes the window.
    ClickAt(ImVec2(5, 990));
    EXPECT_FALSE(OS::IsSearchOpen());
}

TEST_F(SearchDriver, FavouritesListRegisteredIdsOnly) {
    s.quick_favs = {"pack_final", "no_such_operator"};
    OS::OpenQuickFavorites();
    Frame();
    Frame();
    ImGuiWindow* fav = OpenPopup();
    ASSERT_NE(fav, nullptr);
    const ImGuiID item = ImHashStr("Final Pack (High Precision)", 0, ImHashStr("pack_final", 0, fav->ID));
    rec.log.clear();
    ASSERT_TRUE(Click(item, fav->InnerClipRect));
    EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "c.PackFinal()"), rec.log.end());
    EXPECT_EQ(s.quick_favs.size(), 2u) << "unknown favourites stay in the list";
}

}  // namespace
