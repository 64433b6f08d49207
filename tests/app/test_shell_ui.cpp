// The shell's GUI logic on a headless GUI context (no display): menu tables,
// shortcut texts, enabled and ticked states, shortcut dispatch through the
// key table, the workspace layout presets, the full-screen gate, toasts and
// the status bar texts.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "tests/app/shell_fixtures.h"
#include "app/mesh_flows.h"
#include "app/operator_wiring.h"
#include "app/shell_commands.h"
#include "app/layout_tree.h"
#include "app/shell_frame.h"
#include "app/shell_scene.h"
#include "app/shell_shortcuts.h"
#include "app/key_tap_keeper.h"
#include "app/shell_state.h"
#include "app/top_bar.h"
#include "core/mesh/shared_mesh.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "ui/operators/operator_registry.h"
#include "ui/operators/operator_words.h"
#include "ui/theme/ui_anim.h"

namespace app = plyra::app;
using vesk_uv::AppSettings;
using vesk_uv::KeyBind;
namespace keys = vesk_uv::keys;

using plyra_test::StripMesh;

namespace {


TEST(ShellMenu, TablesAreCompleteAndIdsUnique) {
    const auto& menus = app::MainMenus();
    std::vector<std::string> names;
    for (const auto& m : menus) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"File", "Edit", "Select", "Seam", "Unwrap", "Constraints", "Transform",
                                               "View", "Window", "Help"}));
    std::set<std::string> ids;
    for (const auto& m : menus) {
        int depth = 0;
        for (const auto& r : m.rows) {
            if (r.kind == app::MenuRowKind::BeginSub) ++depth;
            if (r.kind == app::MenuRowKind::EndSub) --depth;
            ASSERT_GE(depth, 0) << m.name;
            if (r.op_id[0] == '\0') continue;
            EXPECT_TRUE(ids.insert(r.op_id).second) << "duplicate id " << r.op_id;
        }
        EXPECT_EQ(depth, 0) << m.name << ": submenus balanced";
    }
    // Menu-only checks of the disabled-while-busy menus.
    for (const auto& m : menus) {
        const std::string n = m.name;
        EXPECT_EQ(m.disabled_while_busy, n == "Select" || n == "Seam" || n == "Unwrap" || n == "Constraints" ||
                                             n == "Transform")
            << n;
    }
    EXPECT_EQ(app::CommandLabel("unwrap"), "Unwrap (LSCM)");
    EXPECT_EQ(app::CommandLabel("no_such_op"), "no_such_op");
}

// A menu row names either one of the shell's own commands, with its own
// label, or an operator, whose words give the row its label and hint.
TEST(ShellMenu, OperatorRowsShowTheirOperatorsWords) {
    int operators = 0;
    for (const auto& m : app::MainMenus())
        for (const auto& r : m.rows) {
            if (r.op_id[0] == '\0') continue;
            SCOPED_TRACE(r.op_id);
            const vesk_uv::OperatorWords* w = vesk_uv::FindOperatorWords(r.op_id);
            if (app::IsShellOwnedCommand(r.op_id)) {
                EXPECT_NE(r.label[0], '\0');
                continue;
            }
            ASSERT_NE(w, nullptr) << "a menu id is the shell's or an operator's";
            ++operators;
            EXPECT_STREQ(r.label, w->MenuLabel());
            EXPECT_TRUE(r.hint[0] == '\0' || std::string_view(r.hint) == w->shortcut_hint) << r.hint;
        }
    EXPECT_EQ(operators, 111);
}

TEST(ShellMenu, ShortcutTextPrecedence) {
    AppSettings s;
    // Unmapped id: the fallback hint.
    EXPECT_EQ(app::MenuShortcutText(&s, "export_mesh", "Ctrl+S"), "Ctrl+S");
    // A per-operator hotkey wins.
    s.op_hotkeys["export_mesh"] = KeyBind{keys::E, true, false, true};
    EXPECT_EQ(app::MenuShortcutText(&s, "export_mesh", "Ctrl+S"), "Ctrl+Alt+E");
    // An id with a built-in action shows that action's binding, and nothing
    // (not the hint) when it is unbound.
    vesk_uv::HotkeyAction a;
    ASSERT_TRUE(AppSettings::TryMapOpIdToHotkeyAction("unwrap", a));
    s.hotkeys[a] = KeyBind{keys::U, false, false, false};
    s.RebuildKeyStrCache();
    EXPECT_EQ(app::MenuShortcutText(&s, "unwrap", "X"), "U");
    s.hotkeys[a] = KeyBind{};
    s.RebuildKeyStrCache();
    EXPECT_EQ(app::MenuShortcutText(&s, "unwrap", "X"), "");
    EXPECT_EQ(app::MenuShortcutText(nullptr, "unwrap", "X"), "X");
}

TEST(ShellMenu, EnabledTickedAndDispatch) {
    AppSettings s;
    app::ShellScene scene;
    scene.settings = &s;
    int saves = 0;
    scene.save_settings = [&] { ++saves; };
    scene.ReplaceLiveMesh(StripMesh(), false);
    app::InitShellOperators(scene);

    EXPECT_TRUE(app::IsCommandEnabled(scene, "select_all"));
    EXPECT_TRUE(app::RunShellCommand(scene, "select_all"));
    EXPECT_EQ(scene.selection.selected_poly_count + scene.selection.selected_edge_count +
                  scene.selection.selected_vert_count > 0,
              true);
    EXPECT_TRUE(app::RunShellCommand(scene, "select_none"));
    EXPECT_EQ(scene.selection.selected_poly_count + scene.selection.selected_edge_count +
                  scene.selection.selected_vert_count,
              0u);

    // A running job disables the editing items but not Exit or the window items.
    JobsOf(*scene.canvas).job.job_running = true;
    for (const char* id : {"select_all", "mode_face", "tool_box", "import_mesh", "export_mesh", "open_project"})
        EXPECT_FALSE(app::IsCommandEnabled(scene, id)) << id;
    for (const char* id : {"exit", "win_2d_view", "view_grid_2d", "preset_focus_3d"})
        EXPECT_TRUE(app::IsCommandEnabled(scene, id)) << id;
    EXPECT_FALSE(app::RunShellCommand(scene, "mode_face"));
    EXPECT_NE(scene.selection.element_mode, SelectionElement::Face);
    JobsOf(*scene.canvas).job.job_running = false;

    // Radio and check states follow their owners.
    EXPECT_TRUE(app::RunShellCommand(scene, "mode_face"));
    EXPECT_TRUE(app::IsCommandTicked(scene, "mode_face"));
    EXPECT_FALSE(app::IsCommandTicked(scene, "mode_edge"));
    scene.selection.live_wire_parked = 1;
    EXPECT_TRUE(app::RunShellCommand(scene, "tool_wire"));
    EXPECT_EQ(scene.selection.shape_tool, SelectionShape::Wire);
    EXPECT_EQ(scene.selection.element_mode, SelectionElement::Edge) << "Live Wire needs Vertex or Edge mode";
    EXPECT_EQ(scene.selection.live_wire_parked, 0);
    EXPECT_TRUE(app::RunShellCommand(scene, "weld_mode_magnet"));
    EXPECT_TRUE(app::IsCommandTicked(scene, "weld_mode_magnet"));

    // Only the toggles the menu saves at once reach the file.
    const bool grid = s.show_grid_2d;
    EXPECT_TRUE(app::RunShellCommand(scene, "view_grid_2d"));
    EXPECT_EQ(s.show_grid_2d, !grid);
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(app::RunShellCommand(scene, "sel_opt_shortest_path"));
    EXPECT_TRUE(app::RunShellCommand(scene, "goz_polygroups"));
    EXPECT_EQ(saves, 2);
    s.enable_ui_customize = false;
    s.show_custom_shelf = false;
    EXPECT_TRUE(app::RunShellCommand(scene, "cfg_customize"));
    EXPECT_TRUE(s.show_custom_shelf);
    s.show_shortcuts_dialog = false;
    EXPECT_TRUE(app::RunShellCommand(scene, "help_shortcuts"));
    EXPECT_TRUE(s.show_shortcuts_dialog) << "Help > Keyboard Shortcuts Reference opens the reference";
    s.show_shortcuts_dialog = false;
    EXPECT_TRUE(app::RunShellCommand(scene, "tex_custom"));
    EXPECT_TRUE(app::IsCommandTicked(scene, "tex_custom"));
    EXPECT_FALSE(app::IsCommandTicked(scene, "tex_off"));

    // Presets and the full-screen toggle.
    EXPECT_TRUE(app::RunShellCommand(scene, "preset_classic_split"));
    EXPECT_EQ(app::s_apply_layout_preset, 3);
    EXPECT_EQ(app::s_active_layout_preset, 3);
    app::s_apply_layout_preset = 0;
    app::s_last_hovered_workspace.clear();
    EXPECT_TRUE(app::RunShellCommand(scene, "toggle_fullscreen"));
    EXPECT_EQ(app::s_fullscreen_window, "2D UV Viewport");
    EXPECT_TRUE(app::IsCommandTicked(scene, "toggle_fullscreen"));
    EXPECT_TRUE(app::RunShellCommand(scene, "toggle_fullscreen"));
    EXPECT_TRUE(app::s_fullscreen_window.empty());
    EXPECT_EQ(app::s_apply_layout_preset, 3) << "leaving full screen re-applies the last preset";
    app::s_apply_layout_preset = 0;

    // GoZ send needs an imported SubTool list.
    EXPECT_FALSE(app::IsCommandEnabled(scene, "goz_send"));
    // Ids neither the shell nor the registry knows: disabled, and said so.
    EXPECT_FALSE(app::IsCommandAvailable("no_such_command"));
    EXPECT_FALSE(app::RunShellCommand(scene, "no_such_command"));
    EXPECT_EQ(scene.Status(), "Not available in this build: no_such_command");
    EXPECT_TRUE(app::RunShellCommand(scene, "exit"));
    EXPECT_TRUE(scene.quit);
}

TEST(ShellMenu, RegistryCommandsRunThroughTheRegistryUnderItsJobRule) {
    AppSettings s;
    app::ShellScene scene;
    scene.settings = &s;
    scene.ReplaceLiveMesh(StripMesh(), false);
    app::InitShellOperators(scene);
    ASSERT_NE(scene.operators, nullptr);

    // Rows the shell's own table lacks now run through the registry.
    for (const char* id : {"unwrap", "view_wireframe", "select_overlaps", "relax_h"})
        EXPECT_TRUE(app::IsCommandAvailable(id)) << id;
    EXPECT_EQ(app::CommandLabel("relax_h"), "Relax U Only (Lock V)") << "legacy ids name the current operator";
    const int wire = WinOf(*scene.canvas).view.wireframe_mode;
    EXPECT_TRUE(app::RunShellCommand(scene, "view_wireframe"));
    EXPECT_NE(WinOf(*scene.canvas).view.wireframe_mode, wire);

    // A registry command reaches the editor: rectify without a selection
    // says what it needs.
    EXPECT_TRUE(app::RunShellCommand(scene, "rectify"));
    EXPECT_EQ(scene.Status(), "Rectify: Select an island or polygon patch first");

    // The registry's job rule: unsafe ids wait, view ids run.
    JobsOf(*scene.canvas).job.job_running = true;
    EXPECT_FALSE(app::IsCommandEnabled(scene, "unwrap"));
    EXPECT_FALSE(app::RunShellCommand(scene, "unwrap"));
    EXPECT_EQ(scene.Status(), "Busy: wait for the running UV compute.");
    EXPECT_TRUE(app::IsCommandEnabled(scene, "view_wireframe"));
    EXPECT_TRUE(app::RunShellCommand(scene, "view_wireframe"));
    EXPECT_EQ(WinOf(*scene.canvas).view.wireframe_mode, wire);

    // "Sync to DCC" raises the request the frame loop serves once no job
    // runs; the request is cleared even without a bridge.
    vesk_uv::OperatorSearch::ExecuteOperator("send_blender");
    EXPECT_FALSE(scene.manual_sync_requested) << "refused while the job runs";
    JobsOf(*scene.canvas).job.job_running = false;
    vesk_uv::OperatorSearch::ExecuteOperator("send_blender");
    EXPECT_TRUE(scene.manual_sync_requested);
    JobsOf(*scene.canvas).job.job_running = true;
    app::ServeManualSyncRequest(scene);
    EXPECT_TRUE(scene.manual_sync_requested) << "not served while a job runs";
    JobsOf(*scene.canvas).job.job_running = false;
    app::ServeManualSyncRequest(scene);
    EXPECT_FALSE(scene.manual_sync_requested);
    EXPECT_EQ(scene.Status(), "Sync to DCC: no live bridge is running.");
}

