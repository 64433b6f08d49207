// The default automatic seam strategy: normal-based regions grown per
// component by a variational shape approximation, smoothed, merged and
// eroded on the whole mesh, made disks on a direct working mesh and written
// into the mesh's seam flags.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <omp.h>

#include "core/base/width_thread.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/shared_mesh.h"
#include "core/mesh/union_find.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/seam_run_start.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/seam_strategies.h"
#include "core/seams/zidarozu/zidarozu_component.h"
#include "core/seams/zidarozu/zidarozu_disk.h"
#include "core/seams/zidarozu/zidarozu_flat_patches.h"
#include "core/seams/zidarozu/zidarozu_global.h"
#include "core/seams/zidarozu/zidarozu_smooth.h"
#include "core/seams/zidarozu/zidarozu_vsa.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

namespace {

using Clock = std::chrono::steady_clock;

// From this many active polygons the working mesh is built beside the
// components phase (a helper thread costs more than the build below it).
constexpr uint32_t kWorkingMeshBesideFaces = 16384;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void RecordStage(const char* name, double ms) {
    if (SeamStageTimes* sink = SeamStageTimesSink()) sink->ms.emplace_back(name, ms);
}

// From this many polygons the topology rebuild leaves the Live Wire graph to
// be built when next used, as the rebuild at the run's start left it.
constexpr uint32_t kTopologyLeavesPathGraphPolys = 200000;

// The run's start rebuilt the topology of this very mesh and nothing since
// moved a polygon, a corner or the selection: the written seams change the
// islands (and the elements built from them) alone, so those are rebuilt
// instead of the whole topology. A kept selection still takes the whole
// rebuild, whose islands see the selection only once it is given back.
bool IslandsAloneFollowSeams(const SharedMesh& mesh, const SelectionState& selection, const SeamRunStart& start) {
    return !start.Saved() && mesh.P > kTopologyLeavesPathGraphPolys &&
           selection.poly_loop_offsets.size() == size_t(mesh.P) + 1 && selection.loop_edge.size() == mesh.L &&
           selection.edge_loop_offsets.size() == size_t(mesh.E) + 1;
}


// Faces whose normal is rounding noise (their height within a few float
// steps of their coordinates) fall into the regions' normal fits at random,
// and inside a larger chart the unwrap must lift them to its margin, which
// costs more the finer they are split. Each connected group of them becomes
// a chart of its own, as the coarse mesh's hard creases part it.
void PartRoundedNormalRegions(ZidarState& s) {
    const SelectionState& sel = *s.selection;
    const PrecomputedHighMesh& pre = *s.pre;
    // Such faces are few: the groups are sets over their ascending list.
    std::vector<uint32_t> faces;
    for (uint32_t f = 0; f < s.F; ++f)
        if (s.roundedNormal[f] && s.Active(f) && s.labels[f] >= 0) faces.push_back(f);
    if (faces.empty()) return;
    auto indexOf = [&](uint32_t g) {
        const auto it = std::lower_bound(faces.begin(), faces.end(), g);
        return it != faces.end() && *it == g ? uint32_t(it - faces.begin()) : kNoId;
    };
    std::vector<uint32_t> parent = vesk_uv::SingletonSets(uint32_t(faces.size()));
    for (uint32_t i = 0; i < faces.size(); ++i) {
        const uint32_t f = faces[i];
        for (uint32_t l = sel.poly_loop_offsets[f]; l < sel.poly_loop_offsets[size_t(f) + 1]; ++l) {
            const uint32_t e = sel.loop_edge[l];
            if (e >= s.E || (pre.edge_flags[e] & 0x0F)) continue;
            const uint32_t g = pre.edge_poly0[e] == f ? pre.edge_poly1[e] : pre.edge_poly0[e];
            const uint32_t j = g < s.F ? indexOf(g) : kNoId;
            if (j != kNoId && s.ComponentOf(g) == s.ComponentOf(f)) vesk_uv::JoinSets(parent, i, j);
        }
    }
    // Groups numbered by their lowest face, after every region there is.
    std::vector<int32_t> groupLabel(faces.size(), -1);
    for (uint32_t i = 0; i < faces.size(); ++i) {
        const uint32_t r = vesk_uv::FindSetRoot(parent, i);
        if (groupLabel[r] < 0) {
            groupLabel[r] = int32_t(s.regionNormals.size());
            s.regionNormals.push_back(s.newellNormals[faces[r]]);
        }
        s.labels[faces[i]] = groupLabel[r];
    }
}

}  // namespace

