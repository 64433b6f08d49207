// The session log: header, line formats, repeat suppression, the size cap,
// rotation and the age and size budget of the logs folder. Each case runs the
// logger in a child process with its own configuration folder, because the
// logger's state (start time, byte count) belongs to the process.

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "diag/crash_logger.h"
#include "diag/version.h"
#include "tests/diag/test_support.h"

namespace fs = std::filesystem;
using plyra_test::RunChild;
using plyra_test::TempDir;
using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::vector<std::string> SplitCrlf(const std::string& s) {
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < s.size()) {
        const size_t q = s.find("\r\n", p);
        if (q == std::string::npos) {
            lines.push_back(s.substr(p));
            break;
        }
        lines.push_back(s.substr(p, q - p));
        p = q + 2;
    }
    return lines;
}

// The message part of a prefixed line, or "" when the prefix does not match.
std::string MessageOf(const std::string& line, const char* tag, const char* cat) {
    static const std::regex re(R"(^\[\+(\d{8,})ms\]\[T:(\d{5,})\]\[(.{4})\]\[(.{6,})\] (.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return "";
    if (m[3].str() != tag) return "";
    char padded[64];
    std::snprintf(padded, sizeof(padded), "%-6s", cat);
    if (m[4].str() != padded) return "";
    return m[5].str();
}

struct LogsDir {
    TempDir tmp;
    plyra_test::EnvChanges env() const {
        return {{"XDG_CONFIG_HOME", tmp / "cfg"}, {"HOME", tmp / "home"}, {"TMPDIR", tmp.path()}};
    }
    std::string logs() const { return tmp / "cfg/Plyra/logs"; }
    std::string latest() const { return plyra_test::ReadFile(logs() + "/latest.log"); }
    std::vector<std::string> sessions() const {
        std::vector<std::string> v;
        for (const auto& n : plyra_test::ListNames(logs())) {
            if (n.rfind("plyra_session_", 0) == 0) v.push_back(n);
        }
        return v;
    }
};

}  // namespace

PLYRA_CHILD_SCENARIO(lines) {
    CrashLogger::Initialize(true);
    CrashLogger::Log(LogLevel::Info, "APP", "hello %d", 7);
    CrashLogger::Log(LogLevel::Info, nullptr, "no category");
    CrashLogger::Log(LogLevel::Info, "IO", nullptr);
    CrashLogger::Log(static_cast<LogLevel>(7), "X", "odd level");
    CrashLogger::Log(LogLevel::Breadcrumb, "UI", "ring only");
    CrashLogger::Log(LogLevel::Info, "REPEAT", "same info");
    CrashLogger::Log(LogLevel::Info, "REPEAT", "same info");
    // Repeat suppression: 100 ms later the same error is dropped; 600 ms
    // after the first it is written with the count of the dropped one.
    const auto t0 = std::chrono::steady_clock::now();
    CrashLogger::Log(LogLevel::Error, "SLIM", "solver failed");
    SleepMs(100);
    CrashLogger::Log(LogLevel::Error, "SLIM", "solver failed");
    const auto t1 = std::chrono::steady_clock::now();
    SleepMs(500);
    CrashLogger::Log(LogLevel::Error, "SLIM", "solver failed");
    // The same text at another level is another key.
    CrashLogger::Log(LogLevel::Warn, "SLIM", "solver failed");
    const std::string long_msg(600, 'x');
    CrashLogger::Log(LogLevel::Info, "LONG", "%s", long_msg.c_str());
    std::printf("%s\n%s\n", CrashLogger::GetLogsDirectoryUtf8(), CrashLogger::GetSessionLogPathUtf8());
    // A loaded machine may stretch the 100 ms pause past the 500 ms window
    // (with a margin for the clocks); the parent then skips that check.
    const long long gap = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
    std::printf("%d\n", gap < 450 ? 1 : 0);
    CrashLogger::Shutdown();
    CrashLogger::Log(LogLevel::Info, "APP", "after shutdown");
    return 0;
}

