// The start-up's command-line, backend-choice, window-size and idle rules
// as tables of cases.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/frame_diagnostics.h"
#include "app/idle_throttle.h"
#include "app/key_tap_keeper.h"
#include "app/ui_warm_heap.h"
#include "app/window_chrome.h"
#include "diag/version.h"

using namespace plyra::app;

namespace {
std::vector<std::string> Argv(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "Plyra");
    return rest;
}
}  // namespace

TEST(CommandLine, CrashLoggerSwitches) {
    struct Case {
        std::vector<std::string> args;
        bool crash, silent;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"--test-crash-logger"}, true, false},
        {{"--test-crash-logger-silent"}, true, true},
        {{"--TEST-CRASH-LOGGER"}, false, false},
        {{"x.obj", "--test-crash-logger", "--test-crash-logger-silent"}, true, true},
    };
    for (const Case& c : cases) {
        const auto s = ParseCrashLoggerSwitches(Argv(c.args));
        EXPECT_EQ(s.crash_test, c.crash);
        EXPECT_EQ(s.silent, c.silent);
    }
    // Argument 0 is never examined.
    EXPECT_FALSE(ParseCrashLoggerSwitches({"--test-crash-logger"}).crash_test);
}

TEST(CommandLine, HeadlessModesAndGozArguments) {
    struct Case {
        std::vector<std::string> args;
        HeadlessMode mode;
        std::string mesh, diag_mode, bench;
        bool goz;
        std::vector<std::string> goz_files;
    };
    using H = HeadlessMode;
    const Case cases[] = {
        {{}, H::None, "", "imported", "", false, {}},
        {{"--TEST-GOZ"}, H::None, "", "imported", "", false, {}},  // case-sensitive, not ".goz"
        {{"--test-goz", "--test-unlimited"}, H::GoZSelfTest, "", "imported", "", false, {}},
        {{"--test-unlimited", "--test-goz"}, H::ManyObjects, "", "imported", "", false, {}},
        {{"--goz", "a.goz", "b.GOZ", "--bench-autoseam", "c.goz"}, H::SeamBenchmark, "", "imported", "", true,
         {"a.goz", "b.GOZ"}},
        {{"--bench-compute="}, H::ComputeBenchmark, "", "imported", "", false, {}},
        {{"--bench-compute", "-x"}, H::ComputeBenchmark, "", "imported", "", false, {}},
        {{"--bench-compute", "proj.plyra"}, H::ComputeBenchmark, "", "imported", "proj.plyra", false, {}},
        {{"--bench-compute=a b=c"}, H::ComputeBenchmark, "", "imported", "a b=c", false, {}},
        {{"--bench-compute"}, H::ComputeBenchmark, "", "imported", "", false, {}},
        {{"--diag-uv"}, H::UvDiagnostic, "", "imported", "", false, {}},
        {{"--diag-uv", "m.obj", "unwrap"}, H::UvDiagnostic, "m.obj", "unwrap", "", false, {}},
        {{"--diag-uv", "m.obj"}, H::UvDiagnostic, "m.obj", "imported", "", false, {}},
        {{"--diag-uv", "m.obj", "-v"}, H::UvDiagnostic, "m.obj", "imported", "", false, {}},
        {{"--diag-uv", "-v", "unwrap"}, H::UvDiagnostic, "", "imported", "", false, {}},
        {{".goz", "x.GoZ", "goz", "a.go"}, H::None, "", "imported", "", true, {".goz", "x.GoZ"}},
        {{"-goz"}, H::None, "", "imported", "", true, {}},
        {{"--GOZ"}, H::None, "", "imported", "", false, {}},
        {{"--bench-computex"}, H::None, "", "imported", "", false, {}},
    };
    for (const Case& c : cases) {
        const StartRequest r = ParseStartRequest(Argv(c.args));
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.mode, c.mode) << what;
        EXPECT_EQ(r.diag_mesh_path, c.mesh) << what;
        EXPECT_EQ(r.diag_mode, c.diag_mode) << what;
        EXPECT_EQ(r.bench_argument, c.bench) << what;
        EXPECT_EQ(r.goz_request, c.goz) << what;
        EXPECT_EQ(r.goz_files, c.goz_files) << what;
    }
    EXPECT_STREQ(HeadlessSwitch(HeadlessMode::ComputeBenchmark), "--bench-compute");
    EXPECT_STREQ(HeadlessSwitch(HeadlessMode::UvDiagnostic), "--diag-uv");
}