// Each operator of the registry has one binding, the registry's: the shell
// binds none of them again, except the UDIM rows, which the menu moves by
// the steps its labels show (the registry's rows move whole tiles).
TEST(ShellMenu, RegistryOperatorsAreBoundOnlyByTheRegistry) {
    AppSettings s;
    app::ShellScene scene;
    scene.settings = &s;
    scene.ReplaceLiveMesh(StripMesh(), false);
    app::InitShellOperators(scene);
    const auto& ops = vesk_uv::OperatorSearch::GetOperators();
    ASSERT_EQ(ops.size(), 164u);
    for (const auto& e : ops)
        EXPECT_EQ(app::IsShellOwnedCommand(e.id), e.id.rfind("udim_", 0) == 0) << e.id;
    for (const char* id : {"open_project", "goz_send", "weld_mode_spot", "reset_uv_coords", "preset_focus_2d"})
        EXPECT_TRUE(app::IsShellOwnedCommand(id)) << id;
    EXPECT_EQ(vesk_uv::OperatorSearch::FindOperator("open_project"), nullptr);
}

// The seam and unwrap rows call the editor directly: each answers in the
// editor's own words, never "not available"; Live SLIM shows its tick.
TEST(ShellMenu, SeamAndUnwrapRowsReachTheirEditorCalls) {
    AppSettings s;
    app::ShellScene scene;
    scene.settings = &s;
    scene.ReplaceLiveMesh(StripMesh(), false);
    app::InitShellOperators(scene);
    const struct {
        const char* id;
        const char* status_start;
    } rows[] = {{"rectify", "Rectify: Select an island or polygon patch first"},
                {"live_slim", "Live SLIM: Select geometry first"},
                {"complete_seams", "Complete Seam Loops: "},
                {"cut_cylinders", "Cut Cylinders"},
                {"tube_unwrap", "Unwrapping & Rectifying Cylinders"},
                {"reset_uv_coords", "Reset UV"}};
    for (const auto& r : rows) {
        scene.SetStatus("sentinel");
        EXPECT_TRUE(app::IsCommandAvailable(r.id)) << r.id;
        ASSERT_TRUE(app::RunShellCommand(scene, r.id)) << r.id;
        EXPECT_EQ(scene.Status().rfind(r.status_start, 0), 0u) << r.id << ": " << scene.Status();
        scene.canvas->CancelAndJoinAsyncCompute();
        scene.canvas->PollAsyncCompute();
    }
    // Reset UV Coordinates is one undo step.
    const size_t steps = DocOf(*scene.canvas).undo.undo_states.size();
    ASSERT_TRUE(app::RunShellCommand(scene, "reset_uv_coords"));
    EXPECT_EQ(DocOf(*scene.canvas).undo.undo_states.size(), steps + 1);

    scene.selection.SelectAll(*scene.live_mesh);
    EXPECT_FALSE(app::IsCommandTicked(scene, "live_slim"));
    ASSERT_TRUE(app::RunShellCommand(scene, "live_slim"));
    EXPECT_TRUE(JobsOf(*scene.canvas).relax.live_slim_active);
    EXPECT_TRUE(app::IsCommandTicked(scene, "live_slim")) << "ticked while it runs";
    ASSERT_TRUE(app::RunShellCommand(scene, "live_slim"));
    EXPECT_FALSE(app::IsCommandTicked(scene, "live_slim"));

    // Every row waits while a job runs; the inspector opens and closes anyway.
    JobsOf(*scene.canvas).job.job_running = true;
    for (const auto& r : rows) EXPECT_FALSE(app::IsCommandEnabled(scene, r.id)) << r.id;
    EXPECT_FALSE(app::IsCommandTicked(scene, "uv_inspector"));
    ASSERT_TRUE(app::RunShellCommand(scene, "uv_inspector"));
    EXPECT_TRUE(WinOf(*scene.canvas).inspector.inspector_open);
    EXPECT_TRUE(app::IsCommandTicked(scene, "uv_inspector"));
    ASSERT_TRUE(app::RunShellCommand(scene, "uv_inspector"));
    EXPECT_FALSE(WinOf(*scene.canvas).inspector.inspector_open);
    JobsOf(*scene.canvas).job.job_running = false;
}

// Undo waits for something to take back (an editing step, or a live-wire
// point in vertex or edge mode); redo for an undone step.
TEST(ShellMenu, UndoAndRedoNeedSomethingToTakeBack) {
    AppSettings s;
    app::ShellScene scene;
    scene.settings = &s;
    scene.ReplaceLiveMesh(StripMesh(), false);
    app::InitShellOperators(scene);
    EXPECT_FALSE(app::IsCommandEnabled(scene, "undo"));
    EXPECT_FALSE(app::IsCommandEnabled(scene, "redo"));
    ASSERT_TRUE(app::RunShellCommand(scene, "reset_uv_coords"));
    EXPECT_TRUE(app::IsCommandEnabled(scene, "undo"));
    ASSERT_TRUE(app::RunShellCommand(scene, "undo"));
    EXPECT_TRUE(app::IsCommandEnabled(scene, "redo"));
    EXPECT_FALSE(app::IsCommandEnabled(scene, "undo"));
    ASSERT_TRUE(app::RunShellCommand(scene, "redo"));
    EXPECT_FALSE(app::IsCommandEnabled(scene, "redo"));
    DocOf(*scene.canvas).undo.Clear();

    // A selection step alone is something to take back.
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(scene.selection);
    scene.selection.SelectPoly(0, true);
    scene.canvas->RecordSelectionStep(before);
    EXPECT_TRUE(app::IsCommandEnabled(scene, "undo")) << "a selection step";
    ASSERT_TRUE(app::RunShellCommand(scene, "undo"));
    EXPECT_FALSE(scene.selection.IsPolySelected(0));
    EXPECT_TRUE(app::IsCommandEnabled(scene, "redo"));
    ASSERT_TRUE(app::RunShellCommand(scene, "redo"));
    EXPECT_TRUE(scene.selection.IsPolySelected(0));
    DocOf(*scene.canvas).undo.Clear();
    scene.selection.DeselectAll();

    scene.selection.shape_tool = SelectionShape::Wire;
    scene.selection.SetElementMode(SelectionElement::Edge, true);
    scene.selection.path_solver.waypoints = {0, 1};
    EXPECT_TRUE(app::IsCommandEnabled(scene, "undo")) << "a live-wire point to take back";
    ASSERT_TRUE(app::RunShellCommand(scene, "undo"));
    EXPECT_LT(scene.selection.path_solver.waypoints.size(), 2u) << "the path gave back a point";
    EXPECT_TRUE(DocOf(*scene.canvas).undo.undo_states.empty());
    scene.selection.path_solver.waypoints = {0, 1};
    scene.selection.SetElementMode(SelectionElement::Face, true);
    EXPECT_FALSE(app::IsCommandEnabled(scene, "undo")) << "not in face mode";
    JobsOf(*scene.canvas).job.job_running = true;
    scene.selection.SetElementMode(SelectionElement::Edge, true);
    EXPECT_FALSE(app::IsCommandEnabled(scene, "undo")) << "nor while a job runs";
    JobsOf(*scene.canvas).job.job_running = false;
}

// A GUI context without a window, fed like the GLFW backend feeds it.
class HeadlessGui : public ::testing::Test {
protected:
    void SetUp() override {
        // Every built-in binding off: each case binds what it presses.
        for (KeyBind& b : settings.hotkeys) b = KeyBind{};
        settings.RebuildKeyStrCache();
        scene.settings = &settings;
        scene.ReplaceLiveMesh(StripMesh(), false);
        app::s_fullscreen_window.clear();
        app::s_apply_layout_preset = 0;
        app::s_active_layout_preset = 1;
    }
    // One frame with this key down (and none the frame before), the
    // shortcuts run inside it; returns the commands they ran.
    std::vector<std::string> Press(int glfw_key, bool ctrl = false, bool shift = false, bool alt = false,
                                   bool text_input = false, bool frame_before = true) {
        ImGuiIO& io = ImGui::GetIO();
        if (frame_before) {
            for (bool& d : io.KeysDown) d = false;
            ImGui::NewFrame();
            ImGui::EndFrame();
        }
        for (bool& d : io.KeysDown) d = false;
        if (glfw_key >= 0) io.KeysDown[glfw_key] = true;
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        io.KeyAlt = alt;
        ImGui::NewFrame();
        io.WantTextInput = text_input;
        std::vector<std::string> ran;
        app::ShortcutContext ctx;
        ctx.run = [&](std::string_view id) { ran.emplace_back(id); };
        app::RunGlobalShortcuts(scene, ctx);
        ImGui::EndFrame();
        return ran;
    }
    // One whole shell frame (duplicate requests served first), and a click
    // of `button` at `at` over three of them.
    void ShellFrame(app::ShellFrameState& st) {
        app::ServiceDuplicateRequests(scene);
        ImGui::NewFrame();
        app::DrawShellFrame(scene, st);
        ImGui::Render();
    }
    void ShellClick(app::ShellFrameState& st, ImVec2 at, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        ShellFrame(st);
        io.MouseDown[button] = true;
        ShellFrame(st);
        io.MouseDown[button] = false;
        ShellFrame(st);
    }
    using V = std::vector<std::string>;
    plyra_test::HeadlessGuiContext gui_{1200, 800};
    AppSettings settings;
    app::ShellScene scene;
};

TEST_F(HeadlessGui, FixedKeysAndBoundActionsDispatchThroughTheKeyTable) {
    settings.hotkeys[vesk_uv::ModeVertex] = {keys::Key1, false, false, false};
    settings.hotkeys[vesk_uv::PackFinal] = {keys::P, true, false, false};
    settings.hotkeys[vesk_uv::ToggleXRay] = {keys::X, false, false, true};
    settings.hotkeys[vesk_uv::Undo] = {keys::Z, true, false, false};
    const struct {
        int key;
        bool ctrl, shift, alt;
        V want;
    } rows[] = {
        {GLFW_KEY_1, false, false, false, {"mode_vert"}},
        {GLFW_KEY_1, false, true, false, {}},  // modifiers must match exactly
        {GLFW_KEY_P, true, false, false, {"pack_final"}},
        {GLFW_KEY_X, false, false, true, {"view_3d_xray"}},
        {GLFW_KEY_Z, true, false, false, {"undo"}},
        {GLFW_KEY_Z, true, true, false, {"redo"}},
        {GLFW_KEY_S, true, false, false, {"export_mesh"}},
        {GLFW_KEY_S, true, true, false, {"export_mesh_as"}},
        {GLFW_KEY_O, true, false, false, {"import_mesh"}},
        {GLFW_KEY_F3, false, false, false, {"search_ops"}},
        {GLFW_KEY_Q, false, false, false, {"quick_favorites"}},
        {GLFW_KEY_Q, true, false, false, {}},
        {GLFW_KEY_L, false, false, true, {"select_to_loops"}},
        {GLFW_KEY_R, false, false, true, {"select_to_rings"}},
        {GLFW_KEY_H, false, false, false, {"hide"}},
        {GLFW_KEY_H, false, true, false, {"isolate"}},
        {GLFW_KEY_H, false, false, true, {"show_all"}},
        {GLFW_KEY_C, false, true, false, {"cut_loop"}},
        {GLFW_KEY_SPACE, false, false, false, {"relax_hold_start"}},
        {GLFW_KEY_SPACE, true, false, false, {}},
    };
    for (const auto& r : rows) EXPECT_EQ(Press(r.key, r.ctrl, r.shift, r.alt), r.want) << "key " << r.key;
    // Held, not pressed again: nothing more.
    EXPECT_EQ(Press(GLFW_KEY_1), V{"mode_vert"});
    EXPECT_EQ(Press(GLFW_KEY_1, false, false, false, false, false), V{});
}

