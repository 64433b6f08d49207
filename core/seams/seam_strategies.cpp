#include "core/seams/seam_strategies.h"

#include "core/seams/auto_seamer.h"
#include "diag/crash_logger.h"

namespace vadura_didaru {

namespace {

AutoSeamResult Unavailable(AlgorithmMode algorithm) {
    vesk_uv::diag::CrashLogger::Log(vesk_uv::diag::LogLevel::Warn, "SEAM", "Seam algorithm %s is not available in this build",
                                    SeamAlgorithmName(algorithm));
    return AutoSeamResult{};
}

}  // namespace

AutoSeamResult GenerateSeamsZidarOZU(SharedMesh&, SelectionState&, const AutoSeamConfig&, const std::atomic<bool>*,
                                     std::atomic<float>*) {
    return Unavailable(AlgorithmMode::ZidarOZU);
}

bool IsSeamAlgorithmAvailable(AlgorithmMode algorithm) {
    return algorithm == AlgorithmMode::Legacy || algorithm == AlgorithmMode::RizovezAdiz ||
           algorithm == AlgorithmMode::DeveRadade;
}

}  // namespace vadura_didaru