TEST(CommandLine, BackendChoiceSettingsThenEnvironmentThenSwitches) {
    struct Case {
        int set_compute, set_renderer;
        const char* env_compute;
        int manager_mode;
        const char* env_renderer;
        std::string line;
        int compute, renderer;
        bool override_;
    };
    const Case cases[] = {
        {1, 2, nullptr, 0, nullptr, "", 1, 2, false},
        {7, -3, nullptr, 0, nullptr, "", 2, 0, false},  // settings clamped
        {1, 0, "opengl", 2, nullptr, "", 2, 0, false},  // the manager read the variable
        {1, 0, "", 2, nullptr, "", 1, 0, false},        // empty variable: settings
        {0, 1, nullptr, 0, "OPENGL", "", 0, 2, true},
        {0, 1, nullptr, 0, "Gl", "", 0, 2, true},
        {0, 2, nullptr, 0, "dx12", "", 0, 1, true},
        {0, 2, nullptr, 0, "D3D12", "", 0, 1, true},
        {0, 2, nullptr, 0, "auto", "", 0, 0, true},
        {0, 2, nullptr, 0, "vulkan", "", 0, 2, false},
        {0, 2, nullptr, 0, "", "", 0, 2, false},
        {0, 2, nullptr, 0, " opengl", "", 0, 2, false},  // compared whole
        {0, 0, nullptr, 0, "opengl", "--RENDERER=DX12", 0, 1, true},  // switch over environment
        {0, 0, nullptr, 0, nullptr, "--renderer gl", 0, 0, false},     // "gl" only with "="
        {0, 0, nullptr, 0, nullptr, "--renderer=gl", 0, 2, true},
        {0, 0, nullptr, 0, nullptr, "--renderer dx12 --renderer opengl", 0, 2, true},
        {0, 0, nullptr, 0, nullptr, "--renderer auto", 0, 0, true},
        {0, 0, nullptr, 0, nullptr, "--backend gl", 0, 0, false},
        {0, 0, nullptr, 0, nullptr, "--backend=gl", 2, 0, false},
        {0, 0, nullptr, 0, nullptr, "--backend=cuda --backend=opengl", 2, 0, false},
        {0, 0, nullptr, 0, nullptr, "--backend cuda", 1, 0, false},
        {2, 0, nullptr, 0, nullptr, "--backend=auto", 0, 0, false},
        {1, 0, "cuda", 1, nullptr, "x.obj --backend opengl", 2, 0, false},  // switch over environment
    };
    for (const Case& c : cases) {
        const BackendChoice b =
            ChooseBackends(c.set_compute, c.set_renderer, c.env_compute, c.manager_mode, c.env_renderer, c.line);
        EXPECT_EQ(b.compute_mode, c.compute) << c.line << " env=" << (c.env_renderer ? c.env_renderer : "-");
        EXPECT_EQ(b.renderer_mode, c.renderer) << c.line << " env=" << (c.env_renderer ? c.env_renderer : "-");
        EXPECT_EQ(b.renderer_override, c.override_) << c.line;
    }
    EXPECT_EQ(JoinedCommandLine({"Plyra", "--renderer", "dx12"}), "--renderer dx12");
}

