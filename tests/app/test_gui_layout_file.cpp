// The GUI layout file as the shell reads it, on a GUI context without a
// window: hostile table sections are dropped before the library sees them,
// a start that ended with the file in use sets it aside, a file that is no
// regular file or too large is never read, and a good file loads as it is.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/gui_layout_file.h"
#include "tests/diag/test_support.h"
#include "tests/ui/headless_gui.h"

namespace app = plyra::app;
namespace fs = std::filesystem;
using plyra_test::ReadFile;
using plyra_test::TempDir;
using plyra_test::WriteFile;

namespace {

// One window and one sound table of three columns. The start tests rely on both: the table makes
// TableSettingsCount return 1, and the window name matches the one that frame() opens.
constexpr const char* kGoodLayout =
    "[Window][UV Tool Shelf]\nPos=0,60\nSize=300,700\nCollapsed=0\n\n"
    "[Table][0x1A2B3C4D,3]\nColumn 0  Weight=1.0000\nColumn 1  Weight=2.0000\nColumn 2  Weight=1.0000\n\n";

// Counts the table sections the library accepted, without any table being drawn. It reads the
// current GUI context, so one must exist. An entry with ID 0 is one the library has invalidated,
// and is left out.
size_t TableSettingsCount() {
    size_t n = 0;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiTableSettings* s = g.SettingsTables.begin(); s != nullptr; s = g.SettingsTables.next_chunk(s))
        n += s->ID != 0;
    return n;
}

}  // namespace

