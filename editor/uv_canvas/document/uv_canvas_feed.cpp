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
    if (m_uv_islands_dirty && !JobRunningThisFrame()) {
        const SharedMesh& mesh = Mesh();
        if (m_selection && mesh.P && mesh.L) m_selection->RebuildUVIslands(mesh, false);
        m_island_caches_dirty = m_gpu_borders_dirty = m_overlay_buffers_dirty = m_shell_td_dirty = true;
        if (m_viewport3d) {
            m_viewport3d->UpdateBordersVisuals();
            m_viewport3d->UpdateSelectionVisuals();
        }
        m_uv_islands_dirty = false;
    }
    const bool borders = ShowBorders(), halo = ShowHalo();
    if (m_island_caches_dirty && (borders || halo)) UpdateIslandBorderCache();
    vesk_uv::render::IRenderer2D* r = Renderer2D();
    if (!r) return;
    const SharedMesh& mesh = Mesh();
    const float bleed = BleedWidthUV();
    const float lineWidth = m_settings ? m_settings->island_border_width : 2.0f;
    if (m_gpu_rebuild_all) {
        r->RebuildBuffers(mesh, m_selection, PolyLighting(), m_border_edges, bleed, lineWidth,
                          &LockedIslands(), borders, halo);
        m_gpu_rebuild_all = m_gpu_uvs_dirty = m_gpu_fast_ranges_pending = m_gpu_live_overlays_dirty = false;
        m_gpu_borders_dirty = false;
        m_gpu_fast_ranges.clear();
    } else if (m_gpu_uvs_dirty) {
        r->UpdateUVsOnly(mesh, m_selection, m_border_edges, bleed, lineWidth, m_gpu_borders_dirty, borders, halo,
                         m_gpu_uvs_resident, m_gpu_keep_island_metrics, m_gpu_keep_spatial_chunks,
                         m_gpu_uv_range_first, m_gpu_uv_range_count);
        m_gpu_uvs_dirty = m_gpu_fast_ranges_pending = m_gpu_live_overlays_dirty = false;
        m_gpu_borders_dirty = false;
        m_gpu_fast_ranges.clear();
    } else if (m_gpu_fast_ranges_pending && !m_gpu_live_overlays_dirty) {
        for (const FastUVDirtyRange& range : MergedFastRanges())
            r->UpdateUVCoordinatesFast(mesh.uvs, mesh.L, range.first, range.count);
        m_gpu_fast_ranges_pending = false;
        m_gpu_fast_ranges.clear();
    }
    if (m_gpu_live_overlays_dirty) {
        r->UpdateLiveRelaxOverlays(mesh, m_selection, m_border_edges, bleed, lineWidth, m_gpu_live_overlays_carry_uvs,
                                   borders, halo, m_gpu_live_island_stats_dirty, m_gpu_borders_dirty);
        m_gpu_live_overlays_dirty = m_gpu_live_island_stats_dirty = false;
    }
    if (m_selection_upload_dirty) {
        r->UpdateSelection(m_selection, mesh, PolyLighting(), &LockedIslands());
        m_selection_upload_dirty = false;
        m_overlay_buffers_dirty = true;
    }
    RefreshOverlayBuffers();
    if (borders) r->EnsureBorderQuadsUpToDate(mesh, m_selection, m_border_edges, lineWidth);
    if (halo) r->EnsureHaloUpToDate(mesh, m_selection, m_border_edges, bleed);
}

std::vector<UVCanvas::FastUVDirtyRange> UVCanvas::MergedFastRanges() const {
    std::vector<FastUVDirtyRange> out;
    if (m_gpu_fast_ranges.empty() || m_gpu_fast_range.count == kAllOnes) {
        out.push_back(m_gpu_fast_range);
        return out;
    }
    std::vector<FastUVDirtyRange> sorted = m_gpu_fast_ranges;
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
    if (!Renderer2D() || !m_selection) return;
    const SharedMesh& mesh = Mesh();
    const int mode = int(m_selection->element_mode);
    const uint64_t constraintsVersion = m_constraints.version;
    const uint64_t themeRevision = vesk_uv::ui::ThemeManager::Instance().Revision();
    bool upload = m_overlay_buffers_dirty || mode != m_overlay_mode_seen ||
                  constraintsVersion != m_overlay_constraints_seen || themeRevision != m_overlay_theme_seen;
    const bool windowed = m_selection->element_mode == SelectionElement::Vertex && mesh.L >= 25001;
    const float* rect = nullptr;
    if (windowed) {
        const ImVec2 a = Camera().ScreenToUV(ImVec2(0, 0), ImVec2(0, 0));
        const ImVec2 b = Camera().ScreenToUV(CanvasSize(), ImVec2(0, 0));
        const float lu = std::min(a.x, b.x), hu = std::max(a.x, b.x), lv = std::min(a.y, b.y), hv = std::max(a.y, b.y);
        const bool outside = !m_overlay_rect_valid || lu < m_overlay_rect[0] || hu > m_overlay_rect[1] ||
                             lv < m_overlay_rect[2] || hv > m_overlay_rect[3];
        const bool zoomMoved =
            std::fabs(Camera().zoom - m_overlay_rect_zoom) > std::max(0.25f * m_overlay_rect_zoom, 1e-4f);
        if (upload || outside || zoomMoved) {
            const float mu = std::max((hu - lu) * 0.35f, 1e-5f), mv = std::max((hv - lv) * 0.35f, 1e-5f);
            m_overlay_rect = {lu - mu, hu + mu, lv - mv, hv + mv};
            m_overlay_rect_zoom = Camera().zoom;
            m_overlay_rect_valid = true;
            upload = true;
        }
        rect = m_overlay_rect.data();
    }
    if (!upload) return;
    const bool islandLike =
        m_selection->element_mode == SelectionElement::Island || m_selection->element_mode == SelectionElement::Element;
    Renderer2D()->Update2DOverlayBuffers(mesh, m_selection, &m_constraints, islandLike, rect);
    m_overlay_buffers_dirty = false;
    m_overlay_mode_seen = mode;
    m_overlay_constraints_seen = constraintsVersion;
    m_overlay_theme_seen = themeRevision;
}
