// Background compute jobs of the UV editor: one job at a time per canvas,
// prepared and launched on the UI thread, run on a worker over private
// copies of the document, and handed back (or dropped) at the start of a
// frame. The busy token of the shared document is held from prepare until
// the hand-back or the drop, so no other canvas on the mesh edits under a
// running job; the document's identity taken at prepare decides whether a
// result may still land.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>

#include "core/compute/compute_backend_manager.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/pipeline/memory_guard.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/jobs/job_checkpoints.h"
#include "editor/uv_canvas/jobs/job_progress.h"
#include "editor/uv_canvas/jobs/job_status_note.h"
#include "editor/uv_canvas/jobs/job_thread_team.h"
#include "core/pipeline/auto_seam_command.h"
#include "core/pipeline/unwrap_command.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "diag/crash_logger.h"
#include "diag/diag_log.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "platform/platform_heap.h"
#include "render/renderer_2d.h"
#include "ui/settings/app_settings.h"

using vesk_uv::EvaluateMeshDistortionAndFlips;
using vesk_uv::RepairBudget;
using vesk_uv::RepairLocalFoldovers;
using vesk_uv::compute::ComputeBackendManager;
using vesk_uv::FoldoverRepairResult;
using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {

double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

float SanitisedDistortion(float d) {
    if (!std::isfinite(d) || d < 0.0f) return 0.0f;
    return std::min(d, 100.0f);
}

std::string Cut(const char* text, size_t limit) {
    std::string s(text);
    if (s.size() > limit) s.resize(limit);
    return s;
}

}  // namespace

bool UVCanvas::PrepareAsyncComputeJob(AsyncComputeJob& job) {
    if (jobs_.job.job_running.load(std::memory_order_acquire) || jobs_.pack.pack_running.load(std::memory_order_acquire)) return false;
    if (!Selection()) return false;
    SharedMesh& mesh = Mesh();
    if (mesh.V == 0 || mesh.L == 0 || mesh.P == 0) return false;
    // A job never starts from half-relaxed UVs: a hold-Space relax is
    // landed first (it gives the document's token back as it lands), and a
    // Live SLIM worker hands the solver back (Live SLIM starts again after
    // the hand-back).
    CommitSpacebarRelax();
    DropLiveWorker();
    // The token is held until the hand-back drops or lands the result: no
    // other canvas on this mesh may edit what the worker copied.
    if (!Document()->TryAcquire(this)) return false;
    // Nor from half-transformed UVs or a relax stroke in progress.
    CancelModalTransform();
    CancelGizmoDrag(false);
    EndRelaxBrushStroke();

    // UVs a relax mode left on the GPU belong to the document being copied,
    // unless an invalidation is pending (then they are stale).
    SyncSlimUVsToMeshIfClean();
    // Binding and unbinding the renderer's buffer is UI-thread work; the
    // worker gets the solver without one.
    ReleaseSlimInteropOnMainThread();
    if (jobs_.job.job_thread.joinable()) jobs_.job.job_thread.join();

    // Only what the job does not copy anyway is taken here: the worker adds
    // the UVs, seams, pins and selection from its own copies.
    if (job.capture_undo) {
        job.undo_state = UndoManager::CaptureStateWithoutArrays(mesh, &Constraints(), false);
        job.undo_arrays_pending = true;
        job.undo_uv_floats = mesh.uvs.size();
        job.undo_seam_bytes = mesh.seams.size();
        job.has_undo_state = true;
    }
    mesh.SealTopology();
    job.topology_ref = mesh.topology;
    job.mesh = mesh.MakePackSnapshot();
    if (job.mesh.uvs.size() < size_t{2} * mesh.L) job.mesh.uvs.resize(size_t{2} * mesh.L, 0.0f);
    if (job.mesh.seams.size() < mesh.E) job.mesh.seams.resize(mesh.E, 0);
    job.selection = *Selection();
    job.document = StampDocument();
    return true;
}

