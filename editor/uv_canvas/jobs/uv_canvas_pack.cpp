// Packing: the draft pack on the UI thread, the final pack on a background
// thread with its reported layouts and Stop & Accept, the packer settings
// both use, and the saved UVs of locked islands a pack must not move. The
// distortion and flips of a landed layout are measured on a thread of their
// own (StartPackMeasure), so neither hand-back waits for them.
//
// The final pack holds the document's busy token from its start until its
// result is taken or dropped, and its undo step is captured at the start but
// recorded only with a landing result: a pack that fails or is dropped
// leaves the document and the history as they were.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "core/compute/compute_backend_manager.h"
#include "core/selection/selection_shapes.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "diag/crash_logger.h"
#include "diag/diag_log.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/jobs/flip_measure.h"
#include "editor/uv_canvas/jobs/job_checkpoints.h"
#include "editor/uv_canvas/jobs/job_thread_team.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "ui/settings/app_settings.h"

using vesk_uv::EvaluateMeshDistortionAndFlips;
using vesk_uv::FoldoverRepairResult;
using vesk_uv::compute::ComputeBackendManager;
using vesk_uv::diag::CrashLogger;
using vesk_uv::packing::PackResult;
using vesk_uv::packing::PackSettings;
using vesk_uv::packing::PackTelemetry;
using vesk_uv::packing::RotationMode;
using vesk_uv::packing::UVPacker;

namespace {

// Names the active compute backend for the log line. A null or empty name is logged as "CPU", so
// the backend field is not left blank.
const char* ActiveBackendWord() {
    const char* name = ComputeBackendManager::Instance().GetActiveBackendName();
    return name && *name ? name : "CPU";
}

// Writes one log line for a measured pack layout. The counts are cast to size_t because
// printf-style arguments are not converted: each %zu must be given exactly that type.
void LogPackLine(const char* op, double ms, int iters, const FoldoverRepairResult& r) {
    DiagLog::Printf(
        "[UVOp] op=%s | ms=%.1f | iters=%d | backend=%s | dist=%.2f%% | flips=%zu | pos_tris=%zu | neg_tris=%zu | "
        "inv_islands=%zu/%zu | solver_sign=%s\n",
        op, ms, iters, ActiveBackendWord(), static_cast<double>(r.distortion_pct), static_cast<size_t>(r.flips_after),
        static_cast<size_t>(r.pos_area_tris), static_cast<size_t>(r.neg_area_tris),
        static_cast<size_t>(r.inverted_islands), static_cast<size_t>(r.island_count), "det2d>0(CCW)");
}

}  // namespace

// Gathers the packer settings for both the draft and the final pack, so the two read the same
// preferences. Without an AppSettings object each value falls back to a fixed default or to the
// canvas's own texture size, padding and bleed flag. The two parameters are passed through as they
// are, so callers must have settled selection and free-space mode beforehand.
PackSettings UVCanvas::BuildPackSettings(bool selectionOnly, bool packIntoFreeSpace) const {
    PackSettings s;
    const vesk_uv::AppSettings* a = Settings();
    s.resolutionX = TextureWidth(*this);
    s.resolutionY = a ? a->bleed_texture_res_y : TextureHeight(*this);
    s.paddingPx = PaddingPx(*this);
    s.timeLimitSec = a ? a->pack_time_limit_sec : 10.0f;
    // The stored mode is clamped before the cast, so a number outside 0 to 3 does not become an
    // enum value: 7 gives 3 and -1 gives 0.
    s.rotationMode = static_cast<RotationMode>(a ? std::clamp(a->pack_rotation_mode, 0, 3) : 0);
    s.allowHoles = a ? a->pack_allow_holes : BleedFlag(*this);
    s.selectionOnly = selectionOnly;
    s.packSelectedToOthers = packIntoFreeSpace;
    s.preAlignObb = a ? a->pack_pre_align_obb : true;
    s.enableSqueeze = a ? a->pack_enable_squeeze : true;
    s.maximizeFill = a ? a->pack_maximize_fill : true;
    s.stackOverlappingIslands = true;
    s.targetTexelDensity = a ? a->target_texel_density : 5.12f;
    s.individualScaling = a ? a->pack_individual_scaling : true;
    // Held between 1 and 2 whatever the settings hold: a stored 3.5 packs with 2.0 and a stored
    // 0.5 with 1.0.
    s.maxIndividualScale = a ? std::clamp(a->pack_max_individual_scale, 1.0f, 2.0f) : 1.3f;
    s.normalizeTexelDensity = a ? a->pack_normalize_td : true;
    s.multiUdim = a ? a->pack_multi_udim : false;
    s.tileOffsetU = 0;
    s.tileOffsetV = 0;
    return s;
}

