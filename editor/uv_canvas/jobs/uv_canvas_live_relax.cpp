// The two interactive relax modes: Live SLIM, stepped every frame while it
// is on (on the UI thread, or for a big mesh on a worker, each frame then
// showing the newest finished iterate), and hold-Space relax, whose
// iterations run on a worker while the key is held (the release lands the
// last one with its distortion measured on the worker). Users press Space many times in a row, so a press that finds
// nothing relevant changed reuses the solver built by the last one.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "core/base/stream_hash.h"
#include "core/compute/compute_backend_manager.h"
#include "core/selection/selection_shapes.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "diag/crash_logger.h"
#include "diag/diag_log.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/jobs/flip_measure.h"
#include "editor/uv_canvas/jobs/job_checkpoints.h"
#include "editor/uv_canvas/jobs/relax_worker.h"
#include "editor/uv_canvas/jobs/uv_canvas_live_relax.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "editor/uv_canvas/window/canvas_window.h"
#include "platform/platform_large_buffer.h"
#include "render/renderer.h"
#include "ui/settings/app_settings.h"

using vesk_uv::EvaluateMeshDistortionAndFlips;
using vesk_uv::FoldoverRepairResult;
using vesk_uv::compute::ComputeBackendManager;
using vesk_uv::diag::CrashLogger;


namespace {

uint64_t HashBytesSerial(const void* data, uint64_t n) {
    constexpr uint64_t kPrime = 0x100000001b3ull;
    uint64_t h = 0xcbf29ce484222325ull ^ n;
    if (!data || n == 0) return h;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The eight bytes as a little-endian word: one load where the
        // machine is little-endian (the byte loop was not folded into one,
        // 8 loads and shifts a word on the press's frame).
        uint64_t word = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, bytes + i, 8);
        } else {
            for (int b = 7; b >= 0; --b) word = (word << 8) | bytes[i + uint64_t(b)];
        }
        h = (h ^ word) * kPrime;
    }
    for (; i < n; ++i) h = (h ^ bytes[i]) * kPrime;
    return h ^ (h >> 33);
}

}  // namespace

uint64_t HashBytesFast64(const void* data, uint64_t n) {
    // A big buffer (a million-polygon mesh's targets and seams) is hashed in
    // fixed blocks on the team and the block hashes hashed in order: the
    // same value at any thread count, without a serial pass on the press.
    constexpr uint64_t kBlock = uint64_t(1) << 20;
    if (!data || n <= kBlock) return HashBytesSerial(data, n);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int64_t blocks = int64_t((n + kBlock - 1) / kBlock);
    std::vector<uint64_t> parts(size_t(blocks), 0);
#pragma omp parallel for schedule(static)
    for (int64_t b = 0; b < blocks; ++b) {
        const uint64_t first = uint64_t(b) * kBlock;
        parts[size_t(b)] = HashBytesSerial(bytes + first, std::min(kBlock, n - first));
    }
    return HashBytesSerial(parts.data(), 8ull * parts.size()) ^ n;
}

uint64_t ObjectVisibilityHash(const SharedMesh& mesh) {
    vesk_uv::StreamHash h;
    h.Value(uint64_t(mesh.objects.size()));
    h.Value(uint8_t(mesh.all_objects_visible ? 1 : 0));
    if (!mesh.all_objects_visible)
        for (const MeshObjectSlice& o : mesh.objects) h.Value(uint8_t(o.visible ? 1 : 0));
    return h.Finish();
}

uint64_t LockedIslandHash(const std::unordered_set<uint32_t>& locked) {
    uint64_t r = uint64_t(locked.size()) * 0x9e3779b97f4a7c15ull;
    if (locked.empty()) return r;
    uint64_t k = 0;
    // XOR and sum are order-free, so the set's bucket order does not matter.
    for (uint32_t x : locked) {
        uint64_t s = uint64_t(x) * 0xbf58476d1ce4e5b9ull + 0xd67411c46c86742dull;
        s ^= s >> 31;
        r ^= s;
        k += s;
    }
    return r ^ (k * 0x94d049bb133111ebull);
}

namespace {

// What the last hold-Space press saw of the document beyond the solver key.
struct SpacebarWarmEntry {
    uint64_t uv_set_revision = ~uint64_t{0};
    uint64_t visibility_revision = ~uint64_t{0};
    uint64_t object_visibility_hash = 0;
    uint64_t locked_island_hash = 0;
    uint64_t island_count = 0;
    uint64_t seam_bytes = 0, pin_bytes = 0;
    const void* seam_data = nullptr;
    const void* pin_data = nullptr;
    bool had_selection = false;
    uint64_t selection_counts[4] = {0, 0, 0, 0};
    bool valid = false;
};

// Per canvas address, so the main editor and each duplicate keep their own
// (UI thread only).
std::unordered_map<const UVCanvas*, SpacebarWarmEntry>& SpacebarWarmFast() {
    static std::unordered_map<const UVCanvas*, SpacebarWarmEntry> s_spacebar_warm_fast;
    return s_spacebar_warm_fast;
}

// Built before the program's entry point, so that no canvas races its first
// use.
[[maybe_unused]] const bool s_spacebar_warm_fast_ready = (SpacebarWarmFast(), true);

// Orientation counts of the last whole-mesh evaluation, for a release that
// performed no iteration.
MeshOrientationSnapshot s_last_mesh_diag;

double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

float ClampedDistortion(float d) { return std::isfinite(d) ? std::clamp(d, 0.0f, 100.0f) : 0.0f; }


// Live SLIM's iterations a frame (a call of the worker) and the period, in
// iterations, at which the 3D view's UV metrics follow.
void LiveSlimPacing(uint32_t polys, int& iterations, int& period) {
    iterations = 1;
    period = 15;
    if (polys <= 25000) {
        iterations = 4;
        period = 4;
    } else if (polys <= 100000) {
        iterations = 2;
        period = 4;
    } else if (polys <= 500000) {
        period = 8;
    }
}

// A thread that cannot be made (the system's limit) is a failed start, not
// an exception through the frame.
bool StartRelaxWorker(RelaxWorker& worker, RelaxWorker::Setup&& setup) {
    try {
        if (const ThreadStartHook& hook = ThreadStartHookSlot()) hook("relax");
        return worker.Start(std::move(setup));
    } catch (const std::exception&) {
        return false;
    }
}

// Whether the mesh is still the one a relax worker started on.
bool RelaxMeshStillHeld(const SharedMesh& mesh, const CanvasJobState::InteractiveRelax::SpacebarMeshKey& key) {
    return mesh.mesh_id == key.mesh_id && mesh.topology.get() == key.topology &&
           mesh.topology_revision == key.topology_revision;
}

}  // namespace

void RememberMeshOrientation(uint32_t meshId, const vesk_uv::FoldoverRepairResult& r) {
    s_last_mesh_diag = {meshId, r.pos_area_tris, r.neg_area_tris, r.island_count, r.inverted_islands, true};
}

