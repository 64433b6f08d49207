#pragma once
// The UV editor: the document it edits (the live mesh shared with the 3D
// view, links to the selection, the 3D view, the settings and the bridge, the
// constraint sets, the undo history, stack groups and island locks), the
// change marks that tell the renderers what to rebuild, and every island
// editing command. One class, its methods spread over the uv_canvas_*.cpp
// files by family: the document and commands, the solver jobs and packing,
// and the 2D window. Each family keeps its state in its own record and its
// helpers as free functions over the canvas in its folder's header
// (document/canvas_document.h, jobs/canvas_jobs.h, window/canvas_window.h).
//
// Threads and caches key on a canvas' address (the hold-Space warm state,
// the job worker, the pack thread), so a canvas is never copied or moved.
// Every member is UI-thread state except the job and pack flags and figures,
// which are atomics, and the pack preview and result under jobs_.pack.pack_mutex.

#include <array>
#include <functional>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <optional>
#include <vector>

#include "bridge/bridge_action.h"
#include "core/history/selection_undo_snapshot.h"
#include "core/history/undo_manager.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/uv_packer.h"
#include "core/seams/auto_seam_config.h"
#include "core/selection/camera2d.h"
#include "core/selection/camera3d.h"
#include "core/selection/selection_state.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "editor/uv_canvas/document/canvas_document_state.h"
#include "editor/uv_canvas/document/canvas_links.h"
#include "editor/uv_canvas/document/edit_document.h"
#include "editor/uv_canvas/document/island_keys.h"
#include "editor/uv_canvas/window/canvas_window_state.h"
#include "editor/uv_canvas/jobs/canvas_job_state.h"
#include "render/uv2d/uv2d_types.h"

class ShmServer;
class LinkedView3D;
class RelaxWorker;
class BackgroundFlipMeasure;
struct RigidAlignment2D;
namespace uv_ops {
struct IslandSimilaritySignature;
}
namespace vesk_uv {
struct AppSettings;
struct FoldoverRepairResult;
namespace render {
class IRenderer;
class IRenderer2D;
class IRenderer3D;
}  // namespace render
}  // namespace vesk_uv

// Opens a commit-profiler action for one command and closes it on every exit
// path; nothing while the profiler is off.
class CommitProfileScope {
public:
    explicit CommitProfileScope(const char* name);
    ~CommitProfileScope();
    CommitProfileScope(const CommitProfileScope&) = delete;
    CommitProfileScope& operator=(const CommitProfileScope&) = delete;

private:
    bool open_ = false;
};

class UVCanvas {
    friend struct CanvasProbe;
    // The parts' free functions reach their own record through it
    // (editor/uv_canvas/canvas_records.h).
    friend struct CanvasRecords;
    // The document part's state, written only under document/. Declared
    // first, so that the mesh and the document outlive every other member.
    CanvasDocumentState doc_;
    // The window part's state, written only under window/.
    CanvasWindowState win_;
    // The jobs part's state, written only under jobs/: the job and pack
    // threads with their atomics and mutex, and the relax solver before the
    // workers that share it.
    CanvasJobState jobs_;

public:
    using FastUVDirtyRange = CanvasDocumentState::FastUVDirtyRange;

    using AsyncJobKind = CanvasJobState::AsyncJobKind;

    using DocumentStamp = ::DocumentStamp;
    DocumentStamp StampDocument() const;
    bool DocumentStillIs(const DocumentStamp& stamp) const;

    using AsyncComputeJob = CanvasJobState::AsyncComputeJob;

    using CachedShellTD = CanvasWindowState::CachedShellTD;

    static constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
    static constexpr size_t kStatusSize = CanvasDocumentState::kStatusSize;
    // Lines the info panel breaks a long status into (255 characters fit in
    // six on a canvas of 320 pixels).
    static constexpr int kInfoPanelLines = 6;
    // Fill triangles the 2D view draws a frame while what it shows changes:
    // a larger mesh's new image is completed a few frames later, while the
    // last one stays shown, instead of stalling one frame.
    static constexpr uint64_t kFrameTriangleBudget = 80000;

    explicit UVCanvas(std::shared_ptr<SharedMesh> mesh);
    ~UVCanvas();
    UVCanvas(const UVCanvas&) = delete;
    UVCanvas& operator=(const UVCanvas&) = delete;
    UVCanvas(UVCanvas&&) = delete;
    UVCanvas& operator=(UVCanvas&&) = delete;

    bool HasHiddenGeometry() const;

    // --- change marks ------------------------------------------------------
    // What the 2D renderer's feed is asked to take again, one bit per kind of
    // change; the marks below set them, nothing else writes them.
    enum RendererMark : uint32_t {
        kMarkIslands = 1u << 0,    // seams, island borders and structure
        kMarkSelection = 1u << 1,  // the selection and what shows it
        kMarkUVs = 1u << 2,        // UV positions
        kMarkOverlays = 1u << 3,   // pins and H/V constraints drawn over the UVs
        kMarkAll = kMarkIslands | kMarkSelection | kMarkUVs | kMarkOverlays,
    };
    void MarkDirty();
    void MarkUVsOnlyDirty(bool keepPickCaches, bool gpuHoldsUVs);
    void MarkUVsFastDirtyRanges(bool keepPickCaches, const std::vector<FastUVDirtyRange>& ranges);
    void NotifyViewport3DUVMetricsDirty();
    void SyncSelectionTo3D();
    // The selection-dependent redraw and cache flags, after the selection
    // changed (also from outside the editor).
    void MarkSelectionChanged();
    // Another view on the same selection may have changed it since this
    // canvas last looked: marks the selection-dependent state stale when the
    // selection's revision moved. Called by the frame and by every reader of
    // the cached target corners.
    void FollowSharedSelection();
    // The 3D view changed what shows the selection (its picks, its live
    // wire, a new upload): the selection's upload, corners and overlays here
    // are rebuilt, and a frame is asked for.
    void MarkSelectionVisualsDirty();
    // Another view on the same mesh edited it since this canvas' last mark:
    // what this canvas shows and caches is marked stale (its UVs, or all of
    // it after a change of seams, sets or geometry) without counting as an
    // edit again. Called by the frame.
    void FollowOtherViewsEdits();
    void RefreshSelectionShapesForLoops(const std::vector<uint32_t>& loops);
    void RefreshSelectionShapesForPolys(const std::vector<uint32_t>& polys);
    void OnExternalSeamOrUVEdit(bool uvsChanged);
    // The marks after seam flags or UV connectivity changed in place.
    void MarkSeamsChanged();
    // Pins or H/V constraints were added, removed or replaced.
    void MarkConstraintsChanged();
    // UVs changed in a way that may reshape islands and their constraints
    // (rectify, chain constraints, a planar or bijective relax): the island
    // caches, borders and overlays follow, then the marks of
    // MarkUVsOnlyDirty(keepPickCaches, false).
    void MarkIslandsReshaped(bool keepPickCaches);
    // The 2D renderer holds nothing of this mesh (a new renderer, or one to
    // be timed on a full upload): the next frame uploads everything.
    void MarkRendererReplaced();