// --- locked islands ---------------------------------------------------------------

void UVCanvas::SavePrePackLockedState(const std::unordered_set<uint32_t>* extraLocked) {
    jobs_.pack.prepack_locked_polys.clear();
    jobs_.pack.prepack_uvs.clear();
    const SharedMesh& mesh = Mesh();
    if (!Selection() || mesh.P == 0 || mesh.uvs.empty()) return;
    // A lock on a stack group counts even while LockedIslands is empty. Without this test the
    // early return below would skip the save for islands held through their group.
    const bool groupLocks = std::any_of(StackGroups().begin(), StackGroups().end(),
                                        [](const UVStackGroup& g) { return g.lock_transform_td; });
    if (LockedIslands().empty() && (!extraLocked || extraLocked->empty()) && !groupLocks) return;
    jobs_.pack.prepack_locked_polys.assign(mesh.P, 0);
    for (uint32_t p = 0; p < mesh.P; ++p) {
        const uint32_t island = Selection()->GetPolyIsland(p);
        if (IsIslandTransformLocked(island) || (extraLocked && extraLocked->count(island)))
            jobs_.pack.prepack_locked_polys[p] = 1;
    }
    // All UVs are copied, not just the locked ones, so the restore can use the same loop indices
    // in both arrays. The mask decides which of them are written back.
    jobs_.pack.prepack_uvs = mesh.uvs;
}

// A job that rewrites UVs takes the locked islands' UVs with it: its
// hand-back puts them back.
void UVCanvas::HandLockedLayoutsToJob(AsyncComputeJob& job) {
    SavePrePackLockedState(nullptr);
    job.locked_poly_mask = std::move(jobs_.pack.prepack_locked_polys);
    job.locked_uvs = std::move(jobs_.pack.prepack_uvs);
    // A moved-from vector is valid but its contents are unspecified, so both are cleared
    // explicitly to mean "nothing saved" again.
    jobs_.pack.prepack_locked_polys.clear();
    jobs_.pack.prepack_uvs.clear();
}

// Writes the saved UVs of masked polygons back over the landed layout. The saved array must be as
// long as the live one, since loop indices are shared between them; otherwise nothing is written.
// The saved state is dropped either way, so one save serves one restore.
void UVCanvas::RestorePostPackLockedState() {
    SharedMesh& mesh = Mesh();
    if (!jobs_.pack.prepack_locked_polys.empty() && jobs_.pack.prepack_uvs.size() == mesh.uvs.size() && Selection() && mesh.P > 0) {
        const auto& offsets = Selection()->poly_loop_offsets;
        const size_t n = std::min<size_t>(mesh.P, jobs_.pack.prepack_locked_polys.size());
        for (size_t i = 0; i < n; ++i) {
            // A polygon's corners are the loops from offsets[i] up to, but not including,
            // offsets[i + 1]. With offsets 0, 4, 7, polygon 1 has loops 4 to 6, which are UV
            // floats 8 to 13. Unlocked polygons, those without an end offset and those without
            // corners are skipped.
            if (!jobs_.pack.prepack_locked_polys[i] || i + 1 >= offsets.size() || offsets[i] >= offsets[i + 1]) continue;
            for (uint32_t j = offsets[i]; j < offsets[i + 1]; ++j) {
                if (size_t{2} * j + 1 >= jobs_.pack.prepack_uvs.size()) break;
                mesh.uvs[2 * j] = jobs_.pack.prepack_uvs[2 * j];
                mesh.uvs[2 * j + 1] = jobs_.pack.prepack_uvs[2 * j + 1];
            }
        }
    }
    jobs_.pack.prepack_locked_polys.clear();
    jobs_.pack.prepack_uvs.clear();
}

// --- draft pack ---------------------------------------------------------------------

void UVCanvas::PackIslands() {
    if (IsJobBusy()) return;
    if (Settings() && Settings()->pack_mode == 1) {
        PackFinal();
        return;
    }
    PackDraftInternal(HasSelection(Selection()), false, true);
}

void UVCanvas::PackDraft() { PackDraftInternal(HasSelection(Selection()), false, true); }

