// The edit-command frame: the busy guard, undo and redo, and the host
// notification every committed edit ends with.

#include <new>
#include <string>

#include "bridge/shm_server.h"
#include "diag/commit_profiler.h"
#include "diag/crash_logger.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "platform/platform_heap.h"
#include "platform/platform_out_of_memory.h"
#include "platform/platform_memory_room.h"

using vesk_uv::CommitProfiler;
using vesk_uv::diag::CrashLogger;

bool UVCanvas::IsJobBusy() const {
    return JobRunning() || JobDone();
}

bool UVCanvas::IsDocumentBusy() const {
    if (IsJobBusy()) return true;
    // A pack that runs, or finished and was not taken yet, lays its layout
    // over the mesh at the start of a frame: edits made meanwhile would be
    // lost.
    if (PackRunning() || PackFinished())
        return true;
    // A hold-Space relax's worker runs on a snapshot until it lands.
    if (SpacebarRelaxBusy()) return true;
    return doc_.document->IsBusyFor(this);
}

bool UVCanvas::IsEditBusy() const {
    // A transform or gizmo drag holds starting UVs (its cancel or commit
    // rewrites them), a relax stroke or a box or lasso is under way: an
    // edit in between would be partly overwritten or act on a moving target.
    return IsDocumentBusy() || InteractionHoldsUVs();
}

bool HistoryIsCurrent(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas); return doc.seen.document_revision_seen == doc.document->Revision(); }

void UVCanvas::PushUndo(bool uvSetChange) {
    if (std::optional<UndoState> before = CaptureUndoStep(uvSetChange)) PushCapturedUndoStep(std::move(*before));
}

std::optional<UndoState> UVCanvas::CaptureUndoStep(bool uvSetChange, UndoState* room) {
    if (JobRunning()) return std::nullopt;
    CommitProfiler::ScopedStage stage(CommitProfiler::kStageUndo);
    SyncSlimUVsToMeshIfClean();
    if (!doc_.links.selection) return std::nullopt;
    if (room) return UndoManager::CaptureState(Mesh(), *doc_.links.selection, &doc_.constraints, uvSetChange, std::move(*room));
    return UndoManager::CaptureState(Mesh(), *doc_.links.selection, &doc_.constraints, uvSetChange);
}

void UVCanvas::PushCapturedUndoStep(UndoState&& before) {
    if (JobRunning()) return;
    LandCapturedUndoStep(*this, std::move(before));
}

void LandCapturedUndoStep(UVCanvas& canvas, UndoState&& before) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (!HistoryIsCurrent(canvas)) {
        // Another view edited the document since our last step: our older
        // steps would undo its edits too.
        doc.undo.Clear();
        doc.seen.document_revision_seen = doc.document->Revision();
    }
    doc.undo.PushCaptured(std::move(before), canvas.Mesh().L);
}

UVCanvas::DocumentStamp UVCanvas::StampDocument() const {
    const SharedMesh& mesh = Mesh();
    return {DocumentRevision(), mesh.mesh_id, mesh.topology.get(), mesh.topology_revision};
}

bool UVCanvas::DocumentStillIs(const DocumentStamp& s) const {
    // Any edit, undo, intake or change of geometry since the stamp (in this
    // canvas or in another on the same mesh) makes it stale.
    const SharedMesh& live = Mesh();
    return s.revision == DocumentRevision() && s.mesh_id == live.mesh_id && s.topology == live.topology.get() &&
           s.topology_revision == live.topology_revision;
}

void ReleaseDocumentUnlessPackRuns(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (!canvas.PackRunning()) doc.document->Release(&canvas);
}

void UVCanvas::RecordSelectionStep(const SelectionUndoSnapshot& before) {
    if (JobRunning() || !doc_.links.selection) return;
    doc_.undo.PushSelectionStep(before, *doc_.links.selection);
}

namespace {

// A full state written back into the mesh: everything derived from it is
// made again.
void RefreshAfterStateWritten(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    SharedMesh& mesh = canvas.Mesh();
    ++mesh.uv_set_revision;
    doc.seen.uv_set_revision_seen = mesh.uv_set_revision;
    canvas.MarkSlimDirty();
    doc.marks.island_area_dirty = true;
    doc.marks.island_caches_dirty = true;
    doc.marks.uv_islands_dirty = false;
    canvas.RederiveIslandKeyedState();
    canvas.MarkDirty();
    if (doc.links.viewport3d) doc.links.viewport3d->SyncUVSetsFromMesh(mesh);
    if (canvas.LiveSlimActive()) canvas.ReinitLiveSlim();
    canvas.UpdateGizmoPivot();
}

}  // namespace

void StepHistory(UVCanvas& canvas, bool redo) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (canvas.IsEditBusy() || !doc.links.selection) return;
    if (!HistoryIsCurrent(canvas)) {
        doc.undo.Clear();
        doc.seen.document_revision_seen = doc.document->Revision();
        canvas.SetStatus("%s unavailable: the mesh was edited in another view", redo ? "Redo" : "Undo");
        return;
    }
    bool selectionOnly = false;
    std::string message;
    SharedMesh& mesh = canvas.Mesh();
    const bool stepped = redo ? doc.undo.Redo(mesh, *doc.links.selection, &doc.constraints, &selectionOnly, &message)
                              : doc.undo.Undo(mesh, *doc.links.selection, &doc.constraints, &selectionOnly, &message);
    if (!stepped) {
        if (!message.empty()) canvas.SetStatus("%s", message.c_str());
        return;
    }
    if (selectionOnly) {
        doc.links.selection->path_anchor_edge = SelectionState::kNone;
        doc.links.selection->path_anchor_poly = SelectionState::kNone;
        ClearPathPreviews(canvas);
        canvas.SyncSelectionTo3D();
        canvas.UpdateGizmoPivot();
        canvas.SetStatus(redo ? "Redo: Selection step" : "Undo: Selection step");
        return;
    }
    RefreshAfterStateWritten(canvas);
    canvas.NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM);
    CrashLogger::RecordBreadcrumb("UNDO", redo ? "Redo mesh/UV step (rev=%llu)" : "Undo mesh/UV step (rev=%llu)",
                                  static_cast<unsigned long long>(mesh.uv_set_revision));
    CrashLogger::SetLastOperation(redo ? "Redo" : "Undo");
    canvas.SetStatus(redo ? "Redo performed" : "Undo performed");
}

