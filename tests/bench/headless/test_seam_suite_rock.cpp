// The seam suite's last case, the 221,952-triangle chiseled rock, in a
// program of its own: it is most of the suite's time, so ctest runs it beside
// the other programs instead of behind the suite's first eleven cases (in
// test_headless_modes). Together the two cover all twelve cases and their 23
// checks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/headless/seam_suite.h"
#include "tests/diag/test_support.h"

PLYRA_CHILD_SCENARIO(rock) { return vesk_uv::RunAutoSeamBenchmarkCases(1u << 11); }

using plyra_test::LinesStartingWith;

TEST(SeamSuiteRock, ThreeRockRunsPassBothChecks) {
    // Idle OpenMP workers sleep, as in the other headless-mode tests; the
    // CPU solvers, as CI pins them.
    const auto r = plyra_test::RunChild("rock", {}, {{"OMP_WAIT_POLICY", "PASSIVE"}, {"PLYRA_COMPUTE_BACKEND", "cuda"}});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(LinesStartingWith(r.out, "[Case ").size(), 1u) << r.out;
    const std::vector<std::string> checks = {
        "  [PASS] Chiseled 222K Sculpted Rock (SmartAuto + Split Normals) stays Organic via QEM proxy with smooth "
        "non-jagged seams & balanced islands",
        "  [PASS] Explicit Organic & Hard-Surface <45% macro-coverage bailout both produce clean, non-spaghetti rock "
        "unwraps",
    };
    EXPECT_EQ(LinesStartingWith(r.out, "  [PASS]"), checks) << r.out;
    EXPECT_TRUE(LinesStartingWith(r.out, "  [FAIL]").empty()) << r.out;
    const std::string bar(100, '=');
    const std::string expected[] = {
        "\n[Case 12] Chiseled High-Poly Sculpted Rock (221,952 Irregular Tris + Faceted Planes + Auto-Smooth)\n",
        "  Chiseled Rock (SmartAuto+Split) | proxy=1 islands=",
        "  Chiseled Rock (Organic Mode)   | proxy=1 islands=",
        "  Chiseled Rock (HardSurf Bailout) | proxy=1 islands=",
        bar + "\n AutoSeam Benchmark Summary: 0 failure(s) \xE2\x80\x94 ALL PASSED\n" + bar + "\n",
    };
    size_t from = 0;
    for (const std::string& piece : expected) {
        const size_t at = r.out.find(piece, from);
        ASSERT_NE(at, std::string::npos) << "lacks \"" << piece << "\" in:\n" << r.out;
        from = at + piece.size();
    }
}
