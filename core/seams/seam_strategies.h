#pragma once
// The seam strategies that drive the feature analysis and chart stages in
// their own order. Each takes the mesh, the selection, the configuration
// and the optional cancel and progress pointers, and returns its counters.
//
// An entry whose algorithm is not part of this build leaves mesh, selection
// and progress untouched, logs one warning and returns a zero result.
// IsSeamAlgorithmAvailable says which algorithms really run. The strategies
// live in core/seams/zidarozu/ and core/seams/rizovezadiz/.

#include <atomic>

#include "core/seams/auto_seam_config.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

AutoSeamResult GenerateSeamsZidarOZU(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                     const std::atomic<bool>* cancel, std::atomic<float>* progress);

AutoSeamResult GenerateSeamsRizovezAdiz(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                        const std::atomic<bool>* cancel, std::atomic<float>* progress);

// The staged pipeline (stages 0 to 5 on a working mesh).
AutoSeamResult GenerateSeamsStaged(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                   const std::atomic<bool>* cancel, std::atomic<float>* progress);

// False for an algorithm whose entry is a placeholder in this build (and
// for values past the known algorithms, which run nothing).
bool IsSeamAlgorithmAvailable(AlgorithmMode algorithm);

}  // namespace vadura_didaru
