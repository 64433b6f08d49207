// Change tracking: the marks with which every edit tells the renderers, the
// caches and the 3D view what changed. Marks only set flags; the 2D window's
// frame rebuilds what they ask for once per frame.

#include "editor/uv_canvas/uv_canvas.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/document/kept_chunk_gather.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "render/renderer_2d.h"

// Counts one edit of the shared document and needs doc.document to be set. If the document was at
// 7, with 7 seen and 6 drawn, the seen value moves on with the bump while the drawn one stays at
// 6, so FollowOtherViewsEdits still picks up the other view's edit.
void BumpDocumentRevision(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    // Must be read before Bump, since it is what tells whether this view was up to date until now.
    const uint64_t before = doc.document->Revision();
    const uint64_t now = doc.document->Bump();
    // Only an unbroken chain of our own edits keeps our history valid; a
    // revision that moved under us stays visibly behind. The same for what
    // our marks account for: another view's edit before this one is still
    // to be followed.
    if (doc.seen.document_revision_seen == before) doc.seen.document_revision_seen = now;
    if (doc.seen.document_revision_drawn == before) doc.seen.document_revision_drawn = now;
}

// The structure counter separates edits that need a full rebuild from those that move UVs or
// seams. Views that find it changed take the MarkEverythingStale path in FollowOtherViewsEdits.
void BumpDocumentStructure(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    const uint64_t before = doc.document->StructureRevision();
    const uint64_t now = doc.document->BumpStructure();
    if (doc.seen.document_structure_drawn == before) doc.seen.document_structure_drawn = now;
}

// Compares the document's counters with those this view has accounted for and raises the marks for
// the difference. It uses the Stale functions, which leave the document's counters alone; the Mark
// versions would count following as a new edit, and two views would then keep following each
// other.
void UVCanvas::FollowOtherViewsEdits() {
    if (!doc_.document) return;
    const uint64_t revision = doc_.document->Revision(), structure = doc_.document->StructureRevision();
    if (revision == doc_.seen.document_revision_drawn && structure == doc_.seen.document_structure_drawn) return;
    const bool rebuild = structure != doc_.seen.document_structure_drawn;
    // Both counters are recorded together, so several edits by other views since the last call are
    // followed in one go.
    doc_.seen.document_revision_drawn = revision;
    doc_.seen.document_structure_drawn = structure;
    // Our solver's prepared state and warm starts describe the old UVs.
    MarkSlimDirty();
    if (rebuild) {
        MarkEverythingStale(*this);
        return;
    }
    // UVs, and with them seams and island borders, may have moved; the other
    // view keeps the shared pick cache right.
    MarkUVsStale(*this, true, false);
    MarkSeamsStale(*this);
}

// A bare redraw request counts as pending too, even when there is nothing to upload.
bool UVCanvas::UploadsPending() const {
    return doc_.marks.gpu_rebuild_all || doc_.marks.gpu_uvs_dirty || doc_.marks.gpu_fast_ranges_pending || doc_.marks.renderer_dirty_bits != 0 ||
           doc_.marks.redraw_requested;
}

// The heaviest mark: both document counters move, so other views rebuild as well, and then
// everything in this view is marked.
void UVCanvas::MarkDirty() {
    BumpDocumentRevision(*this);
    BumpDocumentStructure(*this);
    MarkEverythingStale(*this);
}

// Marks this view only and leaves the document's counters alone, which lets FollowOtherViewsEdits
// use it for edits made elsewhere.
void MarkEverythingStale(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    ++doc.marks.canvas_revision;
    doc.marks.renderer_dirty_bits |= UVCanvas::kMarkAll;
    doc.marks.gpu_rebuild_all = true;
    // A resident flag left over from a GPU relax would claim that the GPU already has the UVs;
    // after a full change it must not survive.
    doc.marks.gpu_uvs_resident = false;
    doc.marks.inspector_dirty = true;
    if (canvas.Renderer2D()) canvas.Renderer2D()->InvalidateSharedUVStamps();
    if (doc.links.viewport3d) doc.links.viewport3d->MarkUVMetricsDirty();
    doc.marks.island_caches_dirty = true;
    doc.targets.selected_loops_dirty = true;
    doc.targets.gizmo_pivot_dirty = true;
    doc.marks.gpu_borders_dirty = true;
    doc.marks.island_area_dirty = true;
    doc.marks.overlay_buffers_dirty = true;
    doc.marks.uv_bounds_dirty = true;
    doc.marks.shell_td_dirty = true;
    doc.marks.uv_set_cache_dirty = true;
    SelectionShapes::Invalidate2D();
    doc.marks.tile_coverage_dirty = true;
    doc.marks.selected_coverage_dirty = true;
}

