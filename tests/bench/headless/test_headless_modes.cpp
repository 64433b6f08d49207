// The headless modes as a user runs them: each in its own process, judged by
// its exit code and its lines on standard output and standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/headless/headless_modes.h"
#include "bench/headless/seam_suite.h"
#include "io/project_file.h"
#include "tests/diag/test_support.h"
#include "tests/support/mesh_builders.h"

using plyra_test::RunChild;
using plyra_test::TempDir;

PLYRA_CHILD_SCENARIO(unlimited) { return vesk_uv::RunUnlimitedScalabilitySelfTest(); }
PLYRA_CHILD_SCENARIO(autoseam) {
    return vesk_uv::RunAutoSeamBenchmarkCases(args.empty() ? vesk_uv::kAllSeamSuiteCases : uint32_t(std::stoul(args[0], nullptr, 0)));
}
PLYRA_CHILD_SCENARIO(compute) { return vesk_uv::RunComputeBenchmarks(args.empty() ? std::string() : args[0]); }

namespace {

size_t CountLines(const std::string& s) {
    size_t n = 0;
    for (const char c : s) n += c == '\n' ? 1 : 0;
    return n;
}

bool FolderIsEmpty(const std::string& dir) { return std::filesystem::is_empty(dir); }

// Where CI keeps what the benchmarks print.
void KeepArtefact(const std::string& name, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(PLYRA_ARTIFACT_DIR, ec);
    std::ofstream(std::filesystem::path(PLYRA_ARTIFACT_DIR) / name) << text;
}

}  // namespace

TEST(HeadlessModes, ManyObjectsSelfTestPassesAndLeavesNothingBehind) {
    TempDir tmp;
    const auto r = RunChild("unlimited", {}, {{"TMPDIR", tmp.path()}});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "[PASS] --test-unlimited: 128 objects, 16 materials, 16 UV sets (.plyra v5 + .vkuv v4 compat, "
              "SelectionState #120, Material-Grouped Meshlets, VRAM 60x4K Auto-Budget) ALL PASSED!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(FolderIsEmpty(tmp.path())) << "a scratch file or folder was left behind";
}

TEST(HeadlessModes, ManyObjectsSelfTestReportsAnUnwritableTempFolder) {
    TempDir tmp;
    // A temp "folder" that is a plain file: nothing can be created in it,
    // whoever runs the test.
    const std::string not_a_folder = tmp / "file";
    plyra_test::WriteFile(not_a_folder, "x");
    const auto r = RunChild("unlimited", {}, {{"TMPDIR", not_a_folder}});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[FAIL] --test-unlimited: temp_directory_path failed\n");
    EXPECT_EQ(CountLines(r.err), 1u);
}

namespace {

std::string WriteGridProject(const TempDir& tmp) {
    SharedMesh grid = plyra::test::MakeGrid(12, 8, [] {
        plyra::test::GridOptions o;
        o.uvs = true;
        o.height = [](int x, int y) { return 0.05 * ((x * y) % 5); };
        return o;
    }());
    grid.EnsureDefaultObjectInitialized();
    const std::string project = tmp / "grid.plyra";
    EXPECT_TRUE(vesk_uv::io::SaveUVProjectFile(grid, project));
    return project;
}

}  // namespace

TEST(HeadlessModes, ComputeBenchmarkOnAProjectOnTheCpuPath) {
    TempDir tmp;
    const std::string project = WriteGridProject(tmp);
    // "cuda" asks for a device this machine does not have: the CPU path.
    const auto r = RunChild("compute", {project}, {{"PLYRA_COMPUTE_BACKEND", "cuda"}});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string expected[] = {
        "Plyra Headless Compute Benchmark & Invariant Harness (--bench-compute)\n",
        "| CUDA Ready: NO (SM 0.0) | Initial Free VRAM: 0.0 MiB\n",
        "Case                   |    Tris |  Isl | CUDA |    GPU |  UnwrapMs |",
        "custom_project         |     192 |    1 |   NO |    CPU |",
        "PASS\n",
        "VRAM 10-Cycle Leak Check: SKIPPED (CUDA unavailable)\n",
        "JSON_BEGIN\n{\n",
        "  \"cuda_ready\": false,\n",
        "    \"checked\": false,\n",
        "      \"name\": \"custom_project\",\n",
        "      \"verts\": 117,\n",
        "      \"tris\": 192,\n",
        "      \"used_cuda\": false,\n",
        "      \"gpu_backend\": \"CPU\",\n",
        "      \"slim_iters\": 20,\n",
        "      \"passed\": true\n",
        "  \"all_passed\": true\n}\nJSON_END\n",
    };
    size_t from = 0;
    for (const std::string& piece : expected) {
        const size_t at = r.out.find(piece, from);
        ASSERT_NE(at, std::string::npos) << "lacks \"" << piece << "\" in:\n" << r.out;
        from = at + piece.size();
    }
    const size_t json = r.out.find("JSON_BEGIN");
    KeepArtefact("bench_compute_cpu.json", r.out.substr(json));
}

