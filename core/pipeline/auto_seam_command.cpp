#include "core/pipeline/auto_seam_command.h"

#include <algorithm>
#include <new>

#include "core/mesh/shared_mesh.h"
#include "core/pipeline/command_run.h"
#include "core/seams/auto_seamer.h"
#include "core/seams/kept_polygon_seams.h"
#include "core/selection/selection_state.h"

namespace vesk_uv::pipeline {

namespace {

// The unwrap's targets after the seams: the listed polygons (all when none
// is listed), less the kept ones.
void SelectUnwrapTargets(const SharedMesh& mesh, SelectionState& selection, const std::vector<uint8_t>& only,
                         const KeptSeamPolygons* kept) {
    selection.DeselectAll();
    const size_t n = std::min<size_t>(mesh.P, only.size());
    for (size_t p = 0; p < n; ++p)
        if (only[p]) selection.SelectPoly(static_cast<uint32_t>(p), true);
    if (!kept) return;
    // Only the unlocked polygons are flattened; the pack then lays them
    // around the locked islands.
    const bool any = selection.selected_poly_count > 0;
    for (uint32_t p = 0; p < mesh.P; ++p)
        if (!kept->polys[p] && (!any || selection.IsPolySelected(p))) selection.SelectPoly(p, true);
    for (uint32_t p = 0; p < mesh.P; ++p)
        if (kept->polys[p]) selection.SelectPoly(p, false);
}

CommandReport RunAutoSeamSteps(CommandRun& run, SharedMesh& mesh, SelectionState& selection,
                               const AutoSeamCommandOptions& options, const CommandLinks& links,
                               const CommandHooks& hooks) {
    CommandReport& report = run.report;
    SlimOptimizer& slim = run.Solver();
    run.Raise(0.05f);
    if (run.StopAt("autoseam: start")) return run.Finish(CommandError::Cancelled);
    const bool unwrap = options.seams.autoUnwrap;
    if (unwrap) run.Stage("Seams");

    // Locked islands are left alone: the seams neither cut into them nor
    // join them to their neighbours.
    KeptSeamPolygons kept;
    const bool keeping = HideKeptPolygonsFromSeamRun(mesh, selection, options.keptPolygons, kept);
    {
        const StageClock clock(report.ms.seamsMs);
        // The seams report their share done: alone they take the whole bar,
        // before an unwrap its first part.
        const auto bar = run.Span(unwrap ? 0.05 : 0.0, unwrap ? 0.35 : 1.0);
        report.seams = AutoSeamer::GenerateSeams(mesh, selection, options.seams, hooks.cancel, nullptr);
    }
    if (keeping) RestoreKeptPolygonSeams(mesh, selection, kept);
    if (run.StopAt("autoseam: seams")) return run.Finish(CommandError::Cancelled);
    if (!unwrap) {
        selection.RebuildUVIslands(mesh, false);
        report.islands = report.seams.finalIslands = static_cast<uint32_t>(selection.island_polys.size());
        run.Raise(1.0f);
        return run.Finish(CommandError::None);
    }

    run.Raise(0.4f);
    SelectUnwrapTargets(mesh, selection, options.onlyPolygons, keeping ? &kept : nullptr);
    slim.params = options.relaxSettings;
    const bool partial = selection.selected_poly_count > 0 && selection.selected_poly_count < mesh.P;
    // A whole-mesh unwrap packs inside the unwrapper.
    const bool draftPack = partial && options.seams.autoPack;
    // Every polygon kept: there is nothing to flatten.
    const bool nothingToFlatten = keeping && selection.selected_poly_count == 0;
    const float span = draftPack ? 0.5f : 0.58f;
    bool ok = nothingToFlatten;
    if (!ok) {
        const StageClock clock(report.ms.unwrapMs);
        const auto bar = run.Span(0.4, span);
        // The automatic seams' charts may be cut further where they would
        // leave most of the tile empty.
        SmartBleedConfig texture = options.texture;
        texture.cutForFill = true;
        texture.cutForStretch = true;
        ok = ConformalUnwrapper::Unwrap(mesh, selection, options.relaxIterations, texture, links.constraints, &slim,
                                        hooks.cancel, run.Progress(100, 0.4f, span, UnwrapStageName),
                                        &report.usedGpu, &report.unwrap);
        report.unwrapped = ok;
    }
    if (!ok || run.StopAt("autoseam: unwrapped"))
        return run.Finish(run.Cancelled() ? CommandError::Cancelled : CommandError::SeamUnwrapFailed);
    if (draftPack) {
        run.Stage("Packing");
        run.Raise(0.92f);
        const StageClock clock(report.ms.draftPackMs);
        vesk_uv::packing::PackTelemetry telemetry;
        telemetry.stop = hooks.cancel;
        std::unordered_set<uint32_t> locked = options.pack.lockedIslands;
        std::vector<UVStackGroup> groups = options.pack.stackGroups;
        // The seams and the unwrap renumbered the islands.
        if (options.pack.renumber) options.pack.renumber(selection, locked, groups);
        vesk_uv::packing::UVPacker::DraftPack(mesh, selection, groups, locked, options.pack.settings, &telemetry);
        report.packedPart = true;
    }
    if (draftPack && run.StopAt("autoseam: packed")) return run.Finish(CommandError::Cancelled);
    report.islands = report.seams.finalIslands = static_cast<uint32_t>(selection.island_polys.size());
    if (run.StopAt("autoseam: islands counted")) return run.Finish(CommandError::Cancelled);
    {
        const StageClock clock(report.ms.evaluateMs);
        // The measure moves the bar's last part (about a second at four
        // million triangles).
        const auto bar = run.Span(0.98, 0.02);
        report.evaluation = EvaluateMeshDistortionAndFlips(mesh, nullptr, true);
        report.evaluated = true;
    }
    run.Raise(1.0f);
    return run.Finish(CommandError::None);
}

}  // namespace

CommandReport RunAutoSeamCommand(SharedMesh& mesh, SelectionState& selection, const AutoSeamCommandOptions& options,
                                 const CommandLinks& links, const CommandHooks& hooks) {
    CommandRun run(links, hooks);
    const MemoryWork work = options.seams.autoUnwrap ? MemoryWork::SeamsAndUnwrap : MemoryWork::Seams;
    if (!run.AdmitMemory(work, MeshTriangles(mesh))) return run.Finish(CommandError::NotEnoughMemory);
    try {
        return RunAutoSeamSteps(run, mesh, selection, options, links, hooks);
    } catch (const std::bad_alloc&) {
        return run.OutOfMemory();
    }
}

}  // namespace vesk_uv::pipeline
