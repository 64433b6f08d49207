// plyra_bench pipeline (--file F | --dir D) [--algorithm A|all] [--out DIR] [--threads T]
//                      [--resolution 2048] [--padding 2] [--time-limit 5] [--judge-stages] [--island-tail K]
//                      [--cancel-after S [--cancel-in seams|unwrap|pack]] [--split-after-seams N]
//   The automatic pipeline end to end as the window runs it, with default
//   settings: on the mesh without its seams and layout, the AutoSeam command
//   (seams of the algorithm, default zidarozu, all runs every available one;
//   the unwrap with its SLIM post-relax, checks and draft pack), then the
//   final pack. Then the
//   independent judge on the stored layout: flips, collapsed triangles,
//   border crossings within and between islands, overlap pixels on a 4096
//   raster, corners outside the tile, quads a host cutting them along the
//   other diagonal would see flipped (other_diagonal_flips=), the share of
//   the 3D area at a texel density more than ten times off
//   (crushed_area_pct=), symmetric Dirichlet mean and p99 after a global
//   rescale, seam length over sqrt(area), islands, fill, the islands the
//   unwrap laid out on a circle as its last resort (fallback_islands=), the
//   islands its check refused as the relax left them (check_failed_islands=)
//   and the steps of the check's cuts (mend_cut_steps=), and
//   a valid= verdict; the time of each stage as <stage>_ms= and total_ms=
//   (seams_phase_<phase>_ms= the seams' own phases, as the seams bench
//   names them; some hold others)
//   (unwrap_ms= is the unwrap's flattening, of which flatten_half_edges_ms=
//   the half-edge build over its targets, flatten_openings_ms= the slits
//   that open closed, holed and crowded islands first,
//   flatten_islands_ms= the islands' own layouts and flatten_placing_ms=
//   their scale and place with the quads' straightening;
//   draft_pack_ms= is the unwrap's closing part: guarantee_ms=, the check
//   and mending of every island, then draft_pack_only_ms=; whole_rebuilds=
//   and whole_rebuild_ms= are the unwrap's half-edges made again over every
//   target after new seams (the first build not counted) and their time,
//   which lies inside the stages' above, local_rebuilds= those of them made
//   only where the seams changed; fill_cut_islands=,
//   fill_cut_edges= and fill_cut_ms= are the islands it cut so that the
//   layout fills its tile, their seam edges and the choice's time;
//   crushed_relax_ms= holds crushed_cut_ms= and stretch_cut_ms=, the cuts
//   where the relax left islands crushed or stretched, the latter with the
//   look at the tail after them; large_tail_look_ms= is the large islands'
//   look after the cuts for fill; distorted_relax_ms= holds
//   large_tail_relax_ms=, the relax of the largest islands' rests), and the CPU
//   time of the seams, the whole unwrap and the final pack (*_cpu_ms=) and
//   of each of the unwrap's stages as the command names them (flattening,
//   relaxing, checking, packing: <stage>_cpu_ms=);
//   resident memory before the run (rss_start_mb=), its peak (peak_rss_mb=)
//   and each stage's own peak (<stage>_peak_rss_mb=, the stages as the
//   command names them, then final_pack).
//   A stage that ends short (refused or stopped for memory, say) prints
//   failed_stage= (seams_and_unwrap or final_pack) and failed= with the
//   command's own message; the judge then measures the layout as the stage
//   before left it, and the command exits with 1.
//   --dir takes every OBJ, FBX and OFF file below D (bad input is reported
//   and left out) and ends with the valid count and medians per algorithm.
//   --out DIR writes each final layout as DIR/<mesh>.<algorithm>.obj, with
//   texture coordinates shared where corners share a vertex and a UV.
//   --judge-stages also judges the unwrap's own layout before the final pack
//   (unwrap_* figures, no raster; its time is left out of the stages'), and
//   with --out writes it as DIR/<mesh>.<algorithm>.unwrap.obj.
//   --island-tail K prints the K islands that hold most of the final
//   layout's p99 tail (of the unwrap's own layout too with --judge-stages):
//   per island its triangles, share of the 3D area, mean and p99 E_SD, the
//   triangles above the whole layout's p99 and the 3D centre, so that a
//   tail can be traced to the part of the body it lies on.
//   --cancel-after S sets the cancel flag S seconds after the seams start and
//   prints the stage it fell in (cancel_stage=, seams, flatten, relax,
//   draft_pack or pack) and cancel_return_ms=, the time from the cancel to
//   the return of that stage, and mesh_untouched= (1: the UVs and seams are
//   bit for bit those before that stage); the judge is then left out.
//   --cancel-in counts the S seconds from the start of that stage instead
//   (the unwrap holds flatten, relax and draft_pack), so that a point late
//   in a long run falls in the stage whatever the earlier stages took. A
//   pack stopped so prints pack_layout_on_stop= (1: it had a layout the
//   editor's Stop & Accept would land).
//   --split-after-seams N makes the seams on F as the command does, then
//   splits every triangle in four N times (each seam on both halves of its
//   edge) and runs the command's unwrap along those seams and the final
//   pack on the split mesh: the same islands of the same surface, finer, so
//   that what the unwrap and the pack make of size alone shows beside N = 0
//   (which gives the plain pipeline's layout bit for bit).
// plyra_bench pipeline --file F --judge-only
//   The judge alone, on the UVs stored in F (any tool's layout).

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "bench/bench_uv_metrics.h"
#include "bench/cancel_probe.h"
#include "bench/stage_peaks.h"
#include "core/seams/auto_seamer.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/seam_strategies.h"
#include "core/selection/selection_state.h"
#include "tests/support/judge_mesh_layout.h"
#include "tests/support/pipeline_stages.h"