void UVCanvas::MarkUVsOnlyDirty(bool keepPickCaches, bool gpuHoldsUVs) {
    // UVs the GPU already holds keep the relax modes' warm state (the
    // canvas revision) but are still an edit of the document.
    BumpDocumentRevision(*this);
    MarkUVsStale(*this, keepPickCaches, gpuHoldsUVs);
}

// Marks moved UVs in this view without counting an edit. It resets the upload range and the keep
// flags to the most cautious values, so a caller that can promise more, such as
// MarkUVsMovedInRange, must set them after this call.
void MarkUVsStale(UVCanvas& canvas, bool keepPickCaches, bool gpuHoldsUVs) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    // An upload still owed from a CPU edit must not be cancelled by a later step whose UVs the GPU
    // holds: in that case resident stays false and the upload goes ahead.
    const bool pendingNonResident = doc.marks.gpu_uvs_dirty && !doc.marks.gpu_uvs_resident;
    const bool resident = gpuHoldsUVs && !pendingNonResident;
    // Resident UVs leave the canvas revision alone, which keeps the relax modes' warm state valid.
    if (!resident) ++doc.marks.canvas_revision;
    doc.marks.renderer_dirty_bits |= UVCanvas::kMarkUVs;
    doc.marks.gpu_uvs_dirty = true;
    doc.marks.gpu_uvs_resident = resident;
    doc.marks.gpu_keep_island_metrics = false;
    doc.marks.gpu_keep_spatial_chunks = false;
    doc.marks.gpu_uv_range_first = 0;
    // A count of kAllOnes stands for the whole mesh, whatever its size.
    doc.marks.gpu_uv_range_count = UVCanvas::kAllOnes;
    doc.marks.inspector_dirty = true;
    if (canvas.Renderer2D()) {
        // When the GPU holds the UVs only the borders have to be redone; otherwise the stamps must
        // go too, so that old UVs are not taken for current.
        if (resident)
            canvas.Renderer2D()->MarkBordersDirty();
        else
            canvas.Renderer2D()->InvalidateSharedUVStamps();
    }
    canvas.NotifyViewport3DUVMetricsDirty();
    doc.targets.selected_loops_dirty = true;
    doc.targets.gizmo_pivot_dirty = true;
    doc.marks.uv_bounds_dirty = true;
    doc.marks.shell_td_dirty = true;
    // A caller that passes keepPickCaches takes on keeping the pick cache right by other means.
    if (!keepPickCaches) SelectionShapes::Invalidate2D();
    doc.marks.tile_coverage_dirty = true;
    doc.marks.selected_coverage_dirty = true;
}

// Queues loop ranges for the fast upload instead of asking for the ordinary one; gpu_uvs_dirty is
// left as it is. An empty list counts as no edit and bumps nothing.
void UVCanvas::MarkUVsFastDirtyRanges(bool keepPickCaches, const std::vector<FastUVDirtyRange>& ranges) {
    if (ranges.empty()) return;
    ++doc_.marks.canvas_revision;
    BumpDocumentRevision(*this);
    doc_.marks.renderer_dirty_bits |= kMarkUVs;
    doc_.marks.gpu_fast_ranges_pending = true;
    // In gpu_fast_range a count of 0 means no single span and kAllOnes means everything is already
    // asked for, so that further ranges add nothing.
    if (doc_.marks.gpu_fast_range.count != kAllOnes) {
        // A waiting single span moves into the list first and is then emptied. From there on the
        // list alone holds the ranges, which is what MarkUVsFastDirtySpan checks for.
        if (doc_.marks.gpu_fast_range.count != 0) {
            doc_.marks.gpu_fast_ranges.push_back(doc_.marks.gpu_fast_range);
            doc_.marks.gpu_fast_range = {0, 0};
        }
        doc_.marks.gpu_fast_ranges.insert(doc_.marks.gpu_fast_ranges.end(), ranges.begin(), ranges.end());
    }
    doc_.targets.selected_loops_dirty = true;
    doc_.targets.gizmo_pivot_dirty = true;
    doc_.marks.uv_bounds_dirty = true;
    doc_.marks.shell_td_dirty = true;
    doc_.marks.inspector_dirty = true;
    if (!keepPickCaches) SelectionShapes::Invalidate2D();
}

