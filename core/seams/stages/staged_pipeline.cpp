// The staged seam pipeline: feature analysis, working mesh, chart stages,
// disks and the commit, in a fixed order with a cancel check between stages.

#include <optional>

#include "core/compute/compute_progress.h"
#include "core/mesh/shared_mesh.h"
#include "core/seams/working_mesh/direct_working_mesh.h"
#include "core/seams/graph/dinic_min_cut.h"
#include "core/seams/stages/low_poly_refinement.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/active_poly_mask.h"
#include "core/seams/chart_disc_repair.h"
#include "core/seams/seam_run_start.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/seam_strategies.h"
#include "core/seams/analysis/stage1a.h"
#include "core/seams/working_mesh/stage1b_working_mesh.h"
#include "core/seams/stages/stage2_clustering.h"
#include "core/seams/stages/stage3a_ribbon_collapse.h"
#include "core/seams/stages/stage3b_border_cut.h"
#include "core/seams/stages/stage3c_waist_cut.h"
#include "core/seams/stages/stage4_disk_enforcement.h"
#include "core/seams/stages/stage4_dissolving.h"
#include "core/seams/stages/stage5_project_commit.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

// Runs seam generation from start to finish: the analysis of the full mesh fills `pre`, a working
// mesh is built from it, the chart stages rework that mesh, and stage 5 writes the outcome into
// the mesh's seam flags. Later stages read what earlier ones left in `pre` and `work`, so the
// order is fixed. A raised cancel or an empty input returns a default result at the next check
// before the commit. From the commit on nothing is abandoned: curved charts may still be split,
// then the selection is restored and the counts are returned.
AutoSeamResult GenerateSeamsStaged(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                   const std::atomic<bool>* cancel, std::atomic<float>* progress) {
    SeamRunStart start(cancel, progress);
    auto cancelled = [&] { return start.Cancelled(); };
    auto report = [&](float value) { start.Report(value); };
    if (!start.Begin(mesh, selection, config, 0.04f, 0.12f)) return {};

    // Holds one clock at a time: `emplace` destroys the clock of the stage that ended before it
    // builds the next, and the `reset` after the last split closes stage 5.
    std::optional<SeamStageClock> clock;
    clock.emplace("stage0");
    PrecomputedHighMesh pre{};
    bool anyProtected = false;
    {
        // The precompute reports its passes on a part of the run's own.
        const vesk_uv::compute::ScopedWorkSpan part(0.12, 0.2);
        RunStage0_Precompute(mesh, selection, config, pre, &start.SavedPolygons(), &anyProtected);
    }
    if (cancelled() || pre.active_poly_count == 0 || pre.num_polys == 0 || pre.num_edges == 0) return {};

    report(0.22f);
    clock.emplace("stage1a");
    RunStage1A_TaubinAndFeatures(mesh, selection, config, pre);
    if (cancelled()) return {};

    report(0.36f);
    clock.emplace("stage1b");
    WorkingMesh work{};
    work.bbox_diagonal = 1.0f;
    work.total_area = 1.0;
    work.mean_edge_length = 0.01f;
    RunStage1B_BuildWorkingMesh(mesh, selection, config, pre, work);
    if (cancelled() || work.num_faces == 0) return {};

    const SeamStageTuning tuning = StageTuningOf(pre.params);
    report(0.48f);
    clock.emplace("stage2");
    RunStage2_ACVT(work, tuning, config);
    if (cancelled()) return {};

    report(0.6f);
    clock.emplace("stage3");
    // One solver serves the cuts of stages 3B, 3C and 4, so the cancel flag is attached before the
    // first of them runs.
    DinicMinCut solver;
    solver.cancel = cancel;
    if (work.is_proxy) solver.Reserve(16384, 65536);
    else solver.Reserve(4096, 16384);
    RunStage3B_GraphMinCut(work, solver, tuning, nullptr);
    if (cancelled()) return {};
    RunStage4_SeamDissolving(work, tuning, config);
    if (cancelled()) return {};
    // Each ribbon pass gets its own counter starting at zero, so the sum given to stage 5 is right
    // whether the pass assigns or adds.
    uint32_t merged1 = 0, merged2 = 0;
    const uint32_t ribbons1 = RunStage3A_RibbonCollapse(work, tuning, config, &merged1, nullptr);
    if (cancelled()) return {};
    report(0.72f);
    RunStage3C_WaistMinCut(work, solver, tuning, config, nullptr);
    if (cancelled()) return {};
    RunStage3B_GraphMinCut(work, solver, tuning, nullptr);
    if (cancelled()) return {};
    const uint32_t ribbons2 = RunStage3A_RibbonCollapse(work, tuning, config, &merged2, nullptr);
    if (cancelled()) return {};

    // Single-face border moves need faces that are the polygons themselves.
    report(0.82f);
    const uint32_t refined = work.is_proxy ? 0u : uint32_t(RefineLowPolySeams(work, config));
    if (cancelled()) return {};

    clock.emplace("stage4");
    uint32_t handleEdges = 0, pruned = 0;
    const uint32_t diskCuts = RunStage4_EnforceTopologicalDisks(work, solver, config, &handleEdges, &pruned, false);
    if (cancelled()) return {};

    report(0.9f);
    clock.emplace("stage5");
    // The counts go by position: handle edges come before disk cuts, and the low-poly refinement's
    // count fills `snapped`. They share one type, so a swapped pair would still compile.
    AutoSeamResult result = RunStage5_ProjectAndCommit(mesh, selection, pre, work, config, ribbons1 + ribbons2,
                                                       merged1 + merged2, handleEdges, diskCuts, pruned, refined,
                                                       anyProtected, nullptr, nullptr, nullptr);
    // The stages leave small closed parts and cups whole, and a closed part
    // opened by one short slit lies crushed: such charts are split by their
    // shape before the post-pass.
    {
        std::vector<uint8_t> active;
        uint32_t activeCount = 0;
        bool anyHidden = false;
        BuildActiveAndProtectedPolyMask(mesh, selection, config.selectedOnly,
                                        config.selectedOnly ? &start.SavedPolygons() : nullptr, active, activeCount,
                                        anyHidden);
        // A single polygon has no inner border to cut along, so with fewer than two active ones
        // the split is skipped and the empty repair adds nothing.
        const ChartDiscRepair split = activeCount > 1 ? SplitCurvedCharts(mesh, selection, active) : ChartDiscRepair{};
        if (split.cutEdges != 0) {
            // These cuts came after stage 5 built its topology, so the islands are rebuilt before
            // they are counted. With 12 new edges over 3 charts, `seamEdges` grows by 12 and
            // `diskCuts` by 3.
            selection.BuildTopology(mesh, true);
            result.seamEdges += split.cutEdges;
            result.diskCuts += split.chartsCut;
            result.finalIslands = uint32_t(selection.island_polys.size());
        }
    }
    clock.reset();
    // The seams are committed by now: a late cancel must not disown them.
    report(config.autoUnwrap ? 0.5f : 1.0f);
    start.RestoreSelection(selection, mesh);
    return result;
}

}  // namespace vadura_didaru