// Packs in the calling thread and writes straight into the live mesh, so the call returns with the
// layout in place or with a status saying nothing could be packed. With recordAndNotify false,
// neither an undo step nor a host notice is made, which leaves both to the caller.
void UVCanvas::PackDraftInternal(bool selectionOnly, bool packIntoFreeSpace, bool recordAndNotify) {
    SharedMesh& mesh = Mesh();
    if (IsJobBusy() || mesh.V == 0 || mesh.P == 0 || !Selection() || Document()->IsBusyFor(this)) return;
    // A hold-Space relax's worker relaxes a snapshot that a pack would
    // leave behind: the pack waits for the hold to land.
    if (SpacebarRelaxBusy()) return;
    // Three states are tested because a final pack can be running, ended but not joined, or
    // waiting with its result. The preview has to be undone before the drop, since
    // DropBackgroundPack clears the captured UVs that the undo copies from.
    if (jobs_.pack.pack_running.load() || jobs_.pack.pack_thread.joinable() || jobs_.pack.pack_finished.load()) {
        // The final pack's work is dropped, and a layout it already showed
        // is taken back: the draft pack starts from the document as it was.
        UndoPackPreview(*this);
        DropBackgroundPack(*this);
    }
    RefreshIslandsForRelax(*this);
    // The step is pushed before DraftPack runs, because the packer changes the mesh in place and
    // the old UVs would be gone afterwards.
    if (recordAndNotify) PushUndo(false);
    const PackSettings settings = BuildPackSettings(selectionOnly, packIntoFreeSpace);
    CrashLogger::RecordBreadcrumb("PACK", "PackDraft start (sel_only=%d, islands=%zu)", selectionOnly ? 1 : 0,
                                  Selection()->island_polys.size());
    CrashLogger::SetLastOperation("PackDraft");
    const auto t0 = std::chrono::steady_clock::now();
    PackResult result = UVPacker::DraftPack(mesh, *Selection(), StackGroups(), LockedIslands(), settings, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!result.success) {
        SetStatus("Draft Pack: No unlocked target shells to pack");
        return;
    }
    CrashLogger::RecordBreadcrumb("PACK", "PackDraft succeeded: %s", result.message.c_str());
    MarkUVsOnlyDirty(false, false);
    MarkCoverageStale(*this);
    // An active Live SLIM session was set up on the layout before the pack, so it is started again
    // from the packed one.
    if (jobs_.relax.live_slim_active) ReinitLiveSlim();
    if (View3D()) View3D()->UpdateUVMetrics(true);
    if (recordAndNotify) NotifyBridgeActionCommitted(PLYRA_ACTION_PACK_FINISHED);
    StartPackMeasure("DraftPack", ms, 1);
    SetWorkflowHint((!Settings() || !Settings()->bridge_auto_sync_enabled) ? 3 : 0);
    SetStatus("%s", result.message.c_str());
}

// --- the landed layout's measure ---------------------------------------------------------

void UVCanvas::StartPackMeasure(const char* op, double ms, int iterations) {
    // An older measure's figures come first.
    FinishPackMeasure();
    SharedMesh& live = Mesh();
    live.SealTopology();
    jobs_.pack.pack_measure.measure = std::make_unique<BackgroundFlipMeasure>(live.MakePackSnapshot());
    jobs_.pack.pack_measure.op = op;
    jobs_.pack.pack_measure.ms = ms;
    jobs_.pack.pack_measure.iterations = iterations;
    // The stamp ties the figures to this state of the document, so that FinishPackMeasure can tell
    // whether they still describe what is shown.
    jobs_.pack.pack_measure.document = StampDocument();
}

// Collects the figures once the measuring thread is done and otherwise returns at once, so it can
// be called repeatedly.
void UVCanvas::PollPackMeasure() {
    if (jobs_.pack.pack_measure.measure && jobs_.pack.pack_measure.measure->Done()) FinishPackMeasure();
}

void UVCanvas::FinishPackMeasure() {
    if (!jobs_.pack.pack_measure.measure) return;
    // Moving the measure out empties the slot, so a later poll finds nothing to finish. The local
    // owner must live to the end of the function, because eval refers to a result inside it.
    const std::unique_ptr<BackgroundFlipMeasure> m = std::move(jobs_.pack.pack_measure.measure);
    FoldoverRepairResult& eval = m->Take();
    // The line is logged even if the document has since changed: it reports the pack that ran,
    // while the canvas figures below must match the current layout.
    LogPackLine(jobs_.pack.pack_measure.op, jobs_.pack.pack_measure.ms, jobs_.pack.pack_measure.iterations, eval);
    // The figures of a layout the document no longer has are not shown.
    if (DocumentStillIs(jobs_.pack.pack_measure.document))
        StoreFlipFigures(*this, eval.distortion_pct, eval.flips_after, std::move(eval.flipped_polys));
}