    // --- intake ------------------------------------------------------------
    void UpdateMesh(SharedMesh&& mesh, bool frameAll);
    void UpdateMesh(const SharedMesh& mesh, bool frameAll);
    void SyncFromSharedMesh(bool frameAll);
    // Runs `here` (another view taking in the same mesh) while a helper
    // thread builds the island caches this view's first frame of a new mesh
    // reads: the border edge list and, with the texel density labels or
    // locked islands, the islands' areas and densities. They read the mesh
    // and the selection, which `here` must leave as they are.
    void BuildIslandCachesBeside(const std::function<void()>& here);
    // A new mesh's intake whose parts that only this view reads are made on
    // a helper thread while `here` runs (another view's upload of the same
    // mesh): the polygon lighting, the intake measure's snapshot, the island
    // caches above, and `alongside` (the caller's own work on the same
    // terms: it and `here` read the mesh and the selection, and write
    // nothing the other reads). All of them are done when it returns; a
    // small mesh, or no helper thread to be had, does them here in turn.
    void TakeMeshBeside(SharedMesh&& mesh, bool frameAll, const std::function<void()>& here,
                        const std::function<void()>& alongside);
    // Shows `mesh`, read but not yet taken by the scene, framed as
    // TakeMeshBeside(frameAll = true) will frame it, from the next frame
    // until TakeMeshBeside or ClearImportPreview. `mesh` stays alive and
    // unchanged until then. False: this view can not show it (nothing
    // changed; the scene then takes the mesh at once).
    bool ShowImportPreview(const SharedMesh& mesh);
    void ClearImportPreview();
    bool ImportPreviewShown() const;
    // The distortion and flip measure of a newly taken mesh runs on its own
    // thread over a snapshot taken at intake, started once the view has
    // drawn the mesh; its figures and log line are published on this thread
    // when it is done (polled each frame) or here, after waiting.
    void FinishIntakeMeasure();
    bool IntakeMeasurePending() const { return doc_.intake.intake_measure != nullptr; }
    bool IntakeMeasureLaunched() const;
    bool ApplyRemoteUVsAndSeams(SharedMesh&& incoming);
    bool ApplyRemoteUVsAndSeams(const SharedMesh& incoming);

    // --- command frame -----------------------------------------------------
    // True while this canvas must not edit: the document is busy, or a
    // transform, gizmo drag, relax stroke, box or lasso is under way.
    bool IsEditBusy() const;
    // Its job runs or awaits hand-back, its pack runs or finished and was not
    // taken, or another canvas holds the document. (Jobs check only this:
    // preparing one ends the interactions first.)
    bool IsDocumentBusy() const;
    bool InteractionHoldsUVs() const;
    // This canvas' job runs or awaits its hand-back.
    bool IsJobBusy() const;
    void PushUndo(bool uvSetChange);
    // PushUndo in two halves, for an edit that may still be cancelled: the
    // state before it, taken now (none while a job runs), and the step it
    // becomes once the edit is committed.
    // With `room`, the step is written into its arrays (see UndoManager::PreparedArrays).
    std::optional<UndoState> CaptureUndoStep(bool uvSetChange, UndoState* room = nullptr);
    void PushCapturedUndoStep(UndoState&& before);
    void RecordSelectionStep(const SelectionUndoSnapshot& before);
    void Undo();
    void Redo();
    // A step of the UI thread's work (what one frame does with this canvas)
    // as one edit that memory running out takes back: opened before it,
    // kept after it. When an allocation of the step could not be served,
    // RefuseStepForMemory ends an interaction under way as Escape does, takes
    // the step's undo entries off and writes the state before it back into
    // the mesh (the history stands as before the step), has every view and
    // cache rebuilt, gives the allocation reserve back to the handler and
    // says "Not enough memory to <what> (N GB free): nothing was changed"
    // (MB below a gigabyte).
    void OpenRefusableStep();
    void KeepRefusableStep();
    void RefuseStepForMemory(const char* what);
    void NotifyBridgeActionCommitted(PlyraBridgeActionType action);
    void ApplyTransformToBlender(ShmServer& bridge);
    // The document edit revision and this canvas' view of it.
    uint64_t DocumentRevision() const { return doc_.document->Revision(); }
    const std::shared_ptr<EditDocument>& Document() const { return doc_.document; }

    // --- solver state and background work (jobs, packing) ------------------
    // Fills the snapshot of a job a builder filled otherwise; false (and
    // nothing changed) while a job or pack runs, another canvas holds the
    // document, or there is no selection or mesh.
    bool PrepareAsyncComputeJob(AsyncComputeJob& job);
    // Only after a successful prepare of the same record.
    void LaunchPreparedAsyncComputeJob(AsyncComputeJob&& job);
    // Once per frame on the UI thread: lands or drops a finished job.
    void PollAsyncCompute();
    // The job thread's body.
    void RunAsyncComputeWorker();
    const char* GetComputeLabel() const;
    float GetComputeElapsed() const;
    bool HasActiveWorkOrTimers() const;
    void CancelAsyncCompute();
    void CancelAndJoinAsyncCompute();
    void MarkSlimDirty();
    void FlushPendingSlimInvalidate();
    void SyncSlimUVsToMeshIfClean();
    void ReinitLiveSlim();
    // The options the interactive relax modes run with (hold-Space relax
    // also drops the planar-reset start).
    void InstallInteractiveSlimOptions(bool spacebarRelax);
    // Makes `constraints` the solver's source when it is another set or a
    // newer version of it.
    void PointSlimAt(const UVConstraintManager* constraints);
    // Iterations with the 2D renderer's shared UV buffer bound when the
    // solver's GPU state can write into it; returns the solver's distortion.
    float RunSlimIterateWithDx12(int iterations, bool allowDirectWrite, bool& wroteSharedBuffer,
                                 std::function<bool(int, int, float)> progress, SlimAxisMode axis, bool interactive);
    void ReleaseSlimInteropOnMainThread();
    // Frame-end bookkeeping of the timers that keep the loop drawing: the
    // sync flash counts down, a served redraw request is cleared.
    void AdvanceFrameTimers(float dtSeconds);

