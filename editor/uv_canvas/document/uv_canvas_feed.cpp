// The 2D renderer's feed: once a frame, what the change marks ask for is
// rebuilt or uploaded (everything, the UVs whole or in ranges, the live
// overlays, the selection, the overlay buffers), and the marks it served are
// cleared.

#include <algorithm>
#include <cmath>

#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "render/renderer_2d.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

// Serves the marks in dependency order: islands first, then the border cache drawn from them, then
// at most one of three UV uploads, then live overlays, selection and overlay buffers. A step may
// set marks that a later step reads in the same call, so the order matters. Without a renderer the
// island and border steps still run, while the upload marks stay set for a later call.
// MergedFastRanges shortens the list of partial uploads, and RefreshOverlayBuffers compares what
// its last upload was made from with the present state. The result is true only when the overlay
// refresh was put off.
bool FeedRenderer2D(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    // While a job runs the mark stays set, so the islands are rebuilt on the first frame without
    // one.
    if (doc.marks.uv_islands_dirty && !JobRunningThisFrame(canvas)) {
        const SharedMesh& mesh = canvas.Mesh();
        if (doc.links.selection && mesh.P && mesh.L) doc.links.selection->RebuildUVIslands(mesh, false);
        // All that is derived from the islands is now stale; the border and overlay marks are
        // picked up further down in this same call.
        doc.marks.island_caches_dirty = doc.marks.gpu_borders_dirty = doc.marks.overlay_buffers_dirty = doc.marks.shell_td_dirty = true;
        if (doc.links.viewport3d) {
            doc.links.viewport3d->UpdateBordersVisuals();
            doc.links.viewport3d->UpdateSelectionVisuals();
        }
        doc.marks.uv_islands_dirty = false;
    }
    const bool borders = canvas.ShowBorders(), halo = ShowHalo(canvas);
    // With both borders and halo switched off the mark simply stays set, and the cache is built on
    // the frame that first shows one of them. UpdateIslandBorderCache clears the mark itself.
    if (doc.marks.island_caches_dirty && (borders || halo)) canvas.UpdateIslandBorderCache();
    vesk_uv::render::IRenderer2D* r = canvas.Renderer2D();
    if (!r) return false;
    const SharedMesh& mesh = canvas.Mesh();
    const float bleed = canvas.BleedWidthUV();
    const float lineWidth = doc.links.settings ? doc.links.settings->island_border_width : 2.0f;
    r->TakeWorkBuiltBeside(mesh, doc.links.selection, doc.caches.border_edges, bleed, borders, halo);
    bool uvsSent = false;
    if (doc.marks.gpu_rebuild_all) {
        uvsSent = true;
        r->RebuildBuffers(mesh, doc.links.selection, PolyLighting(canvas), doc.caches.border_edges, bleed, lineWidth,
                          &canvas.LockedIslands(), borders, halo);
        // A full rebuild covers the narrower uploads too, so their marks go with it and the live
        // overlay step below is skipped. The selection mark is left alone and still gets its own
        // upload.
        doc.marks.gpu_rebuild_all = doc.marks.gpu_uvs_dirty = doc.marks.gpu_fast_ranges_pending = doc.marks.gpu_live_overlays_dirty = false;
        doc.marks.gpu_borders_dirty = false;
        doc.marks.gpu_fast_ranges.clear();
    } else if (doc.marks.gpu_uvs_dirty) {
        uvsSent = true;
        r->UpdateUVsOnly(mesh, doc.links.selection, doc.caches.border_edges, bleed, lineWidth, doc.marks.gpu_borders_dirty, borders, halo,
                         doc.marks.gpu_uvs_resident, doc.marks.gpu_keep_island_metrics, doc.marks.gpu_keep_spatial_chunks,
                         doc.marks.gpu_uv_range_first, doc.marks.gpu_uv_range_count);
        // Cleared only after the call above, which reads the border mark to learn whether the
        // borders changed as well.
        doc.marks.gpu_uvs_dirty = doc.marks.gpu_fast_ranges_pending = doc.marks.gpu_live_overlays_dirty = false;
        doc.marks.gpu_borders_dirty = false;
        doc.marks.gpu_fast_ranges.clear();
    } else if (doc.marks.gpu_fast_ranges_pending && !doc.marks.gpu_live_overlays_dirty) {
        // Reached only when no live overlay pass is due; otherwise the ranges stay pending for a
        // later frame. This path leaves uvsSent false, so it never delays the overlay buffers.
        for (const UVCanvas::FastUVDirtyRange& range : canvas.MergedFastRanges())
            r->UpdateUVCoordinatesFast(mesh.uvs, mesh.L, range.first, range.count);
        doc.marks.gpu_fast_ranges_pending = false;
        doc.marks.gpu_fast_ranges.clear();
    }
    if (doc.marks.gpu_live_overlays_dirty) {
        r->UpdateLiveRelaxOverlays(mesh, doc.links.selection, doc.caches.border_edges, bleed, lineWidth, doc.marks.gpu_live_overlays_carry_uvs,
                                   borders, halo, doc.marks.gpu_live_island_stats_dirty, doc.marks.gpu_borders_dirty);
        // The border mark is passed to the call above but not cleared here; only the two larger
        // uploads clear it.
        doc.marks.gpu_live_overlays_dirty = doc.marks.gpu_live_island_stats_dirty = false;
    }
    if (doc.marks.selection_upload_dirty) {
        r->UpdateSelection(doc.links.selection, mesh, PolyLighting(canvas), &canvas.LockedIslands());
        doc.marks.selection_upload_dirty = false;
        // Makes the overlay refresh below upload even if mode, constraints and theme are
        // unchanged.
        doc.marks.overlay_buffers_dirty = true;
    }
    // The overlay mark keeps frames coming.
    const bool overlaysWait = uvsSent && mesh.L >= doc.feed.overlay_wait_corners;
    if (!overlaysWait) RefreshOverlayBuffers(canvas);
    if (borders) r->EnsureBorderQuadsUpToDate(mesh, doc.links.selection, doc.caches.border_edges, lineWidth);
    if (halo) r->EnsureHaloUpToDate(mesh, doc.links.selection, doc.caches.border_edges, bleed);
    // The view's idle work, made from the UVs at rest, waits while a hold's
    // iterates still come: each one leaves it stale, and its team work in
    // the hold's frames waited for the cores the relax holds (44 ms of one
    // frame at a million triangles).
    if (!canvas.SpacebarRelaxBusy()) r->AdvanceIdleWork(mesh, doc.links.selection);
    return overlaysWait;
}

