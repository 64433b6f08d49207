// The shortcut reference: its 40 rows follow the current bindings, unbound
// parts read "Unbound", the filter matches the three texts of a row after
// lower-casing, and the dialog draws in a GUI frame and closes itself.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/dialogs/shortcuts_dialog.h"

using vesk_uv::AppSettings;
using vesk_uv::ShortcutReferenceRows;
using vesk_uv::ShortcutRow;
using vesk_uv::ShortcutRowMatches;

namespace {

std::vector<std::string> Matching(const AppSettings& s, const char* filter) {
    std::vector<std::string> actions;
    for (const ShortcutRow& r : ShortcutReferenceRows(s))
        if (ShortcutRowMatches(r, filter)) actions.emplace_back(r.action);
    return actions;
}

bool Has(const std::vector<std::string>& v, const char* name) {
    return std::find(v.begin(), v.end(), name) != v.end();
}

}  // namespace

TEST(ShortcutsDialog, RowsFollowTheBindings) {
    AppSettings s;
    const auto rows = ShortcutReferenceRows(s);
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_STREQ(rows[0].action, "Selection Mode");
    EXPECT_STREQ(rows[39].action, "Shortcuts Reference");
    EXPECT_EQ(rows[39].keys, "F1 / ?");
    EXPECT_EQ(rows[9].keys, s.GetKeyStr(vesk_uv::WeldSeam) + " / " + s.GetKeyStr(vesk_uv::WeldIslands));

    // A rebinding shows at once; an unbound part reads "Unbound" between its
    // separators.
    s.hotkeys[vesk_uv::WeldSeam] = vesk_uv::KeyBind{};
    s.RebuildKeyStrCache();
    const auto after = ShortcutReferenceRows(s);
    EXPECT_EQ(after[9].keys, "Unbound / " + s.GetKeyStr(vesk_uv::WeldIslands));
    EXPECT_EQ(after[34].keys, s.GetKeyStr(vesk_uv::Undo) + " / " + s.GetKeyStr(vesk_uv::Redo) + " / Ctrl+Shift+Z");
}

TEST(ShortcutsDialog, FilterMatchesAnyTextIgnoringCase) {
    const AppSettings s;
    struct Case {
        const char* filter;
        std::vector<const char*> must;
        std::vector<const char*> never;
    };
    const Case cases[] = {
        {"", {"Selection Mode", "Shortcuts Reference"}, {}},
        {"weld", {"Weld Seams / Islands"}, {"Unwrap"}},
        {"SLIM", {"Relax (SLIM)", "Live SLIM (Toggle)"}, {"Rectify"}},
        {"ctrl", {"Import / Export Mesh", "Undo / Redo"}, {"Quick Favorites"}},
        {"no such text", {}, {"Selection Mode"}},
        {"hold ", {}, {"Relax (Hold)"}},  // a trailing blank is kept
    };
    for (const Case& c : cases) {
        const auto got = Matching(s, c.filter);
        for (const char* m : c.must) EXPECT_TRUE(Has(got, m)) << c.filter << " should show " << m;
        for (const char* n : c.never) EXPECT_FALSE(Has(got, n)) << c.filter << " should hide " << n;
    }
    EXPECT_EQ(Matching(s, "").size(), 40u);
    EXPECT_TRUE(Matching(s, "no such text").empty());
}

TEST(ShortcutsDialog, DrawsCentredOnlyWhileOpen) {
    plyra_test::HeadlessGuiContext gui(800, 600);
    const AppSettings s;
    bool open = false;
    for (int frame = 0; frame < 3; ++frame) {
        ImGui::NewFrame();
        if (frame == 1) open = true;
        vesk_uv::RenderShortcutsDialog(open, s);
        ImGui::EndFrame();
        ImGuiWindow* w = ImGui::FindWindowByName("Keyboard Shortcuts & Hotkey Reference");
        if (frame == 0) {
            EXPECT_EQ(w, nullptr) << "nothing drawn while closed";
        } else {
            ASSERT_NE(w, nullptr);
            // Centred, 640 x 540 at font size 13 (scale clamped to 0.8).
            EXPECT_NEAR(w->Size.x, 640.0f * 0.8125f, 1.0f);
            EXPECT_NEAR(w->Pos.x + w->Size.x * 0.5f, 400.0f, 1.0f);
        }
    }
    EXPECT_TRUE(open);
}

// Every cell's text wraps at its column's edge: no key list, action or
// description reaches into the next column or past the table (the longest
// key list, "LeftBracket / RightBracket", takes two lines of its column).
TEST(ShortcutsDialog, NoCellReachesPastItsColumn) {
    plyra_test::HeadlessGuiContext gui(800, 700);
    const AppSettings s;
    bool open = true;
    for (int frame = 0; frame < 3; ++frame) {
        ImGui::NewFrame();
        vesk_uv::RenderShortcutsDialog(open, s);
        ImGui::EndFrame();
    }
    // The one table of the dialog, found among the context's tables.
    ImGuiTable* table = nullptr;
    for (int i = 0; i < GImGui->Tables.GetMapSize(); ++i)
        if (ImGuiTable* t = GImGui->Tables.TryGetMapData(i); t != nullptr && t->ColumnsCount == 3) table = t;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->ColumnsCount, 3);
    for (int c = 0; c < 3; ++c) {
        const ImGuiTableColumn& col = table->Columns[c];
        EXPECT_LE(col.ContentMaxXUnfrozen, col.MaxX + 0.5f) << "column " << c;
    }
}
