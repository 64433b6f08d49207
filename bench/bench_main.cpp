/*
 * Runs one named benchmark per process, printing results as key=value lines on stdout and errors
 * or usage on stderr. Commands gather in a list that main searches for argv[1]; the remaining
 * arguments become a BenchArgs, read first for process-wide options and then by the command.
 * Thread settings and competing load are settled before the command runs, so the printed header
 * describes the conditions of the measurement. The exit code is the command's own, 1 for an error
 * reported here, or 2 when no command is named.
 */
#include "bench/bench_registry.h"
#include "core/compute/compute_backend_manager.h"
#include "platform/platform_busy_load.h"
#include "platform/platform_io.h"
#include "platform/platform_system.h"
#include "platform/platform_out_of_memory.h"
#include "platform/platform_thread_policy.h"
#include "platform/platform_time_slice.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <omp.h>

namespace plyra::bench {

namespace {
// Built on the first call, so a registration made while other translation units are still
// initialising their statics finds a live vector whatever the order.
std::vector<BenchCommand>& Registry() {
    static std::vector<BenchCommand> s_commands;
    return s_commands;
}
}  // namespace

// The constant true lets a call initialise a namespace-scope variable. Names are not checked for
// duplicates: main runs the first one registered.
bool RegisterCommand(const BenchCommand& cmd) {
    Registry().push_back(cmd);
    return true;
}

const std::vector<BenchCommand>& Commands() { return Registry(); }

// Accepts --key=value, --key value and a bare --key, which is stored with an empty value. From
// --size=64x32 --quiet --threads 4 come size = 64x32, quiet = empty and threads = 4. The next
// token is taken as the value unless it starts with two dashes, so -5 works. A repeated key keeps
// its last value.
bool BenchArgs::Parse(int argc, char** argv, std::string* error) {
    for (int i = 0; i < argc; ++i) {
        std::string tok = argv[i];
        if (tok.size() < 3 || tok.compare(0, 2, "--") != 0) {
            if (error) *error = "unexpected argument '" + tok + "'";
            return false;
        }
        std::string key = tok.substr(2);
        std::string value;
        auto eq = key.find('=');
        if (eq != std::string::npos) {
            value = key.substr(eq + 1);
            key = key.substr(0, eq);
        } else if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
            value = argv[++i];
        }
        values_[key] = value;
    }
    return true;
}

std::optional<std::string> BenchArgs::Get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// A missing key gives def and leaves *ok alone, so the caller sets ok to true first and one flag
// can cover several reads. Text such as 12x, an empty value or a number beyond 64 bits gives def
// with *ok false.
int64_t BenchArgs::GetInt(const std::string& key, int64_t def, bool* ok) const {
    auto v = Get(key);
    if (!v) return def;
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success.
    errno = 0;
    long long r = std::strtoll(v->c_str(), &end, 10);
    if (v->empty() || *end != '\0' || errno != 0) {
        if (ok) *ok = false;
        return def;
    }
    return r;
}

double BenchArgs::GetDouble(const std::string& key, double def, bool* ok) const {
    auto v = Get(key);
    if (!v) return def;
    char* end = nullptr;
    double r = std::strtod(v->c_str(), &end);
    if (v->empty() || *end != '\0') {
        if (ok) *ok = false;
        return def;
    }
    return r;
}

// def stands in for a missing key; an option given without a value yields the empty string.
std::string BenchArgs::GetString(const std::string& key, const std::string& def) const {
    auto v = Get(key);
    return v ? *v : def;
}

void Out(const std::string& key, const std::string& value) {
    std::printf("%s=%s\n", key.c_str(), value.c_str());
}
void Out(const std::string& key, int64_t value) { std::printf("%s=%lld\n", key.c_str(), (long long)value); }
void Out(const std::string& key, uint64_t value) {
    std::printf("%s=%llu\n", key.c_str(), (unsigned long long)value);
}
// Without the int and unsigned overloads such a call would be ambiguous between the 64-bit and
// double ones.
void Out(const std::string& key, int value) { Out(key, (int64_t)value); }
void Out(const std::string& key, unsigned value) { Out(key, (uint64_t)value); }
void Out(const std::string& key, double value) { std::printf("%s=%.3f\n", key.c_str(), value); }

int Fail(const std::string& message) {
    // Puts the results printed so far ahead of the error when both streams share one destination.
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
}