// Sorts the pending ranges by start and joins those that overlap or lie at most 2048 apart,
// trading some unchanged data for fewer uploads. With {0,100}, {2000,50} and {5000,10}, the second
// starts before 100 + 2048 and gives {0,2050}; the third starts after 2050 + 2048 and stays
// separate.
std::vector<UVCanvas::FastUVDirtyRange> UVCanvas::MergedFastRanges() const {
    std::vector<FastUVDirtyRange> out;
    // The single range replaces the list when nothing was listed or when its count is kAllOnes, in
    // which case the listed ranges are ignored.
    if (doc_.marks.gpu_fast_ranges.empty() || doc_.marks.gpu_fast_range.count == kAllOnes) {
        out.push_back(doc_.marks.gpu_fast_range);
        return out;
    }
    std::vector<FastUVDirtyRange> sorted = doc_.marks.gpu_fast_ranges;
    std::sort(sorted.begin(), sorted.end(),
              [](const FastUVDirtyRange& a, const FastUVDirtyRange& b) { return a.first < b.first; });
    for (const FastUVDirtyRange& r : sorted) {
        if (r.count == 0) continue;
        if (!out.empty()) {
            FastUVDirtyRange& cur = out.back();
            // Summed in 64 bits, so a range near the top of the 32-bit space cannot wrap round and
            // look as if it ended early.
            const uint64_t end = uint64_t(cur.first) + cur.count;
            if (uint64_t(r.first) <= end + 2048) {
                // The larger end wins, so a range lying inside the current one cannot shorten it:
                // {0,100} followed by {10,20} stays {0,100}.
                cur.count = uint32_t(std::max<uint64_t>(end, uint64_t(r.first) + r.count) - cur.first);
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

void RefreshOverlayBuffers(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (!canvas.Renderer2D() || !doc.links.selection) return;
    const SharedMesh& mesh = canvas.Mesh();
    const int mode = int(doc.links.selection->element_mode);
    const uint64_t constraintsVersion = doc.constraints.version;
    const uint64_t themeRevision = vesk_uv::ui::ThemeManager::Instance().Revision();
    // Mode, constraints and theme are compared with the values of the last upload, so a change in
    // any of them is noticed without a mark being set.
    bool upload = doc.marks.overlay_buffers_dirty || mode != doc.feed.overlay_mode_seen ||
                  constraintsVersion != doc.feed.overlay_constraints_seen || themeRevision != doc.feed.overlay_theme_seen;
    // Large meshes in vertex mode pass a rectangle around the view; otherwise the rectangle is
    // null.
    const bool windowed = doc.links.selection->element_mode == SelectionElement::Vertex && mesh.L >= 25001;
    const float* rect = nullptr;
    if (windowed) {
        const ImVec2 a = canvas.Camera().ScreenToUV(ImVec2(0, 0), ImVec2(0, 0));
        const ImVec2 b = canvas.Camera().ScreenToUV(canvas.CanvasSize(), ImVec2(0, 0));
        // Sorted per axis, because a screen axis may run against its UV axis.
        const float lu = std::min(a.x, b.x), hu = std::max(a.x, b.x), lv = std::min(a.y, b.y), hv = std::max(a.y, b.y);
        const bool outside = !doc.feed.overlay_rect_valid || lu < doc.feed.overlay_rect[0] || hu > doc.feed.overlay_rect[1] ||
                             lv < doc.feed.overlay_rect[2] || hv > doc.feed.overlay_rect[3];
        // Zooming in never leaves the stored rectangle, so the zoom is tested separately: a
        // rectangle made at zoom 2 is replaced above 2.5 or below 1.5.
        const bool zoomMoved =
            std::fabs(canvas.Camera().zoom - doc.feed.overlay_rect_zoom) > std::max(0.25f * doc.feed.overlay_rect_zoom, 1e-4f);
        if (upload || outside || zoomMoved) {
            // A margin of 35% on each side lets small pans go by without an upload: a view of 0 to
            // 1 stores -0.35 to 1.35.
            const float mu = std::max((hu - lu) * 0.35f, 1e-5f), mv = std::max((hv - lv) * 0.35f, 1e-5f);
            doc.feed.overlay_rect = {lu - mu, hu + mu, lv - mv, hv + mv};
            doc.feed.overlay_rect_zoom = canvas.Camera().zoom;
            doc.feed.overlay_rect_valid = true;
            upload = true;
        }
        rect = doc.feed.overlay_rect.data();
    }
    if (!upload) return;
    const bool islandLike =
        doc.links.selection->element_mode == SelectionElement::Island || doc.links.selection->element_mode == SelectionElement::Element;
    canvas.Renderer2D()->Update2DOverlayBuffers(mesh, doc.links.selection, &doc.constraints, islandLike, rect);
    doc.marks.overlay_buffers_dirty = false;
    // Recorded only after an upload, so an early return leaves the difference to be found next
    // time.
    doc.feed.overlay_mode_seen = mode;
    doc.feed.overlay_constraints_seen = constraintsVersion;
    doc.feed.overlay_theme_seen = themeRevision;
}
