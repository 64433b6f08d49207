// The debug log: banner, line prefix, the 1 MiB rule, long lines, the
// temporary-folder fallback.

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "diag/diag_log.h"
#include "diag/version.h"
#include "tests/diag/test_support.h"

namespace fs = std::filesystem;
using plyra_test::RunChild;
using plyra_test::TempDir;

// RunChild starts this binary again for each run, so the logger begins with fresh process state
// every time. The child logs a fixed series of messages before Init, between Init and Shutdown,
// and after Shutdown, then the parent compares the log file, standard output and standard error
// with that series. Adding, dropping or reordering a Printf call here therefore shifts the line
// indexes and counts in the tests below. XDG_CONFIG_HOME points into a TempDir in each run, which
// gives every test its own log file.
PLYRA_CHILD_SCENARIO(diag_log) {
    DiagLog::Printf("[EARLY] before init");
    DiagLog::Init(args.size() > 0 ? args[0].c_str() : nullptr, args.size() > 1 ? args[1].c_str() : nullptr);
    DiagLog::Printf("[SLIM] iter=%d | energy=%.3f", 3, 1.5);
    DiagLog::Printf("[TAG] ends in a line feed\n");
    DiagLog::Printf("%s", std::string(5000, 'L').c_str());
    // Neither this null format nor the empty text after it may add a line: the file must hold four
    // lines, the banner and the three messages above.
    DiagLog::Printf(nullptr);
    DiagLog::Printf("%s", "");
    // No line feed follows the path, because the parent compares the whole of standard error with
    // it.
    std::fprintf(stderr, "%s", DiagLog::GetLogPath().c_str());
    DiagLog::Shutdown();
    DiagLog::Printf("[LATE] after shutdown");
    return 0;
}

namespace {

// Splits at line feeds; one at the very end adds no empty element, but a blank line in between
// counts. "a\nb\n" gives 2 elements and "a\n\nb" gives 3, so the size checks also catch stray
// blank lines.
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> v;
    size_t p = 0;
    while (p < s.size()) {
        const size_t q = s.find('\n', p);
        if (q == std::string::npos) {
            v.push_back(s.substr(p));
            break;
        }
        v.push_back(s.substr(p, q - p));
        p = q + 1;
    }
    return v;
}

}  // namespace

TEST(DiagLog, BannerLinesAndEcho) {
    TempDir t;
    const plyra_test::EnvChanges env = {{"XDG_CONFIG_HOME", t / "cfg"}, {"TMPDIR", t / "tmp"}};
    const auto r = RunChild("diag_log", {"OpenGL", "off"}, env);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    const std::string path = t / "cfg/Plyra/logs/plyra_diag.log";
    EXPECT_EQ(r.err, path);
    const std::string file = plyra_test::ReadFile(path);
    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), 4u) << file;
    // The version text goes into a pattern, so its parentheses, plus signs and dots are escaped
    // first: "1.2+3" becomes "1\.2\+3".
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(R"(=== Plyra v)") +
                                                      std::regex_replace(plyra::GetVersionFull(), std::regex(R"([()+.])"), R"(\$&)") +
                                                      R"( \| built \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| Session \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| backend=OpenGL \| cuda=off ===)")))
        << lines[0];
    const std::regex prefix(R"(^\[\d\d:\d\d:\d\d\] )");
    EXPECT_TRUE(std::regex_search(lines[1], prefix));
    // The prefix "[hh:mm:ss] " takes 11 characters, so the message starts at index 11.
    EXPECT_EQ(lines[1].substr(11), "[SLIM] iter=3 | energy=1.500");
    EXPECT_EQ(lines[2].substr(11), "[TAG] ends in a line feed") << "no second line feed";
    EXPECT_EQ(lines[3].substr(11), std::string(5000, 'L')) << "long lines are written whole";
    EXPECT_EQ(file.back(), '\n');
    // Standard output gets the same lines, plus those written without a file.
    const auto out = Lines(r.out);
    // Six is the early line, the four lines of the file and the late line.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].substr(11), "[EARLY] before init");
    EXPECT_EQ(out[1], lines[0]);
    EXPECT_EQ(out[4].substr(11), std::string(5000, 'L'));
    EXPECT_EQ(out[5].substr(11), "[LATE] after shutdown");
}

TEST(DiagLog, UnknownNamesAndAppending) {
    TempDir t;
    const plyra_test::EnvChanges env = {{"XDG_CONFIG_HOME", t / "cfg"}, {"TMPDIR", t / "tmp"}};
    // Empty strings in this run and null pointers in the next must both be reported as unknown.
    ASSERT_TRUE(RunChild("diag_log", {"", ""}, env).exited);
    ASSERT_TRUE(RunChild("diag_log", {}, env).exited);
    const std::string file = plyra_test::ReadFile(t / "cfg/Plyra/logs/plyra_diag.log");
    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), 8u) << "the second run appends";
    EXPECT_TRUE(lines[0].ends_with("| backend=unknown | cuda=unknown ==="));
    EXPECT_TRUE(lines[4].ends_with("| backend=unknown | cuda=unknown ==="));
}

TEST(DiagLog, EmptiedOnlyPastOneMiB) {
    // Exactly 1 MiB is still appended to; a single byte more empties the file.
    for (const uintmax_t size : {uintmax_t{1048576}, uintmax_t{1048577}}) {
        SCOPED_TRACE(size);
        TempDir t;
        const std::string path = t / "cfg/Plyra/logs/plyra_diag.log";
        fs::create_directories(fs::path(path).parent_path());
        plyra_test::WriteFile(path, std::string(size, 'o'));
        const auto r = RunChild("diag_log", {"x", "y"}, {{"XDG_CONFIG_HOME", t / "cfg"}});
        ASSERT_TRUE(r.exited && r.exit_code == 0);
        const std::string file = plyra_test::ReadFile(path);
        if (size > 1048576) {
            EXPECT_EQ(file.rfind("=== Plyra v", 0), 0u);
        } else {
            EXPECT_EQ(file.substr(0, size), std::string(size, 'o'));
            // The filler has no line feed, so the banner starts right at offset size.
            EXPECT_EQ(file.substr(size, 11), "=== Plyra v");
        }
    }
}

TEST(DiagLog, FallsBackToTheTemporaryFolder) {
    TempDir t;
    // A folder where the log file should be: it cannot be opened there.
    fs::create_directories(t / "cfg/Plyra/logs/plyra_diag.log");
    fs::create_directories(t / "tmp");
    const auto r = RunChild("diag_log", {"a", "b"}, {{"XDG_CONFIG_HOME", t / "cfg"}, {"TMPDIR", t / "tmp"}});
    ASSERT_TRUE(r.exited && r.exit_code == 0);
    EXPECT_EQ(r.err, t / "tmp/plyra_diag.log");
    EXPECT_EQ(Lines(plyra_test::ReadFile(t / "tmp/plyra_diag.log")).size(), 4u);
}
