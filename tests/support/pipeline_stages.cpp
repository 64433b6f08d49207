#include "tests/support/pipeline_stages.h"

#include "core/selection/selection_state.h"

namespace plyra::pipeline {

namespace {

bool Stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

}  // namespace

vesk_uv::pipeline::AutoSeamCommandOptions AutoSeamOptions(const PipelineSettings& settings) {
    vesk_uv::pipeline::AutoSeamCommandOptions o;
    o.seams.algorithm = settings.algorithm;
    o.seams.autoUnwrap = settings.unwrap;
    o.texture.textureWidth = o.texture.textureHeight = settings.resolution;
    o.texture.paddingPx = settings.paddingPx;
    return o;
}

StageEnd RunAutoSeamStage(SharedMesh& mesh, SelectionState& selection, const PipelineSettings& settings,
                          const vesk_uv::pipeline::CommandHooks& hooks, vesk_uv::pipeline::CommandReport* report,
                          std::string* error) {
    // The seams are the algorithm's alone and the layout starts from nothing.
    mesh.seams.assign(mesh.E, 0);
    mesh.uvs.assign(2ull * mesh.L, 0.0f);
    mesh.has_uvs = 1;
    selection.BuildTopology(mesh, false);
    selection.RebuildUVIslands(mesh, false);
    const vesk_uv::pipeline::CommandReport r =
        vesk_uv::pipeline::RunAutoSeamCommand(mesh, selection, AutoSeamOptions(settings), {}, hooks);
    if (report) *report = r;
    if (r.seams.degenerateInput) {
        if (error) *error = "seams refused the mesh: coordinates too large for any length";
        return StageEnd::Failed;
    }
    if (r.error == vesk_uv::pipeline::CommandError::Cancelled) return StageEnd::Cancelled;
    if (r.error != vesk_uv::pipeline::CommandError::None) {
        // The command's whole message: a job refused or stopped for memory
        // says what it needed and what was free, as the window's status does.
        if (error) *error = vesk_uv::pipeline::CommandErrorMessage(r);
        return StageEnd::Failed;
    }
    return StageEnd::Done;
}

StageEnd RunFinalPackStage(SharedMesh& mesh, SelectionState& selection, const PipelineSettings& settings,
                           const std::atomic<bool>* cancel, vesk_uv::packing::PackResult* result, std::string* error) {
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
    // The islands are the ones the command handed back, as the window's
    // pack finds them after an automatic unwrap.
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