TEST(HeadlessModes, ComputeBenchmarkOnOpenGLNeverReadsAsCuda) {
    TempDir tmp;
    const std::string project = WriteGridProject(tmp);
    // OpenGL on the software rasteriser (when this machine's GL can run it):
    // a GPU session is not a CUDA one.
    const auto r = RunChild("compute", {project}, {{"PLYRA_COMPUTE_BACKEND", "opengl"}});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("| CUDA Ready: NO (SM 0.0) |"), std::string::npos) << r.out;
    const bool on_gl = r.out.find("Backend: OpenGL") != std::string::npos;
    const size_t row = r.out.find("custom_project         |");
    ASSERT_NE(row, std::string::npos) << r.out;
    const std::string line = r.out.substr(row, r.out.find('\n', row) - row);
    EXPECT_NE(line.find("|   NO | "), std::string::npos) << line;
    EXPECT_TRUE(line.find("| OpenGL |") != std::string::npos || line.find("|    CPU |") != std::string::npos) << line;
    if (!on_gl) {
        EXPECT_EQ(line.find("OpenGL"), std::string::npos) << line;
    }
    EXPECT_NE(r.out.find("      \"used_cuda\": false,\n"), std::string::npos);
    EXPECT_EQ(r.out.find("\"used_cuda\": true"), std::string::npos);
}

namespace {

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

}  // namespace

// Cases 1 to 11 (case 12, three runs on a 222k-triangle rock, runs in the
// benchmark `plyra_bench selftests`). The landed seam strategies miss one
// gate; exactly that one may fail, so a new failure fails here.
TEST(HeadlessModes, SeamSuiteCasesOneToElevenFailOnlyTheKnownGates) {
    const auto r = RunChild("autoseam", {"0x7FF"});
    ASSERT_TRUE(r.exited) << r.err;
    const std::vector<std::string> known_failures = {
        "  [FAIL] RizovezAdiz valley-biased places majority of seams inside smooth concave valleys",
    };
    EXPECT_EQ(LinesStartingWith(r.out, "  [FAIL]"), known_failures) << r.out;
    EXPECT_EQ(r.exit_code, known_failures.empty() ? 0 : 1);
    EXPECT_EQ(LinesStartingWith(r.out, "  [PASS]").size() + LinesStartingWith(r.out, "  [FAIL]").size(), 21u) << r.out;
    const std::string bar(100, '=');
    const std::string expected[] = {
        bar + "\n Plyra AutoSeam Geometric Verification & Benchmark Suite (RizovezAdiz vs DeveRadade vs Legacy)\n" + bar,
        "\n[Case 1] Smooth Creased/Ridged Organic Torus (4,608 quads / 9,216 tris, max dihedral < 16 deg)\n",
        "  RizovezAdiz (Valley -0.85) | islands=",
        "  Legacy      (A/B   -0.85)  | islands=",
        "\n[Case 2] Smooth Grooved/Ridged Organic Sphere (12,288 tris) & Scale Invariance (0.001x vs 100.0x)\n",
        "  scale=100.000x bias=-0.85 | islands=",
        "\n[Case 3] Partial Symmetry",
        "  sym_detected=1 axis=0 plane=",
        "\n[Case 4] Hard-Surface 90-deg CAD Box Parity",
        "  Hard-Surface Box | islands=6 seams=",
        "  High-Poly 196,608-Tri Scan (250 spikes) | proxy=1",
        "\n[Case 5] Sharp 6-Quad Cube",
        "  6-Quad Cube           | islands=6 seams=12 | E_SD=4.000000 flips=0\n",
        "\n[Case 6] 1-Segment 45-deg Chamfered Mechanical L-Bracket\n",
        "  Chamfered L-Bracket (30 deg) | islands=8 seams=",
        "\n[Case 7] Cylinder with 2-Segment Beveled Caps",
        "  Beveled Cylinder (Tris)  | islands=3 wall_axial=6 wall_spiral=0",
        "\n[Case 8] Flat Plate with Circular Through-Hole",
        "  Plate+Hole (Skinny STL)    | islands=1 int_seam_len=0.6500 (opt=0.6500)",
        "\n[Case 9] Mixed Multi-Component Hybrid Scene",
        "bev_box=6 [flat_cuts=0], cyl=3)",
        "\n[Case 10] Determinism",
        "exact_3d_match=1\n",
        "\n[Case 11] Multi-Scale Compound Mechanical Assembly (Hydraulic Bottle Jack)\n",
        "hex_cap_cuts=(0,0) hex_verts=(6,6) collar_ax=1 barrel=(ax=5,spir=0,",
        bar + "\n AutoSeam Benchmark Summary: " + std::to_string(known_failures.size()) + " failure(s) \xE2\x80\x94 " +
            (known_failures.empty() ? "ALL PASSED" : "FAILED") + "\n" + bar + "\n",
    };
    size_t from = 0;
    for (const std::string& piece : expected) {
        const size_t at = r.out.find(piece, from);
        ASSERT_NE(at, std::string::npos) << "lacks \"" << piece << "\" in:\n" << r.out;
        from = at + piece.size();
    }
    EXPECT_EQ(r.out.find("[Case 12]"), std::string::npos);
}