MeshOrientationSnapshot LastMeshOrientation() { return s_last_mesh_diag; }

void ForgetSpacebarWarmState(UVCanvas& canvas) { SpacebarWarmFast().erase(&canvas); }

const char* InteractiveBackendWord(const UVCanvas& canvas) {
    const CanvasJobState& jobs = CanvasRecords::Jobs(canvas);
    if (!(jobs.relax.slim.gpuTier3Active && jobs.relax.slim.computeSession)) return "CPU";
    const char* name = ComputeBackendManager::Instance().GetActiveBackendName();
    return name && *name ? name : "CPU";
}

UVCanvas::InteractiveRelaxFigures UVCanvas::RelaxFigures() const {
    InteractiveRelaxFigures f;
    f.live_iterations = jobs_.relax.live_slim_iterations;
    f.live_calls = jobs_.relax.live_calls;
    f.live_calls_per = jobs_.relax.live_calls_per;
    f.live_worker_idle = jobs_.relax.live_worker && jobs_.relax.live_worker->Latest().idle;
    f.hold_iterations_done = jobs_.relax.spacebar_iterations_done;
    f.hold_iterations_requested = jobs_.relax.spacebar_iterations_requested;
    f.hold_converged = jobs_.relax.spacebar_converged;
    f.hold_landed = jobs_.relax.spacebar_uvs_landed;
    return f;
}

// --- Live SLIM ---------------------------------------------------------------

void UVCanvas::ReinitLiveSlim() {
    // On a worker the solver is prepared again by a new worker, started
    // from the edited mesh once the one at work has stopped.
    if (jobs_.relax.live_worker || LiveSlimOnWorker()) {
        StaleLiveWorker();
        return;
    }
    SyncSlimUVsToMeshIfClean();
    FlushPendingSlimInvalidate();
    RefreshIslandsForRelax(*this);
    const std::vector<uint32_t> targets = GetPolysToOptimize();
    if (targets.empty()) {
        jobs_.relax.slim.Invalidate();
        return;
    }
    InstallInteractiveSlimOptions(false);
    PointSlimAt(&Constraints());
    jobs_.relax.slim.Initialize(Mesh(), targets);
}

void UVCanvas::ToggleLiveSlim() {
    // A running pack would lay its layout over the relaxed UVs: Live SLIM
    // may be stopped then, not started.
    if (IsJobBusy() || (!jobs_.relax.live_slim_active && IsDocumentBusy())) return;
    // The last pause is still landing.
    if (!jobs_.relax.live_slim_active && jobs_.relax.live_pausing) return;
    SharedMesh& mesh = Mesh();
    if (jobs_.relax.live_slim_active) {
        jobs_.relax.live_slim_active = false;
        if (jobs_.relax.live_worker || LiveSlimOnWorker()) {
            // The worker stops after the call in flight; PollLiveSlim lands
            // its last iterate with the measure it made. A stale worker's
            // iterates are not the mesh's: the mesh is measured instead.
            jobs_.relax.live_pausing = true;
            jobs_.relax.live_restart = false;
            if (jobs_.relax.live_worker && !jobs_.relax.live_stale) {
                jobs_.relax.live_worker->RequestStop();
            } else {
                mesh.SealTopology();
                jobs_.relax.live_measure = std::make_unique<BackgroundFlipMeasure>(mesh.MakePackSnapshot());
            }
            SetStatus("Live SLIM: finishing the last iteration...");
            return;
        }
        jobs_.relax.slim.SyncCudaUVsToMesh(mesh);
        FinishLiveSlimPause(EvaluateMeshDistortionAndFlips(mesh, nullptr));
        return;
    }
    if (!HasSelection(Selection()) || mesh.uvs.empty() || mesh.L == 0) {
        SetStatus("Live SLIM: Select geometry first");
        return;
    }
    const std::vector<uint32_t> targets = GetPolysToOptimize();
    if (targets.empty()) {
        SetStatus("Live SLIM: Selected geometry is hidden or locked");
        return;
    }
    jobs_.relax.live_slim_active = true;
    // One undo step covers the whole time Live SLIM is on.
    PushUndo(false);
    jobs_.relax.live_calls = 0;
    if (LiveSlimOnWorker()) {
        jobs_.relax.live_slim_iterations = 0;
        StartLiveWorker();
        if (!jobs_.relax.live_slim_active) return;
        CrashLogger::RecordBreadcrumb("SLIM", "Live SLIM started (%zu polys)", targets.size());
        CrashLogger::SetLastOperation("LiveSLIMStart");
        SetStatus("Live SLIM Active (Space to pause)");
        return;
    }
    FlushPendingSlimInvalidate();
    InstallInteractiveSlimOptions(false);
    PointSlimAt(&Constraints());
    jobs_.relax.slim.Initialize(mesh, targets);
    jobs_.relax.live_slim_iterations = 0;
    CrashLogger::RecordBreadcrumb("SLIM", "Live SLIM started (%zu polys)", targets.size());
    CrashLogger::SetLastOperation("LiveSLIMStart");
    SetStatus("Live SLIM Active (Space to pause)");
}

void UVCanvas::StepLiveSlimFrame() {
    SharedMesh& mesh = Mesh();
    if (!jobs_.relax.live_slim_active || IsDocumentBusy() || mesh.uvs.empty() || mesh.L == 0) return;
    if (jobs_.relax.live_worker || LiveSlimOnWorker()) {
        StepLiveSlimOnWorker();
        return;
    }
    if (IsInteractiveDragActive()) {
        // The drag starts from the relaxed UVs.
        if (!TransformPreviewActive()) SyncSlimUVsToMeshIfClean();
        return;
    }
    if (!HasSelection(Selection())) {
        MarkSlimDirty();
        return;
    }
    if (jobs_.relax.slim_invalidate_pending || !jobs_.relax.slim.initialized) {
        ReinitLiveSlim();
        if (!jobs_.relax.slim.initialized) return;
    }
    if (!jobs_.relax.slim.lastConverged) {
        int n = 1, period = 15;
        LiveSlimPacing(mesh.P, n, period);
        const bool crossing = (jobs_.relax.live_slim_iterations + n) / period != jobs_.relax.live_slim_iterations / period;
        bool wrote = false;
        // Between crossings the UVs may stay in the renderer's shared buffer;
        // the crossing frame brings them to the CPU mesh.
        const float d = RunSlimIterateWithDx12(n, !crossing, wrote, {}, SlimAxisMode(0), false);
        ++jobs_.relax.live_calls;
        jobs_.relax.live_calls_per = n;
        NoteRelaxFigures(*this, ClampedDistortion(d), jobs_.relax.slim.lastFlippedCount);
        const int performed = std::max(0, int(jobs_.relax.slim.lastAcceptedSteps));
        jobs_.relax.live_slim_iterations += performed;
        if (performed > 0) {
            if (wrote) {
                if (crossing) {
                    MarkUVContentChanged(*this);
                    MarkUVPreviewChanged(*this);
                    if (View3D()) View3D()->UpdateUVMetrics(true);
                } else {
                    MarkUVPreviewChanged(*this);
                }
            } else {
                MarkLiveOverlaysStale(*this, true);
                MarkUVContentChanged(*this);
                MarkUVPreviewChanged(*this);
                if (crossing && View3D()) View3D()->UpdateUVMetrics(true);
            }
        }
    }
    char dist[64];
    SlimOptimizer::FormatDistortionStatus(dist, sizeof dist, LastDistortion(*this), LastFlippedCount(*this));
    SetLiveStatus("Live SLIM Active (Iter %d) | %s", jobs_.relax.live_slim_iterations, dist);
}

