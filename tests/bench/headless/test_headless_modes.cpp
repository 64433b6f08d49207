// The headless modes as a user runs them: each in its own process, judged by
// its exit code and its lines on standard output and standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

using plyra_test::TempDir;

namespace {

// Each mode in a child of this test program. Idle OpenMP workers sleep: on a
// loaded machine spinning workers make these runs many times slower, and the
// results do not depend on it.
plyra_test::ChildResult RunChild(const std::string& name, const std::vector<std::string>& args = {},
                                 plyra_test::EnvChanges env = {}) {
    env.push_back({"OMP_WAIT_POLICY", "PASSIVE"});
    return plyra_test::RunChild(name, args, env);
}

}  // namespace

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

using plyra_test::LinesStartingWith;

// The whole suite on the CPU solvers (about a minute here, most of it the
// three rock runs; the OpenGL path on the software rasteriser would take
// several minutes a rock unwrap). Every gate passes.
// Case 12, the 221,952-triangle rock three times over, is three quarters of
// the suite's time: it runs in a program of its own (test_seam_suite_rock),
// which ctest starts beside this one; here the other eleven cases run with
// every one of their checks. `plyra_bench selftests --mode autoseam` runs
// all twelve in one process.
constexpr uint32_t kCiSeamCases = vesk_uv::kAllSeamSuiteCases & ~(1u << 11);

TEST(HeadlessModes, SeamSuitePassesEveryGate) {
    const auto r = RunChild("autoseam", {std::to_string(kCiSeamCases)}, {{"PLYRA_COMPUTE_BACKEND", "cuda"}});
    ASSERT_TRUE(r.exited) << r.err;
    const std::vector<std::string> known_failures = {};
    EXPECT_EQ(LinesStartingWith(r.out, "  [FAIL]"), known_failures) << r.out;
    EXPECT_EQ(r.exit_code, known_failures.empty() ? 0 : 1);
    // 23 checks in all, two of them case 12's.
    EXPECT_EQ(LinesStartingWith(r.out, "  [PASS]").size() + LinesStartingWith(r.out, "  [FAIL]").size(), 21u) << r.out;
    EXPECT_EQ(LinesStartingWith(r.out, "[Case ").size(), 11u) << r.out;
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
}

PLYRA_CHILD_SCENARIO(diag) {
    return vesk_uv::RunUvDiagnosticProbe(args.size() > 0 ? args[0] : "", args.size() > 1 ? args[1] : "imported");
}

namespace {

// A 12 x 12 sheet wavy both ways (waves along one direction alone make it
// developable, laid out without distortion and left nothing to relax); with
// UVs it is two islands (left and right half).
std::string SheetObj(bool uvs) {
    std::string o;
    constexpr int kN = 12;
    for (int y = 0; y <= kN; ++y)
        for (int x = 0; x <= kN; ++x)
            o += "v " + std::to_string(x / double(kN)) + " " + std::to_string(y / double(kN)) + " " +
                 std::to_string(0.08 * ((x * 7 + y * 3) % 5) + 0.05 * ((x * 2 + y * 5) % 3)) + "\n";
    if (uvs)
        for (int half = 0; half < 2; ++half)
            for (int y = 0; y <= kN; ++y)
                for (int x = 0; x <= kN; ++x)
                    o += "vt " + std::to_string(0.45 * x / kN + 0.55 * half) + " " + std::to_string(double(y) / kN) + "\n";
    const int grid = (kN + 1) * (kN + 1);
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
            const int half = x >= kN / 2 ? 1 : 0;
            auto c = [&](int cx, int cy) {
                const int v = cy * (kN + 1) + cx + 1;
                return uvs ? std::to_string(v) + "/" + std::to_string(half * grid + v) : std::to_string(v);
            };
            o += "f " + c(x, y) + " " + c(x + 1, y) + " " + c(x + 1, y + 1) + " " + c(x, y + 1) + "\n";
        }
    return o;
}

struct DiagSandbox {
    TempDir tmp;
    std::string with_uvs, without_uvs;
    DiagSandbox() {
        with_uvs = tmp / "sheet.obj";
        without_uvs = tmp / "bare.obj";
        plyra_test::WriteFile(with_uvs, SheetObj(true));
        plyra_test::WriteFile(without_uvs, SheetObj(false));
    }
    // The user's folders (settings, log) inside the sandbox.
    plyra_test::EnvChanges Env(plyra_test::EnvChanges more = {}) const {
        plyra_test::EnvChanges env = {{"HOME", tmp.path()},
                                      {"XDG_CONFIG_HOME", tmp / "config"},
                                      {"XDG_STATE_HOME", tmp / "state"},
                                      {"XDG_DATA_HOME", tmp / "data"},
                                      {"XDG_CACHE_HOME", tmp / "cache"},
                                      {"PLYRA_COMPUTE_BACKEND", "cuda"},
                                      {"VESK_UV_DIAG_ITERS", std::nullopt},
                                      {"VESK_UV_DIAG_ISLAND", std::nullopt},
                                      {"VESK_UV_SAVE_CACHE", std::nullopt}};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }
};