AutoSeamResult GenerateSeamsZidarOZU(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                     const std::atomic<bool>* cancel, std::atomic<float>* progress) {
    AutoSeamResult result{};
    SeamRunStart start(cancel, progress);
    auto cancelled = [&] { return start.Cancelled(); };
    // Taken before the topology rebuild resets the selection.
    const bool selectedOnly = config.selectedOnly && selection.selected_poly_count != 0;
    auto tStage = Clock::now();
    if (!start.Begin(mesh, selection, config, 0.04f, 0.08f)) return result;
    RecordStage("start_topology", MsSince(tStage));

    // The run's share of the job's bar by phase (compute_progress.h), after
    // their time on a million triangles; the cell gets the phases' ends.
    using vesk_uv::compute::ScopedWorkSpan;
    std::optional<ScopedWorkSpan> phase;
    auto enter = [&phase](double from, double to) {
        phase.reset();
        vesk_uv::compute::ReportWorkDone(from);
        phase.emplace(from, to);
    };
    tStage = Clock::now();
    enter(0.08, 0.12);
    PrecomputedHighMesh pre;
    bool hasProtected = false;
    RunStage0_Precompute(mesh, selection, config, pre, &start.SavedPolygons(), &hasProtected, cancel);
    RecordStage("precompute", MsSince(tStage));
    if (cancelled()) return result;
    if (pre.active_poly_count == 0 || pre.num_polys == 0 || pre.num_edges == 0) return result;
    if (selection.poly_loop_offsets.size() < size_t(pre.num_polys) + 1 || pre.active_poly.size() < pre.num_polys ||
        pre.edge_flags.size() < pre.num_edges)
        return result;

    ZidarState s;
    s.mesh = &mesh;
    s.selection = &selection;
    s.config = &config;
    s.pre = &pre;
    s.cancel = cancel;
    s.F = pre.num_polys;
    s.E = pre.num_edges;
    s.A = pre.active_poly_count;
    StartZidarMode(s);

    const auto tSmooth = Clock::now();
    enter(0.12, 0.22);
    if (!RunZidarSmoothPhase(s, progress)) return result;
    DropSmoothingOnlyTables(s);
    const double smoothMs = MsSince(tSmooth);
    RecordStage("smooth", smoothMs);

    vesk_uv::compute::ReportWorkDone(0.94);
    tStage = Clock::now();
    BuildZidarComponents(s);
    vesk_uv::compute::ReportWorkDone(0.98);
    if (cancelled()) return result;
    BuildZidarFloodSlots(s);
    RecordStage("flood_rows", MsSince(tStage));
    if (cancelled()) return result;
    // The components phase holds the run's largest heap on big meshes.
    DropCostsTheRowsCarry(s);

    tStage = Clock::now();
    enter(0.22, 0.5);
    double splitTotal = 0.0;
    bool componentsDone = false;
    auto components = [&] { componentsDone = PartitionZidarComponents(s, splitTotal); };
    // The components' region floods are one chain each and leave the other
    // processors idle for most of the phase: the working mesh, which reads
    // none of what the components and the label passes write, is built
    // meanwhile with the rest of the team. The components move to a helper
    // thread at the full width (their fits take the team), reporting on
    // this thread's span and into its stage times; the build stays here, so
    // that its tables come from the heap the later stages take theirs from.
    WorkingMesh working;
    double workingMs = -1.0;
    auto buildWorking = [&] {
        const auto t0 = Clock::now();
        BuildZidarWorkingMesh(s, working, {});
        workingMs = MsSince(t0);
    };
    const int team = omp_get_max_threads();
    bool beside = false;
    if (team >= 2 && s.A >= kWorkingMeshBesideFaces) {
        const vesk_uv::compute::WorkSpan span = vesk_uv::compute::CurrentWorkSpan();
        SeamStageTimes* const sink = SeamStageTimesSink();
        beside = vesk_uv::RunAlongside(
            team,
            [&] {
                const ScopedWorkSpan raised(span);
                SetSeamStageTimesSink(sink);
                components();
                SetSeamStageTimesSink(nullptr);
            },
            [&] {
                const vesk_uv::ScopedOmpWidth width(team - 1);
                buildWorking();
            });
    }
    if (!beside) components();
    // A cancel stops the working mesh beside part-built.
    if (!componentsDone || cancelled()) return result;
    DropComponentOnlyTables(s);
    RecordStage("components", MsSince(tStage));
    RecordStage("split", splitTotal);

    tStage = Clock::now();
    enter(0.5, 0.76);
    GlobalPassTimes times;
    if (!RunGlobalLabelPasses(s, progress, times)) return result;
    // A coarse mesh's hard-surface creases part such faces already; on its
    // midpoint subdivision their children block at random among themselves.
    if (s.ringScale > 1.0f) PartRoundedNormalRegions(s);
    s.roundedNormal = {};
    RecordStage("labels", MsSince(tStage));
    RecordStage("potts", times.pottsMs);
    RecordStage("erode", times.erodeMs);
    const uint32_t initialIslands = uint32_t(s.regionNormals.size());
    phase.reset();
    start.Report(0.76f);

    const auto tDisk = Clock::now();
    enter(0.76, 1.0);
    const bool built = workingMs >= 0.0;
    if (built) RecordStage("working_mesh", workingMs);
    if (!RunZidarDiskPhase(s, working, built)) return result;
    const int diskMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tDisk).count());
    RecordStage("disk", MsSince(tDisk));
    RecordStage("merge", s.mergeMs);
    if (cancelled()) return result;

    tStage = Clock::now();
    const uint32_t E = s.E;
    // A short array still holds the seams of hidden and locked objects, which
    // the run must not touch: grow it, then clear only when nothing is kept.
    mesh.seams.resize(E, 0);
    if (!selectedOnly && !hasProtected) std::fill(mesh.seams.begin(), mesh.seams.end(), uint8_t(0));
    for (uint32_t e = 0; e < working.num_edges; ++e) {
        const uint32_t m = working.edge_source_edge[e];
        if (m >= E) continue;
        const uint8_t flags = pre.edge_flags[m];
        if (flags & 0x01) mesh.seams[m] = (flags & 0x08) ? 1 : 0;
        else if (flags & 0x02) mesh.seams[m] = 1;
        else mesh.seams[m] = working.edge_seam[e] ? 1 : 0;
    }
    // Its seams are written: the topology rebuild below takes its room.
    working = WorkingMesh();
    uint32_t seamEdgeCount = 0;
    for (uint8_t v : mesh.seams) seamEdgeCount += v != 0;
    vesk_uv::compute::ReportWorkDone(kDiskShareSeamsWritten);
    // Once the seams are written the run ends with their topology: a zero
    // result always leaves the seam flags as the run found them.
    {
        const SeamStageClock clock("commit_topology");
        if (IslandsAloneFollowSeams(mesh, selection, start)) {
            selection.RebuildUVIslands(mesh, true);
            selection.RebuildMeshElements(mesh);
        } else {
            selection.BuildTopology(mesh, true, true, [](double share) {
                vesk_uv::compute::ReportWorkDone(kDiskShareSeamsWritten +
                                                 (kDiskShareTopology - kDiskShareSeamsWritten) * share);
            });
            start.RestoreSelection(selection, mesh);
        }
    }
    vesk_uv::compute::ReportWorkDone(kDiskShareTopology);

    // Islands per component for the summary line: faces joined across the
    // edges that are no seams, each set counted at its root (its lowest face).
    std::vector<uint32_t> parent;
    ResizeFresh(parent, s.F);
    ForEachSeamItem(s.F, [&](int64_t f) { parent[size_t(f)] = uint32_t(f); });
    ForEachSeamItem(s.F, [&](int64_t fi) {
        const uint32_t f = uint32_t(fi);
        if (!pre.active_poly[f]) return;
        for (uint32_t j = s.adjOffsets[f]; j < s.adjOffsets[f + 1]; ++j) {
            const uint32_t g = s.adjFaces[j];
            if (g > f && !mesh.seams[s.adjEdges[j]]) vesk_uv::JoinSetsConcurrent(parent.data(), f, g);
        }
    });
    ForEachSeamItem(s.F, [&](int64_t fi) {
        const uint32_t f = uint32_t(fi);
        if (!pre.active_poly[f] || parent[f] != f) return;
        const int32_t c = s.ComponentOf(f);
        if (c >= 0 && uint32_t(c) < s.componentCount)
            std::atomic_ref<uint32_t>(s.islandsAfter[size_t(c)]).fetch_add(1, std::memory_order_relaxed);
    });
    for (uint32_t k = 0; k < s.componentCount; ++k) {
        const uint32_t P = s.componentOffsets[k + 1] - s.componentOffsets[k];
        if (P == 0) continue;
        std::printf("[ZidarOZU] P=%u | smooth=%dms split=%dms potts=%dms erode=%dms merge=%dms disk=%dms | cc=%d->%d\n",
                    P, int(smoothMs), int(s.splitMillis[k]), times.pottsMs, times.erodeMs, int(s.mergeMs), diskMs,
                    int(s.seedCount[k]), int(s.islandsAfter[k]));
    }
    std::fflush(stdout);
    RecordStage("commit", MsSince(tStage));

    result.initialIslands = initialIslands;
    result.finalIslands = uint32_t(selection.island_polys.size());
    result.mergedSmall = s.dissolvedCount;
    result.prunedDeadEnds = 0;
    result.diskCuts = s.diskCuts;
    result.seamEdges = seamEdgeCount;
    result.ribbonCollapses = s.sliverCount;
    result.cutEdges = s.handleLoops;
    phase.reset();
    start.Report(config.autoUnwrap ? 0.5f : 1.0f);
    return result;
}

}  // namespace vadura_didaru