void UVCanvas::FinishLiveSlimPause(FoldoverRepairResult&& r) {
    SharedMesh& mesh = Mesh();
    jobs_.relax.live_pausing = false;
    // A pending intake measure is older than this one.
    FinishIntakeMeasure();
    RememberMeshOrientation(mesh.mesh_id, r);
    DiagLog::Printf(
        "[UVOp] op=%s | ms=%.1f | iters=%d | backend=%s | dist=%.2f%% | flips=%zu | pos_tris=%zu | neg_tris=%zu | "
        "inv_islands=%zu/%zu | solver_sign=%s\n",
        "LiveRelax", 0.0, jobs_.relax.live_slim_iterations, InteractiveBackendWord(*this), double(r.distortion_pct),
        size_t(r.flips_after), size_t(r.pos_area_tris), size_t(r.neg_area_tris), size_t(r.inverted_islands),
        size_t(r.island_count), "det2d>0(CCW)");
    TakeFlipStats(*this, std::move(r));
    mesh.SaveActiveUVsToActiveSets(false);
    MarkUVsOnlyDirty(false, false);
    UpdateGizmoPivot();
    SyncSelectionTo3D();
    NotifyBridgeActionCommitted(PLYRA_ACTION_RELAX_FINISHED);
    CrashLogger::RecordBreadcrumb("SLIM", "Live SLIM paused (iters=%d, dist=%.1f%%, flips=%u)",
                                  jobs_.relax.live_slim_iterations, double(LastDistortion(*this)), LastFlippedCount(*this));
    CrashLogger::SetLastOperation("LiveSLIMPause");
    char dist[64];
    SlimOptimizer::FormatDistortionStatus(dist, sizeof dist, LastDistortion(*this), LastFlippedCount(*this));
    SetLiveStatus("Live SLIM Paused (Iter %d) | %s", jobs_.relax.live_slim_iterations, dist);
}

// --- Live SLIM on a worker ---------------------------------------------------

uint32_t& LiveSlimWorkerPolys() {
    // A frame's iterations, and the solver's preparation, would stall the
    // window above this.
    static uint32_t polys = 50000;
    return polys;
}

bool UVCanvas::LiveSlimOnWorker() const { return Mesh().P > LiveSlimWorkerPolys(); }

void UVCanvas::StartLiveWorker() {
    if (jobs_.relax.live_worker) return;
    SharedMesh& mesh = Mesh();
    jobs_.relax.live_restart = false;
    RefreshIslandsForRelax(*this);
    const std::vector<uint32_t> targets = GetPolysToOptimize();
    FlushPendingSlimInvalidate();
    if (targets.empty()) {
        jobs_.relax.slim.Invalidate();
        return;
    }
    InstallInteractiveSlimOptions(false);
    PointSlimAt(&Constraints());
    // Binding the renderer's UV buffer is UI-thread work: the worker's
    // solver writes its own copy of the UVs.
    if (jobs_.relax.slim.boundGLUVBuffer != 0 || jobs_.relax.slim.boundDx12UVBuffer != nullptr || jobs_.relax.slim.boundDx12Fence != nullptr)
        ReleaseSlimInteropOnMainThread();
    jobs_.relax.slim.deferReadback = false;
    RelaxWorker::Setup setup;
    setup.slim = &jobs_.relax.slim;
    mesh.SealTopology();
    setup.mesh = mesh.MakePackSnapshot();
    if (setup.mesh.uvs.size() < size_t{2} * mesh.L) setup.mesh.uvs.resize(size_t{2} * mesh.L, 0.0f);
    setup.targets = targets;
    setup.initialize = true;
    int period = 0;
    LiveSlimPacing(mesh.P, setup.per_call, period);
    const int setup_per_call = setup.per_call;
    setup.interactive = false;
    setup.measure_whole = true;
    auto worker = std::make_unique<RelaxWorker>();
    const bool started = StartRelaxWorker(*worker, std::move(setup));
    if (!started) {
        jobs_.relax.live_slim_active = false;
        SetStatus("Live SLIM: could not start its thread");
        return;
    }
    jobs_.relax.live_worker = std::move(worker);
    jobs_.relax.live_stale = false;
    jobs_.relax.live_base_iterations = jobs_.relax.live_slim_iterations;
    jobs_.relax.live_base_calls = jobs_.relax.live_calls;
    jobs_.relax.live_calls_per = std::max(1, setup_per_call);
    jobs_.relax.live_mesh = {mesh.mesh_id, mesh.topology.get(), mesh.topology_revision};
}

void UVCanvas::StaleLiveWorker() {
    if (jobs_.relax.live_worker && !jobs_.relax.live_stale) {
        jobs_.relax.live_worker->RequestStop();
        jobs_.relax.live_stale = true;
    }
    jobs_.relax.live_restart = true;
}

void UVCanvas::TakeLiveSlimIterate() {
    if (!jobs_.relax.live_worker || jobs_.relax.live_stale || ViewImageInProgress()) return;
    SharedMesh& mesh = Mesh();
    const bool sameMesh = RelaxMeshStillHeld(mesh, jobs_.relax.live_mesh);
    RelaxWorker::Progress p;
    std::vector<float> none;
    if (!jobs_.relax.live_worker->TakeLatest(sameMesh ? mesh.uvs : none, p)) return;
    const int before = jobs_.relax.live_slim_iterations;
    jobs_.relax.live_slim_iterations = jobs_.relax.live_base_iterations + p.iterations_done;
    jobs_.relax.live_calls = jobs_.relax.live_base_calls + p.calls;
    NoteRelaxFigures(*this, ClampedDistortion(p.distortion), p.flipped);
    MarkLiveOverlaysStale(*this, true);
    MarkRelaxedUVsChanged(*this);
    int n = 1, period = 15;
    LiveSlimPacing(mesh.P, n, period);
    if (View3D() && jobs_.relax.live_slim_iterations / period != before / period) View3D()->UpdateUVMetrics(true);
}

