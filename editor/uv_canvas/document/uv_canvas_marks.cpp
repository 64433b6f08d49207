// Change tracking: the marks with which every edit tells the renderers, the
// caches and the 3D view what changed. Marks only set flags; the 2D window's
// frame rebuilds what they ask for once per frame.

#include "editor/uv_canvas/uv_canvas.h"

#include <algorithm>

#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "render/renderer_2d.h"

void UVCanvas::BumpDocumentRevision() {
    const uint64_t before = m_document->Revision();
    const uint64_t now = m_document->Bump();
    // Only an unbroken chain of our own edits keeps our history valid; a
    // revision that moved under us stays visibly behind. The same for what
    // our marks account for: another view's edit before this one is still
    // to be followed.
    if (m_document_revision_seen == before) m_document_revision_seen = now;
    if (m_document_revision_drawn == before) m_document_revision_drawn = now;
}

void UVCanvas::BumpDocumentStructure() {
    const uint64_t before = m_document->StructureRevision();
    const uint64_t now = m_document->BumpStructure();
    if (m_document_structure_drawn == before) m_document_structure_drawn = now;
}

void UVCanvas::FollowOtherViewsEdits() {
    if (!m_document) return;
    const uint64_t revision = m_document->Revision(), structure = m_document->StructureRevision();
    if (revision == m_document_revision_drawn && structure == m_document_structure_drawn) return;
    const bool rebuild = structure != m_document_structure_drawn;
    m_document_revision_drawn = revision;
    m_document_structure_drawn = structure;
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
    return m_gpu_rebuild_all || m_gpu_uvs_dirty || m_gpu_fast_ranges_pending || m_renderer_dirty_bits != 0 ||
           m_redraw_requested;
}

void UVCanvas::MarkDirty() {
    BumpDocumentRevision();
    BumpDocumentStructure();
    MarkEverythingStale();
}

void UVCanvas::MarkEverythingStale() {
    ++m_canvas_revision;
    m_renderer_dirty_bits |= kMarkAll;
    m_gpu_rebuild_all = true;
    m_gpu_uvs_resident = false;
    m_inspector_dirty = true;
    if (Renderer2D()) Renderer2D()->InvalidateSharedUVStamps();
    if (m_viewport3d) m_viewport3d->MarkUVMetricsDirty();
    m_island_caches_dirty = true;
    m_selected_loops_dirty = true;
    m_gizmo_pivot_dirty = true;
    m_gpu_borders_dirty = true;
    m_island_area_dirty = true;
    m_overlay_buffers_dirty = true;
    m_uv_bounds_dirty = true;
    m_shell_td_dirty = true;
    m_uv_set_cache_dirty = true;
    SelectionShapes::Invalidate2D();
    m_tile_coverage_dirty = true;
    m_selected_coverage_dirty = true;
}

void UVCanvas::MarkUVsOnlyDirty(bool keepPickCaches, bool gpuHoldsUVs) {
    // UVs the GPU already holds keep the relax modes' warm state (the
    // canvas revision) but are still an edit of the document.
    BumpDocumentRevision();
    MarkUVsStale(keepPickCaches, gpuHoldsUVs);
}

void UVCanvas::MarkUVsStale(bool keepPickCaches, bool gpuHoldsUVs) {
    const bool pendingNonResident = m_gpu_uvs_dirty && !m_gpu_uvs_resident;
    const bool resident = gpuHoldsUVs && !pendingNonResident;
    if (!resident) ++m_canvas_revision;
    m_renderer_dirty_bits |= kMarkUVs;
    m_gpu_uvs_dirty = true;
    m_gpu_uvs_resident = resident;
    m_gpu_keep_island_metrics = false;
    m_gpu_keep_spatial_chunks = false;
    m_gpu_uv_range_first = 0;
    m_gpu_uv_range_count = kAllOnes;
    m_inspector_dirty = true;
    if (Renderer2D()) {
        if (resident)
            Renderer2D()->MarkBordersDirty();
        else
            Renderer2D()->InvalidateSharedUVStamps();
    }
    NotifyViewport3DUVMetricsDirty();
    m_selected_loops_dirty = true;
    m_gizmo_pivot_dirty = true;
    m_uv_bounds_dirty = true;
    m_shell_td_dirty = true;
    if (!keepPickCaches) SelectionShapes::Invalidate2D();
    m_tile_coverage_dirty = true;
    m_selected_coverage_dirty = true;
}