TEST(WindowChrome, NinetyPercentOfTheWorkAreaCentredAndTruncated) {
    struct Case {
        int ax, ay, aw, ah;
        bool have;
        WindowRect want;
    };
    const Case cases[] = {
        {0, 0, 1600, 1000, true, {80, 50, 1440, 900}},
        {0, 0, 1601, 1001, true, {80, 50, 1440, 900}},    // 1440.9 and 900.9 truncated
        {100, 20, 1920, 1040, true, {196, 72, 1728, 936}},
        {0, 0, 800, 600, true, {-80, -20, 960, 640}},     // minimum size, still centred
        {0, 0, 951, 633, true, {-4, -3, 960, 640}},       // -9/2 and -7/2 truncate toward zero
        {0, 0, 0, 0, false, {96, 52, 1728, 936}},         // no work area: 1920 x 1040
    };
    for (const Case& c : cases) {
        const WindowRect r = ComputeMainWindowRect(c.ax, c.ay, c.aw, c.ah, c.have);
        EXPECT_EQ(r.width, c.want.width) << c.aw;
        EXPECT_EQ(r.height, c.want.height) << c.ah;
        EXPECT_EQ(r.x, c.want.x) << c.aw;
        EXPECT_EQ(r.y, c.want.y) << c.ah;
    }
}

TEST(WindowChrome, TitleCarriesVersionAndBuild) {
    const std::string t = FormatAppWindowTitle("Plyra - [Standalone / Blender Bridge]");
    EXPECT_EQ(t, std::string("Plyra - [Standalone / Blender Bridge]  |  Open Beta \xE2\x80\xA2 v") +
                     plyra::GetVersionShort() + " (b" + std::to_string(plyra::GetBuildNumber()) + ")");
    EXPECT_EQ(FormatAppWindowTitle("").rfind("  |  Open Beta", 0), 0u);
}

TEST(IdleThrottle, FrameStartSkipsOnlyAfterSixteenIdleFrames) {
    uint32_t n = 0;
    FrameStartState idle;
    // Counter 0..15: drawn; 16 and above: skipped.
    for (uint32_t c : {0u, 1u, 15u}) {
        n = c;
        EXPECT_TRUE(DecideFrameStart(n, idle)) << c;
        EXPECT_EQ(n, c);
    }
    n = 16;
    EXPECT_FALSE(DecideFrameStart(n, idle));
    EXPECT_EQ(n, 16u) << "a skipped iteration leaves the counter";
    FrameStartState first = idle;
    first.first_frame = true;
    EXPECT_TRUE(DecideFrameStart(n, first));
    // Each reason to draw, alone.
    using Field = bool FrameStartState::*;
    struct Reason {
        Field f;
        bool resets_before;  // counter reset before the decision
    };
    const Reason reasons[] = {
        {&FrameStartState::activity, true},       {&FrameStartState::bridge_update_pending, true},
        {&FrameStartState::dropped_files, true},  {&FrameStartState::resize_pending, true},
        {&FrameStartState::font_rebuild, true},   {&FrameStartState::toast_visible, true},
        {&FrameStartState::editor_busy, false},   {&FrameStartState::want_text_input, false},
        {&FrameStartState::mouse_down, false},    {&FrameStartState::item_active, false},
        {&FrameStartState::item_hovered, false},  {&FrameStartState::popup_open, false},
    };
    for (const Reason& r : reasons) {
        FrameStartState s;
        s.*r.f = true;
        n = 40;
        EXPECT_TRUE(DecideFrameStart(n, s));
        EXPECT_EQ(n, 0u);
        // Below the threshold only the first group resets the counter.
        n = 5;
        EXPECT_TRUE(DecideFrameStart(n, s));
        EXPECT_EQ(n, r.resets_before ? 0u : 5u);
    }
}