void ExpectInOrder(const std::string& out, const std::vector<std::string>& pieces, const std::string& what) {
    size_t from = 0;
    for (const std::string& piece : pieces) {
        const size_t at = out.find(piece, from);
        ASSERT_NE(at, std::string::npos) << what << " lacks \"" << piece << "\" in:\n" << out;
        from = at + piece.size();
    }
}

// Every landed hold made calls of the editor's four iterations on this mesh,
// at most one a frame of the hold (`frames`); its worker stops asking once a
// call accepts no step, since the next would do the same. The first hold of
// a stage finds distortion to remove.
void ExpectHoldCalls(const std::string& out, int frames, const std::string& what) {
    const std::string key = "[UVOp] op=SpacebarRelax |";
    int holds = 0;
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        const size_t iters = out.find("| iters=", at);
        ASSERT_NE(iters, std::string::npos) << what;
        int done = -1, requested = -1;
        ASSERT_EQ(std::sscanf(out.c_str() + iters, "| iters=%d/%d", &done, &requested), 2) << what;
        EXPECT_EQ(requested % 4, 0) << what << ": four iterations a call, " << requested;
        EXPECT_GT(requested, 0) << what;
        EXPECT_LE(requested, 4 * frames) << what;
        EXPECT_LE(done, requested) << what;
        if (holds++ == 0) {
            EXPECT_GT(done, 0) << what << ": the first hold relaxes";
        }
    }
    EXPECT_GT(holds, 0) << what;
}

}  // namespace

TEST(HeadlessModes, UvProbeStagesOnAGeneratedMesh) {
    const DiagSandbox s;
    // The editor's own job lines: the probe ran the real commands as jobs
    // and waited for their hand-back before it measured.
    const char* const kEditorUnwrap = "[UVOp] op=Unwrap |";
    const std::string import = "=== [DIAG-UV] POST-IMPORT | V=169 P=144 L=576 E=";
    // Each hold is the editor's hold-Space session: its own log line when it
    // has landed (the probe waits for it), with the editor's four iterations
    // a call on a mesh this small (see ExpectHoldCalls).
    const std::string holds[] = {"HOLD 1/4 START (30 frames x 2 iters = 60 attempted iters)", "--- [Hold 1 Frame 29] ---",
                                 "[UVOp] op=SpacebarRelax |", "=== [DIAG-UV] POST-HOLD-1 |",
                                 "--- [Hold 4 Frame 29] ---", "[UVOp] op=SpacebarRelax |", "=== [DIAG-UV] POST-HOLD-4 |"};
    struct Stage {
        const char* name;
        std::vector<std::string> lines;
        bool holds;
    };
    const Stage stages[] = {
        {"imported", {"  Island 1: polys=72 tris=144\n"}, true},
        {"unwrap", {"\n[DIAG-UV] Running UVCanvas::Unwrap()...\n", kEditorUnwrap, "=== [DIAG-UV] POST-UNWRAP |"}, true},
        {"isl0_unwrap",
         {"\n[DIAG-UV] Selecting Island 0 and running UVCanvas::Unwrap(), then DeselectAll()...\n", kEditorUnwrap,
          "=== [DIAG-UV] POST-ISL0-UNWRAP |"},
         true},
        {"single_isl0", {"\n[DIAG-UV] Selecting Island 0 (single-island SpacebarRelax mode)...\n"}, true},
        {"autoseam",
         {"\n[DIAG-UV] Running UVCanvas::AutoSeam()...\n", "[UVOp] op=AutoSeam+Unwrap |", "=== [DIAG-UV] POST-AUTOSEAM+UNWRAP |"},
         true},
        {"profile_unwrap",
         {"\n[PROFILE] Running UVCanvas::Unwrap() on existing island seams...\n", kEditorUnwrap, "[PROFILE] Unwrap done in ",
          "=== [DIAG-UV] POST-UNWRAP |", "  [ISLAND-EVAL] ISL 1: tris=144 dist=",
          "[BENCH FULL-MESH] START (10 frames = 20 iters)", "[UVOp] op=SpacebarRelax |",
          "[BENCH FULL-MESH] END | init=", " p50=", " p95=",
          " nan_uvs=0 ", "  [POST-ISLAND] ISL 1: tris=144"},
         false},
        {"profile_mesh", {"  [ISLAND-EVAL] ISL 0:", "[BENCH FULL-MESH] START (10 frames = 20 iters)", "[BENCH FULL-MESH] END"},
         false},
        {"profile_cliff",
         {"\n[PROFILE] Test A: Running UntangleAndRelax on ISL ", "[UVOp] op=Untangle |", "[PROFILE] Post-Untangle ISL ",
          "[BENCH SINGLE-ISLAND-POST-UNTANGLE] START", "[BENCH SINGLE-ISLAND-POST-UNTANGLE] END",
          "[BENCH FULL-MESH] START", "[BENCH FULL-MESH] END"},
         false},
    };
    for (const Stage& st : stages) {
        const auto r = RunChild("diag", {s.with_uvs, st.name}, s.Env());
        ASSERT_TRUE(r.exited) << st.name << r.err;
        EXPECT_EQ(r.exit_code, 0) << st.name << r.out << r.err;
        std::vector<std::string> want = {"[DIAG-UV] Imported in ", import};
        want.insert(want.end(), st.lines.begin(), st.lines.end());
        if (st.holds) want.insert(want.end(), std::begin(holds), std::end(holds));
        ExpectInOrder(r.out, want, st.name);
        ExpectHoldCalls(r.out, st.holds ? 30 : 10, st.name);
        EXPECT_EQ(r.out.find("HOLD 1/4") != std::string::npos, st.holds) << st.name;
        // A mesh with UVs runs no automatic seams in the profile stages.
        EXPECT_EQ(r.out.find("[PROFILE] Mesh has 0 positive UV tris"), std::string::npos) << st.name;
    }
}