void UVCanvas::MarkUVsFastDirtyRanges(bool keepPickCaches, const std::vector<FastUVDirtyRange>& ranges) {
    if (ranges.empty()) return;
    ++m_canvas_revision;
    BumpDocumentRevision();
    m_renderer_dirty_bits |= kMarkUVs;
    m_gpu_fast_ranges_pending = true;
    if (m_gpu_fast_range.count != kAllOnes) {
        if (m_gpu_fast_range.count != 0) {
            m_gpu_fast_ranges.push_back(m_gpu_fast_range);
            m_gpu_fast_range = {0, 0};
        }
        m_gpu_fast_ranges.insert(m_gpu_fast_ranges.end(), ranges.begin(), ranges.end());
    }
    m_selected_loops_dirty = true;
    m_gizmo_pivot_dirty = true;
    m_uv_bounds_dirty = true;
    m_shell_td_dirty = true;
    m_inspector_dirty = true;
    if (!keepPickCaches) SelectionShapes::Invalidate2D();
}

void UVCanvas::MarkUVsFastDirtySpan(const FastUVDirtyRange& span) {
    m_gpu_fast_ranges_pending = true;
    ++m_canvas_revision;
    BumpDocumentRevision();
    m_renderer_dirty_bits |= kMarkUVs;
    if (m_gpu_fast_range.count != kAllOnes) {
        if (!m_gpu_fast_ranges.empty()) {
            m_gpu_fast_ranges.push_back(span);
        } else if (m_gpu_fast_range.count == 0) {
            m_gpu_fast_range = span;
        } else {
            const uint64_t lo = std::min(m_gpu_fast_range.first, span.first);
            const uint64_t hi = std::max(uint64_t(m_gpu_fast_range.first) + m_gpu_fast_range.count,
                                         uint64_t(span.first) + span.count);
            m_gpu_fast_range = {uint32_t(lo), uint32_t(hi - lo)};
        }
    }
    m_selected_loops_dirty = m_gizmo_pivot_dirty = m_uv_bounds_dirty = m_shell_td_dirty = true;
    m_inspector_dirty = true;
}

void UVCanvas::MarkRendererReplaced() {
    m_gpu_rebuild_all = true;
    m_renderer_dirty_bits |= kMarkAll;
}

void UVCanvas::MarkUVPreviewChanged() {
    m_renderer_dirty_bits |= kMarkUVs;
    m_inspector_dirty = m_selected_loops_dirty = m_gizmo_pivot_dirty = true;
    SelectionShapes::Invalidate2D();
}

void UVCanvas::MarkRelaxedUVsChanged() {
    // A relax step moves the UVs, never the selection: the selected loops
    // stand (collecting them again costs a pass over a big selection every
    // step), only their box is measured again.
    m_inspector_dirty = m_gizmo_bounds_dirty = true;
    SelectionShapes::Invalidate2D();
    MarkUVContentChanged();
}

void UVCanvas::MarkUVContentChanged() {
    m_renderer_dirty_bits |= kMarkUVs;
    m_gpu_live_overlays_dirty = m_gpu_live_borders_dirty = true;
    m_shell_td_dirty = m_uv_bounds_dirty = m_tile_coverage_dirty = m_selected_coverage_dirty = true;
}

void UVCanvas::NotifyViewport3DUVMetricsDirty() {
    if (m_viewport3d) m_viewport3d->MarkUVMetricsDirty();
}

void UVCanvas::SyncSelectionTo3D() {
    PropagateLockedStackSelection();
    MarkSelectionChanged();
    if (m_viewport3d) m_viewport3d->UpdateSelectionVisuals();
}

void UVCanvas::MarkSelectionChanged() {
    // Everything below follows the selection as it is now.
    if (m_selection) m_selection_revision_seen = m_selection->selection_revision;
    m_selected_coverage_dirty = true;
    m_renderer_dirty_bits |= kMarkSelection;
    m_selection_upload_dirty = true;
    m_selected_loops_dirty = true;
    m_gizmo_pivot_dirty = true;
    m_overlay_buffers_dirty = true;
    m_shell_td_dirty = true;
}

void UVCanvas::FollowSharedSelection() {
    if (m_selection && m_selection->selection_revision != m_selection_revision_seen) MarkSelectionChanged();
}

