// The compute benchmark: unwrap and SLIM timed per case, with the layout
// checked after each step, a ten-cycle GPU memory check and a table plus a
// JSON block.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "bench/headless/compute_benchmark.h"
#include "bench/headless/geometry_block.h"
#include "bench/headless/headless_modes.h"
#include "bench/headless/mesh_invariants.h"
#include "bench/headless/synthetic_meshes.h"
#include "core/compute/compute_backend_manager.h"
#include "core/compute/slim_cuda_runtime.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/pipeline/unwrap_command.h"

namespace vesk_uv {

namespace {

using Clock = std::chrono::steady_clock;
// 1 / 1048576, so multiplying bytes by it gives MiB.
constexpr double kMiB = 9.5367431640625e-07;
// Number of iterations asked of SLIM and also the divisor of the time per iteration, so the two
// can't drift apart.
constexpr int kSlimIters = 20;

double MsSince(Clock::time_point t0) {
    // Counts in whole nanoseconds and divides afterwards, which keeps the fraction of a
    // millisecond.
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / 1e6;
}

// The defaults describe a case in which SLIM did not run: zero times, no CUDA, backend "CPU".
// RunSingleBenchCase overwrites just what it measured.
struct BenchCaseResult {
    std::string name;
    uint32_t verts = 0;
    uint32_t tris = 0;
    uint32_t islands = 0;
    bool unwrap_ran = false;
    bool unwrap_ok = true;
    double unwrap_ms = 0.0;
    double slim_init_ms = 0.0;
    int slim_iters = kSlimIters;
    double slim_total_ms = 0.0;
    double slim_ms_per_iter = 0.0;
    bool used_cuda = false;       // the whole-selection tier ran on a CUDA session
    std::string gpu_backend = "CPU";  // the backend of that tier's session, if any
    float slim_distortion = 0.0f;
    // before is the layout SLIM starts from, after the one it leaves, and unwrap_out the Unwrap
    // command's result, whether SLIM went on from it or not.
    MeshInvariants before, after, unwrap_out;
    double peak_vram_delta_mb = 0.0;
    bool passed = true;
    std::string fail_reason;
};

// Leaves out untouched when it returns false, so callers set a start value of their own. The entry
// points are checked before the call through the function pointer.
bool QueryCudaFreeVramBytes(uint64_t& out) {
    compute::SlimCudaRuntime& rt = compute::SlimCudaRuntime::Instance();
    if (!rt.entryPointsOk || rt.SlimCuda_IsAvailable == nullptr) return false;
    int32_t major = 0, minor = 0;
    uint64_t free_bytes = 0;
    if (rt.SlimCuda_IsAvailable(&major, &minor, &free_bytes) == 0) return false;
    out = free_bytes;
    return true;
}

const char* BackendLabel(compute::ComputeBackendKind kind) {
    switch (kind) {
        case compute::kComputeBackendCuda: return "CUDA";
        case compute::kComputeBackendOpenGL: return "OpenGL";
        default: return "CPU";
    }
}

std::vector<uint32_t> AllPolys(const SharedMesh& m) {
    std::vector<uint32_t> p(m.P);
    std::iota(p.begin(), p.end(), 0u);
    return p;
}

// Counts with a selection state of its own, so the number reflects the mesh as it is now and has
// to be taken again once the layout is replaced.
uint32_t CountIslands(const SharedMesh& m) {
    SelectionState sel;
    sel.BuildTopology(m, false);
    return static_cast<uint32_t>(sel.island_polys.size());
}

// Tracks the lowest free GPU memory seen in one case.
struct VramWatch {
    // Stays false when the first query fails. Sample() then does nothing and the case reports a
    // delta of 0.
    bool on = false;
    uint64_t start = 0, low = 0;
    void Begin() {
        on = QueryCudaFreeVramBytes(start);
        low = start;
    }
    // Sees memory only at the moments it is called, so a peak between two samples goes unnoticed.
    // A failed query leaves low as it was.
    void Sample() {
        uint64_t v = 0;
        if (on && QueryCudaFreeVramBytes(v) && v < low) low = v;
    }
};

// Times the unwrap on a copy, then SLIM on the mesh, and judges the result. With adopt_unwrap SLIM
// goes on from the unwrapped layout; without it, SLIM starts from the UVs the mesh came with and
// the unwrap is just timed and checked. The mesh is taken by value because SLIM changes it in
// place.
BenchCaseResult RunSingleBenchCase(const std::string& name, SharedMesh mesh, bool adopt_unwrap,
                                   const ComputeCaseObserver& observer) {
    BenchCaseResult r;
    r.name = name;
    r.verts = mesh.V;
    r.unwrap_ran = true;
    r.islands = CountIslands(mesh);
    VramWatch vram;
    vram.Begin();

    SharedMesh copy = mesh;
    {
        SelectionState sel;
        sel.BuildTopology(copy, false);
        // The command works on a selection, so the whole copy is selected first. Both this and the
        // topology build stay outside the measured time.
        sel.SelectAll(copy);
        // The program's Unwrap command at the window's texture settings
        // (2048 square, 16 px), without its relax: SLIM is timed on its own
        // below.
        pipeline::UnwrapCommandOptions options;
        options.relaxIterations = 0;
        const auto t0 = Clock::now();
        r.unwrap_ok = pipeline::RunUnwrapCommand(copy, sel, options).error == pipeline::CommandError::None;
        r.unwrap_ms = MsSince(t0);
    }
    vram.Sample();
    // Has to come before the move below, which empties copy.
    r.unwrap_out = EvaluateMeshInvariants(copy);
    if (adopt_unwrap) {
        mesh = std::move(copy);
        r.islands = CountIslands(mesh);
    }
    // Taken after the possible adoption, so the flip checks further down compare SLIM with its own
    // starting point and not with the input file.
    r.before = EvaluateMeshInvariants(mesh);
    r.tris = r.before.tris;

    // Non-finite UVs never reach the solver: such a start is reported as a
    // failed case instead.
    if (r.before.nan_inf_count == 0) {
        SlimOptimizer opt;
        // Setup and iterations are timed apart, so a slow Initialize() does not distort the time
        // per iteration.
        auto t0 = Clock::now();
        opt.Initialize(mesh, AllPolys(mesh));
        r.slim_init_ms = MsSince(t0);
        // Any GPU session is not a CUDA one: here OpenGL on a software
        // rasteriser can hold the tier, and must not read as CUDA.
        if (opt.gpuTier3Active && opt.computeSession != nullptr) {
            const compute::ComputeBackendKind kind = opt.computeSession->GetBackendKind();
            r.used_cuda = kind == compute::kComputeBackendCuda;
            r.gpu_backend = BackendLabel(kind);
        }
        vram.Sample();
        t0 = Clock::now();
        r.slim_distortion = opt.Iterate(mesh, kSlimIters, nullptr, SlimAxisMode::Both, false);
        r.slim_total_ms = MsSince(t0);
        r.slim_ms_per_iter = r.slim_total_ms / kSlimIters;
        // Sampled before Invalidate(), while the optimizer still has what it set up for the run.
        vram.Sample();
        opt.Invalidate();
    }
    // When SLIM was skipped the mesh is unchanged, so this repeats before, and its non-finite
    // count makes the case fail below.
    r.after = EvaluateMeshInvariants(mesh);
    // Called for every case, even one whose SLIM was skipped, and before the verdict, which the
    // report therefore does not carry. The report points at locals of this function, so an
    // observer must copy what it wants to keep.
    if (observer) {
        ComputeCaseReport report;
        report.name = &r.name;
        report.unwrap_ms = r.unwrap_ms;
        report.slim_ms_per_iter = r.slim_ms_per_iter;
        report.after = r.after;
        report.mesh = &mesh;
        observer(report);
    }
    // The comparison keeps the unsigned subtraction from wrapping. With 8000 MiB free at the start
    // and 7900 at the lowest sample the result is 100.
    if (vram.on && vram.low < vram.start) r.peak_vram_delta_mb = double(vram.start - vram.low) * kMiB;

    // Collects reasons instead of stopping at the first, so one run shows all the checks that
    // failed.
    auto fail = [&](const std::string& why) {
        r.passed = false;
        r.fail_reason += why + "; ";
    };
    if (r.after.nan_inf_count > 0) fail("NaN/Inf in SLIM output");
    if (r.unwrap_ran && r.unwrap_out.nan_inf_count > 0) fail("NaN/Inf in ConformalUnwrapper output");
    // Flips already present at the start are tolerated: 3 -> 3 passes, 3 -> 4 fails.
    if (r.after.flips_fp64 > r.before.flips_fp64)
        fail("New FP64 flips introduced (" + std::to_string(r.before.flips_fp64) + " -> " +
             std::to_string(r.after.flips_fp64) + ")");
    // Stricter start, looser count: only a layout that began without any FP32 flip is held to
    // zero, so 2 -> 5 passes this check.
    if (r.before.flips_fp32 == 0 && r.after.flips_fp32 > 0)
        fail("New FP32 quantization flips introduced (0 -> " + std::to_string(r.after.flips_fp32) + ")");
    // Written as a negated comparison because NaN compares false with everything; a plain "greater
    // than max" would catch infinity but let NaN through.
    if (!(std::fabs(r.slim_distortion) <= std::numeric_limits<float>::max())) fail("Non-finite slim_distortion");
    if (r.unwrap_ran && !r.unwrap_ok) fail("ConformalUnwrapper returned false");
    return r;
}

// passed starts as true so that a skipped check does not turn the whole run into a failure.
struct LeakCheck {
    bool checked = false;
    uint64_t before = 0, after = 0;
    long long delta = 0;
    double peak_mb = 0.0;
    bool passed = true;
};

// One full life of an optimizer on a fresh copy, so each cycle starts from the same layout. The
// watch is read before Invalidate(), when the session is still in place.
void SlimCycle(const SharedMesh& mesh, int iters, VramWatch* watch) {
    SharedMesh copy = mesh;
    SlimOptimizer opt;
    opt.Initialize(copy, AllPolys(copy));
    opt.Iterate(copy, iters, nullptr, SlimAxisMode::Both, false);
    if (watch) watch->Sample();
    opt.Invalidate();
}

LeakCheck RunLeakCheck() {
    LeakCheck lc;
    lc.checked = true;
    const SharedMesh mesh = SynthesizeSliverInvertedStress(false);
    // Memory taken once at first use and then kept is gone before the baseline is read, and so
    // does not count as a leak.
    SlimCycle(mesh, 2, nullptr);  // warm-up, not measured
    VramWatch watch;
    watch.Begin();
    lc.before = watch.on ? watch.start : 0;
    for (int i = 0; i < 10; ++i) SlimCycle(mesh, 2, &watch);
    // A failed last query counts as nothing free, which makes delta the whole of before.
    if (!QueryCudaFreeVramBytes(lc.after)) lc.after = 0;
    // Signed on purpose: when more memory is free afterwards the delta is negative instead of
    // wrapping to a huge number. A loss of exactly 2097152 bytes still passes the next line, one
    // byte more fails.
    lc.delta = static_cast<long long>(lc.before) - static_cast<long long>(lc.after);
    lc.passed = lc.delta <= 2097152;  // 2 MiB; a gain of free memory passes
    if (watch.on && watch.low < lc.before) lc.peak_mb = double(lc.before - watch.low) * kMiB;
    return lc;
}

const char* YesNo(bool b) { return b ? "YES" : "NO"; }
const char* TrueFalse(bool b) { return b ? "true" : "false"; }

void PrintReport(const std::vector<BenchCaseResult>& cases, const LeakCheck& lc, const char* backend, bool cuda_ready,
                 int sm_major, int sm_minor, bool all_passed) {
    // The width of a table row: 109 characters in the thirteen columns plus twelve separators of
    // three. Changing a column means changing this number.
    const std::string dashes(145, '-');
    std::printf("\n%-22s | %7s | %4s | %4s | %6s | %9s | %8s | %8s | %8s | %11s | %11s | %5s | %6s\n", "Case", "Tris",
                "Isl", "CUDA", "GPU", "UnwrapMs", "InitMs", "ms/iter", "FinalSD", "Flips64", "Flips32", "NaN", "Status");
    std::printf("%s\n", dashes.c_str());
    for (const BenchCaseResult& c : cases) {
        const std::string f64 = std::to_string(c.before.flips_fp64) + "->" + std::to_string(c.after.flips_fp64);
        const std::string f32 = std::to_string(c.before.flips_fp32) + "->" + std::to_string(c.after.flips_fp32);
        // Adds up the SLIM result and the unwrap output, so the figure alone does not tell which
        // of them held the bad values; the fail reason does. The JSON part computes the same sum
        // again.
        const unsigned nan = c.after.nan_inf_count + (c.unwrap_ran ? c.unwrap_out.nan_inf_count : 0u);
        // The FinalSD column comes from the invariant check of the final layout, not from the
        // value SLIM returned. The JSON block has both, as sym_dirichlet_after and
        // slim_distortion.
        std::printf("%-22s | %7u | %4u | %4s | %6s | %9.2f | %8.2f | %8.3f | %8.5f | %11s | %11s | %5u | %6s\n",
                    c.name.c_str(), c.tris, c.islands, YesNo(c.used_cuda), c.gpu_backend.c_str(), c.unwrap_ms, c.slim_init_ms,
                    c.slim_ms_per_iter, c.after.sym_dirichlet, f64.c_str(), f32.c_str(), nan,
                    c.passed ? "PASS" : "FAIL");
        if (!c.passed) std::printf("  -> FAIL REASON: %s\n", c.fail_reason.c_str());
    }
    std::printf("%s\n", dashes.c_str());
    if (lc.checked) {
        std::printf(
            "VRAM 10-Cycle Leak Check: before=%.2f MiB | after=%.2f MiB | delta=%lld bytes (%.3f MiB) | "
            "cycle_peak=%.2f MiB | %s\n",
            double(lc.before) * kMiB, double(lc.after) * kMiB, lc.delta, double(lc.delta) * kMiB, lc.peak_mb,
            lc.passed ? "PASS" : "FAIL");
    } else {
        std::printf("VRAM 10-Cycle Leak Check: SKIPPED (CUDA unavailable)\n");
    }

    // The two marker lines enclose the JSON, so it can be cut out of the mixed output. Key names
    // and their nesting are what a reader of the block depends on.
    std::printf("\nJSON_BEGIN\n{\n");
    std::printf("  \"backend\": \"%s\",\n", backend);
    std::printf("  \"cuda_ready\": %s,\n", TrueFalse(cuda_ready));
    std::printf("  \"sm_arch\": \"%d.%d\",\n", sm_major, sm_minor);
    std::printf("  \"vram_leak_check\": {\n");
    std::printf("    \"checked\": %s,\n", TrueFalse(lc.checked));
    // Repeats the loop count in RunLeakCheck by hand and is printed even when the check was
    // skipped; keep both in step.
    std::printf("    \"cycles\": 10,\n");
    std::printf("    \"free_before_bytes\": %llu,\n", static_cast<unsigned long long>(lc.before));
    std::printf("    \"free_after_bytes\": %llu,\n", static_cast<unsigned long long>(lc.after));
    std::printf("    \"delta_bytes\": %lld,\n", lc.delta);
    std::printf("    \"peak_delta_mb\": %.3f,\n", lc.peak_mb);
    std::printf("    \"passed\": %s\n", TrueFalse(lc.passed));
    std::printf("  },\n");
    std::printf("  \"cases\": [\n");
    for (size_t i = 0; i < cases.size(); ++i) {
        const BenchCaseResult& c = cases[i];
        const unsigned nan = c.after.nan_inf_count + (c.unwrap_ran ? c.unwrap_out.nan_inf_count : 0u);
        std::printf("    {\n");
        // Written without escaping, which suffices for the plain literals
        // RunComputeBenchmarksObserved passes as names.
        std::printf("      \"name\": \"%s\",\n", c.name.c_str());
        std::printf("      \"verts\": %u,\n", c.verts);
        std::printf("      \"tris\": %u,\n", c.tris);
        std::printf("      \"islands\": %u,\n", c.islands);
        std::printf("      \"used_cuda\": %s,\n", TrueFalse(c.used_cuda));
        std::printf("      \"gpu_backend\": \"%s\",\n", c.gpu_backend.c_str());
        std::printf("      \"unwrap_ms\": %.3f,\n", c.unwrap_ms);
        std::printf("      \"slim_init_ms\": %.3f,\n", c.slim_init_ms);
        std::printf("      \"slim_iters\": %d,\n", c.slim_iters);
        std::printf("      \"slim_total_ms\": %.3f,\n", c.slim_total_ms);
        std::printf("      \"slim_ms_per_iter\": %.4f,\n", c.slim_ms_per_iter);
        std::printf("      \"sym_dirichlet_before\": %.6f,\n", c.before.sym_dirichlet);
        std::printf("      \"sym_dirichlet_after\": %.6f,\n", c.after.sym_dirichlet);
        std::printf("      \"slim_distortion\": %.6f,\n", double(c.slim_distortion));
        std::printf("      \"flips_fp64_before\": %u,\n", c.before.flips_fp64);
        std::printf("      \"flips_fp64_after\": %u,\n", c.after.flips_fp64);
        std::printf("      \"flips_fp32_before\": %u,\n", c.before.flips_fp32);
        std::printf("      \"flips_fp32_after\": %u,\n", c.after.flips_fp32);
        std::printf("      \"nan_inf_count\": %u,\n", nan);
        std::printf("      \"peak_vram_delta_mb\": %.3f,\n", c.peak_vram_delta_mb);
        std::printf("      \"passed\": %s\n", TrueFalse(c.passed));
        // JSON allows no comma after the last element.
        std::printf("    }%s\n", i + 1 < cases.size() ? "," : "");
    }
    std::printf("  ],\n");
    std::printf("  \"all_passed\": %s\n", TrueFalse(all_passed));
    std::printf("}\nJSON_END\n");
    std::fflush(stdout);
}

}  // namespace

// The empty observer tests false in RunSingleBenchCase, so no report is built.
int RunComputeBenchmarks(const std::string& project_path) { return RunComputeBenchmarksObserved(project_path, {}); }

// Returns 0 when all cases and the leak check passed, 1 when one failed, and 2 when the project
// could not be loaded. In the last case no table or JSON is printed.
int RunComputeBenchmarksObserved(const std::string& project_path, const ComputeCaseObserver& observer) {
    compute::ComputeBackendManager& mgr = compute::ComputeBackendManager::Instance();
    compute::SlimCudaRuntime& rt = compute::SlimCudaRuntime::Instance();
    const bool cuda_ready = mgr.IsCudaAvailable() && rt.entryPointsOk && rt.deviceAvailable;
    uint64_t initial_free = 0;
    // On failure initial_free keeps its 0, which the header prints as 0.0 MiB, and the leak check
    // is skipped.
    const bool have_initial = QueryCudaFreeVramBytes(initial_free);
    const char* backend = mgr.GetActiveBackendName();

    const std::string equals(80, '=');
    std::printf("%s\n", equals.c_str());
    std::printf("Plyra Headless Compute Benchmark & Invariant Harness (--bench-compute)\n");
    std::printf("Backend: %s | CUDA Ready: %s (SM %d.%d) | Initial Free VRAM: %.1f MiB\n", backend,
                YesNo(cuda_ready), rt.smMajor, rt.smMinor, double(initial_free) * kMiB);
    std::printf("%s\n", equals.c_str());
    std::fflush(stdout);

    std::vector<BenchCaseResult> cases;
    if (!project_path.empty()) {
        SharedMesh mesh;
        std::string why;
        if (!LoadVkuvFileForBench(project_path, mesh, &why)) {
            std::fprintf(stderr, "[BENCH] ERROR: Failed to load project file (.plyra / .vkuv).\n");
            std::fprintf(stderr, "[BENCH] %s: %s\n", project_path.c_str(), why.c_str());
            return 2;
        }
        cases.push_back(RunSingleBenchCase("custom_project", std::move(mesh), true, observer));
    } else {
        // The hemisphere, like a project file, has SLIM start from the fresh unwrap. The grid and
        // the sliver mesh pass false, because SLIM is to be measured on the layouts they are built
        // with.
        cases.push_back(RunSingleBenchCase("hemisphere_500isl_20k", SynthesizeHemisphere500Islands(), true, observer));
        cases.push_back(RunSingleBenchCase("aniso_grid_500k", SynthesizeAnisotropicGrid(), false, observer));
        cases.push_back(RunSingleBenchCase("sliver_inverted_51k", SynthesizeSliverInvertedStress(true), false, observer));
    }

    LeakCheck lc;
    // Without CUDA or a readable memory figure, lc keeps its defaults: not checked, but passed.
    if (have_initial && cuda_ready) lc = RunLeakCheck();
    bool all_passed = lc.passed;
    for (const BenchCaseResult& c : cases) all_passed = all_passed && c.passed;
    PrintReport(cases, lc, backend, cuda_ready, rt.smMajor, rt.smMinor, all_passed);
    return all_passed ? 0 : 1;
}

}  // namespace vesk_uv
