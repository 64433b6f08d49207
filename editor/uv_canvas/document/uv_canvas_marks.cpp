// Change tracking: the marks with which every edit tells the renderers, the
// caches and the 3D view what changed. Marks only set flags; the 2D window's
// frame rebuilds what they ask for once per frame.

#include "editor/uv_canvas/uv_canvas.h"

#include <algorithm>

#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "render/renderer_2d.h"

void UVCanvas::BumpDocumentRevision() {
    const uint64_t before = doc_.document->Revision();
    const uint64_t now = doc_.document->Bump();
    // Only an unbroken chain of our own edits keeps our history valid; a
    // revision that moved under us stays visibly behind. The same for what
    // our marks account for: another view's edit before this one is still
    // to be followed.
    if (doc_.seen.document_revision_seen == before) doc_.seen.document_revision_seen = now;
    if (doc_.seen.document_revision_drawn == before) doc_.seen.document_revision_drawn = now;
}

void UVCanvas::BumpDocumentStructure() {
    const uint64_t before = doc_.document->StructureRevision();
    const uint64_t now = doc_.document->BumpStructure();
    if (doc_.seen.document_structure_drawn == before) doc_.seen.document_structure_drawn = now;
}

void UVCanvas::FollowOtherViewsEdits() {
    if (!doc_.document) return;
    const uint64_t revision = doc_.document->Revision(), structure = doc_.document->StructureRevision();
    if (revision == doc_.seen.document_revision_drawn && structure == doc_.seen.document_structure_drawn) return;
    const bool rebuild = structure != doc_.seen.document_structure_drawn;
    doc_.seen.document_revision_drawn = revision;
    doc_.seen.document_structure_drawn = structure;
    // Our solver's prepared state and warm starts describe the old UVs.
    MarkSlimDirty();
    if (rebuild) {
        MarkEverythingStale();
        return;
    }
    // UVs, and with them seams and island borders, may have moved; the other
    // view keeps the shared pick cache right.
    MarkUVsStale(true, false);
    MarkSeamsStale();
}

bool UVCanvas::UploadsPending() const {
    return doc_.marks.gpu_rebuild_all || doc_.marks.gpu_uvs_dirty || doc_.marks.gpu_fast_ranges_pending || doc_.marks.renderer_dirty_bits != 0 ||
           doc_.marks.redraw_requested;
}

void UVCanvas::MarkDirty() {
    BumpDocumentRevision();
    BumpDocumentStructure();
    MarkEverythingStale();
}

void UVCanvas::MarkEverythingStale() {
    ++doc_.marks.canvas_revision;
    doc_.marks.renderer_dirty_bits |= kMarkAll;
    doc_.marks.gpu_rebuild_all = true;
    doc_.marks.gpu_uvs_resident = false;
    doc_.marks.inspector_dirty = true;
    if (Renderer2D()) Renderer2D()->InvalidateSharedUVStamps();
    if (doc_.links.viewport3d) doc_.links.viewport3d->MarkUVMetricsDirty();
    doc_.marks.island_caches_dirty = true;
    doc_.targets.selected_loops_dirty = true;
    doc_.targets.gizmo_pivot_dirty = true;
    doc_.marks.gpu_borders_dirty = true;
    doc_.marks.island_area_dirty = true;
    doc_.marks.overlay_buffers_dirty = true;
    doc_.marks.uv_bounds_dirty = true;
    doc_.marks.shell_td_dirty = true;
    doc_.marks.uv_set_cache_dirty = true;
    SelectionShapes::Invalidate2D();
    doc_.marks.tile_coverage_dirty = true;
    doc_.marks.selected_coverage_dirty = true;
}

void UVCanvas::MarkUVsOnlyDirty(bool keepPickCaches, bool gpuHoldsUVs) {
    // UVs the GPU already holds keep the relax modes' warm state (the
    // canvas revision) but are still an edit of the document.
    BumpDocumentRevision();
    MarkUVsStale(keepPickCaches, gpuHoldsUVs);
}

