// The GoZ folder tree under a test root: status, registration files byte
// for byte, object-list rules and containment, the watcher on a stepped
// clock, the hand-off over the instance socket, and the send with a fake
// launcher that logs its argument vector.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bridge/goz_bridge.h"
#include "core/mesh/shared_mesh.h"
#include "platform/platform_file_info.h"
#include "platform/platform_instance.h"
#include "tests/bridge/goz_test_files.h"

namespace fs = std::filesystem;
using namespace goz_test;
using vesk_uv::io::GoZBridge;
using vesk_uv::io::GoZImportOptions;
using vesk_uv::io::GoZStatus;

namespace {

std::string Slurp(const fs::path& p) {
    const Bytes b = ReadFile(p);
    return std::string(b.begin(), b.end());
}

void WriteText(const fs::path& p, const std::string& s) { WriteFile(p, Bytes(s.begin(), s.end())); }

// A private GoZ root named by the environment for the test's lifetime.
struct GoZRoot {
    fs::path dir = fs::path(plyra::platform::MakePrivateTempFolder("goz_root.")) / "Pixologic";
    GoZRoot() {
        fs::create_directories(dir / "GoZBrush");
        fs::create_directories(dir / "GoZProjects");
        setenv("PLYRA_GOZ_ROOT", dir.c_str(), 1);
    }
    ~GoZRoot() {
        unsetenv("PLYRA_GOZ_ROOT");
        std::error_code ec;
        fs::remove_all(dir.parent_path(), ec);
    }
    fs::path list() const { return dir / "GoZBrush" / "GoZ_ObjectList.txt"; }
    fs::path project(const std::string& name) const { return dir / "GoZProjects" / name; }
};

}  // namespace

TEST(GoZFolders, StatusFollowsTheRoot) {
    unsetenv("PLYRA_GOZ_ROOT");
    for (const char* root : {"", "relative/Pixologic", "/nonexistent/Pixologic"}) {
        if (*root) setenv("PLYRA_GOZ_ROOT", root, 1);
        const GoZStatus s = GoZBridge::QueryStatus();
        EXPECT_TRUE(s.pixologic_root.empty() && s.app_dir.empty() && s.gozbrush_exe.empty() &&
                    s.object_list_path.empty() && s.application_path.empty())
            << root;
        EXPECT_FALSE(s.gozbrush_found || s.app_registered);
        std::string error;
        EXPECT_FALSE(GoZBridge::InstallBridge("/usr/bin/plyra", &error));
        EXPECT_EQ(error, "ZBrush GoZ folder not available.");
    }
    unsetenv("PLYRA_GOZ_ROOT");

    GoZRoot root;
    GoZStatus s = GoZBridge::QueryStatus();
    EXPECT_EQ(s.pixologic_root, root.dir);
    EXPECT_EQ(s.app_dir, root.dir / "GoZApps/Plyra");
    EXPECT_EQ(s.gozbrush_exe, root.dir / "GoZBrush/GoZBrushFromApp.exe");
    EXPECT_EQ(s.object_list_path, root.dir / "GoZBrush/GoZ_ObjectList.txt");
    EXPECT_EQ(s.application_path, root.dir / "GoZBrush/GoZ_Application.txt");
    EXPECT_FALSE(s.gozbrush_found || s.app_registered);
    fs::create_directories(s.app_dir);
    WriteText(s.app_dir / "GoZ_Info.txt", "x");
    WriteText(s.gozbrush_exe, "x");
    s = GoZBridge::QueryStatus();
    EXPECT_TRUE(s.gozbrush_found);
    EXPECT_FALSE(s.app_registered);  // only one of the two files
}