TEST(SessionLog, HeaderAndLines) {
    LogsDir d;
    const auto r = RunChild("lines", {}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.size() - 2), d.logs() + "\n" + d.logs() + "/" + d.sessions().at(0) + "\n");
    const bool timing_held = r.out.ends_with("1\n");

    const std::string latest = d.latest();
    ASSERT_EQ(d.sessions().size(), 1u);
    const std::string session = plyra_test::ReadFile(d.logs() + "/" + d.sessions()[0]);
    EXPECT_EQ(latest, session) << "both files get the same lines";

    const auto lines = SplitCrlf(latest);
    ASSERT_GE(lines.size(), 4u);
    const std::string ts = d.sessions()[0].substr(14, 15);
    EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{8}_\d{6})"))) << ts;
    EXPECT_EQ(lines[0], "=== PLYRA SESSION LOG (" + ts + ") ===");
    const std::string build_prefix = std::string("Build: v") + plyra::GetVersionFull() + " | sha=" +
                                     plyra::GetGitHash() + " | built=" + plyra::GetBuildTimestamp() +
                                     " | config=Release | OS=Linux (Kernel ";
    EXPECT_EQ(lines[1].rfind(build_prefix, 0), 0u) << lines[1];
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(\) \| cores=\d+$)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Exe  : /.*/test_session_log \(base=0x[0-9A-F]{16}, pe_image_base=0x[0-9A-F]{16}\))")))
        << lines[2];
    EXPECT_EQ(lines[3], std::string(72, '-'));

    std::vector<std::string> body(lines.begin() + 4, lines.end());
    if (!timing_held) GTEST_SKIP() << "the machine was too slow for the 100 ms repeat";
    ASSERT_EQ(body.size(), 11u) << latest;
    EXPECT_EQ(MessageOf(body[0], "INFO", "APP"), "hello 7");
    EXPECT_EQ(MessageOf(body[1], "INFO", "GEN"), "no category");
    EXPECT_TRUE(std::regex_match(body[2], std::regex(R"(^\[\+\d{8}ms\]\[T:\d{5,}\]\[INFO\]\[IO    \] $)"))) << body[2];
    EXPECT_EQ(MessageOf(body[3], "BC  ", "X"), "odd level");
    EXPECT_EQ(MessageOf(body[4], "INFO", "REPEAT"), "same info");
    EXPECT_EQ(MessageOf(body[5], "INFO", "REPEAT"), "same info") << "info lines are never suppressed";
    EXPECT_EQ(MessageOf(body[6], "ERR ", "SLIM"), "solver failed");
    EXPECT_EQ(MessageOf(body[7], "ERR ", "SLIM"), "(prev repeated 1x) solver failed");
    EXPECT_EQ(MessageOf(body[8], "WARN", "SLIM"), "solver failed");
    EXPECT_EQ(MessageOf(body[9], "INFO", "LONG"), std::string(511, 'x')) << "messages are cut to 511 characters";
    EXPECT_EQ(MessageOf(body[10], "INFO", "APP"), "Clean shutdown complete.");
    EXPECT_EQ(latest.find("ring only"), std::string::npos);
    EXPECT_EQ(latest.find("after shutdown"), std::string::npos);
    EXPECT_EQ(latest.size() >= 2 ? latest.substr(latest.size() - 2) : "", "\r\n");
}

PLYRA_CHILD_SCENARIO(cap) {
    CrashLogger::Initialize(true);
    const std::string msg(400, 'c');
    // Well past 4 MiB of lines.
    for (int i = 0; i < 12000; ++i) CrashLogger::Log(LogLevel::Info, "CAP", "%05d %s", i, msg.c_str());
    CrashLogger::Log(LogLevel::Error, "CAP", "late error");
    CrashLogger::RecordBreadcrumb("CAP", "breadcrumb after the cap");
    return 0;
}