namespace {

using namespace plyra::bench;
using namespace plyra::pipeline;
namespace fs = std::filesystem;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

using Figures = std::vector<std::pair<std::string, double>>;

struct MeshRun {
    Figures figures;
    bool valid = false;
    std::string failure;  // a stage that failed, with its message
    std::string failedStage;  // the stage that ended short, if one did (not a cancel probe's)
    std::string uvHash;   // the final UVs' bits, to compare runs (threads)
    std::string unwrapUvHash;  // the same of the unwrap's own layout (a timed final pack aside)
    std::string packMessage;  // what the final pack said
};

plyra::judge::LayoutVerdict Judge(const SharedMesh& mesh, uint32_t raster = 4096) {
    return plyra::judge::JudgeMeshLayout(mesh, raster);
}

// The islands that hold the layout's p99 tail, most tail triangles first:
// a whole-layout figure says how bad the tail is, not where it lies.
void PrintIslandTail(const SharedMesh& mesh, const plyra::judge::LayoutDetail& d, double p99, size_t count,
                     const std::string& prefix) {
    struct Island {
        uint32_t id = 0;
        uint64_t tris = 0, tail = 0;
        double area = 0.0, energyArea = 0.0, cx = 0.0, cy = 0.0, cz = 0.0;
        std::vector<double> energies;
    };
    const size_t T = d.triangleIsland.size();
    uint32_t n = 0;
    for (uint32_t i : d.triangleIsland) n = std::max(n, i + 1);
    std::vector<Island> islands(n);
    double totalArea = 0.0;
    const std::vector<float>& P = *mesh.positions;
    const std::vector<int32_t>& L = *mesh.loop_verts;
    for (size_t t = 0; t < T && t < d.triangleEnergy.size(); ++t) {
        const double e = d.triangleEnergy[t];
        if (e < 0.0) continue;
        Island& is = islands[d.triangleIsland[t]];
        is.id = d.triangleIsland[t];
        const double a = d.triangleArea3d[t];
        ++is.tris;
        is.tail += e > p99;
        is.area += a;
        is.energyArea += e * a;
        is.energies.push_back(e);
        totalArea += a;
        for (int k = 0; k < 3; ++k) {
            const size_t v = size_t(L[d.triangleCorners[3 * t + k]]);
            is.cx += a * P[3 * v] / 3.0;
            is.cy += a * P[3 * v + 1] / 3.0;
            is.cz += a * P[3 * v + 2] / 3.0;
        }
    }
    // Each triangle's singular values at the layout's own scale, to judge
    // an island at the scale that gives it its own 3D area: a tail that
    // goes there is the island's texel density, not its shape.
    const std::vector<float>& U = mesh.uvs;
    auto singular = [&](size_t t, double& s1, double& s2, double& areaUv) {
        double p3[3][3];
        double uv[3][2];
        for (int k = 0; k < 3; ++k) {
            const uint32_t c = d.triangleCorners[3 * t + k];
            const size_t v = size_t(L[c]);
            for (int a = 0; a < 3; ++a) p3[k][a] = P[3 * v + a];
            uv[k][0] = U[2ull * c];
            uv[k][1] = U[2ull * c + 1];
        }
        const double e1[3] = {p3[1][0] - p3[0][0], p3[1][1] - p3[0][1], p3[1][2] - p3[0][2]};
        const double e2[3] = {p3[2][0] - p3[0][0], p3[2][1] - p3[0][1], p3[2][2] - p3[0][2]};
        const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        const double x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1;
        const double y2 = 2.0 * d.triangleArea3d[t] / l1;
        const double du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
        const double du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
        const double i00 = 1.0 / l1, i01 = -x2 / (l1 * y2), i11 = 1.0 / y2;
        const double p = du1 * i00, q = du1 * i01 + du2 * i11, r = dv1 * i00, w = dv1 * i01 + dv2 * i11;
        const double Q = std::hypot(0.5 * (p + w), 0.5 * (r - q)), R = std::hypot(0.5 * (p - w), 0.5 * (r + q));
        s1 = Q + R;
        s2 = std::fabs(Q - R);
        areaUv = 0.5 * std::fabs(du1 * dv2 - du2 * dv1);
    };
    std::vector<double> islandUv(n, 0.0);
    for (size_t t = 0; t < T && t < d.triangleEnergy.size(); ++t) {
        if (d.triangleEnergy[t] < 0.0) continue;
        double s1, s2, a;
        singular(t, s1, s2, a);
        islandUv[d.triangleIsland[t]] += a;
    }
    std::vector<std::vector<double>> ownEnergies(n);
    for (size_t t = 0; t < T && t < d.triangleEnergy.size(); ++t) {
        if (d.triangleEnergy[t] < 0.0) continue;
        const uint32_t i = d.triangleIsland[t];
        double s1, s2, a;
        singular(t, s1, s2, a);
        (void)a;
        const double c = islandUv[i] > 0.0 ? std::sqrt(islands[i].area / islandUv[i]) : 1.0;
        s1 *= c;
        s2 *= c;
        const double e = s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2);
        ownEnergies[i].push_back(std::isfinite(e) ? e : 1e300);
    }
    std::sort(islands.begin(), islands.end(), [](const Island& a, const Island& b) {
        return a.tail != b.tail ? a.tail > b.tail : a.id < b.id;
    });
    for (size_t k = 0; k < islands.size() && k < count; ++k) {
        Island& is = islands[k];
        if (is.tris == 0) continue;
        std::vector<double>& own = ownEnergies[is.id];
        const size_t qo = std::min(own.size() - 1, size_t(std::floor(0.99 * double(own.size() - 1))));
        std::nth_element(own.begin(), own.begin() + int64_t(qo), own.end());
        const double ownP99 = own[qo];
        const size_t q = std::min(is.energies.size() - 1, size_t(std::floor(0.99 * double(is.energies.size() - 1))));
        std::nth_element(is.energies.begin(), is.energies.begin() + int64_t(q), is.energies.end());
        char line[256];
        std::snprintf(line, sizeof line,
                      "tris=%llu area_pct=%.2f mean=%.3f p99=%.3f own_scale_p99=%.3f tail=%llu centre=%.3f,%.3f,%.3f",
                      (unsigned long long)is.tris, totalArea > 0.0 ? 100.0 * is.area / totalArea : 0.0,
                      is.area > 0.0 ? is.energyArea / is.area : 0.0, is.energies[q], ownP99, (unsigned long long)is.tail,
                      is.area > 0.0 ? is.cx / is.area : 0.0, is.area > 0.0 ? is.cy / is.area : 0.0,
                      is.area > 0.0 ? is.cz / is.area : 0.0);
        Out(prefix + "island_tail", std::string(line));
    }
}

