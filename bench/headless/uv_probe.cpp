// The UV diagnostic probe: one mesh through the stages a user runs (import,
// unwrap along the imported islands or automatic seams, hold-to-relax, and
// three timed profile stages), with distortion and flips printed after each,
// so a report about a mesh can be reproduced and measured from a console.
// It drives the real UV editor without a window or renderer: its commands
// start the same background jobs a user's clicks do, and the probe waits for
// each the way the frame loop does (poll, sleep, poll). The holds and the
// relax benchmark are the editor's hold-Space relax: start, one step a frame,
// end, on the calling thread. How many SLIM iterations a step runs is the
// editor's rule (by mesh size); the texts' "2 iters" a frame is the nominal
// count, and the editor's own "[UVOp] op=SpacebarRelax" line in the log
// gives the iterations it really ran.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/headless/geometry_block.h"
#include "bench/headless/headless_modes.h"
#include "bench/headless/probe_island_choice.h"
#include "core/compute/compute_backend_manager.h"
#include "core/mesh/quad_split.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "diag/diag_log.h"
#include "diag/user_paths.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "io/mesh_io_manager.h"
#include "platform/platform_io.h"
#include "ui/settings/app_settings.h"

namespace vesk_uv {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kHolds = 4, kHoldFrames = 30, kNominalItersPerFrame = 2;
constexpr auto kJobPoll = std::chrono::milliseconds(5);
constexpr auto kLongJobPoll = std::chrono::milliseconds(10);

double MsSince(Clock::time_point t0) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / 1e6;
}