    // --- packing -----------------------------------------------------------
    void PackIslands();
    void PackDraft();
    void PackDraftInternal(bool selectionOnly, bool packIntoFreeSpace, bool recordAndNotify);
    void SavePrePackLockedState(const std::unordered_set<uint32_t>* extraLocked);
    void RestorePostPackLockedState();
    void HandLockedLayoutsToJob(AsyncComputeJob& job);
    vesk_uv::packing::PackSettings BuildPackSettings(bool selectionOnly, bool packIntoFreeSpace) const;
    void PackFinal();
    void PackSelectedToOthers();
    void PackAllIslands();
    // Stop & Accept: the running final pack ends with its best layout.
    void StopBackgroundPack();
    void StartBackgroundPack(bool packIntoFreeSpace, bool selectionOnly);
    // The frame step that swaps in the final pack's reported layout and,
    // once it finished, its result.
    void TakeBackgroundPackResults();
    // Moves the relax solver's live GPU session along with a landed final
    // pack (`before`: the layout it held) and writes the result into the 2D
    // renderer's UV buffer; false when the session cannot follow (none, stale,
    // or transforms that do not give the mesh's layout), which leaves it to
    // be prepared again.
    bool FollowPackOnSlimSession(const std::vector<vesk_uv::packing::IslandTransform>& transforms,
                                 const std::vector<float>& before);
    // Fill of UDIM tile (u, v) (u -999: the most populated tile) and the
    // UV area of the selected polygons, both as fractions of a unit tile.
    float GetLiveTileCoverage(int u, int v) const;
    float GetSelectedCoverage() const;

    // --- pins and relax constraints -----------------------------------------
    std::vector<uint32_t> GetPolysToOptimize() const;
    UVConstraintManager BuildRelaxConstraints(bool holdBorders, const std::vector<uint32_t>& polys) const;
    void ApplyHardPin();
    void ApplySoftPin();
    void ApplyUnpinSelected();
    void ApplyClearAllPins();
    void FlipConstraintOrientation();

    // --- stack groups and island locks -------------------------------------
    void PropagateLockedStackSelection();
    // Forgets every stack group, lock and bake offset (a new topology).
    void ClearStackGroupsAndLocks();
    // Island ids of groups, locks and offsets follow their polygons after the
    // islands were rebuilt: derived again when the selection's revision
    // moved since they were last taken.
    void RederiveIslandKeyedState() const;
    // The keyed state in the current island numbers.
    const std::unordered_set<uint32_t>& LockedIslands() const;
    const std::vector<UVStackGroup>& StackGroups() const;
    const BakedOffsets& BakedIslandOffsets() const;

    // Solver job builders: start a background job (nothing runs yet).
    void Unwrap();
    void AutoSeam();
    void RelaxARAP(int iterations);
    void OptimizeSLIM(int iterations, bool holdBorders);
    void OptimizeSLIMAxis(int iterations, bool relaxU, bool relaxV);
    void OptimizeSLIMPolys(int iterations, bool holdBorders, const std::vector<uint32_t>& polys, bool captureUndo,
                           bool notifyBridge);
    void OptimizeSLIMForIslands(const std::vector<uint32_t>& islands, int iterations, bool notifyBridge);
    void UntangleAndRelax();
    void PlanarResetAndRelax();
    void ExecuteBijectiveOrPlanarRelax(bool planarReset);

    // Solver commands that run at once on the UI thread.
    void Rectify();
    // Every seam, constraint and UV thrown away: each island projected onto
    // its best-fit plane and shelved into the unit square, no relax.
    void ResetUV();
    void CompleteSeamLoops();
    // Cuts tubes off their caps and open along one seam each; with
    // unwrapAfter the target is unwrapped and the tube walls rectified as a
    // job.
    void CutCylindersAction(bool unwrapAfter);

    // Interactive relax: Live SLIM every frame while it is on (on the UI
    // thread, or on a worker for a big mesh), hold-Space relax while the key
    // is held (its iterations on a worker, each frame showing the newest
    // finished iterate), and the relax brush.
    void ToggleLiveSlim();
    // The Live SLIM part of the 2D view's frame, after the job was polled.
    void StepLiveSlimFrame();
    // Every frame: a stale Live SLIM worker joined, a pending pause landed.
    void PollLiveSlim();
    // The Live SLIM worker stopped and joined (a job, a new mesh, the end);
    // an active Live SLIM starts again from the mesh.
    void DropLiveWorker();
    // A Live SLIM worker runs or its pause is still to land.
    bool LiveSlimBusy() const { return jobs_.relax.live_worker != nullptr || jobs_.relax.live_pausing; }
    // Space down: prepares the hold and starts its worker (a press while the
    // last hold is still finishing starts the new hold when that one lands).
    void StartSpacebarRelax();
    // Space held: takes the newest iterate and says how far the hold got.
    void StepSpacebarRelax();
    // Space up: the worker stops after the call in flight; PollSpacebarRelax
    // (from PollAsyncCompute) lands the result a few frames later.
    void EndSpacebarRelax();
    // Every frame: the newest iterate, and the landing of a finished hold.
    void PollSpacebarRelax();
    // Ends the hold now and lands it (waits for the call in flight): for a
    // command that needs the committed UVs.
    void CommitSpacebarRelax();
    // The hold's worker stopped and its result dropped (the mesh is going).
    void DropSpacebarRelax();
    // A hold of exactly `calls` solver calls (fewer if it converges; 0: a
    // hold released before its first call): the
    // hold of the tools and tests that replay a number of frames. Finish
    // waits for the calls and lands the hold (the UI thread waits).
    void StartSpacebarRelaxCalls(int calls);
    void FinishSpacebarRelaxCalls();
    void RunSpacebarRelaxCalls(int calls) {
        StartSpacebarRelaxCalls(calls);
        FinishSpacebarRelaxCalls();
    }
    // A hold's worker runs or waits for its landing.
    bool SpacebarRelaxBusy() const { return jobs_.relax.relax_worker != nullptr; }
    // The 2D view is still drawing its new image over several frames.
    bool ViewImageInProgress() const;
    // One dab; centre and radius in UV units.
    void ApplyRelaxBrush(float centerU, float centerV, float radius, float strength, bool holdBorders);
    // The frame's relax-brush step at the pointer (press starts a stroke with
    // one undo step; a held button dabs every frame); the release commits.
    void StepRelaxBrushStroke(const ImVec2& pointerUV, bool hovered);
    void EndRelaxBrushStroke();