void AddVerdict(const plyra::judge::LayoutVerdict& v, Figures& f) {
    if (std::none_of(f.begin(), f.end(), [](const auto& x) { return x.first == "triangles"; })) {
        f.emplace_back("triangles", double(v.triangles));
        f.emplace_back("islands", double(v.islands));
    }
    f.emplace_back("flipped", double(v.flipped));
    f.emplace_back("collapsed", double(v.collapsed));
    f.emplace_back("other_diagonal_flips", double(v.otherDiagonalFlips));
    f.emplace_back("degenerate_3d", double(v.degenerate3d));
    f.emplace_back("non_finite", double(v.nonFinite));
    f.emplace_back("uv_nonmanifold_edges", double(v.nonManifoldUvEdges));
    f.emplace_back("self_crossings", double(v.selfCrossings));
    f.emplace_back("cross_island_crossings", double(v.crossIslandCrossings));
    f.emplace_back("turned_holes", double(v.turnedHoles));
    f.emplace_back("overlap_px", double(v.overlapPixels));
    f.emplace_back("corners_outside", double(v.cornersOutside));
    f.emplace_back("invalid_islands", double(v.invalidIslands));
    f.emplace_back("crushed_area_pct", 100.0 * v.crushedAreaShare);
    f.emplace_back("refused_polygon_cuts", double(v.refusedPolygonCuts));
    f.emplace_back("sym_dirichlet", v.symDirichletMean);
    f.emplace_back("sym_dirichlet_p99", v.symDirichletP99);
    f.emplace_back("seam_length", v.seamLength);
    f.emplace_back("fill", v.fill);
}

