#pragma once
// The automatic pipeline as the editor runs it (seams, unwrap with its SLIM
// post-relax and draft pack, then the final pack), one function per stage so
// that each can be timed and stopped on its own. Every stage takes the
// caller's cancel flag (may be null) and ends Done, Cancelled or Failed.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/mesh/shared_mesh.h"
#include "core/packing/uv_packer.h"
#include "core/seams/auto_seam_config.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

class SelectionState;

namespace plyra::pipeline {

struct PipelineSettings {
    AlgorithmMode algorithm = AlgorithmMode::ZidarOZU;
    uint32_t resolution = 2048;  // texture side of the draft and final packs
    uint32_t paddingPx = 2;
    float packTimeLimitSec = 5.0f;  // the editor's default
    int slimIters = 30;             // what the editor's automatic unwrap asks for
};

enum class StageEnd { Done, Cancelled, Failed };

// Replaces the seams by the algorithm's own (default settings otherwise).
StageEnd RunSeamStage(SharedMesh& mesh, SelectionState& selection, const PipelineSettings& settings,
                      std::atomic<bool>* cancel, AutoSeamResult* result, std::string* error);

// Unwraps every polygon along the seams: flattening, SLIM post-relax and the
// draft pack, as the editor's automatic unwrap does.
StageEnd RunUnwrapStage(SharedMesh& mesh, SelectionState& selection, const PipelineSettings& settings,
                        std::atomic<bool>* cancel, UnwrapReport* report, std::string* error);

// The final pack of every island; its UVs replace the mesh's on success. A
// pack that finds no layout leaves the draft layout and says why.
StageEnd RunFinalPackStage(SharedMesh& mesh, SelectionState& selection, const PipelineSettings& settings,
                           std::atomic<bool>* cancel, vesk_uv::packing::PackResult* result, std::string* error);

}  // namespace plyra::pipeline