TEST(SessionLog, SizeCapNotice) {
    LogsDir d;
    const auto r = RunChild("cap", {}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    const std::string notice =
        "[LOG] Session log reached 4 MiB cap; suppressing further disk writes (RAM breadcrumbs remain active)\r\n";
    ASSERT_EQ(notice.size(), 102u);
    ASSERT_EQ(d.sessions().size(), 1u);
    for (const std::string& content : {d.latest(), plyra_test::ReadFile(d.logs() + "/" + d.sessions()[0])}) {
        ASSERT_GT(content.size(), 4194304u);
        // The line that crossed 4 MiB is whole; then the notice, then nothing.
        ASSERT_EQ(content.substr(content.size() - notice.size()), notice);
        const std::string before = content.substr(0, content.size() - notice.size());
        EXPECT_LE(before.size(), 4194304u + 704u);
        EXPECT_EQ(before.substr(before.size() - 2), "\r\n");
        EXPECT_EQ(content.find(notice), content.size() - notice.size()) << "the notice appears once";
        EXPECT_EQ(content.find("late error"), std::string::npos);
        // Everything counted before the crossing line stayed below the cap.
        const size_t last_line_start = before.rfind("\r\n", before.size() - 3) + 2;
        EXPECT_LE(last_line_start, 4194304u);
    }
}

// Rotation and budget need files with chosen ages; the parent makes them, the
// child only starts the logger.
PLYRA_CHILD_SCENARIO(start_only) {
    CrashLogger::Initialize(true);
    if (!args.empty() && args[0] == "clean") {
        uint32_t files = 0;
        uint64_t bytes = 0;
        const bool ok = CrashLogger::CleanOldLogs(&files, &bytes);
        std::printf("%d %u %llu\n", ok ? 1 : 0, files, static_cast<unsigned long long>(bytes));
    }
    CrashLogger::Shutdown();
    return 0;
}

TEST(SessionLog, RotationKeepsTheNewest) {
    LogsDir d;
    fs::create_directories(d.logs());
    // 30 older session logs, one day apart; 25 crash reports with dumps, one
    // upper-case report whose dump must survive its deletion.
    for (int i = 0; i < 30; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "plyra_session_202612%02d_000000.log", i + 1);
        const std::string p = d.logs() + "/" + name;
        plyra_test::WriteFile(p, "old");
        plyra_test::SetAgeSeconds(p, 3600LL * 24 * (30 - i) / 2);  // newest has the highest i
    }
    for (int i = 0; i < 24; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "crash_202612%02d_000000", i + 1);
        const std::string p = d.logs() + "/" + name;
        plyra_test::WriteFile(p + ".txt", "r");
        plyra_test::SetAgeSeconds(p + ".txt", 1000 + 100LL * (24 - i));
        if (i < 4) {
            plyra_test::WriteFile(p + ".dmp", "d");
            plyra_test::SetAgeSeconds(p + ".dmp", 1000 + 100LL * (24 - i));
        }
    }
    plyra_test::WriteFile(d.logs() + "/crash_20261101_000000.TXT", "upper");
    plyra_test::SetAgeSeconds(d.logs() + "/crash_20261101_000000.TXT", 50000);
    plyra_test::WriteFile(d.logs() + "/crash_20261101_000000.dmp", "pair of the upper-case report");
    plyra_test::SetAgeSeconds(d.logs() + "/crash_20261101_000000.dmp", 1);
    plyra_test::WriteFile(d.logs() + "/notes.txt", "foreign");
    plyra_test::SetAgeSeconds(d.logs() + "/notes.txt", 3600LL * 24 * 90);

    const auto r = RunChild("start_only", {}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;

    const auto sessions = d.sessions();
    ASSERT_EQ(sessions.size(), 10u) << "9 older ones and the new one";
    for (int i = 21; i < 30; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "plyra_session_202612%02d_000000.log", i + 1);
        EXPECT_TRUE(fs::exists(d.logs() + "/" + name)) << name;
    }
    // 25 crash texts (one upper-case) -> the 20 newest stay; the upper-case
    // one is the oldest and goes, its dump stays; the four oldest lower-case
    // reports go with their dumps.
    int texts = 0, dumps = 0;
    for (const auto& n : plyra_test::ListNames(d.logs())) {
        if (n.rfind("crash_", 0) == 0 && (n.ends_with(".txt") || n.ends_with(".TXT"))) ++texts;
        if (n.rfind("crash_", 0) == 0 && n.ends_with(".dmp")) ++dumps;
    }
    EXPECT_EQ(texts, 20);
    EXPECT_FALSE(fs::exists(d.logs() + "/crash_20261101_000000.TXT"));
    EXPECT_TRUE(fs::exists(d.logs() + "/crash_20261101_000000.dmp"));
    for (int i = 0; i < 4; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "crash_202612%02d_000000", i + 1);
        EXPECT_FALSE(fs::exists(d.logs() + "/" + name + ".txt")) << name;
        EXPECT_FALSE(fs::exists(d.logs() + "/" + name + ".dmp")) << name;
    }
    EXPECT_EQ(dumps, 1);
    EXPECT_TRUE(fs::exists(d.logs() + "/notes.txt")) << "foreign files are never touched";
}

