// Not part of the suite: many rounds of clicks on popup buttons and the menu
// bar of the whole shell, each after a popup closed in another way (a click
// on another button or menu, on a row inside it, on the 2D canvas), with the
// pointer's move, press and release sent frames apart or in one burst.
// Prints the count per kind of click and each miss with the GUI's state in
// the frames around it. Built on request:
//   cmake --build build --target popup_click_trials
//   DISPLAY=:N PLYRA_POPUP_TRIAL_ROUNDS=10 [PLYRA_POPUP_TRIAL_MESH=file.obj] build/bin/popup_click_trials
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/shell_scene.h"
#include "platform/platform_window.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/window_probes.h"
#include "tests/app/shell_test_rig.h"
#include "tests/app/xdo_script.h"

namespace app = plyra::app;
namespace pf = plyra::platform;

namespace {

using plyra_test::ItemId;
using plyra_test::TopPopup;

// Runs the whole shell and drives it with synthetic pointer input from the keep_running hook,
// which samples the GUI on each call and moves a small state machine on. The machine first sweeps
// the pointer to find where each button and menu lies, then takes every trial through opening one
// popup, closing it and clicking for the next. Clicks are queued as text and sent step by step on
// later calls, so a phase judges a click only after it has been sent. PopupName ties it together:
// its strings are also the keys of the targets and the names in the trials.
std::string PopupName() {
    const ImGuiID top = TopPopup();
    if (top == 0) return "none";
    if (top == ItemId("2D UV Viewport", "UVShadingPopup")) return "shading";
    if (top == ItemId("2D UV Viewport", "UVOverlaysPopup")) return "overlays";
    if (top == ItemId("2D UV Viewport", "UVTexturePopup")) return "texture";
    if (top == ItemId("3D Viewport", "UVShading3DPopup")) return "3d shading";
    const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    if (bar != nullptr && top == ImHashStr("File", 0, ImHashStr("##menubar", 0, bar->ID))) return "file menu";
    if (bar != nullptr && top == ImHashStr("Edit", 0, ImHashStr("##menubar", 0, bar->ID))) return "edit menu";
    return "other";
}
std::string WindowName(const ImGuiWindow* w) { return w ? w->Name : "-"; }

}  // namespace

