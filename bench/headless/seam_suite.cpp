// The automatic-seam verification suite: seams generated on closed and open
// generated meshes by every algorithm this build runs, each result unwrapped
// and checked for a usable layout (islands, seams where the surface needs
// them, no failed unwrap, no non-finite or flipped UVs).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "bench/headless/headless_modes.h"
#include "bench/headless/mesh_invariants.h"
#include "bench/headless/synthetic_meshes.h"
#include "core/seams/auto_seamer.h"
#include "core/seams/seam_strategies.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

namespace vesk_uv {

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / 1e6;
}

struct Suite {
    uint32_t failures = 0;
    void Check(bool passed, const std::string& text) {
        std::printf("  [%s] %s\n", passed ? "PASS" : "FAIL", text.c_str());
        if (!passed) ++failures;
    }
};

struct SeamRun {
    AutoSeamResult result;
    MeshInvariants inv;
    bool unwrap_ok = false;
    double seam_ms = 0.0, unwrap_ms = 0.0;
};

// The standard run: seams, then an unwrap with 25 SLIM iterations on the
// same mesh and selection.
SeamRun RunSeams(SharedMesh mesh, AlgorithmMode algorithm) {
    SeamRun r;
    AutoSeamConfig cfg;
    cfg.algorithm = algorithm;
    SelectionState sel;
    auto t0 = Clock::now();
    r.result = AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, nullptr);
    r.seam_ms = MsSince(t0);
    SmartBleedConfig bleed;
    t0 = Clock::now();
    r.unwrap_ok = ConformalUnwrapper::Unwrap(mesh, sel, 25, bleed, nullptr, nullptr, nullptr, nullptr, nullptr);
    r.unwrap_ms = MsSince(t0);
    r.inv = EvaluateMeshInvariants(mesh);
    return r;
}

void RunCase(Suite& suite, const char* shape, const SharedMesh& mesh, bool closed_genus_one) {
    for (const AlgorithmMode a :
         {AlgorithmMode::RizovezAdiz, AlgorithmMode::DeveRadade, AlgorithmMode::ZidarOZU, AlgorithmMode::Legacy}) {
        if (!vadura_didaru::IsSeamAlgorithmAvailable(a)) continue;
        const SeamRun r = RunSeams(mesh, a);
        const std::string name = std::string(shape) + " / " + SeamAlgorithmName(a);
        std::printf("  %-30s | islands=%2u seams=%4u | E_SD=%6.3f flips=%u nan=%u | seam=%.1fms unwrap=%.1fms (uok=%d)\n",
                    name.c_str(), r.result.finalIslands, r.result.seamEdges, r.inv.sym_dirichlet, r.inv.flips_fp64,
                    r.inv.nan_inf_count, r.seam_ms, r.unwrap_ms, r.unwrap_ok ? 1 : 0);
        suite.Check(r.result.finalIslands >= 1, name + ": at least one island");
        if (closed_genus_one)
            suite.Check(r.result.seamEdges >= 2, name + ": a closed surface of genus one is cut open");
        suite.Check(r.unwrap_ok && r.inv.nan_inf_count == 0, name + ": the unwrap succeeds with finite UVs");
        suite.Check(r.inv.flips_fp64 == 0, name + ": no flipped triangle after the unwrap");
        suite.Check(std::isfinite(r.inv.sym_dirichlet) && r.inv.sym_dirichlet >= 3.99 && r.inv.sym_dirichlet < 10.0,
                    name + ": distortion E_SD is low");
        suite.Check(r.result.usedProxy == 0, name + ": a small mesh is cut on its own faces (no proxy)");
    }
}

}  // namespace

int RunAutoSeamBenchmarks() {
    const std::string bar(100, '=');
    std::printf("%s\n Plyra AutoSeam Geometric Verification & Benchmark Suite (RizovezAdiz vs DeveRadade vs Legacy)\n%s\n",
                bar.c_str(), bar.c_str());
    Suite suite;
    std::printf("\n[Case 1] Torus (1,152 quads / 2,304 tris, closed, genus one)\n");
    RunCase(suite, "torus", SynthesizeTorus(48, 24, 1.0f, 0.35f), true);
    std::printf("\n[Case 2] Wavy sheet (1,024 quads / 2,048 tris, open disc)\n");
    RunCase(suite, "wavy sheet", SynthesizeWavySheet(32, 32), false);
    std::printf("%s\n AutoSeam Benchmark Summary: %d failure(s) \xE2\x80\x94 %s\n%s\n", bar.c_str(), int(suite.failures),
                suite.failures == 0 ? "ALL PASSED" : "FAILED", bar.c_str());
    std::fflush(stdout);
    return suite.failures == 0 ? 0 : 1;
}

}  // namespace vesk_uv