std::string LowerExtension(const std::string& path) {
    std::string e = std::filesystem::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

size_t FanTriangles(const SharedMesh& m, uint32_t poly) {
    const int32_t n = (*m.poly_sizes)[poly];
    return n > 2 ? size_t(n - 2) : 0;
}

// What the probe owns for its run, in the order the editor needs them: the
// settings and the selection the canvas is linked to, then the canvas, which
// owns the mesh. Members are destroyed in reverse: the canvas first.
struct Probe {
    AppSettings settings;
    SelectionState sel;
    std::unique_ptr<UVCanvas> canvas;
    int frames = 10;

    SharedMesh& Mesh() { return canvas->Mesh(); }
    const SharedMesh& Mesh() const { return canvas->Mesh(); }
    void Rebuild() { sel.BuildTopology(Mesh(), false); }
};

// The frame loop's wait for a canvas job: poll until it lands, then once
// more so a result that finished between two polls is applied.
void WaitForJob(UVCanvas& canvas, std::chrono::milliseconds poll = kJobPoll) {
    while (canvas.JobRunning()) {
        std::this_thread::sleep_for(poll);
        canvas.PollAsyncCompute();
    }
    canvas.PollAsyncCompute();
}

void PrintMeshStats(const char* label, const Probe& p) {
    const SharedMesh& m = p.Mesh();
    const FoldoverRepairResult r = EvaluateMeshDistortionAndFlips(m, nullptr);
    std::printf(
        "\n=== [DIAG-UV] %s | V=%u P=%u L=%u E=%u | tris=%zu islands=%zu | dist=%.4f%% | flips=%u (pos=%zu, neg=%zu, "
        "inv_isl=%zu) ===\n",
        label, m.V, m.P, m.L, m.E, size_t(r.total_tris), size_t(r.island_count), double(r.distortion_pct),
        r.flips_after, size_t(r.pos_area_tris), size_t(r.neg_area_tris), size_t(r.inverted_islands));
    for (size_t i = 0; i < p.sel.island_polys.size(); ++i) {
        size_t tris = 0;
        for (const uint32_t q : p.sel.island_polys[i]) tris += FanTriangles(m, q);
        std::printf("  Island %u: polys=%zu tris=%zu\n", unsigned(i), p.sel.island_polys[i].size(), tris);
    }
    std::fflush(stdout);
}

// Every UV-island border that two faces share becomes a seam, so that an
// unwrap cuts along the islands the imported UVs already have.
void SeedSeamsFromIslands(SharedMesh& m, SelectionState& sel) {
    m.seams.resize(m.E, 0);
    if (sel.islands_use_uvs && sel.island_border_edges.size() >= m.E) {
        for (uint32_t e = 0; e < m.E; ++e)
            if (sel.island_border_edges[e] && sel.GetEdgeLoops(e).size() > 1) m.seams[e] = 1;
    }
    sel.BuildTopology(m, false);
}

void SelectIsland0(Probe& p) {
    if (p.sel.island_polys.empty()) return;
    const std::vector<uint32_t> polys = p.sel.GetIslandPolys(0);
    for (const uint32_t q : polys)
        if (q < p.Mesh().P) p.sel.SelectPoly(q, true);
    p.canvas->MarkSelectionChanged();
}

void RunUnwrap(Probe& p) {
    p.canvas->Unwrap();
    WaitForJob(*p.canvas);
}

void RunAutoSeam(Probe& p, std::chrono::milliseconds poll = kJobPoll) {
    p.canvas->AutoSeam();
    WaitForJob(*p.canvas, poll);
}

void DeselectAll(Probe& p) {
    p.sel.DeselectAll();
    p.canvas->MarkSelectionChanged();
}

void SelectPolys(Probe& p, const std::vector<uint32_t>& polys) {
    for (const uint32_t q : polys)
        if (q < p.Mesh().P) p.sel.SelectPoly(q, true);
    p.canvas->MarkSelectionChanged();
}

void RunHold(int hold, Probe& p) {
    const std::string bar(80, '=');
    std::printf("\n%s\n [DIAG-UV] HOLD %d/%d START (%d frames x 2 iters = %d attempted iters)\n%s\n", bar.c_str(), hold,
                kHolds, kHoldFrames, kHoldFrames * kNominalItersPerFrame, bar.c_str());
    UVCanvas& c = *p.canvas;
    // One solver call a frame, as the held key asked for them when the
    // calls ran on the UI thread; the worker makes them and the hold lands.
    c.StartSpacebarRelaxCalls(kHoldFrames);
    for (int f = 0; f < kHoldFrames; ++f) {
        std::printf("--- [Hold %d Frame %02d] ---\n", hold, f);
        c.StepSpacebarRelax();
    }
    c.FinishSpacebarRelaxCalls();
    const std::string label = "POST-HOLD-" + std::to_string(hold);
    PrintMeshStats(label.c_str(), p);
}

const char* Env(const char* name) {
    const char* v = plyra::platform::GetEnv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

int FramesFromEnv() {
    const char* v = Env("VESK_UV_DIAG_ITERS");
    if (v == nullptr) return 10;
    const long n = std::clamp(std::strtol(v, nullptr, 10), 2L, 400L);
    return int((n + 1) / 2);
}

// Per-triangle stretch of the scaled UVs, weighted by 3D area: the values
// at which the running weight first reaches 50 % and 95 %.
void StretchPercentiles(const SharedMesh& m, const SelectionState& sel, size_t tris_hint, double& p50, double& p95) {
    std::vector<std::pair<float, float>> pairs;
    pairs.reserve(tris_hint);
    const std::vector<float>& pos = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    const std::vector<uint32_t>& first = sel.poly_loop_offsets;
    for (const std::vector<uint32_t>& island : sel.island_polys) {
        std::vector<std::array<uint32_t, 3>> tris;
        for (const uint32_t p : island) {
            if (size_t(p) + 1 >= first.size()) continue;
            const uint32_t f = first[p], k = first[p + 1] - f;
            if (k == 4) {
                const bool split13 =
                    m.quad_split != nullptr && p < m.quad_split->size()
                        ? (*m.quad_split)[p] != 0
                        : ShouldSplitQuad13ByGeometry(pos.data(), pos.size(), lv[f], lv[f + 1], lv[f + 2], lv[f + 3]);
                if (split13) {
                    tris.push_back({f, f + 1, f + 3});
                    tris.push_back({f + 1, f + 2, f + 3});
                } else {
                    tris.push_back({f, f + 1, f + 2});
                    tris.push_back({f, f + 2, f + 3});
                }
            } else {
                for (uint32_t i = 1; i + 1 < k; ++i) tris.push_back({f, f + i, f + i + 1});
            }
        }
        auto P = [&](uint32_t loop, int c) { return double(pos[size_t(lv[loop]) * 3 + size_t(c)]); };
        auto U = [&](uint32_t loop, int c) { return double(m.uvs[size_t(loop) * 2 + size_t(c)]); };
        double a3 = 0.0, a2 = 0.0;
        for (const auto& t : tris) {
            const double e1[3] = {P(t[1], 0) - P(t[0], 0), P(t[1], 1) - P(t[0], 1), P(t[1], 2) - P(t[0], 2)};
            const double e2[3] = {P(t[2], 0) - P(t[0], 0), P(t[2], 1) - P(t[0], 1), P(t[2], 2) - P(t[0], 2)};
            const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const double area = 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            if (!(area > 1e-18)) continue;
            a3 += area;
            a2 += 0.5 * std::fabs((U(t[1], 0) - U(t[0], 0)) * (U(t[2], 1) - U(t[0], 1)) -
                                  (U(t[2], 0) - U(t[0], 0)) * (U(t[1], 1) - U(t[0], 1)));
        }
        const double scale = a3 > 1e-12 && a2 > 1e-12 ? std::sqrt(a3 / a2) : 1.0;
        for (const auto& t : tris) {
            const double e1[3] = {P(t[1], 0) - P(t[0], 0), P(t[1], 1) - P(t[0], 1), P(t[1], 2) - P(t[0], 2)};
            const double e2[3] = {P(t[2], 0) - P(t[0], 0), P(t[2], 1) - P(t[0], 1), P(t[2], 2) - P(t[0], 2)};
            const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
            if (!(l1 > 1e-12)) continue;
            const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const double cl = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            if (!(cl > 1e-18)) continue;
            // Local frame: p0 at the origin, p1 on the x axis.
            const double x1 = l1, x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1, y2 = cl / l1;
            const double du1 = scale * (U(t[1], 0) - U(t[0], 0)), dv1 = scale * (U(t[1], 1) - U(t[0], 1));
            const double du2 = scale * (U(t[2], 0) - U(t[0], 0)), dv2 = scale * (U(t[2], 1) - U(t[0], 1));
            // Jacobian J = [du dv]^T * inverse([x1 x2; 0 y2]).
            const double a = du1 / x1, b = (du2 - a * x2) / y2, cc = dv1 / x1, d = (dv2 - cc * x2) / y2;
            const double hc = std::hypot(a + d, cc - b) * 0.5, ha = std::hypot(a - d, cc + b) * 0.5;
            const double s1 = hc + ha, s2 = std::fabs(hc - ha);
            const double stretch = std::min(std::max(std::max(s1, 1e-4), 1.0 / std::max(s2, 1e-4)), 1e4);
            pairs.push_back({float(stretch), float(0.5 * cl)});
        }
    }
    std::sort(pairs.begin(), pairs.end());
    double total = 0.0;
    for (const auto& pr : pairs) total += pr.second;
    p50 = p95 = 1.0;
    bool have50 = false, have95 = false;
    double run = 0.0;
    for (const auto& pr : pairs) {
        run += pr.second;
        if (!have50 && run >= 0.5 * total) p50 = pr.first, have50 = true;
        if (!have95 && run >= 0.95 * total) p95 = pr.first, have95 = true;
    }
}

void RunRelaxBench(Probe& p, const char* label, const std::vector<uint32_t>* polys) {
    const FoldoverRepairResult before = EvaluateMeshDistortionAndFlips(p.Mesh(), polys);
    std::printf("\n================ [BENCH %s] START (%d frames = %d iters) | dist=%.4f%% flips=%u tris=%zu ================\n",
                label, p.frames, 2 * p.frames, double(before.distortion_pct), before.flips_after,
                size_t(before.total_tris));
    UVCanvas& c = *p.canvas;
    auto t0 = Clock::now();
    c.StartSpacebarRelaxCalls(p.frames);
    const double init_ms = MsSince(t0);
    t0 = Clock::now();
    for (int f = 0; f < p.frames; ++f) c.StepSpacebarRelax();
    // The calls themselves run on the relax's worker: solve and release
    // together are the wait for them and the landing.
    c.FinishSpacebarRelaxCalls();
    const double solve_ms = MsSince(t0);
    const double release_ms = 0.0;
    const FoldoverRepairResult after = EvaluateMeshDistortionAndFlips(p.Mesh(), polys);
    unsigned nan_uvs = 0;
    for (const float u : p.Mesh().uvs) nan_uvs += std::isfinite(u) ? 0u : 1u;
    double p50 = 1.0, p95 = 1.0;
    StretchPercentiles(p.Mesh(), p.sel, size_t(after.total_tris), p50, p95);
    std::printf(
        "================ [BENCH %s] END | init=%.1fms solve_wall=%.1fms (%.2f ms/iter) release=%.1fms | dist: %.4f%% -> "
        "%.4f%% | flips: %u -> %u | p50=%.4fx p95=%.4fx nan_uvs=%u ================\n",
        label, init_ms, solve_ms, solve_ms / (2.0 * p.frames), release_ms, double(before.distortion_pct),
        double(after.distortion_pct), before.flips_after, after.flips_after, p50, p95, nan_uvs);
    if (polys == nullptr) {
        for (size_t i = 0; i < p.sel.island_polys.size(); ++i) {
            const FoldoverRepairResult r = EvaluateMeshDistortionAndFlips(p.Mesh(), &p.sel.island_polys[i]);
            std::printf("  [POST-ISLAND] ISL %u: tris=%zu dist=%.4f%% flips=%u\n", unsigned(i), size_t(r.total_tris),
                        double(r.distortion_pct), r.flips_after);
        }
    }
    std::fflush(stdout);
}

void ApplyProfileSettings(AppSettings& s) {
    s.prevent_self_overlaps = true;
    s.relax_auto_unflip = true;
    AutoSeamConfig& a = s.auto_seam;
    a.algorithm = AlgorithmMode::RizovezAdiz;
    a.mode = AutoSeamMode::SmartAuto;
    a.placement = 0.2f;
    a.distortionTol = 0.95f;
    a.straightness = 0.8f;
    a.ridgeBias = 6.0f;
    a.valleyBias = 4.0f;
    a.minFaces = 4;
    a.maxIslands = 17;
    a.autoUnwrap = true;
    a.autoPack = true;
}

void RunProfile(Probe& p, const std::string& stage) {
    if (stage == "profile_unwrap") {
        std::printf("\n[PROFILE] Running UVCanvas::Unwrap() on existing island seams...\n");
        const auto t0 = Clock::now();
        RunUnwrap(p);
        std::printf("[PROFILE] Unwrap done in %.1f ms\n", MsSince(t0));
        PrintMeshStats("POST-UNWRAP", p);
    } else if (EvaluateMeshDistortionAndFlips(p.Mesh(), nullptr).pos_area_tris == 0) {
        std::printf("\n[PROFILE] Mesh has 0 positive UV tris \xE2\x80\x94 running UVCanvas::AutoSeam()...\n");
        const auto t0 = Clock::now();
        RunAutoSeam(p, kLongJobPoll);
        std::printf("[PROFILE] AutoSeam+Unwrap done in %.1f ms\n", MsSince(t0));
        PrintMeshStats("POST-AUTOSEAM+UNWRAP", p);
        if (const char* cache = Env("VESK_UV_SAVE_CACHE")) {
            // The variable's bytes are the path as they are (UTF-8 here).
            const bool ok = SaveGeometryBlockForBench(cache, p.Mesh());
            std::printf("[PROFILE] Saved cache %s -> %s\n", cache, ok ? "OK" : "FAILED");
        }
    }
    std::fflush(stdout);
    p.frames = FramesFromEnv();
    const SharedMesh restore = p.Mesh();

    uint32_t island = 0;
    if (const char* v = Env("VESK_UV_DIAG_ISLAND")) {
        island = uint32_t(std::max(0L, std::strtol(v, nullptr, 10)));
    } else {
        std::vector<ProbeIslandFigures> figures;
        for (size_t i = 0; i < p.sel.island_polys.size(); ++i) {
            const FoldoverRepairResult r = EvaluateMeshDistortionAndFlips(p.Mesh(), &p.sel.island_polys[i]);
            std::printf("  [ISLAND-EVAL] ISL %u: tris=%zu dist=%.4f%% flips=%u\n", unsigned(i), size_t(r.total_tris),
                        double(r.distortion_pct), r.flips_after);
            figures.push_back({r.total_tris, double(r.distortion_pct)});
        }
        island = ChooseProfileIsland(figures);
    }
    if (stage == "profile_cliff" && island < p.sel.island_polys.size()) {
        // A copy: the job replaces the selection's island tables.
        const std::vector<uint32_t> polys = p.sel.island_polys[island];
        DeselectAll(p);
        SelectPolys(p, polys);
        std::printf("\n[PROFILE] Test A: Running UntangleAndRelax on ISL %u (%zu polys)...\n", island, polys.size());
        const auto t0 = Clock::now();
        p.canvas->UntangleAndRelax();
        WaitForJob(*p.canvas);
        const double ms = MsSince(t0);
        const FoldoverRepairResult r = EvaluateMeshDistortionAndFlips(p.Mesh(), &polys);
        std::printf("[PROFILE] Post-Untangle ISL %u (%.1f ms): tris=%zu dist=%.4f%% flips=%u\n", island, ms,
                    size_t(r.total_tris), double(r.distortion_pct), r.flips_after);
        SelectPolys(p, polys);
        RunRelaxBench(p, "SINGLE-ISLAND-POST-UNTANGLE", &polys);
        // The whole-mesh benchmark starts from the state before Test A.
        p.canvas->UpdateMesh(SharedMesh(restore), false);
        p.Rebuild();
        DeselectAll(p);
    }
    RunRelaxBench(p, "FULL-MESH", nullptr);
}

}  // namespace

uint32_t ChooseProfileIsland(const std::vector<ProbeIslandFigures>& islands) {
    uint32_t chosen = 0;
    double best = 0.0;
    for (size_t i = 0; i < islands.size(); ++i) {
        double score = islands[i].distortion_pct;
        if (islands[i].tris >= 400000 && islands[i].tris <= 900000)
            score += 1000.0;
        else if (islands[i].tris > 99999)
            score += 100.0;
        if (i == 0 || score > best) {
            best = score;
            chosen = uint32_t(i);
        }
    }
    return chosen;
}

int RunUvDiagnosticProbe(const std::string& mesh_path, const std::string& mode) {
    if (mesh_path.empty()) {
        std::fprintf(stderr, "[DIAG-UV] Usage: --diag-uv <mesh_path> [imported|unwrap|autoseam]\n");
        return 1;
    }
    compute::ComputeBackendManager& mgr = compute::ComputeBackendManager::Instance();
    const bool gpu_ready = mgr.IsGpuReady();
    DiagLog::Init(mgr.GetActiveBackendName(), gpu_ready ? "ready" : "unavailable");
    const auto t0 = Clock::now();
    io::ImportOptions import_options;
    io::MeshAsset asset;
    const std::string ext = LowerExtension(mesh_path);
    if (ext == ".plyra" || ext == ".vkuv") {
        if (!LoadVkuvFileForBench(mesh_path, asset.mesh)) {
            std::fprintf(stderr, "[DIAG-UV] Failed to load .plyra cache: %s\n", mesh_path.c_str());
            return 1;
        }
    } else {
        io::MeshIOManager io_manager;
        if (!io_manager.LoadMesh(mesh_path, import_options, asset)) {
            std::fprintf(stderr, "[DIAG-UV] Failed to load mesh: %s\n", asset.error.c_str());
            return 1;
        }
    }
    SharedMesh& loaded = asset.mesh;
    loaded.SealTopology();
    const double import_ms = MsSince(t0);

    Probe p;
    // The user's own preferences apply, the automatic-seam options among them.
    p.settings.RebuildKeyStrCache();
    p.settings.LoadFromFile(plyra::GetSettingsPathUtf8());
    const bool profile = mode == "profile_unwrap" || mode == "profile_mesh" || mode == "profile_cliff";
    if (profile) ApplyProfileSettings(p.settings);
    p.sel.BuildTopology(loaded, false);
    if (mode == "unwrap" || mode == "isl0_unwrap" || mode == "profile_unwrap") SeedSeamsFromIslands(loaded, p.sel);

    // The editor, linked to the probe's settings and selection, takes the
    // mesh as an import hands it over.
    p.canvas = std::make_unique<UVCanvas>(nullptr);
    p.canvas->Link({.selection = &p.sel, .settings = &p.settings});
    p.canvas->UpdateMesh(std::move(loaded), false);

    std::printf("[DIAG-UV] Imported in %.1f ms (active_backend=%s, gpu_ready=%d)\n", import_ms,
                mgr.GetActiveBackendName(), gpu_ready ? 1 : 0);
    PrintMeshStats("POST-IMPORT", p);

    if (mode == "unwrap") {
        std::printf("\n[DIAG-UV] Running UVCanvas::Unwrap()...\n");
        RunUnwrap(p);
        PrintMeshStats("POST-UNWRAP", p);
    } else if (mode == "isl0_unwrap") {
        std::printf("\n[DIAG-UV] Selecting Island 0 and running UVCanvas::Unwrap(), then DeselectAll()...\n");
        SelectIsland0(p);
        RunUnwrap(p);
        DeselectAll(p);
        PrintMeshStats("POST-ISL0-UNWRAP", p);
    } else if (mode == "single_isl0") {
        std::printf("\n[DIAG-UV] Selecting Island 0 (single-island SpacebarRelax mode)...\n");
        SelectIsland0(p);
    } else if (mode == "autoseam") {
        std::printf("\n[DIAG-UV] Running UVCanvas::AutoSeam()...\n");
        RunAutoSeam(p);
        PrintMeshStats("POST-AUTOSEAM+UNWRAP", p);
    }

    if (profile) {
        RunProfile(p, mode);
    } else {
        for (int h = 1; h <= kHolds; ++h) RunHold(h, p);
    }
    std::fflush(stdout);
    p.canvas->Cleanup();
    DiagLog::Shutdown();
    return 0;
}

}  // namespace vesk_uv
