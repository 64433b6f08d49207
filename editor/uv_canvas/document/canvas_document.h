#pragma once
// The document part's functions beside UVCanvas' members: what the jobs and
// the window read of the document and ask it to do, and the steps the
// document's own commands share. Each takes the canvas, touches only the
// document's record (CanvasRecords::Doc) and asks the other parts through
// their functions.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "editor/uv_canvas/canvas_records.h"
#include "editor/uv_canvas/document/stale_uv_figures.h"

// --- what the other parts read of the document -------------------------------
inline float LastDistortion(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).figures.last_distortion; }
inline uint32_t LastFlippedCount(const UVCanvas& canvas) {
    return CanvasRecords::Doc(canvas).figures.last_flipped_count;
}
inline const std::vector<uint32_t>& FlippedPolys(const UVCanvas& canvas) {
    return CanvasRecords::Doc(canvas).figures.flipped_polys;
}
inline uint64_t CanvasRevision(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).marks.canvas_revision; }
inline uint32_t TextureWidth(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).texture.texture_width; }
inline uint32_t TextureHeight(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).texture.texture_height; }
inline uint32_t PaddingPx(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).texture.padding_px; }
inline uint32_t MipLevels(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).texture.mip_levels; }
inline bool BleedFlag(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).texture.bleed_flag; }
inline const std::vector<vesk_uv::render::BorderLoopEdge>& IslandBorderEdges(const UVCanvas& canvas) {
    return CanvasRecords::Doc(canvas).caches.border_edges;
}
inline const std::vector<uint8_t>& LoopOnBorder(const UVCanvas& canvas) {
    return CanvasRecords::Doc(canvas).caches.loop_on_border;
}

// The target corners as last collected (SelectedUVLoops collects them
// again when stale) and the gizmo box and pivot taken with them.
inline const std::vector<uint32_t>& CollectedUVLoops(const UVCanvas& canvas) {
    return CanvasRecords::Doc(canvas).targets.selected_uv_loops;
}
inline bool GizmoValid(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).targets.gizmo_valid; }
inline const std::array<float, 4>& GizmoBounds(const UVCanvas& canvas) {
    return CanvasRecords::Doc(canvas).targets.gizmo_bounds;
}
inline const std::array<float, 2>& GizmoPivot(const UVCanvas& canvas) {
    return CanvasRecords::Doc(canvas).targets.gizmo_pivot;
}
inline bool UVIslandsStale(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).marks.uv_islands_dirty; }
inline bool RendererRebuildPending(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).marks.gpu_rebuild_all; }
inline bool SelectionUploadPending(const UVCanvas& canvas) {
    return CanvasRecords::Doc(canvas).marks.selection_upload_dirty;
}
inline bool GizmoPivotStale(const UVCanvas& canvas) { return CanvasRecords::Doc(canvas).targets.gizmo_pivot_dirty; }
inline float AutoAlignThresholdDegrees(const UVCanvas& canvas) {
    return CanvasRecords::Doc(canvas).auto_align_threshold_deg;
}
inline const IslandKeyAnchors& IslandAnchors(const UVCanvas& canvas) {
    return CanvasRecords::Doc(canvas).islands.island_anchors;
}

// A frame is asked for by what the marks still hold (a redraw, the host
// notice, uploads, island rebuilds) or by the flipped-face focus.
bool MarksAskForFrames(const UVCanvas& canvas);

// --- what the other parts ask the document to do -----------------------------
// The caches rebuilt on demand: the marks make them stale, whoever
// rebuilds one says so.
// ShellTDSelection: only the shell table's selected flags (a selection
// change); ShellTD: the whole table.
enum class CanvasCache : uint8_t { IslandBorders, IslandAreas, ShellTD, ShellTDSelection, UVBounds, Inspector };

bool CacheStale(const UVCanvas& canvas, CanvasCache cache);
void MarkCacheStale(UVCanvas& canvas, CanvasCache cache);
void CacheRefreshed(UVCanvas& canvas, CanvasCache cache);

// Tile and selection coverage are counted again.
void MarkCoverageStale(UVCanvas& canvas);

// Whether tile and selection coverage are to be counted again, kept across
// a step that marks them stale where the coverage did not change (a move or
// a turn that takes no corner into another tile keeps every area).
struct CoverageMarks {
    bool tile = true;
    bool selected = true;
};
CoverageMarks CurrentCoverageMarks(const UVCanvas& canvas);
void PutCoverageMarksBack(UVCanvas& canvas, CoverageMarks marks);

// The target corners and the gizmo pivot are collected again.
void MarkTargetsStale(UVCanvas& canvas);

// The live relax overlays are refreshed, with or without the UVs they
// carry to the renderer.
void MarkLiveOverlaysStale(UVCanvas& canvas, bool carryUVs);

// A live transform moved corners this frame: the live overlays and the
// coverage follow.
void MarkLiveTransformDrawn(UVCanvas& canvas);