    // --- objects, hiding and isolation ---------------------------------------
    void SetObjectVisibility(size_t index, bool visible);
    void IsolateObject(size_t index);
    void ShowAllObjects();
    void SetObjectLocked(size_t index, bool locked);
    void SetObjectColor(size_t index, float r, float g, float b);
    void SelectAllObjectElements(size_t index, bool additive);
    void HideSelectedAction();
    void IsolateSelectedAction();
    void ShowAllHiddenAction();
    void ToggleIsolateAction();

    // --- seams --------------------------------------------------------------
    void CutAction();
    void CutClosedLoopAction();
    // Every seam flag cleared as one undo step; islands, 3D seams and the
    // host follow as after a cut.
    void ClearAllSeamsAction();
    void SplitUVSelection();
    void WeldAction(bool islands);
    void MagnetWeldAction();

    // --- command targets ------------------------------------------------------
    void CollectSelectedUVLoops();
    // The cached target corners, rebuilt when stale.
    const std::vector<uint32_t>& SelectedUVLoops();
    // True when the cached target corners must be collected again: marked
    // dirty here, or the shared selection or the document moved since.
    bool SelectedLoopsStale();
    // The gizmo's box and pivot over doc_.targets.selected_uv_loops as they stand.
    void RefreshGizmoBounds();
    std::vector<uint32_t> CollectTargetIslands(bool fallbackToAll, bool preferInverted);
    // Rebuilds the islands when a change left them stale.
    void RefreshIslandsIfDirty();

    // --- island layout -------------------------------------------------------
    void AlignShells(int mode);
    void AlignElements(int mode);
    void FlipSelectedUV(bool flipU, bool flipV, bool mirror);
    void RotateSelectedUV(float degrees);
    void FitSelectedUVTo01();
    void ScaleNonSquareAspect(float scaleU, float scaleV, int corner);

    // --- texel density and UDIM tiles ---------------------------------------
    float MeasureTexelDensity();
    void ApplyTexelDensity(float target);
    void MoveUDIMOffset(float dU, float dV);
    void MoveSelectedUDIM(int tilesU, int tilesV);
    void ScaleToFitTile();

    // --- UV sets across objects ---------------------------------------------
    const std::vector<std::string>& GetCachedUniqueUVSetNames() const;
    const std::string& GetCachedActiveUVSetName() const;
    void RefreshUVSetNameCacheIfNeeded() const;
    void FinalizeUVSetChange(bool liveUVsReloaded);
    void SwitchUVSetByName(const std::string& name);
    void SwitchUVChannel(uint32_t index);
    void SwitchAllObjectsUVChannel(uint32_t index);
    void SwitchObjectUVChannel(size_t object, uint32_t set);
    void SetActiveRenderUVChannel(uint32_t channel);
    void SetObjectActiveRenderUVChannel(size_t object, uint32_t set);
    void AddNewEmptyUVChannel(const char* name);
    void AddDuplicateUVChannel(const char* name);
    void DuplicateUVSetByName(const std::string& source);
    void DeleteUVSetByName(const std::string& name);
    void RemoveActiveUVChannel();
    void RenameGlobalUVSet(const std::string& oldName, const std::string& newName);
    void RenameActiveUVChannel(const char* newName);
    void RenameUVSetOnObject(size_t object, size_t set, const std::string& name);
    void MoveGlobalUVSet(const std::string& name, bool up);
    void MoveActiveUVChannel(int direction);
    void MoveUVSetUp(size_t object, size_t set);
    void MoveUVSetDown(size_t object, size_t set);
    void ClearUVChannel(uint32_t channel);
    void CopyUVChannelTo(uint32_t source, uint32_t target);

    // --- texture resolution and padding --------------------------------------
    void SetUVSetTextureResolution(uint32_t w, uint32_t h);
    void SetUVChannelTargetRes(uint32_t channel, uint32_t res);

    // --- similar-island stacking, bake offsets, snapping --------------------
    void StackSelectedIslands();
    void SelectSimilarIslands(float tolerance);
    void StackSimilarIslands(float tolerance, bool bundle);
    void MatchAndFoldMirroredGeometry(float tolerance, bool bundle);
    void OffsetStackedDuplicates(int dU, int dV);
    void ShelveDuplicatesToUDIM(int tile);
    void RestoreBakedOffsets();
    void SnapTopologyPointEdge();
    void SnapSharedEdgeModularStack();

    // --- H/V constraints, edge alignment, straightening ----------------------
    void ApplyAlignAutoHV(bool markSeams);
    void ApplyAlignVertical();
    void ApplyAlignHorizontal();
    void AutoAlignIslandBordersHV(float thresholdDegrees);
    void AlignShellBySelectedEdges(bool horizontal);
    void StraightenSelectedShell();

    // --- flipped and overlapping polygon finders ----------------------------
    void FocusNextFlippedFace();
    // The pulsing highlight of the focused flipped face; its time runs down
    // every frame it is drawn.
    void DrawFlippedFaceFocus(const ImVec2& origin);
    // Pivot guides, lock lines and the readout box of a modal transform.
    void DrawModalTransformHeadsUp(const ImVec2& origin, const ImVec2& size);
    void ClearFlippedFacesState();
    void SelectOverlappedPolygons();

