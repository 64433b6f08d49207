// The UV diagnostic probe: one mesh through the stages a user runs (import,
// unwrap along the imported islands or automatic seams, then four
// hold-to-relax runs), with distortion and flips printed after each, so a
// report about a mesh can be reproduced from a console.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "bench/headless/geometry_block.h"
#include "bench/headless/headless_modes.h"
#include "core/compute/compute_backend_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/seams/auto_seamer.h"
#include "core/selection/selection_state.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "diag/user_paths.h"
#include "io/mesh_io_manager.h"
#include "ui/app_settings.h"

namespace vesk_uv {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kHolds = 4, kHoldFrames = 30, kItersPerFrame = 2;

std::string LowerExtension(const std::string& path) {
    std::string e = std::filesystem::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

size_t FanTriangles(const SharedMesh& m, uint32_t poly) {
    const int32_t n = (*m.poly_sizes)[poly];
    return n > 2 ? size_t(n - 2) : 0;
}

void PrintMeshStats(const char* label, const SharedMesh& m, const SelectionState& sel) {
    const FoldoverRepairResult r = EvaluateMeshDistortionAndFlips(m, nullptr);
    std::printf(
        "\n=== [DIAG-UV] %s | V=%u P=%u L=%u E=%u | tris=%zu islands=%zu | dist=%.4f%% | flips=%u (pos=%zu, neg=%zu, "
        "inv_isl=%zu) ===\n",
        label, m.V, m.P, m.L, m.E, size_t(r.total_tris), size_t(r.island_count), double(r.distortion_pct),
        r.flips_after, size_t(r.pos_area_tris), size_t(r.neg_area_tris), size_t(r.inverted_islands));
    for (size_t i = 0; i < sel.island_polys.size(); ++i) {
        size_t tris = 0;
        for (const uint32_t p : sel.island_polys[i]) tris += FanTriangles(m, p);
        std::printf("  Island %u: polys=%zu tris=%zu\n", unsigned(i), sel.island_polys[i].size(), tris);
    }
    std::fflush(stdout);
}

// Every UV-island border that two faces share becomes a seam, so that an
// unwrap cuts along the islands the imported UVs already have.
void SeedSeamsFromIslands(SharedMesh& m, SelectionState& sel) {
    m.seams.resize(m.E, 0);
    if (sel.island_border_edges.size() >= m.E) {
        for (uint32_t e = 0; e < m.E; ++e)
            if (sel.island_border_edges[e] && sel.GetEdgeLoops(e).size() > 1) m.seams[e] = 1;
    }
    sel.BuildTopology(m, false);
}

void SelectIsland0(const SharedMesh& m, SelectionState& sel) {
    if (sel.island_polys.empty()) return;
    const std::vector<uint32_t> polys = sel.GetIslandPolys(0);
    for (const uint32_t p : polys)
        if (p < m.P) sel.SelectPoly(p, true);
}

std::vector<uint32_t> SelectedOrAll(const SharedMesh& m, const SelectionState& sel) {
    std::vector<uint32_t> polys;
    for (uint32_t p = 0; p < m.P && p < sel.poly_selected.size(); ++p)
        if (sel.poly_selected[p]) polys.push_back(p);
    if (polys.empty()) {
        polys.resize(m.P);
        std::iota(polys.begin(), polys.end(), 0u);
    }
    return polys;
}

bool UnwrapAll(SharedMesh& m, SelectionState& sel) {
    return ConformalUnwrapper::Unwrap(m, sel, 0, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Hold-to-relax: SLIM on the selection (or the whole mesh), two iterations a
// frame.
void RunHold(int hold, SharedMesh& m, SelectionState& sel) {
    const std::string bar(80, '=');
    std::printf("\n%s\n [DIAG-UV] HOLD %d/%d START (%d frames x 2 iters = %d attempted iters)\n%s\n", bar.c_str(), hold,
                kHolds, kHoldFrames, kHoldFrames * kItersPerFrame, bar.c_str());
    SlimOptimizer opt;
    opt.Initialize(m, SelectedOrAll(m, sel));
    for (int f = 0; f < kHoldFrames; ++f) {
        std::printf("--- [Hold %d Frame %02d] ---\n", hold, f);
        opt.Iterate(m, kItersPerFrame, nullptr, SlimAxisMode::Both, true);
    }
    opt.Invalidate();
    sel.BuildTopology(m, false);
    const std::string label = "POST-HOLD-" + std::to_string(hold);
    PrintMeshStats(label.c_str(), m, sel);
}

}  // namespace

int RunUvDiagnosticProbe(const std::string& mesh_path, const std::string& mode) {
    if (mesh_path.empty()) {
        std::fprintf(stderr, "[DIAG-UV] Usage: --diag-uv <mesh_path> [imported|unwrap|autoseam]\n");
        return 1;
    }
    compute::ComputeBackendManager& mgr = compute::ComputeBackendManager::Instance();
    const auto t0 = Clock::now();
    SharedMesh mesh;
    const std::string ext = LowerExtension(mesh_path);
    if (ext == ".plyra" || ext == ".vkuv") {
        if (!LoadVkuvFileForBench(mesh_path, mesh)) {
            std::fprintf(stderr, "[DIAG-UV] Failed to load .plyra cache: %s\n", mesh_path.c_str());
            return 1;
        }
    } else {
        io::MeshIOManager io_manager;
        io::MeshAsset asset;
        if (!io_manager.LoadMesh(mesh_path, io::ImportOptions{}, asset)) {
            std::fprintf(stderr, "[DIAG-UV] Failed to load mesh: %s\n", asset.error.c_str());
            return 1;
        }
        mesh = std::move(asset.mesh);
    }
    mesh.SealTopology();
    const double import_ms =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / 1e6;

    // The user's own preferences apply, the automatic-seam options among them.
    AppSettings settings;
    settings.LoadFromFile(plyra::GetSettingsPathUtf8());
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    if (mode == "unwrap" || mode == "isl0_unwrap") SeedSeamsFromIslands(mesh, sel);

    const bool gpu_ready = mgr.GetActiveBackend() != nullptr;
    std::printf("[DIAG-UV] Imported in %.1f ms (active_backend=%s, gpu_ready=%d)\n", import_ms,
                mgr.GetActiveBackendName(), gpu_ready ? 1 : 0);
    PrintMeshStats("POST-IMPORT", mesh, sel);

    if (mode == "unwrap") {
        std::printf("\n[DIAG-UV] Running Unwrap()...\n");
        UnwrapAll(mesh, sel);
        sel.BuildTopology(mesh, false);
        PrintMeshStats("POST-UNWRAP", mesh, sel);
    } else if (mode == "isl0_unwrap") {
        std::printf("\n[DIAG-UV] Selecting Island 0 and running Unwrap(), then DeselectAll()...\n");
        SelectIsland0(mesh, sel);
        UnwrapAll(mesh, sel);
        sel.DeselectAll();
        sel.BuildTopology(mesh, false);
        PrintMeshStats("POST-ISL0-UNWRAP", mesh, sel);
    } else if (mode == "single_isl0") {
        std::printf("\n[DIAG-UV] Selecting Island 0 (single-island SpacebarRelax mode)...\n");
        SelectIsland0(mesh, sel);
    } else if (mode == "autoseam") {
        std::printf("\n[DIAG-UV] Running AutoSeam()...\n");
        AutoSeamer::GenerateSeams(mesh, sel, settings.auto_seam, nullptr, nullptr);
        if (settings.auto_seam.autoUnwrap) UnwrapAll(mesh, sel);
        sel.BuildTopology(mesh, false);
        PrintMeshStats("POST-AUTOSEAM+UNWRAP", mesh, sel);
    }

    for (int h = 1; h <= kHolds; ++h) RunHold(h, mesh, sel);
    std::fflush(stdout);
    return 0;
}

}  // namespace vesk_uv