// The renderer's copy of the UVs equals the mesh everywhere: nothing
// waits to be sent and no UVs are held only on the GPU.
bool RendererHoldsMeshUVs(const UVCanvas& canvas);

// A committed move of corners lo..hi: the marks of MarkUVsOnlyDirty with
// the upload narrowed to that range (merged with one still pending), and
// the island metrics kept when keepIslandMetrics and nothing else asked
// for them.
void MarkUVsMovedInRange(UVCanvas& canvas, uint32_t lo, uint32_t hi, bool keepIslandMetrics);

// The selection's upload and the overlay buffers are rebuilt.
void MarkSelectionUploadStale(UVCanvas& canvas);
// Only the overlay buffers are rebuilt (a view-windowed list follows moved
// UVs); the selection's flags stand.
void MarkOverlayBuffersStale(UVCanvas& canvas);
// The renderer's whole-UV refresh and its overlay refresh, as pending now.
struct PendingViewRefresh {
    bool uvs = false, overlays = false;
};
PendingViewRefresh PendingUVAndOverlayRefresh(const UVCanvas& canvas);
// Holds back the refreshes asked for since `before` (not those pending then,
// nor a whole rebuild): the UVs go up the live relax's way meanwhile. Gives
// which were held; GiveBackUVRefresh asks for the whole-UV one again (the
// revisions were counted when it was first asked for), MarkOverlayBuffersStale
// the other.
PendingViewRefresh HoldBackUVAndOverlayRefresh(UVCanvas& canvas, PendingViewRefresh before);
void GiveBackUVRefresh(UVCanvas& canvas);
// The figures read from the UVs that are stale now.
StaleUVFigures PendingUVFigures(const UVCanvas& canvas);
// Holds back those asked for since `before` (not those pending then); gives
// which were held, to be added to `held`.
void HoldBackUVFigures(UVCanvas& canvas, StaleUVFigures before, StaleUVFigures& held);
// Asks again for the first figure `held` holds (the fill, the coverage, the
// densities), or for all of them, and takes them off it.
void GiveBackOneUVFigure(UVCanvas& canvas, StaleUVFigures& held);
void GiveBackUVFigures(UVCanvas& canvas, StaleUVFigures& held);

// The selection's islands are rebuilt now, with the caches made from them.
void RebuildUVIslandsNow(UVCanvas& canvas);

// The targets are gathered again if they are stale; if only the gizmo box
// is, it is measured again over the corners already gathered.
void RefreshGizmoIfStale(UVCanvas& canvas);

// A committed transform of the target corners `loops`: they stay the
// targets (the selection stands, and every corner that shared a target's UV
// moved with it), and only their box is measured anew, instead of a second
// gathering over the selection and every vertex's corners. Anything else
// (the selection changed meanwhile, other corners) gathers anew.
void KeepMovedCornersAsTargets(UVCanvas& canvas, const std::vector<uint32_t>& loops);

// The shared selection changed since this canvas last followed it.
bool SelectionMovedUnseen(const UVCanvas& canvas);

// The gizmo box while a drag moves it.
void SetGizmoBox(UVCanvas& canvas, const std::array<float, 4>& bounds, const std::array<float, 2>& pivot);

// The figures of an interactive relax step.
void NoteRelaxFigures(UVCanvas& canvas, float distortion, uint32_t flips);
void ForgetFlippedPolys(UVCanvas& canvas);

// A job's flipped polygons: navigation starts again from the first, and
// the 3D view drops its highlight when there are none.
void StoreFlippedPolys(UVCanvas& canvas, std::vector<uint32_t>&& flipped);

// This canvas has taken the UV sets at `revision`.
void SeeUVSetRevision(UVCanvas& canvas, uint64_t revision);

// The live transform the coverage counts from its starting sums.
void NoteLiveTransform(UVCanvas& canvas, const UVCanvas::LiveTransform& transform, const uint32_t* loops);

// --- the document's steps ---------------------------------------------------
// One border edge of an island for the H/V alignment.
struct HVEdge {
    uint32_t a, b, va, vb;
    float length;
};

// True when the overlay lists of a frame that sent the UVs wait for the next.
bool FeedRenderer2D(UVCanvas& canvas);
void RefreshOverlayBuffers(UVCanvas& canvas);

// The marks a relax step sets: what depends on the UVs shown, and what
// the renderers and caches derive from the UVs' content.
void MarkUVPreviewChanged(UVCanvas& canvas);
void MarkRelaxedUVsChanged(UVCanvas& canvas);
void MarkUVContentChanged(UVCanvas& canvas);
void TakeFlipStats(UVCanvas& canvas, vesk_uv::FoldoverRepairResult&& r);

// The hand-back steps a landing job and a landing pack share: the undo
// step captured at their start (our history first cleared when another
// view edited meanwhile), the whole-mesh distortion and flipped faces,
// and the document token (kept while this canvas' pack still runs).
void LandCapturedUndoStep(UVCanvas& canvas, UndoState&& before);
void ReleaseDocumentUnlessPackRuns(UVCanvas& canvas);

