#pragma once
// The jobs part's functions beside UVCanvas' members: what the document and
// the window read of the job, pack and relax state and ask it to do, and the
// steps the jobs share. Each takes the canvas, touches only the jobs' record
// (CanvasRecords::Jobs) and asks the other parts through their functions.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "editor/uv_canvas/canvas_records.h"

// --- what the other parts read of the jobs -----------------------------------
inline bool JobCancelling(const UVCanvas& canvas) {
    return CanvasRecords::Jobs(canvas).job.job_cancel.load(std::memory_order_acquire);
}
inline int32_t JobStep(const UVCanvas& canvas) {
    return CanvasRecords::Jobs(canvas).job.job_step.load(std::memory_order_relaxed);
}
inline int32_t JobStepCount(const UVCanvas& canvas) {
    return CanvasRecords::Jobs(canvas).job.job_step_count.load(std::memory_order_relaxed);
}
inline const char* JobStage(const UVCanvas& canvas) {
    return CanvasRecords::Jobs(canvas).job.job_stage.load(std::memory_order_relaxed);
}
inline float PackElapsedSeconds(const UVCanvas& canvas) {
    return CanvasRecords::Jobs(canvas).pack.pack_elapsed_sec.load(std::memory_order_relaxed);
}
inline float PackBestFill(const UVCanvas& canvas) {
    return CanvasRecords::Jobs(canvas).pack.pack_best_fill.load(std::memory_order_relaxed);
}
inline uint32_t PackIterations(const UVCanvas& canvas) {
    return CanvasRecords::Jobs(canvas).pack.pack_iterations.load(std::memory_order_relaxed);
}
inline bool SlimInvalidatePending(const UVCanvas& canvas) {
    return CanvasRecords::Jobs(canvas).relax.slim_invalidate_pending;
}

// --- what the other parts ask the jobs to do ---------------------------------
// Live SLIM off (and its pending restart dropped when cancelRestart).
void SwitchLiveSlimOff(UVCanvas& canvas, bool cancelRestart);

// The solver's prepared state is dropped now, not at its next use.
void InvalidateSlimNow(UVCanvas& canvas);

// The solver lets go of the arrays it prepared for the last mesh.
void ReleaseSlimPreparation(UVCanvas& canvas);

// Hold-Space relax starts cold next time.
void ForgetSlimWarmStart(UVCanvas& canvas);

// --- the jobs' steps -------------------------------------------------------
// The sets of solver switches the jobs run with.
enum class JobSlimOverrides : uint8_t { Unwrap, Relax, Untangle, PlanarReset, Restore };

void ForgetSpacebarWarmState(UVCanvas& canvas);

// The backend word of the interactive relax log lines.
const char* InteractiveBackendWord(const UVCanvas& canvas);
SmartBleedConfig BleedConfig(const UVCanvas& canvas);

// The solver's current options with one job's set of switches.
SlimHyperparameters JobSlimParams(const UVCanvas& canvas, JobSlimOverrides set);

// Shown polygons of the listed islands, islands in list order.
std::vector<uint32_t> VisibleIslandPolys(const UVCanvas& canvas, const std::vector<uint32_t>& islands);
void RefreshIslandsForRelax(UVCanvas& canvas);
bool StartJob(UVCanvas& canvas, UVCanvas::AsyncComputeJob& job);

// The pack thread's body, on its own copies.
void RunBackgroundPack(UVCanvas& canvas, const SharedMesh& mesh, const SelectionState& selection,
                       const std::vector<UVStackGroup>& groups, const std::unordered_set<uint32_t>& locks,
                       const vesk_uv::packing::PackSettings& settings);

// Puts back the UVs a shown pack layout replaced.
void UndoPackPreview(UVCanvas& canvas);
void StoreFlipFigures(UVCanvas& canvas, float distortion, uint32_t flips, std::vector<uint32_t>&& flipped);

// Drops a running, finished or pending background pack with its results.
void DropBackgroundPack(UVCanvas& canvas);