// Taps shorter than a frame, as xdotool sends them (a chord's modifier let
// go before its key) or as a quick hand makes them, through the key-tap
// keeper into the GUI as the GLFW backend feeds it, and the shortcuts read
// in each frame: every chord runs its own command once, never its key alone
// (plain S is the 2D view's scale tool), also beside a click in that frame.
TEST_F(HeadlessGui, ChordsTappedBetweenFramesRunTheirShortcutOnce) {
    settings.hotkeys[vesk_uv::AutoSeam] = {keys::S, false, true, false};
    settings.hotkeys[vesk_uv::Undo] = {keys::Z, true, false, false};
    ImGuiIO& io = ImGui::GetIO();
    const app::KeyTapKeeper::Forward backend = [&io](int key, int, int action, int) {
        if (action == GLFW_PRESS) io.KeysDown[key] = true;
        if (action == GLFW_RELEASE) io.KeysDown[key] = false;
        io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
        io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
        io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    };
    constexpr int kShift = GLFW_KEY_LEFT_SHIFT, kCtrl = GLFW_KEY_LEFT_CONTROL;
    struct Ev {
        char what;  // 'p' press, 'r' release, 'c' click, '|' a frame
        int key;
    };
    // Shift, then S, lifted in the order they went down.
    const std::vector<Ev> shift_s = {{'p', kShift}, {'p', GLFW_KEY_S}, {'r', kShift}, {'r', GLFW_KEY_S}};
    auto then = [](std::vector<Ev> a, const std::vector<Ev>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Ev> frame = {{'|', 0}};
    const struct {
        const char* name;
        std::vector<Ev> script;
        V want;
    } rows[] = {
        {"Shift+S, all between two frames", then(shift_s, frame), {"auto_seam"}},
        // The fault: a frame saw Shift alone, the next one S and Shift's release.
        {"Shift+S, Shift seen first", {{'p', kShift}, {'|', 0}, {'p', GLFW_KEY_S}, {'r', kShift}, {'r', GLFW_KEY_S}},
         {"auto_seam"}},
        {"Shift+S, S lifted first", {{'p', kShift}, {'|', 0}, {'p', GLFW_KEY_S}, {'r', GLFW_KEY_S}, {'r', kShift}},
         {"auto_seam"}},
        {"Ctrl+Z", {{'p', kCtrl}, {'|', 0}, {'p', GLFW_KEY_Z}, {'r', kCtrl}, {'r', GLFW_KEY_Z}}, {"undo"}},
        {"Ctrl+S", {{'p', kCtrl}, {'|', 0}, {'p', GLFW_KEY_S}, {'r', kCtrl}, {'r', GLFW_KEY_S}}, {"export_mesh"}},
        {"Ctrl+Shift+Z",
         {{'p', kCtrl}, {'p', kShift}, {'|', 0}, {'p', GLFW_KEY_Z}, {'r', kCtrl}, {'r', kShift}, {'r', GLFW_KEY_Z}},
         {"redo"}},
        {"Ctrl+Shift+S", {{'p', kCtrl}, {'p', kShift}, {'p', GLFW_KEY_S}, {'r', kCtrl}, {'r', kShift}, {'r', GLFW_KEY_S}},
         {"export_mesh_as"}},
        // A click and the tap between the same two frames: both reach the
        // GUI, the click without the Shift pressed after it.
        {"click, then Shift+S", then({{'c', 0}}, shift_s), {"click", "auto_seam"}},
        {"click seen, then Shift+S", then({{'c', 0}, {'|', 0}}, shift_s), {"click", "auto_seam"}},
        // Shift held for a click and let go before the next frame.
        {"Shift+click", {{'p', kShift}, {'|', 0}, {'c', 0}, {'r', kShift}}, {"shift+click"}},
        // Two chords in one gap: each runs.
        {"Ctrl+Z twice", {{'p', kCtrl}, {'p', GLFW_KEY_Z}, {'r', GLFW_KEY_Z}, {'p', GLFW_KEY_Z}, {'r', GLFW_KEY_Z},
                          {'r', kCtrl}},
         {"undo", "undo"}},
    };
    for (const auto& r : rows) {
        app::KeyTapKeeper keeper;
        for (bool& d : io.KeysDown) d = false;
        io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
        io.MouseDown[0] = false;
        io.MousePos = ImVec2(-1, -1);
        ImGui::NewFrame();
        ImGui::EndFrame();
        V ran;
        bool clicked = false;  // the backend keeps a click down for one frame
        auto gui_frame = [&] {
            keeper.BeginGuiFrame(backend);
            io.MouseDown[0] = clicked;
            clicked = false;
            ImGui::NewFrame();
            app::ShortcutContext ctx;
            ctx.run = [&](std::string_view id) { ran.emplace_back(id); };
            app::RunGlobalShortcuts(scene, ctx);
            if (ImGui::IsMouseClicked(0)) ran.emplace_back(io.KeyShift ? "shift+click" : "click");
            if (ImGui::IsKeyPressed(GLFW_KEY_S, false) && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt)
                ran.emplace_back("scale tool");
            ImGui::EndFrame();
        };
        for (const Ev& e : r.script) {
            if (e.what == '|') gui_frame();
            else if (e.what == 'c') keeper.OnMouseButton(GLFW_PRESS), clicked = true;
            else keeper.OnKey(e.key, 0, e.what == 'p' ? GLFW_PRESS : GLFW_RELEASE, 0, backend);
        }
        // Frames go on while the keeper holds events (as the shell's loop does).
        for (int n = 0; n < 3 || (keeper.HasHeldEvents() && n < 20); ++n) gui_frame();
        EXPECT_EQ(ran, r.want) << r.name;
        EXPECT_FALSE(keeper.HasHeldEvents()) << r.name;
        for (int k : {kShift, kCtrl, GLFW_KEY_S, GLFW_KEY_Z}) EXPECT_FALSE(io.KeysDown[k]) << r.name << " key " << k;
    }
}

TEST_F(HeadlessGui, SuppressionBusyAndPerOperatorHotkeys) {
    settings.hotkeys[vesk_uv::ModeVertex] = {keys::Key1, false, false, false};
    settings.hotkeys[vesk_uv::Unwrap] = {keys::U, false, false, false};
    settings.op_hotkeys["my_macro"] = {keys::K, false, false, false};
    // An id with a built-in action runs through the action's binding only.
    settings.op_hotkeys["unwrap"] = {keys::J, false, false, false};

    EXPECT_EQ(Press(GLFW_KEY_K), V{"my_macro"});
    EXPECT_EQ(Press(GLFW_KEY_J), V{});
    EXPECT_EQ(Press(GLFW_KEY_U), V{"unwrap"});

    // A text field has the keyboard: nothing, not even Escape or Tab.
    EXPECT_EQ(Press(GLFW_KEY_K, false, false, false, true), V{});
    EXPECT_EQ(Press(GLFW_KEY_TAB, false, false, false, true), V{});
    EXPECT_TRUE(app::s_fullscreen_window.empty());
    // A binding being captured, or an operator waiting for its shortcut.
    settings.rebind_hotkey_index = 3;
    EXPECT_EQ(Press(GLFW_KEY_1), V{});
    settings.rebind_hotkey_index = -1;
    settings.pending_shortcut_op_id = "my_macro";
    EXPECT_EQ(Press(GLFW_KEY_K), V{});
    settings.pending_shortcut_op_id.clear();

    // A running job: editing actions wait, per-operator hotkeys still run.
    JobsOf(*scene.canvas).job.job_running = true;
    EXPECT_EQ(Press(GLFW_KEY_1), V{});
    EXPECT_EQ(Press(GLFW_KEY_S, true), V{});
    EXPECT_EQ(Press(GLFW_KEY_K), V{"my_macro"});
    JobsOf(*scene.canvas).job.job_running = false;

    // Unwrap with the Live Wire holding points toggles point editing.
    scene.selection.shape_tool = SelectionShape::Wire;
    scene.selection.element_mode = SelectionElement::Edge;
    scene.selection.path_solver.waypoints.push_back(0);
    EXPECT_EQ(Press(GLFW_KEY_U), V{});
    EXPECT_EQ(scene.selection.live_wire_edit_waypoints, 1);
    EXPECT_EQ(Press(GLFW_KEY_U), V{});
    EXPECT_EQ(scene.selection.live_wire_edit_waypoints, 0);
}

TEST_F(HeadlessGui, SelectNoneWinsEscapeOrderAndDialogKeys) {
    settings.hotkeys[vesk_uv::SelectAll] = {keys::A, false, false, false};
    settings.hotkeys[vesk_uv::SelectNone] = {keys::A, false, false, false};
    EXPECT_EQ(Press(GLFW_KEY_A), V{"select_none"});

    // Escape: shortcuts dialog, then settings window, then the selection.
    scene.selection.SelectAll(*scene.live_mesh);
    settings.show_shortcuts_dialog = true;
    settings.show_settings_window = true;
    Press(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(settings.show_shortcuts_dialog);
    EXPECT_TRUE(settings.show_settings_window);
    Press(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(settings.show_settings_window);
    EXPECT_GT(scene.selection.selected_poly_count + scene.selection.selected_edge_count, 0u);
    // A running job is what Escape cancels first; the selection stays.
    JobsOf(*scene.canvas).job.job_running = true;
    EXPECT_EQ(Press(GLFW_KEY_ESCAPE), V{});
    EXPECT_TRUE(JobsOf(*scene.canvas).job.job_cancel.load());
    EXPECT_EQ(scene.Status().rfind("Cancelling", 0), 0u) << scene.Status();
    JobsOf(*scene.canvas).job.job_running = false;
    JobsOf(*scene.canvas).job.job_cancel = false;
    // Then the selection goes, as the select-none command (one undo step).
    EXPECT_EQ(Press(GLFW_KEY_ESCAPE), V{"select_none"});

    // F1 and Shift+/ toggle the shortcuts dialog; OpenSettings on F1 does
    // not also toggle the settings window in that frame.
    settings.hotkeys[vesk_uv::OpenSettings] = {keys::F1, false, false, false};
    Press(GLFW_KEY_F1);
    EXPECT_TRUE(settings.show_shortcuts_dialog);
    EXPECT_FALSE(settings.show_settings_window);
    Press(GLFW_KEY_SLASH, false, true);
    EXPECT_FALSE(settings.show_shortcuts_dialog);

    // Tab or F11 reaching the GUI toggles full screen.
    Press(GLFW_KEY_F11);
    EXPECT_EQ(app::s_fullscreen_window, "2D UV Viewport");
    Press(GLFW_KEY_TAB);
    EXPECT_TRUE(app::s_fullscreen_window.empty());

    // The edge-ring switch is flipped in place.
    settings.hotkeys[vesk_uv::SelectEdgeRing] = {keys::G, false, false, true};
    const bool ring = settings.edge_selection_ring_mode;
    Press(GLFW_KEY_G, false, false, true);
    EXPECT_EQ(settings.edge_selection_ring_mode, !ring);
}

TEST_F(HeadlessGui, BrushRadiusStepsOnlyForBrushTools) {
    const struct {
        float r;
        bool up;
        float want;
    } steps[] = {{25, true, 28.75f}, {100, true, 115}, {300, true, 300}, {5, false, 5}, {6, false, 5},
                 {250, false, 220}, {10, true, 12}};
    for (const auto& s : steps) EXPECT_FLOAT_EQ(app::StepBrushRadius(s.r, s.up), s.want) << s.r;

    settings.hotkeys[vesk_uv::BrushRadiusIncrease] = {keys::RightBracket, false, false, false};
    scene.selection.brush_radius = 25;
    scene.selection.shape_tool = SelectionShape::Box;
    Press(GLFW_KEY_RIGHT_BRACKET);
    EXPECT_FLOAT_EQ(scene.selection.brush_radius, 25);
    scene.selection.shape_tool = SelectionShape::Paint;
    Press(GLFW_KEY_RIGHT_BRACKET);
    EXPECT_FLOAT_EQ(scene.selection.brush_radius, 28.75f);
}

TEST_F(HeadlessGui, TheWholeFrameDrawsWithAndWithoutBars) {
    app::ShellFrameState st;
    for (bool bars : {true, false}) {
        settings.show_status_bar = bars;
        settings.show_top_bar = bars;
        for (int i = 0; i < 3; ++i) {
            ImGui::NewFrame();
            app::DrawShellFrame(scene, st);
            ImGui::Render();
        }
    }
    EXPECT_FALSE(st.first_frame);

    // The panels follow the workspace, as a dock space follows its host.
    settings.show_status_bar = settings.show_top_bar = true;
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            app::DrawShellFrame(scene, st);
            ImGui::Render();
        }
    };
    frames(3);
    const ImGuiWindow* w2d = ImGui::FindWindowByName(app::kPanel2D);
    ASSERT_NE(w2d, nullptr);
    const float before = w2d->Size.x;
    ImGui::GetIO().DisplaySize = ImVec2(900, 700);
    frames(3);
    const float gap = app::kSplitterThickness * 0.5f;
    EXPECT_NEAR(w2d->Size.x, (900.0f * 0.74f - gap) * 0.52f - gap, 1.5f);
    EXPECT_LT(w2d->Size.x, before);
    EXPECT_GE(w2d->Pos.y, st.top_bar_height) << "below the top command bar";
}

// The delivery confirmation names the host and what went; it sits at the
// bottom of the toast stack, the bridge toast above it, and both fade out.
TEST_F(HeadlessGui, TheDeliveryToastSitsBelowTheBridgeToast) {
    const struct {
        uint32_t kind;
        const char* title;
    } hosts[] = {{1, "UVs Delivered to Maya"}, {2, "UVs Delivered to 3ds Max"}, {0, "UVs Delivered to Blender"},
                 {9, "UVs Delivered to Blender"}};
    for (const auto& h : hosts) EXPECT_EQ(app::DeliveryToast(h.kind, 12, 3, 2).title, h.title);
    EXPECT_EQ(app::DeliveryToast(1, 12, 3, 0).detail, "12 Faces  |  3 Islands  |  1 UV ch") << "at least one channel";

    app::ShellFrameState st;
    auto frame = [&] {
        ImGui::NewFrame();
        app::DrawShellFrame(scene, st);
        ImGui::Render();
    };
    scene.ShowToast("Synced mesh from Blender", false, 4.0f);
    DocOf(*scene.canvas).sync_flash_seconds = 3.5f;
    frame();
    frame();
    const ImGuiWindow* delivery = ImGui::FindWindowByName("##DeliverConfirmToast");
    const ImGuiWindow* bridge = ImGui::FindWindowByName("##GoZBridgeToast");
    ASSERT_NE(delivery, nullptr);
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(delivery->Active && bridge->Active);
    EXPECT_LE(bridge->Pos.y + bridge->Size.y, delivery->Pos.y) << "the bridge toast above the delivery";
    EXPECT_NEAR(delivery->Pos.x + delivery->Size.x, bridge->Pos.x + bridge->Size.x, 0.5f) << "one right margin";
    // Once the delivery has expired the bridge toast takes the bottom place.
    const float delivery_bottom = delivery->Pos.y + delivery->Size.y;
    DocOf(*scene.canvas).sync_flash_seconds = 0.0f;
    frame();
    frame();
    EXPECT_FALSE(delivery->Active);
    EXPECT_NEAR(bridge->Pos.y + bridge->Size.y, delivery_bottom, 0.5f);
}

// Holding Space relaxes in three phases on the main editor; a release the
// shortcuts never see (a text field took the keyboard) still ends it. The
// iterations run on a worker: the held frames show them as they come, and
// the release lands the last one on a later frame, as the user sees it.
TEST_F(HeadlessGui, HoldSpaceStartsStepsAndEndsTheRelax) {
    scene.selection.SelectAll(*scene.live_mesh);
    UVCanvas& e = *scene.canvas;
    app::ShellFrameState st;
    auto frame = [&](bool space, bool typing = false) {
        // As the shell's loop: finished work lands before anything of the frame.
        e.PollAsyncCompute();
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[GLFW_KEY_SPACE] = space;
        ImGui::NewFrame();
        io.WantTextInput = typing;
        app::DrawShellFrame(scene, st);
        ImGui::Render();
    };
    // Frames go on (a few milliseconds apart) until `done`, for at most 20 s.
    auto frames_until = [&](bool space, auto done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            frame(space);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    frame(false);
    const size_t steps = DocOf(e).undo.undo_states.size();
    const std::vector<float> start = scene.live_mesh->uvs;
    frame(true);
    ASSERT_TRUE(JobsOf(e).relax.spacebar_relax_active) << "pressed: started";
    EXPECT_TRUE(frames_until(true, [&] { return JobsOf(e).relax.spacebar_iterations_done > 0; })) << "held: stepped";
    EXPECT_GT(JobsOf(e).relax.spacebar_iterations_requested, 0);
    EXPECT_NE(scene.live_mesh->uvs, start) << "the held frames show the worker's iterate";
    frame(false);
    EXPECT_FALSE(JobsOf(e).relax.spacebar_relax_active) << "released: ended";
    EXPECT_TRUE(frames_until(false, [&] { return !e.SpacebarRelaxBusy(); })) << "the hold lands";
    EXPECT_LE(DocOf(e).undo.undo_states.size(), steps + 1) << "at most one undo step for the gesture";
    EXPECT_FALSE(e.IsDocumentBusy()) << "the landing gives the document back";

    frame(true);
    ASSERT_TRUE(JobsOf(e).relax.spacebar_relax_active);
    frame(false, true);
    EXPECT_FALSE(JobsOf(e).relax.spacebar_relax_active) << "ended although the shortcuts were off";
    // Pressed again while the last hold is still landing: it starts as
    // soon as that one has landed.
    EXPECT_TRUE(frames_until(true, [&] { return JobsOf(e).relax.spacebar_relax_active; })) << "and Space starts again";
    frame(false);
    EXPECT_TRUE(frames_until(false, [&] { return !e.SpacebarRelaxBusy(); }));
}

// The layout as the user meets it: a preset's tab switches the view, a
// splitter drag moves the split and survives a resize and a new start (the
// layout file keeps the tree), and the tab strip's menu spawns a view.
TEST_F(HeadlessGui, LayoutTabsSplittersAndTheTabStripMenu) {
    app::ShellFrameState st;
    ImGuiIO& io = ImGui::GetIO();
    auto frame = [&] { ShellFrame(st); };
    auto click = [&](ImVec2 at, int button = 0) { ShellClick(st, at, button); };
    auto active = [](const char* name) {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active;
    };
    app::RequestLayoutPreset(4);
    frame();
    frame();
    EXPECT_TRUE(active(app::kPanel2D));
    EXPECT_FALSE(active(app::kPanel3D)) << "the 3D view is the tab behind";
    const int leaf = app::FindPanelLeaf(app::CurrentLayout().tree, app::kPanel2D);
    const ImGuiWindow* strip = ImGui::FindWindowByName(("##layout_tabs_" + std::to_string(leaf)).c_str());
    ASSERT_NE(strip, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float w1 = ImGui::CalcTextSize(app::kPanel2D).x + 2 * style.FramePadding.x;
    const ImVec2 tab3d(strip->Pos.x + 4 + w1 + 2 + 12, strip->Pos.y + 2 + ImGui::GetFrameHeight() * 0.5f);
    click(tab3d);
    frame();
    EXPECT_TRUE(active(app::kPanel3D)) << "its tab shows the 3D view";
    EXPECT_FALSE(active(app::kPanel2D));

    // The strip's menu, with the 3D view shown: its first spawn entry is
    // "Duplicate 3D Viewport".
    click(tab3d, 1);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty()) << "right-click opens the strip's menu";
    const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    const float lh = ImGui::GetTextLineHeight(), sp = style.ItemSpacing.y;
    const ImVec2 entry(menu->Pos.x + style.WindowPadding.x + 20,
                       menu->DC.CursorStartPos.y + 2 * (lh + sp) + (1 + sp) + lh * 0.5f);
    const size_t before = scene.duplicates.views_3d.size();
    click(entry);
    frame();
    EXPECT_EQ(scene.duplicates.views_3d.size(), before + 1) << "Duplicate 3D Viewport spawned a view";
    for (app::DuplicateView3D& v : scene.duplicates.views_3d) v.open = false;
    frame();

    // A splitter drag in preset 1.
    app::RequestLayoutPreset(1);
    frame();
    frame();
    app::LayoutTree& tree = app::CurrentLayout().tree;
    const int main_split = tree.nodes[0].first;
    const ImGuiWindow* grip = ImGui::FindWindowByName(("##layout_split_" + std::to_string(main_split)).c_str());
    ASSERT_NE(grip, nullptr);
    io.MousePos = ImVec2(grip->Pos.x + grip->Size.x * 0.5f, grip->Pos.y + grip->Size.y * 0.5f);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MousePos.x = 300.0f;
    frame();
    frame();
    io.MouseDown[0] = false;
    frame();
    const float ratio = tree.nodes[size_t(main_split)].ratio;
    EXPECT_NE(ratio, 0.52f) << "the drag moved the split";
    const ImGuiWindow* w2d = ImGui::FindWindowByName(app::kPanel2D);
    EXPECT_NEAR(w2d->Pos.x + w2d->Size.x, 300.0f - app::kSplitterThickness * 0.5f, 2.0f);
    // A resize scales the tree and applies no preset.
    io.DisplaySize = ImVec2(900, 700);
    frame();
    frame();
    EXPECT_FLOAT_EQ(tree.nodes[size_t(main_split)].ratio, ratio);
    // A new start reads the tree back from the layout file's text.
    const std::string ini = ImGui::SaveIniSettingsToMemory();
    EXPECT_NE(ini.find("[PlyraLayout][Tree]"), std::string::npos);
    app::CurrentLayout() = app::ShellLayout{};
    ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
    EXPECT_TRUE(app::CurrentLayout().loaded);
    EXPECT_NEAR(app::CurrentLayout().tree.nodes[size_t(main_split)].ratio, ratio, 1e-4f);
    io.DisplaySize = ImVec2(1200, 800);
}

// In the default layout every leaf shows one panel and has no tab strip:
// the leaf's menu opens on a right click on the panel's title bar, with
// the spawn entry of the view the panel shows first, and spawns it.
TEST_F(HeadlessGui, EveryLeafHasItsMenuOnThePanelsTitleBar) {
    app::ShellFrameState st;
    auto frame = [&] { ShellFrame(st); };
    auto click = [&](ImVec2 at, int button = 0) { ShellClick(st, at, button); };
    app::RequestLayoutPreset(1);
    frame();
    frame();
    const ImGuiStyle& style = ImGui::GetStyle();
    const struct {
        const char* panel;
        const char* first_entry;
        bool spawns_3d;
    } rows[] = {{app::kPanel2D, "Duplicate 2D UV View", false},
                {app::kPanel3D, "Duplicate 3D Viewport", true},
                {app::kPanelShelf, "Duplicate 2D UV View", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.panel);
        const int leaf = app::FindPanelLeaf(app::CurrentLayout().tree, r.panel);
        ASSERT_GE(leaf, 0);
        EXPECT_EQ(ImGui::FindWindowByName(("##layout_tabs_" + std::to_string(leaf)).c_str()), nullptr)
            << "one panel, no strip";
        const ImGuiWindow* w = ImGui::FindWindowByName(r.panel);
        ASSERT_NE(w, nullptr);
        const ImRect title = w->TitleBarRect();
        click(ImVec2(title.Min.x + title.GetWidth() * 0.5f, title.GetCenter().y), 1);
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ASSERT_FALSE(g.OpenPopupStack.empty()) << "a right click on the title bar opens the leaf's menu";
        const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
        ASSERT_NE(menu, nullptr);
        // Rows: the panel, a separator, then the two spawn entries.
        const float lh = ImGui::GetTextLineHeight(), sp = style.ItemSpacing.y;
        const ImVec2 entry(menu->Pos.x + style.WindowPadding.x + 20,
                           menu->DC.CursorStartPos.y + (lh + sp) + (1 + sp) + lh * 0.5f);
        const size_t before2 = scene.duplicates.views_2d.size(), before3 = scene.duplicates.views_3d.size();
        click(entry);
        frame();
        EXPECT_EQ(scene.duplicates.views_3d.size(), before3 + (r.spawns_3d ? 1 : 0)) << r.first_entry;
        EXPECT_EQ(scene.duplicates.views_2d.size(), before2 + (r.spawns_3d ? 0 : 1)) << r.first_entry;
        for (app::DuplicateView3D& v : scene.duplicates.views_3d) v.open = false;
        for (app::DuplicateView2D& v : scene.duplicates.views_2d) v.open = false;
        frame();
        frame();
    }
    // A right click on the panel's body opens no leaf menu.
    const ImGuiWindow* shelf = ImGui::FindWindowByName(app::kPanelShelf);
    click(ImVec2(shelf->Pos.x + 30, shelf->Pos.y + shelf->Size.y - 30), 1);
    bool leaf_menu = false;
    for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack)
        leaf_menu = leaf_menu || p.PopupId == ImHashStr("##leaf_header_menu", 0, shelf->ID);
    EXPECT_FALSE(leaf_menu);
}

TEST(ShellStatusBar, DistortionTextsAndTheFade) {
    const struct {
        bool valid;
        float pct;
        size_t flipped;
        const char* distortion;
        const char* flips;
    } rows[] = {{false, 12.0f, 0, "", ""},
                {true, 12.34f, 0, "Distortion: 12.3%", ""},
                {true, 150.0f, 0, "Distortion: 100.0%", ""},
                {true, -4.0f, 0, "Distortion: 0.0%", ""},
                {true, std::nanf(""), 3, "Distortion: 0.0%", "(3 flipped)"},
                {false, 0.0f, 1, "Distortion: 0.0%", "(1 flipped)"}};
    for (const auto& r : rows) {
        const app::DistortionTexts t = app::FormatDistortion(r.valid, r.pct, r.flipped);
        EXPECT_EQ(t.distortion, r.distortion) << r.pct;
        EXPECT_EQ(t.flipped, r.flips) << r.pct;
    }
    EXPECT_FLOAT_EQ(app::StatusBarTargetAlpha(true, false), 0.38f);
    EXPECT_FLOAT_EQ(app::StatusBarTargetAlpha(true, true), 1.0f) << "hovering the bar restores it";
    EXPECT_FLOAT_EQ(app::StatusBarTargetAlpha(false, false), 1.0f);
    // Falling takes longer than rising; each settles exactly; a long frame
    // counts as 50 ms.
    auto frames_to = [](float from, float to) {
        float v = from;
        int n = 0;
        for (bool animating = true; animating && n < 1000; ++n) {
            animating = false;
            v = app::StepStatusBarAlpha(v, to, 1.0f / 60.0f, &animating);
        }
        EXPECT_NEAR(v, to, 0.0021f);
        return n;
    };
    const int down = frames_to(1.0f, 0.38f), up = frames_to(0.38f, 1.0f);
    EXPECT_GT(down, up);
    EXPECT_FLOAT_EQ(app::StepStatusBarAlpha(1.0f, 0.38f, 10.0f, nullptr),
                    app::StepStatusBarAlpha(1.0f, 0.38f, 0.05f, nullptr));
    EXPECT_FLOAT_EQ(app::StepStatusBarAlpha(0.3805f, 0.38f, 0.016f, nullptr), 0.38f);
}

// The bar in a frame: the pill switches auto-sync and saves, and the
// flipped count focuses the next flipped triangle.
TEST_F(HeadlessGui, StatusBarPillAndFlippedCount) {
    scene.bridge = std::make_unique<ShmServer>("plyra_test47_" + std::to_string(::getpid()));
    scene.LinkViews();
    int saves = 0;
    scene.save_settings = [&] { ++saves; };
    settings.show_2d_viewport = settings.show_3d_viewport = false;
    settings.show_status_bar = true;
    UVCanvas& e = *scene.canvas;
    DocOf(e).figures.flip_stats_valid = true;
    DocOf(e).figures.last_distortion = 7.5f;
    DocOf(e).figures.flipped_polys = {0, 1, 1};
    app::ShellFrameState st;
    ImGuiIO& io = ImGui::GetIO();
    // Wide enough for the hints, the pill and the right-aligned figures.
    io.DisplaySize = ImVec2(2600, 800);
    auto frame = [&] {
        ImGui::NewFrame();
        app::DrawShellFrame(scene, st);
        ImGui::Render();
    };
    auto click = [&](ImVec2 at) {
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    };
    frame();
    const ImGuiWindow* bar = ImGui::FindWindowByName("##BlenderStatusBar");
    ASSERT_NE(bar, nullptr);
    // Where the bar puts the pill: after the key hints.
    const float k = app::BarScale(ImGui::GetFontSize());
    const float H = bar->Size.y;
    const float h = std::min(H - 4.0f, std::max(22.0f * k, ImGui::GetTextLineHeight() + 7.0f * k));
    const float p = 8.0f * k;
    float x = bar->Pos.x + 10.0f;
    for (const auto& [key, action] : app::StatusBarHints(scene)) {
        x += std::max(h, ImGui::CalcTextSize(key.c_str()).x + 2.0f * p) + 6.0f * k;
        x += ImGui::CalcTextSize(action.c_str()).x + 14.0f * k;
    }
    const float mid = bar->Pos.y + std::floor((H - h) * 0.5f) + h * 0.5f;
    const bool was = scene.bridge->IsAutoSyncEnabled();
    click(ImVec2(x + p + 2.0f, mid));
    EXPECT_EQ(scene.bridge->IsAutoSyncEnabled(), !was) << "the pill switches auto-sync";
    EXPECT_EQ(settings.bridge_auto_sync_enabled, !was);
    EXPECT_EQ(saves, 1) << "and the settings are saved at once";

    // The flipped count sits right of "Distortion: 7.5%".
    const std::string info_hint = "(3 flipped)";
    io.MousePos = ImVec2(0, 0);
    frame();
    const uint64_t cursor = WinOf(e).focus.flipped_cursor;
    // Scan the bar's right half for the button (its place depends on the
    // information text's width).
    bool focused = false;
    for (float fx = bar->Pos.x + bar->Size.x - 20.0f; fx > bar->Pos.x + bar->Size.x * 0.3f && !focused; fx -= 6.0f) {
        click(ImVec2(fx, mid));
        focused = WinOf(e).focus.flipped_cursor != cursor;
    }
    EXPECT_TRUE(focused) << "clicking " << info_hint << " focuses the next flipped triangle";
    EXPECT_EQ(scene.bridge->IsAutoSyncEnabled(), !was) << "the scan never hit the pill";
    io.DisplaySize = ImVec2(1200, 800);
    scene.bridge.reset();
    scene.LinkViews();
}

TEST_F(HeadlessGui, DuplicateViewsAreNumberedDrawnAndDroppedWhenClosed) {
    app::ShellFrameState st;
    auto frame = [&] {
        app::ServiceDuplicateRequests(scene);
        ImGui::NewFrame();
        app::DrawShellFrame(scene, st);
        ImGui::Render();
    };
    auto titles2d = [&] {
        std::vector<std::string> t;
        for (const auto& v : scene.duplicates.views_2d) t.push_back(v.title);
        return t;
    };
    // Three 2D views, one 3D view: the counters are independent.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(app::RunShellCommand(scene, "win_dup_2d"));
        frame();
    }
    EXPECT_TRUE(app::RunShellCommand(scene, "win_dup_3d"));
    frame();
    EXPECT_EQ(titles2d(), (V{"2D UV View 2###2D_UV_2", "2D UV View 3###2D_UV_3", "2D UV View 4###2D_UV_4"}));
    ASSERT_EQ(scene.duplicates.views_3d.size(), 1u);
    EXPECT_EQ(scene.duplicates.views_3d[0].title, "3D View 2###3D_VP_2");
    EXPECT_NE(ImGui::FindWindowByName("2D UV View 3###2D_UV_3"), nullptr) << "each open view has its window";
    EXPECT_FALSE(app::g_request_spawn_2d);

    // Closing the middle one keeps the others in order; numbers are not reused.
    scene.duplicates.views_2d[1].open = false;
    frame();
    EXPECT_EQ(titles2d(), (V{"2D UV View 2###2D_UV_2", "2D UV View 4###2D_UV_4"}));
    EXPECT_TRUE(app::RunShellCommand(scene, "win_dup_2d"));
    frame();
    EXPECT_EQ(titles2d().back(), "2D UV View 5###2D_UV_5");

    // Full screen shows a duplicate alone when it was the hovered one.
    app::s_fullscreen_window = "2D UV View 4";
    frame();
    const ImGuiWindow* dup = ImGui::FindWindowByName("2D UV View 4###2D_UV_4");
    ASSERT_NE(dup, nullptr);
    EXPECT_TRUE(dup->Active);
    EXPECT_FALSE(ImGui::FindWindowByName("2D UV View 5###2D_UV_5")->Active);
    // And a main panel alone: the hidden ones are neither begun nor ended
    // (an unmatched end would abort the GUI library).
    app::s_fullscreen_window = "3D Viewport";
    frame();
    EXPECT_TRUE(ImGui::FindWindowByName(app::kPanel3D)->Active);
    EXPECT_FALSE(ImGui::FindWindowByName(app::kPanel2D)->Active);
    app::s_fullscreen_window.clear();
}