// The single-range form, which avoids the list where it can: it appends if the list is in use,
// takes the span if nothing waits, and otherwise widens the waiting span. It does not touch the
// pick cache, so that is left to the caller.
void MarkUVsFastDirtySpan(UVCanvas& canvas, const UVCanvas::FastUVDirtyRange& span) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.marks.gpu_fast_ranges_pending = true;
    ++doc.marks.canvas_revision;
    BumpDocumentRevision(canvas);
    doc.marks.renderer_dirty_bits |= UVCanvas::kMarkUVs;
    if (doc.marks.gpu_fast_range.count != UVCanvas::kAllOnes) {
        if (!doc.marks.gpu_fast_ranges.empty()) {
            doc.marks.gpu_fast_ranges.push_back(span);
        } else if (doc.marks.gpu_fast_range.count == 0) {
            doc.marks.gpu_fast_range = span;
        } else {
            // The union also covers the gap between the two spans: {100, 50} and {300, 20} become
            // {100, 220}. The ends are summed in 64 bits so that first plus count cannot wrap.
            const uint64_t lo = std::min(doc.marks.gpu_fast_range.first, span.first);
            const uint64_t hi = std::max(uint64_t(doc.marks.gpu_fast_range.first) + doc.marks.gpu_fast_range.count,
                                         uint64_t(span.first) + span.count);
            doc.marks.gpu_fast_range = {uint32_t(lo), uint32_t(hi - lo)};
        }
    }
    doc.targets.selected_loops_dirty = doc.targets.gizmo_pivot_dirty = doc.marks.uv_bounds_dirty = doc.marks.shell_td_dirty = true;
    doc.marks.inspector_dirty = true;
}

// The mesh has not changed, only the renderer that shows it, so everything is uploaded again but
// no revision moves.
void UVCanvas::MarkRendererReplaced() {
    doc_.marks.gpu_rebuild_all = true;
    doc_.marks.renderer_dirty_bits |= kMarkAll;
}

// A preview is not an edit: no revision is bumped and no UV upload is requested. Picking and the
// selection's targets must still follow what is shown.
void MarkUVPreviewChanged(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.marks.renderer_dirty_bits |= UVCanvas::kMarkUVs;
    doc.marks.inspector_dirty = doc.targets.selected_loops_dirty = doc.targets.gizmo_pivot_dirty = true;
    SelectionShapes::Invalidate2D();
}

void MarkRelaxedUVsChanged(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    // A relax step moves the UVs, never the selection: the selected loops
    // stand (collecting them again costs a pass over a big selection every
    // step), only their box is measured again.
    doc.marks.inspector_dirty = doc.targets.gizmo_bounds_dirty = true;
    SelectionShapes::Invalidate2D();
    MarkUVContentChanged(canvas);
}

// For UVs that are shown through the live overlays: it asks for those and the live borders instead
// of a UV upload, and bumps no revision. The figures derived from the UVs go stale all the same.
void MarkUVContentChanged(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.marks.renderer_dirty_bits |= UVCanvas::kMarkUVs;
    doc.marks.gpu_live_overlays_dirty = doc.marks.gpu_live_borders_dirty = true;
    doc.marks.shell_td_dirty = doc.marks.uv_bounds_dirty = doc.marks.tile_coverage_dirty = doc.marks.selected_coverage_dirty = true;
}

void UVCanvas::NotifyViewport3DUVMetricsDirty() {
    if (doc_.links.viewport3d) doc_.links.viewport3d->MarkUVMetricsDirty();
}

// The order matters: propagation may extend the selection to stacked islands, MarkSelectionChanged
// then records the selection revision with that included, and the 3D view is updated last, from
// the final selection.
void UVCanvas::SyncSelectionTo3D() {
    PropagateLockedStackSelection();
    MarkSelectionChanged();
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateSelectionVisuals();
}

// Recording the revision first is what stops FollowSharedSelection from marking the same change a
// second time.
void UVCanvas::MarkSelectionChanged() {
    // Everything below follows the selection as it is now.
    if (doc_.links.selection) doc_.seen.selection_revision_seen = doc_.links.selection->selection_revision;
    doc_.marks.selected_coverage_dirty = true;
    doc_.marks.renderer_dirty_bits |= kMarkSelection;
    doc_.marks.selection_upload_dirty = true;
    doc_.targets.selected_loops_dirty = true;
    doc_.targets.gizmo_pivot_dirty = true;
    doc_.marks.overlay_buffers_dirty = true;
    doc_.marks.shell_td_selection_dirty = true;
}