void UVCanvas::OpenRefusableStep() { doc_.undo.OpenMark(); }

void UVCanvas::KeepRefusableStep() { doc_.undo.CloseMark(); }

void UVCanvas::RefuseStepForMemory(const char* what) {
    // Each part may itself run short again: what it could not do is left,
    // and the message is written all the same (into the status' own array).
    try {
        // A job's interactions are its own; the rest end as Escape ends them.
        if (!JobRunning()) CancelActiveInteraction();
    } catch (const std::bad_alloc&) {
    }
    bool restored = false;
    try {
        restored = doc_.links.selection && doc_.undo.RollBackToMark(Mesh(), *doc_.links.selection, &doc_.constraints);
    } catch (const std::bad_alloc&) {
    }
    doc_.undo.CloseMark();
    try {
        if (restored) {
            RefreshAfterStateWritten(*this);
            SyncSelectionTo3D();
        } else {
            doc_.marks.island_area_dirty = true;
            doc_.marks.island_caches_dirty = true;
            MarkDirty();
        }
    } catch (const std::bad_alloc&) {
    }
    // What the step had taken goes back to the system at the next frame's
    // end; the handler's reserve is taken again for the next failure.
    plyra::platform::AskToGiveBackFreeHeap();
    plyra::platform::RestoreAllocationReserve();
    bool measured = false;
    plyra::platform::MemoryRoom room{};
    try {
        room = plyra::platform::QueryAllocationRoom();
        measured = room.free_bytes > 0;
    } catch (const std::bad_alloc&) {
    }
    if (measured && room.free_bytes >= (1ull << 30))
        SetStatus("Not enough memory to %s (%.1f GB free): nothing was changed", what,
                  double(room.free_bytes) / double(1ull << 30));
    else if (measured)
        SetStatus("Not enough memory to %s (%llu MB free): nothing was changed", what,
                  static_cast<unsigned long long>(room.free_bytes >> 20));
    else
        SetStatus("Not enough memory to %s: nothing was changed", what);
    CrashLogger::RecordBreadcrumb("MEMORY", "Refused for memory: %s", what);
}

void UVCanvas::Undo() { StepHistory(*this, false); }
void UVCanvas::Redo() { StepHistory(*this, true); }

void UVCanvas::NotifyBridgeActionCommitted(PlyraBridgeActionType action) {
    if (!doc_.links.bridge || doc_.links.bridge->suppress_count != 0) return;
    if (action != PLYRA_ACTION_MANUAL_SYNC && !doc_.links.bridge->IsAutoSyncEnabled()) return;
    SharedMesh& mesh = Mesh();
    if (mesh.uvs.empty() || mesh.L == 0) return;
    CommitProfiler::ScopedStage stage(CommitProfiler::kStageShmWrite);
    SyncSlimUVsToMeshIfClean();
    mesh.SaveActiveUVsToActiveSets(false);
    doc_.links.bridge->NotifyBridgeActionCommitted(action, mesh);
}

void UVCanvas::ApplyTransformToBlender(ShmServer& bridge) {
    SharedMesh& mesh = Mesh();
    if (JobRunning() || mesh.uvs.empty()) return;
    SyncSlimUVsToMeshIfClean();
    if (mesh.uv_channels.size() > 1 && mesh.active_uv_channel < mesh.uv_channels.size())
        mesh.uv_channels[mesh.active_uv_channel].uvs = mesh.uvs;
    mesh.SaveActiveUVsToActiveSets(false);
    const size_t uvFloats = std::min<size_t>(mesh.uvs.size(), 2ull * mesh.L);
    const size_t seamBytes = std::min<size_t>(mesh.seams.size(), mesh.E);
    if (bridge.WriteUVsBack(std::span<const float>(mesh.uvs.data(), uvFloats),
                            std::span<const uint8_t>(mesh.seams.data(), seamBytes), &mesh,
                            PLYRA_ACTION_MANUAL_SYNC, 1)) {
        doc_.sync_flash_seconds = 3.5f;
        doc_.workflow_hint = 0;
        const size_t channels = mesh.uv_channels.size() > 1 ? mesh.uv_channels.size() : 1;
        SetStatus("Applied UVs (%zu ch) & Seams to %s (Mesh #%u)", channels, BridgeHostName(bridge.host_kind),
                  mesh.mesh_id);
    } else {
        // The bridge's own sentence says why (the full text also stands in
        // the status pill's tooltip).
        SetStatus("Error: Failed to write to Shared Memory: %s", bridge.last_error.c_str());
    }
}

CommitProfileScope::CommitProfileScope(const char* name) : open_(CommitProfiler::IsEnabled()) {
    if (open_) CommitProfiler::BeginAction(name);
}

CommitProfileScope::~CommitProfileScope() {
    if (open_) CommitProfiler::EndAction();
}
