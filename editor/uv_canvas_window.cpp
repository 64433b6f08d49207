// The 2D window of the editor: its renderer's lifetime, the window frame that
// shows the canvas image with the status line at its foot, and the caches
// the editing commands keep current for it (the gizmo box and pivot, the
// per-polygon lighting).

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/selection/selection_state.h"
#include "editor/uv_canvas.h"
#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"
#include "ui/app_settings.h"

namespace render = vesk_uv::render;

void UVCanvas::UpdateGizmoPivot() { CollectSelectedUVLoops(); }

// Gives each polygon a factor of 1.0; the resulting size, mesh.P, is what Render compares to
// decide whether the cache still fits the mesh.
void UVCanvas::UpdatePolyLightingCache() { m_poly_lighting_cache.assign(Mesh().P, 1.0f); }

// An earlier 2D renderer is cleaned up before its replacement is made, so calling this again is
// allowed. A null device leaves the canvas without a renderer and returns false; Render then draws
// only text.
bool UVCanvas::Init(render::IRenderer* deviceRenderer) {
    if (m_renderer2d) {
        m_renderer2d->Cleanup();
        m_renderer2d.reset();
    }
    m_render_context = deviceRenderer;
    if (deviceRenderer != nullptr) m_renderer2d = deviceRenderer->CreateRenderer2D();
    // Whatever the mesh holds is uploaded whole by the first frame.
    m_gpu_rebuild_all = true;
    // Any nonzero value makes Render rebuild the buffers, after which it goes back to 0.
    m_renderer_dirty_bits = 15;
    return m_renderer2d != nullptr;
}

// Background work ends first, then the renderers go, and the device pointer that made the 2D one
// is dropped last.
void UVCanvas::Cleanup() {
    CancelAndJoinAsyncCompute();
    // The stop flag must be up before the join, which blocks until the thread returns.
    m_pack_stop.exchange(true);
    if (m_pack_thread.joinable()) m_pack_thread.join();
    m_pack_running.exchange(false);
    FlushPendingSlimInvalidate();
    if (m_inspector_renderer3d) {
        m_inspector_renderer3d->Cleanup();
        m_inspector_renderer3d.reset();
    }
    if (m_renderer2d) {
        m_renderer2d->Cleanup();
        m_renderer2d.reset();
    }
    m_render_context = nullptr;
}

bool UVCanvas::IsInteractiveDragActive() const {
    if (m_drag_mode != 0) return true;
    // The Live Wire tool follows the pointer for as long as it is chosen.
    return m_selection != nullptr && m_selection->shape_tool == SelectionShape::Wire &&
           (m_selection->element_mode == SelectionElement::Vertex ||
            m_selection->element_mode == SelectionElement::Edge);
}

bool UVCanvas::WasViewportRenderedThisFrame() const {
    return m_renderer2d != nullptr && m_renderer2d->WasRenderedThisFrame();
}

// Ends one thing per call, the background job before the drag. With both active, the first call
// leaves m_drag_mode alone and a later one, made once the job has stopped, resets it.
bool UVCanvas::CancelActiveInteraction() {
    if (m_job_running.load()) {
        CancelAsyncCompute();
        return true;
    }
    if (m_drag_mode != 0) {
        m_drag_mode = 0;
        return true;
    }
    return false;
}

namespace {

// The UV box of every finite corner; the unit tile when there is none.
void MeshUVBounds(const SharedMesh& m, float& u0, float& u1, float& v0, float& v1) {
    // The box starts inside out, so the first finite corner replaces both ends, and with no such
    // corner u0 > u1 still holds below. A single corner at (0.25, 0.5) gives a box of zero size,
    // not the unit tile, because that test is strict.
    u0 = v0 = 1e30f;
    u1 = v1 = -1e30f;
    // Bounded by the complete pairs present as well as by L: 7 floats give at most 3 corners.
    const size_t n = std::min(m.uvs.size() / 2, size_t(m.L));
    for (size_t l = 0; l < n; ++l) {
        const float u = m.uvs[2 * l], v = m.uvs[2 * l + 1];
        if (!std::isfinite(u) || !std::isfinite(v)) continue;
        u0 = std::min(u0, u);
        u1 = std::max(u1, u);
        v0 = std::min(v0, v);
        v1 = std::max(v1, v);
    }
    if (u0 > u1 || v0 > v1) {
        u0 = v0 = 0.0f;
        u1 = v1 = 1.0f;
    }
}

}  // namespace