void UVCanvas::LaunchPreparedAsyncComputeJob(AsyncComputeJob&& job) {
    jobs_.job.job = std::move(job);
    jobs_.job.job_cancel.store(false);
    jobs_.job.job_progress.store(0.01f, std::memory_order_relaxed);
    jobs_.job.job_distortion.store(LastDistortion(*this), std::memory_order_relaxed);
    jobs_.job.job_step.store(0, std::memory_order_relaxed);
    jobs_.job.job_step_count.store(jobs_.job.job.iterations, std::memory_order_relaxed);
    jobs_.job.job_stage.store(nullptr, std::memory_order_relaxed);
    jobs_.job.job_done.store(false);
    jobs_.job.job_start_time = SteadySeconds();
    const char* label = jobs_.job.job.label.c_str();
    SetStatus("%s (Esc to cancel)", jobs_.job.job.label.empty() ? "Running UV Compute..." : label);
    CrashLogger::RecordBreadcrumb("SLIM", "Async job start: %s (iters=%d, active_polys=%zu)",
                                  jobs_.job.job.label.empty() ? "Compute" : label, jobs_.job.job.iterations, jobs_.job.job.active_polys.size());
    CrashLogger::SetLastOperation(jobs_.job.job.label.empty() ? "AsyncCompute" : label);
    jobs_.job.job_running.store(true);
    try {
        if (const ThreadStartHook& hook = ThreadStartHookSlot()) hook("job");
        jobs_.job.job_thread = std::thread([this] { RunAsyncComputeWorker(); });
    } catch (const std::exception& e) {
        // A thread that never started leaves nothing to join: the canvas and
        // the document must not stay busy for good.
        jobs_.job.job_running.store(false);
        jobs_.job.job_done.store(false);
        jobs_.job.job = AsyncComputeJob{};
        Document()->Release(this);
        SetStatus("Compute error: could not start worker (%s)", e.what());
    }
}

void UVCanvas::CancelAsyncCompute() {
    if (!jobs_.job.job_running.load(std::memory_order_acquire)) return;
    jobs_.job.job_cancel.store(true);
    SetStatus("Cancelling %s...", jobs_.job.job.label.empty() ? "UV Compute" : jobs_.job.job.label.c_str());
}

void UVCanvas::CancelAndJoinAsyncCompute() {
    DropSpacebarRelax();
    DropLiveWorker();
    FinishPackMeasure();
    jobs_.job.job_cancel.store(true);
    if (jobs_.job.job_thread.joinable()) jobs_.job.job_thread.join();
    const bool hadJob = jobs_.job.job_running.load() || jobs_.job.job_done.load();
    if (hadJob) {
        jobs_.relax.slim.SetConstraintManager(&Constraints());
        jobs_.relax.slim.ReleasePreparation();
        jobs_.relax.slim_warm_key.valid = false;
    }
    jobs_.job.job = AsyncComputeJob{};
    jobs_.job.job_done.store(false);
    jobs_.job.job_running.store(false);
    if (Document()) ReleaseDocumentUnlessPackRuns(*this);
    if (hadJob) plyra::platform::AskToGiveBackFreeHeap();
}

void StoreFlipFigures(UVCanvas& canvas, float distortion, uint32_t flips, std::vector<uint32_t>&& flipped) {
    NoteRelaxFigures(canvas, SanitisedDistortion(distortion), flips);
    StoreFlippedPolys(canvas, std::move(flipped));
}

const char* UVCanvas::GetComputeLabel() const {
    if (!jobs_.job.job_running.load(std::memory_order_acquire) || jobs_.job.job.label.empty()) return "UV Compute";
    return jobs_.job.job.label.c_str();
}

float UVCanvas::GetComputeElapsed() const {
    if (!jobs_.job.job_running.load(std::memory_order_acquire)) return 0.0f;
    return std::max(0.0f, static_cast<float>(SteadySeconds() - jobs_.job.job_start_time));
}

bool UVCanvas::HasActiveWorkOrTimers() const {
    return jobs_.pack.pack_running.load() || jobs_.pack.pack_finished.load() || jobs_.pack.pack_preview_ready.load() || jobs_.job.job_running.load() ||
           jobs_.job.job_done.load() || jobs_.relax.live_slim_active || jobs_.relax.spacebar_relax_active || SpacebarRelaxBusy() ||
           MarksAskForFrames(*this) || FlippedFaceFocusShown(*this) || ViewImageInProgress() || LiveSlimBusy();
}

// --- worker ------------------------------------------------------------------

