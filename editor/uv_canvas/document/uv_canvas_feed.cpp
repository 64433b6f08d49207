// The 2D renderer's feed: once a frame, what the change marks ask for is
// rebuilt or uploaded (everything, the UVs whole or in ranges, the live
// overlays, the selection, the overlay buffers), and the marks it served are
// cleared.

#include <algorithm>
#include <cmath>

#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "render/renderer_2d.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

void UVCanvas::FeedRenderer2D() {
    if (doc_.marks.uv_islands_dirty && !JobRunningThisFrame()) {
        const SharedMesh& mesh = Mesh();
        if (doc_.links.selection && mesh.P && mesh.L) doc_.links.selection->RebuildUVIslands(mesh, false);
        doc_.marks.island_caches_dirty = doc_.marks.gpu_borders_dirty = doc_.marks.overlay_buffers_dirty = doc_.marks.shell_td_dirty = true;
        if (doc_.links.viewport3d) {
            doc_.links.viewport3d->UpdateBordersVisuals();
            doc_.links.viewport3d->UpdateSelectionVisuals();
        }
        doc_.marks.uv_islands_dirty = false;
    }
    const bool borders = ShowBorders(), halo = ShowHalo();
    if (doc_.marks.island_caches_dirty && (borders || halo)) UpdateIslandBorderCache();
    vesk_uv::render::IRenderer2D* r = Renderer2D();
    if (!r) return;
    const SharedMesh& mesh = Mesh();
    const float bleed = BleedWidthUV();
    const float lineWidth = doc_.links.settings ? doc_.links.settings->island_border_width : 2.0f;
    if (doc_.marks.gpu_rebuild_all) {
        r->RebuildBuffers(mesh, doc_.links.selection, PolyLighting(), doc_.caches.border_edges, bleed, lineWidth,
                          &LockedIslands(), borders, halo);
        doc_.marks.gpu_rebuild_all = doc_.marks.gpu_uvs_dirty = doc_.marks.gpu_fast_ranges_pending = doc_.marks.gpu_live_overlays_dirty = false;
        doc_.marks.gpu_borders_dirty = false;
        doc_.marks.gpu_fast_ranges.clear();
    } else if (doc_.marks.gpu_uvs_dirty) {
        r->UpdateUVsOnly(mesh, doc_.links.selection, doc_.caches.border_edges, bleed, lineWidth, doc_.marks.gpu_borders_dirty, borders, halo,
                         doc_.marks.gpu_uvs_resident, doc_.marks.gpu_keep_island_metrics, doc_.marks.gpu_keep_spatial_chunks,
                         doc_.marks.gpu_uv_range_first, doc_.marks.gpu_uv_range_count);
        doc_.marks.gpu_uvs_dirty = doc_.marks.gpu_fast_ranges_pending = doc_.marks.gpu_live_overlays_dirty = false;
        doc_.marks.gpu_borders_dirty = false;
        doc_.marks.gpu_fast_ranges.clear();
    } else if (doc_.marks.gpu_fast_ranges_pending && !doc_.marks.gpu_live_overlays_dirty) {
        for (const FastUVDirtyRange& range : MergedFastRanges())
            r->UpdateUVCoordinatesFast(mesh.uvs, mesh.L, range.first, range.count);
        doc_.marks.gpu_fast_ranges_pending = false;
        doc_.marks.gpu_fast_ranges.clear();
    }
    if (doc_.marks.gpu_live_overlays_dirty) {
        r->UpdateLiveRelaxOverlays(mesh, doc_.links.selection, doc_.caches.border_edges, bleed, lineWidth, doc_.marks.gpu_live_overlays_carry_uvs,
                                   borders, halo, doc_.marks.gpu_live_island_stats_dirty, doc_.marks.gpu_borders_dirty);
        doc_.marks.gpu_live_overlays_dirty = doc_.marks.gpu_live_island_stats_dirty = false;
    }
    if (doc_.marks.selection_upload_dirty) {
        r->UpdateSelection(doc_.links.selection, mesh, PolyLighting(), &LockedIslands());
        doc_.marks.selection_upload_dirty = false;
        doc_.marks.overlay_buffers_dirty = true;
    }
    RefreshOverlayBuffers();
    if (borders) r->EnsureBorderQuadsUpToDate(mesh, doc_.links.selection, doc_.caches.border_edges, lineWidth);
    if (halo) r->EnsureHaloUpToDate(mesh, doc_.links.selection, doc_.caches.border_edges, bleed);
}

std::vector<UVCanvas::FastUVDirtyRange> UVCanvas::MergedFastRanges() const {
    std::vector<FastUVDirtyRange> out;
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
            const uint64_t end = uint64_t(cur.first) + cur.count;
            if (uint64_t(r.first) <= end + 2048) {
                cur.count = uint32_t(std::max<uint64_t>(end, uint64_t(r.first) + r.count) - cur.first);
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

void UVCanvas::RefreshOverlayBuffers() {
    if (!Renderer2D() || !doc_.links.selection) return;
    const SharedMesh& mesh = Mesh();
    const int mode = int(doc_.links.selection->element_mode);
    const uint64_t constraintsVersion = doc_.constraints.version;
    const uint64_t themeRevision = vesk_uv::ui::ThemeManager::Instance().Revision();
    bool upload = doc_.marks.overlay_buffers_dirty || mode != doc_.feed.overlay_mode_seen ||
                  constraintsVersion != doc_.feed.overlay_constraints_seen || themeRevision != doc_.feed.overlay_theme_seen;
    const bool windowed = doc_.links.selection->element_mode == SelectionElement::Vertex && mesh.L >= 25001;
    const float* rect = nullptr;
    if (windowed) {
        const ImVec2 a = Camera().ScreenToUV(ImVec2(0, 0), ImVec2(0, 0));
        const ImVec2 b = Camera().ScreenToUV(CanvasSize(), ImVec2(0, 0));
        const float lu = std::min(a.x, b.x), hu = std::max(a.x, b.x), lv = std::min(a.y, b.y), hv = std::max(a.y, b.y);
        const bool outside = !doc_.feed.overlay_rect_valid || lu < doc_.feed.overlay_rect[0] || hu > doc_.feed.overlay_rect[1] ||
                             lv < doc_.feed.overlay_rect[2] || hv > doc_.feed.overlay_rect[3];
        const bool zoomMoved =
            std::fabs(Camera().zoom - doc_.feed.overlay_rect_zoom) > std::max(0.25f * doc_.feed.overlay_rect_zoom, 1e-4f);
        if (upload || outside || zoomMoved) {
            const float mu = std::max((hu - lu) * 0.35f, 1e-5f), mv = std::max((hv - lv) * 0.35f, 1e-5f);
            doc_.feed.overlay_rect = {lu - mu, hu + mu, lv - mv, hv + mv};
            doc_.feed.overlay_rect_zoom = Camera().zoom;
            doc_.feed.overlay_rect_valid = true;
            upload = true;
        }
        rect = doc_.feed.overlay_rect.data();
    }
    if (!upload) return;
    const bool islandLike =
        doc_.links.selection->element_mode == SelectionElement::Island || doc_.links.selection->element_mode == SelectionElement::Element;
    Renderer2D()->Update2DOverlayBuffers(mesh, doc_.links.selection, &doc_.constraints, islandLike, rect);
    doc_.marks.overlay_buffers_dirty = false;
    doc_.feed.overlay_mode_seen = mode;
    doc_.feed.overlay_constraints_seen = constraintsVersion;
    doc_.feed.overlay_theme_seen = themeRevision;
}