void UVCanvas::MarkSelectionVisualsDirty() {
    m_renderer_dirty_bits |= kMarkSelection;
    m_selection_upload_dirty = true;
    m_selected_loops_dirty = true;
    m_overlay_buffers_dirty = true;
    m_redraw_requested = true;
}

void UVCanvas::RefreshSelectionShapesForLoops(const std::vector<uint32_t>& loops) {
    const SharedMesh& mesh = Mesh();
    if (!m_selection || loops.empty() || mesh.P == 0) return;
    m_refresh_polys.clear();
    if (m_refresh_poly_marks.size() != mesh.P) m_refresh_poly_marks.assign(mesh.P, 0);
    const std::vector<uint32_t>& loopPoly = m_selection->loop_poly;
    for (uint32_t l : loops) {
        if (l >= mesh.L) continue;
        const uint32_t p = l < loopPoly.size() ? loopPoly[l] : 0;
        if (p < mesh.P && !m_refresh_poly_marks[p]) {
            m_refresh_poly_marks[p] = 1;
            m_refresh_polys.push_back(p);
        }
    }
    if (2 * static_cast<uint64_t>(m_refresh_polys.size()) < mesh.P)
        SelectionShapes::RefreshLocalUVEdit(m_refresh_polys, mesh);
    else
        SelectionShapes::Invalidate2D();
    for (uint32_t p : m_refresh_polys) m_refresh_poly_marks[p] = 0;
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
    m_uv_islands_dirty = false;
    if (LiveSlimActive()) ReinitLiveSlim();
    BumpDocumentRevision();
    MarkSeamsStale();
}

void UVCanvas::MarkConstraintsChanged() {
    m_renderer_dirty_bits |= kMarkOverlays;
    m_overlay_buffers_dirty = true;
}

void UVCanvas::MarkIslandsReshaped(bool keepPickCaches) {
    m_renderer_dirty_bits |= kMarkAll;
    m_overlay_buffers_dirty = m_island_caches_dirty = m_uv_islands_dirty = true;
    m_gpu_borders_dirty = m_island_area_dirty = true;
    MarkUVsOnlyDirty(keepPickCaches, false);
}

void UVCanvas::MarkSeamsStale() {
    m_renderer_dirty_bits |= kMarkIslands | kMarkSelection | kMarkOverlays;
    m_island_caches_dirty = true;
    m_gpu_borders_dirty = true;
    m_island_area_dirty = true;
    m_overlay_buffers_dirty = true;
    m_shell_td_dirty = true;
    if (!m_gpu_rebuild_all) {
        const bool r = m_gpu_uvs_dirty ? m_gpu_uvs_resident : true;
        m_gpu_uvs_dirty = true;
        m_gpu_uvs_resident = r;
        m_gpu_keep_island_metrics = false;
        m_gpu_keep_spatial_chunks = r;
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
        m_uv_islands_dirty = false;
        if (LiveSlimActive()) ReinitLiveSlim();
        Mesh().SaveActiveUVsToActiveSets(false);
        ++m_canvas_revision;
        BumpDocumentRevision();
        m_renderer_dirty_bits |= kMarkUVs;
        m_island_caches_dirty = true;
        m_gpu_borders_dirty = true;
        m_island_area_dirty = true;
        m_overlay_buffers_dirty = true;
        m_gpu_uvs_dirty = true;
        m_gpu_uvs_resident = false;
        m_gpu_keep_island_metrics = false;
        m_gpu_keep_spatial_chunks = false;
        m_gpu_uv_range_first = 0;
        m_gpu_uv_range_count = kAllOnes;
        m_inspector_dirty = true;
        if (Renderer2D()) Renderer2D()->InvalidateSharedUVStamps();
        NotifyViewport3DUVMetricsDirty();
        m_uv_bounds_dirty = true;
        m_shell_td_dirty = true;
        SelectionShapes::Invalidate2D();
        m_tile_coverage_dirty = true;
        m_selected_coverage_dirty = true;
    }
    m_selected_loops_dirty = true;
    m_gizmo_pivot_dirty = true;
    UpdateGizmoPivot();
}

void UVCanvas::AdvanceFrameTimers(float dtSeconds) {
    // Without these two expiring, the loop would never idle again after one
    // manual sync or one redraw request.
    if (m_sync_flash_seconds > 0.0f) {
        const float dt = dtSeconds > 0.0f && dtSeconds < 1.0f ? dtSeconds : 0.0f;
        m_sync_flash_seconds = dt > 0.0f ? std::max(0.0f, m_sync_flash_seconds - dt) : m_sync_flash_seconds;
    }
    m_redraw_requested = false;
}