TEST(SessionLog, AgeAndSizeBudget) {
    LogsDir d;
    fs::create_directories(d.logs());
    const long long day = 3600LL * 24;
    // Eight crash files 40 days old: the six newest survive the age pass.
    for (int i = 0; i < 8; ++i) {
        const std::string p = d.logs() + "/crash_old_" + std::to_string(i) + ".txt";
        plyra_test::WriteFile(p, "crash");
        plyra_test::SetAgeSeconds(p, 40 * day + i * 60);
    }
    // Old snapshot and bridge logs go; latest.log and foreign files stay.
    for (const char* n : {"snapshot_old.txt", "bridge_old.log", "GPU_FAULT_old.txt"}) {
        plyra_test::WriteFile(d.logs() + "/" + n, "old");
        plyra_test::SetAgeSeconds(d.logs() + "/" + n, 31 * day);
    }
    plyra_test::WriteFile(d.logs() + "/snapshot_recent.txt", "new");
    plyra_test::SetAgeSeconds(d.logs() + "/snapshot_recent.txt", 29 * day);
    plyra_test::WriteFile(d.logs() + "/latest.log", "old latest");
    plyra_test::SetAgeSeconds(d.logs() + "/latest.log", 60 * day);
    plyra_test::WriteFile(d.logs() + "/other.log", "foreign");
    plyra_test::SetAgeSeconds(d.logs() + "/other.log", 60 * day);

    auto r = RunChild("start_only", {}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(fs::exists(d.logs() + "/crash_old_" + std::to_string(i) + ".txt"), i < 6) << i;
    }
    EXPECT_FALSE(fs::exists(d.logs() + "/snapshot_old.txt"));
    EXPECT_FALSE(fs::exists(d.logs() + "/bridge_old.log"));
    EXPECT_FALSE(fs::exists(d.logs() + "/GPU_FAULT_old.txt")) << "prefixes ignore letter case";
    EXPECT_TRUE(fs::exists(d.logs() + "/snapshot_recent.txt"));
    EXPECT_TRUE(fs::exists(d.logs() + "/other.log"));

    // Size pass: 110 MiB of recent files; the oldest go until 100 MiB remain,
    // protected crash files included.
    const std::string mib(1 << 20, 'm');
    std::string big;
    for (int i = 0; i < 11; ++i) big += mib;  // 11 MiB per file
    for (int i = 0; i < 10; ++i) {
        const std::string p = d.logs() + "/snapshot_big_" + std::to_string(i) + ".txt";
        plyra_test::WriteFile(p, big);
        plyra_test::SetAgeSeconds(p, 3600 * (10 - i));  // _0 is the oldest
    }
    r = RunChild("start_only", {}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    // The 40-day crash files are the oldest: they go first in the size pass,
    // then the two oldest big snapshots bring 110 MiB under 100 MiB.
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(fs::exists(d.logs() + "/crash_old_" + std::to_string(i) + ".txt")) << i;
    EXPECT_FALSE(fs::exists(d.logs() + "/snapshot_big_0.txt"));
    for (int i = 1; i < 10; ++i) EXPECT_TRUE(fs::exists(d.logs() + "/snapshot_big_" + std::to_string(i) + ".txt")) << i;
    EXPECT_TRUE(fs::exists(d.logs() + "/latest.log"));
    EXPECT_TRUE(fs::exists(d.logs() + "/other.log"));
}

TEST(SessionLog, CleanOldLogsSparesLatestCurrentAndForeign) {
    LogsDir d;
    fs::create_directories(d.logs());
    for (const char* n : {"crash_a.txt", "crash_a.dmp", "snapshot_b.txt", "Plyra_Session_old.log", "bridge_c.log"}) {
        plyra_test::WriteFile(d.logs() + "/" + n, std::string(1000, 'z'));
    }
    plyra_test::WriteFile(d.logs() + "/readme.txt", "keep");
    fs::create_directory(d.logs() + "/crash_folder");
    const auto r = RunChild("start_only", {"clean"}, d.env());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "1 5 5000\n");
    const auto names = plyra_test::ListNames(d.logs());
    ASSERT_EQ(names.size(), 4u) << testing::PrintToString(names);
    EXPECT_EQ(names[0], "crash_folder");
    EXPECT_EQ(names[1], "latest.log");
    EXPECT_EQ(names[2].rfind("plyra_session_", 0), 0u);
    EXPECT_EQ(names[3], "readme.txt");
    const std::string latest = d.latest();
    EXPECT_NE(latest.find("[INFO][DIAG  ] Cleaned old logs: 5 files removed (0.00 MiB freed)\r\n"), std::string::npos)
        << latest;
}

