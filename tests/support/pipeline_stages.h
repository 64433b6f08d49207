#pragma once
// The automatic pipeline as the window runs it, for the benchmarks and the
// tests that judge its results: the program's AutoSeam command with its
// unwrap (seams, flattening with the SLIM post-relax, the checks and the
// draft pack) on a mesh that starts with no seams and no layout, then the
// final pack. Default settings but for the seam algorithm, the texture size
// and the padding. Each stage takes the caller's hooks (cancel, progress)
// and ends Done, Cancelled or Failed.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/mesh/shared_mesh.h"
#include "core/packing/uv_packer.h"
#include "core/pipeline/auto_seam_command.h"
#include "core/seams/auto_seam_config.h"

class SelectionState;

namespace plyra::pipeline {

struct PipelineSettings {
    AlgorithmMode algorithm = AlgorithmMode::ZidarOZU;
    uint32_t resolution = 2048;  // texture side of the draft and final packs
    uint32_t paddingPx = 2;
    float packTimeLimitSec = 5.0f;  // the editor's default
    bool unwrap = true;             // off: the AutoSeam command makes the seams alone
};

enum class StageEnd { Done, Cancelled, Failed };

// The AutoSeam command's options for `settings`: the editor's defaults (the
// unwrap and its draft pack on) with the algorithm, texture size and padding.
vesk_uv::pipeline::AutoSeamCommandOptions AutoSeamOptions(const PipelineSettings& settings);

// Clears the seams and the layout, builds the selection's topology as the
// editor's intake does, and runs the AutoSeam command (with its unwrap unless
// the settings switch it off).
StageEnd RunAutoSeamStage(SharedMesh& mesh, SelectionState& selection, const PipelineSettings& settings,
                          const vesk_uv::pipeline::CommandHooks& hooks, vesk_uv::pipeline::CommandReport* report,
                          std::string* error);

// The final pack of every island; its UVs replace the mesh's on success. A
// pack that finds no layout leaves the draft layout and says why.
StageEnd RunFinalPackStage(SharedMesh& mesh, SelectionState& selection, const PipelineSettings& settings,
                           const std::atomic<bool>* cancel, vesk_uv::packing::PackResult* result, std::string* error);

}  // namespace plyra::pipeline