void UVCanvas::MarkUVsStale(bool keepPickCaches, bool gpuHoldsUVs) {
    const bool pendingNonResident = doc_.marks.gpu_uvs_dirty && !doc_.marks.gpu_uvs_resident;
    const bool resident = gpuHoldsUVs && !pendingNonResident;
    if (!resident) ++doc_.marks.canvas_revision;
    doc_.marks.renderer_dirty_bits |= kMarkUVs;
    doc_.marks.gpu_uvs_dirty = true;
    doc_.marks.gpu_uvs_resident = resident;
    doc_.marks.gpu_keep_island_metrics = false;
    doc_.marks.gpu_keep_spatial_chunks = false;
    doc_.marks.gpu_uv_range_first = 0;
    doc_.marks.gpu_uv_range_count = kAllOnes;
    doc_.marks.inspector_dirty = true;
    if (Renderer2D()) {
        if (resident)
            Renderer2D()->MarkBordersDirty();
        else
            Renderer2D()->InvalidateSharedUVStamps();
    }
    NotifyViewport3DUVMetricsDirty();
    doc_.targets.selected_loops_dirty = true;
    doc_.targets.gizmo_pivot_dirty = true;
    doc_.marks.uv_bounds_dirty = true;
    doc_.marks.shell_td_dirty = true;
    if (!keepPickCaches) SelectionShapes::Invalidate2D();
    doc_.marks.tile_coverage_dirty = true;
    doc_.marks.selected_coverage_dirty = true;
}