// Catches a selection changed by someone who did not call this canvas's marks: the revision then
// differs from the one recorded here.
void UVCanvas::FollowSharedSelection() {
    if (doc_.links.selection && doc_.links.selection->selection_revision != doc_.seen.selection_revision_seen) MarkSelectionChanged();
}

// Lighter than MarkSelectionChanged: the recorded selection revision, the gizmo pivot and the
// figures per selection stay as they are. It also asks for a redraw, which AdvanceFrameTimers
// clears again.
void UVCanvas::MarkSelectionVisualsDirty() {
    doc_.marks.renderer_dirty_bits |= kMarkSelection;
    doc_.marks.selection_upload_dirty = true;
    doc_.targets.selected_loops_dirty = true;
    doc_.marks.overlay_buffers_dirty = true;
    doc_.marks.redraw_requested = true;
}

// Turns the moved loops into a list that names each polygon once and has the pick cache refresh
// just those. When they make up half the mesh or more, the cache is dropped instead. Big lists are
// handled by a parallel path, short ones by a plain walk with marks.
void UVCanvas::RefreshSelectionShapesForLoops(const std::vector<uint32_t>& loops) {
    const SharedMesh& mesh = Mesh();
    if (!doc_.links.selection || loops.empty() || mesh.P == 0) return;
    doc_.refresh_polys.clear();
    const std::vector<uint32_t>& loopPoly = doc_.links.selection->loop_poly;
    const auto polyOf = [&](uint32_t l) { return l < loopPoly.size() ? loopPoly[l] : 0u; };
    // List positions are stored as 32-bit values with kAllOnes meaning not found, so a list that
    // long must take the walk below.
    if (loops.size() >= 65536 && loops.size() < size_t(kAllOnes)) {
        // A big list: the first place of each polygon in it is found on the
        // team, and the polygons are kept at their first places in list
        // order, as the walk below keeps them; when they are half the mesh
        // or more, the whole pick cache is dropped and no list is needed.
        const int64_t P = int64_t(mesh.P), n = int64_t(loops.size());
        // Left as it was: the team writes every slot first.
        uint32_t* const first = doc_.refresh_first.Take(size_t(P), size_t(P));
        int64_t count = 0;
#pragma omp parallel
        {
#pragma omp for schedule(static)
            // Each omp for ends in a barrier, so all slots are reset before the next loop lowers
            // them, and all are final before they are counted. A nowait here would break that.
            for (int64_t p = 0; p < P; ++p) first[size_t(p)] = kAllOnes;
#pragma omp for schedule(static)
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t l = loops[size_t(i)];
                const uint32_t p = polyOf(l);
                if (l >= mesh.L || p >= mesh.P) continue;
                // Keeps the smallest list position for each polygon without a lock. If polygon 7
                // appears at positions 12 and 40, its slot ends at 12 whichever thread comes
                // first. Relaxed order is enough, as only the value itself matters and a barrier
                // precedes the reads.
                std::atomic_ref<uint32_t> slot(first[p]);
                uint32_t seen = slot.load(std::memory_order_relaxed);
                // A failed exchange reloads seen, so the loop tries again only while this position
                // is still the smaller one.
                while (uint32_t(i) < seen && !slot.compare_exchange_weak(seen, uint32_t(i), std::memory_order_relaxed)) {
                }
            }
#pragma omp for schedule(static) reduction(+ : count)
            for (int64_t p = 0; p < P; ++p) count += first[size_t(p)] != kAllOnes ? 1 : 0;
        }
        // So many polygons moved that a local refresh would most likely end
        // in a drop anyway (only that many may leave their cells), after a
        // pass over them in the commit's frame: the cache is dropped now,
        // and the hover of a mesh that big builds the grid aside.
        if (2 * count >= P || count > int64_t(doc_.refresh_local_max_polys)) {
            SelectionShapes::Invalidate2D();
            return;
        }
        GatherChunksInto(doc_.refresh_polys, loops.size(), 65536, size_t(P), [&](size_t from, size_t to, std::vector<uint32_t>& part) {
            for (size_t i = from; i < to; ++i) {
                const uint32_t l = loops[i];
                const uint32_t p = polyOf(l);
                // Only the loop at a polygon's first position adds it, so no polygon is listed
                // twice even when its loops fall into different chunks.
                if (l < mesh.L && p < mesh.P && first[p] == uint32_t(i)) part.push_back(p);
            }
        });
        SelectionShapes::RefreshLocalUVEdit(doc_.refresh_polys, mesh);
        return;
    }
    // All marks are 0 between calls, so they need filling only when the polygon count changes.
    if (doc_.refresh_poly_marks.size() != mesh.P) doc_.refresh_poly_marks.assign(mesh.P, 0);
    for (uint32_t l : loops) {
        if (l >= mesh.L) continue;
        const uint32_t p = l < loopPoly.size() ? loopPoly[l] : 0;
        if (p < mesh.P && !doc_.refresh_poly_marks[p]) {
            doc_.refresh_poly_marks[p] = 1;
            doc_.refresh_polys.push_back(p);
        }
    }
    // Doubled in 64 bits so that the comparison holds for very large meshes too.
    if (2 * static_cast<uint64_t>(doc_.refresh_polys.size()) < mesh.P)
        SelectionShapes::RefreshLocalUVEdit(doc_.refresh_polys, mesh);
    else
        SelectionShapes::Invalidate2D();
    // Clears just the marks that were set, so a small edit costs no pass over the whole mesh.
    for (uint32_t p : doc_.refresh_polys) doc_.refresh_poly_marks[p] = 0;
}

