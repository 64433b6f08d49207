// The UV sets panel in the UV Set Editor window, on a headless context with
// the editor recorded: rows, badges, inline rename, the one request a frame,
// the scroll list past eight sets and the objects' outliner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/ui/shelf_driver.h"
#include "ui/shelf/shelf_internal.h"
#include "ui/shelf/tool_shelf.h"

namespace {

namespace Shelf = vesk_uv::ToolShelf;

TEST(UVSetsPanel, SummaryAndBadges) {
    EXPECT_EQ(Shelf::UVSetSummary(1, 1), "1 set");
    // An object count of 0 reads like 1: both leave the "objs" part out.
    EXPECT_EQ(Shelf::UVSetSummary(3, 0), "3 sets");
    EXPECT_EQ(Shelf::UVSetSummary(2, 3), "2 sets | 3 objs");
    struct Case {
        size_t index, holders, objects;
        uint32_t loops;
        const char* badge;
    };
    // The set number is the index plus one. With one object the badge shows the loops: 812 stays
    // whole with an L, 1000 is already 1.0k and 12345 shortens to 12.3k. With two objects it shows
    // holders over objects, and the 99 loops do not appear.
    for (const Case& c : {Case{0, 0, 1, 12345, "#1 12.3k"}, Case{0, 0, 1, 812, "#1 812L"}, Case{1, 0, 1, 1000, "#2 1.0k"},
                          Case{0, 2, 2, 99, "#1 2/2"}, Case{1, 1, 2, 99, "#2 1/2"}})
        EXPECT_EQ(Shelf::UVSetBadge(c.index, c.holders, c.objects, c.loops), c.badge);
}

// Starts each test with one object holding one set, UVMap, in a window of fixed place and size. A
// test changes `rec`, runs frames so the panel picks that up, clicks items by ID and reads the
// requests from `rec.log`.
class UVSetWindow : public plyra_test::ShelfDriver {
protected:
    void SetUp() override {
        ShelfDriver::SetUp();
        rec.mesh.L = 12345;
        rec.mesh.objects.resize(1);
        rec.mesh.objects[0].uv_sets.resize(1);
        rec.mesh.objects[0].uv_sets[0].name = "UVMap";
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(420, 700), ImGuiCond_Always);
            if (open) Shelf::RenderUVSetEditorWindow(s, targets, &open);
        };
    }
    // Matches on a part of the name because ImGui builds a child window's full name from its
    // parent's name, its own and an ID. `parent` is read unchecked, so a frame must have drawn it
    // before this is called.
    ImGuiWindow* Child(ImGuiWindow* parent, const char* part) {
        for (ImGuiWindow* c : parent->DC.ChildWindows)
            if (std::string(c->Name).find(part) != std::string::npos) return c;
        return nullptr;
    }
    ImGuiWindow* Card() { return Child(Window("UV Set Editor###UVSetEditorWindow"), "##uvset_editor_card"); }
    // Rebuilds the ID ImGui gives a label under PushID(row): the window's ID seeds the hash of the
    // int, which seeds the hash of the label. `id` must be the whole label, visible part included,
    // and `w` the window that draws the row.
    static ImGuiID RowItem(const ImGuiWindow* w, int row, const char* id) {
        return ImHashStr(id, 0, ImHashData(&row, sizeof row, w->ID));
    }
    int Count(const std::string& entry) const { return static_cast<int>(std::count(rec.log.begin(), rec.log.end(), entry)); }
    // The whole text arrives in one frame, and a text field takes it only if it is already active.
    void Type(const std::string& text) {
        Frame([&](ImGuiIO& io) {
            for (char c : text) io.AddInputCharacter(static_cast<unsigned>(c));
        });
    }
    bool open = true;
};