// --- final pack --------------------------------------------------------------------------

void UVCanvas::PackFinal() {
    if (IsJobBusy()) return;
    if (jobs_.pack.pack_running.load()) {
        StopBackgroundPack();
        return;
    }
    const bool anySelected = HasSelection(Selection());
    CrashLogger::RecordBreadcrumb("PACK", "PackFinal start (sel_only=%d)", anySelected ? 1 : 0);
    CrashLogger::SetLastOperation("PackFinal");
    StartBackgroundPack(false, anySelected);
}

// Packs the selected islands into the space the others leave free. Without a selection there is
// nothing to fit in, so it becomes a plain pack of all islands. A call during a running pack stops
// that pack instead.
void UVCanvas::PackSelectedToOthers() {
    if (IsJobBusy()) return;
    if (jobs_.pack.pack_running.load()) {
        StopBackgroundPack();
        return;
    }
    if (HasSelection(Selection()))
        StartBackgroundPack(true, true);
    else
        StartBackgroundPack(false, false);
}

void UVCanvas::PackAllIslands() {
    if (IsJobBusy()) return;
    if (jobs_.pack.pack_running.load()) {
        StopBackgroundPack();
        return;
    }
    StartBackgroundPack(false, false);
}

// Only raises the flag the packer watches and does not wait. The worker ends in its own time, and
// its result lands through TakeBackgroundPackResults like that of a pack that ran to its end.
void UVCanvas::StopBackgroundPack() {
    if (!jobs_.pack.pack_running.load()) return;
    jobs_.pack.pack_stop.exchange(true);
    SetStatus("Stopping Pack... accepting best discovered layout");
}