// The same half-the-mesh rule for callers that already have polygons. The list's length is
// compared, so a polygon listed twice counts twice.
void UVCanvas::RefreshSelectionShapesForPolys(const std::vector<uint32_t>& polys) {
    if (polys.empty()) return;
    if (2 * static_cast<uint64_t>(polys.size()) >= Mesh().P)
        SelectionShapes::Invalidate2D();
    else
        SelectionShapes::RefreshLocalUVEdit(polys, Mesh());
}

// A seam edit bumps the plain revision, not the structure one. Other views cannot tell it from a
// UV edit, which is why FollowOtherViewsEdits marks both UVs and seams for it.
void UVCanvas::MarkSeamsChanged() {
    MarkSlimDirty();
    doc_.marks.uv_islands_dirty = false;
    if (LiveSlimActive()) ReinitLiveSlim();
    BumpDocumentRevision(*this);
    MarkSeamsStale(*this);
}

void UVCanvas::MarkConstraintsChanged() {
    doc_.marks.renderer_dirty_bits |= kMarkOverlays;
    doc_.marks.overlay_buffers_dirty = true;
}

// For edits that change which polygons form an island as well as where they lie. The island flags
// are raised here, and the UV marks and the document revision come from MarkUVsOnlyDirty.
void UVCanvas::MarkIslandsReshaped(bool keepPickCaches) {
    doc_.marks.renderer_dirty_bits |= kMarkAll;
    doc_.marks.overlay_buffers_dirty = doc_.marks.island_caches_dirty = doc_.marks.uv_islands_dirty = true;
    doc_.marks.gpu_borders_dirty = doc_.marks.island_area_dirty = true;
    MarkUVsOnlyDirty(keepPickCaches, false);
}

// Refreshes what depends on seams in this view, again without counting an edit.
void MarkSeamsStale(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.marks.renderer_dirty_bits |= UVCanvas::kMarkIslands | UVCanvas::kMarkSelection | UVCanvas::kMarkOverlays;
    doc.marks.island_caches_dirty = true;
    doc.marks.gpu_borders_dirty = true;
    doc.marks.island_area_dirty = true;
    doc.marks.overlay_buffers_dirty = true;
    doc.marks.shell_td_dirty = true;
    // A pending full rebuild covers all of this already.
    if (!doc.marks.gpu_rebuild_all) {
        // Seams alone do not move UVs. With no upload pending the GPU's copy is current, so the
        // pass is flagged as resident and the spatial chunks are kept. If a CPU edit is still
        // waiting, its non-resident state stays and the chunks are not kept.
        const bool r = doc.marks.gpu_uvs_dirty ? doc.marks.gpu_uvs_resident : true;
        doc.marks.gpu_uvs_dirty = true;
        doc.marks.gpu_uvs_resident = r;
        // Island metrics cannot be kept, because a new seam may have split or joined islands.
        doc.marks.gpu_keep_island_metrics = false;
        doc.marks.gpu_keep_spatial_chunks = r;
    }
    if (canvas.Renderer2D()) {
        canvas.Renderer2D()->MarkBordersDirty();
        if (ShowHalo(canvas)) canvas.Renderer2D()->MarkHaloDirty();
    }
    canvas.NotifyViewport3DUVMetricsDirty();
}