// Splits `mesh` 1:4 `splits` times, each seam on both halves of its edge,
// and starts its layout from nothing: called at the command's point after
// the seams, so that the command's own unwrap then runs along the same
// islands of a finer copy of the same surface.
void SplitAfterSeams(SharedMesh& mesh, SelectionState& sel, int splits) {
    for (int s = 0; s < splits; ++s) mesh = SubdivideKeepingSeams(mesh);
    mesh.uvs.assign(2ull * mesh.L, 0.0f);
    mesh.has_uvs = 1;
    sel = SelectionState();
    sel.BuildTopology(mesh, false);
    sel.RebuildUVIslands(mesh, false);
    sel.DeselectAll();
}

// Runs the pipeline on one loaded mesh. False only for input the stages
// refuse before they start; a stage that fails is part of the result.
MeshRun RunPipeline(SharedMesh mesh, const PipelineSettings& settings, const std::string& outPath, bool judgeStages,
                    double cancelAfterMs, const std::string& cancelIn, size_t islandTail, int splitAfterSeams = -1) {
    MeshRun run;
    Figures& f = run.figures;
    std::atomic<bool> cancel{false};
    SelectionState sel;
    // The probe starts with the stage it counts from; the UVs and seams as
    // that stage found them, to tell whether a cancel left them so.
    std::optional<CancelProbe> probe;
    std::vector<float> uvsBefore;
    std::vector<uint8_t> seamsBefore;
    auto stageStarts = [&](const char* stage) {
        // Without a cancel nothing is compared: the copies would count in
        // the run's peak memory.
        if (cancelIn != stage || cancelAfterMs < 0.0) return;
        probe.emplace(&cancel, cancelAfterMs);
        uvsBefore = mesh.uvs;
        seamsBefore = mesh.seams;
    };
    auto untouchedSince = [&]() {
        return mesh.uvs.size() == uvsBefore.size() && mesh.seams == seamsBefore &&
               std::memcmp(mesh.uvs.data(), uvsBefore.data(), uvsBefore.size() * sizeof(float)) == 0;
    };
    // The process's CPU time beside each stage's wall time: their ratio is
    // the threads the stage kept busy.
    const auto cpuMs = [] { return 1000.0 * double(std::clock()) / double(CLOCKS_PER_SEC); };
    const double t0 = NowMs();
    const double c0 = cpuMs();
    // The seams end, and the unwrap starts, at the command's point after
    // the seams.
    double t1 = -1.0, c1 = c0;
    StagePeaks peaks;
    peaks.Enter("Seams");  // as the command names it
    vesk_uv::pipeline::CommandHooks hooks;
    hooks.cancel = &cancel;
    hooks.stage = [&peaks](const char* stage) { peaks.Enter(stage); };
    hooks.checkpoint = [&](const char* where) {
        if (std::strcmp(where, "autoseam: start") == 0) {
            stageStarts("seams");
        } else if (t1 < 0.0 && std::strcmp(where, "autoseam: seams") == 0) {
            // The unwrap's own uses of the seams' code are no seams phases.
            SetSeamStageTimesSink(nullptr);
            if (splitAfterSeams >= 0) SplitAfterSeams(mesh, sel, splitAfterSeams);
            t1 = NowMs();
            c1 = cpuMs();
            stageStarts("unwrap");
        }
    };
    vesk_uv::pipeline::CommandReport command;
    std::string err;
    // The seams' own phases, as the seams bench prints them.
    SeamStageTimes seamPhases;
    SetSeamStageTimesSink(&seamPhases);
    StageEnd end = RunAutoSeamStage(mesh, sel, settings, hooks, &command, &err);
    SetSeamStageTimesSink(nullptr);
    double t2 = NowMs();
    double c2 = cpuMs(), c3 = c2;
    if (t1 < 0.0) {
        t1 = t2;
        c1 = c2;
    }
    const AutoSeamResult& seams = command.seams;
    const UnwrapReport& unwrap = command.unwrap;
    vesk_uv::packing::PackResult pack;
    double t3 = t2, stageJudgeMs = 0.0;
    bool packRan = false;
    if (end == StageEnd::Done) {
        if (judgeStages) {
            // The layout the unwrap hands back, before the final pack.
            plyra::judge::LayoutDetail detail;
            const plyra::judge::LayoutVerdict u = plyra::judge::JudgeMeshLayout(mesh, 0, islandTail ? &detail : nullptr);
            if (islandTail) PrintIslandTail(mesh, detail, u.symDirichletP99, islandTail, "unwrap_");
            f.emplace_back("unwrap_flipped", double(u.flipped + u.collapsed));
            f.emplace_back("unwrap_other_diagonal_flips", double(u.otherDiagonalFlips));
            f.emplace_back("unwrap_crushed_area_pct", 100.0 * u.crushedAreaShare);
            f.emplace_back("unwrap_self_crossings", double(u.selfCrossings));
            f.emplace_back("unwrap_invalid_islands", double(u.invalidIslands));
            f.emplace_back("unwrap_sym_dirichlet", u.symDirichletMean);
            f.emplace_back("unwrap_sym_dirichlet_p99", u.symDirichletP99);
            run.unwrapUvHash = UVBitsHash(mesh.uvs);
            if (!outPath.empty()) {
                std::string stagePath = outPath;
                stagePath.insert(stagePath.size() - 4, ".unwrap");
                if (!WriteUnwrappedObj(stagePath, mesh)) run.failure = "cannot write " + stagePath;
            }
            stageJudgeMs = NowMs() - t2;
            t2 += stageJudgeMs;
            c2 = c3 = cpuMs();
        }
        stageStarts("pack");
        peaks.Enter("final_pack");
        packRan = true;
        end = RunFinalPackStage(mesh, sel, settings, &cancel, &pack, &err);
        t3 = NowMs();
        c3 = cpuMs();
    }
    if (probe) probe->Stop();
    if (probe && probe->Fired()) {
        // The stage the cancel fell in, and how long it took to return.
        const double at = probe->FiredAtMs();
        // A part of the unwrap that was cut short reports no time.
        const double flattenEnd = t1 + unwrap.flattenMs, relaxEnd = flattenEnd + unwrap.relaxMs;
        const char* inUnwrap = unwrap.flattenMs == 0.0 || at < flattenEnd ? "flatten"
                               : unwrap.relaxMs == 0.0 || at < relaxEnd   ? "relax"
                                                                          : "draft_pack";
        const char* stage = at < t1 ? "seams" : at < t2 ? inUnwrap : "pack";
        const double returned = at < t1 ? t1 : at < t2 ? t2 : t3;
        Out("cancel_after_ms", at - t0);
        Out("cancel_stage", std::string(stage));
        Out("cancel_return_ms", std::max(0.0, returned - at));
        Out("cancelled", int64_t(end == StageEnd::Cancelled));
        // Only the stage the probe started with is compared: a cancel in a
        // later one finds the earlier stages' work in place.
        const bool sameStage = cancelIn == "seams" ? at < t1 : cancelIn == "unwrap" ? at >= t1 && at < t2 : at >= t2;
        if (sameStage && end == StageEnd::Cancelled) Out("mesh_untouched", int64_t(untouchedSince()));
        if (at >= t2 && end == StageEnd::Cancelled)
            Out("pack_layout_on_stop", int64_t(pack.success && pack.uvs.size() == mesh.uvs.size()));
        run.failure = end == StageEnd::Cancelled ? "cancelled" : "finished before the cancel was seen";
        return run;
    }
    if (end != StageEnd::Done) {
        // A stage that ended short says which and why: the mesh then holds
        // the layout of the stage before (no layout at all when the seams
        // and unwrap ended), which the judge below measures as it is.
        run.failedStage = packRan ? "final_pack" : "seams_and_unwrap";
        // With no cancel asked for, only the seams and unwrap's memory watch
        // raises the flag (the stage after it then finds it raised).
        run.failure = err.empty() ? std::string("stopped: the memory left ran short") : err;
    }
    // Resident memory: before the run (the mesh loaded), the highest of the
    // stages' peaks, and each stage's own peak.
    const auto stagePeaks = peaks.Finish();
    f.emplace_back("rss_start_mb", double(peaks.StartBytes()) / 1048576.0);
    f.emplace_back("peak_rss_mb", double(peaks.PeakBytes()) / 1048576.0);
    for (const auto& [stage, bytes] : stagePeaks) f.emplace_back(Lower(stage) + "_peak_rss_mb", double(bytes) / 1048576.0);
    // The unwrap's stages' CPU time, as the command names them (the seams'
    // and the final pack's are seams_cpu_ms and pack_cpu_ms above).
    for (const auto& [stage, ms] : peaks.CpuMs())
        if (Lower(stage) != "seams" && Lower(stage) != "final_pack") f.emplace_back(Lower(stage) + "_cpu_ms", ms);
    plyra::judge::LayoutDetail detail;
    const plyra::judge::LayoutVerdict v = plyra::judge::JudgeMeshLayout(mesh, 4096, islandTail ? &detail : nullptr);
    const double t4 = NowMs();
    if (islandTail) PrintIslandTail(mesh, detail, v.symDirichletP99, islandTail, "");
    f.emplace_back("triangles", double(v.triangles));
    f.emplace_back("islands", double(v.islands));
    f.emplace_back("seam_edges", double(seams.seamEdges));
    f.emplace_back("invalid_charts", double(seams.invalidCharts));
    f.emplace_back("reported_invalid_islands", double(unwrap.invalidIslands));
    f.emplace_back("check_failed_islands", double(unwrap.checkFailedIslands));
    f.emplace_back("check_failed_folded_flattenings", double(unwrap.checkFoldedFlattenings));
    f.emplace_back("check_failed_crushed_flattenings", double(unwrap.checkCrushedFlattenings));
    f.emplace_back("repaired_islands", double(unwrap.repairedIslands));
    f.emplace_back("cut_islands", double(unwrap.cutIslands));
    f.emplace_back("mend_cut_steps", double(unwrap.mendCutSteps));
    f.emplace_back("fallback_islands", double(unwrap.fallbackIslands));
    f.emplace_back("reported_crushed_area_pct", 100.0 * unwrap.crushedAreaShare);
    f.emplace_back("reported_bent_quads", double(unwrap.bentQuads));
    f.emplace_back("crushed_relaxed", double(unwrap.crushedRelaxed));
    f.emplace_back("relaxed_in_turn", unwrap.relaxedInTurn ? 1.0 : 0.0);
    f.emplace_back("relax_passes", double(unwrap.relaxIterations));
    f.emplace_back("relax_guard_steps", double(unwrap.relaxGuardSteps));
    f.emplace_back("relax_guard_solves", double(unwrap.relaxGuardSolves));
    f.emplace_back("relax_guard_solve_steps", double(unwrap.relaxGuardSolveSteps));
    f.emplace_back("relax_solve_steps", double(unwrap.relaxSolveSteps));
    f.emplace_back("crushed_relax_ms", unwrap.crushedRelaxMs);
    f.emplace_back("crushed_cut_ms", unwrap.crushedCutMs);
    f.emplace_back("stretch_cut_ms", unwrap.stretchCutMs);
    f.emplace_back("large_tail_look_ms", unwrap.largeTailLookMs);
    f.emplace_back("distorted_tried", double(unwrap.distortedTried));
    f.emplace_back("distorted_relaxed", double(unwrap.distortedRelaxed));
    f.emplace_back("distorted_relax_ms", unwrap.distortedRelaxMs);
    f.emplace_back("large_tail_relax_ms", unwrap.largeTailRelaxMs);
    f.emplace_back("lone_far_islands", double(unwrap.loneFarIslands));
    f.emplace_back("lone_far_mended", double(unwrap.loneFarMended));
    f.emplace_back("lone_far_ms", unwrap.loneFarMs);
    f.emplace_back("crushed_cut_islands", double(unwrap.crushedCutIslands));
    f.emplace_back("crushed_cut_edges", double(unwrap.crushedCutEdges));
    f.emplace_back("stretch_cut_islands", double(unwrap.stretchCutIslands));
    f.emplace_back("stretch_cut_edges", double(unwrap.stretchCutEdges));
    f.emplace_back("draft_guarded_islands", double(unwrap.draftGuardedIslands));
    f.emplace_back("draft_guard_grown_islands", double(unwrap.draftGuardGrownIslands));
    f.emplace_back("draft_guard_most_grow", unwrap.draftGuardMostGrow);
    f.emplace_back("fill_cut_islands", double(unwrap.fillCutIslands));
    f.emplace_back("fill_cut_edges", double(unwrap.fillCutEdges));
    f.emplace_back("fill_cut_ms", unwrap.fillCutMs);
    f.emplace_back("pack_success", double(pack.success));
    f.emplace_back("pack_guarded_islands", double(pack.guardedIslands));
    f.emplace_back("pack_guard_grown_islands", double(pack.guardGrownIslands));
    f.emplace_back("pack_guard_grown_polys", double(pack.guardGrownPolys));
    f.emplace_back("pack_guard_most_grow", pack.guardMostGrow);
    run.packMessage = pack.message;
    AddVerdict(v, f);
    f.emplace_back("seams_ms", command.ms.seamsMs);
    {
        std::map<std::string, double> byPhase;
        for (const auto& [name, ms] : seamPhases.ms) byPhase[name] += ms;
        for (const auto& [name, ms] : byPhase) f.emplace_back("seams_phase_" + name + "_ms", ms);
    }
    f.emplace_back("unwrap_ms", unwrap.flattenMs);
    f.emplace_back("flatten_half_edges_ms", unwrap.halfEdgesMs);
    f.emplace_back("flatten_openings_ms", unwrap.openingsMs);
    f.emplace_back("flatten_islands_ms", unwrap.islandsMs);
    f.emplace_back("flatten_placing_ms", unwrap.placingMs);
    f.emplace_back("relax_ms", unwrap.relaxMs);
    f.emplace_back("draft_pack_ms", unwrap.finishMs);
    f.emplace_back("guarantee_ms", unwrap.guaranteeMs);
    f.emplace_back("draft_pack_only_ms", unwrap.draftPackMs);
    f.emplace_back("whole_rebuilds", double(unwrap.wholeRebuilds));
    f.emplace_back("whole_rebuild_ms", unwrap.wholeRebuildMs);
    f.emplace_back("local_rebuilds", double(unwrap.localRebuilds));
    f.emplace_back("pack_ms", t3 - t2);
    f.emplace_back("seams_cpu_ms", c1 - c0);
    f.emplace_back("unwrap_all_cpu_ms", c2 - c1);
    f.emplace_back("pack_cpu_ms", c3 - c2);
    f.emplace_back("judge_ms", t4 - t3);
    f.emplace_back("total_ms", t3 - t0 - stageJudgeMs);
    // The steady clock at the start of the seams, to line samples of a
    // profiler on that clock up with the stages.
    f.emplace_back("clock_start_ms", t0);
    run.valid = run.failure.empty() && v.valid;
    run.uvHash = UVBitsHash(mesh.uvs);
    f.emplace_back("valid", double(run.valid));
    if (!outPath.empty() && !WriteUnwrappedObj(outPath, mesh)) run.failure += (run.failure.empty() ? "" : "; ") + std::string("cannot write ") + outPath;
    return run;
}