TEST_F(UVSetWindow, OneSetRowsClickNewAndTheLastSetCannotGo) {
    // The first frame creates the windows Card looks for; the second lets their layout settle
    // before a clip rectangle is used for clicking.
    Frame();
    Frame();
    ImGuiWindow* card = Card();
    ASSERT_NE(card, nullptr);
    rec.log.clear();
    ASSERT_TRUE(Click(RowItem(card, 0, "##uvrow_act"), card->InnerClipRect));
    EXPECT_EQ(Count("c.SwitchUVSetByName(UVMap)"), 1) << "clicking the active row asks anyway; the editor decides";
    rec.log.clear();
    // The result is not asserted: a disabled button may never count as hovered, so Click may find
    // nothing. The log decides either way.
    Click(RowItem(card, 0, "##del"), card->InnerClipRect);
    EXPECT_EQ(Count("c.DeleteUVSetByName(UVMap)"), 0) << "delete is disabled with one set";
    ASSERT_TRUE(Click(card->GetID("+ New UV Set##add_uvset_btn"), card->InnerClipRect));
    EXPECT_EQ(Count("c.AddNewEmptyUVChannel(null)"), 1);
    EXPECT_EQ(Child(card, "##outliner_scroll"), nullptr) << "no object controls with one object";
    // While a job runs nothing reacts.
    rec.job_running = true;
    rec.log.clear();
    Click(RowItem(card, 0, "##dup"), card->InnerClipRect);
    // An empty log says more than a count of one entry: it also covers the frames run while the
    // pointer was searching the card for the button.
    EXPECT_TRUE(rec.log.empty());
}

TEST_F(UVSetWindow, InlineRenameEnterEscapeAndUnchangedText) {
    rec.set_names = {"UVMap", "Bake"};
    Frame();
    Frame();
    ImGuiWindow* card = Card();
    ASSERT_NE(card, nullptr);
    // The edit button opens the field with the name selected: typing replaces it.
    ASSERT_TRUE(Click(RowItem(card, 1, "##ed"), card->InnerClipRect));
    Frame();
    Type("Detail");
    Press(GLFW_KEY_ENTER);
    Frame();
    // The recorder logs the rename but keeps its names, so row 1 is still Bake in the steps below.
    EXPECT_EQ(Count("c.RenameGlobalUVSet(Bake, Detail)"), 1);
    // Escape ends it without a request.
    rec.log.clear();
    ASSERT_TRUE(Click(RowItem(card, 1, "##ed"), card->InnerClipRect));
    Frame();
    Type("Other");
    Press(GLFW_KEY_ESCAPE);
    Frame();
    // rfind at position 0 is a prefix test, so a rename with any arguments would be caught.
    EXPECT_TRUE(std::none_of(rec.log.begin(), rec.log.end(),
                             [](const std::string& e) { return e.rfind("c.RenameGlobalUVSet", 0) == 0; }));
    // Enter on the unchanged name makes no request either.
    ASSERT_TRUE(Click(RowItem(card, 0, "##ed"), card->InnerClipRect));
    Frame();
    Press(GLFW_KEY_ENTER);
    Frame();
    // The log has not been cleared since before the Escape step, so this covers both ways of
    // ending the edit.
    EXPECT_TRUE(std::none_of(rec.log.begin(), rec.log.end(),
                             [](const std::string& e) { return e.rfind("c.RenameGlobalUVSet", 0) == 0; }));
    // Moves: up on the first row is disabled, down asks.
    rec.log.clear();
    Click(RowItem(card, 0, "##up"), card->InnerClipRect);
    // The second argument is true for up and false for down.
    EXPECT_EQ(Count("c.MoveGlobalUVSet(UVMap, true)"), 0);
    ASSERT_TRUE(Click(RowItem(card, 0, "##dn"), card->InnerClipRect));
    EXPECT_EQ(Count("c.MoveGlobalUVSet(UVMap, false)"), 1);
    ASSERT_TRUE(Click(RowItem(card, 1, "##del"), card->InnerClipRect));
    EXPECT_EQ(Count("c.DeleteUVSetByName(Bake)"), 1);
}