TEST(IdleThrottle, EndOfFrameWaitsAfterThreeIdleFramesOnlyWhenEnabled) {
    FrameEndState idle;
    for (bool enabled : {true, false}) {
        uint32_t n = 0;
        std::vector<bool> waits;
        for (int i = 0; i < 6; ++i) waits.push_back(AccountFrameEnd(n, idle, enabled));
        EXPECT_EQ(n, 6u);
        const std::vector<bool> want = enabled ? std::vector<bool>{false, false, false, true, true, true}
                                               : std::vector<bool>(6, false);
        EXPECT_EQ(waits, want);
    }
    using Field = bool FrameEndState::*;
    for (Field f : {&FrameEndState::activity, &FrameEndState::dropped_files, &FrameEndState::resize_pending,
                    &FrameEndState::font_rebuild, &FrameEndState::mouse_down, &FrameEndState::item_active,
                    &FrameEndState::want_text_input, &FrameEndState::editor_busy, &FrameEndState::animating,
                    &FrameEndState::view_rendered}) {
        FrameEndState s;
        s.*f = true;
        uint32_t n = 9;
        EXPECT_FALSE(AccountFrameEnd(n, s, true));
        EXPECT_EQ(n, 0u);
    }
    // A hovered item counts only at the start: drawn frames keep coming,
    // each followed by a wait from the fourth idle frame on, and the counter
    // starts again from 0 whenever it passes 15.
    FrameStartState hovered;
    hovered.item_hovered = true;
    uint32_t n = 0;
    int drawn = 0, waits = 0;
    for (int i = 0; i < 40; ++i) {
        if (DecideFrameStart(n, hovered)) {
            ++drawn;
            waits += AccountFrameEnd(n, idle, true) ? 1 : 0;
        }
    }
    EXPECT_EQ(drawn, 40);
    EXPECT_GT(waits, 30);
    EXPECT_LE(n, 16u);
}

TEST(FrameDiagnostics, ToolNamesForTheCrashReport) {
    const char* const want[] = {"LiveWire", "Box", "Lasso", "PaintBrush", "TargetWeld", "RelaxBrush", "Angle",
                                "Other"};
    for (uint32_t t = 0; t < 8; ++t) EXPECT_STREQ(CrashToolName(t), want[t]) << t;
    EXPECT_STREQ(CrashToolName(0xFFFFFFFFu), "Other");
}

