#include "core/pipeline/unwrap_command.h"

#include <new>

#include "core/compute/compute_cancel.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/half_edge_topology.h"
#include "core/mesh/shared_mesh.h"
#include "core/pipeline/command_run.h"
#include "core/seams/chart_disc_repair.h"
#include "core/seams/kept_polygon_seams.h"
#include "core/seams/seam_post_pass.h"
#include "core/selection/selection_state.h"
#include "core/solvers/rectify/rectify.h"
#include "diag/crash_logger.h"

namespace vesk_uv::pipeline {

SlimHyperparameters UnwrapRelaxSettings(bool preventSelfOverlaps, SlimHyperparameters base) {
    base.strictInjectivity = preventSelfOverlaps;
    base.autoUntangle = base.keepAnchoredLayouts = true;
    base.forceUntangle = base.freshStart = false;
    base.unmirror = true;
    return base;
}

namespace {

// The half-edges the flattening builds over the targets, or false when no
// polygon is a target. Their islands are the charts under the seams when
// every side of a polygon is in the mesh's edge list (sides outside it are
// borders to the chart walk, and are given edges of their own here).
// The build stops on the job's cancel and reports its share done on its
// part of the calling thread's span: on millions of faces it takes about a
// second, and so does the cut of the charts that need it.
constexpr double kHalfEdgesShare = 0.4, kJudgedShare = 0.45, kChartsShare = 0.6;
bool BuildTargetHalfEdges(const SharedMesh& mesh, const std::vector<uint8_t>& targets, const std::atomic<bool>* cancel,
                          HalfEdgeMesh& hem) {
    std::vector<uint32_t> list;
    bool all = true;
    for (uint32_t p = 0; p < uint32_t(targets.size()); ++p) {
        if (targets[p]) list.push_back(p);
        else all = false;
    }
    if (list.empty()) return false;
    if (all) list.clear();
    const auto going = [cancel](double done) {
        return vesk_uv::compute::ReportWorkDone(kHalfEdgesShare * done) &&
               !(cancel != nullptr && cancel->load(std::memory_order_relaxed));
    };
    return hem.Build(mesh, list, false, 0.001f, going) && hem.edgeFlags.size() == mesh.E;
}

}  // namespace

uint32_t OpenChartsWithNoFlatLayout(SharedMesh& mesh, const SelectionState& selection,
                                    const std::atomic<bool>* cancel, HalfEdgeMesh* halfEdges) {
    const std::vector<uint8_t> targets = ConformalUnwrapper::TargetPolygonMask(mesh, selection);
    bool any = false;
    if (halfEdges != nullptr && BuildTargetHalfEdges(mesh, targets, cancel, *halfEdges)) {
        for (const vesk_uv::HalfEdgeIslandTopology& t : vesk_uv::HalfEdgeIslandTopologies(*halfEdges))
            any = any || !t.Flattenable();
    } else {
        if (halfEdges != nullptr) *halfEdges = HalfEdgeMesh{};
        // A build stopped by the cancel leaves nothing to judge.
        if ((cancel && cancel->load()) || vesk_uv::compute::ComputeCancelRequested()) return 0;
        for (const SeamChartTopology& t : JudgeSeamCharts(mesh, selection, targets))
            any = any || (t.faces > 0 && !t.Flattenable());
    }
    if (!any || (cancel && cancel->load())) return 0;
    (void)vesk_uv::compute::ReportWorkDone(kJudgedShare);
    if (halfEdges != nullptr) *halfEdges = HalfEdgeMesh{};
    // The pass reads islands made by seams alone, as the flattening sees
    // them, and cuts only the targets (selected ones when part is selected).
    SelectionState charts = selection;
    charts.BuildTopology(mesh, true);
    const bool part = selection.selected_poly_count > 0 && selection.selected_poly_count < mesh.P;
    if (part)
        for (uint32_t p = 0; p < mesh.P; ++p)
            if (targets[p]) charts.SelectPoly(p, true);
    AutoSeamConfig config;
    config.selectedOnly = part;
    AutoSeamResult result;
    (void)vesk_uv::compute::ReportWorkDone(kChartsShare);
    const vesk_uv::compute::ScopedWorkSpan cutting(kChartsShare, 1.0);
    return RunSeamPostPass(mesh, charts, config, cancel, result);
}

namespace {

CommandReport RunUnwrapSteps(CommandRun& run, SharedMesh& mesh, SelectionState& selection,
                             const UnwrapCommandOptions& options, const CommandLinks& links, const CommandHooks& hooks) {
    using vesk_uv::diag::CrashLogger;
    CommandReport& report = run.report;
    SlimOptimizer& slim = run.Solver();
    slim.params = options.relaxSettings;
    if (run.StopAt("unwrap: start")) return run.Finish(CommandError::Cancelled);

    // A chart with no border or with a handle has no flat layout: flattened
    // as it is, it folds onto itself and a whole side of it comes out
    // mirrored. Such charts are opened first, the way the seam tools open
    // theirs. Kept polygons are left out, as hidden ones are: neither
    // opened nor flattened.
    // A stop before the unwrap is done gives the mesh its seams back, as
    // the unwrap gives back its UVs.
    std::vector<uint8_t> seamsBefore = mesh.seams;
    const auto giveSeamsBack = [&] { mesh.seams.swap(seamsBefore); };
    KeptSeamPolygons kept;
    // The charts' half-edges, taken over by the flattening when no chart
    // was cut open.
    HalfEdgeMesh halfEdges;
    const bool keeping = HideKeptPolygonsFromSeamRun(mesh, selection, options.keptPolygons, kept);
    {
        const StageClock clock(report.ms.openChartsMs);
        // The charts' half-edges take seconds at a million faces: they move
        // the bar's first part, before the unwrap's.
        const auto bar = run.Span(0.01, 0.01);
        report.chartsOpened = OpenChartsWithNoFlatLayout(mesh, selection, hooks.cancel, &halfEdges);
    }
    if (report.chartsOpened > 0)
        CrashLogger::RecordBreadcrumb("UNWRAP", "%u seam(s) cut before flattening", report.chartsOpened);
    if (run.StopAt("unwrap: charts opened")) {
        if (keeping) RestoreKeptPolygonSeams(mesh, selection, kept);
        giveSeamsBack();
        return run.Finish(CommandError::Cancelled);
    }

    const bool rectify = !options.rectifyPolygons.empty();
    const float span = rectify ? 0.82f : 0.96f;
    bool ok = false;
    {
        const StageClock clock(report.ms.unwrapMs);
        // The unwrap's reports inside its steps land on the same span.
        const auto bar = run.Span(0.02, span);
        ok = ConformalUnwrapper::Unwrap(mesh, selection, options.relaxIterations, options.texture, links.constraints,
                                        &slim, hooks.cancel, run.Progress(100, 0.02f, span, UnwrapStageName),
                                        &report.usedGpu, &report.unwrap, &halfEdges);
    }
    if (keeping) RestoreKeptPolygonSeams(mesh, selection, kept);
    if (!ok || run.StopAt("unwrap: flattened")) {
        if (!ok) giveSeamsBack();
        return run.Finish(run.Cancelled() ? CommandError::Cancelled : CommandError::UnwrapFailed);
    }
    report.unwrapped = true;

    if (rectify) {
        run.Raise(0.88f);
        selection.DeselectAll();
        for (uint32_t p : options.rectifyPolygons)
            if (p < mesh.P) selection.SelectPoly(p, true);
        if (run.StopAt("unwrap: rectify selected")) return run.Finish(CommandError::Cancelled);
        const StageClock clock(report.ms.rectifyMs);
        UVRectifier::Rectify(mesh, selection, options.rectifyRelaxIterations, links.constraints,
                             options.rectifyKeepConstraints);
    }
    if (rectify && run.StopAt("unwrap: rectified")) return run.Finish(CommandError::Cancelled);
    {
        const StageClock clock(report.ms.evaluateMs);
        // The measure moves the bar's last part (about a second at four
        // million triangles).
        const auto bar = run.Span(0.98, 0.02);
        report.evaluation = EvaluateMeshDistortionAndFlips(mesh, nullptr, true);
        report.evaluated = true;
    }
    report.islands = static_cast<uint32_t>(selection.island_polys.size());
    run.Raise(1.0f);
    return run.Finish(CommandError::None);
}

}  // namespace

CommandReport RunUnwrapCommand(SharedMesh& mesh, SelectionState& selection, const UnwrapCommandOptions& options,
                               const CommandLinks& links, const CommandHooks& hooks) {
    CommandRun run(links, hooks);
    if (!run.AdmitMemory(MemoryWork::Unwrap, MeshTriangles(mesh))) return run.Finish(CommandError::NotEnoughMemory);
    try {
        return RunUnwrapSteps(run, mesh, selection, options, links, hooks);
    } catch (const std::bad_alloc&) {
        return run.OutOfMemory();
    }
}

}  // namespace vesk_uv::pipeline