    // --- stack groups and locks ---------------------------------------------
    bool IsIslandTransformLocked(uint32_t island) const;
    int32_t FindIslandStackGroup(uint32_t island) const;
    void CreateStackGroupFromSelection(const char* name, bool lockStack, bool lockTransformTD);
    void RemoveStackGroup(int32_t id);
    void SelectStackGroup(int32_t id);
    void IsolateStackGroup(int32_t id);
    void ToggleGroupLockStack(int32_t id);
    void ToggleGroupLockTransformTD(int32_t id);
    void ToggleLockSelectedIslandsTransformTD();
    void UnlockAllIslandsTransformTD();
    // Islands with a selected polygon, corner or corner edge, ascending.
    std::vector<uint32_t> CollectSelectedIslandsForStacks() const;

    // --- 2D window state these commands rely on ----------------------------
    void UpdateGizmoPivot();
    void UpdatePolyLightingCache();
    void UpdateIslandBorderCache();
    void UpdateIsland3DAreaCache();
    void RebuildShellTDCache();
    // The shell table's selected flags alone, after a selection change.
    void RefreshShellTDSelection();

    // --- view framing and camera input (UI thread) --------------------------
    // Frames the finite UVs of the visible polygons; the unit tile when there
    // are none.
    void FrameAll();
    // The UV box FrameAll frames for `mesh` with `selection`'s hidden
    // polygons left out (min u, max u, min v, max v).
    static std::array<float, 4> FramingBoundsOf(const SharedMesh& mesh, const SelectionState* selection);
    // Frames the selection's UVs, or everything when nothing is selected.
    void FrameSelected();
    // The canvas size measured by the last frame.
    ImVec2 CanvasSize() const;
    // An eased camera move towards the target over `duration` seconds.
    void StartCameraAnimation(const ImVec2& targetPan, float targetZoom, float duration);
    // One step of the camera move; cancelled by a camera drag, the wheel or
    // the middle button.
    void StepCameraAnimation();
    // The process-wide camera-button memory of the 2D views.
    void UpdateCameraMouseButtons(bool hovered);
    // Wheel, drag bindings, the content clamp and the zoom keys.
    void HandleCameraInput(const ImVec2& origin, bool hovered);
    // The cached content box, recomputed when UVs changed.
    void RefreshContentBounds();
    // The left button drags with a 2D camera binding beyond 9 pixels.
    bool LeftCameraDragActive() const;
    static int RememberedCameraButton();
    static bool RightDragHappened2D();
    static void ResetRightDragHappened2D();
    // A gizmo drag takes over a press the left camera binding claimed.
    static void ForgetLeftCameraButton();
    static void ResetCameraButtonMemory();

    // --- the 2D window ---------------------------------------------------------
    // Takes a 2D renderer from the context (none with a null context).
    bool Init(vesk_uv::render::IRenderer* context);
    // Stops the job and the pack, releases the renderers; before the context goes.
    void Cleanup();
    // One frame of the window; `open` may be null, `title` null or empty.
    void Render(ShmServer& server, bool* open, const char* title);
    bool WasViewportRenderedThisFrame() const;
    // Microseconds spent bringing the renderer's buffers up to date (the
    // rebuilds and uploads before each frame's draw calls), summed over all
    // frames.
    double RendererFeedUsTotal() const { return win_.view.feed_us_total; }
    void RenderComputeProgressHUD(const ImVec2& canvasPos, const ImVec2& canvasSize);
    void RenderPackProgressHUD(const ImVec2& canvasPos, const ImVec2& canvasSize);
    // Settings copied once per frame: texture size, padding, target density.
    void CopyFrameSettings();
    // The UV ranges of a fast upload, merged when under 2048 corners apart.
    std::vector<FastUVDirtyRange> MergedFastRanges() const;
    float BleedWidthUV() const;
    static float ComputeDisplayScale();
    float ComputeZoomFade() const;
    void RefreshShellTDCacheIfNeeded();
    void GizmoPivotRefreshNeeded();

    // The bar geometry of the progress displays.
    struct HudGeometry {
        float s = 1, L = 0, R = 0, P = 0, M = 0, r = 0, B = 0, G = 0, H = 0, W = 0, x = 0, y = 0, D = 0;
    };
    static HudGeometry ComputeHudGeometry(const ImVec2& canvasPos, const ImVec2& canvasSize);
    // The geometry moved off the tile's UDIM labels where the canvas has
    // room: lower, toward the canvas's bottom edge, or else beside them.
    HudGeometry PlacedHudGeometry(const ImVec2& canvasPos, const ImVec2& canvasSize) const;
    std::string ComputeHudTitle() const;

    using PreviewMap = CanvasWindowState::PreviewMap;
    PreviewMap CurrentPreviewMap() const;
    // A box, lasso or paint stroke is in progress.
    bool SelectionGestureActive() const;

    // --- modal transforms (G, R, S) ---------------------------------------------
    using LiveTransform = CanvasDocumentState::LiveTransform;
    static void ApplyTransformToPoint(const LiveTransform& t, float u, float v, float& outU, float& outV);
    // 1 move, 2 rotate, 3 scale; nothing while a job or a pack runs.
    void StartModalTransform(int32_t mode);
    void CancelModalTransform();
    void CommitModalTransform();
    void UpdateModalTransform(const ImVec2& origin);
    LiveTransform ModalTransformValues() const;
    void ApplyLiveTransformLoops(const std::vector<uint32_t>& loops, const std::vector<float>& initialUVs, float tx,
                                 float ty, float pivotU, float pivotV, float angleRadians, float sx, float sy);
    void RestoreLoopsFromInitialUVs(const std::vector<uint32_t>& loops, const std::vector<float>& initialUVs);
    // The editor's Escape: true when something was cancelled.
    bool CancelActiveInteraction();
    bool IsInteractiveDragActive() const;
    // UV-changing commands wait: a job, a pack, a transform, a gizmo drag, a
    // relax stroke, a box or a lasso is under way.
    bool UVEditingBlocked() const;

    using ModalTransformState = CanvasWindowState::ModalTransformState;

