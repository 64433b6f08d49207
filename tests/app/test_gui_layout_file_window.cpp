// Starts of the whole program (in child processes, so that a crash is seen
// as one) with a hostile GUI layout file: each start reaches a complete
// workspace without a GL error, a huge table costs no memory, and a start
// that dies while the file is in use makes the next start set it aside.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/shell.h"
#include "render/opengl_context.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/shell_test_rig.h"

namespace app = plyra::app;
namespace fs = std::filesystem;
using plyra_test::ReadFile;
using plyra_test::RunChild;
using plyra_test::WriteFile;

namespace {

// The peak resident size of this process, in KiB.
long PeakResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(1 << 20, '\n');
    }
    return -1;
}

// The sandbox's folders with the display kept.
plyra_test::EnvChanges WindowEnv(const plyra_test::ShellSandbox& sb) {
    return {{"XDG_CONFIG_HOME", sb.tmp / "cfg"},
            {"HOME", sb.tmp / "home"},
            {"XDG_RUNTIME_DIR", sb.run()},
            {"PLYRA_BRIDGE_SUFFIX", sb.bridge_suffix()},
            {"PLYRA_RENDERER_BACKEND", std::nullopt}};
}

std::string Field(const std::string& out, const std::string& key) {
    const size_t at = out.find(key + "=");
    if (at == std::string::npos) return {};
    const size_t from = at + key.size() + 1;
    return out.substr(from, out.find_first_of(" \n", from) - from);
}

// A numeric field, 0 when it is missing. Appended, not prepended: a literal
// put before a temporary string trips a false -Wrestrict in g++ 12 at -O3.
long NumberField(const std::string& out, const std::string& key) {
    std::string digits = "0";
    digits += Field(out, key);
    return std::stol(digits);
}

}  // namespace

// Four frames of the real shell; then what the third one showed.
PLYRA_CHILD_SCENARIO(layout_start) {
    std::atomic<int> gl_errors{0};
    vesk_uv::render::SetGlDebugRecordSinkForTesting(
        [&](uint32_t, const char*, const char*, const char*) { gl_errors.fetch_add(1); });
    size_t menu_text = 0, panels = 0;
    app::ShellHooks hooks;
    if (!args.empty() && args[0] == "die") {
        // Killed once the layout is read and before the first frame, as a
        // crash at start-up would end it.
        hooks.on_started = [](GLFWwindow*, vesk_uv::render::IRenderer*) { raise(SIGKILL); };
    }
    hooks.after_render = [&](vesk_uv::render::IRenderer* r) {
        if (app::CurrentShellStats().frames_drawn != 2) return;
        menu_text = plyra_test::MenuTextPixels(r);
        for (const char* name : {"2D UV Viewport", "3D Viewport", "UV Tool Shelf"})
            if (ImGuiWindow* w = ImGui::FindWindowByName(name); w != nullptr && w->Active && w->Size.x > 100)
                ++panels;
    };
    hooks.keep_running = [](const app::ShellStats& s) { return s.frames_drawn < 4 && s.iterations < 2000; };
    const int code = app::RunShell({"Plyra"}, hooks);
    std::printf("menu_text=%zu panels=%zu gl_errors=%d peak_kib=%ld\n", menu_text, panels, gl_errors.load(),
                PeakResidentKiB());
    return code;
}

TEST(GuiLayoutFileWindow, HostileTablesNeitherCrashNorCostAndTheWorkspaceIsWhole) {
    const struct {
        const char* name;
        std::string ini;
    } cases[] = {
        {"no file", ""},
        {"negative column count", "[Table][0x00000001,-5]\n"},
        {"300 million columns", "[Table][0x00000001,300000000]\n"},
        {"20 million columns", "[Table][0x00000003,20000000]\n"},
    };
    long clean_peak = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plyra_test::ShellSandbox sb;
        sb.SkipWelcome();
        const fs::path ini = fs::path(sb.config()) / "imgui.ini";
        if (!c.ini.empty()) WriteFile(ini, c.ini);
        const auto r = RunChild("layout_start", {}, WindowEnv(sb));
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err.substr(0, 2000);
        EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(Field(r.out, "gl_errors"), "0") << r.out;
        EXPECT_GT(NumberField(r.out, "menu_text"), 40) << r.out;
        EXPECT_EQ(Field(r.out, "panels"), "3") << r.out;
        const long peak = NumberField(r.out, "peak_kib");
        if (c.ini.empty()) {
            clean_peak = peak;
            continue;
        }
        EXPECT_LT(peak - clean_peak, 64 * 1024) << "KiB beyond a start without the file";
        EXPECT_EQ(ReadFile(ini.string() + ".damaged"), c.ini) << "the original is kept";
        const std::string log = ReadFile(sb.config() + "/logs/latest.log");
        EXPECT_NE(log.find("section(s) the GUI cannot hold were skipped"), std::string::npos);
        // The next start reads the file the shell wrote: no table left.
        EXPECT_EQ(ReadFile(ini.string()).find("[Table]"), std::string::npos);
        const auto again = RunChild("layout_start", {}, WindowEnv(sb));
        EXPECT_TRUE(again.exited && again.exit_code == 0) << again.err.substr(0, 2000);
    }
}

TEST(GuiLayoutFileWindow, AStartThatDiesWithTheFileInUseSetsItAsideForTheNext) {
    plyra_test::ShellSandbox sb;
    sb.SkipWelcome();
    const fs::path ini = fs::path(sb.config()) / "imgui.ini";
    const std::string layout = "[Window][UV Tool Shelf]\nPos=0,60\nSize=300,700\nCollapsed=1\n";
    WriteFile(ini, layout);
    const auto died = RunChild("layout_start", {"die"}, WindowEnv(sb));
    ASSERT_TRUE(died.signaled);
    EXPECT_EQ(ReadFile(ini.string()), layout) << "the dying start changed nothing";

    const auto next = RunChild("layout_start", {}, WindowEnv(sb));
    ASSERT_TRUE(next.exited) << next.err.substr(0, 2000);
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(Field(next.out, "panels"), "3") << next.out;
    EXPECT_EQ(Field(next.out, "gl_errors"), "0") << next.out;
    EXPECT_EQ(ReadFile(ini.string() + ".damaged"), layout) << "kept beside, not lost";
    EXPECT_NE(ReadFile(sb.config() + "/logs/latest.log").find("The last start ended while the layout file"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(ini.string() + ".starting")) << "this start survived";
    // And the one after reads the file this start wrote, as usual.
    fs::remove(ini.string() + ".damaged");
    const auto third = RunChild("layout_start", {}, WindowEnv(sb));
    EXPECT_TRUE(third.exited && third.exit_code == 0);
    EXPECT_FALSE(fs::exists(ini.string() + ".damaged"));
}