// Entry point for edits made directly on the mesh or its seams. Without moved UVs it is a plain
// seam change; with them, the UVs are also saved to the active sets and both the UV and the island
// marks are raised, under a single revision bump.
void UVCanvas::OnExternalSeamOrUVEdit(bool uvsChanged) {
    if (!uvsChanged) {
        MarkSeamsChanged();
    } else {
        MarkSlimDirty();
        doc_.marks.uv_islands_dirty = false;
        if (LiveSlimActive()) ReinitLiveSlim();
        Mesh().SaveActiveUVsToActiveSets(false);
        ++doc_.marks.canvas_revision;
        BumpDocumentRevision(*this);
        doc_.marks.renderer_dirty_bits |= kMarkUVs;
        doc_.marks.island_caches_dirty = true;
        doc_.marks.gpu_borders_dirty = true;
        doc_.marks.island_area_dirty = true;
        doc_.marks.overlay_buffers_dirty = true;
        doc_.marks.gpu_uvs_dirty = true;
        doc_.marks.gpu_uvs_resident = false;
        doc_.marks.gpu_keep_island_metrics = false;
        doc_.marks.gpu_keep_spatial_chunks = false;
        doc_.marks.gpu_uv_range_first = 0;
        doc_.marks.gpu_uv_range_count = kAllOnes;
        doc_.marks.inspector_dirty = true;
        if (Renderer2D()) Renderer2D()->InvalidateSharedUVStamps();
        NotifyViewport3DUVMetricsDirty();
        doc_.marks.uv_bounds_dirty = true;
        doc_.marks.shell_td_dirty = true;
        SelectionShapes::Invalidate2D();
        doc_.marks.tile_coverage_dirty = true;
        doc_.marks.selected_coverage_dirty = true;
    }
    // The seam marks do not touch the targets, so they are set here for both branches, and before
    // UpdateGizmoPivot, which then runs at once instead of waiting for the next frame.
    doc_.targets.selected_loops_dirty = true;
    doc_.targets.gizmo_pivot_dirty = true;
    UpdateGizmoPivot();
}

void UVCanvas::AdvanceFrameTimers(float dtSeconds) {
    // Without these two expiring, the loop would never idle again after one
    // manual sync or one redraw request.
    if (doc_.sync_flash_seconds > 0.0f) {
        // Only steps between 0 and 1 second count. With 0.5 left, a step of 0.016 leaves 0.484,
        // while a stall of 3 seconds takes nothing off, so a hitch does not swallow the flash.
        const float dt = dtSeconds > 0.0f && dtSeconds < 1.0f ? dtSeconds : 0.0f;
        doc_.sync_flash_seconds = dt > 0.0f ? std::max(0.0f, doc_.sync_flash_seconds - dt) : doc_.sync_flash_seconds;
    }
    // A request lasts until the next call; whoever needs further frames has to ask again.
    doc_.marks.redraw_requested = false;
}

// CacheStale, MarkCacheStale and CacheRefreshed must map each cache to the same flag, so a new
// CanvasCache value needs a case in all three. The final return is reached only by a value without
// a case.
bool CacheStale(const UVCanvas& canvas, CanvasCache cache) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    switch (cache) {
        case CanvasCache::IslandBorders: return doc.marks.island_caches_dirty;
        case CanvasCache::IslandAreas: return doc.marks.island_area_dirty;
        case CanvasCache::ShellTD: return doc.marks.shell_td_dirty;
        case CanvasCache::ShellTDSelection: return doc.marks.shell_td_selection_dirty;
        case CanvasCache::UVBounds: return doc.marks.uv_bounds_dirty;
        case CanvasCache::Inspector: return doc.marks.inspector_dirty;
    }
    return false;
}

// Marks one derived cache without counting an edit or asking for an upload.
void MarkCacheStale(UVCanvas& canvas, CanvasCache cache) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    switch (cache) {
        case CanvasCache::IslandBorders: doc.marks.island_caches_dirty = true; break;
        case CanvasCache::IslandAreas: doc.marks.island_area_dirty = true; break;
        case CanvasCache::ShellTD: doc.marks.shell_td_dirty = true; break;
        case CanvasCache::ShellTDSelection: doc.marks.shell_td_selection_dirty = true; break;
        case CanvasCache::UVBounds: doc.marks.uv_bounds_dirty = true; break;
        case CanvasCache::Inspector: doc.marks.inspector_dirty = true; break;
    }
}

// To be called after the cache has been rebuilt; clearing the flag earlier would let readers take
// old contents for current.
void CacheRefreshed(UVCanvas& canvas, CanvasCache cache) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    switch (cache) {
        case CanvasCache::IslandBorders: doc.marks.island_caches_dirty = false; break;
        case CanvasCache::IslandAreas: doc.marks.island_area_dirty = false; break;
        case CanvasCache::ShellTD: doc.marks.shell_td_dirty = false; break;
        case CanvasCache::ShellTDSelection: doc.marks.shell_td_selection_dirty = false; break;
        case CanvasCache::UVBounds: doc.marks.uv_bounds_dirty = false; break;
        case CanvasCache::Inspector: doc.marks.inspector_dirty = false; break;
    }
}