TEST(GuiLayoutFile, CleaningDropsOnlyTablesTheLibraryCannotHold) {
    const struct {
        const char* name;
        // A std::string rather than a char pointer, because one case carries a NUL in the middle
        // and a pointer would end the text there.
        std::string text;
        int dropped;
        std::string kept;
    } cases[] = {
        {"good file", kGoodLayout, 0, kGoodLayout},
        {"negative columns", "[Table][0x00000001,-5]\n", 1, ""},
        {"300 million columns", "[Table][0x00000003,300000000]\nColumn 0 Width=4\n[Window][A]\nPos=1,2\n", 1,
         "[Window][A]\nPos=1,2\n"},
        {"zero columns", "[Table][0x00000003,0]\n", 1, ""},
        {"65 columns, then 64", "[Table][0x5,65]\nColumn 64 Width=1\n[Table][0x6,64]\nColumn 63 Width=1\n", 1,
         "[Table][0x6,64]\nColumn 63 Width=1\n"},
        {"no count", "[Table][0x00000007]\nColumn 0 Width=1\n", 1, ""},
        {"not hexadecimal", "[Table][7,3]\n", 1, ""},
        {"window named like a table", "[Window][[Table][0x1,-5]]\nPos=3,4\n", 0,
         "[Window][[Table][0x1,-5]]\nPos=3,4\n"},
        {"carriage returns", "[Table][0x1,-5]\r\nColumn 0 Width=1\r\n[Window][B]\r\nPos=5,6\r\n", 1,
         "[Window][B]\r\nPos=5,6\r\n"},
        {"cut last line", "[Window][C]\nPos=1", 0, "[Window][C]\nPos=1"},
        // The library finds a section's handler by a checksum of its type up
        // to the first NUL: a NUL inside the type, or another type of the
        // same checksum, is a table to it.
        {"NUL inside the type", std::string("[Table\0][0x00000001,-5]\n", 24), 1, ""},
        {"type of the same checksum", "[Tablebf1~2}][0x00000001,-5]\n", 1, ""},
        {"same checksum, sound table", "[Tablebf1~2}][0x00000009,2]\nColumn 0 Width=1\n", 0,
         "[Tablebf1~2}][0x00000009,2]\nColumn 0 Width=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const app::GuiLayoutText out = app::CleanGuiLayoutText(c.text);
        EXPECT_EQ(out.dropped_sections, c.dropped);
        EXPECT_EQ(out.text, c.kept);
    }
    // Many small tables are bounded too: the first 256 stay.
    std::string many;
    // The decimal digits are read as hexadecimal, 0x1000 to 0x1299, so the 300 ids stay distinct.
    // Each table is sound by itself; only their number goes over the bound, and 300 - 256 = 44 are
    // dropped.
    for (int i = 0; i < 300; ++i) many += "[Table][0x" + std::to_string(1000 + i) + ",2]\nColumn 0 Width=1\n";
    EXPECT_EQ(app::CleanGuiLayoutText(many).dropped_sections, 44);
}

// The blocks share one path and run in order: each removes the marker, and the set-aside copy
// where a later block checks for it, so that the next start meets only what it wrote itself. A new
// GUI context per block keeps settings from carrying over.
TEST(GuiLayoutFile, StartReadsCleanedSetsAsideAndMarksTheStart) {
    TempDir tmp;
    const fs::path file = fs::path(tmp.path()) / "cfg" / "imgui.ini";
    // Both sit beside the layout file: the first holds the original when something was dropped or
    // set aside, the second exists from the load until LayoutStartSurvived.
    const fs::path damaged = fs::path(file.string() + ".damaged"), marker = fs::path(file.string() + ".starting");
    fs::create_directories(file.parent_path());
    // Begin creates the window, and that is when its saved settings are applied; FindWindowByName
    // finds nothing before it. EndFrame closes the frame without rendering, so no window or
    // graphics device is needed.
    auto frame = [] {
        ImGui::NewFrame();
        ImGui::Begin("UV Tool Shelf");
        ImGui::End();
        ImGui::EndFrame();
    };

    {
        SCOPED_TRACE("no file");
        plyra_test::HeadlessGuiContext gui;
        EXPECT_EQ(app::LoadGuiLayoutFile(file), app::GuiLayoutLoad::Missing);
        EXPECT_TRUE(fs::exists(marker)) << "the start is marked while the file could still end it";
        app::LayoutStartSurvived(file);
        EXPECT_FALSE(fs::exists(marker));
        frame();
    }
    {
        SCOPED_TRACE("a good file loads unchanged");
        WriteFile(file, kGoodLayout);
        plyra_test::HeadlessGuiContext gui;
        EXPECT_EQ(app::LoadGuiLayoutFile(file), app::GuiLayoutLoad::Loaded);
        EXPECT_FALSE(fs::exists(damaged));
        EXPECT_EQ(TableSettingsCount(), 1u);
        frame();
        const ImGuiWindow* w = ImGui::FindWindowByName("UV Tool Shelf");
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->Pos.y, 60.0f) << "the window took its place from the file";
        app::LayoutStartSurvived(file);
    }
    {
        SCOPED_TRACE("hostile tables are skipped, the original kept");
        // The sound table comes first and two bad ones follow, so a count of 1 after the load
        // shows that dropping the bad sections leaves the good one in place.
        const std::string hostile = std::string(kGoodLayout) + "[Table][0x00000001,-5]\n[Table][0x3,300000000]\n";
        WriteFile(file, hostile);
        plyra_test::HeadlessGuiContext gui;
        EXPECT_EQ(app::LoadGuiLayoutFile(file), app::GuiLayoutLoad::Loaded);
        EXPECT_EQ(TableSettingsCount(), 1u);
        // The copy must equal the whole input, bad sections included, although the load itself
        // reports Loaded.
        EXPECT_EQ(ReadFile(damaged), hostile);
        frame();
        // The next save writes what the library holds, without them.
        ImGui::MarkIniSettingsDirty();
        ASSERT_TRUE(app::SaveGuiLayoutFile(file, true));
        EXPECT_EQ(ReadFile(file).find("300000000"), std::string::npos);
        EXPECT_NE(ReadFile(file).find("[Window][UV Tool Shelf]"), std::string::npos);
        app::LayoutStartSurvived(file);
        // Left in place, this copy could satisfy the next block's check without a new one being
        // written.
        fs::remove(damaged);
    }
    // The explicit length of 24 keeps the bytes after the NUL; built from the bare literal, the
    // string would end at "[Table".
    for (const std::string& hostile : {std::string("[Table\0][0x00000001,-5]\n", 24),
                                       std::string("[Tablebf1~2}][0x00000001,-5]\n")}) {
        SCOPED_TRACE("a table by the library's checksum, not by its spelling");
        WriteFile(file, hostile);
        plyra_test::HeadlessGuiContext gui;
        EXPECT_EQ(app::LoadGuiLayoutFile(file), app::GuiLayoutLoad::Loaded);
        EXPECT_EQ(TableSettingsCount(), 0u);
        EXPECT_EQ(ReadFile(damaged), hostile);
        frame();
        app::LayoutStartSurvived(file);
        fs::remove(damaged);
    }
    {
        SCOPED_TRACE("the last start ended with the file in use");
        WriteFile(file, kGoodLayout);
        // Imitates a start that never reached LayoutStartSurvived. The layout itself is sound, so
        // the marker alone causes the SetAside below.
        WriteFile(marker, "");
        plyra_test::HeadlessGuiContext gui;
        EXPECT_EQ(app::LoadGuiLayoutFile(file), app::GuiLayoutLoad::SetAside);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(ReadFile(damaged), kGoodLayout) << "kept, not lost";
        EXPECT_EQ(TableSettingsCount(), 0u);
        EXPECT_TRUE(fs::exists(marker)) << "this start is marked afresh";
        frame();
        app::LayoutStartSurvived(file);
        fs::remove(damaged);
    }
    {
        SCOPED_TRACE("a named pipe is never opened for reading");
        // mkfifo fails if the path exists, so this relies on the block before having moved the
        // layout file away. Opening a pipe for reading waits for a writer, and there is none: a
        // load that tried would hang here.
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        plyra_test::HeadlessGuiContext gui;
        EXPECT_EQ(app::LoadGuiLayoutFile(file), app::GuiLayoutLoad::SetAside);
        // The pipe itself was moved, not its contents copied, which leaves the path free for the
        // save below to create a regular file.
        EXPECT_TRUE(fs::is_fifo(damaged));
        frame();
        ASSERT_TRUE(app::SaveGuiLayoutFile(file, true)) << "the save replaces no pipe with a blocking write";
        EXPECT_TRUE(fs::is_regular_file(file));
        app::LayoutStartSurvived(file);
        fs::remove(damaged);
    }
    {
        SCOPED_TRACE("a file over the bound is set aside unread");
        // One byte over the bound, the smallest size that must be refused.
        WriteFile(file, std::string(app::kGuiLayoutFileMaxBytes + 1, ';'));
        plyra_test::HeadlessGuiContext gui;
        EXPECT_EQ(app::LoadGuiLayoutFile(file), app::GuiLayoutLoad::SetAside);
        // The full size shows that the file was moved aside whole, not cut to the bound.
        EXPECT_EQ(fs::file_size(damaged), app::kGuiLayoutFileMaxBytes + 1);
        app::LayoutStartSurvived(file);
    }
}
