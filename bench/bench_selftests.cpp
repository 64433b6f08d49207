// plyra_bench selftests [--mode all|goz|unlimited|compute|diag|autoseam] [--threads T]
// Runs each headless mode whole, each in a child process of this program,
// and reports its exit code, wall time and peak memory; for the compute
// benchmark also each case's figures, with the final layout measured a
// second time by the benchmark's own yardstick.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_uv_metrics.h"
#include "bench/headless/compute_benchmark.h"
#include "bench/headless/headless_modes.h"
#include "bridge/goz_bridge.h"
#include "core/mesh/shared_mesh.h"
#include "platform/platform_file_info.h"
#include "platform/platform_io.h"
#include "platform/platform_process.h"
#include "platform/platform_system.h"

namespace pb = plyra::bench;
namespace pf = plyra::platform;

namespace {

// Each name serves three times: as the child's --mode value, as the prefix of the reported keys,
// and as the order of the runs. A name without a branch in RunSelfTestChild makes the child fail
// before it prints child_exit, and it is then reported as exit -1.
const char* const kModes[] = {"goz", "unlimited", "compute", "diag", "autoseam"};

// A wavy 48 x 48 sheet with UVs in four islands, as an OBJ file.
std::string DiagMeshObj() {
    std::ostringstream o;
    constexpr int kN = 48;
    for (int y = 0; y <= kN; ++y)
        for (int x = 0; x <= kN; ++x)
            o << "v " << x / double(kN) << ' ' << y / double(kN) << ' ' << 0.1 * std::sin(x * 0.3) * std::cos(y * 0.2)
              << '\n';
    // Per-corner UVs: each quadrant of the sheet is its own island.
    for (int y = 0; y <= kN; ++y)
        for (int x = 0; x <= kN; ++x) o << "vt " << x / double(kN) << ' ' << y / double(kN) << '\n';
    // Each quadrant gets the whole sheet's UVs at half size, moved to its own quarter of the
    // square; q / 2 is integer division, so q = 3 moves by 0.5 both ways. Faces use only their own
    // quadrant's part: along u, quadrant 0 covers 0 to 0.25 and quadrant 1 covers 0.75 to 1, so
    // the islands don't touch.
    for (int q = 0; q < 4; ++q)
        for (int y = 0; y <= kN; ++y)
            for (int x = 0; x <= kN; ++x)
                o << "vt " << 0.5 * x / kN + 0.5 * (q % 2) << ' ' << 0.5 * y / kN + 0.5 * (q / 2) << '\n';
    const int grid = (kN + 1) * (kN + 1);
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
            // Faces on both sides of x = 24 share position indices but take different UV indices,
            // and that is what cuts the sheet into islands.
            const int q = (x >= kN / 2 ? 1 : 0) + (y >= kN / 2 ? 2 : 0);
            auto corner = [&](int cx, int cy) {
                const int v = cy * (kN + 1) + cx + 1;
                // OBJ indices start at 1 and run on through all vt lines, so the first grid of
                // 2401 entries has to be skipped. The last corner of quadrant 3 gets 2401 + 3 *
                // 2401 + 2401 = 12005, the last vt line written.
                const int t = grid + q * grid + cy * (kN + 1) + cx + 1;
                return std::to_string(v) + "/" + std::to_string(t);
            };
            o << "f " << corner(x, y) << ' ' << corner(x + 1, y) << ' ' << corner(x + 1, y + 1) << ' '
              << corner(x, y + 1) << '\n';
        }
    return o.str();
}

// The child side: one mode, then its figures as key=value lines.
int RunSelfTestChild(const pb::BenchArgs& args) {
    const std::string mode = args.GetString("mode", "");
    const double t0 = pb::NowMs();
    int code = 1;
    if (mode == "goz") {
        code = vesk_uv::io::GoZBridge::RunSelfTest();
    } else if (mode == "unlimited") {
        code = vesk_uv::RunUnlimitedScalabilitySelfTest();
    } else if (mode == "compute") {
        code = vesk_uv::RunComputeBenchmarksObserved("", [](const vesk_uv::ComputeCaseReport& r) {
            pb::UVMetricsInput in;
            in.positions = r.mesh->positions;
            in.loopVerts = r.mesh->loop_verts;
            in.polySizes = r.mesh->poly_sizes;
            in.uvs = &r.mesh->uvs;
            in.quadSplit = r.mesh->quad_split;
            const pb::UVMetrics m = pb::ComputeUVMetrics(in);
            const double a = r.after.sym_dirichlet, b = m.symDirichlet;
            // The tolerance is relative to the larger value: 4.0 and 4.000003 agree, 4.0 and
            // 4.000005 do not. Two zeros agree because of the <=, and a NaN on either side
            // compares false and prints 0.
            const bool agree = std::fabs(a - b) <= 1e-6 * std::max(std::fabs(a), std::fabs(b));
            const std::string& n = *r.name;
            // The parent reads the name from compute_case and builds the other keys from it, so
            // these suffixes must match the list in RunSelfTests.
            std::printf("compute_case=%s\n%s_unwrap_ms=%.3f\n%s_slim_ms_per_iter=%.4f\n%s_flips=%u\n%s_esd_invariants=%.9f\n"
                        "%s_esd_metrics=%.9f\n%s_agree=%d\n",
                        n.c_str(), n.c_str(), r.unwrap_ms, n.c_str(), r.slim_ms_per_iter, n.c_str(), r.after.flips_fp64, n.c_str(),
                        a, n.c_str(), b, n.c_str(), agree ? 1 : 0);
            // Captured output is usually buffered in blocks; flushing here keeps the finished
            // cases if a later one ends the process.
            std::fflush(stdout);
        });
    } else if (mode == "diag") {
        code = vesk_uv::RunUvDiagnosticProbe(args.GetString("mesh", ""), args.GetString("stage", "unwrap"));
    } else if (mode == "autoseam") {
        code = vesk_uv::RunAutoSeamBenchmarks();
    } else {
        return pb::Fail("unknown mode '" + mode + "'");
    }
    // The mode's own result travels in child_exit while the process returns 0, so the parent can
    // tell a failed test from a child that broke down.
    std::printf("child_exit=%d\nchild_ms=%.3f\nchild_peak_rss_mb=%.3f\n", code, pb::NowMs() - t0, pb::PeakRssMb());
    std::fflush(stdout);
    return 0;
}