void MarkCoverageStale(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas); doc.marks.tile_coverage_dirty = doc.marks.selected_coverage_dirty = true; }

// Together with PutCoverageMarksBack this lets a caller run code that raises the coverage marks
// and then restore them.
CoverageMarks CurrentCoverageMarks(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    return {doc.marks.tile_coverage_dirty, doc.marks.selected_coverage_dirty};
}

// Overwrites both flags instead of merging, so marks raised since the snapshot are cleared if they
// were clear then.
void PutCoverageMarksBack(UVCanvas& canvas, CoverageMarks marks) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.marks.tile_coverage_dirty = marks.tile;
    doc.marks.selected_coverage_dirty = marks.selected;
}

void MarkTargetsStale(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas); doc.targets.selected_loops_dirty = doc.targets.gizmo_pivot_dirty = true; }

// carryUVs records that the live overlays hold UVs which the ordinary buffers do not have yet;
// RendererHoldsMeshUVs reads it.
void MarkLiveOverlaysStale(UVCanvas& canvas, bool carryUVs) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.marks.gpu_live_overlays_dirty = doc.marks.gpu_live_borders_dirty = true;
    doc.marks.gpu_live_overlays_carry_uvs = carryUVs;
}

// Leaves the live borders and the carry flag as they were, unlike MarkLiveOverlaysStale.
void MarkLiveTransformDrawn(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.marks.gpu_live_overlays_dirty = true;
    MarkCoverageStale(canvas);
}

// True only when nothing is waiting that would change the renderer's UVs. A set resident flag
// counts against it as well, and so do dirty live overlays that carry UVs.
bool RendererHoldsMeshUVs(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    return !doc.marks.gpu_rebuild_all && !doc.marks.gpu_uvs_dirty && !doc.marks.gpu_fast_ranges_pending && !doc.marks.gpu_uvs_resident &&
           !(doc.marks.gpu_live_overlays_dirty && doc.marks.gpu_live_overlays_carry_uvs);
}

// Marks UVs moved in loops lo to hi, both included, and narrows the upload to them. A lo of
// kAllOnes means the range is not known, and the whole mesh is uploaded.
void MarkUVsMovedInRange(UVCanvas& canvas, uint32_t lo, uint32_t hi, bool keepIslandMetrics) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    const SharedMesh& mesh = canvas.Mesh();
    // These values describe the upload that was already waiting. They must be read now, because
    // MarkUVsOnlyDirty resets the range and the keep flags.
    const bool pendingWhole = doc.marks.gpu_uvs_dirty && doc.marks.gpu_uv_range_count == UVCanvas::kAllOnes;
    // Island metrics may be kept only if the waiting upload would have kept them too; one edit
    // that needs them redone decides for both.
    const bool keepNorms = keepIslandMetrics && (!doc.marks.gpu_uvs_dirty || doc.marks.gpu_keep_island_metrics);
    const uint32_t pFirst = doc.marks.gpu_uv_range_first, pCount = doc.marks.gpu_uv_range_count;
    const bool hadPending = doc.marks.gpu_uvs_dirty;
    // Revision, UV upload, stamps, 3D metrics, bounds, density table and
    // coverage; then the upload narrows to the written range.
    canvas.MarkUVsOnlyDirty(false, false);
    if (lo != UVCanvas::kAllOnes && hi < mesh.L && !pendingWhole) {
        uint64_t first = lo, end = uint64_t(hi) + 1;
        // The waiting range is merged, not replaced, or its loops would never be uploaded. With
        // 200 to 249 waiting and 100 to 119 moved now, first becomes 100 and end 250, so the count
        // is 150.
        if (hadPending) first = std::min<uint64_t>(first, pFirst), end = std::max<uint64_t>(end, uint64_t(pFirst) + pCount);
        doc.marks.gpu_uv_range_first = uint32_t(first);
        doc.marks.gpu_uv_range_count = uint32_t(end - first);
    }
    // Set last, since the marks above have just cleared it.
    doc.marks.gpu_keep_island_metrics = keepNorms;
}

void MarkSelectionUploadStale(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas); doc.marks.selection_upload_dirty = doc.marks.overlay_buffers_dirty = true; }