TEST_F(UVSetWindow, DoubleClickRenamesAndRowsWearTheirColours) {
    rec.set_names = {"UVMap", "Bake"};
    Frame();
    Frame();
    ImGuiWindow* card = Card();
    ASSERT_NE(card, nullptr);
    // The active row and the other one, their badges, by fill colour (the
    // pointer is away, so neither is hovered).
    namespace D = vesk_uv::ToolShelf::detail;
    auto u32 = [](ImVec4 c, float a) {
        c.w = a;
        return ImGui::ColorConvertFloat4ToU32(c);
    };
    // The colours are compared exactly once packed to 8 bits a channel, so the mix weights and
    // alphas must match the panel's: 0.85 becomes 217 and 0.8 becomes 204. The tokens come from
    // the theme applied in SetUp.
    const struct {
        const char* what;
        ImU32 colour;
    } fills[] = {
        {"active row", u32(D::Mix(D::Tok("toolbar_card_bg"), D::Tok("accent_primary"), 0.12f), 240.0f / 255.0f)},
        {"active row's stripe", u32(D::Tok("accent_primary"), 1.0f)},
        {"other row", u32(D::Tok("toolbar_card_bg"), 224.0f / 255.0f)},
        {"active badge", u32(D::Mix(D::Tok("badge_bg"), D::Tok("accent_primary"), 0.25f), 0.85f)},
        {"other badge", u32(D::Tok("badge_bg"), 0.8f)},
    };
    for (const auto& f : fills) {
        const auto& vb = card->DrawList->VtxBuffer;
        // One vertex of the colour is enough. The card's own draw list is searched, so fills drawn
        // in its child windows would not count.
        EXPECT_TRUE(std::any_of(vb.begin(), vb.end(), [&](const ImDrawVert& v) { return v.col == f.colour; }))
            << f.what;
    }
    // A double click on the row opens the field with the name selected:
    // typing replaces it, Enter asks for the rename once.
    const auto at = Locate(RowItem(card, 1, "##uvrow_act"), card->InnerClipRect);
    ASSERT_TRUE(at.has_value());
    Frame([&](ImGuiIO& io) { io.MousePos = *at; });
    // ImGui takes two presses as a double click when they are close in time and place, so the
    // pointer stays put and no idle frame comes between the pairs.
    for (int k = 0; k < 2; ++k) {
        Frame([](ImGuiIO& io) { io.MouseDown[0] = true; });
        Frame([](ImGuiIO& io) { io.MouseDown[0] = false; });
    }
    Frame();
    rec.log.clear();
    Type("Detail");
    Press(GLFW_KEY_ENTER);
    Frame();
    EXPECT_EQ(Count("c.RenameGlobalUVSet(Bake, Detail)"), 1);
}

TEST_F(UVSetWindow, NineSetsScrollEightDoNot) {
    for (int n : {8, 9}) {
        rec.set_names.clear();
        for (int i = 0; i < n; ++i) rec.set_names.push_back("Set" + std::to_string(i));
        Frame();
        Frame();
        ImGuiWindow* card = Card();
        ASSERT_NE(card, nullptr);
        ImGuiWindow* list = Child(card, "##uv_sets_scroll");
        if (n == 8) {
            EXPECT_TRUE(list == nullptr || !list->Active) << "eight sets draw inline";
        } else {
            ASSERT_NE(list, nullptr);
            EXPECT_TRUE(list->Active);
            // The list's height is capped, so further sets scroll instead of growing the card.
            EXPECT_LE(list->Size.y, 224.0f);
        }
    }
}

TEST_F(UVSetWindow, TwoObjectsShowTheOutliner) {
    rec.mesh.objects.resize(2);
    rec.mesh.objects[1].name = "Crate";
    // Only the first object is left holding a set; the outliner must list Crate all the same.
    rec.mesh.objects[1].uv_sets.clear();
    rec.set_names = {"UVMap"};
    Frame();
    Frame();
    ImGuiWindow* card = Card();
    ASSERT_NE(card, nullptr);
    ImGuiWindow* outliner = Child(card, "##outliner_scroll");
    ASSERT_NE(outliner, nullptr);
    rec.log.clear();
    ASSERT_TRUE(Click(RowItem(outliner, 1, "Iso##iso"), outliner->InnerClipRect));
    EXPECT_EQ(Count("c.IsolateObject(1)"), 1);
    ASSERT_TRUE(Click(RowItem(outliner, 1, "U##lck"), outliner->InnerClipRect));
    EXPECT_EQ(Count("c.SetObjectLocked(1, true)"), 1);
    ASSERT_TRUE(Click(card->GetID("Show All##obj_show_all"), card->InnerClipRect));
    EXPECT_EQ(Count("c.ShowAllObjects()"), 1);
    // The window's close box clears the flag.
    ImGuiWindow* w = Window("UV Set Editor###UVSetEditorWindow");
    // The close box sits in the title bar, outside the inner clip rectangle, so the whole window
    // is searched. ImGui clears `open` through the pointer, and `draw` then stops submitting the
    // window.
    ASSERT_TRUE(Click(w->GetID("#CLOSE"), w->Rect()));
    EXPECT_FALSE(open);
}

}  // namespace