    // --- canvas context menu ----------------------------------------------------
    // A right-button release opens the menu unless the press panned the view,
    // a modal transform runs or the live wire owns the button.
    void HandleContextMenuOpening();
    void DrawContextMenu();
    bool RightPressCountsAsCameraDrag() const;
    bool LiveWireOwnsRightButton() const;
    // The right press cancelled a modal transform: its release opens nothing.
    static void SwallowRightRelease();
    // --- display toolbar popups ------------------------------------------------------
    // Picks an image file and installs it as the custom texture of the 2D
    // renderer and the 3D view; true when it was loaded and uploaded.
    bool LoadCustomTextureDialog();
    // The shading, texture and overlays buttons with their popups.
    void DrawDisplayPopups();
    void DrawShadingPopup();
    void DrawTexturePopup();
    void DrawTextureQuickSettings();
    void DrawOverlaysPopup();
    void ResetTextureDefaults();
    // Unloads the custom image from both views; image mode falls back to
    // the symbol checker.
    void ClearCustomTexture();
    // A full-width list entry in the toolbar popups' style with its tag
    // right-aligned; true when clicked.
    static bool DrawListEntry(const char* label, const char* tag, bool current);
    // --- texel density, padding and UV-set toolbar popups ----------------------
    // The toolbar after the display buttons: the texel-density button (only
    // when expanded), padding, UV sets, object colours and the fill badge.
    void DrawTexelPaddingPopups(bool expanded);
    void DrawTexelDensityPopup(vesk_uv::AppSettings& s, bool job);
    void DrawPaddingPopup();
    void DrawUVSetPopup(const std::vector<std::string>& names, const std::string& active, bool job);
    // The popups' target edit: canvas and settings, then the UV marks.
    void SetTargetTexelDensityFromPopup(float texelsPerCm);
    // "Custom Padding per Texture" was switched: the canvas padding follows.
    void ApplyCustomPaddingToggle();
    // The active object's active set name, "UVMap" when either is missing.
    std::string ActiveUVSetNameForToolbar() const;
    size_t ObjectsWithUVSet(const std::string& name) const;
    // The shared "Custom" memory of both resolution combos (tests).
    static void ResetTexelPopupCustomFlags();

    // --- multi-channel inspector -----------------------------------------------
    // The inspector window, once a frame from the main loop for the main
    // canvas; nothing while it is closed.
    void RenderExtraChannelViews();
    void DrawInspector2DPane();
    void DrawInspector3DPane();
    // Uploads the mesh when its identity or counts changed, then refreshes
    // the inspected UVs, seams, selection and borders when any changed.
    void RefreshInspector3D(vesk_uv::render::IRenderer3D& r);
    void HandleInspector3DInput(int paneHeight);
    // Frames the unit tile in the 2D pane's size and the mesh in the 3D camera.
    void ResetInspectorView();
    // The live UVs for the active channel or a channel too short to show,
    // else the inspected channel's own.
    const std::vector<float>& InspectedUVs() const;
    // Grid lines per tile side (0: none) and the 2D pane's polygon stride.
    static int InspectorGridCount(const vesk_uv::AppSettings* s);
    static uint32_t InspectorPolyStride(uint32_t polys);
    using InspectorUploadCache = CanvasWindowState::InspectorUploadCache;

    // --- live wire in the 2D view ------------------------------------------------
    // The seam point nearest the cursor within about radiusPx: seam ends
    // first (a quarter more reach), then seam vertices, then seam edges
    // (the projected point when sliding). The outputs are reset first.
    bool FindBestSeamSnap2D(ImVec2 cursor, ImVec2 canvasOrigin, float radiusPx, bool slideAlongEdges,
                            unsigned& outVertex, ImVec2& outUV, bool& outIsSeamEnd) const;
    // Abandons the chain: its edges deselected, the solver reset.
    void CancelLiveWire();
    // Removes the last waypoint; false when there is none or the tool is off.
    bool UndoLastLiveWirePoint();
    void ClearLiveWirePreviewState();
    // The Wire tool in vertex or edge mode.
    bool LiveWireToolActive() const;
    // The frame's live-wire steps before the press: snap, hover, long press,
    // the grabbed waypoint, keys, right button and preview.
    void StepLiveWire2D(const ImVec2& origin, const ImVec2& mouse, const ImVec2& pointerUV, bool hovered);
    void LiveWirePress();
    // A release without drag adds a waypoint at the snapped or nearest vertex.
    void LiveWireRelease(const ImVec2& origin, const ImVec2& mouse, const ImVec2& pointerUV);
    // The tool is not in use this frame: previews and ids dropped.
    void LeaveLiveWireTool();
    void DrawLiveWire2D(ImDrawList* dl, const ImVec2& origin);
    void SelectConfirmedWire(bool deselectFirst);
    uint32_t WirePickVertex(const ImVec2& pointerUV, float radiusPx) const;
    // The seam vertex the live wire snaps to under the mouse, recorded as the
    // hover snap; kNoVertex when none is in reach.
    unsigned SnapLiveWireToSeam(const ImVec2& mouse, const ImVec2& origin);
    bool WireCornerVisible(uint32_t loop) const;
    ImVec2 WireCornerScreen(uint32_t loop, const ImVec2& origin) const;
    bool WireVertexScreen(uint32_t vertex, const ImVec2& origin, ImVec2& out) const;

    // --- transform preview on the GPU --------------------------------------------
    // A selection, loops and UVs, and no full rebuild of the renderer pending.
    bool ShouldUseGpuTransformPreview() const;
    // The renderer previews an identity map over the loops (or, for whole
    // unlocked islands without stack groups, over the selected polygons).
    void BeginGpuTransformPreview(const std::vector<uint32_t>& loops);
    void UpdateGpuTransformPreview(float tx, float ty, float pivotU, float pivotV, float theta, float sx, float sy);
    // The UV the preview shows for a corner; unchanged when it is not moved.
    ImVec2 TransformPreviewUV(float u, float v, uint32_t loop) const;
    bool PreviewMovesLoop(uint32_t loop) const;
    // Ends the preview and writes the map into the mesh once, as one undo
    // step with pushUndo; an empty loop list only ends the preview.
    void CommitGpuTransformToMesh(const std::vector<uint32_t>& loops, const std::vector<float>& initialUVs, float tx,
                                  float ty, float pivotU, float pivotV, float theta, float sx, float sy,
                                  bool pushUndo);
    // Drops the preview; the mesh is untouched.
    void EndGpuTransformPreviewCancel();