PLYRA_CHILD_SCENARIO(no_logs_folder) {
    CrashLogger::Initialize(true);
    CrashLogger::Log(LogLevel::Error, "APP", "nowhere to go");
    std::printf("[%s][%s][%d]\n", CrashLogger::GetLogsDirectoryUtf8(), CrashLogger::GetSessionLogPathUtf8(),
                CrashLogger::OpenLogsFolder() ? 1 : 0);
    uint32_t n = 7;
    const bool cleaned = CrashLogger::CleanOldLogs(&n, nullptr);
    std::printf("%d %u\n", cleaned ? 1 : 0, n);
    CrashLogger::Shutdown();
    return 0;
}

PLYRA_CHILD_SCENARIO(print_logs_dir) {
    CrashLogger::Initialize(true);
    std::printf("%s\n", CrashLogger::GetLogsDirectoryUtf8());
    CrashLogger::Shutdown();
    return 0;
}

TEST(SessionLog, LogsFolderFallbacks) {
    // A configuration folder too long for the logs folder: the temporary
    // folder's Plyra_logs is used.
    TempDir t;
    std::string deep = t.path();
    while (deep.size() < 1100) deep += "/" + std::string(100, 'd');
    auto r = RunChild("print_logs_dir", {}, {{"XDG_CONFIG_HOME", deep}, {"TMPDIR", t.path()}});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, t / "Plyra_logs\n");
    EXPECT_TRUE(fs::is_directory(t / "Plyra_logs"));
    EXPECT_TRUE(fs::exists(t / "Plyra_logs/latest.log"));

    // Neither gives a folder: no log files are created anywhere (in
    // particular not at the file-system root), and the logger still runs.
    const bool root_latest_before = fs::exists("/latest.log");
    r = RunChild("no_logs_folder", {}, {{"XDG_CONFIG_HOME", deep}, {"TMPDIR", deep}});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "[][][0]\n0 0\n");
    EXPECT_EQ(fs::exists("/latest.log"), root_latest_before);
}