void MarkOverlayBuffersStale(UVCanvas& canvas) { CanvasRecords::Doc(canvas).marks.overlay_buffers_dirty = true; }

// Snapshot to be taken before the marks that HoldBackUVAndOverlayRefresh may take back. A pending
// full rebuild counts as a UV refresh.
PendingViewRefresh PendingUVAndOverlayRefresh(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    return {doc.marks.gpu_uvs_dirty || doc.marks.gpu_rebuild_all, doc.marks.overlay_buffers_dirty};
}

// Takes back only refreshes asked for since the snapshot; one that was already owed then stays,
// and so does a full rebuild. The result tells the caller what was held and still has to be given
// back.
PendingViewRefresh HoldBackUVAndOverlayRefresh(UVCanvas& canvas, PendingViewRefresh before) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    PendingViewRefresh held;
    held.uvs = !before.uvs && doc.marks.gpu_uvs_dirty && !doc.marks.gpu_rebuild_all;
    held.overlays = !before.overlays && doc.marks.overlay_buffers_dirty;
    if (held.uvs) {
        doc.marks.gpu_uvs_dirty = false;
        // With gpu_uvs_dirty cleared, nothing else would show that the renderer lacks the new UVs.
        // Marking the overlays as carrying them keeps RendererHoldsMeshUVs false meanwhile.
        MarkLiveOverlaysStale(canvas, true);
    }
    if (held.overlays) doc.marks.overlay_buffers_dirty = false;
    return held;
}

// Asks for the whole mesh with nothing kept, so it does not depend on which range was held back.
// No revision moves, since giving a mark back is not a new edit.
void GiveBackUVRefresh(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.marks.renderer_dirty_bits |= UVCanvas::kMarkUVs;
    doc.marks.gpu_uvs_dirty = true;
    doc.marks.gpu_uvs_resident = false;
    doc.marks.gpu_keep_island_metrics = doc.marks.gpu_keep_spatial_chunks = false;
    doc.marks.gpu_uv_range_first = 0;
    doc.marks.gpu_uv_range_count = UVCanvas::kAllOnes;
}

StaleUVFigures PendingUVFigures(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    return {doc.marks.tile_coverage_dirty, doc.marks.selected_coverage_dirty, doc.marks.shell_td_dirty};
}

// Same idea as the refresh above, for the three costly figures. held is only ever added to, so
// several calls can gather into one value.
void HoldBackUVFigures(UVCanvas& canvas, StaleUVFigures before, StaleUVFigures& held) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    const auto hold = [](bool was, bool& mark, bool& kept) {
        // A figure that was stale before, or is not stale now, is left alone. Only one that went
        // from clean to stale in between is cleared and noted in held.
        if (was || !mark) return;
        mark = false;
        kept = true;
    };
    hold(before.fill, doc.marks.tile_coverage_dirty, held.fill);
    hold(before.coverage, doc.marks.selected_coverage_dirty, held.coverage);
    hold(before.densities, doc.marks.shell_td_dirty, held.densities);
}

// Returns at most one figure per call, in the order fill, coverage, densities, so a caller can
// spread their recomputation over several frames.
void GiveBackOneUVFigure(UVCanvas& canvas, StaleUVFigures& held) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (held.fill) {
        doc.marks.tile_coverage_dirty = true;
        held.fill = false;
    } else if (held.coverage) {
        doc.marks.selected_coverage_dirty = true;
        held.coverage = false;
    } else if (held.densities) {
        doc.marks.shell_td_dirty = true;
        held.densities = false;
    }
}

// Gives back all that is held at once. Each pass clears one of the flags, which is what brings the
// loop to its end.
void GiveBackUVFigures(UVCanvas& canvas, StaleUVFigures& held) {
    while (held.Any()) GiveBackOneUVFigure(canvas, held);
}

// Tells whether the loop must keep drawing. Stale bounds, densities, coverage or inspector data do
// not ask for a frame by themselves. A flag listed here that nobody clears would keep the loop
// from ever going idle.
bool MarksAskForFrames(const UVCanvas& canvas) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    return doc.marks.redraw_requested || doc.sync_flash_seconds > 0.0f || doc.marks.gpu_rebuild_all || doc.marks.gpu_uvs_dirty ||
           doc.marks.gpu_fast_ranges_pending || doc.marks.gpu_live_overlays_dirty || doc.marks.selection_upload_dirty || doc.marks.uv_islands_dirty ||
           doc.marks.island_caches_dirty || doc.marks.overlay_buffers_dirty;
}