TEST(GoZFolders, RegistrationFilesByteExact) {
    GoZRoot root;
    const fs::path app = root.dir / "GoZApps/Plyra";
    const std::string info =
        "NAME = \"Plyra\"\r\nGOZ_VERSION = 1\r\nEXTENSION = \".GoZ\"\r\nTAMPLATE = \"GoZ Complete Binary.GoZ\"\r\n"
        "EXPORT_FLIP_Y = FALSE\r\nEXPORT_FLIP_Z = FALSE\r\nIMPORT_FLIP_Y = FALSE\r\nIMPORT_FLIP_Z = FALSE\r\n";
    struct Case {
        const char* exe;
        const char* config;
    };
    const Case cases[] = {
        {"C:\\Tools\\Plyra\\bin\\Plyra.exe", "PATH = \"C:/Tools/Plyra/bin/Plyra.exe\"\r\n"},
        {"/opt/Plyra/bin/Plyra", "PATH = \"/opt/Plyra/bin/Plyra\"\r\n"},
        {"/opt/Pl\xC3\xBCra/Plyra", "PATH = \"/opt/Pl\xC3\xBCra/Plyra\"\r\n"},  // UTF-8 bytes as they are
    };
    for (const Case& c : cases) {
        for (int twice = 0; twice < 2; ++twice) {
            std::string error;
            ASSERT_TRUE(GoZBridge::InstallBridge(c.exe, &error)) << error;
            EXPECT_EQ(Slurp(app / "GoZ_Info.txt"), info);
            EXPECT_EQ(Slurp(app / "GoZ_Config.txt"), c.config);
        }
    }
    EXPECT_TRUE(GoZBridge::QueryStatus().app_registered);
    std::string error;
    EXPECT_FALSE(GoZBridge::InstallBridge("", &error));
    EXPECT_EQ(error, "Executable path is empty.");
    EXPECT_FALSE(GoZBridge::InstallBridge("/opt/a\"b\r\nPATH = \"/bin/sh", &error));
    EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
    EXPECT_EQ(Slurp(app / "GoZ_Config.txt"), cases[2].config);  // untouched

    const fs::path self = GoZBridge::GetCurrentExecutablePath();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), "test_goz_folders");
}

TEST(GoZObjectList, LineRulesAndContainment) {
    GoZRoot root;
    const std::string p = root.project("").string();
    std::vector<fs::path> out;
    std::string error;
    WriteText(root.list(), "\xEF\xBB\xBF" + p + "One\n\n  \"" + p + "Two\"  \r\n\t" + p + "Three.goz\r\n" + p +
                               "Four.GOZ\n\"\"\n" + p + "One\n   \n");
    ASSERT_TRUE(GoZBridge::ReadObjectList(root.list(), out, &error)) << error;
    const std::vector<fs::path> want = {p + "One.GoZ", p + "Two.GoZ", p + "Three.goz", p + "Four.GOZ", p + "One.GoZ"};
    EXPECT_EQ(out, want);

    struct Refused {
        std::string text;
        const char* message;
    };
    fs::create_directories(root.dir.parent_path() / "elsewhere");
    fs::create_directory_symlink(root.dir.parent_path() / "elsewhere", root.project("link"));
    const Refused refused[] = {
        {"\n \r\n\"\"\n", "GoZ_ObjectList.txt contains no SubTool paths."},
        {"", "GoZ_ObjectList.txt contains no SubTool paths."},
        {p + "ok\n/etc/passwd\n", "GoZ_ObjectList.txt names a file outside the GoZ folder: /etc/passwd.GoZ"},
        {p + "../../escape\n", nullptr},
        {p + "link/inside\n", nullptr},
        {"GoZProjects/relative\n", nullptr},
    };
    for (const Refused& r : refused) {
        WriteText(root.list(), r.text);
        out = {"stale"};
        EXPECT_FALSE(GoZBridge::ReadObjectList(root.list(), out, &error)) << r.text;
        EXPECT_TRUE(out.empty());
        if (r.message) {
            EXPECT_EQ(error, r.message);
        } else {
            EXPECT_EQ(error.rfind("GoZ_ObjectList.txt names a file outside the GoZ folder: ", 0), 0u) << error;
        }
    }
    EXPECT_FALSE(GoZBridge::ReadObjectList(root.dir / "missing.txt", out, &error));
    EXPECT_EQ(error, "Could not open GoZ_ObjectList.txt: " + (root.dir / "missing.txt").string());
}

