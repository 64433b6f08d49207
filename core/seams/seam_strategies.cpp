/*
 * Tells whether an algorithm mode is one of four accepted values; other values give false.
 */
#include "core/seams/seam_strategies.h"

namespace vadura_didaru {

bool IsSeamAlgorithmAvailable(AlgorithmMode algorithm) {
    return algorithm == AlgorithmMode::Legacy || algorithm == AlgorithmMode::ZidarOZU ||
           algorithm == AlgorithmMode::RizovezAdiz || algorithm == AlgorithmMode::DeveRadade;
}

}  // namespace vadura_didaru
