// Entry and dispatch of automatic seam generation.

#include "core/seams/auto_seamer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "core/compute/compute_progress.h"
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

namespace {

// Whether the box of the positions has no finite float diagonal: every
// length and area of the strategies would overflow (or is NaN).
bool SeamInputOverflows(const SharedMesh& mesh) {
    if (!mesh.positions || mesh.positions->size() < 3) return false;
    const std::vector<float>& p = *mesh.positions;
    float lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
    for (size_t i = 0; i + 2 < p.size(); i += 3)
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(p[i + size_t(c)])) return true;
            lo[c] = std::min(lo[c], p[i + size_t(c)]);
            hi[c] = std::max(hi[c], p[i + size_t(c)]);
        }
    float sum = 0.0f;
    for (int c = 0; c < 3; ++c) sum += (hi[c] - lo[c]) * (hi[c] - lo[c]);
    return !std::isfinite(std::sqrt(sum));
}

// Crash reports know the staged pipeline by its own name, not by the one
// the settings and benchmarks show.
const char* BreadcrumbAlgorithmName(AlgorithmMode algorithm) {
    return algorithm == AlgorithmMode::DeveRadade ? "Roduvo" : SeamAlgorithmName(algorithm);
}

}  // namespace

AutoSeamResult AutoSeamer::GenerateSeams(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                         const std::atomic<bool>* cancel, std::atomic<float>* progress) {
    using vesk_uv::diag::CrashLogger;
    CrashLogger::RecordBreadcrumb("SEAM", "AutoSeam start mode=%s V=%u P=%u E=%u",
                                  BreadcrumbAlgorithmName(config.algorithm), mesh.V, mesh.P, mesh.E);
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

    if (SeamInputOverflows(mesh)) {
        // As every run does at its start: a short UV array grows with zeros.
        if (mesh.L != 0 && mesh.uvs.size() < 2 * size_t(mesh.L)) mesh.uvs.resize(2 * size_t(mesh.L), 0.0f);
        result.degenerateInput = 1;
        CrashLogger::RecordBreadcrumb("SEAM", "AutoSeam refused: coordinates too large for any length");
        CrashLogger::RecordBreadcrumb("SEAM", "AutoSeam done seams=%u islands=%u", result.seamEdges,
                                      result.finalIslands);
        return result;
    }

    // A cancelled run leaves the seams and UVs as it found them, whatever
    // the strategy or the post-pass had written when the cancel came.
    struct RestoreOnCancel {
        SharedMesh& mesh;
        const std::atomic<bool>* cancel;
        std::vector<uint8_t> seams;
        std::vector<float> uvs;
        ~RestoreOnCancel() {
            if (cancel == nullptr || !cancel->load()) return;
            mesh.seams.swap(seams);
            mesh.uvs.swap(uvs);
        }
    } restore{mesh, cancel, cancel ? mesh.seams : std::vector<uint8_t>{}, cancel ? mesh.uvs : std::vector<float>{}};

    bool ran = true;
    // The strategy takes most of the run's share of the bar, the post-pass
    // the rest.
    std::optional<vesk_uv::compute::ScopedWorkSpan> part(std::in_place, 0.0, 0.9);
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
    part.reset();
    if (ran) {
        const vesk_uv::compute::ScopedWorkSpan post(0.9, 1.0);
        SeamStageClock clock("post_pass");
        const uint32_t cutsBefore = result.diskCuts;
        RunSeamPostPass(mesh, selection, config, cancel, result);
        if (SeamStageTimes* sink = SeamStageTimesSink()) sink->postPassOpened += result.diskCuts - cutsBefore;
    }

    CrashLogger::RecordBreadcrumb("SEAM", "AutoSeam done seams=%u islands=%u", result.seamEdges, result.finalIslands);
    return result;
}