// Each script is a run of window-system key and mouse button events and GUI
// frame starts ('|'); the log is what the GUI receives, frame by frame.
TEST(KeyTapKeeper, ATapShorterThanAFrameIsDownForExactlyOneFrame) {
    struct Ev {
        char what;  // 'p' press, 'r' release, 'c' mouse button press, '|' a GUI frame begins
        int key;
    };
    struct Case {
        const char* name;
        std::vector<Ev> script;
        const char* gui;  // "+K" down, "-K" up, K = key number; '|' ends a frame start
        bool held_at_end;
    };
    constexpr int kZ = 90, kCtrl = 341, kShift = 340;
    const Case cases[] = {
        // A press seen by a frame: the release passes at once.
        {"slow press", {{'p', kZ}, {'|', 0}, {'r', kZ}, {'|', 0}}, "+90|-90|", false},
        // Press and release between two frames: the GUI sees the same as for
        // the slow press, the release waiting for the next frame's start.
        {"tap", {{'p', kZ}, {'r', kZ}, {'|', 0}, {'|', 0}}, "+90|-90|", false},
        {"tap, release still held after one frame", {{'p', kZ}, {'r', kZ}, {'|', 0}}, "+90|", true},
        // A chord tapped between frames keeps its modifier down with it, and
        // the releases come in the order they were made.
        {"chord", {{'p', kCtrl}, {'p', kZ}, {'r', kZ}, {'r', kCtrl}, {'|', 0}, {'|', 0}}, "+341+90|-90-341|", false},
        // A modifier a frame has seen, released right after a key tapped
        // under it: it stays down until the key has been seen with it (else
        // Shift+S in a slow frame reads as S).
        {"chord whose modifier a frame saw", {{'p', kCtrl}, {'|', 0}, {'p', kZ}, {'r', kZ}, {'r', kCtrl}, {'|', 0}, {'|', 0}},
         "+341|+90|-90-341|", false},
        // The same with the modifier let go before its key, as xdotool's
        // `key shift+s` does: the frame that sees the key still sees the
        // modifier down.
        {"modifier up first", {{'p', kShift}, {'p', kZ}, {'r', kShift}, {'r', kZ}, {'|', 0}, {'|', 0}},
         "+340+90|-340-90|", false},
        {"modifier a frame saw up first", {{'p', kShift}, {'|', 0}, {'p', kZ}, {'r', kShift}, {'r', kZ}, {'|', 0}, {'|', 0}},
         "+340|+90|-340-90|", false},
        {"two modifiers a frame saw up first",
         {{'p', kCtrl}, {'p', kShift}, {'|', 0}, {'p', kZ}, {'r', kCtrl}, {'|', 0}, {'r', kShift}, {'r', kZ}, {'|', 0}, {'|', 0}},
         "+341+340|+90|-341-340-90||", false},
        // A key the frames have seen, let go while nothing waits: at once.
        {"modifier up after the frame saw the key", {{'p', kShift}, {'p', kZ}, {'|', 0}, {'r', kShift}, {'r', kZ}, {'|', 0}},
         "+340+90|-340-90|", false},
        // A click made under a modifier let go before the next frame: the
        // modifier holds for the frame that sees the click.
        {"modifier up right after a click", {{'p', kShift}, {'|', 0}, {'c', 0}, {'r', kShift}, {'|', 0}, {'|', 0}},
         "+340||-340|", false},
        {"click seen, then the modifier up", {{'p', kShift}, {'c', 0}, {'|', 0}, {'r', kShift}, {'|', 0}}, "+340|-340|", false},
        // Key events after a click wait for the frame after the one that
        // sees it: the click is seen with the keys as they were at it.
        {"keys after a click", {{'c', 0}, {'p', kShift}, {'p', kZ}, {'r', kShift}, {'r', kZ}, {'|', 0}, {'|', 0}, {'|', 0}},
         "|+340+90|-340-90|", false},
        {"click behind a waiting release",
         {{'p', kShift}, {'|', 0}, {'p', kZ}, {'r', kShift}, {'|', 0}, {'c', 0}, {'p', kCtrl}, {'|', 0}, {'|', 0}},
         "+340|+90|-340|+341|", false},
        // Tapped twice between frames, or two keys one after the other: each
        // tap in a frame of its own.
        {"double tap", {{'p', kZ}, {'r', kZ}, {'p', kZ}, {'r', kZ}, {'|', 0}, {'|', 0}, {'|', 0}, {'|', 0}},
         "+90|-90|+90|-90|", false},
        {"two keys tapped", {{'p', kZ}, {'r', kZ}, {'p', kShift}, {'r', kShift}, {'|', 0}, {'|', 0}, {'|', 0}},
         "+90|-90+340|-340|", false},
        // Keys the GUI has no slot for pass straight on.
        {"unknown key", {{'p', -1}, {'r', -1}, {'|', 0}}, "+-1--1|", false},
    };
    for (const Case& c : cases) {
        KeyTapKeeper keeper;
        std::string gui;
        const KeyTapKeeper::Forward to_gui = [&gui](int key, int, int action, int) {
            gui += action == 0 ? "-" : "+";
            gui += std::to_string(key);
        };
        for (const Ev& e : c.script) {
            if (e.what == '|') {
                keeper.BeginGuiFrame(to_gui);
                gui += "|";
            } else if (e.what == 'c') {
                keeper.OnMouseButton(1);
            } else {
                keeper.OnKey(e.key, 0, e.what == 'p' ? 1 : 0, 0, to_gui);
            }
        }
        EXPECT_EQ(gui, c.gui) << c.name;
        EXPECT_EQ(keeper.HasHeldEvents(), c.held_at_end) << c.name;
    }
}