// Works out which islands may move, captures the state needed for undo and for restoring locks,
// then starts the worker on copies of the mesh, selection, groups and locks. From then on the two
// threads share only the pack fields of jobs_, through atomics and pack_mutex.
void UVCanvas::StartBackgroundPack(bool packIntoFreeSpace, bool selectionOnly) {
    SharedMesh& mesh = Mesh();
    // pack_finished is tested as well as pack_running: a result that waits to be taken still owns
    // the undo state and the saved locks, which a new start would overwrite.
    if (IsJobBusy() || SpacebarRelaxBusy() || jobs_.pack.pack_running.load() || jobs_.pack.pack_finished.load() || mesh.V == 0 ||
        mesh.P == 0 || !Selection())
        return;
    // Taken after the plain checks so that their early return has nothing to give back. From here
    // on each way out must release the token: the failed thread start below, the hand-back, or the
    // drop.
    if (!Document()->TryAcquire(this)) return;
    const SelectionState& sel = *Selection();
    const uint32_t islandCount = static_cast<uint32_t>(sel.island_polys.size());
    std::unordered_set<uint32_t> locks = LockedIslands();
    bool selectionMode = false;
    if (selectionOnly) {
        std::vector<uint8_t> excluded;
        BuildHiddenPolyMask(mesh, &sel, excluded);
        const auto shown = [&](uint32_t p) { return excluded.empty() || !excluded[p]; };
        // Marks the islands the selection reaches. A selected island counts if at least one of its
        // polygons is shown; the second pass adds islands with a selected polygon, corner or edge
        // on a shown polygon. One selected corner is thus enough to pack its whole island.
        std::vector<uint8_t> touched(islandCount, 0);
        for (uint32_t i = 0; i < islandCount; ++i) {
            if (!sel.IsIslandSelected(i)) continue;
            for (uint32_t p : sel.GetIslandPolys(i))
                if (p < mesh.P && shown(p)) {
                    touched[i] = 1;
                    break;
                }
        }
        for (uint32_t p = 0; p < mesh.P; ++p) {
            if (!shown(p)) continue;
            bool hit = sel.IsPolySelected(p);
            if (!hit && p + 1 < sel.poly_loop_offsets.size())
                for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && !hit; ++l)
                    hit = sel.IsLoopSelected(l) || sel.IsLoopEdgeSelected(l);
            const uint32_t island = sel.GetPolyIsland(p);
            if (hit && island < islandCount) touched[island] = 1;
        }
        // When the selection reaches no shown island, the pack falls back to all islands, and
        // free-space mode goes off because there is no chosen group to fit between others.
        if (std::find(touched.begin(), touched.end(), uint8_t{1}) == touched.end()) {
            packIntoFreeSpace = false;
        } else {
            // Selection is expressed through locks: of four islands with only island 2 touched,
            // islands 0, 1 and 3 are locked and stay where they are.
            for (uint32_t i = 0; i < islandCount; ++i)
                if (!touched[i]) locks.insert(i);
            const std::string active = mesh.GetCurrentActiveUVSetName();
            // Islands of objects whose active UV set has another name than the mesh's are locked
            // too. An object with an active index beyond its list of sets is treated as using
            // "UVMap".
            if (Settings() && Settings()->pack_only_active_set && mesh.objects.size() > 1 && !active.empty()) {
                for (const MeshObjectSlice& o : mesh.objects) {
                    const std::string name =
                        o.active_uv_set < o.uv_sets.size() ? o.uv_sets[o.active_uv_set].name : std::string("UVMap");
                    if (name == active) continue;
                    for (uint32_t p = o.poly_first; p < o.poly_first + o.poly_count && p < mesh.P; ++p) {
                        const uint32_t island = sel.GetPolyIsland(p);
                        if (island < islandCount) locks.insert(island);
                    }
                }
            }
            selectionMode = true;
        }
    }
    // If no island is left to move, the selection's locks are dropped and the user's own are
    // tried. With five islands, locks on 0 and 1 and a selection touching just 1, the set reaches
    // all five, so it returns to 0 and 1 and islands 2 to 4 are packed. If the user's locks alone
    // cover every island, the packer gets none.
    if (locks.size() >= islandCount) {
        locks = LockedIslands();
        if (locks.size() >= islandCount) locks.clear();
        selectionMode = false;
        packIntoFreeSpace = false;
    }
    // Captured now, recorded only when the result lands.
    SyncSlimUVsToMeshIfClean();
    // Besides becoming the undo step, the captured UVs are what UndoPackPreview puts back and what
    // the SLIM session is compared with at landing, so they must be taken before a preview can
    // reach the mesh.
    jobs_.pack.pack_undo_state = UndoManager::CaptureState(mesh, sel, &Constraints(), false);
    jobs_.pack.pack_has_undo_state = true;
    jobs_.pack.pack_preview_applied = false;
    // Uses the final lock set, after the fallback above, so the polygons restored at landing match
    // the islands the packer was told to leave.
    SavePrePackLockedState(&locks);
    jobs_.pack.pack_stop.exchange(false);
    jobs_.pack.pack_finished.exchange(false);
    jobs_.pack.pack_progress.exchange(0.01f);
    jobs_.pack.pack_best_fill.exchange(0.0f);
    jobs_.pack.pack_iterations.exchange(0u);
    jobs_.pack.pack_elapsed_sec.exchange(0.0f);
    jobs_.pack.pack_preview_ready.exchange(false);
    const PackSettings settings = BuildPackSettings(selectionMode, packIntoFreeSpace);
    // Assigning a new thread to a std::thread that is still joinable ends the process, so an
    // earlier one is joined first.
    if (jobs_.pack.pack_thread.joinable()) jobs_.pack.pack_thread.join();
    {
        std::lock_guard<std::mutex> lock(jobs_.pack.pack_mutex);
        jobs_.pack.pack_preview_uvs.resize(mesh.uvs.size(), 0.0f);
        jobs_.pack.pack_result = PackResult{};
        jobs_.pack.pack_result_ready = false;
    }
    mesh.SealTopology();
    SharedMesh snapshot = mesh.MakePackSnapshot();
    SelectionState selection = sel;
    std::vector<UVStackGroup> groups = StackGroups();
    jobs_.pack.pack_time_limit_sec = settings.timeLimitSec;
    jobs_.pack.pack_document = StampDocument();
    // Raised before the thread exists. Set afterwards, it could overwrite the false written by a
    // worker that had already ended, and the pack would seem to run forever.
    jobs_.pack.pack_running.exchange(true);
    try {
        // The hook is called inside the try, so a std::exception thrown from it takes the same
        // path as a std::thread that cannot start.
        if (const ThreadStartHook& hook = ThreadStartHookSlot()) hook("pack");
        jobs_.pack.pack_thread = std::thread([this, settings, locks = std::move(locks), snapshot = std::move(snapshot),
                                     selection = std::move(selection), groups = std::move(groups)]() {
            LeaveTheUiThreadItsCore();
            RunBackgroundPack(*this, snapshot, selection, groups, locks, settings);
        });
    } catch (const std::exception& e) {
        // No thread to finish the pack: the editor must not stay busy.
        jobs_.pack.pack_running.exchange(false);
        jobs_.pack.pack_has_undo_state = false;
        jobs_.pack.pack_undo_state = UndoState{};
        jobs_.pack.prepack_locked_polys.clear();
        jobs_.pack.prepack_uvs.clear();
        Document()->Release(this);
        SetStatus("Pack error: could not start the pack thread (%s)", e.what());
    }
}