bool UVCanvas::CacheStale(CanvasCache cache) const {
    switch (cache) {
        case CanvasCache::IslandBorders: return m_island_caches_dirty;
        case CanvasCache::IslandAreas: return m_island_area_dirty;
        case CanvasCache::ShellTD: return m_shell_td_dirty;
        case CanvasCache::UVBounds: return m_uv_bounds_dirty;
        case CanvasCache::Inspector: return m_inspector_dirty;
    }
    return false;
}

void UVCanvas::MarkCacheStale(CanvasCache cache) {
    switch (cache) {
        case CanvasCache::IslandBorders: m_island_caches_dirty = true; break;
        case CanvasCache::IslandAreas: m_island_area_dirty = true; break;
        case CanvasCache::ShellTD: m_shell_td_dirty = true; break;
        case CanvasCache::UVBounds: m_uv_bounds_dirty = true; break;
        case CanvasCache::Inspector: m_inspector_dirty = true; break;
    }
}

void UVCanvas::CacheRefreshed(CanvasCache cache) {
    switch (cache) {
        case CanvasCache::IslandBorders: m_island_caches_dirty = false; break;
        case CanvasCache::IslandAreas: m_island_area_dirty = false; break;
        case CanvasCache::ShellTD: m_shell_td_dirty = false; break;
        case CanvasCache::UVBounds: m_uv_bounds_dirty = false; break;
        case CanvasCache::Inspector: m_inspector_dirty = false; break;
    }
}

void UVCanvas::MarkCoverageStale() { m_tile_coverage_dirty = m_selected_coverage_dirty = true; }

void UVCanvas::MarkTargetsStale() { m_selected_loops_dirty = m_gizmo_pivot_dirty = true; }

void UVCanvas::MarkLiveOverlaysStale(bool carryUVs) {
    m_gpu_live_overlays_dirty = m_gpu_live_borders_dirty = true;
    m_gpu_live_overlays_carry_uvs = carryUVs;
}

void UVCanvas::MarkLiveTransformDrawn() {
    m_gpu_live_overlays_dirty = true;
    MarkCoverageStale();
}

bool UVCanvas::RendererHoldsMeshUVs() const {
    return !m_gpu_rebuild_all && !m_gpu_uvs_dirty && !m_gpu_fast_ranges_pending && !m_gpu_uvs_resident &&
           !(m_gpu_live_overlays_dirty && m_gpu_live_overlays_carry_uvs);
}

void UVCanvas::MarkUVsMovedInRange(uint32_t lo, uint32_t hi, bool keepIslandMetrics) {
    const SharedMesh& mesh = Mesh();
    const bool pendingWhole = m_gpu_uvs_dirty && m_gpu_uv_range_count == kAllOnes;
    const bool keepNorms = keepIslandMetrics && (!m_gpu_uvs_dirty || m_gpu_keep_island_metrics);
    const uint32_t pFirst = m_gpu_uv_range_first, pCount = m_gpu_uv_range_count;
    const bool hadPending = m_gpu_uvs_dirty;
    // Revision, UV upload, stamps, 3D metrics, bounds, density table and
    // coverage; then the upload narrows to the written range.
    MarkUVsOnlyDirty(false, false);
    if (lo != kAllOnes && hi < mesh.L && !pendingWhole) {
        uint64_t first = lo, end = uint64_t(hi) + 1;
        if (hadPending) first = std::min<uint64_t>(first, pFirst), end = std::max<uint64_t>(end, uint64_t(pFirst) + pCount);
        m_gpu_uv_range_first = uint32_t(first);
        m_gpu_uv_range_count = uint32_t(end - first);
    }
    m_gpu_keep_island_metrics = keepNorms;
}

void UVCanvas::MarkSelectionUploadStale() { m_selection_upload_dirty = m_overlay_buffers_dirty = true; }

bool UVCanvas::MarksAskForFrames() const {
    return m_redraw_requested || m_sync_flash_seconds > 0.0f || m_gpu_rebuild_all || m_gpu_uvs_dirty ||
           m_gpu_fast_ranges_pending || m_gpu_live_overlays_dirty || m_selection_upload_dirty || m_uv_islands_dirty ||
           m_island_caches_dirty || m_overlay_buffers_dirty;
}
