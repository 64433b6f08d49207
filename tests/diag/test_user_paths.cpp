// User configuration folder, its fallbacks and the portable rule; version
// texts; UTF-8 path conversions.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "diag/user_paths.h"
#include "diag/version.h"
#include "tests/diag/test_support.h"

namespace fs = std::filesystem;
using plyra_test::RunChild;
using plyra_test::TempDir;

namespace {

// Sets or removes environment variables for the life of the object.
class ScopedEnv {
public:
    // The old value is copied into a std::string before anything changes, because the pointer from
    // getenv may no longer be valid after setenv or unsetenv. A null `value` asks for removal.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // An old value that was an empty string is set again as empty; only a variable that was absent
    // before is removed.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace

// Runs in the child process. The portable test picks these lines by index (folder, settings file,
// themes folder), so their order is part of the contract.
PLYRA_CHILD_SCENARIO(print_config_dir) {
    std::printf("%s\n", plyra::PathToUtf8(plyra::GetUserConfigDir()).c_str());
    std::printf("%s\n", plyra::GetSettingsPathUtf8().c_str());
    std::printf("%s\n", plyra::GetThemesDirUtf8().c_str());
    return 0;
}

TEST(UserPaths, FallbackOrder) {
    TempDir t;
    // A regular file in the place of a parent folder: creating blocker/sub fails even for root,
    // whom permission bits would not stop.
    const std::string blocker = t / "not_a_folder";
    ASSERT_TRUE(plyra_test::WriteFile(blocker, "x"));
    fs::create_directories(t / "home");
    fs::create_directories(t / "tmp");
    const std::string long_appdata = "/" + std::string(1040, 'a');

    struct Case {
        const char* what;
        // nullopt leaves the variable unset, which is a different case from an empty string; the
        // "empty APPDATA" row needs that difference.
        std::optional<std::string> xdg, home, appdata;
        std::string expected;
    };
    // The folders outlive a row, since `t` lives for the whole test. Where several rows expect the
    // same path, such as the three that end in tmp/Plyra, only the first shows that the folder
    // gets created; the later ones find it there.
    const Case cases[] = {
        {"XDG folder", t / "xdg", t / "home", std::nullopt, t / "xdg/Plyra"},
        {"HOME/.config without XDG", std::nullopt, t / "home", std::nullopt, t / "home/.config/Plyra"},
        {"relative XDG is ignored", std::string("relative/cfg"), t / "home", std::nullopt, t / "home/.config/Plyra"},
        {"XDG that cannot be created -> APPDATA", blocker + "/sub", std::nullopt, t / "appdata", t / "appdata/Plyra"},
        {"no roaming folder -> APPDATA", std::nullopt, std::nullopt, t / "appdata", t / "appdata/Plyra"},
        {"empty APPDATA -> temp", std::nullopt, std::nullopt, std::string(""), t / "tmp/Plyra"},
        {"APPDATA of 1040 chars -> temp", std::nullopt, std::nullopt, long_appdata, t / "tmp/Plyra"},
        {"no APPDATA -> temp", std::nullopt, std::string("relative-home"), std::nullopt, t / "tmp/Plyra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All four variables are fixed in each pass, so the environment of whoever runs the tests
        // cannot decide a row. The guards end with the pass and put the old values back before the
        // next row starts.
        ScopedEnv x("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
        ScopedEnv h("HOME", c.home ? c.home->c_str() : nullptr);
        ScopedEnv a("APPDATA", c.appdata ? c.appdata->c_str() : nullptr);
        ScopedEnv tmp("TMPDIR", (t / "tmp").c_str());
        const fs::path dir = plyra::GetUserConfigDir();
        EXPECT_EQ(dir.string(), c.expected);
        EXPECT_TRUE(fs::is_directory(dir)) << "created on every query";
        EXPECT_EQ(plyra::GetSettingsPathUtf8(), c.expected + "/plyra_settings.ini");
        EXPECT_FALSE(fs::exists(c.expected + "/plyra_settings.ini")) << "the settings file is not created";
        // This call has to come before the folder check below, as the test itself never makes a
        // themes folder.
        EXPECT_EQ(plyra::GetThemesDirUtf8(), c.expected + "/themes");
        EXPECT_TRUE(fs::is_directory(c.expected + "/themes"));
    }
}

TEST(UserPaths, PortableMarkerBesideTheExecutable) {
    // A copy of this binary in a folder of its own, so that "portable.txt"
    // does not affect other tests that run from the build folder.
    TempDir t;
    const std::string exe_dir = t / "app";
    fs::create_directories(exe_dir);
    const std::string exe = exe_dir + "/plyra_copy";
    fs::copy_file(plyra_test::SelfExePath(), exe);
    // Replaces the copied mode with read, write and execute for the owner, so that the child can
    // be started from the copy.
    fs::permissions(exe, fs::perms::owner_all);
    // Pins the answer for the runs without a marker to a folder that cannot be confused with the
    // executable's own.
    const plyra_test::EnvChanges env = {{"XDG_CONFIG_HOME", t / "xdg"}};

    // A closing newline adds no empty entry: "a\nb\n" gives two lines. Without it, find returns
    // npos, the huge count is cut by substr to the rest of the text, and the loop stops.
    auto lines = [](const std::string& s) {
        std::vector<std::string> v;
        size_t p = 0;
        while (p < s.size()) {
            const size_t q = s.find('\n', p);
            v.push_back(s.substr(p, q - p));
            if (q == std::string::npos) break;
            p = q + 1;
        }
        return v;
    };

    // No marker: the per-user folder.
    auto r = RunChild("print_config_dir", {}, env, exe);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    // at() throws on empty output, so a child that printed nothing fails the test instead of
    // reading past the end.
    EXPECT_EQ(lines(r.out).at(0), t / "xdg/Plyra");

    // A folder named portable.txt does not count.
    fs::create_directory(exe_dir + "/portable.txt");
    r = RunChild("print_config_dir", {}, env, exe);
    EXPECT_EQ(lines(r.out).at(0), t / "xdg/Plyra");
    // The name must be free again before a regular file can be written under it; fs::remove also
    // deletes an empty folder.
    fs::remove(exe_dir + "/portable.txt");

    // A regular file does: the executable's own folder, no sub-folder.
    ASSERT_TRUE(plyra_test::WriteFile(exe_dir + "/portable.txt", ""));
    // XDG_CONFIG_HOME is still set here, so this also shows that the marker wins over it, and that
    // an empty file is enough.
    r = RunChild("print_config_dir", {}, env, exe);
    const auto l = lines(r.out);
    // Stops the test before the unchecked indexing below if a line is missing.
    ASSERT_GE(l.size(), 3u) << r.out;
    EXPECT_EQ(l[0], exe_dir);
    EXPECT_EQ(l[1], exe_dir + "/plyra_settings.ini");
    EXPECT_EQ(l[2], exe_dir + "/themes");
    EXPECT_TRUE(fs::is_directory(exe_dir + "/themes"));

    // Removing the marker switches the next query back.
    fs::remove(exe_dir + "/portable.txt");
    r = RunChild("print_config_dir", {}, env, exe);
    EXPECT_EQ(lines(r.out).at(0), t / "xdg/Plyra");
}

TEST(UserPaths, ExecutableDirIsTheBinaryFolder) {
    EXPECT_EQ(plyra::GetExecutableDir(), fs::path(plyra_test::SelfExePath()).parent_path());
}

TEST(UserPaths, Utf8Conversions) {
    EXPECT_TRUE(plyra::Utf8ToPath("").empty());
    EXPECT_EQ(plyra::PathToUtf8(fs::path()), "");
    // A hex escape takes in every hex digit that follows it, so a letter from a to f placed right
    // after one would change the byte. Here a slash and a dot end the two sequences.
    const std::string text = "/tmp/caf\xC3\xA9/\xF0\x9F\x98\x80.obj";  // e-acute, U+1F600
    EXPECT_EQ(plyra::PathToUtf8(plyra::Utf8ToPath(text)), text);

    // Each entry breaks UTF-8 in its own way: a byte that never occurs, a sequence cut short,
    // overlong forms, a surrogate, a value above U+10FFFF and a continuation byte with no lead.
    const char* const invalid[] = {"\xFF", "a\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                   "\x80"};
    for (const char* s : invalid) {
        SCOPED_TRACE(testing::PrintToString(std::string(s)));
        try {
            (void)plyra::Utf8ToPath(s);
            // Reached only when the conversion returns. The failure is not fatal, so the remaining
            // sequences are still tried.
            ADD_FAILURE() << "no exception";
        } catch (const fs::filesystem_error& e) {
            // Only a part of the text is compared, because what() of a filesystem_error may add
            // words of the library's own around the message.
            EXPECT_NE(std::string(e.what()).find("Cannot convert character sequence"), std::string::npos) << e.what();
            EXPECT_EQ(e.code(), std::make_error_code(std::errc::illegal_byte_sequence));
        }
    }
    // A Linux file name is a byte string: it comes back unchanged, never throws.
    EXPECT_EQ(plyra::PathToUtf8(fs::path("/tmp/\xFF\xFE")), "/tmp/\xFF\xFE");
}

TEST(Version, Texts) {
    // The number, the tag and the build are written out here, so a version change has to update
    // these lines together; the hash below is read from the build.
    EXPECT_STREQ(plyra::GetVersionShort(), "0.9.0-beta");
    EXPECT_STREQ(plyra::GetVersionTag(), "0.9.0-beta-b2");
    EXPECT_EQ(plyra::GetVersionMajor(), 0);
    EXPECT_EQ(plyra::GetVersionMinor(), 9);
    EXPECT_EQ(plyra::GetVersionPatch(), 0);
    EXPECT_EQ(plyra::GetBuildNumber(), 2);
    const std::string full = plyra::GetVersionFull();
    EXPECT_EQ(full, std::string("0.9.0-beta (build 2, ") + plyra::GetGitHash() + ")");
    EXPECT_GT(std::strlen(plyra::GetGitHash()), 0u);
    const std::string hash = plyra::GetGitHash();
    // The size test must come first: for a shorter hash, size() - 6 would wrap around and substr
    // would throw.
    EXPECT_EQ(plyra::IsDirtyBuild(), hash.size() >= 6 && hash.substr(hash.size() - 6) == "-dirty");
    const std::string ts = plyra::GetBuildTimestamp();
    // Four digits, then five groups of a separator and two digits, make 19 characters, with
    // separators at 4, 7, 10, 13 and 16. Only this shape is checked, not whether the month or hour
    // is in range.
    ASSERT_EQ(ts.size(), 19u) << ts;
    for (size_t i = 0; i < ts.size(); ++i) {
        const char c = ts[i];
        if (i == 4 || i == 7) {
            EXPECT_EQ(c, '-');
        } else if (i == 10) {
            EXPECT_EQ(c, ' ');
        } else if (i == 13 || i == 16) {
            EXPECT_EQ(c, ':');
        } else {
            EXPECT_TRUE(c >= '0' && c <= '9') << ts;
        }
    }
    EXPECT_GT(std::strlen(plyra::GetGitBranch()), 0u);
}