TEST(PopupClickTrials, Rounds) {
    const char* env = std::getenv("PLYRA_POPUP_TRIAL_ROUNDS");
    // Text that is not a number reads as 0 and is raised to one round; an unset variable gives
    // three.
    const int rounds = env != nullptr ? std::max(1, std::atoi(env)) : 3;
    plyra_test::ShellSandbox sb;
    sb.Enter();
    // The window's origin on the screen, filled once the shell has started. The hooks hold these
    // by reference, so they have to outlive RunShell.
    int wx = 0, wy = 0;
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
    };
    struct Target {
        const char* window;
        const char* label;  // "" for a menu of the menu bar (name in menu)
        const char* menu;
        ImVec2 at{-1, -1};
    };
    // The keys must equal what PopupName returns, because a trial compares its names with that
    // result directly.
    std::map<std::string, Target> t = {
        {"shading", {"2D UV Viewport", "##shading_btn", nullptr}},
        {"texture", {"2D UV Viewport", "##tex_btn", nullptr}},
        {"overlays", {"2D UV Viewport", "##ovl_btn", nullptr}},
        {"file menu", {"##MainMenuBar", "", "File"}},
        {"edit menu", {"##MainMenuBar", "", "Edit"}},
        {"3d shading", {"3D Viewport", "##shading_btn3d", nullptr}},
    };
    std::vector<std::string> order = {"shading", "texture", "overlays", "file menu", "edit menu", "3d shading"};
    // One trial: how to close the popup that is open, then a click that must
    // open `want` (from `from` open, or none).
    struct Trial {
        // A `from` of "none" starts with nothing open; `fast` sends move, press and release in one
        // command.
        std::string from, how, want;
        bool fast;
    };
    std::vector<Trial> trials;
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"shading", "overlays"}, {"overlays", "file menu"}, {"file menu", "3d shading"}, {"3d shading", "shading"},
        {"texture", "edit menu"}, {"edit menu", "3d shading"}, {"none", "file menu"}, {"none", "shading"}};
    // Each round adds 22 trials, 8 pairs and 3 self-reopening ones at both speeds, so the default
    // three rounds make 66.
    for (int r = 0; r < rounds; ++r)
        for (const bool fast : {false, true}) {
            for (const auto& [from, want] : pairs) trials.push_back({from, "click-other", want, fast});
            // Closed by a row inside it, by the canvas, by Escape; then its own button.
            trials.push_back({"shading", "row", "shading", fast});
            trials.push_back({"shading", "canvas", "shading", fast});
            trials.push_back({"3d shading", "row", "3d shading", fast});
        }
    // One sample for each call of the hook. The names are copied as strings, so a sample stays
    // readable after its window or popup is gone.
    struct FrameLog {
        uint64_t frame;
        bool down, clicked, released;
        ImVec2 pos;
        std::string hovered_window, nav_window, popup;
        ImGuiID hovered_id, active_id;
    };
    std::deque<FrameLog> recent;
    std::vector<std::string> misses;
    int done = 0, ok = 0;
    std::map<std::string, std::pair<int, int>> by_kind;  // ok, total
    size_t ti = 0;
    int phase = -1;  // -1: scanning targets
    size_t scan_target = 0;
    float scan_x = -1;
    bool moved = false;
    // The frame count before which the hook only records; the first action waits for 8 drawn
    // frames.
    uint64_t next = 8;
    // Pointer commands still to be sent, separated by '|'.
    std::string pending;
    // Only builds the command text. The slow form has three parts, which the hook sends at least
    // three frames apart; the fast form is a single part.
    auto click = [&](ImVec2 p, bool fast) {
        const std::string at = plyra_test::XdoAt(p.x, p.y, wx, wy);
        if (fast) return "mousemove " + at + " click 1";
        return "mousemove " + at + "|mousedown 1|mouseup 1";
    };
    auto dump = [&](const std::string& what) {
        std::string s = what + "\n";
        for (const FrameLog& f : recent) {
            char line[400];
            std::snprintf(line, sizeof line,
                          "  f%llu down=%d clk=%d rel=%d pos=(%.0f,%.0f) hovW=%s navW=%s popup=%s hovId=%08x act=%08x\n",
                          (unsigned long long)f.frame, f.down, f.clicked, f.released, f.pos.x, f.pos.y,
                          f.hovered_window.c_str(), f.nav_window.c_str(), f.popup.c_str(), f.hovered_id, f.active_id);
            s += line;
        }
        misses.push_back(s);
    };
    hooks.keep_running = [&](const app::ShellStats& s) {
        const ImGuiContext& g = *GImGui;
        recent.push_back({s.frames_drawn, g.IO.MouseDown[0], g.IO.MouseClicked[0], g.IO.MouseReleased[0],
                          g.IO.MousePos, WindowName(g.HoveredWindow), WindowName(g.NavWindow), PopupName(),
                          g.HoveredId, g.ActiveId});
        // Fourteen samples cover a whole slow click: with one call a frame, a move sent at frame
        // 100 is judged at frame 112, and the log then holds 99 to 112.
        if (recent.size() > 14) recent.pop_front();
        // While waiting for frames, the iteration limit ends a run in which the shell loops
        // without drawing.
        if (s.frames_drawn < next) return s.iterations < 400000;
        next = s.frames_drawn + 3;
        // Queued input goes before any phase logic, so no phase looks at the GUI halfway through a
        // click.
        if (!pending.empty()) {
            const size_t bar = pending.find('|');
            plyra_test::Xdo(pending.substr(0, bar));
            pending = bar == std::string::npos ? std::string() : pending.substr(bar + 1);
            // The last part gets six frames in place of three, which leaves the popup time to open
            // or close before it is checked.
            if (pending.empty()) next = s.frames_drawn + 6;
            return s.iterations < 400000;
        }
        if (phase == -1) {
            if (scan_target >= order.size()) {
                phase = 0;
                return true;
            }
            Target& tg = t[order[scan_target]];
            const ImGuiWindow* w = ImGui::FindWindowByName(tg.window);
            // The window may not exist yet, so the same target is tried again at the next step.
            if (w == nullptr) return true;
            // A menu of the bar has no label of its own in the table; its id is hashed from the
            // menu name under the bar's "##menubar" id, as PopupName does.
            const ImGuiID id = tg.label[0] ? ItemId(tg.window, tg.label)
                                           : ImHashStr(tg.menu, 0, ImHashStr("##menubar", 0, w->ID));
            // A hover counts only after this sweep has moved the pointer for this target;
            // otherwise a position left from before could be taken. The position stored is the one
            // the GUI reports, so later clicks land where the hover was seen.
            if (moved && g.HoveredId == id) {
                tg.at = g.IO.MousePos;
                ++scan_target;
                scan_x = -1;
                moved = false;
                return true;
            }
            // Buttons are sought along one row just under the title bar, menus at half the height
            // of the bar.
            const float y = tg.label[0] ? w->Pos.y + w->TitleBarHeight() + ImGui::GetFrameHeight() * 0.5f + 6.0f
                                        : w->Pos.y + w->Size.y * 0.5f;
            // A negative value starts a new sweep. For a window at x = 0 the probes fall at 11,
            // 18, 25 and so on, so a target must be wider than the 7 pixel step to be sure of a
            // hit.
            if (scan_x < 0) scan_x = w->Pos.x + 4;
            scan_x += 7;
            if (scan_x > 1590) return false;
            plyra_test::Xdo("mousemove " + plyra_test::XdoAt(scan_x, y, wx, wy));
            moved = true;
            next = s.frames_drawn + 2;
            return true;
        }
        if (ti >= trials.size()) return false;
        const Trial& tr = trials[ti];
        // A trial goes 0, 1, 2, 4 when the next click itself has to close the open popup, and 0,
        // 1, 3, 2, 4 when a row or the canvas closes it first. With nothing to open it goes 0, 2,
        // 4.
        switch (phase) {
            case 0:  // bring the "from" state: nothing open, then open from
                // The phase stays 0, so the check repeats after the click until nothing is open.
                if (PopupName() != "none") {  // a click on the empty 2D canvas closes it
                    const ImGuiWindow* w = ImGui::FindWindowByName("2D UV Viewport");
                    pending = click(ImVec2(w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y * 0.8f), false);
                    return true;
                }
                if (tr.from == "none") {
                    phase = 2;
                    return true;
                }
                pending = click(t[tr.from].at, false);
                phase = 1;
                return true;
            case 1:
                // The index ti does not move here: the same trial starts over, and neither done
                // nor by_kind changes.
                if (PopupName() != tr.from) {  // setting up failed: count apart
                    phase = 0;
                    return true;
                }
                if (tr.how == "row" || tr.how == "canvas" || tr.how == "escape") {
                    const ImGuiWindow* pw = g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
                    if (tr.how == "row" && pw != nullptr) {
                        // Aims at the popup's lowest row: for a popup at (100, 50) that is 200
                        // high, the click goes to (150, 228). A row trial without a popup window
                        // takes the Escape branch instead.
                        pending = click(ImVec2(pw->Pos.x + 50, pw->Pos.y + pw->Size.y - 22), tr.fast);
                    } else if (tr.how == "canvas") {
                        const ImGuiWindow* w = ImGui::FindWindowByName("2D UV Viewport");
                        pending = click(ImVec2(w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y * 0.8f), tr.fast);
                    } else {
                        pending = plyra_test::XdoKey("Escape");
                    }
                    phase = 3;
                    return true;
                }
                // The popup is left open on purpose, so that the click on `want` must both close
                // it and open the other one.
                phase = 2;
                return true;
            case 3:  // closed by its own way: nothing open now, then its button
                // A popup that stayed open is logged with its frames and the trial is dropped,
                // without entering the totals of done and ok.
                if (PopupName() != "none") {
                    dump("setup: " + tr.from + " not closed by " + tr.how + " (" + PopupName() + ")");
                    phase = 0;
                    ++ti;
                    return true;
                }
                phase = 2;
                return true;
            case 2:
                pending = click(t[tr.want].at, tr.fast);
                phase = 4;
                return true;
            case 4: {
                const std::string got = PopupName();
                // Rounds share a key such as "shading -row-> shading fast", so the summary adds up
                // equal trials across all rounds.
                const std::string kind = tr.from + " -" + tr.how + "-> " + tr.want + (tr.fast ? " fast" : " sep");
                auto& k = by_kind[kind];
                ++k.second;
                ++done;
                // Any other popup, or none, is a miss, not just a popup that failed to open.
                if (got == tr.want) {
                    ++ok;
                    ++k.first;
                } else {
                    dump("MISS " + kind + ": got " + got);
                }
                ++ti;
                phase = 0;
                return true;
            }
        }
        return true;
    };
    std::vector<std::string> args = {"Plyra"};
    if (const char* mesh = std::getenv("PLYRA_POPUP_TRIAL_MESH")) args.push_back(mesh);
    // The whole run happens inside this call; a non-zero result ends the test before the summary
    // is printed.
    ASSERT_EQ(app::RunShell(args, hooks), 0);
    for (const auto& [kind, c] : by_kind) std::printf("%-40s %d/%d\n", kind.c_str(), c.first, c.second);
    for (const std::string& m : misses) std::printf("%s", m.c_str());
    std::printf("clicks that had to open a popup: %d, opened: %d\n", done, ok);
    EXPECT_EQ(ok, done);
}