// The worker's body. It reads only the copies it was given and reports through jobs.pack: atomics
// for progress, pack_mutex for layouts and the result. The live mesh is left to
// TakeBackgroundPackResults.
void RunBackgroundPack(UVCanvas& canvas, const SharedMesh& mesh, const SelectionState& selection,
                                 const std::vector<UVStackGroup>& groups, const std::unordered_set<uint32_t>& locks,
                                 const PackSettings& settings) {
    CanvasJobState& jobs = CanvasRecords::Jobs(canvas);
    // Nothing may leave this body: an escaping exception would end the
    // process, and the flags below must be written on every path.
    try {
        std::vector<float> scratch(mesh.uvs.size(), 0.0f);
        PackTelemetry telemetry;
        telemetry.stop = &jobs.pack.pack_stop;
        telemetry.progress = &jobs.pack.pack_progress;
        telemetry.fill = &jobs.pack.pack_best_fill;
        telemetry.iterations = &jobs.pack.pack_iterations;
        telemetry.seconds = &jobs.pack.pack_elapsed_sec;
        telemetry.onResult = [&jobs, &scratch](const std::vector<float>& layout, float, uint32_t) {
            // The layout is copied before the lock is taken, and only the swap happens under it,
            // so the UI thread waits briefly even for a big mesh. The swap also returns the
            // previous buffer for the next copy to reuse.
            scratch.assign(layout.begin(), layout.end());
            std::lock_guard<std::mutex> lock(jobs.pack.pack_mutex);
            scratch.swap(jobs.pack.pack_preview_uvs);
            jobs.pack.pack_preview_ready.exchange(true);
        };
        PackResult result;
        // The inner try turns a packer's exception into a result with a message, so the user sees
        // the reason. The outer one catches what goes wrong around it, where there may be no
        // result to store.
        try {
            if (jobs.pack.pack_worker_hook) jobs.pack.pack_worker_hook();
            // pack_runner, when set, takes the packer's place with the same inputs and telemetry.
            result = jobs.pack.pack_runner ? jobs.pack.pack_runner(mesh, selection, groups, locks, settings, telemetry)
                                   : UVPacker::Pack(mesh, selection, groups, locks, settings, &telemetry);
        } catch (const std::exception& e) {
            result = PackResult{};
            result.message = std::string("Pack failed: ") + e.what();
        } catch (...) {
            result = PackResult{};
            result.message = "Pack failed (unexpected exception)";
        }
        std::lock_guard<std::mutex> lock(jobs.pack.pack_mutex);
        jobs.pack.pack_result = std::move(result);
        jobs.pack.pack_result_ready = true;
    } catch (...) {
        // Lock or allocation failures: the frame step finds no result and
        // reports a failed pack.
    }
    // Finished before not running: a guard that reads running and then
    // finished never sees both false while the result waits.
    jobs.pack.pack_finished.exchange(true);
    jobs.pack.pack_running.exchange(false);
}

void UndoPackPreview(UVCanvas& canvas) {
    CanvasJobState& jobs = CanvasRecords::Jobs(canvas);
    // A layout the frame step already showed goes back to the UVs the pack
    // started from, while the document is still the one it started on.
    SharedMesh& live = canvas.Mesh();
    // Needs a preview that was really shown, a captured state, the same document and equal UV
    // counts. If one is missing, the mesh is left alone, since the captured UVs would not fit it.
    if (!jobs.pack.pack_preview_applied || !jobs.pack.pack_has_undo_state || !canvas.DocumentStillIs(jobs.pack.pack_document) ||
        jobs.pack.pack_undo_state.uvs.size() != live.uvs.size())
        return;
    live.uvs = jobs.pack.pack_undo_state.uvs;
    jobs.pack.pack_preview_applied = false;
    canvas.MarkRendererReplaced();
    MarkTargetsStale(canvas);
    canvas.MarkUVsOnlyDirty(false, false);
}