void UVCanvas::RunAsyncComputeWorker() {
    LeaveTheUiThreadItsCore();
    AsyncComputeJob& job = jobs_.job.job;
    const auto t0 = std::chrono::steady_clock::now();
    // Every cancel test of the worker names its point, for the test hook.
    const auto stopAt = [this](const char* where) {
        if (const JobCheckpointHook& hook = JobCheckpointHookSlot()) hook(*this, where);
        return jobs_.job.job_cancel.load(std::memory_order_acquire);
    };
    const auto cancelled = [this] { return jobs_.job.job_cancel.load(std::memory_order_acquire); };
    const auto progressFn = [this](int defaultCount, float lo, float span) {
        return [this, s = JobProgressSpan{defaultCount, lo, span}](int step, int count, float value) {
            int n = 1;
            const float at = JobProgressAt(s, step, count, &n);
            jobs_.job.job_step.store(step, std::memory_order_relaxed);
            jobs_.job.job_step_count.store(n, std::memory_order_relaxed);
            // The solvers' finer reports (compute_progress.h) may stand
            // further already: the bar never moves back.
            vesk_uv::compute::RaiseBar(&jobs_.job.job_progress, at);
            if (value > 0.0f && std::isfinite(value)) jobs_.job.job_distortion.store(value, std::memory_order_relaxed);
            if (const JobCheckpointHook& hook = JobCheckpointHookSlot()) hook(*this, "progress");
            return !jobs_.job.job_cancel.load(std::memory_order_acquire);
        };
    };
    const auto elapsedMs = [&t0] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    const auto backendWord = [this](bool usedGpu) -> const char* {
        // The backend that actually ran, by its own name: "CUDA" only when
        // it was CUDA.
        if (!usedGpu && !(jobs_.relax.slim.gpuTier3Active && jobs_.relax.slim.computeSession)) return "CPU";
        const char* name = ComputeBackendManager::Instance().GetActiveBackendName();
        return name && *name ? name : "CPU";
    };
    // A relax's closing measure moves the bar's last part (about a second
    // at four million triangles).
    const auto measureOnTheBarsLastPart = [this](const SharedMesh& mesh) {
        const vesk_uv::compute::ScopedWorkSpan bar(&jobs_.job.job_progress, 0.98, 0.02);
        return EvaluateMeshDistortionAndFlips(mesh, nullptr, true);
    };
    const auto storeEvaluation = [&job](FoldoverRepairResult&& r) {
        job.distortion = r.distortion_pct;
        job.flipped_count = r.flips_after;
        job.flipped_polys = std::move(r.flipped_polys);
        job.has_metrics = true;
    };
    const auto logLine = [&](const char* op, int iters, const char* backend, const FoldoverRepairResult& r) {
        DiagLog::Printf(
            "[UVOp] op=%s | ms=%.1f | iters=%d | backend=%s | dist=%.2f%% | flips=%zu | pos_tris=%zu | neg_tris=%zu | "
            "inv_islands=%zu/%zu | solver_sign=%s\n",
            op, elapsedMs(), iters, backend, static_cast<double>(r.distortion_pct), static_cast<size_t>(r.flips_after),
            static_cast<size_t>(r.pos_area_tris), static_cast<size_t>(r.neg_area_tris),
            static_cast<size_t>(r.inverted_islands), static_cast<size_t>(r.island_count), "det2d>0(CCW)");
    };
    // The program's commands report through the job's bar, step figures,
    // stage name and test seam, and stop on its cancel.
    vesk_uv::pipeline::CommandHooks commandHooks;
    commandHooks.cancel = &jobs_.job.job_cancel;
    commandHooks.bar = &jobs_.job.job_progress;
    commandHooks.step = [this](int step, int count, float value) {
        jobs_.job.job_step.store(step, std::memory_order_relaxed);
        jobs_.job.job_step_count.store(count, std::memory_order_relaxed);
        if (value > 0.0f && std::isfinite(value)) jobs_.job.job_distortion.store(value, std::memory_order_relaxed);
    };
    commandHooks.stage = [this](const char* stage) { jobs_.job.job_stage.store(stage, std::memory_order_relaxed); };
    commandHooks.checkpoint = [this](const char* where) {
        if (const JobCheckpointHook& hook = JobCheckpointHookSlot()) hook(*this, where);
    };
    // A cancelled command ends the job without an error text, a failed one
    // with the command's own.
    const auto commandDone = [&job](const vesk_uv::pipeline::CommandReport& report) {
        using vesk_uv::pipeline::CommandError;
        if (report.error != CommandError::None && report.error != CommandError::Cancelled)
            job.error = vesk_uv::pipeline::CommandErrorMessage(report);
        job.ran_short_of_memory = report.error == CommandError::NotEnoughMemory;
        return report.error == CommandError::None;
    };
    // The work the job does, as the memory check knows it; the commands
    // check their own, the other kinds here.
    using vesk_uv::pipeline::MemoryWork;
    const MemoryWork work = job.kind == AsyncJobKind::Unwrap ? MemoryWork::Unwrap
                            : job.kind == AsyncJobKind::AutoSeamUnwrap
                                ? (job.auto_seam.autoUnwrap ? MemoryWork::SeamsAndUnwrap : MemoryWork::Seams)
                            : job.kind == AsyncJobKind::SlimRelax ? MemoryWork::Relax
                            : job.kind == AsyncJobKind::ArapRelax ? MemoryWork::ArapRelax
                                                                  : MemoryWork::Untangle;
    const uint64_t workTriangles = vesk_uv::pipeline::MeshTriangles(job.mesh, job.active_polys);
    std::optional<vesk_uv::pipeline::MemoryGuard> memory;
    // True when the job may run; otherwise the job ends with the message and
    // the document as it was.
    const auto admitMemory = [&] {
        memory.emplace(work, workTriangles, &jobs_.job.job_cancel);
        if (!memory->Admitted()) {
            job.error = memory->Message();
            job.ran_short_of_memory = true;
            return false;
        }
        memory->Watch();
        return true;
    };
    // A job the watch stopped ends with the message, not as a cancellation
    // (one that finished all the same keeps its result).
    const auto stoppedForMemory = [&] {
        if (!memory || !memory->RanShort()) return;
        job.ran_short_of_memory = true;
        if (!job.success) job.error = memory->Message();
    };
    const bool restoresParams = job.kind == AsyncJobKind::PlanarOrBijectiveRelax;

    // The compute sessions' long solves on this thread stop on the job's
    // cancel; their named points reach the worker's test seam like its own.
    const auto sessionPoint = [](void* canvas, const char* where) {
        if (const JobCheckpointHook& hook = JobCheckpointHookSlot()) hook(*static_cast<UVCanvas*>(canvas), where);
    };
    const vesk_uv::compute::ScopedComputeCancel cancelScope(&jobs_.job.job_cancel, sessionPoint, this);
    try {
        if (job.undo_arrays_pending) {
            UndoManager::CaptureArraysInto(job.undo_state, job.mesh, job.undo_uv_floats, job.undo_seam_bytes,
                                           job.selection);
            job.undo_arrays_pending = false;
        }
        if (jobs_.job.job_worker_hook) jobs_.job.job_worker_hook();
        switch (job.kind) {
        case AsyncJobKind::Unwrap: {
            // The program's Unwrap command; locked islands are left out, as
            // hidden polygons are (the hand-back keeps their layout).
            vesk_uv::pipeline::UnwrapCommandOptions options;
            options.relaxIterations = 32;
            options.texture = job.bleed;
            options.relaxSettings = job.slim_params;
            options.keptPolygons = job.locked_poly_mask;
            options.rectifyPolygons = job.rectify_polys;
            options.rectifyRelaxIterations = job.rectify_slim_iterations;
            options.rectifyKeepConstraints = job.rectify_keep_constraints;
            vesk_uv::pipeline::CommandReport report = vesk_uv::pipeline::RunUnwrapCommand(
                job.mesh, job.selection, options, {&job.constraints, &jobs_.relax.slim}, commandHooks);
            if (!commandDone(report)) break;
            logLine("Unwrap", 25, backendWord(report.usedGpu), report.evaluation);
            storeEvaluation(std::move(report.evaluation));
            if (job.deselect_after) job.selection.DeselectAll();
            job.success = true;
            if (job.message.empty()) {
                char status[64];
                SlimOptimizer::FormatDistortionStatus(status, sizeof status, job.distortion, job.flipped_count);
                char text[256];
                if (job.selected_only)
                    std::snprintf(text, sizeof text, "Unwrapped Selected Faces | %s", status);
                else
                    std::snprintf(text, sizeof text, "Unwrapped & Packed (Bleed: %upx) | %s",
                                  job.bleed.paddingPx == 0 ? 1u : job.bleed.paddingPx, status);
                // Islands the unwrap could not make valid are named, not
                // hidden, and so are surfaces it had to cut itself.
                job.message = vesk_uv::editor_status::WithNote(
                    text,
                    vesk_uv::editor_status::ClosedSurfacesNote(report.closedChartsCut) +
                    vesk_uv::editor_status::InvalidLayoutNote(report.unwrap.invalidIslands, 0,
                                                              report.unwrap.fallbackIslands,
                                                              report.unwrap.crushedAreaShare,
                                                              report.unwrap.crushedIslands),
                    191);
            }
            break;
        }
        case AsyncJobKind::SlimRelax: {
            if (!admitMemory()) break;
            jobs_.relax.slim.params = job.slim_params;
            vesk_uv::compute::RaiseBar(&jobs_.job.job_progress, 0.05f);
            if (stopAt("relax: start")) break;
            jobs_.relax.slim.SetConstraintManager(&job.constraints);
            {
                // The set-up and the passes report inside (compute_progress.h).
                const vesk_uv::compute::ScopedWorkSpan bar(&jobs_.job.job_progress, 0.05, 0.03);
                jobs_.relax.slim.Initialize(job.mesh, job.active_polys);
            }
            if (stopAt("relax: initialised")) break;
            {
                const vesk_uv::compute::ScopedWorkSpan bar(&jobs_.job.job_progress, 0.08, 0.9);
                job.distortion = jobs_.relax.slim.Iterate(job.mesh, job.iterations, progressFn(job.iterations, 0.08f, 0.9f),
                                                static_cast<SlimAxisMode>(job.axis_mode), false);
            }
            job.flipped_count = jobs_.relax.slim.lastFlippedCount;
            const int done = jobs_.relax.slim.tier3.iterationCount > 0 ? jobs_.relax.slim.tier3.iterationCount : jobs_.relax.slim.lastAcceptedSteps;
            const int iters = done > 0 ? done : job.iterations;
            if (stopAt("relax: iterated")) break;
            jobs_.relax.slim.SyncCudaUVsToMesh(job.mesh);
            if (stopAt("relax: synced")) break;
            FoldoverRepairResult eval = measureOnTheBarsLastPart(job.mesh);
            logLine("Relax", iters, backendWord(false), eval);
            storeEvaluation(std::move(eval));
            vesk_uv::compute::RaiseBar(&jobs_.job.job_progress, 1.0f);
            job.success = true;
            if (job.message.empty()) {
                char status[64];
                SlimOptimizer::FormatDistortionStatus(status, sizeof status, job.distortion, job.flipped_count);
                char text[256];
                if (job.axis_mode != 0)
                    std::snprintf(text, sizeof text, "SLIM Relaxed %s Axis [Solver-Level] (%d iters) | %s",
                                  job.axis_mode == 1 ? "Horizontal (U)" : "Vertical (V)", iters, status);
                else
                    std::snprintf(text, sizeof text, "SLIM Relaxed (%s, %d iters) | %s",
                                  job.hold_borders ? "Hold Borders" : "Free Borders", iters, status);
                job.message = Cut(text, 127);
            }
            break;
        }
        case AsyncJobKind::ArapRelax: {
            if (!admitMemory()) break;
            jobs_.relax.slim.Invalidate();
            if (stopAt("arap: start")) break;
            bool ok = false;
            {
                const vesk_uv::compute::ScopedWorkSpan bar(&jobs_.job.job_progress, 0.03, 0.95);
                ok = ConformalUnwrapper::RelaxIslandsInPlace(job.mesh, job.selection, job.islands, job.arap_iterations,
                                                             &job.constraints, job.auto_unflip, &jobs_.job.job_cancel,
                                                             progressFn(100, 0.03f, 0.95f));
            }
            if (!ok || stopAt("arap: relaxed")) {
                if (!cancelled()) job.error = "ARAP Relax failed or island degenerate";
                break;
            }
            FoldoverRepairResult eval = measureOnTheBarsLastPart(job.mesh);
            logLine("RelaxARAP", job.arap_iterations, "CPU", eval);
            storeEvaluation(std::move(eval));
            vesk_uv::compute::RaiseBar(&jobs_.job.job_progress, 1.0f);
            job.success = true;
            char status[64];
            SlimOptimizer::FormatDistortionStatus(status, sizeof status, job.distortion, job.flipped_count);
            char text[256];
            std::snprintf(text, sizeof text, "Relaxed %zu island(s) via ARAP Conformal | %s", job.islands.size(),
                          status);
            job.message = Cut(text, 159);
            break;
        }
        case AsyncJobKind::AutoSeamUnwrap: {
            // The program's AutoSeam command: locked islands keep their seams
            // and their layout (the hand-back puts their UVs back).
            vesk_uv::pipeline::AutoSeamCommandOptions options;
            options.seams = job.auto_seam;
            if (job.restrict_to_mask) options.onlyPolygons = job.poly_mask;
            options.relaxIterations = 30;
            options.texture = job.bleed;
            options.relaxSettings = job.slim_params;
            options.keptPolygons = job.locked_poly_mask;
            options.pack.settings = job.pack_settings;
            options.pack.stackGroups = job.stack_groups;
            options.pack.lockedIslands = job.locked_islands;
            if (job.island_keys.valid)
                options.pack.renumber = [&job](const SelectionState& sel, std::unordered_set<uint32_t>& locked,
                                               std::vector<UVStackGroup>& groups) {
                    DeriveIslandKeys(sel, job.island_keys, locked, groups, nullptr);
                };
            vesk_uv::pipeline::CommandReport report = vesk_uv::pipeline::RunAutoSeamCommand(
                job.mesh, job.selection, options, {&job.constraints, &jobs_.relax.slim}, commandHooks);
            job.auto_seam_result = report.seams;
            if (!commandDone(report)) break;
            if (report.evaluated) {
                logLine("AutoSeam+Unwrap", 12, backendWord(report.usedGpu), report.evaluation);
                storeEvaluation(std::move(report.evaluation));
            }
            job.success = true;
            const AutoSeamResult& r = job.auto_seam_result;
            char text[256];
            std::snprintf(text, sizeof text,
                          "Auto-Seam: %u seams | %u initial -> %u final islands (merged %u small, pruned %u "
                          "dead-ends, snapped %u)",
                          r.seamEdges, r.initialIslands, r.finalIslands, r.mergedSmall, r.prunedDeadEnds, r.snapped);
            // Charts the seams could not make discs, and islands the unwrap
            // left invalid, are named in the line.
            job.message = vesk_uv::editor_status::WithNote(
                text,
                vesk_uv::editor_status::InvalidLayoutNote(report.unwrap.invalidIslands, r.invalidCharts,
                                                          report.unwrap.fallbackIslands, report.unwrap.crushedAreaShare,
                                                          report.unwrap.crushedIslands),
                127);
            break;
        }
        case AsyncJobKind::PlanarOrBijectiveRelax: {
            if (!admitMemory()) break;
            jobs_.relax.slim.params = job.slim_params;
            vesk_uv::compute::RaiseBar(&jobs_.job.job_progress, 0.05f);
            if (stopAt("untangle: start")) break;
            jobs_.relax.slim.SetConstraintManager(&job.constraints);
            {
                // Its start lays out every island anew: on a dense mesh it
                // takes most of the job, and reports inside.
                const vesk_uv::compute::ScopedWorkSpan bar(&jobs_.job.job_progress, 0.05, 0.5);
                jobs_.relax.slim.Initialize(job.mesh, job.active_polys);
            }
            if (stopAt("untangle: initialised")) break;
            {
                const vesk_uv::compute::ScopedWorkSpan bar(&jobs_.job.job_progress, 0.55, 0.4);
                job.distortion = jobs_.relax.slim.Iterate(job.mesh, job.iterations, progressFn(job.iterations, 0.55f, 0.4f),
                                                SlimAxisMode::Both, false);
            }
            job.flipped_count = jobs_.relax.slim.lastFlippedCount;
            if (stopAt("untangle: iterated")) break;
            jobs_.relax.slim.SyncCudaUVsToMesh(job.mesh);
            if (stopAt("untangle: synced")) break;
            FoldoverRepairResult repair = RepairLocalFoldovers(job.mesh, &job.active_polys, &job.constraints, true,
                                                               true, RepairBudget{512, 80.0, true}, &jobs_.job.job_cancel);
            // The repair moved UVs under the solver's prepared islands.
            if (repair.uvs_changed) jobs_.relax.slim.RefreshUVsFromMeshIfCompatible(job.mesh);
            const int done = jobs_.relax.slim.tier3.iterationCount > 0 ? jobs_.relax.slim.tier3.iterationCount : jobs_.relax.slim.lastAcceptedSteps;
            logLine(job.planar_reset ? "PlanarReset" : "Untangle", done, backendWord(false), repair);
            storeEvaluation(std::move(repair));
            if (stopAt("untangle: repaired")) break;
            job.fixed_count = jobs_.relax.slim.repairedStartCount;
            vesk_uv::compute::RaiseBar(&jobs_.job.job_progress, 1.0f);
            job.success = true;
            char status[64];
            SlimOptimizer::FormatDistortionStatus(status, sizeof status, job.distortion, job.flipped_count);
            char text[256];
            if (job.planar_reset)
                std::snprintf(text, sizeof text, "Planar Reset & Relaxed %zu island(s) (%u reset) | %s",
                              static_cast<size_t>(job.island_count), job.fixed_count, status);
            else
                std::snprintf(text, sizeof text, "Untangled & Relaxed %zu island(s) (%u fixed) [Bijective] | %s",
                              static_cast<size_t>(job.island_count), job.fixed_count, status);
            job.message = Cut(text, 127);
            break;
        }
        default:
            job.success = false;
            job.error = "Invalid async compute job";
            break;
        }
        stoppedForMemory();
    } catch (const std::bad_alloc&) {
        // An allocation this thread could not get: the job ends, the process
        // and the document stay as they were.
        job.success = false;
        job.ran_short_of_memory = true;
        try {
            if (memory) memory->MarkShort();
            job.error = memory ? memory->Message() : vesk_uv::pipeline::NotEnoughMemoryNow(work, workTriangles);
        } catch (...) {
            job.error.clear();
        }
    } catch (const std::exception& e) {
        job.success = false;
        try {
            job.error = std::string("Compute error: ") + e.what();
        } catch (...) {
            job.error.clear();
        }
    } catch (...) {
        job.success = false;
        try {
            job.error = "Compute error (unexpected exception)";
        } catch (...) {
            job.error.clear();
        }
    }
    if (restoresParams) jobs_.relax.slim.params = job.slim_params_restore;
    jobs_.job.job_done.store(true, std::memory_order_release);
}