TEST(HeadlessModes, UvProbeFramesFromTheEnvironment) {
    const DiagSandbox s;
    for (const auto& [iters, line] : {std::pair<const char*, const char*>{"1", "(1 frames = 2 iters)"},
                                      {"1000", "(200 frames = 400 iters)"}, {"7", "(4 frames = 8 iters)"}}) {
        const auto r = RunChild("diag", {s.with_uvs, "profile_mesh"}, s.Env({{"VESK_UV_DIAG_ITERS", iters},
                                                                              {"VESK_UV_DIAG_ISLAND", "1"}}));
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("[BENCH FULL-MESH] START ") + line), std::string::npos) << iters << r.out;
        EXPECT_EQ(r.out.find("[ISLAND-EVAL]"), std::string::npos) << "the island was given";
    }
}

TEST(HeadlessModes, UvProbeCacheLoadsInTheProbeAndTheComputeBenchmark) {
    const DiagSandbox s;
    // A UTF-8 name reaches the file system byte for byte.
    const std::string cache = s.tmp / "cach\xC3\xA9.plyra";
    const auto r = RunChild("diag", {s.without_uvs, "profile_mesh"}, s.Env({{"VESK_UV_SAVE_CACHE", cache}}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ExpectInOrder(r.out,
                  {"\n[PROFILE] Mesh has 0 positive UV tris \xE2\x80\x94 running UVCanvas::AutoSeam()...\n",
                   "[UVOp] op=AutoSeam+Unwrap |", "[PROFILE] AutoSeam+Unwrap done in ", "=== [DIAG-UV] POST-AUTOSEAM+UNWRAP | V=",
                   "[PROFILE] Saved cache " + cache + " -> OK\n", "[BENCH FULL-MESH] END"},
                  "profile_mesh");
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(cache)));

    const auto again = RunChild("diag", {cache}, s.Env());
    ASSERT_TRUE(again.exited);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    ExpectInOrder(again.out, {"=== [DIAG-UV] POST-IMPORT | V=", "=== [DIAG-UV] POST-HOLD-4"}, "cache in the probe");
    const auto bench = RunChild("compute", {cache}, s.Env());
    ASSERT_TRUE(bench.exited);
    EXPECT_EQ(bench.exit_code, 0) << bench.out << bench.err;
    ExpectInOrder(bench.out, {"custom_project         |", "\"all_passed\": true"}, "cache in the compute benchmark");

    // A mesh that already has UVs writes no cache.
    const std::string none = s.tmp / "none.plyra";
    const auto kept = RunChild("diag", {s.with_uvs, "profile_mesh"}, s.Env({{"VESK_UV_SAVE_CACHE", none}}));
    EXPECT_EQ(kept.exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(none));
}
