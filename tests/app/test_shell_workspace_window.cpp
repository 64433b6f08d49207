// The workspace as a user meets it in the running program with a real OBJ:
// screenshots of the display read back, input through xdotool. Preset 4's
// tab switches the shown view, the tab strip's menu spawns a duplicate 3D
// view, a splitter drag survives a resize and a restart, a click on an
// island in the 2D view changes the status bar's text, Tab over the 3D
// panel shows it alone and Tab again brings the layout back.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/layout_tree.h"
#include "app/shell.h"
#include "app/shell_commands.h"
#include "app/shell_frame.h"
#include "app/shell_scene.h"
#include "app/shell_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "platform/platform_window.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/xdo_script.h"
#include "ui/theme/ui_anim.h"

namespace app = plyra::app;
namespace pf = plyra::platform;
using plyra_test::XdoAt;
using plyra_test::XdoClick;
using plyra_test::XdoKey;
using Image = vesk_uv::render::DecodedImageRGBA8;

namespace {

// RunShell takes this path as its second argument. Both tests look for the file first and skip
// when it is absent, before they touch the display.
const std::filesystem::path kObj = "/usr/share/assimp/models/OBJ/spider.obj";

// ImGui keeps a window's record after the window stops being submitted, so a non-null result only
// says it was drawn at some time. Null means it never was.
const ImGuiWindow* Window(const char* name) { return ImGui::FindWindowByName(name); }
bool Shown(const char* name) {
    // Active is set for windows submitted in the current frame, which tells a visible panel from
    // one hidden behind a tab.
    const ImGuiWindow* w = Window(name);
    return w != nullptr && w->Active;
}
// The panel's content below its title bar, in window coordinates.
ImRect Content(const char* name) {
    const ImGuiWindow* w = Window(name);
    // A window that was never drawn gives an empty rectangle at the origin, so a caller comparing
    // positions fails instead of crashing.
    return w ? w->InnerRect : ImRect();
}
// The 2D panel's share of the two views' common width: what the main
// splitter sets.
float SplitShare() {
    const ImGuiWindow* a = Window(app::kPanel2D);
    const ImGuiWindow* b = Window(app::kPanel3D);
    // The -1 lies outside the possible shares, so a comparison with a real ratio fails when a
    // panel is missing.
    if (a == nullptr || b == nullptr) return -1.0f;
    // The width runs from the 2D panel's left edge to the 3D panel's right edge, any gap between
    // them included. With the 2D panel at x 0 and 520 wide, and the 3D panel at 524 and 476 wide,
    // the share is 520 / 1000 = 0.52. This needs the 2D panel on the left.
    return a->Size.x / (b->Pos.x + b->Size.x - a->Pos.x);
}

// The running shell with the OBJ, frames kept coming between events, the
// script advanced at the end of each iteration.
struct Session {
    plyra_test::XdoScript script;
    GLFWwindow* window = nullptr;
    // The position is read once, in on_started. At and Screen add it to window coordinates, so
    // both hold only while the window stays where it was.
    int wx = 0, wy = 0;
    void Run(const plyra_test::ShellSandbox& sb) {
        app::ShellHooks hooks;
        hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
            window = w;
            pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
        };
        // The flag is raised again on each GUI draw, so the script does not wait on an idle
        // display.
        hooks.draw_gui = [] { UiAnim::AnimatingFlag() = true; };
        hooks.keep_running = [&](const app::ShellStats& s) {
            // Advance stands first so the script also moves on in the iteration that hits the cap.
            // The cap ends a run whose step never completes, and the step count checked after
            // RunShell then shows how far it got.
            return script.Advance(s.frames_drawn) && s.iterations < 20000;
        };
        (void)sb;
        // A failed ASSERT returns from Run alone, not from the test that called it. The same holds
        // for the ASSERTs inside the step lambdas.
        ASSERT_EQ(app::RunShell({"Plyra", kObj.string()}, hooks), 0);
        EXPECT_EQ(script.step, script.steps.size()) << "every step ran";
    }
    std::string At(float x, float y) const { return XdoAt(x, y, wx, wy); }
    // Screen rectangle of a window rectangle.
    ImRect Screen(const ImRect& r) const {
        // Screenshots cover the display while ImGui rectangles start at the window's corner: with
        // wx = 100, a left edge at 10 becomes 110.
        return ImRect(r.Min.x + float(wx), r.Min.y + float(wy), r.Max.x + float(wx), r.Max.y + float(wy));
    }
};