// The UI side of the final pack, called repeatedly while one may run. It shows the newest reported
// layout; once the worker has finished, it joins the thread and either lands the result or drops
// it, and releases the document in both cases.
void UVCanvas::TakeBackgroundPackResults() {
    SharedMesh& live = Mesh();
    if (jobs_.pack.pack_preview_ready.load() && !jobs_.pack.pack_finished.load()) {
        bool applied = false;
        {
            std::lock_guard<std::mutex> lock(jobs_.pack.pack_mutex);
            if (DocumentStillIs(jobs_.pack.pack_document) && !jobs_.pack.pack_preview_uvs.empty() &&
                jobs_.pack.pack_preview_uvs.size() == live.uvs.size()) {
                // A swap instead of a copy: the UVs shown until now go into the preview buffer,
                // which the worker later takes back and overwrites. Showing a preview must leave
                // the document stamp matching, or the next layout and the final result would be
                // refused as stale.
                jobs_.pack.pack_preview_uvs.swap(live.uvs);
                applied = true;
            }
            jobs_.pack.pack_preview_ready.exchange(false);
        }
        if (applied) {
            jobs_.pack.pack_preview_applied = true;
            // Islands moved whole: what the views hold of them stands but
            // for the UVs (a full rebuild of a big mesh stalls the frame).
            MarkUVsStale(*this, false, false);
            MarkCacheStale(*this, CanvasCache::IslandAreas);
            if (View3D()) View3D()->UpdateUVMetrics(true);
        }
    }
    if (!jobs_.pack.pack_finished.load()) return;
    // The worker sets finished just before it clears running, so it may still be in its last step
    // here. After the join, running is false as well.
    if (jobs_.pack.pack_thread.joinable()) jobs_.pack.pack_thread.join();
    jobs_.pack.pack_finished.exchange(false);
    PackResult result;
    bool haveResult = false;
    std::vector<float> preview;
    {
        std::lock_guard<std::mutex> lock(jobs_.pack.pack_mutex);
        if (jobs_.pack.pack_result_ready) {
            result = std::move(jobs_.pack.pack_result);
            haveResult = true;
        }
        jobs_.pack.pack_result = PackResult{};
        jobs_.pack.pack_result_ready = false;
        // Keeps a layout that was reported but not yet shown, as a substitute if the final result
        // comes without usable UVs.
        if (jobs_.pack.pack_preview_ready.load()) preview.swap(jobs_.pack.pack_preview_uvs);
        jobs_.pack.pack_preview_ready.exchange(false);
    }
    const bool current = DocumentStillIs(jobs_.pack.pack_document);
    if (!current || !haveResult || !result.success) {
        // Nothing of a failed or stale pack lands: no swap, no host notice,
        // no framing, no undo step.
        if (current) UndoPackPreview(*this);
        jobs_.pack.prepack_locked_polys.clear();
        jobs_.pack.prepack_uvs.clear();
        jobs_.pack.pack_has_undo_state = false;
        jobs_.pack.pack_undo_state = UndoState{};
        jobs_.pack.pack_preview_applied = false;
        Document()->Release(this);
        if (!current)
            SetStatus("Pack discarded: the mesh changed while packing");
        else if (haveResult && !result.message.empty())
            SetStatus("%s", result.message.c_str());
        else
            SetStatus("Pack failed");
        CrashLogger::Log(vesk_uv::diag::LogLevel::Error, "PACK", "PackFinal dropped: %s",
                         haveResult ? result.message.c_str() : "no result");
        return;
    }
    // The result's UVs come first, then the unshown preview. If neither has the right length, the
    // mesh keeps the UVs it has, which may be the last preview shown.
    if (!result.uvs.empty() && result.uvs.size() == live.uvs.size())
        live.uvs.swap(result.uvs);
    else if (!preview.empty() && preview.size() == live.uvs.size())
        live.uvs.swap(preview);
    // Runs after the swap, because the landed array replaces all UVs, those of locked islands
    // included.
    RestorePostPackLockedState();
    // The pre-pack layout is what the relax session holds, when it is live.
    const bool sessionFollowed =
        jobs_.pack.pack_has_undo_state && FollowPackOnSlimSession(result.transforms, jobs_.pack.pack_undo_state.uvs);
    if (jobs_.pack.pack_has_undo_state) LandCapturedUndoStep(*this, std::move(jobs_.pack.pack_undo_state));
    jobs_.pack.pack_has_undo_state = false;
    jobs_.pack.pack_undo_state = UndoState{};
    jobs_.pack.pack_preview_applied = false;
    bool sameIslands = false;
    if (Selection()) {
        // The island number of each polygon is compared before and after the rebuild. Equal lists
        // mean the same polygons are grouped under the same numbers, so what the views hold per
        // island still applies.
        const std::vector<uint32_t> before = Selection()->poly_island;
        Selection()->RebuildUVIslands(live, false);
        sameIslands = Selection()->poly_island == before;
    }
    live.has_uvs = 1;
    if (sameIslands) {
        // The islands moved whole: the views take the new UVs through their
        // UV path (a full rebuild of a big mesh stalls the frame); only the
        // islands' areas are measured again.
        BumpDocumentRevision(*this);
        MarkUVsStale(*this, false, false);
        MarkCacheStale(*this, CanvasCache::IslandAreas);
    } else {
        MarkDirty();
    }
    SyncSelectionTo3D();
    RequestFrameAll();
    // The active sets are saved from live.uvs, so this has to follow the swap and the restoring of
    // locked islands.
    live.SaveActiveUVsToActiveSets(false);
    live.RebuildLegacyUVChannelsCache();
    // Unless the session followed the islands, the solver's prepared state
    // no longer matches the packed layout.
    if (!sessionFollowed) MarkSlimDirty();
    // The token is given back before the host notice, so code that the notice sets off finds the
    // document released.
    Document()->Release(this);
    NotifyBridgeActionCommitted(PLYRA_ACTION_PACK_FINISHED);
    // The pack's time is kept in seconds and logged in milliseconds: 12.5 becomes 12500.
    StartPackMeasure("Pack", static_cast<double>(jobs_.pack.pack_elapsed_sec.load()) * 1000.0,
                     static_cast<int>(jobs_.pack.pack_iterations.load()));
    SetWorkflowHint((Settings() && Settings()->bridge_auto_sync_enabled) ? 0 : 3);
    MarkCoverageStale(*this);
    if (!result.message.empty())
        SetStatus("%s", result.message.c_str());
    else
        SetStatus("Vizorizuva R3 Packed: Best True Solid %.1f%% (%u iters in %.1fs)",
                  static_cast<double>(jobs_.pack.pack_best_fill.load() * 100.0f), jobs_.pack.pack_iterations.load(),
                  static_cast<double>(jobs_.pack.pack_elapsed_sec.load()));
}

