// One real save dialog of the desktop's zenity under the virtual display,
// driven by xdotool: Return takes the preselected name, Escape cancels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "io/file_dialogs.h"
#include "io_test_util.h"
#include "platform/platform_process.h"

using namespace vesk_uv::io;
namespace fs = std::filesystem;

namespace {

bool OnPath(const char* program) {
    std::string out;
    return plyra::platform::RunProgramCapturingOutput({"sh", "-c", std::string("command -v ") + program}, out).exit_code ==
               0 &&
           !out.empty();
}

// Waits for the window titled `title`, then presses `key` until the window
// is gone; as a last resort closes it, so that a dialog that ignores the
// keys fails the test instead of hanging it.
void PressWhenShown(const std::string& title, const std::string& key, std::atomic<bool>& done) {
    using namespace std::chrono_literals;
    auto window = [&] {
        std::string out;
        plyra::platform::RunProgramCapturingOutput({"xdotool", "search", "--name", title}, out);
        return out.substr(0, out.find('\n'));
    };
    std::string id;
    for (int i = 0; i < 200 && id.empty() && !done; ++i) {
        id = window();
        if (id.empty()) std::this_thread::sleep_for(100ms);
    }
    for (int attempt = 0; attempt < 10 && !done; ++attempt) {
        std::this_thread::sleep_for(1s);  // let the dialog take its input
        if (done) return;
        std::string out;
        plyra::platform::RunProgramCapturingOutput({"xdotool", "key", key}, out);
        std::this_thread::sleep_for(500ms);
    }
    if (!done && !id.empty()) {
        std::string out;
        plyra::platform::RunProgramCapturingOutput({"xdotool", "windowkill", id}, out);
    }
}

}  // namespace

TEST(FileDialogsReal, ZenitySaveConfirmedAndCancelled) {
    if (!std::getenv("DISPLAY") || !OnPath("zenity") || !OnPath("xdotool"))
        GTEST_SKIP() << "needs a display, zenity and xdotool";
    io_test::TempDir dir;
    struct Case {
        const char* key;
        bool chosen;
    };
    for (const Case c : {Case{"Return", true}, Case{"Escape", false}}) {
        SCOPED_TRACE(c.key);
        std::atomic<bool> done{false};
        std::thread driver(PressWhenShown, "Export 3D Mesh", c.key, std::ref(done));
        std::string error;
        const auto got = FileDialogs::SaveMeshDialog(dir.path(), "model", MeshExportFormat::Obj, &error);
        done = true;
        driver.join();
        EXPECT_EQ(error, "");
        ASSERT_EQ(got.has_value(), c.chosen);
        if (got) {
            EXPECT_EQ(got->path, dir / "model.obj");
            EXPECT_EQ(got->format, MeshExportFormat::Obj);
        }
    }
}
