// Starts as the program does, then reports the wait and allocator settings
// in force, how many times main was entered (the restart shows as two) and
// the time slice it started with and chose.
//
// With "child-env DIR" it also starts children every way the program
// starts them and reports what each one found in its environment:
// child.<way>.<NAME>=<value> (or =<unset>) for the names the program's
// choices and the user's own settings use.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <omp.h>

#include "platform/platform_io.h"
#include "platform/platform_process.h"
#include "platform/platform_thread_policy.h"
#include "platform/platform_time_slice.h"

namespace {

const char* const kNames[] = {"GLIBC_TUNABLES", "GOMP_SPINCOUNT", "OMP_WAIT_POLICY", "PLYRA_THREAD_POLICY",
                              "PLYRA_MEMORY_POLICY", "PROBE_USER_VAR"};

void Report(const char* way, const std::string& envText) {
    for (const char* name : kNames) {
        const std::string key = std::string(name) + "=";
        std::string value = "<unset>";
        std::istringstream lines(envText);
        for (std::string line; std::getline(lines, line);)
            if (line.compare(0, key.size(), key) == 0) value = line.substr(key.size());
        std::printf("child.%s.%s=%s\n", way, name, value.c_str());
    }
}

// The detached ways do not wait: the child writes its environment into a
// file of its own, read once it is whole.
std::string WaitForFile(const std::filesystem::path& file) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        std::ostringstream text;
        if (in) text << in.rdbuf();
        if (text.str().find("PROBE_DONE=1") != std::string::npos) return text.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

void ReportChildren(const std::filesystem::path& dir) {
    namespace pf = plyra::platform;
    std::string out;
    pf::RunProgramCapturingOutput({"env"}, out);
    Report("program_on_path", out);
    out.clear();
    pf::RunChildCapturingOutput({"/usr/bin/env"}, out);
    Report("own_helper", out);
    const auto shellWriting = [](const std::filesystem::path& file) {
        return "env > '" + file.string() + ".tmp'; echo PROBE_DONE=1 >> '" + file.string() + ".tmp'; mv '" +
               file.string() + ".tmp' '" + file.string() + "'";
    };
    const std::filesystem::path spawned = dir / "spawned.txt", detached = dir / "detached.txt";
    pf::SpawnDetached({"sh", "-c", shellWriting(spawned)});
    Report("spawned", WaitForFile(spawned));
    int error = 0;
    pf::StartDetachedProcess({"/bin/sh", "-c", shellWriting(detached)}, &error);
    Report("detached", WaitForFile(detached));
}

}  // namespace

int main(int argc, char** argv) {
    const char* starts = std::getenv("PROBE_STARTS");
    const int n = (starts != nullptr ? std::atoi(starts) : 0) + 1;
    setenv("PROBE_STARTS", std::to_string(n).c_str(), 1);
    const auto policy = plyra::platform::ApplyProgramThreadPolicy(argv);
    const int start_slice_us = plyra::platform::CurrentThreadTimeSliceUs();
    const auto slice = plyra::platform::ApplyProgramTimeSlice();
    int team = 0;
#pragma omp parallel
    {
#pragma omp single
        team = omp_get_num_threads();
    }
    const char* spin = std::getenv("GOMP_SPINCOUNT");
    std::printf("starts=%d\npolicy=%s\nspin=%s\nmemory=%s\narg=%s\nteam_ok=%d\n", n,
                plyra::platform::DescribeThreadPolicy(policy).c_str(), spin != nullptr ? spin : "",
                plyra::platform::DescribeMemoryPolicy().c_str(), argv[1] != nullptr ? argv[1] : "",
                team >= 1 ? 1 : 0);
    std::printf("start_slice_us=%d\nslice=%s\nslice_us=%d\n", start_slice_us,
                plyra::platform::DescribeTimeSlice(slice).c_str(), plyra::platform::CurrentThreadTimeSliceUs());
    std::fflush(stdout);
    if (argc == 3 && std::string(argv[1]) == "child-env") ReportChildren(argv[2]);
    return 0;
}