// The watcher on a clock the test steps by hand.
TEST(GoZWatcher, ArmConfirmThrottleAndFileRules) {
    GoZRoot root;
    const Bytes quad = QuadAndTriangle();
    ASSERT_GE(quad.size(), 40u);
    WriteFile(root.project("a.GoZ"), quad);
    WriteFile(root.project("b.GoZ"), quad);
    WriteText(root.list(), root.project("a").string() + "\n" + root.project("b").string() + "\n");
    GoZBridge::WatcherSnapshot snap;
    ASSERT_TRUE(GoZBridge::CaptureWatcherSnapshot(snap));
    ASSERT_EQ(snap.files.size(), 2u);
    EXPECT_EQ(snap.files[1].path, root.project("b.GoZ"));
    EXPECT_EQ(snap.files[1].size, quad.size());

    // 39 bytes fail the capture, 40 pass it.
    WriteFile(root.project("b.GoZ"), Bytes(39, 1));
    EXPECT_FALSE(GoZBridge::CaptureWatcherSnapshot(snap));
    WriteFile(root.project("b.GoZ"), Bytes(40, 1));
    EXPECT_TRUE(GoZBridge::CaptureWatcherSnapshot(snap));

    GoZBridge bridge;
    int64_t now = 1'000'000'000;
    bridge.SetClockForTest([&] { return now; });
    EXPECT_FALSE(bridge.PollAutoImport());  // the first state seen is taken as handled
    EXPECT_TRUE(bridge.has_baseline());
    now += 250'000'000;
    EXPECT_FALSE(bridge.PollAutoImport());
    EXPECT_FALSE(bridge.pending_armed());

    // A new post: armed on the first poll that sees it, reported once on a
    // poll at least 150 ms later that sees the same state.
    WriteFile(root.project("b.GoZ"), quad);
    now += 100'000'000;  // throttled: under 250 ms since the last poll
    EXPECT_FALSE(bridge.PollAutoImport());
    EXPECT_FALSE(bridge.pending_armed());
    now += 150'000'000;
    EXPECT_FALSE(bridge.PollAutoImport());
    EXPECT_TRUE(bridge.pending_armed());
    // 99 ms later the poll does not look at the disk: a missing file would
    // otherwise disarm it.
    fs::rename(root.project("a.GoZ"), root.project("a.moved"));
    now += 99'000'000;
    EXPECT_FALSE(bridge.PollAutoImport());
    EXPECT_TRUE(bridge.pending_armed());
    fs::rename(root.project("a.moved"), root.project("a.GoZ"));
    now += 51'000'000;  // 150 ms after arming
    EXPECT_TRUE(bridge.PollAutoImport());
    EXPECT_FALSE(bridge.pending_armed());
    for (int i = 0; i < 3; ++i) {
        now += 250'000'000;
        EXPECT_FALSE(bridge.PollAutoImport());
    }

    // A file that keeps changing is not reported until it settles; a new
    // write time alone is a change.
    const auto t0 = fs::last_write_time(root.project("a.GoZ"));
    for (int step = 1; step <= 3; ++step) {
        fs::last_write_time(root.project("a.GoZ"), t0 + std::chrono::seconds(step));
        now += 250'000'000;
        EXPECT_FALSE(bridge.PollAutoImport()) << step;
        EXPECT_TRUE(bridge.pending_armed());
    }
    now += 100'000'000;
    EXPECT_FALSE(bridge.PollAutoImport());  // same state, but only 100 ms
    now += 100'000'000;
    EXPECT_TRUE(bridge.PollAutoImport());

    // Syncing forces the idle state and takes what is there.
    WriteFile(root.project("a.GoZ"), Bytes(60, 2));
    now += 250'000'000;
    EXPECT_FALSE(bridge.PollAutoImport());
    EXPECT_TRUE(bridge.pending_armed());
    bridge.SyncWatcherBaseline();
    EXPECT_FALSE(bridge.pending_armed());
    now += 250'000'000;
    EXPECT_FALSE(bridge.PollAutoImport());
    EXPECT_FALSE(bridge.pending_armed());
}

TEST(GoZWatcher, RecentObjectList) {
    GoZRoot root;
    EXPECT_FALSE(GoZBridge::HasRecentObjectListUpdate(10.0));  // no list
    WriteFile(root.project("a.GoZ"), QuadAndTriangle());
    WriteText(root.list(), root.project("a").string() + "\n");
    plyra::platform::FileStamp st;
    ASSERT_TRUE(plyra::platform::QueryFileStamp(root.list().string(), &st));
    struct Case {
        double offset_s;  // now minus the list's write time
        bool recent;
    };
    for (const Case c : {Case{0.0, true}, Case{9.5, true}, Case{10.5, false}, Case{-1.5, true}, Case{-2.5, false}}) {
        const int64_t now = st.mtime_ns + int64_t(c.offset_s * 1e9);
        EXPECT_EQ(GoZBridge::HasRecentObjectListUpdate(10.0, now), c.recent) << c.offset_s;
    }
    // An incomplete post is not recent.
    WriteFile(root.project("a.GoZ"), Bytes(10, 0));
    EXPECT_FALSE(GoZBridge::HasRecentObjectListUpdate(10.0, st.mtime_ns));
}