TEST(ShellLayout, PresetTreesPlacesAndGeometry) {
    const app::Rect area{0, 20, 1000, 500};
    const float gap = app::kSplitterThickness * 0.5f;
    auto all = [](const std::string&) { return true; };
    auto place = [&](const app::LayoutTree& t, const char* name, const std::function<bool(const std::string&)>& shown) {
        const app::LayoutPlaces pl = app::ComputeLayoutPlaces(t, area, shown);
        const int leaf = app::FindPanelLeaf(t, name);
        EXPECT_GE(leaf, 0) << name;
        return leaf < 0 ? app::Rect{} : pl.nodes[size_t(leaf)];
    };
    for (int preset : {0, 1, 2, 3, 4, 5, 9}) {
        const app::LayoutTree t = app::PresetLayoutTree(preset);
        EXPECT_TRUE(app::LayoutTreeIsValid(t)) << preset;
        for (const char* p : {app::kPanel2D, app::kPanel3D, app::kPanelShelf, app::kPanelUVSets, app::kPanelCustom})
            EXPECT_GE(app::FindPanelLeaf(t, p), 0) << preset << " " << p;
    }
    const app::LayoutTree t1 = app::PresetLayoutTree(1);
    EXPECT_FLOAT_EQ(place(t1, app::kPanel2D, all).x, 0.0f);
    EXPECT_NEAR(place(t1, app::kPanel2D, all).w, (740.0f - gap) * 0.52f - gap, 1.0f);
    EXPECT_NEAR(place(t1, app::kPanel3D, all).x, (740.0f - gap) * 0.52f + gap, 1.0f);
    EXPECT_NEAR(place(t1, app::kPanelShelf, all).x, 740.0f + gap, 1.0f);
    EXPECT_EQ(app::FindPanelLeaf(t1, app::kPanelShelf), app::FindPanelLeaf(t1, app::kPanelCustom))
        << "side panels are tabs of one leaf";
    EXPECT_NEAR(place(app::PresetLayoutTree(2), app::kPanel3D, all).w, (740.0f - gap) * 0.46f - gap, 1.0f);
    const app::LayoutTree t3 = app::PresetLayoutTree(3);
    EXPECT_NEAR(place(t3, app::kPanel2D, all).w, 520.0f - gap, 1.0f);
    EXPECT_EQ(app::FindPanelLeaf(t3, app::kPanel3D), app::FindPanelLeaf(t3, app::kPanelShelf));
    for (int preset : {4, 5}) {
        const app::LayoutTree t = app::PresetLayoutTree(preset);
        const int leaf = app::FindPanelLeaf(t, app::kPanel2D);
        EXPECT_EQ(leaf, app::FindPanelLeaf(t, app::kPanel3D)) << "both views are tabs of one leaf";
        const app::LayoutNode& n = t.nodes[size_t(leaf)];
        EXPECT_EQ(n.panels[size_t(n.active)], preset == 4 ? app::kPanel2D : app::kPanel3D);
    }
    // A column whose panels are all closed gives its room to the rest.
    auto no_side = [](const std::string& n) { return n == app::kPanel2D || n == app::kPanel3D; };
    EXPECT_NEAR(place(t1, app::kPanel3D, no_side).x + place(t1, app::kPanel3D, no_side).w, 1000.0f, 0.5f);
    auto only_2d = [](const std::string& n) { return n == app::kPanel2D; };
    EXPECT_EQ(place(t1, app::kPanel2D, only_2d), area);

    // Splitter drags clamp; the layout file's text comes back whole, and
    // damaged or hostile text is refused.
    app::LayoutPlaces pl = app::ComputeLayoutPlaces(t1, area, all);
    EXPECT_FLOAT_EQ(app::DraggedRatio(t1, pl, 0, 500.0f), 0.5f);
    EXPECT_FLOAT_EQ(app::DraggedRatio(t1, pl, 0, -50.0f), app::kMinSplitRatio);
    EXPECT_FLOAT_EQ(app::DraggedRatio(t1, pl, 0, 5000.0f), app::kMaxSplitRatio);
    for (int preset : {1, 3, 4}) {
        app::LayoutTree back;
        const std::string text = app::SerializeLayoutTree(app::PresetLayoutTree(preset));
        size_t at = 0;
        while (at < text.size()) {
            const size_t nl = text.find('\n', at);
            app::ReadLayoutTreeLine(back, std::string_view(text).substr(at, nl - at));
            at = nl + 1;
        }
        EXPECT_EQ(app::SerializeLayoutTree(back), text) << preset;
        EXPECT_TRUE(app::LayoutTreeIsValid(back));
    }
    const struct {
        const char* why;
        std::vector<const char*> lines;
    } bad[] = {
        {"a cycle", {"Node=0 split h 0.5 1 2", "Node=1 split h 0.5 0 2", "Node=2 leaf 0 3D Viewport"}},
        {"a child used twice", {"Node=0 split h 0.5 1 1", "Node=1 leaf 0 3D Viewport"}},
        {"a missing child", {"Node=0 split h 0.5 1 7", "Node=1 leaf 0 3D Viewport"}},
        {"a ratio out of range", {"Node=0 split v 1.5 1 2", "Node=1 leaf 0 A", "Node=2 leaf 0 B"}},
        {"a NaN ratio", {"Node=0 split v nan 1 2", "Node=1 leaf 0 A", "Node=2 leaf 0 B"}},
        {"an empty leaf", {"Node=0 leaf 0 "}},
        {"an active tab past the end", {"Node=0 leaf 3 A|B"}},
        {"an unreachable node", {"Node=0 leaf 0 A", "Node=1 leaf 0 B"}},
        {"a huge index", {"Node=99999999999 leaf 0 A"}},
        {"nothing", {"garbage", "Node=x leaf 0 A"}},
    };
    for (const auto& b : bad) {
        app::LayoutTree t;
        for (const char* l : b.lines) app::ReadLayoutTreeLine(t, l);
        EXPECT_FALSE(app::LayoutTreeIsValid(t)) << b.why;
        EXPECT_FALSE(app::ComputeLayoutPlaces(t, area, all).visible.size() && app::ComputeLayoutPlaces(t, area, all).visible[0])
            << b.why;
    }
    EXPECT_EQ(app::TabStripSpawnEntries("3D View 2###3D_VP_2").front(), "Duplicate 3D Viewport");
    EXPECT_EQ(app::TabStripSpawnEntries(app::kPanelShelf).front(), "Duplicate 2D UV View");

    EXPECT_FLOAT_EQ(app::BarScale(8), 0.78f);
    EXPECT_FLOAT_EQ(app::BarScale(20), 1.25f);
    EXPECT_FLOAT_EQ(app::BarScale(60), 2.25f);
    EXPECT_FLOAT_EQ(app::StatusBarHeight(false, 20, 1), 0.0f);
    EXPECT_FLOAT_EQ(app::StatusBarHeight(true, 20, 1), 32.0f);
    EXPECT_FLOAT_EQ(app::StatusBarHeight(true, 30, 1), 40.0f);
    const app::Rect work{0, 19, 1200, 781};
    EXPECT_EQ(app::WorkspaceArea(work, 0, 0), work) << "both bars hidden: the whole work area";
    EXPECT_EQ(app::WorkspaceArea(work, 50, 32), (app::Rect{0, 69, 1200, 699}));

    EXPECT_TRUE(app::PanelPassesFullscreenGate("3D Viewport", ""));
    EXPECT_TRUE(app::PanelPassesFullscreenGate("2D UV View 2###2D_UV_2", "2D UV View 2"));
    EXPECT_FALSE(app::PanelPassesFullscreenGate("2D UV Viewport", "3D Viewport"));

    EXPECT_FLOAT_EQ(app::ToastStackBottom(800, 32, 1), 756);
    EXPECT_FLOAT_EQ(app::ToastStackBottom(800, 0, 5), 770) << "toast scale at most 2.5";
    EXPECT_FLOAT_EQ(app::ToastAlpha(3), 1);
    EXPECT_FLOAT_EQ(app::ToastAlpha(0.375f), 0.5f);
}