// Works in a fixed order: finished results, island caches, buffer upload, camera framing, image,
// status line. Each step reads what the one before it left.
void UVCanvas::Render(ShmServer& bridge, bool* open, const char* title) {
    (void)bridge;
    // Background results land before anything of this frame is drawn.
    PollAsyncCompute();
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    // ImGui wants End even when Begin returns false. Leaving here keeps the dirty flags set for
    // the next frame that is drawn.
    if (!ImGui::Begin(title, open, flags)) {
        ImGui::End();
        return;
    }
    // Islands come before the border cache, and both before RebuildBuffers, which is handed the
    // border edges and the locked islands.
    RefreshIslandsIfDirty();
    if (m_island_caches_dirty) UpdateIslandBorderCache();
    const SharedMesh& mesh = Mesh();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float statusHeight = ImGui::GetTextLineHeightWithSpacing();
    const int w = static_cast<int>(avail.x);
    // Can be zero or negative in a short window: 10 pixels available with a 17 pixel status line
    // give -7. The image is then skipped, while m_view_size is held at 1 or more.
    const int h = static_cast<int>(avail.y - statusHeight);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    m_view_size = {static_cast<float>(std::max(w, 1)), static_cast<float>(std::max(h, 1))};
    if (m_renderer2d && w > 0 && h > 0 && mesh.P > 0 && mesh.uvs.size() >= 2 * size_t(mesh.L)) {
        const bool rebuild = m_gpu_rebuild_all || m_gpu_uvs_dirty || m_gpu_fast_ranges_pending ||
                             m_gpu_live_overlays_dirty || m_selection_upload_dirty || m_overlay_buffers_dirty ||
                             m_renderer_dirty_bits != 0;
        if (rebuild) {
            if (m_poly_lighting_cache.size() != mesh.P) UpdatePolyLightingCache();
            m_renderer2d->RebuildBuffers(mesh, m_selection, m_poly_lighting_cache, m_border_edges, 0.001f, 2.0f,
                                         &m_locked_islands, false, false);
            // One rebuild answers every reason listed above, so all the flags drop together; one
            // left set would repeat the upload on the next frame.
            m_gpu_rebuild_all = m_gpu_uvs_dirty = m_gpu_fast_ranges_pending = false;
            m_gpu_live_overlays_dirty = m_selection_upload_dirty = m_overlay_buffers_dirty = false;
            m_gpu_fast_ranges.clear();
            m_renderer_dirty_bits = 0;
            m_gpu_uvs_resident = true;
        }
        // The request stays pending through frames that have no drawable mesh and is met by the
        // first one that does.
        if (m_frame_all_pending) {
            float u0, u1, v0, v1;
            MeshUVBounds(mesh, u0, u1, v0, v1);
            m_camera.FrameBounds(u0, u1, v0, v1, ImVec2(m_view_size[0], m_view_size[1]));
            m_frame_all_pending = false;
        }
        if (m_renderer2d->EnsureRenderTarget(w, h)) {
            const auto mode = static_cast<vesk_uv::render::UVOverlayMode>(m_overlay_mode);
            m_renderer2d->Render2D(m_camera, w, h, mode, true, m_show_borders, m_show_halo, false, false, false,
                                   0.0f, 2048.0f, 0.001f, 2.8f, 0.85f, 0.85f, 0.45f, 2.0f, m_settings, 1.0f);
            // The full 0 to 1 range stands unless the device reports another one for its render
            // targets.
            float tu0 = 0, tv0 = 0, tu1 = 1, tv1 = 1;
            if (m_render_context) m_render_context->GetRenderTargetImGuiUVs(tu0, tv0, tu1, tv1);
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(m_renderer2d->GetRenderTargetTexture())),
                         ImVec2(static_cast<float>(w), static_cast<float>(h)), ImVec2(tu0, tv0), ImVec2(tu1, tv1));
        } else {
            // Takes the same space as the image would, so the layout does not shift when there is
            // no target.
            ImGui::Dummy(ImVec2(static_cast<float>(w), static_cast<float>(h)));
        }
    } else {
        m_redraw_requested = false;
        m_gpu_rebuild_all = m_gpu_uvs_dirty = m_gpu_fast_ranges_pending = false;
        m_gpu_live_overlays_dirty = m_selection_upload_dirty = m_overlay_buffers_dirty = false;
        if (mesh.P == 0) ImGui::TextDisabled("No mesh loaded. Import a mesh (Ctrl+O) or drop a file on the window.");
        if (h > 0) ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + static_cast<float>(h)));
    }
    m_view_hovered = ImGui::IsWindowHovered();
    m_redraw_requested = false;
    // The status line at the foot of the view.
    const float foot = origin.y + std::max(0.0f, avail.y - statusHeight);
    // The position is absolute, so the line does not depend on what was drawn above it; the clamp
    // keeps it from rising above the origin in a short window.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, foot));
    // Printed unformatted, so a percent sign in the status is shown as it is.
    ImGui::TextUnformatted(m_status_text);
    ImGui::End();
}