void UVCanvas::StepLiveSlimOnWorker() {
    // A drag or an edit works on the UVs shown: the worker's later iterates
    // are dropped and a new worker starts from the edited mesh.
    if (IsInteractiveDragActive()) {
        StaleLiveWorker();
        return;
    }
    if (!HasSelection(Selection())) {
        MarkSlimDirty();
        StaleLiveWorker();
        return;
    }
    if (jobs_.relax.slim_invalidate_pending) StaleLiveWorker();
    if (!jobs_.relax.live_worker) StartLiveWorker();
    TakeLiveSlimIterate();
    char dist[64];
    SlimOptimizer::FormatDistortionStatus(dist, sizeof dist, LastDistortion(*this), LastFlippedCount(*this));
    SetLiveStatus("Live SLIM Active (Iter %d) | %s", jobs_.relax.live_slim_iterations, dist);
}

void UVCanvas::PollLiveSlim() {
    if (jobs_.relax.live_worker && jobs_.relax.live_stale && jobs_.relax.live_worker->Finished()) {
        jobs_.relax.live_worker->Join();
        jobs_.relax.live_worker.reset();
        jobs_.relax.live_stale = false;
    }
    // The pause lands once the view has drawn what it shows whole.
    if (!jobs_.relax.live_pausing || ViewImageInProgress()) return;
    SharedMesh& mesh = Mesh();
    if (jobs_.relax.live_worker) {
        if (!jobs_.relax.live_worker->Finished()) return;
        const std::unique_ptr<RelaxWorker> worker = std::move(jobs_.relax.live_worker);
        worker->Join();
        jobs_.relax.live_slim_iterations = jobs_.relax.live_base_iterations + worker->Latest().iterations_done;
        jobs_.relax.live_calls = jobs_.relax.live_base_calls + worker->Latest().calls;
        const bool sameMesh = RelaxMeshStillHeld(mesh, jobs_.relax.live_mesh) &&
                              worker->FinalMesh().uvs.size() == mesh.uvs.size();
        if (sameMesh && worker->HasFinalMeasure()) {
            // The last iterate, whether a frame showed it or not.
            mesh.uvs.swap(worker->FinalMesh().uvs);
            FinishLiveSlimPause(std::move(worker->FinalMeasure()));
            return;
        }
        mesh.SealTopology();
        jobs_.relax.live_measure = std::make_unique<BackgroundFlipMeasure>(mesh.MakePackSnapshot());
        return;
    }
    if (!jobs_.relax.live_measure) {
        mesh.SealTopology();
        jobs_.relax.live_measure = std::make_unique<BackgroundFlipMeasure>(mesh.MakePackSnapshot());
    }
    if (!jobs_.relax.live_measure->Done()) return;
    const std::unique_ptr<BackgroundFlipMeasure> measure = std::move(jobs_.relax.live_measure);
    FinishLiveSlimPause(std::move(measure->Take()));
}

void UVCanvas::DropLiveWorker() {
    if (jobs_.relax.live_worker) {
        jobs_.relax.live_worker->Join();
        // Its last iterate goes to the mesh unless an edit came after it.
        SharedMesh& mesh = Mesh();
        const bool sameMesh = RelaxMeshStillHeld(mesh, jobs_.relax.live_mesh) &&
                              jobs_.relax.live_worker->FinalMesh().uvs.size() == mesh.uvs.size();
        if (!jobs_.relax.live_stale && sameMesh && jobs_.relax.live_worker->Latest().iterations_done > 0) {
            jobs_.relax.live_slim_iterations = jobs_.relax.live_base_iterations + jobs_.relax.live_worker->Latest().iterations_done;
            mesh.uvs.swap(jobs_.relax.live_worker->FinalMesh().uvs);
            MarkUVsOnlyDirty(false, false);
        }
        jobs_.relax.live_worker.reset();
    }
    jobs_.relax.live_stale = false;
    jobs_.relax.live_restart = jobs_.relax.live_slim_active;
    if (jobs_.relax.live_pausing) {
        // The pause lands now, with the mesh measured here.
        if (jobs_.relax.live_measure) jobs_.relax.live_measure.reset();
        FinishLiveSlimPause(EvaluateMeshDistortionAndFlips(Mesh(), nullptr));
    }
}

// --- hold-Space relax --------------------------------------------------------