// The key hints give way to the pill and the figures, a hint's gap after it
// included: a hint that fits only without its gap pushes the pill onto the
// figures, and the bar then leaves the figures out.
TEST(ShellStatusBar, HintsGiveWayWithTheirGaps) {
    struct Case {
        float x;
        std::vector<float> widths;
        float pill, figures;
        size_t fit;
    };
    const Case cases[] = {
        {10, {100, 100, 100}, 200, 1000, 3},  // room for all
        {10, {100, 100, 100}, 200, 511, 3},   // the pill ends at 510, just before the figures
        {10, {100, 100, 100}, 200, 510, 2},   // ... and not on them
        {10, {100, 100, 100}, 200, 410, 1},
        {10, {100}, 600, 500, 0},             // not even the pill fits: no hint
        {10, {}, 200, 500, 0},
    };
    for (const Case& c : cases) {
        const size_t n = app::StatusBarHintsThatFit(c.x, c.widths, c.pill, c.figures);
        EXPECT_EQ(n, c.fit) << c.figures;
        float end = c.x + c.pill;
        for (size_t i = 0; i < n; ++i) end += c.widths[i];
        if (n > 0) {
            EXPECT_LT(end, c.figures);
        }
    }
}

TEST(ShellStatusBar, SceneInfoTexts) {
    app::SceneInfoInput in;
    in.verts = 6;
    in.polys = 2;
    in.fill = 0.5f;
    in.pins = 3;
    EXPECT_EQ(app::FormatSceneInfo(in), "Fill: 50.0% | UVMap | Verts: 6 | Polys: 2 | Pins: 3");
    in.channel = "Bake";
    in.sel_polys = 1;
    in.sel_edges = 4;
    in.sel_verts = 4;
    in.selected_coverage = 0.25f;
    EXPECT_EQ(app::FormatSceneInfo(in), "Selected: 4 V, 4 E, 1 P (25.0%) | Fill: 50.0% | Bake | Verts: 6 | Polys: 2");
    in.cursor_valid = true;
    in.u = 9.5f;
    in.v = 2.3f;
    EXPECT_EQ(app::FormatSceneInfo(in), "UV: (9.500, 2.300) | UDIM 1030 | Fill: 50.0% | Bake | Verts: 6 | Polys: 2");
    in.u = 10.2f;
    EXPECT_EQ(app::FormatSceneInfo(in).find("UDIM"), std::string::npos);
    in.u = 0.5f;
    in.v = -0.1f;
    EXPECT_EQ(app::FormatSceneInfo(in).find("UDIM"), std::string::npos);
    in.cursor_valid = false;
    in.sel_polys = in.sel_edges = in.sel_verts = 0;
    in.show_fps = true;
    in.fps = 50;
    EXPECT_EQ(app::FormatSceneInfo(in), "Fill: 50.0% | Bake | Verts: 6 | Polys: 2 | Pins: 3 | 50 FPS (20.0 ms)");
    in.fps = 0;
    EXPECT_NE(app::FormatSceneInfo(in).find("0 FPS (0.0 ms)"), std::string::npos);
    in.channel = std::string(270, 'c');
    in.fps = 50;
    EXPECT_EQ(app::FormatSceneInfo(in).find("FPS"), std::string::npos) << "no suffix on a long text";
}