TEST(GoZHandOff, SignalsTheRunningInstance) {
    const std::string runtime = plyra::platform::MakePrivateTempFolder("goz_run.");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_FALSE(GoZBridge::SignalExistingInstanceForGoZ());  // nobody listens
    {
        plyra::platform::SingleInstance instance;
        ASSERT_TRUE(instance.TryAcquire(plyra::platform::InstanceRuntimeFolder()));
        EXPECT_TRUE(GoZBridge::SignalExistingInstanceForGoZ());
        std::vector<std::string> words;
        for (int i = 0; i < 100 && words.empty(); ++i) {
            words = instance.PollMessages();
            if (words.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(words, std::vector<std::string>{"goz"});
    }
    unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    fs::remove_all(runtime, ec);
}

// Import from the object list, then send back: the object list, the
// sender file, the launcher's argument vector, and no re-import of our
// own post.
TEST(GoZSend, PostsTheFilesAndStartsTheLauncher) {
    GoZRoot root;
    WriteFile(root.project("Sphere.GoZ"), QuadAndTriangle(true, "Sphere"));
    WriteFile(root.project("Cube.goz"), QuadAndTriangle(false, "Cube"));
    WriteText(root.list(), root.project("Sphere").string() + "\n" + root.project("Cube.goz").string() + "\n");
    GoZBridge bridge;
    int64_t now = 5'000'000'000;
    bridge.SetClockForTest([&] { return now; });
    SharedMesh mesh;
    std::string error;
    ASSERT_TRUE(bridge.ImportFromObjectList(mesh, GoZImportOptions(), &error)) << error;
    ASSERT_EQ(mesh.objects.size(), 2u);
    EXPECT_EQ(bridge.baseline().files.size(), 2u);  // the import is the handled post

    // No launcher: the files are updated, the list and sender file are not.
    const std::string list_before = Slurp(root.list());
    EXPECT_FALSE(bridge.SendToZBrush(mesh, &error));
    EXPECT_EQ(error, "GoZ files updated, but GoZBrushFromApp.exe was not found at " +
                         (root.dir / "GoZBrush/GoZBrushFromApp.exe").string());
    EXPECT_EQ(Slurp(root.list()), list_before);
    EXPECT_FALSE(fs::exists(root.dir / "GoZBrush/GoZ_Application.txt"));
    EXPECT_NE(ReadFile(root.project("Cube.goz")), QuadAndTriangle(false, "Cube"));  // UV chunk inserted

    // A launcher that cannot be executed.
    const fs::path launcher = root.dir / "GoZBrush/GoZBrushFromApp.exe";
    const fs::path log = root.dir / "launched.txt";
    WriteText(launcher, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + log.string() + ".part'\nmv '" + log.string() +
                            ".part' '" + log.string() + "'\n");
    fs::permissions(launcher, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(bridge.SendToZBrush(mesh, &error));
    EXPECT_EQ(error, "Failed to launch GoZBrushFromApp.exe (error 13).");
    fs::permissions(launcher, fs::perms::owner_all);

    ASSERT_TRUE(bridge.SendToZBrush(mesh, &error)) << error;
    EXPECT_EQ(Slurp(root.list()),
              root.project("Sphere").string() + "\r\n" + root.project("Cube").string() + "\r\n");
    EXPECT_EQ(Slurp(root.dir / "GoZBrush/GoZ_Application.txt"), "Plyra\r\n");
    for (int i = 0; i < 500 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Slurp(log), launcher.string() + "|");
    for (int i = 0; i < 4; ++i) {
        now += 250'000'000;
        EXPECT_FALSE(bridge.PollAutoImport()) << i;  // our own post
    }

    // Without a GoZ folder the SubTool files are still written.
    unsetenv("PLYRA_GOZ_ROOT");
    EXPECT_FALSE(bridge.SendToZBrush(mesh, &error));
    EXPECT_EQ(error, "GoZ files updated, but no ZBrush GoZ folder exists (ZBrush GoZ folder not available).");
    setenv("PLYRA_GOZ_ROOT", root.dir.c_str(), 1);
}