void UVCanvas::StartSpacebarRelax() {
    if (jobs_.relax.relax_worker) {
        // The last hold is still finishing its call on the worker: this
        // press starts a new hold as soon as that one has landed.
        if (!jobs_.relax.spacebar_relax_active) jobs_.relax.spacebar_restart_pending = true;
        return;
    }
    SharedMesh& mesh = Mesh();
    if (IsDocumentBusy() || mesh.uvs.empty() || mesh.L == 0 || jobs_.relax.spacebar_relax_active || !Selection()) return;
    const double t0 = NowSeconds();
    SelectionState& sel = *Selection();
    const bool islandsWereDirty = UVIslandsStale(*this);
    if (islandsWereDirty) RefreshIslandsForRelax(*this);
    const bool holdBorders = jobs_.relax.hold_borders;
    const bool autoUnflip = Settings() ? Settings()->relax_auto_unflip : false;
    const bool hasSelection = HasSelection(Selection());
    const uint64_t visibilityRevision = sel.visibility_revision;
    const uint64_t objectHash = ObjectVisibilityHash(mesh);
    const uint64_t lockedHash = LockedIslandHash(LockedIslands());
    const uint64_t islandCount = sel.island_polys.size();
    const uint64_t constraintVersion = Constraints().version;
    const uint64_t counts[4] = {sel.selected_poly_count, sel.selected_vert_count, sel.selected_edge_count,
                                sel.selected_loop_count};
    auto& cache = SpacebarWarmFast();
    const auto found = cache.find(this);
    const SpacebarWarmEntry* entry = found != cache.end() ? &found->second : nullptr;
    const SlimWarmKey& key = jobs_.relax.slim_warm_key;

    bool reuse = !islandsWereDirty && !jobs_.relax.slim_invalidate_pending && jobs_.relax.slim.initialized &&
                 jobs_.relax.slim.constraints == &jobs_.relax.spacebar_constraints && key.valid && entry && entry->valid &&
                 key.mesh_id == mesh.mesh_id && key.poly_count == mesh.P && key.loop_count == mesh.L &&
                 key.vertex_count == mesh.V && key.constraint_version == constraintVersion &&
                 key.hold_borders == holdBorders && key.auto_unflip == autoUnflip &&
                 key.revision == CanvasRevision(*this) && entry->uv_set_revision == mesh.uv_set_revision &&
                 entry->visibility_revision == visibilityRevision && entry->object_visibility_hash == objectHash &&
                 entry->locked_island_hash == lockedHash && entry->island_count == islandCount &&
                 entry->seam_bytes == mesh.seams.size() && entry->pin_bytes == mesh.pins.size() &&
                 entry->seam_data == static_cast<const void*>(mesh.seams.data()) &&
                 entry->pin_data == static_cast<const void*>(mesh.pins.data()) &&
                 entry->had_selection == hasSelection;

    std::vector<uint32_t> targets;
    if (hasSelection) {
        targets = GetPolysToOptimize();
        if (reuse)
            reuse = std::equal(std::begin(counts), std::end(counts), std::begin(entry->selection_counts)) &&
                    targets == jobs_.relax.spacebar_targets;
    } else if (reuse && !jobs_.relax.spacebar_targets.empty()) {
        targets = jobs_.relax.spacebar_targets;
    } else {
        reuse = false;
        for (uint32_t island : CollectTargetIslands(true, false)) {
            if (island >= sel.island_polys.size()) continue;
            for (uint32_t p : sel.GetIslandPolys(island))
                if (p < mesh.P && IsPolyShown(mesh, Selection(), p)) targets.push_back(p);
        }
    }
    if (targets.empty()) {
        DiagLog::Printf(
            "[UVOp] op=%s | ms=%.1f | iters=%d | backend=%s | dist=%.2f%% | flips=%zu | pos_tris=%zu | neg_tris=%zu | "
            "inv_islands=%zu/%zu | solver_sign=%s | stall_reason=%s\n",
            "SpacebarRelax", 0.0, 0, InteractiveBackendWord(*this), double(LastDistortion(*this)),
            size_t(LastFlippedCount(*this)), size_t(0), size_t(0), size_t(0), size_t(0), "det2d>0(CCW)",
            "no_selection");
        SetStatus("Relax (Spacebar): No visible unlocked geometry");
        return;
    }
    if (!Document()->TryAcquire(this)) return;
    FlushPendingSlimInvalidate();
    // Kept storage, copied on the team: a million polygons' list copied into
    // fresh pages on this thread held the press's frame.
    if (!reuse) plyra::platform::CopyIntoLarge(jobs_.relax.spacebar_targets, targets);
    for (SlimOptimizer::Island& island : jobs_.relax.slim.islands) island.converged = false;
    jobs_.relax.slim.lastConverged = false;
    jobs_.relax.slim.stallReason = "none";
    InstallInteractiveSlimOptions(true);
    bool initialize = false;
    if (!reuse) {
        const uint64_t seamHash = HashBytesFast64(mesh.seams.data(), mesh.seams.size());
        const uint64_t pinHash = HashBytesFast64(mesh.pins.data(), mesh.pins.size());
        const uint64_t targetHash = HashBytesFast64(targets.data(), 4ull * targets.size());
        const uint64_t targetCount = targets.size();
        const bool hold = jobs_.relax.hold_borders;
        bool rebuild = true;
        if (!islandsWereDirty && jobs_.relax.slim.initialized && jobs_.relax.slim.constraints == &jobs_.relax.spacebar_constraints && key.valid &&
            key.mesh_id == mesh.mesh_id && key.poly_count == mesh.P && key.loop_count == mesh.L &&
            key.vertex_count == mesh.V && key.seam_hash == seamHash && key.pin_hash == pinHash &&
            key.constraint_version == constraintVersion && key.target_hash == targetHash &&
            key.target_count == targetCount && key.hold_borders == hold && key.auto_unflip == autoUnflip) {
            if (key.revision == CanvasRevision(*this)) {
                rebuild = false;
            } else if (jobs_.relax.slim.RefreshUVsFromMeshIfCompatible(mesh)) {
                // A UV-only edit since the last press: the solver takes the
                // new UVs without a rebuild.
                jobs_.relax.slim_warm_key.revision = CanvasRevision(*this);
                rebuild = false;
            }
        }
        if (rebuild) {
            // The preparation runs on the worker; the key is kept only if it
            // succeeds (see LandSpacebarRelax).
            jobs_.relax.spacebar_constraints = BuildRelaxConstraints(hold, targets);
            PointSlimAt(&jobs_.relax.spacebar_constraints);
            initialize = true;
            jobs_.relax.slim_warm_key = {true, mesh.mesh_id, mesh.P, mesh.L, mesh.V, seamHash, pinHash,
                               constraintVersion, targetHash, targetCount, CanvasRevision(*this), hold, autoUnflip};
        }
        SpacebarWarmEntry& e = cache[this];
        e.uv_set_revision = mesh.uv_set_revision;
        e.visibility_revision = visibilityRevision;
        e.object_visibility_hash = objectHash;
        e.locked_island_hash = lockedHash;
        e.island_count = islandCount;
        e.seam_bytes = mesh.seams.size();
        e.pin_bytes = mesh.pins.size();
        e.seam_data = mesh.seams.data();
        e.pin_data = mesh.pins.data();
        e.had_selection = hasSelection;
        std::copy(std::begin(counts), std::end(counts), std::begin(e.selection_counts));
        e.valid = jobs_.relax.slim_warm_key.valid;
    }
    // Binding the renderer's UV buffer is UI-thread work: the worker's
    // solver writes its own copy of the UVs.
    if (jobs_.relax.slim.boundGLUVBuffer != 0 || jobs_.relax.slim.boundDx12UVBuffer != nullptr || jobs_.relax.slim.boundDx12Fence != nullptr) {
        const SlimWarmKey keep = jobs_.relax.slim_warm_key;
        ReleaseSlimInteropOnMainThread();
        jobs_.relax.slim_warm_key = keep;
    }
    jobs_.relax.slim.deferReadback = false;
    // One undo step covers the whole hold; taken before the worker owns the
    // solver (the capture syncs the solver's UVs). Its arrays are the
    // snapshot's, copied on the worker; the rest is taken here.
    std::optional<UndoState> before;
    if (!JobRunning()) {
        SyncSlimUVsToMeshIfClean();
        before = UndoManager::CaptureStateWithoutArrays(mesh, &Constraints(), false);
        before->selection = SelectionUndoSnapshot::Capture(sel);
    }

    RelaxWorker::Setup setup;
    setup.slim = &jobs_.relax.slim;
    mesh.SealTopology();
    setup.mesh = mesh.MakePackSnapshot();
    if (setup.mesh.uvs.size() < size_t{2} * mesh.L) setup.mesh.uvs.resize(size_t{2} * mesh.L, 0.0f);
    if (initialize) setup.targets = std::move(targets);
    setup.initialize = initialize;
    setup.per_call = SpacebarRelaxIterationsPerCall(mesh.P);
    setup.max_calls = jobs_.relax.spacebar_call_limit;
    setup.measure_when_asked = true;
    // Beside a renderer that draws on the CPU cores, the frames that show
    // a big mesh's iterates are drawn by its threads (and the UI thread's
    // team) on the cores the relax team holds; they come first, and the
    // team takes what they leave.
    setup.team_below_frames = RenderContext(*this) != nullptr && RenderContext(*this)->Paths().relaxBelowDrawing &&
                              mesh.P >= jobs_.relax.spacebar_below_frames_from;
    setup.undo = std::move(before);
    setup.undo_uv_floats = mesh.uvs.size();
    auto worker = std::make_unique<RelaxWorker>();
    const bool started = StartRelaxWorker(*worker, std::move(setup));
    if (!started) {
        Document()->Release(this);
        if (initialize) jobs_.relax.slim_warm_key.valid = false;
        SetStatus("Relax (Spacebar): could not start its thread");
        return;
    }
    jobs_.relax.relax_worker = std::move(worker);
    jobs_.relax.spacebar_mesh = {mesh.mesh_id, mesh.topology.get(), mesh.topology_revision};
    jobs_.relax.spacebar_relax_active = true;
    jobs_.relax.spacebar_restart_pending = false;
    jobs_.relax.spacebar_iterate_since_poll = false;
    jobs_.relax.spacebar_iterations_done = jobs_.relax.spacebar_iterations_requested = 0;
    jobs_.relax.spacebar_converged = false;
    jobs_.relax.spacebar_stall_reason = "none";
    jobs_.relax.spacebar_solve_ms = 0.0;
    jobs_.relax.spacebar_start_time = NowSeconds();
    jobs_.relax.spacebar_press_ms = (jobs_.relax.spacebar_start_time - t0) * 1000.0;
    jobs_.relax.spacebar_init_ms = jobs_.relax.spacebar_press_ms;
    SetStatus("Relaxing (Hold Spacebar)...");
}