// --- hand-back ---------------------------------------------------------------

void UVCanvas::PollAsyncCompute() {
    PollIntakeMeasure();
    PollSpacebarRelax();
    PollPackMeasure();
    if (!jobs_.job.job_done.load(std::memory_order_acquire)) return;
    if (jobs_.job.job_thread.joinable()) jobs_.job.job_thread.join();
    AsyncComputeJob job = std::move(jobs_.job.job);
    jobs_.job.job = AsyncComputeJob{};
    // A job stopped for memory raised the flag itself: no cancellation.
    const bool cancel = jobs_.job.job_cancel.load() && !job.ran_short_of_memory;
    jobs_.job.job_done.store(false);

    SharedMesh& live = Mesh();
    // The result belongs to the document as prepare found it.
    const bool current = DocumentStillIs(job.document);
    const bool apply = !cancel && job.success && current && job.mesh.L == live.L &&
                       job.mesh.uvs.size() == size_t{2} * live.L;
    const char* label = job.label.c_str();

    // What the job copied and built is freed with it: the heap it leaves
    // free is given back a few frames on, once the views have redrawn.
    plyra::platform::AskToGiveBackFreeHeap();
    if (!apply) {
        jobs_.relax.slim.SetConstraintManager(&Constraints());
        // The solver's state is the job's: of no further use.
        jobs_.relax.slim.ReleasePreparation();
        jobs_.relax.slim_warm_key.valid = false;
        jobs_.job.job_running.store(false);
        ReleaseDocumentUnlessPackRuns(*this);
        if (cancel) {
            CrashLogger::RecordBreadcrumb("SLIM", "Async job cancelled: %s", label);
            SetStatus("Cancelled %s (Mesh untouched)", job.label.empty() ? "UV Compute" : label);
        } else if (!job.error.empty()) {
            CrashLogger::Log(LogLevel::Error, "SLIM", "Async job failed (%s): %s", label, job.error.c_str());
            SetStatus("%s", job.error.c_str());
        } else {
            CrashLogger::Log(LogLevel::Error, "SLIM", "Async job failed: %s", label);
            SetStatus("UV Compute failed");
        }
        return;
    }

    CrashLogger::RecordBreadcrumb("SLIM", "Async job completed: %s (dist=%.4f)", label,
                                  static_cast<double>(jobs_.job.job_distortion.load(std::memory_order_relaxed)));
    if (job.has_undo_state && job.capture_undo && !job.undo_arrays_pending)
        LandCapturedUndoStep(*this, std::move(job.undo_state));
    live.uvs.swap(job.mesh.uvs);
    live.has_uvs = 1;
    bool seamsChanged = false;
    if (live.E > 0 && job.mesh.seams.size() == live.E &&
        (live.seams.size() != live.E || !std::equal(live.seams.begin(), live.seams.end(), job.mesh.seams.begin()))) {
        live.seams.swap(job.mesh.seams);
        seamsChanged = true;
    }

    const AsyncJobKind kind = job.kind;
    // An unwrap that kept the seams and the islands leaves the views' island
    // data as it was: they take the new UVs through their UV path.
    bool islandsKept = false;
    if (kind == AsyncJobKind::Unwrap || kind == AsyncJobKind::AutoSeamUnwrap) {
        islandsKept = !seamsChanged && Selection() && Selection()->poly_island == job.selection.poly_island &&
                      Selection()->island_polys.size() == job.selection.island_polys.size();
        if (Selection()) *Selection() = std::move(job.selection);
        if (!job.locked_poly_mask.empty() && job.locked_uvs.size() == live.uvs.size() &&
            Selection() && live.P > 0) {
            bool restored = false;
            const auto& offsets = Selection()->poly_loop_offsets;
            const size_t polys = std::min<size_t>(live.P, job.locked_poly_mask.size());
            for (size_t p = 0; p < polys && p + 1 < offsets.size(); ++p) {
                if (!job.locked_poly_mask[p]) continue;
                for (uint32_t l = offsets[p]; l < offsets[p + 1]; ++l) {
                    if (size_t{2} * l + 1 >= job.locked_uvs.size()) continue;
                    live.uvs[2 * l] = job.locked_uvs[2 * l];
                    live.uvs[2 * l + 1] = job.locked_uvs[2 * l + 1];
                    restored = true;
                }
            }
            if (restored) {
                Selection()->RebuildUVIslands(live, false);
                islandsKept = false;
            }
        }
        if (kind == AsyncJobKind::Unwrap && !job.rectify_polys.empty()) {
            Constraints() = std::move(job.constraints);
            MarkConstraintsChanged();
        }
        if (kind == AsyncJobKind::AutoSeamUnwrap && Selection() && Selection()->shape_tool == SelectionShape::Wire) {
            // The new seams end any live-wire path in progress; the
            // selection the job made stays.
            Selection()->path_solver.ResetStart();
            DropLiveWirePath(*this);
            Selection()->live_wire_parked = 0;
            if (View3D()) View3D()->ClearLiveWirePreviewState();
        }
    }
    if (kind == AsyncJobKind::SlimRelax || kind == AsyncJobKind::PlanarOrBijectiveRelax) {
        NoteRelaxFigures(*this, SanitisedDistortion(job.distortion), job.flipped_count);
        jobs_.relax.relax_constraints = std::move(job.constraints);
        jobs_.relax.slim.SetConstraintManager(&jobs_.relax.relax_constraints);
    } else {
        // A relax keeps its prepared solver for the next one; any other
        // result replaced the layout the solver was prepared on.
        jobs_.relax.slim.SetConstraintManager(&Constraints());
        jobs_.relax.slim.ReleasePreparation();
    }
    jobs_.relax.slim_warm_key.valid = false;
    if (job.has_metrics) StoreFlipFigures(*this, job.distortion, job.flipped_count, std::move(job.flipped_polys));
    jobs_.job.job_running.store(false);
    live.SaveActiveUVsToActiveSets(false);
    SeeUVSetRevision(*this, ++live.uv_set_revision);
    if (jobs_.relax.live_slim_active) ReinitLiveSlim();
    LinkedView3D* view = View3D();

    if (kind == AsyncJobKind::Unwrap && islandsKept) {
        MarkUVsOnlyDirty(false, false);
        MarkCacheStale(*this, CanvasCache::IslandAreas);
        if (view) view->UpdateUVMetrics(true);
    } else if (seamsChanged || kind == AsyncJobKind::AutoSeamUnwrap || kind == AsyncJobKind::Unwrap) {
        MarkDirty();
        if (view) {
            if (seamsChanged || kind == AsyncJobKind::AutoSeamUnwrap) view->UpdateSeamsOnly(live);
            view->UpdateUVMetrics(true);
            view->UpdateBordersVisuals();
            view->UpdateSelectionVisuals();
        }
    } else {
        // The marks count the landed result as an edit of the document.
        if (kind == AsyncJobKind::PlanarOrBijectiveRelax) {
            MarkIslandsReshaped(false);
        } else {
            if (kind == AsyncJobKind::ArapRelax) MarkCacheStale(*this, CanvasCache::IslandBorders);
            MarkUVsOnlyDirty(false, false);
        }
        if (view) {
            view->UpdateUVMetrics(true);
            if (kind == AsyncJobKind::PlanarOrBijectiveRelax) view->UpdateBordersVisuals();
        }
    }
    UpdateGizmoPivot();
    SyncSelectionTo3D();

    if (kind == AsyncJobKind::Unwrap) {
        if (!job.selected_only && job.rectify_polys.empty()) RequestFrameAll();
        SetWorkflowHint(2);
    } else if (kind == AsyncJobKind::AutoSeamUnwrap) {
        if (!job.auto_seam.autoUnwrap) {
            SetWorkflowHint(1);
        } else {
            if (!job.restrict_to_mask) RequestFrameAll();
            if (!job.auto_seam.autoPack)
                SetWorkflowHint(2);
            else
                SetWorkflowHint((!Settings() || !Settings()->bridge_auto_sync_enabled) ? 3 : 0);
        }
    }
    if (job.notify_bridge) NotifyBridgeActionCommitted(static_cast<PlyraBridgeActionType>(job.bridge_action));
    ReleaseDocumentUnlessPackRuns(*this);
    if (!job.message.empty()) SetStatus("%s", job.message.c_str());
}
