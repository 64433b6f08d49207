// The operator search (F3) as a user meets it, in the running program under
// a virtual display, typed into through xdotool: "straigh" lists the tool
// shelf's Straighten alone and Enter runs it; "pack" lists the commands
// whose name or whose category's name holds the word. The rows a query shows
// are read from the search's result table.
#include <imgui.h>
#include <imgui_internal.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/shell_frame.h"
#include "app/shell_scene.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/shell_test_rig.h"
#include "tests/app/xdo_script.h"
#include "ui/operators/operator_registry.h"
#include "ui/theme/ui_anim.h"

namespace app = plyra::app;
namespace OS = vesk_uv::OperatorSearch;

namespace {

// The rows the search window's result table holds (its rows are all of one
// height; the clipper keeps the full height as the table's content).
int ResultRows() {
    ImGuiWindow* search = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string(w->Name).find("###OpSearchWindow") != std::string::npos) search = w;
    if (search == nullptr) return -1;
    for (int i = 0; i < GImGui->Tables.GetMapSize(); ++i) {
        ImGuiTable* t = GImGui->Tables.TryGetMapData(i);
        if (t == nullptr || t->ColumnsCount != 3 || t->OuterWindow == nullptr ||
            std::string(t->OuterWindow->Name).find("OpSearchWindow") == std::string::npos)
            continue;
        const float row = ImGui::GetTextLineHeight() + 2.0f * GImGui->Style.CellPadding.y;
        const float content = t->InnerWindow->ContentSize.y;
        return int(std::lround(content / row)) - 1;  // less the header row
    }
    return -1;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(ShellSearchWindow, F3FindsShelfCommandsByTheirNames) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    plyra_test::XdoScript run;
    run.gap = 4;
    std::function<bool()> wait_for;
    uint64_t wait_until = ~uint64_t(0);
    app::ShellHooks hooks;
    hooks.draw_gui = [] { UiAnim::AnimatingFlag() = true; };
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (s.iterations >= 20000) return false;
        if (wait_for) {
            if (!wait_for() && s.frames_drawn < wait_until) return true;
            wait_for = nullptr;
        }
        return run.Advance(s.frames_drawn);
    };
    auto wait = [&](std::function<bool()> f, uint64_t frames) {
        wait_for = std::move(f);
        wait_until = app::CurrentShellStats().frames_drawn + frames;
    };
    auto canvas = [&]() -> UVCanvas& { return *app::CurrentShellScene()->canvas; };
    int straigh_rows = -1, pack_rows = -1;
    std::string status_after_enter;  // the status line after Enter
    bool open_after_enter = true;
    int named = 0, category = 0;
    size_t matched = 0;

    run.steps = {
        {"the spider is in", [] { plyra_test::Xdo("search --name Plyra windowfocus --sync %1"); },
         [&] { ASSERT_GT(app::CurrentShellScene()->live_mesh->P, 0u); }},
        {"F3", [&] { run.Input(plyra_test::XdoKey("F3")); }, [&] { wait([] { return OS::IsSearchOpen(); }, 200); }},
        {"typing \"straigh\"", [&] { run.Input("type --delay 30 straigh"); },
         [&] { wait([] { return ResultRows() == 1; }, 200); }},
        {"its rows", [] {}, [&] { straigh_rows = ResultRows(); }},
        {"Enter runs it", [&] { run.Input(plyra_test::XdoKey("Return")); },
         [&] {
             open_after_enter = OS::IsSearchOpen();
             status_after_enter = canvas().StatusText();
         }},
        {"F3 again, \"pack\"", [&] { run.Input(plyra_test::XdoKey("F3") + "|type --delay 30 pack"); },
         [&] { wait([] { return OS::IsSearchOpen() && ResultRows() > 0 && ResultRows() < 40; }, 200); }},
        {"its rows", [] {},
         [&] {
             pack_rows = ResultRows();
             matched = OS::MatchOperators("pack").size();
             for (const OS::OperatorEntry& e : OS::GetOperators()) {
                 named += Lower(e.name).find("pack") != std::string::npos ||
                          Lower(e.category).find("pack") != std::string::npos;
                 category += e.category == "Unwrap & Pack";
             }
         }},
        {"Esc", [&] { run.Input(plyra_test::XdoKey("Escape")); }, [] {}},
    };
    ASSERT_EQ(app::RunShell({"Plyra", plyra_test::SpiderObj().string()}, hooks), 0);
    ASSERT_EQ(run.step, run.steps.size()) << "every step ran";

    EXPECT_EQ(straigh_rows, 1);
    EXPECT_FALSE(open_after_enter);
    EXPECT_EQ(status_after_enter.rfind("Straighten", 0), 0u) << "the shelf's Straighten ran: " << status_after_enter;
    // "pack": as many rows as names and categories hold the word, the whole
    // of "Unwrap & Pack" among them.
    EXPECT_EQ(pack_rows, named);
    EXPECT_EQ(int(matched), named);
    EXPECT_GE(pack_rows, category);
}