// Ends the final pack without landing anything, waiting for the worker to return. A preview
// already on the mesh stays there, so a caller that wants the old layout back calls
// UndoPackPreview first.
void DropBackgroundPack(UVCanvas& canvas) {
    CanvasJobState& jobs = CanvasRecords::Jobs(canvas);
    if (jobs.pack.pack_running.load() || jobs.pack.pack_thread.joinable()) {
        // Stop is raised before the join to keep the wait short. The flags are cleared only after
        // it, because the worker sets pack_finished as it ends and would otherwise leave a result
        // marked as waiting.
        jobs.pack.pack_stop.store(true);
        if (jobs.pack.pack_thread.joinable()) jobs.pack.pack_thread.join();
        jobs.pack.pack_running.store(false);
    }
    // A stopped pack's best-so-far layout must never land on the mesh that
    // replaced the one it was computed for.
    jobs.pack.pack_finished.exchange(false);
    jobs.pack.pack_preview_ready.exchange(false);
    jobs.pack.prepack_locked_polys.clear();
    jobs.pack.prepack_uvs.clear();
    jobs.pack.pack_undo_state = UndoState{};
    jobs.pack.pack_has_undo_state = false;
    jobs.pack.pack_preview_applied = false;
    std::lock_guard<std::mutex> lock(jobs.pack.pack_mutex);
    jobs.pack.pack_preview_uvs.clear();
    jobs.pack.pack_result_ready = false;
    // A dropped pack does not pass through TakeBackgroundPackResults, so the token it has held
    // since its start is released here.
    if (canvas.Document()) canvas.Document()->Release(&canvas);
}