// The UI thread's warm heap: asked for once a mesh is shown and nothing
// is waiting, again after each give-back check, never for a small mesh, and
// bounded whatever the mesh.
TEST(UiWarmHeapRule, AskedAgainInAQuietFrameOnceTheMainHeapGrewPastTheWarmedRoom) {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    const uint64_t room = UiWarmHeapBytes(955392);
    UiWarmHeap top;
    // Heap growth before the first warming (the import's) asks nothing.
    EXPECT_EQ(top.AfterFrame(955392, true, false, 900 * kMiB, true), 0u);
    EXPECT_EQ(top.AfterFrame(955392, false, true, 1000 * kMiB, false), room);
    top.Warmed(1100 * kMiB);
    struct Step {
        uint64_t end_mib;
        bool quiet;
        bool asks;
    } steps[] = {
        {1110, true, false},   // a little growth: left alone
        {1140, false, false},  // the room used up in a busy frame: not now
        {1140, false, false},
        {1140, true, true},    // the first quiet frame after it
        {1150, true, false},   // (warmed to 1150 below)
        {900, true, false},    // trimmed: the give-back check asks anew, not this
        {910, true, false},    // growing back a little
        {950, false, false},
        {950, true, true},
    };
    int i = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(i++);
        const uint64_t asked = top.AfterFrame(955392, false, false, st.end_mib * kMiB, st.quiet);
        EXPECT_EQ(asked, st.asks ? room : 0u);
        if (st.asks) top.Warmed((st.end_mib + 10) * kMiB);
    }
    // A small mesh's growth asks nothing.
    EXPECT_EQ(top.AfterFrame(20000, false, false, 2000 * kMiB, true), 0u);
    EXPECT_EQ(top.AfterFrame(20000, false, false, 2000 * kMiB, true), 0u);
}

// A warming that could not start (the last one still writes its pages) is
// asked for again after the next frame, and only until one starts; the
// frames that wait for an import or a give-back still ask nothing.
TEST(UiWarmHeapRule, AMissedWarmingIsAskedAgainUntilOneStarts) {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    const uint64_t room = UiWarmHeapBytes(955392);
    UiWarmHeap top;
    EXPECT_EQ(top.AfterFrame(955392, false, true, 1000 * kMiB, false), room);
    top.Missed();
    EXPECT_EQ(top.AfterFrame(955392, true, false, 1000 * kMiB, false), 0u);
    EXPECT_EQ(top.AfterFrame(955392, false, false, 1000 * kMiB, false), room);
    top.Missed();
    EXPECT_EQ(top.AfterFrame(955392, false, false, 1000 * kMiB, false), room);
    top.Warmed(1000 * kMiB);
    EXPECT_EQ(top.AfterFrame(955392, false, false, 1000 * kMiB, true), 0u);
    EXPECT_EQ(top.AfterFrame(955392, false, false, 1000 * kMiB, true), 0u);
}

TEST(UiWarmHeapRule, AskedOnceTheMeshIsShownAndAfterEachGiveBackCheck) {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    EXPECT_EQ(UiWarmHeapBytes(0), 0u);
    EXPECT_EQ(UiWarmHeapBytes(20000), 0u);
    EXPECT_GE(UiWarmHeapBytes(500000), 64 * kMiB);
    EXPECT_GT(UiWarmHeapBytes(955392), UiWarmHeapBytes(500000));
    EXPECT_LE(UiWarmHeapBytes(955392), 128 * kMiB);
    EXPECT_EQ(UiWarmHeapBytes(12000000), 128 * kMiB);

    struct Step {
        uint64_t polys;
        bool waiting, checked;
        bool asks;
    };
    const Step steps[] = {
        {0, false, false, false},       // nothing shown
        {955392, true, false, false},   // the import's mesh in, its give-back still to come
        {955392, true, false, false},
        {955392, false, true, true},    // the give-back ran: warmed now
        {955392, false, false, false},  // and not again in the frames after
        {955392, false, false, false},
        {955392, false, true, true},    // a later give-back check (a job handed back)
        {20000, false, false, false},   // a small mesh: nothing
        {955392, true, false, false},   // a big one again, waiting
        {955392, false, false, true},   // asked as soon as nothing waits
    };
    UiWarmHeap top;
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        const uint64_t asked = top.AfterFrame(s.polys, s.waiting, s.checked);
        EXPECT_EQ(asked != 0, s.asks);
        if (s.asks) {
            EXPECT_EQ(asked, UiWarmHeapBytes(s.polys));
        }
    }
}