int SpacebarRelaxIterationsPerCall(uint32_t polys) { return polys > 250000 ? 2 : polys <= 50000 ? 4 : 3; }

bool UVCanvas::TakeSpacebarIterate() {
    if (!jobs_.relax.relax_worker) return false;
    PushSpacebarUndoStep(*jobs_.relax.relax_worker);
    RelaxWorker::Progress p;
    SharedMesh& mesh = Mesh();
    const bool sameMesh = RelaxMeshStillHeld(mesh, jobs_.relax.spacebar_mesh);
    std::vector<float> none;
    // While the view still draws the last iterate, the next one waits: each
    // shown iterate is drawn whole.
    const bool took = ViewImageInProgress() ? (p = jobs_.relax.relax_worker->Latest(), false)
                                            : jobs_.relax.relax_worker->TakeLatest(sameMesh ? mesh.uvs : none, p);
    jobs_.relax.spacebar_iterations_done = p.iterations_done;
    jobs_.relax.spacebar_iterations_requested = p.iterations_requested;
    jobs_.relax.spacebar_init_ms = jobs_.relax.spacebar_press_ms + p.init_ms;
    jobs_.relax.spacebar_solve_ms = p.solve_ms;
    jobs_.relax.spacebar_converged = p.idle;
    if (took) {
        const StaleUVFigures before = PendingUVFigures(*this);
        NoteRelaxFigures(*this, ClampedDistortion(p.distortion), p.flipped);
        jobs_.relax.spacebar_stall_reason = "none";
        MarkLiveOverlaysStale(*this, true);
        MarkRelaxedUVsChanged(*this);
        // The frames that show the iterate (its upload, the view drawn in
        // parts) are the hold's longest; the figures read from its UVs, each
        // a pass of the UI thread's team over a million polygons, follow
        // once it is shown (StepHeldIterateFigures).
        HoldBackUVFigures(*this, before, jobs_.relax.spacebar_held_figures);
        jobs_.relax.spacebar_iterate_since_poll = true;
    } else if (p.iterations_done == 0) {
        jobs_.relax.spacebar_stall_reason = p.stall_reason ? p.stall_reason : "none";
    }
    return took;
}

void UVCanvas::StepSpacebarRelax() {
    if (!jobs_.relax.spacebar_relax_active || !jobs_.relax.relax_worker) return;
    TakeSpacebarIterate();
    char dist[64];
    SlimOptimizer::FormatDistortionStatus(dist, sizeof dist, LastDistortion(*this), LastFlippedCount(*this));
    if (!jobs_.relax.relax_worker->Latest().initialized && jobs_.relax.spacebar_iterations_requested == 0)
        SetLiveStatus("Relaxing (Holding Spacebar, preparing) | %s", dist);
    else
        SetLiveStatus("Relaxing (Holding Spacebar, Iter %d) | %s", jobs_.relax.spacebar_iterations_done, dist);
}

void UVCanvas::EndSpacebarRelax() {
    jobs_.relax.spacebar_restart_pending = false;
    if (!jobs_.relax.spacebar_relax_active) return;
    jobs_.relax.spacebar_relax_active = false;
    GiveBackUVFigures(*this, jobs_.relax.spacebar_held_figures);
    jobs_.relax.spacebar_held_ms = (NowSeconds() - jobs_.relax.spacebar_start_time) * 1000.0;
    // The worker drops the iteration in flight; the frames go on and
    // PollSpacebarRelax lands the last whole one, unless it is the one
    // published last, which lands now (the measure follows a frame later).
    if (!jobs_.relax.relax_worker) return;
    jobs_.relax.relax_worker->RequestStop();
    PushSpacebarUndoStep(*jobs_.relax.relax_worker);
    SetStatus("Relax: finishing the last iteration...");
    if (LandSpacebarRelaxAtStop(*jobs_.relax.relax_worker)) jobs_.relax.spacebar_hand_back_seen = true;
}

void UVCanvas::PollSpacebarRelax() {
    StepSpacebarLandingRefresh();
    StepHeldIterateFigures();
    if (!jobs_.relax.relax_worker) return;
    if (!jobs_.relax.spacebar_hand_back_seen) TakeSpacebarIterate();
    if (jobs_.relax.spacebar_relax_active) return;
    // The result lands as soon as the worker hands it back, without waiting
    // for its measure (a few hundred milliseconds on a big mesh) or for the
    // view to finish the iterate it draws; the figures follow.
    // The measure starts a frame after the landing: the landing frame's
    // view updates want the cores.
    if (jobs_.relax.spacebar_hand_back_seen) {
        jobs_.relax.relax_worker->StartMeasure();
    } else if (jobs_.relax.relax_worker->HandedBack()) {
        jobs_.relax.spacebar_hand_back_seen = true;
        if (!LandSpacebarRelaxUVs(*jobs_.relax.relax_worker)) jobs_.relax.relax_worker->StartMeasure();
    }
    if (jobs_.relax.relax_worker->Finished()) LandSpacebarRelax();
}

void UVCanvas::CommitSpacebarRelax() {
    if (!jobs_.relax.relax_worker) {
        jobs_.relax.spacebar_relax_active = false;
        return;
    }
    EndSpacebarRelax();
    jobs_.relax.relax_worker->Join();
    TakeSpacebarIterate();
    LandSpacebarRelax();
    // Landed at once, with everything it asks of the views.
    FlushSpacebarLandingRefresh();
}

void UVCanvas::StartSpacebarRelaxCalls(int calls) {
    if (calls < 0 || jobs_.relax.relax_worker) return;
    jobs_.relax.spacebar_call_limit = calls > 0 ? calls : -1;
    StartSpacebarRelax();
    jobs_.relax.spacebar_call_limit = 0;
}

void UVCanvas::FinishSpacebarRelaxCalls() {
    if (!jobs_.relax.relax_worker) {
        EndSpacebarRelax();
        return;
    }
    jobs_.relax.relax_worker->WaitIdle();
    CommitSpacebarRelax();
}