void UVCanvas::MarkUVsFastDirtyRanges(bool keepPickCaches, const std::vector<FastUVDirtyRange>& ranges) {
    if (ranges.empty()) return;
    ++doc_.marks.canvas_revision;
    BumpDocumentRevision();
    doc_.marks.renderer_dirty_bits |= kMarkUVs;
    doc_.marks.gpu_fast_ranges_pending = true;
    if (doc_.marks.gpu_fast_range.count != kAllOnes) {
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

void UVCanvas::MarkUVsFastDirtySpan(const FastUVDirtyRange& span) {
    doc_.marks.gpu_fast_ranges_pending = true;
    ++doc_.marks.canvas_revision;
    BumpDocumentRevision();
    doc_.marks.renderer_dirty_bits |= kMarkUVs;
    if (doc_.marks.gpu_fast_range.count != kAllOnes) {
        if (!doc_.marks.gpu_fast_ranges.empty()) {
            doc_.marks.gpu_fast_ranges.push_back(span);
        } else if (doc_.marks.gpu_fast_range.count == 0) {
            doc_.marks.gpu_fast_range = span;
        } else {
            const uint64_t lo = std::min(doc_.marks.gpu_fast_range.first, span.first);
            const uint64_t hi = std::max(uint64_t(doc_.marks.gpu_fast_range.first) + doc_.marks.gpu_fast_range.count,
                                         uint64_t(span.first) + span.count);
            doc_.marks.gpu_fast_range = {uint32_t(lo), uint32_t(hi - lo)};
        }
    }
    doc_.targets.selected_loops_dirty = doc_.targets.gizmo_pivot_dirty = doc_.marks.uv_bounds_dirty = doc_.marks.shell_td_dirty = true;
    doc_.marks.inspector_dirty = true;
}

void UVCanvas::MarkRendererReplaced() {
    doc_.marks.gpu_rebuild_all = true;
    doc_.marks.renderer_dirty_bits |= kMarkAll;
}

void UVCanvas::MarkUVPreviewChanged() {
    doc_.marks.renderer_dirty_bits |= kMarkUVs;
    doc_.marks.inspector_dirty = doc_.targets.selected_loops_dirty = doc_.targets.gizmo_pivot_dirty = true;
    SelectionShapes::Invalidate2D();
}

void UVCanvas::MarkRelaxedUVsChanged() {
    // A relax step moves the UVs, never the selection: the selected loops
    // stand (collecting them again costs a pass over a big selection every
    // step), only their box is measured again.
    doc_.marks.inspector_dirty = doc_.targets.gizmo_bounds_dirty = true;
    SelectionShapes::Invalidate2D();
    MarkUVContentChanged();
}

void UVCanvas::MarkUVContentChanged() {
    doc_.marks.renderer_dirty_bits |= kMarkUVs;
    doc_.marks.gpu_live_overlays_dirty = doc_.marks.gpu_live_borders_dirty = true;
    doc_.marks.shell_td_dirty = doc_.marks.uv_bounds_dirty = doc_.marks.tile_coverage_dirty = doc_.marks.selected_coverage_dirty = true;
}

void UVCanvas::NotifyViewport3DUVMetricsDirty() {
    if (doc_.links.viewport3d) doc_.links.viewport3d->MarkUVMetricsDirty();
}

void UVCanvas::SyncSelectionTo3D() {
    PropagateLockedStackSelection();
    MarkSelectionChanged();
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateSelectionVisuals();
}

void UVCanvas::MarkSelectionChanged() {
    // Everything below follows the selection as it is now.
    if (doc_.links.selection) doc_.seen.selection_revision_seen = doc_.links.selection->selection_revision;
    doc_.marks.selected_coverage_dirty = true;
    doc_.marks.renderer_dirty_bits |= kMarkSelection;
    doc_.marks.selection_upload_dirty = true;
    doc_.targets.selected_loops_dirty = true;
    doc_.targets.gizmo_pivot_dirty = true;
    doc_.marks.overlay_buffers_dirty = true;
    doc_.marks.shell_td_dirty = true;
}

void UVCanvas::FollowSharedSelection() {
    if (doc_.links.selection && doc_.links.selection->selection_revision != doc_.seen.selection_revision_seen) MarkSelectionChanged();
}

void UVCanvas::MarkSelectionVisualsDirty() {
    doc_.marks.renderer_dirty_bits |= kMarkSelection;
    doc_.marks.selection_upload_dirty = true;
    doc_.targets.selected_loops_dirty = true;
    doc_.marks.overlay_buffers_dirty = true;
    doc_.marks.redraw_requested = true;
}

void UVCanvas::RefreshSelectionShapesForLoops(const std::vector<uint32_t>& loops) {
    const SharedMesh& mesh = Mesh();
    if (!doc_.links.selection || loops.empty() || mesh.P == 0) return;
    doc_.refresh_polys.clear();
    if (doc_.refresh_poly_marks.size() != mesh.P) doc_.refresh_poly_marks.assign(mesh.P, 0);
    const std::vector<uint32_t>& loopPoly = doc_.links.selection->loop_poly;
    for (uint32_t l : loops) {
        if (l >= mesh.L) continue;
        const uint32_t p = l < loopPoly.size() ? loopPoly[l] : 0;
        if (p < mesh.P && !doc_.refresh_poly_marks[p]) {
            doc_.refresh_poly_marks[p] = 1;
            doc_.refresh_polys.push_back(p);
        }
    }
    if (2 * static_cast<uint64_t>(doc_.refresh_polys.size()) < mesh.P)
        SelectionShapes::RefreshLocalUVEdit(doc_.refresh_polys, mesh);
    else
        SelectionShapes::Invalidate2D();
    for (uint32_t p : doc_.refresh_polys) doc_.refresh_poly_marks[p] = 0;
}

void UVCanvas::RefreshSelectionShapesForPolys(const std::vector<uint32_t>& polys) {
    if (polys.empty()) return;
    if (2 * static_cast<uint64_t>(polys.size()) >= Mesh().P)
        SelectionShapes::Invalidate2D();
    else
        SelectionShapes::RefreshLocalUVEdit(polys, Mesh());
}

void UVCanvas::MarkSeamsChanged() {
    MarkSlimDirty();
    doc_.marks.uv_islands_dirty = false;
    if (LiveSlimActive()) ReinitLiveSlim();
    BumpDocumentRevision();
    MarkSeamsStale();
}

void UVCanvas::MarkConstraintsChanged() {
    doc_.marks.renderer_dirty_bits |= kMarkOverlays;
    doc_.marks.overlay_buffers_dirty = true;
}

void UVCanvas::MarkIslandsReshaped(bool keepPickCaches) {
    doc_.marks.renderer_dirty_bits |= kMarkAll;
    doc_.marks.overlay_buffers_dirty = doc_.marks.island_caches_dirty = doc_.marks.uv_islands_dirty = true;
    doc_.marks.gpu_borders_dirty = doc_.marks.island_area_dirty = true;
    MarkUVsOnlyDirty(keepPickCaches, false);
}

void UVCanvas::MarkSeamsStale() {
    doc_.marks.renderer_dirty_bits |= kMarkIslands | kMarkSelection | kMarkOverlays;
    doc_.marks.island_caches_dirty = true;
    doc_.marks.gpu_borders_dirty = true;
    doc_.marks.island_area_dirty = true;
    doc_.marks.overlay_buffers_dirty = true;
    doc_.marks.shell_td_dirty = true;
    if (!doc_.marks.gpu_rebuild_all) {
        const bool r = doc_.marks.gpu_uvs_dirty ? doc_.marks.gpu_uvs_resident : true;
        doc_.marks.gpu_uvs_dirty = true;
        doc_.marks.gpu_uvs_resident = r;
        doc_.marks.gpu_keep_island_metrics = false;
        doc_.marks.gpu_keep_spatial_chunks = r;
    }
    if (Renderer2D()) {
        Renderer2D()->MarkBordersDirty();
        if (ShowHalo()) Renderer2D()->MarkHaloDirty();
    }
    NotifyViewport3DUVMetricsDirty();
}

void UVCanvas::OnExternalSeamOrUVEdit(bool uvsChanged) {
    if (!uvsChanged) {
        MarkSeamsChanged();
    } else {
        MarkSlimDirty();
        doc_.marks.uv_islands_dirty = false;
        if (LiveSlimActive()) ReinitLiveSlim();
        Mesh().SaveActiveUVsToActiveSets(false);
        ++doc_.marks.canvas_revision;
        BumpDocumentRevision();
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
    doc_.targets.selected_loops_dirty = true;
    doc_.targets.gizmo_pivot_dirty = true;
    UpdateGizmoPivot();
}

void UVCanvas::AdvanceFrameTimers(float dtSeconds) {
    // Without these two expiring, the loop would never idle again after one
    // manual sync or one redraw request.
    if (doc_.sync_flash_seconds > 0.0f) {
        const float dt = dtSeconds > 0.0f && dtSeconds < 1.0f ? dtSeconds : 0.0f;
        doc_.sync_flash_seconds = dt > 0.0f ? std::max(0.0f, doc_.sync_flash_seconds - dt) : doc_.sync_flash_seconds;
    }
    doc_.marks.redraw_requested = false;
}

bool UVCanvas::CacheStale(CanvasCache cache) const {
    switch (cache) {
        case CanvasCache::IslandBorders: return doc_.marks.island_caches_dirty;
        case CanvasCache::IslandAreas: return doc_.marks.island_area_dirty;
        case CanvasCache::ShellTD: return doc_.marks.shell_td_dirty;
        case CanvasCache::UVBounds: return doc_.marks.uv_bounds_dirty;
        case CanvasCache::Inspector: return doc_.marks.inspector_dirty;
    }
    return false;
}

void UVCanvas::MarkCacheStale(CanvasCache cache) {
    switch (cache) {
        case CanvasCache::IslandBorders: doc_.marks.island_caches_dirty = true; break;
        case CanvasCache::IslandAreas: doc_.marks.island_area_dirty = true; break;
        case CanvasCache::ShellTD: doc_.marks.shell_td_dirty = true; break;
        case CanvasCache::UVBounds: doc_.marks.uv_bounds_dirty = true; break;
        case CanvasCache::Inspector: doc_.marks.inspector_dirty = true; break;
    }
}

void UVCanvas::CacheRefreshed(CanvasCache cache) {
    switch (cache) {
        case CanvasCache::IslandBorders: doc_.marks.island_caches_dirty = false; break;
        case CanvasCache::IslandAreas: doc_.marks.island_area_dirty = false; break;
        case CanvasCache::ShellTD: doc_.marks.shell_td_dirty = false; break;
        case CanvasCache::UVBounds: doc_.marks.uv_bounds_dirty = false; break;
        case CanvasCache::Inspector: doc_.marks.inspector_dirty = false; break;
    }
}

void UVCanvas::MarkCoverageStale() { doc_.marks.tile_coverage_dirty = doc_.marks.selected_coverage_dirty = true; }

void UVCanvas::MarkTargetsStale() { doc_.targets.selected_loops_dirty = doc_.targets.gizmo_pivot_dirty = true; }

void UVCanvas::MarkLiveOverlaysStale(bool carryUVs) {
    doc_.marks.gpu_live_overlays_dirty = doc_.marks.gpu_live_borders_dirty = true;
    doc_.marks.gpu_live_overlays_carry_uvs = carryUVs;
}

void UVCanvas::MarkLiveTransformDrawn() {
    doc_.marks.gpu_live_overlays_dirty = true;
    MarkCoverageStale();
}

bool UVCanvas::RendererHoldsMeshUVs() const {
    return !doc_.marks.gpu_rebuild_all && !doc_.marks.gpu_uvs_dirty && !doc_.marks.gpu_fast_ranges_pending && !doc_.marks.gpu_uvs_resident &&
           !(doc_.marks.gpu_live_overlays_dirty && doc_.marks.gpu_live_overlays_carry_uvs);
}

void UVCanvas::MarkUVsMovedInRange(uint32_t lo, uint32_t hi, bool keepIslandMetrics) {
    const SharedMesh& mesh = Mesh();
    const bool pendingWhole = doc_.marks.gpu_uvs_dirty && doc_.marks.gpu_uv_range_count == kAllOnes;
    const bool keepNorms = keepIslandMetrics && (!doc_.marks.gpu_uvs_dirty || doc_.marks.gpu_keep_island_metrics);
    const uint32_t pFirst = doc_.marks.gpu_uv_range_first, pCount = doc_.marks.gpu_uv_range_count;
    const bool hadPending = doc_.marks.gpu_uvs_dirty;
    // Revision, UV upload, stamps, 3D metrics, bounds, density table and
    // coverage; then the upload narrows to the written range.
    MarkUVsOnlyDirty(false, false);
    if (lo != kAllOnes && hi < mesh.L && !pendingWhole) {
        uint64_t first = lo, end = uint64_t(hi) + 1;
        if (hadPending) first = std::min<uint64_t>(first, pFirst), end = std::max<uint64_t>(end, uint64_t(pFirst) + pCount);
        doc_.marks.gpu_uv_range_first = uint32_t(first);
        doc_.marks.gpu_uv_range_count = uint32_t(end - first);
    }
    doc_.marks.gpu_keep_island_metrics = keepNorms;
}

void UVCanvas::MarkSelectionUploadStale() { doc_.marks.selection_upload_dirty = doc_.marks.overlay_buffers_dirty = true; }

bool UVCanvas::MarksAskForFrames() const {
    return doc_.marks.redraw_requested || doc_.sync_flash_seconds > 0.0f || doc_.marks.gpu_rebuild_all || doc_.marks.gpu_uvs_dirty ||
           doc_.marks.gpu_fast_ranges_pending || doc_.marks.gpu_live_overlays_dirty || doc_.marks.selection_upload_dirty || doc_.marks.uv_islands_dirty ||
           doc_.marks.island_caches_dirty || doc_.marks.overlay_buffers_dirty;
}
