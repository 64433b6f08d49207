#include "core/pipeline/unwrap_command.h"

#include <new>
#include <optional>

#include "core/compute/compute_cancel.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/half_edge_topology.h"
#include "core/mesh/shared_mesh.h"
#include "core/pipeline/command_run.h"
#include "core/seams/auto_seamer.h"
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

// The bar's end of the automatic seams that cut closed charts.
constexpr double kClosedChartsBarEnd = 0.2;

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
                                    const std::atomic<bool>* cancel, HalfEdgeMesh* halfEdges,
                                    ClosedChartCuts* closedCharts, const vesk_uv::compute::WorkSpan* closedChartsBar) {
    if (closedCharts != nullptr) *closedCharts = ClosedChartCuts{};
    const std::vector<uint8_t> targets = ConformalUnwrapper::TargetPolygonMask(mesh, selection);
    bool any = false;
    // The polygons of the charts with no border at all and how many they
    // are, and how many charts with a border have no flat layout either (a
    // handle).
    std::vector<uint8_t> closedPolys;
    uint32_t closed = 0, handled = 0;
    if (halfEdges != nullptr && BuildTargetHalfEdges(mesh, targets, cancel, *halfEdges)) {
        const std::vector<vesk_uv::HalfEdgeIslandTopology> charts = vesk_uv::HalfEdgeIslandTopologies(*halfEdges);
        for (uint32_t i = 0; i < uint32_t(charts.size()); ++i) {
            const vesk_uv::HalfEdgeIslandTopology& t = charts[i];
            any = any || !t.Flattenable();
            handled += t.faces > 0 && t.borderLoops > 0 && !t.Flattenable();
            if (t.faces == 0 || t.borderLoops > 0) continue;
            if (closedPolys.empty()) closedPolys.assign(mesh.P, 0);
            for (uint32_t p : halfEdges->GetIslandFaces(i))
                if (p < mesh.P) closedPolys[p] = 1;
            ++closed;
        }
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
    const bool part = selection.selected_poly_count > 0 && selection.selected_poly_count < mesh.P;
    uint32_t set = 0;
    if (closed > 0) {
        // A closed surface has no seam of the user's to keep: one short
        // path along its sharpest edges opened a body of a million
        // triangles to a disc that every flattening folded over a tenth of
        // its triangles, and the check then parted it into pieces of a
        // size it lays out, along floods that follow no feature (47 s of
        // which 19 s mending, 66 islands). Its charts are cut as the
        // automatic seams cut a mesh, on its polygons alone: every other
        // chart keeps its seams.
        // Only the closed charts are selected for the cut: a selection of
        // the user's that also holds charts with a border keeps their seams.
        SelectionState charts = selection;
        charts.BuildTopology(mesh, true);
        charts.DeselectAll();
        for (uint32_t p = 0; p < mesh.P; ++p)
            if (closedPolys[p]) charts.SelectPoly(p, true);
        AutoSeamConfig config;
        config.selectedOnly = true;
        const std::vector<uint8_t> before = mesh.seams;
        {
            std::optional<vesk_uv::compute::ScopedWorkSpan> bar;
            if (closedChartsBar != nullptr) bar.emplace(*closedChartsBar);
            else bar.emplace(kJudgedShare, kChartsShare);
            (void)AutoSeamer::GenerateSeams(mesh, charts, config, cancel, nullptr);
        }
        if (cancel && cancel->load()) return 0;
        for (size_t e = 0; e < mesh.seams.size(); ++e) set += mesh.seams[e] != 0 && (e >= before.size() || before[e] == 0);
        if (closedCharts != nullptr) {
            closedCharts->charts = closed;
            for (uint32_t p = 0; p < mesh.P; ++p)
                if (closedPolys[p]) closedCharts->polygons.push_back(p);
        }
    }
    // The automatic seams end with the seam tools' pass over the closed
    // charts' polygons: with no chart with a handle besides them, the pass
    // over all targets found nothing more to cut, and its topology rebuild
    // took a second of a million-triangle mesh's opening.
    if (closed > 0 && handled == 0) return set;
    // The pass reads islands made by seams alone, as the flattening sees
    // them, and cuts only the targets (selected ones when part is selected).
    SelectionState charts = selection;
    charts.BuildTopology(mesh, true);
    if (part)
        for (uint32_t p = 0; p < mesh.P; ++p)
            if (targets[p]) charts.SelectPoly(p, true);
    AutoSeamConfig config;
    config.selectedOnly = part;
    AutoSeamResult result;
    (void)vesk_uv::compute::ReportWorkDone(kChartsShare);
    const vesk_uv::compute::ScopedWorkSpan cutting(kChartsShare, 1.0);
    return set + RunSeamPostPass(mesh, charts, config, cancel, result);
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
    ClosedChartCuts closed;
    const bool keeping = HideKeptPolygonsFromSeamRun(mesh, selection, options.keptPolygons, kept);
    {
        const StageClock clock(report.ms.openChartsMs);
        // The charts' half-edges take seconds at a million faces: they move
        // the bar's first part, before the unwrap's.
        // Closed charts get the automatic seams, about a fifth of the job
        // (a million triangles: 4 of 17 s): the bar up to a fifth.
        vesk_uv::compute::WorkSpan seamsBar;
        {
            const auto seams = run.Span(0.02, kClosedChartsBarEnd - 0.02);
            seamsBar = vesk_uv::compute::CurrentWorkSpan();
        }
        const auto bar = run.Span(0.01, 0.01);
        report.chartsOpened =
            OpenChartsWithNoFlatLayout(mesh, selection, hooks.cancel, &halfEdges, &closed, &seamsBar);
        report.closedChartsCut = closed.charts;
    }
    if (report.chartsOpened > 0)
        CrashLogger::RecordBreadcrumb("UNWRAP", "%u seam(s) cut before flattening", report.chartsOpened);
    if (run.StopAt("unwrap: charts opened")) {
        if (keeping) RestoreKeptPolygonSeams(mesh, selection, kept);
        giveSeamsBack();
        return run.Finish(CommandError::Cancelled);
    }

    const bool rectify = !options.rectifyPolygons.empty();
    const float from = report.closedChartsCut > 0 ? float(kClosedChartsBarEnd) : 0.02f;
    const float span = (rectify ? 0.84f : 0.98f) - from;
    bool ok = false;
    {
        const StageClock clock(report.ms.unwrapMs);
        // The unwrap's reports inside its steps land on the same span.
        const auto bar = run.Span(from, span);
        // The charts cut on closed surfaces are the program's own: their
        // islands stretched one way are slit, as after the automatic seams.
        SmartBleedConfig texture = options.texture;
        if (!texture.cutForStretch) texture.stretchCutPolygons = std::move(closed.polygons);
        ok = ConformalUnwrapper::Unwrap(mesh, selection, options.relaxIterations, texture, links.constraints,
                                        &slim, hooks.cancel, run.Progress(100, from, span, UnwrapStageName),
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