// Use the difference between two calls: the steady clock has no fixed epoch, and changes to the
// wall clock do not move it.
double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool ApplyThreadsOption(const BenchArgs& args) {
    bool ok = true;
    int64_t t = args.GetInt("threads", 0, &ok);
    if (!ok || t < 0 || t > 1024) return false;
    if (t > 0) omp_set_num_threads(static_cast<int>(t));
    return true;
}

// Both outputs keep the caller's defaults when the option is absent or refused.
bool ApplySizeOption(const BenchArgs& args, int* width, int* height) {
    const auto size = args.Get("size");
    if (!size) return true;
    int w = 0, h = 0;
    if (std::sscanf(size->c_str(), "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 8192 || h > 8192) return false;
    *width = w;
    *height = h;
    return true;
}

double PeakRssMb() {
    plyra::platform::ResidentMemory m;
    return plyra::platform::QueryResidentMemory(&m) ? double(m.peak_bytes) / (1024.0 * 1024.0) : 0.0;
}

}  // namespace plyra::bench

static void PrintUsage() {
    std::fprintf(stderr, "usage: plyra_bench <command> [options]\ncommands:\n");
    for (const auto& c : plyra::bench::Commands()) std::fprintf(stderr, "  %s %s\n", c.name, c.usage);
}

int main(int argc, char** argv) {
    using namespace plyra::bench;
    // Before anything can start an OpenMP team: the figures are the
    // program's own unless the environment chooses otherwise.
    const plyra::platform::ThreadPolicy policy = plyra::platform::ApplyProgramThreadPolicy(argv);
    const plyra::platform::TimeSliceChoice slice = plyra::platform::ApplyProgramTimeSlice();
    // As in the program: a failed allocation stops the job it falls in.
    plyra::platform::InstallAllocationFailureHandler();
    if (argc < 2) {
        PrintUsage();
        return 2;
    }
    for (const auto& c : Commands()) {
        if (std::strcmp(c.name, argv[1]) != 0) continue;
        BenchArgs args;
        std::string err;
        if (!args.Parse(argc - 2, argv + 2, &err)) return Fail(err);
        if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number from 0 to 1024");
        bool ok = true;
        const int64_t contend = args.GetInt("contend", 0, &ok);
        if (!ok || contend < 0 || contend > 1024) return Fail("--contend takes a whole number from 0 to 1024");
        std::printf("threads=%d\n", omp_get_max_threads());
        std::printf("thread_policy=%s\n", plyra::platform::DescribeThreadPolicy(policy).c_str());
        std::printf("memory_policy=%s\n", plyra::platform::DescribeMemoryPolicy().c_str());
        std::printf("time_slice=%s\n", plyra::platform::DescribeTimeSlice(slice).c_str());
        // The solver benchmarks measure the CPU paths unless a backend is
        // asked for: auto mode would hand large systems to whatever OpenGL
        // driver is present, a software rasteriser included, and the figures
        // would then say nothing about the solvers. PLYRA_COMPUTE_BACKEND
        // (auto, opengl, cuda) chooses otherwise; the session benchmarks
        // (compute, cuda) make their own sessions either way.
        const char* asked = plyra::platform::GetEnv("PLYRA_COMPUTE_BACKEND");
        if (asked == nullptr || *asked == '\0')
            vesk_uv::compute::ComputeBackendManager::Instance().SetMode(vesk_uv::compute::kComputeBackendModeCuda);
        // Busy processes beside the measured run, as other programs are on
        // an artist's machine.
        plyra::platform::BusyLoad load;
        // Start must return the full number asked for; a partial load counts as a failure. With
        // contend at 0 it is not called.
        if (contend > 0 && load.Start(int(contend)) != int(contend)) return Fail("could not start the competing processes");
        std::printf("contend=%d\n", load.Running());
        // Gets the header out before the run, so it survives a command that crashes.
        std::fflush(stdout);
        int rc = c.run(args);
        load.Stop();
        // The backend the solvers used.
        std::printf("compute_backend=%s\n", vesk_uv::compute::ComputeBackendManager::Instance().GetActiveBackendName());
        if (rc == 0) std::printf("ok\n");
        std::fflush(stdout);
        return rc;
    }
    PrintUsage();
    return Fail(std::string("unknown command '") + argv[1] + "'");
}
