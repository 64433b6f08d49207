// The About dialog: the build information with its fallbacks, opening on a
// requested tab (the licence text resolved once, built in when no file lies
// beside the program), and closing.
#include <imgui.h>
#include <imgui_internal.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "diag/version.h"
#include "tests/ui/headless_gui.h"
#include "ui/dialogs/about_dialog.h"

using vesk_uv::ui::AboutDialog;
using vesk_uv::ui::AboutRuntimeInfo;
using vesk_uv::ui::AboutTab;

namespace {

// A final newline adds no empty last entry, so the line count is the same with or without one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Matches part of the name because ImGui builds a child window's name from its parent's name and
// its own. Closed windows stay in the context's list, so Active is what limits the answer to
// windows submitted in the latest frame.
bool HasWindowContaining(const char* part) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string(w->Name).find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(AboutDialog, BuildInformationAndItsFallbacks) {
    struct Case {
        AboutRuntimeInfo info;
        const char* graphics;
        const char* compute;
        const char* bridge;
    };
    AboutRuntimeInfo given;
    given.graphics_backend = "OpenGL 4.5";
    given.compute_backend = "OpenGL Compute";
    given.cuda_available = true;
    given.bridge_mode = "Standalone";
    // The first two cases expect the same text: empty strings must fall back just as a
    // default-made info does. The third shows that the CUDA label wraps the given compute name and
    // does not replace it.
    const Case cases[] = {
        {AboutRuntimeInfo{}, "Unknown", "CPU Fallback (CPU)", "Standalone / SHM v5"},
        {AboutRuntimeInfo{"", "", false, ""}, "Unknown", "CPU Fallback (CPU)", "Standalone / SHM v5"},
        {given, "OpenGL 4.5", "CUDA Ready (OpenGL Compute)", "Standalone"},
    };
    for (const Case& c : cases) {
        const auto lines = Lines(vesk_uv::ui::FormatAboutBuildInfo(c.info));
        // Stops here on a wrong count, as the checks below index up to lines[6].
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[0], std::string("Plyra v") + plyra::GetVersionFull());
        EXPECT_EQ(lines[1], std::string("Built: ") + plyra::GetBuildTimestamp());
        EXPECT_EQ(lines[2], std::string("Branch: ") + plyra::GetGitBranch());
        // The running system's own text, not a constant.
        struct utsname u;
        ASSERT_EQ(uname(&u), 0);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the kernel release may stand anywhere in the line.
        EXPECT_EQ(lines[3].rfind("OS: Linux", 0), 0u) << lines[3];
        EXPECT_NE(lines[3].find(u.release), std::string::npos) << lines[3];
        EXPECT_EQ(lines[4], std::string("Graphics Backend: ") + c.graphics);
        EXPECT_EQ(lines[5], std::string("Compute Acceleration: ") + c.compute);
        EXPECT_EQ(lines[6], std::string("Bridge Mode: ") + c.bridge);
    }
}

TEST(AboutDialog, OpensOnTheRequestedTabAndCloses) {
    // Declared first so that the ImGui context exists for each frame and outlives the Shutdown
    // call at the end.
    plyra_test::HeadlessGuiContext gui(1280, 900);
    AboutRuntimeInfo info;
    auto frame = [&] {
        ImGui::NewFrame();
        AboutDialog::Render(info);
        ImGui::EndFrame();
    };
    EXPECT_FALSE(AboutDialog::IsOpen());
    frame();
    EXPECT_FALSE(HasWindowContaining("PlyraAboutModal"));

    AboutDialog::Open(AboutTab::License);
    EXPECT_TRUE(AboutDialog::IsOpen());
    // The checks follow a second frame, so a popup or tab choice that takes one frame to show is
    // settled by then.
    frame();
    frame();
    EXPECT_TRUE(HasWindowContaining("PlyraAboutModal"));
    EXPECT_TRUE(HasWindowContaining("##eula_scroll")) << "the licence tab is shown";
    EXPECT_FALSE(HasWindowContaining("##about_tab_body"));

    // Opening again on another tab switches to it.
    AboutDialog::Open(AboutTab::ThirdParty);
    frame();
    frame();
    EXPECT_TRUE(HasWindowContaining("##notices_scroll"));
    EXPECT_FALSE(HasWindowContaining("##eula_scroll"));

    AboutDialog::Close();
    // The flag must drop at once, before another frame is drawn; the window itself is checked
    // after the next frames.
    EXPECT_FALSE(AboutDialog::IsOpen());
    frame();
    frame();
    EXPECT_FALSE(HasWindowContaining("PlyraAboutModal"));
    AboutDialog::Shutdown();
}