    // --- transform gizmo ----------------------------------------------------------
    // The selection's box on screen, at least 36 pixels a side.
    void GetGizmoScreenBounds(const ImVec2& origin, ImVec2& outMin, ImVec2& outMax, ImVec2& outCenter) const;
    // 0 none, 1 centre (or the box inside), 2 U arrow, 3 V arrow, 4 rotation,
    // 8-11 corners, 12-15 edge middles.
    int32_t HitTestGizmo(const ImVec2& mouse, const ImVec2& origin, bool* outInsideBox) const;
    void UpdateGizmoHover(const ImVec2& origin, bool hovered);
    // True in the frame in which a selection of a big mesh changed: that
    // frame already paid for the selection and its overlays, so the
    // gizmo's corners are collected (and the gizmo shown) from the next
    // frame on. Whoever needs the corners sooner collects them as before.
    bool GizmoWaitsForSelection();
    // UVs of a big mesh moved under a standing selection (a relax's result
    // landing): its gizmo's corners are collected as after a selection
    // change, in a later frame that draws neither view, not in the frame
    // that takes the UVs; a small mesh's at once (UpdateGizmoPivot).
    void GizmoFollowsMovedUVs();
    // A press on the hovered handle starts a drag; false when it is not one.
    bool TryStartGizmoDrag(const ImVec2& origin);
    void UpdateGizmoDrag(const ImVec2& origin);
    // Commits a moved drag as one undo step; true when the press was a still
    // click inside the box (on a handle there too), which then selects as a
    // click.
    bool EndGizmoDrag();
    void CancelGizmoDrag(bool update3D);
    void RenderGizmo(ImDrawList* drawList, const ImVec2& origin);
    // The screen rectangles (min x, min y, max x, max y) of the gizmo's
    // handles, arrows and knob while the window draws it; none otherwise.
    // Texel-density labels keep off them.
    void GizmoHandleRects(const ImVec2& origin, std::vector<ImVec4>& out) const;
    LiveTransform GizmoDragTransform() const;
    // The shared tail of a transform commit after the UVs are written: the
    // active sets, pick caches, pivot, upload range, marks and the host.
    void FinishTransformCommit(const std::vector<uint32_t>& loops, const char* name);