// The rectangle must already be in screen coordinates, so callers pass it through Session::Screen.
float Changed(const Image& a, const Image& b, const ImRect& r) {
    return plyra_test::ChangedShare(a, b, r.Min.x, r.Min.y, r.Max.x, r.Max.y);
}

}  // namespace

TEST(ShellWorkspaceWindow, TabsTabMenuAndASplitterThatSurvivesResizeAndRestart) {
    if (!std::filesystem::exists(kObj)) GTEST_SKIP() << "assimp-testmodels is not installed";
    plyra_test::ShellSandbox sb;
    sb.Enter();
    plyra_test::Xdo("mousemove 5 5");
    // This global outlives a session, so a panel left alone by an earlier test in the same process
    // would hide the others here.
    app::s_fullscreen_window.clear();
    const std::filesystem::path shot = sb.tmp / "screen.png";
    Session run;
    // The steps capture these locals by reference and run later, inside run.Run. What one step's
    // check measures, a later step's action uses, so the order of the steps matters. ratio, share
    // and main_split are also read by the second session.
    Image first, second;
    ImRect leaf;
    ImVec2 tab3d, menu_entry;
    float share = 0.0f, ratio = 0.0f;
    int main_split = -1;
    // The scene is looked up at each use, so no step holds a pointer from an earlier one.
    auto scene = [] { return app::CurrentShellScene(); };
    run.script.steps = {
        {"the mesh is loaded", [] { plyra_test::Xdo("search --name Plyra windowfocus --sync %1"); },
         [&] { ASSERT_GT(scene()->live_mesh->P, 0u); }},
        {"preset 4 shows the 2D view as the front tab",
         [&] { ASSERT_TRUE(app::RunShellCommand(*scene(), "preset_focus_2d")); },
         [&] {
             EXPECT_TRUE(Shown(app::kPanel2D));
             EXPECT_FALSE(Shown(app::kPanel3D)) << "the 3D view is the tab behind";
             leaf = Content(app::kPanel2D);
             // The strip's window name ends in the index of its leaf node, so the index has to
             // come from the current tree.
             const int node = app::FindPanelLeaf(app::CurrentLayout().tree, app::kPanel2D);
             const ImGuiWindow* strip = Window(("##layout_tabs_" + std::to_string(node)).c_str());
             ASSERT_NE(strip, nullptr) << "the leaf has a tab strip";
             const ImGuiStyle& style = ImGui::GetStyle();
             const float w1 = ImGui::CalcTextSize(app::kPanel2D).x + 2 * style.FramePadding.x;
             // The point is 12 pixels into the second tab: a 4 pixel inset, the first tab's width,
             // then a 2 pixel gap. With 60 pixels of text and a padding of 4, w1 is 68 and x is
             // the strip's left edge plus 86. The figures must follow the way the strip lays out
             // its tabs.
             tab3d = ImVec2(strip->Pos.x + 4 + w1 + 2 + 12, strip->Pos.y + 2 + ImGui::GetFrameHeight() * 0.5f);
             ASSERT_TRUE(plyra_test::Screenshot(shot, first));
         }},
        {"its 3D tab shows the 3D view in the same place", [&] { run.script.Input(XdoClick(run.At(tab3d.x, tab3d.y))); },
         [&] {
             EXPECT_TRUE(Shown(app::kPanel3D));
             EXPECT_FALSE(Shown(app::kPanel2D));
             const ImRect now = Content(app::kPanel3D);
             EXPECT_NEAR(now.Min.x, leaf.Min.x, 1.0f);
             EXPECT_NEAR(now.Max.x, leaf.Max.x, 1.0f);
             ASSERT_TRUE(plyra_test::Screenshot(shot, second));
             EXPECT_GT(Changed(first, second, run.Screen(leaf)), 0.3f) << "the leaf's pixels show another view";
         }},
        {"the strip's menu opens on a right click", [&] { run.script.Input(XdoClick(run.At(tab3d.x, tab3d.y), 3)); },
         [&] {
             ImGuiContext& g = *ImGui::GetCurrentContext();
             ASSERT_FALSE(g.OpenPopupStack.empty());
             // The back of the stack is the popup opened last, here the menu from the right click.
             const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
             ASSERT_NE(menu, nullptr);
             // Two panel rows, the separator, then the 3D entry first (the
             // 3D view is shown).
             const ImGuiStyle& style = ImGui::GetStyle();
             const float lh = ImGui::GetTextLineHeight(), sp = style.ItemSpacing.y;
             // With a line height of 13 and a spacing of 4, the entry's middle is 2 * 17 + 5 + 6.5
             // = 45.5 pixels below the menu's first row. A row added above it moves the target.
             menu_entry = ImVec2(menu->Pos.x + style.WindowPadding.x + 20,
                                 menu->DC.CursorStartPos.y + 2 * (lh + sp) + (1 + sp) + lh * 0.5f);
             // The next click goes by position only, so this pins which entry stands first.
             EXPECT_EQ(app::TabStripSpawnEntries(app::kPanel3D).front(), "Duplicate 3D Viewport");
         }},
        {"\"Duplicate 3D Viewport\" spawns a view",
         [&] { run.script.Input(XdoClick(run.At(menu_entry.x, menu_entry.y))); },
         [&] {
             ASSERT_EQ(scene()->duplicates.views_3d.size(), 1u);
             EXPECT_TRUE(Shown(scene()->duplicates.views_3d[0].title.c_str())) << "its window is drawn";
             // Clearing the flag asks for the view to be closed; the next step checks that it has
             // left the list.
             scene()->duplicates.views_3d[0].open = false;
         }},
        {"preset 1 splits the views side by side",
         [&] { ASSERT_TRUE(app::RunShellCommand(*scene(), "preset_studio_def")); },
         [&] {
             EXPECT_TRUE(scene()->duplicates.views_3d.empty()) << "the closed duplicate is gone";
             EXPECT_TRUE(Shown(app::kPanel2D) && Shown(app::kPanel3D));
             // Node 0 is the root, and its first child is the split between the two views. The
             // index is kept for the drag, the resize and the restart.
             main_split = app::CurrentLayout().tree.nodes[0].first;
             ASSERT_GE(main_split, 0);
             EXPECT_NEAR(app::CurrentLayout().tree.nodes[size_t(main_split)].ratio, 0.52f, 1e-4f);
         }},
        {"a splitter drag moves the split",
         [&] {
             const ImGuiWindow* grip = Window(("##layout_split_" + std::to_string(main_split)).c_str());
             ASSERT_NE(grip, nullptr);
             const float x = grip->Pos.x + grip->Size.x * 0.5f, y = grip->Pos.y + grip->Size.y * 0.5f;
             // The button goes down on the grip's centre and the pointer travels left in two
             // moves, 240 pixels in all, before the release.
             run.script.Input("mousemove " + run.At(x, y) + "|mousedown 1|mousemove " + run.At(x - 120, y) +
                              "|mousemove " + run.At(x - 240, y) + "|mouseup 1");
         },
         [&] {
             ratio = app::CurrentLayout().tree.nodes[size_t(main_split)].ratio;
             // On a workspace 1600 pixels wide, 240 pixels are 0.15 of the width, which would take
             // 0.52 to about 0.37.
             EXPECT_LT(ratio, 0.45f) << "the 2D side shrank";
             share = SplitShare();
             EXPECT_NEAR(share, ratio, 0.02f);
         }},
        {"a resize keeps the split's share", [&] { pf::ResizeWindow(run.window, 1200, 800); },
         [&] {
             // This shows that the new size has reached ImGui; otherwise the two checks below
             // would pass on the old layout.
             EXPECT_LT(ImGui::GetIO().DisplaySize.x, 1201.0f);
             EXPECT_FLOAT_EQ(app::CurrentLayout().tree.nodes[size_t(main_split)].ratio, ratio) << "no preset applied";
             EXPECT_NEAR(SplitShare(), share, 0.01f) << "the panels scaled with the window";
         }},
    };
    run.Run(sb);

    // A new start in the same folders reads the tree back from the layout file.
    Session again;
    again.script.steps = {
        {"the dragged split came back", [] {},
         [&] {
             EXPECT_TRUE(app::CurrentLayout().loaded);
             // The size check guards the index below. A main_split still at -1 turns into a huge
             // size_t and stops here too.
             ASSERT_GT(app::CurrentLayout().tree.nodes.size(), size_t(main_split));
             EXPECT_NEAR(app::CurrentLayout().tree.nodes[size_t(main_split)].ratio, ratio, 1e-4f);
             EXPECT_NEAR(SplitShare(), share, 0.01f);
         }},
    };
    // The same sandbox is passed on, so this session finds the layout file the first one left.
    again.Run(sb);
}