// Returns the first value of `key`, or an empty string if the key is missing. The newline put
// before both strings lets a key match only at the start of a line, the first line included.
std::string ValueOf(const std::string& out, const std::string& key) {
    const std::string k = "\n" + key + "=";
    const size_t at = ("\n" + out).find(k);
    if (at == std::string::npos) return "";
    // The position found counts the added newline, hence the - 1: for "child_exit=0" it is 0, k
    // has 12 characters, and the value starts at 11. On a last line without a newline, substr
    // stops at the end of the text.
    const size_t from = at + k.size() - 1;
    return out.substr(from, out.find('\n', from) - from);
}

// Every value of `key` in the child's output, in order.
std::vector<std::string> ValuesOf(const std::string& out, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(out);
    std::string line;
    const std::string k = key + "=";
    while (std::getline(lines, line))
        if (line.rfind(k, 0) == 0) values.push_back(line.substr(k.size()));
    return values;
}

// Returns 0 even when a mode fails; the verdict is in all_exit_zero, and only setup errors fail
// the command itself.
int RunSelfTests(const pb::BenchArgs& args) {
    const std::string which = args.GetString("mode", "all");
    char exe[4096];
    const size_t n = pf::ReadExecutablePath(exe, sizeof exe);
    if (n == 0) return pb::Fail("cannot find this program's path");
    const std::string self(exe, n);
    std::vector<std::string> extra;
    if (args.Has("threads")) extra = {"--threads", args.GetString("threads", "0")};
    const std::string scratch = pf::MakePrivateTempFolder("plyra_selftests_");
    if (scratch.empty()) return pb::Fail("cannot create a scratch folder");
    const std::string obj = scratch + "/sheet.obj";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // child opens it.
    std::ofstream(obj) << DiagMeshObj();
    int worst = 0;
    for (const char* mode : kModes) {
        if (which != "all" && which != mode) continue;
        std::vector<std::string> argv = {self, "selftest-child", "--mode", mode};
        if (std::string(mode) == "diag") argv.insert(argv.end(), {"--mesh", obj});
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string out;
        const double t0 = pb::NowMs();
        // The time around this call includes starting the process and collecting its output, so it
        // is wider than the child's own child_ms.
        const pf::ChildOutcome c = pf::RunChildCapturingOutput(argv, out);
        const double ms = pb::NowMs() - t0;
        const std::string code = ValueOf(out, "child_exit");
        // -1 stands for a child that did not exit normally, returned nonzero or printed no
        // child_exit. The empty check comes before std::stoi, which throws on an empty string.
        const int exit_code = c.exited && c.exit_code == 0 && !code.empty() ? std::stoi(code) : -1;
        pb::Out(std::string(mode) + "_exit", exit_code);
        pb::Out(std::string(mode) + "_ms", ms);
        pb::Out(std::string(mode) + "_peak_rss_mb", ValueOf(out, "child_peak_rss_mb"));
        if (std::string(mode) == "compute") {
            // The cases as the child names them, in its order.
            for (const std::string& cs : ValuesOf(out, "compute_case"))
                for (const char* f : {"unwrap_ms", "slim_ms_per_iter", "flips", "esd_invariants", "esd_metrics", "agree"}) {
                    const std::string key = cs + "_" + f;
                    pb::Out(key, ValueOf(out, key));
                }
        }
        if (std::string(mode) == "autoseam") {
            // The failed checks by name, for the record.
            std::istringstream lines(out);
            std::string line;
            int k = 0;
            while (std::getline(lines, line))
                if (line.rfind("  [FAIL] ", 0) == 0) pb::Out("autoseam_fail_" + std::to_string(++k), line.substr(9));
            pb::Out("autoseam_failures", k);
        }
        if (exit_code != 0) worst = 1;
    }
    std::error_code ec;
    // Runs after the last child because diag reads the sheet from this folder. The error_code
    // overload keeps a failed removal from throwing and losing the final line.
    std::filesystem::remove_all(scratch, ec);
    pb::Out("all_exit_zero", worst == 0 ? 1 : 0);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("selftests", "[--mode all|goz|unlimited|compute|diag|autoseam] [--threads T]", RunSelfTests);
// RunSelfTests starts its children with this command name, so the two strings must stay the same.
PLYRA_BENCH_COMMAND("selftest-child", "--mode M [--mesh path] [--stage S] (one headless mode, for selftests)",
                    RunSelfTestChild);