void Print(const MeshRun& run) {
    for (const auto& [k, v] : run.figures) {
        if (k.size() > 3 && k.compare(k.size() - 3, 3, "_ms") == 0) Out(k, v);
        else if (v == std::floor(v) && std::fabs(v) < 9e15) Out(k, int64_t(v));
        else Out(k, v);
    }
    if (!run.unwrapUvHash.empty()) Out("unwrap_uv_hash", run.unwrapUvHash);
    if (!run.uvHash.empty()) Out("uv_hash", run.uvHash);
    if (!run.packMessage.empty()) Out("pack_message", run.packMessage);
    if (!run.failedStage.empty()) Out("failed_stage", run.failedStage);
    if (!run.failure.empty()) Out("failed", run.failure);
}

bool ParseAlgorithms(const std::string& name, std::vector<AlgorithmMode>* out) {
    const std::string n = Lower(name);
    if (n == "all") {
        for (AlgorithmMode a : {AlgorithmMode::ZidarOZU, AlgorithmMode::RizovezAdiz, AlgorithmMode::DeveRadade,
                                AlgorithmMode::Legacy})
            if (vadura_didaru::IsSeamAlgorithmAvailable(a)) out->push_back(a);
        return !out->empty();
    }
    AlgorithmMode a;
    if (!ParseChartAlgorithm(n, &a) || !vadura_didaru::IsSeamAlgorithmAvailable(a)) return false;
    out->push_back(a);
    return true;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

int RunPipelineCommand(const BenchArgs& args) {
    std::vector<AlgorithmMode> algorithms;
    if (!ParseAlgorithms(args.GetString("algorithm", "zidarozu"), &algorithms))
        return Fail("--algorithm takes zidarozu, rizovezadiz, deveradade, legacy or all (of those built)");
    bool ok = true;
    PipelineSettings settings;
    const int64_t res = args.GetInt("resolution", 2048, &ok);
    const int64_t pad = args.GetInt("padding", 2, &ok);
    const double limit = args.GetDouble("time-limit", 5.0, &ok);
    if (!ok || res < 64 || res > 16384 || pad < 0 || pad > 256 || !(limit >= 0.0 && limit <= 3600.0))
        return Fail("--resolution takes 64..16384, --padding 0..256, --time-limit 0..3600 seconds");
    settings.resolution = uint32_t(res);
    settings.paddingPx = uint32_t(pad);
    settings.packTimeLimitSec = float(limit);
    const double cancelAfter = args.GetDouble("cancel-after", -1.0, &ok);
    if (!ok || (args.Has("cancel-after") && !(cancelAfter >= 0.0 && cancelAfter <= 3600.0)))
        return Fail("--cancel-after takes 0..3600 seconds");
    const double cancelAfterMs = args.Has("cancel-after") ? 1000.0 * cancelAfter : -1.0;
    const std::string cancelIn = args.GetString("cancel-in", "seams");
    if (cancelIn != "seams" && cancelIn != "unwrap" && cancelIn != "pack")
        return Fail("--cancel-in takes seams, unwrap or pack");
    const std::string file = args.GetString("file", ""), dir = args.GetString("dir", "");
    if (file.empty() == dir.empty()) return Fail("give --file F or --dir D");
    const int64_t islandTail = args.GetInt("island-tail", 0, &ok);
    if (!ok || islandTail < 0 || islandTail > 100000) return Fail("--island-tail takes 0..100000 islands");
    const int64_t splitAfterSeams = args.GetInt("split-after-seams", -1, &ok);
    if (!ok || splitAfterSeams < -1 || splitAfterSeams > 3) return Fail("--split-after-seams takes 0..3");
    if (args.Has("judge-only")) {
        // The judge alone, on the UVs the file holds (any tool's layout).
        SharedMesh mesh;
        std::string err;
        if (file.empty()) return Fail("--judge-only takes --file F");
        if (!LoadBenchMeshWithUVs(file, mesh, &err)) return Fail(err);
        const double t0 = NowMs();
        MeshRun run;
        const plyra::judge::LayoutVerdict v = Judge(mesh);
        AddVerdict(v, run.figures);
        run.figures.emplace_back("judge_ms", NowMs() - t0);
        run.figures.emplace_back("valid", double(v.valid));
        Print(run);
        return 0;
    }
    const std::string outDir = args.GetString("out", "");
    if (!outDir.empty()) {
        std::error_code ec;
        fs::create_directories(outDir, ec);
        if (!fs::is_directory(outDir)) return Fail("cannot make the folder " + outDir);
    }
    std::vector<fs::path> files;
    if (!file.empty()) {
        files.push_back(file);
    } else {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            const std::string ext = Lower(it->path().extension().string());
            if (ext == ".obj" || ext == ".fbx" || ext == ".off") files.push_back(it->path());
        }
        if (ec) return Fail("cannot read " + dir);
        std::sort(files.begin(), files.end());
    }
    struct Tally {
        uint64_t meshes = 0, valid = 0;
        std::map<std::string, std::vector<double>> figures;
        std::vector<std::string> invalid;
    };
    std::vector<Tally> tally(algorithms.size());
    uint64_t bad = 0;
    // A run whose stage ended short is no result: the command fails too.
    bool stageFailed = false;
    for (const fs::path& path : files) {
        SharedMesh mesh;
        std::string err;
        Out("mesh", path.filename().string());
        if (!LoadBenchMesh(path.string(), mesh, &err) || mesh.P == 0) {
            if (!file.empty()) return Fail(err.empty() ? "the mesh has no polygons" : err);
            Out("bad_input", err.empty() ? std::string("the mesh has no polygons") : err);
            ++bad;
            continue;
        }
        for (size_t a = 0; a < algorithms.size(); ++a) {
            settings.algorithm = algorithms[a];
            const std::string name = Lower(SeamAlgorithmName(algorithms[a]));
            Out("algorithm", name);
            const std::string out =
                outDir.empty() ? "" : (fs::path(outDir) / (path.stem().string() + "." + name + ".obj")).string();
            // The last run takes the mesh itself: a copy's UVs and seams
            // beside it would count in the run's peak memory.
            const bool last = a + 1 == algorithms.size();
            const MeshRun run = RunPipeline(last ? std::move(mesh) : mesh, settings, out, args.Has("judge-stages"),
                                            cancelAfterMs, cancelIn, size_t(islandTail), int(splitAfterSeams));
            Print(run);
            stageFailed = stageFailed || !run.failedStage.empty();
            Tally& t = tally[a];
            ++t.meshes;
            t.valid += run.valid;
            if (!run.valid) t.invalid.push_back(path.filename().string());
            for (const auto& [k, v] : run.figures) t.figures[k].push_back(v);
        }
    }
    if (files.size() > 1 || !dir.empty()) {
        Out("bad_inputs", bad);
        for (size_t a = 0; a < algorithms.size(); ++a) {
            const Tally& t = tally[a];
            Out("summary_algorithm", Lower(SeamAlgorithmName(algorithms[a])));
            Out("meshes", t.meshes);
            Out("valid_count", t.valid);
            for (const char* k : {"sym_dirichlet", "sym_dirichlet_p99", "crushed_area_pct", "fill", "seam_length", "islands",
                                  "total_ms"}) {
                auto it = t.figures.find(k);
                if (it != t.figures.end()) Out(std::string("median_") + k, Median(it->second));
            }
            for (const std::string& name : t.invalid) Out("invalid_mesh", name);
        }
    }
    return stageFailed ? 1 : 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("pipeline",
                    "(--file F | --dir D) [--algorithm zidarozu|rizovezadiz|deveradade|legacy|all] [--out DIR] "
                    "[--threads T] [--resolution 2048] [--padding 2] [--time-limit 5] [--judge-stages] [--island-tail K] [--cancel-after S [--cancel-in seams|unwrap|pack]] [--split-after-seams N] | "
                    "--file F --judge-only",
                    RunPipelineCommand);