TEST(ShellWorkspaceWindow, AClickInThe2DViewChangesTheStatusTextAndTabShowsTheHovered3DPanel) {
    if (!std::filesystem::exists(kObj)) GTEST_SKIP() << "assimp-testmodels is not installed";
    plyra_test::ShellSandbox sb;
    // The scene text is left out when it does not fit beside the hints and
    // the pill: a small font makes room for it on this display.
    std::filesystem::create_directories(sb.config());
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // the shell starts.
    std::ofstream(std::filesystem::path(sb.config()) / "plyra_settings.ini") << "welcome_completed=1\nfont_size=10\n";
    sb.Enter();
    plyra_test::Xdo("mousemove 5 5");
    app::s_fullscreen_window.clear();
    app::s_last_hovered_workspace.clear();
    const std::filesystem::path shot = sb.tmp / "screen.png";
    Session run;
    Image before, after;
    ImRect info, panel2d, panel3d;
    ImVec2 park, island;
    auto scene = [] { return app::CurrentShellScene(); };
    run.script.steps = {
        {"the pointer rests on the status bar",
         [&] {
             plyra_test::Xdo("search --name Plyra windowfocus --sync %1");
             ASSERT_TRUE(app::RunShellCommand(*scene(), "preset_studio_def"));
             ASSERT_TRUE(app::RunShellCommand(*scene(), "mode_face"));
         },
         [&] {
             const ImGuiWindow* bar = Window("##BlenderStatusBar");
             ASSERT_NE(bar, nullptr);
             // The scene text sits at the bar's right end.
             info = ImRect(bar->Pos.x + bar->Size.x * 0.55f, bar->Pos.y + 2, bar->Pos.x + bar->Size.x - 4,
                           bar->Pos.y + bar->Size.y - 2);
             // The parking spot is at 30% of the bar's width, left of the compared area that
             // begins at 55%, so the pointer does not disturb those pixels.
             park = ImVec2(bar->Pos.x + bar->Size.x * 0.3f, bar->Pos.y + bar->Size.y * 0.5f);
             panel2d = Content(app::kPanel2D);
             panel3d = Content(app::kPanel3D);
             // The island under the pointer: the UV centre of the polygon
             // with the largest UV area.
             UVCanvas& c = *scene()->canvas;
             const SharedMesh& m = *scene()->live_mesh;
             float best = 0.0f;
             uint32_t a = 0;
             // a is the index of the polygon's first corner: sizes 4, 3 give 0, 4, 7. It is
             // advanced before p, because it needs the size of the polygon just handled, and the
             // continue below still passes through it.
             for (uint32_t p = 0; p < m.P; a += uint32_t((*m.poly_sizes)[p]), ++p) {
                 const uint32_t n = uint32_t((*m.poly_sizes)[p]);
                 float area = 0.0f, cu = 0.0f, cv = 0.0f;
                 for (uint32_t k = 0; k < n; ++k) {
                     const float* u0 = &m.uvs[2ull * (a + k)];
                     const float* u1 = &m.uvs[2ull * (a + (k + 1) % n)];
                     // Summed over the closed outline, this is twice the signed area: the unit
                     // square gives 2. The factor does not affect the comparison, and fabs makes
                     // either winding count.
                     area += u0[0] * u1[1] - u1[0] * u0[1];
                     cu += u0[0] / float(n);
                     cv += u0[1] / float(n);
                 }
                 if (std::fabs(area) <= best) continue;
                 best = std::fabs(area);
                 // The point depends on the camera and panel position at this moment, so the view
                 // must stay put until the click.
                 island = c.Camera().UVToScreen(cu, cv, c.CanvasOrigin());
             }
             ASSERT_GT(best, 0.0f);
             ASSERT_TRUE(panel2d.Contains(island)) << "the island is inside the 2D panel";
             EXPECT_EQ(scene()->selection.selected_poly_count + scene()->selection.selected_vert_count, 0u);
             run.script.Input("mousemove " + run.At(park.x, park.y));
         }},
        {"the status text before", [] {},
         [&] { ASSERT_TRUE(plyra_test::Screenshot(shot, before)); }},
        {"a click on the island, the pointer back on the bar",
         [&] { run.script.Input(XdoClick(run.At(island.x, island.y)) + "|mousemove " + run.At(park.x, park.y)); },
         [&] {
             const SelectionState& sel = scene()->selection;
             // The sum accepts a selection of any of the three kinds.
             EXPECT_GT(sel.selected_poly_count + sel.selected_vert_count + sel.selected_edge_count, 0u)
                 << "the click selected";
             ASSERT_TRUE(plyra_test::Screenshot(shot, after));
             EXPECT_GT(Changed(before, after, run.Screen(info)), 0.02f) << "the status text changed";
         }},
        {"Tab over the 3D panel shows it alone",
         [&] {
             // The last screenshot, with both panels still showing, becomes the one to compare
             // with.
             before = after;
             const ImVec2 c = panel3d.GetCenter();
             // The move comes before the key because Tab acts on the panel under the pointer.
             run.script.Input("mousemove " + run.At(c.x, c.y) + "|" + XdoKey("Tab"));
         },
         [&] {
             EXPECT_EQ(app::s_fullscreen_window, app::kPanel3D);
             EXPECT_TRUE(Shown(app::kPanel3D));
             EXPECT_FALSE(Shown(app::kPanel2D));
             const ImRect now = Content(app::kPanel3D);
             // Side by side, the 3D panel starts to the right of the 2D panel, so a left edge
             // short of that border means it has spread over it.
             EXPECT_LT(now.Min.x, panel2d.Max.x) << "it covers the workspace";
             ASSERT_TRUE(plyra_test::Screenshot(shot, after));
             EXPECT_GT(Changed(before, after, run.Screen(panel2d)), 0.3f) << "the 2D panel's place shows the 3D view";
         }},
        {"Tab again brings the layout back", [&] { run.script.Input(XdoKey("Tab")); },
         [&] {
             EXPECT_TRUE(app::s_fullscreen_window.empty());
             EXPECT_TRUE(Shown(app::kPanel2D) && Shown(app::kPanel3D));
             // The outer edges are compared with those measured in the first step, before Tab was
             // pressed.
             EXPECT_NEAR(Content(app::kPanel2D).Min.x, panel2d.Min.x, 1.0f);
             EXPECT_NEAR(Content(app::kPanel3D).Max.x, panel3d.Max.x, 1.0f);
         }},
    };
    run.Run(sb);
}