    // --- accessors ---------------------------------------------------------
    SharedMesh& Mesh() { return *doc_.mesh_ptr; }
    const SharedMesh& Mesh() const { return *doc_.mesh_ptr; }
    const std::shared_ptr<SharedMesh>& MeshPtr() const { return doc_.mesh; }
    const char* StatusText() const { return doc_.status_text; }
    void SetStatus(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void SetLiveStatus(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    UndoManager& UndoHistory() { return doc_.undo; }
    const UndoManager& UndoHistory() const { return doc_.undo; }
    UVConstraintManager& Constraints() { return doc_.constraints; }
    const UVConstraintManager& Constraints() const { return doc_.constraints; }

    // --- what the shell, the 3D view and the benches ask of the canvas ------
    void Link(const CanvasLinks& links);
    CanvasLinks Links() const;
    // The links one by one (null until linked).
    SelectionState* Selection() const { return doc_.links.selection; }
    LinkedView3D* View3D() const { return doc_.links.viewport3d; }
    vesk_uv::AppSettings* Settings() const { return doc_.links.settings; }
    ShmServer* Bridge() const { return doc_.links.bridge; }
    vesk_uv::render::IRenderer2D* Renderer2D() const { return win_.view.renderer2d.get(); }
    vesk_uv::render::IRenderer3D* InspectorRenderer3D() const { return win_.inspector.inspector_renderer3d.get(); }
    // The 2D renderer handed out and back (a wrapper around it, for timing).
    std::unique_ptr<vesk_uv::render::IRenderer2D> ReleaseRenderer2D();
    void AdoptRenderer2D(std::unique_ptr<vesk_uv::render::IRenderer2D> renderer);
    // Uploads or a redraw are still to come from the marks.
    bool UploadsPending() const;
    // The UVs are still to be uploaded (whole or as a rebuild).
    bool UVUploadPending() const { return doc_.marks.gpu_rebuild_all || doc_.marks.gpu_uvs_dirty; }
    void RequestRedraw() { doc_.marks.redraw_requested = true; }
    bool RedrawRequested() const { return doc_.marks.redraw_requested; }
    // The next frame frames everything (once it knows its size).
    void RequestFrameAll() { win_.view.frame_all_pending = true; }
    // Asked by the view's menu for one more 2D view; true once per request.
    bool TakeDuplicateRequest();

    int32_t OverlayMode() const { return win_.view.overlay_mode; }
    void SetOverlayMode(int32_t mode) { win_.view.overlay_mode = mode; }
    int32_t WireframeMode() const { return win_.view.wireframe_mode; }
    void SetWireframeMode(int32_t mode) { win_.view.wireframe_mode = mode; }
    bool ShowBorders() const { return win_.view.show_borders; }
    void SetShowBorders(bool on) { win_.view.show_borders = on; }
    bool InspectorOpen() const { return win_.inspector.inspector_open; }
    void SetInspectorOpen(bool open) { win_.inspector.inspector_open = open; }
    // Where the last frame drew the canvas (screen pixels), whether the
    // pointer was over it, and the pointer's UV there.
    ImVec2 CanvasOrigin() const { return ImVec2(win_.view.canvas_origin[0], win_.view.canvas_origin[1]); }
    // The status panel's box as last drawn (min x, min y, max x, max y).
    const std::array<float, 4>& InfoPanelRect() const { return win_.view.info_panel_rect; }
    bool ViewHovered() const { return win_.view.view_hovered; }
    ImVec2 MouseUV() const { return ImVec2(win_.view.mouse_uv[0], win_.view.mouse_uv[1]); }
    Camera2D& Camera() { return win_.view.camera; }
    const Camera2D& Camera() const { return win_.view.camera; }
    bool TransformPreviewActive() const { return win_.transform.transform_preview_active; }
    const ModalTransformState& ModalTransform() const { return win_.transform.modal; }
    // Seconds the delivered-to-host notice still shows.
    float SyncFlashSeconds() const { return doc_.sync_flash_seconds; }

    float TargetTexelDensity() const { return doc_.texture.target_texel_density; }
    void SetTargetTexelDensity(float texelsPerCm) { doc_.texture.target_texel_density = texelsPerCm; }
    void SetPaddingPx(uint32_t px) { doc_.texture.padding_px = px; }
    int32_t IsolatedStackGroup() const { return doc_.islands.isolated_stack_group; }
    // 0 none, 1 unwrap next, 2 pack next, 3 send to the host next.
    uint8_t WorkflowHint() const { return doc_.workflow_hint; }
    void SetWorkflowHint(uint8_t hint) { doc_.workflow_hint = hint; }
    // This canvas last took other UV sets than `mesh` holds now (another
    // revision of them, or another mesh).
    bool UVSetsBehind(const SharedMesh& mesh) const;
    // The whole-mesh distortion and flipped polygons of the last measure.
    struct DistortionFigures {
        bool valid = false;
        float distortion = 0.0f;
        size_t flipped = 0;
    };
    DistortionFigures FlipFigures() const;

    bool JobRunning() const { return jobs_.job.job_running.load(std::memory_order_acquire); }
    bool JobDone() const { return jobs_.job.job_done.load(std::memory_order_acquire); }
    float JobProgress() const { return jobs_.job.job_progress.load(std::memory_order_relaxed); }
    // The record of the last job; read it only once the job is done.
    const AsyncComputeJob& JobRecord() const { return jobs_.job.job; }
    bool PackRunning() const { return jobs_.pack.pack_running.load(std::memory_order_acquire); }
    bool PackFinished() const { return jobs_.pack.pack_finished.load(std::memory_order_acquire); }
    float PackProgress() const { return jobs_.pack.pack_progress.load(std::memory_order_relaxed); }
    bool PackPreviewReady() const { return jobs_.pack.pack_preview_ready.load(std::memory_order_acquire); }

    bool LiveSlimActive() const { return jobs_.relax.live_slim_active; }
    bool SpacebarRelaxActive() const { return jobs_.relax.spacebar_relax_active; }
    bool HoldBorders() const { return jobs_.relax.hold_borders; }
    void SetHoldBorders(bool on) { jobs_.relax.hold_borders = on; }
    float RelaxBrushStrength() const { return jobs_.relax.relax_brush_strength; }
    void SetRelaxBrushStrength(float strength) { jobs_.relax.relax_brush_strength = strength; }
    // How far the interactive relax modes got.
    struct InteractiveRelaxFigures {
        int32_t live_iterations = 0;  // Live SLIM, since it started
        int32_t live_calls = 0, live_calls_per = 0;
        bool live_worker_idle = false;  // its worker's solver stopped
        int32_t hold_iterations_done = 0, hold_iterations_requested = 0;
        bool hold_converged = false;
        // The hold's UVs are the mesh's; its measure may still run.
        bool hold_landed = false;
    };
    InteractiveRelaxFigures RelaxFigures() const;
    // What the running hold-Space relax works on.
    const std::vector<uint32_t>& SpacebarTargets() const { return jobs_.relax.spacebar_targets; }
    const UVConstraintManager& SpacebarConstraints() const { return jobs_.relax.spacebar_constraints; }
    const SlimOptimizer& Slim() const { return jobs_.relax.slim; }

    // --- cached coverage figures ------------------------------------------
    using CoverageIslandSum = CanvasDocumentState::Coverage::CoverageIslandSum;
    using LiveCoverage = CanvasDocumentState::Coverage::LiveCoverage;
    // Takes the sums for a live transform of `loops` about to start.
    void BeginLiveCoverage(const std::vector<uint32_t>& loops);
    // Tile 1001's fill from those sums; false when they do not apply.
    bool LiveTileCoverage(float& out) const;

    // --- pick cache and hover state of the 2D view --------------------------
    using TargetWeldState = CanvasWindowState::TargetWeldState;

    // --- hold-Space relax ------------------------------------------------------
    using SlimWarmKey = CanvasJobState::InteractiveRelax::SlimWarmKey;
    bool TakeSpacebarIterate();
    void LandSpacebarRelax();
    // The UVs the worker handed back, before their measure; false when they
    // wait for the end (nothing made, another mesh, Live SLIM on).
    bool LandSpacebarRelaxUVs(RelaxWorker& worker);
    // At the release: the last published iterate is the result, so it
    // lands at once, while the worker still cuts its call in flight; false
    // when it cannot (as above, or nothing was published).
    bool LandSpacebarRelaxAtStop(RelaxWorker& worker);
    // What a landing does once the mesh holds the hold's final UVs.
    void NoteSpacebarUVsLanded(int iterationsDone, int iterationsRequested);
    // The landing's frame uploads the UVs as an iterate's frame does; the
    // whole-UV refresh follows a frame later and the overlays' the frame
    // after (Flush: both now).
    void StageSpacebarLandingRefresh(bool uvsWereDirty, bool overlaysWereDirty);
    void StepSpacebarLandingRefresh();
    // While Space is held, gives back one of the figures an iterate made
    // stale at each poll that follows a poll without a new iterate, once
    // the view is not drawing one in parts.
    void StepHeldIterateFigures();
    void FlushSpacebarLandingRefresh();
    // The hold's undo step, once the worker has filled its arrays: pushed
    // before any of the hold's UVs land.
    void PushSpacebarUndoStep(RelaxWorker& worker);

    // --- intake measure --------------------------------------------------------
    using IntakeMeasure = CanvasDocumentState::IntakeMeasure;
    void StartIntakeMeasure(const SharedMesh& mesh);
    void LaunchIntakeMeasure();
    void PollIntakeMeasure();

    // --- per-frame state of the 2D window --------------------------------------
    bool LiveSlimOnWorker() const;
    void StartLiveWorker();
    void StaleLiveWorker();
    void StepLiveSlimOnWorker();
    void TakeLiveSlimIterate();
    void FinishLiveSlimPause(vesk_uv::FoldoverRepairResult&& r);
    void StartPackMeasure(const char* op, double ms, int iterations);
    void PollPackMeasure();
    // Waits for a pending measure and publishes it.
    void FinishPackMeasure();
};