void UVCanvas::DropSpacebarRelax() {
    FlushSpacebarLandingRefresh();
    GiveBackUVFigures(*this, jobs_.relax.spacebar_held_figures);
    jobs_.relax.spacebar_relax_active = jobs_.relax.spacebar_restart_pending = false;
    jobs_.relax.spacebar_hand_back_seen = jobs_.relax.spacebar_uvs_landed = false;
    if (!jobs_.relax.relax_worker) return;
    jobs_.relax.relax_worker->Join();
    // The iterates frames took stay in the mesh: the step that undoes them
    // is kept.
    if (RelaxMeshStillHeld(Mesh(), jobs_.relax.spacebar_mesh)) PushSpacebarUndoStep(*jobs_.relax.relax_worker);
    jobs_.relax.relax_worker.reset();
    // The solver stopped at an iterate the mesh may not have.
    jobs_.relax.slim.Invalidate();
    jobs_.relax.slim_warm_key.valid = false;
    if (Document()) Document()->Release(this);
}

bool UVCanvas::LandSpacebarRelaxUVs(RelaxWorker& worker) {
    SharedMesh& mesh = Mesh();
    // Live SLIM takes the solver back when the hold ends, which waits for
    // the measure's end.
    if (jobs_.relax.live_slim_active || !RelaxMeshStillHeld(mesh, jobs_.relax.spacebar_mesh)) return false;
    PushSpacebarUndoStep(worker);
    const RelaxWorker::Progress p = worker.Latest();
    if (p.iterations_done <= 0 || !worker.TakeHandBack(mesh.uvs)) return false;
    NoteSpacebarUVsLanded(p.iterations_done, p.iterations_requested);
    return true;
}

bool UVCanvas::LandSpacebarRelaxAtStop(RelaxWorker& worker) {
    SharedMesh& mesh = Mesh();
    if (jobs_.relax.live_slim_active || !RelaxMeshStillHeld(mesh, jobs_.relax.spacebar_mesh)) return false;
    PushSpacebarUndoStep(worker);
    // The mesh holds the newest iterate a frame took (frames take them while
    // the mesh is held); a newer one not taken yet, a whole copy, replaces
    // it: the mesh then holds the final UVs.
    RelaxWorker::Progress p;
    if (!worker.TakeFinalIterate(mesh.uvs, p) || p.iterations_done <= 0) return false;
    NoteRelaxFigures(*this, ClampedDistortion(p.distortion), p.flipped);
    NoteSpacebarUVsLanded(p.iterations_done, p.iterations_requested);
    return true;
}

void UVCanvas::StageSpacebarLandingRefresh(bool uvsWereDirty, bool overlaysWereDirty) {
    // At a million polygons the whole-UV refresh (the island figures,
    // borders and chunks) and the overlays listed by where the UVs lie
    // (the selected sides) took about 10 and 7 ms of the landing's frame on
    // top of the upload: the result shows at once, as each iterate did,
    // and those two follow one a frame, as they did not follow the
    // iterates at all. Marks set for other reasons are not held back.
    FlushSpacebarLandingRefresh();
    const PendingViewRefresh held = HoldBackUVAndOverlayRefresh(*this, {uvsWereDirty, overlaysWereDirty});
    jobs_.relax.spacebar_held_uvs = held.uvs;
    jobs_.relax.spacebar_held_overlays = held.overlays;
    // The poll of the landing's own frame comes after it: the refreshes
    // start with the next frame's.
    jobs_.relax.spacebar_refresh_polls = held.uvs || held.overlays ? 3 : 0;
}

void UVCanvas::StepSpacebarLandingRefresh() {
    if (jobs_.relax.spacebar_refresh_polls <= 0) return;
    const int left = --jobs_.relax.spacebar_refresh_polls;
    if (left == 1 && jobs_.relax.spacebar_held_uvs) {
        GiveBackUVRefresh(*this);
        jobs_.relax.spacebar_held_uvs = false;
        // The overlays follow in the next frame unless this one's feed
        // takes them anyway.
        if (PendingUVAndOverlayRefresh(*this).overlays) jobs_.relax.spacebar_held_overlays = false;
        return;
    }
    if (left <= 1) FlushSpacebarLandingRefresh();
}

void UVCanvas::StepHeldIterateFigures() {
    // One a frame once the view shows the newest iterate whole, so that no
    // frame takes them all.
    if (!jobs_.relax.spacebar_held_figures.Any()) return;
    const bool fresh = jobs_.relax.spacebar_iterate_since_poll;
    jobs_.relax.spacebar_iterate_since_poll = false;
    if (fresh || ViewImageInProgress()) return;
    GiveBackOneUVFigure(*this, jobs_.relax.spacebar_held_figures);
}

void UVCanvas::FlushSpacebarLandingRefresh() {
    if (jobs_.relax.spacebar_held_uvs) GiveBackUVRefresh(*this);
    if (jobs_.relax.spacebar_held_overlays) MarkOverlayBuffersStale(*this);
    jobs_.relax.spacebar_held_uvs = jobs_.relax.spacebar_held_overlays = false;
    jobs_.relax.spacebar_refresh_polls = 0;
}

void UVCanvas::NoteSpacebarUVsLanded(int iterationsDone, int iterationsRequested) {
    SharedMesh& mesh = Mesh();
    const PendingViewRefresh before = PendingUVAndOverlayRefresh(*this);
    jobs_.relax.spacebar_iterations_done = iterationsDone;
    jobs_.relax.spacebar_iterations_requested = iterationsRequested;
    mesh.SaveActiveUVsToActiveSets(false);
    MarkLiveOverlaysStale(*this, true);
    MarkUVContentChanged(*this);
    MarkUVPreviewChanged(*this);
    MarkUVsOnlyDirty(false, false);
    // The solver holds exactly the mesh UVs now: it stays warm (unless the
    // end finds it was not prepared).
    if (jobs_.relax.slim_warm_key.valid) jobs_.relax.slim_warm_key.revision = CanvasRevision(*this);
    jobs_.relax.spacebar_landed_revision = CanvasRevision(*this);
    jobs_.relax.spacebar_uvs_landed = true;
    GizmoFollowsMovedUVs();
    // A relax moves UVs, never the selection: its flags (a pass over every
    // loop in 2D, a new surface image in 3D at a million triangles) stand;
    // only overlays listed by where the UVs lie follow.
    MarkOverlayBuffersStale(*this);
    StageSpacebarLandingRefresh(before.uvs, before.overlays);
    if (View3D()) View3D()->UpdateUVMetrics(true);
    NotifyBridgeActionCommitted(PLYRA_ACTION_RELAX_FINISHED);
    SetStatus("Relax Complete (%d iterations) | Measuring distortion...", jobs_.relax.spacebar_iterations_done);
}

void UVCanvas::PushSpacebarUndoStep(RelaxWorker& worker) {
    UndoState before;
    if (worker.TakeUndo(before)) PushCapturedUndoStep(std::move(before));
}

