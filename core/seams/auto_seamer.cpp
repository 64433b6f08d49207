// Entry and dispatch of automatic seam generation.

#include "core/seams/auto_seamer.h"

#include "core/mesh/shared_mesh.h"
#include "core/seams/legacy/legacy_seamer.h"
#include "core/seams/seam_post_pass.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/seam_strategies.h"
#include "core/selection/selection_state.h"
#include "diag/crash_logger.h"

const char* SeamAlgorithmName(AlgorithmMode algorithm) {
    switch (algorithm) {
        case AlgorithmMode::ZidarOZU: return "ZidarOZU";
        case AlgorithmMode::RizovezAdiz: return "RizovezAdiz";
        case AlgorithmMode::DeveRadade: return "DeveRadade";
        default: return "Legacy";
    }
}

AutoSeamResult AutoSeamer::GenerateSeams(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                         const std::atomic<bool>* cancel, std::atomic<float>* progress) {
    using vesk_uv::diag::CrashLogger;
    CrashLogger::RecordBreadcrumb("SEAM", "AutoSeam start mode=%s V=%u P=%u E=%u", SeamAlgorithmName(config.algorithm),
                                  mesh.V, mesh.P, mesh.E);
    AutoSeamResult result{};
    auto cancelled = [&] { return cancel && cancel->load(); };

    // The legacy seamer's topology rebuilds clear the selection; a
    // selected-only run gets it back before the post-pass reads it.
    std::vector<uint8_t> savedP, savedE, savedV;
    const bool save = config.selectedOnly && selection.selected_poly_count != 0;
    if (save) {
        savedP = selection.poly_selected;
        savedE = selection.edge_selected;
        savedV = selection.vert_selected;
    }

    bool ran = true;
    switch (config.algorithm) {
        case AlgorithmMode::ZidarOZU:
            result = vadura_didaru::GenerateSeamsZidarOZU(mesh, selection, config, cancel, progress);
            break;
        case AlgorithmMode::RizovezAdiz:
            result = vadura_didaru::GenerateSeamsRizovezAdiz(mesh, selection, config, cancel, progress);
            break;
        case AlgorithmMode::DeveRadade:
            result = vadura_didaru::GenerateSeamsStaged(mesh, selection, config, cancel, progress);
            break;
        case AlgorithmMode::Legacy:
            result = legacy_seamer::GenerateSeamsLegacy(mesh, selection, config, cancel, progress);
            if (!cancelled() && progress) progress->store(config.autoUnwrap ? 0.5f : 1.0f);
            break;
        default:
            break;
    }
    // A placeholder leaves everything untouched; the post-pass must not cut
    // on its behalf.
    if (config.algorithm <= AlgorithmMode::Legacy && !vadura_didaru::IsSeamAlgorithmAvailable(config.algorithm))
        ran = false;

    if (save && selection.selected_poly_count == 0 && !savedP.empty())
        selection.RestoreSelection(savedP, savedE, savedV, mesh);
    if (ran) {
        SeamStageClock clock("post_pass");
        const uint32_t cutsBefore = result.diskCuts;
        RunSeamPostPass(mesh, selection, config, cancel, result);
        if (SeamStageTimes* sink = SeamStageTimesSink()) sink->postPassOpened += result.diskCuts - cutsBefore;
    }

    CrashLogger::RecordBreadcrumb("SEAM", "AutoSeam done seams=%u islands=%u", result.seamEdges, result.finalIslands);
    return result;
}