// Drops the transient results of the previous mesh (flipped faces, the
// pack's leftovers) on an intake of another mesh or topology.
void DropTransientMeshState(UVCanvas& canvas);

// `partsLater`: the lighting and the measure's start are left pending
// for MakePendingIntakeParts (TakeMeshBeside's helper).
void FinalizeUpdatedMesh(UVCanvas& canvas, bool sameObject, bool frameAll, bool partsLater = false);
void MakePendingIntakeParts(UVCanvas& canvas);
void MoveInMesh(UVCanvas& canvas, SharedMesh&& mesh, bool frameAll, bool partsLater);

// Counts one committed edit of the document by this canvas; the second
// also counts it as a change of more than UVs.
void BumpDocumentRevision(UVCanvas& canvas);
void BumpDocumentStructure(UVCanvas& canvas);

// The marks of MarkDirty and MarkUVsOnlyDirty without counting an edit.
void MarkEverythingStale(UVCanvas& canvas);
void MarkUVsStale(UVCanvas& canvas, bool keepPickCaches, bool gpuHoldsUVs);
void MarkSeamsStale(UVCanvas& canvas);

// One contiguous span of corners the relax brush moved, folded into the
// single pending range (or queued behind a range list).
void MarkUVsFastDirtySpan(UVCanvas& canvas, const UVCanvas::FastUVDirtyRange& span);

// False when another view changed the document since our last step.
bool HistoryIsCurrent(const UVCanvas& canvas);
void StepHistory(UVCanvas& canvas, bool redo);
void RunInUploadBatch(UVCanvas& canvas, const std::function<void()>& work);
void FinishCut(UVCanvas& canvas, const char* status);
void WeldTail(UVCanvas& canvas);
uint32_t LoopPoly(const UVCanvas& canvas, uint32_t loop);
void SnapshotIslandKeys(const UVCanvas& canvas);
UVStackGroup* FindStackGroupById(UVCanvas& canvas, int32_t id);
bool LayoutCommandBlocked(const UVCanvas& canvas);

// The frame's tail of a layout edit: marks, 3D view, selection, host.
void FinishLayoutEdit(UVCanvas& canvas, bool storeSets);
bool LoopObjectLocked(const UVCanvas& canvas, uint32_t loop);
bool MirrorAndWeldAcrossSeam(UVCanvas& canvas);

// Texture size the density commands work at (at least 64 a side).
void TexelResolution(const UVCanvas& canvas, uint32_t& w, uint32_t& h);
const char* TexelUnit(const UVCanvas& canvas, float density, float& shown);

// The tail of a command that moved islands' UVs.
void FinishIslandMove(UVCanvas& canvas);

// Live UVs into the active sets (with the default object ensured), and
// back after a change, with one revision step.
void StoreUVSets(UVCanvas& canvas);
void ReloadUVSets(UVCanvas& canvas);
void MoveUVSetOnObject(UVCanvas& canvas, size_t object, size_t set, bool up);
std::vector<uv_ops::IslandSimilaritySignature> AllIslandSignatures(const UVCanvas& canvas);
bool StackingBlocked(const UVCanvas& canvas);
void FinishStackEdit(UVCanvas& canvas, bool moved);
void TranslateIsland(UVCanvas& canvas, uint32_t island, float du, float dv);
void SelectIslandPolys(UVCanvas& canvas, uint32_t island);

// A new linked stack group over the islands; returns its id.
int32_t BundleStack(UVCanvas& canvas, const char* fmt, const std::vector<uint32_t>& islands);
void ApplyAlignmentToIsland(UVCanvas& canvas, uint32_t island, const RigidAlignment2D& alignment);
void ConstrainHVEdges(UVCanvas& canvas, const std::vector<HVEdge>& list, bool horizontal, uint32_t island,
                      size_t& counted);
void MarkChainsChanged(UVCanvas& canvas);
void ApplyAlignAxis(UVCanvas& canvas, bool vertical);

// Unlocked, visible polygons of the flagged islands, for a relax.
std::vector<uint32_t> RelaxTargetsOf(const UVCanvas& canvas, const std::vector<uint8_t>& targetIslands);

// Visits every corner of every polygon of the island.
template <class F>
void ForIslandCorners(const UVCanvas& canvas, uint32_t island, F&& f) {
    const SelectionState& sel = *canvas.Selection();
    const uint32_t L = canvas.Mesh().L;
    for (uint32_t p : sel.GetIslandPolys(island)) {
        if (p + 1 >= sel.poly_loop_offsets.size()) continue;
        for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1] && l < L; ++l) f(l);
    }
}

// Rotate's and fit's targets: cached corners, or every visible corner,
// without locked islands and locked objects.
std::vector<uint32_t> CollectUnlockedTargets(UVCanvas& canvas);