void UVCanvas::LandSpacebarRelax() {
    std::unique_ptr<RelaxWorker> worker = std::move(jobs_.relax.relax_worker);
    worker->Join();
    if (RelaxMeshStillHeld(Mesh(), jobs_.relax.spacebar_mesh)) PushSpacebarUndoStep(*worker);
    if (!jobs_.relax.spacebar_hand_back_seen) LandSpacebarRelaxUVs(*worker);
    const bool landed = jobs_.relax.spacebar_uvs_landed;
    jobs_.relax.spacebar_hand_back_seen = jobs_.relax.spacebar_uvs_landed = false;
    const RelaxWorker::Progress p = worker->Latest();
    jobs_.relax.spacebar_iterations_done = p.iterations_done;
    jobs_.relax.spacebar_iterations_requested = p.iterations_requested;
    jobs_.relax.spacebar_init_ms = jobs_.relax.spacebar_press_ms + p.init_ms;
    jobs_.relax.spacebar_solve_ms = p.solve_ms;
    Document()->Release(this);
    SharedMesh& mesh = Mesh();
    // The warm key named a preparation the worker was to make.
    if (!p.initialized || !jobs_.relax.slim.initialized) jobs_.relax.slim_warm_key.valid = false;
    if (auto it = SpacebarWarmFast().find(this); it != SpacebarWarmFast().end())
        it->second.valid = it->second.valid && jobs_.relax.slim_warm_key.valid;
    const bool sameMesh = RelaxMeshStillHeld(mesh, jobs_.relax.spacebar_mesh) &&
                          (landed || worker->FinalMesh().uvs.size() == mesh.uvs.size());
    const double held = jobs_.relax.spacebar_held_ms;
    const char* backend = InteractiveBackendWord(*this);
    auto logMeasure = [&](const FoldoverRepairResult& r) {
        DiagLog::Printf(
            "[UVOp] op=SpacebarRelax | init_ms=%.1f | solve_ms=%.1f | held_ms=%.1f | iters=%d/%d | backend=%s | "
            "dist=%.2f%% | flips=%zu | pos_tris=%zu | neg_tris=%zu | inv_islands=%zu/%zu | "
            "solver_sign=det2d>0(CCW) | stall_reason=none | measure_ms=%.1f | measure_graph=%s\n",
            jobs_.relax.spacebar_init_ms, jobs_.relax.spacebar_solve_ms, held, jobs_.relax.spacebar_iterations_done,
            jobs_.relax.spacebar_iterations_requested, backend, double(r.distortion_pct), size_t(r.flips_after),
            size_t(r.pos_area_tris), size_t(r.neg_area_tris), size_t(r.inverted_islands), size_t(r.island_count),
            worker->FinalMeasureMs(), worker->FinalMeasureWasPrepared() ? "held" : "built");
    };
    if (landed) {
        // The UVs landed when the worker handed them back; this is their
        // measure. It stands for the mesh only while nothing changed them
        // since (the document was held meanwhile).
        if (worker->HasFinalMeasure()) {
            FoldoverRepairResult r = std::move(worker->FinalMeasure());
            logMeasure(r);
            if (sameMesh && CanvasRevision(*this) == jobs_.relax.spacebar_landed_revision) {
                FinishIntakeMeasure();
                RememberMeshOrientation(mesh.mesh_id, r);
                TakeFlipStats(*this, std::move(r));
            }
        }
    } else if (jobs_.relax.spacebar_iterations_done > 0 && sameMesh && worker->HasFinalMeasure()) {
        // The last iterate, whether a frame showed it or not.
        mesh.uvs.swap(worker->FinalMesh().uvs);
        FoldoverRepairResult r = std::move(worker->FinalMeasure());
        // A pending intake measure is older than this one.
        FinishIntakeMeasure();
        RememberMeshOrientation(mesh.mesh_id, r);
        logMeasure(r);
        TakeFlipStats(*this, std::move(r));
        mesh.SaveActiveUVsToActiveSets(false);
        MarkLiveOverlaysStale(*this, true);
        MarkUVContentChanged(*this);
        MarkUVPreviewChanged(*this);
        if (jobs_.relax.live_slim_active) {
            // Live SLIM takes the solver back.
            jobs_.relax.slim_warm_key.valid = false;
            jobs_.relax.spacebar_constraints.Clear();
            ReinitLiveSlim();
        }
        MarkUVsOnlyDirty(false, false);
        // The solver holds exactly the mesh UVs now: it stays warm.
        if (!jobs_.relax.live_slim_active && jobs_.relax.slim_warm_key.valid) jobs_.relax.slim_warm_key.revision = CanvasRevision(*this);
        GizmoFollowsMovedUVs();
        // The selection stands (see NoteSpacebarUVsLanded).
        MarkOverlayBuffersStale(*this);
        if (View3D()) View3D()->UpdateUVMetrics(true);
        NotifyBridgeActionCommitted(PLYRA_ACTION_RELAX_FINISHED);
    } else {
        if (jobs_.relax.spacebar_iterations_done > 0) {
            // The mesh changed under the hold: the solver's iterate is not
            // the mesh's.
            jobs_.relax.slim.Invalidate();
            jobs_.relax.slim_warm_key.valid = false;
        }
        uint64_t pos = 0, neg = 0, inv = 0, islands = Selection() ? Selection()->island_polys.size() : 0;
        if (s_last_mesh_diag.valid && s_last_mesh_diag.mesh_id == mesh.mesh_id) {
            pos = s_last_mesh_diag.pos_tris;
            neg = s_last_mesh_diag.neg_tris;
            inv = s_last_mesh_diag.inverted_islands;
            islands = s_last_mesh_diag.island_count;
        }
        const char* reason =
            jobs_.relax.spacebar_stall_reason && *jobs_.relax.spacebar_stall_reason ? jobs_.relax.spacebar_stall_reason : "line_search_zero";
        DiagLog::Printf(
            "[UVOp] op=SpacebarRelax | init_ms=%.1f | solve_ms=%.1f | held_ms=%.1f | iters=%d/%d | backend=%s | "
            "dist=%.2f%% | flips=%zu | pos_tris=%zu | neg_tris=%zu | inv_islands=%zu/%zu | "
            "solver_sign=det2d>0(CCW) | stall_reason=%s\n",
            jobs_.relax.spacebar_init_ms, jobs_.relax.spacebar_solve_ms, held, 0, jobs_.relax.spacebar_iterations_requested, backend,
            double(LastDistortion(*this)), size_t(LastFlippedCount(*this)), size_t(pos), size_t(neg), size_t(inv),
            size_t(islands), reason);
    }
    char dist[64];
    SlimOptimizer::FormatDistortionStatus(dist, sizeof dist, LastDistortion(*this), LastFlippedCount(*this));
    SetStatus("Relax Complete (%d iterations) | %s", jobs_.relax.spacebar_iterations_done, dist);
    if (jobs_.relax.spacebar_restart_pending) {
        jobs_.relax.spacebar_restart_pending = false;
        StartSpacebarRelax();
    }
}
