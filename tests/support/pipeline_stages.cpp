#include "tests/support/pipeline_stages.h"

#include "core/seams/auto_seamer.h"
#include "core/selection/selection_state.h"
#include "core/solvers/slim/slim_optimizer.h"

namespace plyra::pipeline {

namespace {

bool Stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

}  // namespace

StageEnd RunSeamStage(SharedMesh& mesh, SelectionState& selection, const PipelineSettings& settings,
                      std::atomic<bool>* cancel, AutoSeamResult* result, std::string* error) {
    mesh.seams.assign(mesh.E, 0);
    AutoSeamConfig cfg;
    cfg.algorithm = settings.algorithm;
    const AutoSeamResult r = AutoSeamer::GenerateSeams(mesh, selection, cfg, cancel, nullptr);
    if (result) *result = r;
    if (Stopped(cancel)) return StageEnd::Cancelled;
    if (r.degenerateInput) {
        if (error) *error = "seams refused the mesh: coordinates too large for any length";
        return StageEnd::Failed;
    }
    return StageEnd::Done;
}

StageEnd RunUnwrapStage(SharedMesh& mesh, SelectionState& selection, const PipelineSettings& settings,
                        std::atomic<bool>* cancel, UnwrapReport* report, std::string* error) {
    // The layout starts from nothing: the islands are the seams' charts.
    mesh.uvs.assign(2ull * mesh.L, 0.0f);
    mesh.has_uvs = 1;
    selection.BuildTopology(mesh, false);
    SmartBleedConfig bleed;
    bleed.textureWidth = bleed.textureHeight = settings.resolution;
    bleed.paddingPx = settings.paddingPx;
    bleed.cutForFill = true;
    SlimOptimizer opt;
    UnwrapReport local;
    const bool ok = ConformalUnwrapper::Unwrap(mesh, selection, settings.slimIters, bleed, nullptr, &opt, cancel,
                                               nullptr, nullptr, report ? report : &local);
    if (Stopped(cancel)) return StageEnd::Cancelled;
    if (!ok) {
        if (error) *error = "unwrap failed";
        return StageEnd::Failed;
    }
    return StageEnd::Done;
}

StageEnd RunFinalPackStage(SharedMesh& mesh, SelectionState& selection, const PipelineSettings& settings,
                           std::atomic<bool>* cancel, vesk_uv::packing::PackResult* result, std::string* error) {
    // The editor's final pack with its default options, at the bench's
    // texture size and padding.
    vesk_uv::packing::PackSettings s;
    s.resolutionX = s.resolutionY = settings.resolution;
    s.paddingPx = settings.paddingPx;
    s.timeLimitSec = settings.packTimeLimitSec;
    s.rotationMode = vesk_uv::packing::kRotation90;
    s.allowHoles = true;
    s.preAlignObb = false;
    s.enableSqueeze = true;
    s.maximizeFill = true;
    s.stackOverlappingIslands = true;
    s.individualScaling = true;
    s.maxIndividualScale = 1.3f;
    s.normalizeTexelDensity = true;
    selection.RebuildUVIslands(mesh, false);
    vesk_uv::packing::PackTelemetry telemetry;
    telemetry.stop = cancel;
    vesk_uv::packing::PackResult r = vesk_uv::packing::UVPacker::Pack(mesh, selection, {}, {}, s, &telemetry);
    if (Stopped(cancel)) {
        if (result) *result = std::move(r);
        return StageEnd::Cancelled;
    }
    const bool usable = r.success && r.uvs.size() == mesh.uvs.size();
    if (usable) mesh.uvs = r.uvs;
    if (result) *result = std::move(r);
    if (!usable) {
        if (error) *error = result && !result->message.empty() ? result->message : "final pack failed";
        return StageEnd::Failed;
    }
    return StageEnd::Done;
}

}  // namespace plyra::pipeline
