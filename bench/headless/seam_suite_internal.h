#pragma once
// What the cases of the automatic-seam suite share: the failure counter and
// its check lines, the suite's seam settings, the standard seam run and
// unwrap, and the measures read from their results.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "bench/headless/mesh_invariants.h"
#include "bench/headless/mesh_positions.h"
#include "bench/headless/seam_measures.h"
#include "core/mesh/shared_mesh.h"
#include "core/seams/auto_seam_config.h"
#include "core/selection/selection_state.h"

namespace vesk_uv::seam_suite {

struct Suite {
    uint32_t failures = 0;
    // One "  [PASS] text" or "  [FAIL] text" line; a failure counts.
    void ReportCheck(bool passed, const char* text);
    void ReportCheck(bool passed, const std::string& text) { ReportCheck(passed, text.c_str()); }
};

// A torus run whose unwrap failed or left non-finite UVs: one FAIL line
// naming the run, and a failure.
void ReportUnwrapOutcome(Suite& suite, const char* label, bool uok, uint32_t nan_inf_count);

// Every member default except the algorithm (RizovezAdiz).
AutoSeamConfig SuiteSettings();
// The valley/ridge placement with its two biases, in single precision.
void ApplyPlacement(AutoSeamConfig& cfg, float placement);

struct SeamRun {
    AutoSeamResult result;
    SelectionState selection;
    double seam_ms = 0.0;
    bool uok = false;
    double unwrap_ms = 0.0;
    MeshInvariants inv;
};

// Seams on `mesh` with a fresh selection (timed).
void RunSeams(SharedMesh& mesh, const AutoSeamConfig& cfg, SeamRun& run);
// The suite's unwrap: 25 SLIM iterations, a 2048 x 2048 bleed of 16 pixels;
// then the invariants.
void StandardUnwrap(SharedMesh& mesh, SeamRun& run);

double Percent(double part, double total, double floor);
double MsSince(std::chrono::steady_clock::time_point t0);

void RunCase7(Suite& suite);
void RunCase8(Suite& suite);
void RunCase9(Suite& suite);
void RunCase10(Suite& suite);
void RunCase11(Suite& suite);
void RunCase12(Suite& suite);

}  // namespace vesk_uv::seam_suite