TEST(ShellStatusBar, HintsFollowTheTool) {
    AppSettings s;
    app::ShellScene scene;
    scene.settings = &s;
    scene.selection.shape_tool = SelectionShape::Wire;
    scene.selection.element_mode = SelectionElement::Edge;
    auto hints = app::StatusBarHints(scene);
    ASSERT_EQ(hints.size(), 5u);
    EXPECT_EQ(hints[0], (std::pair<std::string, std::string>{"LMB", "Place Waypoint"}));
    EXPECT_EQ(hints[4].second, "Cancel Wire");
    scene.selection.shape_tool = SelectionShape::Box;
    s.hotkeys[vesk_uv::CutSeam] = {keys::C, false, false, false};
    s.RebuildKeyStrCache();
    hints = app::StatusBarHints(scene);
    ASSERT_EQ(hints.size(), 9u);
    EXPECT_EQ(hints[0], (std::pair<std::string, std::string>{"C", "Cut"}));
    EXPECT_EQ(hints[4], (std::pair<std::string, std::string>{"Space (Hold)", "Relax"}));
    EXPECT_EQ(hints[8], (std::pair<std::string, std::string>{"RMB (2D)", "Menu"}));
}

}  // namespace

namespace {

TEST(ShellTopBar, SyncLabelByHostAndCancelWhileBusy) {
    const struct {
        bool connected;
        uint32_t kind;
        const char* label;
        const char* host;
    } rows[] = {{false, 1, "Sync to DCC", "connected DCC"},
                {true, 1, "Sync to Maya", "Maya"},
                {true, 2, "Sync to 3ds Max", "3ds Max"},
                {true, 0, "Sync to Blender", "Blender"},
                {true, 7, "Sync to Blender", "Blender"}};
    for (const auto& r : rows) {
        const app::SyncButtonTexts t = app::SyncButtonTextsFor(r.connected, r.kind);
        EXPECT_STREQ(t.label, r.label);
        EXPECT_STREQ(t.host, r.host);
    }
    AppSettings s;
    app::ShellScene scene;
    scene.settings = &s;
    scene.ReplaceLiveMesh(StripMesh(), false);
    app::InitShellOperators(scene);
    auto labels = [&](int g) {
        std::vector<std::string> out;
        for (const app::TopBarButton& b : app::TopBarVisibleButtons(scene, g)) out.emplace_back(b.label);
        return out;
    };
    EXPECT_EQ(labels(0), (std::vector<std::string>{"Auto-Sync", "Sync to DCC"})) << "no ZBrush button without SubTools";
    EXPECT_EQ(labels(4).front(), "Unwrap");
    JobsOf(*scene.canvas).job.job_running = true;
    EXPECT_EQ(labels(4).front(), "Cancel (Esc)") << "at the front of the Unwrap section while a job runs";
    EXPECT_TRUE(app::IsCommandEnabled(scene, "cancel_compute"));
    EXPECT_FALSE(app::IsCommandEnabled(scene, "unwrap")) << "the rest of the section waits";
    EXPECT_TRUE(app::IsCommandEnabled(scene, "win_tool_shelf")) << "the View section's window toggles stay usable";
    EXPECT_TRUE(app::RunShellCommand(scene, "cancel_compute"));
    EXPECT_TRUE(JobsOf(*scene.canvas).job.job_cancel.load());
    JobsOf(*scene.canvas).job.job_running = false;
    JobsOf(*scene.canvas).job.job_cancel = false;
}

TEST(ShellTopBar, CardsFlowOntoRowsAndTheHeightFollows) {
    // Bar from x 0 to 300 at scale 1; cards 14 px of padding beyond their needs.
    app::TopBarFlow flow(1.0f, 0.0f, 300.0f, 10.0f);
    float x = 0, y = 0;
    flow.Place(120, 40, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 10);
    flow.Finish(x, y, 120, 40);
    EXPECT_FLOAT_EQ(flow.cursor_x, 126);
    flow.Place(150, 40, x, y);  // 126 + 150 fits before 300
    EXPECT_EQ(x, 126);
    EXPECT_EQ(y, 10);
    flow.Finish(x, y, 150, 44);
    flow.Place(100, 40, x, y);  // 282 + 100 does not: a new row below the tallest card
    EXPECT_EQ(x, 0);
    EXPECT_FLOAT_EQ(y, 10 + 44 + 5);
    flow.Finish(x, y, 100, 40);
    // A card wider than the whole bar starts a row of its own.
    flow.Place(900, 40, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_FLOAT_EQ(y, 59 + 40 + 5);
    flow.Finish(x, y, 300, 70);
    EXPECT_FLOAT_EQ(app::TopBarHeight(flow.row_bottom, 0, 1, 40), 104 + 70 + 5);
    EXPECT_FLOAT_EQ(app::TopBarHeight(12, 0, 1, 40), 50) << "at least one card row plus 10s";

    // Button widths by icon mode.
    EXPECT_FLOAT_EQ(app::TopBarButtonWidthFor(1, 50, 20, 4, 16, 1), 28);
    EXPECT_FLOAT_EQ(app::TopBarButtonWidthFor(1, 50, 30, 4, 16, 1), 34);
    EXPECT_FLOAT_EQ(app::TopBarButtonWidthFor(2, 50, 20, 4, 16, 1), 60);
    EXPECT_FLOAT_EQ(app::TopBarButtonWidthFor(0, 50, 20, 4, 16, 1), 60 + 14.4f + 6.08f);

    // Every built-in button names a known label and command id.
    std::set<std::string> gui_ids;
    for (int g = 0; g < 9; ++g)
        for (const auto& b : app::TopBarSectionButtons(g)) {
            EXPECT_TRUE(gui_ids.insert(b.id).second) << b.id;
            EXPECT_EQ(std::string(b.id).rfind("##top_", 0), 0u) << b.id;
            EXPECT_NE(std::string(b.op_id), "");
        }
    EXPECT_TRUE(app::TopBarSectionButtons(8).empty());
    EXPECT_TRUE(app::TopBarSectionButtons(9).empty());
    EXPECT_STREQ(app::kTbGroupNames[4], "Unwrap");
}

}  // namespace

namespace {

TEST(ShellTopBar, ReorderMoveHideAndResetRequests) {
    AppSettings s;
    s.ResetTopBarLayout();
    using O = std::vector<int>;
    app::TopBarRequests r;
    EXPECT_FALSE(app::ApplyTopBarRequests(s, r)) << "no request, no change";

    r.drag_source = 1;  // Sel Mode dropped on View lands after it
    r.drop_target = 6;
    EXPECT_TRUE(app::ApplyTopBarRequests(s, r));
    EXPECT_EQ(s.tb_grp_order, (O{0, 2, 3, 4, 5, 6, 1, 7, 8}));
    r = {};
    r.drag_source = 6;  // View, now left of Sel Mode, dragged onto it lands after it
    r.drop_target = 1;
    app::ApplyTopBarRequests(s, r);
    EXPECT_EQ(s.tb_grp_order, (O{0, 2, 3, 4, 5, 1, 6, 7, 8}));
    s.ResetTopBarLayout();
    r.drag_source = 6;
    r.drop_target = 1;
    app::ApplyTopBarRequests(s, r);
    EXPECT_EQ(s.tb_grp_order, (O{0, 6, 1, 2, 3, 4, 5, 7, 8}));

    // Move left/right skip hidden sections; at the visible ends nothing moves.
    s.ResetTopBarLayout();  // 5 (Pack) hidden
    r = {};
    r.move_right = 4;
    EXPECT_TRUE(app::ApplyTopBarRequests(s, r));
    EXPECT_EQ(s.tb_grp_order, (O{0, 1, 2, 3, 6, 5, 4, 7, 8}));
    r = {};
    r.move_left = 0;
    EXPECT_FALSE(app::ApplyTopBarRequests(s, r));
    s.tb_grp_vis[0] = false;
    r.move_left = 1;
    EXPECT_FALSE(app::ApplyTopBarRequests(s, r)) << "only hidden sections before it";
    r = {};
    r.move_right = 12;
    EXPECT_FALSE(app::ApplyTopBarRequests(s, r)) << "a group outside 0..8";

    // Remove hides; showing again expands; reset restores the defaults.
    r = {};
    r.remove = 3;
    app::ApplyTopBarRequests(s, r);
    EXPECT_FALSE(s.tb_grp_vis[3]);
    s.tb_grp_customized[3] = false;
    r = {};
    r.toggle_visible = 3;
    app::ApplyTopBarRequests(s, r);
    EXPECT_TRUE(s.tb_grp_vis[3]);
    EXPECT_TRUE(s.tb_grp_customized[3]);
    s.tb_grp_extra[2] = {"some_op"};
    r = {};
    r.reset = true;
    EXPECT_TRUE(app::ApplyTopBarRequests(s, r));
    EXPECT_EQ(s.tb_grp_order, (O{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(s.tb_grp_vis[5]);
    EXPECT_FALSE(s.tb_grp_vis[7]);
    EXPECT_FALSE(s.tb_grp_vis[8]);
    EXPECT_TRUE(s.tb_grp_vis[0]);
    EXPECT_TRUE(s.tb_grp_extra[2].empty());
}

}  // namespace

// The top bar's Custom section: pinned registry ids run through the
// registry, catalogue-only widgets draw their own control, unknown ids are
// left out.
TEST_F(HeadlessGui, TopBarCustomSectionDrawsAndRunsPinnedIds) {
    app::InitShellOperators(scene);
    settings.top_bar_custom_items = {"view_wireframe", "slim_iter", "no_such_tool"};
    settings.tb_grp_vis[8] = true;
    settings.tb_grp_customized[8] = true;
    settings.show_top_bar = true;
    float h = 38.0f;
    auto frame = [&](ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        h = app::DrawTopBar(scene, h);
        ImGui::Render();
    };
    frame(ImVec2(-1, -1), false);
    frame(ImVec2(-1, -1), false);
    ImGuiWindow* bar = ImGui::FindWindowByName("##UnifiedTopCommandBar");
    ASSERT_NE(bar, nullptr);
    // Each pinned button lives under its position in the list.
    auto seed = [&](int i) { return ImHashData(&i, sizeof i, bar->ID); };
    // An icon button is known by its id text, a text button (no icon) by
    // label and id text.
    const ImGuiID wire_icon = ImHashStr("##top_custom_view_wireframe", 0, seed(0));
    const ImGuiID wire_text = ImHashStr(
        (vesk_uv::OperatorSearch::FindOperator("view_wireframe")->name + "##top_custom_view_wireframe").c_str(), 0,
        seed(0));
    const ImGuiID slider = ImHashStr("##slim_it", 0, seed(1));
    bool saw_slider = false;
    std::optional<ImVec2> at;
    for (float y = bar->Pos.y + 2; y < bar->Pos.y + bar->Size.y; y += 4)
        for (float x = bar->Pos.x + 4; x < bar->Pos.x + bar->Size.x; x += 8) {
            frame(ImVec2(x, y), false);
            if (GImGui->HoveredId == slider) saw_slider = true;
            if ((GImGui->HoveredId == wire_icon || GImGui->HoveredId == wire_text) && !at) at = ImVec2(x, y);
        }
    ASSERT_TRUE(at.has_value()) << "the pinned registry id has a button";
    const int before = WinOf(*scene.canvas).view.wireframe_mode;
    frame(*at, true);
    frame(*at, false);
    EXPECT_NE(WinOf(*scene.canvas).view.wireframe_mode, before) << "and it runs the operator";
    EXPECT_TRUE(saw_slider) << "the catalogue-only slider draws its own control";
}

TEST(ShellMenu, TheRegistryForgetsTheScenesViewsWithThem) {
    {
        AppSettings s;
        app::ShellScene scene;
        scene.settings = &s;
        app::InitShellOperators(scene);
        EXPECT_NE(vesk_uv::OperatorSearch::FindOperator("unwrap"), nullptr);
    }
    EXPECT_EQ(vesk_uv::OperatorSearch::FindOperator("unwrap"), nullptr);
    EXPECT_FALSE(vesk_uv::OperatorSearch::IsComputeJobRunning());
    vesk_uv::OperatorSearch::ExecuteOperator("unwrap");  // nothing left to reach
}

namespace {

TEST(ShellTopBar, LabelsFiltersDropsAndGlowRules) {
    const std::pair<const char*, const char*> labels[] = {{"Unwrap (LSCM)", "Unwrap"},
                                                          {"Relax SLIM (Pin Borders)", "Relax SLIM"},
                                                          {"  Pack (a (b) c) Final ", "Pack  Final"},
                                                          {"Stray ) paren", "Stray  paren"},
                                                          {"(only brackets)", "(only brackets)"}};
    for (const auto& [name, want] : labels) EXPECT_EQ(app::ShortOperatorLabel(name), want) << name;

    EXPECT_TRUE(app::ContainsIgnoreCase("Unwrap", ""));
    EXPECT_FALSE(app::ContainsIgnoreCase("ab", "abc"));
    EXPECT_TRUE(app::ContainsIgnoreCase("Final Pack (High Precision)", "PRECISION"));
    EXPECT_FALSE(app::ContainsIgnoreCase("Final Pack", "packs"));
    EXPECT_TRUE(app::PickerEntryPasses("Rectify", "Unwrap & Pack", "Straightens strips", "unwrap"));
    EXPECT_TRUE(app::PickerEntryPasses("Rectify", "Unwrap & Pack", "Straightens strips", "STRIP"));
    EXPECT_FALSE(app::PickerEntryPasses("Rectify", "Unwrap & Pack", "Straightens strips", "weld"));

    // A tool dropped on a Custom button: present ids swap, others go before it.
    std::vector<std::string> list{"a", "b", "c"};
    EXPECT_TRUE(app::DropOnCustomButton(list, 0, "c"));
    EXPECT_EQ(list, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_TRUE(app::DropOnCustomButton(list, 1, "d"));
    EXPECT_EQ(list, (std::vector<std::string>{"c", "d", "b", "a"}));
    EXPECT_FALSE(app::DropOnCustomButton(list, 1, "d")) << "dropped on itself";
    EXPECT_FALSE(app::DropOnCustomButton(list, 9, "e"));
    EXPECT_FALSE(app::DropOnCustomButton(list, 0, ""));

    // Next-step glow by hint byte, pack mode, running pack and auto-sync.
    const struct {
        uint8_t hint;
        int pack_mode;
        bool running, auto_sync;
        bool unwrap, draft, final_pack, sync;
    } glow[] = {{0, 0, false, false, false, false, false, false}, {1, 0, false, false, true, false, false, false},
                {2, 0, false, false, false, true, false, false},  {2, 1, false, false, false, false, true, false},
                {2, 1, true, false, false, false, false, false},  {3, 0, false, false, false, false, false, true},
                {3, 0, false, true, false, false, false, false}};
    for (const auto& r : glow) {
        const app::NextStepGlow g = app::NextStepGlowFor(r.hint, r.pack_mode, r.running, r.auto_sync);
        EXPECT_EQ(g.unwrap, r.unwrap) << int(r.hint);
        EXPECT_EQ(g.draft_pack, r.draft) << int(r.hint) << r.pack_mode;
        EXPECT_EQ(g.final_pack, r.final_pack) << int(r.hint) << r.pack_mode << r.running;
        EXPECT_EQ(g.sync, r.sync) << int(r.hint) << r.auto_sync;
    }
    // After a pod the next tool wraps only when the section cannot fit.
    EXPECT_FALSE(app::PodWrapsBelow(500, 0, 800, 1));
    EXPECT_TRUE(app::PodWrapsBelow(790, 0, 800, 1));
    EXPECT_TRUE(app::PodWrapsBelow(121, 0, 100, 1)) << "at least 120 pixels";

    // A widget dropped on a section joins its extra list once and expands it;
    // on Custom it joins the custom list.
    AppSettings s;
    s.ResetTopBarLayout();
    s.tb_grp_customized[3] = false;
    app::TopBarRequests r;
    r.widget_group = 3;
    r.widget_id = "unwrap";
    EXPECT_TRUE(app::ApplyTopBarRequests(s, r));
    EXPECT_EQ(s.tb_grp_extra[3], (std::vector<std::string>{"unwrap"}));
    EXPECT_TRUE(s.tb_grp_customized[3]);
    EXPECT_FALSE(app::ApplyTopBarRequests(s, r)) << "already in the section";
    r.widget_group = 8;
    r.widget_id = "rectify";
    s.top_bar_custom_items.clear();
    EXPECT_TRUE(app::ApplyTopBarRequests(s, r));
    EXPECT_EQ(s.top_bar_custom_items, (std::vector<std::string>{"rectify"}));
    r.widget_id.clear();
    r.widget_group = 2;
    EXPECT_FALSE(app::ApplyTopBarRequests(s, r)) << "an empty id";
}

TEST(ShellTopBar, LabelsFollowThePackAndTheHiddenPolygons) {
    AppSettings s;
    app::ShellScene scene;
    scene.settings = &s;
    scene.ReplaceLiveMesh(StripMesh(), false);
    app::InitShellOperators(scene);
    auto label = [&](int g, std::string_view op) {
        for (const app::TopBarButton& b : app::TopBarVisibleButtons(scene, g))
            if (b.op_id == op) return std::string(b.label);
        return std::string();
    };
    EXPECT_EQ(label(5, "pack_final"), "Final Pack");
    EXPECT_EQ(label(6, "isolate_toggle"), "Isolate");
    JobsOf(*scene.canvas).pack.pack_running = true;
    scene.selection.hidden_poly_count = 2;
    EXPECT_EQ(label(5, "pack_final"), "Stop Pack");
    EXPECT_EQ(label(6, "isolate_toggle"), "Isolated");
    EXPECT_TRUE(app::IsCommandTicked(scene, "isolate_toggle"));
    JobsOf(*scene.canvas).pack.pack_running = false;
    scene.selection.hidden_poly_count = 0;
}

}  // namespace

// The bar as a user meets it: pods open with their tools, their controls
// act on the selection, the editor and the settings, every layout change is
// saved at once, extra buttons run their operator, the glow follows the hint.
class TopBarGui : public HeadlessGui {
protected:
    void SetUp() override {
        HeadlessGui::SetUp();
        app::InitShellOperators(scene);
        settings.show_top_bar = true;
        settings.toolbar_icon_mode = 2;  // text buttons: ids are label + id text
        settings.ResetTopBarLayout();
        for (bool& e : settings.tb_grp_customized) e = true;
        scene.save_settings = [this] { ++saves; };
        Frame(ImVec2(-1, -1), false);
        Frame(ImVec2(-1, -1), false);
    }
    void Frame(ImVec2 mouse, bool down) {
        plyra_test::PointerFrame(mouse, down, [&] { height = app::DrawTopBar(scene, height); });
    }
    ImGuiWindow* BarWindow() { return ImGui::FindWindowByName("##UnifiedTopCommandBar"); }
    // Where the item of this id is hovered, scanning the bar.
    std::optional<ImVec2> Find(ImGuiID id) {
        ImGuiWindow* bar = BarWindow();
        if (bar == nullptr) return std::nullopt;
        for (float y = bar->Pos.y + 2; y < bar->Pos.y + bar->Size.y; y += 3)
            for (float x = bar->Pos.x + 2; x < bar->Pos.x + bar->Size.x; x += 6) {
                Frame(ImVec2(x, y), false);
                if (GImGui->HoveredId == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }
    bool Click(ImGuiID id) {
        const std::optional<ImVec2> at = Find(id);
        if (!at) return false;
        Frame(*at, true);
        Frame(*at, false);
        Frame(*at, false);
        return true;
    }
    ImGuiID Id(const char* text, std::optional<int> push = std::nullopt) {
        ImGuiID seed = BarWindow()->ID;
        if (push) seed = ImHashData(&*push, sizeof(int), seed);
        return ImHashStr(text, 0, seed);
    }
    float height = 38.0f;
    int saves = 0;
};

TEST_F(TopBarGui, ToolPodsActOnSelectionEditorAndSettings) {
    // Box: the mode pills and the shortest-path pill.
    ASSERT_TRUE(Click(Id("Box##top_sh_box")));
    EXPECT_EQ(scene.selection.shape_tool, SelectionShape::Box);
    ASSERT_TRUE(Click(Id("+Add##bmode_add"))) << "the Box pod opens with the tool";
    EXPECT_EQ(scene.selection.box_select_mode, BoxSelectMode::Add);
    ASSERT_TRUE(Click(Id("Inter##bmode_int")));
    EXPECT_EQ(scene.selection.box_select_mode, BoxSelectMode::Intersect);
    const bool path = settings.edge_shortest_path_mode;
    const int before = saves;
    ASSERT_TRUE(Click(Id(path ? "Path: ON##box_sp" : "Path##box_sp")));
    EXPECT_NE(settings.edge_shortest_path_mode, path);
    EXPECT_EQ(saves, before + 1) << "saved at once";

    // Relax brush: the Box pod closes, the Relax pod holds strength and borders.
    ASSERT_TRUE(Click(Id("Relax##top_sh_rbrush")));
    EXPECT_EQ(scene.selection.shape_tool, SelectionShape::RelaxBrush);
    EXPECT_FALSE(Find(Id("+Add##bmode_add")).has_value());
    EXPECT_TRUE(Find(Id("##relax_str")).has_value());
    const bool hold = JobsOf(*scene.canvas).relax.hold_borders;
    ASSERT_TRUE(Click(Id(hold ? "Hold Borders: ON##relax_hb" : "Hold Borders##relax_hb")));
    EXPECT_NE(JobsOf(*scene.canvas).relax.hold_borders, hold);

    // Angle: two sliders; a tool change forgets the parked live wire.
    scene.selection.live_wire_parked = 1;
    ASSERT_TRUE(Click(Id("Angle##top_sh_angle")));
    EXPECT_EQ(scene.selection.live_wire_parked, 0);
    EXPECT_TRUE(Find(Id("##top_angle_slider")).has_value());
    EXPECT_TRUE(Find(Id("##top_blank_spaces_slider")).has_value());
    EXPECT_FALSE(Find(Id("##relax_str")).has_value());

    // While a job runs the tools do not react.
    JobsOf(*scene.canvas).job.job_running = true;
    Click(Id("Lasso##top_sh_lasso"));
    EXPECT_EQ(scene.selection.shape_tool, SelectionShape::Angle);
    JobsOf(*scene.canvas).job.job_running = false;
}

TEST_F(TopBarGui, CustomiseModeExtraButtonsAndTheManageButton) {
    // An extra button on the Seams section runs its operator.
    settings.tb_grp_extra[3] = {"view_wireframe", "no_such_operator"};
    Frame(ImVec2(-1, -1), false);
    const std::string label = app::ShortOperatorLabel(vesk_uv::OperatorSearch::FindOperator("view_wireframe")->name);
    const ImGuiID ext = Id((label + "##tb_ext_3_view_wireframe").c_str(), 4000 + 300);
    const int wire = WinOf(*scene.canvas).view.wireframe_mode;
    ASSERT_TRUE(Click(ext));
    EXPECT_NE(WinOf(*scene.canvas).view.wireframe_mode, wire);

    // Customise mode: remove buttons beside extras, four squares per header.
    settings.enable_ui_customize = true;
    Frame(ImVec2(-1, -1), false);
    int before = saves;
    ASSERT_TRUE(Click(Id("x##rm_ext", 4000 + 300)));
    EXPECT_EQ(settings.tb_grp_extra[3], (std::vector<std::string>{"no_such_operator"}))
        << "unknown ids stay in the settings";
    EXPECT_EQ(saves, before + 1);

    before = saves;
    const ImGuiID remove_seams = ImHashStr("##tb_rm_mini", 0, ImHashData(std::array<int, 1>{1003}.data(), sizeof(int), BarWindow()->ID));
    ASSERT_TRUE(Click(remove_seams));
    EXPECT_FALSE(settings.tb_grp_vis[3]);
    EXPECT_EQ(saves, before + 1);

    // The empty Custom section shows its "+ Add" only in customise mode.
    settings.tb_grp_vis[8] = true;
    settings.top_bar_custom_items.clear();
    Frame(ImVec2(-1, -1), false);
    EXPECT_TRUE(Find(Id("+ Add##top_drop")).has_value());
    settings.enable_ui_customize = false;
    Frame(ImVec2(-1, -1), false);
    EXPECT_FALSE(Find(Id("+ Add##top_drop")).has_value());

    // The manage button opens its popup.
    ASSERT_TRUE(Click(Id("+##tb_manage_btn")));
    EXPECT_FALSE(GImGui->OpenPopupStack.empty());
}

// The add-button picker clicked through: "+ Add" opens it, typing in its
// filter leaves exactly the entries the filter rule passes, a click on an
// entry adds it to the section (saved at once) and a second click removes it.
TEST_F(TopBarGui, ThePickerListFiltersAndToggles) {
    settings.enable_ui_customize = true;
    settings.tb_grp_vis[8] = true;
    settings.top_bar_custom_items.clear();
    Frame(ImVec2(-1, -1), false);
    auto popup = []() -> ImGuiWindow* {
        return GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    };
    // Every item of `w` the pointer can hover, by a scan of its rectangle.
    auto hoverable = [&](ImGuiWindow* w) {
        std::set<ImGuiID> ids;
        const ImVec2 p = w->Pos, sz = w->Size;
        for (float y = p.y + 2; y < p.y + sz.y; y += 3)
            for (float x = p.x + 30; x < p.x + sz.x; x += 60) {
                Frame(ImVec2(x, y), false);
                if (GImGui->HoveredId != 0) ids.insert(GImGui->HoveredId);
            }
        return ids;
    };
    auto click_in = [&](ImGuiWindow* w, ImGuiID id) {
        for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3)
            for (float x = w->Pos.x + 30; x < w->Pos.x + w->Size.x; x += 60) {
                Frame(ImVec2(x, y), false);
                if (GImGui->HoveredId != id) continue;
                Frame(ImVec2(x, y), true);
                Frame(ImVec2(x, y), false);
                Frame(ImVec2(x, y), false);
                return true;
            }
        return false;
    };
    auto open_and_filter = [&](const char* needle) {
        if (!Click(Id("+ Add##top_drop"))) return static_cast<ImGuiWindow*>(nullptr);
        ImGuiWindow* pop = popup();
        if (pop == nullptr || !click_in(pop, ImHashStr("##tb_add_flt", 0, pop->ID))) return pop;
        ImGui::GetIO().AddInputCharactersUTF8(needle);
        Frame(ImVec2(pop->Pos.x + 2, pop->Pos.y + 2), false);
        Frame(ImVec2(pop->Pos.x + 2, pop->Pos.y + 2), false);
        return pop;
    };
    auto list_of = [](ImGuiWindow* pop) -> ImGuiWindow* {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->ParentWindow == pop && (w->Flags & ImGuiWindowFlags_ChildWindow) && w->Active) return w;
        return nullptr;
    };
    const auto& ops = vesk_uv::OperatorSearch::GetOperators();
    auto entry_id = [](ImGuiWindow* list, const vesk_uv::OperatorSearch::OperatorEntry& op) {
        return ImHashStr(op.name.c_str(), 0, ImHashStr(op.id.c_str(), 0, list->ID));
    };
    for (const char* needle : {"wire", "zzqq"}) {
        SCOPED_TRACE(needle);
        ImGuiWindow* pop = open_and_filter(needle);
        ASSERT_NE(pop, nullptr) << "the picker opened";
        ImGuiWindow* list = list_of(pop);
        ASSERT_NE(list, nullptr);
        const std::set<ImGuiID> seen = hoverable(list);
        size_t passing = 0;
        for (const auto& op : ops) {
            const bool passes = app::PickerEntryPasses(op.name, op.category, op.description, needle);
            passing += passes;
            EXPECT_EQ(seen.count(entry_id(list, op)) != 0, passes) << op.id;
        }
        EXPECT_EQ(seen.size(), passing) << "nothing else in the list is clickable";
        if (std::string(needle) == "zzqq") EXPECT_EQ(passing, 0u);
        else EXPECT_GT(passing, 0u);
        ImGui::ClosePopupToLevel(0, false);
        Frame(ImVec2(-1, -1), false);
    }
    // A click adds the entry to the Custom section, a second removes it.
    const vesk_uv::OperatorSearch::OperatorEntry* wire = vesk_uv::OperatorSearch::FindOperator("view_wireframe");
    ASSERT_NE(wire, nullptr);
    for (const bool in : {true, false}) {
        ImGuiWindow* pop = open_and_filter("wire");
        ASSERT_NE(pop, nullptr);
        ImGuiWindow* list = list_of(pop);
        ASSERT_NE(list, nullptr);
        const int before = saves;
        ASSERT_TRUE(click_in(list, entry_id(list, *wire)));
        EXPECT_EQ(settings.IsInTopBarGroup(8, "view_wireframe"), in);
        EXPECT_EQ(saves, before + 1) << "saved at once";
        ImGui::ClosePopupToLevel(0, false);
        Frame(ImVec2(-1, -1), false);
    }
}

TEST_F(TopBarGui, TheNextStepGlowFollowsTheEditorsHint) {
    const ImGuiID unwrap = Id("##tb_hint_unwrap");
    const ImGuiID draft = Id("##tb_hint_pack_draft");
    auto value = [](ImGuiID id) { return UiAnim::StateMap().count(id) ? UiAnim::StateMap()[id] : -1.0f; };
    EXPECT_EQ(value(unwrap), 0.0f);
    DocOf(*scene.canvas).workflow_hint = 1;
    ImGui::GetIO().DeltaTime = 0.05f;
    for (int i = 0; i < 3; ++i) Frame(ImVec2(-1, -1), false);
    const float rising = value(unwrap);
    EXPECT_GT(rising, 0.005f);
    EXPECT_LT(rising, 1.0f) << "it fades in";
    for (int i = 0; i < 60; ++i) Frame(ImVec2(-1, -1), false);
    EXPECT_EQ(value(unwrap), 1.0f);
    DocOf(*scene.canvas).workflow_hint = 2;  // pack next; Pack is shown
    settings.tb_grp_vis[5] = true;
    for (int i = 0; i < 60; ++i) Frame(ImVec2(-1, -1), false);
    EXPECT_EQ(value(unwrap), 0.0f);
    EXPECT_EQ(value(draft), 1.0f);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
}

TEST_F(TopBarGui, BridgeSectionSyncRequestToggleAndHint) {
    // The sync button asks the frame loop for a sync by hand.
    ASSERT_TRUE(Click(Id("Sync to DCC##top_send_blender")));
    EXPECT_TRUE(scene.manual_sync_requested);
    scene.manual_sync_requested = false;
    // Auto-Sync flips the setting and saves at once (no live bridge here).
    const bool was = settings.bridge_auto_sync_enabled;
    const int before = saves;
    ASSERT_TRUE(Click(Id("Auto-Sync##top_auto_sync_toggle")));
    EXPECT_NE(settings.bridge_auto_sync_enabled, was);
    EXPECT_EQ(saves, before + 1);
    // A result waiting to be synced by hand lights the sync button.
    settings.bridge_auto_sync_enabled = false;
    const ImGuiID hint = Id("##tb_hint_sync");
    DocOf(*scene.canvas).workflow_hint = 3;
    ImGui::GetIO().DeltaTime = 0.05f;
    for (int i = 0; i < 60; ++i) Frame(ImVec2(-1, -1), false);
    EXPECT_EQ(UiAnim::StateMap()[hint], 1.0f);
    EXPECT_EQ(DocOf(*scene.canvas).workflow_hint, 3) << "auto-sync is off: the hint stays";
    // While a job runs the sync button waits; Auto-Sync still reacts.
    JobsOf(*scene.canvas).job.job_running = true;
    Click(Id("Sync to DCC##top_send_blender"));
    EXPECT_FALSE(scene.manual_sync_requested);
    ASSERT_TRUE(Click(Id("Auto-Sync##top_auto_sync_toggle")));
    EXPECT_TRUE(settings.bridge_auto_sync_enabled);
    EXPECT_EQ(DocOf(*scene.canvas).workflow_hint, 0) << "turning auto-sync on clears the sync hint";
    JobsOf(*scene.canvas).job.job_running = false;
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
}
