/*
 * The test binary plays two roles, chosen in main: it runs the GoogleTest suite, or, when started
 * with --plyra-child, a single registered scenario. RunChild connects the two by forking,
 * executing the program with that flag and returning the exit state and captured output. The file
 * helpers prepare and inspect the folders that parent and child share.
 */
#include "tests/diag/test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace plyra_test {

namespace {

// The map is created on first use, so scenarios can be registered during static initialisation
// whatever the order of the source files.
std::map<std::string, Scenario>& Registry() {
    static std::map<std::string, Scenario> r;
    return r;
}

}  // namespace

bool RegisterScenario(const std::string& name, Scenario fn) {
    // A second scenario with the same name replaces the first.
    Registry()[name] = std::move(fn);
    return true;
}

std::string SelfExePath() {
    // readlink adds no terminator, so one byte is kept free for it.
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return buf;
}

ChildResult RunChild(const std::string& name, const std::vector<std::string>& args, const EnvChanges& env,
                     const std::string& exe) {
    ChildResult r;
    TempDir io;
    const std::string out_path = io / "stdout";
    const std::string err_path = io / "stderr";
    const std::string program = exe.empty() ? SelfExePath() : exe;
    std::vector<std::string> argv_s = {program, "--plyra-child", name};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into argv_s, which must not change before execv.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Output goes to files, not pipes, so a child that writes a lot cannot block while the parent
    // waits.
    const pid_t pid = fork();
    if (pid == 0) {
        // Changed after the fork, the environment of the parent stays as it was; an entry without
        // a value removes the variable.
        for (const auto& [k, v] : env) {
            if (v) {
                setenv(k.c_str(), v->c_str(), 1);
            } else {
                unsetenv(k.c_str());
            }
        }
        struct rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o >= 0) dup2(o, 1);
        if (e >= 0) dup2(e, 2);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    int status = 0;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0) {
        }
        r.exited = WIFEXITED(status);
        r.exit_code = r.exited ? WEXITSTATUS(status) : -1;
        r.signaled = WIFSIGNALED(status);
        r.signal = r.signaled ? WTERMSIG(status) : 0;
    }
    r.out = ReadFile(out_path);
    r.err = ReadFile(err_path);
    return r;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/plyra_test_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp replaces the X characters in place, hence the writable copy. On failure path_ stays
    // empty and the destructor removes nothing.
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

std::vector<std::string> ListNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list. Directory order is unspecified, so the
    // names are sorted for callers that index them.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool SetAgeSeconds(const std::string& path, long long seconds_ago) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2];
    times[0].tv_sec = now.tv_sec - seconds_ago;
    times[0].tv_nsec = 0;
    // Access and modification time are both set, in whole seconds; a larger seconds_ago means an
    // older file.
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace plyra_test

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--plyra-child") == 0) {
        auto& reg = plyra_test::Registry();
        const auto it = reg.find(argv[2]);
        // 126 marks an unknown scenario, apart from the 127 of a failed execv.
        if (it == reg.end()) return 126;
        std::vector<std::string> args(argv + 3, argv + argc);
        return it->second(args);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
